// A fax machine written out step by step at the level of the line, for tests that need a far
// end doing what no real machine would (wrong frames, DCN at odd times, a bad FCS).
// Calls platform/line (the line, the tap's CRC) and the scheduler's contexts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/line/line.h"
#include "platform/line/tap.h"
#include "platform/machine/scheduler.h"

namespace platform::line::testing {

// It puts frames and pages on the line as the board's pump does: octets at the byte rate
// after the training, the FCS after each frame, the last octet marked.
class ScriptedPeer {
 public:
  ScriptedPeer(Context& ctx, Line& line) : ctx_(ctx), line_(line) {}

  void Wait(VirtualTime d) { ctx_.WaitUntil(ctx_.Now() + d); }

  // One V.21 burst: 1 s of flags, the frames (the last one final), then silence. With
  // `bad_fcs` every frame's FCS is wrong.
  void SendFrames(const std::vector<std::vector<uint8_t>>& frames, bool bad_fcs = false) {
    const Signal v21 = Carrier(Modulation::kV21Ch2, 300);
    line_.Transmit(v21, ctx_.Now());
    Wait(kSecond);
    for (std::vector<uint8_t> f : frames) {
      uint16_t fcs = static_cast<uint16_t>(~HdlcCrc(f.data(), f.size()) ^ (bad_fcs ? 0x0100 : 0));
      f.push_back(static_cast<uint8_t>(fcs));
      f.push_back(static_cast<uint8_t>(fcs >> 8));
      for (size_t i = 0; i < f.size(); ++i) {
        line_.SendOctet(f[i], i + 1 == f.size() ? kOctetHdlc | kOctetFrameEnd : kOctetHdlc, ctx_.Now());
        Wait(ByteTime(v21));
      }
      Wait(ByteTime(v21));  // the flag between frames
    }
    line_.Transmit(Silence(), ctx_.Now());
  }

  // A high-speed carrier: its training, the data at the byte rate, then silence.
  void SendCarrier(const Signal& s, const std::vector<uint8_t>& data) {
    line_.Transmit(s, ctx_.Now());
    Wait(s.mod == Modulation::kV29 ? 253 * kMillisecond : 708 * kMillisecond);
    for (uint8_t b : data) {
      line_.SendOctet(b, 0, ctx_.Now());
      Wait(ByteTime(s));
    }
    line_.Transmit(Silence(), ctx_.Now());
  }

  // The next frame that arrives within `timeout`, its FCS checked and cut off; empty when
  // none (or a bad FCS).
  std::vector<uint8_t> ReceiveFrame(VirtualTime timeout) {
    const VirtualTime limit = ctx_.Now() + timeout;
    std::vector<uint8_t> f;
    Octet o;
    while (ctx_.Now() < limit) {
      while (line_.Receive(ctx_.Now(), o)) {
        if (o.carrier.mod != Modulation::kV21Ch2 || (o.flags & kOctetIdleFlag)) continue;
        f.push_back(o.value);
        if (!(o.flags & kOctetFrameEnd)) continue;
        if (f.size() < 5 || HdlcCrc(f.data(), f.size()) != 0xF0B8) return {};
        f.resize(f.size() - 2);
        return f;
      }
      Wait(kMillisecond);
    }
    return {};
  }

  // The frames of one burst, up to the final one.
  std::vector<std::vector<uint8_t>> ReceiveFrames(VirtualTime timeout) {
    std::vector<std::vector<uint8_t>> frames;
    for (;;) {
      std::vector<uint8_t> f = ReceiveFrame(timeout);
      if (f.empty()) return frames;
      frames.push_back(f);
      if (f[1] & 0x10) return frames;
    }
  }

  // The data of the next carrier `s`, up to its end; empty when it does not begin within
  // `timeout`.
  std::vector<uint8_t> ReceiveCarrier(const Signal& s, VirtualTime timeout) {
    const VirtualTime limit = ctx_.Now() + timeout;
    std::vector<uint8_t> data;
    bool heard = false;
    Octet o;
    while (heard || ctx_.Now() < limit) {
      bool now = CarrierMatches(line_.Hear(ctx_.Now()), s);
      while (line_.Receive(ctx_.Now(), o))
        if (o.carrier == s) data.push_back(o.value);
      if (heard && !now) return data;
      heard = heard || now;
      Wait(kMillisecond);
    }
    return data;
  }

 private:
  static VirtualTime ByteTime(const Signal& s) { return 8 * kSecond / s.rate; }
  Context& ctx_;
  Line& line_;
};

// Address, control (final or not), FCF and information field.
inline std::vector<uint8_t> Frame(bool final, uint8_t fcf, std::vector<uint8_t> info = {}) {
  info.insert(info.begin(), {0xFF, static_cast<uint8_t>(final ? 0x13 : 0x03), fcf});
  return info;
}

// An ID frame: 20 characters, the last one first.
inline std::vector<uint8_t> IdFrame(uint8_t fcf, std::string id) {
  std::vector<uint8_t> info(id.rbegin(), id.rend());
  info.resize(20, ' ');
  return Frame(false, fcf, info);
}

}  // namespace platform::line::testing
