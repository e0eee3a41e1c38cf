/*
 * Makes the INT 21h memory calls through registers and checks the answers in the returned
 * registers and in the MCB chain in memory. The first test takes one arena through splitting, a
 * refused and an accepted resize, last-fit allocation and merging, and its steps must stay in
 * order because each starts from the layout the step before left. The second damages one block's
 * header by hand and expects the calls that follow to report it.
 */
#include "platform/dos/test_fixture.h"

namespace platform::dos::testing {
namespace {

struct MemoryTest : DosTest {
  Regs Alloc(uint16_t paras) {
    Regs r;
    r.ax = 0x4800;
    r.bx = paras;
    return Int21(r);
  }
  Regs FreeBlock(uint16_t seg) {
    Regs r;
    r.ax = 0x4900;
    r.es = seg;
    return Int21(r);
  }
  Regs Resize(uint16_t seg, uint16_t paras) {
    Regs r;
    r.ax = 0x4A00;
    r.es = seg;
    r.bx = paras;
    return Int21(r);
  }
  // A block's MCB is the paragraph just below it, so the header of segment s is at s - 1.
  uint16_t Size(uint16_t seg) { return m.mem().Read16(FarPtr{uint16_t(seg - 1), 3}); }
  uint16_t Owner(uint16_t seg) { return m.mem().Read16(FarPtr{uint16_t(seg - 1), 1}); }
};

TEST_F(MemoryTest, BlocksSplitGrowShrinkAndReportTheLargest) {
  uint16_t all = static_cast<uint16_t>(kTopOfMemory - dos.first_mcb() - 1);
  Regs a = Alloc(0x100), b = Alloc(0x200);
  ASSERT_FALSE(a.cf());
  ASSERT_FALSE(b.cf());
  EXPECT_EQ(a.ax, dos.first_mcb() + 1);
  // The 0x100 paragraphs of a, plus one for b's own MCB.
  EXPECT_EQ(b.ax, a.ax + 0x101);
  EXPECT_EQ(Owner(a.ax), dos.current_psp());
  Regs big = Alloc(0xFFFF);
  EXPECT_TRUE(big.cf());
  EXPECT_EQ(big.ax, kErrNoMemory);
  // The extra 2 are the MCBs that splitting off a and b added.
  EXPECT_EQ(big.bx, all - 0x100 - 0x200 - 2);
  // a cannot grow over b; BX tells how far it could.
  Regs g = Resize(a.ax, 0x180);
  EXPECT_TRUE(g.cf());
  EXPECT_EQ(g.bx, 0x100);
  EXPECT_FALSE(FreeBlock(b.ax).cf());
  EXPECT_FALSE(Resize(a.ax, 0x180).cf());
  EXPECT_EQ(Size(a.ax), 0x180);
  EXPECT_FALSE(Resize(a.ax, 0x10).cf());
  EXPECT_EQ(Size(a.ax), 0x10);
  // Last fit takes the top of memory.
  Regs s;
  s.ax = 0x5801;
  s.bx = 2;
  Int21(s);
  Regs top = Alloc(0x10);
  EXPECT_EQ(top.ax + 0x10, kTopOfMemory);
  EXPECT_FALSE(FreeBlock(top.ax).cf());
  EXPECT_FALSE(FreeBlock(a.ax).cf());
  Regs again = Alloc(all);
  EXPECT_FALSE(again.cf()) << again.ax;  // freed neighbours merge back into one
}

TEST_F(MemoryTest, CorruptedChainGivesError7AndNonBlocksError9) {
  Regs a = Alloc(0x100), b = Alloc(0x100);
  EXPECT_EQ(FreeBlock(static_cast<uint16_t>(a.ax + 5)).ax, kErrBadMemoryBlock);
  m.mem().Write8(FarPtr{uint16_t(b.ax - 1), 0}, 'X');
  EXPECT_EQ(Alloc(0x10).ax, kErrMcbDestroyed);
  // The header of a is intact, yet damage further up the chain must still stop the call.
  EXPECT_EQ(FreeBlock(a.ax).ax, kErrMcbDestroyed);
  EXPECT_EQ(Resize(a.ax, 0x20).ax, kErrMcbDestroyed);
  Regs e;
  e.ax = 0x5900;
  e = Int21(e);
  EXPECT_EQ(e.ax, kErrMcbDestroyed);
  // A size that runs past the top of memory is as broken.
  m.mem().Write8(FarPtr{uint16_t(b.ax - 1), 0}, 'M');
  m.mem().Write16(FarPtr{uint16_t(b.ax - 1), 3}, 0xF000);
  EXPECT_EQ(Alloc(0x10).ax, kErrMcbDestroyed);
  // So is an EXEC, which needs memory.
  dos.RegisterProgram({"P.COM", 1, [](Process&) -> uint16_t { return 0; }});
  Touch("P.COM");
  uint16_t word;
  EXPECT_EQ(dos.Exec("C:\\P.COM", "", word), kErrMcbDestroyed);
}

}  // namespace
}  // namespace platform::dos::testing
