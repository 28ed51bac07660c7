// Where the raw image may be loaded: the load addresses from which startup's ascending
// word copy to link_base completes without overwriting its own source or itself.
#pragma once

#include <cstdint>
#include <string>

#include "host/memory_map.h"

namespace quendal::pack {

// Refuses (PackError) the load address of `map` (where its loaded image begins) when it is
// not a multiple of 4 in KSEG0, when its copied span would leave KSEG0, or when it is none
// of the three placements that work: link_base itself (nothing is copied), low enough that
// the copied span ends at or below link_base, or at or above bss_end (the end of all that
// startup writes). `name` is the input the image was packed from.
void check_load_address(const MemoryMap& map, const std::string& name);

}  // namespace quendal::pack
