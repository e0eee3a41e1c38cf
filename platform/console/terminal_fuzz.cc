// What a terminal sends is outside input: any bytes must parse, reach the keyboard controller
// and the mouse, go through the BIOS keyboard handler into the buffer and back out of INT 16h,
// and leave the machine sound. An input that starts with FFh, n first lets the machine idle
// for 2^(n mod 25) ms (up to 4.7 hours), as a terminal left alone does, so that input also
// comes to a machine that has been on for hours, days or years.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/console/terminal.h"

using namespace platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scheduler sched;
  static Machine m{sched.Add("pc")};
  static Bios* bios = [] {
    auto* b = new Bios(m, BiosConfig{});
    b->Install();
    return b;
  }();
  if (size >= 2 && data[0] == 0xFF) {
    VirtualTime until = m.Now() + (VirtualTime{1} << data[1] % 25) * kMillisecond;
    while (m.Now() < until) m.Halt(until);
    data += 2;
    size -= 2;
  }
  // A terminal read is at most a few hundred bytes; longer inputs only cost time.
  constexpr size_t kMaxRead = 256;
  std::string_view bytes(reinterpret_cast<const char*>(data), size < kMaxRead ? size : kMaxRead);
  for (const console::TermInput& in : console::ParseTerminalInput(bytes)) {
    if (in.kind == console::TermInput::kKey) {
      if (in.codes.empty()) std::abort();
      bios->keyboard().Send(in.codes);
    } else {
      bios->mouse().Report(static_cast<uint16_t>(in.col * 8), static_cast<uint16_t>(in.row * 8),
                           in.pressed ? 1 : 0);
    }
  }
  // Let every byte arrive, then empty the buffer.
  while (bios->keyboard().pending() > 0) m.Yield(KeyboardController::kByteGap);
  m.Yield(kMillisecond);
  for (int i = 0; i < 64; ++i) {
    Regs r;
    r.ax = 0x1100;
    m.Int(0x16, r);
    if (r.zf()) break;
    r.ax = 0x1000;
    m.Int(0x16, r);
  }
  if (!m.faults().empty() || m.pic().in_service(0) || m.pic().in_service(1)) std::abort();
  return 0;
}
