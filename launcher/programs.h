// The launcher's top: the programs and device drivers of the system that the launcher links
// in, registered with a PC by their DOS file names.
// Calls platform/pc and every program module (convert, manager, fax, firmware, records).
#pragma once

#include <filesystem>
#include <string>

#include "platform/pc/board_setup.h"
#include "platform/pc/pc.h"

namespace platform {

void RegisterPrograms(Pc& pc);
// What the launcher gives every boot besides the programs: the build's overlays of
// `fax_files` known by their file names, the scanner driver's stand-in, and on a `new_drive`
// a sample letter, C:\LETTER.TXT, and in C:\ the image viewer and the graphics printing
// driver that stand in for the outside programs. The installation itself is SETUP's, from
// the diskettes.
void PrepareSystem(Pc& pc, const std::filesystem::path& fax_files, bool new_drive);
// The board firmware's image and entry (BoardSetup::SetFirmware).
void RegisterFirmware(BoardSetup& board);
// What the running firmware adds to the pty's status line: "RESENT=n", the frames the error
// control link sent again; empty before the firmware runs.
std::string FirmwareStatus();

}  // namespace platform
