// Packing images for tests: runs the real quendal-pack in a temporary directory and hands
// back what it made: the paths of its outputs, the raw image, and the linked firmware's
// symbols and segments.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "elf/elf_image.h"
#include "host/lzma1.h"
#include "startup/layout.h"
#include "tests/temp_dir.h"

namespace quendal::test {

struct PackRun {
  int status = -1;
  std::string output;  // the packer's stdout and stderr
};

// Runs quendal-pack with `args` in `directory`.
PackRun run_packer(const std::vector<std::string>& args, const std::filesystem::path& directory);

// Starts quendal-pack with `args` in `directory`, its output discarded; returns its pid.
pid_t spawn_packer(const std::vector<std::string>& args, const std::filesystem::path& directory);

// A kernel (or a given payload) packed by quendal-pack.
struct PackedImage {
  std::string name;
  std::filesystem::path prefix;  // the outputs are prefix + ".lzma", ".debug.elf", ...
  std::string output;            // what the packer printed
  std::vector<uint8_t> kernel;   // what the payload decodes to
  std::vector<uint8_t> raw;      // P.bin: link_base up to payload_end
  ElfImage debug;                // P.debug.elf: the linked firmware, at link_base
  uint32_t lc = 0, lp = 0;       // from the payload's properties

  std::string path(const std::string& suffix) const { return prefix.string() + suffix; }
  uint32_t symbol(const std::string& symbol_name) const { return debug.symbol(symbol_name); }
  // Offset of payload_start in the raw image.
  uint32_t payload_offset() const { return symbol("payload_start") - layout::link_base; }
  // Bytes that startup copies: link_base up to bss_start.
  uint32_t copied_span() const { return symbol("bss_start") - layout::link_base; }
  // The stack pointer that startup hands loader_main: below the argument area at the top.
  uint32_t stack_pointer_at_entry() const {
    return symbol("stack_top") - layout::stack_argument_area;
  }
};

// Packs under <dir>/<name> with the packer's arguments `args`, and reads what it made;
// throws std::runtime_error with the packer's output if it refuses.
PackedImage pack(const TempDir& dir, const std::string& name, const std::vector<std::string>& args);

// Packs `kernel` (written as <dir>/kernel.bin) under <dir>/image with extra packer
// arguments.
PackedImage pack_kernel(const TempDir& dir, const std::vector<uint8_t>& kernel,
                        const std::vector<std::string>& args = {});
// The same with a ready payload (written as <dir>/given.lzma), given with --payload.
PackedImage pack_payload(const TempDir& dir, const std::vector<uint8_t>& payload,
                         const std::vector<std::string>& args = {});

// The firmware linked with a payload that the packer refuses (one the loader cannot
// boot), by the packer's own link step and script, for tests of the loader's answer to
// it: only the debug ELF and the raw image, under <dir>/unchecked.
PackedImage link_unchecked(const TempDir& dir, const std::vector<uint8_t>& payload);

// A payload whose stream is only the end marker, as an encoder writes it for no data, with
// `size` in its header: the loader decodes nothing and succeeds. Any properties byte
// serves, since the marker's bits use no literal or position model at position 0.
std::vector<uint8_t> end_marker_payload(uint8_t properties, uint64_t size);

}  // namespace quendal::test
