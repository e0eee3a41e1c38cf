// Two boards on one exchange, driven by small stand-in firmwares through the pump registers,
// the relay latch and the ring input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/board/board.h"
#include "platform/board/test_firmware.h"
#include "platform/line/line.h"

namespace platform::board {
namespace {

constexpr VirtualTime ms = kMillisecond;


struct Received {
  uint8_t value;
  VirtualTime at;
};

struct Call : ::testing::Test {
  Scheduler sched;
  Context& clock = sched.Add("clock");
  line::Exchange ex;
  Board a{sched, Named("a")};
  Board b{sched, Named("b")};
  // observations
  std::vector<VirtualTime> ring_irqs;
  VirtualTime answered_at = 0;
  int v27_bytes = -1;
  bool v27_carrier = true;
  std::vector<Received> rx;
  std::vector<std::pair<VirtualTime, bool>> carrier_changes;
  std::vector<uint8_t> pump_trace;

  static BoardConfig Named(const char* n) {
    BoardConfig c;
    c.name = n;
    return c;
  }

  void SetUp() override {
    a.ConnectLine(&ex.AddLine("5551001"));
    b.ConnectLine(&ex.AddLine("5551002"));
    a.Load([this](Board& bd) { Caller(bd.cpu()); });
    b.Load([this](Board& bd) { Callee(bd.cpu()); });
  }

  void Run(VirtualTime until) {
    clock.SetBody([this, until] {
      while (clock.Now() < until) clock.WaitUntil(clock.Now() + 1 * ms);
    });
    sched.Run();
  }

  void Caller(BoardMachine& cpu) { CallAndSendV29(cpu, "5551002"); }

  // Counts ring interrupts, answers after two rings with an answer tone, listens at V.27ter
  // for a second, then at V.29 9600.
  void Callee(BoardMachine& cpu) {
    BoardThunkArea area{kTestThunks, 0x80, 0};
    cpu.SetVector(kVecInt3, cpu.AllocThunk(area, [this, &cpu](Regs&) {
      if (cpu.In8(kBoardInputs) & kInRing) ring_irqs.push_back(cpu.Now());
      cpu.Out16(kRegEoi, 0x8000);
    }, "callee ring"));
    cpu.SetVector(kVecInt1, cpu.AllocThunk(area, [this, &cpu](Regs&) {
      while (cpu.In8(PumpPort(kPrIrq)) & kIrqRx) rx.push_back({cpu.In8(PumpPort(kPrRxData)), cpu.Now()});
      cpu.Out16(kRegEoi, 0x8000);
    }, "callee pump"));
    cpu.Out16(kRegInt3Ctl, 4);  // unmask the ring interrupt
    cpu.Sti();
    int bursts = 0;
    VirtualTime last = 0;
    while (bursts < 2 || cpu.Now() < last + 1 * kSecond) {
      WaitFor(cpu, 10 * ms);
      if (!ring_irqs.empty() && ring_irqs.back() != last) {
        if (ring_irqs.back() > last + 1 * kSecond) ++bursts;
        last = ring_irqs.back();
      }
    }
    cpu.Out8(kRelayLatch, 0x80 | kOutLineRelay);
    answered_at = cpu.Now();
    PumpTone(cpu, 2100, 0, 500 * ms);
    WaitFor(cpu, 75 * ms);
    cpu.Out8(PumpPort(kPrMode), 0x02);  // V.27ter 4800
    cpu.Out8(PumpPort(kPrIrq), kIrqRxEnable);
    cpu.Out8(PumpPort(kPrControl), kCtlRun);
    bool v27_seen = false;
    for (int i = 0; i < 100; ++i) {
      WaitFor(cpu, 10 * ms);
      v27_seen |= (cpu.In8(PumpPort(kPrCarrier)) & kCarValid) != 0;
    }
    v27_carrier = v27_seen;
    v27_bytes = static_cast<int>(rx.size());
    cpu.Out8(PumpPort(kPrMode), 0x04);  // V.29 9600
    bool up = false;
    for (;;) {
      bool now_up = cpu.In8(PumpPort(kPrCarrier)) & kCarValid;
      if (now_up != up) carrier_changes.push_back({cpu.Now(), now_up});
      up = now_up;
      WaitFor(cpu, 10 * ms);
    }
  }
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
  for (const Received& r : rx)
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

}  // namespace
}  // namespace platform::board
