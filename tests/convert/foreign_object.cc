// A shared object that is no overlay of the build, as a received file named ASCII.OVL could
// be: it leaves TELVERINE_FOREIGN_RAN in the environment if any of its code runs.
#include <cstdlib>

namespace {
__attribute__((constructor)) void Ran() { setenv("TELVERINE_FOREIGN_RAN", "constructor", 1); }
}  // namespace

extern "C" __attribute__((visibility("default"))) void TelverineOverlayEntry(void*, void*) {
  setenv("TELVERINE_FOREIGN_RAN", "entry", 1);
}
