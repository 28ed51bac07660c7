// The image's fixed addresses and sizes: the build-time constants of the memory map.
// Addresses that follow from the payload's size (payload_start, payload_end, bss_start,
// the globals, bss_end, stack_top, lzma_workspace) are symbols of the image's link; the
// host computes the same map from the image's size in host/memory_map.h, whose rules the
// link script writes.
// The assembly sources include it too: what they use is a macro, the rest is C++ only.
#pragma once

// The o32 argument save area: every caller reserves these bytes above its stack pointer
// for the callee's four argument registers.
#define O32_ARGUMENT_AREA 16

#ifndef __ASSEMBLER__
#include <stdint.h>

#include "loader/lzma_format.h"

namespace layout {

// Where the image is linked and to which startup copies it.
constexpr uint32_t link_base = 0x80a00000;
// Where the boot loader places the image (the ELF segment's address).
constexpr uint32_t load_address = 0x80060000;
// Where the kernel is decoded and entered.
constexpr uint32_t kernel_base = 0x80060000;
// Room for the kernel below the running loader.
constexpr uint32_t kernel_limit = link_base - kernel_base;

// Copied with the image and then left alone; it moves the globals past the image's end.
constexpr uint32_t reserved_span_size = 0x80000;
constexpr uint32_t globals_size = 8 * 4;
constexpr uint32_t stack_size = 0x2000;
// The argument save area above the initial stack pointer, which startup reserves for
// loader_main.
constexpr uint32_t stack_argument_area = O32_ARGUMENT_AREA;

// The other code and the read-only texts each begin at a multiple of this (zero fill).
constexpr uint32_t code_alignment = 16;
// The payload begins at the first multiple of this after the last text's NUL.
constexpr uint32_t payload_alignment = 4;
// The image's end is rounded up to this before the reserved span.
constexpr uint32_t image_end_alignment = 4;

// Probability words of the LZMA workspace for the given literal context and position bits
// (the probability model's tables: loader/lzma_format.h).
constexpr uint32_t lzma_workspace_words(uint32_t lc, uint32_t lp) {
  return lzma::workspace_words(lc, lp);
}

// KSEG0: RAM's first 512 MiB, cached and unmapped; KSEG1 follows it, the same physical
// addresses uncached.
constexpr uint32_t kseg0_base = 0x80000000;
constexpr uint32_t kseg0_size = 0x20000000;
constexpr uint32_t kseg1_base = kseg0_base + kseg0_size;

}  // namespace layout
#endif
