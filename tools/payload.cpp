/*
 * Makes LZMA payloads from kernels and refuses, with a PackError, settings, kernels and payloads
 * that the encoder or the loader cannot take. A kernel's size is tested in full, while a given
 * payload is judged by the low 32 bits of its header's size. Only the header of a given payload is
 * examined here; its stream is not decoded.
 */
#include "tools/payload.h"

#include <lzma.h>

#include "startup/layout.h"
#include "tools/pack_error.h"

namespace quendal::pack {
namespace {

// Goes from the last byte to the first, so the last ends up most significant: 00 00 80 00 gives
// 0x80, 0x8000, then 0x800000, which is 8 MiB. More than eight bytes would push the high ones out
// of the value.
uint64_t little_endian(std::span<const uint8_t> bytes) {
  uint64_t value = 0;
  for (size_t i = bytes.size(); i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

std::string limit_text(uint64_t value) { return with_separators(value) + " bytes"; }

// The largest dictionary liblzma's encoder takes.
constexpr uint32_t dict_size_max = 1536u << 20;

}  // namespace

// Does not test the length, and a subspan past the end is undefined behaviour, so callers must
// first make sure of 13 bytes: properties at 0, dictionary size at 1 to 4, uncompressed size at 5
// to 12.
PayloadHeader parse_header(std::span<const uint8_t> payload) {
  PayloadHeader header;
  header.properties = payload[0];
  header.dict_size = static_cast<uint32_t>(little_endian(payload.subspan(1, 4)));
  header.uncompressed_size = little_endian(payload.subspan(5, 8));
  return header;
}

void check_settings(const LzmaSettings& settings) {
  // Each parameter is tested alone before the sum below is formed, so lc + lp cannot wrap: an lc
  // of 4294967295 with an lp of 1 would add up to 0 and pass.
  if (settings.lc > lc_max)
    throw PackError("--lc " + std::to_string(settings.lc) + " is out of range 0-" +
                    std::to_string(lc_max));
  if (settings.lp > lp_max)
    throw PackError("--lp " + std::to_string(settings.lp) + " is out of range 0-" +
                    std::to_string(lp_max));
  if (settings.pb > pb_max)
    throw PackError("--pb " + std::to_string(settings.pb) + " is out of range 0-" +
                    std::to_string(pb_max));
  // The loader decodes any lc + lp, but liblzma encodes only up to LZMA_LCLP_MAX.
  if (settings.lc + settings.lp > LZMA_LCLP_MAX)
    throw PackError("--lc " + std::to_string(settings.lc) + " with --lp " +
                    std::to_string(settings.lp) + ": the encoder takes lc + lp of at most " +
                    std::to_string(LZMA_LCLP_MAX) +
                    " (a payload with more can be given with --payload)");
  if (settings.dict_size < LZMA_DICT_SIZE_MIN || settings.dict_size > dict_size_max)
    throw PackError("--dict " + limit_text(settings.dict_size) + " is out of range " +
                    limit_text(LZMA_DICT_SIZE_MIN) + " to " + limit_text(dict_size_max));
}

// Does not test the settings itself; check_settings is what refuses those the encoder cannot take.
std::vector<uint8_t> compress_kernel(std::span<const uint8_t> kernel,
                                     const LzmaSettings& settings) {
  // No end marker: the header's size ends the stream, and the loader stops on it.
  Lzma1Settings lzma;
  lzma.lc = settings.lc;
  lzma.lp = settings.lp;
  lzma.pb = settings.pb;
  lzma.dict_size = settings.dict_size;
  lzma.preset = 9 | LZMA_PRESET_EXTREME;
  return lzma1_payload(kernel, lzma);
}

// Starts with the verb, so the caller has to put the subject, such as the kernel's size, in front.
std::string exceeds_kernel_limit() {
  return "exceed kernel_limit, " + limit_text(layout::kernel_limit) + " (room from kernel_base " +
         hex_address(layout::kernel_base) + " up to link_base " + hex_address(layout::link_base) +
         ")";
}

// Takes 64 bits so that a kernel of 4 GiB or more is compared whole; cut to 32 bits, a size of
// exactly 4 GiB would look empty.
void check_kernel_size(uint64_t size, const std::string& name) {
  if (size == 0) throw PackError(name + ": the kernel is empty");
  if (size > layout::kernel_limit)
    throw PackError(name + ": the kernel's " + limit_text(size) + " " + exceeds_kernel_limit());
}

void check_payload(std::span<const uint8_t> payload, const std::string& name) {
  // Comes first because parse_header reads the 13 header bytes without a test of its own.
  if (payload.size() < lzma_header_size)
    throw PackError(name + ": the payload's " + limit_text(payload.size()) +
                    " are shorter than the " + std::to_string(lzma_header_size) +
                    "-byte LZMA header");
  const PayloadHeader header = parse_header(payload);
  if (header.properties >= properties_limit)
    throw PackError(name + ": the properties byte " + std::to_string(header.properties) +
                    " is not below " + std::to_string(properties_limit));
  // Has to come before the limit test: the low word of this value is 0xffffffff, which would be
  // reported as a kernel that is too large instead of a size that is not given.
  if (header.uncompressed_size == size_not_given)
    throw PackError(name + ": the header does not give the uncompressed size; the loader "
                    "needs it (at most " + limit_text(layout::kernel_limit) + ")");
  // A size of 0 would have the loader decode nothing and enter bytes it never wrote.
  if (header.kernel_size() == 0)
    throw PackError(name + ": the header's uncompressed size is 0 in its low 32 bits, which "
                    "are all the loader reads: there is no kernel to enter");
  // Only the low word counts: a header size of 0x100000400 is taken as 0x400, 1,024 bytes, and
  // passes.
  if (header.kernel_size() > layout::kernel_limit)
    throw PackError(name + ": the header's uncompressed size, " +
                    limit_text(header.kernel_size()) + " in its low 32 bits (all the loader "
                    "reads), exceeds kernel_limit, " + limit_text(layout::kernel_limit));
}

}  // namespace quendal::pack
