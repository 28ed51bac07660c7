// Appends to the demo kernel's raw binary the 32-bit sum of its big-endian words, which
// the kernel checks against itself when it runs.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr size_t word_bytes = 4;

uint32_t word_sum(const std::vector<uint8_t>& bytes) {
  uint32_t sum = 0;
  for (size_t i = 0; i < bytes.size(); i += word_bytes)
    sum += uint32_t{bytes[i]} << 24 | uint32_t{bytes[i + 1]} << 16 | uint32_t{bytes[i + 2]} << 8 |
           bytes[i + 3];
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: %s KERNEL_BIN OUTPUT\n"
                 "Writes KERNEL_BIN to OUTPUT with the sum of its words appended.\n",
                 argv[0]);
    return 2;
  }
  const std::string input = argv[1], output = argv[2];
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read\n", input.c_str());
    return 1;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.empty() || bytes.size() % word_bytes != 0) {
    std::fprintf(stderr, "%s: %zu bytes, not a whole number of 32-bit words\n", input.c_str(),
                 bytes.size());
    return 1;
  }
  const uint32_t sum = word_sum(bytes);
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(sum >> shift));

  // Written beside the output and renamed over it, so no half-written file is left.
  const std::string partial = output + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "%s: cannot write\n", partial.c_str());
      std::filesystem::remove(partial);
      return 1;
    }
  }
  std::filesystem::rename(partial, output);
  return 0;
}
