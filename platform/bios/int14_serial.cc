// INT 14h: serial port services on the UART of COM slot DX (0040:0000). 00h sets the line
// (rate, parity, stop bits, word length from AL), 01h sends AL, 02h receives into AL, 03h
// reports line status in AH and modem status in AL. Sending waits for DSR and CTS and
// receiving for DSR and a byte, each within the slot's time-out (0040:007C, seconds), as the
// ROM does; AH bit 7 reports a time-out.
#include "platform/bios/bios.h"
#include "platform/bios/private/wait.h"
#include "platform/machine/bda.h"

namespace platform {

namespace {
constexpr uint8_t kTimeOut = 0x80;
constexpr uint16_t kDivisors[8] = {1047, 768, 384, 192, 96, 48, 24, 12};  // 110 ... 9600
}  // namespace

void Bios::Int14(Regs& r) {
  if (r.dx > 3) return;
  Memory& mem = m_.mem();
  uint16_t base = mem.Read16(FarPtr{bda::kSegment, uint16_t(bda::kComPorts + 2 * r.dx)});
  if (base == 0) return;
  auto lsr = [&] { return m_.In8(static_cast<uint16_t>(base + 5)); };
  auto msr = [&] { return m_.In8(static_cast<uint16_t>(base + 6)); };
  uint8_t patience = mem.Read8(FarPtr{bda::kSegment, uint16_t(bda::kComTimeouts + r.dx)});
  VirtualTime deadline = m_.Now() + VirtualTime{patience} * kSecond;
  // Waits until `ready` holds or the time-out runs out.
  auto wait = [&](auto ready) {
    while (!ready()) {
      if (m_.Now() >= deadline) return false;
      WaitFor(m_, kMillisecond);
    }
    return true;
  };
  switch (r.ah()) {
    case 0x00: {
      uint16_t div = kDivisors[r.al() >> 5];
      m_.Out8(static_cast<uint16_t>(base + 3), 0x80);
      m_.Out8(base, static_cast<uint8_t>(div));
      m_.Out8(static_cast<uint16_t>(base + 1), static_cast<uint8_t>(div >> 8));
      m_.Out8(static_cast<uint16_t>(base + 3), r.al() & 0x1F);
      m_.Out8(static_cast<uint16_t>(base + 1), 0);
      r.set_ah(lsr());
      r.set_al(msr());
      return;
    }
    case 0x01: {
      m_.Out8(static_cast<uint16_t>(base + 4), 0x03);  // DTR, RTS
      constexpr uint8_t kReady = Uart::kDsr | Uart::kCts;
      bool ok = wait([&] { return (msr() & kReady) == kReady; }) &&
                wait([&] { return (lsr() & 0x20) != 0; });
      if (!ok) {
        r.set_ah(static_cast<uint8_t>(lsr() | kTimeOut));
        return;
      }
      m_.Out8(base, r.al());
      r.set_ah(lsr());
      return;
    }
    case 0x02: {
      m_.Out8(static_cast<uint16_t>(base + 4), 0x01);  // DTR
      bool ok = wait([&] { return (msr() & Uart::kDsr) != 0; }) &&
                wait([&] { return (lsr() & 0x01) != 0; });
      if (!ok) {
        r.set_ah(static_cast<uint8_t>((lsr() & 0x1E) | kTimeOut));
        return;
      }
      uint8_t status = lsr();
      r.set_al(m_.In8(base));
      r.set_ah(status & 0x1E);
      return;
    }
    case 0x03:
      r.set_ah(lsr());
      r.set_al(msr());
      return;
    default:
      return;
  }
}

}  // namespace platform
