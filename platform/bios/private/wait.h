// Waiting as the ROM does it: interrupts on, the processor halted until the deadline, so the
// timer and the keyboard go on while a BIOS service takes its time.
#pragma once

#include "platform/machine/machine.h"

namespace platform {

inline void WaitFor(Machine& m, VirtualTime duration) {
  VirtualTime deadline = m.Now() + duration;
  m.Sti();
  while (m.Now() < deadline) m.Halt(deadline);
}

}  // namespace platform
