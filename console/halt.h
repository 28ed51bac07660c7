// The processor's final state after a fatal condition: a branch to itself, no further
// output, interrupts as startup left them (disabled).
#pragma once

[[noreturn]] inline void spin_forever() {
  for (;;) asm volatile("");
}
