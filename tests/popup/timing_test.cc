// When HOTSEND pops up after the hot key: at once at the DOS prompt; within eight ticks once a
// computing program polls the keyboard; never while DOS is busy (InDOS 2) or a critical
// error is being handled, but as soon as it is safe again; and after eight unsafe idle points
// the request is dropped with one two-tone beep.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/popup/rig.h"

namespace popup {
namespace {

using namespace popup::testing;
using platform::kMillisecond;

uint32_t Ticks(platform::Machine& m) { return m.mem().Read32(FarPtr{0x40, 0x6C}); }

// Lets `ms` of virtual time pass with interrupts on and no idle point, as a computing
// program does.
void Compute(platform::Machine& m, int ms) {
  platform::VirtualTime end = m.Now() + ms * kMillisecond;
  while (m.Now() < end) m.Yield(kMillisecond);
}

// DOS's InDOS byte and, just before it, the critical-error flag (DOS 3).
FarPtr InDosByte(platform::Machine& m) {
  Regs r;
  r.ax = 0x3400;
  m.Int(0x21, r);
  return FarPtr{r.es, r.bx};
}

// Idle points as DOS issues them from a console wait, `n` times.
void IdlePoints(platform::Machine& m, int n) {
  for (int i = 0; i < n; ++i) {
    Compute(m, 60);  // the kernel serves at most one idle point per few ticks
    Regs r;
    m.Int(0x28, r);
  }
}

// `qserve` off where the test plays DOS busy around idle points: QSERVE's own idle work is
// not what is tested there.
struct TimingRig : HotsendRig {
  platform::console::HeadlessConsole con{pc->machine(), pc->bios()};
  explicit TimingRig(bool qserve = true) { EXPECT_EQ(qserve ? Install() : Install("/LPT1 /F", false), 0); }
  platform::Machine& m() { return pc->machine(); }
};

TEST(WhenItPopsUp, AtTheDosPromptAtOnce) {
  TimingRig rig;
  uint32_t pressed = 0;
  rig.con.WhenIdle([&] {
    pressed = Ticks(rig.m());
    rig.con.Press("Alt+S");
    rig.con.WhenIdle([&] { rig.con.Type("EXIT\r"); });
  });
  rig.pc->Run(std::nullopt);
  ASSERT_EQ(rig.calls.codes.size(), 1u);
  EXPECT_LE(rig.calls.ticks[0] - pressed, 6u);  // four ticks after the request, plus the keys
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

TEST(WhenItPopsUp, AComputingProgramOnceItPolls) {
  TimingRig rig;
  uint32_t polling = 0;
  rig.fg.wait = [&](Process&) {
    rig.con.Press("Alt+S");
    Compute(rig.m(), 200 * 55);
    EXPECT_TRUE(rig.calls.codes.empty()) << "popped up without an idle point";
    polling = Ticks(rig.m());
    Poll(rig.m(), rig.calls, 2000);
  };
  rig.pc->Run("C:\\FG");
  ASSERT_EQ(rig.calls.codes.size(), 1u);
  EXPECT_LE(rig.calls.ticks[0] - polling, 8u);
  EXPECT_TRUE(rig.fg.memory_kept);
  EXPECT_EQ(Diff(rig.fg.before, rig.fg.after), std::vector<std::string>{});
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

// The foreground holds DOS busy (InDOS 2) or the critical-error flag while DOS issues idle
// points, fewer than eight: no pop-up then, and one as soon as it polls with DOS free.
class DeferredTest : public ::testing::TestWithParam<int> {};

TEST_P(DeferredTest, WaitsUntilItIsSafe) {
  int offset = GetParam();  // 0: InDOS := 2; -1: the critical-error flag := 1
  TimingRig rig(false);
  rig.fg.wait = [&](Process&) {
    rig.con.Press("Alt+S");
    Compute(rig.m(), 300);
    FarPtr b = InDosByte(rig.m()) + static_cast<uint16_t>(offset);
    uint8_t old = rig.m().mem().Read8(b);
    rig.m().mem().Write8(b, offset == 0 ? 2 : 1);
    IdlePoints(rig.m(), 5);
    EXPECT_TRUE(rig.calls.codes.empty()) << "popped up while unsafe";
    rig.m().mem().Write8(b, old);
    Poll(rig.m(), rig.calls, 2000);
  };
  rig.pc->Run("C:\\FG");
  EXPECT_EQ(rig.calls.codes.size(), 1u);
  EXPECT_TRUE(rig.con.beeps().empty());
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Unsafe, DeferredTest, ::testing::Values(0, -1),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(i.param == 0 ? "InDos2" : "CriticalError");
                         });

TEST(WhenItPopsUp, EightUnsafeIdlePointsDropTheHotKeyWithOneBeep) {
  TimingRig rig(false);
  rig.fg.wait = [&](Process&) {
    rig.con.Press("Alt+S");
    Compute(rig.m(), 300);
    FarPtr b = InDosByte(rig.m());
    rig.m().mem().Write8(b, 2);
    IdlePoints(rig.m(), 12);
    rig.m().mem().Write8(b, 0);
    Poll(rig.m(), rig.calls, 3000);
  };
  rig.pc->Run("C:\\FG");
  EXPECT_TRUE(rig.calls.codes.empty());
  auto beeps = rig.con.beeps();
  ASSERT_EQ(beeps.size(), 2u) << "one two-tone beep";
  EXPECT_NE(beeps[0].divisor, beeps[1].divisor);
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

// A print job is not dropped by unsafe idle points as a hot key is: it keeps its pop-up,
// which comes once DOS is free, and ends as a whole capture file.
TEST(WhenItPopsUp, APrintJobKeepsItsPopupThroughUnsafeIdlePoints) {
  TimingRig rig(false);
  rig.fg.wait = [&](Process&) {
    BiosPrint(rig.m(), "Dear Sir,\r\n");
    FarPtr b = InDosByte(rig.m());
    rig.m().mem().Write8(b, 2);
    IdlePoints(rig.m(), 17);
    EXPECT_TRUE(rig.calls.codes.empty()) << "popped up while unsafe";
    rig.m().mem().Write8(b, 0);
    Compute(rig.m(), 10000);  // past the idle time-out
    for (int i = 0; i < 3 && (rig.calls.codes.empty() || rig.calls.codes.back() != CAPTURE_READY); ++i)
      Poll(rig.m(), rig.calls, 3000);
  };
  rig.pc->Run("C:\\FG");
  EXPECT_FALSE(rig.con.beeps().empty());
  ASSERT_FALSE(rig.calls.codes.empty());
  EXPECT_EQ(rig.calls.codes.back(), CAPTURE_READY);
  EXPECT_EQ(rig.Read("HOTSENDX.TMP"), "Dear Sir,\r\n");  // no QSERVE: the root of C:
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

// A finished job waiting for its pop-up while DOS stays busy: one two-tone beep every eight
// unsafe idle points, and the pop-up with the job once it is safe.
TEST(WhenItPopsUp, AFinishedJobBeepsEveryEightUnsafeIdlePoints) {
  TimingRig rig(false);
  size_t tones = 0;
  rig.fg.wait = [&](Process&) {
    BiosPrint(rig.m(), "Dear Sir,\r\n");
    Compute(rig.m(), 10000);  // past the idle time-out: the job ends and waits
    FarPtr b = InDosByte(rig.m());
    rig.m().mem().Write8(b, 2);
    size_t before = rig.con.beeps().size();
    IdlePoints(rig.m(), 16);
    tones = rig.con.beeps().size() - before;
    EXPECT_TRUE(rig.calls.codes.empty()) << "popped up while unsafe";
    rig.m().mem().Write8(b, 0);
    Poll(rig.m(), rig.calls, 3000);
  };
  rig.pc->Run("C:\\FG");
  EXPECT_EQ(tones, 4u) << "two two-tone beeps";
  ASSERT_EQ(rig.calls.codes.size(), 1u);
  EXPECT_EQ(rig.calls.codes[0], CAPTURE_READY);
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

// Text-only pop-ups over a graphics screen: the job's pop-up is refused with a beep, and the
// finished job is logged through QSERVE instead of being lost silently.
TEST(WhenItPopsUp, AGraphicsScreenWithTextOnlyLogsTheJob) {
  HotsendRig rig;
  rig.Write("FAX\\FAX.CFG", FaxConfigBytes([](records::FaxConfig& c) { c.PopupMode = 0; }));
  platform::console::HeadlessConsole con(rig.pc->machine(), rig.pc->bios());
  platform::Machine& m = rig.pc->machine();
  rig.fg.setup = [&](Process&) {
    Regs r;
    r.ax = 0x0012;
    m.Int(0x10, r);
  };
  rig.fg.wait = [&](Process&) {
    BiosPrint(m, "Memo\r\n");
    Poll(m, rig.calls, 20000);
  };
  ASSERT_EQ(rig.Install(), 0);
  rig.pc->Run("C:\\FG");
  EXPECT_TRUE(rig.calls.codes.empty());
  EXPECT_FALSE(con.beeps().empty());
  std::string history = rig.Read("FAX\\HISTORY.TXT");
  EXPECT_NE(history.find("Tried to send while in graphics mode."), std::string::npos) << history;
  // LOG.Q holds the job's record with the status FB00h.
  std::string log = rig.Read("FAX\\QUEUE\\LOG.Q");
  bool found = false;
  for (size_t at = records::kQueueRecordSize; at + records::kQueueRecordSize <= log.size();
       at += records::kQueueRecordSize)
    found = found || (static_cast<uint8_t>(log[at + 14]) == 0x00 && static_cast<uint8_t>(log[at + 15]) == 0xFB);
  EXPECT_TRUE(found) << "no FB00h record in LOG.Q";
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

}  // namespace
}  // namespace popup
