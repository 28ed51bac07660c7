// quendal-fault-injection: boots one packed image again and again, each time with one
// random bit of its payload flipped, and checks that every boot ends in a kernel entry or
// in a halt within its budget, without a write outside the memory map. Prints how the
// boots ended.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <random>
#include <string>

#include "tests/board/boot_fixture.h"

namespace quendal::test {
namespace {

// Each flip gets a new board built from the same image, so damage never adds up between boots. The
// run first lists the bit positions, header bits before random ones, then boots once for each and
// has the ending named from the outcome, the console and the kernel in memory. An ending without a
// name counts as broken and turns the exit status to 1, while an exception ends the program with
// 2.
constexpr uint32_t default_flips = 1000;
constexpr uint32_t default_kernel_bytes = 64 * 1024;
// A boot of the default kernel takes some millions of instructions; a kernel size made
// larger by a flip in the header lets the decoder run on for up to kernel_limit bytes.
constexpr uint64_t flip_budget = 1'500'000'000;
// Thirteen bytes at the start of the payload. Bit positions count from there too, so 0 to 103 are
// the header's.
constexpr uint32_t header_bits = 13 * 8;

// The defaults and the 104 header bits are written out here as text, so they must be changed
// together with the constants above and the seed in Options.
const char* help_text =
    "usage: quendal-fault-injection [--flips N] [--seed S] [--kernel-bytes K] [--header]\n"
    "\n"
    "Packs the first K bytes (default 65536) of the test corpus, then boots the image N\n"
    "times (default 1000), each time with one random bit of its payload flipped (seed S,\n"
    "default 1); with --header, first once for each of the 104 bits of the payload's\n"
    "header. Every boot must end in a kernel entry or a halt, within its budget and\n"
    "without a write outside the memory map. Exit status 0 when all do.\n";

struct Options {
  uint32_t flips = default_flips;
  uint32_t seed = 1;
  uint32_t kernel_bytes = default_kernel_bytes;
  bool header = false;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // --help and --header take no value, so they are handled before the code below consumes the
    // next argument.
    if (option == "--help") {
      std::fputs(help_text, stdout);
      std::exit(0);
    }
    if (option == "--header") {
      options.header = true;
      continue;
    }
    if (i + 1 >= argc) throw std::runtime_error(option + ": needs a value");
    // Base 0 lets the prefix choose: 0x10 is 16 and 010 is 8. Text that is not a number makes
    // stoul throw, which main reports with status 2.
    const auto value = static_cast<uint32_t>(std::stoul(argv[++i], nullptr, 0));
    if (option == "--flips")
      options.flips = value;
    else if (option == "--seed")
      options.seed = value;
    else if (option == "--kernel-bytes")
      options.kernel_bytes = value;
    else
      throw std::runtime_error("unknown option " + option + " (see --help)");
  }
  if (options.kernel_bytes == 0) throw std::runtime_error("--kernel-bytes: at least 1");
  return options;
}

// How one boot ended, as a short name; empty when the boot broke the rules.
std::string classify(const RunResult& result, const std::string& console,
                     const std::vector<uint8_t>& kernel, Board& board) {
  if (result.outcome == kernel_entered) {
    // A flip can leave a stream that still decodes, so changed bytes are an accepted ending. The
    // comparison covers the original kernel's length.
    const bool intact =
        board.read(layout::kernel_base, static_cast<uint32_t>(kernel.size())) == kernel;
    return intact ? "kernel entered, intact" : "kernel entered, bytes changed";
  }
  // A halt counts only if the loader announced it as its last message and, below, also printed a
  // known reason; a silent halt gets the empty name.
  if (result.outcome != Outcome::halted || last_message(console) != "System halted!") return "";
  if (console.find("data error!") != std::string::npos) return "halted: data error";
  if (console.find("Incorrect LZMA stream properties!") != std::string::npos)
    return "halted: properties";
  if (console.find("Incorrect kernel size!") != std::string::npos) return "halted: kernel size";
  return "";
}

int run(const Options& options) {
  std::vector<uint8_t> kernel = mips_corpus();
  // The minimum keeps resize from growing the corpus with zero bytes when K exceeds its size.
  kernel.resize(std::min<size_t>(kernel.size(), options.kernel_bytes));
  const PackedImage& image = packed("fault-injection", kernel);
  // The payload runs to the end of the image and includes its header, so random picks can hit
  // header bits as well.
  const uint32_t payload_bits =
      static_cast<uint32_t>(image.raw.size() - image.payload_offset()) * 8;

  std::vector<uint32_t> bits;
  if (options.header)
    for (uint32_t bit = 0; bit < header_bits; ++bit) bits.push_back(bit);
  // The same seed repeats the same picks with the same standard library; the distribution's
  // mapping may differ in another one. Picks can repeat a bit.
  std::mt19937 random(options.seed);
  std::uniform_int_distribution<uint32_t> pick(0, payload_bits - 1);
  for (uint32_t flip = 0; flip < options.flips; ++flip) bits.push_back(pick(random));
  std::printf(
      "%zu boots, each with one bit flipped in a %u-byte payload (kernel %zu bytes)%s, "
      "%u random bits from seed %u\n",
      bits.size(), payload_bits / 8, kernel.size(), options.header ? ", every header bit" : "",
      options.flips, options.seed);

  std::map<std::string, uint32_t> endings;
  uint32_t broken = 0;
  uint64_t most_instructions = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const uint32_t bit : bits) {
    BootConfig config;
    config.budget = flip_budget;
    ImageBoot boot(image, layout::load_address, config);
    const uint32_t offset = bit / 8;
    const uint8_t byte = image.raw[image.payload_offset() + offset];
    // Bit 77, for example, is in byte 9 with mask 1 << 5, so that byte is XORed with 0x20. The
    // patch must come before the boot, which reads the payload.
    boot.patch_payload(offset, {static_cast<uint8_t>(byte ^ (1u << (bit % 8)))});
    const RunResult result = boot.boot.boot();
    const std::string console = boot.board().console_text();
    const std::string ending = classify(result, console, kernel, boot.board());
    // Broken boots count here too, so a boot that spends its budget shows up in the maximum.
    most_instructions = std::max(most_instructions, result.instructions);
    if (ending.empty()) {
      ++broken;
      // The bit is printed within its byte; its position in the payload is offset * 8 plus that
      // number.
      std::printf("FAULT: bit %u (payload byte %u): %s\n", bit % 8, offset,
                  outcome_line(result, console).c_str());
      continue;
    }
    ++endings[ending];
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const auto& [ending, count] : endings) std::printf("  %-32s %6u\n", ending.c_str(), count);
  std::printf("  %-32s %6u\n", "other (budget, stray, exception)", broken);
  std::printf("most instructions in one boot: %llu; %.1f s in all\n",
              static_cast<unsigned long long>(most_instructions), seconds);
  return broken == 0 ? 0 : 1;
}

}  // namespace
}  // namespace quendal::test

int main(int argc, char** argv) {
  try {
    return quendal::test::run(quendal::test::parse(argc, argv));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quendal-fault-injection: %s\n", error.what());
    return 2;
  }
}
