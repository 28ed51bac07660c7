// Which load addresses the packer accepts for an image: the three placements from which
// startup's copy works, and nothing else.
#include "tools/load_address.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/pack_error.h"

namespace quendal::pack {
namespace {

// The shipped image loaded at `load_address`: 1,486,429 bytes, so its copied span is
// 0x1eae60 bytes and bss_end 0x80beae80.
MemoryMap shipped(uint32_t load_address) {
  return memory_map({.image_size = 1'486'429, .kernel_size = 4'848'108, .lc = 1, .lp = 2,
                     .load_address = load_address});
}

struct LoadAddressCase {
  uint32_t load_address;
  const char* refusal;  // a part of the message, or nullptr when the address works
};

void PrintTo(const LoadAddressCase& c, std::ostream* os) {
  *os << std::hex << "0x" << c.load_address;
}

class LoadAddressCheck : public ::testing::TestWithParam<LoadAddressCase> {};

TEST_P(LoadAddressCheck, AcceptsTheWorkingPlacementsOnly) {
  const LoadAddressCase& c = GetParam();
  if (c.refusal == nullptr) {
    EXPECT_NO_THROW(check_load_address(shipped(c.load_address), "kernel.bin"));
    return;
  }
  try {
    check_load_address(shipped(c.load_address), "kernel.bin");
    ADD_FAILURE() << "accepted";
  } catch (const PackError& error) {
    const std::string message = error.what();
    EXPECT_EQ(message.rfind("kernel.bin: --load-address ", 0), 0u) << message;
    EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Placements, LoadAddressCheck,
    ::testing::Values(
        LoadAddressCase{0x80060000, nullptr},  // the ELF load
        LoadAddressCase{0x80000000, nullptr},  // KSEG0's first byte
        LoadAddressCase{0x808151a0, nullptr},  // copied span ends at link_base
        LoadAddressCase{0x80a00000, nullptr},  // link_base: nothing copied
        LoadAddressCase{0x80beae80, nullptr},  // bss_end
        LoadAddressCase{0x9fe151a0, nullptr},  // copied span ends at KSEG0's end
        LoadAddressCase{0x80060002, "not a multiple of 4"},
        LoadAddressCase{0x80060001, "not a multiple of 4"},
        LoadAddressCase{0x00060000, "not a KSEG0 address"},
        LoadAddressCase{0x7ffffffc, "not a KSEG0 address"},
        LoadAddressCase{0xa0060000, "not a KSEG0 address"},
        LoadAddressCase{0x9fe151a4, "past the end of KSEG0 at 0xa0000000"},
        LoadAddressCase{0x808151a4, "would end at 0x80a00004, past link_base 0x80a00000"},
        LoadAddressCase{0x809ffffc, "overwrite its own source"},
        LoadAddressCase{0x80a00004, "between link_base 0x80a00000 and bss_end 0x80beae80"},
        LoadAddressCase{0x80beae60, "between link_base"},  // bss_start: the clear hits startup
        LoadAddressCase{0x80beae7c, "between link_base"}));

TEST(LoadAddressCheck, RefusalNamesThePlacementsThatWork) {
  try {
    check_load_address(shipped(0x80a00004), "kernel.bin");
    FAIL() << "accepted";
  } catch (const PackError& error) {
    EXPECT_NE(std::string(error.what())
                  .find("this image loads at link_base 0x80a00000, at or below 0x808151a0 or at "
                        "or above bss_end 0x80beae80"),
              std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace quendal::pack
