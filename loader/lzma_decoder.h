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
constexpr uint32_t zero_target = probability_one - ((1u << move_bits) - 1);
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
constexpr uint32_t literal_bits = 8;
constexpr uint32_t byte_symbol_end = 1u << literal_bits;  // a literal's tree index ends here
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

  // What a bit decoded with `bound` leaves: for a 1 (code >= bound) Range - bound,
  // Code - bound and the adaptation target 0; for a 0 bound, Code and zero_target.
  struct BitSelects {
    uint32_t range;
    uint32_t code;
    uint32_t target;
  };

  // The selects by a mask of the bit's value, without a branch (the firmware's form).
  [[gnu::always_inline]] static BitSelects masked_selects(uint32_t range, uint32_t code,
                                                          uint32_t bound) {
    const uint32_t mask = 0u - static_cast<uint32_t>(code >= bound);
    return {bound + (mask & (range - bound - bound)), code - (mask & bound),
            zero_target & ~mask};
  }

#if defined(__x86_64__)
  // The same selects as conditional moves on the one comparison: GCC turns plain selects
  // back into a branch or into the mask arithmetic, and the moves shorten the chain from
  // one bit's Range to the next bit's from about 9 cycles to 6.
  [[gnu::always_inline]] static BitSelects cmov_selects(uint32_t range, uint32_t code,
                                                        uint32_t bound) {
    BitSelects selects{range - bound, code - bound, 0};
    asm("cmpl %[bound], %[code]\n\t"
        "cmovb %[bound], %[new_range]\n\t"
        "cmovb %[code], %[new_code]\n\t"
        "cmovb %[zero_target], %[target]"
        : [new_range] "+r"(selects.range), [new_code] "+r"(selects.code),
          [target] "+r"(selects.target)
        : [bound] "r"(bound), [code] "r"(code), [zero_target] "r"(zero_target)
        : "cc");
    return selects;
  }
#endif

  // Decodes one bit with the word p after the normalisation, without a branch on the
  // bit's value: the trees and literals use the bit only as an index, and a mispredicted
  // branch costs more than this arithmetic. Moving p by (p - target) >> 5, an arithmetic
  // shift, with target 0 for a 1 and 2048 - 31 for a 0, gives exactly p - (p >> 5) and
  // p + ((2048 - p) >> 5), since p stays within 31 ... 2017.
  [[gnu::always_inline]] uint32_t flat_bit(uint32_t& p) {
    const uint32_t bound = (range >> probability_bits) * p;
    const uint32_t bit = code >= bound;
#if defined(__x86_64__)
    const BitSelects selects = cmov_selects(range, code, bound);
#else
    const BitSelects selects = masked_selects(range, code, bound);
#endif
    range = selects.range;
    code = selects.code;
    p -= static_cast<uint32_t>(static_cast<int32_t>(p - selects.target) >> move_bits);
    return bit;
  }

  // Shifts n bits without probability into acc, the first one the most significant.
  [[gnu::always_inline]] bool decode_direct_bits(uint32_t n, uint32_t& acc) {
    do {
      if (!normalize()) return false;
      range >>= 1;
      // Bits without probability are close to random: no branch on them either.
      const uint32_t bit = code >= range;
      code = bit ? code - range : code;
      acc = (acc << 1) + bit;
    } while (--n != 0);
    return true;
  }

  // Walks n levels of a bit tree down from index m, with the words at base + m; each bit
  // also goes into `low_first` at its level, for the reverse trees. While a bit is
  // decoded, the words of both children are loaded, so that the next bit waits only for
  // a select and not for a load.
  [[gnu::always_inline]] bool walk_tree(uint32_t* base, uint32_t n, uint32_t& m,
                                        uint32_t& low_first) {
    uint32_t p = base[m];
#pragma GCC unroll 8
    for (uint32_t level = 0; level < n; ++level) {
      if (!normalize()) return false;
      uint32_t p0 = 0, p1 = 0;
      if (level + 1 < n) {
        p0 = base[2 * m];
        p1 = base[2 * m + 1];
      }
      const uint32_t bit = flat_bit(p);
      base[m] = p;
      m = (m << 1) + bit;
      low_first |= bit << level;
      p = bit ? p1 : p0;
    }
    return true;
  }

  // An n-bit value from the tree of words base + 1 ... base + 2^n - 1, most significant
  // bit first.
  [[gnu::always_inline]] bool decode_bit_tree(uint32_t* base, uint32_t n, uint32_t& value) {
    uint32_t m = 1, unused = 0;
    if (!walk_tree(base, n, m, unused)) return false;
    value = m - (1u << n);
    return true;
  }

  // As decode_bit_tree, least significant bit first; the bits are ORed into value.
  [[gnu::always_inline]] bool decode_reverse_bit_tree(uint32_t* base, uint32_t n,
                                                      uint32_t& value) {
    uint32_t m = 1;
    return walk_tree(base, n, m, value);
  }

  // A matched literal: while its bits agree with those of match_byte, each bit has the
  // word 0x100 + match_bit + symbol; from the first bit that differs on, the literal goes
  // on as a plain one (word symbol). `offset` is 0x100 while they agree and 0 after, so
  // that all eight bits take one path; as in walk_tree, the words for both values of the
  // next bit are loaded while a bit decodes.
  [[gnu::always_inline]] bool decode_matched_literal(uint32_t* table, uint32_t match_byte,
                                                     uint32_t& symbol) {
    uint32_t offset = byte_symbol_end;
    match_byte <<= 1;
    uint32_t match_bit = match_byte & offset;
    uint32_t p = table[offset + match_bit + symbol];
#pragma GCC unroll 8
    for (uint32_t i = 0; i < literal_bits; ++i) {
      if (!normalize()) return false;
      const uint32_t next_match_byte = match_byte << 1;
      const uint32_t offset0 = offset & ~match_bit, offset1 = offset & match_bit;
      const uint32_t match_bit0 = next_match_byte & offset0;
      const uint32_t match_bit1 = next_match_byte & offset1;
      uint32_t p0 = 0, p1 = 0;
      if (i + 1 < literal_bits) {
        p0 = table[offset0 + match_bit0 + (symbol << 1)];
        p1 = table[offset1 + match_bit1 + (symbol << 1) + 1];
      }
      const uint32_t bit = flat_bit(p);
      table[offset + match_bit + symbol] = p;
      symbol = (symbol << 1) + bit;
      offset = bit ? offset1 : offset0;
      match_bit = bit ? match_bit1 : match_bit0;
      p = bit ? p1 : p0;
      match_byte = next_match_byte;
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

// Moves `size` bytes (8, 4 or 2) to dst from src with one load and one store, and
// advances both past them.
template <uint32_t size>
[[gnu::always_inline]] inline void move_bytes(uint8_t*& dst, const uint8_t*& src) {
  __builtin_memcpy(dst, src, size);
  dst += size;
  src += size;
}

// Copies count bytes (at least one) to dst from rep0 bytes before it, each byte once, with
// the result of copying one byte at a time in ascending order: a source that overlaps the
// destination repeats its last rep0 bytes. From a source at least a chunk away, whole
// chunks are moved, each from bytes complete before it is read, and the rest by the
// binary parts of its size.
constexpr uint32_t copy_chunk = 8;
[[gnu::always_inline]] inline void copy_match(uint8_t* dst, uint32_t rep0, uint32_t count) {
  const uint8_t* src = dst - rep0;
  if (rep0 < copy_chunk) {
    for (; count != 0; --count) *dst++ = *src++;
    return;
  }
  for (; count >= copy_chunk; count -= copy_chunk) move_bytes<copy_chunk>(dst, src);
  if (count & 4) move_bytes<4>(dst, src);
  if (count & 2) move_bytes<2>(dst, src);
  if (count & 1) *dst = *src;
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
      const uint32_t lit_state =
          ((out_pos & lit_pos_mask) << lc) + (prev_byte >> (literal_bits - lc));
      uint32_t* const literal = probs + Literal + literal_words * lit_state;
      uint32_t symbol = 1;
      if (state < literal_states) {
        uint32_t unused = 0;
        if (!rc.walk_tree(literal, literal_bits, symbol, unused)) return lzma_data_error;
      } else {
        if (!rc.decode_matched_literal(literal, out[out_pos - rep0], symbol))
          return lzma_data_error;
      }
      prev_byte = symbol & 0xFF;
      out[out_pos++] = static_cast<uint8_t>(prev_byte);
      state = state_after_literal(state);
      continue;
    }

    if (!rc.decode_bit(probs[IsRep + state], bit)) return lzma_data_error;
    const bool new_match = bit == 0;
    if (new_match) {
      // A new match: its length, then its distance.
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      state = state_after_match(state);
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
    }

    // One length decoder serves both kinds, so that its trees are expanded once.
    uint32_t len_code;
    if (!rc.len_decode(probs + (new_match ? LenCoder : RepLenCoder), pos_state, len_code))
      return lzma_data_error;

    if (new_match) {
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
