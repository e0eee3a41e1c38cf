/*
 * Carries out file operations by loading registers for INT 21h and passing them to Call, which
 * applies the call limit, tests the critical-error flag and records the error. Paths, find results
 * and data use separate parts of the scratch area, so SetScratch must come before the first
 * operation. The process and DTA switches, the extended error and the country table bypass Call
 * and leave last_error alone.
 */
#include "manager/dos_files.h"

#include <algorithm>

namespace manager {

namespace {
constexpr uint8_t kErrInvalidData = 13;
constexpr uint8_t kErrDiskFull = 8;
constexpr uint8_t kErrGeneralFailure = 31;
constexpr uint8_t kErrFailOnInt24 = 0x53;
// 127 characters and the closing zero fill one 80h-byte path buffer.
constexpr uint16_t kMaxPath = 0x7F;
}  // namespace

// Below DOS 3 the sharing bits are dropped and the access bits kept: control goes from 22h to 02h.
void OpenModes::ForVersion(uint8_t major) {
  if (major >= 3) {
    *this = OpenModes{};
    return;
  }
  // DOS 2.x knows no sharing modes.
  control = 0x02;
  index = 0x02;
  caller = 0x00;
  rebuild = 0x00;
  write_only = 0x01;
  read_only = 0x00;
}

uint16_t DosFiles::Call(Regs& r) {
  ++calls_made;
  // At zero DOS is not reached at all, so nothing more changes on the disk. A negative count is
  // never lowered.
  if (calls_left == 0) {
    last_error = kErrGeneralFailure;
    return last_error;
  }
  if (calls_left > 0) --calls_left;
  m_.Int(0x21, r);
  uint16_t err = r.cf() ? r.ax : 0;
  if (critical_flag) {
    // Whatever DOS answered, the operation met a critical error.
    critical_flag = 0;
    last_error = critical_number ? critical_number : kErrGeneralFailure;
    return last_error;
  }
  if (!err) return 0;
  uint8_t e = static_cast<uint8_t>(err);
  // If the extended error is 53h, the number kept by the INT 24h routines replaces the general
  // answer: AX 5 with number 2 is recorded as 2.
  if (dos_major_ >= 3) {
    Regs x;
    x.ax = 0x5900;
    x.bx = 0;
    m_.Int(0x21, x);
    if (x.ax == kErrFailOnInt24 && critical_number) e = critical_number;
  }
  last_error = e ? e : kErrGeneralFailure;
  return last_error;
}

bool DosFiles::PutPath(int n, std::string_view path) {
  // DOS would end the path at an embedded zero and act on another name.
  if (path.size() > kMaxPath || path.find('\0') != std::string_view::npos) {
    last_error = 3;  // path not found: too long to be a DOS path
    return false;
  }
  return m_.mem().WriteString(PathBuffer(n), path);
}

int DosFiles::Open(std::string_view path, uint16_t mode) {
  if (!PutPath(0, path)) return -1;
  Regs r;
  r.ax = static_cast<uint16_t>(0x3D00 | (mode & 0xFF));
  r.ds = PathBuffer(0).seg;
  r.dx = PathBuffer(0).off;
  uint16_t err = Call(r);
  // Only error 2 leads to function 3Ch, which would empty an existing file. It takes no sharing
  // mode, hence the close and second open.
  if (err == 2 && (mode & kOpenCreate)) {
    Regs c;
    c.ax = 0x3C00;
    c.cx = 0;
    c.ds = PathBuffer(0).seg;
    c.dx = PathBuffer(0).off;
    if (Call(c)) return -1;
    if (Close(c.ax) < 0) return -1;
    r = Regs{};
    r.ax = static_cast<uint16_t>(0x3D00 | (mode & 0xFF));
    r.ds = PathBuffer(0).seg;
    r.dx = PathBuffer(0).off;
    err = Call(r);
  }
  if (err) return -1;
  int h = r.ax;
  // A write of zero bytes cuts the file at the current position, which is 0 right after the open.
  if (mode & kOpenTruncate) {
    Regs w;
    w.ax = 0x4000;
    w.bx = static_cast<uint16_t>(h);
    w.cx = 0;
    w.ds = Io().seg;
    w.dx = Io().off;
    if (Call(w)) {
      Close(h);
      return -1;
    }
  }
  return h;
}

// DOS puts a new handle in the current process's table, so the PSP is switched around Open, and
// back even when Open fails.
int DosFiles::OpenAsCaller(std::string_view path, uint16_t mode, uint16_t caller_psp,
                           uint16_t own_psp) {
  bool was_if = m_.IF();
  Regs p;
  p.ax = 0x5000;
  p.bx = caller_psp;
  m_.Int(0x21, p);
  int h = Open(path, mode);
  p = Regs{};
  p.ax = 0x5000;
  p.bx = own_psp;
  m_.Int(0x21, p);
  if (was_if) m_.Sti(); else m_.Cli();
  return h;
}

int DosFiles::Close(int h) {
  Regs r;
  r.ax = 0x3E00;
  r.bx = static_cast<uint16_t>(h);
  return Call(r) ? -1 : 0;
}

// 5000 bytes take reads of 2048, 2048 and 904. A short read ends the loop and returns the count so
// far, not -1.
int DosFiles::Read(int h, std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    uint16_t n = static_cast<uint16_t>(std::min<size_t>(kIoChunk, out.size() - done));
    Regs r;
    r.ax = 0x3F00;
    r.bx = static_cast<uint16_t>(h);
    r.cx = n;
    r.ds = Io().seg;
    r.dx = Io().off;
    if (Call(r)) return -1;
    uint16_t got = std::min(r.ax, n);
    m_.mem().Read(Io(), out.subspan(done, got));
    done += got;
    if (got < n) {
      last_error = kErrInvalidData;
      break;
    }
  }
  return static_cast<int>(done);
}

int DosFiles::Write(int h, std::span<const uint8_t> in) {
  size_t done = 0;
  // Runs at least once, so an empty span still issues a zero-length write, which sets the file's
  // end at the current position.
  do {
    uint16_t n = static_cast<uint16_t>(std::min<size_t>(kIoChunk, in.size() - done));
    m_.mem().Write(Io(), in.subspan(done, n));
    Regs r;
    r.ax = 0x4000;
    r.bx = static_cast<uint16_t>(h);
    r.cx = n;
    r.ds = Io().seg;
    r.dx = Io().off;
    if (Call(r)) return -1;
    uint16_t put = std::min(r.ax, n);
    done += put;
    if (put < n) {
      last_error = kErrDiskFull;
      break;
    }
  } while (done < in.size());
  return static_cast<int>(done);
}

int DosFiles::ReadExact(int h, std::span<uint8_t> out) {
  int n = Read(h, out);
  return n == static_cast<int>(out.size()) ? 0 : -1;
}

int DosFiles::WriteExact(int h, std::span<const uint8_t> in) {
  int n = Write(h, in);
  return n == static_cast<int>(in.size()) ? 0 : -1;
}

// The offset is split by bits, so -2 goes as FFFFh:FFFEh. The 64-bit result keeps -1 apart from
// any 32-bit position.
int64_t DosFiles::Seek(int h, int32_t offset, uint8_t method) {
  Regs r;
  r.ax = static_cast<uint16_t>(0x4200 | method);
  r.bx = static_cast<uint16_t>(h);
  r.cx = static_cast<uint16_t>(static_cast<uint32_t>(offset) >> 16);
  r.dx = static_cast<uint16_t>(offset);
  if (Call(r)) return -1;
  return (int64_t{r.dx} << 16) | r.ax;
}

int64_t DosFiles::FileTime(int h) {
  Regs r;
  r.ax = 0x5700;
  r.bx = static_cast<uint16_t>(h);
  if (Call(r)) return -1;
  return (int64_t{r.dx} << 16) | r.cx;
}

int DosFiles::SetFileTime(int h, uint32_t date_time) {
  Regs r;
  r.ax = 0x5701;
  r.bx = static_cast<uint16_t>(h);
  r.cx = static_cast<uint16_t>(date_time);
  r.dx = static_cast<uint16_t>(date_time >> 16);
  return Call(r) ? -1 : 0;
}

int DosFiles::CopyFileTime(int from, int to) {
  int64_t t = FileTime(from);
  if (t < 0) return -1;
  return SetFileTime(to, static_cast<uint32_t>(t));
}

// Before DOS 3.30 there is no function 68h, so the file is closed to write it out and reopened at
// the saved position. Callers must go on with the returned handle; after -1 the old one may be
// closed. A mode with kOpenTruncate would empty the file here.
int DosFiles::Commit(int h, std::string_view path, uint16_t mode) {
  if (dos_major_ > 3 || (dos_major_ == 3 && dos_minor_ >= 30)) {
    Regs r;
    r.ax = 0x6800;
    r.bx = static_cast<uint16_t>(h);
    return Call(r) ? -1 : h;
  }
  int64_t pos = Seek(h, 0, 1);
  if (pos < 0 || Close(h) < 0) return -1;
  int n = Open(path, mode);
  if (n < 0) return -1;
  if (Seek(n, static_cast<int32_t>(pos), 0) < 0) {
    Close(n);
    return -1;
  }
  return n;
}

FoundFile DosFiles::DecodeDta() const {
  FoundFile f;
  const auto& mem = m_.mem();
  f.attributes = mem.Read8(Dta() + 21);
  f.time = mem.Read16(Dta() + 22);
  f.date = mem.Read16(Dta() + 24);
  f.size = mem.Read32(Dta() + 26);
  f.name = mem.ReadString(Dta() + 30, 13);
  return f;
}

// Runs one find call with QSERVE's own DTA current, then gives the caller's DTA back.
int DosFiles::FindWithOwnDta(Regs& r, FoundFile& out) {
  Regs g;
  g.ax = 0x2F00;
  m_.Int(0x21, g);
  Regs s;
  s.ax = 0x1A00;
  s.ds = Dta().seg;
  s.dx = Dta().off;
  m_.Int(0x21, s);
  uint16_t err = Call(r);
  // Done before the error is tested, so a failed find restores the DTA too.
  Regs back;
  back.ax = 0x1A00;
  back.ds = g.es;
  back.dx = g.bx;
  m_.Int(0x21, back);
  if (err) return -1;
  out = DecodeDta();
  return 0;
}

int DosFiles::FindFirst(std::string_view pattern, uint16_t attributes, FoundFile& out) {
  if (!PutPath(1, pattern)) return -1;
  Regs r;
  r.ax = 0x4E00;
  r.cx = attributes;
  r.ds = PathBuffer(1).seg;
  r.dx = PathBuffer(1).off;
  return FindWithOwnDta(r, out);
}

// DOS keeps the search state in the DTA, so this continues the latest FindFirst; a search started
// in between replaces it.
int DosFiles::FindNext(FoundFile& out) {
  Regs r;
  r.ax = 0x4F00;
  return FindWithOwnDta(r, out);
}

std::vector<std::string> DosFiles::FindAll(std::string_view pattern) {
  std::vector<std::string> names;
  FoundFile f;
  // Attribute 0 leaves out directories, hidden and system files. Any failed find ends the list.
  for (int r = FindFirst(pattern, 0, f); r == 0 && names.size() < 0x10000; r = FindNext(f))
    names.push_back(f.name);
  return names;
}

int DosFiles::Attributes(std::string_view path) {
  if (!PutPath(0, path)) return -1;
  Regs r;
  r.ax = 0x4300;
  r.ds = PathBuffer(0).seg;
  r.dx = PathBuffer(0).off;
  if (Call(r)) return -1;
  return r.cx;
}

// Both paths are needed at once, hence two buffers. DOS cannot rename across drives.
int DosFiles::Rename(std::string_view from, std::string_view to) {
  if (!PutPath(0, from) || !PutPath(1, to)) return -1;
  Regs r;
  r.ax = 0x5600;
  r.ds = PathBuffer(0).seg;
  r.dx = PathBuffer(0).off;
  r.es = PathBuffer(1).seg;
  r.di = PathBuffer(1).off;
  return Call(r) ? -1 : 0;
}

int DosFiles::Delete(std::string_view path) {
  if (!PutPath(0, path)) return -1;
  Regs r;
  r.ax = 0x4100;
  r.ds = PathBuffer(0).seg;
  r.dx = PathBuffer(0).off;
  return Call(r) ? -1 : 0;
}

void DosFiles::LoadCountry() {
  have_upper_ = false;
  if (!(dos_major_ > 3 || (dos_major_ == 3 && dos_minor_ >= 30))) return;
  Regs r;
  r.ax = 0x6504;
  r.bx = 0xFFFF;
  r.dx = 0xFFFF;
  r.cx = 5;
  r.es = Io().seg;
  r.di = Io().off;
  m_.Int(0x21, r);
  if (r.cf()) return;
  // The answer is one id byte and a far pointer. The table opens with a length word, so its
  // entries start at offset 2.
  FarPtr table = m_.mem().ReadFar(Io() + 1);
  if (m_.mem().Read16(table) < 128) return;
  for (int i = 0; i < 128; ++i) upper_[i] = m_.mem().Read8(table + static_cast<uint16_t>(2 + i));
  have_upper_ = true;
}

// Byte 84h takes entry 4 of the table; without a table it stays as it is.
void DosFiles::UpperCase(std::string& text) const {
  for (char& ch : text) {
    uint8_t c = static_cast<uint8_t>(ch);
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 32);
    else if (c >= 0x80 && have_upper_) c = upper_[c - 0x80];
    ch = static_cast<char>(c);
  }
}

}  // namespace manager
