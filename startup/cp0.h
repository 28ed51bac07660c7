// Coprocessor 0's Status bits that startup sets or clears and that a board starts with.
// Included by assembly (startup) and C++ (the emulated board, its tests) alike.
#pragma once

#define STATUS_CU0 0x10000000  // coprocessor 0 usable in every mode
#define STATUS_BEV 0x00400000  // exceptions go to the boot-time vectors
#define STATUS_KSU 0x00000018  // the mode field: 0 is kernel mode
#define STATUS_ERL 0x00000004  // error level: set at reset
#define STATUS_EXL 0x00000002  // exception level
#define STATUS_IE 0x00000001   // interrupts enabled

#ifndef __ASSEMBLER__
#include <stdint.h>

// The bits of a board's Status at entry.
namespace cp0 {
constexpr uint32_t status_bev = STATUS_BEV;
constexpr uint32_t status_erl = STATUS_ERL;
}  // namespace cp0
#endif
