// The console routines' machine code, called by symbol on the emulated board.
#include <gtest/gtest.h>

#include "tests/board/firmware_call.h"

namespace quendal::test {
namespace {

// These tests run print_number, console_write, uart_putc and console_printf on an emulated board
// and compare what they return, write to memory and send to the serial port. Strings are first
// placed in guest memory, and their addresses then travel as plain 32-bit argument words. Each
// call is checked for how it ended as well as for its output: reached_stop means that it returned,
// halted that it stopped for good. Tables hold the expected results, and every case starts with
// its own board. Console output adds up on a board, so a test that prints again clears it first.
constexpr uint32_t space = ' ', zero = '0';

class Console : public ::testing::Test {
 protected:
  FirmwareBoard fw{CONSOLE_ELF};

  // The console bytes a console_printf call sends; the call must return.
  std::string printf_bytes(const std::string& format, std::vector<uint32_t> words) {
    // The format's guest address becomes the first argument, and the case's words follow it in
    // order. The vector is taken by value, so the insertion does not touch the caller's table.
    words.insert(words.begin(), fw.put_text(format));
    const RunResult run = fw.call("console_printf", words);
    // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
    // After a failure the text printed so far is still returned and compared.
    EXPECT_EQ(run.outcome, Outcome::reached_stop) << format << ": " << run.error;
    return fw.board().console_text();
  }
};

// ---- number conversion -------------------------------------------------------------

struct NumberCase {
  // value is a magnitude and negative asks for the sign: 42 with negative set gives "-42", while
  // 0x80000000 with it gives "-2147483648".
  uint32_t value, base, negative;
  int32_t width;
  uint32_t left_align, pad_char, upper_case;
  const char* field;
};

// gtest finds this overload through the argument's namespace and uses it to describe a failed
// case; without it the report would show the struct's raw bytes.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << '"' << c.field << '"'; }

class PrintNumber : public Console, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(PrintNumber, WritesTheFieldAndReturnsItsLength) {
  const NumberCase& c = GetParam();
  // No expected field contains '#', and the longest has 32 characters, so at least 8 marker bytes
  // stay behind the field to reveal a write past its end.
  const std::string canary(40, '#');
  const uint32_t buffer = fw.put_bytes(canary);
  // The signed width passes as its two's complement word: -5 arrives as 0xFFFFFFFB.
  const RunResult run =
      fw.call("print_number", {buffer, c.value, c.base, c.negative, static_cast<uint32_t>(c.width),
                               c.left_align, c.pad_char, c.upper_case});
  ASSERT_EQ(run.outcome, Outcome::reached_stop) << run.error;
  const std::string field = c.field;
  EXPECT_EQ(run.v0, field.size());
  const std::vector<uint8_t> written = fw.board().read(buffer, 40);
  EXPECT_EQ(std::string(written.begin(), written.begin() + field.size()), field);
  // No NUL and no byte behind the field is written.
  EXPECT_EQ(std::string(written.begin() + field.size(), written.end()),
            canary.substr(field.size()));
}

// The width counts the sign. Zero fill goes between sign and digits ("-0042"), space fill before
// the sign ("  -42"), and left alignment fills with spaces even when pad_char is '0'. A width
// smaller than the field never cuts it. For 0x80000000 at width 12, one sign and ten digits leave
// room for one zero.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, PrintNumber,
    ::testing::Values(
        NumberCase{42, 10, 0, 0, 0, space, 0, "42"},
        NumberCase{42, 10, 0, 5, 0, space, 0, "   42"},
        NumberCase{42, 10, 0, 5, 0, zero, 0, "00042"},
        NumberCase{42, 10, 0, 5, 1, zero, 0, "42   "},
        NumberCase{42, 10, 1, 5, 0, space, 0, "  -42"},
        NumberCase{42, 10, 1, 5, 0, zero, 0, "-0042"},
        NumberCase{42, 10, 1, 5, 1, zero, 0, "-42  "},
        NumberCase{42, 10, 1, 4, 0, zero, 0, "-042"},
        NumberCase{42, 10, 1, 2, 0, zero, 0, "-42"},
        NumberCase{4848108, 10, 0, 3, 0, zero, 0, "4848108"},
        NumberCase{0, 10, 0, 0, 0, space, 0, "0"},
        NumberCase{0x80060000, 16, 0, 8, 0, zero, 0, "80060000"},
        NumberCase{0x49F9EC, 16, 0, 0, 0, space, 0, "49f9ec"},
        NumberCase{0x49F9EC, 16, 0, 0, 0, space, 1, "49F9EC"},
        NumberCase{0xFFFFFFFF, 8, 0, 0, 0, space, 0, "37777777777"},
        NumberCase{0x80000000, 10, 1, 12, 0, zero, 0, "-02147483648"},
        NumberCase{5, 2, 0, 8, 0, zero, 0, "00000101"},
        NumberCase{255, 16, 0, 4, 1, zero, 1, "FF  "}));

// A zero with the negative flag still gets its sign, and a negative width counts as no width. 0777
// is a C++ octal literal, so base 8 prints it back as written. The pad word 0x130 ends in 0x30,
// which is '0', so it also puts the sign first; 0x12a ends in 0x2a, which is '*'.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, PrintNumber,
    ::testing::Values(
        NumberCase{0, 10, 1, 0, 0, space, 0, "-0"},
        NumberCase{0x80000000, 10, 1, 0, 0, space, 0, "-2147483648"},
        NumberCase{42, 10, 0, INT32_MIN, 0, zero, 0, "42"},
        NumberCase{42, 10, 0, -5, 1, space, 0, "42"},
        NumberCase{0xFFFFFFFF, 2, 0, 0, 0, space, 0, "11111111111111111111111111111111"},
        NumberCase{0xFFFFFFFF, 10, 0, 0, 0, space, 0, "4294967295"},
        NumberCase{0xFFFFFFFF, 16, 0, 0, 0, space, 1, "FFFFFFFF"},
        NumberCase{0777, 8, 0, 0, 0, space, 1, "777"},
        // Flag words other than 1 count as set.
        NumberCase{42, 10, 2, 5, 0, space, 0, "  -42"},
        NumberCase{42, 10, 0, 5, 5, space, 0, "42   "},
        NumberCase{0xab, 16, 0, 0, 0, space, 2, "AB"},
        // Only the low 8 bits of pad_char count, for the fill and for the sign rule.
        NumberCase{42, 10, 0, 5, 0, 0x130, 0, "00042"},
        NumberCase{42, 10, 1, 5, 0, 0x130, 0, "-0042"},
        NumberCase{42, 10, 0, 5, 0, 0x12a, 0, "***42"}));

// ---- console sink and serial transmit ----------------------------------------------

struct SinkCase {
  // The length is kept apart from the run so that a case can pass one that is shorter, zero or
  // negative. thr holds whole 32-bit words, because sign extension shows only above the low byte.
  const char* name;
  std::string run;
  int32_t length;
  std::vector<uint32_t> thr;
};

void PrintTo(const SinkCase& c, std::ostream* os) { *os << c.name; }

class ConsoleWrite : public Console, public ::testing::WithParamInterface<SinkCase> {};

TEST_P(ConsoleWrite, StoresTheseWordsToThr) {
  const SinkCase& c = GetParam();
  const uint32_t text = fw.put_bytes(c.run);
  // Two different first arguments must give the same output, which shows that the sink does not
  // depend on that argument. The clearing keeps the first pass's words out of the second
  // comparison.
  for (uint32_t first_word : {0u, 0xdeadbeefu}) {
    fw.board().clear_console();
    const RunResult run =
        fw.call("console_write", {first_word, text, static_cast<uint32_t>(c.length)});
    ASSERT_EQ(run.outcome, Outcome::reached_stop) << run.error;
    EXPECT_EQ(fw.board().thr_words(), c.thr);
  }
}

// A NUL is dropped only when it is the whole run: length 1 sends nothing, but two NULs send two
// zero words. Each line feed is followed by a carriage return, whatever came before it, so "\r\n"
// becomes 0x0d, 0x0a, 0x0d.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, ConsoleWrite,
    ::testing::Values(
        SinkCase{"end_marker", std::string(1, '\0'), 1, {}},
        SinkCase{"letter", "A", 1, {0x41}},
        SinkCase{"line_feed", "\n", 1, {0x0a, 0x0d}},
        SinkCase{"lf_inside", "a\nb", 3, {0x61, 0x0a, 0x0d, 0x62}},
        SinkCase{"cr_lf", "\r\n", 2, {0x0d, 0x0a, 0x0d}},
        SinkCase{"two_nuls", std::string(2, '\0'), 2, {0, 0}},
        SinkCase{"high_bytes", "\x80\xff", 2, {0xFFFFFF80, 0xFFFFFFFF}},
        SinkCase{"length_zero", "xyz", 0, {}},
        SinkCase{"length_minus_one", "xyz", -1, {}},
        // Only `length` bytes are sent: the run is not searched for a NUL.
        SinkCase{"part_of_a_run", "abc", 2, {0x61, 0x62}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Console, EmptyOrNegativeRunReadsNoByte) {
  constexpr uint32_t unmapped = 0xb0000000;  // any read here would end the run
  // INT32_MIN catches a loop that decrements before it tests: the subtraction would wrap to a
  // large positive count and start reading.
  for (int32_t length : {0, -1, INT32_MIN}) {
    const RunResult run =
        fw.call("console_write", {0, unmapped, static_cast<uint32_t>(length)});
    EXPECT_EQ(run.outcome, Outcome::reached_stop) << length << ": " << run.error;
  }
  // The access record covers status loads as well as stores, so none of the three calls may even
  // poll the UART.
  EXPECT_TRUE(fw.board().uart_accesses().empty());
}

// THRE is bit 0x20. The script's fourth word, 0x20, lets the store through, and its eighth, 0x60,
// ends the second wait. The ninth must stay unread: a further load would add an L to the access
// string.
TEST_F(Console, UartPutcWaitsForThreBeforeAndAfterItsStore) {
  // 0xDF has every low bit but THRE set, so it must keep the transmitter waiting.
  fw.board().set_lsr_script({0xDF, 0x00, 0xDF, 0x20, 0xDF, 0xDF, 0xDF, 0x60, 0xDF});
  const RunResult run = fw.call("uart_putc", {0x1234'5641});
  ASSERT_EQ(run.outcome, Outcome::reached_stop) << run.error;
  // Stored unmasked, as received.
  EXPECT_EQ(fw.board().thr_words(), std::vector<uint32_t>{0x1234'5641});
  // Four loads until THRE, the store, four loads until THRE again, and nothing more.
  EXPECT_EQ(fw.board().uart_accesses(), "LLLLTLLLL");
}

TEST_F(Console, UartPutcNeverStoresWhileThreStaysClear) {
  // The script has 100,000 entries for a budget of 200,000 instructions, so it outlasts the run as
  // long as one poll takes at least two instructions.
  fw.board().set_lsr_script(std::vector<uint32_t>(100'000, 0xDF));
  const RunResult run = fw.call("uart_putc", {0x41}, 200'000);
  EXPECT_EQ(run.outcome, Outcome::budget_spent);
  EXPECT_TRUE(fw.board().thr_words().empty());
}

// ---- formatted print ---------------------------------------------------------------

struct FormatCase {
  const char* name;
  std::string format;
  std::vector<uint32_t> words;
  std::string console;  // the bytes on the wire
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class Format : public Console, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(Format, PrintsExactly) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(printf_bytes(c.format, c.words), c.console);
}

// 255 spaces, despite the name: with the one printed character they fill a field 256 wide.
const std::string pad256(255, ' ');

// Precision is parsed and ignored. One 'l' is skipped, but a second is taken as the conversion
// character. An unknown conversion prints itself and uses no argument word, so in "%5q|%d" the 1
// goes to %d. Widths wrap at 32 bits: 4294967296 becomes 0, and 2147483648 becomes negative, which
// means no padding for %d but no output at all for %c. A NUL from %c vanishes when it is alone,
// since the sink drops a one-byte NUL run, yet is sent inside a wider field.
INSTANTIATE_TEST_SUITE_P(
    Grammar, Format,
    ::testing::Values(
        FormatCase{"plain", "Decompressing kernel... ", {}, "Decompressing kernel... "},
        FormatCase{"line_ends", "a\nb\n\n", {}, "a\n\rb\n\r\n\r"},
        FormatCase{"starting_kernel", "Starting kernel at %08x...\n\n", {0x80060000},
                   "Starting kernel at 80060000...\n\r\n\r"},
        FormatCase{"percent", "%%|%5%|%.5%", {}, "%|%|%"},
        // '-' after the '0' flag is the conversion character; the next directive gets
        // the word this one left.
        FormatCase{"zero_then_minus", "%0-5d|%d", {7}, "-5d|7"},
        FormatCase{"minus_then_zero", "%-05d|", {static_cast<uint32_t>(-42)}, "-42  |"},
        FormatCase{"zero_digit_after_flag", "%005d", {3}, "00003"},
        FormatCase{"double_l", "%llx|%x", {0xab}, "lx|ab"},
        FormatCase{"single_l", "%lx", {0xab}, "ab"},
        FormatCase{"l_after_minus", "%-l5d|%d", {9}, "l5d|9"},
        FormatCase{"unknown_conversion", "%5q|%d", {1}, "q|1"},
        FormatCase{"ends_in_percent", "ab%", {}, "ab"},
        FormatCase{"ends_in_minus", "ab%-", {}, "ab"},
        FormatCase{"ends_in_l", "ab%l", {}, "ab"},
        FormatCase{"ends_in_dot", "ab%5.", {}, "ab"},
        FormatCase{"char", "%c|%5c|%-5c|%05c", {0x141, 'A', 'A', 'A'},
                   "A|    A|A    |    A"},
        FormatCase{"char_nul_alone", "%c%1c%-c", {0, 0, 0}, ""},
        FormatCase{"char_nul_wide", "%2c|%-2c", {0, 0}, std::string(" \0|\0 ", 5)},
        FormatCase{"signed", "%d|%D|%d|%d", {0x80000000, 0x80000000, 0, static_cast<uint32_t>(-1)},
                   "-2147483648|-2147483648|0|-1"},
        FormatCase{"upper_aliases", "%o=%O|%u=%U|%d=%D",
                   {8, 8, 0xffffffff, 0xffffffff, 17, 17}, "10=10|4294967295=4294967295|17=17"},
        FormatCase{"bases", "%b|%o|%x|%X", {5, 8, 0xbeef, 0xbeef}, "101|10|beef|BEEF"},
        FormatCase{"five_numeric", "%d %u %x %o %b", {1, 2, 3, 4, 5}, "1 2 3 4 101"},
        FormatCase{"width_wraps_to_zero", "%4294967296d", {42}, "42"},
        FormatCase{"width_negative_numeric", "%2147483648d", {42}, "42"},
        FormatCase{"width_negative_char", "%2147483648c|%-2147483648c|", {'A', 'B'}, "||"},
        FormatCase{"width_256_d", "%256d", {7}, pad256 + "7"},
        FormatCase{"width_256_c", "%256c", {'x'}, pad256 + "x"},
        FormatCase{"width_256_left_c", "%-256c", {'x'}, "x" + pad256},
        FormatCase{"conversion_byte_high", "%\x80|%\xff", {}, "\x80|\xff"}),
    [](const auto& info) { return std::string(info.param.name); });

// For %s the '0' flag still fills with spaces, and ".1" does not shorten the text. A width that
// wraps to a negative value prints the whole text, unlike %c, which then prints nothing.
TEST_F(Console, TextDirectives) {
  const uint32_t hello = fw.put_text("hello"), hi = fw.put_text("hi"), empty = fw.put_text("");
  const std::string t256(256, 't');
  const uint32_t long_text = fw.put_text(t256);
  EXPECT_EQ(printf_bytes("%s|%.1s|%08s|%-4s|%s|%5s|%2147483648s|%5.3d",
                         {hello, hello, hi, hi, empty, empty, hello, 42}),
            "hello|hello|      hi|hi  ||     |hello|   42");
  fw.board().clear_console();
  EXPECT_EQ(printf_bytes("%256s", {hi}), std::string(254, ' ') + "hi");
  fw.board().clear_console();
  EXPECT_EQ(printf_bytes("%s", {long_text}), t256);
}

TEST_F(Console, SignedCharactersReachThrSignExtended) {
  // The byte 0x80 is an unknown conversion and prints itself; 0xff comes through %c. The test
  // looks at the stored words, not at the returned text, because only they show the upper bits.
  printf_bytes("%\x80%c", {0xff});
  EXPECT_EQ(fw.board().thr_words(), (std::vector<uint32_t>{0xFFFFFF80, 0xFFFFFFFF}));
}

TEST_F(Console, LiteralRunOf256Prints) {
  const std::string run(256, 'r');
  // The limit of 256 holds for each literal run, not for the whole format: this call sends 513
  // characters.
  EXPECT_EQ(printf_bytes(run + "%%" + run, {}), run + "%" + run);
}

// The sink calls of one format, recorded at console_write's entry.
TEST_F(Console, ExampleMakesFourSinkCalls) {
  Board& board = fw.board();
  const uint32_t sink = fw.symbol("console_write");
  struct Call { uint32_t first, text; int32_t length; };
  std::vector<Call> calls;
  // The hook runs before the sink's first instruction, while registers 4 to 6 still hold its first
  // three arguments.
  board.on_entry(sink, [&](Board& b) {
    calls.push_back({b.reg(4), b.reg(5), static_cast<int32_t>(b.reg(6))});
  });
  const uint32_t format = fw.put_text("Starting kernel at %08x...\n\n");
  ASSERT_EQ(fw.call("console_printf", {format, 0x80060000}).outcome, Outcome::reached_stop);
  ASSERT_EQ(calls.size(), 4u);
  // "Starting kernel at " has 19 characters, "80060000" has 8 and "...\n\n" has 5. The last call
  // passes a single NUL, which the sink does not send.
  const std::vector<int32_t> lengths{19, 8, 5, 1};
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].first, 0u);
    EXPECT_EQ(calls[i].length, lengths[i]);
  }
  // Literal runs are passed as pointers into the format itself, not copied. The second one starts
  // at 19 + 4 = 23.
  EXPECT_EQ(calls[0].text, format);
  EXPECT_EQ(calls[2].text, format + 23);  // just after "%08x"
  EXPECT_EQ(board.read(calls[3].text, 1), std::vector<uint8_t>{0});
}

// ---- the fatal path ------------------------------------------------------------------

struct FatalCase {
  const char* name;
  std::string format;
  std::vector<uint32_t> words;
  std::string before;  // what the format printed before the fatal directive or run
};

void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class Fatal : public Console, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(Fatal, PrintsTheMessageAndSpinsForever) {
  const FatalCase& c = GetParam();
  std::vector<uint32_t> words = c.words;
  // The call is made directly because printf_bytes expects console_printf to return.
  words.insert(words.begin(), fw.put_text(c.format));
  const RunResult run = fw.call("console_printf", words);
  EXPECT_EQ(run.outcome, Outcome::halted);
  // The message follows directly on the earlier output, so the offending directive or run must not
  // send even part of itself.
  EXPECT_EQ(fw.board().console_text(), c.before + "fatal error in lp_Print!");
}

// Each limit is passed by one where the Format cases print at exactly 256. 2147483647 is the
// largest width that stays positive, so it is fatal, while one more wraps to a negative width and
// is accepted.
INSTANTIATE_TEST_SUITE_P(
    Limits, Fatal,
    ::testing::Values(
        FatalCase{"run_257", "ok\n%%" + std::string(257, 'r'), {}, "ok\n\r%"},
        FatalCase{"width_257_d", "a%d%257d", {1, 2}, "a1"},
        FatalCase{"width_257_c", "a%257c", {'x'}, "a"},
        FatalCase{"width_int_max_d", "a%2147483647d", {1}, "a"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Console, TextFieldsOver256AreFatal) {
  const uint32_t long_text = fw.put_text(std::string(257, 't')), hi = fw.put_text("hi");
  // Either the text or the width alone is enough to exceed the limit: 257 characters under width
  // 3, or two characters under width 257.
  for (const auto& [format, text] : {std::pair{"x%3s", long_text}, std::pair{"x%257s", hi}}) {
    fw.board().clear_console();
    const RunResult run = fw.call("console_printf", {fw.put_text(format), text});
    EXPECT_EQ(run.outcome, Outcome::halted) << format;
    EXPECT_EQ(fw.board().console_text(), "xfatal error in lp_Print!") << format;
  }
}

}  // namespace
}  // namespace quendal::test
