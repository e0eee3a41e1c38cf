// The launcher's options for the PC's own settings that the programs look at: the video
// adapter (and the 132-column mode), the text rows, the mouse, the country (date order,
// separators, clock) and the code page. Calls platform/pc (PcConfig) only.
#pragma once

#include <string>

#include "platform/pc/pc.h"

namespace launcher {

// True when `option` is one of these.
bool IsPcOption(const std::string& option);
// Applies `value` to the option; false with `problem` saying what a good value is.
bool ApplyPcOption(const std::string& option, const std::string& value, platform::PcConfig& config,
                   std::string& problem);
// The lines of the usage text.
const char* PcOptionsUsage();

}  // namespace launcher
