// Packing images for tests: runs the real quendal-pack in a temporary directory and hands
// back the paths of its outputs and the linked firmware's symbols and segments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "elf/elf_image.h"
#include "startup/layout.h"

namespace quendal::test {

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // The names of the files in the directory, sorted.
  std::vector<std::string> files() const;

 private:
  std::filesystem::path path_;
};

struct PackRun {
  int status = -1;
  std::string output;  // the packer's stdout and stderr
};

// Runs quendal-pack with `args` in `directory`.
PackRun run_packer(const std::vector<std::string>& args, const std::filesystem::path& directory);

struct PackedImage {
  std::filesystem::path prefix;  // the outputs are prefix + ".lzma", ".debug.elf", ...
  ElfImage debug;                // the linked firmware, at link_base
  std::string output;            // what the packer printed

  std::string path(const std::string& suffix) const { return prefix.string() + suffix; }
  uint32_t symbol(const std::string& name) const { return debug.symbol(name); }
  // The stack pointer that startup hands loader_main: below the argument area at the top.
  uint32_t stack_pointer_at_entry() const {
    return symbol("stack_top") - layout::stack_argument_area;
  }
};

// Packs `kernel` (written as <dir>/kernel.bin) under <dir>/image with extra packer
// arguments; throws std::runtime_error with the packer's output if it refuses.
PackedImage pack_kernel(const TempDir& dir, const std::vector<uint8_t>& kernel,
                        const std::vector<std::string>& args = {});
// The same with a ready payload (written as <dir>/given.lzma), given with --payload.
PackedImage pack_payload(const TempDir& dir, const std::vector<uint8_t>& payload,
                         const std::vector<std::string>& args = {});

// A 13-byte LZMA header: properties, dictionary size and uncompressed size.
std::vector<uint8_t> lzma_header(uint8_t properties, uint32_t dict_size, uint64_t size);

void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

}  // namespace quendal::test
