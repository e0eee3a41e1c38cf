// INT 21h: the dispatch table by function number, InDOS, the re-entrancy check, and the Dos
// facade over the Kernel.
#include <cstdio>

#include "platform/dos/private/kernel.h"
#include "platform/machine/bda.h"

namespace platform::dos {

namespace {

// Function flags.
constexpr uint8_t kCounted = 0x01;  // raises InDOS while it runs
constexpr uint8_t kConsole = 0x02;  // 01h-0Ch: checks Ctrl-Break whatever 33h says

using Handler21 = void (Kernel::*)(Regs&);
// A number missing from kRows keeps these defaults: a null handler, which Int21 answers as an
// unknown function, and kCounted, so even an unknown call raises InDOS while it is answered.
struct Function {
  Handler21 fn = nullptr;
  uint8_t flags = kCounted;
};

struct Row {
  uint8_t ah;
  Handler21 fn;
  uint8_t flags;
};

// K includes the counted bit, so console calls raise InDOS too. N marks calls that neither touch
// InDOS nor check for a break, even when break_check is on.
constexpr uint8_t C = kCounted, K = kCounted | kConsole, N = 0;
const Row kRows[] = {
    {0x00, &Kernel::OldExit, C},       {0x01, &Kernel::InputEcho, K},
    {0x02, &Kernel::Output, K},        {0x03, &Kernel::AuxIn, K},
    {0x04, &Kernel::AuxOut, K},        {0x05, &Kernel::PrinterOut, K},
    {0x06, &Kernel::DirectIo, C},      {0x07, &Kernel::DirectIn, C},
    {0x08, &Kernel::InputNoEcho, K},   {0x09, &Kernel::OutputString, K},
    {0x0A, &Kernel::BufferedInput, K}, {0x0B, &Kernel::InputStatus, K},
    {0x0C, &Kernel::FlushInput, K},    {0x0E, &Kernel::SetDrive, C},
    {0x19, &Kernel::GetDrive, C},      {0x1A, &Kernel::SetDta, C},
    {0x25, &Kernel::SetVector, N},     {0x26, &Kernel::CopyPsp, C},
    {0x2A, &Kernel::GetDate, C},       {0x2B, &Kernel::SetDate, C},
    {0x2C, &Kernel::GetTime, C},       {0x2D, &Kernel::SetTime, C},
    {0x2E, &Kernel::SetVerify, C},     {0x2F, &Kernel::GetDta, C},
    {0x30, &Kernel::Version, C},       {0x31, &Kernel::KeepFn, C},
    {0x33, &Kernel::BreakCheck, N},    {0x34, &Kernel::InDosPtr, C},
    {0x35, &Kernel::GetVector, N},     {0x36, &Kernel::FreeSpace, C},
    {0x38, &Kernel::CountryInfo, C},   {0x39, &Kernel::MkDir, C},
    {0x3A, &Kernel::RmDir, C},         {0x3B, &Kernel::ChDir, C},
    {0x3C, &Kernel::Create, C},        {0x3D, &Kernel::Open, C},
    {0x3E, &Kernel::Close, C},         {0x3F, &Kernel::Read, C},
    {0x40, &Kernel::Write, C},         {0x41, &Kernel::Delete, C},
    {0x42, &Kernel::Seek, C},          {0x43, &Kernel::Attributes, C},
    {0x44, &Kernel::Ioctl, C},         {0x45, &Kernel::Dup, C},
    {0x46, &Kernel::ForceDup, C},      {0x47, &Kernel::GetCurrentDir, C},
    {0x48, &Kernel::AllocateFn, C},    {0x49, &Kernel::FreeFn, C},
    {0x4A, &Kernel::ResizeFn, C},      {0x4B, &Kernel::ExecFn, C},
    {0x4C, &Kernel::ExitFn, C},        {0x4D, &Kernel::ReturnCode, C},
    {0x4E, &Kernel::FindFirst, C},     {0x4F, &Kernel::FindNext, C},
    {0x50, &Kernel::SetPsp, N},        {0x51, &Kernel::GetPsp, N},
    {0x54, &Kernel::GetVerify, C},     {0x55, &Kernel::ChildPsp, C},
    {0x56, &Kernel::Rename, C},        {0x57, &Kernel::FileTime, C},
    {0x58, &Kernel::Strategy, C},      {0x59, &Kernel::GetExtError, C},
    {0x5A, &Kernel::CreateUnique, C},  {0x5B, &Kernel::CreateNew, C},
    {0x5D, &Kernel::SetExtErrorFn, C}, {0x62, &Kernel::GetPsp, N},
    {0x63, &Kernel::LeadByteTable, C}, {0x65, &Kernel::ExtCountryInfo, C},
    {0x68, &Kernel::Commit, C},        {0x6C, &Kernel::ExtendedOpen, C},
};

// Built from kRows on the first call and constant afterwards, so Int21 can index it with any AH
// without a range check.
const std::array<Function, 256>& Table() {
  static const std::array<Function, 256> table = [] {
    std::array<Function, 256> t{};
    for (const Row& row : kRows) t[row.ah] = {row.fn, row.flags};
    return t;
  }();
  return table;
}

// The old file-control-block calls answer AL=FFh (their failure); other old calls AL=0.
bool IsFcbCall(uint8_t ah) {
  return (ah >= 0x0F && ah <= 0x17) || (ah >= 0x21 && ah <= 0x24) || ah == 0x27 || ah == 0x28 ||
         ah == 0x29;
}

// What DOS allows while INT 24h runs.
bool AllowedInCritical(uint8_t ah) {
  return (ah >= 0x01 && ah <= 0x0C) || ah == 0x30 || ah == 0x59;
}

}  // namespace

// Runs one call: finish booting if needed, check for re-entry, raise InDOS, check for a break,
// then dispatch. A re-entry or critical-error violation is recorded as a fault but the call still
// runs.
void Kernel::Int21(Regs& r) {
  if (!booted || !std_handles) Boot();
  m.Sti();  // DOS runs with interrupts enabled
  uint8_t ah = r.ah();
  const Function& f = Table()[ah];
  if (f.flags & kCounted) {
    uint8_t level = InDos();
    // A counted call made while DOS is busy passes only when InDOS equals idle_level and AH is
    // above 0Ch. With both at 1, a nested 43h passes, while a nested 08h is recorded.
    if (level > 0 && !(level == idle_level && ah > 0x0C)) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "DOS re-entered: AH=%02Xh at InDOS %u", ah, level);
      m.RecordFault(buf);
    }
    if (CritFlag() && !AllowedInCritical(ah)) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "DOS call AH=%02Xh during INT 24h", ah);
      m.RecordFault(buf);
    }
    // Raised after the checks, which must see the depth the caller left and not this call's own.
    SetInDos(static_cast<uint8_t>(level + 1));
  }
  bool run = true;
  // Console functions look for a break even with break_check off; the other counted ones do so
  // only when it is on. A true result from CtrlC skips the handler, but InDOS is still lowered
  // below.
  if ((f.flags & kConsole) || (break_check && (f.flags & kCounted))) {
    if (BreakPending() && CtrlC(r)) run = false;
  }
  if (run) {
    // Without a handler the answer depends on the number: 18h returns AL=0 and 0Fh returns AL=FFh,
    // both leaving carry as it was, while F0h returns carry with the error in AX.
    if (f.fn) {
      (this->*f.fn)(r);
    } else if (ah < 0x2F) {
      r.set_al(IsFcbCall(ah) ? 0xFF : 0x00);
      SetExtError(kErrInvalidFunction);
    } else {
      Fail(r, kErrInvalidFunction);
    }
  }
  // Subtracts one from the present value and does not restore the saved level, so a change the
  // handler made to InDOS is kept.
  if (f.flags & kCounted) LowerInDos();
}

// Stops at 0, because a wrap to FFh would make later counted calls look like re-entry.
void Kernel::LowerInDos() {
  uint8_t v = InDos();
  if (v) SetInDos(static_cast<uint8_t>(v - 1));
}

// The usual failure answer: the code goes to AX and, with carry set, also to the extended error,
// which 59h can report later.
void Kernel::Fail(Regs& r, uint16_t error) {
  r.ax = error;
  r.set_cf(true);
  SetExtError(error);
}

// On false the registers already hold the path-not-found answer, so a handler only has to return.
// A string without its NUL within the 128-byte limit counts as a failure.
bool Kernel::ReadPath(Regs& r, FarPtr p, std::string& out) {
  bool ok = false;
  out = mem.ReadString(p, 128, &ok);
  if (!ok) Fail(r, kErrPathNotFound);
  return ok;
}

// The first call (or the first EXEC) finishes what needs the BIOS and the file system: the
// date from the RTC, and the standard handles of the system PSP (again at the next call if
// no drive was there to open CON on).
void Kernel::Boot() {
  // The date is read on the first attempt only, and not if one was already set; later attempts
  // just retry the handles.
  if (!booted && !date_set) {
    Regs r;
    r.ax = 0x0400;
    // Carry goes in set, so a BIOS that leaves the registers alone counts as having no clock.
    r.set_cf(true);
    m.Int(0x1A, r);
    auto bcd = [](uint8_t b) { return (b >> 4) * 10 + (b & 15); };
    // The clock answers in BCD: CH=19h and CL=93h give 19 * 100 + 93 = 1993.
    unsigned y = bcd(r.ch()) * 100 + bcd(r.cl()), mo = bcd(r.dh()), d = bcd(r.dl());
    if (!r.cf() && y >= 1980 && y <= 2099 && mo >= 1 && mo <= 12 && d >= 1 && d <= 31) {
      year = static_cast<uint16_t>(y);
      month = static_cast<uint8_t>(mo);
      day = static_cast<uint8_t>(d);
    }
  }
  FarPtr jft{kSystemPsp, psp::kJft};
  // The closed entries need no reset here, since the loop below rewrites all five.
  for (uint16_t h = 0; h < 5; ++h) {  // what an earlier attempt opened
    uint8_t sft = mem.Read8(jft + h);
    if (sft != kNoHandle) fs.Close(sft);
  }
  static const char* const kStd[] = {"CON", "CON", "CON", "AUX", "PRN"};
  uint16_t con = 0xFFFF;
  for (uint16_t h = 0; h < 5; ++h) {
    uint16_t sft = 0xFFFF;
    // Handles 1 and 2 share the CON entry of handle 0 by adding a reference. If handle 0 could not
    // be opened, they try CON by name themselves.
    if (h > 0 && h < 3 && con != 0xFFFF) {
      if (fs.AddRef(con).ok()) sft = con;
    } else if (!fs.Open(kStd[h], kAccessReadWrite, sft).ok()) {
      sft = 0xFFFF;
    }
    if (h == 0) con = sft;
    // A table entry is one byte, so a failed open (FFFFh) is stored as kNoHandle.
    mem.Write8(jft + h, sft < kNoHandle ? static_cast<uint8_t>(sft) : kNoHandle);
  }
  // Set even when CON failed, so the date is not read twice; std_handles alone makes the next call
  // try again.
  booted = true;
  std_handles = con != 0xFFFF;
}

// --- the facade

Dos::Dos(Machine& m, FileSystem& fs) : k_(std::make_unique<Kernel>(*this, m, fs)) {}
// Defined here because unique_ptr needs the complete Kernel type to destroy it.
Dos::~Dos() = default;

void Dos::SetVersion(uint8_t major, uint8_t minor) {
  k_->version_major = major;
  k_->version_minor = minor;
}
void Dos::SetOem(uint8_t oem) { k_->oem = oem; }

// All checks come before the first write, so a false return leaves the old environment in place.
bool Dos::SetEnvironment(const std::vector<std::string>& vars) {
  std::string env;
  for (const std::string& v : vars) {
    // An empty string would look like the end of the block, and an inner NUL would split one
    // variable into two.
    if (v.empty() || v.find('\0') != std::string::npos) return false;
    env += v;
    env += '\0';
  }
  env += '\0';
  // The loop added no NUL for an empty list, so the double NUL needs a second one here. For
  // comparison, "A=1" alone takes 3 + 1 + 1 = 5 bytes, 7 with the count word.
  if (vars.empty()) env += '\0';
  if (env.size() + 2 > kRootEnvBytes) return false;  // room for a count word of 0
  // Clearing first supplies the zero count word after the strings and removes the tail of a longer
  // earlier environment.
  k_->mem.Fill(FarPtr{kRootEnv, 0}.Linear(), 0, kRootEnvBytes);
  k_->mem.WriteString(FarPtr{kRootEnv, 0}, env, false);
  return true;
}

// Names are keyed in upper case, changing a to z only. Registering the same name again replaces
// the earlier entry.
void Dos::RegisterProgram(ProgramInfo info) {
  std::string key;
  for (char c : info.name) key += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  info.name = key;
  k_->programs[key] = std::move(info);
}

void Dos::RegisterOverlay(std::string file_name, OverlayEntry entry) {
  for (char& c : file_name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  k_->overlays[file_name] = entry;
}

void Dos::RegisterOverlayFile(std::string file_name, std::filesystem::path built) {
  for (char& c : file_name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  k_->overlay_files[file_name] = std::move(built);
}

// Returns the DOS error, or kOk with the program's exit word in exit_word. On an error exit_word
// is 0.
uint16_t Dos::Exec(std::string_view path, std::string_view tail, uint16_t& exit_word) {
  Kernel& k = *k_;
  if (!k.booted || !k.std_handles) k.Boot();
  exit_word = 0;
  uint16_t err = k.Exec(std::string(path), tail, 0, FarPtr{}, FarPtr{});
  if (err == kOk) {
    exit_word = k.return_code;
    // The code has been handed to the caller, so it is cleared and not left for a later reader.
    k.return_code = 0;
  }
  return err;
}

FarPtr Dos::InDosPtr() const { return FarPtr{kKernelSegment, kseg::kInDos}; }
uint8_t Dos::InDos() const { return k_->InDos(); }
uint8_t Dos::CriticalFlag() const { return k_->CritFlag(); }
uint16_t Dos::current_psp() const { return k_->current_psp; }
uint16_t Dos::first_mcb() const { return k_->arena; }
uint32_t Dos::PackedDateTime() const { return k_->PackedNow(); }

}  // namespace platform::dos
