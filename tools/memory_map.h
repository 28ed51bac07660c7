// The memory map of a linked image, as the packer takes it: the one map of
// host/memory_map.h for the image's size and the payload's header, with the image's parts
// from the link's symbols; the limits it must meet on the board's RAM; the table the
// packer prints.
#pragma once

#include <cstdint>
#include <string>

#include "elf/elf_image.h"
#include "host/memory_map.h"
#include "tools/payload.h"

namespace quendal::pack {

// The RAM a layout must fit unless --ram-size gives the board's: a modest 32 MiB, so that
// an image packed without the option fits small boards too (the emulated board has more).
constexpr uint32_t assumed_ram_size = 32u << 20;

// The map of the image linked in `linked` for a payload with `header`, loaded at
// `load_address`.
MemoryMap linked_memory_map(const ElfImage& linked, const PayloadHeader& header,
                            uint32_t load_address);

// Refuses a layout in which anything the loader writes, or the span that startup copies
// from the load address, passes the end of `ram_size` bytes of RAM from KSEG0's base.
// (Whether startup can copy from the load address at all is check_load_address's.)
void check_layout(const MemoryMap& map, uint32_t ram_size, const std::string& name);

// The map as a table, ascending as the board sees it at run time: region, first address,
// end, size; the RAM last.
std::string describe(const MemoryMap& map, uint32_t ram_size);

}  // namespace quendal::pack
