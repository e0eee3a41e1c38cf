// The launcher's top: the programs and device drivers of the system that the launcher links
// in, registered with a PC by their DOS file names, and the files an installation holds.
// Calls platform/pc and every program module (convert, manager, firmware, records).
#pragma once

#include <filesystem>

#include "platform/pc/board_setup.h"
#include "platform/pc/pc.h"

namespace platform {

void RegisterPrograms(Pc& pc);
// Puts what an installation holds on the PC's drive when it is missing: the programs' files,
// the built overlays and data files of `fax_files` in C:\FAX, and (for the system, not the
// test bench) the driver and firmware image files, the configuration files and a CONFIG.SYS
// that loads the driver; a `new_drive` also gets a sample letter, C:\LETTER.TXT. What
// cannot be written is in pc.install_problems(). False when C:\FAX cannot be made.
bool InstallSystem(Pc& pc, const std::filesystem::path& fax_files, bool new_drive);
// The board firmware's image and entry (BoardSetup::SetFirmware).
void RegisterFirmware(BoardSetup& board);

}  // namespace platform
