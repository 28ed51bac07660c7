// The packer's one kind of failure: a refusal with a message that names the file and the
// limit. The command prints it and exits nonzero, leaving no output behind.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quendal::pack {

struct PackError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "1,480,721": sizes as people read them in the messages and the memory map.
std::string with_separators(uint64_t value);
// "0x80a0164c"
std::string hex_address(uint64_t address);

}  // namespace quendal::pack
