#include "platform/launcher/programs.h"

#include "convert/prtconv.h"

namespace platform {

// Each program of the system adds its line here as it lands.
void RegisterPrograms(Pc& pc) { pc.RegisterProgram(convert::PrtconvProgram()); }

}  // namespace platform
