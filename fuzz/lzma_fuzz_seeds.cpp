// Writes the fuzz target's seed inputs: real streams of several kinds and properties, each
// with the 4-byte prefix that the target reads, as files in the given directory.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tests/lzma/lzma_streams.h"
#include "tests/lzma/test_encoder.h"

using namespace quendal::test;
using quendal::lzma_header_size;

namespace {

constexpr int seed_count = 64;
constexpr size_t max_seed_data = 6000;

void write_seed(const std::filesystem::path& path, Properties p, uint32_t size,
                const Bytes& stream) {
  std::ofstream file(path, std::ios::binary);
  const uint8_t prefix[] = {static_cast<uint8_t>(lzma::properties_byte(p)),
                            static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                            static_cast<uint8_t>(size >> 16)};
  file.write(reinterpret_cast<const char*>(prefix), sizeof prefix);
  file.write(reinterpret_cast<const char*>(stream.data()),
             static_cast<std::streamsize>(stream.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fprintf(stderr, "usage: %s DIRECTORY\nwrites the decoder fuzz target's seeds\n",
                 argv[0]);
    return argc == 2 ? 0 : 2;
  }
  const std::filesystem::path directory = argv[1];
  std::filesystem::create_directories(directory);
  std::mt19937 rng(4);
  for (int i = 0; i < seed_count; ++i) {
    const size_t size = rng() % max_seed_data;
    const auto seed = static_cast<uint32_t>(rng());
    const Bytes data = i % 3 == 0 ? mips_sample(size, seed)
                       : i % 3 == 1 ? text_sample(size, seed) : mixed_sample(size, seed);
    const bool marker = i % 2 == 0;
    Properties p{static_cast<uint32_t>(rng() % lzma::lc_values),
                 static_cast<uint32_t>(rng() % lzma::lp_values),
                 static_cast<uint32_t>(rng() % lzma::pb_values)};
    Bytes stream;
    if (p.lc + p.lp <= 4) {
      EncodeOptions options;
      options.lc = p.lc, options.lp = p.lp, options.pb = p.pb;
      options.preset = rng() % 10;
      options.end_marker = marker;
      const Bytes payload = lzma_compress(data, options);
      stream.assign(payload.begin() + lzma_header_size, payload.end());
    } else {
      stream = test_encoder_compress(data, p, marker, seed);
    }
    write_seed(directory / ("seed-" + std::to_string(i)), p, static_cast<uint32_t>(size),
               stream);
  }
  return 0;
}
