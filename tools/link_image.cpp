/*
 * Builds the raw image in three tool runs, each reading from `directory` what an earlier one left
 * there: payload.lzma becomes an object, the object is linked with the firmware, and .text is
 * copied out of the ELF. A nonzero exit throws at once, so no step works on a missing input.
 */
#include "tools/link_image.h"

#include <vector>

#include "tools/link_script.h"
#include "tools/pack_error.h"
#include "tools/run_tool.h"

namespace quendal::pack {
namespace {

void run(const std::vector<std::string>& argv, const std::string& directory,
         const std::string& what) {
  if (run_tool(argv, directory) != 0)
    throw PackError(argv[0] + " failed " + what + " (its messages are above)");
}

}  // namespace

void link_image(const std::string& prefix, const std::string& directory,
                const std::string& firmware) {
  // objcopy puts binary input in a writable .data; the rename gives it the section name and
  // read-only flags that the script accepts.
  run({prefix + "objcopy", "-I", "binary", "-O", "elf32-tradbigmips", "-B", "mips",
       "--rename-section",
       std::string(".data=") + payload_section + ",alloc,load,readonly,contents",
       "--strip-all", "payload.lzma", payload_input},
      directory, "turning the payload into an object");
  run({prefix + "ld", "-EB", "-nostdlib", "--orphan-handling=error", "--fatal-warnings",
       "-T", "image.ld", "-Map", "image.map", "-o", "image.debug.elf", firmware_input,
       payload_input},
      directory, "linking the firmware " + firmware + " with the payload");
  run({prefix + "objcopy", "-O", "binary", "-j", ".text", "image.debug.elf", "image.bin"},
      directory, "extracting the raw image");
}

}  // namespace quendal::pack
