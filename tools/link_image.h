// The link of an image: the firmware and a payload, by the layout's own script, with the
// cross tools.
#pragma once

#include <string>

namespace quendal::pack {

// Links in `directory`, which holds payload.lzma, image.ld and the firmware object under
// the name firmware_input: payload.o from the payload, then image.debug.elf and
// image.map, then image.bin from the ELF's one loaded section. `firmware` names the
// firmware in a refusal.
void link_image(const std::string& cross_prefix, const std::string& directory,
                const std::string& firmware);

}  // namespace quendal::pack
