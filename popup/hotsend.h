// HOTSEND.EXE: the install program (banner, CAS check, FAX.CFG, a resident copy found
// through the private interface, /U, /F and /LPTn, the report, `ConfigureKernel`, going
// resident) and, until the pop-up application lands, a small pop-up that shows the kernel at
// work. The resident kernel is popup/kernel.h.
// Calls popup/kernel.h, records/fax_config.h and DOS, the BIOS and CAS through interrupts.
#pragma once

#include <cstdint>

#include "platform/dos/process.h"
#include "popup/kernel.h"

namespace popup {

// Exit codes.
constexpr uint16_t kExitOk = 0, kExitError = 1, kExitNotResident = 2;

// The program as the launcher registers it, with the built-in pop-up.
platform::dos::ProgramInfo HotsendProgram();
// Same, with another application behind the call gate (the tests' own).
platform::dos::ProgramInfo HotsendProgram(Application app);

// The built-in pop-up: a box that names the pop-up's reason and counts the pop-ups in its
// data (kept across pop-ups by the swapper), closed with Esc.
Application MinimalPopup();

// The command line as the install program reads it.
struct Options {
  bool remove = false, force = false;
  int port = -1;              // /LPTn: n - 1
  bool bad_port = false;      // /LPT with another digit
  std::string ignored;        // the first argument it does not know
};
Options ParseOptions(std::string_view tail);

}  // namespace popup
