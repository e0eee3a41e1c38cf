// Two LAPM or two MNP links joined by a frame pipe, for tests and fuzzing: each side has a
// DTE (bytes the host typed, bytes delivered to it, the room it leaves) and a framer that
// sends one frame per 10 ms step; frames on the pipe may be lost or damaged by a seeded
// source, or changed by the test. The links' ticks run every tenth step.
// Calls the LAPM engine and the MNP link.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "firmware/datamodem/lapm.h"
#include "firmware/datamodem/mnp_link.h"

namespace firmware::datamodem::testing {

using Frame = std::vector<uint8_t>;

// What the tests send: words and line ends (`text`), or random octets.
std::vector<uint8_t> Payload(size_t n, uint32_t seed, bool text);
// The settings the pair tests start from: quote-H and selective reject for LAPM (its retry
// limit off); the class 4 and 5 wishes for MNP, with retries enough for a lossy pipe.
LapmSettings LapmWith(uint8_t p0, bool srej = false);
MnpSettings MnpWith(bool optimise, bool compression);

// The DTE half of a side, over either link's port.
template <typename Port>
struct DteSide : Port {
  std::deque<uint8_t> from_host;
  std::vector<uint8_t> to_host;
  uint16_t host_room = 1024;  // room the DTE queue has; 0: the host stopped reading
  std::vector<std::pair<uint8_t, uint8_t>> breaks;  // kind, length
  bool sending = false;
  Frame on_line;
  std::vector<Frame> sent;  // every frame this side's framer sent

  bool FramerIdle() override { return !sending; }
  uint16_t DteRxCount() override { return static_cast<uint16_t>(std::min<size_t>(from_host.size(), 0xFFFF)); }
  uint8_t DteRxGet() override {
    const uint8_t b = from_host.front();
    from_host.pop_front();
    return b;
  }
  uint16_t DteTxFree() override { return host_room; }
  void DteTxPut(uint8_t b) override { to_host.push_back(b); }
  void DteFlush() override { from_host.clear(); }
  void DteBreakSignal(uint8_t kind, uint8_t length) override { breaks.emplace_back(kind, length); }
  void Put(const uint8_t* f, uint16_t n) {
    on_line.assign(f, f + n);
    sent.push_back(on_line);
    sending = true;
  }
  // Frames whose octet `at` (masked) is `value`.
  size_t SentCount(uint8_t value, uint8_t mask = 0xEF, size_t at = 1) const {
    size_t n = 0;
    for (const Frame& f : sent) n += f.size() > at && (f[at] & mask) == (value & mask);
    return n;
  }
};

struct LapmSide : DteSide<LapmPort> {
  std::unique_ptr<LapmLink> link = std::make_unique<LapmLink>();
  void FramerSend(const LapmFrame& f) override { Put(f.data.data(), f.length); }
};

// The MNP side's normal mode runs over two line rings of its own, outside the frame pipe.
struct MnpSide : DteSide<MnpPort> {
  std::unique_ptr<MnpLink> link = std::make_unique<MnpLink>();
  bool sync = false;
  int normal_starts = 0;
  std::deque<uint8_t> line_in;
  std::vector<uint8_t> line_out;
  uint16_t line_room = 510;
  std::vector<std::pair<uint8_t, uint8_t>> line_breaks;  // kind, length
  void FramerSend(const uint8_t* f, uint16_t n) override { Put(f, n); }
  void SyncFraming(bool on) override { sync = on; }
  void NormalStart() override { ++normal_starts; }
  uint16_t LineRxCount() override { return static_cast<uint16_t>(line_in.size()); }
  uint8_t LineRxGet() override {
    const uint8_t b = line_in.front();
    line_in.pop_front();
    return b;
  }
  uint16_t LineTxFree() override { return static_cast<uint16_t>(line_room - std::min<size_t>(line_room, line_out.size())); }
  void LineTxPut(uint8_t b) override { line_out.push_back(b); }
  void LineBreakSend(uint8_t kind, uint8_t length) override { line_breaks.emplace_back(kind, length); }
};

// The pipe's faults, shared by both kinds.
struct PipeFaults {
  std::mt19937 rng{1};
  double loss = 0, damage = 0;  // per frame
  std::function<void(bool from_a, Frame&)> tap;  // may change or empty a frame in flight
  uint64_t steps = 0;
  bool Lost() { return loss > 0 && std::uniform_real_distribution<>(0, 1)(rng) < loss; }
  bool Damaged() { return damage > 0 && std::uniform_real_distribution<>(0, 1)(rng) < damage; }
  // Steps until `done` or the limit; true when done.
  template <typename Pair>
  static bool RunUntil(Pair& p, const std::function<bool()>& done, uint64_t limit) {
    for (uint64_t i = 0; i < limit; ++i) {
      if (done()) return true;
      p.Step();
    }
    return done();
  }
};

struct LapmPair : PipeFaults {
  LapmSide a, b;  // a starts as initiator

  LapmPair(const LapmSettings& sa, const LapmSettings& sb);
  void Start();
  void Step();
  bool RunUntil(const std::function<bool()>& done, uint64_t limit = 200000) {
    return PipeFaults::RunUntil(*this, done, limit);
  }
  bool Connected() const;
};

struct MnpPair : PipeFaults {
  MnpSide a, b;  // a originates

  MnpPair(const MnpSettings& sa, const MnpSettings& sb);
  void Start();
  void Step();
  bool RunUntil(const std::function<bool()>& done, uint64_t limit = 200000) {
    return PipeFaults::RunUntil(*this, done, limit);
  }
  bool Connected() const;
};

}  // namespace firmware::datamodem::testing
