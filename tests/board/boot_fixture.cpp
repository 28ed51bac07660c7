#include "tests/board/boot_fixture.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>

#include "tests/board/firmware_call.h"

namespace quendal {

void PrintTo(Outcome outcome, std::ostream* os) { *os << outcome_name(outcome); }

}  // namespace quendal

namespace quendal::test {
namespace {

constexpr uint32_t header_size_offset = 5;  // the uncompressed size, little-endian

// This process's packed images, removed at exit.
const TempDir& work_directory() {
  static const TempDir directory;
  return directory;
}

std::string hex_digits(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// Fills RAM behind the loaded image over the rest of the copied span with a pattern, so
// that the copy of reserved_span can be told from RAM that was never written.
void fill_behind(Board& board, const PackedImage& image, uint32_t load_address) {
  // At link_base the image already lies where it runs and startup copies nothing, so there is no
  // source span to mark.
  if (load_address == layout::link_base) return;
  const uint32_t begin = load_address + static_cast<uint32_t>(image.raw.size());
  const uint32_t end = load_address + image.copied_span();
  board.write(begin, std::vector<uint8_t>(end - begin, behind_image_fill));
}

// Packs `input`, written to a file and handed over as the last argument, once per name.
const PackedImage& pack_once(const std::string& name, const std::vector<uint8_t>& kernel,
                             const std::vector<uint8_t>& input, std::vector<std::string> args) {
  static std::map<std::string, std::unique_ptr<PackedImage>> images;
  if (auto found = images.find(name); found != images.end()) return *found->second;

  const std::string input_name = name + ".input";
  write_bytes(work_directory() / input_name, input);
  args.push_back(input_name);
  auto image = std::make_unique<PackedImage>(pack(work_directory(), name, args));
  image->kernel = kernel;
  return *(images[name] = std::move(image));
}

}  // namespace

const PackedImage& packed(const std::string& name, const std::vector<uint8_t>& kernel,
                          const std::vector<std::string>& extra) {
  return pack_once(name, kernel, kernel, extra);
}

const PackedImage& packed_payload(const std::string& name, const std::vector<uint8_t>& payload,
                                  const std::vector<uint8_t>& kernel) {
  return pack_once(name, kernel, payload, {"--payload"});
}

std::string work_file(const std::string& name) { return (work_directory() / name).string(); }

std::vector<uint8_t> demo_kernel() { return read_file(QUENDAL_DEMO_KERNEL); }

std::vector<uint8_t> default_image() { return pack(work_directory(), "default", {}).raw; }

std::vector<uint8_t> pattern_kernel(uint32_t size) {
  std::vector<uint8_t> bytes(size);
  // The xorshift state must start nonzero, since zero would reproduce itself. The fixed seed makes
  // a shorter pattern a prefix of a longer one.
  uint32_t state = 0x2545f491;
  for (uint8_t& byte : bytes) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    byte = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

MemoryMap memory_map_of(const PackedImage& image) {
  return memory_map({static_cast<uint32_t>(image.raw.size()),
                     static_cast<uint32_t>(image.kernel.size()), image.lc, image.lp});
}

std::vector<AddressRange> memory_map_ranges(const PackedImage& image, uint32_t kernel_size,
                                            uint32_t lc, uint32_t lp, bool copies) {
  const MemoryMap map = memory_map({static_cast<uint32_t>(image.raw.size()), kernel_size, lc, lp});
  if (copies) return writable_ranges(map);
  return writable_ranges(map, {RegionKind::image, RegionKind::fill, RegionKind::reserved_span});
}

std::string banner_wire() {
  return on_the_wire("\n\nQuendal kernel loader for AR7XXX/AR9XXX\nQuendal " QUENDAL_VERSION "\n");
}

std::string success_wire() {
  return banner_wire() +
         on_the_wire("Decompressing kernel... done!\nStarting kernel at 80060000...\n\n");
}

std::string demo_line_wire(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t sp,
                           uint32_t ra) {
  return on_the_wire("Demo kernel: a0=" + hex_digits(a0) + " a1=" + hex_digits(a1) +
                     " a2=" + hex_digits(a2) + " a3=" + hex_digits(a3) + " sp=" + hex_digits(sp) +
                     " ra=" + hex_digits(ra) + " checksum ok\n");
}

std::array<uint32_t, 32> register_patterns() {
  std::array<uint32_t, 32> patterns{};
  // Register 4 gets 0x9e3704fb: its number in the third byte and the complement in the lowest.
  // Entry 0 stays zero because that register is hardwired.
  for (uint32_t number = 1; number < 32; ++number)
    patterns[number] = 0x9e370000 | number << 8 | (number ^ 0xff);
  return patterns;
}

BootConfig patterned_config() {
  BootConfig config;
  config.registers = register_patterns();
  config.hi = hi_pattern;
  config.lo = lo_pattern;
  return config;
}

ImageBoot::ImageBoot(const PackedImage& packed_image, uint32_t load, BootConfig config)
    : ImageBoot(packed_image, raw_image(packed_image.raw, load), std::move(config)) {}

// Members initialise in declaration order: the entry address and the test for a given watch are
// read before boot moves loadable and config away.
ImageBoot::ImageBoot(const PackedImage& packed_image, ElfImage loadable, BootConfig config)
    : image(packed_image),
      load_address(loadable.entry),
      watch_given(!config.writable.empty()),
      boot(std::move(loadable), std::move(config)) {
  fill_behind(boot.board(), image, load_address);
  watch_memory_map();
}

void ImageBoot::patch_payload(uint32_t offset, const std::vector<uint8_t>& bytes) {
  boot.board().write(load_address + image.payload_offset() + offset, bytes);
  // The patch may have changed the size or properties, so the regions are derived again.
  watch_memory_map();
}

// The memory map follows the header as it lies in the placed image: its kernel size
// (bounded by what the loader accepts) and the workspace of its lc + lp.
void ImageBoot::watch_memory_map() {
  if (watch_given) return;
  Board& board = boot.board();
  const uint32_t header = load_address + image.payload_offset();
  const uint32_t properties = board.read(header, 1)[0];
  const std::vector<uint8_t> size = board.read(header + header_size_offset, 4);
  const uint32_t kernel_size = uint32_t{size[0]} | size[1] << 8 | size[2] << 16 | size[3] << 24;
  const bool valid = properties < lzma::properties_limit;
  const lzma::Properties p = lzma::split_properties(valid ? properties : 0);
  board.watch_writes(memory_map_ranges(image, std::min(kernel_size, layout::kernel_limit), p.lc,
                                       p.lp, load_address != layout::link_base));
}

void ImageBoot::patch_kernel_size(uint64_t size) {
  std::vector<uint8_t> bytes;
  // All eight bytes are written, lowest first, at header offsets 5 to 12. The loader keeps the low
  // four, so a size of 1 << 32 reads as 0.
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(size >> (8 * i)));
  patch_payload(header_size_offset, bytes);
}

// Both bounds are link addresses, not addresses in the placed image, and begin must be word
// aligned. Bits outside mask must be zero in word, or nothing can match.
uint32_t find_instruction(const PackedImage& image, uint32_t begin, uint32_t end, uint32_t word,
                          uint32_t mask) {
  for (uint32_t at = begin; at + 4 <= end; at += 4) {
    const size_t offset = at - layout::link_base;
    const uint32_t found = uint32_t{image.raw[offset]} << 24 | image.raw[offset + 1] << 16 |
                           image.raw[offset + 2] << 8 | image.raw[offset + 3];
    if ((found & mask) == word) return at;
  }
  throw std::runtime_error("instruction not found in " + image.name);
}

}  // namespace quendal::test
