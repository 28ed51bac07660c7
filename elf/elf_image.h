// Reading a 32-bit big-endian MIPS ELF file: its loadable segments and its symbols.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quendal {

struct ElfSegment {
  uint32_t address = 0;  // p_paddr: where the boot loader places the bytes
  uint32_t memory_size = 0;
  std::vector<uint8_t> bytes;  // the p_filesz bytes from the file
};

struct ElfImage {
  uint32_t entry = 0;
  std::vector<ElfSegment> segments;
  std::map<std::string, uint32_t> symbols;
  std::map<std::string, uint32_t> symbol_sizes;  // st_size of each symbol

  // The value of a symbol; throws std::runtime_error naming it when it is absent.
  uint32_t symbol(const std::string& name) const;
};

// Parses `bytes`, the whole file; `name` is used in error messages.
ElfImage parse_elf(const std::vector<uint8_t>& bytes, const std::string& name);
ElfImage read_elf(const std::string& path);

std::vector<uint8_t> read_file(const std::string& path);

}  // namespace quendal
