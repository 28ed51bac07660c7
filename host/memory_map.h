// The loader's memory map: every region a boot uses, as it follows from the layout's
// build-time constants (startup/layout.h), the image's size and the payload's header. It
// is computed here alone: the link script writes its rules for the addresses behind the
// image, the packer prints and checks it, the board's write watch allows what the loader
// may write, and the tests take their bounds from it.
//
// What lies inside the image (where the entry routine ends, where the other code and the
// texts begin and end, payload_start) only the link knows: those parts come from the
// linked image's symbols, and without them the map leaves them empty at link_base.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>

#include "startup/layout.h"

namespace quendal {

// In the order of the run-time memory map, the image's own parts behind the image.
enum class RegionKind {
  kernel,
  loaded_image,  // the copied span where the boot loader placed the image
  image,
  entry_routine,
  other_code,
  texts,
  payload,
  fill,
  reserved_span,
  globals,
  stack,
  lzma_workspace,
};
constexpr size_t region_kinds = static_cast<size_t>(RegionKind::lzma_workspace) + 1;

constexpr bool is_image_part(RegionKind kind) {
  return kind >= RegionKind::entry_routine && kind <= RegionKind::payload;
}

struct Region {
  RegionKind kind = RegionKind::kernel;
  uint32_t begin = 0;
  uint64_t end = 0;  // exclusive; 64 bits so that a region may end at 2^32

  constexpr uint64_t size() const { return end - begin; }
};

// The link-time addresses behind the image, in order: each is the one before it (the first
// follows payload_end) rounded up to `alignment`, plus `distance`. The link script writes
// these rules as they stand; memory_map() computes by them.
struct AddressRule {
  const char* symbol;
  uint32_t alignment;
  uint32_t distance;
};
inline constexpr AddressRule addresses_behind_image[] = {
    {"bss_start", layout::image_end_alignment, layout::reserved_span_size},
    {"bss_end", 1, layout::globals_size},
    {"stack_top", 1, layout::stack_size},
    {"lzma_workspace", 1, 0},
};

// The eight global words from bss_start, in their fixed order.
struct GlobalWords {
  const char* name;
  uint32_t words;
};
inline constexpr GlobalWords globals[] = {
    {"payload_remaining", 1}, {"payload_cursor", 1},      {"lzma_params", 4},
    {"kernel_size", 1},       {"kernel_load_address", 1},
};

constexpr uint32_t globals_words() {
  uint32_t words = 0;
  for (const GlobalWords& global : globals) words += global.words;
  return words;
}
static_assert(globals_words() * 4 == layout::globals_size);

// What the map follows from beyond the build's constants.
struct ImageFacts {
  uint32_t image_size = 0;   // the raw image's bytes: payload_end - link_base
  uint32_t kernel_size = 0;  // the header's size as the loader reads it, its low word
  uint32_t lc = 0, lp = 0;   // the payload's properties: the workspace's size
  uint32_t load_address = layout::load_address;
};

// The image's parts, from the linked image's symbols.
struct ImageParts {
  uint32_t entry_end;
  uint32_t code_start, code_end;
  uint32_t texts_start, texts_end;
  uint32_t payload_start;
};

class MemoryMap {
 public:
  constexpr MemoryMap() = default;

  constexpr const Region& operator[](RegionKind kind) const {
    return regions_[static_cast<size_t>(kind)];
  }
  constexpr Region& operator[](RegionKind kind) { return regions_[static_cast<size_t>(kind)]; }
  // Every region, in the order of RegionKind.
  constexpr const Region* begin() const { return regions_; }
  constexpr const Region* end() const { return regions_ + region_kinds; }

  constexpr uint32_t payload_end() const {
    return static_cast<uint32_t>((*this)[RegionKind::image].end);
  }
  constexpr uint32_t bss_start() const { return (*this)[RegionKind::globals].begin; }
  constexpr uint32_t bss_end() const { return (*this)[RegionKind::stack].begin; }
  constexpr uint32_t stack_top() const { return (*this)[RegionKind::lzma_workspace].begin; }
  // What startup copies from the load address to link_base: image, fill, reserved_span.
  constexpr uint32_t copied_span() const { return bss_start() - layout::link_base; }

 private:
  Region regions_[region_kinds];
};

constexpr uint32_t align_up(uint32_t value, uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// The map without the image's parts: they are left empty at link_base.
constexpr MemoryMap memory_map(const ImageFacts& facts) {
  const uint32_t payload_end = layout::link_base + facts.image_size;
  // bss_start, bss_end, stack_top and lzma_workspace, in the rules' order.
  uint32_t behind[std::size(addresses_behind_image)] = {};
  uint32_t address = payload_end;
  for (size_t i = 0; i < std::size(behind); ++i) {
    const AddressRule& rule = addresses_behind_image[i];
    behind[i] = address = align_up(address, rule.alignment) + rule.distance;
  }
  const uint32_t bss_start = behind[0], bss_end = behind[1], stack_top = behind[2];
  const uint32_t workspace = behind[3];
  const uint32_t reserved_span = bss_start - layout::reserved_span_size;

  MemoryMap map;
  const auto set = [&map](RegionKind kind, uint32_t begin, uint64_t end) {
    map[kind] = {kind, begin, end};
  };
  set(RegionKind::kernel, layout::kernel_base, uint64_t{layout::kernel_base} + facts.kernel_size);
  set(RegionKind::loaded_image, facts.load_address,
      uint64_t{facts.load_address} + (bss_start - layout::link_base));
  set(RegionKind::image, layout::link_base, payload_end);
  for (RegionKind part : {RegionKind::entry_routine, RegionKind::other_code, RegionKind::texts,
                          RegionKind::payload})
    set(part, layout::link_base, layout::link_base);
  set(RegionKind::fill, payload_end, reserved_span);
  set(RegionKind::reserved_span, reserved_span, bss_start);
  set(RegionKind::globals, bss_start, bss_end);
  set(RegionKind::stack, bss_end, stack_top);
  set(RegionKind::lzma_workspace, workspace,
      uint64_t{workspace} + 4 * uint64_t{layout::lzma_workspace_words(facts.lc, facts.lp)});
  return map;
}

// The whole map, with the image's parts as the link placed them.
constexpr MemoryMap memory_map(const ImageFacts& facts, const ImageParts& parts) {
  MemoryMap map = memory_map(facts);
  map[RegionKind::entry_routine] = {RegionKind::entry_routine, layout::link_base, parts.entry_end};
  map[RegionKind::other_code] = {RegionKind::other_code, parts.code_start, parts.code_end};
  map[RegionKind::texts] = {RegionKind::texts, parts.texts_start, parts.texts_end};
  map[RegionKind::payload] = {RegionKind::payload, parts.payload_start, map.payload_end()};
  return map;
}

}  // namespace quendal
