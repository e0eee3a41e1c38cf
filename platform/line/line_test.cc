#include "platform/line/line.h"

#include <gtest/gtest.h>

namespace platform::line {
namespace {

constexpr VirtualTime ms = kMillisecond;

// Sends one DTMF digit as a 70 ms tone followed by 70 ms of silence, from `t`.
VirtualTime SendDtmf(Line& l, char d, VirtualTime t) {
  uint16_t r, c;
  EXPECT_TRUE(DtmfPair(d, r, c));
  l.Transmit(Tone(r, c), t);
  l.Transmit(Silence(), t + 70 * ms);
  return t + 140 * ms;
}

// Dials pulses: 60 ms break, 40 ms make, 800 ms between digits.
VirtualTime SendPulses(Line& l, int n, VirtualTime t) {
  for (int i = 0; i < n; ++i) {
    l.SetHook(false, t);
    l.SetHook(true, t + 60 * ms);
    t += 100 * ms;
  }
  return t + 800 * ms;
}

struct Pair : ::testing::Test {
  Exchange ex;
  Line& a = ex.AddLine("5551001");
  Line& b = ex.AddLine("5551002");
};

TEST_F(Pair, DtmfCallRingsWithCadenceAndConnects) {
  a.SetHook(true, 0);
  EXPECT_EQ(a.Hear(10 * ms), Tone(350, 440, -13));
  VirtualTime t = 100 * ms;
  for (char d : std::string("555-1002")) {
    if (d == '-') continue;
    t = SendDtmf(a, d, t);
  }
  EXPECT_EQ(a.decoded(), "5551002");
  ASSERT_EQ(a.decoded_log().size(), 7u);
  EXPECT_EQ(a.decoded_log()[0].start, 100 * ms);  // the tone from its start to its end
  EXPECT_EQ(a.decoded_log()[0].end, 170 * ms);
  EXPECT_FALSE(a.decoded_log()[0].pulse);
  EXPECT_EQ(a.state(), LineState::kRingback);
  EXPECT_EQ(b.state(), LineState::kRinging);
  // Two seconds on, four off, measured from the routing.
  VirtualTime r0 = t - 70 * ms;
  EXPECT_TRUE(b.RingVoltage(r0 + 1 * kSecond));
  EXPECT_FALSE(b.RingVoltage(r0 + 3 * kSecond));
  EXPECT_TRUE(b.RingVoltage(r0 + 6500 * ms));
  EXPECT_EQ(a.Hear(r0 + 3 * kSecond), Silence());
  EXPECT_EQ(a.Hear(r0 + 6500 * ms).kind, Signal::kTone);
  b.SetHook(true, r0 + 7 * kSecond);
  EXPECT_EQ(a.state(), LineState::kConnected);
  EXPECT_EQ(b.state(), LineState::kConnected);
}

TEST_F(Pair, PulseDiallingAndHangup) {
  a.SetHook(true, 0);
  VirtualTime t = 500 * ms;
  for (int n : {5, 5, 5, 1, 0, 0, 2}) t = SendPulses(a, n == 0 ? 10 : n, t);
  a.Hear(t);
  EXPECT_EQ(a.decoded(), "5551002");
  // Each train from its first break to its last make: "0" is ten pulses.
  const auto& log = a.decoded_log();
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log[0].start, 500 * ms);
  EXPECT_EQ(log[0].end, 500 * ms + 460 * ms);
  EXPECT_EQ(log[4].end - log[4].start, 960 * ms);
  EXPECT_EQ(log[5].start - log[4].end, (40 + 800) * ms);  // the last make, then the pause
  EXPECT_TRUE(log[6].pulse);
  ASSERT_EQ(b.state(), LineState::kRinging);
  b.SetHook(true, t + 100 * ms);
  ASSERT_EQ(a.state(), LineState::kConnected);
  // A 60 ms break in a call is no hang-up; 400 ms on hook is.
  b.SetHook(false, t + 1 * kSecond);
  b.SetHook(true, t + 1060 * ms);
  EXPECT_EQ(a.state(), LineState::kConnected);
  b.SetHook(false, t + 2 * kSecond);
  EXPECT_EQ(a.Hear(t + 2400 * ms), Silence());
  EXPECT_EQ(a.state(), LineState::kCleared);
  EXPECT_EQ(b.state(), LineState::kIdle);
}

TEST_F(Pair, BusyNoAnswerAndUnobtainable) {
  struct Case {
    const char* number;
    PlanKind kind;
    LineState want;
  } cases[] = {{"777", PlanKind::kBusy, LineState::kBusy},
               {"888", PlanKind::kNoAnswer, LineState::kRingback},
               {"999", PlanKind::kLine, LineState::kBusy}};  // not in the plan
  for (const Case& c : cases) {
    Exchange ex2;
    Line& l = ex2.AddLine("1");
    if (c.kind != PlanKind::kLine) ex2.AddNumber(c.number, c.kind);
    l.SetHook(true, 0);
    VirtualTime t = 100 * ms;
    for (const char* p = c.number; *p; ++p) t = SendDtmf(l, *p, t);
    EXPECT_EQ(l.state(), c.want) << c.number;
  }
  // The called line off hook: busy.
  b.SetHook(true, 0);
  a.SetHook(true, 0);
  VirtualTime t = 100 * ms;
  for (char d : std::string("5551002")) t = SendDtmf(a, d, t);
  EXPECT_EQ(a.state(), LineState::kBusy);
  EXPECT_EQ(a.Hear(t).f1, 480);
}

TEST_F(Pair, OctetsCarryTheirCarrierAndDelay) {
  a.SetHook(true, 0);
  VirtualTime t = 100 * ms;
  for (char d : std::string("5551002")) t = SendDtmf(a, d, t);
  b.SetHook(true, t);
  a.Transmit(Carrier(Modulation::kV29, 9600), t);
  a.SendOctet(0x42, 0, t + 1 * ms);
  Octet o;
  EXPECT_FALSE(b.Receive(t + 5 * ms, o));  // still on its way
  ASSERT_TRUE(b.Receive(t + 6 * ms, o));
  EXPECT_EQ(o.value, 0x42);
  EXPECT_TRUE(CarrierMatches(o.carrier, Carrier(Modulation::kV29, 9600)));
  EXPECT_FALSE(CarrierMatches(o.carrier, Carrier(Modulation::kV27ter, 4800)));
  EXPECT_EQ(b.Hear(t + 6 * ms), Carrier(Modulation::kV29, 9600));
  // A drop-out window: silence heard and octets lost.
  b.faults().drop_from = t + 10 * ms;
  b.faults().drop_until = t + 20 * ms;
  a.SendOctet(0x43, 0, t + 6 * ms);
  a.SendOctet(0x44, 0, t + 30 * ms);
  EXPECT_EQ(b.Hear(t + 15 * ms), Silence());
  ASSERT_TRUE(b.Receive(t + 40 * ms, o));
  EXPECT_EQ(o.value, 0x44);
  // A signal injected for the far end, then the far end's own again.
  b.faults().injected.push_back({t + 30 * ms, t + 40 * ms, Tone(941, 1477)});
  EXPECT_EQ(DtmfDigit(b.Hear(t + 35 * ms).f1, b.Hear(t + 35 * ms).f2), '#');
  EXPECT_EQ(b.Hear(t + 45 * ms), Carrier(Modulation::kV29, 9600));
  // Far-end hang-up fault.
  b.faults().hangup_at = t + 50 * ms;
  EXPECT_EQ(b.Hear(t + 60 * ms), Silence());
  EXPECT_EQ(b.state(), LineState::kCleared);
}

RemoteEvent From(RemoteEvent::Kind kind, uint16_t from, uint16_t to, VirtualTime at,
                 uint32_t call) {
  RemoteEvent e = RemoteEvent::Of(kind, at);
  e.from = from;
  e.to = to;
  e.call = call;
  return e;
}

// The exchange reuses a line's id once its process left. An event queued from the line that
// left still reaches that line; the newcomer under the id gets its own events, and the
// earlier going of a number that joins again does not make it gone.
TEST(RemoteLines, AReusedIdReachesTheLineThatHoldsIt) {
  Exchange ex;
  ex.SetOutbox([](const RemoteEvent&) {});
  Line& local = ex.AddLine("5551001");
  ex.SetLineId(local, 1);
  Line& x = ex.AddRemoteLine("5552000", 7);
  ex.Deliver(From(RemoteEvent::kCall, 7, 1, 10 * ms, 1));
  local.Hear(20 * ms);
  ASSERT_EQ(local.state(), LineState::kRinging);
  // x's process leaves; before its going takes effect the id is another number's.
  ex.Deliver(From(RemoteEvent::kGone, 7, 0, 30 * ms, 0));
  Line& y = ex.AddRemoteLine("5553000", 7);
  ex.Deliver(From(RemoteEvent::kCall, 7, 1, 40 * ms, 2));
  local.Hear(100 * ms);
  EXPECT_EQ(ex.ById(7), &y);
  EXPECT_EQ(x.state(), LineState::kIdle);      // its call ended
  EXPECT_EQ(y.state(), LineState::kRingback);  // the second call is y's
  EXPECT_EQ(local.state(), LineState::kRinging);

  // y's process leaves and joins again under the same id: y is not gone, a call to it rings.
  Exchange ex2;
  ex2.SetOutbox([](const RemoteEvent&) {});
  Line& caller = ex2.AddLine("5551001");
  ex2.SetLineId(caller, 1);
  ex2.AddRemoteLine("5553000", 7);
  ex2.Deliver(From(RemoteEvent::kGone, 7, 0, 10 * ms, 0));
  ex2.AddRemoteLine("5553000", 7);
  caller.SetHook(true, 100 * ms);
  VirtualTime t = 200 * ms;
  for (char d : std::string("5553000")) t = SendDtmf(caller, d, t);
  caller.Hear(t);
  EXPECT_EQ(caller.state(), LineState::kRingback);
}

}  // namespace
}  // namespace platform::line
