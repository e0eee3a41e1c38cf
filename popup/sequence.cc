// The alert poll, the pop-up sequence, the call gate and the kernel's removal.
#include "popup/kernel.h"

namespace popup {

namespace {

Regs Cas11(Machine& m, uint8_t group) {
  Regs r;
  r.ax = 0xCB11;
  r.dx = group;
  m.Int(0x2F, r);
  return r;
}

}  // namespace

// Takes BX for group 3 and both AX and BX for group 4, the same layout AlertPoll compares.
// Dropping the news and snoozed bits means that what is already there raises no alert.
void Kernel::TakeBaseline() {
  Regs a = Cas11(m, 3);
  SetCb16(cb::kBaseline1, a.bx);
  Regs b = Cas11(m, 4);
  SetCb16(cb::kBaseline2, b.ax);
  SetCb16(cb::kBaseline3, b.bx);
  SetMode(Mode() & ~(CM_ALERT_NEWS | CM_ALERT_SNOOZED));
  SetCb8(cb::kBaselineRequest, 0);
}

// Returns 0xFFFF when nothing was done and 0 after a poll. It runs when the countdown has reached
// zero or a capture wants attention, and then only if SafetyTest agrees.
uint16_t Kernel::AlertPoll(uint16_t state_word) {
  bool counted_out = Cb16(cb::kAlertCountdown) == 0;
  if (!(state_word & KS_CAPTURE_ATTENTION) && !counted_out) return 0xFFFF;
  if (!SafetyTest(InDos())) return 0xFFFF;
  SetBits(KS_IN_ALERT_POLL);
  if (counted_out && (Mode() & CM_ALERT_ON)) {
    if (Cb8(cb::kBaselineRequest)) {
      TakeBaseline();
    } else {
      Regs a = Cas11(m, 3);
      Regs b = Cas11(m, 4);
      const std::pair<uint16_t, uint16_t> seen[3] = {
          {cb::kBaseline1, a.bx}, {cb::kBaseline2, b.ax}, {cb::kBaseline3, b.bx}};
      // Any difference counts, up or down, and the new value is stored at once, so one change is
      // reported once. A baseline of 2 and a reply of 3 store 3 and set the news bit; the next
      // poll finds them equal.
      for (auto [field, value] : seen) {
        if (Cb16(field) == value) continue;
        SetCb16(field, value);
        SetMode(Mode() | CM_ALERT_NEWS);
      }
    }
  }
  // A poll made for the capture alone leaves a running countdown as it is.
  if (counted_out) SetCb16(cb::kAlertCountdown, Cb16(cb::kAlertInterval));
  CaptureWork();
  ClearBits(KS_IN_ALERT_POLL);
  return 0;
}

void Kernel::RetryRemovalLater() {
  SetBits(KS_REMOVAL_PENDING | KS_IDLE_POPUP | KS_REQUEST);
  ClearBits(KS_ENABLED);
  Set8(k::kRequestTicks, 4);
}

void Kernel::RunPopup() {
  SetBits(KS_POPPED_UP);
  bool removal = Has(KS_REMOVAL_PENDING);
  // A job that runs or waits while removal is pending is still served first.
  bool serve_job = removal && CaptureState() != CAPTURE_IDLE && (Mode() & CM_POPUP_DUE);
  bool refused = false;
  if (!removal || serve_job) {
    Regs v;
    v.ax = 0x0F00;
    m.Int(0x10, v);
    uint8_t mode = v.al() & 0x7F;
    // Modes 0 to 3 and 7 are text; anything else is graphics and is refused under KS_TEXT_ONLY.
    // Waiting news is dropped without a sound, while a due pop-up beeps.
    if (mode > 3 && mode != 7 && Has(KS_TEXT_ONLY)) {
      refused = true;
      if (Mode() & CM_ALERT_NEWS) {
        SetMode(Mode() & ~CM_ALERT_NEWS);
      } else {
        SetMode(Mode() & ~CM_POPUP_DUE);
        int8_t st = CaptureState();
        if (st == CAPTURE_READY || st < 0) {
          LogCaptureFailure();
          if (st == CAPTURE_READY) SetCaptureState(CAPTURE_DISCARD_END);
        }
        Beep();
      }
    }
  }
  if (!refused) {
    Regs r;
    r.ax = 0x2F00;
    Dos(r);
    SetFar(k::kFgDta, FarPtr{r.es, r.bx});
    r = Regs{};
    r.ax = 0x5100;
    Dos(r);
    Set16(k::kFgPsp, r.bx);
    // From here DOS works with the kernel's own PSP and DTA, so file handles are looked up in its
    // handle table. What was saved above goes back after the call, with the PSP last.
    r = Regs{};
    r.ax = 0x5000;
    r.bx = U16(k::kOwnPsp);
    Dos(r);
    r = Regs{};
    r.ax = 0x1A00;
    r.ds = Far(k::kOwnDta).seg;
    r.dx = Far(k::kOwnDta).off;
    Dos(r);
    bool ext = U8(k::kDosMajor) >= 3;
    if (ext) {
      r = Regs{};
      r.ax = 0x5900;
      Dos(r);
      Set16(k::kFgExtError, r.ax);
      Set16(k::kFgExtError + 2, r.bx);
      Set16(k::kFgExtError + 4, r.cx);
    }
    r = Regs{};
    // This call sets the break flag and hands back the old one in DL, so checking is off during
    // the pop-up.
    r.ax = 0x3302;
    r.dx = 0;
    Dos(r);
    Set8(k::kFgBreak, r.dl());
    r = Regs{};
    r.ax = 0x5400;
    Dos(r);
    Set8(k::kFgVerify, r.al());

    if (removal && !serve_job) {
      RemoveKernel();
    } else {
      HookTable(k::kPopupTable, vt::kPopupEntries);
      SwapAndCall();
      UnhookTable(k::kPopupTable, vt::kPopupEntries, true);
    }

    r = Regs{};
    r.ax = static_cast<uint16_t>(0x2E00 | U8(k::kFgVerify));
    Dos(r);
    r = Regs{};
    r.ax = 0x3301;
    r.dx = U8(k::kFgBreak);
    Dos(r);
    if (ext) {
      r = Regs{};
      r.ax = 0x5D0A;
      r.ds = seg;
      r.dx = k::kFgExtError;
      Dos(r);
    }
    r = Regs{};
    r.ax = 0x1A00;
    r.ds = Far(k::kFgDta).seg;
    r.dx = Far(k::kFgDta).off;
    Dos(r);
    r = Regs{};
    r.ax = 0x5000;
    r.bx = U16(k::kFgPsp);
    Dos(r);
  }
  ClearBits(KS_REQUEST | KS_PROGRAM_REQUEST | KS_POPPED_UP);
  // The line above also clears a request that RemoveKernel may just have made, so a pending
  // removal has to be requested again here.
  if (Has(KS_REMOVAL_PENDING)) RetryRemovalLater();
}

void Kernel::SwapAndCall() {
  Set8(k::kFgMask, m.In8(0x21));
  m.Out8(0x21, U8(k::kPopupMask));
  InstallSavePointer(false);
  ShowSwapMessage();
  SavePointingDevice();
  SetCb16(cb::kAlertCountdown, 0xFFFF);
  // A countdown within the timeout was running, and is started afresh afterwards. 0xFFFF parks it,
  // as it does the alert countdown.
  if (Cb16(cb::kIdleCountdown) <= Cb16(cb::kIdleTimeout)) Set8(k::kRestartIdle, 1);
  SetCb16(cb::kIdleCountdown, 0xFFFF);
  bool swapped = U8(k::kSwapMedium) != kMediumNone && SwapIn();
  if (swapped) {
    SaveScreen();
    Regs g;
    m.FarCall(Far(k::kGate), g);
    RestoreScreen();
    SwapOut();
  } else {
    HideSwapMessage();
    // The pop-up is off from now on; the next report says why.
    Beep();
  }
  SetCb16(cb::kAlertCountdown, Cb16(cb::kAlertInterval));
  if (U8(k::kRestartIdle)) {
    SetCb16(cb::kIdleCountdown, Cb16(cb::kIdleTimeout));
    Set8(k::kRestartIdle, 0);
  }
  RestorePointingDevice();
  RestoreSavePointer();
  // The interrupt mask the pop-up leaves behind is kept for the next one before the foreground's
  // is put back.
  Set8(k::kPopupMask, m.In8(0x21));
  m.Out8(0x21, U8(k::kFgMask));
}

void Kernel::CallGate(Regs&) {
  uint16_t data = U16(k::kAppData);
  if (Mode() & CM_ALERT_NEWS) {
    Regs a;
    a.ax = Cb16(cb::kBaseline1);
    a.bx = Cb16(cb::kBaseline3);
    a.cx = Cb16(cb::kBaseline2);
    a.ds = data;
    a.ss = Far(k::kAppStack).seg;
    a.sp = Far(k::kAppStack).off;
    m.FarCall(Far(k::kAlertEntry), a);
    // The news bit is cleared once the alert has been shown; a nonzero AL marks it snoozed.
    SetMode(Mode() & ~CM_ALERT_NEWS);
    if (a.al() != 0) SetMode(Mode() | CM_ALERT_SNOOZED);
  }
  if (Mode() & CM_POPUP_DUE) {
    // Bit 0 is set for a mouse driver without the BIOS device, the low two bits also take the
    // print-screen setting on text screens, and 4 means a request. A driver, setting 2 and a
    // request in mode 3 give 7.
    uint16_t flags = U8(k::kPointing) == 0x01 ? 1 : 0;
    uint8_t mode = U8(k::kScreenRecord + sr::kMode);
    if (mode <= 3 || mode == 7) flags |= Cb8(cb::kPrintScreen) & 3;
    if (Has(KS_REQUEST)) flags |= 4;
    Regs c;
    // The state is sign-extended, so -2 arrives as 0xFFFE and can still be told from a positive
    // state.
    c.ax = static_cast<uint16_t>(static_cast<int16_t>(CaptureState()));
    c.es = seg;
    c.di = static_cast<uint16_t>(k::kCaptureBlock + cb::kPath);
    c.bx = flags;
    c.dx = seg;
    c.si = static_cast<uint16_t>(k::kCaptureBlock + cb::kCurrentPort);
    c.ds = data;
    c.ss = Far(k::kAppStack).seg;
    c.sp = Far(k::kAppStack).off;
    m.FarCall(Far(k::kMainEntry), c);
    ApplyPopupResult(c.al());
    SetMode(Mode() & ~CM_POPUP_DUE);
  }
}

// The capture and vector checks come before anything is freed, because another program's hook may
// still lead into this memory. A refusal at any check goes to RetryRemovalLater. The state is
// cleared last, which also ends the pending removal.
void Kernel::RemoveKernel() {
  if (CaptureState() != CAPTURE_IDLE) return RetryRemovalLater();
  SetMode(0);
  if (!VectorsStillOurs()) return RetryRemovalLater();
  Regs r;
  r.ax = 0x4900;
  r.es = Psp();
  Dos(r);
  if (r.cf()) return RetryRemovalLater();
  ReleaseSwap();
  UnhookTable(k::kMainTable, vt::kMainEntries, false);
  if (m.Vector(0x2F).seg == seg) m.SetVector(0x2F, FarPtr{});
  SetState(0);
}

}  // namespace popup
