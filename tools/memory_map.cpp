/*
 * Turns the symbols of a linked ELF and the payload's header into a memory map, tests that map
 * against the board's RAM and prints it as a table. Region ends are exclusive throughout, and the
 * end of RAM is computed in 64 bits.
 */
#include "tools/memory_map.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "startup/layout.h"
#include "tools/link_script.h"
#include "tools/pack_error.h"

namespace quendal::pack {
namespace {

const char* region_name(RegionKind kind) {
  // Without a default label, a compiler that checks enum switches can point out a region kind that
  // has no name here.
  switch (kind) {
    case RegionKind::kernel: return "kernel";
    case RegionKind::loaded_image: return "loaded image (copied span)";
    case RegionKind::image: return "image";
    case RegionKind::entry_routine: return "entry routine";
    case RegionKind::other_code: return "other code";
    case RegionKind::texts: return "read-only texts";
    case RegionKind::payload: return "payload";
    case RegionKind::fill: return "fill";
    case RegionKind::reserved_span: return "reserved_span";
    case RegionKind::globals: return "globals";
    case RegionKind::stack: return "stack";
    case RegionKind::lzma_workspace: return "lzma_workspace";
  }
  return "?";
}

// Widened before the addition: 2 GiB of RAM from 0x80000000 ends at 0x100000000, which 32 bits
// would wrap to 0.
uint64_t ram_end(uint32_t ram_size) { return uint64_t{layout::kseg0_base} + ram_size; }

std::string table_line(const std::string& name, uint32_t first, uint64_t end) {
  char line[160];
  std::snprintf(line, sizeof line, "  %-30s 0x%08x  0x%08llx  %12s\n", name.c_str(), first,
                static_cast<unsigned long long>(end), with_separators(end - first).c_str());
  return line;
}

}  // namespace

MemoryMap linked_memory_map(const ElfImage& linked, const PayloadHeader& header,
                            uint32_t load_address) {
  const auto at = [&](const char* name) { return linked.symbol(name); };
  // The image starts at link_base, so the distance from there to payload_end is its size.
  const ImageFacts facts{at("payload_end") - layout::link_base, header.kernel_size(),
                         header.lc(), header.lp(), load_address};
  const ImageParts parts{at(entry_end_symbol), at(code_start_symbol), at(code_end_symbol),
                         at(texts_start_symbol), at(texts_end_symbol), at("payload_start")};
  return memory_map(facts, parts);
}

void check_layout(const MemoryMap& map, uint32_t ram_size, const std::string& name) {
  // The kernel is not in the list because its room ends at link_base, where the image starts: a
  // kernel within kernel_limit fits whenever the image does.
  for (RegionKind written : {RegionKind::loaded_image, RegionKind::image, RegionKind::reserved_span,
                             RegionKind::globals, RegionKind::stack, RegionKind::lzma_workspace}) {
    const Region& r = map[written];
    // A region may end exactly at the end of RAM: with 32 MiB, an end of 0x82000000 passes and
    // 0x82000001 is refused.
    if (r.end > ram_end(ram_size))
      throw PackError(name + ": " + region_name(written) + " ends at " + hex_address(r.end) +
                      ", past the end of RAM at " + hex_address(ram_end(ram_size)) +
                      " (--ram-size " + with_separators(ram_size) + " bytes)");
  }
}

std::string describe(const MemoryMap& map, uint32_t ram_size) {
  // A load address above the image puts the loaded copy further down the table; the
  // image's own parts keep their place behind it.
  std::vector<Region> regions(map.begin(), map.end());
  // Stability keeps the map's own order where starts are equal, as for the image and its entry
  // routine, both at link_base; a plain sort could swap them.
  std::stable_sort(regions.begin(), regions.end(),
                   [](const Region& a, const Region& b) { return a.begin < b.begin; });
  char heading[160];
  // The column widths match those in table_line, where "0x" and eight digits fill the ten
  // characters; change both together.
  std::snprintf(heading, sizeof heading, "  %-30s %-10s  %-10s  %12s\n", "region", "first",
                "end", "size");
  std::string text = heading;
  for (const Region& r : regions) {
    const std::string indent = is_image_part(r.kind) ? "  " : "";
    text += table_line(indent + region_name(r.kind), r.begin, r.end);
  }
  // Added after the sort, since RAM's low start would otherwise move it up from the last row.
  return text + table_line("RAM", layout::kseg0_base, ram_end(ram_size));
}

}  // namespace quendal::pack
