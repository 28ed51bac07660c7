// The console sink: bytes of a run go to the serial port, every line feed followed by a
// carriage return, as a terminal expects.
#include "console/console.h"

namespace {

constexpr char line_feed = '\n';
constexpr uint32_t carriage_return = '\r';

}  // namespace

extern "C" void console_write(uint32_t, const char* text, int32_t length) {
  // A run of one NUL byte is the end marker of a format: nothing is sent for it.
  if (length == 1 && text[0] == '\0') return;
  for (int32_t i = 0; i < length; ++i) {
    const signed char byte = static_cast<signed char>(text[i]);
    uart_putc(static_cast<uint32_t>(static_cast<int32_t>(byte)));
    if (byte == line_feed) uart_putc(carriage_return);
  }
}
