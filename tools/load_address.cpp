/*
 * Decides whether startup can copy the image from a given load address to link_base and go on
 * running. It first refuses addresses that are misaligned or whose span leaves KSEG0, then accepts
 * the three workable placements, and sorts what is left into two refusals by the side of link_base
 * it lies on.
 */
#include "tools/load_address.h"

#include <string>

#include "startup/layout.h"
#include "tools/pack_error.h"

namespace quendal::pack {
namespace {

// startup copies and clears whole words.
constexpr uint32_t word_size = 4;

// The placements that work for this image, for the refusal messages.
std::string working_placements(const MemoryMap& map) {
  std::string text = "this image loads at link_base " + hex_address(layout::link_base);
  // A lower placement exists only if the span fits between KSEG0's base and link_base; without
  // this test the subtraction could name an address below KSEG0.
  if (map.copied_span() <= layout::link_base - layout::kseg0_base)
    text += ", at or below " + hex_address(layout::link_base - map.copied_span());
  return text + " or at or above bss_end " + hex_address(map.bss_end());
}

}  // namespace

void check_load_address(const MemoryMap& map, const std::string& name) {
  const uint32_t load_address = map[RegionKind::loaded_image].begin;
  const uint64_t copied_span = map.copied_span();
  const uint64_t copied_end = map[RegionKind::loaded_image].end;
  const std::string refused = name + ": --load-address " + hex_address(load_address);
  if (load_address % word_size != 0)
    throw PackError(refused + ": not a multiple of " + std::to_string(word_size) +
                    " (startup copies whole words)");
  if (load_address < layout::kseg0_base || load_address >= layout::kseg1_base)
    throw PackError(refused + ": not a KSEG0 address (" +
                    hex_address(layout::kseg0_base) + " up to " +
                    hex_address(layout::kseg1_base) + "): startup runs cached and unmapped");
  if (copied_end > layout::kseg1_base)
    throw PackError(refused + ": the copied span, " +
                    with_separators(copied_span) + " bytes, would end at " +
                    hex_address(copied_end) + ", past the end of KSEG0 at " +
                    hex_address(layout::kseg1_base));
  // Ends are exclusive. A span of 0x3000 bytes loaded 0x3000 below link_base ends exactly there
  // and passes; loaded 0x2ffc below, it ends 4 bytes past link_base and is refused.
  if (load_address == layout::link_base || copied_end <= layout::link_base ||
      load_address >= map.bss_end())
    return;
  if (load_address < layout::link_base)
    throw PackError(refused + ": the copied span, " +
                    with_separators(copied_span) + " bytes, would end at " +
                    hex_address(copied_end) + ", past link_base " +
                    hex_address(layout::link_base) +
                    ": the ascending copy would overwrite its own source before reading it; " +
                    working_placements(map));
  // Here the address is above link_base and below bss_end, inside the range that startup writes.
  throw PackError(refused + ": between link_base " + hex_address(layout::link_base) +
                  " and bss_end " + hex_address(map.bss_end()) +
                  ": the copy or the clear would overwrite startup while it runs; " +
                  working_placements(map));
}

}  // namespace quendal::pack
