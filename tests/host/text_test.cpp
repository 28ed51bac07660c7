// The number formats of the host programs, and the sizes both commands read.
#include "host/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quendal {
namespace {

struct SizeCase {
  const char* text;
  std::optional<uint64_t> size;  // nothing when the text is refused
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class SizeParsing : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeParsing, TakesDigitsAndOneBinarySuffix) {
  EXPECT_EQ(parse_size(GetParam().text), GetParam().size);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SizeParsing,
    ::testing::Values(SizeCase{"4096", 4096}, SizeCase{"0x1000", 4096}, SizeCase{"0", 0},
                      // A leading 0 is decimal: no octal.
                      SizeCase{"010", 10}, SizeCase{"064M", 64u << 20}, SizeCase{"08", 8},
                      SizeCase{"64K", 64u << 10}, SizeCase{"64KiB", 64u << 10},
                      SizeCase{"10M", 10u << 20}, SizeCase{"0xaMiB", 10u << 20},
                      SizeCase{"1G", 1u << 30}, SizeCase{"4GiB", uint64_t{4} << 30},
                      SizeCase{"18446744073709551615", UINT64_MAX},
                      SizeCase{"17179869183G", uint64_t{17179869183} << 30},
                      // Overflow, signs, blanks, other suffixes and nothing at all.
                      SizeCase{"17179869184G", std::nullopt},
                      SizeCase{"18446744073709551616", std::nullopt},
                      SizeCase{"-1", std::nullopt}, SizeCase{"+1", std::nullopt},
                      SizeCase{" 1", std::nullopt}, SizeCase{"1 M", std::nullopt},
                      SizeCase{"1k", std::nullopt}, SizeCase{"1KB", std::nullopt},
                      SizeCase{"1MM", std::nullopt}, SizeCase{"M", std::nullopt},
                      SizeCase{"0x", std::nullopt}, SizeCase{"", std::nullopt}));

TEST(SizeText, WritesTheLargestSuffixThatDividesAndReadsBack) {
  EXPECT_EQ(size_text(8u << 20), "8M");
  EXPECT_EQ(size_text(512u << 20), "512M");
  EXPECT_EQ(size_text(1536u << 20), "1536M");
  EXPECT_EQ(size_text(uint64_t{4} << 30), "4G");
  EXPECT_EQ(size_text(4096), "4K");
  EXPECT_EQ(size_text(4097), "4097");
  EXPECT_EQ(size_text(0), "0");
  for (uint64_t size : {uint64_t{0}, uint64_t{1000}, uint64_t{64} << 20, uint64_t{3} << 30})
    EXPECT_EQ(parse_size(size_text(size)), size) << size;
}

TEST(NumberText, AddressesAndSizes) {
  EXPECT_EQ(hex_address(0x80a0164c), "0x80a0164c");
  EXPECT_EQ(hex_address(0x60000), "0x00060000");
  EXPECT_EQ(hex_address(uint64_t{1} << 32), "0x100000000");
  EXPECT_EQ(with_separators(0), "0");
  EXPECT_EQ(with_separators(999), "999");
  EXPECT_EQ(with_separators(1000), "1,000");
  EXPECT_EQ(with_separators(1480721), "1,480,721");
  EXPECT_EQ(with_separators(UINT64_MAX), "18,446,744,073,709,551,615");
}

}  // namespace
}  // namespace quendal
