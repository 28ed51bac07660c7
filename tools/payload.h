// The payload: a file in the LZMA format (13-byte header, then the range-coded stream),
// made from a kernel with liblzma or taken as given, and tested against what the loader
// supports before it is linked into an image.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/lzma1.h"
#include "loader/lzma_format.h"

namespace quendal::pack {

// The header's uncompressed size when the stream ends in a marker instead.
constexpr uint64_t size_not_given = UINT64_MAX;

// The format's own limits of the three parameters and of the properties byte.
constexpr uint32_t lc_max = lzma::lc_values - 1;
constexpr uint32_t lp_max = lzma::lp_values - 1;
constexpr uint32_t pb_max = lzma::pb_values - 1;
constexpr uint32_t properties_limit = lzma::properties_limit;

struct LzmaSettings {
  uint32_t lc = 1;
  uint32_t lp = 2;
  uint32_t pb = 2;
  uint32_t dict_size = 8u << 20;
};

struct PayloadHeader {
  uint32_t properties = 0;
  uint32_t dict_size = 0;
  uint64_t uncompressed_size = 0;

  // The loader keeps only the size's low word: kernel_size, the most bytes it decodes.
  uint32_t kernel_size() const { return static_cast<uint32_t>(uncompressed_size); }
  uint32_t lc() const { return lzma::split_properties(properties).lc; }
  uint32_t lp() const { return lzma::split_properties(properties).lp; }
  uint32_t pb() const { return lzma::split_properties(properties).pb; }
};

// Reads the header fields; `payload` holds at least lzma_header_size bytes.
PayloadHeader parse_header(std::span<const uint8_t> payload);

// Refuses settings that the format or the encoder cannot take.
void check_settings(const LzmaSettings& settings);

// Compresses `kernel` at the strongest preset with `settings`: a header with the real
// uncompressed size and a stream without an end marker.
std::vector<uint8_t> compress_kernel(std::span<const uint8_t> kernel,
                                     const LzmaSettings& settings);

// "exceed kernel_limit, 10,092,544 bytes (room ...)": the end of the refusal of a kernel
// that is too large.
std::string exceeds_kernel_limit();

// Refuses a kernel the loader cannot unpack (empty, or larger than kernel_limit).
void check_kernel_size(uint64_t size, const std::string& name);

// Refuses a payload whose header the loader does not support, reading the size as the
// loader does (its low word); `name` is the file it came from.
void check_payload(std::span<const uint8_t> payload, const std::string& name);

}  // namespace quendal::pack
