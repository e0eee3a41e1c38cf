// PCXremap: offers a PCX merge path to the resident file-name lookup service (INT 2Fh,
// AH = CAh, DL = 86h) and answers the path to open: the translation when the service is
// there, else the path as written ("" when it cannot be used). Calls INT 2Fh.
#pragma once

#include <string>
#include <string_view>

#include "overlays/laser/job.h"

namespace lzr {

constexpr uint16_t kLookupMagic = 0x3449;
constexpr uint16_t kLookupBufferBytes = 80;

std::string PCXremap(Job& job, std::string_view name);

}  // namespace lzr
