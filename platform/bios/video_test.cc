/*
 * Each test boots a simulated PC, calls the screen or mouse services through interrupts and ports,
 * and compares the result with guest memory, the BIOS data area and the state the device models
 * expose. Call takes AX, BX, CX and DX in that order and returns the registers afterwards. To
 * change the adapter, a test sets cfg and boots again. Screen text is mostly read straight from
 * video memory, so a service is not checked only by its own counterpart.
 */
#include <string>

#include "platform/bios/bios_test_fixture.h"

namespace platform {
namespace {

struct VideoTest : BiosFixture {
  // A cell is two bytes, character first, so row 1 of an 80-column screen starts at B80A0h. The
  // value of cols must match the mode's width or the rows shear.
  std::string Row(int row, int cols = 80, uint32_t base = 0xB8000) {
    std::string s;
    for (int c = 0; c < cols; ++c)
      s += static_cast<char>(m->mem().Read8(base + 2 * (row * cols + c)));
    return s;
  }
  uint8_t Attr(int row, int col) { return m->mem().Read8(0xB8000 + 2 * (row * 80 + col) + 1); }
  void Say(const std::string& s) {
    // The inner cast keeps a character above 7Fh from sign-extending into AH and changing the
    // function number.
    for (char ch : s) Call(0x10, static_cast<uint16_t>(0x0E00 | static_cast<uint8_t>(ch)));
  }
  uint16_t Cursor() { return Call(0x10, 0x0300).dx; }
};

TEST_F(VideoTest, TeletypeWrapsAndScrollsWithTheAttributeUnderTheCursor) {
  Boot();
  // The backspace moves back to column 0 without erasing, then D replaces C, which leaves the
  // cursor at row 1, column 1.
  Say("AB\r\nC\bD");
  EXPECT_EQ(Row(0).substr(0, 3), "AB ");
  EXPECT_EQ(Row(1).substr(0, 2), "D ");
  EXPECT_EQ(Cursor(), 0x0101);
  // Fill the last row in another attribute, then run off the end of the screen.
  Call(0x10, 0x0200, 0, 0, 0x1800);
  // Function 09h does not move the cursor, so the next call places it at 184Fh: row 24, column 79.
  Call(0x10, 0x0900 | 'x', 0x001E, 80);
  Call(0x10, 0x0200, 0, 0, 0x184F);
  Say("Z");  // last cell: wraps and scrolls
  EXPECT_EQ(Cursor(), 0x1800);
  EXPECT_EQ(Row(23), std::string(79, 'x') + "Z");
  EXPECT_EQ(Row(0).substr(0, 2), "D ");
  EXPECT_EQ(Row(24), std::string(80, ' '));
  // The new bottom line takes 1Eh from the row the cursor was on, not the default 07h.
  EXPECT_EQ(Attr(24, 0), 0x1E);
}

TEST_F(VideoTest, ScrollWindowAndCharacterCalls) {
  Boot();
  // Each row gets ten copies of its own digit, so a moved cell shows where it came from.
  for (int row = 0; row < 5; ++row) {
    Call(0x10, 0x0200, 0, 0, static_cast<uint16_t>(row << 8));
    Call(0x10, static_cast<uint16_t>(0x0900 | ('0' + row)), 0x0007, 10);
  }
  // Up 2 inside rows 1-3, columns 2-5, new lines in 70h.
  Call(0x10, 0x0602, 0x7000, 0x0102, 0x0305);
  // Of the three window rows only row 3 survives a scroll by 2, and it lands in row 1. Columns
  // outside 2-5 keep their digits.
  EXPECT_EQ(Row(1).substr(0, 10), "1133331111");
  EXPECT_EQ(Row(2).substr(0, 10), "22    2222");
  EXPECT_EQ(Attr(2, 2), 0x70);
  EXPECT_EQ(Attr(2, 6), 0x07);
  // Down 1 over the whole screen; AL = 0 clears (the way FAX clears with function 07h).
  Call(0x10, 0x0701, 0x0700, 0x0000, 0x184F);
  EXPECT_EQ(Row(1).substr(0, 3), "000");
  Call(0x10, 0x0700, 0x1F00, 0x0000, 0x184F);
  EXPECT_EQ(Row(1), std::string(80, ' '));
  EXPECT_EQ(Attr(24, 79), 0x1F);
  // 0Ah writes the character only, 08h reads both back.
  Call(0x10, 0x0200, 0, 0, 0x0203);
  Call(0x10, 0x0A00 | 'q', 0, 2);
  // The attribute is still 1Fh from the clear, although BL was 0 in the 0Ah call.
  EXPECT_EQ(Call(0x10, 0x0800).ax, 0x1F00 | 'q');
  EXPECT_EQ(Cursor(), 0x0203);
}

TEST_F(VideoTest, ModeSetClearsUnlessBit7AndReportsTheMode) {
  Boot();
  Say("keep");
  Call(0x10, 0x0083);
  EXPECT_EQ(Row(0).substr(0, 4), "keep");
  // The data area keeps the no-clear bit along with the mode, so code reading this byte has to
  // mask it off.
  EXPECT_EQ(Bda8(bda::kVideoMode), 0x83);
  Regs r = Call(0x10, 0x0F00);
  EXPECT_EQ(r.al() & 0x7F, 3);
  EXPECT_EQ(r.ah(), 80);
  Call(0x10, 0x0003);
  EXPECT_EQ(Row(0).substr(0, 4), "    ");
  EXPECT_EQ(Call(0x10, 0x0F00).al(), 3);
  // Mode 7 does not exist on a colour adapter.
  Call(0x10, 0x0007);
  // A refused mode leaves the current one in force.
  EXPECT_EQ(Call(0x10, 0x0F00).al(), 3);
}

// One font load on one adapter and the answers expected. The row count is the scan lines divided
// by the font height, rounded down: 400 / 14 gives 28 on the VGA, 350 / 8 gives 43 on the EGA.
struct AdapterCase {
  Adapter adapter;
  uint8_t font;        // INT 10h 11xxh
  int rows;            // 1130h DL + 1, or 0 when 12h BL=10h does not answer
  bool display_combo;  // 1A00h answers
};

TEST_F(VideoTest, AdapterAnswersAndRowCounts) {
  const AdapterCase cases[] = {
      {Adapter::kVga, 0x12, 50, true}, {Adapter::kVga, 0x11, 28, true},
      {Adapter::kVga, 0x14, 25, true}, {Adapter::kEga, 0x12, 43, false},
      {Adapter::kCga, 0x12, 0, false},
  };
  for (const AdapterCase& c : cases) {
    cfg.video.adapter = c.adapter;
    Boot();
    Call(0x10, static_cast<uint16_t>(0x1100 | c.font));
    // CX goes in as 0, so a nonzero CX afterwards shows that the call was answered.
    Regs ega = Call(0x10, 0x1200, 0x0010, 0x0000);
    if (c.rows == 0) {
      EXPECT_EQ(ega.cx, 0);
    } else {
      EXPECT_NE(ega.cx, 0);
      EXPECT_EQ(Call(0x10, 0x1130).dl() + 1, c.rows);
      EXPECT_EQ(bios->video().Layout().rows, c.rows);
    }
    Regs dcc = Call(0x10, 0x1A00);
    EXPECT_EQ(dcc.al() == 0x1A, c.display_combo);
  }
}

TEST_F(VideoTest, WideTextModeAndMonochromeSegment) {
  Boot();
  Call(0x10, kMode132x25);
  EXPECT_EQ(Call(0x10, 0x0F00).ah(), 132);
  // DX = 0183h is row 1, column 131, the last cell of that row; a stride of 80 would put the
  // character elsewhere.
  Call(0x10, 0x0200, 0, 0, 0x0183);
  Call(0x10, 0x0900 | 'W', 0x0007, 1);
  EXPECT_EQ(m->mem().Read8(0xB8000 + 2 * (132 + 131)), 'W');
  cfg.video.adapter = Adapter::kMda;
  Boot();
  // The monochrome adapter comes up in mode 7 without the test asking for it.
  EXPECT_EQ(Bda8(bda::kVideoMode), 7);
  EXPECT_EQ(Bda16(bda::kCursorShape), 0x0B0C);
  Say("mono");
  EXPECT_EQ(Row(0, 80, 0xB0000).substr(0, 4), "mono");
  EXPECT_EQ(Call(0x10, 0x1200, 0x0010, 0).cx, 0);
}

TEST_F(VideoTest, CgaRetraceBitsToggleInVirtualTime) {
  cfg.video.adapter = Adapter::kCga;
  Boot();
  int vchanges = 0, hchanges = 0;
  uint8_t last = m->In8(0x3DA);
  VirtualTime end = m->Now() + 100 * kMillisecond;
  // The loop ends only because port reads themselves advance virtual time.
  while (m->Now() < end) {
    uint8_t v = m->In8(0x3DA);
    vchanges += ((v ^ last) & 0x08) != 0;
    hchanges += ((v ^ last) & 0x01) != 0;
    last = v;
  }
  // Six frames with two edges each make about 12 changes; the margin covers frames cut at either
  // end.
  EXPECT_GE(vchanges, 10);  // 6 frames of 60 Hz
  EXPECT_LE(vchanges, 14);
  // 200 visible lines with two edges each give about 400 changes a frame, so 1000 leaves room for
  // edges missed between polls.
  EXPECT_GT(hchanges, 1000);
  // Mode port writes are logged for the snow checks.
  m->Out8(0x3D8, 0x21);
  m->Out8(0x3D8, 0x29);
  // A size of two also requires that booting leaves nothing in the log.
  ASSERT_EQ(bios->video().port_log().size(), 2u);
  EXPECT_EQ(bios->video().port_log()[0].value, 0x21);
  EXPECT_EQ(bios->video().port_log()[1].port, 0x3D8);
}

TEST_F(VideoTest, HerculesDetectionSeesTheModelOnly) {
  struct Case {
    Adapter adapter;
    bool hercules;
  };
  for (Case c : {Case{Adapter::kHercules, true}, Case{Adapter::kMda, false},
                 Case{Adapter::kVga, false}}) {
    cfg.video.adapter = c.adapter;
    Boot();
    int changes = 0;
    uint8_t last = m->In8(0x3BA) & 0x80;
    for (int i = 0; i < 32768; ++i) {
      uint8_t v = m->In8(0x3BA) & 0x80;
      changes += v != last;
      last = v;
    }
    m->Out8(0x3B9, 0);
    bool latched = m->In8(0x3BA) & 0x02;
    m->Out8(0x3BB, 0);
    bool cleared = !(m->In8(0x3BA) & 0x02);
    // All three signs are needed: a bit that reads constant, whether 0 or 1, fails the change
    // count and cannot be both latched and cleared.
    bool found = changes >= 10 && latched && cleared;
    EXPECT_EQ(found, c.hercules) << int(c.adapter) << " changes " << changes;
  }
  // In graphics mode the light-pen address is beyond a text screen's.
  cfg.video.adapter = Adapter::kHercules;
  Boot();
  // Bit 1 of the mode selects graphics, where the latch yields 0Fh as the high address byte; in
  // text it yields 07h.
  m->Out8(0x3B8, 0x0A);
  m->Out8(0x3BB, 0);
  m->Out8(0x3B9, 0);
  // The CRTC index stays at 10h, so the second read below needs no new selection.
  m->Out8(0x3B4, 0x10);
  EXPECT_GT(m->In8(0x3B5), 0x0D);
  m->Out8(0x3B8, 0x08);
  m->Out8(0x3B9, 0);
  EXPECT_LE(m->In8(0x3B5), 0x0D);
}

TEST_F(VideoTest, PlanesAreReachedThroughTheReadMap) {
  Boot();
  Call(0x10, 0x0012);
  // The model routes writes by the read map alone. The map mask is set too, because real hardware
  // steers writes with it.
  for (uint8_t plane = 0; plane < 4; ++plane) {
    m->Out8(0x3CE, 4);
    m->Out8(0x3CF, plane);
    m->Out8(0x3C4, 2);
    m->Out8(0x3C5, static_cast<uint8_t>(1 << plane));
    m->mem().Write8(0xA0000 + 0x1234, static_cast<uint8_t>(0x10 + plane));
  }
  for (int plane = 0; plane < 4; ++plane)
    EXPECT_EQ(bios->video().plane_byte(plane, 0x1234), 0x10 + plane);
  m->Out8(0x3CE, 4);
  m->Out8(0x3CF, 1);
  EXPECT_EQ(m->mem().Read8(0xA1234), 0x11);
  // Back in text mode A000h is plain memory again and the text window is B800h.
  Call(0x10, 0x0003);
  m->mem().Write8(0xA1234, 0x99);
  EXPECT_EQ(m->mem().Read8(0xA1234), 0x99);
  // The write of 99h went to plain memory, so the plane keeps its old byte.
  EXPECT_EQ(bios->video().plane_byte(1, 0x1234), 0x11);
}

TEST_F(VideoTest, PaletteReachesTheDynamicSaveAreaAndStateRoundTrips) {
  Boot();
  // A program supplies a dynamic save area through its own copy of the save pointer table.
  FarPtr table{0x5000, 0}, dyn{0x5000, 0x100};
  FarPtr rom = m->mem().ReadFar(FarPtr{bda::kSegment, bda::kVideoSavePtr});
  ASSERT_FALSE(rom.IsNull());
  // Seven far pointers of four bytes; the second, at offset 4, points to the dynamic save area.
  uint8_t copy[28];
  m->mem().Read(rom, copy);
  m->mem().Write(table, copy);
  m->mem().WriteFar(table + 4, dyn);
  m->mem().WriteFar(FarPtr{bda::kSegment, bda::kVideoSavePtr}, table);
  Call(0x10, 0x1000, 0x2A05);  // register 5 := 2Ah
  Call(0x10, 0x1001, 0x0900);  // overscan := 09h
  // Bytes 0-15 of the area mirror the palette registers and byte 16 the overscan.
  EXPECT_EQ(m->mem().Read8(dyn + 5), 0x2A);
  EXPECT_EQ(m->mem().Read8(dyn + 16), 0x09);

  Regs size = Call(0x10, 0x1C00, 0, 7);
  ASSERT_EQ(size.al(), 0x1C);
  // BX counts blocks of 64 bytes, so 20 blocks are 1280 bytes.
  ASSERT_LE(size.bx, 20);
  Regs save;
  save.ax = 0x1C01;
  save.cx = 7;
  save.es = 0x6000;
  save.bx = 0;
  m->Int(0x10, save);
  Call(0x10, 0x1000, 0x0005);
  Call(0x10, 0x1010, 0x0001, 0x0102, 0x0300);  // DAC 1 := 3,2,1
  EXPECT_EQ(bios->video().palette()[5], 0);
  // ES:BX and the CX mask carry over, so the restore reads the block just saved.
  Regs restore = save;
  restore.ax = 0x1C02;
  m->Int(0x10, restore);
  EXPECT_EQ(bios->video().palette()[5], 0x2A);
  Regs dac = Call(0x10, 0x1015, 0x0001);
  EXPECT_EQ(dac.dh(), 1);  // the default grey ramp again
  cfg.video.adapter = Adapter::kEga;
  Boot();
  EXPECT_NE(Call(0x10, 0x1C00, 0, 7).al(), 0x1C);
}

TEST_F(VideoTest, ShadowBufferOnlyUnderAMultitasker) {
  Boot();
  Regs r;
  r.ax = 0xFE00;
  r.es = 0xB800;
  r.di = 0;
  m->Int(0x10, r);
  EXPECT_EQ(r.es, 0xB800);  // no multitasker: unchanged
  bios->video().SetMultitasker(true);
  m->Int(0x10, r);
  ASSERT_NE(r.es, 0xB800);
  FarPtr shadow{r.es, r.di};
  // Offset 162 is 2 * (80 + 1). Until function FFh is called, the screen must still show the blank
  // 0720h.
  m->mem().Write16(shadow + 162, 0x4F41);  // row 1, column 1
  EXPECT_EQ(m->mem().Read16(0xB8000 + 162), 0x0720);
  Regs up;
  up.ax = 0xFF00;
  up.es = shadow.seg;
  up.di = static_cast<uint16_t>(shadow.off + 162);
  up.cx = 1;
  m->Int(0x10, up);
  EXPECT_EQ(m->mem().Read16(0xB8000 + 162), 0x4F41);
  ASSERT_EQ(bios->video().shadow_log().size(), 1u);
  EXPECT_EQ(bios->video().shadow_log()[0].cells, 1);
}

TEST_F(VideoTest, MouseDriverReportsClicksAndKeepsItsState) {
  Boot();
  EXPECT_EQ(Call(0x33, 0x0000).ax, 0xFFFF);
  Call(0x33, 0x0008, 0, 0, 25 * 8 - 1);
  Call(0x33, 0x000A, 0, 0xFFFF, 0x7700);
  Call(0x33, 0x0001);
  EXPECT_TRUE(bios->mouse().cursor_shown());
  std::vector<uint16_t> events;
  FarPtr handler = m->AllocThunk(tsr, [&](Regs& r) { events.push_back(r.ax); }, "mouse events");
  Regs set;
  set.ax = 0x000C;
  // Mask 7 asks for movement, left press and left release.
  set.cx = 0x0007;
  set.es = handler.seg;
  set.dx = handler.off;
  m->Int(0x33, set);
  m->mem().Write16(0xB8000 + 2 * (3 * 80 + 5), 0x0741);
  bios->mouse().Click(3, 5);
  // Short enough to find the button still down; the 200 ms further on let the release happen.
  Run(5 * kMillisecond);
  Regs pos = Call(0x33, 0x0003);
  EXPECT_EQ(pos.bx, 1);  // held down
  // Positions are in units of 8 per cell: column 5 gives 40 and row 3 gives 24.
  EXPECT_EQ(pos.cx, 40);
  EXPECT_EQ(pos.dx, 24);
  // The text cursor sits on the cell: screen mask FFFFh, cursor mask 7700h.
  EXPECT_EQ(m->mem().Read16(0xB8000 + 2 * (3 * 80 + 5)), 0x0741 ^ 0x7700);
  Run(200 * kMillisecond);
  Regs press = Call(0x33, 0x0005, 0);
  EXPECT_EQ(press.bx, 1);
  EXPECT_EQ(press.cx, 40);
  EXPECT_EQ(Call(0x33, 0x0005, 0).bx, 0);  // the count was reset
  EXPECT_EQ(Call(0x33, 0x0006, 0).bx, 1);
  // Movement and press arrive in a single call, as bits 0 and 1 together.
  EXPECT_EQ(events, (std::vector<uint16_t>{0x03, 0x04}));  // moved+pressed, released

  // State save and restore keeps the position across a reset.
  EXPECT_LE(Call(0x33, 0x0015).bx, 1500);
  Regs save;
  save.ax = 0x0016;
  save.es = 0x6000;
  save.dx = 0;
  m->Int(0x33, save);
  Call(0x33, 0x0000);
  EXPECT_EQ(m->mem().Read16(0xB8000 + 2 * (3 * 80 + 5)), 0x0741);  // hidden by the reset
  save.ax = 0x0017;
  m->Int(0x33, save);
  Regs back = Call(0x33, 0x0003);
  EXPECT_EQ(back.cx, 40);
  EXPECT_EQ(back.dx, 24);
  EXPECT_EQ(Call(0x33, 0x0024).ch(), 4);  // PS/2
  EXPECT_EQ(m->pic().in_service(1), 0);
}

}  // namespace
}  // namespace platform
