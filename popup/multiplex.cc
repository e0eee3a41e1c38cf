// The private multiplex interface (INT 2Fh AX = 5453h) and the Windows broadcasts.
#include <array>

#include "popup/kernel.h"

namespace popup {

namespace {

constexpr uint16_t kInterface = 0x5453;

enum class Answer { kDone, kPassOn };
using Routine = Answer (*)(Kernel&, Regs&);

Answer InstallCheck(Kernel& k, Regs& r) {
  std::string sig = k.m.mem().ReadString(FarPtr{r.ds, r.si}, 8);
  if (sig != std::string(kSignature, 8)) {
    r.cx = static_cast<uint16_t>(r.cx + 1);
    return Answer::kPassOn;
  }
  r.ax = 0xFFFF;
  r.cx = k.U16(k::kInstance);
  if (k.Has(KS_REMOVAL_PENDING)) r.cx |= 0xFF00;
  return Answer::kDone;
}

Answer GetKernelId(Kernel& k, Regs& r) {
  r.es = k.seg;
  r.bx = k::kSignature;
  r.ax = 0;
  return Answer::kDone;
}

Answer IsHotKeyScan(Kernel& k, Regs& r) {
  if (r.cl() != k.U8(k::kMainKeyScan)) return Answer::kPassOn;
  r.ax = 0xFFFF;
  return Answer::kDone;
}

Answer SetCriticalErrorHandler(Kernel& k, Regs& r) {
  k.SetFar(k::kAppCritErr, FarPtr{r.ds, r.si});
  k.SetBits(KS_USER_CRITERR);
  r.ax = 0;
  return Answer::kDone;
}

Answer GetSettingsBlock(Kernel& k, Regs& r) {
  r.es = k.seg;
  r.bx = k::kSignature;
  r.ax = 0;
  return Answer::kDone;
}

Answer SetExtraHotKeys(Kernel& k, Regs& r) {
  k.SetFar(k::kExtraTable, FarPtr{r.ds, r.si});
  k.Set8(k::kExtraCount, r.dl());
  k.SetBits(KS_EXTRA_KEYS);
  r.ax = 0;
  return Answer::kDone;
}

Answer EnablePopup(Kernel& k, Regs& r) {
  if (!k.Has(KS_ENABLED) && (k.Mode() & CM_ALERT_ON)) k.SetCb8(cb::kBaselineRequest, 1);
  k.SetBits(KS_ENABLED);
  r.ax = 0;
  return Answer::kDone;
}

Answer DisablePopup(Kernel& k, Regs& r) {
  k.ClearBits(KS_ENABLED);
  r.ax = 0;
  return Answer::kDone;
}

Answer RequestRemoval(Kernel& k, Regs& r) {
  k.ClearBits(KS_ENABLED);
  if (!k.Has(KS_POPPED_UP)) {
    k.SetBits(KS_IDLE_POPUP | KS_REQUEST);
    k.Set8(k::kRequestTicks, 4);
  }
  k.SetBits(KS_REMOVAL_PENDING);
  r.ax = 0;
  return Answer::kDone;
}

Answer CancelRemoval(Kernel& k, Regs& r) {
  // Only a kernel that removal switched off comes back on; one that a swap failure,
  // Windows or function 11h switched off stays off.
  bool pending = k.Has(KS_REMOVAL_PENDING);
  k.ClearBits(KS_REMOVAL_PENDING | (pending ? KS_REQUEST : 0));
  if (pending && k.U8(k::kSwapMedium) != kMediumNone && k.U8(k::kWindowsMark) == 0)
    k.SetBits(KS_ENABLED);
  r.ax = 0;
  return Answer::kDone;
}

Answer GetStateWord(Kernel& k, Regs& r) {
  r.bx = k.State();
  r.ax = 0;
  return Answer::kDone;
}

Answer SetStateWord(Kernel& k, Regs& r) {
  k.SetState(r.dx);
  r.ax = 0;
  return Answer::kDone;
}

Answer GetRemovalCode(Kernel& k, Regs& r) {
  if (!k.Has(KS_POPPED_UP)) return Answer::kPassOn;
  r.bx = k.U8(k::kInDosSeen);
  r.ax = 0;
  return Answer::kDone;
}

Answer StuffKey(Kernel& k, Regs& r) {
  k.Set16(k::kStuffSlot, k.m.mem().Read16(FarPtr{r.es, r.di}));
  r.ax = 0;
  return Answer::kDone;
}

Answer RequestPopupWithCode(Kernel& k, Regs& r) {
  k.SetBits(KS_REQUEST | KS_PROGRAM_REQUEST);
  k.Set8(k::kRequestTicks, 4);
  k.Set8(k::kRequestCode, static_cast<uint8_t>(r.di));
  r.ax = 0;
  return Answer::kDone;
}

Answer RunAlertPollFn(Kernel& k, Regs& r) {
  // The poll shares the pop-up's stack: never from inside a pop-up.
  r.ax = k.Has(KS_POPPED_UP) ? 0xFFFF : k.AlertPoll(r.ax);
  return Answer::kDone;
}

constexpr std::array<Routine, 0x24> kRoutines = [] {
  std::array<Routine, 0x24> t{};
  t[0x00] = InstallCheck;
  t[0x01] = GetKernelId;
  t[0x02] = IsHotKeyScan;
  t[0x03] = SetCriticalErrorHandler;
  t[0x04] = GetSettingsBlock;
  t[0x05] = SetExtraHotKeys;
  t[0x10] = EnablePopup;
  t[0x11] = DisablePopup;
  t[0x12] = RequestRemoval;
  t[0x13] = CancelRemoval;
  t[0x14] = GetStateWord;
  t[0x15] = SetStateWord;
  t[0x16] = GetRemovalCode;
  t[0x21] = StuffKey;
  t[0x22] = RequestPopupWithCode;
  t[0x23] = RunAlertPollFn;
  return t;
}();

}  // namespace

void Kernel::Int2F(Regs& r) {
  if (r.ah() == 0x16) {
    if (r.ax == 0x1605 && r.es == 0 && r.bx == 0 && r.si == 0 && r.cx == 0 && r.ds == 0) {
      if (Has(KS_ENABLED)) {
        Set8(k::kWindowsMark, 1);
        ClearBits(KS_ENABLED);
      }
    } else if (r.ax == 0x1606 && U8(k::kWindowsMark)) {
      SetBits(KS_ENABLED);
      Set8(k::kWindowsMark, 0);
      SetCb8(cb::kBaselineRequest, 1);
    }
    return m.Chain(Previous(kH2F), r);
  }
  if (r.ax != kInterface || r.bx >= kRoutines.size()) return m.Chain(Previous(kH2F), r);
  bool needs_instance = r.bx != 0 && r.bx != 2;
  Routine fn = kRoutines[r.bx];
  if (!fn || (needs_instance && r.cx != U16(k::kInstance))) return m.Chain(Previous(kH2F), r);
  uint16_t si = r.si, di = r.di, bx = r.bx;
  if (fn(*this, r) == Answer::kPassOn) return m.Chain(Previous(kH2F), r);
  r.si = si;
  r.di = di;
  if (bx == 0 || bx == 2) r.bx = bx;
}

}  // namespace popup
