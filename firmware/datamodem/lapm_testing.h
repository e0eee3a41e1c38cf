// Two LAPM links joined by a frame pipe, for tests and fuzzing: each side has a DTE (bytes
// the host typed, bytes delivered to it, the room it leaves) and a framer that sends one
// frame per 10 ms step; frames on the pipe may be lost or damaged by a seeded source, or
// put there by the test. LapmTick runs every tenth step.
// Calls the LAPM engine.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "firmware/datamodem/lapm.h"

namespace firmware::datamodem::testing {

using Frame = std::vector<uint8_t>;

struct LapmSide : LapmPort {
  std::unique_ptr<LapmLink> link = std::make_unique<LapmLink>();
  std::deque<uint8_t> from_host;
  std::vector<uint8_t> to_host;
  uint16_t host_room = 1024;  // room the DTE queue has; 0: the host stopped reading
  std::vector<std::pair<uint8_t, uint8_t>> breaks;  // kind, length
  bool sending = false;
  Frame on_line;
  std::vector<Frame> sent;  // every frame this side's framer sent

  bool FramerIdle() override { return !sending; }
  void FramerSend(const LapmFrame& f) override;
  uint16_t DteRxCount() override { return static_cast<uint16_t>(std::min<size_t>(from_host.size(), 0xFFFF)); }
  uint8_t DteRxGet() override;
  uint16_t DteTxFree() override;
  void DteTxPut(uint8_t b) override { to_host.push_back(b); }
  void DteFlush() override { from_host.clear(); }
  void DteBreakSignal(uint8_t kind, uint8_t length) override { breaks.emplace_back(kind, length); }
  // Frames of one control octet (P/F masked off) this side sent.
  size_t SentCount(uint8_t control, uint8_t mask = 0xEF) const;
};

struct LapmPair {
  LapmSide a, b;  // a starts as initiator
  std::mt19937 rng{1};
  double loss = 0, damage = 0;  // per frame
  std::function<void(bool from_a, Frame&)> tap;  // may change or empty a frame in flight
  uint64_t steps = 0;

  LapmPair(const LapmSettings& sa, const LapmSettings& sb);
  void Start();
  void Step();
  // Steps until `done` or the limit; true when done.
  bool RunUntil(const std::function<bool()>& done, uint64_t limit = 200000);
  bool Connected() const;
};

}  // namespace firmware::datamodem::testing
