// The loader's decoding step: the decoder's set-up from the loader's globals, in its fixed
// order, then the decoder's core on their values: the payload's stream, as the header step
// leaves its bounds, into kernel_base, at most kernel_size bytes, with the probability
// workspace at stack_top.
#include "loader/globals.h"
#include "loader/lzma_decoder.h"
#include "startup/layout.h"

namespace {

// The globals are read and written once each, in the set-up's order: as volatile accesses,
// which the compiler keeps in place.
template <typename T>
T read_once(const T& global) {
  return *const_cast<const volatile T*>(&global);
}
template <typename T>
void store(T& global, T value) {
  *const_cast<volatile T*>(&global) = value;
}

}  // namespace

extern "C" lzma_result lzma_decode() {
  lzma::Properties properties;
  properties.pb = read_once(lzma_params.pb);  // step 1: pos_mask's
  store(lzma_params.probs, static_cast<uint32_t*>(lzma_workspace));  // step 2
  properties.lp = read_once(lzma_params.lp);  // step 3: lit_pos_mask's
  properties.lc = read_once(lzma_params.lc);  // step 4: the count's, with lp
  lzma::fill_workspace(static_cast<volatile uint32_t*>(lzma_workspace),  // step 5
                       lzma::workspace_words(properties.lc, properties.lp));
  // Step 6; the core computes the masks and does step 7, rc_init.
  const uint8_t* const in_ptr = read_once(payload_cursor);
  const uint8_t* const in_end = in_ptr + read_once(payload_remaining);
  return lzma::decode(properties, lzma_workspace, in_ptr, in_end,
                      reinterpret_cast<uint8_t*>(layout::kernel_base), read_once(kernel_size));
}
