// The ELF file that carries the raw image to boot loaders that load ELF files: a 32-bit
// big-endian MIPS executable whose one loadable segment is the raw image, byte for byte,
// at its load address, entered at the image's first byte (startup). Beside the image the
// file holds only a section table describing it as `.text`, a symbol table of four named
// symbols and the two string tables. Host code: the packer calls it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quendal {

// The segment's alignment: its file offset and its address agree modulo this.
constexpr uint32_t elf_segment_alignment = 0x10000;

// Where the image starts in the file for a load address: one alignment unit in, plus the
// address's offset within its 64 KiB unit (0x10000 for a load address that is a multiple
// of 0x10000), so that p_offset and p_vaddr agree modulo p_align.
uint32_t elf_image_offset(uint32_t load_address);

// The whole file for `image` placed and entered at `load_address`. Throws
// std::length_error when the image would run past the end of the 32-bit address space or
// the file past the reach of 32-bit file offsets.
std::vector<uint8_t> wrap_image(std::span<const uint8_t> image, uint32_t load_address);

}  // namespace quendal
