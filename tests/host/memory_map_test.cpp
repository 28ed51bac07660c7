// The one memory map: its addresses for the shipped image, its edge cases, and its
// agreement with the link, which places the addresses behind the image by the same rules.
#include "host/memory_map.h"

#include <gtest/gtest.h>

#include "tests/packed_image.h"

namespace quendal::test {
namespace {

// The shipped image: 1,486,429 bytes, a kernel of 4,848,108 bytes, lc 1 and lp 2.
constexpr ImageFacts shipped{1'486'429, 4'848'108, 1, 2, layout::load_address};

struct Expected {
  RegionKind kind;
  uint32_t begin;
  uint64_t end;
};

TEST(MemoryMap, ShippedImage) {
  const MemoryMap map = memory_map(shipped);
  for (const Expected& e : {
           Expected{RegionKind::kernel, 0x80060000, 0x804ff9ec},
           Expected{RegionKind::loaded_image, 0x80060000, 0x8024ae60},
           Expected{RegionKind::image, 0x80a00000, 0x80b6ae5d},
           Expected{RegionKind::fill, 0x80b6ae5d, 0x80b6ae60},
           Expected{RegionKind::reserved_span, 0x80b6ae60, 0x80beae60},
           Expected{RegionKind::globals, 0x80beae60, 0x80beae80},
           Expected{RegionKind::stack, 0x80beae80, 0x80bece80},
           Expected{RegionKind::lzma_workspace, 0x80bece80, 0x80bf4b58},
       }) {
    EXPECT_EQ(map[e.kind].kind, e.kind);
    EXPECT_EQ(map[e.kind].begin, e.begin) << static_cast<int>(e.kind);
    EXPECT_EQ(map[e.kind].end, e.end) << static_cast<int>(e.kind);
  }
  EXPECT_EQ(map.copied_span(), 0x1eae60u);
  // Without the link's symbols the image's parts are empty.
  EXPECT_EQ(map[RegionKind::payload].size(), 0u);
}

TEST(MemoryMap, LargestWorkspace) {
  ImageFacts facts = shipped;
  facts.lc = 8, facts.lp = 4;
  const Region workspace = memory_map(facts)[RegionKind::lzma_workspace];
  EXPECT_EQ(workspace.size(), 12'590'296u);
  EXPECT_EQ(workspace.end, 0x817eeb58u);
}

TEST(MemoryMap, ImageEndingOnAMultipleOfFourHasNoFill) {
  ImageFacts facts = shipped;
  facts.image_size = 1'486'428;
  const MemoryMap map = memory_map(facts);
  EXPECT_EQ(map[RegionKind::fill].size(), 0u);
  EXPECT_EQ(map.bss_start(), map.payload_end() + layout::reserved_span_size);
}

TEST(MemoryMap, LoadAddressMovesOnlyTheLoadedImage) {
  ImageFacts facts = shipped;
  facts.load_address = 0x808151a0;
  const MemoryMap moved = memory_map(facts), at_load = memory_map(shipped);
  EXPECT_EQ(moved[RegionKind::loaded_image].end, layout::link_base);
  for (const Region& region : moved)
    if (region.kind != RegionKind::loaded_image)
      EXPECT_EQ(region.begin, at_load[region.kind].begin) << static_cast<int>(region.kind);
}

// Payloads whose images end on each of the four offsets within a word: the link's
// addresses behind the image and its globals are the map's.
TEST(MemoryMap, AgreesWithTheLink) {
  TempDir dir;
  std::vector<uint8_t> payload = end_marker_payload(0x5d, 1000);
  for (int extra = 0; extra < 4; ++extra, payload.push_back(0x5a)) {
    const PackedImage image = pack_payload(dir, payload);
    const MemoryMap map = memory_map({image.symbol("payload_end") - layout::link_base, 1000, 3, 0});
    ASSERT_EQ(map.payload_end(), image.symbol("payload_end"));
    EXPECT_EQ(image.symbol("bss_start"), map.bss_start()) << extra;
    EXPECT_EQ(image.symbol("bss_end"), map.bss_end()) << extra;
    EXPECT_EQ(image.symbol("stack_top"), map.stack_top()) << extra;
    EXPECT_EQ(image.symbol("lzma_workspace"), map[RegionKind::lzma_workspace].begin) << extra;
    uint32_t address = map.bss_start();
    for (const GlobalWords& global : globals) {
      EXPECT_EQ(image.symbol(global.name), address) << global.name;
      address += 4 * global.words;
    }
    EXPECT_EQ(address, map.bss_end());
  }
}

}  // namespace
}  // namespace quendal::test
