// Whole boots for tests: kernels packed into loader images by quendal-pack, booted on the
// emulated board with the write watch set to the image's memory map.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "board/boot.h"
#include "corpora/corpora.h"
#include "tests/packed_image.h"

namespace quendal {

// Outcomes by name in test failures.
void PrintTo(Outcome outcome, std::ostream* os);

}  // namespace quendal

namespace quendal::test {

// The memory map of `image` as it was packed: from its size and its payload's header.
MemoryMap memory_map_of(const PackedImage& image);

// Packs `kernel` with the packer's defaults (and `extra` options); each name once per run.
const PackedImage& packed(const std::string& name, const std::vector<uint8_t>& kernel,
                          const std::vector<std::string>& extra = {});
// Links the given payload (the packer's --payload) made from `kernel`.
const PackedImage& packed_payload(const std::string& name, const std::vector<uint8_t>& payload,
                                  const std::vector<uint8_t>& kernel);

// A path for a test's own file, in the directory of this process's packed images.
std::string work_file(const std::string& name);

std::vector<uint8_t> demo_kernel();
// The raw image that quendal-pack makes when it is given no kernel at all.
std::vector<uint8_t> default_image();
// `size` bytes of a fixed pseudo-random pattern: a kernel that is never run.
std::vector<uint8_t> pattern_kernel(uint32_t size);

// The ranges the loader may write when it boots `image` with a header of `kernel_size`,
// `lc` and `lp` (the copied span only when it runs away from link_base).
std::vector<AddressRange> memory_map_ranges(const PackedImage& image, uint32_t kernel_size,
                                            uint32_t lc, uint32_t lp, bool copies);

// The console bytes of a boot up to the kernel: the banner lines and what follows.
std::string banner_wire();
std::string success_wire();
// The demo kernel's line for the registers it receives.
std::string demo_line_wire(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t sp,
                           uint32_t ra);

// Distinct entry values for every general register, HI and LO.
std::array<uint32_t, 32> register_patterns();
constexpr uint32_t hi_pattern = 0x48494849;
constexpr uint32_t lo_pattern = 0x4c4f4c4f;
// A boot config that enters with those patterns in every general register, HI and LO.
BootConfig patterned_config();

// RAM behind the loaded image, which startup copies into reserved_span, holds this.
constexpr uint8_t behind_image_fill = 0x5a;

// One boot of a packed image placed as a raw image at `load_address` (or loaded from an
// ELF file), with the write watch on the image's memory map unless the config gives
// its own. Patches to the image are made before boot().
struct ImageBoot {
  ImageBoot(const PackedImage& image, uint32_t load_address, BootConfig config = {});
  ImageBoot(const PackedImage& image, ElfImage loadable, BootConfig config = {});

  // Overwrites payload bytes of the placed image, from the payload's first byte.
  void patch_payload(uint32_t offset, const std::vector<uint8_t>& bytes);
  // The header's 64-bit uncompressed size.
  void patch_kernel_size(uint64_t size);

  Board& board() { return boot.board(); }

  const PackedImage& image;
  uint32_t load_address;
  bool watch_given;
  Boot boot;

 private:
  void watch_memory_map();
};

// Instruction address of the first `word` (masked by `mask`) in [begin, end) of the image.
uint32_t find_instruction(const PackedImage& image, uint32_t begin, uint32_t end, uint32_t word,
                          uint32_t mask = 0xffffffff);

}  // namespace quendal::test
