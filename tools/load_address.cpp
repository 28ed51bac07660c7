/*
 * Decides whether startup can run from a given load address and copy the image to link_base.
 * image_span takes the three deciding addresses from the link's symbols, and check_load_address
 * tests alignment, then the KSEG0 range, then overlap with what startup writes. It returns
 * silently for a placement that works and throws PackError otherwise.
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
std::string working_placements(const ImageSpan& image, uint64_t copied_span) {
  // The lower placement is offered only if the copied span fits between KSEG0's base and
  // link_base. With link_base 0x80a00000 and a span of 0x180000, the highest such address is
  // 0x80880000.
  std::string text = "this image loads at link_base " + hex_address(image.link_base);
  if (copied_span <= image.link_base - layout::kseg0_base)
    text += ", at or below " + hex_address(image.link_base - copied_span);
  return text + " or at or above bss_end " + hex_address(image.bss_end);
}

}  // namespace

ImageSpan image_span(const ElfImage& linked) {
  return {linked.symbol("link_base"), linked.symbol("bss_start"), linked.symbol("bss_end")};
}

void check_load_address(uint32_t load_address, const ImageSpan& image,
                        const std::string& name) {
  const uint64_t copied_span = image.bss_start - image.link_base;
  // The sum is taken before the range checks, so load_address can still be any value; in 32 bits,
  // 0xfffffffc plus a span of 8 would wrap to 4 and look low.
  const uint64_t copied_end = uint64_t{load_address} + copied_span;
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
  // Ends are exclusive, so a span that ends exactly at link_base, or starts exactly at bss_end,
  // touches nothing that startup writes.
  if (load_address == image.link_base || copied_end <= image.link_base ||
      load_address >= image.bss_end)
    return;
  // Here load_address < link_base < copied_end. Loaded 0x100 bytes below link_base, the first word
  // copied would land on the source word at offset 0x100, which is due to be read 64 words later.
  if (load_address < image.link_base)
    throw PackError(refused + ": the copied span, " +
                    with_separators(copied_span) + " bytes, would end at " +
                    hex_address(copied_end) + ", past link_base " +
                    hex_address(image.link_base) +
                    ": the ascending copy would overwrite its own source before reading it; " +
                    working_placements(image, copied_span));
  // What remains is link_base < load_address < bss_end. An ascending copy to a lower address reads
  // each source word in time, but the running code itself lies in the range being written.
  throw PackError(refused + ": between link_base " + hex_address(image.link_base) +
                  " and bss_end " + hex_address(image.bss_end) +
                  ": the copy or the clear would overwrite startup while it runs; " +
                  working_placements(image, copied_span));
}

}  // namespace quendal::pack
