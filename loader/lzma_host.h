// The decoder's core built for the host, for tests, fuzzing and benchmarks: the same
// code as the firmware's lzma_decode, with buffers in place of the fixed addresses.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "loader/loader.h"

namespace quendal {

// Probability words that a stream with these literal parameters needs.
uint32_t lzma_host_workspace_words(uint32_t lc, uint32_t lp);

// Decodes the raw stream [in, in + in_size) (no header) into out, at most out_limit
// bytes, using workspace (lzma_host_workspace_words(lc, lp) words).
lzma_result lzma_host_decode(uint32_t lc, uint32_t lp, uint32_t pb, uint32_t* workspace,
                             const uint8_t* in, size_t in_size, uint8_t* out,
                             uint32_t out_limit);

}  // namespace quendal
