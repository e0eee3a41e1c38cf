// Handles and files: the job file table in each PSP mapping handles to the FileSystem's
// system file table, the file and directory functions, IOCTL, find first/next, and the
// sector-by-sector transfers through INT 13h.
#include <algorithm>

#include "platform/dos/private/kernel.h"

namespace platform::dos {

namespace {
constexpr uint16_t kSector = 512;
constexpr uint16_t kCurrentDirBytes = 64;
}  // namespace

// --- the job file table

FarPtr Kernel::JftEntry(uint16_t handle, uint16_t owner) const {
  // Size and pointer are read from the owner's PSP at every call because they live in memory the
  // program can change. A null result covers a handle past the size, a null table and an entry
  // outside memory, so callers must test it before reading or writing. The owner need not be the
  // current process: CloseAll passes its own.
  uint16_t size = mem.Read16(FarPtr{owner, psp::kJftSize});
  FarPtr table = mem.ReadFar(FarPtr{owner, psp::kJftPtr});
  if (handle >= size || table.IsNull() || !Memory::InRange(table.Linear() + handle, 1)) return {};
  return FarPtr{table.seg, static_cast<uint16_t>(table.off + handle)};
}

int Kernel::HandleSft(uint16_t handle) const {
  FarPtr e = JftEntry(handle, current_psp);
  if (e.IsNull()) return -1;
  uint8_t v = mem.Read8(e);
  // A free entry and a handle without an entry both give -1, so callers cannot tell them apart.
  return v == kNoHandle ? -1 : v;
}

// On a bad handle the failure is already in r, and the caller just returns when it sees FFFFh.
// That value cannot be a real index, since table entries are single bytes.
uint16_t Kernel::SftOf(Regs& r, uint16_t handle) {
  int sft = HandleSft(handle);
  if (sft < 0) {
    Fail(r, kErrInvalidHandle);
    return 0xFFFF;
  }
  return static_cast<uint16_t>(sft);
}

// Gives the lowest free handle, which programs count on when they close a standard handle and
// duplicate another into its place. Handles stop at 254 even when the table is larger.
int Kernel::FreeHandle() const {
  uint16_t size = mem.Read16(FarPtr{current_psp, psp::kJftSize});
  for (uint16_t h = 0; h < size && h < 255; ++h) {
    FarPtr e = JftEntry(h, current_psp);
    if (!e.IsNull() && mem.Read8(e) == kNoHandle) return h;
  }
  return -1;
}

// Takes over the open file: when no handle can be given, it closes sft itself, so callers must not
// close it again. An index must stay below kNoHandle, because the entry is one byte and that value
// marks it free.
uint16_t Kernel::OpenHandle(uint16_t sft, uint8_t, uint16_t& handle) {
  int h = FreeHandle();
  if (h < 0 || sft >= kNoHandle) {
    fs.Close(sft);
    return kErrTooManyOpenFiles;
  }
  mem.Write8(JftEntry(static_cast<uint16_t>(h), current_psp), static_cast<uint8_t>(sft));
  handle = static_cast<uint16_t>(h);
  return kOk;
}

void Kernel::CloseAll(uint16_t owner) {
  uint16_t size = mem.Read16(FarPtr{owner, psp::kJftSize});
  for (uint16_t h = 0; h < size && h < 255; ++h) {
    FarPtr e = JftEntry(h, owner);
    if (e.IsNull()) continue;
    uint8_t sft = mem.Read8(e);
    if (sft == kNoHandle) continue;
    // The entry is freed before the close. The close goes straight to the FileSystem, not through
    // Settle, so an error here is dropped and calls no INT 24h handler.
    mem.Write8(e, kNoHandle);
    fs.Close(sft);
  }
}

// --- transfers

// Called by the FileSystem before each transfer: one sector through the BIOS, which takes the
// time of it; ES:BX points at a harmless kernel buffer since no data moves this way.
void Kernel::DiskActivity(char drive, bool writing) {
  Regs r;
  r.ax = writing ? 0x0301 : 0x0201;
  r.cx = 0x0001;
  // BIOS numbering: A is 00h, B is 01h, and hard disks start at 80h, so C is 80h and D is 81h.
  uint8_t unit = static_cast<uint8_t>(drive >= 'C' ? 0x80 + (drive - 'C') : drive - 'A');
  r.dx = unit;
  r.es = kKernelSegment;
  r.bx = kseg::kDbcsTable;
  m.Int(0x13, r);
}

// Reads into a host buffer first and copies to the program's memory once a piece is settled. A
// device gets a single request for the whole count; a disk file goes sector by sector, so a
// critical error concerns 512 bytes at most. A sector that comes up short ends the read: 2000
// bytes asked of a 1000-byte file give 512, then 488, and done is 1000.
uint16_t Kernel::ReadSft(uint16_t sft, FarPtr buf, uint16_t count, uint16_t& done) {
  done = 0;
  if (!SpanOk(buf, count)) return kErrAccessDenied;
  uint32_t at = buf.Linear();
  if (CharDevice* dev = fs.Device(sft)) {
    std::vector<uint8_t> tmp(count);
    uint16_t got = 0;
    uint16_t err = Settle(
        [&] {
          // A Retry runs this again, and the count of the failed try must not survive into the
          // next one.
          got = 0;
          return fs.Read(sft, tmp, got);
        },
        true, nullptr, dev);
    got = std::min(got, count);
    mem.Write(at, std::span<const uint8_t>(tmp.data(), got));
    done = got;
    return err;
  }
  while (done < count) {
    uint16_t n = std::min<uint16_t>(kSector, static_cast<uint16_t>(count - done));
    // Zeroed for each sector, so bytes that an ignored error leaves unfilled do not repeat the
    // sector before.
    uint8_t tmp[kSector] = {};
    uint16_t got = 0;
    bool ignored = false;
    uint16_t err = Settle(
        [&] {
          got = 0;
          return fs.Read(sft, std::span<uint8_t>(tmp, n), got);
        },
        true, &ignored);
    if (err != kOk) return err;
    if (ignored) {  // the sector counts as read
      uint32_t pos = 0;
      // Moves the file position over the part that was not read; otherwise the next round would
      // start inside the ignored sector and the data after it would be shifted.
      fs.Seek(sft, 1, n - got, pos);
      got = n;
    }
    got = std::min(got, n);
    mem.Write(at + done, std::span<const uint8_t>(tmp, got));
    done = static_cast<uint16_t>(done + got);
    if (got < n) break;
  }
  return kOk;
}

// Each round first sends all remaining data of a disk file through WriteSectors, and drops to a
// single sector when that reports an error. Devices skip the first step and get the remaining
// bytes in one piece. done counts what is settled, including bytes that an Ignore skipped.
uint16_t Kernel::WriteSft(uint16_t sft, std::span<const uint8_t> data, uint16_t& done) {
  done = 0;
  CharDevice* dev = fs.Device(sft);
  if (data.empty()) {  // truncate or extend at the position
    uint16_t d = 0;
    return Settle([&] { return fs.Write(sft, {}, d); }, false, nullptr, dev);
  }
  while (done < data.size()) {
    // A disk file's sectors go to the disk together; the one whose check fails is settled
    // on its own, and the rest follow together again.
    Status first;
    bool have_first = false;
    if (!dev) {
      uint16_t g = 0;
      first = fs.WriteSectors(sft, data.subspan(done), kSector, g);
      // Sectors written ahead of the failing one count now, so data and file position both stand
      // at the sector that failed. With 2000 bytes and an error in the third sector, done becomes
      // 1024, the next 512 bytes are settled alone, and the last 464 go through WriteSectors
      // again.
      done = static_cast<uint16_t>(done + g);
      if (first.ok()) return kOk;  // all of it, or a short count on a full disk
      have_first = true;
    }
    size_t n = dev ? data.size() - done : std::min<size_t>(kSector, data.size() - done);
    size_t moved = 0;
    bool ignored = false;
    uint16_t err = Settle(
        [&] {
          // The first pass hands Settle the status already in hand, so INT 24h is raised for the
          // error that happened and the sector is not written a second time before the handler has
          // answered. A Retry then reaches fs.Write.
          if (have_first) {
            have_first = false;
            return first;
          }
          uint16_t g = 0;
          Status s = fs.Write(sft, data.subspan(done + moved, n - moved), g);
          // Progress adds up over the tries, so a Retry goes on behind the bytes already taken and
          // does not send them twice.
          moved = std::min(n, moved + g);
          return s;
        },
        true, &ignored, dev);
    if (err != kOk) return err;
    if (ignored && moved < n) {
      // Ignore has to move forward or the loop would meet the same error for ever. A device that
      // took 3 of 10 bytes loses the fourth, and the next round starts at the fifth. A file skips
      // the rest of the sector by seeking, which leaves that part unwritten.
      if (dev) {
        ++moved;  // the byte the device refused is dropped
      } else {
        uint32_t pos = 0;
        fs.Seek(sft, 1, static_cast<int32_t>(n - moved), pos);
        moved = n;
      }
    }
    done = static_cast<uint16_t>(done + moved);
    // Without this, a target that takes no more bytes would keep the loop going with nothing left
    // to gain.
    if (moved < n && !ignored) break;  // disk full: a short count
  }
  return kOk;
}

// For text written by the kernel itself. A short count is not reported; the result is the error
// alone.
uint16_t Kernel::WriteHandle(uint16_t handle, std::string_view bytes) {
  int sft = HandleSft(handle);
  if (sft < 0) return kErrInvalidHandle;
  uint16_t done = 0;
  return WriteSft(
      static_cast<uint16_t>(sft),
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), done);
}

// --- the functions

// 3Ch and 5Bh.
void Kernel::CreateFile(Regs& r, bool must_not_exist) {
  std::string path;
  if (!ReadPath(r, FarPtr{r.ds, r.dx}, path)) return;
  // Checked before the FileSystem is touched: a create that then found no handle would already
  // have made or emptied the file.
  if (FreeHandle() < 0) return Fail(r, kErrTooManyOpenFiles);
  uint16_t sft = 0, handle = 0;
  uint8_t attr = static_cast<uint8_t>(r.cx);
  // Not ignorable, because an ignored error would come back as kOk with sft never filled in. The
  // same holds for the other calls here that need a result from the FileSystem.
  uint16_t err = Settle([&] { return fs.Create(path, attr, must_not_exist, sft); }, false);
  if (err == kOk) err = OpenHandle(sft, kAccessReadWrite, handle);
  if (err != kOk) return Fail(r, err);
  r.ax = handle;
  Succeed(r);
}

void Kernel::Create(Regs& r) { CreateFile(r, false); }
void Kernel::CreateNew(Regs& r) { CreateFile(r, true); }

void Kernel::CreateUnique(Regs& r) {
  FarPtr buf{r.ds, r.dx};
  std::string dir;
  if (!ReadPath(r, buf, dir)) return;
  // The name is appended in place behind the directory, so the buffer needs room for a backslash,
  // 12 characters of name and the closing zero: 14 bytes more than the path.
  if (!SpanOk(buf, static_cast<uint32_t>(dir.size() + 14))) return Fail(r, kErrAccessDenied);
  if (FreeHandle() < 0) return Fail(r, kErrTooManyOpenFiles);
  uint16_t sft = 0, handle = 0;
  std::string name;
  uint8_t attr = static_cast<uint8_t>(r.cx);
  uint16_t err = Settle([&] { return fs.CreateUnique(dir, attr, name, sft); }, false);
  if (err == kOk) err = OpenHandle(sft, kAccessReadWrite, handle);
  if (err != kOk) return Fail(r, err);
  std::string full = dir;
  // No backslash goes after "C:", since "C:\\" would mean the root and not the current directory
  // of that drive.
  if (!full.empty() && full.back() != '\\' && full.back() != ':') full += '\\';
  mem.WriteString(buf, (full + name).substr(0, dir.size() + 13));
  r.ax = handle;
  Succeed(r);
}

void Kernel::Open(Regs& r) {
  std::string path;
  if (!ReadPath(r, FarPtr{r.ds, r.dx}, path)) return;
  uint8_t mode = r.al();
  // The low three bits are the access mode, up to read/write, and bits 4-6 the sharing mode, 0 to
  // 4.
  if ((mode & 0x07) > kAccessReadWrite || ((mode >> 4) & 0x07) > 4)
    return Fail(r, kErrInvalidAccess);
  if (FreeHandle() < 0) return Fail(r, kErrTooManyOpenFiles);
  uint16_t sft = 0, handle = 0;
  uint16_t err = Settle([&] { return fs.Open(path, mode, sft); }, false);
  if (err == kOk) err = OpenHandle(sft, mode, handle);
  if (err != kOk) return Fail(r, err);
  r.ax = handle;
  Succeed(r);
}

// Probes for the file first, then picks the action from DL: the low digit says what to do when it
// exists (0 fail, 1 open, 2 replace), the high digit when it is missing (0 fail, 1 create). DL=11h
// opens or creates, DL=12h replaces or creates. CX tells the program which happened: 1 opened, 2
// created, 3 replaced.
void Kernel::ExtendedOpen(Regs& r) {
  if (r.al() != 0) return Fail(r, kErrInvalidFunction);
  std::string path;
  if (!ReadPath(r, FarPtr{r.ds, r.si}, path)) return;
  uint8_t mode = r.bl(), attr = static_cast<uint8_t>(r.cx);
  uint8_t if_exists = r.dl() & 0x0F, if_missing = r.dl() >> 4;
  if ((mode & 0x07) > kAccessReadWrite || if_exists > 2 || if_missing > 1)
    return Fail(r, kErrInvalidFunction);
  if (FreeHandle() < 0) return Fail(r, kErrTooManyOpenFiles);
  // A device always exists and is opened.
  std::string canon;
  // A canonical name without a drive and colon is a device. It has no attributes to ask for, so
  // the probe is skipped.
  bool device = fs.Canonical(path, canon).ok() && (canon.size() < 2 || canon[1] != ':');
  uint8_t old_attr = 0;
  uint16_t err = device ? kOk : Settle([&] { return fs.GetAttr(path, old_attr); }, false);
  if (device) if_exists = 1;
  uint16_t sft = 0, handle = 0, action = 0;
  if (err == kOk) {
    if (old_attr & kAttrDirectory) return Fail(r, kErrAccessDenied);
    if (if_exists == 0) return Fail(r, kErrFileExists);
    if (if_exists == 1) {
      err = Settle([&] { return fs.Open(path, mode, sft); }, false);
      action = 1;
    } else {
      err = Settle([&] { return fs.Create(path, attr, false, sft); }, false);
      action = 3;
    }
  } else if (err == kErrFileNotFound) {
    if (if_missing == 0) return Fail(r, kErrFileNotFound);
    // Asks for a new file, so one that turned up since the probe makes the call fail and is not
    // emptied.
    err = Settle([&] { return fs.Create(path, attr, true, sft); }, false);
    action = 2;
  }
  if (err == kOk) err = OpenHandle(sft, mode, handle);
  if (err != kOk) return Fail(r, err);
  r.ax = handle;
  r.cx = action;
  Succeed(r);
}

void Kernel::Close(Regs& r) {
  uint16_t sft = SftOf(r, r.bx);
  if (sft == 0xFFFF) return;
  // The handle is freed first, so it is gone even when the close reports an error.
  mem.Write8(JftEntry(r.bx, current_psp), kNoHandle);
  uint16_t err = Settle([&] { return fs.Close(sft); }, true);
  if (err != kOk) return Fail(r, err);
  Succeed(r);
}

void Kernel::Read(Regs& r) {
  uint16_t sft = SftOf(r, r.bx);
  if (sft == 0xFFFF) return;
  uint16_t done = 0;
  uint16_t err = ReadSft(sft, FarPtr{r.ds, r.dx}, r.cx, done);
  // On an error AX carries the code, not a count, although sectors read before it are already in
  // the program's buffer.
  if (err != kOk) return Fail(r, err);
  r.ax = done;
  Succeed(r);
}

void Kernel::Write(Regs& r) {
  uint16_t sft = SftOf(r, r.bx);
  if (sft == 0xFFFF) return;
  FarPtr buf{r.ds, r.dx};
  if (!SpanOk(buf, r.cx)) return Fail(r, kErrAccessDenied);
  // The data is copied out before the transfer, so handlers that run during it cannot change what
  // gets written. With CX=0 the vector is empty and WriteSft sets the file's length at the current
  // position.
  std::vector<uint8_t> data(r.cx);
  mem.Read(buf, data);
  uint16_t done = 0;
  uint16_t err = WriteSft(sft, data, done);
  if (err != kOk) return Fail(r, err);
  r.ax = done;
  Succeed(r);
}

void Kernel::Seek(Regs& r) {
  uint16_t sft = SftOf(r, r.bx);
  if (sft == 0xFFFF) return;
  if (r.al() > 2) return Fail(r, kErrInvalidFunction);
  // CX:DX is one signed number: FFFFh:FFFEh is -2 and moves back two bytes from the position or
  // the end. The new position goes back unsigned in DX:AX.
  int32_t offset = static_cast<int32_t>(uint32_t{r.cx} << 16 | r.dx);
  uint32_t pos = 0;
  uint8_t method = r.al();
  uint16_t err = Settle([&] { return fs.Seek(sft, method, offset, pos); }, false);
  if (err != kOk) return Fail(r, err);
  r.dx = static_cast<uint16_t>(pos >> 16);
  r.ax = static_cast<uint16_t>(pos);
  Succeed(r);
}

void Kernel::Attributes(Regs& r) {
  std::string path;
  if (!ReadPath(r, FarPtr{r.ds, r.dx}, path)) return;
  uint16_t err;
  if (r.al() == 0) {
    uint8_t attr = 0;
    err = Settle([&] { return fs.GetAttr(path, attr); }, false);
    // Programs may look in either register, so both get the attributes.
    if (err == kOk) r.cx = r.ax = attr;
  } else if (r.al() == 1) {
    uint8_t attr = static_cast<uint8_t>(r.cx);
    err = Settle([&] { return fs.SetAttr(path, attr); }, false);
  } else {
    err = kErrInvalidFunction;
  }
  if (err != kOk) return Fail(r, err);
  Succeed(r);
}

void Kernel::Ioctl(Regs& r) {
  uint8_t fn = r.al();
  // Drive calls: BL = drive, 0 the current one.
  if (fn == 0x08 || fn == 0x09 || fn == 0x0E || fn == 0x0F) {
    // BL=3 gives C. The letter is worked out before BL is checked, but the range test stands first
    // in the condition, so an impossible letter is never looked up.
    char letter = r.bl() ? static_cast<char>('A' + r.bl() - 1) : fs.current_drive();
    if (r.bl() > 26 || !fs.HasDrive(letter)) return Fail(r, kErrInvalidDrive);
    if (fn == 0x08) r.ax = letter <= 'B' ? 0 : 1;  // 0 removable
    if (fn == 0x09) r.dx = 0;                      // local
    if (fn == 0x0E || fn == 0x0F) r.set_al(0);     // one letter per drive
    return Succeed(r);
  }
  if (fn == 0x0B) return Succeed(r);  // sharing retry count: nothing to retry here
  // The order matters: the valid calls above 0Ah were answered before this line, and what passes
  // it has a handle in BX.
  if (fn > 0x0A || fn == 0x04 || fn == 0x05) return Fail(r, kErrInvalidFunction);
  uint16_t sft = SftOf(r, r.bx);
  if (sft == 0xFFFF) return;
  CharDevice* dev = fs.Device(sft);
  switch (fn) {
    case 0x00: {
      uint16_t info = 0;
      uint16_t err = Settle([&] { return fs.DeviceInfo(sft, info); }, false);
      if (err != kOk) return Fail(r, err);
      r.dx = r.ax = info;
      return Succeed(r);
    }
    case 0x01:
      // Accepted for a device, but the new settings are not stored.
      if (!dev || r.dh() != 0) return Fail(r, kErrInvalidFunction);
      return Succeed(r);
    case 0x02:
    case 0x03: {
      if (!dev) return Fail(r, kErrInvalidFunction);
      FarPtr buf{r.ds, r.dx};
      if (!SpanOk(buf, r.cx)) return Fail(r, kErrAccessDenied);
      std::vector<uint8_t> data(r.cx);
      uint16_t done = 0, err;
      if (fn == 0x02) {
        err = Settle([&] { return dev->IoctlRead(data, done); }, false, nullptr, dev);
        if (err == kOk)
          mem.Write(buf,
                    std::span<const uint8_t>(data.data(), std::min<size_t>(done, data.size())));
      } else {
        mem.Read(buf, data);
        err = Settle([&] { return dev->IoctlWrite(data, done); }, false, nullptr, dev);
      }
      if (err != kOk) return Fail(r, err);
      r.ax = done;
      return Succeed(r);
    }
    case 0x06:
    case 0x07: {
      bool ready = true;
      if (dev) {
        ready = fn == 0x06 ? dev->InputReady() : dev->OutputReady();
      } else if (fn == 0x06) {
        // A file has no readiness of its own, so input is ready while the position is before the
        // end. The position is saved and put back, because the program must not notice the seeks.
        // Output to a file is always ready.
        uint32_t here = 0, end = 0;
        fs.Seek(sft, 1, 0, here);
        fs.Seek(sft, 2, 0, end);
        fs.Seek(sft, 0, static_cast<int32_t>(here), here);
        ready = here < end;
      }
      r.set_al(ready ? 0xFF : 0x00);
      return Succeed(r);
    }
    case 0x0A:
      r.dx = 0;  // local
      return Succeed(r);
    default:
      return Fail(r, kErrInvalidFunction);
  }
}

void Kernel::Dup(Regs& r) {
  uint16_t sft = SftOf(r, r.bx);
  if (sft == 0xFFFF) return;
  int h = FreeHandle();
  if (h < 0) return Fail(r, kErrTooManyOpenFiles);
  // The reference comes before the entry, so the file stays open until both handles are closed.
  // Both name one system file table entry and thus share its position.
  Status s = fs.AddRef(sft);
  if (!s.ok()) return Fail(r, s.error ? s.error : kErrInvalidHandle);
  mem.Write8(JftEntry(static_cast<uint16_t>(h), current_psp), static_cast<uint8_t>(sft));
  r.ax = static_cast<uint16_t>(h);
  Succeed(r);
}

void Kernel::ForceDup(Regs& r) {
  uint16_t sft = SftOf(r, r.bx);
  if (sft == 0xFFFF) return;
  FarPtr target = JftEntry(r.cx, current_psp);
  if (target.IsNull()) return Fail(r, kErrInvalidHandle);
  // Naming the same handle twice succeeds without touching the file.
  if (r.bx == r.cx) return Succeed(r);
  uint8_t old = mem.Read8(target);
  // The new reference is taken before the old file is closed, so a failure here leaves the target
  // handle as it was.
  Status s = fs.AddRef(sft);
  if (!s.ok()) return Fail(r, s.error ? s.error : kErrInvalidHandle);
  mem.Write8(target, static_cast<uint8_t>(sft));
  if (old != kNoHandle) fs.Close(old);
  Succeed(r);
}

void Kernel::GetCurrentDir(Regs& r) {
  char letter = r.dl() ? static_cast<char>('A' + r.dl() - 1) : fs.current_drive();
  if (r.dl() > 26 || !fs.HasDrive(letter)) return Fail(r, kErrInvalidDrive);
  FarPtr buf{r.ds, r.si};
  if (!SpanOk(buf, kCurrentDirBytes)) return Fail(r, kErrAccessDenied);
  std::string dir = fs.CurrentDir(letter);
  // DOS gives the path without its leading backslash, so the root comes back as an empty string.
  // The cut below leaves 63 characters and room for the closing zero.
  if (!dir.empty() && dir[0] == '\\') dir.erase(0, 1);
  mem.WriteString(buf, dir.substr(0, kCurrentDirBytes - 1));
  r.ax = 0x0100;
  Succeed(r);
}

// Callers must have checked the DTA with SpanOk. The search state is stored there beside the
// result, so each DTA carries its own search and several can run side by side.
void Kernel::WriteFound(const FindState& st, const FindResult& f) {
  mem.Write(dta, st);
  mem.Write8(dta + find::kAttr, f.attr);
  mem.Write16(dta + find::kTime, f.time);
  mem.Write16(dta + find::kDate, f.date);
  mem.Write32(dta + find::kSizeField, f.size);
  // Zero-filled, so a name cut at 12 characters still ends in a zero.
  uint8_t name[13] = {};
  std::copy_n(f.name.begin(), std::min<size_t>(f.name.size(), 12), name);
  mem.Write(dta + find::kName, name);
}

void Kernel::FindFirst(Regs& r) {
  std::string pattern;
  if (!ReadPath(r, FarPtr{r.ds, r.dx}, pattern)) return;
  if (!SpanOk(dta, find::kRecord)) return Fail(r, kErrAccessDenied);
  FindState st{};
  FindResult f;
  uint8_t attr = r.cl();
  uint16_t err = Settle([&] { return fs.FindFirst(pattern, attr, st, f); }, false);
  if (err != kOk) return Fail(r, err);
  WriteFound(st, f);
  r.ax = 0;
  Succeed(r);
}

void Kernel::FindNext(Regs& r) {
  if (!SpanOk(dta, find::kRecord)) return Fail(r, kErrAccessDenied);
  FindState st{};
  // The search goes on from whatever the current DTA holds, so the program must keep the record
  // intact and the DTA set between calls.
  mem.Read(dta, st);
  FindResult f;
  uint16_t err = Settle([&] { return fs.FindNext(st, f); }, false);
  if (err != kOk) return Fail(r, err);
  WriteFound(st, f);
  r.ax = 0;
  Succeed(r);
}

void Kernel::Rename(Regs& r) {
  std::string from, to;
  // ReadPath has already put the failure into r, and a bad first path keeps the second from being
  // read.
  if (!ReadPath(r, FarPtr{r.ds, r.dx}, from) || !ReadPath(r, FarPtr{r.es, r.di}, to)) return;
  uint16_t err = Settle([&] { return fs.Rename(from, to); }, false);
  if (err != kOk) return Fail(r, err);
  Succeed(r);
}

void Kernel::FileTime(Regs& r) {
  uint16_t sft = SftOf(r, r.bx);
  if (sft == 0xFFFF) return;
  uint16_t err;
  if (r.al() == 0) {
    uint16_t time = 0, date = 0;
    err = Settle([&] { return fs.GetTime(sft, time, date); }, false);
    if (err == kOk) {
      r.cx = time;
      r.dx = date;
    }
  } else if (r.al() == 1) {
    uint16_t time = r.cx, date = r.dx;
    err = Settle([&] { return fs.SetTime(sft, time, date); }, false);
  } else {
    err = kErrInvalidFunction;
  }
  if (err != kOk) return Fail(r, err);
  Succeed(r);
}

void Kernel::Commit(Regs& r) {
  uint16_t sft = SftOf(r, r.bx);
  if (sft == 0xFFFF) return;
  uint16_t err = Settle([&] { return fs.Commit(sft); }, false);
  if (err != kOk) return Fail(r, err);
  Succeed(r);
}

void Kernel::FreeSpace(Regs& r) {
  char letter = r.dl() ? static_cast<char>('A' + r.dl() - 1) : fs.current_drive();
  uint16_t spc = 0, free_clusters = 0, bps = 0, total = 0;
  uint16_t err =
      (r.dl() > 26 || !fs.HasDrive(letter))
          ? kErrInvalidDrive
          : Settle([&] { return fs.FreeSpace(letter, spc, free_clusters, bps, total); }, false);
  if (err != kOk) {
    // This call reports failure by AX=FFFFh and not through Fail. On success the free bytes are AX
    // * BX * CX.
    r.ax = 0xFFFF;
    return;
  }
  r.ax = spc;
  r.bx = free_clusters;
  r.cx = bps;
  r.dx = total;
}

void Kernel::GetDrive(Regs& r) { r.set_al(static_cast<uint8_t>(fs.current_drive() - 'A')); }

void Kernel::SetDrive(Regs& r) {
  if (r.dl() < 26) fs.SetCurrentDrive(static_cast<char>('A' + r.dl()));
  // The number of drive letters is never below 5: with A and C present AL is 5, with H present it
  // is 8. A letter past Z changes nothing and still gets the count.
  uint8_t last = 5;  // LASTDRIVE=E
  for (char c = 'A'; c <= 'Z'; ++c)
    if (fs.HasDrive(c)) last = std::max<uint8_t>(last, static_cast<uint8_t>(c - 'A' + 1));
  r.set_al(last);
}

// 39h, 3Ah, 3Bh and 41h: a path in DS:DX and nothing else.
void Kernel::PathCall(Regs& r, Status (FileSystem::*fn)(std::string_view)) {
  std::string path;
  if (!ReadPath(r, FarPtr{r.ds, r.dx}, path)) return;
  uint16_t err = Settle([&] { return (fs.*fn)(path); }, false);
  if (err != kOk) return Fail(r, err);
  Succeed(r);
}

void Kernel::MkDir(Regs& r) { PathCall(r, &FileSystem::MkDir); }
void Kernel::RmDir(Regs& r) { PathCall(r, &FileSystem::RmDir); }
void Kernel::ChDir(Regs& r) { PathCall(r, &FileSystem::ChDir); }
void Kernel::Delete(Regs& r) { PathCall(r, &FileSystem::Delete); }

// Taken without a check; FindFirst and FindNext test the area when they use it.
void Kernel::SetDta(Regs& r) { dta = FarPtr{r.ds, r.dx}; }

void Kernel::GetDta(Regs& r) {
  r.es = dta.seg;
  r.bx = dta.off;
}

}  // namespace platform::dos
