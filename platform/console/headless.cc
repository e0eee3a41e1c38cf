/*
 * Plays a test script into the machine: strokes go to the keyboard controller with virtual
 * delivery times, and a key wait that finds none pending runs one queued step.
 */
#include "platform/console/headless.h"

#include <algorithm>

#include "platform/console/keys.h"

namespace platform::console {

HeadlessConsole::HeadlessConsole(Machine& m, Bios& bios) : m_(m), bios_(bios) {
  bios_.OnKeyWait([this] { KeyWait(); });
}

void HeadlessConsole::Queue(const std::vector<uint8_t>& codes) {
  // Strokes keep their spacing but never lie in the past: after one at 100 ms, the next goes out
  // at 120 ms, or at once if it is already 500 ms.
  next_key_ = std::max(next_key_ + kKeySpacing, m_.Now());
  bios_.keyboard().Send(next_key_, codes);
}

void HeadlessConsole::Type(std::string_view text) {
  for (char ch : text) {
    std::vector<uint8_t> codes;
    if (CharScanCodes(static_cast<uint8_t>(ch), &codes)) Queue(codes);
  }
}

bool HeadlessConsole::Press(std::string_view name) {
  std::vector<uint8_t> codes;
  if (!KeyScanCodes(name, &codes)) return false;
  Queue(codes);
  return true;
}

void HeadlessConsole::Click(int row, int col) {
  bios_.mouse().Click(static_cast<uint16_t>(row), static_cast<uint16_t>(col));
}

void HeadlessConsole::KeyWait() {
  if (idle_steps_.empty() || bios_.keyboard().pending() > 0) return;
  // Off the queue before it runs, so idle_steps_left() no longer counts it.
  auto step = std::move(idle_steps_.front());
  idle_steps_.pop_front();
  step();
}

std::vector<Beep> HeadlessConsole::beeps() const {
  std::vector<Beep> out;
  for (const Tone& t : m_.pit().tones())
    out.push_back({t.start, t.end ? t.end - t.start : 0, t.divisor});
  return out;
}

}  // namespace platform::console
