// Number conversion: one 32-bit value as a padded field of digits in base 2, 8, 10 or 16.
#include "console/console.h"

namespace {

constexpr char minus_sign = '-';
constexpr char space = ' ';
constexpr char zero_digit = '0';

char digit_char(uint32_t digit, uint32_t upper_case) {
  if (digit < 10) return static_cast<char>(zero_digit + digit);
  return static_cast<char>((upper_case ? 'A' : 'a') + digit - 10);
}

// Swaps the bytes of [first, last] end for end, moving both ends inwards.
void reverse(char* buffer, int32_t first, int32_t last) {
  while (first < last) {
    char held = buffer[first];
    buffer[first] = buffer[last];
    buffer[last] = held;
    ++first;
    --last;
  }
}

}  // namespace

// The field is built back to front (digits least significant first, then the sign and
// the fill) and then reversed, so no second buffer is needed.
extern "C" int32_t print_number(char* field_buffer, uint32_t value, uint32_t base,
                                uint32_t negative, int32_t field_width, uint32_t left_align,
                                uint32_t pad_char, uint32_t upper_case) {
  int32_t length = 0;
  do {
    field_buffer[length++] = digit_char(value % base, upper_case);
    value /= base;
  } while (value != 0);
  if (negative) field_buffer[length++] = minus_sign;

  const int32_t field_length = length < field_width ? field_width : length;
  const char fill = static_cast<char>(pad_char);

  if (left_align) {
    for (int32_t i = length; i < field_length; ++i) field_buffer[i] = space;
    reverse(field_buffer, 0, length - 1);
  } else if (negative && fill == zero_digit) {
    // Zeros go between the sign and the digits: they overwrite the sign, which moves to
    // the far end and so comes first after the reversal.
    for (int32_t i = length - 1; i < field_length - 1; ++i) field_buffer[i] = zero_digit;
    field_buffer[field_length - 1] = minus_sign;
    reverse(field_buffer, 0, field_length - 1);
  } else {
    for (int32_t i = length; i < field_length; ++i) field_buffer[i] = fill;
    reverse(field_buffer, 0, field_length - 1);
  }
  return field_length;
}
