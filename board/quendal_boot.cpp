// quendal-boot: boots a loader image on the emulated board, as a board's boot loader
// would, shows the serial console as it arrives and ends with one line telling how the
// boot ended. The exit status tells it too.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "board/boot.h"
#include "host/text.h"

namespace {

constexpr uint64_t default_kernel_budget = 1'000'000;
// Lies outside the 0 to 4 of exit_status, so a script can tell a boot that never ran from one that
// failed.
constexpr int usage_error = 64;
// The board maps RAM in whole pages, and no more than KSEG0 reaches.
constexpr uint32_t ram_page = 4096;

// The index is the register's number in BootConfig::registers, so the order must not change.
constexpr const char* register_names[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3",
                                            "t0",   "t1", "t2", "t3", "t4", "t5", "t6", "t7",
                                            "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7",
                                            "t8",   "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

std::string help_text() {
  using quendal::hex_address;
  // The defaults are built from the constants that the options use, so the text follows when one
  // of them changes. The exit codes 0 to 4 are written out by hand and must be kept in step with
  // exit_status.
  return "usage: quendal-boot [options] IMAGE\n"
         "\n"
         "Boots IMAGE on the emulated board: places it as a boot loader does, jumps to its first\n"
         "instruction and runs it to the kernel's entry, showing the serial console as it\n"
         "arrives. IMAGE is an ELF file (P.elf, P.debug.elf: placed by its program header and\n"
         "entered at its entry) or a raw image (P.bin: placed at the load address and entered at\n"
         "its first byte). Then the kernel runs until it halts or its budget is spent, and one\n"
         "outcome line ends the output.\n"
         "\n"
         "options:\n"
         "  --load ADDRESS        where a raw image is placed (default " +
         hex_address(layout::load_address) +
         ")\n"
         "  --a0 VALUE ... --a3 VALUE\n"
         "                        the boot arguments for the kernel (default 0)\n"
         "  --reg NAME=VALUE      any other general register at the entry (s0, gp, $25, ...), or\n"
         "                        hi or lo\n"
         "  --ram-size SIZE       RAM from " + hex_address(quendal::ram_base) + " (default " +
         quendal::size_text(quendal::emulated_ram_size) +
         ")\n"
         "  --status VALUE        coprocessor 0 Status at the entry (default " +
         hex_address(quendal::BoardConfig{}.status) +
         ")\n"
         "  --budget N            instructions allowed up to the kernel's entry (default " +
         std::to_string(quendal::default_boot_budget) +
         ")\n"
         "  --kernel-budget N     instructions the kernel may run after its entry (default " +
         std::to_string(default_kernel_budget) +
         ";\n"
         "                        0 stops at the entry)\n"
         "  --help                this text\n"
         "\n"
         "Every number is decimal or 0x hexadecimal, with an optional binary suffix\n"
         "(" + std::string(quendal::size_suffixes) +
         ").\n"
         "The loader may write only the regions of its memory map; any other write is a stray\n"
         "access.\n"
         "\n"
         "exit status: 0 kernel entered, 1 halted, 2 instruction budget spent, 3 stray access,\n"
         "4 processor exception, " +
         std::to_string(usage_error) + " bad arguments or unreadable image\n";
}

// Derives from std::runtime_error, so main's std::exception handler catches it together with other
// failures while parsing.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

uint64_t parse_number(std::string_view text, const std::string& option) {
  const std::optional<uint64_t> value = quendal::parse_size(text);
  if (!value) throw UsageError(option + ": not a number: '" + std::string(text) + "'");
  return *value;
}

uint32_t parse_word(std::string_view text, const std::string& option) {
  const uint64_t value = parse_number(text, option);
  // The test must come before the narrowing cast, which would turn 0x100000000 into 0 without a
  // word.
  if (value > 0xffffffffu)
    throw UsageError(option + ": more than 32 bits: '" + std::string(text) + "'");
  return static_cast<uint32_t>(value);
}

// Sets one register from NAME=VALUE.
void set_register(quendal::BootConfig& config, std::string_view assignment) {
  const size_t equals = assignment.find('=');
  if (equals == std::string_view::npos) throw UsageError("--reg: expected NAME=VALUE");
  const std::string name(assignment.substr(0, equals));
  // The value is parsed before the name is looked up, so a bad number is reported even when the
  // name is unknown too.
  const uint32_t value = parse_word(assignment.substr(equals + 1), "--reg " + name);
  if (name == "hi") return void(config.hi = value);
  if (name == "lo") return void(config.lo = value);
  // Starts at 1, so "zero" and "$0" match nothing and end in the error below. "$25" and "t9" both
  // set registers[25]; "s8" is a second name for register 30, which the table lists as fp.
  for (int number = 1; number < 32; ++number) {
    if (name == register_names[number] || name == "$" + std::to_string(number) ||
        (name == "s8" && number == 30)) {
      config.registers[number] = value;
      return;
    }
  }
  throw UsageError("--reg: no writable general register named '" + name + "'");
}

struct Options {
  std::string image;
  uint32_t load_address = layout::load_address;
  uint64_t kernel_budget = default_kernel_budget;
  quendal::BootConfig config;
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // Acts at once: arguments after --help are not looked at, and no image is needed.
    if (option == "--help") {
      std::fputs(help_text().c_str(), stdout);
      std::exit(0);
    }
    // Whatever does not begin with two dashes is taken as the image, wherever it stands among the
    // options.
    if (option.rfind("--", 0) != 0) {
      if (!options.image.empty()) throw UsageError("more than one image: " + option);
      options.image = option;
      continue;
    }
    // Every option that gets this far takes a value, so this one test serves them all. An unknown
    // option in last place is therefore reported as lacking a value.
    if (i + 1 >= argc) throw UsageError(option + ": needs a value");
    const std::string value = argv[++i];
    // The boot arguments go to registers 4 to 7: "--a2" has '2' at index 3, giving 4 + 2 = 6.
    // --reg a2=VALUE fills the same slot, and the later of the two wins.
    if (option == "--load")
      options.load_address = parse_word(value, option);
    else if (option.size() == 4 && option.rfind("--a", 0) == 0 && option[3] >= '0' &&
             option[3] <= '3')
      options.config.registers[4 + (option[3] - '0')] = parse_word(value, option);
    else if (option == "--reg")
      set_register(options.config, value);
    else if (option == "--ram-size")
      options.config.board.ram_size = parse_word(value, option);
    else if (option == "--status")
      options.config.board.status = parse_word(value, option);
    else if (option == "--budget")
      options.config.budget = parse_number(value, option);
    else if (option == "--kernel-budget")
      options.kernel_budget = parse_number(value, option);
    else
      throw UsageError("unknown option " + option + " (see --help)");
  }
  if (options.image.empty()) throw UsageError("no image given (see --help)");
  const uint32_t ram = options.config.board.ram_size;
  // Zero needs its own test because it is a multiple of every page size. A size of 6000 leaves
  // 1904 over a page and is refused.
  if (ram == 0 || ram % ram_page != 0 || ram > layout::kseg0_size)
    throw UsageError("--ram-size: a multiple of " + quendal::size_text(ram_page) + " from " +
                     quendal::size_text(ram_page) + " to " +
                     quendal::size_text(layout::kseg0_size));
  // MIPS32 instructions are four bytes long and must be aligned, and a raw image is entered at its
  // first byte. The test applies even when the image turns out to be an ELF file, which does not
  // use the address.
  if (options.load_address % 4 != 0 || options.load_address < quendal::ram_base)
    throw UsageError("--load: not a word-aligned KSEG0 address");
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    // Parsing has its own try block because its errors concern the command line; those of the
    // second block are reported with the image's name in front.
    options = parse_options(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quendal-boot: %s\n", error.what());
    return usage_error;
  }
  try {
    // The configuration is copied into the boot, so `options` stays whole for the kernel budget
    // and the error message below.
    quendal::Boot boot(quendal::read_image(options.image, options.load_address), options.config);
    // The sink must be in place before boot(), or the first output would not be shown live. Each
    // character is flushed because the guest may run long without ending a line, and the text
    // would otherwise wait in stdout's buffer.
    boot.board().on_console([](uint32_t word) {
      std::fputc(static_cast<int>(word & 0xff), stdout);
      std::fflush(stdout);
    });
    const quendal::RunResult result = boot.boot();
    // The kernel's own RunResult is dropped on purpose of the report: the outcome line and exit
    // status describe the boot, so a kernel that halts afterwards still gives 0.
    if (result.outcome == quendal::kernel_entered && options.kernel_budget > 0)
      boot.run_kernel(options.kernel_budget);
    // Read after the kernel's run, so that the test for an unfinished line below also covers what
    // the kernel printed. The last message is quoted only for a halted boot, and then no kernel
    // has run.
    const std::string console = boot.board().console_text();
    // Puts the outcome line on a line of its own. Both characters count as an ending, since
    // console_write sends a carriage return after each line feed and '\r' is then the last byte.
    if (!console.empty() && console.back() != '\n' && console.back() != '\r')
      std::fputc('\n', stdout);
    std::printf("%s\n", quendal::outcome_line(result, console).c_str());
    return quendal::exit_status(result.outcome);
  } catch (const std::exception& error) {
    // Errors of reading the file name it already; the others get its name in front.
    const std::string message = error.what();
    const std::string named =
        message.starts_with(options.image) ? message : options.image + ": " + message;
    std::fprintf(stderr, "quendal-boot: %s\n", named.c_str());
    return usage_error;
  }
}
