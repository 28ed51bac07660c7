// The packer's ELF file: the raw image it carries, at the default load address and at the
// edges of every placement that startup can copy from, and the load addresses it refuses
// for a given image.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "elf/elf_wrapper.h"
#include "host/text.h"
#include "startup/layout.h"
#include "tests/packed_image.h"

namespace quendal::test {
namespace {

// The multiply and the shift bind tighter than ^, so i = 100 gives 700 ^ 3 = 703, stored as 0xbf.
// Equal bytes on each call let separately packed images be compared.
std::vector<uint8_t> kernel_bytes() {
  std::vector<uint8_t> kernel(20'000);
  for (size_t i = 0; i < kernel.size(); ++i) kernel[i] = static_cast<uint8_t>(i * 7 ^ i >> 5);
  return kernel;
}

// Each byte but the last is widened before its shift, as a promoted int would take a set top bit
// into its sign. A file that is too short throws from at().
uint32_t be32(const std::vector<uint8_t>& file, size_t at) {
  return uint32_t{file.at(at)} << 24 | uint32_t{file.at(at + 1)} << 16 |
         uint32_t{file.at(at + 2)} << 8 | file.at(at + 3);
}
// A 32-bit ELF header takes 52 bytes and a program header opens with its 4-byte type, so the
// segment's file offset is read at 56. This relies on the program header directly following the
// ELF header.
constexpr size_t p_offset_at = 52 + 4;

// What a boot loader that loads ELF files finds in P.elf packed for `load_address`.
void expect_elf_carries_the_image(const PackedImage& image, uint32_t load_address) {
  const std::vector<uint8_t> bin = read_file(image.path(".bin"));
  const std::vector<uint8_t> file = read_file(image.path(".elf"));
  const ElfImage elf = parse_elf(file, image.path(".elf"));
  EXPECT_EQ(elf.entry, load_address);
  ASSERT_EQ(elf.segments.size(), 1u);
  EXPECT_EQ(elf.segments[0].address, load_address);
  EXPECT_EQ(elf.segments[0].memory_size, bin.size());
  EXPECT_EQ(elf.segments[0].bytes, bin) << "the segment is the raw image";
  // ELF wants a segment's file offset and address to leave the same remainder by the alignment, so
  // an unaligned load address needs a shifted offset.
  EXPECT_EQ(be32(file, p_offset_at) % elf_segment_alignment, load_address % elf_segment_alignment);
  const uint32_t size = static_cast<uint32_t>(bin.size());
  // The whole map is compared below, so an extra symbol fails as a missing one does. The last
  // value is a length, not an address.
  const std::map<std::string, uint32_t> symbols = {{"startup", load_address},
                                                   {"_binary_loader_bin_start", load_address},
                                                   {"_binary_loader_bin_end", load_address + size},
                                                   {"_binary_loader_bin_size", size}};
  EXPECT_EQ(elf.symbols, symbols);
}

TEST(PackerElf, CarriesTheRawImageAtTheDefaultLoadAddress) {
  TempDir dir;
  const PackedImage image = pack_kernel(dir, kernel_bytes());
  expect_elf_carries_the_image(image, layout::load_address);
  EXPECT_NE(image.output.find(" image.elf"), std::string::npos) << image.output;
}

// The placements at their edges, for this image's copied span: accepted on the edge,
// refused one word past it.
class PlacementEdges : public ::testing::Test {
 protected:
  // Packed once and kept in statics, because each test gets a fresh fixture object. The directory
  // must outlive the image, whose files the tests read again.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    reference_ = new PackedImage(pack_kernel(*dir_, kernel_bytes()));
  }
  static void TearDownTestSuite() {
    delete reference_;
    delete dir_;
  }

  static uint32_t symbol(const char* name) { return reference_->symbol(name); }
  static uint32_t copied_span() { return symbol("bss_start") - symbol("link_base"); }

  static PackRun pack_at(const TempDir& dir, uint32_t load_address) {
    write_bytes(dir / "kernel.bin", kernel_bytes());
    return run_packer({"-o", "image", "--load-address", hex_address(load_address), "kernel.bin"},
                      dir.path());
  }

  void expect_accepted(uint32_t load_address) {
    TempDir dir;
    const PackRun run = pack_at(dir, load_address);
    ASSERT_EQ(run.status, 0) << run.output;
    PackedImage image;
    // Filling in the prefix is enough here: the checks that follow use path() alone, not the
    // symbols.
    image.prefix = dir / "image";
    expect_elf_carries_the_image(image, load_address);
    // The load address changes the ELF file alone.
    EXPECT_EQ(read_file(image.path(".bin")), read_file(reference_->path(".bin")));
  }

  void expect_refused(uint32_t load_address, const std::string& said) {
    TempDir dir;
    const PackRun run = pack_at(dir, load_address);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(said), std::string::npos) << run.output;
    EXPECT_EQ(dir.files(), std::vector<std::string>{"kernel.bin"}) << "output left behind";
  }

  static TempDir* dir_;
  static PackedImage* reference_;
};

TempDir* PlacementEdges::dir_ = nullptr;
PackedImage* PlacementEdges::reference_ = nullptr;

TEST_F(PlacementEdges, AtLinkBaseNothingIsCopied) {
  expect_accepted(symbol("link_base"));
  expect_refused(symbol("link_base") + 4, "between link_base");
}

TEST_F(PlacementEdges, CopiedSpanEndingAtLinkBase) {
  // From here the source ends exactly where the copy's destination begins. One word higher, the
  // first word written at link_base would replace the last source word before it is read.
  const uint32_t highest = symbol("link_base") - copied_span();
  expect_accepted(highest);
  expect_refused(highest + 4, "overwrite its own source");
}

TEST_F(PlacementEdges, AtBssEnd) {
  // The image starts right behind the globals; 4 bytes lower, its first word would be the last
  // word that startup clears.
  expect_accepted(symbol("bss_end"));
  expect_refused(symbol("bss_end") - 4, "between link_base");
  expect_refused(symbol("bss_start"), "between link_base");  // the clear would hit startup
}

TEST_F(PlacementEdges, NotAMultipleOf64KiB) {
  expect_accepted(0x80060004);
  expect_accepted(0x8000fffc);
}

}  // namespace
}  // namespace quendal::test
