// quendal-board-bench: what the loader costs on the board, the figures a loader's users
// feel: for three kernels (corpus (a), the MIPS libraries that the board test boots; a
// text corpus; incompressible data) a whole boot on the emulated board, its guest
// instructions per output byte by part, and the image's bytes: lzma_decode's code and
// everything before payload_start. Instruction counts on the board are exact and do not
// vary from run to run.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/boot_parts.h"
#include "board/boot.h"
#include "corpora/corpora.h"
#include "tools/run_tool.h"

namespace {

using namespace quendal;
using test::Bytes;

struct Kernel {
  const char* name;
  const char* what;
  Bytes (*data)();
  std::vector<std::string> options;  // the packer's compression options
};

// Corpus (a) with the packer's defaults (lc 1, lp 2, pb 2, 8 MiB, preset 9 extreme), as an
// integrator packs a kernel; the other two with liblzma's default literal settings, as
// the host benchmark compresses them.
const Kernel kernels[] = {
    {"a_mips", "MIPS libraries", test::mips_corpus, {}},
    {"b_text", "C++ headers", test::text_corpus, {"--lc", "3", "--lp", "0", "--pb", "2"}},
    {"c_random", "random bytes", test::incompressible_corpus, {"--lc", "3", "--lp", "0", "--pb", "2"}},
};

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

Bytes read_bytes(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return {};
  return read_file(path);
}

void pack(const std::vector<std::string>& argv, const std::string& dir, const std::string& prefix) {
  if (pack::run_tool(argv, dir, prefix + ".pack.log") != 0)
    throw std::runtime_error("quendal-pack failed, see " + prefix + ".pack.log");
}

// Packs the kernel under dir/name with the build's firmware. The compressed payload does
// not depend on the firmware: it is kept (dir/name.payload, beside the kernel it was made
// from) and only linked again on later runs.
std::string pack_kernel(const std::string& dir, const Kernel& kernel, const Bytes& data) {
  const std::string prefix = dir + "/" + kernel.name;
  if (read_bytes(prefix + ".kernel") == data && !read_bytes(prefix + ".payload").empty()) {
    pack({QUENDAL_PACK, "-o", prefix, "--payload", prefix + ".payload"}, dir, prefix);
    return prefix;
  }
  write_file(prefix + ".kernel", data);
  std::vector<std::string> argv = {QUENDAL_PACK, "-o", prefix};
  argv.insert(argv.end(), kernel.options.begin(), kernel.options.end());
  argv.push_back(prefix + ".kernel");
  pack(argv, dir, prefix);
  std::filesystem::copy_file(prefix + ".lzma", prefix + ".payload",
                             std::filesystem::copy_options::overwrite_existing);
  return prefix;
}

struct Figures {
  BootParts parts;
  uint32_t decoder_bytes = 0;
  uint32_t before_payload = 0;
};

Figures boot(const std::string& prefix, const Bytes& data) {
  const ElfImage debug = read_elf(prefix + ".debug.elf");
  Boot boot(raw_image(read_file(prefix + ".bin"), layout::load_address), BootConfig{});
  BootPartsProbe probe(boot.board(), debug, layout::load_address);
  const RunResult result = boot.boot();
  if (result.outcome != Outcome::reached_stop)
    throw std::runtime_error(prefix + ".bin: " + outcome_line(result, boot.board().console_text()));
  if (boot.board().read(layout::kernel_base, static_cast<uint32_t>(data.size())) != data)
    throw std::runtime_error(prefix + ".bin: the decoded kernel differs from its input");
  return {probe.parts(result.instructions), debug.symbol_sizes.at("lzma_decode"),
          bytes_before_payload(debug)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && std::string(argv[1]) == "--help")) {
    std::fprintf(stderr,
                 "usage: quendal-board-bench [DIR]\n"
                 "Packs three kernels with the build's firmware in DIR (default: the current\n"
                 "directory), boots each on the emulated board and prints the guest\n"
                 "instructions per output byte by part, lzma_decode's bytes and the image's\n"
                 "bytes before payload_start.\n");
    return argc == 2 ? 0 : 2;
  }
  try {
    const std::string dir = std::filesystem::absolute(argc == 2 ? argv[1] : ".").string();
    std::filesystem::create_directories(dir);
    std::printf("guest instructions per output byte, whole boots on the board\n");
    std::printf("%-9s %-15s %10s %8s %10s %8s %10s %10s\n", "kernel", "", "bytes", "copy",
                "cache_loop", "decode", "write_back", "whole_boot");
    Figures figures;
    for (const Kernel& kernel : kernels) {
      const Bytes data = kernel.data();
      figures = boot(pack_kernel(dir, kernel, data), data);
      const double bytes = static_cast<double>(data.size());
      const BootParts& p = figures.parts;
      std::printf("%-9s %-15s %10zu %8.3f %10.3f %8.3f %10.3f %10.3f\n", kernel.name, kernel.what,
                  data.size(), p.copy / bytes, p.cache_loop / bytes, p.decode / bytes,
                  p.write_back / bytes, p.whole / bytes);
      std::fflush(stdout);
    }
    std::printf("lzma_decode: %u bytes of code\n", figures.decoder_bytes);
    std::printf("image bytes before payload_start: %u\n", figures.before_payload);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quendal-board-bench: %s\n", error.what());
    return 1;
  }
}
