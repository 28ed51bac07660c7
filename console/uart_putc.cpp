// Serial transmit on the board's 16550-style UART, reached uncached through KSEG1.
// The boot loader set the port up; the loader only writes characters.
#include "console/console.h"

namespace {

constexpr uint32_t uart_base = 0xb8020000;
constexpr uint32_t thr_offset = 0x00;  // transmit holding register
constexpr uint32_t lsr_offset = 0x14;  // line status register
constexpr uint32_t lsr_thre = 0x20;    // transmit holding register empty

volatile uint32_t& uart_register(uint32_t offset) {
  return *reinterpret_cast<volatile uint32_t*>(uart_base + offset);
}

void wait_until_thr_empty() {
  while ((uart_register(lsr_offset) & lsr_thre) == 0) {
  }
}

}  // namespace

// Waiting after the store as well means that when the last character of a message has
// been handed over, it has left the holding register before anything else runs.
extern "C" void uart_putc(uint32_t character) {
  wait_until_thr_empty();
  uart_register(thr_offset) = character;
  wait_until_thr_empty();
}
