// libFuzzer target for the decoder's host build. An input is a 4-byte prefix (properties
// byte, then the output limit in 18 bits) followed by the raw stream. The stream lies in a
// buffer of exactly its size and the output region is fenced by poisoned memory on both
// sides, so the sanitizers catch any access outside either. Where liblzma takes the
// properties, a stream that liblzma decodes must decode to the same bytes here.
#include <lzma.h>
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "host/lzma1.h"
#include "loader/lzma_format.h"
#include "loader/lzma_host.h"

namespace {

constexpr size_t prefix_size = 4;
constexpr uint32_t out_limit_mask = 0x3FFFF;

// Buffers of the largest size, allocated once: the output region is placed at the end of
// its buffer and the bytes in front of it are poisoned.
uint32_t* workspace() {
  static std::vector<uint32_t> words(lzma::workspace_words(lzma::lc_values - 1, lzma::lp_values - 1));
  return words.data();
}
std::vector<uint8_t>& output_buffer() {
  static std::vector<uint8_t> bytes(out_limit_mask);
  return bytes;
}

struct Input {
  uint32_t lc, lp, pb;
  uint32_t out_limit;
};

Input parse(const uint8_t* data) {
  const lzma::Properties p = lzma::split_properties(data[0] % lzma::properties_limit);
  const uint32_t limit = (data[1] | data[2] << 8 | data[3] << 16) & out_limit_mask;
  return {p.lc, p.lp, p.pb, limit};
}

// liblzma's output for a stream of known size without the marker, or nothing.
bool liblzma_decode(const Input& in, const uint8_t* stream, size_t size,
                    std::vector<uint8_t>& out) {
  quendal::Lzma1Settings settings;
  settings.lc = in.lc;
  settings.lp = in.lp;
  settings.pb = in.pb;
  settings.dict_size = in.out_limit < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : in.out_limit;
  settings.size = in.out_limit;
  const quendal::Lzma1Filters filters(settings);
  out.assign(in.out_limit, 0);
  size_t in_pos = 0, out_pos = 0;
  const lzma_ret ret = lzma_raw_buffer_decode(filters.chain(), nullptr, stream, &in_pos, size,
                                              out.data(), &out_pos, out.size());
  return ret == LZMA_OK && out_pos == in.out_limit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < prefix_size) return 0;
  const Input in = parse(data);
  const size_t stream_size = size - prefix_size;
  auto stream = std::make_unique<uint8_t[]>(stream_size);
  std::memcpy(stream.get(), data + prefix_size, stream_size);
  std::vector<uint8_t>& buffer = output_buffer();
  uint8_t* const out = buffer.data() + buffer.size() - in.out_limit;
  ASAN_POISON_MEMORY_REGION(buffer.data(), buffer.size() - in.out_limit);
  const lzma_result result = quendal::lzma_host_decode(in.lc, in.lp, in.pb, workspace(),
                                                       stream.get(), stream_size, out,
                                                       in.out_limit);
  ASAN_UNPOISON_MEMORY_REGION(buffer.data(), buffer.size());
  if (result != lzma_success && result != lzma_data_error) std::abort();

  std::vector<uint8_t> reference;
  if (in.lc + in.lp <= 4 && liblzma_decode(in, stream.get(), stream_size, reference)) {
    if (result != lzma_success) std::abort();
    if (std::memcmp(reference.data(), out, in.out_limit) != 0) std::abort();
  }
  return 0;
}
