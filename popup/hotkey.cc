// The hot key (INT 09h), the stuff slot and keyboard idle points (INT 16h), and the hot-key
// text of the install report.
#include <array>

#include "platform/machine/bda.h"
#include "popup/kernel.h"

namespace popup {

namespace {

void Swallow(Machine& m) {
  uint8_t b = m.In8(0x61);
  m.Out8(0x61, b | 0x80);
  m.Out8(0x61, b);
  m.Out8(0x20, 0x20);
  m.Out8(0x64, 0xAE);
}

constexpr std::array<const char*, 0x54> kKeyNames = {
    "Esc", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "-", "=",
    "\x11\xC4" "Backspace", "Tab", "Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P", "[", "]",
    "\x11\xD9" "Enter", "LCtrl", "A", "S", "D", "F", "G", "H", "J", "K", "L", ";", "'", "`",
    "LShift", "\\", "Z", "X", "C", "V", "B", "N", "M", ",", ".", "/", "RShift", "*", "LAlt",
    "Space", "CapsLock", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10",
    "NumLock", "ScrollLock", "Home", "\x18" "UpArrow", "PgUp", "-", "\x1B" "LeftArrow", "5",
    "\x1A" "RightArrow", "+", "End", "\x19" "DownArrow", "PgDn", "Ins", "Del", "SysReq"};

}  // namespace

std::string HotKeyName(uint8_t scan, uint8_t shift) {
  std::string s;
  if (shift & 0x04) s += "Ctrl-";
  if (shift & 0x08) s += "Alt-";
  if (shift & 0x02) s += "LeftShift-";
  if (shift & 0x01) s += "RightShift-";
  if (scan >= 1 && scan <= kKeyNames.size()) {
    s += kKeyNames[scan - 1];
  } else if (scan != 0) {
    // Keys beyond the table are named by their scan code.
    static const char kHex[] = "0123456789ABCDEF";
    s += "Key ";
    s += kHex[scan >> 4];
    s += kHex[scan & 15];
    s += 'h';
  }
  return s;
}

void Kernel::Int09(Regs& r) {
  uint8_t code = m.In8(0x60);
  uint8_t shift = m.mem().Read8(FarPtr{platform::bda::kSegment, platform::bda::kShiftFlags}) & 0x0F;
  if (!Has(KS_ENABLED)) return m.Chain(Previous(kH09), r);
  bool make = !(code & 0x80);
  if (make && (Mode() & CM_ALERT_SNOOZED)) SetMode(Mode() ^ (CM_ALERT_SNOOZED | CM_ALERT_NEWS));
  bool popped = Has(KS_POPPED_UP);
  if (popped && shift == 0x04 && (code == 0x46 || code == 0x2E)) return Swallow(m);
  if (popped || Has(KS_REQUEST)) return m.Chain(Previous(kH09), r);
  auto matches = [&](uint8_t key, uint8_t mask) {
    if (mask != shift) return false;
    return key == 0 || key == code;  // a break code never equals a non-zero key
  };
  int matched_key = -1;
  uint8_t request = 0;
  if (matches(U8(k::kMainKeyScan), U8(k::kMainKeyShift))) {
    matched_key = U8(k::kMainKeyScan);
  } else if (Has(KS_EXTRA_KEYS)) {
    FarPtr table = Far(k::kExtraTable);
    uint8_t n = U8(k::kExtraCount);
    for (uint8_t i = 0; i < n; ++i) {
      FarPtr e = table + static_cast<uint16_t>(i * 3);
      if (matches(m.mem().Read8(e), m.mem().Read8(e + 1))) {
        matched_key = m.mem().Read8(e);
        request = m.mem().Read8(e + 2);
        break;
      }
    }
  }
  if (matched_key < 0) return m.Chain(Previous(kH09), r);
  Request(request);
  if (matched_key != 0) return Swallow(m);
  m.Chain(Previous(kH09), r);
}

bool Kernel::IdleKeyWait(Regs& r, uint8_t enhanced) {
  Regs q;
  q.ax = static_cast<uint16_t>((0x01 | enhanced) << 8);
  m.Chain(Previous(kH16), q);
  if (!q.zf()) {
    r.ax = q.ax;
    return true;
  }
  uint8_t act = U8(k::kActivity);
  if (Has(KS_ENABLED) && (act & ~(kActKeyboard | kActIdle)) == 0) {
    uint8_t v = CritFlag() | InDos() | U8(k::kBusy);
    if (v == 0 || (v <= U8(k::kInDosSeen) && Has(KS_POPPED_UP))) {
      if (U8(k::kIdleTicks) >= 8) {
        Regs idle;
        m.Int(0x28, idle);
      }
    }
  }
  return false;
}

void Kernel::Int16(Regs& r) {
  if (r.ax == 0x55FF) {
    if (r.bx >= 4) Set8(k::kFlag55, r.cx == 0 ? 1 : 0);
    return m.Chain(Previous(kH16), r);
  }
  // The enhanced mark is this call's own, so a nested call cannot clear it.
  uint8_t enhanced = r.ah() & 0x10;
  uint8_t fn = r.ah() & ~0x10;
  if (fn != 0x00 && fn != 0x01) return m.Chain(Previous(kH16), r);
  uint8_t outer = U8(k::kActivity) & kActKeyboard;
  Set8(k::kActivity, U8(k::kActivity) | kActKeyboard);
  uint16_t slot = U16(k::kStuffSlot);
  if (fn == 0x00) {
    if (slot != 0xFFFF) {
      r.ax = slot;
      Set16(k::kStuffSlot, 0xFFFF);
    } else {
      Regs w = r;
      while (!IdleKeyWait(w, enhanced)) m.Sti();
      Regs read;
      read.ax = static_cast<uint16_t>(enhanced << 8);
      m.Chain(Previous(kH16), read);
      r.ax = read.ax;
    }
  } else if (slot != 0xFFFF) {
    r.ax = slot;
    r.set_zf(slot == 0);
  } else {
    Regs w = r;
    bool key = IdleKeyWait(w, enhanced);
    r.ax = key ? w.ax : r.ax;
    r.set_zf(!key);
  }
  if (!outer) Set8(k::kActivity, U8(k::kActivity) & ~kActKeyboard);
  r.flags |= platform::kFlagIF;
}

}  // namespace popup
