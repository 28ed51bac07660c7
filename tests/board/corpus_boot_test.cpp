// One whole boot of the large kernel image (hundreds of millions of guest instructions):
// its console, the kernel it decodes, the cache lines over the copied span and the kernel,
// and where the instructions go, printed as the boot's figures. The guard holds the boot
// and the image to the figures that the loader has reached.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "bench/boot_parts.h"
#include "startup/cache.h"
#include "tests/board/boot_fixture.h"

namespace quendal::test {
namespace {

// The figures that the loader has reached on corpus (a), the MIPS corpus packed with the
// packer's defaults: the whole boot's guest instructions, from the image's first
// instruction to the kernel's, and the image's bytes before payload_start. Instruction
// counts on the board do not vary from run to run: a boot that takes one instruction
// more, or an image one byte longer, fails the guard. Change them only on purpose, with
// the figures of scripts/board-bench.
constexpr uint64_t corpus_boot_instructions = 278'444'539;
constexpr uint32_t bytes_before_payload_start = 7'676;

// With the kernel at 0x80060000, 151,504 lines of 32 bytes cover 0x49fa00 bytes and end at
// 0x804ffa00, so the last line starts 32 bytes lower. A corpus of another size needs both
// constants changed together.
constexpr uint32_t corpus_last_line = 0x804ff9e0;
constexpr size_t corpus_lines = 151'504;

std::vector<uint32_t> lines_of(const std::vector<TraceEvent>& events, AddressRange where) {
  std::vector<uint32_t> lines;
  for (const TraceEvent& event : events) {
    if (event.kind != TraceEvent::Kind::cache || !where.contains(event.pc, 4)) continue;
    // Each line: Hit_Writeback_Inv_D, then Hit_Invalidate_I on the same line.
    if (event.op == cache::hit_writeback_inv_d)
      lines.push_back(event.value);
    else
      EXPECT_TRUE(event.op == cache::hit_invalidate_i && !lines.empty() && lines.back() == event.value);
  }
  return lines;
}

// The one boot, with its traces and the marks of its parts, shared by the tests below.
struct CorpusBoot {
  const PackedImage& image;
  ImageBoot boot;
  BootPartsProbe probe;
  AddressRange startup;
  AddressRange main_sequence;
  RunResult result;

  explicit CorpusBoot(const PackedImage& packed_image)
      : image(packed_image),
        boot(image, layout::load_address, patterned_boot_config()),
        probe(boot.board(), image.debug, layout::load_address) {
    startup = {layout::load_address,
               layout::load_address + image.debug.symbol_sizes.at("startup")};
    const uint32_t main = image.symbol("main_sequence");
    main_sequence = {main, main + image.debug.symbol_sizes.at("main_sequence")};
    boot.board().trace(startup);
    boot.board().trace(main_sequence);
    result = boot.boot.boot();
  }

  static BootConfig patterned_boot_config() {
    BootConfig config;
    config.registers = register_patterns();
    return config;
  }
};

CorpusBoot& corpus_boot() {
  static const std::unique_ptr<CorpusBoot> boot =
      std::make_unique<CorpusBoot>(packed("corpus", mips_corpus()));
  return *boot;
}

TEST(CorpusBoot, DecodesTheLargeKernelAndHandsOff) {
  CorpusBoot& corpus = corpus_boot();
  const PackedImage& image = corpus.image;
  Board& board = corpus.boot.board();
  const RunResult& result = corpus.result;
  ASSERT_EQ(result.outcome, kernel_entered) << outcome_line(result, "");
  EXPECT_EQ(board.console_text(), success_wire());
  EXPECT_EQ(board.read(layout::kernel_base, static_cast<uint32_t>(image.kernel.size())),
            image.kernel);
  for (int number : {4, 5, 6, 7})
    EXPECT_EQ(board.reg(number), register_patterns()[number]) << "a" << number - 4;

  const std::vector<uint32_t> copied_lines = lines_of(board.trace_events(), corpus.startup);
  const uint32_t span_end = memory_map_of(image).bss_start() & ~(cache::line_bytes - 1);
  ASSERT_FALSE(copied_lines.empty());
  EXPECT_EQ(copied_lines.front(), layout::link_base);
  EXPECT_EQ(copied_lines.back(), span_end - cache::line_bytes);
  EXPECT_EQ(copied_lines.size(), (span_end - layout::link_base) / cache::line_bytes);

  const std::vector<uint32_t> kernel_lines = lines_of(board.trace_events(), corpus.main_sequence);
  ASSERT_FALSE(kernel_lines.empty());
  EXPECT_EQ(kernel_lines.front(), layout::kernel_base);
  EXPECT_EQ(kernel_lines.back(), corpus_last_line);
  EXPECT_EQ(kernel_lines.size(), corpus_lines);

  // The figures: where the boot's guest instructions go.
  const BootParts parts = corpus.probe.parts(result.instructions);
  const double bytes = static_cast<double>(image.kernel.size());
  std::printf(
      "corpus boot: %zu kernel bytes from a %zu-byte payload; %llu guest instructions "
      "(%.2f per output byte); %u image bytes before payload_start\n",
      image.kernel.size(), image.raw.size() - image.payload_offset(),
      static_cast<unsigned long long>(result.instructions), result.instructions / bytes,
      bytes_before_payload(image.debug));
  const auto figure = [&](const char* part, uint64_t count) {
    std::printf("  %-12s %12llu instructions  %8.3f per output byte\n", part,
                static_cast<unsigned long long>(count), count / bytes);
    testing::Test::RecordProperty(part, std::to_string(count));
  };
  figure("copy", parts.copy);
  figure("cache_loop", parts.cache_loop);
  figure("decode", parts.decode);
  figure("write_back", parts.write_back);
  figure("rest", parts.rest());
}

// The guard: the boot and the image stay within the figures reached.
TEST(CorpusBoot, StaysWithinTheFiguresReached) {
  CorpusBoot& corpus = corpus_boot();
  ASSERT_EQ(corpus.result.outcome, kernel_entered) << outcome_line(corpus.result, "");
  EXPECT_LE(corpus.result.instructions, corpus_boot_instructions)
      << "the corpus boot takes more guest instructions than the figure reached";
  EXPECT_LE(bytes_before_payload(corpus.image.debug), bytes_before_payload_start)
      << "the image holds more bytes before payload_start than the figure reached";
}

}  // namespace
}  // namespace quendal::test
