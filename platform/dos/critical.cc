// Critical errors through INT 24h, the extended error of 59h/5D0Ah, and Ctrl-Break (33h and
// INT 23h).
#include "platform/dos/private/kernel.h"
#include "platform/machine/bda.h"

namespace platform::dos {

namespace {

// A handler that keeps answering Retry to a permanent error would hang the machine.
constexpr int kMaxRetries = 1000;

// Extended error classes, actions and loci.
enum : uint8_t {
  // These values match what 59h hands back in BH, BL and CH, so they are part of the interface
  // with programs and must keep their numbers.
  kClassResource = 1,
  kClassTemporary = 2,
  kClassAuthorization = 3,
  kClassApplication = 7,
  kClassNotFound = 8,
  kClassFormat = 9,
  kClassLocked = 10,
  kClassMedia = 11,
  kClassExists = 12,
  kClassUnknown = 13,
};
enum : uint8_t {
  kActRetry = 1,
  kActDelayRetry = 2,
  kActUser = 3,
  kActAbort = 4,
  kActPanic = 5,
  kActIntervene = 7
};
enum : uint8_t { kLocUnknown = 1, kLocBlock = 2, kLocSerial = 4, kLocMemory = 5 };

struct ErrorRow {
  uint16_t code;
  uint8_t error_class, action, locus;
};
const ErrorRow kErrorRows[] = {
    {kErrInvalidFunction, kClassApplication, kActAbort, kLocUnknown},
    {kErrFileNotFound, kClassNotFound, kActUser, kLocBlock},
    {kErrPathNotFound, kClassNotFound, kActUser, kLocBlock},
    {kErrTooManyOpenFiles, kClassResource, kActAbort, kLocUnknown},
    {kErrAccessDenied, kClassAuthorization, kActUser, kLocUnknown},
    {kErrInvalidHandle, kClassApplication, kActAbort, kLocUnknown},
    {kErrMcbDestroyed, kClassApplication, kActPanic, kLocMemory},
    {kErrNoMemory, kClassResource, kActAbort, kLocMemory},
    {kErrBadMemoryBlock, kClassApplication, kActAbort, kLocMemory},
    {kErrBadEnvironment, kClassApplication, kActAbort, kLocMemory},
    {kErrBadFormat, kClassFormat, kActUser, kLocMemory},
    {kErrInvalidAccess, kClassApplication, kActAbort, kLocUnknown},
    {kErrInvalidData, kClassFormat, kActAbort, kLocUnknown},
    {kErrInvalidDrive, kClassNotFound, kActUser, kLocBlock},
    {kErrRemoveCurrentDir, kClassAuthorization, kActUser, kLocBlock},
    {kErrNotSameDevice, kClassUnknown, kActUser, kLocBlock},
    {kErrNoMoreFiles, kClassNotFound, kActUser, kLocBlock},
    {kErrWriteProtect, kClassMedia, kActIntervene, kLocBlock},
    {kErrNotReady, kClassTemporary, kActIntervene, kLocBlock},
    {kErrSharingViolation, kClassLocked, kActDelayRetry, kLocBlock},
    {kErrLockViolation, kClassLocked, kActDelayRetry, kLocBlock},
    {kErrFileExists, kClassExists, kActUser, kLocBlock},
    {kErrFailOnInt24, kClassUnknown, kActAbort, kLocUnknown},
};

}  // namespace

// Three layers, the later one winning: an unknown default, then a media default for codes 19 to
// 31, then the table. Code 23 (CRC) has no row and keeps media, retry, block; code 19 (write
// protect) has one, which turns the retry into intervene.
void Kernel::SetExtError(uint16_t code) {
  ext = {code, kClassUnknown, kActAbort, kLocUnknown};
  if (code >= kErrWriteProtect && code <= kErrGeneralFailure)
    ext = {code, kClassMedia, kActRetry, kLocBlock};
  for (const ErrorRow& row : kErrorRows)
    if (row.code == code) ext = {code, row.error_class, row.action, row.locus};
}

void Kernel::SetCritFlag(uint8_t v) {
  for (uint16_t off : {kseg::kCritFlag, kseg::kCritFlag2x, kseg::kCritFlag300})
    mem.Write8(FarPtr{kKernelSegment, off}, v);
}

// Runs op until it ends without a critical error or INT 24h settles the matter. An Ignore returns
// kOk although op did not finish, so a caller that passes ignorable must look at *ignored and make
// up for what was not moved. op must stand being run again, since Retry calls it anew.
uint16_t Kernel::Settle(const std::function<Status()>& op, bool ignorable, bool* ignored,
                        CharDevice* dev) {
  if (ignored) *ignored = false;
  for (int tries = 0;; ++tries) {
    Status s = op();
    if (!s.critical) return s.error;
    // The check comes after op, so a permanent error gets 1000 calls of the handler and 1001 runs
    // of op before it becomes a Fail.
    if (tries == kMaxRetries) return kErrFailOnInt24;
    switch (RaiseCritical(s, dev, ignorable)) {
      case kIgnore:
        if (ignored) *ignored = true;
        return kOk;
      case kRetry:
        continue;
      case kAbort:
        // AbortProcess returns here, so the call in progress still needs an error to unwind with.
        AbortProcess(kExitCritical);
        return kErrFailOnInt24;
      default:
        return kErrFailOnInt24;
    }
  }
}

// AH: bit 7 not a disk, bits 3-5 Fail/Retry/Ignore allowed, bits 1-2 the disk area (data),
// bit 0 writing; AL the drive; DI the error code; BP:SI the device header.
uint8_t Kernel::RaiseCritical(const Status& s, CharDevice* dev, bool ignorable) {
  Regs r;
  // 18h allows Fail and Retry in every case; Ignore is added for callers that can carry on. An
  // ignorable read on C: gives 18h + 20h + 06h = 3Eh, so AX is 3E02h.
  uint8_t ah = 0x18 | (ignorable ? 0x20 : 0) | (s.writing ? 0x01 : 0);
  ah |= dev ? 0x80 : 0x06;
  uint8_t drive = (s.drive >= 'A' && s.drive <= 'Z') ? static_cast<uint8_t>(s.drive - 'A') : 0;
  r.ax = static_cast<uint16_t>(ah << 8 | (dev ? 0 : drive));
  r.di = s.critical_code;
  FarPtr hdr = dev ? DeviceHeader(dev) : FarPtr{kKernelSegment, kseg::kDiskHeader};
  r.bp = hdr.seg;
  r.si = hdr.off;
  uint8_t answer;
  {
    // The block bounds the time spent in the handler: the flag goes up and down while outside is
    // still alive, and the answer is taken from the registers the handler left.
    OutsideDos outside(*this);
    SetCritFlag(1);
    m.Int(0x24, r);
    SetCritFlag(0);
    answer = r.al();
  }
  // An answer beyond the four known ones counts as Fail.
  if (answer > kFail) answer = kFail;
  if (answer == kIgnore && !ignorable) answer = kFail;  // as DOS turns a refused Ignore
  return answer;
}

// Builds a device's header in kernel memory at its first error and returns the same address
// afterwards. Headers take 18 bytes, so the third device lands at kCharHeaders + 36. With the
// table full, the first slot is returned and nothing is written.
FarPtr Kernel::DeviceHeader(CharDevice* dev) {
  std::string name = dev->name();
  auto it = device_headers.find(name);
  if (it != device_headers.end()) return FarPtr{kKernelSegment, it->second};
  if (device_headers.size() >= kseg::kCharHeaderCount)
    return FarPtr{kKernelSegment, kseg::kCharHeaders};
  uint16_t off = static_cast<uint16_t>(kseg::kCharHeaders + device_headers.size() * 18);
  device_headers[name] = off;
  FarPtr h{kKernelSegment, off};
  mem.WriteFar(h, FarPtr{0xFFFF, 0xFFFF});
  uint16_t info = dev->Info();
  // Bit 15 marks a character device, which is how a handler tells it from the disk header.
  mem.Write16(h + 4, static_cast<uint16_t>(0x8000 | (info & 0x4000) | (info & 0x001F)));
  std::string padded = (name + "        ").substr(0, 8);
  mem.WriteString(h + 10, padded, false);
  return h;
}

// --- Ctrl-Break

bool Kernel::BreakPending() {
  FarPtr flag{bda::kSegment, bda::kBreakFlag};
  uint8_t b = mem.Read8(flag);
  if (b & 0x80) {
    // Clearing bit 7 makes one break count once; the other bits stay as they were.
    mem.Write8(flag, b & 0x7F);
    return true;
  }
  // With input redirected, the keyboard is left alone and a ^C key stays in the BIOS buffer.
  if (!StdinIsConsole()) return false;
  Regs r;
  r.ax = 0x0100;
  m.Int(0x16, r);
  // AH=01h merely peeks, so a key other than ^C stays queued for the program; the second call
  // removes the ^C.
  if (r.zf() || r.al() != 0x03) return false;
  r.ax = 0x0000;
  m.Int(0x16, r);
  return true;
}

bool Kernel::CtrlC(const Regs& caller) {
  ConsoleOut("^C\r\n");
  // The handler gets a copy, so its register changes never reach the interrupted call. Carry is
  // cleared first because it is the answer: a handler that returns with it set ends the program.
  Regs r = caller;
  r.set_cf(false);
  {
    OutsideDos outside(*this);
    m.Int(0x23, r);
  }
  if (!r.cf()) return false;  // IRET: go on
  AbortProcess(kExitCtrlC);
  return true;
}

void Kernel::AbortProcess(ExitKind kind) {
  // Does nothing outside a program, and a program that has already ended keeps its first exit
  // kind.
  if (!frames.empty() && !frames.back().ended) MarkEnded(0, kind, 0);
}

void Kernel::BreakCheck(Regs& r) {
  switch (r.al()) {
    case 0x00:
      r.set_dl(break_check ? 1 : 0);
      break;
    case 0x01:
      break_check = r.dl() != 0;
      break;
    case 0x02: {
      bool old = break_check;
      break_check = r.dl() != 0;
      r.set_dl(old ? 1 : 0);
      break;
    }
    case 0x05:
      r.set_dl(3);  // booted from C:
      break;
    default:
      r.set_al(0xFF);
      break;
  }
}

// --- extended error

void Kernel::GetExtError(Regs& r) {
  // CL is left alone. For file not found this gives AX=2, BX=0803h and CH=2.
  r.ax = ext.code;
  r.set_bh(ext.error_class);
  r.set_bl(ext.action);
  r.set_ch(ext.locus);
}

void Kernel::SetExtErrorFn(Regs& r) {
  if (r.al() != 0x0A) {
    Fail(r, kErrInvalidFunction);
    return;
  }
  FarPtr list{r.ds, r.dx};  // AX, BX, CX, DX, SI, DI, DS, ES, reserved, machine, PSP
  if (!SpanOk(list, 22)) {
    Fail(r, kErrInvalidData);
    return;
  }
  // The first three words carry what 59h reports, packed as GetExtError packs them; the whole
  // 22-byte list must still lie in memory.
  uint16_t ax = mem.Read16(list), bx = mem.Read16(list + 2), cx = mem.Read16(list + 4);
  ext = {ax, static_cast<uint8_t>(bx >> 8), static_cast<uint8_t>(bx),
         static_cast<uint8_t>(cx >> 8)};
  r.set_cf(false);
}

}  // namespace platform::dos
