// The packer's one kind of failure: a refusal with a message that names the file and the
// limit. The command prints it and exits nonzero, leaving no output behind.
#pragma once

#include <stdexcept>

// The messages write numbers in the host programs' common formats.
#include "host/text.h"

namespace quendal::pack {

struct PackError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace quendal::pack
