// The payload proved before an image is made: decoded on the host by the loader's own
// decoder (lzma_host, the same source as the firmware's), as the loader will decode it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quendal::pack {

// Decodes `payload` (header and stream, the header already accepted by check_payload) as
// the loader does: at most the header's kernel_size bytes, then the closing test. Returns
// the bytes the loader writes from kernel_base: kernel_size of them, or fewer when the
// stream's end marker comes first. Refuses, naming `name` and the byte offset in the
// payload at which decoding stops, a stream that ends in the loader's data error.
std::vector<uint8_t> decode_payload(std::span<const uint8_t> payload, const std::string& name);

// Refuses, as an internal error, a payload made from `kernel` that does not decode to it.
void check_decodes_to(std::span<const uint8_t> decoded, std::span<const uint8_t> kernel,
                      const std::string& name);

// "decoded 4,848,108 bytes from the payload's 1,480,721 (ratio 3.27)": the figure printed
// with the memory map; names the header's size too when an end marker came first.
std::string describe_decode(size_t decoded, uint32_t kernel_size, size_t payload_size);

}  // namespace quendal::pack
