// The packer's ELF file booted as a boot loader that loads ELF files boots it: its one
// segment placed by its program header, entered at its entry, at the default load address
// and at the edges of the other placements that startup can copy from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/text.h"
#include "startup/layout.h"
#include "tests/board/boot_fixture.h"

namespace quendal::test {
namespace {

constexpr uint64_t kernel_budget = 1'000'000;
constexpr int a0 = 4, a3 = 7;


const PackedImage& demo_at(const std::string& name, uint32_t load_address) {
  return packed(name, demo_kernel(), {"--load-address", hex_address(load_address)});
}

// Boots the ELF file P.elf of `image` through its program header, and lets the demo
// kernel report what it received.
void expect_elf_boots(const PackedImage& image, uint32_t load_address) {
  // read_image takes an ELF file by its program header; the raw image's address is unused.
  const ElfImage elf = read_image(image.path(".elf"), 0);
  EXPECT_EQ(elf.entry, load_address);
  ASSERT_EQ(elf.segments.size(), 1u);
  EXPECT_EQ(elf.segments[0].address, load_address);
  EXPECT_EQ(elf.segments[0].bytes, image.raw);

  ImageBoot boot(image, elf, patterned_config());
  EXPECT_EQ(boot.board().read(load_address, static_cast<uint32_t>(image.raw.size())), image.raw)
      << "the board placed the segment";
  const RunResult result = boot.boot.boot();
  ASSERT_EQ(result.outcome, kernel_entered) << outcome_line(result, "");
  EXPECT_EQ(result.pc, layout::kernel_base);
  const std::string console = boot.board().console_text();
  EXPECT_EQ(console, success_wire());
  const std::string last = "Starting kernel at 80060000...\n\r\n\r";
  EXPECT_EQ(console.substr(console.size() - std::min(console.size(), last.size())), last);
  EXPECT_EQ(boot.board().read(layout::link_base, static_cast<uint32_t>(image.raw.size())),
            image.raw);

  ASSERT_EQ(boot.boot.run_kernel(kernel_budget).outcome, Outcome::halted);
  const std::array<uint32_t, 32> entry = register_patterns();
  EXPECT_EQ(boot.board().console_text(),
            success_wire() + demo_line_wire(entry[a0], entry[a0 + 1], entry[a0 + 2], entry[a3],
                                            image.stack_pointer_at_entry(),
                                            load_address + image.symbol("anchor") -
                                                layout::link_base));
}

TEST(PackedElf, BootsAtTheDefaultLoadAddress) {
  expect_elf_boots(packed("demo", demo_kernel()), layout::load_address);
}

// The raw image does not depend on the load address, so the default pack tells where
// the other placements' edges lie.
struct Placement {
  const char* name;
  uint32_t (*load_address)(const PackedImage& reference);
};

void PrintTo(const Placement& p, std::ostream* os) { *os << p.name; }

class PackedElfAt : public testing::TestWithParam<Placement> {};

TEST_P(PackedElfAt, Boots) {
  const PackedImage& reference = packed("demo", demo_kernel());
  const uint32_t load_address = GetParam().load_address(reference);
  const PackedImage& image = demo_at(GetParam().name, load_address);
  ASSERT_EQ(image.raw, reference.raw);
  expect_elf_boots(image, load_address);
}

INSTANTIATE_TEST_SUITE_P(
    Placements, PackedElfAt,
    testing::Values(
        Placement{"link_base", [](const PackedImage&) { return layout::link_base; }},
        Placement{"highest_below_link_base",
                  [](const PackedImage& r) { return layout::link_base - r.copied_span(); }},
        Placement{"bss_end", [](const PackedImage& r) { return memory_map_of(r).bss_end(); }},
        // Not a multiple of 64 KiB: the segment's file offset follows the address.
        Placement{"word_past_64k", [](const PackedImage&) { return 0x80200004u; }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quendal::test
