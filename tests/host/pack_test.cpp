// The packer on the host: the layout rules of linked images of several payload sizes,
// checked against the debug ELF's symbols, the map and the raw image; the payload it
// makes from a kernel; the same outputs for the same inputs; and every refusal.
#include <gtest/gtest.h>
#include <lzma.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <regex>
#include <sstream>
#include <thread>

#include "host/lzma1.h"
#include "startup/layout.h"
#include "tests/lzma/test_encoder.h"
#include "tests/packed_image.h"
#include "tools/payload.h"

namespace quendal::test {
namespace {

std::string file_text(const std::string& path) {
  const std::vector<uint8_t> bytes = read_file(path);
  return {bytes.begin(), bytes.end()};
}

// Rounds by division, so the alignment need not be a power of two, but it must not be 0, and value
// + alignment - 1 has to fit in 32 bits. align_up(0x80b6ae5d, 4) gives 0x80b6ae60; a value that is
// already a multiple comes back unchanged.
uint32_t align_up(uint32_t value, uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Bytes that neither compress nor hold long runs of zeros.
std::vector<uint8_t> noise(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t state = seed;
  for (uint8_t& byte : bytes) {
    // A linear congruential step that relies on uint32_t wrapping modulo 2^32. The sequence
    // depends on the seed alone, so a test gets the same bytes on each run.
    state = state * 1664525 + 1013904223;
    // Takes the top byte of the state, since the low bits of such a generator repeat after short
    // periods. Setting bit 0 makes every byte odd and therefore never 0.
    byte = static_cast<uint8_t>(state >> 24 | 1);
  }
  return bytes;
}

// A kernel-like file: code-like noise and repeated text, so that it compresses.
std::vector<uint8_t> sample_kernel(size_t size) {
  // The first half does not compress and keeps the payload from shrinking to almost nothing; the
  // repeated text in the second half keeps it smaller than the kernel, which the Compression test
  // requires.
  std::vector<uint8_t> kernel = noise(size / 2, 7);
  const std::string text = "Linux version 6.1 (builder) #1 SMP PREEMPT mips32 ";
  while (kernel.size() < size) kernel.insert(kernel.end(), text.begin(), text.end());
  // The loop above can overshoot by less than one copy of the text; this cuts the kernel back to
  // exactly `size`.
  kernel.resize(size);
  return kernel;
}

// A payload the packer accepts, `length` bytes long (at least 23): a header for a
// 1,000-byte kernel, a stream of only its end marker, then bytes the decoder never reads
// (the layout does not depend on what the stream holds).
std::vector<uint8_t> payload_of_length(size_t length) {
  std::vector<uint8_t> payload = end_marker_payload(0x5d, 1000);
  // The subtraction is unsigned, so a length below that of the end-marker payload would wrap to a
  // huge size; hence the minimum. Seeding with the length gives payloads of different lengths
  // different tails.
  const std::vector<uint8_t> rest = noise(length - payload.size(), static_cast<uint32_t>(length));
  payload.insert(payload.end(), rest.begin(), rest.end());
  return payload;
}

// The linker's map: symbol assignments and the input sections of .text, in map order.
struct LinkMap {
  std::map<std::string, uint32_t> symbols;
  // Name and address of each matched input section. A vector and not a map, because names repeat
  // (one .text for each object file that has one) and the Layout test checks their order.
  std::vector<std::pair<std::string, uint32_t>> input_sections;
};

// Reads the map one line at a time and tries the assignment pattern before the section pattern;
// lines that match neither are skipped. A symbol assigned more than once keeps its last value.
// Both patterns are static, so they are compiled once and reused by later calls.
LinkMap parse_map(const std::string& text) {
  // Matches lines such as "    0x80a00000    link_base = .": the address is group 1, the name
  // group 2.
  static const std::regex assignment(R"(^\s+0x([0-9a-f]+)\s+(\w+) = )");
  // The single leading space selects input sections, since output sections start in the first
  // column of a GNU ld map. The space after the size requires something to follow it on the line,
  // as the object file's name does.
  static const std::regex input(R"(^ (\.text\.entry|\.text|\.rodata\.texts|\.payload)\s+0x([0-9a-f]+)\s+0x[0-9a-f]+ )");
  LinkMap map;
  std::istringstream lines(text);
  std::string line;
  std::smatch match;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, match, assignment))
      map.symbols[match[2]] = static_cast<uint32_t>(std::stoul(match[1], nullptr, 16));
    else if (std::regex_search(line, match, input))
      map.input_sections.emplace_back(match[1], std::stoul(match[2], nullptr, 16));
  }
  return map;
}

// `begin` and `end` are offsets into `bytes`, not addresses, and `end` is exclusive. An empty
// range counts as zero, so a boundary that needed no fill passes.
bool all_zero(const std::vector<uint8_t>& bytes, size_t begin, size_t end) {
  return std::all_of(bytes.begin() + begin, bytes.begin() + end, [](uint8_t b) { return b == 0; });
}

// The firmware's texts: the formatter's two, the main sequence's nine (the second banner
// line names the build) and the header step's one.
const std::vector<std::string>& firmware_texts() {
  // The order here does not matter, because check_texts_region compares multisets, but the number
  // of copies does: adding, removing or rewording a text in the firmware needs the same change
  // here. QUENDAL_VERSION must expand to a string literal, as it is joined to its neighbours at
  // compile time.
  static const std::vector<std::string> texts = {
      "",
      "fatal error in lp_Print!",
      "\n\nQuendal kernel loader for AR7XXX/AR9XXX\n",
      "Quendal " QUENDAL_VERSION "\n",
      "Incorrect kernel size!\n",
      "Decompressing kernel... ",
      "failed, ",
      "data error!\n",
      "done!\n",
      "Starting kernel at %08x...\n\n",
      "\nSystem halted!\n",
      "Incorrect LZMA stream properties!\n",
  };
  return texts;
}

// The texts region of a linked image, byte by byte: from texts_start, one text after
// another, each at a multiple of 4 with only its 0 to 3 zero bytes after its NUL, every
// firmware text once and nothing else; payload_start the first multiple of 4 at or after
// the byte behind the last NUL.
void check_texts_region(const PackedImage& image) {
  // Walks the debug ELF's segment and turns addresses into offsets by subtracting `base`. A failed
  // ASSERT returns from this helper alone; the test that called it is marked as failed but carries
  // on with its next statement.
  const std::vector<uint8_t>& bytes = image.debug.segments.at(0).bytes;
  const uint32_t base = image.debug.segments.at(0).address;
  const uint32_t texts_start = image.symbol("texts_start");
  const uint32_t payload_start = image.symbol("payload_start");
  // Bounds the iterator arithmetic below: with payload_start behind the segment's end, the
  // searches would run off the vector.
  ASSERT_LE(payload_start - base, bytes.size());
  EXPECT_EQ(texts_start, align_up(image.symbol("code_end"), 16));

  // A multiset, so that a text linked twice is a failure too, which a plain set would hide.
  std::multiset<std::string> found;
  uint32_t at = texts_start;
  uint32_t after_last_nul = texts_start;
  // One text per round. "failed, " has 8 characters, so with its NUL it takes 9 bytes;
  // after_last_nul is at + 9, next is at + 12, and the 3 bytes between them must be 0. A stray
  // word of zeros between two texts would be read as one more empty text and spoil the comparison
  // after the loop.
  while (at < payload_start) {
    ASSERT_EQ(at % 4, 0u);
    const auto begin = bytes.begin() + (at - base);
    // The search stops at payload_start, so a last text without its NUL is reported here and is
    // not completed by a zero byte somewhere in the payload.
    const auto nul = std::find(begin, bytes.begin() + (payload_start - base), 0);
    ASSERT_NE(nul, bytes.begin() + (payload_start - base))
        << "no NUL ends the bytes at " << std::hex << at;
    const std::string text(begin, nul);
    found.insert(text);
    after_last_nul = at + static_cast<uint32_t>(text.size()) + 1;
    const uint32_t next = align_up(after_last_nul, 4);
    // Also bounded by payload_start: if that were wrongly placed before the next multiple of 4,
    // payload bytes would otherwise be tested as fill.
    for (uint32_t fill = after_last_nul; fill < next && fill < payload_start; ++fill)
      ASSERT_EQ(bytes[fill - base], 0) << "fill byte at " << std::hex << fill;
    at = next;
  }
  EXPECT_EQ(found, std::multiset<std::string>(firmware_texts().begin(), firmware_texts().end()));
  EXPECT_EQ(payload_start, align_up(after_last_nul, 4));
  // texts_end has to include the fill after the last NUL. This is stricter than the Layout test's
  // own check, which rounds texts_end up to 4 before comparing it.
  EXPECT_EQ(image.symbol("texts_end"), payload_start);
}

// ---- the layout of linked images ---------------------------------------------------

class Layout : public ::testing::TestWithParam<size_t> {};

TEST_P(Layout, FollowsTheRulesForThisPayloadSize) {
  TempDir dir;
  const std::vector<uint8_t> payload = payload_of_length(GetParam());
  const PackedImage image = pack_payload(dir, payload);
  const auto at = [&](const char* name) { return image.symbol(name); };

  // The raw image: link_base up to payload_end, the payload its last bytes.
  const uint32_t link_base = at("link_base");
  EXPECT_EQ(link_base, layout::link_base);
  EXPECT_EQ(at("startup"), link_base);
  EXPECT_EQ(image.debug.entry, link_base);
  const std::vector<uint8_t> bin = read_file(image.path(".bin"));
  const uint32_t payload_start = at("payload_start");
  const uint32_t payload_end = at("payload_end");
  // This check and the next are ASSERTs because the payload comparison after them builds a vector
  // from bin.begin() + (payload_start - link_base) to bin.end(), which is valid only if both sizes
  // agree.
  ASSERT_EQ(payload_end, payload_start + payload.size());
  ASSERT_EQ(bin.size(), payload_end - link_base);
  EXPECT_EQ(std::vector<uint8_t>(bin.begin() + (payload_start - link_base), bin.end()), payload);
  EXPECT_EQ(read_file(image.path(".lzma")), payload);

  // The debug ELF holds the same bytes in one segment at link_base.
  ASSERT_EQ(image.debug.segments.size(), 1u);
  EXPECT_EQ(image.debug.segments[0].address, link_base);
  // Memory size equal to file size means that the segment carries no zero-filled tail: the
  // reserved span, the globals, the stack and the workspace have symbols but take no part in what
  // is loaded.
  EXPECT_EQ(image.debug.segments[0].memory_size, bin.size());
  EXPECT_EQ(image.debug.segments[0].bytes, bin);

  // Entry routine, zero fill to 16, other code, zero fill to 16, texts, zero fill to 4.
  const uint32_t code_start = at("code_start"), texts_start = at("texts_start");
  // The entry routine, the other code and the texts must each be non-empty. Were one missing, the
  // alignment equalities could still hold and the test would pass without having checked it.
  EXPECT_GT(at("entry_end"), link_base);
  EXPECT_EQ(code_start, align_up(at("entry_end"), 16));
  EXPECT_EQ(texts_start, align_up(at("code_end"), 16));
  EXPECT_EQ(payload_start, align_up(at("texts_end"), 4));
  EXPECT_GT(at("code_end"), code_start);
  EXPECT_GT(at("texts_end"), texts_start);
  EXPECT_TRUE(all_zero(bin, at("entry_end") - link_base, code_start - link_base));
  EXPECT_TRUE(all_zero(bin, at("code_end") - link_base, texts_start - link_base));
  EXPECT_TRUE(all_zero(bin, at("texts_end") - link_base, payload_start - link_base));
  // Sample routines that must lie in the other code, from code_start up to but not including
  // code_end, and so outside the entry routine.
  for (const char* routine : {"print_number", "uart_putc", "console_write", "lp_Print",
                              "console_printf", "payload_get_byte", "payload_read_header",
                              "system_halt"}) {
    EXPECT_GE(at(routine), code_start) << routine;
    EXPECT_LT(at(routine), at("code_end")) << routine;
  }
  check_texts_region(image);

  // Behind the image: the reserved span from the end rounded up to 4, then the globals in
  // their fixed order, the stack and the workspace.
  const uint32_t bss_start = at("bss_start");
  // The span is written as a number and not as layout::reserved_span_size, so a change of that
  // constant has to be repeated here. For a payload_end of 0x80b6ae5d the sum is 0x80b6ae60 +
  // 0x80000 = 0x80beae60.
  EXPECT_EQ(bss_start, align_up(payload_end, 4) + 0x80000);
  // Runs for the payload lengths 28 and 65,536, whose image ends are already multiples of 4:
  // rounding must then add nothing, not a further word.
  if (payload_end % 4 == 0) EXPECT_EQ(bss_start, payload_end + 524288);
  // The offsets fix both order and sizes: two words, 16 bytes of lzma_params from 8 to 24, then
  // two more words, 32 bytes in all. The 8,192-byte stack ends at stack_top, which is also the
  // workspace's first byte.
  EXPECT_EQ(at("payload_remaining"), bss_start);
  EXPECT_EQ(at("payload_cursor"), bss_start + 4);
  EXPECT_EQ(at("lzma_params"), bss_start + 8);
  EXPECT_EQ(at("kernel_size"), bss_start + 24);
  EXPECT_EQ(at("kernel_load_address"), bss_start + 28);
  EXPECT_EQ(at("bss_end"), bss_start + 32);
  EXPECT_EQ(at("stack_top"), bss_start + 32 + 8192);
  EXPECT_EQ(at("lzma_workspace"), at("stack_top"));

  // The map tells the same: the input sections in order at their places, and every
  // layout symbol at the ELF's value.
  const LinkMap map = parse_map(file_text(image.path(".map")));
  // Guards front() and back(), which are undefined on an empty vector, and catches the case where
  // the patterns in parse_map no longer match the linker's output.
  ASSERT_GE(map.input_sections.size(), 4u);
  EXPECT_EQ(map.input_sections.front(), std::make_pair(std::string(".text.entry"), link_base));
  EXPECT_EQ(map.input_sections.back(), std::make_pair(std::string(".payload"), payload_start));
  // Equal neighbours are allowed, since an input section of size 0 shares its address with the one
  // after it.
  for (size_t i = 1; i < map.input_sections.size(); ++i)
    EXPECT_LE(map.input_sections[i - 1].second, map.input_sections[i].second);
  for (const char* name : {"link_base", "payload_start", "payload_end", "bss_start",
                           "payload_remaining", "payload_cursor", "lzma_params", "kernel_size",
                           "kernel_load_address", "bss_end", "stack_top", "lzma_workspace"}) {
    // Names the symbol that is absent from the map; without this check at() below would throw and
    // the report would not say which one it was.
    ASSERT_TRUE(map.symbols.count(name)) << name;
    EXPECT_EQ(map.symbols.at(name), at(name)) << name;
  }

  // No work files are left beside the outputs.
  for (const std::string& name : dir.files()) EXPECT_NE(name[0], '.') << name;
}

// Image ends 1, 2, 3 and 0 bytes past a multiple of 4 (payload_start is one), then larger.
INSTANTIATE_TEST_SUITE_P(PayloadSizes, Layout,
                         ::testing::Values(25, 26, 27, 28, 4099, 65536, 1'000'001));

// Images packed from kernels, with the packer's own compression: the same region.
class TextsRegion : public ::testing::TestWithParam<std::vector<std::string>> {};

// With an empty parameter the test packs without a kernel or options of its own; the other
// parameters are options for a 20,000-byte sample kernel. Neither the compression settings nor the
// load address may disturb the texts.
TEST_P(TextsRegion, HoldsTheTextsAloneForThisPack) {
  TempDir dir;
  const std::vector<std::string>& args = GetParam();
  const PackedImage image =
      args.empty() ? pack(dir, "image", {}) : pack_kernel(dir, sample_kernel(20'000), args);
  check_texts_region(image);
}

INSTANTIATE_TEST_SUITE_P(Packs, TextsRegion,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"--lc", "0", "--lp", "0"},
                                           std::vector<std::string>{"--load-address",
                                                                    "0x80a00000"}));

TEST(Layout, ALargerPayloadMovesOnlyWhatFollowsIt) {
  TempDir small_dir, large_dir;
  const PackedImage small = pack_payload(small_dir, payload_of_length(100));
  const PackedImage large = pack_payload(large_dir, payload_of_length(100 + 4097));
  for (const char* fixed : {"link_base", "code_start", "texts_start", "payload_start",
                            "startup", "lp_Print", "payload_read_header"})
    EXPECT_EQ(small.symbol(fixed), large.symbol(fixed)) << fixed;
  // 4,097 more payload bytes: the end moves by that much, the rounded end by 4,100.
  EXPECT_EQ(large.symbol("payload_end") - small.symbol("payload_end"), 4097u);
  // payload_start is a multiple of 4, so the lengths decide the rounding: 100 stays 100, while
  // 4,197 becomes 4,200, and 4,200 - 100 = 4,100.
  for (const char* moved : {"bss_start", "kernel_size", "bss_end", "stack_top"})
    EXPECT_EQ(large.symbol(moved) - small.symbol(moved), 4100u) << moved;
}

// ---- the payload made from a kernel -------------------------------------------------

// Decodes a stream that must end on its size, without an end marker.
std::vector<uint8_t> decode_without_marker(const std::vector<uint8_t>& payload, uint64_t size) {
  // The lc, lp and pb come from the payload's own first byte, so a wrong properties byte shows up
  // as a failed or different decode.
  Lzma1Settings settings;
  const lzma::Properties p = lzma::split_properties(payload[0]);
  settings.lc = p.lc;
  settings.lp = p.lp;
  settings.pb = p.pb;
  // 16 MiB, more than the largest dictionary among the Compression cases (8 MiB). A decoder may
  // use a larger dictionary than the encoder did, but with a smaller one it could refuse valid
  // distances.
  settings.dict_size = 1u << 24;
  settings.size = size;  // and no end marker: one would be a data error
  const Lzma1Filters filters(settings);
  // 16 bytes of spare room, so that the decoder stops because it has reached the stream's size and
  // not because the buffer is full.
  std::vector<uint8_t> out(size + 16);
  // Decoding starts behind the 13-byte header: 1 byte of properties, 4 of dictionary size and 8 of
  // uncompressed size. liblzma moves both positions only on success, so a failed decode returns an
  // empty vector and the caller's comparison fails as well.
  size_t in_position = 13, out_position = 0;
  const lzma_ret result = lzma_raw_buffer_decode(filters.chain(), nullptr, payload.data(), &in_position,
                                                 payload.size(), out.data(), &out_position,
                                                 out.size());
  EXPECT_EQ(result, LZMA_OK);
  EXPECT_EQ(in_position, payload.size()) << "the stream ends with the payload";
  out.resize(out_position);
  return out;
}

struct CompressionCase {
  std::vector<std::string> args;
  // The header's first byte, (pb * 5 + lp) * 9 + lc. For lc 1, lp 2, pb 2 that is (10 + 2) * 9 + 1
  // = 109, or 0x6d; for lc 0, lp 4, pb 4 it is 24 * 9 = 216.
  uint8_t properties;
  uint32_t dict_size;
};

class Compression : public ::testing::TestWithParam<CompressionCase> {};

TEST_P(Compression, HeaderCarriesTheSettingsAndTheRealSize) {
  const CompressionCase& c = GetParam();
  TempDir dir;
  const std::vector<uint8_t> kernel = sample_kernel(150'000);
  const PackedImage image = pack_kernel(dir, kernel, c.args);
  const std::vector<uint8_t> payload = read_file(image.path(".lzma"));
  // Guards the 13-byte slice below and requires at least one byte of stream behind the header.
  ASSERT_GT(payload.size(), 13u);
  EXPECT_EQ(std::vector<uint8_t>(payload.begin(), payload.begin() + 13),
            lzma_header(c.properties, c.dict_size, kernel.size()));
  EXPECT_LT(payload.size(), kernel.size());
  // The round trip: whatever the settings, decoding has to return the kernel byte for byte.
  EXPECT_EQ(decode_without_marker(payload, kernel.size()), kernel);
}

// The case without arguments pins the packer's defaults, including the 8 MiB dictionary. The other
// two also cover how --dict is written: "64K" has to become 65,536 and "0x1000" 4,096. The last
// has lc + lp = 4, the most the encoder takes.
INSTANTIATE_TEST_SUITE_P(
    Settings, Compression,
    ::testing::Values(CompressionCase{{}, 0x6d, 8u << 20},  // lc 1, lp 2, pb 2
                      CompressionCase{{"--lc", "3", "--lp", "0", "--pb", "0", "--dict", "64K"}, 3,
                                      64u << 10},
                      CompressionCase{{"--lc", "0", "--lp", "4", "--pb", "4", "--dict", "0x1000"},
                                      216, 4096}));  // lc 0, lp 4, pb 4

// Packs one kernel in two directories, so that a path or a time stored in an output would make the
// pair differ.
TEST(Packer, SameInputsGiveTheSameOutputsWherever) {
  TempDir first, second;
  const std::vector<uint8_t> kernel = sample_kernel(40'000);
  const PackedImage a = pack_kernel(first, kernel);
  const PackedImage b = pack_kernel(second, kernel);
  for (const char* suffix : {".lzma", ".debug.elf", ".map", ".bin", ".elf"}) {
    const std::vector<uint8_t> bytes = read_file(a.path(suffix));
    EXPECT_EQ(bytes, read_file(b.path(suffix))) << suffix;
    const std::string text(bytes.begin(), bytes.end());
    // Looks for the directory's own name inside the output. Searching the first pack's files is
    // enough, because the comparison above requires the second's to be identical.
    EXPECT_EQ(text.find(first.path().filename().string()), std::string::npos) << suffix;
    EXPECT_EQ(text.find("/work/"), std::string::npos) << suffix;
  }
}

TEST(Packer, PrintsTheMemoryMap) {
  TempDir dir;
  const PackedImage image = pack_payload(dir, payload_of_length(1001));
  char line[64];
  // Builds the pair of addresses as the printed map shows it for the globals: 22 characters, such
  // as "0x80beae60  0x80beae80", which fit the buffer with their NUL. The widths and the two
  // spaces are part of the expected format.
  std::snprintf(line, sizeof line, "0x%08x  0x%08x", image.symbol("bss_start"),
                image.symbol("bss_end"));
  EXPECT_NE(image.output.find(line), std::string::npos) << image.output;
  for (const char* region : {"kernel", "image", "entry routine", "other code", "read-only texts",
                             "payload", "reserved_span", "globals", "stack", "lzma_workspace"})
    EXPECT_NE(image.output.find(region), std::string::npos) << region;
}

// ---- the limits, at their boundaries ------------------------------------------------

TEST(Limits, KernelSizeUpToKernelLimit) {
  TempDir dir;
  // The header announces a kernel of exactly the limit, though the stream holds nothing but its
  // end marker; the announced size is what this test is about.
  std::vector<uint8_t> payload = end_marker_payload(0x5d, layout::kernel_limit);
  EXPECT_NO_THROW(pack_payload(dir, payload));
  // Byte 5 is the lowest byte of the header's little-endian size. kernel_limit is 10,092,544, or
  // 0x9a0000, whose low byte is 0, so adding 1 cannot overflow the byte and needs no carry.
  payload[5] += 1;  // one byte more
  EXPECT_THROW(pack_payload(dir, payload), std::runtime_error);
}

TEST(Limits, WorkspaceUpToTheEndOfRam) {
  TempDir dir;
  // lc 8, lp 4: the largest workspace, 12,590,296 bytes.
  const std::vector<uint8_t> payload = end_marker_payload(224, 1000);
  // A first pack with ample RAM, to learn where the link puts the workspace; 512M is all of KSEG0.
  // The address does not depend on the RAM size, so the two packs below can be set to its exact
  // end.
  const PackedImage image = pack_payload(dir, payload, {"--ram-size", "512M"});
  const uint32_t workspace_end = image.symbol("lzma_workspace") + 12'590'296;
  // RAM is counted in bytes from kseg0_base, so this is the smallest size that holds the
  // workspace. The end is exclusive: a workspace that ends right at the end of RAM is accepted,
  // and one byte less is refused.
  const std::string exact = std::to_string(workspace_end - layout::kseg0_base);
  const std::string short_by_one = std::to_string(workspace_end - layout::kseg0_base - 1);
  EXPECT_NO_THROW(pack_payload(dir, payload, {"--ram-size", exact}));
  EXPECT_THROW(pack_payload(dir, payload, {"--ram-size", short_by_one}), std::runtime_error);
}

TEST(Limits, CopiedSpanUpToLinkBase) {
  TempDir dir;
  // The offset can be taken from a small image because payload_start does not move with the
  // payload's length.
  const uint32_t payload_offset =
      pack_payload(dir, payload_of_length(100)).symbol("payload_start") - layout::link_base;
  // The copied span, image plus reserved span, from load_address ends right at link_base.
  const size_t fitting = layout::kernel_limit - layout::reserved_span_size - payload_offset;
  EXPECT_NO_THROW(pack_payload(dir, payload_of_length(fitting)));
  EXPECT_THROW(pack_payload(dir, payload_of_length(fitting + 1)), std::runtime_error);
}

// ---- refusals -----------------------------------------------------------------------

struct Refusal {
  // Becomes part of the test's name, so it must be unique in the table and consist of letters,
  // digits and underscores.
  const char* name;
  std::function<void(const TempDir&)> prepare;  // writes the inputs
  std::vector<std::string> args;
  // Each string is searched for on its own, anywhere in the packer's output; their order in the
  // message is not checked.
  std::vector<std::string> said;  // what the message must name
};

// GoogleTest finds this overload by the argument's type and uses it to print the parameter;
// without it the struct would be shown as raw bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

// p.lzma: `header`, an end marker for a stream, then `extra` bytes never read.
void write_payload(const TempDir& dir, const std::vector<uint8_t>& header, size_t extra = 100) {
  // The 13 header bytes are overwritten and the stream behind them stays. It suits any valid
  // properties byte, because the end marker is the first symbol decoded, at position 0 and with
  // all probabilities still at their starting value.
  std::vector<uint8_t> payload = end_marker_payload(0, 0);
  std::copy(header.begin(), header.end(), payload.begin());
  const std::vector<uint8_t> bytes = noise(extra, 3);
  payload.insert(payload.end(), bytes.begin(), bytes.end());
  write_bytes(dir / "p.lzma", payload);
}

void write_kernel(const TempDir& dir, size_t size) {
  write_bytes(dir / "k.bin", std::vector<uint8_t>(size, 0x42));
}

// A valid kernel for the rows that test an option, so that the refusal comes from the option and
// not from the input.
const auto small_kernel = [](const TempDir& dir) { write_kernel(dir, 4096); };
const auto nothing = [](const TempDir&) {};

// p.lzma: a payload of the packer's own making for a 20,000-byte kernel, cut to `size`.
void write_cut_payload(const TempDir& dir, size_t size) {
  std::vector<uint8_t> payload = pack::compress_kernel(sample_kernel(20'000), {});
  // The header is left as it was and still announces 20,000 bytes, so the decoder runs out of
  // input. `size` must be less than the payload's length, or resize would append zeros instead of
  // cutting.
  payload.resize(size);
  write_bytes(dir / "p.lzma", payload);
}

// p.lzma: a header for `size` bytes, then the encoder's stream less `cut` bytes.
void write_encoded(const TempDir& dir, TestEncoder& encoder, uint64_t size, size_t cut = 0) {
  // finish() ends the stream and changes the caller's encoder, so an encoder can be written out
  // once.
  Bytes stream = encoder.finish();
  stream.resize(stream.size() - cut);
  // Properties byte 0 stands for lc 0, lp 0, pb 0 and has to match the settings of the encoder
  // passed in; the callers here construct theirs with {0, 0, 0}. `size` is what the header claims
  // and is not checked against what was encoded.
  std::vector<uint8_t> payload = lzma_header(0, 1 << 16, size);
  payload.insert(payload.end(), stream.begin(), stream.end());
  write_bytes(dir / "p.lzma", payload);
}

// A stream whose last bit leaves the range below 2^24: the decoder reads its last byte
// only in the closing test, so without that byte the closing test fails.
void write_owing_the_closing_byte(const TempDir& dir) {
  // Tries the literals "a", "ab", "abc" and so on until a stream ends in the wanted state. There
  // is no upper bound: the loop relies on one of the short streams getting there.
  for (uint8_t length = 1;; ++length) {
    TestEncoder encoder({0, 0, 0});
    for (uint8_t i = 0; i < length; ++i) encoder.literal(static_cast<uint8_t>('a' + i));
    // The state can be asked for only after finish(), and write_encoded calls finish() itself, so
    // the trial runs on a copy and `encoder` stays unfinished.
    TestEncoder copy = encoder;
    copy.finish();
    if (copy.owes_normalization()) return write_encoded(dir, encoder, length, 1);
  }
}

class Refuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refuses, WithAMessageAndNoOutput) {
  const Refusal& r = GetParam();
  TempDir dir;
  r.prepare(dir);
  // Taken before the run, so that the last check compares against what `prepare` really made, be
  // it a file, a directory or nothing.
  const std::vector<std::string> inputs = dir.files();
  // The row's arguments follow these, so a row can give a second -o, as output_cannot_be_written
  // does; the message then has to name that path.
  std::vector<std::string> args = {"-o", "out"};
  args.insert(args.end(), r.args.begin(), r.args.end());
  const PackRun run = run_packer(args, dir.path());
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("quendal-pack: "), std::string::npos) << run.output;
  for (const std::string& said : r.said)
    EXPECT_NE(run.output.find(said), std::string::npos) << "missing '" << said << "' in\n"
                                                        << run.output;
  EXPECT_EQ(dir.files(), inputs) << "an output or work file was left behind";
}

// Some addresses follow from the layout. RAM of 10M ends at 0x80a00000, which is link_base, so the
// image itself does not fit. 0x9ffc0000 leaves 256 KiB to the end of KSEG0, less than the 512 KiB
// of the reserved span alone. 0x81ff0000 is a valid placement, but only 64 KiB remain before the
// default end of RAM at 0x82000000.
INSTANTIATE_TEST_SUITE_P(
    Table, Refuses,
    ::testing::Values(
        Refusal{"missing_kernel", nothing, {"absent.bin"}, {"absent.bin", "No such file"}},
        Refusal{"unreadable_kernel",
                [](const TempDir& dir) { std::filesystem::create_directory(dir / "kdir"); },
                {"kdir"},
                {"kdir", "directory"}},
        Refusal{"empty_kernel", [](const TempDir& dir) { write_kernel(dir, 0); }, {"k.bin"},
                {"k.bin", "empty"}},
        Refusal{"kernel_above_kernel_limit",
                [](const TempDir& dir) { write_kernel(dir, layout::kernel_limit + 1); },
                {"k.bin"},
                {"k.bin", "10,092,545", "10,092,544"}},
        Refusal{"missing_payload", nothing, {"--payload", "absent.lzma"}, {"absent.lzma"}},
        Refusal{"payload_shorter_than_its_header",
                [](const TempDir& dir) {
                  // A complete 13-byte header less its last byte: one byte short of the smallest
                  // input whose header can be read.
                  std::vector<uint8_t> twelve = lzma_header(0x5d, 0, 1);
                  twelve.pop_back();
                  write_bytes(dir / "p.lzma", twelve);
                },
                {"--payload", "p.lzma"},
                {"p.lzma", "12 bytes", "13-byte"}},
        Refusal{"payload_properties_225",
                [](const TempDir& dir) { write_payload(dir, lzma_header(225, 1 << 20, 1000)); },
                {"--payload", "p.lzma"},
                {"p.lzma", "225"}},
        Refusal{"payload_properties_255",
                [](const TempDir& dir) { write_payload(dir, lzma_header(255, 1 << 20, 1000)); },
                {"--payload", "p.lzma"},
                {"p.lzma", "255", "225"}},
        Refusal{"payload_size_not_given",
                [](const TempDir& dir) { write_payload(dir, lzma_header(0x5d, 1 << 20, UINT64_MAX)); },
                {"--payload", "p.lzma"},
                {"p.lzma", "uncompressed size"}},
        Refusal{"payload_size_above_kernel_limit",
                [](const TempDir& dir) {
                  // The limit holds for the size a payload announces just as for a kernel file's
                  // length; the stream behind this header is never the reason for the refusal.
                  write_payload(dir, lzma_header(0x5d, 1 << 20, layout::kernel_limit + 1));
                },
                {"--payload", "p.lzma"},
                {"p.lzma", "10,092,545", "10,092,544"}},
        Refusal{"payload_size_of_2_to_the_32_whose_low_word_is_0",
                [](const TempDir& dir) { write_payload(dir, lzma_header(0x5d, 1 << 20, uint64_t{1} << 32)); },
                {"--payload", "p.lzma"},
                {"p.lzma", "uncompressed size is 0 in its low 32 bits"}},
        Refusal{"payload_size_zero",
                [](const TempDir& dir) { write_payload(dir, lzma_header(0x5d, 1 << 20, 0)); },
                {"--payload", "p.lzma"},
                {"p.lzma", "uncompressed size is 0"}},
        Refusal{"payload_an_elf_file_cut_to_100000_bytes",
                [](const TempDir& dir) {
                  // The running test program serves as the ELF file. Its first byte, 0x7f, is 127
                  // and so below 225, a valid properties byte, and the bytes in the size field
                  // read as a small size. The header therefore passes, and the refusal has to come
                  // from decoding the stream.
                  std::vector<uint8_t> elf = read_file("/proc/self/exe");
                  elf.resize(100'000);
                  write_bytes(dir / "p.lzma", elf);
                },
                {"--payload", "p.lzma"},
                {"p.lzma: data error in the stream at byte offset ", "data error!"}},
        Refusal{"payload_stream_cut_short", [](const TempDir& dir) { write_cut_payload(dir, 1000); },
                {"--payload", "p.lzma"},
                {"p.lzma: the stream runs out at byte offset 1,000 (the payload's end)",
                 "of the header's 20,000 bytes"}},
        Refusal{"payload_short_rep_first",
                [](const TempDir& dir) {
                  // A short rep repeats one earlier byte, and as the first symbol it has none to
                  // repeat. The header's size of 1 is the single byte it would have produced.
                  TestEncoder encoder({0, 0, 0});
                  encoder.short_rep();
                  write_encoded(dir, encoder, 1);
                },
                {"--payload", "p.lzma"},
                {"p.lzma: data error in the stream at byte offset", "after 0 of the header's 1 bytes"}},
        Refusal{"payload_distance_past_the_output",
                [](const TempDir& dir) {
                  // The distance argument counts from 0, so 1 means two bytes back when only 'a'
                  // has been written. The header's size is that literal plus the match length, 1 +
                  // 2 = 3, and the error must be reported after 1 byte.
                  TestEncoder encoder({0, 0, 0});
                  encoder.literal('a');
                  encoder.match(1, 2);  // two bytes back from position 1
                  write_encoded(dir, encoder, 3);
                },
                {"--payload", "p.lzma"},
                {"p.lzma: data error in the stream at byte offset", "after 1 of the header's 3 bytes"}},
        Refusal{"payload_that_the_closing_test_rejects", write_owing_the_closing_byte,
                {"--payload", "p.lzma"},
                {"p.lzma: the stream ends too soon", "(the payload's end)", "closing test"}},
        Refusal{"compression_option_with_payload",
                [](const TempDir& dir) { write_payload(dir, lzma_header(0x5d, 1 << 20, 1000)); },
                {"--pb", "0", "--payload", "p.lzma"}, {"--pb", "--payload"}},
        Refusal{"lc_out_of_range", small_kernel, {"--lc", "9", "--lp", "0", "k.bin"}, {"--lc 9", "0-8"}},
        Refusal{"lp_out_of_range", small_kernel, {"--lp", "5", "k.bin"}, {"--lp 5", "0-4"}},
        Refusal{"pb_out_of_range", small_kernel, {"--pb", "5", "k.bin"}, {"--pb 5", "0-4"}},
        Refusal{"lc_plus_lp_beyond_the_encoder", small_kernel, {"--lc", "3", "--lp", "2", "k.bin"},
                {"lc + lp", "4"}},
        Refusal{"dictionary_too_small", small_kernel, {"--dict", "1K", "k.bin"}, {"--dict", "4,096"}},
        Refusal{"layout_past_the_end_of_ram", small_kernel, {"--ram-size", "10M", "k.bin"},
                {"k.bin", "end of RAM", "0x80a00000"}},
        Refusal{"workspace_of_lc_8_lp_4_past_the_end_of_ram",
                [](const TempDir& dir) { write_payload(dir, lzma_header(224, 1 << 20, 1000)); },
                {"--ram-size", "16M", "--payload", "p.lzma"},
                {"p.lzma", "lzma_workspace", "0x81000000"}},
        Refusal{"copied_span_past_link_base",
                [](const TempDir& dir) {
                  // The 9,600,000 extra bytes and the reserved span's 524,288 make 10,124,288,
                  // more than the 10,092,544 between the default load address and link_base. The
                  // header and the stream are valid, so the layout alone is refused.
                  write_payload(dir, lzma_header(0x5d, 1 << 20, 1000), 9'600'000);
                },
                {"--payload", "p.lzma"},
                {"p.lzma", "copied span", "link_base"}},
        Refusal{"load_address_not_a_multiple_of_4", small_kernel,
                {"--load-address", "0x80060002", "k.bin"},
                {"k.bin", "--load-address 0x80060002", "multiple of 4"}},
        Refusal{"load_address_below_kseg0", small_kernel,
                {"--load-address", "0x00060000", "k.bin"},
                {"k.bin", "--load-address 0x00060000", "KSEG0"}},
        Refusal{"load_address_in_kseg1", small_kernel, {"--load-address", "0xa0060000", "k.bin"},
                {"k.bin", "--load-address 0xa0060000", "KSEG0"}},
        Refusal{"load_address_whose_copied_span_leaves_kseg0", small_kernel,
                {"--load-address", "0x9ffc0000", "k.bin"},
                {"k.bin", "end of KSEG0", "0xa0000000"}},
        Refusal{"load_address_whose_copied_span_reaches_link_base", small_kernel,
                {"--load-address", "0x809ff000", "k.bin"},
                {"k.bin", "past link_base 0x80a00000", "overwrite its own source"}},
        Refusal{"load_address_just_above_link_base", small_kernel,
                {"--load-address", "0x80a00004", "k.bin"},
                {"k.bin", "between link_base 0x80a00000 and bss_end"}},
        Refusal{"load_address_whose_copied_span_passes_the_end_of_ram", small_kernel,
                {"--load-address", "0x81ff0000", "k.bin"},
                {"k.bin", "loaded image (copied span)", "end of RAM"}},
        Refusal{"load_address_not_a_number", small_kernel, {"--load-address", "0x8006zz", "k.bin"},
                {"--load-address needs an address"}},
        Refusal{"load_address_beyond_32_bits", small_kernel,
                {"--load-address", "0x180060000", "k.bin"},
                {"not a 32-bit address"}},
        Refusal{"ram_size_beyond_kseg0", small_kernel, {"--ram-size", "1024M", "k.bin"}, {"KSEG0"}},
        Refusal{"output_cannot_be_written", small_kernel, {"-o", "no-such-dir/out", "k.bin"},
                {"no-such-dir/out"}},
        Refusal{"toolchain_missing", small_kernel, {"--cross-prefix", "no-such-mips-", "k.bin"},
                {"no-such-mips-ld", "missing"}},
        Refusal{"firmware_missing", small_kernel, {"--firmware", "absent.o", "k.bin"},
                {"absent.o"}},
        Refusal{"firmware_with_initialised_data", small_kernel,
                {"--firmware", UNLINKABLE_FIRMWARE_DIR "/writable_data.o", "k.bin"},
                {"writable data"}},
        Refusal{"firmware_with_zeroed_data", small_kernel,
                {"--firmware", UNLINKABLE_FIRMWARE_DIR "/zeroed_data.o", "k.bin"},
                {"writable data"}},
        Refusal{"firmware_with_a_constant_table", small_kernel,
                {"--firmware", UNLINKABLE_FIRMWARE_DIR "/constant_table.o", "k.bin"},
                {"read-only data that is not a text"}},
        Refusal{"firmware_with_an_unmarked_text", small_kernel,
                {"--firmware", UNLINKABLE_FIRMWARE_DIR "/unmarked_text.o", "k.bin"},
                {"read-only data that is not a text"}},
        Refusal{"firmware_with_undefined_symbol", small_kernel,
                {"--firmware", UNLINKABLE_FIRMWARE_DIR "/undefined_symbol.o", "k.bin"},
                {"board_reset", "undefined_symbol.o"}},
        Refusal{"kernel_and_payload_both", small_kernel, {"--payload", "k.bin", "k.bin"},
                {"not both"}},
        Refusal{"unknown_option", small_kernel, {"--fast", "k.bin"}, {"--fast"}}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });


// ---- inputs that are not plain files, interrupts and the outputs' modes ---------------

// A KERNEL that never ends is refused once it passes kernel_limit, a payload once it
// passes what the layout can hold; neither is read further.
TEST(Inputs, EndlessOnesAreRefusedAtTheirBound) {
  // /dev/zero has no end and no useful file size, so the packer must count as it reads and can say
  // only "more than". The kernel is bounded by kernel_limit, the payload by the space up to the
  // end of RAM.
  TempDir dir;
  const PackRun kernel = run_packer({"-o", "out", "/dev/zero"}, dir.path());
  EXPECT_NE(kernel.status, 0);
  EXPECT_NE(kernel.output.find("/dev/zero: the kernel's more than 10,092,544 bytes exceed "
                               "kernel_limit"),
            std::string::npos)
      << kernel.output;
  const PackRun payload = run_packer({"-o", "out", "--payload", "/dev/zero"}, dir.path());
  EXPECT_NE(payload.status, 0);
  EXPECT_NE(payload.output.find("/dev/zero: the payload's more than "), std::string::npos)
      << payload.output;
  EXPECT_NE(payload.output.find("end of RAM at 0x82000000"), std::string::npos) << payload.output;
  EXPECT_TRUE(dir.files().empty());
}

// A kernel through a FIFO and through a pipe packs to the image of the same kernel in a file.
TEST(Inputs, FifoAndPipeOfAValidSizeWork) {
  const std::vector<uint8_t> kernel = sample_kernel(300'000);
  TempDir from_file;
  // The image of the same kernel from a plain file, against which both runs below are compared.
  const std::vector<uint8_t> expected = read_file(pack_kernel(from_file, kernel).path(".bin"));

  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  // The packer inherits the read end alone, so that the writer's close ends its input.
  ASSERT_EQ(fcntl(pipe_ends[1], F_SETFD, FD_CLOEXEC), 0);
  // Both writers need threads of their own: opening a FIFO for writing blocks until a reader opens
  // it, and 300,000 bytes exceed a pipe's usual buffer, so a writer in this thread would wait for
  // a packer not yet started.
  std::thread fifo_writer([&] { write_bytes(dir / "fifo", kernel); });
  std::thread pipe_writer([&] {
    // write() may accept only part of the data, so the loop advances by what was taken and gives
    // up on an error.
    for (size_t at = 0; at < kernel.size();) {
      const ssize_t wrote = write(pipe_ends[1], kernel.data() + at, kernel.size() - at);
      if (wrote <= 0) break;
      at += static_cast<size_t>(wrote);
    }
    // The packer sees the end of its input only when the last write end is closed; without this
    // its read would never finish.
    close(pipe_ends[1]);
  });
  const PackRun fifo = run_packer({"-o", "fifo-image", "fifo"}, dir.path());
  const PackRun piped =
      run_packer({"-o", "pipe-image", "/dev/fd/" + std::to_string(pipe_ends[0])}, dir.path());
  // Joined before any ASSERT: a failed one returns from the test, and destroying a thread that is
  // still joinable ends the whole program.
  fifo_writer.join();
  pipe_writer.join();
  close(pipe_ends[0]);
  ASSERT_EQ(fifo.status, 0) << fifo.output;
  ASSERT_EQ(piped.status, 0) << piped.output;
  EXPECT_EQ(read_file((dir / "fifo-image.bin").string()), expected);
  EXPECT_EQ(read_file((dir / "pipe-image.bin").string()), expected);
}

class OutputModes : public ::testing::TestWithParam<mode_t> {};

// Every output, whichever tool made it, is 0644 less the umask.
TEST_P(OutputModes, Are0644LessTheUmask) {
  TempDir dir;
  // The umask belongs to the whole process and the packer inherits it. It is changed only after
  // TempDir has made its directory and is put back before the first ASSERT, so a failure cannot
  // carry it into later tests.
  const mode_t previous = umask(GetParam());
  const PackRun run = run_packer({"-o", "out"}, dir.path());
  umask(previous);
  ASSERT_EQ(run.status, 0) << run.output;
  for (const char* suffix : {".lzma", ".debug.elf", ".map", ".bin", ".elf"}) {
    struct stat info;
    ASSERT_EQ(stat((dir / ("out" + std::string(suffix))).c_str(), &info), 0) << suffix;
    // 07777 drops the file type and keeps the permission and set-id bits. Under a umask of 077 the
    // result must be 0600; under 022 and 002 it stays 0644.
    EXPECT_EQ(info.st_mode & 07777, 0644 & ~GetParam()) << suffix;
  }
}

// 002 is the value that tells a file created as 0666 from one created as 0644: the first would
// come out as 0664, while 022 turns both into 0644.
INSTANTIATE_TEST_SUITE_P(Umasks, OutputModes, ::testing::Values(022, 002, 077));

// A pack of a large kernel, interrupted while its work directory exists (as it writes the
// payload, or later while a cross tool runs): it dies of the signal, and only its input
// is left.
struct Interrupt {
  const char* name;
  int signal;
  const char* wait_for;  // the work file whose arrival sends the signal; "" for the directory
};

void PrintTo(const Interrupt& i, std::ostream* os) { *os << i.name; }

class Interrupted : public ::testing::TestWithParam<Interrupt> {};

TEST_P(Interrupted, PackLeavesNothingBehind) {
  // Static, so the cases share one kernel. Its size and its resistance to compression keep the
  // packer busy long enough for the polling below to catch it at work.
  static const std::vector<uint8_t> kernel = noise(6'000'000, 11);  // a 6 MB payload
  TempDir dir;
  write_bytes(dir / "kernel.bin", kernel);
  const pid_t packer = spawn_packer({"-o", "image", "--dict", "64K", "kernel.bin"}, dir.path());
  ASSERT_GT(packer, 0);
  bool sent = false;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the packer runs. Once it has ended the call returns its
  // pid, and the loop stops with `sent` still false, which the ASSERT below reports.
  while (waitpid(packer, &status, WNOHANG) == 0) {
    for (const std::string& name : dir.files()) {
      // rfind with position 0 tests for a prefix. The work directory is made beside the outputs,
      // with a leading dot and the output's name in it.
      if (name.rfind(".image.pack-", 0) != 0) continue;
      const std::string wanted = GetParam().wait_for;
      if (wanted.empty() || std::filesystem::exists(dir / name / wanted)) {
        kill(packer, GetParam().signal);
        sent = true;
      }
    }
    if (sent) {
      // Waits without WNOHANG, so the packer has finished its cleanup and is reaped before the
      // directory is inspected.
      waitpid(packer, &status, 0);
      break;
    }
    usleep(200);
  }
  ASSERT_TRUE(sent) << "the pack ended before its work directory was seen";
  // The packer must die of the signal itself. One that cleaned up and then called exit() would
  // leave WIFSIGNALED false, even with the directory in order.
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), GetParam().signal);
  // Neither the work directory nor a partly written output may remain, whichever stage was
  // interrupted.
  EXPECT_EQ(dir.files(), std::vector<std::string>{"kernel.bin"});
}

// The first case signals as soon as the directory is seen; the other two wait for a named file in
// it, so the signal arrives at a later stage of the pack.
INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         ::testing::Values(Interrupt{"sigint_as_it_writes", SIGINT, ""},
                                           Interrupt{"sigterm_in_the_link", SIGTERM, "payload.o"},
                                           Interrupt{"sighup_in_the_link", SIGHUP, "image.ld"}),
                         [](const ::testing::TestParamInfo<Interrupt>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quendal::test
