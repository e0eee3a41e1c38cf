#include <cstdio>
#include <string>
#include <vector>

#include "platform/bios/bios_test_fixture.h"
#include "platform/bios/private/calendar.h"
#include "tests/support/drive_root.h"

namespace platform {
namespace {

using BiosTest = BiosFixture;

TEST_F(BiosTest, PostFillsTheDataArea) {
  cfg.lpt_ports = {0x378, 0x278, 0};
  Boot();
  EXPECT_EQ(Bda16(bda::kLptPorts), 0x378);
  EXPECT_EQ(Bda16(bda::kLptPorts + 2), 0x278);
  EXPECT_EQ(Bda16(bda::kComPorts), 0x3F8);
  EXPECT_EQ(Bda16(bda::kKbdStart), 0x1E);
  EXPECT_EQ(Bda16(bda::kKbdEnd), 0x3E);
  EXPECT_EQ(Bda16(bda::kKbdHead), Bda16(bda::kKbdTail));
  EXPECT_EQ(Call(0x12, 0).ax, 640);
  Regs eq = Call(0x11, 0);
  EXPECT_EQ(eq.ax >> 14, 2);          // two printers
  EXPECT_EQ((eq.ax >> 9) & 7, 2);     // two serial ports
  EXPECT_NE(Bda8(bda::kEquipment), 0);
  EXPECT_EQ(Bda8(bda::kVideoMode), 3);
  EXPECT_EQ(Bda16(bda::kColumns), 80);
  EXPECT_EQ(Bda16(bda::kCursorShape), 0x0607);
  EXPECT_EQ(Bda32(bda::kTicks), uint64_t{8} * 3600 * bda::kTicksPerDay / 86400);
  // The mouse driver's vector points at code, not at an IRET.
  FarPtr mouse = m->Vector(0x33);
  EXPECT_FALSE(mouse.IsNull());
  EXPECT_NE(m->mem().Read8(mouse), 0xCF);
}

TEST_F(BiosTest, TicksRollOverMidnightAndTheFlagIsReadOnce) {
  cfg.boot_seconds = 86400 - 2;
  Boot();
  int user_ticks = 0;
  Hook(0x1C, [&](Regs&) { ++user_ticks; });
  Regs date = Call(0x1A, 0x0400);
  EXPECT_EQ(date.dx, 0x0601);
  Run(3 * kSecond);
  uint32_t ticks = Bda32(bda::kTicks);
  EXPECT_LT(ticks, 30u);
  EXPECT_GT(ticks, 10u);
  EXPECT_EQ(Bda8(bda::kMidnight), 1);
  EXPECT_EQ(user_ticks, 54);  // 3 s at 18.2065 Hz
  EXPECT_EQ(m->pic().in_service(0), 0);
  EXPECT_EQ(m->pic().spurious_eois(), 0u);

  Regs r = Call(0x1A, 0x0000);
  EXPECT_EQ(r.al(), 1);
  EXPECT_EQ((uint32_t{r.cx} << 16) | r.dx, ticks);
  EXPECT_EQ(Call(0x1A, 0x0000).al(), 0);
  // The real-time clock has turned the date over too.
  date = Call(0x1A, 0x0400);
  EXPECT_EQ(date.cx, 0x1993);
  EXPECT_EQ(date.dx, 0x0602);
  Regs t = Call(0x1A, 0x0200);
  EXPECT_EQ(t.cx, 0x0000);  // 00:00
}

// A PC on for a month: the clock is set to day 29 at power-on (a month of ticks one by one
// takes seconds), then its last day runs tick by tick, past the 4 h 17 m 40 s where tick
// times used to leave 64 bits and over the midnight into July. The timer keeps its period,
// its counter reads true, and the BIOS and the real-time clock turn the day together.
TEST_F(BiosTest, ClockRunsForAMonth) {
  constexpr VirtualTime kDay = 86400 * kSecond;
  Boot(29 * kDay);
  struct Stalled {};  // thrown out of the tick hook: a stopped clock would spin for ever
  constexpr VirtualTime kPeriod = 54925401;  // 65536 / 1193182 Hz, in whole nanoseconds
  uint64_t ticks = 0;
  VirtualTime last = 0;
  uint16_t min_count = 0xFFFF;
  std::vector<int64_t> rollovers;  // real-time clock seconds since 1980 when the day turned
  Hook(0x1C, [&](Regs&) {
    VirtualTime now = m->Now();
    if (ticks && (now - last < kPeriod || now - last > kPeriod + 1)) throw Stalled{};
    last = now;
    if (++ticks % 10000 == 0) {  // just after a tick the counter has barely moved
      m->Out8(0x43, 0x00);
      uint16_t count = m->In8(0x40);
      count = static_cast<uint16_t>(count | m->In8(0x40) << 8);
      min_count = std::min(min_count, count);
    }
    if (!Bda8(bda::kMidnight)) return;
    Regs flag = Call(0x1A, 0x0000);
    Regs date = Call(0x1A, 0x0400);
    Regs time = Call(0x1A, 0x0200);
    auto bcd = [](uint8_t b) { return unsigned(b >> 4) * 10 + (b & 15); };
    int64_t days = calendar::DaysSince1980(bcd(date.ch()) * 100 + bcd(date.cl()), bcd(date.dh()),
                                           bcd(date.dl()));
    rollovers.push_back(flag.al() == 1 ? days * 86400 + bcd(time.ch()) * 3600 +
                                             bcd(time.cl()) * 60 + bcd(time.dh())
                                       : -1);
  });
  try {
    while (m->Now() < 30 * kDay) m->Halt(30 * kDay);
  } catch (Stalled&) {
    FAIL() << "the timer stalled after " << ticks << " ticks";
  }
  EXPECT_EQ(ticks, 1573042u);  // a day at 18.2065 Hz
  EXPECT_GT(min_count, 65500);
  // The BIOS day of 0x1800B0 ticks is 0.135 s short of the timer's: it turns a little early.
  ASSERT_EQ(rollovers.size(), 1u);
  EXPECT_LE(rollovers[0], calendar::DaysSince1980(1993, 7, 1) * 86400);
  EXPECT_GE(rollovers[0], calendar::DaysSince1980(1993, 7, 1) * 86400 - 1);
  Regs date = Call(0x1A, 0x0400);
  EXPECT_EQ(date.cx, 0x1993);
  EXPECT_EQ(date.dx, 0x0701);
  EXPECT_EQ(Call(0x1A, 0x0200).cx, 0x0800);
}

TEST_F(BiosTest, ClockCanBeSet) {
  Boot();
  Call(0x1A, 0x0100, 0, 0x0001, 0x0002);
  Regs r = Call(0x1A, 0x0000);
  EXPECT_EQ(r.cx, 1);
  EXPECT_EQ(r.dx, 2);
  EXPECT_FALSE(Call(0x1A, 0x0300, 0, 0x2359, 0x5800).cf());
  Regs t = Call(0x1A, 0x0200);
  EXPECT_EQ(t.cx, 0x2359);
  EXPECT_EQ(t.dh(), 0x58);
  EXPECT_TRUE(Call(0x1A, 0x0300, 0, 0x2460, 0).cf());  // not a time
  EXPECT_TRUE(Call(0x1A, 0x0500, 0, 0x2001, 0x0229).cf());  // no 29 February in 2001
  EXPECT_FALSE(Call(0x1A, 0x0500, 0, 0x2000, 0x0229).cf());
  Regs d = Call(0x1A, 0x0400);
  EXPECT_EQ(d.cx, 0x2000);
  EXPECT_EQ(d.dx, 0x0229);
}

struct KeyCase {
  const char* what;
  std::vector<uint8_t> codes;
  uint16_t enhanced;  // INT 16h 10h
  int classic;        // INT 16h 00h; -1 = not seen by 00h/01h
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.what; }

class KeyTranslation : public BiosFixture, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyTranslation, ArrivesThroughTheBuffer) {
  const KeyCase& c = GetParam();
  for (bool enhanced : {true, false}) {
    Boot();
    bios->keyboard().Send(c.codes);
    Run(20 * kMillisecond);
    EXPECT_EQ(bios->keyboard().pending(), 0u);
    if (enhanced) {
      Regs r = Call(0x16, 0x1100);
      ASSERT_FALSE(r.zf()) << c.what;
      EXPECT_EQ(Call(0x16, 0x1000).ax, c.enhanced) << c.what;
    } else if (c.classic < 0) {
      EXPECT_TRUE(Call(0x16, 0x0100).zf()) << c.what;
    } else {
      EXPECT_EQ(Call(0x16, 0x0100).ax, c.classic) << c.what;
      EXPECT_EQ(Call(0x16, 0x0000).ax, c.classic) << c.what;
    }
    EXPECT_TRUE(Call(0x16, 0x1100).zf()) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyTranslation,
    ::testing::Values(
        KeyCase{"a", {0x1E, 0x9E}, 0x1E61, 0x1E61},
        KeyCase{"Shift+a", {0x2A, 0x1E, 0x9E, 0xAA}, 0x1E41, 0x1E41},
        KeyCase{"CapsLock a", {0x3A, 0xBA, 0x1E, 0x9E}, 0x1E41, 0x1E41},
        KeyCase{"CapsLock Shift+1", {0x3A, 0xBA, 0x2A, 0x02, 0x82, 0xAA}, 0x0221, 0x0221},
        KeyCase{"Alt+S", {0x38, 0x1F, 0x9F, 0xB8}, 0x1F00, 0x1F00},
        KeyCase{"Ctrl+C", {0x1D, 0x2E, 0xAE, 0x9D}, 0x2E03, 0x2E03},
        KeyCase{"Esc", {0x01, 0x81}, 0x011B, 0x011B},
        KeyCase{"F1", {0x3B, 0xBB}, 0x3B00, 0x3B00},
        KeyCase{"F10", {0x44, 0xC4}, 0x4400, 0x4400},
        KeyCase{"Shift+F1", {0x2A, 0x3B, 0xBB, 0xAA}, 0x5400, 0x5400},
        KeyCase{"Alt+F10", {0x38, 0x44, 0xC4, 0xB8}, 0x7100, 0x7100},
        KeyCase{"F11", {0x57, 0xD7}, 0x8500, -1},
        KeyCase{"Shift+Tab", {0x36, 0x0F, 0x8F, 0xB6}, 0x0F00, 0x0F00},
        KeyCase{"Ctrl+Backspace", {0x1D, 0x0E, 0x8E, 0x9D}, 0x0E7F, 0x0E7F},
        KeyCase{"Alt+Backspace", {0x38, 0x0E, 0x8E, 0xB8}, 0x0E00, -1},
        KeyCase{"grey Up", {0xE0, 0x48, 0xE0, 0xC8}, 0x48E0, 0x4800},
        KeyCase{"keypad Up", {0x48, 0xC8}, 0x4800, 0x4800},
        KeyCase{"NumLock keypad 8", {0x45, 0xC5, 0x48, 0xC8}, 0x4838, 0x4838},
        KeyCase{"NumLock grey Up", {0x45, 0xC5, 0xE0, 0x48, 0xE0, 0xC8}, 0x48E0, 0x4800},
        KeyCase{"grey Del with fake shift", {0xE0, 0x2A, 0xE0, 0x53, 0xE0, 0xD3, 0xE0, 0xAA},
                0x53E0, 0x5300},
        KeyCase{"Ctrl+grey PgUp", {0x1D, 0xE0, 0x49, 0xE0, 0xC9, 0x9D}, 0x84E0, 0x8400},
        KeyCase{"Ctrl+grey Left", {0xE0, 0x1D, 0xE0, 0x4B, 0xE0, 0xCB, 0xE0, 0x9D}, 0x73E0,
                0x7300},
        KeyCase{"Ctrl+grey Up", {0x1D, 0xE0, 0x48, 0xE0, 0xC8, 0x9D}, 0x8DE0, -1},
        KeyCase{"Alt+grey Down", {0x38, 0xE0, 0x50, 0xE0, 0xD0, 0xB8}, 0xA000, -1},
        KeyCase{"grey Enter", {0xE0, 0x1C, 0xE0, 0x9C}, 0xE00D, 0x1C0D},
        KeyCase{"grey /", {0xE0, 0x35, 0xE0, 0xB5}, 0xE02F, 0x352F},
        KeyCase{"Alt+keypad 6 5", {0x38, 0x4D, 0xCD, 0x4C, 0xCC, 0xB8}, 0x0041, 0x0041}),
    [](const auto& info) {
      std::string n;
      for (const char* p = info.param.what; *p; ++p)
        n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return n;
    });

TEST_F(BiosTest, ShiftStatesFollowTheKeys) {
  Boot();
  bios->keyboard().Send({0x1D, 0xE0, 0x38, 0x2A});  // LCtrl, RAlt, LShift held
  Run(20 * kMillisecond);
  Regs r = Call(0x16, 0x0200);
  EXPECT_EQ(r.al(), 0x04 | 0x08 | 0x02);
  r = Call(0x16, 0x1200);
  EXPECT_EQ(r.ah(), 0x01 | 0x08);  // left Ctrl, right Alt
  bios->keyboard().Send({0xE0, 0xB8, 0x9D, 0xAA});
  Run(20 * kMillisecond);
  EXPECT_EQ(Call(0x16, 0x0200).al(), 0);
  // Ins toggles the insert state; with Num Lock on the keypad key is a 0 and does not.
  bios->keyboard().Send({0xE0, 0x52, 0xE0, 0xD2});
  Run(20 * kMillisecond);
  EXPECT_EQ(Call(0x16, 0x0200).al(), 0x80);
  bios->keyboard().Send({0x45, 0xC5, 0x52, 0xD2});
  Run(20 * kMillisecond);
  EXPECT_EQ(Call(0x16, 0x0200).al(), 0x80 | 0x20);
}

TEST_F(BiosTest, WaitingForAKeyLetsTimePass) {
  Boot();
  int waits = 0;
  bios->OnKeyWait([&] { ++waits; });
  uint32_t t0 = Bda32(bda::kTicks);
  bios->keyboard().Send(m->Now() + kSecond, {0x1E, 0x9E});
  EXPECT_EQ(Call(0x16, 0x0000).ax, 0x1E61);
  EXPECT_GE(m->Now(), kSecond);
  EXPECT_NEAR(static_cast<double>(Bda32(bda::kTicks) - t0), 18.2, 1.0);
  EXPECT_GT(waits, 0);
  // An empty poll costs time too, so that a polling loop reaches the next tick.
  VirtualTime before = m->Now();
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(Call(0x16, 0x0100).zf());
  EXPECT_GT(m->Now() - before, 55 * kMillisecond);
}

TEST_F(BiosTest, StuffedKeysAndAFullBuffer) {
  Boot();
  for (int i = 0; i < 15; ++i) EXPECT_EQ(Call(0x16, 0x0500, 0, uint16_t(0x1E61 + i)).al(), 0);
  EXPECT_EQ(Call(0x16, 0x0500, 0, 0x3920).al(), 1);  // 16 words hold 15 keys
  for (int i = 0; i < 15; ++i) EXPECT_EQ(Call(0x16, 0x1000).ax, 0x1E61 + i);
  // A buffer moved elsewhere in segment 40h by a program is followed.
  m->mem().Write16(FarPtr{bda::kSegment, bda::kKbdStart}, 0x0100);
  m->mem().Write16(FarPtr{bda::kSegment, bda::kKbdEnd}, 0x0140);
  Call(0x16, 0x0500, 0, 0x2064);
  EXPECT_EQ(m->mem().Read16(FarPtr{bda::kSegment, 0x0100}), 0x2064);
  EXPECT_EQ(Call(0x16, 0x1000).ax, 0x2064);
  EXPECT_EQ(Call(0x16, 0x55FF).ax, 0x55FF);  // unknown functions leave AX alone
}

TEST_F(BiosTest, CtrlBreakCallsInt1BAndLeavesAZeroWord) {
  Boot();
  int breaks = 0;
  Hook(0x1B, [&](Regs&) { ++breaks; });
  bios->keyboard().Send({0x1E, 0x9E});  // typed before: discarded
  Run(10 * kMillisecond);
  bios->keyboard().Send({0x1D, 0xE0, 0x46, 0xE0, 0xC6, 0x9D});
  Run(20 * kMillisecond);
  EXPECT_EQ(breaks, 1);
  EXPECT_EQ(Bda8(bda::kBreakFlag) & 0x80, 0x80);
  EXPECT_EQ(Call(0x16, 0x0000).ax, 0x0000);
  EXPECT_TRUE(Call(0x16, 0x0100).zf());
  EXPECT_EQ(m->pic().in_service(0), 0);
}

TEST_F(BiosTest, KeyboardHookSeesTheKeyFirstAndCanSwallowIt) {
  Boot();
  std::vector<uint8_t> seen;
  FarPtr bios09 = m->Vector(0x09);
  Hook(0x09, [&](Regs& r) {
    uint8_t code = m->In8(0x60);
    seen.push_back(code);
    bool alt = Bda8(bda::kShiftFlags) & 0x08;
    if (code == 0x1F && alt) {
      uint8_t p61 = m->In8(0x61);
      m->Out8(0x61, p61 | 0x80);
      m->Out8(0x61, p61);
      m->Out8(0x20, 0x20);
      m->Out8(0x64, 0xAE);
      return;
    }
    m->Chain(bios09, r);
  });
  bios->keyboard().Send({0x38, 0x1F, 0x9F, 0xB8, 0x1E, 0x9E});
  Run(20 * kMillisecond);
  EXPECT_EQ(seen, (std::vector<uint8_t>{0x38, 0x1F, 0x9F, 0xB8, 0x1E, 0x9E}));
  EXPECT_EQ(Call(0x16, 0x0000).ax, 0x1E61);
  EXPECT_TRUE(Call(0x16, 0x0100).zf());
  EXPECT_EQ(m->pic().spurious_eois(), 0u);
}

TEST_F(BiosTest, PrinterStatusAndOutput) {
  cfg.lpt_ports = {0x378, 0x278, 0};
  Boot();
  struct Case {
    PrinterState state;
    uint8_t status;  // AH of INT 17h 02h
    bool prints;
  };
  const Case cases[] = {
      {PrinterState::kReady, 0x90, true},      {PrinterState::kOutOfPaper, 0xA0, false},
      {PrinterState::kOffline, 0x80, false},   {PrinterState::kError, 0x98, false},
      {PrinterState::kBusy, 0x11, false},
  };
  for (const Case& c : cases) {
    bios->printer(1).ClearOutput();
    bios->printer(1).SetState(c.state);
    Regs r = Call(0x17, 0x0041, 0, 0, 1);
    EXPECT_EQ(r.ah(), c.status) << int(c.state);
    EXPECT_EQ(bios->printer(1).output(), c.prints ? "A" : "");
    if (c.state != PrinterState::kBusy) {
      EXPECT_EQ(Call(0x17, 0x0200, 0, 0, 1).ah(), c.status);
    }
  }
  // LPT3 has no port: time-out.
  EXPECT_EQ(Call(0x17, 0x0041, 0, 0, 2).ah(), 0x01);
  // Output through INT 17h passes an installed hook first.
  std::string hooked;
  FarPtr prev = Hook(0x17, [&](Regs& r) {
    if (r.ah() == 0) hooked.push_back(static_cast<char>(r.al()));
    m->Chain(prev, r);
  });
  for (char ch : std::string("Hi\r\n")) Call(0x17, static_cast<uint8_t>(ch), 0, 0, 0);
  EXPECT_EQ(bios->printer(0).output(), "Hi\r\n");
  EXPECT_EQ(hooked, "Hi\r\n");
  // The printer's host file gets the same bytes, also those a program puts on the port itself.
  std::string path = (telverine_test::TestScratch("bios") / "lpt1.prn").string();
  ASSERT_TRUE(bios->printer(0).SetFile(path));
  Call(0x17, 0x00FF, 0, 0, 0);
  m->Out8(0x378, 0x00);
  m->Out8(0x37A, 0x0D);
  m->Out8(0x37A, 0x0C);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char got[4] = {};
  EXPECT_EQ(std::fread(got, 1, sizeof got, f), 2u);
  std::fclose(f);
  EXPECT_EQ(got[0], '\xFF');
  EXPECT_EQ(got[1], '\0');
}

TEST_F(BiosTest, PrintScreenPrintsTheTextPage) {
  Boot();
  const char* text = "HELLO";
  for (int i = 0; text[i]; ++i) m->mem().Write8(0xB8000 + 2 * (80 + i), text[i]);
  Call(0x10, 0x0200, 0, 0, 0x0507);
  bios->keyboard().Send({0xE0, 0x2A, 0xE0, 0x37, 0xE0, 0xB7, 0xE0, 0xAA});
  Run(50 * kMillisecond);
  const std::string& out = bios->printer(0).output();
  ASSERT_EQ(out.size(), 2u + 25 * 82);
  EXPECT_EQ(out.substr(0, 2), "\r\n");
  EXPECT_EQ(out.substr(2 + 82, 7), "HELLO  ");
  EXPECT_EQ(out.substr(2 + 80, 2), "\r\n");
  EXPECT_EQ(m->mem().Read8(FarPtr{bda::kPrintScreenSeg, 0}), 0);
  EXPECT_EQ(Call(0x10, 0x0300).dx, 0x0507);  // cursor put back
  // Out of paper: the status byte says it failed.
  bios->printer(0).SetState(PrinterState::kOutOfPaper);
  Call(0x05, 0);
  EXPECT_EQ(m->mem().Read8(FarPtr{bda::kPrintScreenSeg, 0}), 0xFF);
}

TEST_F(BiosTest, DiskServiceTakesTimeAndFlagsReentry) {
  cfg.disk_sector_time = 100 * kMillisecond;
  Boot();
  bool in_tick = false;
  int inner = 0;
  Hook(0x1C, [&](Regs&) {
    if (in_tick) return;
    in_tick = true;
    Call(0x13, 0x0201);  // a timer hook that touches the disk while a transfer runs
    ++inner;
    in_tick = false;
  });
  VirtualTime t0 = m->Now();
  Regs r = Call(0x13, 0x0201);
  EXPECT_FALSE(r.cf());
  EXPECT_GE(m->Now() - t0, 100 * kMillisecond);
  EXPECT_GT(inner, 0);
  EXPECT_GT(bios->disk_reentries(), 0u);
  EXPECT_FALSE(m->faults().empty());
}

TEST_F(BiosTest, DisketteDrives) {
  Boot();
  struct Case {
    uint16_t ax, dx;
    bool inserted;
    uint8_t status;
  };
  const Case cases[] = {
      {0x0201, 0x0000, true, 0x00},   // read sector 1 of A:
      {0x0201, 0x0000, false, 0x80},  // no diskette: time-out
      {0x0000, 0x0000, false, 0x00},  // reset works without one
      {0x0201, 0x0001, true, 0x01},   // B: is not there
      {0x0201, 0x0080, false, 0x00},  // the hard disk
  };
  for (const Case& c : cases) {
    bios->SetDiskette(0, c.inserted);
    Regs r = Call(0x13, c.ax, 0, 0x0001, c.dx);
    EXPECT_EQ(r.ah(), c.status) << std::hex << c.ax << " " << c.dx;
    EXPECT_EQ(r.cf(), c.status != 0);
  }
}

TEST_F(BiosTest, SystemServices) {
  Boot();
  VirtualTime t0 = m->Now();
  EXPECT_FALSE(Call(0x15, 0x8600, 0, 0x0001, 0x0000).cf());
  EXPECT_GE(m->Now() - t0, 65536 * kMicrosecond);
  Regs ext = Call(0x15, 0x8800);
  EXPECT_FALSE(ext.cf());
  EXPECT_EQ(ext.ax, 0);
  // The configuration table of an AT: model FCh, the clock and the second controller.
  Regs table = Call(0x15, 0xC000);
  EXPECT_FALSE(table.cf());
  EXPECT_EQ(m->mem().Read8(FarPtr{table.es, static_cast<uint16_t>(table.bx + 2)}), 0xFC);
  EXPECT_EQ(m->mem().Read8(FarPtr{table.es, static_cast<uint16_t>(table.bx + 5)}), 0x70);
  Regs other = Call(0x15, 0xC100);
  EXPECT_TRUE(other.cf());
  EXPECT_EQ(other.ah(), 0x86);
  Regs type;
  type.ax = 0xC204;
  type.set_cf(true);
  m->Int(0x15, type);
  EXPECT_FALSE(type.cf());
  EXPECT_EQ(type.ah(), 0);
  Call(0x15, 0xC200, 0x0100);  // enable
  EXPECT_EQ(Call(0x15, 0xC206, 0).bl() & 0x20, 0x20);
}

// The C207h handler sees each packet while the device is enabled, and nothing once it is
// disabled: a resident program that turns the device off keeps the foreground's handler quiet.
TEST_F(BiosTest, PointingDeviceHandlerIsCalledPerPacketWhileEnabled) {
  Boot();
  std::vector<Regs> packets;
  FarPtr handler = m->AllocThunk(tsr, [&](Regs& r) { packets.push_back(r); }, "ps2 handler");
  Regs set;
  set.ax = 0xC207;
  set.es = handler.seg;
  set.bx = handler.off;
  m->Int(0x15, set);
  ASSERT_FALSE(set.cf());
  bios->mouse().Report(100, 50, 0x01);
  Run(10 * kMillisecond);
  EXPECT_TRUE(packets.empty()) << "called before the device was enabled";
  Call(0x15, 0xC200, 0x0100);
  bios->mouse().Report(90, 60, 0x02);
  Run(10 * kMillisecond);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].ax, 0x02 | 0x08 | 0x10 | 0x20);  // right button, X and Y negative
  EXPECT_EQ(packets[0].bx, 0xF6);
  EXPECT_EQ(packets[0].cx, 0xF6);
  Call(0x15, 0xC200, 0x0000);
  bios->mouse().Report(10, 10, 0x00);
  Run(10 * kMillisecond);
  EXPECT_EQ(packets.size(), 1u);
}

TEST_F(BiosTest, WithoutAMouseTheVectorIsNullAndC2IsUnsupported) {
  cfg.mouse = MouseKind::kNone;
  Boot();
  EXPECT_TRUE(m->Vector(0x33).IsNull());
  Regs r = Call(0x15, 0xC204);
  EXPECT_TRUE(r.cf());
  EXPECT_EQ(Call(0x11, 0).ax & 0x04, 0);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST_F(BiosTest, SerialPortWithNothingPluggedInTimesOut) {
  Boot();
  VirtualTime t0 = m->Now();
  Regs r = Call(0x14, 0x0141, 0, 0, 0);
  EXPECT_EQ(r.ah() & 0x80, 0x80);
  EXPECT_GE(m->Now() - t0, kSecond);
  EXPECT_TRUE(bios->uart(0).transmitted().empty());
  EXPECT_EQ(Call(0x14, 0x0200, 0, 0, 0).ah() & 0x80, 0x80);
}

TEST_F(BiosTest, SerialPortTalksToTheFarEnd) {
  Boot();
  Uart& com2 = bios->uart(1);
  std::string far_end;
  com2.OnTransmit([&](uint8_t b) { far_end.push_back(static_cast<char>(b)); });
  com2.SetModemStatus(Uart::kDsr | Uart::kCts | Uart::kDcd);
  Regs init = Call(0x14, 0x00E3, 0, 0, 1);  // 9600 bit/s, no parity, 1 stop bit, 8 bits
  EXPECT_EQ(com2.divisor(), 12);
  EXPECT_EQ(com2.line_control(), 0x03);
  EXPECT_EQ(init.al() & 0xB0, 0xB0);
  for (char ch : std::string("AT\r")) {
    EXPECT_EQ(Call(0x14, 0x0100 | uint8_t(ch), 0, 0, 1).ah() & 0x80, 0);
  }
  EXPECT_EQ(far_end, "AT\r");
  // A byte from the far end raises IRQ 3 once the program enabled it (IER, OUT2).
  int irqs = 0;
  Hook(0x0B, [&](Regs&) {
    ++irqs;
    m->Out8(0x20, 0x20);
  });
  m->Out8(0x2F9, 0x01);
  m->Out8(0x2FC, 0x0B);
  com2.Receive('O');
  Run(kMillisecond);
  EXPECT_EQ(irqs, 1);
  EXPECT_EQ(m->In8(0x2FA) & 0x0F, 0x04);  // received data available
  Regs in = Call(0x14, 0x0200, 0, 0, 1);
  EXPECT_EQ(in.al(), 'O');
  EXPECT_EQ(in.ah() & 0x80, 0);
  EXPECT_EQ(m->In8(0x2FA) & 0x01, 0x01);  // nothing pending now
  // Loopback, as detection routines use it.
  m->Out8(0x2FC, 0x10);
  m->Out8(0x2F8, 0x5A);
  EXPECT_EQ(m->In8(0x2FD) & 0x01, 0x01);
  EXPECT_EQ(m->In8(0x2F8), 0x5A);
}

}  // namespace
}  // namespace platform
