// Where a whole boot's guest instructions go: startup's copy of the image and its cache
// loop over the copied span, the decoding of the kernel, the cache write-back over the
// kernel, and the whole boot from the image's first instruction to the kernel's. Marks
// on the board, set from the linked firmware's symbols, count the instructions at each
// part's first instruction; the board test of the large kernel and the board benchmark
// share them.
#pragma once

#include <cstdint>
#include <optional>

#include "board/board.h"
#include "elf/elf_image.h"

namespace quendal {

struct BootParts {
  uint64_t copy = 0;        // startup: the copy of the image to link_base
  uint64_t cache_loop = 0;  // startup: the write-back of the copied span from the caches
  uint64_t decode = 0;      // the call of lzma_decode, from its first instruction to its return
  uint64_t write_back = 0;  // the cache loop over the kernel, up to the next message
  uint64_t whole = 0;       // the boot, from the image's first instruction to the kernel's
  // What lies outside the parts above: banner, header step, messages, start-up's rest.
  uint64_t rest() const { return whole - copy - cache_loop - decode - write_back; }
};

// Marks the parts on `board` for a boot of the image linked as `debug` (the packer's
// P.debug.elf) and placed at `load_address`. Set before the boot; read after it.
class BootPartsProbe {
 public:
  BootPartsProbe(Board& board, const ElfImage& debug, uint32_t load_address);
  BootPartsProbe(const BootPartsProbe&) = delete;
  BootPartsProbe& operator=(const BootPartsProbe&) = delete;

  // The parts of a boot that reached the kernel after `whole` instructions; throws
  // std::runtime_error if a part was never reached.
  BootParts parts(uint64_t whole) const;

 private:
  struct Mark {
    std::optional<uint64_t> at;  // guest instructions when the address first ran
  };
  void mark(Board& board, uint32_t address, Mark& mark);

  Mark copy_, flush_, clear_, decode_, decoded_, write_back_, written_back_;
};

// Bytes of the image before payload_start: code, texts and their fill.
uint32_t bytes_before_payload(const ElfImage& debug);

}  // namespace quendal
