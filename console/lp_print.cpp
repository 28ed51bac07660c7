// Formatted print: console_printf and its format engine lp_Print.
#include <stdarg.h>

#include "console/console.h"
#include "console/halt.h"

namespace {

// The longest literal run or field, and the size of the buffer a field is built in.
constexpr int32_t field_limit = 256;

// Every text lives in the section .rodata.texts, which the link places by itself in the
// image's texts region, each text at a multiple of 4; read-only data of any other kind
// fails the link.
// Handed to the sink at the end of every format; the sink sends nothing for it.
[[gnu::section(".rodata.texts")]] constexpr char end_marker[1] = {'\0'};
[[gnu::section(".rodata.texts")]] constexpr char fatal_message[] = "fatal error in lp_Print!";

[[noreturn]] void fatal_error() {
  console_write(0, fatal_message, sizeof fatal_message - 1);
  spin_forever();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The values one directive sets; fresh for every directive.
struct Directive {
  uint32_t left_align = 0;
  char pad_char = ' ';
  uint32_t field_width = 0;  // built unsigned, compared as signed
};

// Reads the elements that may follow '%', in their fixed order and each at most once;
// returns the position of the conversion character.
const char* parse_directive(const char* p, Directive& directive) {
  if (*p == 'l') ++p;
  if (*p == '-') {
    directive.left_align = 1;
    ++p;
  }
  if (*p == '0') {
    directive.pad_char = '0';
    ++p;
  }
  while (is_digit(*p)) {
    directive.field_width = directive.field_width * 10 + static_cast<uint32_t>(*p - '0');
    ++p;
  }
  if (*p == '.') {
    ++p;
    while (is_digit(*p)) ++p;  // the precision has no effect
  }
  return p;
}

void print_numeric(char* field_buffer, const Directive& directive, uint32_t value,
                   uint32_t base, uint32_t negative, uint32_t upper_case) {
  // Digits and sign never exceed 33 characters, so only a wider width can pass the limit.
  if (static_cast<int32_t>(directive.field_width) > field_limit) fatal_error();
  const int32_t length = print_number(field_buffer, value, base, negative,
                                      static_cast<int32_t>(directive.field_width),
                                      directive.left_align,
                                      static_cast<uint8_t>(directive.pad_char), upper_case);
  console_write(0, field_buffer, length);
}

void print_signed(char* field_buffer, const Directive& directive, uint32_t word) {
  const bool below_zero = static_cast<int32_t>(word) < 0;
  print_numeric(field_buffer, directive, below_zero ? 0u - word : word, 10, below_zero, 0);
}

void print_char(char* field_buffer, const Directive& directive, uint32_t word) {
  const int32_t width = static_cast<int32_t>(directive.field_width);
  if (width < 0) return;  // a width that counts as negative gives no field
  const int32_t length = width == 0 ? 1 : width;
  if (length > field_limit) fatal_error();
  const int32_t char_at = directive.left_align ? 0 : length - 1;
  for (int32_t i = 0; i < length; ++i) field_buffer[i] = ' ';
  field_buffer[char_at] = static_cast<char>(word);
  console_write(0, field_buffer, length);
}

void print_text(char* field_buffer, const Directive& directive, const char* text) {
  int32_t text_length = 0;
  while (text[text_length] != '\0') ++text_length;
  const int32_t width = static_cast<int32_t>(directive.field_width);
  const int32_t length = text_length < width ? width : text_length;
  if (length > field_limit) fatal_error();
  const int32_t text_at = directive.left_align ? 0 : length - text_length;
  for (int32_t i = 0; i < length; ++i) field_buffer[i] = ' ';
  for (int32_t i = 0; i < text_length; ++i) field_buffer[text_at + i] = text[i];
  console_write(0, field_buffer, length);
}

}  // namespace

extern "C" void lp_Print(const char* format, const uint32_t* args) {
  char field_buffer[field_limit];
  const char* p = format;
  for (;;) {
    const char* run = p;
    while (*p != '%' && *p != '\0') ++p;
    const uint32_t run_length = static_cast<uint32_t>(p - run);
    if (run_length > field_limit) fatal_error();
    console_write(0, run, static_cast<int32_t>(run_length));
    if (*p == '\0') {
      console_write(0, end_marker, 1);
      return;
    }

    Directive directive;
    p = parse_directive(p + 1, directive);
    switch (*p) {
      case 'b': print_numeric(field_buffer, directive, *args++, 2, 0, 0); break;
      case 'o':
      case 'O': print_numeric(field_buffer, directive, *args++, 8, 0, 0); break;
      case 'd':
      case 'D': print_signed(field_buffer, directive, *args++); break;
      case 'u':
      case 'U': print_numeric(field_buffer, directive, *args++, 10, 0, 0); break;
      case 'x': print_numeric(field_buffer, directive, *args++, 16, 0, 0); break;
      case 'X': print_numeric(field_buffer, directive, *args++, 16, 0, 1); break;
      case 'c': print_char(field_buffer, directive, *args++); break;
      case 's':
        print_text(field_buffer, directive, reinterpret_cast<const char*>(*args++));
        break;
      case '\0': continue;  // the format ends here: an empty run and the end marker follow
      default: console_write(0, p, 1); break;  // any other byte prints itself
    }
    ++p;
  }
}

// On this ABI the variable arguments lie in consecutive 32-bit words from the first one
// on (the registers are spilled to the argument save area), and va_list points at the
// first: that is the argument array lp_Print reads.
extern "C" void console_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  lp_Print(format, reinterpret_cast<const uint32_t*>(args));
  va_end(args);
}
