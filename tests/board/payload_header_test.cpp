// The payload header step's machine code, called by symbol on packed images placed at
// link_base: the split of the properties byte, the halt on a bad one, the globals it
// leaves and the order in which it writes them.
#include <gtest/gtest.h>

#include <memory>

#include "startup/layout.h"
#include "tests/board/firmware_call.h"
#include "tests/packed_image.h"

namespace quendal::test {
namespace {

constexpr uint32_t stream_length = 100;
constexpr uint64_t header_budget = 100'000;

// Globals in their order from bss_start.
struct Globals {
  uint32_t remaining, cursor, lc, lp, pb, probs, kernel_size, kernel_load_address;
};

Globals read_globals(const Board& board, uint32_t bss_start) {
  uint32_t words[8];
  for (uint32_t i = 0; i < 8; ++i) words[i] = board.read_word(bss_start + 4 * i);
  return {words[0], words[1], words[2], words[3], words[4], words[5], words[6], words[7]};
}

struct HeaderRun {
  RunResult run;
  std::string console;
  Globals after;
  std::vector<Globals> at_each_byte;        // at each entry of payload_get_byte
  std::vector<MemoryWrite> global_writes;   // every store into the globals, in order
};

// Runs payload_read_header on `image` placed at link_base with `header` written over its
// first payload bytes, the stack pointer where startup sets it, and writes allowed only to
// the globals and the stack below the argument area.
HeaderRun read_header(const PackedImage& image, const std::vector<uint8_t>& header) {
  FirmwareBoard fw(image.path(".debug.elf"));
  Board& board = fw.board();
  board.write(image.symbol("payload_start"), header);
  const uint32_t bss_start = image.symbol("bss_start"), bss_end = image.symbol("bss_end");
  const uint32_t stack_pointer = image.stack_pointer_at_entry();
  board.watch_writes({{bss_start, bss_end}, {bss_end, stack_pointer}});
  board.log_writes({bss_start, bss_end});
  HeaderRun result;
  board.on_entry(image.symbol("payload_get_byte"), [&](Board& b) {
    result.at_each_byte.push_back(read_globals(b, bss_start));
  });
  result.run = board.call(image.symbol("payload_read_header"), {}, header_budget, stack_pointer);
  result.console = board.console_text();
  result.after = read_globals(board, bss_start);
  result.global_writes = board.memory_writes();
  return result;
}

class PayloadHeader : public ::testing::Test {
 protected:
  // One linked image serves the cases: each writes its header over the image's first 13
  // payload bytes in the board's RAM (the packer refuses some of these headers, and the
  // image's stream).
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    std::vector<uint8_t> payload = lzma_header(0x5d, 1 << 20, 1000);
    payload.resize(payload.size() + stream_length, 0xa5);
    image_ = std::make_unique<PackedImage>(link_unchecked(*dir_, payload));
  }
  static void TearDownTestSuite() {
    image_.reset();
    dir_.reset();
  }

  static uint32_t symbol(const char* name) { return image_->symbol(name); }
  static HeaderRun read(const std::vector<uint8_t>& header) { return read_header(*image_, header); }

  static std::unique_ptr<TempDir> dir_;
  static std::unique_ptr<PackedImage> image_;
};

std::unique_ptr<TempDir> PayloadHeader::dir_;
std::unique_ptr<PackedImage> PayloadHeader::image_;

// ---- accepted properties ------------------------------------------------------------

struct Split {
  uint8_t properties;
  uint32_t lc, lp, pb;
};

void PrintTo(const Split& s, std::ostream* os) { *os << "properties " << int{s.properties}; }

class AcceptedProperties : public PayloadHeader, public ::testing::WithParamInterface<Split> {};

TEST_P(AcceptedProperties, SplitIntoLcLpPb) {
  const Split& s = GetParam();
  const HeaderRun r = read(lzma_header(s.properties, 0x00800000, 4'848'108));
  ASSERT_EQ(r.run.outcome, Outcome::reached_stop) << r.run.error;
  EXPECT_EQ(r.console, "");
  EXPECT_EQ(r.after.lc, s.lc);
  EXPECT_EQ(r.after.lp, s.lp);
  EXPECT_EQ(r.after.pb, s.pb);
  EXPECT_EQ(r.after.kernel_size, 4'848'108u);
  // The probs word and kernel_load_address belong to other steps.
  EXPECT_EQ(r.after.probs, 0u);
  EXPECT_EQ(r.after.kernel_load_address, 0u);
}

INSTANTIATE_TEST_SUITE_P(Bytes, AcceptedProperties,
                         ::testing::Values(Split{0, 0, 0, 0}, Split{44, 8, 4, 0},
                                           Split{45, 0, 0, 1}, Split{93, 3, 0, 2},
                                           Split{109, 1, 2, 2}, Split{200, 2, 2, 4},
                                           Split{224, 8, 4, 4}));

// ---- rejected properties ------------------------------------------------------------

class RejectedProperties : public PayloadHeader, public ::testing::WithParamInterface<int> {};

TEST_P(RejectedProperties, PrintTheMessageAndHaltAfterAllThirteenReads) {
  const uint32_t size = 0x01020304;
  const HeaderRun r = read(lzma_header(static_cast<uint8_t>(GetParam()), 0xffffffff, size));
  ASSERT_EQ(r.run.outcome, Outcome::halted) << r.run.error;
  EXPECT_EQ(r.console, on_the_wire("Incorrect LZMA stream properties!\n\nSystem halted!\n"));
  EXPECT_EQ(r.at_each_byte.size(), 13u);
  EXPECT_EQ(r.after.cursor, symbol("payload_start") + 13);
  EXPECT_EQ(r.after.kernel_size, size);
  EXPECT_EQ(r.after.lc, 0u);
  EXPECT_EQ(r.after.lp, 0u);
  EXPECT_EQ(r.after.pb, 0u);
  // The spin is system_halt's own, a few instructions into it.
  EXPECT_GT(r.run.pc, symbol("system_halt"));
  EXPECT_LT(r.run.pc, symbol("system_halt") + 32);
}

INSTANTIATE_TEST_SUITE_P(Bytes, RejectedProperties, ::testing::Values(225, 226, 255));

// ---- sizes, bounds and the order of writes ------------------------------------------

TEST_F(PayloadHeader, KeepsTheLowWordOfTheSize) {
  const HeaderRun large = read(lzma_header(0x5d, 0, (uint64_t{1} << 32) + 4'848'108));
  ASSERT_EQ(large.run.outcome, Outcome::reached_stop) << large.run.error;
  EXPECT_EQ(large.after.kernel_size, 4'848'108u);
  const HeaderRun not_given = read(lzma_header(0x5d, 0, UINT64_MAX));
  ASSERT_EQ(not_given.run.outcome, Outcome::reached_stop) << not_given.run.error;
  EXPECT_EQ(not_given.after.kernel_size, 0xffffffffu);
  const HeaderRun zero = read(lzma_header(0x5d, 0, 0));
  ASSERT_EQ(zero.run.outcome, Outcome::reached_stop) << zero.run.error;
  EXPECT_EQ(zero.after.kernel_size, 0u);
}

TEST_F(PayloadHeader, LeavesCursorAndRemainingAtTheStream) {
  const HeaderRun r = read(lzma_header(0x5d, 1 << 20, 1000));
  ASSERT_EQ(r.run.outcome, Outcome::reached_stop) << r.run.error;
  EXPECT_EQ(r.after.cursor, symbol("payload_start") + 13);
  EXPECT_EQ(r.after.remaining, stream_length);
  EXPECT_EQ(r.after.cursor + r.after.remaining, symbol("payload_end"));
}

TEST_F(PayloadHeader, WritesTheGlobalsInOrder) {
  const uint32_t size = 0xa1b2c3d4;
  const HeaderRun r = read(lzma_header(93, 0x00800000, size));
  ASSERT_EQ(r.run.outcome, Outcome::reached_stop) << r.run.error;
  const uint32_t start = symbol("payload_start");
  const uint32_t length = 13 + stream_length;

  // At each read: the cursor at the byte, the count not yet read, kernel_size only from
  // the tenth read on, lc, lp and pb still 0.
  ASSERT_EQ(r.at_each_byte.size(), 13u);
  for (uint32_t k = 0; k < 13; ++k) {
    const Globals& g = r.at_each_byte[k];
    EXPECT_EQ(g.cursor, start + k) << "byte " << k;
    EXPECT_EQ(g.remaining, length - k) << "byte " << k;
    EXPECT_EQ(g.kernel_size, k < 9 ? 0u : size) << "byte " << k;
    EXPECT_EQ(g.lc | g.lp | g.pb, 0u) << "byte " << k;
  }

  // Every store: payload_cursor, payload_remaining, then per byte remaining and cursor,
  // kernel_size after the ninth byte, then pb, lp, lc; each a whole word.
  const uint32_t remaining = symbol("payload_remaining"), cursor = symbol("payload_cursor");
  const uint32_t lc = symbol("lzma_params"), lp = lc + 4, pb = lc + 8;
  std::vector<std::pair<uint32_t, uint32_t>> expected = {{cursor, start}, {remaining, length}};
  for (uint32_t k = 0; k < 13; ++k) {
    expected.push_back({remaining, length - k - 1});
    expected.push_back({cursor, start + k + 1});
    if (k == 8) expected.push_back({symbol("kernel_size"), size});
  }
  expected.insert(expected.end(), {{pb, 2}, {lp, 0}, {lc, 3}});
  std::vector<std::pair<uint32_t, uint32_t>> stores;
  for (const MemoryWrite& w : r.global_writes) {
    EXPECT_EQ(w.size, 4u) << "store at " << std::hex << w.address;
    stores.push_back({w.address, w.value});
  }
  EXPECT_EQ(stores, expected);
}

TEST(PayloadHeaderAlone, ReadsThePackersOwnHeader) {
  TempDir dir;
  std::vector<uint8_t> kernel(70'000);
  for (size_t i = 0; i < kernel.size(); ++i) kernel[i] = static_cast<uint8_t>(i * i >> 7);
  const PackedImage image = pack_kernel(dir, kernel);
  const std::vector<uint8_t> payload = read_file(image.path(".lzma"));
  const HeaderRun r = read_header(image, {payload.begin(), payload.begin() + 13});
  ASSERT_EQ(r.run.outcome, Outcome::reached_stop) << r.run.error;
  EXPECT_EQ(r.after.lc, 1u);
  EXPECT_EQ(r.after.lp, 2u);
  EXPECT_EQ(r.after.pb, 2u);
  EXPECT_EQ(r.after.kernel_size, kernel.size());
  EXPECT_EQ(r.after.remaining, payload.size() - 13);
}

TEST(PayloadHeaderAlone, ThirteenBytePayloadLeavesNothingRemaining) {
  TempDir dir;
  const std::vector<uint8_t> header = lzma_header(0x5d, 1 << 20, 1000);
  const PackedImage image = link_unchecked(dir, header);
  ASSERT_EQ(image.symbol("payload_end") - image.symbol("payload_start"), 13u);
  const HeaderRun r = read_header(image, header);
  ASSERT_EQ(r.run.outcome, Outcome::reached_stop) << r.run.error;
  EXPECT_EQ(r.at_each_byte.size(), 13u);
  EXPECT_EQ(r.after.remaining, 0u);
  EXPECT_EQ(r.after.cursor, image.symbol("payload_end"));
  EXPECT_EQ(r.after.kernel_size, 1000u);
  EXPECT_EQ(r.after.lc, 3u);
  EXPECT_EQ(r.after.pb, 2u);
}

}  // namespace
}  // namespace quendal::test
