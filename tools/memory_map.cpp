#include "tools/memory_map.h"

#include <algorithm>
#include <cstdio>

#include "startup/layout.h"
#include "tools/link_script.h"
#include "tools/pack_error.h"

namespace quendal::pack {
namespace {

const MapRegion& region(const MemoryMap& map, const std::string& name) {
  for (const MapRegion& r : map.regions)
    if (r.name == name) return r;
  throw PackError("memory map has no region " + name);
}

}  // namespace

MemoryMap memory_map(const ElfImage& image, const PayloadHeader& header, uint32_t ram_size,
                     uint32_t load_address) {
  const auto at = [&](const char* name) { return image.symbol(name); };
  const uint32_t link_base = at("link_base");
  const uint32_t payload_end = at("payload_end");
  const uint32_t bss_start = at("bss_start");
  const uint32_t stack_top = at("stack_top");
  const uint64_t copied_span = bss_start - link_base;
  const uint64_t workspace_size =
      uint64_t{4} * layout::lzma_workspace_words(header.lc(), header.lp());
  const uint64_t kernel_size = static_cast<uint32_t>(header.uncompressed_size);

  MemoryMap map;
  map.ram_end = uint64_t{layout::kseg0_base} + ram_size;
  map.regions = {
      {"kernel", layout::kernel_base, layout::kernel_base + kernel_size},
      {"loaded image (copied span)", load_address, load_address + copied_span},
      {"image", link_base, payload_end},
      {"entry routine", link_base, at(entry_end_symbol), 1},
      {"other code", at(code_start_symbol), at(code_end_symbol), 1},
      {"read-only texts", at(texts_start_symbol), at(texts_end_symbol), 1},
      {"payload", at("payload_start"), payload_end, 1},
      {"fill", payload_end, bss_start - layout::reserved_span_size},
      {"reserved_span", bss_start - layout::reserved_span_size, bss_start},
      {"globals", bss_start, at("bss_end")},
      {"stack", at("bss_end"), stack_top},
      {"lzma_workspace", at("lzma_workspace"), at("lzma_workspace") + workspace_size},
  };
  // A load address above the image puts the loaded copy further down the table; the
  // image's own parts keep their place behind it.
  std::stable_sort(map.regions.begin(), map.regions.end(),
                   [](const MapRegion& a, const MapRegion& b) { return a.first < b.first; });
  return map;
}

void check_layout(const MemoryMap& map, const std::string& name) {
  for (const char* written : {"loaded image (copied span)", "image", "reserved_span", "globals",
                              "stack", "lzma_workspace"}) {
    const MapRegion& r = region(map, written);
    if (r.end > map.ram_end)
      throw PackError(name + ": " + r.name + " ends at " + hex_address(r.end) +
                      ", past the end of RAM at " + hex_address(map.ram_end) +
                      " (--ram-size " + with_separators(map.ram_end - layout::kseg0_base) +
                      " bytes)");
  }
}

std::string describe(const MemoryMap& map) {
  std::string text;
  char line[160];
  std::snprintf(line, sizeof line, "  %-30s %-10s  %-10s  %12s\n", "region", "first", "end",
                "size");
  text += line;
  for (const MapRegion& r : map.regions) {
    const std::string name = std::string(2 * r.depth, ' ') + r.name;
    std::snprintf(line, sizeof line, "  %-30s 0x%08x  0x%08llx  %12s\n", name.c_str(),
                  r.first, static_cast<unsigned long long>(r.end),
                  with_separators(r.end - r.first).c_str());
    text += line;
  }
  std::snprintf(line, sizeof line, "  %-30s 0x%08x  0x%08llx  %12s\n", "RAM",
                layout::kseg0_base, static_cast<unsigned long long>(map.ram_end),
                with_separators(map.ram_end - layout::kseg0_base).c_str());
  text += line;
  return text;
}

}  // namespace quendal::pack
