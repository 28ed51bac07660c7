/*
 * Builds test data that repeats for a given seed, either generated directly or cut from large
 * corpora read from disk. Text and MIPS samples are slices of cached corpora, so the files are
 * read on first use and not again for each sample. The mixed sample joins runs of the other four
 * kinds. A library or header that cannot be opened ends in std::runtime_error.
 */
#include "corpora/corpora.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace quendal::test {
namespace {

// The text and incompressible corpora's size.
constexpr size_t corpus_slice_size = 4u << 20;

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

Bytes corpus_slice(const Bytes& corpus, size_t size, uint32_t seed) {
  // Clamping first keeps the subtraction below from wrapping; a request larger than the corpus
  // returns all of it, shorter than asked. For 100 bytes and a size of 30, the start lies between
  // 0 and 70 inclusive.
  size = std::min(size, corpus.size());
  std::mt19937 rng(seed);
  const size_t start = std::uniform_int_distribution<size_t>(0, corpus.size() - size)(rng);
  return Bytes(corpus.begin() + static_cast<ptrdiff_t>(start),
               corpus.begin() + static_cast<ptrdiff_t>(start + size));
}

const Bytes& cached_mips_corpus() {
  static const Bytes corpus = mips_corpus();
  return corpus;
}
const Bytes& cached_text_corpus() {
  static const Bytes corpus = text_corpus();
  return corpus;
}

}  // namespace

Bytes zeros(size_t size) { return Bytes(size, 0); }

Bytes random_bytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<uint8_t>(rng());
  return bytes;
}

Bytes text_sample(size_t size, uint32_t seed) {
  return corpus_slice(cached_text_corpus(), size, seed);
}

Bytes mips_sample(size_t size, uint32_t seed) {
  return corpus_slice(cached_mips_corpus(), size, seed);
}

Bytes mixed_sample(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes bytes;
  while (bytes.size() < size) {
    // Cutting the run to what is still missing makes the result end at exactly the requested size.
    // The draws are length, kind, then a seed unless the run is zeros; reordering them changes the
    // samples.
    const size_t run = std::min<size_t>(size - bytes.size(), 1 + rng() % 4096);
    Bytes part;
    switch (rng() % 4) {
      case 0: part = zeros(run); break;
      case 1: part = random_bytes(run, static_cast<uint32_t>(rng())); break;
      case 2: part = text_sample(run, static_cast<uint32_t>(rng())); break;
      default: part = mips_sample(run, static_cast<uint32_t>(rng())); break;
    }
    bytes.insert(bytes.end(), part.begin(), part.end());
  }
  return bytes;
}

Bytes mips_corpus() {
  Bytes corpus;
  for (const char* name : {"libc.so.6", "libstdc++.so.6", "libm.so.6", "libgomp.so.1", "ld.so.1"}) {
    const Bytes file = read_file(std::filesystem::path(CROSS_LIBRARY_DIR) / name);
    corpus.insert(corpus.end(), file.begin(), file.end());
  }
  // Checked before the resize, which would otherwise pad a short corpus with zeros.
  if (corpus.size() < mips_corpus_size)
    throw std::runtime_error("the MIPS libraries hold fewer than 4,848,108 bytes");
  corpus.resize(mips_corpus_size);
  return corpus;
}

Bytes text_corpus() {
  std::vector<std::filesystem::path> headers;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/include/c++/12/bits"))
    if (entry.is_regular_file()) headers.push_back(entry.path());
  // Directory iteration has no specified order; sorting fixes which headers fit under the size
  // limit.
  std::sort(headers.begin(), headers.end());
  Bytes corpus;
  for (const auto& path : headers) {
    const Bytes file = read_file(path);
    corpus.insert(corpus.end(), file.begin(), file.end());
    if (corpus.size() >= corpus_slice_size) break;
  }
  corpus.resize(std::min(corpus.size(), corpus_slice_size));
  return corpus;
}

Bytes incompressible_corpus() { return random_bytes(corpus_slice_size, 0x51ed); }

}  // namespace quendal::test
