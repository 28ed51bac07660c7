/*
 * Turns literals, matches and reps into a range-coded LZMA stream while tracking the state, rep
 * distances and output that a decoder would hold at the same point. Each decision picks its
 * probabilities from the state and position before it, and the output grows only after its bits
 * are coded; another order would select contexts that a decoder does not use. The final flush
 * comes after the last decision. A greedy parser with hash chains drives the encoder over whole
 * buffers.
 */
#include "tests/lzma/test_encoder.h"

#include <algorithm>
#include <random>

#include "loader/lzma_decoder.h"

namespace quendal::test {
namespace {

constexpr uint32_t max_match_len = 273;
constexpr uint32_t end_marker_distance = 0xFFFFFFFF;

// The slot is twice the index of the top bit plus the bit below it: distance 10 (binary 1010)
// gives 2 * 3 + 0 = 6, and 0xFFFFFFFF gives 63. Small distances are their own slots, which also
// keeps zero from __builtin_clz, undefined for it.
uint32_t pos_slot_of(uint32_t distance) {
  if (distance < lzma::first_footer_slot) return distance;
  const uint32_t high = 31 - static_cast<uint32_t>(__builtin_clz(distance));
  return 2 * high + ((distance >> (high - 1)) & 1);
}

}  // namespace

TestEncoder::TestEncoder(Properties properties)
    : properties_(properties),
      probs_(lzma::workspace_words(properties.lc, properties.lp),
             lzma::probability_start) {}

// The low pb bits of the output position: with pb 2, after 7 bytes, this is 3. With pb 0 it stays
// 0.
uint32_t TestEncoder::pos_state() const {
  return static_cast<uint32_t>(output_.size()) & ((1u << properties_.pb) - 1);
}

// A later carry out of low_ can still change bytes already produced, so the last byte waits in
// cache_ and the 0xFF bytes after it are only counted; cache_size_ counts them and cache_
// together. They are written once a carry has come or can no longer come. With 0x12 cached and two
// 0xFF pending, a carry writes 13 00 00, and no carry writes 12 FF FF.
void TestEncoder::shift_low() {
  if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
    const auto carry = static_cast<uint8_t>(low_ >> 32);
    uint8_t pending = cache_;
    do {
      stream_.push_back(static_cast<uint8_t>(pending + carry));
      pending = 0xFF;
    } while (--cache_size_ != 0);
    cache_ = static_cast<uint8_t>(low_ >> 24);
  }
  ++cache_size_;
  // Bits 24 to 31 are now in cache_ or counted as a pending 0xFF, so they are dropped together
  // with the carry.
  low_ = (low_ & 0x00FFFFFF) << 8;
}

// The probability is that of a 0 bit: 0 keeps the lower part of the range and 1 the upper. It then
// moves towards the coded bit, in place, so that a decoder making the same update stays in step.
void TestEncoder::encode_bit(uint32_t& probability, uint32_t bit) {
  const uint32_t bound = (range_ >> lzma::probability_bits) * probability;
  if (bit == 0) {
    range_ = bound;
    probability += (lzma::probability_one - probability) >> lzma::move_bits;
  } else {
    low_ += bound;
    range_ -= bound;
    probability -= probability >> lzma::move_bits;
  }
  owes_normalization_ = range_ < lzma::top_value;
  if (owes_normalization_) {
    range_ <<= 8;
    shift_low();
  }
}

// Codes bits from the highest down at even odds, without probabilities: a 1 takes the upper half
// of the range.
void TestEncoder::encode_direct_bits(uint32_t value, uint32_t count) {
  while (count-- != 0) {
    range_ >>= 1;
    if ((value >> count) & 1) low_ += range_;
    owes_normalization_ = range_ < lzma::top_value;
    if (owes_normalization_) {
      range_ <<= 8;
      shift_low();
    }
  }
}

// The leading 1 in m gives each prefix its own node: the value 5 in 3 bits uses nodes 1, 3 and 6.
// Index 0 is never used.
void TestEncoder::encode_tree(uint32_t* base, uint32_t bits, uint32_t value) {
  uint32_t m = 1;
  while (bits-- != 0) {
    const uint32_t bit = (value >> bits) & 1;
    encode_bit(base[m], bit);
    m = (m << 1) + bit;
  }
}

// The same tree walk with the lowest bit first: 6 in 3 bits uses nodes 1, 2 and 5.
void TestEncoder::encode_reverse_tree(uint32_t* base, uint32_t bits, uint32_t value) {
  uint32_t m = 1;
  for (uint32_t i = 0; i < bits; ++i) {
    const uint32_t bit = (value >> i) & 1;
    encode_bit(base[m], bit);
    m = (m << 1) + bit;
  }
}

// len_code is the length less the minimum. The low and mid trees are separate for each pos_state,
// while the high tree is shared. Length 12 has code 10, coded as 1, 0 and then 2 in the mid tree.
void TestEncoder::encode_length(uint32_t coder, uint32_t len_code) {
  uint32_t* const c = probs_.data() + coder;
  if (len_code < lzma::len_mid_base) {
    encode_bit(c[lzma::LenChoice], 0);
    encode_tree(c + lzma::LenLow + lzma::len_group_words * pos_state(), 3, len_code);
  } else if (len_code < lzma::len_high_base) {
    encode_bit(c[lzma::LenChoice], 1);
    encode_bit(c[lzma::LenChoice2], 0);
    encode_tree(c + lzma::LenMid + lzma::len_group_words * pos_state(), 3,
                len_code - lzma::len_mid_base);
  } else {
    encode_bit(c[lzma::LenChoice], 1);
    encode_bit(c[lzma::LenChoice2], 1);
    encode_tree(c + lzma::LenHigh, 8, len_code - lzma::len_high_base);
  }
}

// The slot's tree depends on the length code, capped at the last length state. Distance 10 has
// slot 6, so 2 footer bits, base 8 and remainder 2.
void TestEncoder::encode_distance(uint32_t distance, uint32_t len_code) {
  const uint32_t len_state = std::min(len_code, lzma::len_states - 1);
  const uint32_t pos_slot = pos_slot_of(distance);
  encode_tree(probs_.data() + lzma::PosSlot + lzma::pos_slot_words * len_state, 6, pos_slot);
  if (pos_slot < lzma::first_footer_slot) return;
  const uint32_t footer_bits = (pos_slot >> 1) - 1;
  const uint32_t base = (2 | (pos_slot & 1)) << footer_bits;
  const uint32_t reduced = distance - base;
  if (pos_slot < lzma::first_direct_slot) {
    // The offset packs the trees without gaps, using the fact that node 0 is unused: slot 4 takes
    // word 0, slot 5 word 1 and slot 6 words 2 to 4.
    encode_reverse_tree(probs_.data() + lzma::SpecPos + base - pos_slot - 1, footer_bits,
                        reduced);
  } else {
    encode_direct_bits(reduced >> lzma::align_bits, footer_bits - lzma::align_bits);
    encode_reverse_tree(probs_.data() + lzma::Align, lzma::align_bits, reduced & 15);
  }
}

// Goes byte by byte because source and destination may overlap: distance_plus_one 1 with length 5
// repeats the last byte five times. A refused distance leaves the output alone, though its bits
// are already in the stream.
void TestEncoder::copy(uint32_t distance_plus_one, uint32_t length) {
  if (distance_plus_one == 0 || distance_plus_one > output_.size()) return;  // refused
  while (length-- != 0) output_.push_back(output_[output_.size() - distance_plus_one]);
}

void TestEncoder::literal(uint8_t byte) {
  const auto out_pos = static_cast<uint32_t>(output_.size());
  encode_bit(probs_[lzma::IsMatch + (state_ << lzma::state_row_bits) + pos_state()], 0);
  const uint32_t prev_byte = output_.empty() ? 0 : output_.back();
  // With lc 1 and lp 2, position 5 after byte 0x80 selects table (1 << 1) + 1 = 3.
  const uint32_t lit_state = ((out_pos & ((1u << properties_.lp) - 1)) << properties_.lc) +
                             (prev_byte >> (8 - properties_.lc));
  uint32_t* const table = probs_.data() + lzma::Literal + lzma::literal_words * lit_state;
  uint32_t symbol = 1;
  // After a match or rep, the byte at rep0 helps to predict this one, bit by bit until the first
  // difference. Coding 0x41 against 0x61 uses the matched contexts for three bits and the plain
  // ones for the other five.
  bool matched = state_ >= lzma::state::literal_states && reps_[0] <= out_pos;
  uint32_t match_byte = matched ? output_[out_pos - reps_[0]] : 0;
  for (int i = 7; i >= 0; --i) {
    const uint32_t bit = (byte >> i) & 1;
    if (matched) {
      match_byte <<= 1;
      const uint32_t match_bit = match_byte & 0x100;
      encode_bit(table[0x100 + match_bit + symbol], bit);
      matched = (bit << 8) == match_bit;
    } else {
      encode_bit(table[symbol], bit);
    }
    symbol = (symbol << 1) + bit;
  }
  output_.push_back(byte);
  state_ = lzma::state_after_literal(state_);
}

void TestEncoder::match(uint32_t distance, uint32_t length) {
  encode_bit(probs_[lzma::IsMatch + (state_ << lzma::state_row_bits) + pos_state()], 1);
  encode_bit(probs_[lzma::IsRep + state_], 0);
  reps_[3] = reps_[2];
  reps_[2] = reps_[1];
  reps_[1] = reps_[0];
  state_ = lzma::state_after_match(state_);
  const uint32_t len_code = length - lzma::match_min_len;
  encode_length(lzma::LenCoder, len_code);
  encode_distance(distance, len_code);
  reps_[0] = distance + 1;
  copy(reps_[0], length);
}

// The index is coded as 0, 10, 110 or 111, and the chosen distance moves to the front: index 2
// turns a, b, c, d into c, a, b, d. Index 0 needs one more bit to tell it from a short rep.
void TestEncoder::long_rep(uint32_t index, uint32_t length) {
  encode_bit(probs_[lzma::IsMatch + (state_ << lzma::state_row_bits) + pos_state()], 1);
  encode_bit(probs_[lzma::IsRep + state_], 1);
  encode_bit(probs_[lzma::IsRepG0 + state_], index != 0);
  if (index == 0) {
    encode_bit(probs_[lzma::IsRep0Long + (state_ << lzma::state_row_bits) + pos_state()], 1);
  } else {
    encode_bit(probs_[lzma::IsRepG1 + state_], index != 1);
    if (index != 1) encode_bit(probs_[lzma::IsRepG2 + state_], index == 3);
    const uint32_t distance = reps_[index];
    for (uint32_t i = index; i > 0; --i) reps_[i] = reps_[i - 1];
    reps_[0] = distance;
  }
  state_ = lzma::state_after_long_rep(state_);
  encode_length(lzma::RepLenCoder, length - lzma::match_min_len);
  copy(reps_[0], length);
}

void TestEncoder::short_rep() {
  encode_bit(probs_[lzma::IsMatch + (state_ << lzma::state_row_bits) + pos_state()], 1);
  encode_bit(probs_[lzma::IsRep + state_], 1);
  encode_bit(probs_[lzma::IsRepG0 + state_], 0);
  encode_bit(probs_[lzma::IsRep0Long + (state_ << lzma::state_row_bits) + pos_state()], 0);
  state_ = lzma::state_after_short_rep(state_);
  if (!output_.empty()) copy(reps_[0], 1);
}

// A match of minimum length whose distance plus one wraps to 0. Neither reps_ nor output_ changes,
// as nothing is copied.
void TestEncoder::end_marker() {
  const uint32_t length = lzma::match_min_len;
  encode_bit(probs_[lzma::IsMatch + (state_ << lzma::state_row_bits) + pos_state()], 1);
  encode_bit(probs_[lzma::IsRep + state_], 0);
  state_ = lzma::state_after_match(state_);
  encode_length(lzma::LenCoder, length - lzma::match_min_len);
  encode_distance(end_marker_distance, length - lzma::match_min_len);
}

// Drains the cached byte and what is left in low_. A second call would append more bytes.
Bytes TestEncoder::finish() {
  for (uint32_t i = 0; i < lzma::rc_init_bytes; ++i) shift_low();
  return stream_;
}

Bytes test_encoder_compress(const Bytes& data, Properties properties, bool end_marker,
                            uint32_t seed) {
  constexpr uint32_t hash_bits = 16;
  constexpr uint32_t chain_steps = 24;
  constexpr uint32_t no_position = 0xFFFFFFFF;
  std::mt19937 rng(seed);
  TestEncoder encoder(properties);
  // head holds the newest position for each hash, and previous links each position to the one
  // before it with the same hash.
  std::vector<uint32_t> head(1u << hash_bits, no_position), previous(data.size(), no_position);
  const auto n = static_cast<uint32_t>(data.size());
  auto hash = [&](uint32_t at) {
    return ((data[at] << 16 | data[at + 1] << 8 | data[at + 2]) * 2654435761u) >>
           (32 - hash_bits);
  };
  auto insert = [&](uint32_t at) {
    if (at + 3 > n) return;
    const uint32_t h = hash(at);
    previous[at] = head[h];
    head[h] = at;
  };
  // The comparison may run past `at` itself, just as an overlapping copy does.
  auto common = [&](uint32_t at, uint32_t from) {
    uint32_t len = 0;
    while (at + len < n && len < max_match_len && data[at + len] == data[from + len]) ++len;
    return len;
  };

  uint32_t pos = 0;
  while (pos < n) {
    uint32_t rep_len = 0, rep_index = 0;
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t d = encoder.rep(i);
      if (d > pos) continue;
      const uint32_t len = common(pos, pos - d);
      if (len > rep_len) rep_len = len, rep_index = i;
    }
    uint32_t match_len = 0, match_distance = 0;
    if (pos + 3 <= n) {
      uint32_t candidate = head[hash(pos)];
      for (uint32_t step = 0; step < chain_steps && candidate != no_position; ++step) {
        const uint32_t len = common(pos, candidate);
        // Hash collisions do no harm, since common compares the real bytes. On equal lengths the
        // nearest candidate stays, as the chain runs from new to old.
        if (len > match_len) match_len = len, match_distance = pos - candidate - 1;
        candidate = previous[candidate];
      }
    }
    // Now and then a shorter length, so that every length coder range is used.
    auto vary = [&](uint32_t len) {
      return len > 2 && rng() % 4 == 0 ? 2 + rng() % (len - 1) : len;
    };
    uint32_t advance = 1;
    // A rep wins even when one byte shorter than the match: 4 against 5 takes the rep, 4 against 6
    // the match.
    if (rep_len >= 2 && rep_len + 1 >= match_len) {
      advance = vary(rep_len);
      encoder.long_rep(rep_index, advance);
    } else if (match_len >= 3) {
      advance = vary(match_len);
      encoder.match(match_distance, advance);
    } else if (pos > 0 && encoder.rep(0) <= pos && data[pos] == data[pos - encoder.rep(0)] &&
               rng() % 2 == 0) {
      encoder.short_rep();
    } else {
      encoder.literal(data[pos]);
    }
    // Positions are inserted only after their search, or a position would find itself; those
    // inside a match are added too.
    for (uint32_t i = 0; i < advance; ++i) insert(pos + i);
    pos += advance;
  }
  if (end_marker) encoder.end_marker();
  return encoder.finish();
}

}  // namespace quendal::test
