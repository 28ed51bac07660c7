// The primary caches as the firmware drives them: the line size and the two `cache`
// operations that make stored code visible to instruction fetch. Included by assembly
// (startup) and C++ (the main sequence's write-back, the board tests) alike.
#pragma once

#define CACHE_LINE_BYTES 32
#define HIT_INVALIDATE_I 0x10     // drops the line from the instruction cache
#define HIT_WRITEBACK_INV_D 0x15  // writes the line back if dirty, drops it from the data cache

#ifndef __ASSEMBLER__
#include <stdint.h>

namespace cache {
constexpr uint32_t line_bytes = CACHE_LINE_BYTES;
constexpr uint32_t hit_invalidate_i = HIT_INVALIDATE_I;
constexpr uint32_t hit_writeback_inv_d = HIT_WRITEBACK_INV_D;
}  // namespace cache
#endif
