// Streams made for one decision each: the data errors, the limits and the edge cases of
// the decoder. Every stream and output region is fenced by an inaccessible page, so a read
// at or past the stream's end or a write at or past the output limit faults the test.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "loader/lzma_decoder.h"
#include "tests/lzma/lzma_streams.h"
#include "tests/lzma/test_encoder.h"

namespace quendal::test {
namespace {

constexpr Properties default_properties{3, 0, 2};
constexpr uint8_t untouched = 0xA5;

struct Encoded {
  Bytes stream;
  Bytes output;  // what the decisions decode to
  bool owes_normalization;
};

Encoded encode(const std::function<void(TestEncoder&)>& decisions,
               Properties p = default_properties) {
  TestEncoder encoder(p);
  decisions(encoder);
  Bytes stream = encoder.finish();
  return {stream, encoder.output(), encoder.owes_normalization()};
}

Decoded decode(const Bytes& stream, uint32_t out_limit, size_t stream_size,
               Properties p = default_properties) {
  return decode_stream(p, stream.data(), stream_size, out_limit, untouched);
}
Decoded decode(const Bytes& stream, uint32_t out_limit, Properties p = default_properties) {
  return decode(stream, out_limit, stream.size(), p);
}

void literals(TestEncoder& e, const std::string& text) {
  for (char c : text) e.literal(static_cast<uint8_t>(c));
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

bool untouched_from(const Bytes& output, size_t from) {
  for (size_t i = from; i < output.size(); ++i)
    if (output[i] != untouched) return false;
  return true;
}

// A real stream of MIPS code from liblzma, without the marker, and its data; it uses the
// default properties.
struct RealStream {
  Bytes data;
  Bytes stream;
};
RealStream real_stream(size_t size = 3000) {
  RealStream real{mips_sample(size, 11), {}};
  EncodeOptions options;
  options.lc = default_properties.lc, options.lp = default_properties.lp;
  options.pb = default_properties.pb;
  const Bytes payload = lzma_compress(real.data, options);
  real.stream.assign(payload.begin() + lzma_header_size, payload.end());
  return real;
}

TEST(RangeDecoderStart, StreamsTooShortForTheFiveOpeningBytes) {
  struct Case {
    size_t stream_size;
    uint32_t out_limit;
    lzma_result expected;
  };
  const Case cases[] = {
      {0, 0, lzma_data_error}, {0, 16, lzma_data_error}, {1, 16, lzma_data_error},
      {4, 0, lzma_data_error}, {4, 16, lzma_data_error},
      // Five bytes open the decoder; with nothing to decode the closing test passes, since
      // the range is still full.
      {5, 0, lzma_success},
      // The first literal narrows the range below 2^24 and then needs a sixth byte.
      {5, 1, lzma_data_error},
  };
  const Bytes zero_stream(8, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.stream_size) + " bytes, limit " + std::to_string(c.out_limit));
    const Decoded decoded = decode(zero_stream, c.out_limit, c.stream_size);
    EXPECT_EQ(decoded.result, c.expected);
    EXPECT_TRUE(untouched_from(decoded.output, 0));
  }
}

TEST(RangeDecoderStart, FirstByteIsShiftedOutUnexamined) {
  const RealStream real = real_stream();
  for (size_t size : {real.stream.size(), real.stream.size() / 2}) {
    Bytes zero_first = real.stream, ones_first = real.stream;
    zero_first[0] = 0x00;
    ones_first[0] = 0xFF;
    const auto limit = static_cast<uint32_t>(real.data.size());
    const Decoded a = decode(zero_first, limit, size);
    const Decoded b = decode(ones_first, limit, size);
    EXPECT_EQ(a.result, size == real.stream.size() ? lzma_success : lzma_data_error);
    EXPECT_EQ(a.result, b.result);
    EXPECT_EQ(a.output, b.output);
  }
}

TEST(Truncation, EveryShorterStreamIsADataErrorWithinItsBounds) {
  const RealStream real = real_stream();
  const auto limit = static_cast<uint32_t>(real.data.size());
  ASSERT_EQ(decode(real.stream, limit).output, real.data);
  // The last normalisation may still be owed at the end: then the last byte is not needed.
  const Decoded without_last = decode(real.stream, limit, real.stream.size() - 1);
  for (size_t size = 0; size + 1 < real.stream.size(); ++size) {
    const Decoded decoded = decode(real.stream, limit, size);
    ASSERT_EQ(decoded.result, lzma_data_error) << size << " of " << real.stream.size();
  }
  if (without_last.result == lzma_success) EXPECT_EQ(without_last.output, real.data);
}

TEST(Truncation, StreamThatOwesItsLastNormalisationNeedsItsLastByte) {
  // Literal runs from many seeds: some leave the range below 2^24 after their last bit.
  bool seen_owing = false, seen_settled = false;
  std::mt19937 rng(3);
  for (int attempt = 0; attempt < 200 && !(seen_owing && seen_settled); ++attempt) {
    const Bytes data = random_bytes(1 + rng() % 50, static_cast<uint32_t>(rng()));
    const Encoded encoded = encode([&](TestEncoder& e) {
      for (uint8_t byte : data) e.literal(byte);
    });
    const auto limit = static_cast<uint32_t>(data.size());
    const size_t full = encoded.stream.size();
    const Decoded whole = decode(encoded.stream, limit);
    ASSERT_EQ(whole.result, lzma_success);
    ASSERT_EQ(whole.output, data);
    const Decoded short_by_one = decode(encoded.stream, limit, full - 1);
    // Owing: every byte is decoded, and the closing test finds the range below 2^24 with
    // no byte left. Settled: the range is 2^24 or more, so bytes left over change nothing.
    if (encoded.owes_normalization) {
      seen_owing = true;
      EXPECT_EQ(short_by_one.result, lzma_data_error);
      EXPECT_EQ(short_by_one.output, data);
    } else {
      seen_settled = true;
      EXPECT_EQ(short_by_one.result, lzma_data_error);
      Bytes padded = encoded.stream;
      padded.insert(padded.end(), {0x12, 0x34, 0x56});
      EXPECT_EQ(decode(padded, limit).result, lzma_success);
    }
  }
  EXPECT_TRUE(seen_owing);
  EXPECT_TRUE(seen_settled);
}

TEST(OutputLimit, ZeroWritesNothingAndSucceeds) {
  const RealStream real = real_stream();
  const Decoded decoded = decode(real.stream, 0);
  EXPECT_EQ(decoded.result, lzma_success);
  EXPECT_TRUE(decoded.output.empty());
}

TEST(OutputLimit, CutsAMatchInMidCopy) {
  // "abc", then a match of 10 from distance 2: "abcbcbcbcbcbc".
  const Encoded encoded = encode([](TestEncoder& e) {
    literals(e, "abc");
    e.match(1, 10);
    literals(e, "z");
  });
  ASSERT_EQ(encoded.output, bytes_of("abcbcbcbcbcbcz"));
  for (uint32_t limit = 4; limit <= encoded.output.size(); ++limit) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    const Decoded decoded = decode(encoded.stream, limit);
    EXPECT_EQ(decoded.result, lzma_success);
    EXPECT_EQ(decoded.output, Bytes(encoded.output.begin(), encoded.output.begin() + limit));
  }
}

TEST(OutputLimit, RealStreamStopsAtAnyLimit) {
  const RealStream real = real_stream(20000);
  std::mt19937 rng(5);
  for (int i = 0; i < 50; ++i) {
    const uint32_t limit = rng() % static_cast<uint32_t>(real.data.size());
    const Decoded decoded = decode(real.stream, limit);
    ASSERT_EQ(decoded.result, lzma_success) << "limit " << limit;
    ASSERT_EQ(decoded.output, Bytes(real.data.begin(), real.data.begin() + limit));
  }
}

TEST(EndMarker, EndsDecodingEarlyOrIsLeftUnreadAtTheLimit) {
  const Encoded encoded = encode([](TestEncoder& e) {
    literals(e, "hello, hello");
    e.end_marker();
  });
  const auto n = static_cast<uint32_t>(encoded.output.size());
  for (uint32_t limit : {n, n + 1, n + 100}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    const Decoded decoded = decode(encoded.stream, limit);
    EXPECT_EQ(decoded.result, lzma_success);
    EXPECT_TRUE(std::equal(encoded.output.begin(), encoded.output.end(), decoded.output.begin()));
    EXPECT_TRUE(untouched_from(decoded.output, n));
  }
}

TEST(EndMarker, StreamOfOnlyTheMarker) {
  const Encoded ours = encode([](TestEncoder& e) { e.end_marker(); });
  EncodeOptions options;
  options.end_marker = true;
  const Bytes payload = lzma_compress({}, options);
  const Bytes liblzmas(payload.begin() + lzma_header_size, payload.end());
  for (const Bytes& stream : {ours.stream, liblzmas}) {
    const Decoded decoded = decode(stream, 64);
    EXPECT_EQ(decoded.result, lzma_success);
    EXPECT_TRUE(untouched_from(decoded.output, 0));
  }
}

TEST(FirstStep, AnythingButALiteralIsADataError) {
  const std::pair<const char*, std::function<void(TestEncoder&)>> cases[] = {
      {"match", [](TestEncoder& e) { e.match(0, 2); }},
      {"far match", [](TestEncoder& e) { e.match(1000, 5); }},
      {"long rep 0", [](TestEncoder& e) { e.long_rep(0, 3); }},
      {"long rep 1", [](TestEncoder& e) { e.long_rep(1, 3); }},
      {"long rep 2", [](TestEncoder& e) { e.long_rep(2, 3); }},
      {"long rep 3", [](TestEncoder& e) { e.long_rep(3, 3); }},
      {"short rep", [](TestEncoder& e) { e.short_rep(); }},
  };
  for (const auto& [name, decisions] : cases) {
    SCOPED_TRACE(name);
    const Encoded encoded = encode([&](TestEncoder& e) {
      decisions(e);
      literals(e, "after");
    });
    const Decoded decoded = decode(encoded.stream, 16);
    EXPECT_EQ(decoded.result, lzma_data_error);
    EXPECT_TRUE(untouched_from(decoded.output, 0));
  }
}

TEST(DistanceTest, Rep0UpToOutPosIsAcceptedAndOneMoreRefused) {
  // At out_pos 3 a distance of 2 (rep0 3) copies from the first byte; 3 (rep0 4) is refused.
  const Encoded reaching_start = encode([](TestEncoder& e) {
    literals(e, "xyz");
    e.match(2, 4);
  });
  ASSERT_EQ(reaching_start.output, bytes_of("xyzxyzx"));
  const Decoded accepted = decode(reaching_start.stream, 7);
  EXPECT_EQ(accepted.result, lzma_success);
  EXPECT_EQ(accepted.output, reaching_start.output);

  const Encoded one_too_far = encode([](TestEncoder& e) {
    literals(e, "xyz");
    e.match(3, 4);
  });
  const Decoded refused = decode(one_too_far.stream, 7);
  EXPECT_EQ(refused.result, lzma_data_error);
  EXPECT_EQ(refused.output, (Bytes{'x', 'y', 'z', untouched, untouched, untouched, untouched}));
}

TEST(Copies, OverlappingSourceRepeatsTheLastBytes) {
  const Encoded encoded = encode([](TestEncoder& e) {
    literals(e, "q");
    e.long_rep(0, 5);  // rep0 is still its starting 1: the previous byte five more times
    literals(e, "rs");
    e.match(1, 7);     // distance 1 (rep0 2): "rs" repeated
    e.short_rep();
  });
  ASSERT_EQ(encoded.output, bytes_of("qqqqqqrsrsrsrsrs"));
  const Decoded decoded = decode(encoded.stream, 16);
  EXPECT_EQ(decoded.result, lzma_success);
  EXPECT_EQ(decoded.output, encoded.output);
}

TEST(MatchedLiteral, DifferingOnlyInTheLastBit) {
  for (uint8_t byte = 0; byte < 8; ++byte) {
    const Encoded encoded = encode([&](TestEncoder& e) {
      literals(e, "KK");
      e.match(0, 3);                                          // state 7: matched literal next
      e.literal(static_cast<uint8_t>('K' ^ (1u << byte)));   // differs in one bit
      e.literal('K');
    });
    const Decoded decoded = decode(encoded.stream, static_cast<uint32_t>(encoded.output.size()));
    EXPECT_EQ(decoded.result, lzma_success);
    EXPECT_EQ(decoded.output, encoded.output) << "bit " << int{byte};
  }
}


}  // namespace
}  // namespace quendal::test
