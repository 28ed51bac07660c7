// The loader's eight global words. They lie at link addresses behind the reserved span
// (the linker script places them in their fixed order) and startup zeroes them.
#pragma once

#include <stdint.h>

struct LzmaParams {
  uint32_t lc;
  uint32_t lp;
  uint32_t pb;
  uint32_t* probs;  // the workspace's address, stored once by the decoder's set-up
};

extern "C" {
extern uint32_t payload_remaining;
extern const uint8_t* payload_cursor;
extern LzmaParams lzma_params;
extern uint32_t kernel_size;
extern uint32_t kernel_load_address;

// Symbols of the link: the payload's bounds and the decoder's probability workspace.
extern const uint8_t payload_start[];
extern const uint8_t payload_end[];
extern uint32_t lzma_workspace[];
}
