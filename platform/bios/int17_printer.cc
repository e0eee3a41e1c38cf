// INT 17h: printer services on the port of LPT slot DL (0040:0008).
#include "platform/bios/bios.h"
#include "platform/bios/private/wait.h"
#include "platform/machine/bda.h"

namespace platform {

namespace {
constexpr uint8_t kTimeOut = 0x01;
// The status port's active-low bits (error, acknowledge) are turned round for the caller.
uint8_t BiosStatus(uint8_t port_status) {
  return static_cast<uint8_t>((port_status ^ 0x48) & 0xF8);
}
}  // namespace

void Bios::Int17(Regs& r) {
  if (r.dx > 3) return;
  Memory& mem = m_.mem();
  uint16_t base = mem.Read16(FarPtr{bda::kSegment, uint16_t(bda::kLptPorts + 2 * r.dx)});
  if (base == 0) {
    r.set_ah(kTimeOut);
    return;
  }
  switch (r.ah()) {
    case 0x00: {
      // Wait for the printer to take a byte; the slot's time-out byte gives the patience.
      uint8_t patience = mem.Read8(FarPtr{bda::kSegment, uint16_t(bda::kLptTimeouts + r.dx)});
      VirtualTime deadline = m_.Now() + VirtualTime{patience} * 10 * kMillisecond;
      uint8_t st = m_.In8(static_cast<uint16_t>(base + 1));
      while (!(st & 0x80) && m_.Now() < deadline) {
        WaitFor(m_, kMillisecond);
        st = m_.In8(static_cast<uint16_t>(base + 1));
      }
      if (!(st & 0x80)) {
        r.set_ah(static_cast<uint8_t>(BiosStatus(st) | kTimeOut));
        return;
      }
      m_.Out8(base, r.al());
      m_.Out8(static_cast<uint16_t>(base + 2), 0x0D);  // strobe
      m_.Out8(static_cast<uint16_t>(base + 2), 0x0C);
      r.set_ah(BiosStatus(m_.In8(static_cast<uint16_t>(base + 1))));
      return;
    }
    case 0x01:
      m_.Out8(static_cast<uint16_t>(base + 2), 0x08);  // INIT low
      WaitFor(m_, 100 * kMicrosecond);
      m_.Out8(static_cast<uint16_t>(base + 2), 0x0C);
      r.set_ah(BiosStatus(m_.In8(static_cast<uint16_t>(base + 1))));
      return;
    case 0x02:
      r.set_ah(BiosStatus(m_.In8(static_cast<uint16_t>(base + 1))));
      return;
    default:
      return;
  }
}

}  // namespace platform
