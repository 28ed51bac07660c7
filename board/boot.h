// Booting a loader image on the emulated board: the boot loader's part (placing the image,
// setting the entry registers, jumping to its first byte), then the run from there to the
// kernel's first instruction, and how the boot ended.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "board/board.h"
#include "elf/elf_image.h"
#include "host/memory_map.h"
#include "startup/layout.h"

namespace quendal {

constexpr uint64_t default_boot_budget = 2'000'000'000;

// The regions of `map` that a boot may write, less those of the kinds in `left_out`: the
// kernel, the copied span at link_base (image, fill and reserved_span), the globals, the
// stack below its argument area and the LZMA workspace. Regions that meet become one
// range, since startup's word copy runs across the image's end into the fill.
std::vector<AddressRange> writable_ranges(const MemoryMap& map,
                                          std::initializer_list<RegionKind> left_out = {});

// A raw image placed at `load_address` and entered at its first byte.
ElfImage raw_image(std::vector<uint8_t> bytes, uint32_t load_address);
// An image file: an ELF file by its program header, otherwise a raw image.
ElfImage read_image(const std::string& path, uint32_t load_address);

// Where startup jumps: the loader_main symbol, or the target of startup's final jump.
uint32_t find_loader_main(const ElfImage& image);

// The loader's raw bytes: from the entry to the end of the entry's segment.
std::vector<uint8_t> image_bytes(const ElfImage& image);

struct BootConfig {
  BoardConfig board;
  std::array<uint32_t, 32> registers{};  // general registers at the entry ($0 stays 0)
  uint32_t hi = 0;
  uint32_t lo = 0;
  uint64_t budget = default_boot_budget;  // instructions from the entry to the kernel's
  // Where the loader may write; empty means the memory map for the largest kernel and
  // workspace that the loader accepts.
  std::vector<AddressRange> writable;
  // Whether writes outside `writable` end the boot. Without the watch the boot runs
  // faster, and a stray write goes unnoticed.
  bool watch_writes = true;
};

// A boot ends at the kernel's first instruction: its stop address.
constexpr Outcome kernel_entered = Outcome::reached_stop;

// Exit status of the boot command for each outcome.
int exit_status(Outcome outcome);

// The outcome line: how the boot ended, with the console's last message for a halt.
std::string outcome_line(const RunResult& result, const std::string& console);

// The last non-empty line of a console transcript.
std::string last_message(const std::string& console);

// One boot of one image. Traces, probes and the console sink may be added to board()
// before boot().
class Boot {
 public:
  Boot(ElfImage image, BootConfig config);

  Board& board() { return board_; }
  const ElfImage& image() const { return image_; }
  uint32_t loader_main() const { return loader_main_; }

  // Runs from the entry to loader_main and on to the kernel's first instruction. The
  // result is the run that ended the boot, with the instructions of the whole boot up to
  // the end (the kernel's first excluded).
  RunResult boot();
  // After a kernel entry: lets the kernel run, writing anywhere, until it halts.
  RunResult run_kernel(uint64_t budget);

 private:
  ElfImage image_;
  BootConfig config_;
  Board board_;
  uint32_t loader_main_ = 0;
};

}  // namespace quendal
