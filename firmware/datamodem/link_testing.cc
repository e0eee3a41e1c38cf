/*
 * Drives two link engines against each other in simulated time, without a modem or a real line.
 * The constructors give each link its own side as port, Start gives the two ends their roles, and
 * each Step hands over to the shared PipeStep. There a frame that a link left with its framer is
 * taken off, passed through the pipe's faults and given to the other link's receiver. The engines
 * differ only in the functions passed in, so both kinds of pair follow the same order of events.
 */
#include "firmware/datamodem/link_testing.h"

#include <cstring>

namespace firmware::datamodem::testing {

std::vector<uint8_t> Payload(size_t n, uint32_t seed, bool text) {
  std::mt19937 rng(seed);
  const char* words[] = {"modem ", "link ", "frame ", "window ", "the ", "data ", "\r\n"};
  std::vector<uint8_t> b;
  while (b.size() < n) {
    if (text) {
      const char* w = words[rng() % 7];
      b.insert(b.end(), w, w + strlen(w));
    } else {
      b.push_back(static_cast<uint8_t>(rng()));
    }
  }
  // The loop may overshoot by part of a word, so a text payload can end in the middle of one.
  b.resize(n);
  return b;
}

LapmSettings LapmWith(uint8_t p0, bool srej) {
  LapmSettings s;
  s.p0 = p0;
  s.srej = srej;
  s.n400 = 0;
  return s;
}

MnpSettings MnpWith(bool optimise, bool compression) {
  MnpSettings s;
  s.optimise = optimise;
  s.compression = compression;
  s.retries = 50;
  return s;
}
namespace {

// One 10 ms step: both links poll, each framer's frame crosses the pipe (the tap, loss and
// damage act on it) and the framer takes the next; every tenth step both links tick.
template <typename Pair, typename Side, typename Poll, typename Tick, typename Deliver, typename Next>
void PipeStep(Pair& p, Side& a, Side& b, Poll poll, Tick tick, Deliver deliver, Next next) {
  ++p.steps;
  // Polling comes first, so a frame that a link hands over now crosses in this same step.
  poll(*a.link);
  poll(*b.link);
  for (int i = 0; i < 2; ++i) {
    Side& from = i ? b : a;
    Side& to = i ? a : b;
    if (!from.sending) continue;
    // Copied and marked as gone before anything else runs, since a new FramerSend overwrites
    // on_line and sets the flag again.
    Frame f = from.on_line;
    from.sending = false;
    if (p.tap) p.tap(i == 0, f);
    // Both faults are drawn before either is used, so a lost frame does not shift the random
    // sequence for later ones.
    const bool lost = p.Lost(), bad = p.Damaged();
    if (!lost && !f.empty()) deliver(to, f, bad);
    // Runs for lost frames too: the sender's framer has finished and cannot know what became of
    // the frame.
    next(from);
  }
  if (p.steps % 10 == 0) {
    tick(*a.link);
    tick(*b.link);
  }
}

}  // namespace

LapmPair::LapmPair(const LapmSettings& sa, const LapmSettings& sb) {
  LapmInit(*a.link, &a, sa);
  LapmInit(*b.link, &b, sb);
}

void LapmPair::Start() {
  LapmStart(*a.link, 0);
  LapmStart(*b.link, 1);
}

void LapmPair::Step() {
  PipeStep(*this, a, b, LapmPoll, LapmTick, [](LapmSide& to, Frame& f, bool bad) {
    LapmRxFrameDone(*to.link, f.data(), static_cast<uint16_t>(f.size()), bad);
  }, [](LapmSide& from) {
    // With no frame waiting the framer stays idle until the link calls FramerSend itself.
    if (const LapmFrame* next = LapmTxFrameNext(*from.link)) from.FramerSend(*next);
  });
}

bool LapmPair::Connected() const {
  return a.link->status == kLapmConnected && b.link->status == kLapmConnected;
}

MnpPair::MnpPair(const MnpSettings& sa, const MnpSettings& sb) {
  MnpInit(*a.link, &a, sa);
  MnpInit(*b.link, &b, sb);
}

void MnpPair::Start() {
  MnpStart(*a.link, 0);
  MnpStart(*b.link, 1);
}

void MnpPair::Step() {
  PipeStep(*this, a, b, MnpPoll, MnpTick, [](MnpSide& to, Frame& f, bool bad) {
    MnpRxFrameDone(*to.link, f.data(), static_cast<uint16_t>(f.size()), bad);
  }, [](MnpSide& from) {
    const uint8_t* next;
    // A length of 0 means that nothing waits, and the pointer is then not read.
    if (const uint16_t n = MnpTxFrameNext(*from.link, &next)) from.FramerSend(next, n);
  });
}

bool MnpPair::Connected() const {
  return a.link->status == kMnpConnected && b.link->status == kMnpConnected;
}

}  // namespace firmware::datamodem::testing
