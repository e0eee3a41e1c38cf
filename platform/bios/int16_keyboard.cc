// INT 16h: keyboard services on the buffer in the BIOS data area. 00h/10h wait for a key,
// 01h/11h look at the next one (ZF set when there is none), 02h/12h the shift states, 05h
// stuffs a key word into the buffer. A wait halts the processor until the next interrupt, so
// virtual time passes; each empty look spends a little time, so a polling loop ends too.
#include "platform/bios/bios.h"
#include "platform/machine/bda.h"

namespace platform {

namespace {
// What an empty 01h/11h costs: a polling loop advances the clock about a tick per 100 calls.
constexpr VirtualTime kEmptyPoll = 500 * kMicrosecond;

// The classic functions never see keys of the enhanced keyboard: those with F0h in the
// character byte or a scan code beyond 84h are dropped, grey keys are folded onto the
// keypad's codes.
bool Classic(uint16_t* key) {
  uint8_t scan = static_cast<uint8_t>(*key >> 8), ch = static_cast<uint8_t>(*key);
  if (scan == 0xE0) {
    *key = static_cast<uint16_t>((ch == 0x0D || ch == 0x0A ? 0x1C00 : 0x3500) | ch);
    return true;
  }
  if (scan > 0x84) return false;
  if (ch == 0xF0 && scan) return false;
  if (ch == 0xE0 && scan) *key = static_cast<uint16_t>(scan << 8);
  return true;
}

// The enhanced functions return F0h keys with a zero character byte.
uint16_t Enhanced(uint16_t key) {
  if ((key & 0xFF) == 0xF0 && (key >> 8)) return static_cast<uint16_t>(key & 0xFF00);
  return key;
}
}  // namespace

void Bios::Int16(Regs& r) {
  Memory& mem = m_.mem();
  uint8_t fn = r.ah();
  bool enhanced = fn & 0x10;
  switch (fn) {
    case 0x00:
    case 0x10:
      for (;;) {
        uint16_t key;
        if (BufferPeek(&key)) {
          BufferDrop();
          if (enhanced) {
            r.ax = Enhanced(key);
            return;
          }
          if (Classic(&key)) {
            r.ax = key;
            return;
          }
          continue;
        }
        if (m_.reset_requested()) {  // no key comes: the machine restarts
          r.ax = 0;
          return;
        }
        KeyWaitHooks();
        if (BufferPeek(&key)) continue;
        KeyBlockHooks();
        m_.Sti();
        m_.Halt(m_.Now() + 55 * kMillisecond);
      }
    case 0x01:
    case 0x11:
      for (;;) {
        uint16_t key;
        if (!BufferPeek(&key)) {
          KeyWaitHooks();
          if (BufferPeek(&key)) continue;
          m_.Sti();
          m_.Yield(kEmptyPoll);
          r.set_zf(!BufferPeek(&key));
          if (!r.zf()) continue;
          return;
        }
        if (enhanced) {
          r.ax = Enhanced(key);
        } else if (!Classic(&key)) {
          BufferDrop();
          continue;
        } else {
          r.ax = key;
        }
        r.set_zf(false);
        return;
      }
    case 0x02:
      r.set_al(mem.Read8(FarPtr{bda::kSegment, bda::kShiftFlags}));
      return;
    case 0x12: {
      uint8_t f2 = mem.Read8(FarPtr{bda::kSegment, uint16_t(bda::kShiftFlags + 1)});
      uint8_t s3 = mem.Read8(FarPtr{bda::kSegment, bda::kKbdStatus3});
      // AH: left Ctrl/Alt, right Ctrl/Alt, then the lock keys held and SysReq.
      uint8_t ah = static_cast<uint8_t>((f2 & 0x03) | ((s3 >> 2) & 0x03) << 2 | (f2 & 0x70) |
                                        ((f2 & 0x04) << 5));
      r.set_al(mem.Read8(FarPtr{bda::kSegment, bda::kShiftFlags}));
      r.set_ah(ah);
      return;
    }
    case 0x05:
      r.set_al(BufferPut(r.cx) ? 0 : 1);
      return;
    default:
      return;  // others (AX = 55FFh among them) come back unchanged
  }
}

}  // namespace platform
