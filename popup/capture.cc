// Print capture: INT 17h, the DOS printer output, device opens and calls on the capture
// handle (INT 21h), Print Screen (INT 05h), the capture file, the failure log and the
// printer-table patch. The state machine's cells are in docs/hotsend.md.
#include <string>

#include "platform/machine/bda.h"
#include "popup/kernel.h"

namespace popup {

namespace {

constexpr uint16_t kNoHandle = 0xFFFF;
constexpr uint16_t kErrAccessDenied = 5;

// Clearing bit 5 folds a small letter onto its capital, so upper must be given as a capital.
bool CharIs(char c, char upper) { return (c & ~0x20) == upper; }

// "LPT" (any case) ending just before position i.
bool LptBefore(std::string_view s, size_t i) {
  return i >= 3 && CharIs(s[i - 3], 'L') && CharIs(s[i - 2], 'P') && CharIs(s[i - 1], 'T');
}

}  // namespace

// Returns the printer index 0 to 3 named by a device name, or -1. PRN counts as printer 0. The
// name is read from its end, so folders, a trailing colon and an extension don't matter:
// "C:\LPT2:" gives 1 with kPortAny and -1 when port is 0.
int MatchPrinterDevice(std::string_view name, uint8_t port) {
  if (name.size() > 256) name = name.substr(0, 256);
  // Text behind a NUL does not belong to the name.
  if (size_t nul = name.find('\0'); nul != std::string_view::npos) name = name.substr(0, nul);
  if (name.size() < 2) return -1;
  size_t i = name.size();
  while (i > 0 && (name[i - 1] == ' ' || name[i - 1] == '.' || name[i - 1] == ':')) --i;
  if (i == 0) return -1;
  size_t c = i - 1;
  // An extension of up to three characters is ignored.
  for (size_t back = 1; back <= 3 && back <= c; ++back) {
    char b = name[c - back];
    // A separator before any dot means the name has no extension.
    if (b == '\\' || b == '/') break;
    if (b == '.') {
      if (c - back == 0) return -1;
      // Steps to the character before the dot: in "LPT1.TXT" c moves from 7 to 3, onto the digit.
      c = c - back - 1;
      break;
    }
  }
  char ch = name[c];
  int matched = -1;
  size_t start = 0;
  if (port == kPortAny) {
    if (ch >= '1' && ch <= '4' && LptBefore(name, c)) {
      matched = ch - '1';
      start = c - 3;
    } else if (CharIs(ch, 'N') && c >= 2 && CharIs(name[c - 2], 'P') && CharIs(name[c - 1], 'R')) {
      matched = 0;
      start = c - 2;
    }
  } else if (port <= 3) {
    if (ch == '1' + port && LptBefore(name, c)) {
      matched = port;
      start = c - 3;
    } else if (port == 0 && CharIs(ch, 'N') && c >= 2 && CharIs(name[c - 2], 'P') &&
               CharIs(name[c - 1], 'R')) {
      matched = 0;
      start = c - 2;
    }
  }
  if (matched < 0) return -1;
  // The device name has to stand alone, at the start or after a backslash or colon, so "MYLPT1" is
  // not taken for a printer.
  if (start != 0 && name[start - 1] != '\\' && name[start - 1] != ':') return -1;
  return matched;
}

// Makes ready for the next job. The current port goes back to the configured one, which matters
// with kPortAny: there the first printer used had replaced it for the length of the job.
void Kernel::Rearm() {
  SetCaptureState(CAPTURE_IDLE);
  uint8_t port = Cb8(cb::kConfiguredPort);
  SetCb8(cb::kCurrentPort, port);
  bool on = port <= 3 || port == kPortAny;
  SetMode(on ? (Mode() | CM_CAPTURE_ON) : (Mode() & ~CM_CAPTURE_ON));
}

void Kernel::InitCapture() {
  std::string path = Text(k::kWorkDir, 68) + "HOTSENDX.TMP";
  m.mem().WriteString(Cb(cb::kPath), path.substr(0, cb::kPathSize - 1));
  m.mem().WriteString(Cb(cb::kLogDir), "C:\\");
  SetCb16(cb::kBufferSegment, seg);
  SetCb16(cb::kFlushThreshold, kFlushAt);
  SetCaptureState(CAPTURE_IDLE);
  SetCb16(cb::kHandle, kNoHandle);
  SetCb16(cb::kFill, 0);
  SetCb8(cb::kFlushPending, 0);
  SetCb16(cb::kIdleCountdown, 0);
  SetCb16(cb::kAlertInterval, kAlertTicks);
  SetCb16(cb::kAlertCountdown, 0xFFFF);
  ClearBits(KS_CAPTURE_ATTENTION);
  // The baseline is taken before the countdown is set.
  if (Mode() & CM_ALERT_ON) {
    TakeBaseline();
    SetCb16(cb::kAlertCountdown, kAlertTicks);
  }
}

// A new job begins: its serial number tells the application one job from the next.
static void StartJob(Kernel& k) { k.SetCb16(cb::kSerial, static_cast<uint16_t>(k.Cb16(cb::kSerial) + 1)); }

// Function 3Ch creates the file or empties an old one. It runs in the kernel's own process
// context, so the handle belongs to the kernel and outlives the program that prints. The owner is
// stored beside the handle because a DOS handle means something only within its process.
void Kernel::OpenCaptureFile() {
  WithFileContext(U16(k::kOwnPsp), [&] {
    Regs r;
    r.ax = 0x3C00;
    r.cx = 0;
    r.ds = seg;
    r.dx = static_cast<uint16_t>(k::kCaptureBlock + cb::kPath);
    Dos(r);
    if (!r.cf()) {
      SetCb16(cb::kHandle, r.ax);
      SetCb16(cb::kOwnerPsp, U16(k::kOwnPsp));
      SetCaptureState(CAPTURE_ACTIVE);
      SetMode(Mode() | CM_POPUP_DUE);
    } else {
      SetCaptureState(CAPTURE_ERR_WRITE);
      SetBits(KS_CAPTURE_ATTENTION);
    }
  });
}

// Writes the buffered characters to the capture file. True also covers the cases with nothing to
// write; without a handle the characters stay in the buffer and only the pending mark goes.
bool Kernel::FlushCaptureBuffer() {
  uint16_t fill = Cb16(cb::kFill);
  uint8_t st = static_cast<uint8_t>(CaptureState());
  uint16_t h = Cb16(cb::kHandle);
  // State values are signed, and the cast turns the negative error states into 128 and above, so
  // st >= 5 stops those as well.
  if (fill == 0 || st >= 5 || h == kNoHandle) {
    SetCb8(cb::kFlushPending, 0);
    return true;
  }
  bool ok = true;
  WithFileContext(Cb16(cb::kOwnerPsp), [&] {
    Regs r;
    r.ax = 0x4000;
    r.bx = h;
    r.cx = fill;
    r.ds = seg;
    r.dx = k::kCaptureBuffer;
    Dos(r);
    // On a full disk DOS reports no error but writes fewer bytes, so the count has to be compared
    // too.
    ok = !r.cf() && r.ax == fill;
  });
  SetCb8(cb::kFlushPending, 0);
  if (!ok) {
    SetCaptureState(CAPTURE_ERR_WRITE);
    SetBits(KS_CAPTURE_ATTENTION);
    return false;
  }
  // Emptied only after a full write; EndCapture looks at what is left.
  SetCb16(cb::kFill, 0);
  return true;
}

// Finishes the job: flushes, measures and closes the file, then keeps it for the pop-up, or
// deletes it. The handle and the buffer count are cleared last, since the steps before still use
// them.
void Kernel::EndCapture() {
  // Replaces the write error that the flush has just set by CAPTURE_ERR_FILE, which leads to
  // kDelete below.
  if (!FlushCaptureBuffer()) SetCaptureState(CAPTURE_ERR_FILE);
  uint16_t h = Cb16(cb::kHandle);
  enum { kRearm, kDelete, kKeep } next;
  WithFileContext(Cb16(cb::kOwnerPsp), [&] {
    int8_t st = CaptureState();
    if (h == kNoHandle) {
      next = st < 0 ? kDelete : kRearm;
      return;
    }
    Regs r;
    // Seeking to the end returns the length in DX:AX, and it has to be done before the close. A
    // failed seek counts as length 0.
    r.ax = 0x4202;
    r.bx = h;
    Dos(r);
    uint32_t size = r.cf() ? 0 : (uint32_t{r.dx} << 16 | r.ax);
    r = Regs{};
    r.ax = 0x3E00;
    r.bx = h;
    Dos(r);
    if (size == 0 && Cb16(cb::kFill) == 0 && st >= 0) {
      // An empty job: back to idle once half the time-out has passed.
      SetCb16(cb::kIdleCountdown, static_cast<uint16_t>(Cb16(cb::kIdleTimeout) / 2));
      next = kDelete;
      return;
    }
    // Error states drop the file, states from 5 up drop it and rearm, and the rest become a
    // finished job.
    if (st < 0) next = kDelete;
    else if (st < 5) {
      SetCaptureState(CAPTURE_READY);
      next = kKeep;
    } else {
      next = kRearm;
    }
  });
  if (next == kRearm) Rearm();
  // Covers kRearm as well as kDelete. The file is closed by now, and deleting by name needs no
  // handle, so the kernel's own context will do.
  if (next != kKeep) {
    WithFileContext(U16(k::kOwnPsp), [&] {
      Regs r;
      r.ax = 0x4100;
      r.ds = seg;
      r.dx = static_cast<uint16_t>(k::kCaptureBlock + cb::kPath);
      Dos(r);
    });
    SetCb8(cb::kPrintScreen, 0);
  }
  // Tested after Rearm, which may just have made the state idle.
  if (CaptureState() == CAPTURE_IDLE) ClearBits(KS_CAPTURE_ATTENTION);
  else SetBits(KS_CAPTURE_ATTENTION);
  SetCb16(cb::kHandle, kNoHandle);
  SetCb16(cb::kFill, 0);
}

// Empties the capture file, writes a failure record to a temporary file, hands that file's name
// over through INT 2Fh and deletes it.
void Kernel::LogCaptureFailure() {
  int8_t st = CaptureState();
  WithFileContext(U16(k::kOwnPsp), [&] {
    uint16_t h = Cb16(cb::kHandle);
    if (h != kNoHandle) {
      WithFileContext(Cb16(cb::kOwnerPsp), [&] {
        Regs r;
        // Seek to the start, then write zero bytes: DOS cuts a file off at its position when asked
        // to write nothing. Both calls need the context of the handle's owner, hence the nested
        // switch.
        r.ax = 0x4200;
        r.bx = h;
        Dos(r);
        r = Regs{};
        r.ax = 0x4000;
        r.bx = h;
        r.cx = 0;
        r.ds = seg;
        r.dx = k::kCaptureBuffer;
        Dos(r);
      });
    }
    // The record shares the capture buffer. A capture-file failure is logged with the code
    // of a write failure: the manager's message file has texts for three codes only.
    int n = st == CAPTURE_ERR_FILE ? 1 : (st < 0 ? -st : 0);
    FarPtr rec = At(k::kCaptureBuffer);
    // The buffer still holds printed characters, so it is cleared before the fields are set.
    m.mem().Fill(rec.Linear(), 0, kFailureRecordBytes);
    // A negative word: for n = 1 it is -(0x501), stored as FAFFh.
    m.mem().Write16(rec + 2, static_cast<uint16_t>(-(0x500 + n)));
    m.mem().Write16(rec + 10, kFailureRecordBytes);
    m.mem().WriteString(rec + 12, "0");
    m.mem().Write8(rec + 137, 1);
    // Without this the next flush would write the record into the capture file as if it were
    // printed text.
    SetCb16(cb::kFill, 0);
    if (st < 0) SetCaptureState(CAPTURE_DISCARD);
    uint16_t dir = static_cast<uint16_t>(k::kCaptureBlock + cb::kLogDir);
    Regs r;
    // Function 5Ah makes a file with a unique name and appends that name to the folder at DS:DX.
    // kLogDir therefore holds the full path from here on, until the last write below cuts it back
    // to "C:\".
    r.ax = 0x5A00;
    r.cx = 0;
    r.ds = seg;
    r.dx = dir;
    Dos(r);
    if (!r.cf()) {
      uint16_t fh = r.ax;
      r = Regs{};
      r.ax = 0x4000;
      r.bx = fh;
      r.cx = kFailureRecordBytes;
      r.ds = seg;
      r.dx = k::kCaptureBuffer;
      Dos(r);
      r = Regs{};
      // Closed before INT 2Fh, so the record is complete on disk when the name is passed on.
      r.ax = 0x3E00;
      r.bx = fh;
      Dos(r);
      r = Regs{};
      r.ax = 0xCB01;
      r.ds = seg;
      r.dx = dir;
      m.Int(0x2F, r);
    }
    r = Regs{};
    r.ax = 0x4100;
    r.ds = seg;
    r.dx = dir;
    Dos(r);
    m.mem().Write8(At(static_cast<uint16_t>(dir + 3)), 0);
  });
}

// Carries the user's answer into the state; 1 means the job is to be thrown away. An error state
// leads to discarding whatever the answer, and a finished job is released in either case.
void Kernel::ApplyPopupResult(uint8_t result) {
  int8_t st = CaptureState();
  if (st < 0) {
    // CAPTURE_DISCARD_END makes CaptureWork end the job on its next pass, whereas CAPTURE_DISCARD
    // leaves it open while further output is swallowed.
    SetCaptureState(st == CAPTURE_ERR_FILE ? CAPTURE_DISCARD_END : CAPTURE_DISCARD);
    Set8(k::kRestartIdle, 1);
    return;
  }
  if (result == 1 && st == CAPTURE_ACTIVE) SetCaptureState(CAPTURE_DISCARD);
  else if (result == 1 && st == CAPTURE_TIMED_OUT) SetCaptureState(CAPTURE_DISCARD_END);
  else if (st == CAPTURE_READY) {
    Rearm();
    SetCb8(cb::kPrintScreen, 0);
    ClearBits(KS_CAPTURE_ATTENTION);
  }
}

// Whether the process that owns the capture handle has ended without the kernel seeing it
// (INT 20h): DOS has closed its handles, so the file is complete.
static bool OwnerGone(Kernel& k) {
  uint16_t owner = k.Cb16(cb::kOwnerPsp);
  if (k.Cb16(cb::kHandle) == kNoHandle || owner == k.U16(k::kOwnPsp) || owner == 0) return false;
  // The paragraph before a program's PSP is its DOS memory control block, whose word at offset 1
  // names the owner. Once the memory is freed or given away that word no longer equals the PSP.
  return k.m.mem().Read16(FarPtr{static_cast<uint16_t>(owner - 1), 1}) != owner;
}

// Does the file work that interrupt handlers had to put off. The order counts: a lost owner is
// replaced first, then a pending open, then the flush, which needs the handle, and last the end of
// the job.
void Kernel::CaptureWork() {
  if (OwnerGone(*this)) {
    // The kernel takes over ownership, so later file calls don't switch to a process that is gone.
    SetCb16(cb::kOwnerPsp, U16(k::kOwnPsp));
    SetCb16(cb::kHandle, kNoHandle);
    // Learn the size by opening the closed file again in the kernel's own context.
    WithFileContext(U16(k::kOwnPsp), [&] {
      Regs r;
      r.ax = 0x3D02;
      r.ds = seg;
      r.dx = static_cast<uint16_t>(k::kCaptureBlock + cb::kPath);
      Dos(r);
      if (!r.cf()) SetCb16(cb::kHandle, r.ax);
    });
    // Lets the code below end the job in this same pass.
    if (CaptureState() == CAPTURE_ACTIVE) SetCaptureState(CAPTURE_TIMED_OUT);
  }
  if (CaptureState() == CAPTURE_OPEN_PENDING) OpenCaptureFile();
  if (Cb8(cb::kFlushPending)) FlushCaptureBuffer();
  if (CaptureState() != CAPTURE_ACTIVE) {
    // 1 is a request noted by Int05, 2 means it is being carried out. With 2 set, the INT 05h
    // issued here passes through Int05 to the previous handler, whose printing comes back through
    // the capture.
    if (Cb8(cb::kPrintScreen) == 1) {
      SetCb8(cb::kPrintScreen, 2);
      Regs r;
      m.Int(0x05, r);
      // The screen is complete when INT 05h returns, so its job ends at once instead of waiting
      // for the idle time.
      if (CaptureState() == CAPTURE_ACTIVE) SetCaptureState(CAPTURE_TIMED_OUT);
    }
    // Read again, because the printing above may have changed it.
    int8_t st = CaptureState();
    if (st == CAPTURE_TIMED_OUT || st == CAPTURE_DISCARD_END) EndCapture();
  }
  int8_t st = CaptureState();
  if (st == CAPTURE_READY || st < 0) SetMode(Mode() | CM_POPUP_DUE);
}

// Capture is armed while the kernel is enabled, and also while a removal waits for the job
// that runs to end.
static bool CaptureArmed(const Kernel& k) {
  if (!(k.Mode() & CM_CAPTURE_ON)) return false;
  return k.Has(KS_ENABLED) ||
         (k.Has(KS_REMOVAL_PENDING) && k.CaptureState() != CAPTURE_IDLE);
}

// May the kernel work on files now: DOS free (or idle inside the kernel's own INT 28h that
// was entered with InDOS 1), no critical error, no disk call, no DOS processing of its own.
static bool FileWorkAllowed(const Kernel& k) {
  if ((k.CritFlag() | k.U8(k::kBusy)) != 0) return false;
  uint8_t indos = k.InDos();
  return indos == 0 ||
         (indos == 1 && (k.U8(k::kActivity) & kActIdle) && k.U8(k::kInDosSeen) == 1);
}

// Stands in for the printer: a character for the captured port goes to the buffer, and other ports
// go on to the previous handler. Other functions than 00h merely get the status back.
void Kernel::Int17(Regs& r) {
  uint8_t port = Cb8(cb::kCurrentPort);
  bool captured = CaptureArmed(*this) && r.dl() <= 3 && (r.dl() == port || port == kPortAny);
  if (!captured) return m.Chain(Previous(kH17), r);
  // The first printer used claims the job; output to other printers passes by until Rearm.
  if (port == kPortAny) SetCb8(cb::kCurrentPort, r.dl());
  bool popped = Has(KS_POPPED_UP);
  bool no_paper = popped;
  if (r.ah() == 0x00) {
    // Every character starts the idle time again, so a job times out only after a pause.
    if (!popped) SetCb16(cb::kIdleCountdown, Cb16(cb::kIdleTimeout));
    uint8_t st = static_cast<uint8_t>(CaptureState());
    uint16_t fill = Cb16(cb::kFill);
    if (st == static_cast<uint8_t>(CAPTURE_READY)) {
      // A finished job waits for its pop-up: the printer is "out of paper", nothing is lost.
      no_paper = true;
    } else if (st >= 4) {
      // The character is dropped. A count of 1 rather than 0 keeps the job from looking empty to
      // EndCapture.
      SetCb16(cb::kFill, 1);
    } else if (fill >= kBufferBytes) {
      SetCaptureState(CAPTURE_ERR_OVERFLOW);
      SetCb16(cb::kFill, 1);
    } else {
      // Only the first character finds the state idle, as the open below moves it on, so a job
      // gets one serial number.
      if (CaptureState() == CAPTURE_IDLE) StartJob(*this);
      m.mem().Write8(At(static_cast<uint16_t>(k::kCaptureBuffer + fill)), r.al());
      SetCb16(cb::kFill, ++fill);
      bool can = FileWorkAllowed(*this);
      if (fill >= Cb16(cb::kFlushThreshold)) {
        // The mark stays set when files can't be touched now, and CaptureWork flushes later.
        SetCb8(cb::kFlushPending, 1);
        if (can) FlushCaptureBuffer();
      }
      if (Cb16(cb::kHandle) == kNoHandle && CaptureState() >= 0) {
        if (can) {
          OpenCaptureFile();
        } else {
          // The character is already in the buffer, so the file can be created later without loss.
          SetBits(KS_CAPTURE_ATTENTION);
          SetCaptureState(CAPTURE_OPEN_PENDING);
        }
      }
    }
  }
  // Status bits of the BIOS: 80h not busy, 10h selected, 20h out of paper.
  r.set_ah(no_paper ? 0xA0 : 0x90);
}

void Kernel::Int05(Regs& r) {
  // While the pop-up is off Print Screen goes to the printer as without HOTSEND.
  uint8_t port = Cb8(cb::kCurrentPort);
  // Only notes the wish, since the key may be pressed in the middle of a DOS call; CaptureWork
  // prints later. Print Screen uses the first printer, so capture of another port leaves it alone.
  if (Has(KS_ENABLED) && (Mode() & CM_CAPTURE_ON) && (port == 0 || port == kPortAny) &&
      Cb8(cb::kPrintScreen) != 2) {
    SetCb8(cb::kPrintScreen, 1);
    SetBits(KS_CAPTURE_ATTENTION);
    return;
  }
  m.Chain(Previous(kH05), r);
}

// Answers an open of the captured printer with a handle to the capture file, so the program writes
// straight into it. False means the name is not that printer and the call should go on to DOS.
bool Kernel::CaptureDeviceOpen(Regs& r) {
  // Function 6Ch has the name at DS:SI, the other opens at DS:DX.
  FarPtr name{r.ds, r.ah() == 0x6C ? r.si : r.dx};
  std::string text = m.mem().ReadString(name, 256);
  int port = MatchPrinterDevice(text, Cb8(cb::kCurrentPort));
  if (port < 0) return false;
  SetCb8(cb::kCurrentPort, static_cast<uint8_t>(port));
  Regs caller = r;
  Regs psp;
  psp.ax = 0x6200;
  Dos(psp);
  // The file is opened in the caller's context, as the handle must be valid in its process.
  uint16_t caller_psp = psp.bx;
  int8_t st = CaptureState();
  // An unfinished error or a job awaiting its pop-up must not be overwritten.
  bool refused = st < 0 || st == CAPTURE_READY;
  if (!refused) {
    uint16_t h = Cb16(cb::kHandle);
    bool reopen = h != kNoHandle;
    if (reopen) {
      // Buffered characters go to the file first, so they stay ahead of what the caller writes.
      FlushCaptureBuffer();
      WithFileContext(Cb16(cb::kOwnerPsp), [&] {
        Regs c;
        c.ax = 0x3E00;
        c.bx = h;
        Dos(c);
      });
      SetCb16(cb::kHandle, kNoHandle);
    } else if (st == CAPTURE_IDLE) {
      StartJob(*this);
      SetMode(Mode() | CM_POPUP_DUE);
    }
    bool ok = false;
    uint16_t handle = 0;
    WithFileContext(caller_psp, [&] {
      Regs c;
      // An existing capture is opened, not created, because creating would empty it.
      c.ax = reopen ? 0x3D02 : 0x3C00;
      c.cx = 0;
      c.ds = seg;
      c.dx = static_cast<uint16_t>(k::kCaptureBlock + cb::kPath);
      Dos(c);
      if (c.cf()) return;
      handle = c.ax;
      ok = true;
      if (reopen) {
        // A re-open appends: what was captured so far stays.
        Regs s;
        s.ax = 0x4202;
        s.bx = handle;
        Dos(s);
      }
    });
    if (ok) {
      if (CaptureState() == CAPTURE_IDLE || CaptureState() == CAPTURE_OPEN_PENDING ||
          CaptureState() == CAPTURE_TIMED_OUT)
        SetCaptureState(CAPTURE_ACTIVE);
      SetCb16(cb::kHandle, handle);
      SetCb16(cb::kOwnerPsp, caller_psp);
      SetCb16(cb::kIdleCountdown, 0xFFFF);
      r = caller;
      r.ax = handle;
      // Function 6Ch also reports its action in CX: 1 for opened, 3 for replaced. Bit 1 of DX is
      // the caller's request to replace an existing file.
      if (caller.ah() == 0x6C) r.cx = (caller.dx & 0x02) ? 3 : 1;
      r.set_cf(false);
    } else {
      SetCaptureState(CAPTURE_ERR_FILE);
      refused = true;
    }
  }
  if (refused) {
    r = caller;
    // To the program this looks like an ordinary DOS error, access denied.
    r.ax = kErrAccessDenied;
    r.set_cf(true);
    SetBits(KS_CAPTURE_ATTENTION);
  }
  // The mark has to go before INT 28h, since FileWorkAllowed refuses while it is set. INT 28h is
  // the DOS idle signal; the registers are kept around it so that the answer survives.
  Set8(k::kBusy, U8(k::kBusy) & ~kBusyDos);
  Regs keep = r;
  Regs idle;
  m.Int(0x28, idle);
  r = keep;
  return true;
}

// Handle numbers repeat from process to process, so the number and the current PSP must both
// match. True means the call has been answered.
bool Kernel::CaptureHandleCall(Regs& r) {
  uint16_t h = Cb16(cb::kHandle);
  if (h == kNoHandle || r.bx != h) return false;
  Regs psp;
  psp.ax = 0x6200;
  Dos(psp);
  if (psp.bx != Cb16(cb::kOwnerPsp)) return false;
  switch (r.ah()) {
    case 0x40: {
      if (static_cast<uint8_t>(CaptureState()) >= 5) {
        // Output of a spoiled or discarded job is swallowed, and the program is told that all of
        // it was written.
        SetCb16(cb::kFill, 1);
        r.ax = r.cx;
        r.set_cf(false);
        return true;
      }
      Set8(k::kBusy, U8(k::kBusy) & ~kBusyDos);
      uint16_t want = r.cx;
      Dos(r);
      if (r.cf() || r.ax != want) {
        SetCaptureState(CAPTURE_ERR_WRITE);
        SetBits(KS_CAPTURE_ATTENTION);
      }
      return true;
    }
    case 0x3E: {
      // Closes the handle itself, so the program's close is not passed on to DOS.
      EndCapture();
      Set8(k::kBusy, U8(k::kBusy) & ~kBusyDos);
      Regs keep = r;
      Regs idle;
      m.Int(0x28, idle);
      r = keep;
      r.set_cf(false);
      return true;
    }
    case 0x44:
      if (r.al() > 1) return false;
      // Device information with bit 7 for a character device and bit 5 for raw mode: the program
      // is to see a printer, not a disk file.
      r.dx = 0x00A0;
      r.set_cf(false);
      return true;
    default:
      return false;
  }
}

void Kernel::Int21(Regs& r) {
  if (!CaptureArmed(*this) || Has(KS_POPPED_UP)) return m.Chain(Previous(kH21), r);
  uint8_t fn = r.ah();
  if (U8(k::kBusy) & kBusyDos) {
    // A call made by interrupt-time code during the kernel's own processing goes straight
    // on; a console read ends that processing's mark.
    if (fn == 0x08 || fn == 0x0A) Set8(k::kBusy, U8(k::kBusy) & ~kBusyDos);
    return m.Chain(Previous(kH21), r);
  }
  auto go_on = [&] {
    Set8(k::kBusy, U8(k::kBusy) & ~kBusyDos);
    m.Chain(Previous(kH21), r);
  };
  if (fn == 0x05) {
    uint8_t port = Cb8(cb::kCurrentPort);
    if (port != 0 && port != kPortAny) return m.Chain(Previous(kH21), r);
    Regs p;
    // DL goes to AL and leaves AH at 0, the print function, so the character takes the same path
    // as direct BIOS output.
    p.ax = r.dl();
    p.dx = 0;
    m.Int(0x17, p);
    return;
  }
  // Set for the time of the kernel's own work; INT 21h calls made meanwhile take the early way out
  // above. Each way out has to clear it, or capture would stop seeing DOS calls.
  Set8(k::kBusy, U8(k::kBusy) | kBusyDos);
  if (CaptureCall(r)) {
    Set8(k::kBusy, U8(k::kBusy) & ~kBusyDos);
    return;
  }
  go_on();
}

// The capture's part of an INT 21h call; true when the call was answered.
bool Kernel::CaptureCall(Regs& r) {
  switch (r.ah()) {
    case 0x3C:
    case 0x3D:
    case 0x6C:
      if (CaptureDeviceOpen(r)) return true;
      break;
    case 0x40:
      // Handle 4 is the standard printer handle. The table at offset 18h of the PSP gives the
      // system file number behind each handle; if it differs from the remembered one, the handle
      // was redirected and its output is left alone. FFh is a closed handle.
      if (r.bx == 4 && Cb8(cb::kCurrentPort) == 0) {
        Regs psp;
        psp.ax = 0x6200;
        Dos(psp);
        uint8_t sft = m.mem().Read8(FarPtr{psp.bx, 0x18 + 4});
        if (sft == U8(k::kHandle4Sft) && sft != 0xFF) {
          // Int17 may need to open or flush the file, which this mark would forbid.
          Set8(k::kBusy, U8(k::kBusy) & ~kBusyDos);
          for (uint16_t i = 0; i < r.cx; ++i) {
            Regs p;
            p.ax = m.mem().Read8(FarPtr{r.ds, static_cast<uint16_t>(r.dx + i)});
            p.dx = 0;
            m.Int(0x17, p);
          }
          r.ax = r.cx;
          r.set_cf(false);
          return true;
        }
      }
      if (CaptureHandleCall(r)) return true;
      break;
    case 0x3E:
    case 0x44:
      if (CaptureHandleCall(r)) return true;
      break;
    case 0x00:
    case 0x31:
    case 0x4C: {
      Regs psp;
      psp.ax = 0x6200;
      Dos(psp);
      // The job is ended while the program still exists, because DOS closes its handles on the way
      // out. The function then returns false, so the exit itself goes on to DOS.
      if (Cb16(cb::kHandle) != kNoHandle && psp.bx == Cb16(cb::kOwnerPsp)) {
        Regs keep = r;
        EndCapture();
        Set8(k::kBusy, U8(k::kBusy) & ~kBusyDos);
        Regs idle;
        m.Int(0x28, idle);
        r = keep;
      }
      break;
    }
    default:
      break;
  }
  return false;
}

// Makes the BIOS data show a printer at the configured port, for programs that look there before
// printing. What was changed is noted in the marks so that it can be undone exactly.
void Kernel::PatchPrinterTable() {
  uint8_t port = Cb8(cb::kConfiguredPort);
  if (port > 3) return;
  Machine& mm = m;
  FarPtr slot{platform::bda::kSegment, static_cast<uint16_t>(platform::bda::kLptPorts + 2 * port)};
  uint8_t marks = 0;
  // A port that is already listed keeps its address.
  if (mm.mem().Read16(slot) == 0) {
    mm.mem().Write16(slot, 0x0378);
    marks |= 0x01;
  }
  FarPtr equip{platform::bda::kSegment, 0x11};
  uint8_t b = mm.mem().Read8(equip);
  // The top two bits count the printers, so 3 is the highest count and a fourth printer can't be
  // shown. With port 1 and a count of 1, 40h is saved and the count becomes 2, stored as 80h.
  if (port <= 2 && (b >> 6) <= port) {
    SetCb8(cb::kSavedPrinterCount, b & 0xC0);
    mm.mem().Write8(equip, static_cast<uint8_t>((b & 0x3F) | ((port + 1) << 6)));
    marks |= 0x02;
  }
  SetCb8(cb::kPatchMarks, marks);
}

void Kernel::UnpatchPrinterTable() {
  uint8_t marks = Cb8(cb::kPatchMarks);
  uint8_t port = Cb8(cb::kConfiguredPort);
  if ((marks & 0x01) && port <= 3) {
    FarPtr slot{platform::bda::kSegment,
                static_cast<uint16_t>(platform::bda::kLptPorts + 2 * port)};
    // Cleared only if it still holds the value put there, so an entry changed since then survives.
    if (m.mem().Read16(slot) == 0x0378) m.mem().Write16(slot, 0);
  }
  if (marks & 0x02) {
    FarPtr equip{platform::bda::kSegment, 0x11};
    // Puts back the two count bits alone; the other equipment bits keep their present value.
    m.mem().Write8(equip, static_cast<uint8_t>((m.mem().Read8(equip) & 0x3F) |
                                               Cb8(cb::kSavedPrinterCount)));
  }
  // A second call then finds no marks and changes nothing.
  SetCb8(cb::kPatchMarks, 0);
}

}  // namespace popup
