/*
 * Derives timer state from virtual time instead of counting down: a channel stores its reload
 * value and load time, and the current count is computed when asked for. Port writes assemble a
 * divisor and pass it to Load, which restarts the channel, reschedules the channel 0 interrupt
 * and, for a sounding channel 2, starts a new tone entry. Each tick event raises IRQ 0 and
 * schedules its successor.
 */
#include "platform/machine/pit.h"

#include "platform/machine/pic.h"
#include "platform/machine/ports.h"

namespace platform {

Pit::Pit(Context& ctx, Pic& pic) : ctx_(ctx), pic_(pic) {
  ch_[0].loaded_at = ctx_.Now();
  ScheduleTick();
}

void Pit::AttachPorts(PortBus& bus) {
  bus.Claim(0x40, 4, [this](uint16_t p) { return Read(p); },
            [this](uint16_t p, uint8_t v) { Write(p, v); });
  bus.Claim(0x61, 1, [this](uint16_t) {
    // Bit 4 toggles with memory refresh (every 15 us); bit 5 is channel 2's output.
    uint8_t v = port61_ & 0x0F;
    if ((ctx_.Now() / (15 * kMicrosecond)) & 1) v |= 0x10;
    if (CurrentCount(2) < ch_[2].reload / 2) v |= 0x20;
    return v;
  }, [this](uint16_t, uint8_t v) {
    uint8_t old = port61_;
    port61_ = v;
    if ((old ^ v) & 0x03) SpeakerChanged();
    for (auto& fn : port61_listeners_) fn(old, v);
  });
}

VirtualTime Pit::PeriodNs(int channel) const {
  return PitCountsToTime(ch_[channel].reload);
}

// Channel 0 ticks fall at exact multiples of the period from the load, computed from the
// tick number so that no rounding accumulates over a day of ticks.
void Pit::ScheduleTick() {
  if (tick_event_) ctx_.Cancel(tick_event_);
  uint64_t n = ticks_since_load_ + 1;
  VirtualTime when = ch_[0].loaded_at + PitCountsToTime(n * ch_[0].reload);
  tick_event_ = ctx_.At(when, [this] {
    // Cleared first, as this event has already fired and ScheduleTick would otherwise try to
    // cancel it.
    tick_event_ = 0;
    ++ticks_since_load_;
    pic_.Raise(0);
    ScheduleTick();
  });
}

void Pit::Load(int ch) {
  ch_[ch].loaded_at = ctx_.Now();
  if (ch == 0) {
    ticks_since_load_ = 0;
    ScheduleTick();
  }
  if (ch == 2 && (port61_ & 0x03) == 0x03) {
    SpeakerChanged();
  }
}

uint16_t Pit::CurrentCount(int ch) const {
  const Channel& c = ch_[ch];
  uint64_t elapsed = PitTimeToCounts(ctx_.Now() - c.loaded_at);
  // Runs from reload down to 1: reload 100 after 250 counts gives 50. A full 65536 becomes 0 in 16
  // bits.
  return static_cast<uint16_t>(c.reload - (elapsed % c.reload));
}

uint8_t Pit::Read(uint16_t port) {
  if (port == 0x43) return 0xFF;
  Channel& c = ch_[port - 0x40];
  uint16_t v = c.latched ? c.latch : CurrentCount(port - 0x40);
  uint8_t out;
  if (c.access == 1) {
    out = static_cast<uint8_t>(v);
    c.latched = false;
  } else if (c.access == 2) {
    out = static_cast<uint8_t>(v >> 8);
    c.latched = false;
  } else {
    out = c.read_high ? static_cast<uint8_t>(v >> 8) : static_cast<uint8_t>(v);
    // In low-then-high access the latch is held until the high byte is read, so both halves belong
    // to the same count.
    if (c.read_high) c.latched = false;
    c.read_high = !c.read_high;
  }
  return out;
}

void Pit::Write(uint16_t port, uint8_t v) {
  if (port == 0x43) {
    int ch = v >> 6;
    if (ch == 3) return;  // read-back is an 8254 command
    Channel& c = ch_[ch];
    uint8_t access = (v >> 4) & 3;
    if (access == 0) {
      c.latch = CurrentCount(ch);
      c.latched = true;
      c.read_high = false;
      return;
    }
    c.access = access;
    c.mode = (v >> 1) & 7;
    c.write_high = false;
    c.read_high = false;
    return;
  }
  int ch = port - 0x40;
  Channel& c = ch_[ch];
  auto commit = [&](uint16_t value) {
    // The reload must be set before Load, which uses it for the next tick and the tone. Turning 0
    // into 65536 also keeps CurrentCount from dividing by zero.
    c.reload = value == 0 ? 65536 : value;
    Load(ch);
  };
  if (c.access == 1) {
    commit(v);
  } else if (c.access == 2) {
    commit(static_cast<uint16_t>(v << 8));
  } else if (!c.write_high) {
    c.low_byte = v;
    c.write_high = true;
  } else {
    c.write_high = false;
    commit(static_cast<uint16_t>(c.low_byte | (v << 8)));
  }
}

void Pit::SpeakerChanged() {
  bool on = (port61_ & 0x03) == 0x03;
  if (!tones_.empty() && tones_.back().end == 0) {
    tones_.back().end = ctx_.Now();
    // A tone that would start and end at the same instant is dropped, so quick reprogramming
    // leaves no empty entries.
    if (tones_.back().end == tones_.back().start) tones_.pop_back();
  }
  if (on) tones_.push_back({ctx_.Now(), 0, ch_[2].reload});
}

}  // namespace platform
