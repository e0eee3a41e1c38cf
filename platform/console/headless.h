// The headless console for tests: the same machine without a terminal. A test types keys and
// clicks (delivered in virtual time through port 60h and IRQ 1, or IRQ 12), queues steps that
// run when the program next waits for a key with everything typed consumed, and reads the
// screen, the beeps, the printers and the video port writes.
//
//   HeadlessConsole con(machine, bios);
//   con.Type("hello\r");
//   con.WhenIdle([&] { golden = Snapshot(con.screen()); con.Press("F10"); });
//   ... run the program ...
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bios/bios.h"
#include "platform/console/screen.h"

namespace platform::console {

struct Beep {
  VirtualTime start;
  VirtualTime duration;  // 0 while it still sounds
  uint32_t divisor;      // PIT divisor
  uint32_t hz() const { return divisor ? kPitHz / divisor : 0; }
};

class HeadlessConsole {
 public:
  // Virtual time between two key strokes of a script.
  static constexpr VirtualTime kKeySpacing = 20 * kMillisecond;

  HeadlessConsole(Machine& m, Bios& bios);

  void Type(std::string_view text);
  // A named key (see keys.h); false for an unknown name.
  bool Press(std::string_view name);
  void Click(int row, int col);
  // `fn` runs once, the next time the program waits for a key with nothing left to type.
  void WhenIdle(std::function<void()> fn) { idle_steps_.push_back(std::move(fn)); }
  size_t idle_steps_left() const { return idle_steps_.size(); }

  Screen screen() const { return ReadScreen(m_, bios_.video()); }
  std::vector<Beep> beeps() const;
  const std::string& printer(int n) const { return bios_.printer(n).output(); }
  const std::vector<PortWrite>& video_ports() const { return bios_.video().port_log(); }

 private:
  void Queue(const std::vector<uint8_t>& codes);
  void KeyWait();

  Machine& m_;
  Bios& bios_;
  VirtualTime next_key_ = 0;
  std::deque<std::function<void()>> idle_steps_;
};

}  // namespace platform::console
