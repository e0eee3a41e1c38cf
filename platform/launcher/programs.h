// The programs and device drivers of the system that the launcher links in, registered with
// a PC by their DOS file names.
#pragma once

#include "platform/launcher/board_setup.h"
#include "platform/launcher/pc.h"

namespace platform {

void RegisterPrograms(Pc& pc);
// The board firmware's image and entry (BoardSetup::SetFirmware).
void RegisterFirmware(BoardSetup& board);

}  // namespace platform
