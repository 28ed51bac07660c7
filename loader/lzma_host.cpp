#include "loader/lzma_host.h"

#include "loader/lzma_decoder.h"

namespace quendal {

uint32_t lzma_host_workspace_words(uint32_t lc, uint32_t lp) {
  return lzma::workspace_words(lc, lp);
}

lzma_result lzma_host_decode(uint32_t lc, uint32_t lp, uint32_t pb, uint32_t* workspace,
                             const uint8_t* in, size_t in_size, uint8_t* out,
                             uint32_t out_limit) {
  lzma::fill_workspace(workspace, lzma::workspace_words(lc, lp));
  return lzma::decode({lc, lp, pb}, workspace, in, in + in_size, out, out_limit);
}

}  // namespace quendal
