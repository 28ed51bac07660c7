// The packer on the host: the layout rules of linked images of several payload sizes,
// checked against the debug ELF's symbols, the map and the raw image; the payload it
// makes from a kernel; the same outputs for the same inputs; and every refusal.
#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "host/lzma1.h"
#include "startup/layout.h"
#include "tests/packed_image.h"

namespace quendal::test {
namespace {

std::string file_text(const std::string& path) {
  const std::vector<uint8_t> bytes = read_file(path);
  return {bytes.begin(), bytes.end()};
}

uint32_t align_up(uint32_t value, uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Bytes that neither compress nor hold long runs of zeros.
std::vector<uint8_t> noise(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t state = seed;
  for (uint8_t& byte : bytes) {
    state = state * 1664525 + 1013904223;
    byte = static_cast<uint8_t>(state >> 24 | 1);
  }
  return bytes;
}

// A kernel-like file: code-like noise and repeated text, so that it compresses.
std::vector<uint8_t> sample_kernel(size_t size) {
  std::vector<uint8_t> kernel = noise(size / 2, 7);
  const std::string text = "Linux version 6.1 (builder) #1 SMP PREEMPT mips32 ";
  while (kernel.size() < size) kernel.insert(kernel.end(), text.begin(), text.end());
  kernel.resize(size);
  return kernel;
}

// A payload the packer accepts: a header for a 1,000-byte kernel, then `length` - 13
// stream bytes (the stream's contents do not matter to the layout).
std::vector<uint8_t> payload_of_length(size_t length) {
  std::vector<uint8_t> payload = lzma_header(0x5d, 1 << 16, 1000);
  const std::vector<uint8_t> stream = noise(length - payload.size(), static_cast<uint32_t>(length));
  payload.insert(payload.end(), stream.begin(), stream.end());
  return payload;
}

// The linker's map: symbol assignments and the input sections of .text, in map order.
struct LinkMap {
  std::map<std::string, uint32_t> symbols;
  std::vector<std::pair<std::string, uint32_t>> input_sections;
};

LinkMap parse_map(const std::string& text) {
  static const std::regex assignment(R"(^\s+0x([0-9a-f]+)\s+(\w+) = )");
  static const std::regex input(R"(^ (\.text\.entry|\.text|\.rodata|\.payload)\s+0x([0-9a-f]+)\s+0x[0-9a-f]+ )");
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

bool all_zero(const std::vector<uint8_t>& bytes, size_t begin, size_t end) {
  return std::all_of(bytes.begin() + begin, bytes.begin() + end, [](uint8_t b) { return b == 0; });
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
  ASSERT_EQ(payload_end, payload_start + payload.size());
  ASSERT_EQ(bin.size(), payload_end - link_base);
  EXPECT_EQ(std::vector<uint8_t>(bin.begin() + (payload_start - link_base), bin.end()), payload);
  EXPECT_EQ(read_file(image.path(".lzma")), payload);

  // The debug ELF holds the same bytes in one segment at link_base.
  ASSERT_EQ(image.debug.segments.size(), 1u);
  EXPECT_EQ(image.debug.segments[0].address, link_base);
  EXPECT_EQ(image.debug.segments[0].memory_size, bin.size());
  EXPECT_EQ(image.debug.segments[0].bytes, bin);

  // Entry routine, zero fill to 16, other code, zero fill to 16, texts, zero fill to 4.
  const uint32_t code_start = at("code_start"), texts_start = at("texts_start");
  EXPECT_GT(at("entry_end"), link_base);
  EXPECT_EQ(code_start, align_up(at("entry_end"), 16));
  EXPECT_EQ(texts_start, align_up(at("code_end"), 16));
  EXPECT_EQ(payload_start, align_up(at("texts_end"), 4));
  EXPECT_GT(at("code_end"), code_start);
  EXPECT_GT(at("texts_end"), texts_start);
  EXPECT_TRUE(all_zero(bin, at("entry_end") - link_base, code_start - link_base));
  EXPECT_TRUE(all_zero(bin, at("code_end") - link_base, texts_start - link_base));
  EXPECT_TRUE(all_zero(bin, at("texts_end") - link_base, payload_start - link_base));
  for (const char* routine : {"print_number", "uart_putc", "console_write", "lp_Print",
                              "console_printf", "payload_get_byte", "payload_read_header",
                              "system_halt"}) {
    EXPECT_GE(at(routine), code_start) << routine;
    EXPECT_LT(at(routine), at("code_end")) << routine;
  }
  // The texts each begin at a multiple of 4 inside the texts region.
  for (const std::string text : {"Incorrect LZMA stream properties!\n", "\nSystem halted!\n",
                                 "fatal error in lp_Print!"}) {
    const std::string with_nul = text + '\0';
    const auto found = std::search(bin.begin(), bin.end(), with_nul.begin(), with_nul.end());
    ASSERT_NE(found, bin.end()) << text;
    const uint32_t address = link_base + static_cast<uint32_t>(found - bin.begin());
    EXPECT_EQ(address % 4, 0u) << text;
    EXPECT_GE(address, texts_start) << text;
    EXPECT_LE(address + with_nul.size(), at("texts_end")) << text;
  }

  // Behind the image: the reserved span from the end rounded up to 4, then the globals in
  // their fixed order, the stack and the workspace.
  const uint32_t bss_start = at("bss_start");
  EXPECT_EQ(bss_start, align_up(payload_end, 4) + 0x80000);
  if (payload_end % 4 == 0) EXPECT_EQ(bss_start, payload_end + 524288);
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
  ASSERT_GE(map.input_sections.size(), 4u);
  EXPECT_EQ(map.input_sections.front(), std::make_pair(std::string(".text.entry"), link_base));
  EXPECT_EQ(map.input_sections.back(), std::make_pair(std::string(".payload"), payload_start));
  for (size_t i = 1; i < map.input_sections.size(); ++i)
    EXPECT_LE(map.input_sections[i - 1].second, map.input_sections[i].second);
  for (const char* name : {"link_base", "payload_start", "payload_end", "bss_start",
                           "payload_remaining", "payload_cursor", "lzma_params", "kernel_size",
                           "kernel_load_address", "bss_end", "stack_top", "lzma_workspace"}) {
    ASSERT_TRUE(map.symbols.count(name)) << name;
    EXPECT_EQ(map.symbols.at(name), at(name)) << name;
  }

  // No work files are left beside the outputs.
  for (const std::string& name : dir.files()) EXPECT_NE(name[0], '.') << name;
}

// Image ends 1, 2, 3 and 0 bytes past a multiple of 4 (payload_start is one), then larger.
INSTANTIATE_TEST_SUITE_P(PayloadSizes, Layout,
                         ::testing::Values(13, 14, 15, 16, 4099, 65536, 1'000'001));

TEST(Layout, ALargerPayloadMovesOnlyWhatFollowsIt) {
  TempDir small_dir, large_dir;
  const PackedImage small = pack_payload(small_dir, payload_of_length(100));
  const PackedImage large = pack_payload(large_dir, payload_of_length(100 + 4097));
  for (const char* fixed : {"link_base", "code_start", "texts_start", "payload_start",
                            "startup", "lp_Print", "payload_read_header"})
    EXPECT_EQ(small.symbol(fixed), large.symbol(fixed)) << fixed;
  // 4,097 more payload bytes: the end moves by that much, the rounded end by 4,100.
  EXPECT_EQ(large.symbol("payload_end") - small.symbol("payload_end"), 4097u);
  for (const char* moved : {"bss_start", "kernel_size", "bss_end", "stack_top"})
    EXPECT_EQ(large.symbol(moved) - small.symbol(moved), 4100u) << moved;
}

// ---- the payload made from a kernel -------------------------------------------------

// Decodes a stream that must end on its size, without an end marker.
std::vector<uint8_t> decode_without_marker(const std::vector<uint8_t>& payload, uint64_t size) {
  Lzma1Settings settings;
  settings.lc = payload[0] % 9;
  settings.lp = payload[0] % 45 / 9;
  settings.pb = payload[0] / 45;
  settings.dict_size = 1u << 24;
  settings.size = size;  // and no end marker: one would be a data error
  const Lzma1Filters filters(settings);
  std::vector<uint8_t> out(size + 16);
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
  ASSERT_GT(payload.size(), 13u);
  EXPECT_EQ(std::vector<uint8_t>(payload.begin(), payload.begin() + 13),
            lzma_header(c.properties, c.dict_size, kernel.size()));
  EXPECT_LT(payload.size(), kernel.size());
  EXPECT_EQ(decode_without_marker(payload, kernel.size()), kernel);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Compression,
    ::testing::Values(CompressionCase{{}, 0x6d, 8u << 20},  // lc 1, lp 2, pb 2
                      CompressionCase{{"--lc", "3", "--lp", "0", "--pb", "0", "--dict", "64K"}, 3,
                                      64u << 10},
                      CompressionCase{{"--lc", "0", "--lp", "4", "--pb", "4", "--dict", "0x1000"},
                                      (4 * 5 + 4) * 9 + 0, 4096}));

TEST(Packer, SameInputsGiveTheSameOutputsWherever) {
  TempDir first, second;
  const std::vector<uint8_t> kernel = sample_kernel(40'000);
  const PackedImage a = pack_kernel(first, kernel);
  const PackedImage b = pack_kernel(second, kernel);
  for (const char* suffix : {".lzma", ".debug.elf", ".map", ".bin", ".elf"}) {
    const std::vector<uint8_t> bytes = read_file(a.path(suffix));
    EXPECT_EQ(bytes, read_file(b.path(suffix))) << suffix;
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.find(first.path().filename().string()), std::string::npos) << suffix;
    EXPECT_EQ(text.find("/work/"), std::string::npos) << suffix;
  }
}

TEST(Packer, PrintsTheMemoryMap) {
  TempDir dir;
  const PackedImage image = pack_payload(dir, payload_of_length(1001));
  char line[64];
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
  std::vector<uint8_t> payload = lzma_header(0x5d, 1 << 20, layout::kernel_limit);
  payload.resize(200, 0x11);
  EXPECT_NO_THROW(pack_payload(dir, payload));
  payload[5] += 1;  // one byte more
  EXPECT_THROW(pack_payload(dir, payload), std::runtime_error);
}

TEST(Limits, WorkspaceUpToTheEndOfRam) {
  TempDir dir;
  // lc 8, lp 4: the largest workspace, 12,590,296 bytes.
  std::vector<uint8_t> payload = lzma_header(224, 1 << 20, 1000);
  payload.resize(300, 0x22);
  const PackedImage image = pack_payload(dir, payload, {"--ram-size", "512M"});
  const uint32_t workspace_end = image.symbol("lzma_workspace") + 12'590'296;
  const std::string exact = std::to_string(workspace_end - layout::kseg0_base);
  const std::string short_by_one = std::to_string(workspace_end - layout::kseg0_base - 1);
  EXPECT_NO_THROW(pack_payload(dir, payload, {"--ram-size", exact}));
  EXPECT_THROW(pack_payload(dir, payload, {"--ram-size", short_by_one}), std::runtime_error);
}

TEST(Limits, CopiedSpanUpToLinkBase) {
  TempDir dir;
  const uint32_t payload_offset =
      pack_payload(dir, payload_of_length(13)).symbol("payload_start") - layout::link_base;
  // The copied span, image plus reserved span, from load_address ends right at link_base.
  const size_t fitting = layout::kernel_limit - layout::reserved_span_size - payload_offset;
  EXPECT_NO_THROW(pack_payload(dir, payload_of_length(fitting)));
  EXPECT_THROW(pack_payload(dir, payload_of_length(fitting + 1)), std::runtime_error);
}

// ---- refusals -----------------------------------------------------------------------

struct Refusal {
  const char* name;
  std::function<void(const TempDir&)> prepare;  // writes the inputs
  std::vector<std::string> args;
  std::vector<std::string> said;  // what the message must name
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

void write_payload(const TempDir& dir, const std::vector<uint8_t>& header, size_t stream = 100) {
  std::vector<uint8_t> payload = header;
  const std::vector<uint8_t> bytes = noise(stream, 3);
  payload.insert(payload.end(), bytes.begin(), bytes.end());
  write_bytes(dir / "p.lzma", payload);
}

void write_kernel(const TempDir& dir, size_t size) {
  write_bytes(dir / "k.bin", std::vector<uint8_t>(size, 0x42));
}

const auto small_kernel = [](const TempDir& dir) { write_kernel(dir, 4096); };
const auto nothing = [](const TempDir&) {};

class Refuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refuses, WithAMessageAndNoOutput) {
  const Refusal& r = GetParam();
  TempDir dir;
  r.prepare(dir);
  const std::vector<std::string> inputs = dir.files();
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
                  write_payload(dir, lzma_header(0x5d, 1 << 20, layout::kernel_limit + 1));
                },
                {"--payload", "p.lzma"},
                {"p.lzma", "10,092,545", "10,092,544"}},
        Refusal{"payload_size_of_2_to_the_32_plus_n",
                [](const TempDir& dir) {
                  write_payload(dir, lzma_header(0x5d, 1 << 20, (uint64_t{1} << 32) + 1000));
                },
                {"--payload", "p.lzma"},
                {"p.lzma", "kernel_limit"}},
        Refusal{"payload_size_zero",
                [](const TempDir& dir) { write_payload(dir, lzma_header(0x5d, 1 << 20, 0)); },
                {"--payload", "p.lzma"},
                {"p.lzma", "uncompressed size is 0"}},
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
                {"--firmware", FAULTY_FIRMWARE_DIR "/writable_data.o", "k.bin"},
                {"writable data"}},
        Refusal{"firmware_with_zeroed_data", small_kernel,
                {"--firmware", FAULTY_FIRMWARE_DIR "/zeroed_data.o", "k.bin"},
                {"writable data"}},
        Refusal{"firmware_with_undefined_symbol", small_kernel,
                {"--firmware", FAULTY_FIRMWARE_DIR "/undefined_symbol.o", "k.bin"},
                {"board_reset", "undefined_symbol.o"}},
        Refusal{"kernel_and_payload_both", small_kernel, {"--payload", "k.bin", "k.bin"},
                {"not both"}},
        Refusal{"unknown_option", small_kernel, {"--fast", "k.bin"}, {"--fast"}}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quendal::test
