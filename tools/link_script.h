// The image's linker script, generated from the layout constants of startup/layout.h so
// that every address is named once.
#pragma once

#include <cstdint>
#include <string>

namespace quendal::pack {

// The input sections the script takes, by file name in the link's directory.
constexpr const char* firmware_input = "quendal-firmware.o";
constexpr const char* payload_input = "payload.o";
// The firmware's texts: NUL-terminated, each at a multiple of 4 with zero bytes up to the
// next, and alone in the texts region.
constexpr const char* texts_section = ".rodata.texts";
// The payload's input section, made from the payload file by objcopy.
constexpr const char* payload_section = ".payload";

// Labels of the image's regions, beside the symbols the firmware uses: where the entry
// routine ends, where the other code and the texts begin and end.
constexpr const char* entry_end_symbol = "entry_end";
constexpr const char* code_start_symbol = "code_start";
constexpr const char* code_end_symbol = "code_end";
constexpr const char* texts_start_symbol = "texts_start";
constexpr const char* texts_end_symbol = "texts_end";

// The linker script: .text at link_base holds the entry routine, the other code, the
// read-only texts and the payload; every later address is an absolute symbol. The link
// fails on writable data, on any section the script does not place, and on an entry
// routine that is not the image's first byte, and on read-only data that is not a text.
std::string linker_script();

}  // namespace quendal::pack
