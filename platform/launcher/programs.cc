#include "platform/launcher/programs.h"

#include "convert/prtconv.h"
#include "manager/install.h"

namespace platform {

// Each program of the system adds its line here as it lands.
void RegisterPrograms(Pc& pc) {
  pc.RegisterProgram(convert::PrtconvProgram());
  pc.RegisterProgram(manager::QserveProgram());
}

// The firmware sets its image and entry here as it lands; until then the board has none.
void RegisterFirmware(BoardSetup&) {}

}  // namespace platform
