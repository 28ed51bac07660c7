#include "host/text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace quendal {
namespace {

struct SizeSuffix {
  const char* text;
  int shift;
};
constexpr SizeSuffix suffixes[] = {{"", 0},   {"K", 10}, {"KiB", 10}, {"M", 20},
                                   {"MiB", 20}, {"G", 30}, {"GiB", 30}};
// The short suffixes that size_text writes, largest first.
constexpr SizeSuffix short_suffixes[] = {{"G", 30}, {"M", 20}, {"K", 10}};

// The number at the start of `text`; `rest` is what follows it.
std::optional<uint64_t> parse_digits(std::string_view text, std::string_view& rest) {
  // strtoull would take leading blanks and a sign; a number begins with a digit.
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  // A leading 0 is no octal prefix: "010" is ten, as people who type sizes mean it.
  const bool hexadecimal = text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits(text);
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(digits.c_str(), &end, hexadecimal ? 16 : 10);
  if (errno != 0) return std::nullopt;
  rest = text.substr(end - digits.c_str());
  return value;
}

}  // namespace

std::string hex_address(uint64_t address) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(address));
  return text;
}

std::string with_separators(uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

std::string size_text(uint64_t size) {
  for (const SizeSuffix& suffix : short_suffixes) {
    const uint64_t unit = uint64_t{1} << suffix.shift;
    if (size != 0 && size % unit == 0) return std::to_string(size / unit) + suffix.text;
  }
  return std::to_string(size);
}

std::optional<uint64_t> parse_number(std::string_view text) {
  std::string_view rest;
  const std::optional<uint64_t> value = parse_digits(text, rest);
  if (!value || !rest.empty()) return std::nullopt;
  return value;
}

std::optional<uint64_t> parse_size(std::string_view text) {
  std::string_view rest;
  const std::optional<uint64_t> value = parse_digits(text, rest);
  if (!value) return std::nullopt;
  for (const SizeSuffix& suffix : suffixes) {
    if (rest != suffix.text) continue;
    if (*value > (UINT64_MAX >> suffix.shift)) return std::nullopt;
    return *value << suffix.shift;
  }
  return std::nullopt;
}

}  // namespace quendal
