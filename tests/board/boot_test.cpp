// Whole boots of packed images on the emulated board: startup, loader_main and the
// hand-off, as the real machine code runs them. Every boot runs under the write watch on
// the image's memory map.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdio>
#include <optional>

#include "host/lzma1.h"
#include "startup/cache.h"
#include "startup/cp0.h"
#include "tests/board/boot_fixture.h"
#include "tests/board/firmware_call.h"
#include "tools/run_tool.h"

namespace quendal::test {
namespace {

// Register numbers index BootConfig::registers, Registers::gpr and board.reg alike. The registers
// between the named ones are written as sums, so a0 + 1 is a1 and s0 + 6 is s6.
constexpr int at = 1, a0 = 4, a3 = 7, t0 = 8, t1 = 9, t3 = 11, s0 = 16, s7 = 23, k0 = 26, k1 = 27,
              gp = 28, sp = 29, fp = 30, ra = 31;
// Seventy instructions are 280 bytes (0x118). The tests use this figure both for the symbol's size
// and as the upper bound on the pc of startup's coprocessor writes.
constexpr uint32_t startup_instructions = 70;
// Bound on the instructions a kernel may run after its entry, so a kernel that never halts ends in
// a failed outcome check and not in a hung test.
constexpr uint32_t kernel_budget = 1'000'000;

// Coprocessor 0 register numbers as an mtc0 instruction encodes them; they are compared with the
// op of a traced mtc0 event.
constexpr uint32_t cp0_count = 9, cp0_compare = 11, cp0_status = 12, cp0_cause = 13,
                   cp0_config = 16, cp0_watchlo = 18, cp0_watchhi = 19;
// The encoding of mfc0 t0, Config. cp0_writes searches startup for this exact word, so reading
// Config into another register there would need a new value here.
constexpr uint32_t mfc0_t0_config = 0x40088000;

// A snapshot by value, so it still holds the state of one moment after the board has run on.
// gpr[0] is the hard-wired zero, which is why the comparisons below start at register 1.
struct Registers {
  std::array<uint32_t, 32> gpr{};
  uint32_t hi = 0, lo = 0;
};

// Reads the board as it stands now. It is called both after a run has stopped and from inside an
// on_entry hook, where it catches the state at that instruction.
Registers registers(Board& board) {
  Registers r;
  for (int number = 0; number < 32; ++number) r.gpr[number] = board.reg(number);
  r.hi = board.uc_reg(UC_MIPS_REG_HI);
  r.lo = board.uc_reg(UC_MIPS_REG_LO);
  return r;
}


// The image is shared by the tests that use it and is const: a test changes the copy placed in its
// own board's RAM, or a copy of the bytes, not this object.
const PackedImage& demo() { return packed("demo", demo_kernel()); }

uint32_t startup_size(const PackedImage& image) { return image.debug.symbol_sizes.at("startup"); }
// The run address in the placed image of a symbol of startup's.
uint32_t run_address(const ImageBoot& boot, const std::string& symbol) {
  // Symbols carry linked addresses, but startup first executes wherever the image was placed, so
  // its labels have to be moved by the distance between the two. Placed at link_base the distance
  // is zero and the result is the linked address itself.
  return boot.load_address + boot.image.symbol(symbol) - layout::link_base;
}
// The linked code after startup: every routine that runs at link_base.
AddressRange linked_code(const PackedImage& image) {
  // Starts at the zero words behind startup and stops before the payload, whose compressed bytes
  // could match an instruction encoding by chance.
  return {layout::link_base + startup_size(image), image.symbol("payload_start")};
}

// Selects by the address of the instruction that caused the event, not by the cache line or
// register it acted on. The order of execution is kept, which the callers rely on when they pair
// events or compare sequences.
std::vector<TraceEvent> events_of(const Board& board, TraceEvent::Kind kind, AddressRange where) {
  std::vector<TraceEvent> found;
  for (const TraceEvent& event : board.trace_events())
    if (event.kind == kind && where.contains(event.pc, 4)) found.push_back(event);
  return found;
}

// The lines of a run of cache events, which must come in pairs (Hit_Writeback_Inv_D, then
// Hit_Invalidate_I on the same line) on ascending lines.
std::vector<uint32_t> flushed_lines(const std::vector<TraceEvent>& cache_events) {
  std::vector<uint32_t> lines;
  // An empty run passes this check and returns no lines, so callers assert that the result is not
  // empty before they use front() or back().
  EXPECT_EQ(cache_events.size() % 2, 0u);
  // The bound i + 1 keeps an unpaired last event from being read past the end; the parity check
  // above has already reported it.
  for (size_t i = 0; i + 1 < cache_events.size(); i += 2) {
    const TraceEvent &data = cache_events[i], &instruction = cache_events[i + 1];
    EXPECT_EQ(data.op, cache::hit_writeback_inv_d) << "line " << i / 2;
    EXPECT_EQ(instruction.op, cache::hit_invalidate_i) << "line " << i / 2;
    EXPECT_EQ(data.value, instruction.value) << "line " << i / 2;
    if (!lines.empty()) EXPECT_EQ(data.value, lines.back() + cache::line_bytes) << "line " << i / 2;
    lines.push_back(data.value);
    // One failure stops the walk, since a single slip would otherwise be reported again for
    // thousands of lines. HasFailure covers the whole test, so an earlier failure also ends the
    // walk after the first pair.
    if (testing::Test::HasFailure()) break;
  }
  return lines;
}

// Reads as many bytes as the original kernel has, not as many as the header declares; the two
// differ in the tests that alter the header's size.
std::vector<uint8_t> kernel_in_ram(Board& board, const PackedImage& image) {
  return board.read(layout::kernel_base, static_cast<uint32_t>(image.kernel.size()));
}

// ---- the entry routine as built ------------------------------------------------------

TEST(Startup, IsSeventyInstructionsFollowedByTwoZeroWords) {
  const PackedImage& image = demo();
  EXPECT_EQ(image.symbol("startup"), layout::link_base);
  ASSERT_EQ(startup_size(image), startup_instructions * 4);
  // The two words lie at offsets 280 and 284 of the raw image, which begins with startup because
  // startup is linked at link_base.
  for (uint32_t offset : {startup_size(image), startup_size(image) + 4}) {
    EXPECT_EQ(std::vector<uint8_t>(image.raw.begin() + offset, image.raw.begin() + offset + 4),
              std::vector<uint8_t>(4, 0))
        << "offset " << offset;
  }
  // The other code begins right behind the two words, at the next multiple of 16.
  uint32_t next = UINT32_MAX;
  // Finds the lowest symbol above startup's end. Symbols of size zero are skipped, as they are
  // mere labels and not the start of a routine or object.
  for (const auto& [name, address] : image.debug.symbols)
    if (address > layout::link_base + startup_size(image) && address < next &&
        image.debug.symbol_sizes.at(name) > 0)
      next = address;
  // 280 + 8 = 288, which is 18 * 16, so the two zero words are exactly the padding up to the next
  // multiple of 16.
  EXPECT_EQ(next, layout::link_base + startup_size(image) + 8);
}

TEST(LinkedCode, HasNoHazardBarrierOrSync) {
  // The write-back over the kernel is followed by nothing but the message and the jump.
  const PackedImage& image = demo();
  const AddressRange code = linked_code(image);
  for (uint32_t address = code.begin; address < code.end; address += 4) {
    const size_t offset = address - layout::link_base;
    // The image is big-endian, so the byte at the lowest address becomes the top byte of the
    // instruction word.
    const uint32_t word = uint32_t{image.raw[offset]} << 24 | image.raw[offset + 1] << 16 |
                          image.raw[offset + 2] << 8 | image.raw[offset + 3];
    EXPECT_NE(word, 0x0000000fu) << "sync at " << std::hex << address;
    EXPECT_NE(word, 0x000000c0u) << "ehb at " << std::hex << address;
    // The mask drops the five bits of the source register, so a jr.hb through any register is
    // found. The two checks above compare whole words because those encodings have no register
    // field.
    EXPECT_NE(word & 0xfc1fffff, 0x00000408u) << "jr.hb at " << std::hex << address;
  }
}

TEST(DemoKernel, IsWhatThePackerPacksWhenGivenNoKernel) { EXPECT_EQ(default_image(), demo().raw); }

// With the sum the build stored behind it changed, the demo kernel reports itself damaged.
TEST(DemoKernel, TellsADamagedCopyOfItself) {
  const PackedImage& image = demo();
  ImageBoot boot(image, layout::load_address);
  ASSERT_EQ(boot.boot.boot().outcome, kernel_entered);
  // The sum is the last word of the kernel, hence the kernel's size less 4.
  const uint32_t stored = layout::kernel_base + static_cast<uint32_t>(image.kernel.size()) - 4;
  // The change is made between the entry and the kernel's first instruction: the loader has
  // finished decoding, so nothing overwrites it, and the kernel has not yet summed itself.
  // Flipping one bit guarantees a different value whatever the sum was.
  boot.board().write_word(stored, boot.board().read_word(stored) ^ 1);
  EXPECT_EQ(boot.boot.run_kernel(kernel_budget).outcome, Outcome::halted);
  EXPECT_TRUE(boot.board().console_text().ends_with(on_the_wire(" checksum bad\n")))
      << boot.board().console_text();
}

// ---- transcripts -------------------------------------------------------------------

TEST(Boot, DemoKernelReceivesTheBootArgumentsAndFindsItselfIntact) {
  const PackedImage& image = demo();
  BootConfig config;
  // Four values that differ from each other, some with the top bit set, so that swapped, lost or
  // truncated arguments would show in the kernel's line.
  config.registers[a0] = 0x00000001;
  config.registers[a0 + 1] = 0x80001000;
  config.registers[a0 + 2] = 0xfffffffe;
  config.registers[a3] = 0x5555aaaa;
  ImageBoot boot(image, layout::load_address, config);
  const RunResult result = boot.boot.boot();
  ASSERT_EQ(result.outcome, kernel_entered) << result.error;
  EXPECT_EQ(boot.board().console_text(), success_wire());
  EXPECT_EQ(kernel_in_ram(boot.board(), image), image.kernel);

  // boot() stops at the kernel's entry and run_kernel carries on from there, so the console
  // checked above holds the loader's text alone, and the one below has the kernel's line added.
  EXPECT_EQ(boot.boot.run_kernel(kernel_budget).outcome, Outcome::halted);
  // The expected ra is the address of anchor where startup ran, not where it is linked: ra keeps
  // its value from startup through the loader into the kernel.
  EXPECT_EQ(
      boot.board().console_text(),
      success_wire() + demo_line_wire(0x00000001, 0x80001000, 0xfffffffe, 0x5555aaaa,
                                      image.stack_pointer_at_entry(), run_address(boot, "anchor")));
}

// A boot that ends in system_halt: the exact console, and neither a cache operation nor
// a jump after startup.
struct HaltCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table capture nothing; what they need of the
  // image they take from the ImageBoot they are given.
  void (*patch)(ImageBoot&);
  const char* after_banner;
};

void PrintTo(const HaltCase& c, std::ostream* os) { *os << c.name; }

// The cases sit on the edges of the two header checks. 2^32 has a low word of 0 and is refused
// like a size of 0, while all ones has a low word far above kernel_limit. The last case passes
// both checks and fails only in the decoder, so its text begins with the decompression message.
const HaltCase halt_cases[] = {
    {"properties_225",
     [](ImageBoot& b) { b.patch_payload(0, {static_cast<uint8_t>(lzma::properties_limit)}); },
     "Incorrect LZMA stream properties!\n\nSystem halted!\n"},
    {"properties_255", [](ImageBoot& b) { b.patch_payload(0, {255}); },
     "Incorrect LZMA stream properties!\n\nSystem halted!\n"},
    {"kernel_size_0", [](ImageBoot& b) { b.patch_kernel_size(0); },
     "Incorrect kernel size!\n\nSystem halted!\n"},
    {"kernel_size_low_word_0", [](ImageBoot& b) { b.patch_kernel_size(uint64_t{1} << 32); },
     "Incorrect kernel size!\n\nSystem halted!\n"},
    {"kernel_size_over_limit", [](ImageBoot& b) { b.patch_kernel_size(layout::kernel_limit + 1); },
     "Incorrect kernel size!\n\nSystem halted!\n"},
    {"kernel_size_all_ones", [](ImageBoot& b) { b.patch_kernel_size(UINT64_MAX); },
     "Incorrect kernel size!\n\nSystem halted!\n"},
    // The header claims twice the kernel: the stream runs out before that many bytes.
    {"stream_shorter_than_the_size",
     [](ImageBoot& b) { b.patch_kernel_size(2 * b.image.kernel.size()); },
     "Decompressing kernel... failed, data error!\n\nSystem halted!\n"},
};

class Halts : public testing::TestWithParam<HaltCase> {};

TEST_P(Halts, WithTheExactMessagesAndNoWriteBackOrJump) {
  const HaltCase& c = GetParam();
  const PackedImage& image = demo();
  ImageBoot boot(image, layout::load_address);
  // The patch must come after the image is placed and before boot(), since it alters the payload
  // in the board's RAM.
  c.patch(boot);
  boot.board().trace(linked_code(image));
  const RunResult result = boot.boot.boot();
  EXPECT_EQ(result.outcome, Outcome::halted) << outcome_line(result, "");
  EXPECT_EQ(boot.board().console_text(), banner_wire() + on_the_wire(c.after_banner));
  EXPECT_TRUE(boot.board().trace_events().empty());
  // The main sequence stores this global before it examines the header, so it is set even when the
  // header is refused.
  EXPECT_EQ(boot.board().read_word(image.symbol("kernel_load_address")), layout::kernel_base);
}

INSTANTIATE_TEST_SUITE_P(Boot, Halts, testing::ValuesIn(halt_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// startup's clear, eight zero words in order; then kernel_load_address is the first global
// that the main sequence writes, before the header step's payload_cursor.
TEST(Boot, ClearsTheGlobalsThenWritesKernelLoadAddressFirst) {
  const PackedImage& image = demo();
  const MemoryMap map = memory_map_of(image);
  ImageBoot boot(image, layout::load_address);
  // Only stores into the globals are logged, so the indexes below count from startup's first
  // clearing store.
  boot.board().log_writes({map.bss_start(), map.bss_end()});
  ASSERT_EQ(boot.boot.boot().outcome, kernel_entered);
  const std::vector<MemoryWrite>& writes = boot.board().memory_writes();
  const uint32_t words = layout::globals_size / 4;
  // Guards the highest index used below. With eight words, writes 0 to 7 are the clear, 8 is
  // kernel_load_address and 9 is payload_cursor, so at least ten entries are needed.
  ASSERT_GT(writes.size(), words + 1);
  for (uint32_t i = 0; i < words; ++i) {
    EXPECT_EQ(writes[i].address, map.bss_start() + 4 * i) << "store " << i;
    EXPECT_EQ(writes[i].value, 0u) << "store " << i;
  }
  EXPECT_EQ(writes[words].address, image.symbol("kernel_load_address"));
  EXPECT_EQ(writes[words].value, layout::kernel_base);
  EXPECT_EQ(writes[words + 1].address, image.symbol("payload_cursor"));
}

// ---- registers ---------------------------------------------------------------------

TEST(Boot, LoaderMainFindsEveryRegisterButStartupsScratchAsTheBootLoaderLeftIt) {
  const PackedImage& image = demo();
  const MemoryMap map = memory_map_of(image);
  ImageBoot boot(image, layout::load_address, patterned_config());
  // Taken before the run, so the comparison at loader_main is against what was placed and not
  // against whatever the source area holds by then.
  const std::vector<uint8_t> source = boot.board().read(layout::load_address, image.copied_span());
  // The globals and the word behind them hold a pattern that startup must clear, and not
  // clear, respectively.
  boot.board().write(map.bss_start(), std::vector<uint8_t>(layout::globals_size + 4, 0xee));
  std::optional<Registers> seen;
  bool globals_clear = false, word_behind_kept = false, copied = false;
  // The state has to be caught at loader_main's first instruction, because the loader goes on to
  // use these registers and globals itself.
  boot.board().on_entry(boot.boot.loader_main(), [&](Board& board) {
    // Keeps the first arrival, should the address be reached again.
    if (seen) return;
    seen = registers(board);
    globals_clear = board.read(map.bss_start(), layout::globals_size) ==
                    std::vector<uint8_t>(layout::globals_size, 0);
    word_behind_kept = board.read_word(map.bss_end()) == 0xeeeeeeee;
    copied = board.read(layout::link_base, image.copied_span()) == source;
  });
  ASSERT_EQ(boot.boot.boot().outcome, kernel_entered);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(globals_clear);
  EXPECT_TRUE(word_behind_kept);
  EXPECT_TRUE(copied);
  const std::array<uint32_t, 32> entry = register_patterns();
  for (int number = 1; number < 32; ++number) {
    // The registers startup may change: at, t0 to t3, sp and ra. The last two have defined values
    // of their own and are checked below the loop.
    if (number == at || (number >= t0 && number <= t3) || number == sp || number == ra) continue;
    EXPECT_EQ(seen->gpr[number], entry[number]) << "register " << number;
  }
  EXPECT_EQ(seen->hi, hi_pattern);
  EXPECT_EQ(seen->lo, lo_pattern);
  EXPECT_EQ(seen->gpr[sp], image.stack_pointer_at_entry());
  EXPECT_EQ(seen->gpr[ra], run_address(boot, "anchor"));
}

TEST(Boot, KernelReceivesTheHandOffRegisters) {
  const PackedImage& image = demo();
  ImageBoot boot(image, layout::load_address, patterned_config());
  const RunResult result = boot.boot.boot();
  ASSERT_EQ(result.outcome, kernel_entered) << result.error;
  ASSERT_EQ(boot.board().uc_reg(UC_MIPS_REG_PC), layout::kernel_base);
  const Registers at_kernel = registers(boot.board());
  const std::array<uint32_t, 32> entry = register_patterns();
  // The arguments, the saved registers, gp, fp, k0 and k1 must hold the boot loader's values.
  // Registers missing from the list, such as v0 or the temporaries, are simply not checked here.
  for (int number : {a0, a0 + 1, a0 + 2, a3, s0, s0 + 1, s0 + 2, s0 + 3, s0 + 4, s0 + 5, s0 + 6, s7,
                     fp, gp, k0, k1})
    EXPECT_EQ(at_kernel.gpr[number], entry[number]) << "register " << number;
  EXPECT_EQ(at_kernel.gpr[sp], image.stack_pointer_at_entry());
  EXPECT_EQ(at_kernel.gpr[ra], run_address(boot, "anchor"));
  // Coprocessor 0 as startup left it: interrupts off, kernel mode.
  EXPECT_EQ(boot.board().uc_reg(UC_MIPS_REG_CP0_STATUS) & 0x1f, 0u);
}

// ---- coprocessor 0 -----------------------------------------------------------------

std::vector<TraceEvent> cp0_writes(const BootConfig& config,
                                   std::optional<uint32_t> config_read = std::nullopt) {
  const PackedImage& image = demo();
  ImageBoot boot(image, layout::load_address, config);
  boot.board().trace({layout::load_address, layout::load_address + startup_size(image)});
  // The code behind startup is traced too, so a coprocessor write made later in the loader would
  // also appear in the result and upset the count in the order test.
  boot.board().trace(linked_code(image));
  if (config_read) {
    // Unicorn's 4Kc always reads Config as 0x80008082: the value the routine works on
    // is put into t0 right after its read.
    const uint32_t read = find_instruction(image, layout::link_base,
                                           layout::link_base + startup_size(image), mfc0_t0_config);
    // The search gives a linked address, while startup runs at load_address, hence the shift. The
    // further 4 bytes put the hook on the instruction after the read; one step earlier, the read
    // itself would overwrite the value set here.
    boot.board().on_entry(read - layout::link_base + layout::load_address + 4,
                          [value = *config_read](Board& board) { board.set_reg(t0, value); });
  }
  const RunResult result = boot.boot.boot();
  EXPECT_EQ(result.outcome, kernel_entered) << result.error;
  return events_of(boot.board(), TraceEvent::Kind::mtc0, {0, 0xffffffff});
}

// Returns the first write to the register. When there is none it records a failure and returns 0,
// so the caller's comparison still has a value to work with.
uint32_t written(const std::vector<TraceEvent>& writes, uint32_t cp0_register) {
  for (const TraceEvent& event : writes)
    if (event.op == cp0_register) return event.value;
  ADD_FAILURE() << "no write of CP0 register " << cp0_register;
  return 0;
}

TEST(Startup, WritesCoprocessor0OnceEachInItsOrder) {
  const std::vector<TraceEvent> writes = cp0_writes({});
  const std::vector<uint32_t> order = {cp0_watchlo, cp0_watchhi, cp0_cause,  cp0_status,
                                       cp0_config,  cp0_count,   cp0_compare};
  ASSERT_EQ(writes.size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(writes[i].op, order[i]) << "write " << i;
    EXPECT_LT(writes[i].pc, layout::load_address + startup_instructions * 4) << "write " << i;
    // Status and Config are computed from their old values and have parameterized tests of their
    // own; the other five registers are simply zeroed.
    if (order[i] != cp0_status && order[i] != cp0_config) EXPECT_EQ(writes[i].value, 0u);
  }
}

// The register's value before startup and the value startup must write for it.
struct Cp0Case {
  uint32_t before, after;
};

// Names a case after its starting value, for example from_0000ff13; the values within one suite
// must therefore differ, as gtest requires unique names.
std::string cp0_case_name(const testing::TestParamInfo<Cp0Case>& info) {
  char name[32];
  std::snprintf(name, sizeof name, "from_%08x", info.param.before);
  return name;
}

class StatusWrite : public testing::TestWithParam<Cp0Case> {};

TEST_P(StatusWrite, SetsCu0AndClearsTheModeAndInterruptBits) {
  BootConfig config;
  config.board.status = GetParam().before;
  // Startup sets bit 28 (CU0) and clears the low five bits, leaving the rest. From 0x0000ff13 the
  // low bits 0x13 go and the interrupt mask 0xff00 stays, giving 0x1000ff00. From 0x00400004 ERL
  // goes and BEV stays.
  EXPECT_EQ(written(cp0_writes(config), cp0_status), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Startup, StatusWrite,
                         testing::Values(Cp0Case{0x00400004, 0x10400000},
                                         Cp0Case{0x0000ff13, 0x1000ff00},
                                         Cp0Case{0xf0400000, 0xf0400000},
                                         Cp0Case{0x00000000, 0x10000000}),
                         cp0_case_name);

class ConfigWrite : public testing::TestWithParam<Cp0Case> {};

TEST_P(ConfigWrite, MakesKseg0CachedWriteBack) {
  // The low three bits of Config (K0) must be replaced, not merely added to: 2 becomes 3 either
  // way, but 7 would stay 7 if 3 were only ORed in. The other bits have to come through unchanged.
  EXPECT_EQ(written(cp0_writes({}, GetParam().before), cp0_config), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Startup, ConfigWrite,
                         testing::Values(Cp0Case{0x80008082, 0x80008083},
                                         Cp0Case{0x80008087, 0x80008083},
                                         Cp0Case{0x80008083, 0x80008083}),
                         cp0_case_name);

TEST(Startup, ConfigAsTheBoardReadsIt) {
  // Runs without the substituted value, so the real path from the read of Config to its write is
  // tested as well.
  EXPECT_EQ(written(cp0_writes({}), cp0_config), 0x80008083u);
}

// ---- cache operations --------------------------------------------------------------

// startup's lines over the copied span: link_base up to bss_start with its low five bits
// cleared, that end excluded; then one sync. Images of several sizes move bss_start
// about, off a line boundary too.
TEST(Startup, FlushesTheCopiedSpanLineByLineThenSyncsOnce) {
  bool off_line_boundary = false;
  for (uint32_t size : {1u, 33u, 1000u}) {
    const PackedImage& image = packed("pattern-" + std::to_string(size), pattern_kernel(size));
    SCOPED_TRACE(image.name);
    // Remembers whether some image really ended off a boundary; without one, the rounding of the
    // end would go untested while every check passed.
    off_line_boundary |= memory_map_of(image).bss_start() % cache::line_bytes != 0;
    ImageBoot boot(image, layout::load_address);
    const AddressRange startup = {layout::load_address, layout::load_address + startup_size(image)};
    boot.board().trace(startup);
    ASSERT_EQ(boot.boot.boot().outcome, kernel_entered);
    const std::vector<uint32_t> lines =
        flushed_lines(events_of(boot.board(), TraceEvent::Kind::cache, startup));
    // Rounds down to a 32-byte line. A bss_start ending in 0x34 gives an end in 0x20, so the last
    // line flushed begins 32 bytes below that.
    const uint32_t end = memory_map_of(image).bss_start() & ~(cache::line_bytes - 1);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), layout::link_base);
    EXPECT_EQ(lines.back(), end - cache::line_bytes);
    EXPECT_EQ(lines.size(), (end - layout::link_base) / cache::line_bytes);
    const std::vector<TraceEvent>& events = boot.board().trace_events();
    ASSERT_FALSE(events.empty());
    // The sync must come after the cache operations. As the last traced event of startup, with
    // just one sync in total, it cannot stand before or among them.
    EXPECT_EQ(events.back().kind, TraceEvent::Kind::sync);
    EXPECT_EQ(events_of(boot.board(), TraceEvent::Kind::sync, startup).size(), 1u);
  }
  EXPECT_TRUE(off_line_boundary) << "no image put bss_start off a line boundary";
}

// A kernel size with the address of the last line and the number of lines its write-back must
// reach.
struct WriteBackCase {
  uint32_t kernel_size;
  uint32_t last_line;
  size_t lines;
};

class KernelWriteBack : public testing::TestWithParam<WriteBackCase> {};

// Every line holding a byte of the kernel, nothing after the loop but the message.
TEST_P(KernelWriteBack, CoversEveryLineOfTheKernel) {
  const WriteBackCase& c = GetParam();
  const PackedImage& image =
      packed("kernel-" + std::to_string(c.kernel_size), pattern_kernel(c.kernel_size));
  ImageBoot boot(image, layout::load_address);
  const AddressRange code = linked_code(image);
  // Startup is left out of the trace, so its own cache operations over the copied span do not mix
  // with the write-back of the kernel.
  boot.board().trace(code);
  ASSERT_EQ(boot.boot.boot().outcome, kernel_entered);
  EXPECT_EQ(boot.board().console_text(), success_wire());
  const std::vector<uint32_t> lines =
      flushed_lines(events_of(boot.board(), TraceEvent::Kind::cache, code));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), layout::kernel_base);
  EXPECT_EQ(lines.back(), c.last_line);
  EXPECT_EQ(lines.size(), c.lines);
  EXPECT_TRUE(events_of(boot.board(), TraceEvent::Kind::sync, code).empty());
  EXPECT_EQ(kernel_in_ram(boot.board(), image), image.kernel);
}

// 32 bytes fill one line exactly; the 33rd byte lies at 0x80060020 and brings in a second line.
// Size 1 shows that a part of a line counts as a whole one.
INSTANTIATE_TEST_SUITE_P(Boot, KernelWriteBack,
                         testing::Values(WriteBackCase{1, 0x80060000, 1},
                                         WriteBackCase{32, 0x80060000, 1},
                                         WriteBackCase{33, 0x80060020, 2}),
                         [](const auto& info) {
                           return "kernel_size_" + std::to_string(info.param.kernel_size);
                         });

// The largest kernel the loader takes ends right below link_base: decoded and written
// back up to the line below it, with the running loader untouched.
TEST(Boot, KernelOfKernelLimitBytesEndsBelowTheLoader) {
  const std::vector<uint8_t> kernel(layout::kernel_limit, 0);
  const PackedImage& image = packed("kernel-limit", kernel);
  ImageBoot boot(image, layout::load_address);
  // Only the routine that issues the write-back is traced here, by its start and its symbol size,
  // and not the whole of the linked code.
  const AddressRange main_sequence = {
      image.symbol("main_sequence"),
      image.symbol("main_sequence") + image.debug.symbol_sizes.at("main_sequence")};
  boot.board().trace(main_sequence);
  const RunResult result = boot.boot.boot();
  ASSERT_EQ(result.outcome, kernel_entered) << outcome_line(result, "");
  const std::vector<uint32_t> lines =
      flushed_lines(events_of(boot.board(), TraceEvent::Kind::cache, main_sequence));
  ASSERT_FALSE(lines.empty());
  // The line at 0x809fffe0 ends at 0x80a00000, which is link_base. From 0x80060000 up to there are
  // 0x9a0000 bytes, and divided by 32 that makes 315,392 lines.
  EXPECT_EQ(lines.back(), 0x809fffe0u);
  EXPECT_EQ(lines.size(), 315'392u);
  // Checks the loader's code and payload after the boot: a decoder or a write-back loop running
  // one step too far would have hit the first bytes at link_base.
  EXPECT_EQ(boot.board().read(layout::link_base, static_cast<uint32_t>(image.raw.size())),
            image.raw);
  EXPECT_EQ(kernel_in_ram(boot.board(), image), kernel);
}

// A stream that ends in its end marker before the header's size: a success, and the
// write-back covers the header's size all the same.
std::vector<uint8_t> marker_payload(const std::vector<uint8_t>& kernel, uint64_t declared_size) {
  Lzma1Settings settings;
  settings.lc = 1, settings.lp = 2, settings.pb = 2;
  settings.end_marker = true;
  std::vector<uint8_t> payload = lzma1_payload(kernel, settings);
  // The header declares another size than the kernel's.
  for (int i = 0; i < 8; ++i) payload[5 + i] = static_cast<uint8_t>(declared_size >> (8 * i));
  return payload;
}

TEST(Boot, StreamEndingInItsMarkerIsWrittenBackOverTheDeclaredSize) {
  const std::vector<uint8_t> kernel = pattern_kernel(1000);
  const uint32_t declared = 5000;
  const PackedImage& image = packed_payload("marker", marker_payload(kernel, declared), kernel);
  ImageBoot boot(image, layout::load_address);
  const AddressRange code = linked_code(image);
  boot.board().trace(code);
  ASSERT_EQ(boot.boot.boot().outcome, kernel_entered);
  EXPECT_EQ(boot.board().console_text(), success_wire());
  // Covers the 1000 bytes the stream produced; the 4000 bytes beyond them up to the declared size
  // are written back but not compared.
  EXPECT_EQ(kernel_in_ram(boot.board(), image), kernel);
  const std::vector<uint32_t> lines =
      flushed_lines(events_of(boot.board(), TraceEvent::Kind::cache, code));
  ASSERT_FALSE(lines.empty());
  // The last declared byte is at 0x80060000 + 4999 = 0x80061387, so the last line starts at
  // 0x80061380. The count rounds up: 5031 / 32 = 157 lines.
  EXPECT_EQ(lines.back(), (layout::kernel_base + declared - 1) & ~(cache::line_bytes - 1));
  EXPECT_EQ(lines.size(), (declared + cache::line_bytes - 1) / cache::line_bytes);
}

// The loader reads only the low word of the header's size, and so does the packer: a
// payload whose size is 2^32 + the kernel's packs, boots and enters the kernel.
TEST(Boot, HeaderSizeAbove32BitsIsTakenByItsLowWord) {
  const PackedImage& image = demo();
  // The payload runs from its offset to the end of the raw image, so this copy can be altered and
  // linked again without touching the shared demo image.
  std::vector<uint8_t> payload(image.raw.begin() + image.payload_offset(), image.raw.end());
  payload[9] = 1;  // the size's high word: 2^32 more
  const PackedImage& wide = packed_payload("size-2-to-the-32-plus-n", payload, image.kernel);
  ImageBoot boot(wide, layout::load_address);
  const RunResult result = boot.boot.boot();
  ASSERT_EQ(result.outcome, kernel_entered) << outcome_line(result, "");
  // The loader's own variable must hold the kernel's size alone, without the added 2^32.
  EXPECT_EQ(boot.board().read_word(wide.symbol("kernel_size")), image.kernel.size());
  EXPECT_EQ(kernel_in_ram(boot.board(), wide), image.kernel);
  EXPECT_EQ(boot.board().console_text().substr(0, success_wire().size()), success_wire());
}

// ---- placements --------------------------------------------------------------------

struct Placement {
  const char* name;
  uint32_t (*load_address)(const PackedImage&);
  bool elf;
};

void PrintTo(const Placement& p, std::ostream* os) { *os << p.name; }

// The cases put the source below, on and above the destination. In highest_below_link_base the
// source ends exactly where the copy's destination begins, so an off-by-one in either range would
// damage the other.
const Placement placements[] = {
    {"elf_file", [](const PackedImage&) { return layout::load_address; }, true},
    {"raw_at_load_address", [](const PackedImage&) { return layout::load_address; }, false},
    {"link_base", [](const PackedImage&) { return layout::link_base; }, false},
    {"highest_below_link_base",
     [](const PackedImage& image) { return layout::link_base - image.copied_span(); }, false},
    {"bss_end", [](const PackedImage& image) { return memory_map_of(image).bss_end(); }, false},
};

class Placements : public testing::TestWithParam<Placement> {};

TEST_P(Placements, BootTheSameKernel) {
  const Placement& p = GetParam();
  const PackedImage& image = demo();
  const uint32_t load = p.load_address(image);
  // Optional, since the two constructors are chosen at run time and the boot has to outlive that
  // choice.
  std::optional<ImageBoot> boot;
  if (p.elf)
    boot.emplace(image, read_elf(image.path(".elf")), patterned_config());
  else
    boot.emplace(image, load, patterned_config());
  // Only startup is traced, so the cache and sync events examined at the end are startup's own and
  // not those of the kernel's write-back.
  boot->board().trace({load, load + startup_size(image)});
  std::optional<Registers> at_loader_main;
  boot->board().on_entry(boot->boot.loader_main(), [&](Board& board) {
    if (!at_loader_main) at_loader_main = registers(board);
  });

  const RunResult result = boot->boot.boot();
  ASSERT_EQ(result.outcome, kernel_entered) << outcome_line(result, "");
  // Checked before run_kernel, while the kernel has not yet executed. Wherever the image was
  // placed, its bytes must now stand at link_base.
  EXPECT_EQ(boot->board().read(layout::link_base, static_cast<uint32_t>(image.raw.size())),
            image.raw);
  EXPECT_EQ(boot->boot.run_kernel(kernel_budget).outcome, Outcome::halted);
  const std::array<uint32_t, 32> entry = register_patterns();
  // The line is the same for every placement but for ra, which follows the load address: at
  // link_base it is 0x80a00000 + 0x5c.
  EXPECT_EQ(boot->board().console_text(),
            success_wire() + demo_line_wire(entry[a0], entry[a0 + 1], entry[a0 + 2], entry[a3],
                                            image.stack_pointer_at_entry(),
                                            load + image.symbol("anchor") - layout::link_base));

  if (load == layout::link_base) {
    // Nothing to move: no copy (the write watch leaves the copied span out), no cache
    // operation, no sync, and only t0, t1, ra and sp changed.
    EXPECT_TRUE(events_of(boot->board(), TraceEvent::Kind::cache, {0, 0xffffffff}).empty());
    EXPECT_TRUE(events_of(boot->board(), TraceEvent::Kind::sync, {0, 0xffffffff}).empty());
    ASSERT_TRUE(at_loader_main);
    // Stricter than the earlier register test: with the copy skipped, at, t2 and t3 must also keep
    // the boot loader's values.
    for (int number = 1; number < 32; ++number)
      if (number != t0 && number != t1 && number != ra && number != sp)
        EXPECT_EQ(at_loader_main->gpr[number], entry[number]) << "register " << number;
  } else {
    EXPECT_EQ(events_of(boot->board(), TraceEvent::Kind::sync, {0, 0xffffffff}).size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Boot, Placements, testing::ValuesIn(placements),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the write watch ---------------------------------------------------------------

// A memory map without the globals: startup's clear is then a stray write, caught at
// its store with the address it wrote.
TEST(WriteWatch, CatchesAWriteOutsideTheRegions) {
  const PackedImage& image = demo();
  const MemoryMap map = memory_map_of(image);
  BootConfig config;
  // The listed kinds are the ones left out of the allowed ranges; everything else in the map stays
  // writable, so the copy before the clear still passes.
  config.writable = writable_ranges(map, {RegionKind::globals});
  ImageBoot boot(image, layout::load_address, config);
  const RunResult result = boot.boot.boot();
  ASSERT_EQ(result.outcome, Outcome::stray_access);
  EXPECT_EQ(result.fault_address, map.bss_start());
  // The first clearing store is the instruction at the label itself, so the reported pc needs no
  // offset.
  EXPECT_EQ(result.pc, run_address(boot, "clear_global"));
}

TEST(WriteWatch, NamesTheStoreThatWroteOutsideTheRegions) {
  const PackedImage& image = demo();
  BootConfig config;
  // With the copy's targets left out, the very first word copied, at link_base, is already stray.
  config.writable = writable_ranges(memory_map_of(image),
                                    {RegionKind::image, RegionKind::fill, RegionKind::reserved_span});
  ImageBoot boot(image, layout::load_address, config);
  const RunResult result = boot.boot.boot();
  ASSERT_EQ(result.outcome, Outcome::stray_access);
  EXPECT_EQ(result.fault_address, layout::link_base);
  // The store is the second instruction of the copy loop, 4 bytes behind its label.
  EXPECT_EQ(result.pc, run_address(boot, "copy_word") + 4);
}

// With ERL set, a store below 0x80000000 lands in RAM through the alias; the watch sees
// the address the store named and refuses it although RAM is allowed.
TEST(WriteWatch, IsNotFooledByTheErlAlias) {
  BoardConfig config;
  // While ERL is set, MIPS treats the low addresses as unmapped, so 0x00060000 reaches the same
  // RAM as 0x80060000.
  config.status = cp0::status_bev | cp0::status_erl;  // the reset state
  Board board(config);
  constexpr uint32_t code = 0x80100000;
  board.write_word(code, 0x3c080006);      // lui  t0, 0x0006
  board.write_word(code + 4, 0xad000000);  // sw   zero, 0(t0)
  // A branch to itself, with the nop in its delay slot: should the store get through, execution
  // stays here and does not run into whatever follows.
  board.write_word(code + 8, 0x1000ffff);  // b    .
  board.write_word(code + 12, 0);          // nop
  // All of RAM is allowed, so the refusal can only come from the address the store used, which is
  // outside this range.
  board.watch_writes({{ram_base, board.ram_end()}});
  const RunResult run = board.run(code, 0, 1000);
  EXPECT_EQ(run.outcome, Outcome::stray_access) << run.error;
  EXPECT_EQ(run.fault_address, 0x00060000u);
  EXPECT_EQ(run.pc, code + 4);
}

// ---- the boot command --------------------------------------------------------------

struct CommandRun {
  int status = 0;
  std::string output;
};

// Runs the real boot command as a separate program and returns its exit status with everything
// captured in the output file. The file is read as raw bytes, since the console text contains
// carriage returns that the comparisons need.
CommandRun run_boot_command(const std::vector<std::string>& args) {
  // Numbers the runs within the process, so each has its own file and an earlier run's output is
  // not overwritten.
  static int runs = 0;
  const std::string output = work_file("quendal-boot-" + std::to_string(++runs) + ".out");
  std::vector<std::string> argv = {QUENDAL_BOOT};
  argv.insert(argv.end(), args.begin(), args.end());
  CommandRun run;
  run.status = pack::run_tool(argv, TEST_OUTPUT_DIR, output);
  const std::vector<uint8_t> bytes = read_file(output);
  run.output.assign(bytes.begin(), bytes.end());
  return run;
}

// The outcome line: the console before it ends in a line feed and a carriage return.
std::string last_line(const std::string& output) {
  const size_t end = output.find_last_not_of('\n');
  const size_t begin = output.find_last_of("\r\n", end);
  // Takes the text after the last line break. Without any break, begin is npos and end - begin
  // wraps to end + 1, the full length; an empty output gives an empty string.
  return output.substr(begin == std::string::npos ? 0 : begin + 1, end - begin);
}

TEST(BootCommand, StreamsTheConsoleAndEndsWithTheKernelEntry) {
  const PackedImage& image = demo();
  const CommandRun run = run_boot_command(
      {"--a0", "0x11", "--a1", "0x22", "--a2", "0x33", "--a3", "0x44", image.path(".bin")});
  EXPECT_EQ(run.status, 0) << run.output;
  const std::string console =
      success_wire() +
      demo_line_wire(0x11, 0x22, 0x33, 0x44, image.stack_pointer_at_entry(),
                     layout::load_address + image.symbol("anchor") - layout::link_base);
  // The console must come first and byte for byte. The outcome line follows it and is compared
  // only by its start, which leaves the instruction count open.
  ASSERT_EQ(run.output.substr(0, console.size()), console);
  EXPECT_TRUE(last_line(run.output).starts_with("kernel entered at 0x80060000 after "))
      << run.output;
}

TEST(BootCommand, LoadsAnElfFileByItsProgramHeader) {
  // The debug ELF's segment lies at link_base: startup runs there and copies nothing.
  const PackedImage& image = demo();
  const CommandRun run = run_boot_command({image.path(".debug.elf")});
  EXPECT_EQ(run.status, 0) << run.output;
  // 0x80a0005c is anchor's linked address, so seeing it in ra shows that startup ran at link_base.
  EXPECT_NE(run.output.find(" ra=80a0005c checksum ok"), std::string::npos) << run.output;
}

struct CommandCase {
  const char* name;
  std::vector<std::string> args;  // before the image
  int status;
  const char* outcome;  // how the last line begins
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class BootCommandOutcome : public testing::TestWithParam<CommandCase> {};

TEST_P(BootCommandOutcome, ShowsInTheLastLineAndTheExitStatus) {
  const CommandCase& c = GetParam();
  const PackedImage& image = demo();
  std::vector<std::string> args = c.args;
  // The case's name is what selects the altered image, so renaming it in the table would make this
  // case boot the intact one.
  if (std::string(c.name) == "halted") {
    // An image whose properties byte the header step refuses.
    std::vector<uint8_t> bytes = image.raw;
    // The properties byte is the first byte of the payload, and properties_limit is the lowest
    // value that is refused.
    bytes[image.payload_offset()] = lzma::properties_limit;
    const std::string path = work_file("bad-properties.bin");
    write_bytes(path, bytes);
    args.push_back(path);
  } else {
    args.push_back(image.path(".bin"));
  }
  const CommandRun run = run_boot_command(args);
  EXPECT_EQ(run.status, c.status) << run.output;
  EXPECT_TRUE(last_line(run.output).starts_with(c.outcome)) << run.output;
}

// The exit statuses are 1 for a halt, 2 for a spent budget, 3 for a stray access and 64 for a bad
// command line. The budget text ends in "10" so that a count slightly above 1000 matches too. Both
// stray cases name one pc, the copy's store: with 0xa10000 bytes of RAM it fails after 64 KiB,
// with 10MiB at its first word.
INSTANTIATE_TEST_SUITE_P(
    BootCommand, BootCommandOutcome,
    testing::Values(
        CommandCase{"halted", {}, 1, "halted at 0x80a0"},
        CommandCase{"budget", {"--budget", "1000"}, 2, "instruction budget spent after 10"},
        // RAM that ends inside the copied span: the copy's store beyond it.
        CommandCase{"stray_access",
                    {"--ram-size", "0xa10000"},
                    3,
                    "stray access at 0x80a10000 (pc 0x80060080, address 0x80a10000)"},
        // A size with a binary suffix: RAM ends at link_base, where the copy begins.
        CommandCase{"ram_size_with_a_suffix",
                    {"--ram-size", "10MiB"},
                    3,
                    "stray access at 0x80a00000 (pc 0x80060080, address 0x80a00000)"},
        CommandCase{"unknown_option", {"--fast"}, 64, "quendal-boot: unknown option --fast"},
        CommandCase{"bad_register", {"--reg", "x9=1"}, 64, "quendal-boot: --reg: no writable"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quendal::test
