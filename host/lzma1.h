// liblzma's LZMA1 coder as the loader's payloads use it: the payload is the 13-byte LZMA
// header and a raw LZMA1 stream of the size the header gives, with or without the end
// marker. The packer, the tests, the benchmark and the fuzz target set liblzma up here.
#pragma once

#include <lzma.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quendal {

// Properties, dictionary size (little-endian, 4 bytes), uncompressed size (8 bytes).
constexpr size_t lzma_header_size = 13;

struct Lzma1Settings {
  uint32_t lc = 3, lp = 0, pb = 2;
  uint32_t dict_size = 8u << 20;
  uint64_t size = 0;        // the uncompressed size: a decoder stops there
  bool end_marker = false;  // an encoder writes one; a decoder accepts one at `size`
  // The encoder's effort: liblzma's preset 0-9, with LZMA_PRESET_EXTREME for its slowest.
  uint32_t preset = LZMA_PRESET_DEFAULT;
};

// The filter chain for liblzma's raw coders (lzma_raw_encoder, lzma_raw_decoder and their
// buffer forms). It points into itself, so it is neither copied nor moved.
class Lzma1Filters {
 public:
  // Throws std::runtime_error for a preset that liblzma does not have.
  explicit Lzma1Filters(const Lzma1Settings& settings);
  Lzma1Filters(const Lzma1Filters&) = delete;
  Lzma1Filters& operator=(const Lzma1Filters&) = delete;

  const lzma_filter* chain() const { return chain_; }

 private:
  lzma_options_lzma options_{};
  lzma_filter chain_[2];
};

// A header: the properties byte, the dictionary size and the uncompressed size.
std::vector<uint8_t> lzma_header(uint8_t properties, uint32_t dict_size, uint64_t size);

// The payload of `data`: the header with settings.lc, lp, pb, dict_size and data's size,
// then the stream. Throws std::runtime_error when liblzma fails.
std::vector<uint8_t> lzma1_payload(std::span<const uint8_t> data, Lzma1Settings settings);

}  // namespace quendal
