#include "elf/elf_wrapper.h"

#include <array>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quendal {
namespace {

using namespace std::string_view_literals;

constexpr uint32_t elf_header_size = 52;
constexpr uint32_t program_header_size = 32;
constexpr uint32_t section_header_size = 40;
constexpr uint32_t symbol_size = 16;
// The symbol table, the string tables and the section table start on word boundaries.
constexpr uint32_t table_alignment = 4;

constexpr uint8_t elfclass32 = 1;
constexpr uint8_t elfdata2msb = 2;
constexpr uint8_t ev_current = 1;
constexpr uint16_t et_exec = 2;
constexpr uint16_t em_mips = 8;
// No architecture, ABI or ordering flag: the wrapper claims nothing about the code.
constexpr uint32_t no_flags = 0;

constexpr uint32_t pt_load = 1;
constexpr uint32_t pf_x = 1;
constexpr uint32_t pf_r = 4;

constexpr uint32_t sht_null = 0;
constexpr uint32_t sht_progbits = 1;
constexpr uint32_t sht_symtab = 2;
constexpr uint32_t sht_strtab = 3;
constexpr uint32_t shf_alloc = 2;
constexpr uint32_t shf_execinstr = 4;

constexpr uint8_t stb_local = 0;
constexpr uint8_t stb_global = 1;
constexpr uint8_t stt_notype = 0;
constexpr uint8_t stt_section = 3;
constexpr uint16_t shn_undef = 0;
constexpr uint16_t shn_abs = 0xfff1;

// Section indices, in the order of the section table.
constexpr uint16_t text_index = 1;
constexpr uint16_t symtab_index = 2;
constexpr uint16_t strtab_index = 3;
constexpr uint16_t shstrtab_index = 4;
constexpr uint16_t section_count = 5;
constexpr uint32_t symbol_count = 6;
// Index of the first global symbol: the null symbol and the section symbol are local.
constexpr uint32_t first_global_symbol = 2;

// Every name is preceded by a NUL (the first by the table's own leading NUL) and followed
// by one; the trailing NUL of the literal ends the table.
constexpr std::string_view symbol_names =
    "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end\0"sv;
// `.text` comes last.
constexpr std::string_view section_names = "\0.symtab\0.strtab\0.shstrtab\0.text\0"sv;

// The offset of `name` in a string table built as above. Used only in constant
// expressions, so a name missing from its table fails the build.
constexpr uint32_t name_offset(std::string_view table, std::string_view name) {
  for (size_t at = 1; at + name.size() < table.size(); ++at)
    if (table[at - 1] == '\0' && table.substr(at, name.size()) == name &&
        table[at + name.size()] == '\0')
      return static_cast<uint32_t>(at);
  throw std::logic_error("name not in its string table");
}

constexpr uint32_t startup_name = name_offset(symbol_names, "startup");
constexpr uint32_t size_name = name_offset(symbol_names, "_binary_loader_bin_size");
constexpr uint32_t start_name = name_offset(symbol_names, "_binary_loader_bin_start");
constexpr uint32_t end_name = name_offset(symbol_names, "_binary_loader_bin_end");
constexpr uint32_t text_name = name_offset(section_names, ".text");
constexpr uint32_t symtab_name = name_offset(section_names, ".symtab");
constexpr uint32_t strtab_name = name_offset(section_names, ".strtab");
constexpr uint32_t shstrtab_name = name_offset(section_names, ".shstrtab");

constexpr uint64_t align_up(uint64_t value, uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

struct Symbol {
  uint32_t name;
  uint32_t value;
  uint8_t info;
  uint16_t section;
};

constexpr uint8_t symbol_info(uint8_t binding, uint8_t type) {
  return static_cast<uint8_t>(binding << 4 | type);
}

struct Section {
  uint32_t name, type, flags, address, offset, size, link, info, alignment, entry_size;
};

// Where each part of the file lies.
struct FileLayout {
  uint32_t image;
  uint32_t symtab;
  uint32_t strtab;
  uint32_t shstrtab;
  uint32_t section_table;
  uint32_t end;
};

std::string hex(uint64_t value) {
  char text[19];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// The tables follow the image at the next word boundary; the section table follows the
// string tables at the next word boundary. Throws when an offset would pass 32 bits.
FileLayout file_layout(uint32_t image_offset, uint32_t image_size) {
  const uint64_t symtab = align_up(uint64_t{image_offset} + image_size, table_alignment);
  const uint64_t strtab = symtab + symbol_count * symbol_size;
  const uint64_t shstrtab = strtab + symbol_names.size();
  const uint64_t section_table = align_up(shstrtab + section_names.size(), table_alignment);
  const uint64_t end = section_table + section_count * section_header_size;
  if (end > UINT32_MAX)
    throw std::length_error("an image of " + std::to_string(image_size) +
                            " bytes makes an ELF file of " + std::to_string(end) +
                            " bytes, past the reach of 32-bit file offsets");
  return {image_offset,
          static_cast<uint32_t>(symtab),
          static_cast<uint32_t>(strtab),
          static_cast<uint32_t>(shstrtab),
          static_cast<uint32_t>(section_table),
          static_cast<uint32_t>(end)};
}

// Appends big-endian fields to the file.
class Writer {
 public:
  explicit Writer(std::vector<uint8_t>& out) : out_(out) {}

  void u8(uint8_t value) { out_.push_back(value); }
  void u16(uint16_t value) {
    u8(static_cast<uint8_t>(value >> 8));
    u8(static_cast<uint8_t>(value));
  }
  void u32(uint32_t value) {
    u16(static_cast<uint16_t>(value >> 16));
    u16(static_cast<uint16_t>(value));
  }
  void bytes(std::span<const uint8_t> data) { out_.insert(out_.end(), data.begin(), data.end()); }
  void text(std::string_view table) { out_.insert(out_.end(), table.begin(), table.end()); }
  // Zero bytes up to file offset `offset`.
  void zeros_to(uint32_t offset) { out_.resize(offset, 0); }

 private:
  std::vector<uint8_t>& out_;
};

void write_elf_header(Writer& out, uint32_t entry, uint32_t section_table) {
  out.text("\x7f" "ELF"sv);
  out.u8(elfclass32);
  out.u8(elfdata2msb);
  out.u8(ev_current);
  out.u8(0);  // System V ABI
  out.u8(0);  // ABI version
  for (int pad = 0; pad < 7; ++pad) out.u8(0);
  out.u16(et_exec);
  out.u16(em_mips);
  out.u32(ev_current);
  out.u32(entry);
  out.u32(elf_header_size);  // the program header follows directly
  out.u32(section_table);
  out.u32(no_flags);
  out.u16(elf_header_size);
  out.u16(program_header_size);
  out.u16(1);
  out.u16(section_header_size);
  out.u16(section_count);
  out.u16(shstrtab_index);
}

// The one segment: the image alone, with no zero-filled tail (the globals, stack and
// workspace lie at link addresses and belong to no segment).
void write_program_header(Writer& out, uint32_t image_offset, uint32_t load_address,
                          uint32_t image_size) {
  out.u32(pt_load);
  out.u32(image_offset);
  out.u32(load_address);
  out.u32(load_address);
  out.u32(image_size);
  out.u32(image_size);
  out.u32(pf_r | pf_x);
  out.u32(elf_segment_alignment);
}

void write_symbols(Writer& out, uint32_t load_address, uint32_t image_size) {
  const std::array<Symbol, symbol_count> symbols{{
      {0, 0, symbol_info(stb_local, stt_notype), shn_undef},
      {0, load_address, symbol_info(stb_local, stt_section), text_index},
      {startup_name, load_address, symbol_info(stb_global, stt_notype), text_index},
      // The image's length, an absolute value.
      {size_name, image_size, symbol_info(stb_global, stt_notype), shn_abs},
      {start_name, load_address, symbol_info(stb_global, stt_notype), text_index},
      // One past the image's last byte.
      {end_name, load_address + image_size, symbol_info(stb_global, stt_notype), text_index},
  }};
  for (const Symbol& symbol : symbols) {
    out.u32(symbol.name);
    out.u32(symbol.value);
    out.u32(0);  // size
    out.u8(symbol.info);
    out.u8(0);   // default visibility
    out.u16(symbol.section);
  }
}

void write_section_table(Writer& out, const FileLayout& at, uint32_t load_address,
                         uint32_t image_size) {
  // The image's word alignment comes from its load address alone, so `.text` claims 1.
  const std::array<Section, section_count> sections{{
      {0, sht_null, 0, 0, 0, 0, 0, 0, 0, 0},
      {text_name, sht_progbits, shf_alloc | shf_execinstr, load_address, at.image, image_size,
       0, 0, 1, 0},
      {symtab_name, sht_symtab, 0, 0, at.symtab, symbol_count * symbol_size, strtab_index,
       first_global_symbol, table_alignment, symbol_size},
      {strtab_name, sht_strtab, 0, 0, at.strtab, static_cast<uint32_t>(symbol_names.size()),
       0, 0, 1, 0},
      {shstrtab_name, sht_strtab, 0, 0, at.shstrtab, static_cast<uint32_t>(section_names.size()),
       0, 0, 1, 0},
  }};
  for (const Section& s : sections)
    for (uint32_t field : {s.name, s.type, s.flags, s.address, s.offset, s.size, s.link,
                           s.info, s.alignment, s.entry_size})
      out.u32(field);
}

}  // namespace

uint32_t elf_image_offset(uint32_t load_address) {
  return elf_segment_alignment + load_address % elf_segment_alignment;
}

std::vector<uint8_t> wrap_image(std::span<const uint8_t> image, uint32_t load_address) {
  // The end symbol, A + Z, must still be an address.
  if (image.size() > uint64_t{UINT32_MAX} - load_address)
    throw std::length_error("an image of " + std::to_string(image.size()) + " bytes at " +
                            hex(load_address) + " runs past the end of the 32-bit address space");
  const uint32_t image_size = static_cast<uint32_t>(image.size());
  const FileLayout at = file_layout(elf_image_offset(load_address), image_size);

  std::vector<uint8_t> file;
  file.reserve(at.end);
  Writer out(file);
  write_elf_header(out, load_address, at.section_table);
  write_program_header(out, at.image, load_address, image_size);
  out.zeros_to(at.image);
  out.bytes(image);
  out.zeros_to(at.symtab);
  write_symbols(out, load_address, image_size);
  out.text(symbol_names);
  out.text(section_names);
  out.zeros_to(at.section_table);
  write_section_table(out, at, load_address, image_size);
  return file;
}

}  // namespace quendal
