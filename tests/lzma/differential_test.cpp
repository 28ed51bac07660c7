// The host build of the decoder against liblzma and against the original data, on
// thousands of generated streams: every properties value, several dictionary sizes and
// presets, data of several kinds and sizes, with and without the end-of-stream marker.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/lzma/lzma_streams.h"
#include "tests/lzma/test_encoder.h"

namespace quendal::test {
namespace {

constexpr uint8_t untouched = 0xA5;
// Output room past the data for streams with the marker: the marker ends decoding there.
constexpr uint32_t marker_slack = 37;

enum class Kind { zeros, text, mips, random, mixed };
constexpr Kind kinds[] = {Kind::zeros, Kind::text, Kind::mips, Kind::random, Kind::mixed};

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::zeros: return "zeros";
    case Kind::text: return "text";
    case Kind::mips: return "mips";
    case Kind::random: return "random";
    case Kind::mixed: return "mixed";
  }
  return "?";
}

Bytes sample(Kind kind, size_t size, uint32_t seed) {
  switch (kind) {
    case Kind::zeros: return zeros(size);
    case Kind::text: return text_sample(size, seed);
    case Kind::mips: return mips_sample(size, seed);
    case Kind::random: return random_bytes(size, seed);
    case Kind::mixed: return mixed_sample(size, seed);
  }
  return {};
}

bool liblzma_supports(Properties p) { return p.lc + p.lp <= 4; }

uint8_t header_properties(Properties p) {
  return static_cast<uint8_t>(lzma::properties_byte(p));
}

// A payload for `data`: liblzma's encoder where it takes these properties, else the
// greedy test encoder. Returns the expected output: liblzma's decoding, or the data.
struct Case {
  Bytes payload;
  Bytes expected;
  std::string what;
};

Case make_case(const Bytes& data, Properties p, bool marker, std::mt19937& rng) {
  static constexpr uint32_t dict_sizes[] = {4096, 65536, 1u << 20, 8u << 20};
  Case c;
  if (liblzma_supports(p)) {
    EncodeOptions options;
    options.lc = p.lc, options.lp = p.lp, options.pb = p.pb;
    options.dict_size = dict_sizes[rng() % 4];
    options.preset = rng() % 10;
    options.extreme = rng() % 2 == 0;
    options.end_marker = marker;
    c.payload = lzma_compress(data, options);
    c.expected = liblzma_decompress(c.payload, data.size(), marker);
    c.what = "liblzma preset " + std::to_string(options.preset) +
             (options.extreme ? "e" : "") + " dict " + std::to_string(options.dict_size);
  } else {
    c.payload = {header_properties(p), 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes stream = test_encoder_compress(data, p, marker, static_cast<uint32_t>(rng()));
    c.payload.insert(c.payload.end(), stream.begin(), stream.end());
    c.expected = data;
    c.what = "test encoder";
  }
  return c;
}

// Decodes the payload with the host build and compares: with the marker, into a region
// larger than the data, whose tail must stay untouched; without it, into exactly the data.
void expect_decodes(const Case& c, bool marker) {
  const auto size = static_cast<uint32_t>(c.expected.size());
  const uint32_t limit = marker ? size + marker_slack : size;
  const Decoded decoded = decode_payload(c.payload, limit, untouched);
  ASSERT_EQ(decoded.result, lzma_success);
  ASSERT_TRUE(std::equal(c.expected.begin(), c.expected.end(), decoded.output.begin()))
      << "output differs from the reference";
  for (uint32_t i = size; i < limit; ++i)
    ASSERT_EQ(decoded.output[i], untouched) << "byte " << i << " past the marker written";
}

// Every properties value with a given pb: five kinds of data, small and larger sizes,
// with and without the marker (per pb, 600 streams against liblzma and 600 from the test
// encoder).
class EveryProperties : public testing::TestWithParam<uint32_t> {};

TEST_P(EveryProperties, DecodesLikeTheReference) {
  const uint32_t pb = GetParam();
  std::mt19937 rng(1000 + pb);
  for (uint32_t lp = 0; lp <= 4; ++lp) {
    for (uint32_t lc = 0; lc <= 8; ++lc) {
      const Properties p{lc, lp, pb};
      for (Kind kind : kinds) {
        // liblzma takes lc + lp up to 4: those values get two more sizes of stream.
        std::vector<size_t> sizes = {rng() % 300, 1000 + rng() % 12000};
        if (liblzma_supports(p))
          sizes.insert(sizes.end(), {300 + rng() % 700, 20000 + rng() % 60000});
        for (size_t size : sizes) {
          for (bool marker : {false, true}) {
            const Bytes data = sample(kind, size, static_cast<uint32_t>(rng()));
            const Case c = make_case(data, p, marker, rng);
            SCOPED_TRACE("lc " + std::to_string(lc) + " lp " + std::to_string(lp) + " pb " +
                         std::to_string(pb) + ", " + kind_name(kind) + ", " +
                         std::to_string(size) + " bytes, " + c.what +
                         (marker ? ", marker" : ", no marker"));
            expect_decodes(c, marker);
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pb, EveryProperties, testing::Range(0u, 5u));

// The test encoder itself writes streams that liblzma decodes to the data, so that its
// streams for properties that liblzma lacks are sound LZMA too.
TEST(TestEncoder, WritesStreamsThatLiblzmaDecodes) {
  std::mt19937 rng(7);
  for (uint32_t value = 0; value < lzma::properties_limit; ++value) {
    const Properties p = lzma::split_properties(value);
    if (!liblzma_supports(p)) continue;
    for (bool marker : {false, true}) {
      const Bytes data = mixed_sample(2000 + rng() % 20000, static_cast<uint32_t>(rng()));
      Bytes payload = {header_properties(p), 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
      const Bytes stream = test_encoder_compress(data, p, marker, static_cast<uint32_t>(rng()));
      payload.insert(payload.end(), stream.begin(), stream.end());
      SCOPED_TRACE("properties " + std::to_string(value) + (marker ? ", marker" : ""));
      ASSERT_EQ(liblzma_decompress(payload, data.size(), marker), data);
    }
  }
}

// Multi-megabyte streams: long distances, many slots, the real payload's settings.
TEST(LargeStreams, DecodeLikeLiblzma) {
  struct Large {
    const char* name;
    Bytes data;
    EncodeOptions options;
  };
  EncodeOptions payload_like;
  payload_like.lc = 1, payload_like.lp = 2, payload_like.pb = 2, payload_like.preset = 6;
  EncodeOptions text_like;
  text_like.preset = 4, text_like.end_marker = true;
  EncodeOptions mixed_like;
  mixed_like.lc = 0, mixed_like.lp = 4, mixed_like.pb = 4, mixed_like.preset = 1;
  mixed_like.dict_size = 1u << 20;
  const Large cases[] = {
      {"MIPS corpus", mips_corpus(), payload_like},
      {"text corpus", text_corpus(), text_like},
      {"mixed 3 MB", mixed_sample(3u << 20, 99), mixed_like},
  };
  for (const Large& large : cases) {
    SCOPED_TRACE(large.name);
    Case c;
    c.payload = lzma_compress(large.data, large.options);
    c.expected = liblzma_decompress(c.payload, large.data.size(), large.options.end_marker);
    ASSERT_EQ(c.expected, large.data);
    expect_decodes(c, large.options.end_marker);
  }
}

}  // namespace
}  // namespace quendal::test
