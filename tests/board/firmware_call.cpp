/*
 * Loads one ELF file into a board and runs its routines by name, with test data placed in RAM at
 * an address that moves up after each use.
 */
#include "tests/board/firmware_call.h"

namespace quendal::test {

FirmwareBoard::FirmwareBoard(const std::string& elf_path, BoardConfig config)
    : board_(config), image_(read_elf(elf_path)) {
  board_.load(image_);
}

uint32_t FirmwareBoard::put_bytes(const std::string& bytes) {
  const uint32_t address = scratch_next_;
  board_.write(address, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  // Adding 4 before rounding down keeps the next address aligned and leaves 1 to 4 bytes between
  // texts: 5 bytes at 0x80100000 move it to 0x80100008.
  scratch_next_ = (address + static_cast<uint32_t>(bytes.size()) + 4) & ~3u;
  return address;
}

RunResult FirmwareBoard::call(const std::string& routine, const std::vector<uint32_t>& args,
                              uint64_t budget) {
  return board_.call(symbol(routine), args, budget);
}

std::string on_the_wire(const std::string& text) {
  std::string wire;
  for (char c : text) {
    wire += c;
    if (c == '\n') wire += '\r';
  }
  return wire;
}

}  // namespace quendal::test
