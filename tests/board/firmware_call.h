// Helpers for calling firmware routines by symbol on the emulated board.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/board.h"

namespace quendal::test {

// Where tests put the texts they hand to firmware routines: well away from any image.
constexpr uint32_t scratch_base = 0x80100000;
constexpr uint64_t call_budget = 5'000'000;

// A board with one firmware ELF loaded, and a bump allocator for test data in RAM.
class FirmwareBoard {
 public:
  explicit FirmwareBoard(const std::string& elf_path, BoardConfig config = {});

  Board& board() { return board_; }
  const ElfImage& image() const { return image_; }
  uint32_t symbol(const std::string& name) const { return image_.symbol(name); }

  // Copies `bytes` (and a terminating NUL for put_text) into scratch RAM; returns the address.
  uint32_t put_bytes(const std::string& bytes);
  uint32_t put_text(const std::string& text) { return put_bytes(text + '\0'); }

  RunResult call(const std::string& routine, const std::vector<uint32_t>& args,
                 uint64_t budget = call_budget);

 private:
  Board board_;
  ElfImage image_;
  uint32_t scratch_next_ = scratch_base;
};

// The bytes a terminal receives for `text`: every line feed followed by a carriage return.
std::string on_the_wire(const std::string& text);

}  // namespace quendal::test
