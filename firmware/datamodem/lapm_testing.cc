/*
 * Drives two LAPM links in lock step. Step polls both, then carries at most one waiting frame each
 * way through the tap and the random loss and damage; RunUntil repeats that until a condition
 * holds.
 */
#include "firmware/datamodem/lapm_testing.h"

namespace firmware::datamodem::testing {

void LapmSide::FramerSend(const LapmFrame& f) {
  on_line.assign(f.data.begin(), f.data.begin() + f.length);
  sent.push_back(on_line);
  sending = true;
}

uint8_t LapmSide::DteRxGet() {
  const uint8_t b = from_host.front();
  from_host.pop_front();
  return b;
}

uint16_t LapmSide::DteTxFree() { return host_room; }

// Both sides of the comparison are masked: with 0xEF, a control octet of 0x7F counts as 0x6F.
// Frames lost on the pipe count too, since FramerSend records them first.
size_t LapmSide::SentCount(uint8_t control, uint8_t mask) const {
  size_t n = 0;
  for (const Frame& f : sent) n += f.size() > 1 && (f[1] & mask) == (control & mask);
  return n;
}

LapmPair::LapmPair(const LapmSettings& sa, const LapmSettings& sb) {
  LapmInit(*a.link, &a, sa);
  LapmInit(*b.link, &b, sb);
}

void LapmPair::Start() {
  LapmStart(*a.link, 0);
  LapmStart(*b.link, 1);
}

void LapmPair::Step() {
  ++steps;
  LapmPoll(*a.link);
  LapmPoll(*b.link);
  for (int i = 0; i < 2; ++i) {
    LapmSide& from = i ? b : a;
    LapmSide& to = i ? a : b;
    if (!from.sending) continue;
    // A copy, so what the tap changes reaches the peer but not the record in `sent`.
    Frame f = from.on_line;
    from.sending = false;
    if (tap) tap(i == 0, f);
    const bool lost = loss > 0 && std::uniform_real_distribution<>(0, 1)(rng) < loss;
    const bool bad = damage > 0 && std::uniform_real_distribution<>(0, 1)(rng) < damage;
    // A frame the tap emptied vanishes like a lost one; a damaged one still arrives, its octets
    // unchanged but flagged bad.
    if (!lost && !f.empty()) LapmRxFrameDone(*to.link, f.data(), static_cast<uint16_t>(f.size()), bad);
    if (const LapmFrame* next = LapmTxFrameNext(*from.link)) from.FramerSend(*next);
  }
  if (steps % 10 == 0) {
    LapmTick(*a.link);
    LapmTick(*b.link);
  }
}

bool LapmPair::RunUntil(const std::function<bool()>& done, uint64_t limit) {
  for (uint64_t i = 0; i < limit; ++i) {
    if (done()) return true;
    Step();
  }
  return done();
}

bool LapmPair::Connected() const {
  return a.link->status == kLapmConnected && b.link->status == kLapmConnected;
}

}  // namespace firmware::datamodem::testing
