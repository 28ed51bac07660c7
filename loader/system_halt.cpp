// The end of every fatal condition of the main sequence: one last line, then the branch
// to itself with interrupts disabled as startup left them.
#include "console/console.h"
#include "console/halt.h"
#include "loader/loader.h"

namespace {

[[gnu::section(".rodata.texts")]] constexpr char halted[] = "\nSystem halted!\n";

}  // namespace

extern "C" void system_halt() {
  console_printf(halted);
  spin_forever();
}
