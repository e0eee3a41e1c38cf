#include "platform/launcher/programs.h"

namespace platform {

// Each program of the system adds its line here as it lands.
void RegisterPrograms(Pc& pc) { (void)pc; }

}  // namespace platform
