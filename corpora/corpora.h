// Sample data for the decoder's tests, the board's boot tests, the benchmarks and the
// fuzz target's seeds: slices and runs of several kinds, deterministic for a seed, and
// the large corpora that the benchmarks and the large boot measure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quendal::test {

using Bytes = std::vector<uint8_t>;

// Sample data, deterministic for a seed.
Bytes zeros(size_t size);
Bytes random_bytes(size_t size, uint32_t seed);
Bytes text_sample(size_t size, uint32_t seed);  // a slice of the text corpus
Bytes mips_sample(size_t size, uint32_t seed);  // a slice of the MIPS corpus
Bytes mixed_sample(size_t size, uint32_t seed); // runs of all the kinds above

// Benchmark and board corpora: the first 4,848,108 bytes of the cross toolchain's
// libc.so.6, libstdc++.so.6, libm.so.6, libgomp.so.1 and ld.so.1 in this order; the
// first 4 MiB of the host's C++ library headers; 4 MiB of random bytes.
Bytes mips_corpus();
Bytes text_corpus();
Bytes incompressible_corpus();
constexpr size_t mips_corpus_size = 4'848'108;

}  // namespace quendal::test
