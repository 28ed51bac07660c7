// Console output: every message of the loader goes through console_printf, which formats
// with lp_Print into console_write, which sends each byte through uart_putc.
#pragma once

#include <stdint.h>

extern "C" {

// Formats `format` with 32-bit word arguments and writes the text to the serial console.
void console_printf(const char* format, ...);

// The format engine: walks `format`, taking one word of `args` per converting directive.
void lp_Print(const char* format, const uint32_t* args);

// Writes one numeric field into `field_buffer` from its first byte and returns its length.
int32_t print_number(char* field_buffer, uint32_t value, uint32_t base, uint32_t negative,
                     int32_t field_width, uint32_t left_align, uint32_t pad_char,
                     uint32_t upper_case);

// The sink of lp_Print: sends `length` bytes of `text`, each line feed followed by a
// carriage return. The first word is never read.
void console_write(uint32_t unused, const char* text, int32_t length);

// Sends one character word to the serial port's transmit holding register.
void uart_putc(uint32_t character);
}
