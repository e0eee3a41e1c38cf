/*
 * Drives the expanded memory driver the way a guest program does: each test builds a register
 * frame, raises INT 67h on a simulated machine and checks the returned registers and what the page
 * frame shows. Text written through one physical page and read back after remapping proves which
 * logical page is really behind an address. The fixture serves the tests that follow one driver
 * through a sequence of calls, while the error table gets a new machine for each row. Buffers
 * passed by pointer lie in low memory, by default at one scratch address that several calls reuse,
 * so the order of writes and calls matters.
 */
#include "platform/memory/ems.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

constexpr uint16_t kDriverSeg = 0x0C00;
constexpr FarPtr kScratch{0x2000, 0x0000};

// CX comes last although it is a middle register, because few calls need it: R(0x5000, 0, a, 3)
// means handle a in DX and 3 entries in CX. Both DS:SI and ES:DI start at the scratch buffer.
Regs R(uint16_t ax, uint16_t bx = 0, uint16_t dx = 0, uint16_t cx = 0) {
  Regs r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  r.ds = r.es = kScratch.seg;
  r.si = r.di = kScratch.off;
  return r;
}

// Moves both pointers at once, so it serves calls that read DS:SI as well as those that write
// ES:DI.
Regs At(Regs r, FarPtr p) {
  r.ds = r.es = p.seg;
  r.si = r.di = p.off;
  return r;
}

// Takes the length explicitly so that NULs inside or at the end of a literal are kept.
std::vector<uint8_t> Bytes(const char* s, size_t n) { return std::vector<uint8_t>(s, s + n); }

// Members are destroyed in reverse order, so the driver goes before the machine it unmaps its
// frame from. Keep `ems` declared last.
struct EmsTest : ::testing::Test {
  Scheduler sched;
  Machine m{sched.Add("pc")};
  std::unique_ptr<Ems> ems;

  // A failed assertion here only leaves this function; the test body would still go on. Install
  // also reports success when the configuration says not installed.
  void Start(const EmsConfig& c = {}) {
    ems = std::make_unique<Ems>(m, c);
    ASSERT_TRUE(ems->Install(kDriverSeg));
  }
  // The frame is taken by value, so the caller's copy keeps the input while the result carries the
  // answer.
  Regs Call(Regs r) {
    m.Int(0x67, r);
    return r;
  }
  Regs Call(uint16_t ax, uint16_t bx = 0, uint16_t dx = 0) { return Call(R(ax, bx, dx)); }
  uint16_t Allocate(uint16_t pages) {
    Regs r = Call(0x4300, pages);
    EXPECT_EQ(r.ah(), 0) << "allocate " << pages;
    return r.dx;
  }
  // 44h takes the physical page in AL, the logical page in BX and the handle in DX; the argument
  // order here is handle, logical, physical.
  void Map(uint16_t handle, uint16_t logical, uint8_t physical) {
    EXPECT_EQ(Call(uint16_t(0x4400 | physical), logical, handle).ah(), 0);
  }
  // Assumes the default frame segment. One 16 KB page is 400h paragraphs, so page 3 is at DC00h.
  FarPtr Frame(int physical) { return FarPtr{uint16_t(0xD000 + physical * 0x400), 0}; }
  void Put(FarPtr p, const std::string& s) { m.mem().WriteString(p, s); }
  std::string Get(FarPtr p) { return m.mem().ReadString(p, 64); }
};

TEST_F(EmsTest, FoundByTheDeviceNameBehindTheVector) {
  Start();
  FarPtr v = m.Vector(0x67);
  EXPECT_EQ(v.seg, kDriverSeg);
  char name[8];
  // The name fills its eight bytes without a terminator, so it is read as raw bytes and given a
  // length for the comparison.
  ASSERT_TRUE(m.mem().Read(FarPtr{v.seg, Ems::kDeviceNameOffset},
                           std::span<uint8_t>(reinterpret_cast<uint8_t*>(name), 8)));
  EXPECT_EQ(std::string(name, 8), "EMMXXXX0");
  EXPECT_EQ(Call(0x4000).ah(), 0);
  EXPECT_EQ(Call(0x4600).al(), 0x40);
  EXPECT_EQ(Call(0x4100).bx, 0xD000);
  Regs counts = Call(0x4200);
  EXPECT_EQ(counts.bx, 256);
  // Free and total agree because handle 0 owns no pages.
  EXPECT_EQ(counts.dx, 256);
}

TEST_F(EmsTest, NotInstalledLeavesTheVectorAlone) {
  EmsConfig c;
  c.installed = false;
  Start(c);
  EXPECT_TRUE(m.Vector(0x67).IsNull());
  EXPECT_FALSE(ems->present());
}

TEST_F(EmsTest, UnusableSettingsInstallNothing) {
  // Each value breaks one rule: D200h is not a multiple of 400h, 9000h lies below A000h, and F400h
  // lies above F000h.
  for (uint16_t frame : {0xD200, 0x9000, 0xF400}) {
    EmsConfig c;
    c.frame_segment = frame;
    Ems e(m, c);
    EXPECT_FALSE(e.Install(kDriverSeg)) << std::hex << frame;
  }
  Ems over_frame(m, EmsConfig{});
  EXPECT_FALSE(over_frame.Install(0xD100));  // the header would sit under the page frame
  EXPECT_TRUE(m.Vector(0x67).IsNull());
}

TEST_F(EmsTest, FrameShowsWhatAnotherMappingWrote) {
  Start();
  uint16_t a = Allocate(4), b = Allocate(2);
  EXPECT_NE(a, 0);
  EXPECT_NE(a, b);
  Map(a, 0, 0);
  Map(a, 1, 1);
  Put(Frame(0), "page A0");
  // The text sits 16 bytes before the end of the page, away from A0's text at offset 0, so the two
  // pages cannot be mistaken for each other.
  Put(Frame(1) + 0x3FF0, "page A1");
  Map(a, 1, 0);
  EXPECT_EQ(Get(Frame(0) + 0x3FF0), "page A1");
  Map(a, 0, 3);
  EXPECT_EQ(Get(Frame(3)), "page A0");
  // One logical page in two physical pages: a write through one shows through the other.
  Map(a, 1, 2);
  Put(Frame(2) + 0x100, "alias");
  EXPECT_EQ(Get(Frame(0) + 0x100), "alias");
  // Another handle's pages are its own.
  Map(b, 0, 0);
  EXPECT_EQ(Get(Frame(0) + 0x3FF0), "");
  Put(Frame(0), "page B0");
  // Writing through physical page 0 while B was mapped there must have left A's page untouched.
  Map(a, 1, 0);
  EXPECT_EQ(Get(Frame(0) + 0x3FF0), "page A1");
  Map(b, 0, 1);
  EXPECT_EQ(Get(Frame(1)), "page B0");
  // A block move that spans two physical pages lands in both logical pages.
  std::vector<uint8_t> block(32, 0x5A);
  // Physical page 0 shows A's page 1 and physical page 1 shows B's page 0. Of the 32 bytes, 16
  // fill the end of the first and 16 land at offsets 0 to 0Fh of the second.
  ASSERT_TRUE(m.mem().Write(Frame(0).Linear() + 0x3FF0, block));
  EXPECT_EQ(m.mem().Read8(Frame(1).Linear() + 0x0F), 0x5A);
  // Seeing the byte through a different physical page shows that it reached B's logical page and
  // not just the address.
  Map(b, 0, 2);
  EXPECT_EQ(m.mem().Read8(Frame(2).Linear() + 0x0F), 0x5A);
  // Freeing a handle takes its pages out of the frame.
  EXPECT_EQ(Call(0x4500, 0, b).ah(), 0);
  EXPECT_EQ(Get(Frame(1)), "");
  // Only A's four pages are still taken; B's two are free again.
  EXPECT_EQ(Call(0x4200).bx, 256 - 4);
}

TEST_F(EmsTest, SavedMapComesBackPerHandle) {
  Start();
  uint16_t a = Allocate(4), b = Allocate(2);
  for (uint8_t i = 0; i < 4; ++i) {
    Map(a, i, i);
    Put(Frame(i), "A" + std::to_string(i));
  }
  // Slot of A now holds A0, A1, A2, A3. The save made for B further down holds B0, A1, A2, B1: a
  // save covers the whole frame, whichever handle it is filed under.
  ASSERT_EQ(Call(0x4700, 0, a).ah(), 0);
  Map(b, 0, 0);
  Map(b, 1, 3);
  ASSERT_EQ(Call(0x4700, 0, b).ah(), 0);
  // Disturbs the frame after both saves, so a restore that did nothing would be noticed.
  Map(a, 2, 0);
  Map(a, 2, 3);
  EXPECT_EQ(Call(0x4800, 0, b).ah(), 0);
  EXPECT_EQ(Get(Frame(0)), "");
  Put(Frame(0), "B0");
  EXPECT_EQ(Get(Frame(1)), "A1");
  EXPECT_EQ(Call(0x4800, 0, a).ah(), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Get(Frame(i)), "A" + std::to_string(i));
  // A restore uses up the save, so a second one has nothing to bring back.
  EXPECT_EQ(Call(0x4800, 0, a).ah(), kEmsNotSaved);
  // A page freed since the save is not shown again when the map comes back.
  ASSERT_EQ(Call(0x4700, 0, a).ah(), 0);
  // Shrinking to three pages removes logical page 3, which the saved map still names. The restore
  // succeeds, leaves physical page 3 unmapped and brings back the other three.
  ASSERT_EQ(Call(0x5100, 3, a).ah(), 0);
  EXPECT_EQ(Call(0x4800, 0, a).ah(), 0);
  EXPECT_EQ(Get(Frame(3)), "");
  EXPECT_EQ(Get(Frame(2)), "A2");
}

// One row of the error table: the calls that set the scene, the buffer contents, the call under
// test and the status it must return in AH.
struct ErrorCase {
  const char* what;
  std::vector<Regs> before;  // calls made first (results not checked)
  Regs call;
  uint8_t status;
  std::vector<uint8_t> scratch = {};  // written at DS:SI = ES:DI = kScratch first
};

// Handles: 1 = A (4 pages, named "QSERVE"), 2 = B (2 pages); 2 pages free; no handle free;
// one save slot.
const ErrorCase kErrorCases[] = {
    {"unknown handle", {}, R(0x4400, 0, 7), kEmsInvalidHandle},
    {"freed handle", {R(0x4500, 0, 2)}, R(0x4C00, 0, 2), kEmsInvalidHandle},
    {"handle beyond the table", {}, R(0x4700, 0, 0x0301), kEmsInvalidHandle},
    {"unknown function", {}, R(0x6000), kEmsUndefinedFunction},
    {"function gone since 3.2", {}, R(0x4900), kEmsUndefinedFunction},
    {"below the range", {}, R(0x3F00), kEmsUndefinedFunction},
    {"no handle left", {}, R(0x4300, 1), kEmsNoHandles},
    {"free while the map is saved", {R(0x4700, 0, 1)}, R(0x4500, 0, 1), kEmsSaveRestoreError},
    {"more pages than exist", {}, R(0x4300, 9), kEmsNotEnoughTotal},
    {"more pages than are free", {}, R(0x4300, 3), kEmsNotEnoughFree},
    {"zero pages", {}, R(0x4300, 0), kEmsZeroPages},
    {"logical page past the handle", {}, R(0x4400, 4, 1), kEmsLogicalPageRange},
    {"physical page past the frame", {}, R(0x4404, 0, 1), kEmsPhysicalPageRange},
    {"save area full", {R(0x4700, 0, 1)}, R(0x4700, 0, 2), kEmsSaveAreaFull},
    {"saved twice", {R(0x4700, 0, 1)}, R(0x4700, 0, 1), kEmsAlreadySaved},
    {"restore without a save", {}, R(0x4800, 0, 1), kEmsNotSaved},
    {"page map subfunction", {}, R(0x4E04), kEmsInvalidSubfunction},
    {"name subfunction", {}, R(0x5302, 0, 1), kEmsInvalidSubfunction},
    {"duplicate name", {}, R(0x5301, 0, 2), kEmsDuplicateName, Bytes("QSERVE\0\0", 8)},
    {"name not found", {}, R(0x5401), kEmsNameNotFound, Bytes("NOBODY\0\0", 8)},
    {"search for no name", {}, R(0x5401), kEmsDuplicateName, Bytes("\0\0\0\0\0\0\0\0", 8)},
    {"corrupt page map", {}, R(0x4E01), kEmsCorruptArray, Bytes("garbage garbage!!", 18)},
    {"page map of a freed handle",
     {R(0x4401, 1, 2), At(R(0x4E00), FarPtr{0x2100, 0}), R(0x4500, 0, 2)},
     At(R(0x4E01), FarPtr{0x2100, 0}), kEmsCorruptArray},
    {"handle list past its segment", {}, At(R(0x4D00), FarPtr{0x1000, 0xFFF8}),
     kEmsSoftwareFault},
    {"name past its segment", {}, At(R(0x5301, 0, 1), FarPtr{0xFFFF, 0xFFFC}),
     kEmsSoftwareFault},
    {"grow past the free pages", {}, R(0x5100, 7, 1), kEmsNotEnoughFree},
    {"grow past the total", {}, R(0x5100, 9, 1), kEmsNotEnoughTotal},
    {"map multiple: logical page", {}, R(0x5000, 0, 2, 2), kEmsLogicalPageRange,
     {0, 0, 0, 0, 2, 0, 1, 0}},
    {"map multiple: segment off the frame", {}, R(0x5001, 0, 2, 1), kEmsPhysicalPageRange,
     {0, 0, 0x00, 0xD2}},
    {"map multiple: list past its segment", {}, At(R(0x5000, 0, 2, 3), FarPtr{0x1000, 0xFFF8}),
     kEmsSoftwareFault},
};

TEST_F(EmsTest, ErrorCodes) {
  // A new machine and driver for each row keep saved maps, freed handles and buffer contents from
  // leaking into the next one.
  for (const ErrorCase& c : kErrorCases) {
    SCOPED_TRACE(c.what);
    Scheduler s;
    Machine pc(s.Add("pc"));
    EmsConfig config;
    // Handles 1 and 2 take 4 + 2 of the 8 pages and, with handle 0, use up the table. Asking for 1
    // page therefore fails for want of a handle, while 0, 3 and 9 pages must fail on the page
    // count although no handle is free either.
    config.total_pages = 8;
    config.max_handles = 3;
    config.save_slots = 1;
    config.refuse_duplicate_names = true;
    Ems e(pc, config);
    ASSERT_TRUE(e.Install(kDriverSeg));
    auto call = [&](Regs r) {
      pc.Int(0x67, r);
      return r;
    };
    ASSERT_EQ(call(R(0x4300, 4)).dx, 1);
    ASSERT_EQ(call(R(0x4300, 2)).dx, 2);
    pc.mem().WriteString(kScratch, "QSERVE");
    ASSERT_EQ(call(R(0x5301, 0, 1)).ah(), 0);
    for (const Regs& r : c.before) call(r);
    // Written after the setup because the naming call used the same buffer. A row without scratch
    // bytes leaves the buffer as it is.
    pc.mem().Write(kScratch, c.scratch);
    Regs before = c.call;
    Regs after = call(c.call);
    EXPECT_EQ(after.ah(), c.status);
    EXPECT_EQ(after.bx, before.bx);  // a failed call answers nothing else
    EXPECT_EQ(after.dx, before.dx);
    // Pointers that run off their segment must be refused by status alone, without the machine
    // recording a fault.
    EXPECT_TRUE(pc.faults().empty());
  }
}

TEST_F(EmsTest, Lim32HasNoLim40Functions) {
  EmsConfig c;
  c.version = 0x32;
  Start(c);
  EXPECT_EQ(Call(0x4600).al(), 0x32);
  uint16_t a = Allocate(1);
  EXPECT_EQ(Call(0x5000, 0, a).ah(), kEmsUndefinedFunction);
  EXPECT_EQ(Call(0x5301, 0, a).ah(), kEmsUndefinedFunction);
  EXPECT_EQ(Call(0x5800).ah(), kEmsUndefinedFunction);
  EXPECT_EQ(Call(0x4400, 0xFFFF, a).ah(), kEmsLogicalPageRange);  // no unmapping in 3.2
  // Handle 0 is counted along with the one allocated.
  EXPECT_EQ(Call(0x4B00).bx, 2);
}

TEST_F(EmsTest, PageMapArrayRoundTrip) {
  Start();
  EXPECT_EQ(Call(0x4E03).al(), Ems::kMapArrayBytes);
  uint16_t a = Allocate(2), b = Allocate(1);
  Map(a, 0, 0);
  Map(a, 1, 2);
  Put(Frame(0), "A0");
  Put(Frame(2), "A1");
  // Stores A0 in page 0 and A1 in page 2 at the scratch buffer; pages 1 and 3 are unmapped.
  ASSERT_EQ(Call(0x4E00).ah(), 0);
  Map(b, 0, 0);
  Map(b, 0, 2);
  // 4E02h: the current map goes to ES:DI while the one at DS:SI comes in.
  Regs r = R(0x4E02);
  // Splits the two pointers: DS:SI still names the map saved above, while the current one, with
  // B's page in both places, goes to 2100:0000.
  r.es = 0x2100;
  r.di = 0;
  ASSERT_EQ(Call(r).ah(), 0);
  EXPECT_EQ(Get(Frame(0)), "A0");
  EXPECT_EQ(Get(Frame(2)), "A1");
  ASSERT_EQ(Call(At(R(0x4E01), FarPtr{0x2100, 0})).ah(), 0);
  EXPECT_EQ(Get(Frame(0)), "");
  Put(Frame(0), "B0");
  // The text was written through physical page 0, so reading it through page 2 proves that the
  // swapped-out map had B's page in both.
  EXPECT_EQ(Get(Frame(2)), "B0");
  // LIM 4.0 unmapping: the physical page shows plain memory again.
  EXPECT_EQ(Call(0x4400, 0xFFFF, b).ah(), 0);
  EXPECT_EQ(Get(Frame(0)), "");
}

TEST_F(EmsTest, MapMultipleAndReallocate) {
  Start();
  uint16_t a = Allocate(3);
  // Little-endian word pairs: logical 0 goes to physical 1, logical 1 to 3 and logical 2 to 2.
  const uint8_t by_number[] = {0, 0, 1, 0, 1, 0, 3, 0, 2, 0, 2, 0};  // {logical, physical}
  m.mem().Write(kScratch, by_number);
  ASSERT_EQ(Call(R(0x5000, 0, a, 3)).ah(), 0);
  Put(Frame(1), "L0");
  Put(Frame(3), "L1");
  Put(Frame(2), "L2");
  // Here the second word is a segment: logical 2 goes to D000h, page 0, and logical 0 to DC00h,
  // page 3.
  const uint8_t by_segment[] = {2, 0, 0x00, 0xD0, 0, 0, 0x00, 0xDC};
  m.mem().Write(kScratch, by_segment);
  ASSERT_EQ(Call(R(0x5001, 0, a, 2)).ah(), 0);
  EXPECT_EQ(Get(Frame(0)), "L2");
  EXPECT_EQ(Get(Frame(3)), "L0");
  // One bad entry and nothing changes.
  const uint8_t bad[] = {1, 0, 0, 0, 9, 0, 1, 0};
  m.mem().Write(kScratch, bad);
  EXPECT_EQ(Call(R(0x5000, 0, a, 2)).ah(), kEmsLogicalPageRange);
  EXPECT_EQ(Get(Frame(0)), "L2");
  // Shrinking drops the last page out of the frame; growing keeps what is there.
  ASSERT_EQ(Call(0x5100, 2, a).ah(), 0);
  EXPECT_EQ(Get(Frame(0)), "");
  EXPECT_EQ(Call(0x4C00, 0, a).bx, 2);
  EXPECT_EQ(Call(0x4200).bx, 254);
  ASSERT_EQ(Call(0x5100, 5, a).ah(), 0);
  EXPECT_EQ(Call(0x4200).bx, 251);
  Map(a, 4, 0);
  EXPECT_EQ(Get(Frame(0)), "");
  Map(a, 1, 0);
  EXPECT_EQ(Get(Frame(0)), "L1");
}

TEST_F(EmsTest, NamesAndDirectories) {
  Start();
  uint16_t a = Allocate(4), b = Allocate(1);
  // Without the LIM 4.0 refusal two handles may share a name.
  m.mem().Write(kScratch, Bytes("HOTSENDX", 8));
  ASSERT_EQ(Call(0x5301, 0, a).ah(), 0);
  ASSERT_EQ(Call(0x5301, 0, b).ah(), 0);
  Regs name = Call(At(R(0x5300, 0, b), FarPtr{0x2100, 0}));
  ASSERT_EQ(name.ah(), 0);
  EXPECT_EQ(m.mem().ReadString(FarPtr{0x2100, 0}, 8), "HOTSENDX");
  // The search name is still in the scratch buffer from the naming calls.
  EXPECT_EQ(Call(0x5401).dx, a);  // the first of them
  EXPECT_EQ(Call(0x5402).bx, 64);
  EXPECT_EQ(Call(0x4B00).bx, 3);

  Regs dir = Call(At(R(0x5400), FarPtr{0x2200, 0}));
  ASSERT_EQ(dir.ah(), 0);
  EXPECT_EQ(dir.al(), 3);
  EXPECT_EQ(m.mem().Read16(FarPtr{0x2200, 0}), 0);
  // A directory entry is a handle word and eight name bytes, 10 in all. Handle 0 comes first, so A
  // starts at 10, its name at 12 and B at 20.
  EXPECT_EQ(m.mem().Read16(FarPtr{0x2200, 10}), a);
  EXPECT_EQ(m.mem().ReadString(FarPtr{0x2200, 12}, 8), "HOTSENDX");
  EXPECT_EQ(m.mem().Read16(FarPtr{0x2200, 20}), b);

  Regs all = Call(At(R(0x4D00), FarPtr{0x2300, 0}));
  ASSERT_EQ(all.ah(), 0);
  EXPECT_EQ(all.bx, 3);
  // Pairs of handle and page count; handle 0 is listed with no pages.
  const uint16_t want[] = {0, 0, a, 4, b, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m.mem().Read16(FarPtr{0x2300, uint16_t(i * 2)}), want[i]);

  Regs mappable = Call(At(R(0x5800), FarPtr{0x2400, 0}));
  ASSERT_EQ(mappable.ah(), 0);
  EXPECT_EQ(mappable.cx, 4);
  // Entries are a segment word and a physical page word, so the fourth starts at offset 12.
  EXPECT_EQ(m.mem().Read16(FarPtr{0x2400, 12}), 0xDC00);
  EXPECT_EQ(m.mem().Read16(FarPtr{0x2400, 14}), 3);

  ASSERT_EQ(Call(At(R(0x5900), FarPtr{0x2500, 0})).ah(), 0);
  EXPECT_EQ(m.mem().Read16(FarPtr{0x2500, 0}), 0x0400);  // raw page paragraphs
  Regs raw = Call(0x5901);
  EXPECT_EQ(raw.bx, 251);
  EXPECT_EQ(raw.dx, 256);

  // A freed handle's name is gone with it.
  ASSERT_EQ(Call(0x4500, 0, a).ah(), 0);
  // With A gone the same search now finds B.
  EXPECT_EQ(Call(0x5401).dx, b);
}

TEST_F(EmsTest, DestroyedDriverIsNotEntered) {
  Start();
  uint16_t a = Allocate(1);
  Map(a, 0, 0);
  // The vector still points into the driver's segment. The call must end as one recorded fault and
  // not reach the destroyed object.
  ems.reset();
  Regs r = R(0x4000);
  m.Int(0x67, r);
  EXPECT_EQ(m.faults().size(), 1u);
  m.mem().Write8(Frame(0), 1);  // the frame is plain memory again
}

}  // namespace
}  // namespace platform
