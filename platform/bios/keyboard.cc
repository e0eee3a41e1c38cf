#include "platform/bios/keyboard.h"

namespace platform {

namespace {
constexpr uint8_t kStatusOutputFull = 0x01;
constexpr uint8_t kStatusSystem = 0x04;
constexpr uint8_t kStatusNotInhibited = 0x10;
constexpr uint8_t kAck = 0xFA;
}  // namespace

KeyboardController::KeyboardController(Machine& m) : m_(m) {}

void KeyboardController::AttachPorts() {
  auto in = [this](uint16_t p) { return Read(p); };
  auto out = [this](uint16_t p, uint8_t v) { Write(p, v); };
  m_.ports().Claim(0x60, 1, in, out);
  m_.ports().Claim(0x64, 1, in, out);
  // The XT acknowledge: bit 7 of port 61h pulsed high clears the keyboard's data.
  m_.pit().OnPort61([this](uint8_t old_value, uint8_t value) {
    if ((old_value & 0x80) && !(value & 0x80) && full_) {
      full_ = false;
      Pump();
    }
  });
}

void KeyboardController::Send(VirtualTime at, const std::vector<uint8_t>& codes) {
  if (!queue_.empty() && at < queue_.back().due) at = queue_.back().due;
  for (uint8_t c : codes) queue_.push_back({at, c});
  Pump();
}

uint8_t KeyboardController::Read(uint16_t port) {
  if (port == 0x64) {
    return static_cast<uint8_t>((full_ ? kStatusOutputFull : 0) | kStatusSystem |
                                kStatusNotInhibited);
  }
  // The data stays readable after the read; only the full flag goes.
  if (full_) {
    full_ = false;
    Pump();
  }
  return data_;
}

void KeyboardController::Write(uint16_t port, uint8_t v) {
  if (port == 0x64) {
    if (v == 0xAD) enabled_ = false;
    if (v == 0xAE) {
      enabled_ = true;
      Pump();
    }
    return;
  }
  // A command to the keyboard itself (LEDs, typematic rate): it answers with an acknowledge.
  queue_.push_front({m_.Now(), kAck});
  Pump();
}

void KeyboardController::SchedulePump(VirtualTime at) {
  if (pump_event_ && pump_at_ <= at) return;
  if (pump_event_) m_.ctx().Cancel(pump_event_);
  pump_at_ = at;
  pump_event_ = m_.ctx().At(at, [this] {
    pump_event_ = 0;
    Pump();
  });
}

void KeyboardController::Pump() {
  if (full_ || !enabled_ || queue_.empty()) return;
  VirtualTime at = queue_.front().due;
  if (sent_any_ && at < last_sent_ + kByteGap) at = last_sent_ + kByteGap;
  if (at > m_.Now()) {
    SchedulePump(at);
    return;
  }
  data_ = queue_.front().code;
  queue_.pop_front();
  full_ = true;
  sent_any_ = true;
  last_sent_ = m_.Now();
  m_.pic().Raise(1);
}

}  // namespace platform
