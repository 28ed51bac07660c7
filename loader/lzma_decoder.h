// The LZMA decoder's core: range decoder, probability model and decoding loop. It takes every input by value and holds no fixed address: the
// firmware's lzma_decode does the set-up with the loader's globals and hands it their
// values, and the host build (tests, fuzzing, benchmarks) hands it buffers of its own, so
// both run this very code.
//
// Its one form is chosen for the board's CPU, a MIPS32 4Kc: in order, single issue, no
// branch predictor, a taken branch costing only its delay slot; what a boot costs is the
// count of instructions it runs. So:
// - each bit is a plain branch on the comparison, and each path does only its own
//   arithmetic (a select by masks or moves costs both paths' instructions);
// - tree indices are kept as byte offsets, which address a word without a shift, and the
//   state as the byte offset of its row;
// - no constant needs a register: the normalisation tests a shift of Range and a 0 moves
//   its word by an arithmetic shift (moved_to_zero);
// - the word of a bit is loaded before the normalisation's test, into its delay slot;
// - the hot trees are expanded level by level, where a rolled loop pays a test and a move
//   for each bit: the plain literal, the distance slot, the 3-bit lengths and Align. On the
//   MIPS corpus that takes a whole boot from 62.3 to 57.4 instructions per output byte for
//   1,648 more bytes of code. The matched literal, the long lengths, SpecPos and the direct
//   bits stay loops.
#pragma once

#include <stdint.h>

#include "loader/loader.h"
#include "loader/lzma_format.h"

namespace lzma {

// Probabilities are 11-bit fractions of certainty; each bit moves its word by 1/32 of the
// distance to the bound it favoured.
constexpr uint32_t probability_bits = 11;
constexpr uint32_t probability_one = 1u << probability_bits;
constexpr uint32_t probability_start = probability_one / 2;
constexpr uint32_t move_bits = 5;
// Below this width the range decoder takes one more stream byte.
constexpr uint32_t top_bits = 24;
constexpr uint32_t top_value = 1u << top_bits;
constexpr uint32_t rc_init_bytes = 5;
constexpr uint32_t match_min_len = 2;

// The states: what the last steps were. Those below `literal_states` were
// left by a literal, and only the others make the next literal a matched one.
namespace state {
constexpr uint32_t start = 0;           // also: a literal after a literal
constexpr uint32_t literal_states = 7;
constexpr uint32_t match = 7;           // a new match after a literal
constexpr uint32_t long_rep = 8;        // a long rep after a literal
constexpr uint32_t short_rep = 9;       // a short rep after a literal
constexpr uint32_t match_after_match = 10;  // a new match after a match or rep
constexpr uint32_t rep_after_match = 11;    // a rep of either kind after a match or rep
// After a literal: states below literal_drop_to_start go to start, states from
// 4 to 9 drop by 3 and states 10 and 11 by 6.
constexpr uint32_t literal_drop_to_start = 4;
constexpr uint32_t short_drop = 3;
constexpr uint32_t long_drop = 6;
}  // namespace state

// The state's transitions, on the state itself (unit 1) or on any multiple of it: the
// decoding loop keeps the state as the byte offset of its row (unit 64).
// After a literal of either kind: a plain one follows a state below literal_states, a
// matched one a state from there up.
[[gnu::always_inline]] inline uint32_t state_after_plain_literal(uint32_t s, uint32_t unit = 1) {
  const uint32_t dropped = s - state::short_drop * unit;
  return s < state::literal_drop_to_start * unit ? state::start : dropped;
}
[[gnu::always_inline]] inline uint32_t state_after_matched_literal(uint32_t s,
                                                                   uint32_t unit = 1) {
  const uint32_t dropped = s - state::short_drop * unit;
  return s < state::match_after_match * unit ? dropped : s - state::long_drop * unit;
}
[[gnu::always_inline]] inline uint32_t state_after_literal(uint32_t s) {
  return s < state::literal_states ? state_after_plain_literal(s)
                                   : state_after_matched_literal(s);
}
[[gnu::always_inline]] inline uint32_t state_after_match(uint32_t s, uint32_t unit = 1) {
  return s < state::literal_states * unit ? state::match * unit
                                          : state::match_after_match * unit;
}
[[gnu::always_inline]] inline uint32_t state_after_long_rep(uint32_t s, uint32_t unit = 1) {
  return s < state::literal_states * unit ? state::long_rep * unit
                                          : state::rep_after_match * unit;
}
[[gnu::always_inline]] inline uint32_t state_after_short_rep(uint32_t s, uint32_t unit = 1) {
  return s < state::literal_states * unit ? state::short_rep * unit
                                          : state::rep_after_match * unit;
}

// A word's move after a 0: p + ((2048 - p) >> 5), formed without the constant 2048 in a
// register. Since p never exceeds 2017 (zero_limit), (2048 - p) >> 5 is
// -floor((p - 2017) / 32), an arithmetic shift of p - 2017, which is never positive.
constexpr uint32_t zero_limit = probability_one - ((1u << move_bits) - 1);
[[gnu::always_inline]] inline uint32_t moved_to_zero(uint32_t p) {
  return p - static_cast<uint32_t>(static_cast<int32_t>(p - zero_limit) >> move_bits);
}
// After a 1: p - (p >> 5).
[[gnu::always_inline]] inline uint32_t moved_to_one(uint32_t p) { return p - (p >> move_bits); }

// A tree index as the byte offset of its word: index m is m * 4.
constexpr uint32_t word_bytes = 4;
// The sum is formed on integers, so that the compiler adds a loop's invariant base once,
// before the loop, and each bit's address costs one addition.
[[gnu::always_inline]] inline uint32_t& word_at(uint32_t* base, uint32_t offset) {
  return *reinterpret_cast<uint32_t*>(reinterpret_cast<uintptr_t>(base) + offset);
}

// Set-up step 5: every word of the workspace to its starting value, in ascending order.
// The firmware hands it volatile words, so that the fill stays between the probs store
// and the reading of the stream's bounds.
template <typename Word>
[[gnu::always_inline]] inline void fill_workspace(Word* words, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) words[i] = probability_start;
}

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

  // The test as a shift (range < top_value) needs no register for the constant.
  [[gnu::always_inline]] bool normalize() {
    if ((range >> top_bits) == 0) [[unlikely]] {
      if (in_ptr == in_end) return false;
      range <<= 8;
      code = (code << 8) | *in_ptr++;
    }
    return true;
  }

  // Decodes one bit with the word p (normalising first) and adapts p.
  [[gnu::always_inline]] bool bit(uint32_t& p, uint32_t& bit) {
    // The word is loaded before the normalisation's test, which does not change it: the
    // load fills the test's delay slot.
    const uint32_t prob = p;
    if (!normalize()) return false;
    const uint32_t bound = (range >> probability_bits) * prob;
    if (code < bound) {
      range = bound;
      p = moved_to_zero(prob);
      bit = 0;
    } else {
      range -= bound;
      code -= bound;
      p = moved_to_one(prob);
      bit = 1;
    }
    return true;
  }

  // One level of a bit tree: the bit of the word at `offset` from base, then offset
  // becomes that of the child, 2 * offset plus one word for a 1; a 1 also adds `one` to
  // value (the reverse trees' result).
  template <uint32_t bias = 0>
  [[gnu::always_inline]] bool tree_bit(uint32_t* base, uint32_t& offset, uint32_t& value,
                                       uint32_t one) {
    uint32_t& p = (&word_at(base, offset))[bias];
    const uint32_t prob = p;
    if (!normalize()) return false;
    const uint32_t bound = (range >> probability_bits) * prob;
    offset += offset;
    if (code < bound) {
      range = bound;
      p = moved_to_zero(prob);
    } else {
      range -= bound;
      code -= bound;
      p = moved_to_one(prob);
      offset += word_bytes;
      value += one;
    }
    return true;
  }
  template <uint32_t bias = 0>
  [[gnu::always_inline]] bool tree_bit(uint32_t* base, uint32_t& offset) {
    uint32_t unused = 0;
    return tree_bit<bias>(base, offset, unused, 0);
  }

  // Walks the tree of words base + 1 ... base + 2^n - 1 from offset on, until offset
  // reaches the end word_bytes << n: the value is then offset / 4 - 2^n.
  template <uint32_t bias = 0>
  [[gnu::always_inline]] bool walk(uint32_t* base, uint32_t end, uint32_t& offset) {
    do {
      if (!tree_bit<bias>(base, offset)) return false;
    } while (offset < end);
    return true;
  }

  // The same walk over `levels` levels, expanded one after another.
  template <uint32_t levels, uint32_t bias = 0>
  [[gnu::always_inline]] bool expanded_walk(uint32_t* base, uint32_t& offset) {
    if constexpr (levels == 0) {
      return true;
    } else {
      if (!tree_bit<bias>(base, offset)) return false;
      return expanded_walk<levels - 1, bias>(base, offset);
    }
  }

  // An n-bit value, most significant bit first: the walk from index 1 ends at 2^n + value.
  [[gnu::always_inline]] bool bit_tree(uint32_t* base, uint32_t n, uint32_t& value) {
    uint32_t offset = word_bytes;
    if (!walk(base, word_bytes << n, offset)) return false;
    value = offset / word_bytes - (1u << n);
    return true;
  }
  template <uint32_t n>
  [[gnu::always_inline]] bool expanded_bit_tree(uint32_t* base, uint32_t& value) {
    uint32_t offset = word_bytes;
    if (!expanded_walk<n>(base, offset)) return false;
    value = offset / word_bytes - (1u << n);
    return true;
  }

  // An n-bit value, least significant bit first, added into value (whose low n bits are
  // 0): the bit of level i adds 1 << i.
  [[gnu::always_inline]] bool reverse_bit_tree(uint32_t* base, uint32_t n, uint32_t& value) {
    uint32_t offset = word_bytes;
    uint32_t one = 1;
    do {
      if (!tree_bit(base, offset, value, one)) return false;
      one += one;
    } while (--n != 0);
    return true;
  }
  template <uint32_t n>
  [[gnu::always_inline]] bool expanded_reverse_bit_tree(uint32_t* base, uint32_t& value) {
    uint32_t offset = word_bytes;
    return expanded_reverse_levels<n>(base, offset, value, 1);
  }
  template <uint32_t levels>
  [[gnu::always_inline]] bool expanded_reverse_levels(uint32_t* base, uint32_t& offset,
                                                      uint32_t& value, uint32_t one) {
    if constexpr (levels == 0) {
      return true;
    } else {
      if (!tree_bit(base, offset, value, one)) return false;
      return expanded_reverse_levels<levels - 1>(base, offset, value, one + one);
    }
  }

  // Shifts n bits without probability into acc, the first one the most significant.
  [[gnu::always_inline]] bool direct_bits(uint32_t n, uint32_t& acc) {
    if (!normalize()) return false;
    for (;;) {
      range >>= 1;
      acc += acc;
      if (code >= range) {
        code -= range;
        acc += 1;
      }
      if (--n == 0) return true;
      if (!normalize()) return false;
    }
  }

  // A matched literal, from offset 1 on: while its bits agree with match_byte's, each bit
  // has the word 0x100 + match_bit + symbol; from the first bit that differs the literal
  // goes on as a plain one. match_bits holds match_byte's bits as byte offsets: its next
  // bit moves up to the place of 0x100 words with each doubling.
  [[gnu::always_inline]] bool matched_literal(uint32_t* table, uint32_t match_byte,
                                              uint32_t& offset) {
    constexpr uint32_t half = word_bytes << literal_bits;
    uint32_t match_bits = match_byte * word_bytes;
    do {
      match_bits += match_bits;
      const uint32_t match_bit = match_bits & half;
      uint32_t& p = (&word_at(table, match_bit + offset))[Literal + (1u << literal_bits)];
      const uint32_t prob = p;
      if (!normalize()) return false;
      const uint32_t bound = (range >> probability_bits) * prob;
      offset += offset;
      if (code < bound) {
        range = bound;
        p = moved_to_zero(prob);
        if (match_bit != 0) break;
      } else {
        range -= bound;
        code -= bound;
        p = moved_to_one(prob);
        offset += word_bytes;
        if (match_bit == 0) break;
      }
    } while (offset < half);
    if (offset < half) return walk<Literal>(table, half, offset);
    return true;
  }

  // len_code, the match length less 2 (0 to 271), from the length coder at coder. The
  // low and middle lengths share one expansion of the 3-bit tree.
  [[gnu::always_inline]] bool len_decode(uint32_t* coder, uint32_t pos_state,
                                         uint32_t& len_code) {
    uint32_t choice;
    if (!bit(coder[LenChoice], choice)) return false;
    uint32_t* tree = coder + LenLow + len_group_words * pos_state;
    uint32_t base = 0;
    if (choice != 0) {
      if (!bit(coder[LenChoice2], choice)) return false;
      if (choice != 0) {
        if (!bit_tree(coder + LenHigh, len_high_bits, len_code)) return false;
        len_code += len_high_base;
        return true;
      }
      tree += LenMid - LenLow;
      base = len_mid_base;
    }
    if (!expanded_bit_tree<len_low_bits>(tree, len_code)) return false;
    len_code += base;
    return true;
  }

  // The closing test: a normalisation still owed needs a byte that the stream lacks.
  [[gnu::always_inline]] bool finish() const { return range >= top_value || in_ptr != in_end; }
};

// Copies count bytes (at least one) to dst from rep0 bytes before it, with the result of
// copying one byte at a time in ascending order: a source that overlaps the destination
// repeats its last rep0 bytes. From a source at least a word away, whole words are moved,
// each from bytes complete before it is read, and the last word ends at the copy's end
// (rewriting bytes of the word before it with the same values).
constexpr uint32_t copy_word = 4;
[[gnu::always_inline]] inline void move_word(uint8_t* dst, const uint8_t* src) {
  __builtin_memcpy(dst, src, copy_word);
}
[[gnu::always_inline]] inline void copy_match(uint8_t* dst, uint32_t rep0, uint32_t count) {
  const uint8_t* src = dst - rep0;
  uint8_t* const end = dst + count;
  if (rep0 >= copy_word && count >= copy_word) {
    uint8_t* const last = end - copy_word;
    for (; dst < last; dst += copy_word, src += copy_word) move_word(dst, src);
    move_word(last, last - rep0);
    return;
  }
  do *dst++ = *src++;
  while (dst != end);
}

// Decodes the stream [in_ptr, in_end) into out[0, out_limit) with the probability words
// at probs, which the set-up has filled: set-up step 7 (rc_init) and the decoding
// loop. out is the only dictionary: matches read the bytes already written there.
[[gnu::always_inline]] inline lzma_result decode(Properties properties, uint32_t* probs,
                                                 const uint8_t* in_ptr,
                                                 const uint8_t* in_end, uint8_t* out,
                                                 uint32_t out_limit) {
  const uint32_t lc = properties.lc;
  const uint32_t pos_mask = (1u << properties.pb) - 1;
  const uint32_t lit_pos_mask = (1u << properties.lp) - 1;
  RangeDecoder rc{0, 0, in_ptr, in_end};
  if (!rc.init()) return lzma_data_error;

  // The state as the byte offset of its row in IsMatch and IsRep0Long (state * 16 words):
  // a row's word is one addition away, a word of the tables with one word per state is
  // row / 16.
  constexpr uint32_t row = word_bytes << state_row_bits;
  constexpr uint32_t per_state = row / word_bytes;
  uint32_t st_row = state::start * row;
  uint32_t prev_byte = 0;
  uint32_t rep0 = 1, rep1 = 1, rep2 = 1, rep3 = 1;
  uint32_t out_pos = 0;

  while (out_pos < out_limit) {
    const uint32_t pos_state = out_pos & pos_mask;
    uint32_t* const step_words = &word_at(probs, st_row + pos_state * word_bytes);
    uint32_t* const state_words = &word_at(probs, st_row / per_state);
    uint32_t bit;
    if (!rc.bit(step_words[IsMatch], bit)) return lzma_data_error;

    if (bit == 0) {
      // lit_state: the position's low bits above prev_byte's high lc bits.
      const uint32_t lit_state = (((out_pos & lit_pos_mask) << literal_bits) + prev_byte) >>
                                 (literal_bits - lc);
      // The group's words, less the offset of Literal, which the loads take as their own.
      uint32_t* const table = probs + literal_words * lit_state;
      uint32_t offset = word_bytes;
      if (st_row < state::literal_states * row) {
        if (!rc.expanded_walk<literal_bits, Literal>(table, offset)) return lzma_data_error;
        st_row = state_after_plain_literal(st_row, row);
      } else {
        if (!rc.matched_literal(table, out[out_pos - rep0], offset)) return lzma_data_error;
        st_row = state_after_matched_literal(st_row, row);
      }
      prev_byte = (offset / word_bytes) & 0xFF;
      out[out_pos++] = static_cast<uint8_t>(prev_byte);
      continue;
    }

    if (!rc.bit(state_words[IsRep], bit)) return lzma_data_error;
    const bool new_match = bit == 0;
    uint32_t* coder = probs + LenCoder;
    if (new_match) {
      // A new match: its length, then its distance.
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      st_row = state_after_match(st_row, row);
    } else {
      if (!rc.bit(state_words[IsRepG0], bit)) return lzma_data_error;
      if (bit == 0) {
        if (!rc.bit(step_words[IsRep0Long], bit)) return lzma_data_error;
        if (bit == 0) {
          // A short rep: one byte from rep0.
          if (out_pos == 0) return lzma_data_error;
          st_row = state_after_short_rep(st_row, row);
          prev_byte = out[out_pos - rep0];
          out[out_pos++] = static_cast<uint8_t>(prev_byte);
          continue;
        }
      } else {
        uint32_t distance;
        if (!rc.bit(state_words[IsRepG1], bit)) return lzma_data_error;
        if (bit == 0) {
          distance = rep1;
        } else {
          if (!rc.bit(state_words[IsRepG2], bit)) return lzma_data_error;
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
      st_row = state_after_long_rep(st_row, row);
      coder = probs + RepLenCoder;
    }

    // One length decoder serves both kinds, so that its trees are expanded once.
    uint32_t len_code;
    if (!rc.len_decode(coder, pos_state, len_code)) return lzma_data_error;

    if (new_match) {
      const uint32_t len_state = len_code < len_states ? len_code : len_states - 1;
      uint32_t slot;
      if (!rc.expanded_bit_tree<pos_slot_bits>(probs + PosSlot + pos_slot_words * len_state,
                                               slot))
        return lzma_data_error;
      uint32_t distance = slot;
      if (slot >= first_footer_slot) {
        const uint32_t footer_bits = (slot >> 1) - 1;
        const uint32_t top = 2 | (slot & 1);
        if (slot < first_direct_slot) {
          distance = top << footer_bits;
          if (!rc.reverse_bit_tree(probs + SpecPos + distance - slot - 1, footer_bits,
                                   distance))
            return lzma_data_error;
        } else {
          distance = top;
          if (!rc.direct_bits(footer_bits - align_bits, distance)) return lzma_data_error;
          distance <<= align_bits;
          if (!rc.expanded_reverse_bit_tree<align_bits>(probs + Align, distance))
            return lzma_data_error;
        }
      }
      rep0 = distance + 1;
      // Distance 0xFFFFFFFF is the end-of-stream marker.
      if (rep0 == 0) break;
    }

    if (out_pos < rep0) return lzma_data_error;
    // The copy, cut at the output limit; at least one byte, since out_pos < out_limit.
    uint32_t count = len_code + match_min_len;
    if (count > out_limit - out_pos) count = out_limit - out_pos;
    copy_match(out + out_pos, rep0, count);
    out_pos += count;
    prev_byte = out[out_pos - 1];
  }

  return rc.finish() ? lzma_success : lzma_data_error;
}

}  // namespace lzma
