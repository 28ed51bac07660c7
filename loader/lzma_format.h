// The facts of the LZMA format that the firmware, the packer, the board, the tests and the
// fuzz target share: the properties byte and the probability model's tables, with the
// workspace's size that follows from them. Freestanding: constants
// and constexpr functions only, for the firmware's build and the host's alike.
#pragma once

#include <stdint.h>

namespace lzma {

// The properties byte: (pb * 5 + lp) * 9 + lc, with lc below 9, lp and pb below 5.
constexpr uint32_t lc_values = 9;
constexpr uint32_t lp_values = 5;
constexpr uint32_t pb_values = 5;
constexpr uint32_t lp_unit = lc_values;             // 9: one step of lp in the byte
constexpr uint32_t pb_unit = lp_unit * lp_values;   // 45: one step of pb
constexpr uint32_t properties_limit = pb_unit * pb_values;  // 225: the first byte refused
// The largest lc + lp that the properties byte can hold: 12, the largest workspace.
constexpr uint32_t largest_lc_plus_lp = (lc_values - 1) + (lp_values - 1);

struct Properties {
  uint32_t lc, lp, pb;
};

constexpr uint32_t properties_byte(uint32_t lc, uint32_t lp, uint32_t pb) {
  return (pb * lp_values + lp) * lc_values + lc;
}
constexpr uint32_t properties_byte(Properties p) { return properties_byte(p.lc, p.lp, p.pb); }

// The three fields of a byte below properties_limit.
constexpr Properties split_properties(uint32_t byte) {
  return {byte % lc_values, byte / lp_unit % lp_values, byte / pb_unit};
}

// The probability model. Sizes of the tables come from the model's dimensions; each
// table's first word is the end of the one before it, in the workspace's fixed order.
constexpr uint32_t states = 12;
constexpr uint32_t state_row_bits = 4;       // IsMatch and IsRep0Long: 16 words per state,
constexpr uint32_t pos_states = 1u << state_row_bits;  // one per pos_state whatever pb is
constexpr uint32_t len_states = 4;           // PosSlot rows: the match length capped at 5
constexpr uint32_t pos_slot_bits = 6;
constexpr uint32_t pos_slot_words = 1u << pos_slot_bits;
// The distance model: a slot below first_footer_slot is the distance itself; a higher
// slot gives the distance's two top bits and the count of footer bits below them. Up to
// first_direct_slot the footer comes from a reverse tree of its own in SpecPos; from there
// on the footer's high bits are direct bits and its low align_bits come from Align.
constexpr uint32_t first_footer_slot = 4;
constexpr uint32_t first_direct_slot = 14;
constexpr uint32_t align_bits = 4;
// Distances below this are all given by slot and footer tree: 1 << (14 / 2) = 128.
constexpr uint32_t modelled_distances = 1u << (first_direct_slot / 2);
// A length coder: two choices, a 3-bit tree per pos_state for lengths 0-7 and for 8-15,
// one 8-bit tree for 16-271 (the match length less 2).
constexpr uint32_t len_low_bits = 3;
constexpr uint32_t len_high_bits = 8;
constexpr uint32_t len_group_words = 1u << len_low_bits;
constexpr uint32_t LenChoice = 0;
constexpr uint32_t LenChoice2 = LenChoice + 1;
constexpr uint32_t LenLow = LenChoice2 + 1;
constexpr uint32_t LenMid = LenLow + pos_states * len_group_words;
constexpr uint32_t LenHigh = LenMid + pos_states * len_group_words;
constexpr uint32_t len_coder_words = LenHigh + (1u << len_high_bits);
constexpr uint32_t len_mid_base = 1u << len_low_bits;                 // 8: LenMid's first
constexpr uint32_t len_high_base = len_mid_base + (1u << len_low_bits);  // 16: LenHigh's
// A literal's group: a plain literal's 8-bit tree, then the two trees of a matched
// literal's bits while they agree with a match bit of 0 and of 1.
constexpr uint32_t literal_bits = 8;
constexpr uint32_t literal_words = 3u << literal_bits;

constexpr uint32_t IsMatch = 0;
constexpr uint32_t IsRep = IsMatch + (states << state_row_bits);
constexpr uint32_t IsRepG0 = IsRep + states;
constexpr uint32_t IsRepG1 = IsRepG0 + states;
constexpr uint32_t IsRepG2 = IsRepG1 + states;
constexpr uint32_t IsRep0Long = IsRepG2 + states;
constexpr uint32_t PosSlot = IsRep0Long + (states << state_row_bits);
constexpr uint32_t SpecPos = PosSlot + len_states * pos_slot_words;
constexpr uint32_t Align = SpecPos + modelled_distances - first_direct_slot;
constexpr uint32_t LenCoder = Align + (1u << align_bits);
constexpr uint32_t RepLenCoder = LenCoder + len_coder_words;
constexpr uint32_t Literal = RepLenCoder + len_coder_words;

// Probability words for a stream's lc and lp: the fixed tables and one literal group for
// each literal context.
constexpr uint32_t workspace_words(uint32_t lc, uint32_t lp) {
  return Literal + (literal_words << (lc + lp));
}

static_assert(IsRep == 192 && IsRep0Long == 240 && PosSlot == 432 && SpecPos == 688 &&
              Align == 802 && LenCoder == 818 && RepLenCoder == 1332 && Literal == 1846);
static_assert(LenMid == 130 && LenHigh == 258 && len_coder_words == 514);
static_assert(properties_limit == 225 && largest_lc_plus_lp == 12);
static_assert(workspace_words(8, 4) == 3'147'574);

}  // namespace lzma
