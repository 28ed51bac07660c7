#include "host/lzma1.h"

#include <stdexcept>
#include <string>
#include "loader/lzma_format.h"

namespace quendal {
namespace {

void put_little_endian(std::vector<uint8_t>& out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

Lzma1Filters::Lzma1Filters(const Lzma1Settings& settings) {
  if (lzma_lzma_preset(&options_, settings.preset))
    throw std::runtime_error("liblzma has no preset " + std::to_string(settings.preset));
  options_.lc = settings.lc;
  options_.lp = settings.lp;
  options_.pb = settings.pb;
  options_.dict_size = settings.dict_size;
  // LZMA1EXT, unlike LZMA1, carries the size: without LZMA_LZMA1EXT_ALLOW_EOPM the size
  // alone ends the stream (an encoder writes no marker, a decoder refuses one).
  options_.ext_flags = settings.end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  lzma_set_ext_size(options_, settings.size);
  chain_[0] = {LZMA_FILTER_LZMA1EXT, &options_};
  chain_[1] = {LZMA_VLI_UNKNOWN, nullptr};
}

std::vector<uint8_t> lzma_header(uint8_t properties, uint32_t dict_size, uint64_t size) {
  std::vector<uint8_t> header = {properties};
  put_little_endian(header, dict_size, 4);
  put_little_endian(header, size, 8);
  return header;
}

std::vector<uint8_t> lzma1_payload(std::span<const uint8_t> data, Lzma1Settings settings) {
  settings.size = data.size();
  const Lzma1Filters filters(settings);
  std::vector<uint8_t> payload = lzma_header(
      static_cast<uint8_t>(lzma::properties_byte(settings.lc, settings.lp, settings.pb)),
      settings.dict_size, data.size());

  // Incompressible data grows by a little; the bound covers every input.
  const size_t bound = data.size() + data.size() / 16 + 4096;
  payload.resize(lzma_header_size + bound);
  size_t out_position = lzma_header_size;
  const lzma_ret result = lzma_raw_buffer_encode(filters.chain(), nullptr, data.data(),
                                                 data.size(), payload.data(), &out_position,
                                                 payload.size());
  if (result != LZMA_OK)
    throw std::runtime_error("liblzma's LZMA1 encoder failed (error " +
                             std::to_string(result) + ")");
  payload.resize(out_position);
  return payload;
}

}  // namespace quendal
