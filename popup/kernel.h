// HOTSEND's resident kernel: the hooks on INT 05h, 08h, 09h, 10h, 13h, 16h, 17h, 1Ch, 21h,
// 28h and 2Fh, the safe pop-up point, the hot key, print capture, the private multiplex
// interface, the swapper, the screen state around a pop-up, the alert poll, the pop-up
// sequence with its call gate, removal, and going resident.
//
// Every variable lives in simulated memory at the offsets of popup/layout.h: the resident
// part in the kernel's segment, the rest in the swap region. The host object below holds
// only the machine, the kernel's segment and the application's code, so a resident copy is
// reached through its segment alone and a swapped-out entry is really gone (its thunk bytes
// are the foreground program's).
// Calls platform/machine (vectors, ports, memory), DOS (INT 21h through the vector it found),
// the BIOS (INT 10h, 15h, 16h, 17h, 1Ah), EMS (INT 67h), XMS (its far entry), the mouse
// (INT 33h) and the CAS manager (INT 2Fh AH = CBh).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/machine/machine.h"
#include "popup/layout.h"

namespace platform::dos {
class Process;
}

namespace popup {

using platform::FarPtr;
using platform::Machine;
using platform::Memory;
using platform::Regs;

// What the call gate hands the application: its data segment (in the swap region) and the
// machine.
struct AppContext {
  Machine& m;
  uint16_t data_segment;
};

// The pop-up application's two entries and its install-time hook. The kernel far-calls the
// entries through thunks in the swap region.
struct Application {
  // Fax Alert window: failed sends, received faxes, received file transfers. Non-zero asks to
  // be shown again after the next key press.
  std::function<uint8_t(AppContext&, uint16_t, uint16_t, uint16_t)> alert;
  // PopupMain: capture state, capture path, flags, current-port byte. 1: the user gave the
  // job up.
  std::function<uint16_t(AppContext&, int16_t, FarPtr, uint16_t, FarPtr)> main;
  // At install, before going resident: the application's Fax Alert snapshot.
  std::function<void(AppContext&)> take_alert_baseline;
};

// Indexes of the main vector table.
enum Hook { kH08, kH09, kH13, kH16, kH17, kH1C, kH21, kH28, kH2F, kH10, kH05 };
constexpr uint8_t kHookNumbers[vt::kMainEntries] = {0x08, 0x09, 0x13, 0x16, 0x17, 0x1C,
                                                     0x21, 0x28, 0x2F, 0x10, 0x05};
constexpr uint8_t kPopupNumbers[vt::kPopupEntries] = {0x1B, 0x23, 0x24};

class Kernel {
 public:
  Kernel(Machine& m, uint16_t segment, Application app) : m(m), seg(segment), app(std::move(app)) {}

  Machine& m;
  const uint16_t seg;  // the kernel's segment
  Application app;

  // --- memory of the kernel
  FarPtr At(uint16_t off) const { return FarPtr{seg, off}; }
  uint8_t U8(uint16_t off) const { return m.mem().Read8(At(off)); }
  uint16_t U16(uint16_t off) const { return m.mem().Read16(At(off)); }
  FarPtr Far(uint16_t off) const { return m.mem().ReadFar(At(off)); }
  void Set8(uint16_t off, uint8_t v) { m.mem().Write8(At(off), v); }
  void Set16(uint16_t off, uint16_t v) { m.mem().Write16(At(off), v); }
  void SetFar(uint16_t off, FarPtr v) { m.mem().WriteFar(At(off), v); }
  uint16_t State() const { return U16(k::kState); }
  void SetState(uint16_t v) { Set16(k::kState, v); }
  bool Has(uint16_t bits) const { return (State() & bits) != 0; }
  void SetBits(uint16_t bits) { SetState(State() | bits); }
  void ClearBits(uint16_t bits) { SetState(static_cast<uint16_t>(State() & ~bits)); }
  // CaptureBlock fields.
  FarPtr Cb(uint16_t off) const { return At(static_cast<uint16_t>(k::kCaptureBlock + off)); }
  uint8_t Cb8(uint16_t off) const { return U8(static_cast<uint16_t>(k::kCaptureBlock + off)); }
  uint16_t Cb16(uint16_t off) const { return U16(static_cast<uint16_t>(k::kCaptureBlock + off)); }
  void SetCb8(uint16_t off, uint8_t v) { Set8(static_cast<uint16_t>(k::kCaptureBlock + off), v); }
  void SetCb16(uint16_t off, uint16_t v) {
    Set16(static_cast<uint16_t>(k::kCaptureBlock + off), v);
  }
  int8_t CaptureState() const { return static_cast<int8_t>(Cb8(cb::kState)); }
  void SetCaptureState(int8_t s) { SetCb8(cb::kState, static_cast<uint8_t>(s)); }
  uint8_t Mode() const { return Cb8(cb::kMode); }
  void SetMode(uint8_t v) { SetCb8(cb::kMode, v); }
  std::string Text(uint16_t off, size_t max) const { return m.mem().ReadString(At(off), max); }
  uint16_t SwapSegment() const { return U16(k::kSwapSegment); }
  uint16_t Psp() const { return static_cast<uint16_t>(seg - 0x10); }

  // --- calls
  // INT 21h as the kernel makes it: to the DOS it found when it hooked (so it never sees its
  // own calls), with interrupts disabled for the call; before hooking, the plain vector.
  void Dos(Regs& r);
  uint16_t DosError(Regs& r) {
    Dos(r);
    return r.cf() ? r.ax : 0;
  }
  FarPtr Previous(Hook h) const {
    return Far(static_cast<uint16_t>(k::kMainTable + h * vt::kSize + vt::kPrevious));
  }
  // File work outside a pop-up: the kernel's INT 24h, its own PSP (or `psp`), and the
  // caller's extended error kept (the wrapped work runs with them; they are put back after).
  void WithFileContext(uint16_t psp, const std::function<void()>& work);

  // --- hooks (kernel.cc, hotkey.cc, capture.cc, multiplex.cc, screen.cc)
  void Int08(Regs& r);
  void Int09(Regs& r);
  void Int13(Regs& r);
  void Int16(Regs& r);
  void Int17(Regs& r);
  void Int1C(Regs& r);
  void Int21(Regs& r);
  void Int28(Regs& r);
  void Int2F(Regs& r);
  void Int10(Regs& r);
  void Int05(Regs& r);
  void PopupInt24(Regs& r);
  void FileInt24(Regs& r);

  // --- kernel.cc
  bool SafetyTest(uint8_t indos) const;
  uint8_t CritFlag() const;
  uint8_t InDos() const;
  void Beep();
  void HookTable(uint16_t table, int entries);
  void UnhookTable(uint16_t table, int entries, bool clear_saved);
  bool VectorsStillOurs() const;
  void Request(uint8_t code);

  // --- hotkey.cc
  bool IdleKeyWait(Regs& r, uint8_t enhanced);

  // --- capture.cc
  void InitCapture();
  void EndCapture();
  bool FlushCaptureBuffer();
  void OpenCaptureFile();
  void LogCaptureFailure();
  void ApplyPopupResult(uint8_t result);
  void CaptureWork();
  void Rearm();
  bool CaptureDeviceOpen(Regs& r);
  bool CaptureHandleCall(Regs& r);
  bool CaptureCall(Regs& r);
  void PatchPrinterTable();
  void UnpatchPrinterTable();

  // --- alert poll and the pop-up sequence (sequence.cc)
  uint16_t AlertPoll(uint16_t state_word);
  void TakeBaseline();
  void RunPopup();
  void SwapAndCall();
  void CallGate(Regs& r);
  void RemoveKernel();
  void RetryRemovalLater();

  // --- swapper.cc
  bool SaveVectorSlot(int n);
  bool LoadVectorSlot(int n);
  bool SwapIn();
  void SwapOut();
  void ShowSwapMessage();
  void HideSwapMessage();
  bool ChooseSwapMedium(uint8_t request);
  void ReleaseSwap();
  std::string SwapFile(char digit) const;
  // Video store for the screen save (sequential from its start).
  bool VideoStoreOpen(bool writing);
  bool VideoStoreTransfer(uint16_t segment, uint16_t paragraphs, bool writing);
  void VideoStoreClose();

  // --- screen.cc
  void SaveScreen();
  void RestoreScreen();
  void InstallSavePointer(bool at_install);
  void RestoreSavePointer();
  void DetectPointingDevice();
  void SavePointingDevice();
  void RestorePointingDevice();

  // --- resident.cc
  // PrepareResident and GoResident; false when going resident failed (nothing left hooked).
  bool StartResident(platform::dos::Process& p, uint16_t total, uint16_t state_word);

  // The open video store file while one screen save or restore runs (nothing is kept in it
  // from one pop-up to the next).
  int video_store_handle = -1;
};

// The hot-key text: prefixes, then the key's name (cp437 bytes).
std::string HotKeyName(uint8_t scan, uint8_t shift);
// Whether the DOS name is the printer device of port `port` (FFh any): the matched port, or
// -1. PRN is port 0.
int MatchPrinterDevice(std::string_view name, uint8_t port);

}  // namespace popup
