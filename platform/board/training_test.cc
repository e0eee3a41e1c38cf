// The data handshakes as the data-modem side runs them, condensed to the waits and the
// register and DSP accesses that the pump model answers.
#include <gtest/gtest.h>

#include <functional>

#include "platform/board/board.h"
#include "platform/board/test_firmware.h"
#include "platform/line/line.h"

namespace platform::board {
namespace {

constexpr VirtualTime ms = kMillisecond;

// Polls every 2 ms until `ok` or `limit` passes; false on the time-out.
bool Until(BoardMachine& cpu, VirtualTime limit, const std::function<bool()>& ok) {
  VirtualTime end = cpu.Now() + limit;
  // The condition is tested before the clock, so it is checked at least once even with a limit of
  // 0, and success at the deadline still counts.
  while (!ok()) {
    if (cpu.Now() >= end) return false;
    WaitFor(cpu, 2 * ms);
  }
  return true;
}
// True only when all bits of `mask` are set. Connected relies on this to demand its three carrier
// flags together.
bool Bits(BoardMachine& cpu, uint8_t reg, uint8_t mask) { return (cpu.In8(PumpPort(reg)) & mask) == mask; }
void Set(BoardMachine& cpu, uint8_t reg, uint8_t v) { cpu.Out8(PumpPort(reg), v); }
void RateAck(BoardMachine& cpu) {
  // Clears the rate-word flag and writes the other bits back as read. Without it the last wait in
  // RateSequence would be satisfied by the old word.
  Set(cpu, kPrTraining, static_cast<uint8_t>(cpu.In8(PumpPort(kPrTraining)) & ~kTrRateWord));
}
uint8_t RateFromWord(uint16_t w) {
  // The order of the tests sets the priority when several bits are set: 0x0028 gives 0x76, not
  // 0x72, and 0x0240 gives 0x75 because 0x0200 is tested before 0x0040. A word with none of the
  // tested bits gives 0.
  if (w & 0x0008) return 0x76;
  if (w & 0x0020) return 0x72;
  if (w & 0x0200) return (w & 0x0080) ? 0x74 : 0x75;
  if (w & 0x0040) return 0x78;
  if (w & 0x0400) return 0x71;
  return 0;
}
bool Connected(BoardMachine& cpu) { return Bits(cpu, kPrCarrier, kCarValid | kCarUp | kCarRunning); }

// Only Done fills `code` and `at`. A V.32 side still waiting when the run ends keeps failed_at at
// 0, so the tests check the code as well.
struct Result {
  int failed_at = 0;  // the step that timed out, 0 = connected
  uint8_t code = 0;
  VirtualTime at = 0;
};

struct Pair {
  TwoBoards boards;
  Result orig, ans;
  void Run(std::function<void(BoardMachine&, Result&)> fa, std::function<void(BoardMachine&, Result&)> fb) {
    boards.Run(20 * kSecond, [this, fa](BoardMachine& cpu) { fa(cpu, orig); },
               [this, fb](BoardMachine& cpu) { fb(cpu, ans); });
  }
};

void Done(BoardMachine& cpu, Result& r) {
  // Read back from the pump, so the result is the mode in force at the connection.
  r.code = cpu.In8(PumpPort(kPrMode));
  r.at = cpu.Now();
}

// Both sides: a training step done (DSP 3082 bit 13), then 18h bit 3, then the far rate word.
bool RateSequence(BoardMachine& cpu, int& step) {
  // `step` is the caller's own counter, so a time-out here is reported by the caller's `fail` with
  // the right number. The originator enters with 5 and its three waits are 6, 7 and 8; the
  // answerer enters with 7 and has 8, 9 and 10.
  ++step;
  if (!Until(cpu, 5 * kSecond, [&] { return PumpRamRead(cpu, kRamTrainStatus) & kTrainStepDone; })) return false;
  ++step;
  if (!Until(cpu, 5 * kSecond, [&] { return Bits(cpu, kPrTraining, kTrSequence); })) return false;
  ++step;
  return Until(cpu, 5 * kSecond, [&] { return Bits(cpu, kPrTraining, kTrRateWord); });
}

void V32Originate(BoardMachine& cpu, Result& r) {
  Set(cpu, kPrMode, 0x76);
  Set(cpu, kPrTransmit, kTxOriginate);
  Set(cpu, kPrControl, kCtlRun);
  int step = 0;
  // Captures `step` by reference, so it records the number reached at the time of the call.
  auto fail = [&] { r.failed_at = step; };
  ++step;
  if (!Until(cpu, 10 * kSecond, [&] { return Bits(cpu, kPrDetect, kDetTone1); })) return fail();
  WaitFor(cpu, 400 * ms);
  ++step;
  // A second look after 400 ms: a tone that was only a short burst fails here as step 2.
  if (!Bits(cpu, kPrDetect, kDetTone1)) return fail();
  ++step;
  if (!Until(cpu, 2800 * ms, [&] { return Bits(cpu, kPrTraining, kTrAnswerSignal); })) return fail();
  Set(cpu, kPrTransmit, kTxOriginate | kTxOn | kTxTrainStart);
  ++step;
  if (!Until(cpu, 5 * kSecond, [&] { return Bits(cpu, kPrTraining, kTrRateWord); })) return fail();
  uint16_t r1 = PumpRamRead(cpu, kRamRateIn);
  ++step;
  // Upper limit on the error figure: 831 still passes, 832 fails.
  if (PumpRamRead(cpu, kRamEqm) > 831) return fail();
  // The far side's word is sent back unchanged as this side's offer, and only then acknowledged.
  // The word that picks the final mode is read afresh after RateSequence.
  PumpRamWrite(cpu, kRamRateOut, r1);
  RateAck(cpu);
  if (!RateSequence(cpu, step)) return fail();
  Set(cpu, kPrMode, RateFromWord(PumpRamRead(cpu, kRamRateIn)));
  RateAck(cpu);
  ++step;
  if (!Until(cpu, 5 * kSecond, [&] { return Connected(cpu); })) return fail();
  Done(cpu, r);
}

void V32Answer(BoardMachine& cpu, Result& r) {
  Set(cpu, kPrMode, 0x76);
  Set(cpu, kPrTransmit, kTxOn | kTxTrainStart);
  Set(cpu, kPrControl, kCtlRun);
  int step = 0;
  auto fail = [&] { r.failed_at = step; };
  ++step;
  if (!Until(cpu, 10 * kSecond, [&] { return Bits(cpu, kPrTraining, kTrCallSignal); })) return fail();
  ++step;
  if (PumpRamRead(cpu, kRamCallDetect) & 0x08) return fail();  // must come after 18h bit 7
  WaitFor(cpu, 100 * ms);
  ++step;
  if (!Bits(cpu, kPrTraining, kTrCallSignal)) return fail();
  ++step;
  if (!Until(cpu, 5 * kSecond, [&] { return PumpRamRead(cpu, kRamCallDetect) & 0x08; })) return fail();
  ++step;
  if (!Until(cpu, 5 * kSecond, [&] { return Bits(cpu, kPrTraining, kTrEqualised); })) return fail();
  // A marker value: the wait below ends as soon as the pump has replaced it with something else.
  PumpRamWrite(cpu, kRamLevelAdjust, 0xFF);
  ++step;
  if (!Until(cpu, 5 * kSecond, [&] { return PumpRamRead(cpu, kRamLevelAdjust) != 0xFF; })) return fail();
  ++step;
  if (!Until(cpu, 5 * kSecond, [&] {
        // Needs both flags clear, since either one makes the masked value nonzero, and also a
        // nonzero training result.
        return !(cpu.In8(PumpPort(kPrTraining)) & (kTrCallSignal | kTrEqualised)) &&
               PumpRamRead(cpu, kRamTrainDone) != 0;
      }))
    return fail();
  if (!RateSequence(cpu, step)) return fail();
  uint16_t r2 = PumpRamRead(cpu, kRamRateIn);
  Set(cpu, kPrMode, RateFromWord(r2));
  // Sets the top four bits and keeps the lower twelve: 0x0288 would go out as 0xF288.
  PumpRamWrite(cpu, kRamEOut, static_cast<uint16_t>(r2 | 0xF000));
  PumpRamWrite(cpu, kRamRateOut, r2);
  RateAck(cpu);
  ++step;
  if (!Until(cpu, 5 * kSecond, [&] { return Connected(cpu); })) return fail();
  Done(cpu, r);
}

TEST(Training, V32bisHandshakeConnectsAt14400) {
  Pair p;
  p.Run(V32Originate, V32Answer);
  EXPECT_EQ(p.orig.failed_at, 0);
  EXPECT_EQ(p.ans.failed_at, 0);
  EXPECT_EQ(p.orig.code, 0x76);
  EXPECT_EQ(p.ans.code, 0x76);
  EXPECT_GT(p.orig.at, kAnswerToneTime);
}

// Low speed: the answer tone, then the answerer's carrier; each side's receiver finds the
// other's carrier.
TEST(Training, V22bisAfterTheAnswerTone) {
  Pair p;
  p.Run(
      [](BoardMachine& cpu, Result& r) {
        Set(cpu, kPrTransmit, kTxOriginate);
        Set(cpu, kPrControl, kCtlRun);
        // Set before the wait, unlike in the V.32 sides: an early return leaves the number of the
        // failed step, and success resets it to 0.
        r.failed_at = 1;
        if (!Until(cpu, 10 * kSecond, [&] { return Bits(cpu, kPrDetect, kDetTone1); })) return;
        WaitFor(cpu, 400 * ms);
        Set(cpu, kPrMode, 0x84);
        Set(cpu, kPrTransmit, kTxOriginate | kTxOn);
        r.failed_at = 2;
        if (!Until(cpu, 5 * kSecond, [&] { return Bits(cpu, kPrRxCarrier, kRxcCarrier); })) return;
        r.failed_at = 0;
        Done(cpu, r);
      },
      [](BoardMachine& cpu, Result& r) {
        Set(cpu, kPrMode, 0x84);
        Set(cpu, kPrTransmit, kTxOn | kTxTrainStart);
        Set(cpu, kPrControl, kCtlRun);
        r.failed_at = 1;
        if (!Until(cpu, 10 * kSecond, [&] { return Bits(cpu, kPrRxCarrier, kRxcCarrier); })) return;
        WaitFor(cpu, 70 * ms);
        // The carrier must still be there after 70 ms; a brief detection returns with failed_at
        // still 1.
        if (!Bits(cpu, kPrRxCarrier, kRxcCarrier)) return;
        r.failed_at = 0;
        Done(cpu, r);
      });
  EXPECT_EQ(p.orig.failed_at, 0);
  EXPECT_EQ(p.ans.failed_at, 0);
  EXPECT_EQ(p.orig.code, 0x84);
  EXPECT_GT(p.orig.at, kAnswerToneTime);  // the answerer's carrier follows its tone
}

}  // namespace
}  // namespace platform::board
