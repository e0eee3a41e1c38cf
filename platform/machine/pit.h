// The 8253 programmable interval timer and the system control port 61h.
// Channel 0 raises IRQ 0 at 1193182 Hz / divisor (18.2065 Hz after reset); channel 2 with the
// gate and data bits of port 61h drives the speaker, and every tone is logged with its virtual
// start and end so that tests can hear beeps. Counters can be latched and read back.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/machine/scheduler.h"

namespace platform {

class PortBus;
class Pic;

constexpr uint32_t kPitHz = 1193182;

// Timer counts and virtual time, exact to the nanosecond for any uptime: the product of a
// count and 10^9 leaves 64 bits after four hours, so the whole seconds are split off first.
constexpr VirtualTime PitCountsToTime(uint64_t counts) {
  return counts / kPitHz * kSecond + counts % kPitHz * kSecond / kPitHz;
}
constexpr uint64_t PitTimeToCounts(VirtualTime t) {
  return t / kSecond * kPitHz + t % kSecond * kPitHz / kSecond;
}

struct Tone {
  VirtualTime start = 0;
  VirtualTime end = 0;     // 0 while still sounding
  uint32_t divisor = 0;    // 1193182 / divisor Hz
};

class Pit {
 public:
  Pit(Context& ctx, Pic& pic);
  void AttachPorts(PortBus& bus);

  const std::vector<Tone>& tones() const { return tones_; }
  uint8_t port61() const { return port61_; }
  // Called after every write to port 61h (the keyboard controller listens for bit 7).
  void OnPort61(std::function<void(uint8_t old_value, uint8_t value)> fn) {
    port61_listeners_.push_back(std::move(fn));
  }
  // Virtual time of the nth channel 0 period since it was last programmed.
  VirtualTime PeriodNs(int channel) const;

 private:
  struct Channel {
    uint32_t reload = 65536;
    uint8_t mode = 3;
    uint8_t access = 3;        // 1 low, 2 high, 3 low then high
    bool write_high = false;   // next write of an lo/hi pair is the high byte
    bool read_high = false;
    bool latched = false;
    uint16_t latch = 0;
    uint16_t low_byte = 0;
    VirtualTime loaded_at = 0;
  };
  uint8_t Read(uint16_t port);
  void Write(uint16_t port, uint8_t v);
  void Load(int ch);
  uint16_t CurrentCount(int ch) const;
  void ScheduleTick();
  void SpeakerChanged();

  Context& ctx_;
  Pic& pic_;
  Channel ch_[3];
  uint8_t port61_ = 0;
  uint64_t tick_event_ = 0;
  uint64_t ticks_since_load_ = 0;
  std::vector<Tone> tones_;
  std::vector<std::function<void(uint8_t, uint8_t)>> port61_listeners_;
};

}  // namespace platform
