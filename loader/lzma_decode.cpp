// The loader's decoder: the payload's stream, as the header step leaves its bounds, into
// kernel_base, at most kernel_size bytes, with the probability workspace at stack_top.
#include "loader/lzma_decoder.h"
#include "startup/layout.h"

extern "C" lzma_result lzma_decode() {
  const uint8_t* const in_ptr = payload_cursor;
  const uint8_t* const in_end = payload_cursor + payload_remaining;
  return lzma::decode(lzma_params, lzma_workspace, in_ptr, in_end,
                      reinterpret_cast<uint8_t*>(layout::kernel_base), kernel_size);
}
