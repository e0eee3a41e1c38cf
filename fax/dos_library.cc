/*
 * Offers DOS files, directories, country settings, dates and devices by loading registers and
 * issuing interrupts on the simulated machine. Paths and data pass through buffers in its memory,
 * reached by Path and Io. File call failures go to Fail, which sets last_error and gives -1; the
 * INT 24h handler installed by SetBreakHandler reports critical errors through critical_flag and
 * critical_code. LoadCountrySettings fills the settings that case mapping, collation and the date
 * and time functions read later. The Buf functions add block buffering on top of DosRead.
 */
#include "fax/dos_library.h"

#include <algorithm>
#include <cstring>

#include "platform/dos/client_io.h"

namespace fax {

namespace {

constexpr uint8_t kFramesCp437[frame::kEntries] = {
    0xCE, 0xCD, 0xCB, 0xB9, 0xCC, 0xCA, 0xBA, 0xD3, 0xD4, 0xBD, 0xBE, 0xD6,
    0xD5, 0xB7, 0xB8, 0xD8, 0xD2, 0xB5, 0xC6, 0xD0, 0xD7, 0xD1, 0xB6, 0xC7,
    0xCF, 0xC0, 0xD9, 0xDA, 0xBF, 0xC5, 0xC4, 0xC2, 0xB4, 0xC3, 0xC1, 0xB3};
// The single-line entry standing in for each double or mixed one (entries 0-24).
constexpr uint8_t kSingleFor[25] = {29, 30, 31, 32, 33, 34, 35, 25, 25, 26, 26, 27, 27,
                                    28, 28, 29, 31, 32, 33, 34, 29, 31, 32, 33, 34};
// 0 is the code page GetCountryInfo reports when DOS is too old to name one; the double frames are
// kept then.
constexpr uint16_t kDoubleLineCodePages[] = {0, 437, 860, 861, 863, 865};

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr uint8_t kDaysPerMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr const char* kDateTemplates[3] = {"mmm dd, yyyy", "dd mmm yyyy", "yyyy mmm dd"};
constexpr const char* kTimeTemplates[2] = {"hh:mmam", "hh:mm"};

// A critical error answered with "fail" reports this extended error.
constexpr uint16_t kExtFailOnInt24 = 0x53;
// INT 24h numbers its errors from 0 in the low byte of DI, and the extended codes for them start
// at 0x13: "drive not ready", 2, becomes 0x15.
constexpr uint8_t kCriticalBase = 0x13;
constexpr int16_t kDosDiskFull = 39;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string FindRecord::name() const {
  // A DOS find record holds the 8.3 name at offset 30, 13 bytes with its NUL; the bound of 13 ends
  // the scan even if no NUL is there.
  const uint8_t* n = raw.data() + 30;
  size_t len = 0;
  while (len < 13 && n[len]) ++len;
  return std::string(reinterpret_cast<const char*>(n), len);
}

DosLibrary::DosLibrary(Machine& m, FarPtr scratch) : m_(m), scratch_(scratch) {
  std::copy(std::begin(kFramesCp437), std::end(kFramesCp437), frames_.begin());
}

// --- failure rule

int DosLibrary::Fail(Regs& r) {
  // AX of the failed call is the fallback. From DOS 3 on, function 59h gives the more exact
  // extended error of the last failed call.
  uint16_t code = r.ax;
  if (dos_major_ >= 3) {
    Regs e;
    e.ax = 0x5900;
    m_.Int(0x21, e);
    code = e.ax;
    // 0x53 says just that a critical error was answered with "fail"; the code noted by the INT 24h
    // handler tells what went wrong.
    if (code == kExtFailOnInt24 && critical_code) code = critical_code;
  } else if (critical_flag) {
    code = critical_code;
  }
  // Cleared so that this error is not taken for one of a later call.
  critical_flag = 0;
  if (code == kDosDiskFull) code = 8;  // shown as "Disk full."
  last_error = static_cast<int16_t>(code);
  return -1;
}

// Runs a caller-built INT 21h request. AX is returned in either case, so `failed` is what tells a
// result from an error code; last_error keeps its old value on success.
uint16_t DosLibrary::DosCall(Regs& r, uint16_t* failed) {
  critical_flag = 0;
  m_.Int(0x21, r);
  bool bad = r.cf() || critical_flag;
  if (bad) {
    // Fail works on a copy, so the caller still finds the registers as DOS returned them.
    Regs copy = r;
    Fail(copy);
  }
  if (failed) *failed = bad ? 1 : 0;
  return r.ax;
}

bool DosLibrary::PutPath(int n, std::string_view path) {
  // 128 characters or more would leave no room for the NUL in a 128-byte field; 3 is the DOS code
  // for "path not found".
  if (path.size() >= 0x80) {
    last_error = 3;
    return false;
  }
  m_.mem().WriteString(Path(n), path);
  return true;
}

// --- file calls

int DosLibrary::DosOpen(std::string_view path, uint16_t mode) {
  if (!PutPath(0, path)) return -1;
  auto open = [&](Regs& r) {
    r = Regs{};
    r.set_ah(0x3D);
    r.set_al(static_cast<uint8_t>(mode));
    r.ds = Path(0).seg;
    r.dx = Path(0).off;
    critical_flag = 0;
    m_.Int(0x21, r);
    return !(r.cf() || critical_flag);
  };
  Regs r;
  if (!open(r)) {
    // Creation is tried after "file not found" (2) alone. Other failures, such as access denied,
    // are reported as they are.
    if (!(mode & kOpenCreate) || r.ax != 2 || critical_flag) return Fail(r);
    Regs c;
    c.set_ah(0x3C);
    c.ds = Path(0).seg;
    c.dx = Path(0).off;
    critical_flag = 0;
    m_.Int(0x21, c);
    if (c.cf() || critical_flag) return Fail(c);
    // Function 3Ch takes no access mode, so the new file is closed and opened again with the mode
    // the caller asked for.
    DosClose(c.ax);
    if (!open(r)) return Fail(r);
  }
  int handle = r.ax;
  // Writing zero bytes makes DOS end the file at the current position, which is 0 right after
  // opening.
  if (mode & kOpenTruncate) {
    Regs t;
    t.set_ah(0x40);
    t.bx = static_cast<uint16_t>(handle);
    t.cx = 0;
    t.ds = Io().seg;
    t.dx = Io().off;
    critical_flag = 0;
    m_.Int(0x21, t);
    if (t.cf() || critical_flag) {
      Fail(t);
      // The caller gets -1 and no handle, so the file has to be closed here.
      DosClose(handle);
      return -1;
    }
  }
  return handle;
}

int DosLibrary::DosClose(int handle) {
  Regs r;
  r.set_ah(0x3E);
  r.bx = static_cast<uint16_t>(handle);
  critical_flag = 0;
  m_.Int(0x21, r);
  if (r.cf() || critical_flag) return Fail(r);
  return 0;
}

// Copies through the Io buffer in pieces of up to kBlock bytes. A short read returns the bytes it
// got and sets last_error to 13, so callers must test for -1 and not for a nonzero last_error.
int DosLibrary::DosRead(int handle, std::span<uint8_t> out) {
  platform::PieceTransfer t = platform::ReadInPieces(m_, static_cast<uint16_t>(handle), Io(), kBlock, out,
                                 [this](Regs& r) { return Issue21(r); });
  if (t.failed) return Fail(t.regs);
  if (t.short_count) last_error = 13;
  return static_cast<int>(t.done);
}

int DosLibrary::DosWrite(int handle, std::span<const uint8_t> in) {
  platform::PieceTransfer t = platform::WriteInPieces(m_, static_cast<uint16_t>(handle), Io(), kBlock, in,
                                  [this](Regs& r) { return Issue21(r); });
  if (t.failed) return Fail(t.regs);
  // DOS reports a full disk as a short count with carry clear, so this is not -1; callers have to
  // compare the count with what they asked for.
  if (t.short_count) last_error = 8;
  return static_cast<int>(t.done);
}

// The flag is cleared first, so a set flag afterwards belongs to this interrupt. Returns true on
// success, as the piecewise transfers expect.
bool DosLibrary::Issue21(Regs& r) {
  critical_flag = 0;
  m_.Int(0x21, r);
  return !r.cf() && !critical_flag;
}

int64_t DosLibrary::DosSeek(int handle, int32_t offset, uint8_t origin) {
  Regs r;
  r.set_ah(0x42);
  r.set_al(origin);
  r.bx = static_cast<uint16_t>(handle);
  // The offset travels as CX:DX. Going through unsigned keeps the bit pattern of negative offsets:
  // -1 becomes FFFF:FFFF.
  r.cx = static_cast<uint16_t>(static_cast<uint32_t>(offset) >> 16);
  r.dx = static_cast<uint16_t>(offset);
  critical_flag = 0;
  m_.Int(0x21, r);
  if (r.cf() || critical_flag) return Fail(r);
  // The new position comes back in DX:AX; 64 bits keep large positions apart from the -1 of a
  // failure.
  return int64_t{r.dx} << 16 | r.ax;
}

// A call on one path (DS:DX) or two (ES:DI the second), 0 or the failure rule.
int DosLibrary::PathCall(uint8_t function, std::string_view path, std::string_view second) {
  // An empty `second` means a call on one path. Each path has its own buffer, since a rename needs
  // both in memory at once.
  if (!PutPath(0, path) || (!second.empty() && !PutPath(1, second))) return -1;
  Regs r;
  r.set_ah(function);
  r.ds = Path(0).seg;
  r.dx = Path(0).off;
  r.es = Path(1).seg;
  r.di = Path(1).off;
  critical_flag = 0;
  m_.Int(0x21, r);
  if (r.cf() || critical_flag) return Fail(r);
  return 0;
}

int DosLibrary::DosDelete(std::string_view path) { return PathCall(0x41, path, {}); }
int DosLibrary::DosRename(std::string_view from, std::string_view to) {
  return PathCall(0x56, from, to);
}

// Find first/next run with the caller's find buffer as the DTA, the previous one put back.
int DosLibrary::FindWithOwnDta(FindRecord& out, Regs& r) {
  Regs g;
  g.set_ah(0x2F);
  m_.Int(0x21, g);
  // Function 2Fh returns the current transfer area in ES:BX; it is kept so that it can be put
  // back.
  FarPtr previous{g.es, g.bx};
  // Find Next continues from the search state DOS keeps in the record, so the record is copied in
  // before the call and out after it. Searches with separate records can therefore be interleaved.
  m_.mem().Write(Dta(), out.raw);
  auto set_dta = [&](FarPtr p) {
    Regs s;
    s.set_ah(0x1A);
    s.ds = p.seg;
    s.dx = p.off;
    m_.Int(0x21, s);
  };
  set_dta(Dta());
  critical_flag = 0;
  m_.Int(0x21, r);
  // The outcome is noted before the transfer area is switched back, which takes another DOS call.
  bool bad = r.cf() || critical_flag;
  m_.mem().Read(Dta(), out.raw);
  set_dta(previous);
  if (bad) return Fail(r);
  return 0;
}

int DosLibrary::DosFindFirst(FindRecord& out, std::string_view pattern, uint16_t attributes) {
  if (!PutPath(0, pattern)) return -1;
  Regs r;
  r.set_ah(0x4E);
  r.cx = attributes;
  r.ds = Path(0).seg;
  r.dx = Path(0).off;
  return FindWithOwnDta(out, r);
}

// `out` must be the record of an earlier DosFindFirst or DosFindNext; its bytes tell DOS where to
// go on.
int DosLibrary::DosFindNext(FindRecord& out) {
  Regs r;
  r.set_ah(0x4F);
  return FindWithOwnDta(out, r);
}

// --- country

int DosLibrary::GetCountryInfo(CountrySettings& out, std::array<uint8_t, 34>& info) {
  FarPtr buf = Io();
  auto read_table = [&](uint8_t id, std::vector<uint8_t>& table) {
    Regs r;
    r.ax = static_cast<uint16_t>(0x6500 | id);
    r.bx = 0xFFFF;
    r.dx = 0xFFFF;
    // The answer is one ID byte and a 4-byte far pointer, which is why the pointer is read at buf
    // + 1.
    r.cx = 5;
    r.es = buf.seg;
    r.di = buf.off;
    m_.Int(0x21, r);
    table.clear();
    if (r.cf()) return;
    FarPtr t = m_.mem().ReadFar(buf + 1);
    // The table starts with its length as a 16-bit word; the entries follow at t + 2.
    uint16_t length = m_.mem().Read16(t);
    // Upper-case tables cover 80h-FFh; a collating table covers all 256 characters.
    if (length != 128 && length != 256) return;
    table.resize(length);
    m_.mem().Read(t + 2, table);
    // Dropping the lower half lets all tables be indexed by c - 0x80.
    if (length == 256) table.erase(table.begin(), table.begin() + 128);
  };
  out.upper.clear();
  out.file_upper.clear();
  out.collate.clear();
  out.case_map = {};
  out.code_page = 0;
  uint16_t country = 0;
  // Function 65h came with DOS 3.30; older systems are asked through function 38h, which names no
  // code page.
  if (dos_major_ > 3 || (dos_major_ == 3 && dos_minor_ >= 30)) {
    Regs r;
    r.ax = 0x6501;
    r.bx = 0xFFFF;
    r.dx = 0xFFFF;
    // 41 bytes are an ID byte, the size, country and code page words and 34 bytes of country data:
    // 1 + 6 + 34, so the data begins at buf + 7.
    r.cx = 41;
    r.es = buf.seg;
    r.di = buf.off;
    m_.Int(0x21, r);
    if (r.cf()) return Fail(r);
    country = m_.mem().Read16(buf + 3);
    out.code_page = m_.mem().Read16(buf + 5);
    m_.mem().Read(buf + 7, info);
    read_table(0x06, out.collate);
    read_table(0x04, out.file_upper);
    read_table(0x02, out.upper);
  } else {
    Regs r;
    r.ax = 0x3800;
    r.ds = buf.seg;
    r.dx = buf.off;
    m_.Int(0x21, r);
    if (r.cf()) return Fail(r);
    country = r.bx;
    m_.mem().Read(buf, info);
    // Bytes 0x12 to 0x15 of the country data are the far address of the DOS case routine, offset
    // first. MapThrough calls it when it has no table.
    if (dos_major_ >= 3)
      out.case_map = FarPtr{static_cast<uint16_t>(info[0x14] | info[0x15] << 8),
                            static_cast<uint16_t>(info[0x12] | info[0x13] << 8)};
  }
  return country;
}

void DosLibrary::LoadCountrySettings() {
  CountrySettings s;
  std::array<uint8_t, 34> info{};
  if (GetCountryInfo(s, info) < 0) {
    // A failed query leaves the default settings in force, not a half-filled set.
    country_ = CountrySettings{};
    return;
  }
  s.date_order = info[0];
  if (dos_major_ >= 3) {
    s.date_separator = static_cast<char>(info[0x0B]);
    s.time_separator = static_cast<char>(info[0x0D]);
    s.clock = info[0x11] & 1;
    bool doubles = std::find(std::begin(kDoubleLineCodePages), std::end(kDoubleLineCodePages),
                             s.code_page) != std::end(kDoubleLineCodePages);
    if (!doubles) {
      // Replaces the 25 double and mixed characters with single-line ones from the same array:
      // entry 0 takes the character of entry 29.
      for (int i = 0; i < 25; ++i) frames_[i] = kFramesCp437[kSingleFor[i]];
      version_style_ = kStyleSingle;
    }
  } else {
    s.date_separator = s.date_order == 2 ? ':' : '/';
    s.time_separator = ':';
    s.clock = s.date_order == 0 ? 0 : 1;
  }
  // Both values index the template arrays of three and two entries, so anything larger falls back
  // to 0.
  if (s.date_order > 2) s.date_order = 0;
  if (s.clock > 1) s.clock = 0;
  country_ = std::move(s);
}

// ASCII letters are mapped directly: 'a' (97) becomes 65. Higher characters go through the table,
// else the country's case routine, else come back unchanged.
uint8_t DosLibrary::MapThrough(const std::vector<uint8_t>& table, uint8_t c) const {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c;
  if (table.size() == 128) return table[c - 0x80];
  if (!country_.case_map.IsNull()) {
    Regs r;
    r.set_al(c);
    // FarCall needs a machine it may change, while the mapping functions are const because they
    // leave the library's own settings alone.
    const_cast<Machine&>(m_).FarCall(country_.case_map, r);
    return r.al();
  }
  return c;
}

uint8_t DosLibrary::UpperChar(uint8_t c) const { return MapThrough(country_.upper, c); }
uint8_t DosLibrary::UpperFileChar(uint8_t c) const { return MapThrough(country_.file_upper, c); }

std::string& DosLibrary::UpperString(std::string& s) const {
  for (char& c : s) c = static_cast<char>(UpperChar(static_cast<uint8_t>(c)));
  return s;
}
std::string& DosLibrary::UpperFileName(std::string& s) const {
  for (char& c : s) c = static_cast<char>(UpperFileChar(static_cast<uint8_t>(c)));
  return s;
}

// With a collating table, letters compare without regard to case: 'a' and 'A' both weigh 65.
// Without one the raw bytes count and the two differ by 32. If one text begins with the other, the
// shorter sorts first.
int DosLibrary::CollateCompare(std::string_view a, std::string_view b) const {
  auto weight = [&](uint8_t c) -> int {
    if (country_.collate.size() != 128) return c;
    if (c >= 0x80) return country_.collate[c - 0x80];
    return (c >= 'a' && c <= 'z') ? c - 32 : c;
  };
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int d = weight(static_cast<uint8_t>(a[i])) - weight(static_cast<uint8_t>(b[i]));
    if (d) return d;
  }
  return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

// --- speaker, mouse, break handlers

void DosLibrary::Beep(uint16_t divisor, uint16_t ticks) {
  // 0xB6 sets timer channel 2 to a square wave and makes it expect the divisor low byte first. The
  // timer runs at 1,193,182 Hz, so a divisor of 1193 sounds at about 1000 Hz.
  m_.Out8(0x43, 0xB6);
  m_.Out8(0x42, static_cast<uint8_t>(divisor));
  m_.Out8(0x42, static_cast<uint8_t>(divisor >> 8));
  // Waiting for a tick to change first makes the tone last whole ticks; started in mid-tick, its
  // first one would be short.
  uint16_t start = GetTickCount();
  while (GetTickCount() == start) m_.Halt(m_.Now() + 10 * platform::kMillisecond);
  uint8_t port = m_.In8(0x61);
  // Bits 0 and 1 of port 61h connect the timer to the speaker; the other bits belong to other
  // hardware and are kept.
  m_.Out8(0x61, port | 0x03);
  start = GetTickCount();
  // The 16-bit difference stays right when the counter wraps: from 0xFFFE to 0x0001 is 3 ticks.
  while (static_cast<uint16_t>(GetTickCount() - start) < ticks)
    m_.Halt(m_.Now() + 10 * platform::kMillisecond);
  m_.Out8(0x61, m_.In8(0x61) & ~0x03);
}

void DosLibrary::MouseCall(uint16_t& ax, uint16_t& bx, uint16_t& cx, uint16_t& dx) {
  // Without a driver the arguments stay as passed, so a reset request with AX = 0 still reads 0,
  // the answer for "no mouse".
  if (m_.Vector(0x33).IsNull()) return;
  Regs r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  m_.Int(0x33, r);
  ax = r.ax;
  bx = r.bx;
  cx = r.cx;
  dx = r.dx;
}

// Kind 2 handles Ctrl-C (INT 23h) and kind 4 critical errors (INT 24h); other kinds are refused.
// The old vector is saved on the first installation alone: a second save would record this
// library's own handler, and chaining to it would loop. The handlers use this object, so
// RestoreBreakVectors has to run before it is destroyed.
bool DosLibrary::SetBreakHandler(int kind, platform::ThunkArea& thunks, BreakRoutine routine,
                                 int value) {
  auto get_vector = [&](uint8_t n) {
    Regs r;
    r.ax = static_cast<uint16_t>(0x3500 | n);
    m_.Int(0x21, r);
    return FarPtr{r.es, r.bx};
  };
  auto set_vector = [&](uint8_t n, FarPtr p) {
    Regs r;
    r.ax = static_cast<uint16_t>(0x2500 | n);
    r.ds = p.seg;
    r.dx = p.off;
    m_.Int(0x21, r);
  };
  if (kind == 2) {
    // Without a routine, 1 means ignore the break and 0 means pass it to the old handler.
    if (!routine && value > 1) return false;
    if (!have_int23_) {
      old_int23_ = get_vector(0x23);
      have_int23_ = true;
    }
    break_routine_ = std::move(routine);
    break_value_ = value;
    FarPtr h = m_.AllocThunk(thunks, [this](Regs& r) {
      // A routine decides at the time of the break: a nonzero return ignores it.
      bool ignore = break_routine_ ? break_routine_(2) != 0 : break_value_ == 1;
      if (ignore) {
        // Carry clear tells DOS to go on with the interrupted call.
        r.set_cf(false);
        return;
      }
      m_.Chain(old_int23_, r);
    }, "FAX INT 23h");
    if (h.IsNull()) return false;
    set_vector(0x23, h);
    return true;
  }
  if (kind == 4) {
    if (!have_int24_) {
      old_int24_ = get_vector(0x24);
      have_int24_ = true;
    }
    critical_value_ = value;
    FarPtr h = m_.AllocThunk(thunks, [this](Regs& r) {
      critical_code = static_cast<uint8_t>((r.di & 0xFF) + kCriticalBase);
      int answer = critical_value_;
      // 0 hands the error to the old handler. The other answers are one above the INT 24h action:
      // 1 ignore, 2 retry, 3 abort, 4 fail, hence answer - 1 in AL.
      if (answer == 0) {
        m_.Chain(old_int24_, r);
        return;
      }
      if (answer > 4) answer = 3;
      // DOS before version 3 has no "fail" action. The error is ignored as far as DOS is
      // concerned, and critical_flag makes the calling wrapper report the failure.
      if (answer == 4 && dos_major_ < 3) {
        critical_flag = 1;
        answer = 1;
      }
      if (answer == 4) critical_flag = 1;
      r.set_al(static_cast<uint8_t>(answer - 1));
    }, "FAX INT 24h");
    if (h.IsNull()) return false;
    set_vector(0x24, h);
    return true;
  }
  return false;
}

void DosLibrary::RestoreBreakVectors() {
  auto set_vector = [&](uint8_t n, FarPtr p) {
    Regs r;
    r.ax = static_cast<uint16_t>(0x2500 | n);
    r.ds = p.seg;
    r.dx = p.off;
    m_.Int(0x21, r);
  };
  if (have_int23_) set_vector(0x23, old_int23_);
  if (have_int24_) set_vector(0x24, old_int24_);
  // With the flags down, a later SetBreakHandler saves the vectors anew.
  have_int23_ = have_int24_ = false;
}

// --- reader

int DosLibrary::BufOpen(std::string_view path, uint16_t mode) {
  int h = DosOpen(path, mode);
  if (h < 0) return -1;
  int slot = BufAttach(h);
  if (slot < 0) {
    // Keeps the "too many open files" code from BufAttach in case the close fails and sets its
    // own.
    int16_t keep = last_error;
    DosClose(h);
    last_error = keep;
  }
  return slot;
}

// Gives an open handle a free slot, marked by handle -1, and returns the slot number, which the
// other Buf functions take in place of the handle.
int DosLibrary::BufAttach(int handle) {
  for (int i = 0; i < kSlots; ++i) {
    if (slots_[i].handle != -1) continue;
    slots_[i].buffer.assign(kBlock, 0);
    slots_[i].position = slots_[i].count = 0;
    slots_[i].handle = handle;
    return i;
  }
  last_error = 4;
  return -1;
}

int DosLibrary::BufCheckSlot(int slot) {
  if (slot < 0 || slot >= kSlots || slots_[slot].handle == -1) {
    // 6 is the DOS code for an invalid handle.
    last_error = 6;
    return -1;
  }
  return 0;
}

int DosLibrary::BufRead(int slot, std::span<uint8_t> out) {
  if (BufCheckSlot(slot) < 0) return -1;
  Slot& s = slots_[slot];
  size_t done = 0;
  while (done < out.size()) {
    // Refills when the block is used up. With 30 bytes left and 100 wanted, 30 are copied, a new
    // block is read and 70 come from it.
    if (s.position >= s.count) {
      int got = DosRead(s.handle, s.buffer);
      // An error gives -1 even if some bytes already reached `out`.
      if (got < 0) return -1;
      s.position = 0;
      s.count = static_cast<uint16_t>(got);
      // Zero bytes mean the end of the file; the count returned is then smaller than asked for, or
      // 0.
      if (got == 0) break;
    }
    size_t n = std::min<size_t>(out.size() - done, s.count - s.position);
    std::memcpy(out.data() + done, s.buffer.data() + s.position, n);
    s.position = static_cast<uint16_t>(s.position + n);
    done += n;
  }
  return static_cast<int>(done);
}

int DosLibrary::BufGetc(int slot) {
  uint8_t c = 0;
  int n = BufRead(slot, std::span<uint8_t>(&c, 1));
  // End of file and a read error both give -1; the cast-free byte keeps 0xFF apart as 255.
  return n == 1 ? c : -1;
}

int64_t DosLibrary::BufSeek(int slot, int32_t offset, uint8_t origin) {
  if (BufCheckSlot(slot) < 0) return -1;
  Slot& s = slots_[slot];
  // DOS already stands at the end of the block, ahead of the reader by the unread bytes. At
  // position 100 of 512, a relative seek of +10 has to be sent as 10 - 412 = -402.
  if (origin == 1) offset -= s.count - s.position;
  // The buffered bytes belong to the old position, so they are discarded before the seek.
  s.position = s.count = 0;
  return DosSeek(s.handle, offset, origin);
}

int DosLibrary::BufClose(int slot) {
  if (BufCheckSlot(slot) < 0) return -1;
  int h = slots_[slot].handle;
  // The slot is freed before the close, so it is available again even if DosClose fails.
  BufRelease(slot);
  return DosClose(h);
}

// Frees the slot but leaves the DOS handle open, for a caller that goes on using or closing it
// itself.
void DosLibrary::BufRelease(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  slots_[slot] = Slot{};
}

// --- dates and times

std::string DosLibrary::DateTemplate() const { return kDateTemplates[country_.date_order]; }
std::string DosLibrary::TimeTemplate() const { return kTimeTemplates[country_.clock]; }

std::string DosLibrary::FormatDate(DosDateTime dt) const {
  std::string t = DateTemplate();
  unsigned month = (dt.date >> 5) & 15, day = dt.date & 31, year = 1980 + (dt.date >> 9);
  // The positions are taken before the template is filled in. They stay valid because the month
  // name has the same three characters as "mmm".
  size_t m = t.find("mmm"), d = t.find("dd"), y = t.find("yyyy");
  const char* name = month >= 1 && month <= 12 ? kMonths[month - 1] : "???";
  t.replace(m, 3, name);
  // Days below 10 get a leading blank: 0x1E6F in "mmm dd, yyyy" reads "Mar 15, 1995", the fifth
  // would read "Mar  5, 1995".
  t[d] = day < 10 ? ' ' : static_cast<char>('0' + day / 10 % 10);
  t[d + 1] = static_cast<char>('0' + day % 10);
  for (int i = 3; i >= 0; --i, year /= 10) t[y + i] = static_cast<char>('0' + year % 10);
  return t;
}

std::string DosLibrary::FormatTime(DosDateTime dt) const {
  std::string t = TimeTemplate();
  unsigned hour = dt.time >> 11, minute = (dt.time >> 5) & 63;
  size_t a = t.find('a');
  if (a != std::string::npos) {
    // Noted before the hour is reduced. Hour 0 shows as 12 am, 12 as 12 pm and 13 as 1 pm.
    bool pm = hour >= 12;
    if (hour > 12) hour -= 12;
    if (hour == 0) hour = 12;
    char letter = pm ? 'p' : 'a';
    if (a + 1 >= t.size() || t[a + 1] != 'm') letter = pm ? 'P' : 'A';
    t[a] = letter;
  }
  size_t h = t.find("hh");
  t[h] = hour < 10 ? ' ' : static_cast<char>('0' + hour / 10);
  t[h + 1] = static_cast<char>('0' + hour % 10);
  size_t mm = t.find("mm", h + 2);
  t[mm] = static_cast<char>('0' + minute / 10);
  t[mm + 1] = static_cast<char>('0' + minute % 10);
  return t;
}

// Reads the fields at the template's columns and returns -1 on a bad one; `dt` changes on success
// alone. A month typed as a number is replaced in `text` by its name.
int DosLibrary::ParseDate(DosDateTime& dt, std::string& text) const {
  std::string t = DateTemplate();
  if (text.size() < t.size()) return -1;
  size_t yp = t.find("yyyy"), mp = t.find("mmm"), dp = t.find("dd");
  // Trailing blanks move to the front, and blanks and apostrophes then count as zeros: "95  "
  // becomes "0095".
  std::string y = RightAlignField(text.substr(yp, 4));
  for (char& c : y)
    if (c == ' ' || c == '\'') c = '0';
  for (char c : y)
    if (!IsDigit(c)) return -1;
  int year = std::stoi(y);
  // Two-digit years cover 1980 to 2079: 80 means 1980 and 79 means 2079.
  if (year < 100) year += year < 80 ? 2000 : 1900;
  if (year < 1980 || year > 2099) return -1;
  std::string mfield = text.substr(mp, 3);
  int month = 0;
  // A digit in the field's last column selects the numeric form: "  3" or " 03" is March.
  if (IsDigit(mfield[2])) {
    std::string two = RightAlignField(mfield.substr(1, 2));
    for (char& c : two)
      if (c == ' ') c = '0';
    if (!IsDigit(two[0]) || !IsDigit(two[1])) return -1;
    month = (two[0] - '0') * 10 + (two[1] - '0');
    if (month < 1 || month > 12) return -1;
    text.replace(mp, 3, kMonths[month - 1]);
  } else {
    // Field and names go through the same mapping, so the case in which the month was typed does
    // not matter.
    for (char& c : mfield) c = static_cast<char>(UpperChar(static_cast<uint8_t>(c)));
    for (int i = 0; i < 12; ++i) {
      std::string name = kMonths[i];
      for (char& c : name) c = static_cast<char>(UpperChar(static_cast<uint8_t>(c)));
      if (name == mfield) month = i + 1;
    }
    if (month == 0) return -1;
  }
  std::string d = RightAlignField(text.substr(dp, 2));
  if (!(d[0] == ' ' || (d[0] >= '0' && d[0] <= '3')) || !IsDigit(d[1])) return -1;
  int day = (d[0] == ' ' ? 0 : d[0] - '0') * 10 + (d[1] - '0');
  int days = kDaysPerMonth[month - 1];
  // Within 1980 to 2099 every fourth year is a leap year, 2000 included, so no century rule is
  // needed.
  if (month == 2 && year % 4 == 0) days = 29;
  if (day < 1 || day > days) return -1;
  dt.date = static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
  return 0;
}

int DosLibrary::ParseTime(uint16_t& time, std::string& text) const {
  std::string t = TimeTemplate();
  if (text.size() < t.size()) return -1;
  // The search for the minutes starts behind the hours, as in FormatTime, so both use the same
  // columns.
  size_t hp = t.find("hh"), mp = t.find("mm", hp + 2), ap = t.find('a');
  std::string m = RightAlignField(text.substr(mp, 2));
  for (char& c : m)
    if (c == ' ') c = '0';
  if (m[0] < '0' || m[0] > '5' || !IsDigit(m[1])) return -1;
  int minute = (m[0] - '0') * 10 + (m[1] - '0');
  std::string h = RightAlignField(text.substr(hp, 2));
  if (!(h[0] == ' ' || (h[0] >= '0' && h[0] <= '2')) || !IsDigit(h[1])) return -1;
  int hour = (h[0] == ' ' ? 0 : h[0] - '0') * 10 + (h[1] - '0');
  if (ap != std::string::npos) {
    if (hour < 1 || hour > 12) return -1;
    // 12 becomes 0 before the afternoon adds 12: 12 am gives 0, 12 pm gives 12 and 1 pm gives 13.
    if (hour == 12) hour = 0;
    char a = text[ap];
    if (a == 'P' || a == 'p') hour += 12;
    else if (a != 'A' && a != 'a') return -1;
  } else if (hour > 23) {
    return -1;
  }
  time = static_cast<uint16_t>(hour << 11 | minute << 5);
  return 0;
}

// Fills the packed date and time and returns the seconds since midnight. The return value keeps
// odd seconds, which the packed time rounds down to even ones.
uint32_t DosLibrary::GetDosDateTime(DosDateTime& out) {
  Regs d;
  d.set_ah(0x2A);
  m_.Int(0x21, d);
  Regs t;
  t.set_ah(0x2C);
  m_.Int(0x21, t);
  // An earlier year would go negative in the packed field, so it is raised to 1980.
  unsigned year = d.cx < 1980 ? 1980 : d.cx;
  out.date = static_cast<uint16_t>((year - 1980) << 9 | d.dh() << 5 | d.dl());
  out.time = static_cast<uint16_t>(t.ch() << 11 | t.cl() << 5 | t.dh() / 2);
  return uint32_t{t.ch()} * 3600 + uint32_t{t.cl()} * 60 + t.dh();
}

uint16_t DosLibrary::GetTickCount() {
  Regs r;
  r.set_ah(0x00);
  m_.Int(0x1A, r);
  // The low word of the BIOS tick count, about 18.2 ticks a second; callers must take differences
  // in 16 bits.
  return r.dx;
}

// --- paths, files, printer

int DosLibrary::FileExists(std::string_view path) {
  // Tests by opening, so there are three answers: 1 for a file that opens, 0 for "file not found",
  // and a negative DOS code for other failures, such as -5 when access is denied.
  int h = DosOpen(path, kOpenRead);
  if (h >= 0) {
    DosClose(h);
    return 1;
  }
  if (last_error == 2) return 0;
  return -last_error;
}

int DosLibrary::CurrentDrive() {
  Regs r;
  r.set_ah(0x19);
  m_.Int(0x21, r);
  return r.al();
}

bool DosLibrary::SelectDrive(int drive) {
  Regs r;
  r.set_ah(0x0E);
  r.set_dl(static_cast<uint8_t>(drive));
  m_.Int(0x21, r);
  // Function 0Eh reports no error for a missing drive, so the change is confirmed by reading the
  // drive back.
  return CurrentDrive() == drive;
}

std::string DosLibrary::CurrentDirectory() {
  int drive = CurrentDrive();
  Regs r;
  r.set_ah(0x47);
  r.set_dl(0);
  r.ds = Path(1).seg;
  r.si = Path(1).off;
  m_.mem().Write8(Path(1), 0);
  m_.Int(0x21, r);
  if (r.cf()) return {};
  std::string dir = m_.mem().ReadString(Path(1), 64);
  // Function 47h leaves out the drive and the first backslash: on drive 2 with "FAX" the result is
  // "C:\FAX", and for a root it is "C:\".
  return std::string(1, static_cast<char>('A' + drive)) + ":\\" + dir;
}

int DosLibrary::ChangeDirectory(std::string& path) {
  if (path.empty()) return 0;
  // A root keeps its backslash; any other trailing one goes.
  bool root = path == "\\" || (path.size() == 3 && path[1] == ':' && path[2] == '\\');
  if (!root && path.size() > 1 && path.back() == '\\') path.pop_back();
  int previous = CurrentDrive();
  std::string_view dir = path;
  if (path.size() >= 2 && path[1] == ':') {
    char letter = static_cast<char>(UpperChar(static_cast<uint8_t>(path[0])));
    // 15 is the DOS code for an invalid drive; the previous drive is selected again before it is
    // returned.
    if (letter < 'A' || letter > 'Z' || !SelectDrive(letter - 'A')) {
      SelectDrive(previous);
      return 15;
    }
    dir.remove_prefix(2);
  }
  // After a bare "D:" nothing is left here, and selecting the drive was all there was to do.
  if (!dir.empty()) {
    Regs r;
    r.set_ah(0x3B);
    if (!PutPath(0, dir)) {
      SelectDrive(previous);
      return 3;
    }
    r.ds = Path(0).seg;
    r.dx = Path(0).off;
    critical_flag = 0;
    m_.Int(0x21, r);
    if (r.cf() || critical_flag) {
      critical_flag = 0;
      SelectDrive(previous);
      return 3;
    }
  }
  // On success the caller's path ends in a backslash, ready for a file name to be appended.
  AppendBackslash(path);
  return 0;
}

// Resolves a directory by changing to it, asking DOS for its full name and changing back. The
// process's current directory moves in between, so nothing that depends on it may run during the
// call.
int DosLibrary::NormaliseDirectory(std::string& path) {
  int drive = CurrentDrive();
  std::string remembered = CurrentDirectory();
  int result = ChangeDirectory(path);
  if (result == 0) {
    path = CurrentDirectory();
    if (path.size() >= 64) result = ChangeDirectory(path);
  }
  // A copy, because ChangeDirectory edits the string it is given.
  std::string back = remembered;
  int again = remembered.empty() ? 0 : ChangeDirectory(back);
  SelectDrive(drive);
  return result ? result : again;
}

// Turns typed input into a full path with a name or pattern. On an error the path is emptied and
// the code returned, so callers must not expect their input back.
int DosLibrary::CheckPathName(std::string& path) {
  auto refuse = [&](int code) {
    path.clear();
    return code;
  };
  std::string_view name = FileNamePart(path);
  std::string dir = path.substr(0, path.size() - name.size());
  if (path.size() >= 80 || path.rfind("\\\\", 0) == 0 || name.size() > 13 ||
      (!name.empty() && !IsValidFileName(name)) || HasWildcards(dir))
    return refuse(kErrInvalidFileName);
  // A path that ends at its directory stands for all files in it.
  std::string file = name.empty() ? "*.*" : std::string(name);
  if (dir.empty()) dir = ".";
  // "D:" becomes "D:.", the current directory of that drive.
  if (dir.size() == 2 && dir[1] == ':') dir += ".";
  // "C:\FAX\" loses its last backslash, but "C:\" keeps it: without it, "C:" would mean the
  // drive's current directory and not its root.
  if (dir.size() > 1 && dir.back() == '\\' && dir[dir.size() - 2] != ':') dir.pop_back();
  if (int e = NormaliseDirectory(dir)) return refuse(e);
  AppendBackslash(dir);
  path = dir + file;
  if (HasWildcards(file)) return 0;
  FindRecord found;
  if (DosFindFirst(found, path, 0x10) == 0) {
    // The name turned out to be a directory, so its contents are meant: "C:\FAX" becomes
    // "C:\FAX\*.*".
    if (found.attributes() & 0x10) path += "\\*.*";
    return 0;
  }
  return refuse(3);
}

// Runs the search twice, first to count and check the size, then to fill the list. With no match
// it returns -1, and last_error is what the search left.
int DosLibrary::BuildDirectoryList(std::vector<std::array<uint8_t, kListEntrySize>>& entries,
                                   std::string_view pattern, int list_kind,
                                   std::string_view current_name) {
  entries.clear();
  auto take = [&](const FindRecord& f) {
    return !(list_kind == kListKindFiles && f.name() == current_name);
  };
  size_t found = 0;
  FindRecord f;
  for (int r = DosFindFirst(f, pattern, 0x10); r == 0; r = DosFindNext(f))
    if (take(f)) ++found;
  if (found == 0) return -1;
  size_t count = found + (list_kind == kListKindDirectories ? 1 : 0);
  // One far array, as a 16-bit allocation can hold it.
  if (count * kListEntrySize > 0xFFFF) {
    last_error = kErrOutOfMemory;
    return -1;
  }
  entries.reserve(count);
  // A directory list begins with an extra entry of zeros, which `count` already includes.
  if (list_kind == kListKindDirectories) {
    entries.emplace_back();
    entries.back().fill(0);
    entries.back()[kListEntrySize - 1] = 0xFF;
  }
  // The count also bounds the second pass, so files that appear between the two searches cannot
  // make the list outgrow the checked size.
  for (int r = DosFindFirst(f, pattern, 0x10); r == 0 && entries.size() < count;
       r = DosFindNext(f)) {
    if (!take(f)) continue;
    std::array<uint8_t, kListEntrySize> e{};
    std::copy(f.raw.begin(), f.raw.end(), e.begin());
    e[kListEntrySize - 1] = 0xFF;
    entries.push_back(e);
  }
  return static_cast<int>(entries.size());
}

int DosLibrary::PrinterStatus(char port_letter, char port_digit) {
  if (port_letter != 'p' && port_letter != 'P') return 3;
  Regs r;
  r.set_ah(0x02);
  // The port digits 1 to 4 map to the BIOS numbers 0 to 3; anything else asks for the first
  // printer.
  r.dx = static_cast<uint16_t>(port_digit >= '1' && port_digit <= '4' ? port_digit - '1' : 0);
  m_.Int(0x17, r);
  uint8_t s = r.ah();
  // Several status bits may be set together, so the order decides: out of paper (0x20) before I/O
  // error (0x08) before timeout (0x01).
  if (s & 0x20) return 2;
  if (s & 0x08) return 1;
  if (s & 0x01) return 0;
  return 3;
}

// The result is a view into `path` and ends with the caller's string. "C:\FAX\A.TXT" gives
// "A.TXT"; a path ending in a separator gives an empty view.
std::string_view FileNamePart(std::string_view path) {
  size_t cut = path.find_last_of("\\/:");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool HasWildcards(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

void AppendBackslash(std::string& path) {
  if (path.empty() || path.back() != '\\') path.push_back('\\');
}

// Checks a name of up to 8 characters with an optional extension of up to 3. '*' and '?' pass, so
// CheckPathName can accept patterns.
bool IsValidFileName(std::string_view name) {
  auto ok_char = [](char c) {
    auto u = static_cast<unsigned char>(c);
    if (u <= ' ') return false;
    return std::string_view("\"./\\[]:|<>+=;,").find(c) == std::string_view::npos;
  };
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  if (base.empty() || base.size() > 8) return false;
  for (char c : base)
    if (!ok_char(c)) return false;
  if (dot == std::string_view::npos) return true;
  // Split at the first dot, so a second one lands in the extension and is refused there; a name
  // ending in a dot fails as an empty extension.
  std::string_view ext = name.substr(dot + 1);
  if (ext.empty() || ext.size() > 3) return false;
  for (char c : ext)
    if (!ok_char(c)) return false;
  return true;
}

std::string TrimTrailingSpaces(std::string_view s) {
  size_t end = s.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string() : std::string(s.substr(0, end + 1));
}

// The width stays the same: "5 " becomes " 5", which lets the parsers read the last digit at a
// fixed place.
std::string RightAlignField(std::string_view field) {
  std::string t = TrimTrailingSpaces(field);
  return std::string(field.size() - t.size(), ' ') + t;
}

// Sorts `count` records of `size` bytes in place, ascending by `compare`. Equal records may change
// their order. Records are moved as raw bytes, so they must be plain data; an array too small for
// them is left unsorted.
void HeapSort(std::span<uint8_t> array, size_t count, size_t size,
              const std::function<int(const uint8_t*, const uint8_t*)>& compare) {
  if (count < 2 || size == 0 || array.size() < count * size) return;
  std::vector<uint8_t> tmp(size);
  auto at = [&](size_t i) { return array.data() + (i - 1) * size; };  // 1-based heap
  auto swap = [&](size_t a, size_t b) {
    std::memcpy(tmp.data(), at(a), size);
    std::memcpy(at(a), at(b), size);
    std::memcpy(at(b), tmp.data(), size);
  };
  auto sift = [&](size_t i, size_t n) {
    for (;;) {
      size_t child = 2 * i;
      if (child > n) return;
      // The larger child is chosen, so that after the swap the parent is not below either of them.
      if (child + 1 <= n && compare(at(child + 1), at(child)) > 0) ++child;
      if (compare(at(child), at(i)) <= 0) return;
      swap(i, child);
      i = child;
    }
  };
  // Starts at the last record that has a child. `i` is unsigned, and the loop ends when it reaches
  // 0.
  for (size_t i = count / 2; i >= 1; --i) sift(i, count);
  for (size_t n = count; n > 1; --n) {
    // The largest remaining record goes to the end of the range, and the heap is repaired over the
    // records before it.
    swap(1, n);
    sift(1, n - 1);
  }
}

}  // namespace fax
