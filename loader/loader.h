// The routines of the main sequence: the payload header step, the decoder and the halt.
#pragma once

#include <stdint.h>

extern "C" {

// The main sequence, entered by startup's jump with the boot loader's a0-a3.
[[noreturn]] void loader_main(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);

// Returns the next payload byte (0-255), counting payload_remaining down.
uint32_t payload_get_byte();

// Reads and tests the payload's 13-byte header into the globals; halts on a bad one.
void payload_read_header();

// Prints "\nSystem halted!\n" and spins forever.
[[noreturn]] void system_halt();

// The decoder's two results.
enum lzma_result : uint32_t { lzma_success = 0, lzma_data_error = 1 };

// Decodes the payload's stream into kernel_base, at most kernel_size bytes.
lzma_result lzma_decode();
}
