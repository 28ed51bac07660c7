// The decoder's machine code on the board: lzma_decode called by symbol on packed images
// placed at link_base, after the real payload header step, with every write outside the
// kernel region, the probs word, the stack and the workspace refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "startup/layout.h"
#include "tests/board/firmware_call.h"
#include "tests/lzma/lzma_streams.h"
#include "tests/lzma/test_encoder.h"
#include "tests/packed_image.h"

namespace quendal::test {
namespace {

// Each case packs an input, runs the firmware's header routine and then its decoder on a new
// board, and checks the status in v0 along with the output where it matters. decode_on_board is
// the common path: the corpus test hands it a normally packed kernel, while the small cases wrap
// their own streams with payload_of first. lzma_decode is called without arguments, so it depends
// on what is already in memory, and the header routine has to run before it.
constexpr uint64_t header_budget = 100'000;
constexpr uint64_t small_budget = 50'000'000;
constexpr uint64_t corpus_budget = 2'000'000'000;
constexpr uint8_t untouched = 0xA5;
constexpr uint32_t probs_offset = 12;  // the fourth word of lzma_params

struct BoardDecode {
  RunResult run;
  Bytes output;  // the kernel region, kernel_size bytes (or `look` bytes if given)
  uint32_t probs_word = 0;
  std::vector<MemoryWrite> writes;  // to the probs word and the workspace, if logged
};

// Runs payload_read_header and then lzma_decode on the packed image, as loader_main does,
// with the kernel region filled with `untouched` first. Reads back `look` bytes of it, and
// with `log` the writes to the probs word and the workspace in their order.
BoardDecode decode_on_board(const PackedImage& image, uint32_t kernel_size, uint32_t look,
                            uint32_t lc, uint32_t lp, uint64_t budget, bool log = false) {
  FirmwareBoard fw(image.path(".debug.elf"));
  Board& board = fw.board();
  board.write(layout::kernel_base, Bytes(look, untouched));
  const uint32_t bss_start = image.symbol("bss_start"), bss_end = image.symbol("bss_end");
  const uint32_t stack_pointer = image.stack_pointer_at_entry();
  const uint32_t workspace = image.symbol("lzma_workspace");
  const uint32_t params = image.symbol("lzma_params");
  board.watch_writes({{bss_start, bss_end}, {bss_end, stack_pointer}});
  const RunResult header = board.call(image.symbol("payload_read_header"), {}, header_budget,
                                      stack_pointer);
  EXPECT_EQ(header.outcome, Outcome::reached_stop) << header.error;

  board.watch_writes({{layout::kernel_base, layout::kernel_base + kernel_size},
                      {params + probs_offset, params + probs_offset + 4},
                      {bss_end, stack_pointer},
                      {workspace, workspace + 4 * layout::lzma_workspace_words(lc, lp)}});
  if (log) {
    board.log_writes({params + probs_offset, params + probs_offset + 4});
    board.log_writes({workspace, workspace + 4 * layout::lzma_workspace_words(lc, lp)});
  }
  BoardDecode result;
  result.run = board.call(image.symbol("lzma_decode"), {}, budget, stack_pointer);
  result.writes = board.memory_writes();
  result.output = board.read(layout::kernel_base, look);
  result.probs_word = board.read_word(params + probs_offset);
  return result;
}

Bytes payload_of(Properties p, uint64_t size, const Bytes& stream) {
  Bytes payload = lzma_header(static_cast<uint8_t>(lzma::properties_byte(p)), 1 << 20, size);
  payload.insert(payload.end(), stream.begin(), stream.end());
  return payload;
}

// The benchmark corpus, packed as an integrator packs a kernel (lc 1, lp 2, pb 2, 8 MiB,
// strongest preset, no marker), decodes on the board to the very input.
TEST(BoardDecode, MipsCorpusDecodesToItsInput) {
  TempDir dir;
  const Bytes corpus = mips_corpus();
  const PackedImage image = pack_kernel(dir, corpus);
  const auto size = static_cast<uint32_t>(corpus.size());
  const BoardDecode decoded = decode_on_board(image, size, size, 1, 2, corpus_budget);
  ASSERT_EQ(decoded.run.outcome, Outcome::reached_stop) << decoded.run.error;
  EXPECT_EQ(decoded.run.v0, lzma_success);
  EXPECT_EQ(decoded.probs_word, image.symbol("lzma_workspace"));
  EXPECT_TRUE(decoded.output == corpus) << "decoded kernel differs from the input";
  const double per_byte = static_cast<double>(decoded.run.instructions) / size;
  std::printf("lzma_decode on the board: %llu guest instructions for %u bytes, %.2f per byte\n",
              static_cast<unsigned long long>(decoded.run.instructions), size, per_byte);
  RecordProperty("instructions_per_output_byte", std::to_string(per_byte));
}

class BoardDecodeSmall : public ::testing::Test {
 protected:
  static BoardDecode run(Properties p, uint64_t header_size, const Bytes& stream,
                         uint32_t look) {
    TempDir dir;
    // Linked as given: some of these streams are ones the packer refuses.
    const PackedImage image = link_unchecked(dir, payload_of(p, header_size, stream));
    return decode_on_board(image, static_cast<uint32_t>(header_size), look, p.lc, p.lp,
                           small_budget);
  }
};

TEST_F(BoardDecodeSmall, EndMarkerBeforeTheSizeLeavesTheRestUntouched) {
  const Properties p{3, 0, 2};
  const Bytes data = mixed_sample(5000, 8);
  const Bytes stream = test_encoder_compress(data, p, true, 1);
  const BoardDecode decoded = run(p, data.size() + 100, stream, 5100);
  ASSERT_EQ(decoded.run.outcome, Outcome::reached_stop) << decoded.run.error;
  EXPECT_EQ(decoded.run.v0, lzma_success);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), decoded.output.begin()));
  for (size_t i = data.size(); i < decoded.output.size(); ++i)
    ASSERT_EQ(decoded.output[i], untouched) << i;
}

TEST_F(BoardDecodeSmall, LargestLiteralContextDecodes) {
  const Properties p{8, 4, 4};  // the workspace's largest size, 12,590,296 bytes
  const Bytes data = text_sample(4000, 2);
  const BoardDecode decoded = run(p, data.size(), test_encoder_compress(data, p, false, 3),
                                  static_cast<uint32_t>(data.size()));
  ASSERT_EQ(decoded.run.outcome, Outcome::reached_stop) << decoded.run.error;
  EXPECT_EQ(decoded.run.v0, lzma_success);
  EXPECT_EQ(decoded.output, data);
}

TEST_F(BoardDecodeSmall, SizeBelowTheDataCutsTheDecode) {
  const Properties p{1, 2, 2};
  const Bytes data = mips_sample(6000, 4);
  const BoardDecode decoded = run(p, 2500, test_encoder_compress(data, p, false, 5), 2600);
  ASSERT_EQ(decoded.run.outcome, Outcome::reached_stop) << decoded.run.error;
  EXPECT_EQ(decoded.run.v0, lzma_success);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 2500, decoded.output.begin()));
  for (size_t i = 2500; i < decoded.output.size(); ++i) ASSERT_EQ(decoded.output[i], untouched);
}

TEST_F(BoardDecodeSmall, DataErrors) {
  const Properties p{3, 0, 2};
  const Bytes data = mips_sample(3000, 6);
  const Bytes whole = test_encoder_compress(data, p, false, 7);
  TestEncoder short_rep_first(p);
  short_rep_first.short_rep();
  short_rep_first.literal('x');
  TestEncoder too_far(p);
  too_far.literal('a');
  too_far.match(1, 2);  // rep0 2 at out_pos 1
  const struct {
    const char* name;
    Bytes stream;
  } cases[] = {
      {"truncated stream", Bytes(whole.begin(), whole.begin() + whole.size() / 2)},
      {"four bytes", Bytes(whole.begin(), whole.begin() + 4)},
      {"short rep first", short_rep_first.finish()},
      {"distance past the output", too_far.finish()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BoardDecode decoded = run(p, data.size(), c.stream, static_cast<uint32_t>(data.size()));
    ASSERT_EQ(decoded.run.outcome, Outcome::reached_stop) << decoded.run.error;
    EXPECT_EQ(decoded.run.v0, lzma_data_error);
  }
}

// The decoder's set-up in its order: the probs word first, with the workspace's address,
// then every word of the workspace once, in ascending order, with its starting value;
// a stream of four bytes then fails in rc_init, which reads no further.
TEST(BoardDecodeSetUp, StoresTheProbsWordThenFillsTheWorkspaceInOrder) {
  const Properties p{0, 0, 0};
  TempDir dir;
  const PackedImage image = link_unchecked(dir, payload_of(p, 100, Bytes(4, 0)));
  const BoardDecode decoded = decode_on_board(image, 100, 100, p.lc, p.lp, small_budget, true);
  ASSERT_EQ(decoded.run.outcome, Outcome::reached_stop) << decoded.run.error;
  EXPECT_EQ(decoded.run.v0, lzma_data_error);
  const uint32_t workspace = image.symbol("lzma_workspace");
  const uint32_t words = lzma::workspace_words(p.lc, p.lp);
  ASSERT_EQ(decoded.writes.size(), 1 + words);
  EXPECT_EQ(decoded.writes[0].address, image.symbol("lzma_params") + probs_offset);
  EXPECT_EQ(decoded.writes[0].value, workspace);
  for (uint32_t i = 0; i < words; ++i) {
    const MemoryWrite& write = decoded.writes[1 + i];
    ASSERT_EQ(write.address, workspace + 4 * i) << "word " << i;
    ASSERT_EQ(write.size, 4u) << "word " << i;
    ASSERT_EQ(write.value, 1024u) << "word " << i;
  }
}

}  // namespace
}  // namespace quendal::test
