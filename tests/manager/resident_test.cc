// QSERVE's resident layer on a simulated PC: when the engine may run, the flags that guard
// it, the console line reads and the critical-error path.
#include <gtest/gtest.h>

#include "manager/resident.h"
#include "tests/manager/qserve_rig.h"

namespace manager {
namespace {

using platform::FarPtr;
using testing::Client;
using testing::QserveRig;

auto NoEms = [](platform::PcConfig& c) { c.ems.installed = false; };

// A disk call inside a long engine step must not let a timer tick start a second run.
TEST(Resident, DiskCallsInsideARunKeepItGuarded) {
  QserveRig rig(NoEms);
  ASSERT_EQ(rig.Install(), 0);
  Qserve& q = *rig.resident;
  int depth = 0, deepest = 0, runs = 0;
  bool busy_after_disk = false;
  q.engine_hook = [&](Qserve& s) {
    ++runs;
    deepest = std::max(deepest, ++depth);
    if (runs == 1) {
      // DOS reads the disk through INT 13h.
      int h = s.files.Open("C:\\FAX\\QSERVE.CFG", s.files.modes.read_only);
      std::array<uint8_t, 16> b{};
      s.files.Read(h, b);
      s.files.Close(h);
      busy_after_disk = s.res.busy == 1;
      testing::IdleFor(s.machine, platform::kSecond);  // a step longer than 7 ticks
    }
    --depth;
  };
  rig.RunClient([&](Client& c) {
    c.Cas(0x80);
    testing::IdleFor(c.m, 3 * platform::kSecond);
  });
  EXPECT_GE(runs, 2);
  EXPECT_EQ(deepest, 1);
  EXPECT_TRUE(busy_after_disk);
  EXPECT_EQ(q.res.disk_busy, 0);
}

// A CAS call that arrives while a BIOS disk request is in progress is refused.
TEST(Resident, CasCallDuringADiskRequestIsBusy) {
  QserveRig rig(NoEms);
  ASSERT_EQ(rig.Install(), 0);
  Qserve& q = *rig.resident;
  uint16_t seen = 0;
  rig.RunClient([&](Client& c) {
    // Below QSERVE's hook: the BIOS disk service itself makes the call.
    FarPtr bios = q.res.old_vectors[kV13];
    q.res.old_vectors[kV13] = c.m.AllocThunk(c.p.thunks(), [&c, &seen, bios](Regs& r) {
      if (!seen) seen = c.Cas(0x11).ax;
      c.m.Chain(bios, r);
    }, "disk probe");
    Regs r;
    r.ax = 0x0201;
    c.m.Int(0x13, r);
    q.res.old_vectors[kV13] = bios;
    EXPECT_EQ(c.Cas(0x00).al(), 0xFF);  // the install check is answered even then
  });
  EXPECT_EQ(seen, kCasBusy);
}

// With another interrupt in service the run is postponed; INT 28h then runs it early.
TEST(Resident, GatePostponesAndIdleRunsThePendingWork) {
  QserveRig rig(NoEms);
  ASSERT_EQ(rig.Install(), 0);
  Qserve& q = *rig.resident;
  int runs = 0;
  q.engine_hook = [&](Qserve&) { ++runs; };
  rig.RunClient([&](Client& c) {
    auto& pic = c.m.pic();
    c.m.Cli();
    pic.Raise(1);
    ASSERT_GE(pic.Acknowledge(), 0);  // keyboard interrupt in service
    EXPECT_FALSE(Gate(q));
    EXPECT_EQ(q.res.countdown, 2);
    EXPECT_EQ(q.res.pending, -1);
    c.m.Out8(0x20, 0x20);
    c.m.Sti();
    Regs idle;
    c.m.Int(0x28, idle);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(q.res.pending, 0);
  });
}

// Postponed work runs from DOS's idle call only while DOS may be called: from its console
// wait (InDOS 1) but not from a deeper DOS call, and not during a critical error; the timer's
// gate postpones it in all three.
TEST(Resident, IdleAndTimerRunsWaitForDos) {
  QserveRig rig(NoEms);
  ASSERT_EQ(rig.Install(), 0);
  Qserve& q = *rig.resident;
  int runs = 0;
  q.engine_hook = [&](Qserve&) { ++runs; };
  struct Case {
    uint8_t indos, critical;
    bool idle_runs;
  } cases[] = {{0, 0, true}, {1, 0, true}, {2, 0, false}, {1, 1, false}, {0, 1, false}};
  rig.RunClient([&](Client& c) {
    for (const Case& k : cases) {
      uint8_t indos = c.m.mem().Read8(q.res.indos), critical = c.m.mem().Read8(q.res.dos_critical);
      c.m.mem().Write8(q.res.indos, k.indos);
      c.m.mem().Write8(q.res.dos_critical, k.critical);
      runs = 0;
      q.res.pending = -1;
      Regs idle;
      c.m.Int(0x28, idle);
      EXPECT_EQ(runs, k.idle_runs ? 1 : 0) << int(k.indos) << " " << int(k.critical);
      if (k.indos || k.critical) {
        runs = 0;
        q.res.countdown = -1;
        testing::IdleFor(c.m, platform::kSecond);
        EXPECT_EQ(runs, 0) << "timer, " << int(k.indos) << " " << int(k.critical);
      }
      c.m.mem().Write8(q.res.indos, indos);
      c.m.mem().Write8(q.res.dos_critical, critical);
    }
    q.res.pending = 0;
  });
}

// Postponed work runs from a CAS call with interrupts enabled, and from the DOS calls that
// are safe to interrupt.
TEST(Resident, PendingWorkRunsFromCasAndSafeDosCalls) {
  QserveRig rig(NoEms);
  ASSERT_EQ(rig.Install(), 0);
  Qserve& q = *rig.resident;
  int runs = 0;
  bool interrupts_on = false;
  q.engine_hook = [&](Qserve& s) {
    ++runs;
    interrupts_on = s.machine.IF();
  };
  rig.RunClient([&](Client& c) {
    q.res.pending = -1;
    c.Cas(0x11);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(interrupts_on);
    struct Case {
      uint8_t ah;
      bool runs;
    } cases[] = {{0x30, true}, {0x19, false}, {0x2A, true}, {0x44, false}, {0x0B, true}};
    for (const Case& k : cases) {
      runs = 0;
      q.res.pending = -1;
      Regs r;
      r.ax = static_cast<uint16_t>(k.ah << 8);
      c.m.Int(0x21, r);
      EXPECT_EQ(runs, k.runs ? 1 : 0) << std::hex << int(k.ah);
    }
    q.res.pending = 0;
  });
}

// The handle read of the console is a line read; what the caller did not take is kept.
TEST(Resident, ConsoleReadsByHandleKeepTheLine) {
  QserveRig rig(NoEms);
  ASSERT_EQ(rig.Install(), 0);
  std::vector<std::string> got;
  rig.RunClient([&](Client& c) {
    rig.pc->bios().keyboard().Send({0x1E, 0x9E, 0x30, 0xB0, 0x2E, 0xAE, 0x1C, 0x9C});  // a b c Enter
    for (uint16_t want : {10, 2, 2, 1}) {
      Regs r;
      r.ax = 0x3F00;
      r.bx = 0;
      r.cx = want;
      r.ds = c.buf().seg;
      r.dx = 0;
      if (want == 2 && got.size() == 1)
        rig.pc->bios().keyboard().Send({0x1E, 0x9E, 0x30, 0xB0, 0x2E, 0xAE, 0x1C, 0x9C});
      c.m.Int(0x21, r);
      EXPECT_FALSE(r.cf());
      got.push_back(c.m.mem().ReadString(c.buf(), r.ax));
    }
  });
  EXPECT_EQ(got, (std::vector<std::string>{"abc\r\n", "ab", "c\r", "\n"}));
}

// A media error during a CAS call fails the call; it is never reported as a success.
TEST(Resident, CriticalErrorFailsTheOperation) {
  QserveRig rig(NoEms);
  ASSERT_EQ(rig.Install(), 0);
  rig.Write("OUT\\TASK.TCF", testing::ControlFile(0, 0, "555", {{"C:\\DOCS\\LOGO.PCX"}}));
  platform::dos::MediaError e;
  e.on_write = false;
  rig.pc->fs().InjectMediaError("C:\\OUT\\TASK.TCF", e);
  uint16_t result = 0;
  rig.RunClient([&](Client& c) { result = c.CasWithPath(0x01, "C:\\OUT\\TASK.TCF").ax; });
  EXPECT_EQ(result, DosErrorCode(0x13 + 2));  // drive not ready
  EXPECT_TRUE(rig.Exists("OUT\\TASK.TCF"));
  EXPECT_TRUE(rig.QueueFiles(".TSK").empty());
}

}  // namespace
}  // namespace manager
