/*
 * Turns calls into DOS and BIOS interrupts: a wrapper loads a register set, issues the interrupt
 * and reads the carry flag or a result register. The scratch buffer is split into a path area, the
 * DTA and a data area, and what lies in an area holds just until the next call that uses it. The
 * file routines at the end are built on the raw calls and turn their error numbers into a box and
 * a plain false. A search lives in the DTA between FindFirst and FindNext, so searches cannot be
 * nested.
 */
#include "setup/dos.h"

#include <algorithm>

#include "platform/dos/client_io.h"

namespace setup {

namespace {
constexpr uint16_t kDtaOffset = 0x100;  // the DTA sits behind the path in the scratch buffer
constexpr uint16_t kPathBytes = 0x100;
constexpr uint16_t kDataOffset = 0x180;  // data moves use the rest (in pieces)
// 512 - 384 leaves 128 bytes a piece. The DTA has the 128 bytes before that, more than its 43-byte
// record needs, so reading or writing a file between FindFirst and FindNext does not disturb the
// search.
constexpr uint16_t kDataBytes = kScratchBytes - kDataOffset;
}  // namespace

// Cuts a path to 255 characters, which leaves a byte for the terminating zero. The returned
// pointer is good until the next PutPath, which writes to the same place.
FarPtr DosCalls::PutPath(std::string_view path) {
  m_.mem().WriteString(scratch_, path.substr(0, kPathBytes - 1));
  return scratch_;
}

uint16_t DosCalls::Open(std::string_view path, uint8_t mode, uint16_t& handle) {
  FarPtr p = PutPath(path);
  Regs r;
  r.ax = static_cast<uint16_t>(0x3D00 | mode);
  r.ds = p.seg;
  r.dx = p.off;
  m_.Int(0x21, r);
  if (r.cf()) return r.ax;
  handle = r.ax;
  return 0;
}

uint16_t DosCalls::Create(std::string_view path, uint16_t& handle) {
  FarPtr p = PutPath(path);
  Regs r;
  r.set_ah(0x3C);
  r.cx = 0;
  r.ds = p.seg;
  r.dx = p.off;
  m_.Int(0x21, r);
  if (r.cf()) return r.ax;
  handle = r.ax;
  return 0;
}

// Moves the data through the scratch buffer in pieces of up to 128 bytes. `done` is set on failure
// too, so a caller can tell how much arrived before the error.
uint16_t DosCalls::Read(uint16_t handle, std::span<uint8_t> out, uint16_t& done) {
  platform::PieceTransfer t = platform::ReadInPieces(m_, handle, FarAdd(scratch_, kDataOffset), kDataBytes, out,
                                 [this](Regs& r) { return Issue21(r); });
  done = static_cast<uint16_t>(t.done);
  return t.failed ? t.regs.ax : 0;
}

uint16_t DosCalls::Write(uint16_t handle, std::string_view data, uint16_t& done) {
  done = 0;
  // To DOS a write of zero bytes means setting the file's length to the current position, so empty
  // data makes no call at all.
  if (data.empty()) return 0;
  platform::PieceTransfer t = platform::WriteInPieces(
      m_, handle, FarAdd(scratch_, kDataOffset), kDataBytes,
      std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
      [this](Regs& r) { return Issue21(r); });
  done = static_cast<uint16_t>(t.done);
  return t.failed ? t.regs.ax : 0;
}

// The step the piece transfers call back for each interrupt: false reports a failure, and the
// error number stays in AX for Read and Write to return.
bool DosCalls::Issue21(Regs& r) {
  m_.Int(0x21, r);
  return !r.cf();
}

uint16_t DosCalls::Close(uint16_t handle) {
  Regs r;
  r.set_ah(0x3E);
  r.bx = handle;
  m_.Int(0x21, r);
  return r.cf() ? r.ax : 0;
}

uint16_t DosCalls::Seek(uint16_t handle, uint32_t position) {
  Regs r;
  r.ax = 0x4200;
  r.bx = handle;
  r.cx = static_cast<uint16_t>(position >> 16);
  r.dx = static_cast<uint16_t>(position);
  m_.Int(0x21, r);
  return r.cf() ? r.ax : 0;
}

uint16_t DosCalls::FileSize(uint16_t handle, uint32_t& size) {
  Regs r;
  r.ax = 0x4202;
  r.bx = handle;
  r.cx = 0;
  r.dx = 0;
  m_.Int(0x21, r);
  if (r.cf()) return r.ax;
  size = r.ax | (static_cast<uint32_t>(r.dx) << 16);
  return 0;
}

uint16_t DosCalls::Rename(std::string_view from, std::string_view to) {
  FarPtr p = PutPath(from);
  // DOS needs both names at once and PutPath has room for one, so the new name goes into the data
  // area, cut to 127 characters.
  FarPtr q = FarAdd(scratch_, kDataOffset);
  m_.mem().WriteString(q, to.substr(0, kDataBytes - 1));
  Regs r;
  r.set_ah(0x56);
  r.ds = p.seg;
  r.dx = p.off;
  r.es = q.seg;
  r.di = q.off;
  m_.Int(0x21, r);
  return r.cf() ? r.ax : 0;
}

uint16_t DosCalls::Attributes(std::string_view path, uint8_t& attributes) {
  FarPtr p = PutPath(path);
  Regs r;
  r.ax = 0x4300;
  r.ds = p.seg;
  r.dx = p.off;
  m_.Int(0x21, r);
  if (r.cf()) return r.ax;
  attributes = static_cast<uint8_t>(r.cx);
  return 0;
}

bool DosCalls::FreeSpace(char drive_letter, uint32_t& free_bytes, uint32_t& cluster_bytes) {
  Regs r;
  r.set_ah(0x36);
  // Clearing bit 5 makes the letter upper case, and DOS counts from 1 here, since 0 would mean the
  // current drive: 'c' becomes 3.
  r.set_dl(static_cast<uint8_t>((drive_letter & ~0x20) - 'A' + 1));
  m_.Int(0x21, r);
  if (r.ax == 0xFFFF) return false;
  // AX is sectors a cluster, CX bytes a sector and BX free clusters: 4 x 512 gives 2048-byte
  // clusters, and 10000 of them free give 20,480,000 bytes.
  cluster_bytes = static_cast<uint32_t>(r.ax) * r.cx;
  free_bytes = cluster_bytes * r.bx;
  return true;
}

char DosCalls::BootDrive() {
  Regs r;
  r.ax = 0x3305;
  // DL is cleared first so that a DOS without this call, which leaves it alone, falls outside 1-26
  // and gives 'C'.
  r.set_dl(0);
  m_.Int(0x21, r);
  return r.dl() >= 1 && r.dl() <= 26 ? static_cast<char>('A' + r.dl() - 1) : 'C';
}

namespace {
uint16_t PathCall(Machine& m, uint8_t ah, FarPtr p) {
  Regs r;
  r.set_ah(ah);
  r.ds = p.seg;
  r.dx = p.off;
  m.Int(0x21, r);
  return r.cf() ? r.ax : 0;
}
}  // namespace

uint16_t DosCalls::Delete(std::string_view path) { return PathCall(m_, 0x41, PutPath(path)); }
uint16_t DosCalls::RemoveDir(std::string_view path) { return PathCall(m_, 0x3A, PutPath(path)); }
uint16_t DosCalls::MakeDir(std::string_view path) { return PathCall(m_, 0x39, PutPath(path)); }
uint16_t DosCalls::ChDir(std::string_view path) { return PathCall(m_, 0x3B, PutPath(path)); }

void DosCalls::ReadDta(FindRecord& out) {
  FarPtr dta = FarAdd(scratch_, kDtaOffset);
  // The first 21 bytes of the record are DOS's own search state; behind them come the attribute,
  // the size as two words at 26 and 28, and the zero-terminated 8.3 name at 30.
  out.attributes = m_.mem().Read8(FarAdd(dta, 21));
  out.size = m_.mem().Read16(FarAdd(dta, 26)) | (uint32_t{m_.mem().Read16(FarAdd(dta, 28))} << 16);
  out.name = m_.mem().ReadString(FarAdd(dta, 30), 13);
}

uint16_t DosCalls::FindFirst(std::string_view pattern, uint16_t attributes, FindRecord& out) {
  // The DTA address has to be set before the search starts, because DOS writes the record there
  // and FindNext continues from it.
  FarPtr dta = FarAdd(scratch_, kDtaOffset);
  Regs r;
  r.set_ah(0x1A);
  r.ds = dta.seg;
  r.dx = dta.off;
  m_.Int(0x21, r);
  FarPtr p = PutPath(pattern);
  r = {};
  r.set_ah(0x4E);
  r.cx = attributes;
  r.ds = p.seg;
  r.dx = p.off;
  m_.Int(0x21, r);
  if (r.cf()) return r.ax;
  ReadDta(out);
  return 0;
}

// Takes no pattern: DOS goes on from the state in the DTA. A FindFirst in between, also one made
// through FileExists, replaces that state.
uint16_t DosCalls::FindNext(FindRecord& out) {
  Regs r;
  r.set_ah(0x4F);
  m_.Int(0x21, r);
  if (r.cf()) return r.ax;
  ReadDta(out);
  return 0;
}

bool DosCalls::SelectDrive(uint8_t drive) {
  Regs r;
  r.set_ah(0x0E);
  r.set_dl(drive);
  m_.Int(0x21, r);
  // DOS reports no error for a drive it lacks, so asking for the current drive afterwards is the
  // test.
  return CurrentDrive() == drive;
}

uint8_t DosCalls::CurrentDrive() {
  Regs r;
  r.set_ah(0x19);
  m_.Int(0x21, r);
  return r.al();
}

bool DosCalls::CurrentDirectory(std::string& out) {
  uint8_t drive = CurrentDrive();
  Regs r;
  r.set_ah(0x47);
  r.set_dl(0);
  r.ds = scratch_.seg;
  r.si = scratch_.off;
  m_.Int(0x21, r);
  if (r.cf()) return false;
  // DOS gives the directory without drive and leading backslash, so both are put in front; in a
  // root the text is empty and the result is just "C:\".
  out = std::string(1, static_cast<char>('A' + drive)) + ":\\" + m_.mem().ReadString(scratch_, 64);
  return true;
}

int DosCalls::DriveRemovable(uint8_t letter) {
  Regs r;
  r.ax = 0x4408;
  r.set_bl(static_cast<uint8_t>((letter & ~0x20) - 'A' + 1));
  m_.Int(0x21, r);
  if (r.cf()) return -1;
  return r.ax == 0 ? 1 : 0;
}

int DosCalls::DeviceInfo(uint16_t handle) {
  Regs r;
  r.ax = 0x4400;
  r.bx = handle;
  m_.Int(0x21, r);
  return r.cf() ? -1 : r.dx;
}

uint16_t DosCalls::SetDeviceInfo(uint16_t handle, uint16_t word) {
  Regs r;
  r.ax = 0x4401;
  r.bx = handle;
  // DOS wants DH zero in this call, so the high byte of a word obtained from DeviceInfo is masked
  // off.
  r.dx = static_cast<uint16_t>(word & 0xFF);
  m_.Int(0x21, r);
  return r.cf() ? r.ax : 0;
}

uint16_t DosCalls::IoctlWrite(uint16_t handle, std::span<const uint8_t> data, uint16_t& done) {
  FarPtr buf = FarAdd(scratch_, kDataOffset);
  size_t n = std::min<size_t>(data.size(), kDataBytes);
  m_.mem().Write(buf, data.first(n));
  Regs r;
  r.ax = 0x4403;
  r.bx = handle;
  r.cx = static_cast<uint16_t>(n);
  r.ds = buf.seg;
  r.dx = buf.off;
  m_.Int(0x21, r);
  done = r.cf() ? 0 : r.ax;
  return r.cf() ? r.ax : 0;
}

uint16_t DosCalls::IoctlRead(uint16_t handle, std::span<uint8_t> out, uint16_t& done) {
  FarPtr buf = FarAdd(scratch_, kDataOffset);
  size_t n = std::min<size_t>(out.size(), kDataBytes);
  m_.mem().Write(buf, std::span<const uint8_t>(out.data(), n));  // pre-filled as the caller has it
  Regs r;
  r.ax = 0x4402;
  r.bx = handle;
  r.cx = static_cast<uint16_t>(n);
  r.ds = buf.seg;
  r.dx = buf.off;
  m_.Int(0x21, r);
  done = r.cf() ? 0 : std::min<uint16_t>(r.ax, static_cast<uint16_t>(n));
  // The whole piece is copied back, even after an error. Because the buffer was filled from `out`
  // beforehand, bytes the driver did not write return unchanged.
  m_.mem().Read(buf, out.first(n));
  return r.cf() ? r.ax : 0;
}

uint16_t DosCalls::Allocate(uint32_t bytes) {
  Regs r;
  r.set_ah(0x48);
  // Rounds up to 16-byte paragraphs: 512 bytes take 32, 513 take 33. A request too large for BX is
  // capped at FFFFh, which DOS cannot supply.
  r.bx = static_cast<uint16_t>(std::min<uint32_t>((bytes + 15) / 16, 0xFFFF));
  m_.Int(0x21, r);
  return r.cf() ? 0 : r.ax;
}

void DosCalls::Free(uint16_t segment) {
  if (!segment) return;
  Regs r;
  r.set_ah(0x49);
  r.es = segment;
  m_.Int(0x21, r);
}

FarPtr DosCalls::GetVector(uint8_t n) {
  Regs r;
  r.set_ah(0x35);
  r.set_al(n);
  m_.Int(0x21, r);
  return FarPtr{r.es, r.bx};
}

void DosCalls::SetVector(uint8_t n, FarPtr p) {
  Regs r;
  r.set_ah(0x25);
  r.set_al(n);
  r.ds = p.seg;
  r.dx = p.off;
  m_.Int(0x21, r);
}

void DosCalls::Version(uint8_t& major, uint8_t& minor) {
  Regs r;
  r.set_ah(0x30);
  m_.Int(0x21, r);
  major = r.al();
  minor = r.ah();
}

void DosCalls::Date(uint16_t& year, uint8_t& month, uint8_t& day) {
  Regs r;
  r.set_ah(0x2A);
  m_.Int(0x21, r);
  year = r.cx;
  month = r.dh();
  day = r.dl();
}

uint32_t DosCalls::TimeHundredths() {
  Regs r;
  r.set_ah(0x2C);
  m_.Int(0x21, r);
  // 01:02:03.04 gives ((60 + 2) x 60 + 3) x 100 + 4 = 372304; the value starts again from 0 at
  // midnight.
  return ((r.ch() * 60u + r.cl()) * 60u + r.dh()) * 100u + r.dl();
}

uint32_t DosCalls::Ticks() {
  Regs r;
  r.set_ah(0x00);
  m_.Int(0x1A, r);
  return (uint32_t{r.cx} << 16) | r.dx;
}

// The first tick may already be partly over, so the wait can be up to a tick short. When the
// counter falls back to 0 at midnight, the unsigned difference turns huge and the wait ends early
// instead of lasting for hours.
void DosCalls::WaitTicks(uint32_t n) {
  uint32_t start = Ticks();
  while (Ticks() - start < n) m_.Yield(5 * platform::kMillisecond);
}

bool DosCalls::DiskReadable(uint8_t unit) {
  Regs r;
  r.set_ah(0x00);
  r.set_dl(unit);
  m_.Int(0x13, r);
  uint16_t seg = Allocate(512);
  if (!seg) return true;  // cannot tell: take it as there
  r = {};
  r.ax = 0x0201;
  r.cx = 0x0001;
  r.dx = unit;
  r.es = seg;
  r.bx = 0;
  m_.Int(0x13, r);
  Free(seg);
  // Just the time-out code 80h counts as no diskette; another error, such as an unformatted disk
  // gives, still means that one is in the drive.
  return !(r.cf() && r.ah() == 0x80);
}

bool DosCalls::SystemConfiguration(uint8_t out[6]) {
  Regs r;
  r.set_ah(0xC0);
  m_.Int(0x15, r);
  if (r.cf() || r.ah() != 0) return false;
  for (uint16_t i = 0; i < 6; ++i) out[i] = m_.mem().Read8(FarPtr{r.es, static_cast<uint16_t>(r.bx + i)});
  return true;
}

bool DosCalls::ManagerFaxDirectory(std::string& out) {
  constexpr uint8_t kMultiplex = 0xCB;
  constexpr uint16_t kDirectoryWidth = 68;
  Regs r;
  r.set_ah(kMultiplex);
  r.set_al(0x00);
  m_.Int(0x2F, r);
  if (r.al() != 0xFF) return false;
  // The block goes into the second half of the scratch buffer, cleared first: a manager that
  // fills less leaves no stale bytes behind.
  FarPtr block = scratch_ + 256;
  // This half of the buffer also holds the DTA and the data area, so a search in progress cannot
  // be continued after this call.
  for (uint16_t i = 0; i < 256; ++i) m_.mem().Write8(block + i, 0);
  r = {};
  r.set_ah(kMultiplex);
  r.set_al(0x0E);
  r.ds = block.seg;
  r.dx = block.off;
  m_.Int(0x2F, r);
  if (r.ax != 0) return false;
  // The directory field is 68 bytes: what a foreign manager leaves unterminated is cut there,
  // and a text with bytes no path holds is no answer.
  out.clear();
  for (uint16_t i = 0; i < kDirectoryWidth - 1; ++i) {
    uint8_t c = m_.mem().Read8(block + i);
    if (c == 0) break;
    // The range also refuses a space, not just control and 8-bit characters.
    if (c < 0x21 || c > 0x7E) return false;
    out.push_back(static_cast<char>(c));
  }
  if (out.size() < 3 || out[1] != ':') return false;
  if (out.back() != '\\') out.push_back('\\');
  return true;
}

void DosCalls::IgnoreCtrlC(platform::ThunkArea& area) {
  // Returning with carry clear tells DOS to carry on with the program instead of ending it.
  // Without a thunk the old vector stays in place.
  FarPtr h = m_.AllocThunk(area, [](Regs& r) { r.set_cf(false); }, "setup ctrl-c");
  if (!h.IsNull()) SetVector(0x23, h);
}

// --- file routines

bool DosCalls::ChangeDirectory(std::string_view path, bool report) {
  std::string p(path);
  if (p.size() >= 2 && p[1] == ':') {
    // The drive is selected first, since changing the directory on another drive does not make
    // that drive current.
    uint8_t drive = static_cast<uint8_t>((p[0] & ~0x20) - 'A');
    if (!SelectDrive(drive)) {
      if (report)
        ui_.Message("ERROR: DRIVE DOESN'T EXIST.\r\n\nDrive '\xFF\x01' doesn't exist.  Specify an "
                    "existing drive letter.",
                    {p.substr(0, 1)});
      return false;
    }
  }
  if (p.size() > 1 && p.back() == '\\' && !(p.size() == 3 && p[1] == ':')) p.pop_back();
  if (uint16_t e = ChDir(p)) {
    if (report) ui_.DosErrorBox(e, "Change Directory", p);
    return false;
  }
  CurrentDirectory(cwd_);
  return true;
}

bool DosCalls::MakeDirectoryPath(std::string_view path) {
  std::string p(path);
  size_t start = 0;
  if (p.size() >= 3 && p[1] == ':' && p[2] == '\\') {
    uint8_t drive = static_cast<uint8_t>((p[0] & ~0x20) - 'A');
    uint8_t keep = CurrentDrive();
    // Selecting the drive is the existence test, so the drive that was current is put back at
    // once, whatever the outcome.
    bool exists = SelectDrive(drive);
    SelectDrive(keep);
    if (!exists) {
      ui_.Message("ERROR: DRIVE DOESN'T EXIST.\r\n\nDrive '\xFF\x01' doesn't exist.  Specify an "
                  "existing drive letter.",
                  {p.substr(0, 1)});
      return false;
    }
    start = 3;
  }
  // DOS makes one level a call, so the path is built from the top: C:\A\B makes C:\A, then C:\A\B.
  // A trailing backslash adds no empty level.
  while (start < p.size()) {
    size_t end = p.find('\\', start);
    if (end == std::string::npos) end = p.size();
    std::string level = p.substr(0, end);
    uint16_t e = MakeDir(level);
    if (e && e != 5) {  // 5: it is there already
      ui_.DosErrorBox(e, "Make Directory", level);
      return false;
    }
    start = end + 1;
  }
  return true;
}

bool DosCalls::FileExists(std::string_view pattern, bool report, FindRecord* out) {
  FindRecord rec;
  // 16h adds hidden files, system files and directories to the search, so the name of a directory
  // counts as existing too.
  uint16_t e = FindFirst(pattern, 0x16, rec);
  if (!e) {
    if (out) *out = rec;
    return true;
  }
  // 2 and 18 are DOS's plain answers for no match and get no box even when `report` is set.
  if (report && e != 18 && e != 2) ui_.DosErrorBox(e, "Find First", pattern);
  return false;
}

std::vector<FindRecord> DosCalls::ListFiles(std::string_view pattern, uint32_t* total) {
  std::vector<FindRecord> out;
  uint32_t sum = 0;
  FindRecord rec;
  // Attribute 0 keeps hidden files, system files and directories out of the list and the total.
  for (uint16_t e = FindFirst(pattern, 0, rec); !e; e = FindNext(rec)) {
    sum += rec.size;
    out.push_back(rec);
  }
  if (total) *total = sum;
  return out;
}

bool DosCalls::CreateFile(std::string_view path, uint16_t& handle) {
  if (uint16_t e = Create(path, handle)) {
    ui_.DosErrorBox(e, "Create File", path);
    return false;
  }
  return true;
}

bool DosCalls::OpenFile(std::string_view path, uint8_t mode, uint16_t& handle) {
  if (uint16_t e = Open(path, mode, handle)) {
    ui_.DosErrorBox(e, "Open File", path);
    return false;
  }
  return true;
}

bool DosCalls::ReadFile(uint16_t handle, std::string_view name, std::span<uint8_t> out,
                        uint16_t& done) {
  if (uint16_t e = Read(handle, out, done)) {
    ui_.DosErrorBox(e, "Read File", name);
    return false;
  }
  return true;
}

bool DosCalls::WriteFile(uint16_t handle, std::string_view name, std::string_view data) {
  uint16_t done = 0;
  if (uint16_t e = Write(handle, data, done)) {
    ui_.DosErrorBox(e, "Write File", name);
    return false;
  }
  // On a full disk DOS signals success with a short count rather than an error, so the count needs
  // its own check.
  if (done < data.size()) {
    ui_.Message("ERROR: INSUFFICIENT DISK SPACE.\r\n\nInsufficient disk space on write to \xFF\x01",
                {name});
    return false;
  }
  return true;
}

bool DosCalls::CloseFile(uint16_t handle, std::string_view name) {
  if (uint16_t e = Close(handle)) {
    ui_.DosErrorBox(e, "Close File", name);
    return false;
  }
  return true;
}

bool DosCalls::DeleteFile(std::string_view path) {
  if (uint16_t e = Delete(path)) {
    ui_.DosErrorBox(e, "Delete File", path);
    return false;
  }
  return true;
}

bool DosCalls::DeleteDirectory(std::string_view path) {
  if (uint16_t e = RemoveDir(path)) {
    ui_.DosErrorBox(e, "Delete Directory", path);
    return false;
  }
  return true;
}

}  // namespace setup
