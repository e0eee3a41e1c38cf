/*
 * Tests the simulated PC from the outside: memory mapping, thunks and vectors, interrupt priority,
 * the timer and speaker, and halting. Most tests drive one machine directly, where time moves only
 * through platform calls, so tick counts and times can be checked exactly or within a few calls'
 * cost. The last one runs two contexts under the scheduler to see an interrupt pass between them.
 */
#include "platform/machine/machine.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// The machine holds a reference to a context of the scheduler, so sched must be declared first and
// destroyed last.
struct MachineTest : ::testing::Test {
  Scheduler sched;
  Machine m{sched.Add("pc")};
};

TEST_F(MachineTest, BlockAccessNeverLeavesTheAddressSpace) {
  uint8_t buf[32] = {};
  EXPECT_TRUE(m.mem().Read(Memory::kSize - 32, buf));
  // One byte too far: the 32nd byte would lie at kSize itself.
  EXPECT_FALSE(m.mem().Read(Memory::kSize - 31, buf));
  // The end, FFFFFFF0h plus 32, wraps to 10h in 32 bits, so a bounds check on that sum alone would
  // let it through.
  EXPECT_FALSE(m.mem().Write(0xFFFFFFF0u, buf));
  EXPECT_FALSE(m.mem().Fill(Memory::kSize, 0, 1));
}

TEST_F(MachineTest, A20OffWrapsTheHighMemoryArea) {
  m.mem().Write8(FarPtr{0, 0x10}, 0x5A);
  // FFFF:0020 is linear 100010h; without address bit 20 it becomes 10h.
  EXPECT_EQ(m.mem().Read8(FarPtr{0xFFFF, 0x20}), 0x5A);
  m.mem().SetA20(true);
  m.mem().Write8(FarPtr{0xFFFF, 0x20}, 0xA5);
  EXPECT_EQ(m.mem().Read8(FarPtr{0, 0x10}), 0x5A);
  EXPECT_EQ(m.mem().Read8(FarPtr{0xFFFF, 0x20}), 0xA5);
}

TEST_F(MachineTest, MappedWindowAliasesOutsideStore) {
  std::vector<uint8_t> page(Memory::kWindowSize, 0);
  page[5] = 0x42;
  // The window uses the vector's storage itself, so page must outlive the mapping; it is unmapped
  // below before the test ends.
  m.mem().MapWindow(0xD0000, page.data());
  EXPECT_EQ(m.mem().Read8(FarPtr{0xD000, 5}), 0x42);
  // A block that crosses from RAM into the window splits correctly.
  uint8_t two[2] = {1, 2};
  ASSERT_TRUE(m.mem().Write(0xCFFFF, two));
  EXPECT_EQ(page[0], 2);
  m.mem().MapWindow(0xD0000, nullptr);
  EXPECT_EQ(m.mem().Read8(FarPtr{0xD000, 5}), 0);
}

TEST_F(MachineTest, ContiguousRunsEndAtWindowsAndTheAddressSpace) {
  Memory& mem = m.mem();
  std::vector<uint8_t> page(Memory::kWindowSize, 0);
  mem.MapWindow(0xD0000, page.data());
  struct Case {
    uint32_t linear, count, size;
  };
  // Each size is the run expected for the count asked: from CFFF0h only 10h bytes, that is 16,
  // remain before D0000h.
  const Case cases[] = {
      {0x1000, 100, 100},                      // inside one window
      {0xCFFF0, 100, 16},                      // RAM up to the mapped window
      {0xD0000, 0x5000, Memory::kWindowSize},  // the mapped window, not past it
  };
  for (const Case& c : cases) EXPECT_EQ(mem.Contiguous(c.linear, c.count).size(), c.size) << c.linear;
  // The run is the mapped storage and no copy, so a write through it shows up in page.
  mem.Contiguous(0xD0000 + 5, 1)[0] = 0x42;
  EXPECT_EQ(page[5], 0x42);
  mem.MapWindow(0xD0000, nullptr);
  // A20 off: the high memory area is the bottom of memory again.
  mem.Write8(FarPtr{0, 0x10}, 0x5A);
  EXPECT_EQ(mem.Contiguous(FarPtr{0xFFFF, 0x20}.Linear(), 4)[0], 0x5A);
  mem.SetA20(true);
  EXPECT_NE(mem.Contiguous(FarPtr{0xFFFF, 0x20}.Linear(), 4)[0], 0x5A);
  EXPECT_EQ(mem.Contiguous(Memory::kSize - 8, 100).size(), 8u);  // the end of the address space
  EXPECT_TRUE(mem.Contiguous(Memory::kSize, 1).empty());
}

TEST_F(MachineTest, StringReadStopsAtItsLimit) {
  m.mem().WriteString(FarPtr{0x100, 0}, "ABCDEF");
  bool ok = true;
  EXPECT_EQ(m.mem().ReadString(FarPtr{0x100, 0}, 3, &ok), "ABC");
  // ok tells whether the string ended within the limit; three characters of six do not reach its
  // end.
  EXPECT_FALSE(ok);
  EXPECT_EQ(m.mem().ReadString(FarPtr{0x100, 0}, 80, &ok), "ABCDEF");
  EXPECT_TRUE(ok);
}

TEST_F(MachineTest, HookChainsToThePreviousVector) {
  std::string trace;
  ThunkArea bios{FarPtr{0xF000, 0x100}, 64, 0};
  ThunkArea tsr{FarPtr{0x2000, 0x100}, 64, 0};
  m.SetVector(0x2F, m.AllocThunk(bios, [&](Regs& r) { trace += "bios"; r.set_al(0); }, "bios2f"));
  // Read before the vector is replaced; afterwards it would give the hook's own address, and
  // chaining would never reach the first handler.
  FarPtr prev = m.Vector(0x2F);
  m.SetVector(0x2F, m.AllocThunk(tsr, [&](Regs& r) {
    trace += "tsr,";
    if (r.ah() == 0xCB) r.set_al(0xFF);
    else m.Chain(prev, r);
  }, "tsr2f"));
  m.set_cs(0x3000);
  Regs r;
  r.ax = 0x1200;
  m.Int(0x2F, r);
  EXPECT_EQ(trace, "tsr,bios");
  EXPECT_EQ(r.cs, 0x3000);  // the handler saw its caller's segment
  // With AH = CBh the hook answers by itself; with 12h, above, it passed the call on.
  r.ax = 0xCB00;
  m.Int(0x2F, r);
  EXPECT_EQ(r.al(), 0xFF);
  EXPECT_TRUE(m.IF());
}

TEST_F(MachineTest, OverwrittenThunkIsNotExecuted) {
  int calls = 0;
  FarPtr at = m.InstallThunk(FarPtr{0x2000, 0}, [&](Regs&) { ++calls; }, "gone");
  m.SetVector(0x60, at);
  Regs r;
  m.Int(0x60, r);
  EXPECT_EQ(calls, 1);
  // Clearing the bytes spoils the thunk, so the next INT records one fault and leaves calls at 1,
  // although the handler was never removed.
  m.mem().Fill(at.Linear(), 0x00, kThunkSize);  // the block was freed and reused
  m.Int(0x60, r);
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(m.faults().size(), 1u);
  m.mem().Write8(at, 0xCF);  // an IRET is a harmless handler
  m.Int(0x60, r);
  EXPECT_EQ(m.faults().size(), 1u);
}

TEST_F(MachineTest, TimerRaisesIrq0AtTheBiosRate) {
  int ticks = 0;
  ThunkArea bios{FarPtr{0xF000, 0}, 64, 0};
  m.SetVector(0x08, m.AllocThunk(bios, [&](Regs&) {
    ++ticks;
    // The end of interrupt lets the next tick in; without it IRQ 0 would stay in service and ticks
    // would stop at 1.
    m.Out8(0x20, 0x20);
  }, "int08"));
  while (m.Now() < 10 * kSecond) m.Yield(50 * kMicrosecond);
  // Ten seconds hold 182.065 periods, so 182 whole ticks.
  EXPECT_EQ(ticks, 182);  // 18.2065 Hz
}

TEST_F(MachineTest, MaskedAndInServiceRequestsWait) {
  std::vector<int> seen;
  ThunkArea area{FarPtr{0xF000, 0}, 128, 0};
  for (int irq : {0, 1, 4}) {
    m.SetVector(static_cast<uint8_t>(8 + irq), m.AllocThunk(area, [&, irq](Regs&) {
      // No end of interrupt is sent here, so each request stays in service until the test ends it.
      seen.push_back(irq);
    }, "irq"));
  }
  m.Out8(0x21, 0x10);  // mask IRQ 4
  m.Cli();
  m.pic().Raise(4);
  m.pic().Raise(1);
  // Both requests are pending by now, and Sti delivers at once: IRQ 4 is masked, so only IRQ 1
  // runs.
  m.Sti();
  EXPECT_EQ(seen, std::vector<int>{1});
  // IRQ 1 is still in service: IRQ 0 outranks it, IRQ 4 would not.
  m.Out8(0x21, 0x00);
  EXPECT_EQ(seen, std::vector<int>{1});
  m.Out8(0x20, 0x0B);
  EXPECT_EQ(m.In8(0x20) & 0x02, 0x02);  // OCW3 read of the in-service register
  // Ending IRQ 1 frees IRQ 4, which is delivered inside this same Out8, before the next line
  // looks.
  m.Out8(0x20, 0x20);
  EXPECT_EQ(seen, (std::vector<int>{1, 4}));
  m.Out8(0x20, 0x20);
  m.Out8(0x20, 0x20);  // nothing in service: ignored, counted
  EXPECT_EQ(m.pic().spurious_eois(), 1u);
}

TEST_F(MachineTest, SpeakerTonesAreLogged) {
  // Selects counter 2, low byte then high byte, square wave. The divisor 1356 gives about 880 Hz.
  m.Out8(0x43, 0xB6);
  m.Out8(0x42, 1356 & 0xFF);
  m.Out8(0x42, 1356 >> 8);
  m.Out8(0x61, m.In8(0x61) | 0x03);
  // Out8 spends its time before it writes the port, so the clock still shows the moment the tone
  // began.
  VirtualTime on = m.Now();
  m.Yield(100 * kMillisecond);
  m.Out8(0x61, m.In8(0x61) & ~0x03);
  ASSERT_EQ(m.pit().tones().size(), 1u);
  const Tone& t = m.pit().tones()[0];
  EXPECT_EQ(t.divisor, 1356u);
  EXPECT_EQ(t.start, on);
  EXPECT_GE(t.end - t.start, 100 * kMillisecond);
}

// Tick times stay exact and evenly spaced however long the machine has been on.
TEST(PitTime, ExactForYearsOfUptime) {
  constexpr uint64_t kDayTicks = 1573042;
  // Tick 281475 is the first whose counts times kSecond overflow 64 bits: about 1.84467456e19
  // against 2^64, about 1.84467441e19. The largest case is a hundred years of ticks.
  for (uint64_t tick : {uint64_t{1}, uint64_t{281475}, 30 * kDayTicks, 3653 * kDayTicks,
                        100 * 365 * kDayTicks}) {
    SCOPED_TRACE(tick);
    uint64_t counts = tick * 65536;
    auto exact = static_cast<unsigned __int128>(counts) * kSecond / kPitHz;
    EXPECT_EQ(PitCountsToTime(counts), static_cast<VirtualTime>(exact));
    VirtualTime gap = PitCountsToTime(counts + 65536) - PitCountsToTime(counts);
    // A tick lasts about 54925401.6 units; with each time rounded down, neighbours differ by one
    // of the two whole values around it.
    EXPECT_TRUE(gap == 54925401 || gap == 54925402) << gap;
    VirtualTime t = PitCountsToTime(counts) + 3 * kMicrosecond;
    EXPECT_EQ(PitTimeToCounts(t),
              static_cast<uint64_t>(static_cast<unsigned __int128>(t) * kPitHz / kSecond));
    EXPECT_EQ(PitTimeToCounts(t) - counts, 3u);  // 3 us is 3.58 counts
  }
}

TEST_F(MachineTest, LatchedCounterCountsDown) {
  // Latches counter 0, so that the two reads that follow give the low and high byte of one moment.
  m.Out8(0x43, 0x00);
  uint16_t a = m.In8(0x40);
  a = static_cast<uint16_t>(a | (m.In8(0x40) << 8));
  m.Yield(10 * kMillisecond);
  m.Out8(0x43, 0x00);
  uint16_t b = m.In8(0x40);
  b = static_cast<uint16_t>(b | (m.In8(0x40) << 8));
  EXPECT_NE(a, b);
  // The counter falls, hence a minus b, and the 16-bit cast keeps the difference right across a
  // reload: 1000 to 54604 is 11932 counts, or 10 ms. The margin covers the port calls, about 1.2
  // counts each.
  EXPECT_NEAR(static_cast<int>(uint16_t(a - b)), 11932 + 1, 40);
}

// A halted PC takes an interrupt that a device of another context raises when it is raised,
// not at its own next event.
TEST(MachineHalt, EndsAtAnInterruptFromAnotherContext) {
  Scheduler s;
  Context& pc_ctx = s.Add("pc");
  Context& dev = s.Add("board");
  Machine pc(pc_ctx);
  VirtualTime taken = 0;
  ThunkArea area{FarPtr{0xF000, 0}, 64, 0};
  pc.SetVector(0x0D, pc.AllocThunk(area, [&](Regs&) {
    taken = pc.Now();
    pc.Out8(0x20, 0x20);
  }, "irq5"));
  // A set bit masks its line, and DFh has only bit 5 clear. This also keeps the timer from ending
  // the wait with an interrupt of its own.
  pc.Out8(0x21, 0xDF);  // only IRQ 5
  dev.SetBody([&] {
    dev.WaitUntil(3 * kMillisecond);
    pc.RaiseIrq(5);
    for (;;) dev.WaitUntil(dev.Now() + kSecond);
  });
  pc_ctx.SetBody([&] {
    // The deadline and the time check bound the loop, so a lost interrupt fails the test instead
    // of hanging it.
    pc.Sti();
    while (!taken && pc.Now() < kSecond) pc.Halt(kSecond);
  });
  s.Run();
  EXPECT_GE(taken, 3 * kMillisecond);
  // The two contexts may be apart by part of a slice, so the time is bounded and not exact. A halt
  // that slept on to a much later event would miss this bound.
  EXPECT_LT(taken, 3 * kMillisecond + Scheduler::kSlice);
}

}  // namespace
}  // namespace platform
