// Serial transmit on the board's UART (console/uart.h).
#include "console/console.h"
#include "console/uart.h"

namespace {

volatile uint32_t& uart_register(uint32_t offset) {
  return *reinterpret_cast<volatile uint32_t*>(uart::base + offset);
}

void wait_until_thr_empty() {
  while ((uart_register(uart::lsr) & uart::lsr_thre) == 0) {
  }
}

}  // namespace

// Waiting after the store as well means that when the last character of a message has
// been handed over, it has left the holding register before anything else runs.
extern "C" void uart_putc(uint32_t character) {
  wait_until_thr_empty();
  uart_register(uart::thr) = character;
  wait_until_thr_empty();
}
