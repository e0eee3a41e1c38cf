// The few DOS calls both stand-ins make, through the PSP's command-tail area.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos/process.h"

namespace platform::outside {

inline std::string CommandTail(Machine& m, uint16_t psp) {
  uint8_t n = std::min<uint8_t>(m.mem().Read8(FarPtr{psp, 0x80}), 127);
  return m.mem().ReadString(FarPtr{psp, 0x81}, n);
}

// Text on the standard output, in pieces the tail area holds (read the tail first).
inline void WriteOut(Machine& m, dos::Process& p, std::string_view text) {
  while (!text.empty()) {
    std::string_view piece = text.substr(0, 120);
    m.mem().WriteString(FarPtr{p.psp(), 0x80}, piece, false);
    Regs r;
    r.ax = 0x4000;
    r.bx = 1;
    r.cx = static_cast<uint16_t>(piece.size());
    r.ds = p.psp();
    r.dx = 0x80;
    m.Int(0x21, r);
    text.remove_prefix(piece.size());
  }
}

}  // namespace platform::outside
