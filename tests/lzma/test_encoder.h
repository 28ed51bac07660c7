// A small LZMA encoder for the tests: it emits exactly the decisions it is told (literals,
// new matches, long reps, short reps, the end-of-stream marker), including ones that no
// real encoder writes, and keeps the output a decoder must produce. A greedy parser on
// top of it compresses whole buffers with properties that liblzma does not support.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/lzma/lzma_streams.h"

namespace quendal::test {

class TestEncoder {
 public:
  explicit TestEncoder(Properties properties);

  void literal(uint8_t byte);
  // A new match: distance counts back from the next byte (0: the byte just written).
  void match(uint32_t distance, uint32_t length);
  // A long rep with rep0 to rep3 (index 0 to 3); length 2 to 273.
  void long_rep(uint32_t index, uint32_t length);
  void short_rep();
  void end_marker();

  // Flushes the range encoder and returns the stream (no header).
  Bytes finish();
  // After finish: whether the last bit left the range below 2^24, so that a decoder that
  // normalises before each bit still owes one normalisation (one stream byte) at the end.
  bool owes_normalization() const { return owes_normalization_; }

  // What a decoder writes for the decisions so far.
  const Bytes& output() const { return output_; }
  uint32_t rep(uint32_t index) const { return reps_[index]; }

 private:
  void encode_bit(uint32_t& probability, uint32_t bit);
  void encode_direct_bits(uint32_t value, uint32_t count);
  void encode_tree(uint32_t* base, uint32_t bits, uint32_t value);
  void encode_reverse_tree(uint32_t* base, uint32_t bits, uint32_t value);
  void encode_length(uint32_t coder, uint32_t len_code);
  void encode_distance(uint32_t distance, uint32_t len_code);
  void shift_low();
  void copy(uint32_t distance_plus_one, uint32_t length);
  uint32_t pos_state() const;

  Properties properties_;
  std::vector<uint32_t> probs_;
  uint64_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFF;
  uint8_t cache_ = 0;
  uint64_t cache_size_ = 1;
  bool owes_normalization_ = false;
  Bytes stream_;

  uint32_t state_ = 0;
  uint32_t reps_[4] = {1, 1, 1, 1};  // distances plus one, as the decoder keeps them
  Bytes output_;
};

// Compresses data with a greedy parser over the test encoder (matches, long reps, short
// reps, plain and matched literals), optionally ending with the marker.
Bytes test_encoder_compress(const Bytes& data, Properties properties, bool end_marker,
                            uint32_t seed);

}  // namespace quendal::test
