// Numbers as the host programs write and read them: addresses in hexadecimal, sizes with
// thousands separators, and sizes on the command line with binary suffixes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quendal {

// "0x80a0164c": eight digits at least, lower case.
std::string hex_address(uint64_t address);

// "1,480,721": sizes as people read them in messages and tables.
std::string with_separators(uint64_t value);

// The suffixes that parse_size takes (binary multiples: K is 1024), for the commands'
// --help.
constexpr const char* size_suffixes = "K, KiB, M, MiB, G or GiB";

// "8M", "64M", "4096": a size with the largest suffix that divides it, as parse_size reads
// it back.
std::string size_text(uint64_t size);

// A number: decimal, or hexadecimal after 0x (a leading 0 alone is still decimal).
// Nothing when the text is not such a number or its value passes 64 bits.
std::optional<uint64_t> parse_number(std::string_view text);

// A count of bytes: a number as parse_number reads it, then nothing or one of
// size_suffixes. Nothing when the text is not such a size or its value passes 64 bits.
std::optional<uint64_t> parse_size(std::string_view text);

}  // namespace quendal
