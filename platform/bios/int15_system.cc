// INT 15h: system services. C2h goes to the PS/2 pointing device, 86h waits CX:DX
// microseconds of virtual time, 88h reports no extended memory (XMS owns it), 90h/91h (device
// busy and interrupt complete) return at once, 9002h after the key-block hooks; everything
// else is unsupported: carry set, AH = 86h.
#include "platform/bios/bios.h"
#include "platform/bios/private/wait.h"

namespace platform {

void Bios::Int15(Regs& r) {
  switch (r.ah()) {
    case 0xC2:
      if (mouse_->PointingDevice(r)) return;
      break;
    case 0x86:
      WaitFor(m_, (uint64_t{r.cx} << 16 | r.dx) * kMicrosecond);
      r.set_cf(false);
      return;
    case 0x90:
      if (r.al() == 0x02) KeyBlockHooks();
      [[fallthrough]];
    case 0x91:
      r.set_ah(0);
      r.set_cf(false);
      return;
    case 0x88:
      r.ax = 0;
      r.set_cf(false);
      return;
    default:
      break;
  }
  r.set_ah(0x86);
  r.set_cf(true);
}

}  // namespace platform
