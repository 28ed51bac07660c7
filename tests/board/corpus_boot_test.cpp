// One whole boot of the large kernel image (tens of millions of guest instructions): its
// console, the kernel it decodes, the cache lines over the copied span and the kernel,
// and where the instructions go, printed as the boot's figures.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "startup/cache.h"
#include "tests/board/boot_fixture.h"

namespace quendal::test {
namespace {

constexpr uint32_t cache_opcode = 0xbc000000, opcode_mask = 0xfc000000;
constexpr uint32_t jal_opcode = 0x0c000000;
constexpr uint32_t corpus_last_line = 0x804ff9e0;
constexpr size_t corpus_lines = 151'504;

// The guest instruction count when the instruction at an address first runs.
class Mark {
 public:
  Mark(Board& board, uint32_t address) {
    board.on_entry(address, [this](Board& b) {
      if (!at_) at_ = b.executed();
    });
  }
  uint64_t at() const { return at_.value_or(0); }
  bool reached() const { return at_.has_value(); }

 private:
  std::optional<uint64_t> at_;
};

std::vector<uint32_t> lines_of(const std::vector<TraceEvent>& events, AddressRange where) {
  std::vector<uint32_t> lines;
  for (const TraceEvent& event : events) {
    if (event.kind != TraceEvent::Kind::cache || !where.contains(event.pc, 4)) continue;
    // Each line: Hit_Writeback_Inv_D, then Hit_Invalidate_I on the same line.
    if (event.op == cache::hit_writeback_inv_d)
      lines.push_back(event.value);
    else
      EXPECT_TRUE(event.op == cache::hit_invalidate_i && !lines.empty() && lines.back() == event.value);
  }
  return lines;
}

TEST(CorpusBoot, DecodesTheLargeKernelAndHandsOff) {
  const PackedImage& image = packed("corpus", mips_corpus());
  BootConfig config;
  config.registers = register_patterns();
  ImageBoot boot(image, layout::load_address, config);
  Board& board = boot.board();

  const auto startup_at = [&](const char* symbol) {
    return layout::load_address + image.symbol(symbol) - layout::link_base;
  };
  const uint32_t main_sequence = image.symbol("main_sequence");
  const uint32_t main_sequence_end = main_sequence + image.debug.symbol_sizes.at("main_sequence");
  const uint32_t decode_call =
      find_instruction(image, main_sequence, main_sequence_end,
                       jal_opcode | (image.symbol("lzma_decode") >> 2 & 0x03ffffff));
  const uint32_t first_cache_op =
      find_instruction(image, main_sequence, main_sequence_end, cache_opcode, opcode_mask);

  Mark copy(board, startup_at("copy_word")), flush(board, startup_at("flush_copied_span")),
      clear(board, startup_at("clear_globals")), decode(board, image.symbol("lzma_decode")),
      decoded(board, decode_call + 8), write_back(board, first_cache_op);
  std::optional<uint64_t> written_back;
  board.on_entry(image.symbol("console_printf"), [&](Board& b) {
    if (write_back.reached() && !written_back) written_back = b.executed();
  });
  const AddressRange startup = {layout::load_address,
                          layout::load_address + image.debug.symbol_sizes.at("startup")};
  board.trace(startup);
  board.trace({main_sequence, main_sequence_end});

  const RunResult result = boot.boot.boot();
  ASSERT_EQ(result.outcome, kernel_entered) << outcome_line(result, "");
  EXPECT_EQ(board.console_text(), success_wire());
  EXPECT_EQ(board.read(layout::kernel_base, static_cast<uint32_t>(image.kernel.size())),
            image.kernel);
  for (int number : {4, 5, 6, 7})
    EXPECT_EQ(board.reg(number), register_patterns()[number]) << "a" << number - 4;

  const std::vector<uint32_t> copied_lines = lines_of(board.trace_events(), startup);
  const uint32_t span_end = memory_map_of(image).bss_start() & ~(cache::line_bytes - 1);
  ASSERT_FALSE(copied_lines.empty());
  EXPECT_EQ(copied_lines.front(), layout::link_base);
  EXPECT_EQ(copied_lines.back(), span_end - cache::line_bytes);
  EXPECT_EQ(copied_lines.size(), (span_end - layout::link_base) / cache::line_bytes);

  const std::vector<uint32_t> kernel_lines =
      lines_of(board.trace_events(), {main_sequence, main_sequence_end});
  ASSERT_FALSE(kernel_lines.empty());
  EXPECT_EQ(kernel_lines.front(), layout::kernel_base);
  EXPECT_EQ(kernel_lines.back(), corpus_last_line);
  EXPECT_EQ(kernel_lines.size(), corpus_lines);

  // The figures: where the boot's guest instructions go.
  ASSERT_TRUE(copy.reached() && flush.reached() && clear.reached() && decode.reached() &&
              decoded.reached() && written_back);
  const double bytes = static_cast<double>(image.kernel.size());
  const uint64_t copy_count = flush.at() - copy.at(), cache_count = clear.at() - flush.at(),
                 decode_count = decoded.at() - decode.at(),
                 write_back_count = *written_back - write_back.at();
  std::printf(
      "corpus boot: %zu kernel bytes from a %zu-byte payload; %llu guest instructions "
      "(%.2f per output byte)\n",
      image.kernel.size(), image.raw.size() - image.payload_offset(),
      static_cast<unsigned long long>(result.instructions), result.instructions / bytes);
  const auto figure = [&](const char* part, uint64_t count) {
    std::printf("  %-12s %12llu instructions  %8.3f per output byte\n", part,
                static_cast<unsigned long long>(count), count / bytes);
    testing::Test::RecordProperty(part, std::to_string(count));
  };
  figure("copy", copy_count);
  figure("cache_loop", cache_count);
  figure("decode", decode_count);
  figure("write_back", write_back_count);
  figure("rest", result.instructions - copy_count - cache_count - decode_count - write_back_count);
}

}  // namespace
}  // namespace quendal::test
