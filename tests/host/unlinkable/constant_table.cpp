// Firmware with a constant table: read-only data that is not a text.
#include <stdint.h>

namespace {
constexpr uint32_t divisors[] = {1, 10, 100, 1000, 10000};
}

extern "C" uint32_t board_divisor(uint32_t digit) { return divisors[digit]; }
