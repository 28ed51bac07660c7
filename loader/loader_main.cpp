// The main sequence: banner, payload header, decoding of the kernel into kernel_base,
// the outcome on the console, and the cache write-back over the kernel. loader_main
// (loader_main.S) runs it and makes the jump into the kernel.
#include "console/console.h"
#include "loader/globals.h"
#include "loader/loader.h"
#include "loader/version.h"
#include "startup/cache.h"
#include "startup/layout.h"

namespace {

// The main sequence's texts, in the texts region (.rodata.texts) like every text.
[[gnu::section(".rodata.texts")]] constexpr char banner[] =
    "\n\nQuendal kernel loader for AR7XXX/AR9XXX\n";
[[gnu::section(".rodata.texts")]] constexpr char incorrect_kernel_size[] =
    "Incorrect kernel size!\n";
[[gnu::section(".rodata.texts")]] constexpr char decompressing[] = "Decompressing kernel... ";
[[gnu::section(".rodata.texts")]] constexpr char failed[] = "failed, ";
[[gnu::section(".rodata.texts")]] constexpr char data_error[] = "data error!\n";
[[gnu::section(".rodata.texts")]] constexpr char done[] = "done!\n";
[[gnu::section(".rodata.texts")]] constexpr char starting_kernel[] =
    "Starting kernel at %08x...\n\n";

constexpr uint32_t line_mask = ~(cache::line_bytes - 1);

// Hit_Writeback_Inv_D: writes the line back to memory if it is dirty and drops it from
// the primary data cache.
inline void hit_writeback_inv_d(uint32_t line) {
  asm volatile("cache %1, 0(%0)" : : "r"(line), "i"(cache::hit_writeback_inv_d) : "memory");
}

// Hit_Invalidate_I: drops the line from the primary instruction cache.
inline void hit_invalidate_i(uint32_t line) {
  asm volatile("cache %1, 0(%0)" : : "r"(line), "i"(cache::hit_invalidate_i) : "memory");
}

// Makes the decoded kernel visible to instruction fetch: every line that holds a byte of
// [address, address + size), both operations on a line before the next. size is at least
// 1 (refuse_unfit_kernel_size), so the first line is always one of them; the end test
// comes after each line and is for equality with the line of the last byte.
void write_back(uint32_t address, uint32_t size) {
  const uint32_t last = (address + size - 1) & line_mask;
  for (uint32_t line = address & line_mask;; line += cache::line_bytes) {
    hit_writeback_inv_d(line);
    hit_invalidate_i(line);
    if (line == last) break;
  }
}

// A kernel of 0 bytes would leave nothing decoded at the entry, and one larger than
// kernel_limit would be decoded over the running loader: neither is started.
void refuse_unfit_kernel_size() {
  if (kernel_size == 0 || kernel_size > layout::kernel_limit) {
    console_printf(incorrect_kernel_size);
    system_halt();
  }
}

}  // namespace

// Called by loader_main; returns the kernel's entry address once the kernel is decoded and
// written back from the caches. Every failure ends in system_halt instead.
extern "C" uint32_t main_sequence() {
  console_printf(banner);
  console_printf(build_banner);
  kernel_load_address = layout::kernel_base;
  payload_read_header();
  refuse_unfit_kernel_size();

  // The decoder's set-up of its workspace comes after this line, as part of its run.
  console_printf(decompressing);
  if (lzma_decode() != lzma_success) {
    console_printf(failed);
    console_printf(data_error);
    system_halt();
  }
  console_printf(done);

  const uint32_t entry = kernel_load_address;
  write_back(entry, kernel_size);
  console_printf(starting_kernel, entry);
  return entry;
}
