// The ELF file around the raw image: its layout, every field of its headers, sections and
// symbols, and what binutils and our own ELF reader make of it.
#include "elf/elf_wrapper.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "elf/elf_image.h"
#include "tests/temp_dir.h"

namespace quendal {
namespace {

// The shipped image's size and load address, whose file is laid out in full below.
constexpr uint32_t image_size = 0x16ae5d;
// Its low 16 bits are zero, so the image sits at file offset 0x10000, and it ends at 0x80060000 +
// 0x16ae5d = 0x801cae5d, the value expected of the end symbol.
constexpr uint32_t elf_load = 0x80060000;

// Bytes with no long run of zeros, so a misplaced or shifted image shows.
std::vector<uint8_t> test_image(uint32_t size) {
  std::vector<uint8_t> image(size);
  // Mixing the size into the seed gives images of different sizes different bytes, while the same
  // size gives the same image again.
  uint32_t state = 0x12345678 ^ size;
  for (uint8_t& byte : image) {
    state = state * 1664525 + 1013904223;
    // The shift binds before the or, so this takes the top byte and sets its low bit. No image
    // byte is ever 0, and an image that spills into a fill area therefore fails the all_zero
    // checks.
    byte = static_cast<uint8_t>(state >> 24 | 1);
  }
  return image;
}

// Reads `width` bytes, at most 4, most significant first: 00 17 af 34 gives 0x17af34. at() throws
// past the end of the file, so a truncated file fails the test instead of yielding stray values.
uint32_t be(const std::vector<uint8_t>& file, uint32_t at, int width) {
  uint32_t value = 0;
  for (int i = 0; i < width; ++i) value = value << 8 | file.at(at + i);
  return value;
}

// The range is half open, and an empty one counts as zero. ElfLayout needs that for the image of
// 0x16ae60 bytes, where the symbol table starts right at the image's end.
bool all_zero(const std::vector<uint8_t>& file, uint32_t begin, uint32_t end) {
  for (uint32_t at = begin; at < end; ++at)
    if (file.at(at) != 0) return false;
  return true;
}

// The range must lie inside the file, since iterator arithmetic is not checked the way at() is.
std::vector<uint8_t> slice(const std::vector<uint8_t>& file, uint32_t at, uint32_t size) {
  return {file.begin() + at, file.begin() + at + size};
}

// Field offsets used to find things in the file.
constexpr uint32_t e_shoff_at = 32;
// The program header follows the 52-byte ELF header directly, and p_offset is its second word.
constexpr uint32_t p_offset_at = 52 + 4;
constexpr uint32_t section_header_size = 40;
// Finds the table through the file's own e_shoff, so a wrong e_shoff upsets these lookups too. An
// ELF32 section header is ten 4-byte words, which lets `field` be a word index: section 2, field 4
// of the shipped image is read at 0x17af34 + 80 + 16 = 0x17af94.
uint32_t section_field(const std::vector<uint8_t>& file, int section, int field) {
  return be(file, be(file, e_shoff_at, 4) + section * section_header_size + field * 4, 4);
}
// A word index for section_field, not a byte offset like e_shoff_at.
constexpr int sh_offset = 4;

// ---- layout ---------------------------------------------------------------------------

struct LayoutCase {
  uint32_t size;
  uint32_t symtab;         // T: the image's end in the file rounded up to a multiple of 4
  // T + 212: the symbols and the two string tables take 96 + 81 + 33 = 210 bytes, and two bytes of
  // fill restore the word boundary.
  uint32_t section_table;  // e_shoff
  // e_shoff + 200, for five section headers of 40 bytes at the end of the file.
  uint32_t file_size;
};

// googletest finds this by argument-dependent lookup and uses it to describe the parameter;
// without it a failure would show the struct's raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << "image of " << c.size << " bytes"; }

class ElfLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ElfLayout, TablesFollowTheImageOnAWordBoundary) {
  const LayoutCase& c = GetParam();
  const std::vector<uint8_t> image = test_image(c.size);
  const std::vector<uint8_t> file = wrap_image(image, elf_load);

  EXPECT_EQ(file.size(), c.file_size);
  EXPECT_EQ(be(file, e_shoff_at, 4), c.section_table);
  // Sections 2, 3 and 4 are .symtab, .strtab and .shstrtab. They are packed without gaps: six
  // symbols of 16 bytes put .strtab at T + 96, and its 81 bytes put .shstrtab at T + 177.
  EXPECT_EQ(section_field(file, 2, sh_offset), c.symtab);
  EXPECT_EQ(section_field(file, 3, sh_offset), c.symtab + 96);
  EXPECT_EQ(section_field(file, 4, sh_offset), c.symtab + 177);
  EXPECT_EQ(slice(file, 0x10000, c.size), image);
  // 0x54 is 84, the end of the ELF header (52) and the one program header (32). From there to the
  // image there is only fill.
  EXPECT_TRUE(all_zero(file, 0x54, 0x10000));
  EXPECT_TRUE(all_zero(file, 0x10000 + c.size, c.symtab)) << "fill after the image";
  EXPECT_TRUE(all_zero(file, c.symtab, c.symtab + 16)) << "the null symbol";
  EXPECT_TRUE(all_zero(file, c.symtab + 210, c.section_table)) << "fill before the section table";
}

// Sizes ending in 5d, 5e, 5f and 60 need 3, 2, 1 and 0 bytes of fill, so they share the same
// tables and file size. 0x16ae5c ends one word earlier and moves everything down by 4.
INSTANTIATE_TEST_SUITE_P(
    EachRemainderModulo4, ElfLayout,
    ::testing::Values(LayoutCase{0x16ae5d, 0x17ae60, 0x17af34, 1'552'380},  // the shipped image
                      LayoutCase{0x16ae5e, 0x17ae60, 0x17af34, 1'552'380},
                      LayoutCase{0x16ae5f, 0x17ae60, 0x17af34, 1'552'380},
                      LayoutCase{0x16ae60, 0x17ae60, 0x17af34, 1'552'380},  // no fill at all
                      LayoutCase{0x16ae5c, 0x17ae5c, 0x17af30, 1'552'376},
                      LayoutCase{1, 0x10004, 0x100d8, 0x101a0}));

// ---- every field against its table -----------------------------------------------------

struct Field {
  const char* name;
  // Relative to the base given to expect_fields, so one table can serve a header or a symbol
  // anywhere in the file.
  uint32_t offset;
  int width;
  uint32_t value;
};

// The members are initialised in declaration order, so `image` must stay above `file`, which is
// built from it. googletest makes a new fixture object for each test, so the wrapping is done
// afresh each time.
class ShippedImage : public ::testing::Test {
 protected:
  const std::vector<uint8_t> image = test_image(image_size);
  const std::vector<uint8_t> file = wrap_image(image, elf_load);

  void expect_fields(uint32_t base, const std::vector<Field>& fields) {
    for (const Field& f : fields)
      EXPECT_EQ(be(file, base + f.offset, f.width), f.value)
          << f.name << " at file offset " << base + f.offset;
  }
};

// be() returns at most four bytes, so the seven padding bytes are checked as 4 + 3. e_shstrndx 4
// is the index of .shstrtab in the section table, and must change if sections are added before it.
TEST_F(ShippedImage, ElfHeader) {
  expect_fields(0, {
      {"EI_MAG", 0, 4, 0x7f454c46},
      {"EI_CLASS", 4, 1, 1},
      {"EI_DATA", 5, 1, 2},
      {"EI_VERSION", 6, 1, 1},
      {"EI_OSABI", 7, 1, 0},
      {"EI_ABIVERSION", 8, 1, 0},
      {"EI_PAD", 9, 4, 0},
      {"EI_PAD", 13, 3, 0},
      {"e_type", 16, 2, 2},
      {"e_machine", 18, 2, 8},
      {"e_version", 20, 4, 1},
      {"e_entry", 24, 4, 0x80060000},
      {"e_phoff", 28, 4, 52},
      {"e_shoff", 32, 4, 0x17af34},
      {"e_flags", 36, 4, 0},
      {"e_ehsize", 40, 2, 52},
      {"e_phentsize", 42, 2, 32},
      {"e_phnum", 44, 2, 1},
      {"e_shentsize", 46, 2, 40},
      {"e_shnum", 48, 2, 5},
      {"e_shstrndx", 50, 2, 4},
  });
}

// Equal p_filesz and p_memsz mean the loader has no tail to zero. p_flags 5 is read and execute,
// without write. p_offset and p_vaddr must agree modulo p_align, as they do here: both are 0
// modulo 0x10000.
TEST_F(ShippedImage, ProgramHeader) {
  expect_fields(52, {
      {"p_type", 0, 4, 1},
      {"p_offset", 4, 4, 0x10000},
      {"p_vaddr", 8, 4, 0x80060000},
      {"p_paddr", 12, 4, 0x80060000},
      {"p_filesz", 16, 4, 0x16ae5d},
      {"p_memsz", 20, 4, 0x16ae5d},
      {"p_flags", 24, 4, 5},
      {"p_align", 28, 4, 0x10000},
  });
}

TEST_F(ShippedImage, SectionHeaders) {
  const char* field_names[10] = {"sh_name", "sh_type",   "sh_flags", "sh_addr",      "sh_offset",
                                 "sh_size", "sh_link",   "sh_info",  "sh_addralign", "sh_entsize"};
  // The rows are the null section, .text, .symtab, .strtab and .shstrtab. sh_name is an offset
  // into .shstrtab, where .text comes last, at 27. For .symtab, sh_link 3 names its string table
  // and sh_info 2 is the index of the first global symbol, so local symbols must stay ahead of the
  // globals.
  const uint32_t expected[5][10] = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {27, 1, 6, 0x80060000, 0x10000, 0x16ae5d, 0, 0, 1, 0},
      {1, 2, 0, 0, 0x17ae60, 96, 3, 2, 4, 16},
      {9, 3, 0, 0, 0x17aec0, 81, 0, 0, 1, 0},
      {17, 3, 0, 0, 0x17af11, 33, 0, 0, 1, 0},
  };
  for (int section = 0; section < 5; ++section)
    for (int field = 0; field < 10; ++field)
      EXPECT_EQ(section_field(file, section, field), expected[section][field])
          << "section " << section << " " << field_names[field];
}

TEST_F(ShippedImage, Symbols) {
  struct Row {
    uint32_t name, value, size, info, other, shndx;
  };
  // st_info holds the binding in its high four bits and the type in the low four: 0x03 is a local
  // section symbol, 0x10 a global one without a type. The size symbol is absolute (0xfff1) because
  // its value is a number of bytes, not a place in .text.
  const Row expected[6] = {
      {0, 0, 0, 0x00, 0, 0},
      {0, 0x80060000, 0, 0x03, 0, 1},
      {1, 0x80060000, 0, 0x10, 0, 1},
      {9, 0x0016ae5d, 0, 0x10, 0, 0xfff1},
      {33, 0x80060000, 0, 0x10, 0, 1},
      {58, 0x801cae5d, 0, 0x10, 0, 1},
  };
  for (uint32_t i = 0; i < 6; ++i) {
    const uint32_t at = 0x17ae60 + i * 16;
    expect_fields(at, {{"st_name", 0, 4, expected[i].name},
                       {"st_value", 4, 4, expected[i].value},
                       {"st_size", 8, 4, expected[i].size},
                       {"st_info", 12, 1, expected[i].info},
                       {"st_other", 13, 1, expected[i].other},
                       {"st_shndx", 14, 2, expected[i].shndx}});
  }
}

TEST_F(ShippedImage, StringTables) {
  // The length must be given: the literal starts with a NUL, so building the string from the
  // pointer alone would give an empty one. The counts 81 and 33 include the final written \0 but
  // not the terminator the compiler adds.
  const std::string strtab("\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0"
                           "_binary_loader_bin_end\0", 81);
  const std::string shstrtab("\0.symtab\0.strtab\0.shstrtab\0.text\0", 33);
  EXPECT_EQ(slice(file, 0x17aec0, 81), std::vector<uint8_t>(strtab.begin(), strtab.end()));
  EXPECT_EQ(slice(file, 0x17af11, 33), std::vector<uint8_t>(shstrtab.begin(), shstrtab.end()));
}

TEST_F(ShippedImage, WrappingTwiceGivesTheSameBytes) {
  EXPECT_EQ(wrap_image(image, elf_load), file);
}

// ---- other load addresses --------------------------------------------------------------

struct PlacementCase {
  uint32_t load_address;
  // 0x10000 plus the low 16 bits of the load address: 0x808151a0 gives 0x151a0.
  uint32_t image_offset;
};

void PrintTo(const PlacementCase& c, std::ostream* os) {
  *os << std::hex << "0x" << c.load_address;
}

class LoadAddress : public ::testing::TestWithParam<PlacementCase> {};

// The image's file offset agrees with its address modulo the segment alignment, and every
// address of the file is the load address.
TEST_P(LoadAddress, OffsetAgreesWithTheAddressAndEveryAddressFollows) {
  const PlacementCase& c = GetParam();
  // One more than a multiple of 4. The addresses below are multiples of 4, so each case needs
  // three bytes of fill: at offset 0x10000 the image ends at 0x11235 and the symbol table starts
  // at 0x11238.
  constexpr uint32_t size = 0x1235;
  const std::vector<uint8_t> image = test_image(size);
  const std::vector<uint8_t> file = wrap_image(image, c.load_address);
  const uint32_t a = c.load_address;

  EXPECT_EQ(elf_image_offset(a), c.image_offset);
  EXPECT_EQ(be(file, p_offset_at, 4), c.image_offset);
  EXPECT_EQ(c.image_offset % 0x10000, a % 0x10000);
  EXPECT_EQ(slice(file, c.image_offset, size), image);
  EXPECT_TRUE(all_zero(file, 0x54, c.image_offset));
  const uint32_t symtab = (c.image_offset + size + 3) & ~3u;
  EXPECT_EQ(section_field(file, 1, sh_offset), c.image_offset);
  EXPECT_EQ(section_field(file, 2, sh_offset), symtab);
  EXPECT_EQ(be(file, e_shoff_at, 4), symtab + 212);
  EXPECT_EQ(file.size(), symtab + 412);

  EXPECT_EQ(be(file, 24, 4), a) << "e_entry";
  EXPECT_EQ(be(file, 52 + 8, 4), a) << "p_vaddr";
  EXPECT_EQ(be(file, 52 + 12, 4), a) << "p_paddr";
  EXPECT_EQ(section_field(file, 1, 3), a) << ".text sh_addr";
  // Symbols 1, 2 and 4 are the .text section symbol, startup and _binary_loader_bin_start. The
  // size symbol, 3, must not move with the address, and the end symbol, 5, is checked on its own.
  for (uint32_t symbol : {1, 2, 4})
    EXPECT_EQ(be(file, symtab + symbol * 16 + 4, 4), a) << "symbol " << symbol;
  EXPECT_EQ(be(file, symtab + 5 * 16 + 4, 4), a + size) << "_binary_loader_bin_end";
  EXPECT_EQ(be(file, symtab + 3 * 16 + 4, 4), size) << "_binary_loader_bin_size";
}

INSTANTIATE_TEST_SUITE_P(
    Placements, LoadAddress,
    ::testing::Values(PlacementCase{0x80060000, 0x10000},   // the ELF load
                      PlacementCase{0x80a00000, 0x10000},   // the link base
                      PlacementCase{0x80060004, 0x10004},
                      PlacementCase{0x808151a0, 0x151a0},   // just below the link base
                      PlacementCase{0x80beae80, 0x1ae80},   // bss_end of the shipped image
                      PlacementCase{0x8000fffc, 0x1fffc})); // the largest offset

TEST(ElfWrapper, RefusesAnImageThatRunsPastTheAddressSpace) {
  const std::vector<uint8_t> image = test_image(0x100);
  // 0xffffff04 + 0x100 is 4 past 2^32, so a 32-bit end address would wrap round to 4.
  EXPECT_THROW(wrap_image(image, 0xffffff04), std::length_error);
  EXPECT_THROW(wrap_image(image, 0xffffff00), std::length_error);  // would end at 2^32
  // Ending at the last address is fine: the end symbol is 0xffffffff.
  const std::vector<uint8_t> file = wrap_image(image, 0xfffffeff);
  // The offset is 0x10000 + 0xfeff = 0x1feff, so the image ends at 0x1ffff and one byte of fill
  // brings the table to 0x20000.
  const uint32_t symtab = 0x20000;  // image at 0x1feff, 0x100 bytes, already word-aligned end
  EXPECT_EQ(be(file, symtab + 5 * 16 + 4, 4), 0xffffffffu);
}

// ---- what other readers make of it ------------------------------------------------------

struct CommandResult {
  // The wait status as pclose returns it, not a bare exit code; 0 means the command exited
  // normally with code 0.
  int status;
  std::string out;
  std::string err;
};

CommandResult run_command(const std::string& command, const std::filesystem::path& err_path) {
  CommandResult result{};
  // The pipe carries standard output only, so standard error goes to a file. A null pipe means no
  // shell could be started; a missing program shows up as a nonzero status instead.
  FILE* pipe = popen((command + " 2>'" + err_path.string() + "'").c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) result.out.append(buffer, n);
  // pclose waits for the command to end, so the error file is complete when it is read below.
  result.status = pclose(pipe);
  std::ifstream err(err_path);
  result.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  return result;
}

class OtherReaders : public ShippedImage {
 protected:
  void SetUp() override { test::write_bytes(path, file); }

  const test::TempDir dir;
  const std::filesystem::path path = dir / "image.elf";
};

TEST_F(OtherReaders, ReadelfSeesOneSegmentFiveSectionsAndTheFourSymbols) {
  const CommandResult r =
      run_command(std::string(READELF) + " -a -W '" + path.string() + "'", path.string() + ".err");
  ASSERT_EQ(r.status, 0) << r.err;
  // A zero status does not rule out warnings, so standard error has to be empty too.
  EXPECT_EQ(r.err, "") << "readelf warns about the file";
  // The spacing is readelf's own and must match exactly. It prints sizes in hex, so 000060, 000051
  // and 000021 are the 96, 81 and 33 bytes of the three tables, and 1552180 is 0x17af34.
  for (const char* expected : {
           "Class:                             ELF32",
           "Data:                              2's complement, big endian",
           "Type:                              EXEC (Executable file)",
           "Machine:                           MIPS R3000",
           "Entry point address:               0x80060000",
           "Flags:                             0x0\n",
           "Number of program headers:         1\n",
           "Number of section headers:         5\n",
           "Start of section headers:          1552180 (bytes into file)",
           "LOAD           0x010000 0x80060000 0x80060000 0x16ae5d 0x16ae5d R E 0x10000",
           "[ 1] .text             PROGBITS        80060000 010000 16ae5d 00  AX  0   0  1",
           "[ 2] .symtab           SYMTAB          00000000 17ae60 000060 10      3   2  4",
           "[ 3] .strtab           STRTAB          00000000 17aec0 000051 00      0   0  1",
           "[ 4] .shstrtab         STRTAB          00000000 17af11 000021 00      0   0  1",
           "   00     .text \n",
           "Symbol table '.symtab' contains 6 entries:",
           "1: 80060000     0 SECTION LOCAL  DEFAULT    1 .text",
           "2: 80060000     0 NOTYPE  GLOBAL DEFAULT    1 startup",
           "3: 0016ae5d     0 NOTYPE  GLOBAL DEFAULT  ABS _binary_loader_bin_size",
           "4: 80060000     0 NOTYPE  GLOBAL DEFAULT    1 _binary_loader_bin_start",
           "5: 801cae5d     0 NOTYPE  GLOBAL DEFAULT    1 _binary_loader_bin_end",
           "There are no relocations in this file.",
           "There is no dynamic section in this file.",
       })
    EXPECT_NE(r.out.find(expected), std::string::npos) << "missing: " << expected << "\n" << r.out;
  // The search above only proves that lines are present. These three prove that there is no sixth
  // section, no note and no debug section.
  EXPECT_EQ(r.out.find("[ 5]"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("NOTE"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(".debug"), std::string::npos) << r.out;
}

TEST_F(OtherReaders, ObjcopyExtractsTheRawImage) {
  const std::filesystem::path raw = path.string() + ".bin";
  const CommandResult r = run_command(std::string(CROSS_OBJCOPY) + " -O binary '" +
                                          path.string() + "' '" + raw.string() + "'",
                                      path.string() + ".objcopy.err");
  // Stops here on failure, since the output file read next might not exist.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(raw.string()), image);
}

TEST_F(OtherReaders, OurElfReaderRoundTrips) {
  const ElfImage elf = parse_elf(file, "wrapped");
  EXPECT_EQ(elf.entry, elf_load);
  // Has to be an ASSERT: the lines below index segments[0], which an empty list does not have.
  ASSERT_EQ(elf.segments.size(), 1u);
  EXPECT_EQ(elf.segments[0].address, elf_load);
  EXPECT_EQ(elf.segments[0].memory_size, image_size);
  EXPECT_EQ(elf.segments[0].bytes, image);
  const std::map<std::string, uint32_t> symbols = {
      {"startup", elf_load},
      {"_binary_loader_bin_start", elf_load},
      {"_binary_loader_bin_end", elf_load + image_size},
      {"_binary_loader_bin_size", image_size},
  };
  // Compares the whole map, so an extra name fails as well as a missing one. The null symbol and
  // the .text section symbol have no name in the table and must not appear.
  EXPECT_EQ(elf.symbols, symbols);
}

}  // namespace
}  // namespace quendal
