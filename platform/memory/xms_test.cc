/*
 * Drives the extended memory driver from outside, through INT 2Fh and far calls to its entry, and
 * checks the registers and the machine's memory afterwards. The fixture's machine has an INT 2Fh
 * vector that leads to a counter; tests on that machine call Start with their settings before the
 * first XMS call. Error cases sit in tables of inputs and expected codes. Many expected figures
 * depend on where earlier calls placed their blocks, so the order of calls within a test matters.
 */
#include "platform/memory/xms.h"

#include <gtest/gtest.h>


namespace platform {
namespace {

constexpr uint16_t kDriverSeg = 0x0C10;
constexpr FarPtr kRecord{0x1F00, 0x0000};

// Mind the order: DX comes before BX. R(0x0F00, 2, 25) asks to resize handle 2 (DX) to 25 KB (BX).
Regs R(uint16_t ax, uint16_t dx = 0, uint16_t bx = 0) {
  Regs r;
  r.ax = ax;
  r.dx = dx;
  r.bx = bx;
  return r;
}

// Members are destroyed in reverse order, so xms goes before m, as the driver requires; keep it
// declared after the machine. The pointer is empty until Start, and Call goes through it.
struct XmsTest : ::testing::Test {
  Scheduler sched;
  Machine m{sched.Add("pc")};
  int default_2f_calls = 0;
  std::unique_ptr<Xms> xms;

  XmsTest() {
    // What a machine without DOS answers on the multiplex: nothing, AL unchanged.
    ThunkArea bios{FarPtr{0xF000, 0x0100}, 16, 0};
    m.SetVector(0x2F, m.AllocThunk(bios, [this](Regs&) { ++default_2f_calls; }, "int2f"));
  }
  void Start(const XmsConfig& c) {
    xms = std::make_unique<Xms>(m, c);
    ASSERT_TRUE(xms->Install(kDriverSeg));
  }
  static XmsConfig Small() {
    XmsConfig c;
    c.extended_kb = 1024;
    c.max_handles = 4;
    return c;
  }
  Regs Call(Regs r) {
    m.FarCall(xms->entry(), r);
    return r;
  }
  Regs Call(uint16_t ax, uint16_t dx = 0, uint16_t bx = 0) { return Call(R(ax, dx, bx)); }
  uint16_t Allocate(uint16_t kb) {
    Regs r = Call(0x0900, kb);
    EXPECT_EQ(r.ax, 1) << "allocate " << kb << " KB: error " << std::hex << int(r.bl());
    return r.dx;
  }
  // Writes a move record at kRecord and runs function 0Bh; the error code, 0 for success.
  uint8_t Move(uint32_t length, uint16_t src, uint32_t src_off, uint16_t dst, uint32_t dst_off,
               FarPtr rec = kRecord) {
    // The record is packed: length at 0, source handle at 4, source offset at 6, destination
    // handle at 10, destination offset at 12. With handle 0 the offset is a far pointer, segment
    // in the high word: 0x30000010 means 3000:0010.
    m.mem().Write32(rec, length);
    m.mem().Write16(rec + 4, src);
    m.mem().Write32(rec + 6, src_off);
    m.mem().Write16(rec + 10, dst);
    m.mem().Write32(rec + 12, dst_off);
    Regs r;
    r.ax = 0x0B00;
    r.ds = rec.seg;
    r.si = rec.off;
    r = Call(r);
    return r.ax == 1 ? 0 : r.bl();
  }
};

// Multiplying by 7 alone repeats every 256 bytes; adding i >> 8 shifts each page by one, so a copy
// displaced by 256 bytes shows. With seed 3, byte 0 is 3 and byte 256 is 4.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
  return v;
}

TEST_F(XmsTest, FoundThroughTheMultiplexWhichPassesTheRestOn) {
  Start(Small());
  Regs r;
  r.ax = 0x4300;
  m.Int(0x2F, r);
  EXPECT_EQ(r.al(), 0x80);
  r.ax = 0x4310;
  m.Int(0x2F, r);
  EXPECT_EQ((FarPtr{r.es, r.bx}.Linear()), xms->entry().Linear());
  EXPECT_EQ(r.es, kDriverSeg);
  EXPECT_TRUE(m.IsThunk(FarPtr{r.es, r.bx}));
  EXPECT_EQ(default_2f_calls, 0);
  r.ax = 0xCB00;
  m.Int(0x2F, r);
  EXPECT_EQ(r.al(), 0x00);
  EXPECT_EQ(default_2f_calls, 1);

  Regs v = Call(0x0000);
  EXPECT_EQ(v.ax, 0x0200);
  EXPECT_EQ(v.dx, 1);  // HMA present
}

// Install reports success with the driver switched off, as Start asserts, yet the vector still
// leads straight to the counter.
TEST_F(XmsTest, NotInstalledAnswersNothing) {
  XmsConfig c;
  c.installed = false;
  Start(c);
  Regs r;
  r.ax = 0x4300;
  m.Int(0x2F, r);
  EXPECT_EQ(r.al(), 0x00);
  EXPECT_EQ(default_2f_calls, 1);
}

TEST_F(XmsTest, MovesCopyBetweenConventionalMemoryAndBlocks) {
  Start(Small());
  uint16_t a = Allocate(16), b = Allocate(96);
  std::vector<uint8_t> data = Pattern(10000, 3);
  ASSERT_TRUE(m.mem().Write(FarPtr{0x2000, 0}, data));
  ASSERT_EQ(Move(10000, 0, 0x20000000, a, 100), 0);
  ASSERT_EQ(Move(10000, a, 100, b, 50000), 0);
  ASSERT_EQ(Move(10000, b, 50000, 0, 0x30000010), 0);
  std::vector<uint8_t> back(10000);
  ASSERT_TRUE(m.mem().Read(FarPtr{0x3000, 0x10}, back));
  EXPECT_EQ(back, data);
  // Within one block, overlapping.
  ASSERT_EQ(Move(10000, b, 50000, b, 50002), 0);
  // The target lies two bytes above the source, so a plain upward copy would repeat the first two
  // bytes through the whole range; the move has to behave like memmove.
  ASSERT_EQ(Move(10000, b, 50002, 0, 0x40000000), 0);
  ASSERT_TRUE(m.mem().Read(FarPtr{0x4000, 0}, back));
  EXPECT_EQ(back, data);

  // More than a segment in one move, as the swapper does with its region.
  std::vector<uint8_t> big = Pattern(90000, 9);
  ASSERT_TRUE(m.mem().Write(FarPtr{0x5000, 0}, big));
  ASSERT_EQ(Move(90000, 0, 0x50000000, b, 0), 0);
  // Clear the source first; otherwise the comparison would pass even if the move back wrote
  // nothing.
  ASSERT_TRUE(m.mem().Fill(0x50000, 0, 90000));
  ASSERT_EQ(Move(90000, b, 0, 0, 0x50000000), 0);
  std::vector<uint8_t> big_back(90000);
  ASSERT_TRUE(m.mem().Read(FarPtr{0x5000, 0}, big_back));
  EXPECT_EQ(big_back, big);
  EXPECT_EQ(Move(0, a, 0, b, 0), 0);  // nothing to do is fine
}

TEST_F(XmsTest, MoveReachesTheHmaWhateverTheA20Line) {
  Start(Small());
  uint16_t a = Allocate(1);
  std::vector<uint8_t> data = Pattern(64, 1);
  ASSERT_TRUE(m.mem().Write(FarPtr{0x2000, 0}, data));
  ASSERT_EQ(Move(64, 0, 0x20000000, a, 0), 0);
  ASSERT_FALSE(m.mem().A20());
  // FFFF:0010 is linear 100000h, the first byte of the HMA. The move has to get there with the
  // line off and leave the line off.
  ASSERT_EQ(Move(64, a, 0, 0, 0xFFFF0010), 0);
  EXPECT_FALSE(m.mem().A20());
  EXPECT_EQ(m.mem().Read8(FarPtr{0, 0}), 0);  // the wrapped address was not written
  m.mem().SetA20(true);
  std::vector<uint8_t> back(64);
  ASSERT_TRUE(m.mem().Read(FarPtr{0xFFFF, 0x10}, back));
  EXPECT_EQ(back, data);
}

// Fields follow the arguments of Move. A block of 16 KB ends at 16384: offset 16386 is itself
// outside and gives an offset error, while 16380 is inside but 16 bytes from there end at 16396,
// which gives a length error.
struct MoveCase {
  const char* what;
  uint32_t length;
  uint16_t src;
  uint32_t src_off;
  uint16_t dst;
  uint32_t dst_off;
  uint8_t error;
};

// Handles 1 and 2: 16 KB blocks; handle 3 was freed.
const MoveCase kMoveCases[] = {
    {"odd length", 3, 1, 0, 2, 0, kXmsInvalidLength},
    {"unknown source handle", 2, 9, 0, 2, 0, kXmsInvalidSourceHandle},
    {"freed source handle", 2, 3, 0, 2, 0, kXmsInvalidSourceHandle},
    {"source offset past the block", 2, 1, 16386, 2, 0, kXmsInvalidSourceOffset},
    {"unknown destination handle", 2, 1, 0, 4, 0, kXmsInvalidDestHandle},
    {"destination offset past the block", 2, 1, 0, 2, 20000, kXmsInvalidDestOffset},
    {"length past the source", 16, 1, 16380, 2, 0, kXmsInvalidLength},
    {"length past the destination", 16, 1, 0, 2, 16370, kXmsInvalidLength},
    {"length huge", 0xFFFFFFFE, 1, 0, 2, 0, kXmsInvalidLength},
    {"conventional source past the address space", 32, 0, 0xFFFFFFF0, 1, 0, kXmsInvalidLength},
    {"conventional destination past the address space", 0x20000, 1, 0, 0, 0xF0000000,
     kXmsInvalidLength},
};

TEST_F(XmsTest, MoveErrors) {
  Start(Small());
  ASSERT_EQ(Allocate(16), 1);
  ASSERT_EQ(Allocate(16), 2);
  ASSERT_EQ(Allocate(1), 3);
  ASSERT_EQ(Call(0x0A00, 3).ax, 1);
  for (const MoveCase& c : kMoveCases)
    EXPECT_EQ(Move(c.length, c.src, c.src_off, c.dst, c.dst_off), c.error) << c.what;
  // Only eight bytes fit between FFFF:FFF8 and the end of the segment, so the second half of the
  // record has no address.
  EXPECT_EQ(Move(2, 1, 0, 2, 0, FarPtr{0xFFFF, 0xFFF8}), kXmsDriverError)
      << "record out of reach";
  EXPECT_TRUE(m.faults().empty());
}

// The calls in before run after two blocks are allocated, which leaves 16 KB and two handles. So
// 17 KB is too much, handle 2 can grow from 8 to 24 KB but not to 25, and two 1 KB blocks use up
// the handles while 14 KB is still free.
struct FunctionCase {
  const char* what;
  std::vector<Regs> before;
  Regs call;
  uint8_t error;
};

// 1024 KB, four handles: handle 1 holds 1000 KB, handle 2 holds 8 KB.
const FunctionCase kFunctionCases[] = {
    {"unknown function", {}, R(0x1200), kXmsNotImplemented},
    {"far beyond the table", {}, R(0x8800), kXmsNotImplemented},
    {"more than is free", {}, R(0x0900, 17), kXmsNoMemory},
    {"no handle left", {R(0x0900, 1), R(0x0900, 1)}, R(0x0900, 1), kXmsNoHandles},
    {"free an unknown handle", {}, R(0x0A00, 7), kXmsInvalidHandle},
    {"free handle 0", {}, R(0x0A00, 0), kXmsInvalidHandle},
    {"free a locked block", {R(0x0C00, 2)}, R(0x0A00, 2), kXmsLocked},
    {"unlock an unlocked block", {}, R(0x0D00, 2), kXmsNotLocked},
    {"lock an unknown handle", {}, R(0x0C00, 5), kXmsInvalidHandle},
    {"information on an unknown handle", {}, R(0x0E00, 0xFFFF), kXmsInvalidHandle},
    {"reallocate a locked block", {R(0x0C00, 2)}, R(0x0F00, 2, 4), kXmsLocked},
    {"reallocate past the free memory", {}, R(0x0F00, 2, 25), kXmsNoMemory},
    {"HMA taken twice", {R(0x0100, 0xFFFF)}, R(0x0100, 0xFFFF), kXmsHmaInUse},
    {"HMA released unowned", {}, R(0x0200), kXmsHmaNotAllocated},
    {"no upper memory", {}, R(0x1000, 0x100), kXmsNoUmbs},
    {"release an unknown UMB", {}, R(0x1100, 0xC800), kXmsInvalidUmb},
    {"query with nothing free", {R(0x0900, 16)}, R(0x0800), kXmsNoMemory},
};

TEST_F(XmsTest, FunctionErrors) {
  for (const FunctionCase& c : kFunctionCases) {
    SCOPED_TRACE(c.what);
    // A fresh machine for each case keeps locks, handles and HMA ownership from leaking into the
    // next. The fixture's own machine is not used.
    Scheduler s;
    Machine pc(s.Add("pc"));
    Xms x(pc, Small());
    ASSERT_TRUE(x.Install(kDriverSeg));
    auto call = [&](Regs r) {
      pc.FarCall(x.entry(), r);
      return r;
    };
    ASSERT_EQ(call(R(0x0900, 1000)).dx, 1);
    ASSERT_EQ(call(R(0x0900, 8)).dx, 2);
    for (const Regs& r : c.before) call(r);
    Regs r = call(c.call);
    EXPECT_EQ(r.ax, 0);
    EXPECT_EQ(r.bl(), c.error);
  }
}

TEST_F(XmsTest, A20LineAndHma) {
  Start(Small());
  EXPECT_EQ(Call(0x0700).ax, 0);
  EXPECT_EQ(Call(0x0100, 0xFFFF).ax, 1);
  EXPECT_EQ(Call(0x0300).ax, 1);
  EXPECT_TRUE(m.mem().A20());
  EXPECT_EQ(Call(0x0700).ax, 1);
  // With the line on, FFFF:0010 is the HMA, not the start of memory.
  m.mem().Write8(FarPtr{0xFFFF, 0x10}, 0xA5);
  EXPECT_EQ(m.mem().Read8(FarPtr{0, 0}), 0);
  // A local enable outlives the global disable; the last local disable turns it off.
  EXPECT_EQ(Call(0x0500).ax, 1);
  // The refusal still withdraws the global request: below, the last local disable switches the
  // line off with no second global call.
  Regs r = Call(0x0400);
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(r.bl(), kXmsA20StillEnabled);
  EXPECT_TRUE(m.mem().A20());
  EXPECT_EQ(Call(0x0500).ax, 1);
  EXPECT_EQ(Call(0x0600).bl(), kXmsA20StillEnabled);
  EXPECT_EQ(Call(0x0600).ax, 1);
  EXPECT_FALSE(m.mem().A20());
  EXPECT_EQ(m.mem().Read8(FarPtr{0xFFFF, 0x10}), 0);  // wraps to 0000:0000 again
  EXPECT_EQ(Call(0x0200).ax, 1);
  EXPECT_EQ(Call(0x0100, 0xFFFF).ax, 1);
}

TEST_F(XmsTest, StuckA20AndMissingHmaAreReported) {
  XmsConfig c = Small();
  c.a20_fails = true;
  c.hma = false;
  Start(c);
  EXPECT_EQ(Call(0x0000).dx, 0);
  EXPECT_EQ(Call(0x0100, 0xFFFF).bl(), kXmsNoHma);
  EXPECT_EQ(Call(0x0200).bl(), kXmsNoHma);
  Regs r = Call(0x0300);
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(r.bl(), kXmsA20Error);
  EXPECT_EQ(Call(0x0500).bl(), kXmsA20Error);
  EXPECT_FALSE(m.mem().A20());
  // The failed enables must leave no count behind, or this disable would answer 94h instead of
  // success.
  EXPECT_EQ(Call(0x0400).ax, 1);
}

TEST_F(XmsTest, FreeMemoryLocksAndReallocation) {
  Start(Small());
  uint16_t a = Allocate(100), b = Allocate(100), c = Allocate(100);
  ASSERT_EQ(Call(0x0A00, b).ax, 1);
  // In KB, a lies at 0-100, b's hole at 100-200, c at 200-300, and the rest up to 1024 is free:
  // 724 in one piece, 824 in all.
  Regs q = Call(0x0800);
  EXPECT_EQ(q.ax, 724);  // the hole of 100 KB is not the largest block
  EXPECT_EQ(q.dx, 824);
  EXPECT_EQ(q.bl(), 0);

  Regs lock = Call(0x0C00, c);
  ASSERT_EQ(lock.ax, 1);
  EXPECT_EQ((uint32_t{lock.dx} << 16) | lock.bx, Xms::kExtendedBase + 200 * 1024);
  Regs info = Call(0x0E00, c);
  EXPECT_EQ(info.ax, 1);
  EXPECT_EQ(info.bh(), 1);  // lock count
  EXPECT_EQ(info.bl(), 2);  // free handles
  EXPECT_EQ(info.dx, 100);
  EXPECT_EQ(Call(0x0D00, c).ax, 1);

  // Growing past the hole moves the block; its bytes come along.
  std::vector<uint8_t> data = Pattern(4096, 5);
  ASSERT_TRUE(m.mem().Write(FarPtr{0x2000, 0}, data));
  ASSERT_EQ(Move(4096, 0, 0x20000000, a, 100 * 1024 - 4096), 0);
  // Counting a's own space as free, the first gap runs 0-200, too short for 250, so the block goes
  // to the first fit at 300-550. That leaves 200 and 474 KB.
  ASSERT_EQ(Call(0x0F00, a, 250).ax, 1);
  EXPECT_EQ(Call(0x0E00, a).dx, 250);
  lock = Call(0x0C00, a);
  EXPECT_EQ((uint32_t{lock.dx} << 16) | lock.bx, Xms::kExtendedBase + 300 * 1024);
  EXPECT_EQ(Call(0x0D00, a).ax, 1);
  ASSERT_EQ(Move(4096, a, 100 * 1024 - 4096, 0, 0x30000000), 0);
  std::vector<uint8_t> back(4096);
  ASSERT_TRUE(m.mem().Read(FarPtr{0x3000, 0}, back));
  EXPECT_EQ(back, data);
  q = Call(0x0800);
  EXPECT_EQ(q.ax, 474);
  EXPECT_EQ(q.dx, 674);
  // Shrinking gives memory back in place.
  ASSERT_EQ(Call(0x0F00, a, 10).ax, 1);
  EXPECT_EQ(Call(0x0800).dx, 914);
}

TEST_F(XmsTest, UpperMemoryBlocksWhenConfigured) {
  XmsConfig c = Small();
  c.umbs = {{0xC800, 0x800}, {0xE000, 0x200}};
  Start(c);
  Regs r = Call(0x1000, 0x100);
  ASSERT_EQ(r.ax, 1);
  EXPECT_EQ(r.bx, 0xC800);
  EXPECT_EQ(r.dx, 0x100);
  // The first area has 700h paragraphs left and the second 200h, so the error says a smaller block
  // is available and DX gives the largest size.
  r = Call(0x1000, 0x800);
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(r.bl(), kXmsSmallerUmb);
  EXPECT_EQ(r.dx, 0x700);
  r = Call(0x1000, 0x200);
  EXPECT_EQ(r.bx, 0xC900);
  EXPECT_EQ(Call(0x1100, 0xC800).ax, 1);
  EXPECT_EQ(Call(0x1100, 0xC800).bl(), kXmsInvalidUmb);
  EXPECT_EQ(Call(0x1100, 0xC900).ax, 1);
  r = Call(0x1000, 0x800);  // the area is whole again
  EXPECT_EQ(r.ax, 1);
  EXPECT_EQ(r.bx, 0xC800);
  EXPECT_EQ(Call(0x1000, 0x200).bx, 0xE000);
  EXPECT_EQ(Call(0x1000, 0x10).bl(), kXmsNoUmbs);
}

TEST_F(XmsTest, UnusableUmbSettingsInstallNothing) {
  XmsConfig c = Small();
  c.umbs = {{0xC800, 0x800}, {0xCC00, 0x100}};  // overlapping
  Xms x(m, c);
  EXPECT_FALSE(x.Install(kDriverSeg));
  // The thunk name shows whose handler owns the vector: still the fixture's counter, so the failed
  // install hooked nothing. The first area ends at D000h, past the second's start at CC00h.
  EXPECT_EQ(m.ThunkName(m.Vector(0x2F)), "int2f");
}

}  // namespace
}  // namespace platform
