// Two boards on one exchange, driven by small stand-in firmwares through the pump registers,
// the relay latch and the ring input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/board/board.h"
#include "platform/board/test_firmware.h"
#include "platform/line/line.h"

namespace platform::board {
namespace {

constexpr VirtualTime ms = kMillisecond;

struct Call : ::testing::Test {
  Scheduler sched;
  Context& clock = sched.Add("clock");
  line::Exchange ex;
  Board a{sched, Named("a")};
  Board b{sched, Named("b")};
  V29Callee callee;
  // observations
  std::vector<VirtualTime>& ring_irqs = callee.ring_irqs;
  VirtualTime& answered_at = callee.answered_at;
  int& v27_bytes = callee.v27_bytes;
  bool& v27_carrier = callee.v27_carrier;
  std::vector<V29Callee::Received>& rx = callee.rx;
  std::vector<std::pair<VirtualTime, bool>>& carrier_changes = callee.carrier_changes;

  static BoardConfig Named(const char* n) {
    BoardConfig c;
    c.name = n;
    return c;
  }

  void SetUp() override {
    a.ConnectLine(&ex.AddLine("5551001"));
    b.ConnectLine(&ex.AddLine("5551002"));
    a.Load([this](Board& bd) { Caller(bd.cpu()); });
    b.Load([this](Board& bd) { callee.Run(bd.cpu()); });
  }

  void Run(VirtualTime until) {
    clock.SetBody([this, until] {
      while (clock.Now() < until) clock.WaitUntil(clock.Now() + 1 * ms);
    });
    sched.Run();
  }

  void Caller(BoardMachine& cpu) { CallAndSendV29(cpu, "5551002"); }

};

TEST_F(Call, DtmfDialRingAnswerAndV29Data) {
  // A drop-out of the carrier at the answering side, late in the call.
  b.line()->faults().drop_from = 14 * kSecond;
  b.line()->faults().drop_until = 14 * kSecond + 300 * ms;
  Run(16 * kSecond);

  EXPECT_EQ(a.line()->decoded(), "5551002");
  ASSERT_NE(answered_at, 0u);
  // Rings: 20 Hz within 2 s bursts that start 6 s apart.
  ASSERT_GE(ring_irqs.size(), 60u);
  VirtualTime first = ring_irqs.front();
  VirtualTime second = 0;
  for (size_t i = 1; i < ring_irqs.size(); ++i) {
    VirtualTime gap = ring_irqs[i] - ring_irqs[i - 1];
    EXPECT_TRUE((gap >= 49 * ms && gap <= 51 * ms) || gap > 3 * kSecond) << gap;
    if (!second && ring_irqs[i] - ring_irqs[i - 1] > 3 * kSecond) second = ring_irqs[i];
  }
  EXPECT_NEAR(double(second - first), double(6 * kSecond), double(60 * ms));
  EXPECT_GT(answered_at, second);
  EXPECT_TRUE(b.line_off_hook());

  // V.27ter heard nothing of the V.29 carrier.
  EXPECT_EQ(v27_bytes, 0);
  EXPECT_FALSE(v27_carrier);

  // V.29 9600: a counting sequence, in order, 1200 bytes per second.
  ASSERT_GT(rx.size(), 2000u);
  int gaps = 0;
  for (size_t i = 1; i < rx.size(); ++i) {
    if (rx[i].at - rx[i - 1].at > 10 * ms) {  // the drop-out, and the new training after it
      ++gaps;
      EXPECT_EQ(rx[i - 1].at / (100 * ms), 14 * kSecond / (100 * ms) - 1);
      EXPECT_GE(rx[i].at, 14 * kSecond + 300 * ms + 253 * ms);
      continue;
    }
    ASSERT_EQ(uint8_t(rx[i - 1].value + 1), rx[i].value) << i;
  }
  EXPECT_EQ(gaps, 1);
  size_t in_second = 0;
  for (const V29Callee::Received& r : rx)
    if (r.at >= 12 * kSecond && r.at < 13 * kSecond) ++in_second;
  EXPECT_NEAR(double(in_second), 1200.0, 1.0);

  // The drop-out: carrier lost within 10 ms of it, back after it.
  ASSERT_GE(carrier_changes.size(), 3u);
  auto lost = std::find_if(carrier_changes.begin(), carrier_changes.end(),
                           [](auto& c) { return !c.second; });
  ASSERT_NE(lost, carrier_changes.end());
  EXPECT_GE(lost->first, 14 * kSecond);
  EXPECT_LE(lost->first, 14 * kSecond + 10 * ms);
  ASSERT_NE(lost + 1, carrier_changes.end());
  EXPECT_TRUE((lost + 1)->second);
  EXPECT_GE((lost + 1)->first, 14 * kSecond + 300 * ms);
}

// The same call twice gives the same run to the nanosecond.
std::string CallLog() {
  Scheduler sched;
  Context& clock = sched.Add("clock");
  line::Exchange ex;
  Board a{sched, Call::Named("a")}, b{sched, Call::Named("b")};
  V29Callee callee;
  a.ConnectLine(&ex.AddLine("5551001"));
  b.ConnectLine(&ex.AddLine("5551002"));
  a.Load([](Board& bd) { CallAndSendV29(bd.cpu(), "5551002"); });
  b.Load([&callee](Board& bd) { callee.Run(bd.cpu()); });
  clock.SetBody([&clock] { clock.WaitUntil(12 * kSecond); });
  sched.Run();
  std::string log;
  for (VirtualTime t : callee.ring_irqs) log += "ring " + std::to_string(t) + "\n";
  for (const auto& r : callee.rx) log += "rx " + std::to_string(r.value) + " " + std::to_string(r.at) + "\n";
  for (const Board* bd : {&a, &b})
    for (const RelayWrite& w : bd->relay_log()) log += "relay " + std::to_string(w.value) + " " + std::to_string(w.when) + "\n";
  return log + "answered " + std::to_string(callee.answered_at) + " switches " + std::to_string(sched.switches());
}

TEST(Calls, RunTheSameTwice) {
  std::string first = CallLog();
  EXPECT_NE(first.find("rx "), std::string::npos);
  EXPECT_EQ(first, CallLog());
}

}  // namespace
}  // namespace platform::board
