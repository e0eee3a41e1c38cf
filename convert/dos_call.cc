/*
 * Passes paths and data for INT 21h file functions through a scratch buffer in simulated memory. A
 * path function places its string with PutPath, loads the function number and runs Call, which
 * turns the carry flag into the returned error. Calls given the same scratch overwrite one
 * another's contents, so a caller must take what it needs before the next one.
 */
#include "convert/dos_call.h"

#include <algorithm>

namespace convert {

using platform::FarPtr;
using platform::Machine;
using platform::Regs;

namespace {

// AX is an error code only while carry is set. On success it stays in r, where the caller finds
// its handle or byte count.
uint16_t Call(Machine& m, Regs& r) {
  m.Int(0x21, r);
  return r.cf() ? r.ax : 0;
}

// The path as ASCIZ at the scratch buffer; false when it does not fit.
bool PutPath(Machine& m, const DosScratch& s, std::string_view path, Regs& r) {
  // The terminating NUL counts, so a 64-byte scratch takes at most 63 characters.
  if (path.size() + 1 > s.bytes) return false;
  m.mem().WriteString(s.at, path);
  r.ds = s.at.seg;
  r.dx = s.at.off;
  return true;
}

constexpr uint16_t kDtaBytes = 43;
constexpr uint16_t kErrPathNotFound = 3;

}  // namespace

uint16_t DosOpen(Machine& m, const DosScratch& s, std::string_view path, uint8_t mode,
                 uint16_t& handle) {
  Regs r;
  if (!PutPath(m, s, path, r)) return kErrPathNotFound;
  r.ax = static_cast<uint16_t>(0x3D00 | mode);
  uint16_t err = Call(m, r);
  if (err == 0) handle = r.ax;
  return err;
}

uint16_t DosCreate(Machine& m, const DosScratch& s, std::string_view path, uint16_t& handle) {
  Regs r;
  if (!PutPath(m, s, path, r)) return kErrPathNotFound;
  r.ax = 0x3C00;
  r.cx = 0;
  uint16_t err = Call(m, r);
  if (err == 0) handle = r.ax;
  return err;
}

uint16_t DosDelete(Machine& m, const DosScratch& s, std::string_view path) {
  Regs r;
  if (!PutPath(m, s, path, r)) return kErrPathNotFound;
  r.ax = 0x4100;
  return Call(m, r);
}

uint16_t DosClose(Machine& m, uint16_t handle) {
  Regs r;
  r.ax = 0x3E00;
  r.bx = handle;
  return Call(m, r);
}

uint16_t DosRead(Machine& m, const DosScratch& s, uint16_t handle, std::span<uint8_t> out,
                 uint16_t& done) {
  Regs r;
  r.ax = 0x3F00;
  r.bx = handle;
  r.cx = static_cast<uint16_t>(std::min<size_t>(out.size(), s.bytes));
  r.ds = s.at.seg;
  r.dx = s.at.off;
  done = 0;
  uint16_t err = Call(m, r);
  if (err != 0) return err;
  // Capping AX at the count asked for keeps the copy inside both out and the scratch buffer.
  done = std::min(r.ax, r.cx);
  m.mem().Read(s.at, out.first(done));
  return 0;
}

uint16_t DosWrite(Machine& m, const DosScratch& s, uint16_t handle, std::string_view data) {
  while (!data.empty()) {
    uint16_t n = static_cast<uint16_t>(std::min<size_t>(data.size(), s.bytes));
    m.mem().Write(s.at, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), n));
    Regs r;
    r.ax = 0x4000;
    r.bx = handle;
    r.cx = n;
    r.ds = s.at.seg;
    r.dx = s.at.off;
    if (uint16_t err = Call(m, r)) return err;
    if (r.ax == 0) return 0;  // a device or a full disk took nothing more
    // A short write is not an error: of 600 bytes with a 512-byte scratch, a first answer of 500
    // leaves 100 for the next round.
    data.remove_prefix(std::min<size_t>(r.ax, n));
  }
  return 0;
}

uint16_t DosSeek(Machine& m, uint16_t handle, uint32_t position) {
  Regs r;
  r.ax = 0x4200;
  r.bx = handle;
  // 0x00012345 goes out as CX 1 and DX 0x2345, counted from the file's start.
  r.cx = static_cast<uint16_t>(position >> 16);
  r.dx = static_cast<uint16_t>(position);
  return Call(m, r);
}

uint16_t DosFindFirst(Machine& m, const DosScratch& s, std::string_view path,
                      uint16_t attributes) {
  // The DTA takes the first 43 bytes, so a 512-byte scratch leaves 469 for the path and its NUL.
  if (s.bytes < kDtaBytes) return kErrPathNotFound;
  Regs r;
  r.ax = 0x1A00;
  r.ds = s.at.seg;
  r.dx = s.at.off;
  Call(m, r);
  // The path follows the DTA in the same buffer.
  DosScratch rest{s.at + kDtaBytes, static_cast<uint16_t>(s.bytes - kDtaBytes)};
  Regs f;
  if (!PutPath(m, rest, path, f)) return kErrPathNotFound;
  f.ax = 0x4E00;
  f.cx = attributes;
  return Call(m, f);
}

}  // namespace convert
