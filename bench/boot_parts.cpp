/*
 * Measures a boot by noting the board's instruction count at chosen addresses and subtracting
 * neighbouring notes. The constructor finds those addresses from symbols or by searching
 * main_sequence for an instruction, and registers a callback on each. The callbacks write into
 * this object's marks while the board runs, so it must outlive the boot, and parts() is read
 * afterwards.
 */
#include "bench/boot_parts.h"

#include <stdexcept>
#include <string>

#include "startup/layout.h"

namespace quendal {
namespace {

constexpr uint32_t jal_opcode = 0x0c000000, jal_target_mask = 0x03ffffff;
constexpr uint32_t cache_opcode = 0xbc000000, opcode_mask = 0xfc000000;
constexpr uint32_t instruction_bytes = 4;
constexpr uint32_t delay_slot_bytes = 4;

// The instruction word at `address` of the linked firmware.
uint32_t word_at(const ElfImage& debug, uint32_t address) {
  for (const ElfSegment& segment : debug.segments) {
    // The whole word must lie inside the segment, so one cut off by the segment's end counts as
    // absent.
    if (address < segment.address || address + instruction_bytes > segment.address + segment.bytes.size())
      continue;
    const uint8_t* at = segment.bytes.data() + (address - segment.address);
    return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
  }
  throw std::runtime_error("no segment holds the address " + std::to_string(address));
}

// The address of the first instruction in `routine` whose word, under `mask`, is `word`.
uint32_t find_in(const ElfImage& debug, const std::string& routine, uint32_t word,
                 uint32_t mask = 0xffffffff) {
  const uint32_t begin = debug.symbol(routine);
  const uint32_t end = begin + debug.symbol_sizes.at(routine);
  for (uint32_t at = begin; at + instruction_bytes <= end; at += instruction_bytes)
    if ((word_at(debug, at) & mask) == word) return at;
  throw std::runtime_error(routine + " holds no instruction " + std::to_string(word));
}

}  // namespace

BootPartsProbe::BootPartsProbe(Board& board, const ElfImage& debug, uint32_t load_address) {
  // startup runs at the load address until its jump to loader_main.
  const auto startup_at = [&](const char* label) {
    return load_address + debug.symbol(label) - layout::link_base;
  };
  const uint32_t decode = debug.symbol("lzma_decode");
  // A jal holds bits 2 to 27 of its target: with lzma_decode at 0x80001000 the search is for
  // 0x0c000400.
  const uint32_t decode_call =
      find_in(debug, "main_sequence", jal_opcode | (decode >> 2 & jal_target_mask));
  mark(board, startup_at("copy_word"), copy_);
  mark(board, startup_at("flush_copied_span"), flush_);
  mark(board, startup_at("clear_globals"), clear_);
  mark(board, decode, decode_);
  // A jal returns behind its delay slot: a call at 0x80001000 comes back at 0x80001008.
  mark(board, decode_call + instruction_bytes + delay_slot_bytes, decoded_);
  mark(board, find_in(debug, "main_sequence", cache_opcode, opcode_mask), write_back_);
  // The write-back ends where the next message begins.
  board.on_entry(debug.symbol("console_printf"), [this](Board& b) {
    // Messages printed before the write-back find its mark empty and are passed over.
    if (write_back_.at && !written_back_.at) written_back_.at = b.executed();
  });
}

void BootPartsProbe::mark(Board& board, uint32_t address, Mark& mark) {
  board.on_entry(address, [&mark](Board& b) {
    // Later passes, as in a loop back to its label, leave the first count standing.
    if (!mark.at) mark.at = b.executed();
  });
}

BootParts BootPartsProbe::parts(uint64_t whole) const {
  for (const Mark* m : {&copy_, &flush_, &clear_, &decode_, &decoded_, &write_back_, &written_back_})
    if (!m->at) throw std::runtime_error("the boot did not reach every part");
  BootParts parts;
  parts.copy = *flush_.at - *copy_.at;
  parts.cache_loop = *clear_.at - *flush_.at;
  parts.decode = *decoded_.at - *decode_.at;
  parts.write_back = *written_back_.at - *write_back_.at;
  parts.whole = whole;
  return parts;
}

uint32_t bytes_before_payload(const ElfImage& debug) {
  return debug.symbol("payload_start") - layout::link_base;
}

}  // namespace quendal
