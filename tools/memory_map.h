// The memory map of a linked image: its regions from the link's symbols, the limits the
// layout must meet on the board's RAM, and the table the packer prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "elf/elf_image.h"
#include "tools/payload.h"

namespace quendal::pack {

// The RAM a layout must fit unless --ram-size gives the board's: a modest 32 MiB, so that
// an image packed without the option fits small boards too (the emulated board has more).
constexpr uint32_t assumed_ram_size = 32u << 20;

struct MapRegion {
  std::string name;
  uint32_t first = 0;
  uint64_t end = 0;  // exclusive; 64 bits so that a region may end at 2^32
  int depth = 0;     // 1 for the image's own parts
};

struct MemoryMap {
  std::vector<MapRegion> regions;  // ascending, as the board sees them at run time
  uint64_t ram_end = 0;
};

// The regions of the image linked in `image` for a payload with `header`, loaded at
// `load_address` on a board with `ram_size` bytes of RAM from KSEG0's base.
MemoryMap memory_map(const ElfImage& image, const PayloadHeader& header, uint32_t ram_size,
                     uint32_t load_address);

// Refuses a layout in which anything the loader writes, or the span that startup copies
// from the load address, passes the end of RAM. (Whether startup can copy from the load
// address at all is check_load_address's.)
void check_layout(const MemoryMap& map, const std::string& name);

// The map as a table: region, first address, end, size.
std::string describe(const MemoryMap& map);

}  // namespace quendal::pack
