// INT 11h equipment word and INT 12h memory size, both straight from the BIOS data area so
// that a program that patched the fields sees its own values.
#include "platform/bios/bios.h"
#include "platform/machine/bda.h"

namespace platform {

void Bios::Int11(Regs& r) { r.ax = m_.mem().Read16(FarPtr{bda::kSegment, bda::kEquipment}); }

void Bios::Int12(Regs& r) { r.ax = m_.mem().Read16(FarPtr{bda::kSegment, bda::kMemorySizeKb}); }

}  // namespace platform
