// FAX, the fax application: the program entry, the start-up order, FAX.CFG inside FAX, the
// two model variants, the exit and the restart protocol with the image viewer (MFATEMP.TMP),
// and the Ctrl-Break and critical-error policy. The screens are the menus of fax/ui/menu.h.
// FAX.CFG and the help files are looked for beside FAX.EXE; MFATEMP.TMP in the current
// directory, where the viewer starts FAX again.
// Calls fax/ui (screens), fax/cas_client.h, fax/dos_library.h, records/ (FAX.CFG layout) and
// DOS through the machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/process.h"

namespace fax {

// The program as the launcher registers it ("FAX.EXE").
platform::dos::ProgramInfo FaxProgram();

struct CommandLine {
  std::string directory;  // with its backslash, or empty
  bool restore = false;   // -R
  bool data_modem = false;  // -M
};
CommandLine ParseCommandLine(const std::vector<std::string>& args);
// The words of a DOS command tail.
std::vector<std::string> SplitTail(const std::string& tail);

}  // namespace fax
