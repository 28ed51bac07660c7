/*
 * Payloads are made and decoded through liblzma here, and the host decoder runs over fenced copies
 * of its input and output. A payload's first byte yields lc, lp and pb, so decoding takes only the
 * size and the marker setting from the caller, and the stream starts lzma_header_size bytes in. A
 * liblzma error becomes an exception, while the host decoder's result code is returned with the
 * output for the test to judge.
 */
#include "tests/lzma/lzma_streams.h"

#include <lzma.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "loader/lzma_host.h"

namespace quendal::test {
namespace {

void check(lzma_ret ret, const char* what) {
  if (ret != LZMA_OK && ret != LZMA_STREAM_END)
    throw std::runtime_error(std::string(what) + " failed: liblzma code " +
                             std::to_string(ret));
}

// Runs a liblzma coder over all of `input` in one call.
Bytes run_coder(lzma_stream& stream, const uint8_t* input, size_t input_size,
                size_t output_capacity, const char* what) {
  Bytes output(output_capacity);
  stream.next_in = input;
  stream.avail_in = input_size;
  stream.next_out = output.data();
  stream.avail_out = output.size();
  lzma_ret ret;
  // LZMA_OK means that the coder is not done. A full buffer grows, from 1 byte to 66 and then 196,
  // and next_out is set again because resize may move the storage. A truncated stream ends the
  // loop too: liblzma reports LZMA_BUF_ERROR once calls stop making progress.
  while ((ret = lzma_code(&stream, LZMA_FINISH)) == LZMA_OK) {
    if (stream.avail_out == 0) {
      const size_t used = output.size();
      output.resize(used * 2 + 64);
      stream.next_out = output.data() + used;
      stream.avail_out = output.size() - used;
    }
  }
  check(ret, what);
  output.resize(stream.total_out);
  lzma_end(&stream);
  return output;
}

}  // namespace

Bytes lzma_compress(const Bytes& data, const EncodeOptions& options) {
  Lzma1Settings settings;
  settings.lc = options.lc;
  settings.lp = options.lp;
  settings.pb = options.pb;
  settings.dict_size = options.dict_size;
  settings.end_marker = options.end_marker;
  settings.preset = options.preset | (options.extreme ? LZMA_PRESET_EXTREME : 0);
  return lzma1_payload(data, settings);
}

Bytes liblzma_decompress(const Bytes& payload, size_t size, bool end_marker) {
  const Properties p = payload_properties(payload);
  Lzma1Settings settings;
  settings.lc = p.lc;
  settings.lp = p.lp;
  settings.pb = p.pb;
  // A dictionary as large as the whole output reaches every possible distance, so the encoder's
  // own dictionary size is not needed.
  settings.dict_size = std::max<uint32_t>(LZMA_DICT_SIZE_MIN, static_cast<uint32_t>(size));
  settings.size = size;
  settings.end_marker = end_marker;
  const Lzma1Filters filters(settings);
  lzma_stream stream = LZMA_STREAM_INIT;
  check(lzma_raw_decoder(&stream, filters.chain()), "lzma_raw_decoder");
  return run_coder(stream, payload.data() + lzma_header_size, payload.size() - lzma_header_size,
                   size + 1, "liblzma decode");
}

Properties payload_properties(const Bytes& payload) {
  const uint32_t byte = payload.at(0);
  return lzma::split_properties(byte);
}

// The data is pushed against the fence, so its start is usually not aligned. With 4096-byte pages,
// 5000 bytes take two data pages and one fence page, and data_ lies 3192 bytes into the mapping.
// Size 0 maps the fence alone, and data_ then points at it.
FencedBuffer::FencedBuffer(size_t size, uint8_t fill) : size_(size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t data_pages = (size + page - 1) / page;
  mapping_size_ = (data_pages + 1) * page;
  void* mapping = mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::runtime_error("mmap failed");
  mapping_ = static_cast<uint8_t*>(mapping);
  if (mprotect(mapping_ + data_pages * page, page, PROT_NONE) != 0)
    throw std::runtime_error("mprotect failed");
  data_ = mapping_ + data_pages * page - size;
  std::memset(data_, fill, size);
}

FencedBuffer::FencedBuffer(const uint8_t* bytes, size_t size) : FencedBuffer(size) {
  if (size != 0) std::memcpy(data_, bytes, size);
}

FencedBuffer::~FencedBuffer() { munmap(mapping_, mapping_size_); }

// The workspace is sized from lc and lp alone. The output is copied out before the fenced buffers
// are unmapped on return.
Decoded decode_stream(Properties properties, const uint8_t* stream, size_t stream_size,
                      uint32_t out_limit, uint8_t fill) {
  FencedBuffer input(stream, stream_size);
  FencedBuffer output(out_limit, fill);
  std::vector<uint32_t> workspace(lzma_host_workspace_words(properties.lc, properties.lp));
  const lzma_result result =
      lzma_host_decode(properties.lc, properties.lp, properties.pb, workspace.data(),
                       input.data(), input.size(), output.data(), out_limit);
  return {result, Bytes(output.data(), output.data() + out_limit)};
}

Decoded decode_payload(const Bytes& payload, uint32_t out_limit, uint8_t fill) {
  return decode_stream(payload_properties(payload), payload.data() + lzma_header_size,
                       payload.size() - lzma_header_size, out_limit, fill);
}

}  // namespace quendal::test
