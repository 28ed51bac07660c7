// The LZMA decoder's core: range decoder, probability model and decoding loop. It holds no
// fixed address: the firmware's lzma_decode hands it kernel_base, kernel_size, the
// workspace and the payload's stream, and the host build (tests, fuzzing, benchmarks)
// hands it buffers of its own, so both run this very code.
#pragma once

#include <stdint.h>

#include "loader/globals.h"
#include "loader/loader.h"
#include "startup/layout.h"

namespace lzma {

// Probabilities are 11-bit fractions of certainty; each bit moves its word by 1/32 of the
// distance to the bound it favoured.
constexpr uint32_t probability_bits = 11;
constexpr uint32_t probability_one = 1u << probability_bits;
constexpr uint32_t probability_start = probability_one / 2;
constexpr uint32_t move_bits = 5;
// Below this width the range decoder takes one more stream byte.
constexpr uint32_t top_value = 1u << 24;
constexpr uint32_t rc_init_bytes = 5;

// Offsets of the sub-tables, in probability words from the workspace's start.
constexpr uint32_t IsMatch = 0;
constexpr uint32_t IsRep = 192;
constexpr uint32_t IsRepG0 = 204;
constexpr uint32_t IsRepG1 = 216;
constexpr uint32_t IsRepG2 = 228;
constexpr uint32_t IsRep0Long = 240;
constexpr uint32_t PosSlot = 432;
constexpr uint32_t SpecPos = 688;
constexpr uint32_t Align = 802;
constexpr uint32_t LenCoder = 818;
constexpr uint32_t RepLenCoder = 1332;
constexpr uint32_t Literal = 1846;

// Members of a length coder, in words from its first word.
constexpr uint32_t LenChoice = 0;
constexpr uint32_t LenChoice2 = 1;
constexpr uint32_t LenLow = 2;
constexpr uint32_t LenMid = 130;
constexpr uint32_t LenHigh = 258;
constexpr uint32_t len_group_words = 8;  // one 3-bit tree per pos_state in LenLow and LenMid
constexpr uint32_t len_low_bits = 3;
constexpr uint32_t len_high_bits = 8;
constexpr uint32_t len_mid_base = 1u << len_low_bits;
constexpr uint32_t len_high_base = len_mid_base + (1u << len_low_bits);

constexpr uint32_t state_rows = 4;  // IsMatch and IsRep0Long give each state 16 words
constexpr uint32_t literal_states = 7;  // states below this were left by a literal
constexpr uint32_t literal_words = 0x300;
constexpr uint32_t byte_symbol_end = 0x100;  // a literal's tree index reaches this at its end
constexpr uint32_t pos_slot_bits = 6;
constexpr uint32_t pos_slot_words = 1u << pos_slot_bits;
constexpr uint32_t len_states = 4;
constexpr uint32_t first_spec_pos_slot = 4;
constexpr uint32_t first_align_slot = 14;
constexpr uint32_t align_bits = 4;
constexpr uint32_t match_min_len = 2;

// The range decoder's four values. Each primitive returns false when it needs a stream
// byte and the stream has ended; the loop then stops with a data error at once.
struct RangeDecoder {
  uint32_t range;
  uint32_t code;
  const uint8_t* in_ptr;
  const uint8_t* in_end;

  // Five bytes; the first is shifted out of the 32-bit code unexamined.
  [[gnu::always_inline]] bool init() {
    code = 0;
    for (uint32_t i = 0; i < rc_init_bytes; ++i) {
      if (in_ptr == in_end) return false;
      code = (code << 8) | *in_ptr++;
    }
    range = 0xFFFFFFFF;
    return true;
  }

  [[gnu::always_inline]] bool normalize() {
    if (range < top_value) {
      if (in_ptr == in_end) [[unlikely]]
        return false;
      range <<= 8;
      code = (code << 8) | *in_ptr++;
    }
    return true;
  }

  // Decodes one bit with the probability word p, normalising first, and adapts p.
  [[gnu::always_inline]] bool decode_bit(uint32_t& p, uint32_t& bit) {
    if (!normalize()) return false;
    const uint32_t bound = (range >> probability_bits) * p;
    if (code < bound) {
      range = bound;
      p += (probability_one - p) >> move_bits;
      bit = 0;
    } else {
      range -= bound;
      code -= bound;
      p -= p >> move_bits;
      bit = 1;
    }
    return true;
  }

  // Shifts n bits without probability into acc, the first one the most significant.
  [[gnu::always_inline]] bool decode_direct_bits(uint32_t n, uint32_t& acc) {
    do {
      if (!normalize()) return false;
      range >>= 1;
      acc <<= 1;
      if (code >= range) {
        code -= range;
        acc |= 1;
      }
    } while (--n != 0);
    return true;
  }

  // An n-bit value from the tree of words base + 1 ... base + 2^n - 1, most significant
  // bit first.
  [[gnu::always_inline]] bool decode_bit_tree(uint32_t* base, uint32_t n, uint32_t& value) {
    uint32_t m = 1;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t bit;
      if (!decode_bit(base[m], bit)) return false;
      m = (m << 1) + bit;
    }
    value = m - (1u << n);
    return true;
  }

  // As decode_bit_tree, least significant bit first; each 1 is ORed into value at its place.
  [[gnu::always_inline]] bool decode_reverse_bit_tree(uint32_t* base, uint32_t n,
                                                      uint32_t& value) {
    uint32_t m = 1;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t bit;
      if (!decode_bit(base[m], bit)) return false;
      m = (m << 1) + bit;
      value |= bit << i;
    }
    return true;
  }

  // len_code, the match length less 2 (0 to 271), from the length coder at coder.
  [[gnu::always_inline]] bool len_decode(uint32_t* coder, uint32_t pos_state,
                                         uint32_t& len_code) {
    uint32_t bit;
    if (!decode_bit(coder[LenChoice], bit)) return false;
    if (bit == 0)
      return decode_bit_tree(coder + LenLow + len_group_words * pos_state, len_low_bits,
                             len_code);
    if (!decode_bit(coder[LenChoice2], bit)) return false;
    if (bit == 0) {
      if (!decode_bit_tree(coder + LenMid + len_group_words * pos_state, len_low_bits,
                           len_code))
        return false;
      len_code += len_mid_base;
      return true;
    }
    if (!decode_bit_tree(coder + LenHigh, len_high_bits, len_code)) return false;
    len_code += len_high_base;
    return true;
  }

  // The closing test: a normalisation still owed needs a byte that the stream lacks.
  [[gnu::always_inline]] bool finish() const { return range >= top_value || in_ptr != in_end; }
};

// The state after a literal: below 4 to 0, 4 to 9 down by 3, 10 and 11 down by 6.
[[gnu::always_inline]] inline uint32_t state_after_literal(uint32_t state) {
  if (state < 4) return 0;
  if (state < 10) return state - 3;
  return state - 6;
}
[[gnu::always_inline]] inline uint32_t state_after_match(uint32_t state) {
  return state < literal_states ? 7 : 10;
}
[[gnu::always_inline]] inline uint32_t state_after_long_rep(uint32_t state) {
  return state < literal_states ? 8 : 11;
}
[[gnu::always_inline]] inline uint32_t state_after_short_rep(uint32_t state) {
  return state < literal_states ? 9 : 11;
}

// Decodes the stream [in_ptr, in_end) into out[0, out_limit) with the probability words
// at workspace, after storing the workspace's address in params.probs. out is the only
// dictionary: matches read the bytes already written there.
[[gnu::always_inline]] inline lzma_result decode(LzmaParams& params, uint32_t* workspace,
                                                 const uint8_t* in_ptr,
                                                 const uint8_t* in_end, uint8_t* out,
                                                 uint32_t out_limit) {
  const uint32_t lc = params.lc;
  const uint32_t lp = params.lp;
  const uint32_t pos_mask = (1u << params.pb) - 1;
  params.probs = workspace;
  const uint32_t lit_pos_mask = (1u << lp) - 1;
  const uint32_t count = layout::lzma_workspace_words(lc, lp);
  for (uint32_t i = 0; i < count; ++i) workspace[i] = probability_start;

  uint32_t* const probs = workspace;
  RangeDecoder rc{0, 0, in_ptr, in_end};
  if (!rc.init()) return lzma_data_error;

  uint32_t state = 0;
  uint32_t prev_byte = 0;
  uint32_t rep0 = 1, rep1 = 1, rep2 = 1, rep3 = 1;
  uint32_t out_pos = 0;

  while (out_pos < out_limit) {
    const uint32_t pos_state = out_pos & pos_mask;
    uint32_t bit;
    if (!rc.decode_bit(probs[IsMatch + (state << state_rows) + pos_state], bit))
      return lzma_data_error;

    if (bit == 0) {
      uint32_t* const literal =
          probs + Literal +
          literal_words * (((out_pos & lit_pos_mask) << lc) + (prev_byte >> (8 - lc)));
      uint32_t symbol = 1;
      if (state >= literal_states) {
        uint32_t match_byte = out[out_pos - rep0];
        do {
          match_byte <<= 1;
          const uint32_t match_bit = match_byte & byte_symbol_end;
          if (!rc.decode_bit(literal[byte_symbol_end + match_bit + symbol], bit))
            return lzma_data_error;
          symbol = (symbol << 1) + bit;
          if ((bit << 8) != match_bit) break;
        } while (symbol < byte_symbol_end);
      }
      while (symbol < byte_symbol_end) {
        if (!rc.decode_bit(literal[symbol], bit)) return lzma_data_error;
        symbol = (symbol << 1) + bit;
      }
      prev_byte = symbol & 0xFF;
      out[out_pos++] = static_cast<uint8_t>(prev_byte);
      state = state_after_literal(state);
      continue;
    }

    uint32_t len_code;
    if (!rc.decode_bit(probs[IsRep + state], bit)) return lzma_data_error;
    if (bit == 0) {
      // A new match: its distance comes next in the stream.
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      state = state_after_match(state);
      if (!rc.len_decode(probs + LenCoder, pos_state, len_code)) return lzma_data_error;
      const uint32_t len_state = len_code < len_states ? len_code : len_states - 1;
      uint32_t pos_slot;
      if (!rc.decode_bit_tree(probs + PosSlot + pos_slot_words * len_state, pos_slot_bits,
                              pos_slot))
        return lzma_data_error;
      uint32_t distance = pos_slot;
      if (pos_slot >= first_spec_pos_slot) {
        const uint32_t n = (pos_slot >> 1) - 1;
        distance = (2 | (pos_slot & 1)) << n;
        if (pos_slot < first_align_slot) {
          if (!rc.decode_reverse_bit_tree(probs + SpecPos + distance - pos_slot - 1, n,
                                          distance))
            return lzma_data_error;
        } else {
          uint32_t high = 2 | (pos_slot & 1);
          if (!rc.decode_direct_bits(n - align_bits, high)) return lzma_data_error;
          distance = high << align_bits;
          if (!rc.decode_reverse_bit_tree(probs + Align, align_bits, distance))
            return lzma_data_error;
        }
      }
      rep0 = distance + 1;
      // Distance 0xFFFFFFFF is the end-of-stream marker.
      if (rep0 == 0) break;
    } else {
      if (!rc.decode_bit(probs[IsRepG0 + state], bit)) return lzma_data_error;
      if (bit == 0) {
        if (!rc.decode_bit(probs[IsRep0Long + (state << state_rows) + pos_state], bit))
          return lzma_data_error;
        if (bit == 0) {
          // A short rep: one byte from rep0.
          if (out_pos == 0) return lzma_data_error;
          state = state_after_short_rep(state);
          prev_byte = out[out_pos - rep0];
          out[out_pos++] = static_cast<uint8_t>(prev_byte);
          continue;
        }
      } else {
        uint32_t distance;
        if (!rc.decode_bit(probs[IsRepG1 + state], bit)) return lzma_data_error;
        if (bit == 0) {
          distance = rep1;
        } else {
          if (!rc.decode_bit(probs[IsRepG2 + state], bit)) return lzma_data_error;
          if (bit == 0) {
            distance = rep2;
          } else {
            distance = rep3;
            rep3 = rep2;
          }
          rep2 = rep1;
        }
        rep1 = rep0;
        rep0 = distance;
      }
      state = state_after_long_rep(state);
      if (!rc.len_decode(probs + RepLenCoder, pos_state, len_code)) return lzma_data_error;
    }

    if (out_pos < rep0) return lzma_data_error;
    uint32_t match_len = len_code + match_min_len;
    do {
      out[out_pos] = out[out_pos - rep0];
      ++out_pos;
    } while (--match_len != 0 && out_pos < out_limit);
    prev_byte = out[out_pos - 1];
  }

  return rc.finish() ? lzma_success : lzma_data_error;
}

}  // namespace lzma
