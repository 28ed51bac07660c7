/*
 * Turns an image file into a board ready to run, takes it through startup and the loader to the
 * kernel's first instruction, and puts the ending into words. ELF files and raw binaries both
 * become an ElfImage, so the later steps treat them alike. The constructor needs loader_main's
 * address before anything runs, because boot() splits the run there, and it also settles where the
 * loader may write. The RunResult from boot() then feeds the exit status and the outcome line,
 * while running the kernel is a separate step after a successful boot.
 */
#include "board/boot.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <stdexcept>

#include "host/text.h"

namespace quendal {
namespace {

constexpr uint32_t elf_magic = 0x7f454c46;  // "\x7fELF"
constexpr uint32_t word_bytes = 4;
// The kinds of region the loader writes.
constexpr RegionKind written_kinds[] = {RegionKind::kernel,        RegionKind::image,
                                        RegionKind::fill,          RegionKind::reserved_span,
                                        RegionKind::globals,       RegionKind::stack,
                                        RegionKind::lzma_workspace};
// startup's final jump: lui t0, hi; addiu t0, t0, lo; jr t0. It lies within its first
// words; the search stops well past them.
constexpr uint32_t jr_t0 = 0x01000008;
constexpr uint32_t lui_t0 = 0x3c080000;
constexpr uint32_t addiu_t0_t0 = 0x25080000;
constexpr uint32_t startup_search_words = 128;

// There is no bounds check: the caller makes sure that at + 3 lies inside `bytes`.
uint32_t big_endian_word(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 |
         bytes[at + 3];
}

const ElfSegment& entry_segment(const ElfImage& image) {
  // The test uses the stored bytes, not memory_size, so an entry in a segment's tail beyond its
  // file data is refused. image_bytes relies on this: its offset then lies inside the vector and
  // its result has at least one byte.
  for (const ElfSegment& segment : image.segments)
    if (image.entry >= segment.address && image.entry < segment.address + segment.bytes.size())
      return segment;
  throw std::runtime_error("no loadable segment holds the entry " + hex_address(image.entry));
}

}  // namespace

std::vector<AddressRange> writable_ranges(const MemoryMap& map,
                                          std::initializer_list<RegionKind> left_out) {
  std::vector<AddressRange> ranges;
  for (RegionKind kind : written_kinds) {
    if (std::find(left_out.begin(), left_out.end(), kind) != left_out.end()) continue;
    AddressRange range{map[kind].begin, static_cast<uint32_t>(map[kind].end)};
    // The loader never writes the argument area above the initial stack pointer.
    if (kind == RegionKind::stack) range.end -= layout::stack_argument_area;
    if (range.begin == range.end) continue;
    // Only the previous range is looked at, so merging depends on written_kinds listing neighbours
    // in address order. An image [0x1000, 0x17fe) and a fill [0x17fe, 0x2000) become [0x1000,
    // 0x2000); a word store at 0x17fc would fit in neither alone, as AddressRange::contains wants
    // the whole access in one range.
    if (!ranges.empty() && ranges.back().end == range.begin)
      ranges.back().end = range.end;
    else
      ranges.push_back(range);
  }
  return ranges;
}

ElfImage raw_image(std::vector<uint8_t> bytes, uint32_t load_address) {
  ElfImage image;
  image.entry = load_address;
  ElfSegment segment;
  segment.address = load_address;
  // The size is taken before the move below, after which `bytes` no longer holds the image.
  segment.memory_size = static_cast<uint32_t>(bytes.size());
  segment.bytes = std::move(bytes);
  image.segments.push_back(std::move(segment));
  return image;
}

ElfImage read_image(const std::string& path, uint32_t load_address) {
  std::vector<uint8_t> bytes = read_file(path);
  // The length is tested first so that a file of one to three bytes is not read past its end; it
  // becomes a raw image. For an ELF file load_address plays no part.
  if (bytes.size() >= word_bytes && big_endian_word(bytes, 0) == elf_magic)
    return parse_elf(bytes, path);
  if (bytes.empty()) throw std::runtime_error(path + ": empty image");
  return raw_image(std::move(bytes), load_address);
}

std::vector<uint8_t> image_bytes(const ElfImage& image) {
  const ElfSegment& segment = entry_segment(image);
  return {segment.bytes.begin() + (image.entry - segment.address), segment.bytes.end()};
}

uint32_t find_loader_main(const ElfImage& image) {
  if (auto symbol = image.symbols.find("loader_main"); symbol != image.symbols.end())
    return symbol->second;
  const std::vector<uint8_t> bytes = image_bytes(image);
  const size_t words = std::min<size_t>(bytes.size() / word_bytes, startup_search_words);
  // Starts at the third word, because a match looks back at the two words before it.
  for (size_t i = 2; i < words; ++i) {
    if (big_endian_word(bytes, i * word_bytes) != jr_t0) continue;
    const uint32_t high = big_endian_word(bytes, (i - 2) * word_bytes);
    const uint32_t low = big_endian_word(bytes, (i - 1) * word_bytes);
    // The first jr t0 decides: if the pair before it does not load t0, the search ends in the
    // error below instead of trying a later jump.
    if ((high & 0xffff0000) != lui_t0 || (low & 0xffff0000) != addiu_t0_t0) break;
    // addiu sign-extends its immediate, so the low half may subtract. With 0x3c088001 and
    // 0x25088f00 the sum is 0x80010000 - 0x7100 = 0x80008f00.
    return (high << 16) + static_cast<uint32_t>(static_cast<int16_t>(low & 0xffff));
  }
  throw std::runtime_error(
      "cannot find loader_main: no symbol, and the image does not begin "
      "with the entry routine's jump to it");
}

int exit_status(Outcome outcome) {
  switch (outcome) {
    case kernel_entered: return 0;
    case Outcome::halted: return 1;
    case Outcome::budget_spent: return 2;
    case Outcome::stray_access: return 3;
    case Outcome::exception: return 4;
  }
  return 4;
}

std::string last_message(const std::string& console) {
  size_t end = console.size();
  for (;;) {
    while (end > 0 && (console[end - 1] == '\n' || console[end - 1] == '\r')) --end;
    if (end == 0) return "";
    // The search starts at the line's last character, the trailing breaks being trimmed. For
    // "boot\n\rload failed\n\r" end drops from 19 to 17, the break is found at 5, and the 11
    // characters from 6 are returned.
    const size_t begin = console.find_last_of("\r\n", end - 1);
    const size_t first = begin == std::string::npos ? 0 : begin + 1;
    if (first < end) return console.substr(first, end - first);
    end = first;
  }
}

std::string outcome_line(const RunResult& result, const std::string& console) {
  const std::string name = outcome_name(result.outcome);
  const std::string after = " after " + std::to_string(result.instructions) + " instructions";
  switch (result.outcome) {
    case kernel_entered:
      return "kernel entered at " + hex_address(layout::kernel_base) + after;
    case Outcome::halted:
      return name + " at " + hex_address(result.pc) + after + ", last message: \"" +
             last_message(console) + "\"";
    case Outcome::budget_spent:
      return name + after + " (pc " + hex_address(result.pc) + ")";
    case Outcome::stray_access:
      return name + " at " + hex_address(result.fault_address) + " (pc " +
             hex_address(result.pc) + ", address " + hex_address(result.fault_address) + ")" +
             after + ": " + result.error;
    case Outcome::exception:
      return name + " at pc " + hex_address(result.pc) + after + ": " + result.error;
  }
  return "";
}

// Members are initialised in declaration order, so config_ is filled before board_ reads its board
// settings from it. The body must use image_ and config_, since the parameters have been moved
// from.
Boot::Boot(ElfImage image, BootConfig config)
    : image_(std::move(image)), config_(std::move(config)), board_(config_.board) {
  loader_main_ = find_loader_main(image_);
  board_.load(image_);
  for (int number = 1; number < 32; ++number) board_.set_reg(number, config_.registers[number]);
  board_.set_uc_reg(UC_MIPS_REG_HI, config_.hi);
  board_.set_uc_reg(UC_MIPS_REG_LO, config_.lo);
  if (!config_.watch_writes) return;
  std::vector<AddressRange> writable = config_.writable;
  if (writable.empty()) {
    // lc and lp count from 0, so their largest values are one below the number of values. LZMA's
    // probability table doubles with each step of lc + lp, so this pair gives the largest
    // workspace.
    ImageFacts largest;
    largest.image_size = static_cast<uint32_t>(image_bytes(image_).size());
    largest.kernel_size = layout::kernel_limit;
    largest.lc = lzma::lc_values - 1;
    largest.lp = lzma::lp_values - 1;
    writable = writable_ranges(memory_map(largest));
  }
  board_.watch_writes(std::move(writable));
}

// Two stages, because before loader_main runs the PC may reach kernel_base without
// entering the kernel: a boot loader places the image there (or across it), so startup's
// own instructions may lie at that address, the entry among them. The first stage ends
// where startup jumps to loader_main at its link address; from there on, reaching
// kernel_base is the kernel's entry.
RunResult Boot::boot() {
  RunResult result = board_.run(image_.entry, loader_main_, config_.budget);
  if (result.outcome == Outcome::reached_stop) {
    // Both stages share one budget: if startup takes 3,000 of 10,000 instructions, the loader gets
    // 7,000. A first stage that ends any other way is returned as it is, so reached_stop from
    // boot() means kernel_base was reached in the second stage.
    const uint64_t startup = result.instructions;
    result = board_.run(loader_main_, layout::kernel_base, config_.budget - startup);
    result.instructions += startup;
  }
  return result;
}

RunResult Boot::run_kernel(uint64_t budget) {
  // Allows all of RAM, even if the boot itself ran without the watch. The stop address 0 lies
  // outside KSEG0, so a kernel running there does not meet it by accident.
  board_.watch_writes({{ram_base, board_.ram_end()}});
  return board_.run(layout::kernel_base, 0, budget);
}

}  // namespace quendal
