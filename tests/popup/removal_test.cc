// HOTSEND among other resident programs: a kernel of another signature loaded first (the
// instance words), the Windows start and end broadcasts, /U while a later program still
// hooks INT 21h, and /U during a print job.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/popup/rig.h"

namespace popup {
namespace {

using namespace popup::testing;

std::array<uint32_t, 256> Vectors(platform::Machine& m) {
  std::array<uint32_t, 256> v{};
  for (int n = 0; n < 256; ++n) v[n] = m.Vector(static_cast<uint8_t>(n)).Packed();
  return v;
}

Regs Private(platform::Machine& m, uint16_t fn, uint16_t instance) {
  Regs r;
  r.ax = 0x5453;
  r.bx = fn;
  r.cx = instance;
  m.Int(0x2F, r);
  return r;
}

// A resident program that hooks `vector` with `hook` (given the previous vector) and stays.
platform::dos::ProgramInfo ResidentProgram(std::string name, uint8_t vector,
                                           std::function<void(Regs&, FarPtr)> hook, FarPtr* previous) {
  return {std::move(name), 0x40, [vector, hook, previous](Process& p) -> uint16_t {
            platform::Machine& m = p.machine();
            platform::ThunkArea area{FarPtr{p.image_segment(), 0}, 0x100, 0};
            *previous = m.Vector(vector);
            m.SetVector(vector, m.AllocThunk(area, [hook, previous](Regs& r) { hook(r, *previous); },
                                             "test resident"));
            Regs k;
            k.ax = 0x3100;
            k.dx = 0x50;
            m.Int(0x21, k);
            return 0;
          }};
}

// Another kernel on the same private interface, with its own signature: it counts itself in
// the install check and answers function 14h for its instance 0 with BEEFh.
TEST(Resident, AnotherKernelFirstGivesHotsendInstanceOne) {
  HotsendRig rig;
  FarPtr prev;
  platform::Machine& m = rig.pc->machine();
  rig.Write("OTHER.EXE", "MZ");
  rig.pc->RegisterProgram(ResidentProgram("OTHER.EXE", 0x2F, [&m](Regs& r, FarPtr previous) {
    if (r.ax == 0x5453 && r.bx == 0) {
      if (m.mem().ReadString(FarPtr{r.ds, r.si}, 8) != "OTHERKRN") ++r.cx;
      else return void(r.ax = 0xFFFF);
    } else if (r.ax == 0x5453 && r.bx == 0x14 && r.cx == 0) {
      r.bx = 0xBEEF;
      r.ax = 0;
      return;
    }
    m.Chain(previous, r);
  }, &prev));
  ASSERT_EQ(rig.pc->Run("C:\\FAX\\QSERVE"), 0);
  ASSERT_EQ(rig.pc->Run("C:\\OTHER"), 0);
  ASSERT_EQ(rig.pc->Run("C:\\FAX\\HOTSEND /LPT1"), 0);
  EXPECT_EQ(Private(m, 0x14, 0).bx, 0xBEEF);
  EXPECT_TRUE(Private(m, 0x14, 1).bx & KS_ENABLED);
  Regs id = Private(m, 0x01, 1);
  EXPECT_EQ(m.mem().ReadString(FarPtr{id.es, id.bx}, 8), "HOTSENDX");
  // A re-run finds the resident copy through its instance and reconfigures it.
  size_t mark = rig.pc->console_output().size();
  EXPECT_EQ(rig.pc->Run("C:\\FAX\\HOTSEND /LPT2"), 0);
  EXPECT_NE(rig.OutputSince(mark).find("HOTSEND is already installed."), std::string::npos);
  EXPECT_NE(rig.OutputSince(mark).find("Your fax capture port is: LPT2"), std::string::npos);
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

// Windows starting switches the pop-up off, its end on again; a hot key between does nothing.
TEST(Resident, WindowsBroadcastsSwitchThePopupOffAndOn) {
  HotsendRig rig;
  platform::Machine& m = rig.pc->machine();
  ASSERT_EQ(rig.Install(), 0);
  Regs start;
  start.ax = 0x1605;
  m.Int(0x2F, start);
  EXPECT_FALSE(KernelState(m) & KS_ENABLED);
  platform::console::HeadlessConsole con(m, rig.pc->bios());
  HotKeyScript script{con, m, rig.calls, 1};
  con.WhenIdle([&script] { script.Step(); });
  rig.pc->Run("C:\\FG");
  EXPECT_TRUE(rig.calls.codes.empty());
  EXPECT_EQ(rig.fg.keys, 1) << "the hot key went to the program";
  Regs end;
  end.ax = 0x1606;
  m.Int(0x2F, end);
  EXPECT_TRUE(KernelState(m) & KS_ENABLED);
  // A broadcast with other registers is not Windows starting.
  Regs other;
  other.ax = 0x1605;
  other.cx = 1;
  m.Int(0x2F, other);
  EXPECT_TRUE(KernelState(m) & KS_ENABLED);
}

// /U while a later program hooks INT 21h: HOTSEND turns off and says so; once that program
// unhooks, the next idle point removes HOTSEND and the machine is as before it.
TEST(Resident, RemovalWaitsForALaterProgramToUnhook) {
  HotsendRig rig;
  platform::Machine& m = rig.pc->machine();
  FarPtr prev;
  rig.Write("LATER.EXE", "MZ");
  rig.pc->RegisterProgram(ResidentProgram("LATER.EXE", 0x21, [&m](Regs& r, FarPtr previous) {
    m.Chain(previous, r);
  }, &prev));
  ASSERT_EQ(rig.pc->Run("C:\\FAX\\QSERVE"), 0);
  auto before = Vectors(m);
  ASSERT_EQ(rig.pc->Run("C:\\FAX\\HOTSEND /LPT1"), 0);
  ASSERT_EQ(rig.pc->Run("C:\\LATER"), 0);
  size_t mark = rig.pc->console_output().size();
  EXPECT_EQ(rig.pc->Run("C:\\FAX\\HOTSEND /U"), kExitError);
  EXPECT_NE(rig.OutputSince(mark).find("Other programs have been loaded after HOTSEND.  HOTSEND will\r\n"
                                       "be turned off NOW and will be automatically removed from\r\n"
                                       "memory WHEN the other programs are removed from memory.\r\n"),
            std::string::npos)
      << rig.OutputSince(mark);
  EXPECT_FALSE(KernelState(m) & KS_ENABLED);
  EXPECT_TRUE(rig.Exists("FAX\\HOTSENDX.SW3"));
  m.SetVector(0x21, prev);  // the later program unhooks
  IdleFor(rig, 1000);
  EXPECT_EQ(Vectors(m), before);
  for (char d : {'1', '2', '3', '4'}) EXPECT_FALSE(rig.Exists(std::string("FAX\\HOTSENDX.SW") + d)) << d;
  mark = rig.pc->console_output().size();
  EXPECT_EQ(rig.pc->Run("C:\\FAX\\HOTSEND /U"), kExitError);
  EXPECT_NE(rig.OutputSince(mark).find("HOTSEND isn't installed"), std::string::npos);
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

// A disk call that idles (a cache loaded before HOTSEND issuing INT 28h while its disk
// works): no pop-up inside it; the pop-up comes once the call is over and the program polls.
TEST(Resident, NoPopupInsideADiskCall) {
  HotsendRig rig;
  platform::Machine& m = rig.pc->machine();
  FarPtr prev;
  size_t inside = 0;
  rig.Write("CACHE.EXE", "MZ");
  rig.pc->RegisterProgram(ResidentProgram("CACHE.EXE", 0x13, [&](Regs& r, FarPtr previous) {
    if (r.ah() != 0xF0) return m.Chain(previous, r);
    for (int i = 0; i < 5; ++i) {
      platform::VirtualTime end = m.Now() + 60 * platform::kMillisecond;
      while (m.Now() < end) m.Yield(platform::kMillisecond);
      Regs idle;
      m.Int(0x28, idle);
    }
    inside = rig.calls.codes.size();
  }, &prev));
  ASSERT_EQ(rig.pc->Run("C:\\CACHE"), 0);
  ASSERT_EQ(rig.Install("/LPT1 /F", false), 0);
  platform::console::HeadlessConsole con(m, rig.pc->bios());
  rig.fg.wait = [&](Process&) {
    con.Press("Alt+S");
    platform::VirtualTime end = m.Now() + 300 * platform::kMillisecond;
    while (m.Now() < end) m.Yield(platform::kMillisecond);
    Regs d;
    d.ax = 0xF000;
    m.Int(0x13, d);
    Poll(m, rig.calls, 2000);
  };
  rig.pc->Run("C:\\FG");
  EXPECT_EQ(inside, 0u) << "popped up inside INT 13h";
  EXPECT_EQ(rig.calls.codes.size(), 1u);
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

// /U during a print job: the job still times out, is captured whole and shown to the
// application when it ends (not at every idle point while removal waits), then HOTSEND goes.
TEST(Resident, RemovalDuringAPrintJobWaitsForItsEnd) {
  HotsendRig rig;
  rig.Write("PRINT.EXE", "MZ");
  rig.pc->RegisterProgram(BiosPrintProgram("PRINT.EXE", "Invoice 42\r\n"));
  ASSERT_EQ(rig.Install(), 0);
  ASSERT_EQ(rig.pc->Run("C:\\PRINT"), 0);
  size_t mark = rig.pc->console_output().size();
  rig.pc->Run("C:\\FAX\\HOTSEND /U");
  EXPECT_NE(rig.OutputSince(mark).find("HOTSEND will be removed from memory when the print job is over.\r\n"),
            std::string::npos)
      << rig.OutputSince(mark);
  IdleFor(rig, 20000);
  ASSERT_FALSE(rig.calls.codes.empty());
  EXPECT_EQ(rig.calls.codes.back(), CAPTURE_READY);
  EXPECT_LE(rig.calls.codes.size(), 2u);
  EXPECT_EQ(rig.Read("FAX\\HOTSENDX.TMP"), "Invoice 42\r\n");
  mark = rig.pc->console_output().size();
  EXPECT_EQ(rig.pc->Run("C:\\FAX\\HOTSEND /U"), kExitError);
  EXPECT_NE(rig.OutputSince(mark).find("HOTSEND isn't installed"), std::string::npos) << rig.OutputSince(mark);
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

}  // namespace
}  // namespace popup

namespace popup {
namespace {

using namespace popup::testing;

// A disk cache loaded after HOTSEND (it hooks INT 21h, as redirectors and caches do, and
// keeps its code in the memory HOTSEND swaps): during the pop-up the install-time vectors are
// in place, so the cache is bypassed and never run from swapped-out memory; after it, the
// cache is called again and the foreground is as it was.
TEST(LaterPrograms, ADiskCacheIsBypassedDuringThePopup) {
  HotsendRig rig;
  platform::Machine& m = rig.pc->machine();
  FarPtr prev;
  size_t cache_calls = 0, during = 0, after = 0;
  rig.Write("CACHE.EXE", "MZ");
  rig.pc->RegisterProgram(ResidentProgram("CACHE.EXE", 0x21, [&](Regs& r, FarPtr previous) {
    ++cache_calls;
    m.Chain(previous, r);
  }, &prev));
  ASSERT_EQ(rig.Install(), 0);
  ASSERT_EQ(rig.pc->Run("C:\\CACHE"), 0);
  rig.calls.during = [&](platform::Machine& mm) {
    size_t before = cache_calls;
    Regs r;  // the pop-up's own DOS work
    r.ax = 0x2C00;
    mm.Int(0x21, r);
    during += cache_calls - before;
  };
  platform::console::HeadlessConsole con(m, rig.pc->bios());
  HotKeyScript script{con, m, rig.calls, 2};
  con.WhenIdle([&script] { script.Step(); });
  rig.fg.after_wait = [&](Process&) {
    size_t before = cache_calls;
    Regs r;
    r.ax = 0x2C00;
    m.Int(0x21, r);
    after = cache_calls - before;
  };
  rig.pc->Run("C:\\FG");
  ASSERT_EQ(rig.calls.codes.size(), 2u);
  EXPECT_EQ(during, 0u);
  EXPECT_EQ(after, 1u);
  EXPECT_TRUE(rig.fg.memory_kept);
  EXPECT_EQ(Diff(rig.fg.before, rig.fg.after), std::vector<std::string>{});
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

// Ten pop-ups in the stress mode (a timer interrupt in every window with interrupts on):
// the kernel's vector copies, countdowns and marks hold, nothing runs re-entered, and the
// foreground is as it was.
TEST(Stress, TimerInterruptsEverywhereLeaveTheForegroundAsItWas) {
  HotsendRig rig;
  platform::Machine& m = rig.pc->machine();
  ASSERT_EQ(rig.Install(), 0);
  m.SetStress(true);
  platform::console::HeadlessConsole con(m, rig.pc->bios());
  HotKeyScript script{con, m, rig.calls, 10};
  con.WhenIdle([&script] { script.Step(); });
  rig.pc->Run("C:\\FG");
  m.SetStress(false);
  ASSERT_EQ(rig.calls.counts.size(), 10u);
  EXPECT_EQ(rig.calls.counts.back(), 10);
  EXPECT_TRUE(rig.fg.memory_kept);
  EXPECT_TRUE(rig.fg.registers_kept);
  EXPECT_EQ(Diff(rig.fg.before, rig.fg.after), std::vector<std::string>{});
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

}  // namespace
}  // namespace popup
