/*
 * Turns the bytes of an ELF file into its loadable segments and named symbols. The parser checks
 * the header, walks the program headers, then looks through the section headers for symbol tables.
 * It reads the file through a bounds-checked big-endian reader, so a field past the end raises
 * std::runtime_error with the file's name.
 */
#include "elf/elf_image.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quendal {
namespace {

constexpr uint32_t pt_load = 1;
constexpr uint32_t sht_symtab = 2;
constexpr unsigned ehdr_size = 52;

// Holds references only, so the bytes and the name must outlive the reader.
class Reader {
 public:
  Reader(const std::vector<uint8_t>& bytes, const std::string& name)
      : bytes_(bytes), name_(name) {}

  // The sum is 64 bits wide, so a 32-bit offset plus a 32-bit size cannot wrap before the
  // comparison.
  void need(uint64_t offset, uint64_t size) const {
    if (offset + size > bytes_.size())
      throw std::runtime_error(name_ + ": truncated ELF file (needs " +
                               std::to_string(offset + size) + " bytes, has " +
                               std::to_string(bytes_.size()) + ")");
  }
  uint32_t u8(uint64_t at) const { need(at, 1); return bytes_[at]; }
  uint32_t u16(uint64_t at) const { return u8(at) << 8 | u8(at + 1); }
  uint32_t u32(uint64_t at) const { return u16(at) << 16 | u16(at + 2); }
  // Stops at the NUL; a string without one runs to the end of the file and throws there.
  std::string text(uint64_t at) const {
    std::string s;
    while (char c = static_cast<char>(u8(at++))) s += c;
    return s;
  }
  std::vector<uint8_t> slice(uint64_t at, uint64_t size) const {
    need(at, size);
    return {bytes_.begin() + at, bytes_.begin() + at + size};
  }

 private:
  const std::vector<uint8_t>& bytes_;
  const std::string& name_;
};

}  // namespace

uint32_t ElfImage::symbol(const std::string& name) const {
  auto found = symbols.find(name);
  if (found == symbols.end()) throw std::runtime_error("no symbol " + name + " in the image");
  return found->second;
}

ElfImage parse_elf(const std::vector<uint8_t>& bytes, const std::string& name) {
  Reader in(bytes, name);
  in.need(0, ehdr_size);
  if (in.u32(0) != 0x7f454c46 || in.u8(4) != 1 || in.u8(5) != 2 || in.u16(18) != 8)
    throw std::runtime_error(name + ": not a 32-bit big-endian MIPS ELF file");

  ElfImage image;
  image.entry = in.u32(24);
  const uint32_t phoff = in.u32(28), shoff = in.u32(32);
  const uint32_t phentsize = in.u16(42), phnum = in.u16(44);
  const uint32_t shentsize = in.u16(46), shnum = in.u16(48);

  for (uint32_t i = 0; i < phnum; ++i) {
    const uint64_t ph = phoff + uint64_t{i} * phentsize;
    if (in.u32(ph) != pt_load) continue;
    ElfSegment segment;
    segment.address = in.u32(ph + 12);
    // May exceed the number of bytes held below; the difference is not filled in here.
    segment.memory_size = in.u32(ph + 20);
    segment.bytes = in.slice(in.u32(ph + 4), in.u32(ph + 16));
    image.segments.push_back(std::move(segment));
  }

  for (uint32_t i = 0; i < shnum; ++i) {
    const uint64_t sh = shoff + uint64_t{i} * shentsize;
    if (in.u32(sh + 4) != sht_symtab) continue;
    // The word at 24 is the section index of the string table for these symbols. Index 3 with
    // 40-byte headers gives a header 120 bytes past the table's start.
    const uint64_t strtab = shoff + uint64_t{in.u32(sh + 24)} * shentsize;
    const uint32_t strings = in.u32(strtab + 16);
    const uint32_t offset = in.u32(sh + 16), size = in.u32(sh + 20);
    const uint32_t entsize = in.u32(sh + 36);
    // Starts at the second entry because the first is the null symbol. A zero entry size skips the
    // loop, which could not advance. With 96 bytes of 16-byte entries, it visits offsets 16 to 80.
    for (uint32_t at = entsize; entsize != 0 && at + entsize <= size; at += entsize) {
      const std::string symbol = in.text(strings + in.u32(offset + at));
      if (symbol.empty()) continue;
      // When a name occurs twice, the later entry replaces the earlier in both maps.
      image.symbols[symbol] = in.u32(offset + at + 4);
      image.symbol_sizes[symbol] = in.u32(offset + at + 8);
    }
  }
  return image;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error(path + ": cannot open for reading");
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

ElfImage read_elf(const std::string& path) { return parse_elf(read_file(path), path); }

}  // namespace quendal
