// The board's serial port: a 16550-style UART whose registers are 32-bit words, reached
// uncached through KSEG1. The boot loader set the port up; software here only polls the
// line status and writes characters. Included by assembly (the demo kernel) and C++ (the
// console, the emulated board's model of the port) alike.
#pragma once

#define UART_BASE 0xb8020000
#define UART_THR 0x00       // transmit holding register
#define UART_LSR 0x14       // line status register
#define UART_LSR_THRE 0x20  // transmit holding register empty: the port takes a character
#define UART_LSR_TEMT 0x40  // transmitter empty: the last character has left the port

#ifndef __ASSEMBLER__
#include <stdint.h>

namespace uart {
constexpr uint32_t base = UART_BASE;
constexpr uint32_t thr = UART_THR;
constexpr uint32_t lsr = UART_LSR;
constexpr uint32_t lsr_thre = UART_LSR_THRE;
constexpr uint32_t lsr_temt = UART_LSR_TEMT;
}  // namespace uart
#endif
