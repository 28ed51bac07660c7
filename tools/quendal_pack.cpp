// quendal-pack: turns a kernel raw image into the loader's image. It compresses the
// kernel into the payload (or takes a given payload), links the firmware with it at
// link_base by the layout's own script, and writes the payload, the debug ELF, the map,
// the raw image and the ELF file that carries it under one prefix, then prints the
// memory map.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "elf/elf_image.h"
#include "elf/elf_wrapper.h"
#include "startup/layout.h"
#include "tools/interrupt.h"
#include "tools/link_image.h"
#include "tools/link_script.h"
#include "tools/load_address.h"
#include "tools/memory_map.h"
#include "tools/pack_error.h"
#include "tools/payload.h"
#include "tools/payload_decode.h"
#include "tools/run_tool.h"

namespace fs = std::filesystem;
using namespace quendal;
using namespace quendal::pack;

namespace {

constexpr const char* default_prefix = "quendal";

std::string usage_text() {
  const LzmaSettings defaults;
  const auto number = [](uint32_t value) { return std::to_string(value); };
  return "Usage: quendal-pack [options] [KERNEL]\n"
         "       quendal-pack [options] --payload FILE\n"
         "\n"
         "Compresses the kernel raw image KERNEL into an LZMA payload, links the loader's\n"
         "firmware with it at link_base and writes, under the prefix P:\n"
         "  P.lzma        the payload (13-byte header, then the stream)\n"
         "  P.debug.elf   the linked firmware with its symbols\n"
         "  P.map         the linker's map\n"
         "  P.bin         the raw image, from link_base to payload_end\n"
         "  P.elf         the ELF file for boot loaders: P.bin as its one segment at the\n"
         "                load address, entered at its first byte\n"
         "\n"
         "Options:\n"
         "  -o P                 output prefix (default: " +
         std::string(default_prefix) +
         ")\n"
         "  --lc N               literal context bits, 0-" + number(lc_max) + " (default " +
         number(defaults.lc) +
         ")\n"
         "  --lp N               literal position bits, 0-" + number(lp_max) + " (default " +
         number(defaults.lp) +
         ")\n"
         "  --pb N               position bits, 0-" + number(pb_max) + " (default " +
         number(defaults.pb) +
         ")\n"
         "  --dict SIZE          dictionary size (default " + size_text(defaults.dict_size) +
         ")\n"
         "  --payload FILE       use this compressed payload instead of compressing a kernel\n"
         "  --load-address A     where the boot loader places P.bin and enters it: P.elf's\n"
         "                       segment address and entry (default " +
         hex_address(layout::load_address) +
         "); a multiple\n"
         "                       of 4 in KSEG0 that is link_base itself, low enough that the\n"
         "                       span startup copies ends at or below link_base, or at or\n"
         "                       above bss_end\n"
         "  --ram-size SIZE      the board's RAM from " + hex_address(layout::kseg0_base) +
         " (default " + size_text(assumed_ram_size) +
         ")\n"
         "  --cross-prefix P     cross toolchain prefix (default " QUENDAL_CROSS_PREFIX ")\n"
         "  --firmware FILE      the combined firmware object (default: the build's)\n"
         "  --help               show this text\n"
         "\n"
         "A SIZE is decimal or 0x hexadecimal, with an optional binary suffix\n"
         "(" + std::string(size_suffixes) +
         ").\n"
         "The compression is liblzma's strongest preset (9, extreme), with no end marker.\n"
         "Without KERNEL and --payload, the build's demo kernel is packed:\n"
         "  " QUENDAL_DEFAULT_KERNEL "\n";
}

struct Options {
  std::string kernel;   // the KERNEL argument
  std::string payload;  // --payload
  std::string prefix = default_prefix;
  LzmaSettings lzma;
  uint32_t ram_size = assumed_ram_size;
  uint32_t load_address = layout::load_address;
  std::string cross_prefix = QUENDAL_CROSS_PREFIX;
  std::string firmware = QUENDAL_FIRMWARE_OBJECT;
};

// Exits with status 2, which sets a wrong command line apart from a failed packing (status 1 from
// main). std::exit does not destroy the locals of its callers, so this belongs to option parsing,
// before a WorkDirectory exists that would need removing.
[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "quendal-pack: %s\nTry 'quendal-pack --help'.\n", message.c_str());
  std::exit(2);
}

// A count of bytes of at most 32 bits.
uint32_t parse_size(const std::string& option, const std::string& text) {
  const std::optional<uint64_t> size = quendal::parse_size(text);
  if (!size) usage_error(option + " needs a size, not '" + text + "'");
  if (*size > UINT32_MAX) usage_error(option + " " + text + " is out of range");
  return static_cast<uint32_t>(*size);
}

// An address: decimal or 0x hexadecimal, 32 bits.
uint32_t parse_address(const std::string& option, const std::string& text) {
  const std::optional<uint64_t> value = quendal::parse_number(text);
  if (!value) usage_error(option + " needs an address, not '" + text + "'");
  if (*value > UINT32_MAX) usage_error(option + " " + text + " is not a 32-bit address");
  return static_cast<uint32_t>(*value);
}

uint32_t parse_count(const std::string& option, const std::string& text) {
  // With one to three digits and nothing else, stoul below can neither throw nor overflow. Values
  // up to 999 still pass here; the ranges of lc, lp and pb are left to check_settings.
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
    usage_error(option + " needs a small number, not '" + text + "'");
  return static_cast<uint32_t>(std::stoul(text));
}

Options parse_options(int argc, char** argv) {
  Options options;
  std::string compression_option;  // the last of --lc, --lp, --pb and --dict given
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage_text().c_str(), stdout);
      std::exit(0);
    } else if (arg == "-o") {
      options.prefix = value();
    } else if (arg == "--lc") {
      options.lzma.lc = parse_count(arg, value());
      compression_option = arg;
    } else if (arg == "--lp") {
      options.lzma.lp = parse_count(arg, value());
      compression_option = arg;
    } else if (arg == "--pb") {
      options.lzma.pb = parse_count(arg, value());
      compression_option = arg;
    } else if (arg == "--dict") {
      options.lzma.dict_size = parse_size(arg, value());
      compression_option = arg;
    } else if (arg == "--payload") {
      options.payload = value();
    } else if (arg == "--load-address") {
      options.load_address = parse_address(arg, value());
    } else if (arg == "--ram-size") {
      const uint64_t size = parse_size(arg, value());
      if (size == 0 || size > layout::kseg0_size)
        usage_error("--ram-size " + with_separators(size) + " bytes: KSEG0 holds 1 to " +
                    with_separators(layout::kseg0_size) + " bytes of RAM");
      options.ram_size = static_cast<uint32_t>(size);
    } else if (arg == "--cross-prefix") {
      options.cross_prefix = value();
    } else if (arg == "--firmware") {
      options.firmware = value();
    } else if (arg.size() > 1 && arg[0] == '-') {
      usage_error("unknown option " + arg);
    } else if (options.kernel.empty()) {
      options.kernel = arg;
    } else {
      usage_error("more than one KERNEL given: " + options.kernel + " and " + arg);
    }
  }
  if (options.prefix.empty() || options.prefix.back() == '/')
    usage_error("-o needs a prefix of file names, not '" + options.prefix + "'");
  if (!options.kernel.empty() && !options.payload.empty())
    usage_error("give either a KERNEL or --payload, not both");
  if (!compression_option.empty() && !options.payload.empty())
    usage_error(compression_option + " sets the compression of a KERNEL; a --payload is "
                "already compressed");
  if (options.kernel.empty() && options.payload.empty()) options.kernel = QUENDAL_DEFAULT_KERNEL;
  return options;
}

// How much of an input file the packer takes, and what it says of one that holds more.
struct InputLimit {
  uint64_t bytes;
  const char* noun;    // "the kernel"
  std::string reason;  // "exceed kernel_limit, ..."
};

// Reads the file at `path` whole, but at most limit.bytes + 1 bytes of it: a file that
// holds more, even one that never ends (a device, a pipe fed forever), is refused as soon
// as it passes the limit. Pipes and FIFOs are read like files.
std::vector<uint8_t> read_input(const std::string& path, const std::string& what,
                                const InputLimit& limit) {
  std::error_code error;
  if (fs::is_directory(path, error)) throw PackError(what + " " + path + ": is a directory");
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw PackError(what + " " + path + ": cannot read: " + std::strerror(errno));
  constexpr size_t chunk = 1 << 20;
  std::vector<uint8_t> bytes;
  for (;;) {
    const size_t at = bytes.size();
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(chunk, limit.bytes + 1 - at));
    if (wanted == 0) break;
    bytes.resize(at + wanted);
    const ssize_t got = read(fd, bytes.data() + at, wanted);
    bytes.resize(at + static_cast<size_t>(std::max<ssize_t>(got, 0)));
    if (got == 0) break;
    if (got < 0 && errno != EINTR) {
      const std::string reason = std::strerror(errno);
      close(fd);
      throw PackError(what + " " + path + ": read error: " + reason);
    }
  }
  struct stat info;
  const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  close(fd);
  if (bytes.size() > limit.bytes) {
    const std::string size = regular ? with_separators(static_cast<uint64_t>(info.st_size))
                                     : "more than " + with_separators(limit.bytes);
    throw PackError(path + ": " + limit.noun + "'s " + size + " bytes " + limit.reason);
  }
  return bytes;
}

// The most payload bytes that a layout can hold below the end of RAM: the image from
// link_base (its code and texts left out), then what the memory map places behind an
// image, with the smallest workspace.
InputLimit payload_limit(uint32_t ram_size) {
  const uint64_t behind_image =
      memory_map(ImageFacts{})[RegionKind::lzma_workspace].end - layout::link_base;
  const uint64_t ram_end = uint64_t{layout::kseg0_base} + ram_size;
  const uint64_t room = ram_end > layout::link_base + behind_image
                            ? ram_end - layout::link_base - behind_image
                            : 0;
  return {room, "the payload",
          "pass what the layout holds below the end of RAM at " + hex_address(ram_end) +
              " (--ram-size " + with_separators(ram_size) + " bytes): at most " +
              with_separators(room) + " bytes from link_base " + hex_address(layout::link_base)};
}

// One test after close covers every step: a failed open or write leaves the stream in a failed
// state, and close flushes the last buffered bytes, where a full disk may first show.
void write_file(const fs::path& path, const void* data, size_t size) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  file.close();
  if (!file) throw PackError("cannot write " + path.string() + ": " + std::strerror(errno));
}

// A fresh directory beside the outputs in which the link runs with short relative names
// (so the map and the debug ELF hold no host path) and the outputs are made; they reach
// their final names only once all of them exist. Removed with everything in it.
class WorkDirectory {
 public:
  explicit WorkDirectory(const std::string& prefix) {
    const fs::path output(prefix);
    const fs::path parent = output.has_parent_path() ? output.parent_path() : fs::path(".");
    std::string pattern = (parent / ("." + output.filename().string() + ".pack-XXXXXX")).string();
    const InterruptsHeld held;  // made and watched in one step
    if (!mkdtemp(pattern.data()))
      throw PackError("cannot write the outputs " + prefix + ".*: " + std::strerror(errno));
    path_ = pattern;
    watch_work_directory(path_);
  }
  ~WorkDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    forget_work_directory();
  }
  WorkDirectory(const WorkDirectory&) = delete;
  WorkDirectory& operator=(const WorkDirectory&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const char* name) const { return path_ / name; }

 private:
  fs::path path_;
};

// An output file: made in the work directory under `name`, renamed to prefix + `suffix`.
struct Output {
  const char* name;
  const char* suffix;
};

// Run before the work directory is made, so a missing tool is reported with advice on installing
// it rather than as a failed link. These two names are the ones link_image runs.
void check_toolchain(const std::string& prefix) {
  for (const char* tool : {"ld", "objcopy"}) {
    if (!find_on_path(prefix + tool))
      throw PackError("the cross toolchain '" + prefix + "' is missing: " + prefix + tool +
                      " is not on PATH (install binutils-mips-linux-gnu, see "
                      "scripts/install-deps, or give --cross-prefix)");
  }
}

// The mode of every output: 0644 less the umask, whichever tool made the file.
mode_t output_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0644 & ~mask;
}

// Moves every output to its final name; on a failure removes those already moved.
void publish(const std::vector<Output>& outputs, const WorkDirectory& work,
             const std::string& prefix) {
  const mode_t mode = output_mode();
  for (const Output& output : outputs) {
    const std::string target = prefix + output.suffix;
    if (chmod((work / output.name).c_str(), mode) != 0 ||
        !move_output((work / output.name).string(), target)) {
      const std::string reason = std::strerror(errno);
      remove_outputs();
      throw PackError("cannot write " + target + ": " + reason);
    }
  }
  keep_outputs();
}

int pack_image(const Options& options) {
  remove_on_interrupt();
  check_settings(options.lzma);
  // Every payload is decoded as the loader will decode it before anything is written.
  std::vector<uint8_t> payload;
  std::vector<uint8_t> decoded;
  std::string source;
  if (options.payload.empty()) {
    source = options.kernel;
    const std::vector<uint8_t> kernel = read_input(
        options.kernel, "KERNEL", {layout::kernel_limit, "the kernel", exceeds_kernel_limit()});
    check_kernel_size(kernel.size(), options.kernel);
    payload = compress_kernel(kernel, options.lzma);
    check_payload(payload, source);
    decoded = decode_payload(payload, source);
    check_decodes_to(decoded, kernel, source);
  } else {
    source = options.payload;
    payload = read_input(options.payload, "--payload", payload_limit(options.ram_size));
    check_payload(payload, source);
    decoded = decode_payload(payload, source);
  }
  const PayloadHeader header = parse_header(payload);

  check_toolchain(options.cross_prefix);
  if (access(options.firmware.c_str(), R_OK) != 0)
    throw PackError("the firmware object " + options.firmware + " cannot be read: " +
                    std::strerror(errno) + " (build the firmware target, or give --firmware)");

  const WorkDirectory work(options.prefix);
  write_file(work / "payload.lzma", payload.data(), payload.size());
  const std::string script = linker_script();
  write_file(work / "image.ld", script.data(), script.size());
  fs::create_symlink(fs::absolute(options.firmware), work / firmware_input);
  link_image(options.cross_prefix, work.path().string(), options.firmware);

  const ElfImage image = read_elf((work / "image.debug.elf").string());
  const MemoryMap map = linked_memory_map(image, header, options.load_address);
  check_load_address(map, source);
  check_layout(map, options.ram_size, source);
  const std::vector<uint8_t> elf =
      wrap_image(read_file((work / "image.bin").string()), options.load_address);
  write_file(work / "image.elf", elf.data(), elf.size());

  const std::vector<Output> outputs = {
      {"payload.lzma", ".lzma"},
      {"image.debug.elf", ".debug.elf"},
      {"image.map", ".map"},
      {"image.bin", ".bin"},
      {"image.elf", ".elf"},
  };
  publish(outputs, work, options.prefix);

  std::printf("quendal-pack: %s: payload of %s bytes for a kernel of %s bytes "
              "(lc %u, lp %u, pb %u, dictionary %s bytes)\n",
              source.c_str(), with_separators(payload.size()).c_str(),
              with_separators(header.kernel_size()).c_str(), header.lc(), header.lp(),
              header.pb(), with_separators(header.dict_size).c_str());
  std::printf("wrote");
  for (const Output& output : outputs) std::printf(" %s%s", options.prefix.c_str(), output.suffix);
  std::printf("\nmemory map:\n%s", describe(map, options.ram_size).c_str());
  std::printf("%s\n",
              describe_decode(decoded.size(), header.kernel_size(), payload.size()).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  // Catching here also guarantees that the stack is unwound, so WorkDirectory's destructor runs on
  // failure; for an uncaught exception the language leaves that open.
  try {
    return pack_image(options);
  } catch (const std::exception& error) {  // a PackError, or a file system or ELF error
    std::fprintf(stderr, "quendal-pack: %s\n", error.what());
    return 1;
  }
}
