// The decoder's host build against liblzma's decoder on the same streams in one process:
// (a) the MIPS corpus with the payload's settings, (b) text, (c) incompressible data, all
// compressed with the strongest preset. Both decode the whole stream in one call into
// memory, with the size known. After the runs a table gives each corpus's MB/s of both
// decoders and their ratio (from the median of the repetitions, when there are several).
#include <benchmark/benchmark.h>
#include <lzma.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/lzma1.h"
#include "loader/lzma_host.h"
#include "tests/lzma/lzma_streams.h"

using namespace quendal::test;
using quendal::lzma_header_size;

namespace {

// The payload keeps its .lzma header, which both benchmarks skip. The raw stream behind it does
// not name its settings, so they travel in properties.
struct Corpus {
  std::string name;
  Bytes data;
  Bytes payload;
  Properties properties;
};

Corpus make_corpus(const std::string& name, Bytes data, uint32_t lc, uint32_t lp, uint32_t pb) {
  EncodeOptions options;
  options.lc = lc, options.lp = lp, options.pb = pb;
  options.dict_size = 8u << 20;
  options.preset = 9;
  options.extreme = true;
  Corpus corpus{name, std::move(data), {}, {lc, lp, pb}};
  // Compresses corpus.data, since the parameter data has been moved from by now.
  corpus.payload = lzma_compress(corpus.data, options);
  return corpus;
}

// Runs after the timed loop, so the comparison costs no measured time. It sees the output of the
// last iteration.
void check_output(benchmark::State& state, const Bytes& output, const Bytes& data) {
  if (output != data) state.SkipWithError("decoded output differs from the corpus");
}

void bench_quendal(benchmark::State& state, const Corpus* corpus) {
  const Properties p = corpus->properties;
  // The workspace and the output buffer are allocated once, ahead of the loop, so the timing
  // covers decoding without their allocation.
  std::vector<uint32_t> workspace(quendal::lzma_host_workspace_words(p.lc, p.lp));
  Bytes output(corpus->data.size());
  const uint8_t* stream = corpus->payload.data() + lzma_header_size;
  const size_t stream_size = corpus->payload.size() - lzma_header_size;
  for (auto _ : state) {
    const lzma_result result =
        quendal::lzma_host_decode(p.lc, p.lp, p.pb, workspace.data(), stream, stream_size,
                                  output.data(), static_cast<uint32_t>(output.size()));
    if (result != lzma_success) state.SkipWithError("data error");
    // Makes the output count as used, so the compiler cannot drop the decoding as dead work.
    benchmark::DoNotOptimize(output.data());
  }
  check_output(state, output, corpus->data);
  // Counts decoded bytes, not compressed ones. The library derives the bytes_per_second counter
  // from this, which RatioReporter collects for the closing table.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus->data.size()));
}

void bench_liblzma(benchmark::State& state, const Corpus* corpus) {
  const Properties p = corpus->properties;
  quendal::Lzma1Settings settings;
  settings.lc = p.lc;
  settings.lp = p.lp;
  settings.pb = p.pb;
  settings.dict_size = 8u << 20;
  settings.size = corpus->data.size();
  const quendal::Lzma1Filters filters(settings);
  Bytes output(corpus->data.size());
  const uint8_t* stream = corpus->payload.data() + lzma_header_size;
  const size_t stream_size = corpus->payload.size() - lzma_header_size;
  for (auto _ : state) {
    // liblzma advances both positions as it decodes, so each iteration has to start them at zero
    // again.
    size_t in_pos = 0, out_pos = 0;
    // The null allocator selects malloc and free. The call sets up its decoder and releases it
    // again, so that work is part of liblzma's time.
    const lzma_ret ret = lzma_raw_buffer_decode(filters.chain(), nullptr, stream, &in_pos, stream_size,
                                                output.data(), &out_pos, output.size());
    if (ret != LZMA_OK || out_pos != output.size()) state.SkipWithError("liblzma failed");
    benchmark::DoNotOptimize(output.data());
  }
  check_output(state, output, corpus->data);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus->data.size()));
}

// Prints as usual and keeps each benchmark's bytes per second for the closing table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // A run without repetitions is taken as it is; with repetitions the median stands for them.
      // With five repetitions, the five single runs, the mean and the standard deviation are
      // skipped and one figure per benchmark remains.
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!single && run.aggregate_name != "median") continue;
      const auto found = run.counters.find("bytes_per_second");
      // The key is the name given at registration, such as "quendal/a_mips", without the suffixes
      // the library adds for options like repetitions. main looks the speeds up by the same name.
      if (found != run.counters.end()) speed[run.run_name.function_name] = found->second;
    }
  }
  std::map<std::string, double> speed;
};

}  // namespace

int main(int argc, char** argv) {
  // Takes the library's own flags out of argv, so what is left over is unknown. Checking this
  // first rejects a mistyped flag before the slow compression starts.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  std::printf("Compressing the corpora (strongest preset)...\n");
  // The registered benchmarks hold pointers to these elements, so the vector must neither grow nor
  // go away before they have run.
  const std::vector<Corpus> corpora = {
      make_corpus("a_mips", mips_corpus(), 1, 2, 2),
      make_corpus("b_text", text_corpus(), 3, 0, 2),
      make_corpus("c_random", incompressible_corpus(), 3, 0, 2),
  };
  for (const Corpus& corpus : corpora) {
    std::printf("  %-9s %9zu bytes -> %9zu bytes\n", corpus.name.c_str(), corpus.data.size(),
                corpus.payload.size());
    benchmark::RegisterBenchmark(("quendal/" + corpus.name).c_str(), bench_quendal, &corpus)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("liblzma/" + corpus.name).c_str(), bench_liblzma, &corpus)
        ->Unit(benchmark::kMillisecond);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-10s %14s %14s %8s\n", "corpus", "quendal MB/s", "liblzma MB/s", "ratio");
  for (const Corpus& corpus : corpora) {
    // A benchmark that did not run, for instance because a filter excluded it, has no entry and
    // reads as 0. Its row is then skipped, which also keeps the ratio from dividing by zero.
    // Speeds of 50 and 100 MB/s give a ratio of 0.50.
    const double ours = reporter.speed["quendal/" + corpus.name] / 1e6;
    const double theirs = reporter.speed["liblzma/" + corpus.name] / 1e6;
    if (ours == 0 || theirs == 0) continue;
    std::printf("%-10s %14.1f %14.1f %8.2f\n", corpus.name.c_str(), ours, theirs, ours / theirs);
  }
  benchmark::Shutdown();
  return 0;
}
