// Programs' side of INT 21h reads (3Fh) and writes (40h): a program hands DOS a buffer in its
// own memory, smaller than what it moves, so a transfer goes in pieces. Used by FAX's and
// SETUP's DOS layers; header-only so that a program needs only platform/machine.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/machine/machine.h"

namespace platform {

struct PieceTransfer {
  size_t done = 0;
  bool failed = false;  // then `regs` is the failing call's frame
  bool short_count = false;  // DOS moved less than asked: end of file, or disk full
  Regs regs;
};

inline Regs PieceFrame(uint8_t function, uint16_t handle, uint16_t count, FarPtr buf) {
  Regs r;
  r.set_ah(function);
  r.bx = handle;
  r.cx = count;
  r.ds = buf.seg;
  r.dx = buf.off;
  return r;
}

// `issue` runs one INT 21h on the frame and says whether it succeeded (a caller with a
// critical-error handler checks its flag there too).
template <class Issue>
PieceTransfer ReadInPieces(Machine& m, uint16_t handle, FarPtr buf, uint16_t piece,
                           std::span<uint8_t> out, Issue&& issue) {
  PieceTransfer t;
  while (t.done < out.size()) {
    uint16_t want = static_cast<uint16_t>(std::min<size_t>(piece, out.size() - t.done));
    Regs r = PieceFrame(0x3F, handle, want, buf);
    if (!issue(r)) {
      t.failed = true;
      t.regs = r;
      break;
    }
    uint16_t got = std::min(r.ax, want);
    m.mem().Read(buf, out.subspan(t.done, got));
    t.done += got;
    if (got < want) {
      t.short_count = true;
      break;
    }
  }
  return t;
}

// Always issues at least one call: a write of nothing truncates the file at its position.
template <class Issue>
PieceTransfer WriteInPieces(Machine& m, uint16_t handle, FarPtr buf, uint16_t piece,
                            std::span<const uint8_t> in, Issue&& issue) {
  PieceTransfer t;
  do {
    uint16_t want = static_cast<uint16_t>(std::min<size_t>(piece, in.size() - t.done));
    m.mem().Write(buf, in.subspan(t.done, want));
    Regs r = PieceFrame(0x40, handle, want, buf);
    if (!issue(r)) {
      t.failed = true;
      t.regs = r;
      break;
    }
    uint16_t put = std::min(r.ax, want);
    t.done += put;
    if (put < want) {
      t.short_count = true;
      break;
    }
  } while (t.done < in.size());
  return t;
}

}  // namespace platform
