// INT 08h: the timer tick (IRQ 0). Counts the ticks since midnight, rolls over a day into the
// midnight flag, lets INT 1Ch hooks run, then ends the interrupt.
#include "platform/bios/bios.h"
#include "platform/machine/bda.h"

namespace platform {

void Bios::Int08(Regs&) {
  Memory& mem = m_.mem();
  FarPtr ticks{bda::kSegment, bda::kTicks};
  uint32_t t = mem.Read32(ticks) + 1;
  if (t >= bda::kTicksPerDay) {
    t = 0;
    mem.Write8(FarPtr{bda::kSegment, bda::kMidnight}, 1);
  }
  mem.Write32(ticks, t);
  Regs user;
  m_.Int(0x1C, user);
  m_.Out8(0x20, 0x20);
}

}  // namespace platform
