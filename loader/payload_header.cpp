// The payload header step: the 13-byte LZMA header read byte by byte from payload_start,
// its uncompressed size kept as kernel_size, its properties byte tested and split into
// lc, lp and pb for the decoder.
#include "console/console.h"
#include "loader/globals.h"
#include "loader/loader.h"

namespace {

// Properties and dictionary size; only the properties byte is read back.
constexpr int header_buffer_size = 5;
constexpr int size_bytes_kept = 4;     // the uncompressed size's low word
constexpr int size_bytes_dropped = 4;  // its high word
// Properties are (pb * 5 + lp) * 9 + lc with lc < 9, lp < 5, pb < 5: 225 values.
constexpr uint32_t lc_values = 9;
constexpr uint32_t pb_unit = lc_values * 5;
constexpr uint32_t properties_limit = pb_unit * 5;

[[gnu::section(".rodata.texts")]] constexpr char incorrect_properties[] =
    "Incorrect LZMA stream properties!\n";

// The globals are written in a fixed order (the decoder and the tests rely on it), so
// each store is a volatile access the compiler keeps in place.
template <typename T>
void store(T& global, T value) {
  *const_cast<volatile T*>(&global) = value;
}

}  // namespace

// Kept out of line and opaque to the caller's optimiser: the header step calls it for
// each of the 13 bytes, and kernel_size must be stored before the call for byte 9.
extern "C" [[gnu::noipa]] uint32_t payload_get_byte() {
  store(payload_remaining, payload_remaining - 1);
  const uint8_t* const cursor = payload_cursor;
  const uint32_t byte = *cursor;
  store(payload_cursor, cursor + 1);
  return byte;
}

extern "C" void payload_read_header() {
  store(payload_cursor, payload_start);
  store(payload_remaining, static_cast<uint32_t>(payload_end - payload_start));

  uint8_t header[header_buffer_size];
  for (uint8_t& byte : header) byte = static_cast<uint8_t>(payload_get_byte());

  uint32_t size_low = 0;
  for (int i = 0; i < size_bytes_kept; ++i) size_low |= payload_get_byte() << (8 * i);
  store(kernel_size, size_low);
  for (int i = 0; i < size_bytes_dropped; ++i) payload_get_byte();

  uint32_t properties = header[0];
  if (properties >= properties_limit) {
    console_printf(incorrect_properties);
    system_halt();
  }
  uint32_t pb = 0;
  while (properties >= pb_unit) {
    properties -= pb_unit;
    ++pb;
  }
  uint32_t lp = 0;
  while (properties >= lc_values) {
    properties -= lc_values;
    ++lp;
  }
  store(lzma_params.pb, pb);
  store(lzma_params.lp, lp);
  store(lzma_params.lc, properties);
}
