// The kernel's own DOS calls, the disk-busy, timer and idle hooks, the safety test, the
// vector tables and the refusal beep.
#include "popup/kernel.h"

#include "platform/machine/bda.h"

namespace popup {

namespace {
constexpr uint32_t kPitClock = 0x1234DC;
}  // namespace

void Kernel::Dos(Regs& r) {
  FarPtr prev = Previous(kH21);
  if (prev.off == 0) {
    m.Int(0x21, r);
    return;
  }
  bool was = m.IF();
  m.Cli();
  m.Chain(prev, r);
  if (was) m.Sti();
}

uint8_t Kernel::CritFlag() const {
  FarPtr p = Far(k::kCritPtr);
  return p.IsNull() ? 0 : m.mem().Read8(p);
}

uint8_t Kernel::InDos() const {
  FarPtr p = Far(k::kInDosPtr);
  return p.IsNull() ? 0 : m.mem().Read8(p);
}

bool Kernel::SafetyTest(uint8_t indos) const {
  return (CritFlag() | U8(k::kBusy)) == 0 && (indos & 0xFE) == 0;
}

void Kernel::WithFileContext(uint16_t psp, const std::function<void()>& work) {
  Regs r;
  r.ax = 0x5100;
  Dos(r);
  uint16_t caller = r.bx;
  bool ext = U8(k::kDosMajor) >= 3;
  uint16_t err[3] = {};
  if (ext) {
    r = Regs{};
    r.ax = 0x5900;
    Dos(r);
    err[0] = r.ax;
    err[1] = r.bx;
    err[2] = r.cx;
  }
  FarPtr old24 = m.Vector(0x24);
  m.SetVector(0x24, Far(k::kFileCritErr));
  r = Regs{};
  r.ax = 0x5000;
  r.bx = psp;
  Dos(r);
  work();
  r = Regs{};
  r.ax = 0x5000;
  r.bx = caller;
  Dos(r);
  m.SetVector(0x24, old24);
  if (ext) {
    // 5D0Ah takes AX, BX, CX from a parameter list: the kernel's scratch words.
    FarPtr list = At(k::kFgExtError + 0);
    uint16_t keep[3] = {U16(k::kFgExtError), U16(k::kFgExtError + 2), U16(k::kFgExtError + 4)};
    for (int i = 0; i < 3; ++i) Set16(static_cast<uint16_t>(k::kFgExtError + 2 * i), err[i]);
    r = Regs{};
    r.ax = 0x5D0A;
    r.ds = list.seg;
    r.dx = list.off;
    Dos(r);
    for (int i = 0; i < 3; ++i) Set16(static_cast<uint16_t>(k::kFgExtError + 2 * i), keep[i]);
  }
}

void Kernel::FileInt24(Regs& r) { r.set_al(3); }

void Kernel::PopupInt24(Regs& r) {
  if (Has(KS_USER_CRITERR) && !Far(k::kAppCritErr).IsNull()) {
    m.FarCall(Far(k::kAppCritErr), r);
    return;
  }
  r.set_al(3);
}

void Kernel::Int13(Regs& r) {
  Set8(k::kBusy, U8(k::kBusy) | kBusyDisk);
  m.Chain(Previous(kH13), r);
  Set8(k::kBusy, U8(k::kBusy) & ~kBusyDisk);
}

void Kernel::Int1C(Regs& r) { m.Chain(Previous(kH1C), r); }

void Kernel::Int08(Regs& r) {
  uint8_t t = static_cast<uint8_t>(U8(k::kRequestTicks) + 1);
  if (t == 0) t = 1;
  Set8(k::kRequestTicks, t);
  Set8(k::kIdleTicks, static_cast<uint8_t>(U8(k::kIdleTicks) + 1));
  // A capture that runs while removal is pending still times out, so the removal can end.
  bool active = Has(KS_ENABLED) ||
                (Has(KS_REMOVAL_PENDING) && CaptureState() != CAPTURE_IDLE);
  if (!active || (U8(k::kActivity) & kActTimer)) {
    m.Chain(Previous(kH08), r);
    return;
  }
  Set8(k::kActivity, U8(k::kActivity) | kActTimer);
  m.Chain(Previous(kH08), r);
  m.Sti();
  uint16_t idle = Cb16(cb::kIdleCountdown);
  if (idle != 0) {
    SetCb16(cb::kIdleCountdown, --idle);
    if (idle == 0) {
      if (CaptureState() == CAPTURE_ACTIVE) {
        SetCaptureState(CAPTURE_TIMED_OUT);
        SetBits(KS_CAPTURE_ATTENTION);
      } else if (CaptureState() == CAPTURE_DISCARD) {
        SetCaptureState(CAPTURE_DISCARD_END);
        SetBits(KS_CAPTURE_ATTENTION);
      }
    }
  }
  uint16_t alert = Cb16(cb::kAlertCountdown);
  if (alert != 0) SetCb16(cb::kAlertCountdown, static_cast<uint16_t>(alert - 1));
  m.Cli();
  Set8(k::kActivity, U8(k::kActivity) & ~kActTimer);
}

void Kernel::Request(uint8_t code) {
  SetBits(KS_REQUEST);
  Set8(k::kRequestCode, code);
  Set8(k::kRequestTicks, 4);
}

void Kernel::Int28(Regs& r) {
  uint8_t act = U8(k::kActivity);
  if (!Has(KS_ENABLED | KS_REMOVAL_PENDING) || (act & kActIdle)) {
    m.Chain(Previous(kH28), r);
    return;
  }
  Regs saved = r;
  Set8(k::kInDosSeen, InDos());
  Set8(k::kActivity, act | kActIdle);
  m.Chain(Previous(kH28), r);
  m.Sti();
  AlertPoll(State());
  auto leave = [&] {
    Set8(k::kActivity, U8(k::kActivity) & ~kActIdle);
    Set8(k::kIdleTicks, 0);
    r = saved;
  };
  if (!Has(KS_IDLE_POPUP)) return leave();
  if (Has(KS_REQUEST)) SetMode(Mode() | CM_POPUP_DUE);
  if (!(Mode() & (CM_POPUP_DUE | CM_ALERT_NEWS))) return leave();
  if (U8(k::kRequestTicks) < 4) return leave();
  if (SafetyTest(U8(k::kInDosSeen))) {
    RunPopup();
    Set8(k::kInDosSeen, 0);
    Set8(k::kTries, 8);
    return leave();
  }
  uint8_t tries = static_cast<uint8_t>(U8(k::kTries) - 1);
  Set8(k::kTries, tries);
  if (tries == 0) {
    Set8(k::kTries, 8);
    if (!Has(KS_REMOVAL_PENDING)) {
      ClearBits(KS_REQUEST);
      // A dropped hot key drops its pop-up too; a capture keeps its own.
      if (CaptureState() == CAPTURE_IDLE) SetMode(Mode() & ~CM_POPUP_DUE);
      Beep();
    }
  }
  leave();
}

void Kernel::Beep() {
  bool was = m.IF();
  m.Sti();
  auto ticks = [&] {
    Regs t;
    t.ax = 0x0000;
    m.Int(0x1A, t);
    return uint32_t{t.cx} << 16 | t.dx;
  };
  auto tone = [&](uint16_t divisor, int n) {
    m.Out8(0x43, 0xB6);
    m.Out8(0x42, static_cast<uint8_t>(divisor));
    m.Out8(0x42, static_cast<uint8_t>(divisor >> 8));
    m.Out8(0x61, m.In8(0x61) | 0x03);
    uint32_t last = ticks();
    for (int seen = 0; seen < n;) {
      m.Halt(m.Now() + 60 * platform::kMillisecond);
      uint32_t now = ticks();
      if (now != last) {
        ++seen;
        last = now;
      }
    }
  };
  tone(static_cast<uint16_t>(kPitClock / 196), 4);
  tone(static_cast<uint16_t>(kPitClock / 125), 6);
  m.Out8(0x61, m.In8(0x61) & ~0x03);
  m.Out8(0x43, 0xB6);
  if (!was) m.Cli();
}

void Kernel::HookTable(uint16_t table, int entries) {
  for (int i = 0; i < entries; ++i) {
    uint16_t e = static_cast<uint16_t>(table + i * vt::kSize);
    if (U16(e + vt::kPrevious) != 0) continue;
    uint8_t n = U8(e + vt::kNumber);
    Regs r;
    r.ax = static_cast<uint16_t>(0x3500 | n);
    Dos(r);
    SetFar(e + vt::kPrevious, FarPtr{r.es, r.bx});
    r = Regs{};
    r.ax = static_cast<uint16_t>(0x2500 | n);
    r.ds = seg;
    r.dx = U16(e + vt::kHandler);
    Dos(r);
  }
}

void Kernel::UnhookTable(uint16_t table, int entries, bool clear_saved) {
  for (int i = 0; i < entries; ++i) {
    uint16_t e = static_cast<uint16_t>(table + i * vt::kSize);
    FarPtr prev = Far(e + vt::kPrevious);
    if (prev.off == 0 && prev.seg == 0) continue;
    Regs r;
    r.ax = static_cast<uint16_t>(0x2500 | U8(e + vt::kNumber));
    r.ds = prev.seg;
    r.dx = prev.off;
    Dos(r);
    if (clear_saved) SetFar(e + vt::kPrevious, FarPtr{});
  }
}

bool Kernel::VectorsStillOurs() const {
  for (int i = 0; i < vt::kMainEntries; ++i)
    if (m.Vector(kHookNumbers[i]).seg != seg) return false;
  return true;
}

}  // namespace popup
