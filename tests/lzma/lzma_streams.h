// Streams for the decoder's tests, fuzz seeds and benchmarks: liblzma as encoder and
// reference decoder, and buffers fenced by an inaccessible page so that any access past
// their end faults. The data they compress comes from corpora/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "corpora/corpora.h"
#include "host/lzma1.h"
#include "loader/loader.h"
#include "loader/lzma_format.h"

namespace quendal::test {

// Encoder settings: the properties lc/lp/pb, the dictionary size, a preset (0-9, with
// `extreme` for its slowest variant) and whether an end-of-stream marker is written.
struct EncodeOptions {
  uint32_t lc = 3, lp = 0, pb = 2;
  uint32_t dict_size = 8u << 20;
  uint32_t preset = 6;
  bool extreme = false;
  bool end_marker = false;
};

// A payload: the 13-byte header (with the real size, whatever the marker) and the stream.
Bytes lzma_compress(const Bytes& data, const EncodeOptions& options);

// liblzma's decoding of a payload made by lzma_compress; throws on a liblzma error.
Bytes liblzma_decompress(const Bytes& payload, size_t size, bool end_marker);

// The properties byte's three fields.
using Properties = lzma::Properties;
Properties payload_properties(const Bytes& payload);

// Memory whose last accessible byte is the last byte of the data: the next page is
// inaccessible, so a read or write past the end faults at once.
class FencedBuffer {
 public:
  explicit FencedBuffer(size_t size, uint8_t fill = 0);
  FencedBuffer(const uint8_t* bytes, size_t size);
  ~FencedBuffer();
  FencedBuffer(const FencedBuffer&) = delete;
  FencedBuffer& operator=(const FencedBuffer&) = delete;
  uint8_t* data() { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* mapping_ = nullptr;
  size_t mapping_size_ = 0;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// The host build of the decoder on a raw stream (no header), into a fenced output of
// out_limit bytes filled with `fill`.
struct Decoded {
  lzma_result result;
  Bytes output;  // all out_limit bytes of the output region after decoding
};
Decoded decode_stream(Properties properties, const uint8_t* stream, size_t stream_size,
                      uint32_t out_limit, uint8_t fill = 0xA5);
// The same for a payload: its stream after the header, with the properties of its header.
Decoded decode_payload(const Bytes& payload, uint32_t out_limit, uint8_t fill = 0xA5);

}  // namespace quendal::test
