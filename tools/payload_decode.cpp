#include "tools/payload_decode.h"

#include <algorithm>
#include <cstdio>

#include "loader/lzma_host.h"
#include "tools/pack_error.h"
#include "tools/payload.h"

namespace quendal::pack {
namespace {

// Zero bytes behind a stream that ran out: enough for any one decoding step to finish.
constexpr size_t run_out_padding = 64;

struct Decode {
  lzma_result result;
  uint32_t written;  // bytes written from the output's first
};

// Runs the loader's decoder over streams of one payload. The decoder tells only success
// or data error; how far it wrote shows in two runs over outputs of different fills: the
// bytes it writes agree, and the first byte in which the two differ is one it never wrote.
class LoaderDecoder {
 public:
  explicit LoaderDecoder(const PayloadHeader& header)
      : header_(header),
        workspace_(lzma_host_workspace_words(header.lc(), header.lp())),
        first_(header.kernel_size()),
        second_(header.kernel_size()) {}

  Decode run(std::span<const uint8_t> stream) {
    std::fill(first_.begin(), first_.end(), 0x00);
    std::fill(second_.begin(), second_.end(), 0xff);
    const lzma_result result = decode_into(stream, first_);
    decode_into(stream, second_);
    const auto unwritten = std::mismatch(first_.begin(), first_.end(), second_.begin()).first;
    return {result, static_cast<uint32_t>(unwritten - first_.begin())};
  }

  // The output of the last run, its first `written` bytes.
  std::vector<uint8_t> output(uint32_t written) const {
    return {first_.begin(), first_.begin() + written};
  }

 private:
  lzma_result decode_into(std::span<const uint8_t> stream, std::vector<uint8_t>& out) {
    return lzma_host_decode(header_.lc(), header_.lp(), header_.pb(), workspace_.data(),
                            stream.data(), stream.size(), out.data(), header_.kernel_size());
  }

  PayloadHeader header_;
  std::vector<uint32_t> workspace_;
  std::vector<uint8_t> first_, second_;
};

std::string bytes_text(uint64_t count) { return with_separators(count) + " bytes"; }

// The shortest start of `stream` from which the decoder writes `written` bytes: the
// stream's bytes that the failing step begins to read lie behind it.
size_t shortest_prefix(LoaderDecoder& decoder, std::span<const uint8_t> stream,
                       uint32_t written) {
  size_t low = 0, high = stream.size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (decoder.run(stream.first(middle)).written >= written)
      high = middle;
    else
      low = middle + 1;
  }
  return low;
}

}  // namespace

std::vector<uint8_t> decode_payload(std::span<const uint8_t> payload, const std::string& name) {
  const PayloadHeader header = parse_header(payload);
  const std::span<const uint8_t> stream = payload.subspan(lzma_header_size);
  LoaderDecoder decoder(header);
  const Decode whole = decoder.run(stream);
  if (whole.result == lzma_success) return decoder.output(whole.written);

  const std::string halts = ": the loader would halt with \"data error!\"";
  const std::string size = bytes_text(header.kernel_size());
  if (whole.written == header.kernel_size())
    throw PackError(name + ": the stream ends too soon at byte offset " +
                    with_separators(payload.size()) + " (the payload's end): all " + size +
                    " decode, but the closing test needs a byte past the end" + halts);
  std::vector<uint8_t> padded(stream.begin(), stream.end());
  padded.resize(padded.size() + run_out_padding, 0);
  const Decode longer = decoder.run(padded);
  const std::string progress =
      " after " + with_separators(whole.written) + " of the header's " + size;
  if (longer.result == lzma_success || longer.written > whole.written)
    throw PackError(name + ": the stream runs out at byte offset " +
                    with_separators(payload.size()) + " (the payload's end)" + progress +
                    halts);
  const size_t offset = lzma_header_size + shortest_prefix(decoder, stream, whole.written);
  throw PackError(name + ": data error in the stream at byte offset " +
                  with_separators(offset) + progress + halts);
}

void check_decodes_to(std::span<const uint8_t> decoded, std::span<const uint8_t> kernel,
                      const std::string& name) {
  const auto differ = std::mismatch(decoded.begin(), decoded.end(), kernel.begin(), kernel.end());
  if (differ.first == decoded.end() && differ.second == kernel.end()) return;
  throw PackError("internal error: the payload made from " + name +
                  " does not decode to it with the loader's decoder (they differ from byte " +
                  with_separators(static_cast<uint64_t>(differ.first - decoded.begin())) +
                  " on); nothing was written");
}

std::string describe_decode(size_t decoded, uint32_t kernel_size, size_t payload_size) {
  std::string text = "decoded " + bytes_text(decoded);
  if (decoded < kernel_size)
    text += " of the header's " + with_separators(kernel_size) +
            " (the stream's end marker comes first)";
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%.2f", static_cast<double>(decoded) / payload_size);
  return text + " from the payload's " + with_separators(payload_size) + " (ratio " + ratio +
         ")";
}

}  // namespace quendal::pack
