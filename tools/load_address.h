// Where the raw image may be loaded: the load addresses from which startup's ascending
// word copy to link_base completes without overwriting its own source or itself.
#pragma once

#include <cstdint>
#include <string>

#include "elf/elf_image.h"

namespace quendal::pack {

// The link addresses of an image that decide where it may be loaded.
struct ImageSpan {
  uint32_t link_base;
  uint32_t bss_start;  // end of the span that startup copies
  uint32_t bss_end;    // end of everything that startup writes
};

// The span of the image linked in `linked`, from its symbols.
ImageSpan image_span(const ElfImage& linked);

// Refuses (PackError) a load address that is not a multiple of 4 in KSEG0, whose copied
// span would leave KSEG0, or that is none of the three placements that work: link_base
// itself (nothing is copied), low enough that the copied span ends at or below link_base,
// or at or above bss_end. `name` is the input the image was packed from.
void check_load_address(uint32_t load_address, const ImageSpan& image, const std::string& name);

}  // namespace quendal::pack
