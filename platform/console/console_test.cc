/*
 * Tests the headless console against a machine with a BIOS installed. Text goes in through INT 10h
 * or straight into video memory and is read back as a Screen; keys go in by name or as text and
 * come out of INT 16h. Most tests build a fresh Pc, and the repeat runs compare output that must
 * match exactly. The last ones check the key-name and CP437 tables without a machine.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/console/cp437.h"
#include "platform/console/headless.h"
#include "platform/console/keys.h"
#include "platform/console/screen.h"
#include "platform/machine/bda.h"

namespace platform::console {
namespace {

// Members are built in order and destroyed in reverse: the console refers to the BIOS and the
// machine, so it must come last and go first.
struct Pc {
  Scheduler sched;
  Machine m{sched.Add("pc")};
  std::unique_ptr<Bios> bios;
  std::unique_ptr<HeadlessConsole> con;
  explicit Pc(BiosConfig cfg = {}) {
    bios = std::make_unique<Bios>(m, cfg);
    bios->Install();
    con = std::make_unique<HeadlessConsole>(m, *bios);
  }
  Regs Int10(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Regs r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    m.Int(0x10, r);
    return r;
  }
  void Say(std::string_view s) {
    // The cast through uint8_t matters where char is signed: a byte such as C9h would otherwise
    // extend to FFC9h and overwrite the function number 0Eh in AH.
    for (char ch : s) Int10(static_cast<uint16_t>(0x0E00 | static_cast<uint8_t>(ch)));
  }
  // A small program: reads keys with INT 16h 00h until Esc, echoing them by teletype.
  std::vector<uint16_t> ReadKeysUntilEsc() {
    std::vector<uint16_t> keys;
    for (;;) {
      Regs r;
      r.ax = 0x0000;
      m.Int(0x16, r);
      keys.push_back(r.ax);
      // Scan code 01h with ASCII 1Bh, the Esc key. It is put in the list but not echoed.
      if (r.ax == 0x011B) return keys;
      // Keys without a character have AL = 0 and control characters lie below 20h, so neither
      // reaches the screen.
      if (r.al() >= 0x20) Say(std::string(1, static_cast<char>(r.al())));
    }
  }
};

std::string Golden(const char* name) {
  const char* root = std::getenv("TELVERINE_SOURCE_DIR");
  // Without the variable the path is relative to the working directory. A file that cannot be
  // opened yields an empty string and no error of its own.
  std::ifstream f(std::string(root ? root : ".") + "/platform/console/testdata/" + name);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Writes through INT 10h and directly into video memory, the way the programs mix them.
void DrawTestScreen(Pc& pc) {
  pc.Int10(0x0700, 0x1700, 0x0000, 0x184F);  // clear in white on blue
  pc.Int10(0x0200, 0, 0, 0x0000);
  pc.Int10(0x09DF, 0x0030, 80);               // row 0: DFh in the title attribute
  const uint8_t frame[] = {0xC9, 0xCD, 0xCD, 0xBB};
  for (int i = 0; i < 4; ++i) {
    // Two bytes per cell, character first and attribute second. Row 2, column 10 is cell 170, so
    // the frame starts at offset 340.
    pc.m.mem().Write8(0xB8000 + 2 * (2 * 80 + 10 + i), frame[i]);
    pc.m.mem().Write8(0xB8000 + 2 * (2 * 80 + 10 + i) + 1, 0x4E);
  }
  pc.Int10(0x0200, 0, 0, 0x0300);
  pc.Say("Hello, world\r\n");
  pc.Say("line two");
  // By now row 3 holds "Hello, world" and row 4 "line two". Only eight columns move, so row 3
  // becomes "line twoorld" and the left of row 4 is blanked in attribute 71h.
  pc.Int10(0x0601, 0x7100, 0x0300, 0x0407);  // scroll rows 3-4, columns 0-7 up by one
  pc.Int10(0x0100, 0, 0x0607);
}

TEST(Console, GoldenScreenSnapshot) {
  Pc pc;
  DrawTestScreen(pc);
  std::string snap = Snapshot(pc.con->screen());
  EXPECT_EQ(snap, Golden("screen_80x25.txt"));
  // The same screen drawn on another run is the same to the byte.
  Pc again;
  DrawTestScreen(again);
  EXPECT_EQ(Snapshot(again.con->screen()), snap);
}

TEST(Console, FiftyLineScreenIsReadWhole) {
  Pc pc;
  // Loads the 8x8 font, which makes room for 50 rows.
  pc.Int10(0x1112);
  Screen s = pc.con->screen();
  ASSERT_EQ(s.rows, 50);
  pc.Int10(0x0200, 0, 0, 0x3100);  // row 49
  pc.Say("bottom");
  // Stored low byte first: 2Ah is the '*', 4Fh its attribute. The cell is the last on the screen,
  // at offset 7998 of 8000.
  pc.m.mem().Write16(0xB8000 + 2 * (49 * 80 + 79), 0x4F2A);
  // The earlier `s` is a copy and does not follow later writes, so the screen is taken again.
  s = pc.con->screen();
  EXPECT_EQ(s.RowText(49).substr(0, 6), "bottom");
  EXPECT_EQ(s.at(49, 79), (Cell{'*', 0x4F}));
  EXPECT_EQ(s.cursor_row, 49);
  EXPECT_EQ(s.cursor_col, 6);
}

TEST(Console, ScriptedKeysReachTheProgramThroughTheBios) {
  Pc pc;
  pc.con->Type("Hi!");
  ASSERT_TRUE(pc.con->Press("Alt+S"));
  ASSERT_TRUE(pc.con->Press("F10"));
  ASSERT_TRUE(pc.con->Press("Ctrl+PgUp"));
  pc.con->WhenIdle([&] {
    // Runs once everything above was read: the screen shows the echo.
    EXPECT_EQ(pc.con->screen().RowText(0).substr(0, 3), "Hi!");
    pc.con->Type("\x1b");
  });
  std::vector<uint16_t> keys = pc.ReadKeysUntilEsc();
  // Each word is the scan code above the ASCII code: 2348h is key 23h giving 'H'. The last three
  // before Esc have a zero low byte, which is why the echo shows just "Hi!".
  EXPECT_EQ(keys, (std::vector<uint16_t>{0x2348, 0x1769, 0x0221, 0x1F00, 0x4400, 0x8400,
                                         0x011B}));
  // Shows that the idle step really ran; its own EXPECT would pass unnoticed if it had never been
  // called.
  EXPECT_EQ(pc.con->idle_steps_left(), 0u);
  EXPECT_FALSE(pc.con->Press("Hyper+Q"));
}

TEST(Console, TwoRunsOfAScriptAreIdentical) {
  auto run = [] {
    Pc pc;
    pc.con->Type("abc\r");
    pc.con->WhenIdle([&] { pc.con->Type("\adef\x1b"); });
    pc.ReadKeysUntilEsc();
    std::ostringstream log;
    // The machine's clock is part of the log, so a run with the same screen but other timing also
    // fails.
    log << Snapshot(pc.con->screen()) << pc.m.Now();
    for (const Beep& b : pc.con->beeps()) log << ' ' << b.start << '/' << b.duration;
    return log.str();
  };
  std::string first = run();
  EXPECT_EQ(run(), first);
}

TEST(Console, BellIsABeepInTheLog) {
  Pc pc;
  pc.Say("\a");
  std::vector<Beep> beeps = pc.con->beeps();
  ASSERT_EQ(beeps.size(), 1u);
  EXPECT_EQ(beeps[0].divisor, 1331u);
  // The PC timer runs at 1,193,182 Hz; divided by 1331 that is about 896.46, cut to 896.
  EXPECT_EQ(beeps[0].hz(), 896u);
  EXPECT_NEAR(static_cast<double>(beeps[0].duration) / kMillisecond, 484, 2);
}

TEST(Console, KeyNamesGiveMakeAndBreakCodes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> codes;
  };
  // A break code is the make code with 80h added: 1Eh, then 9Eh. Modifiers go down first and come
  // up last, in reverse order, and E0h precedes both codes of an extended key. The name "A" brings
  // no Shift, whereas "!" does.
  const Case cases[] = {
      {"a", {0x1E, 0x9E}},
      {"A", {0x1E, 0x9E}},
      {"!", {0x2A, 0x02, 0x82, 0xAA}},
      {"Alt+S", {0x38, 0x1F, 0x9F, 0xB8}},
      {"Ctrl+C", {0x1D, 0x2E, 0xAE, 0x9D}},
      {"Ctrl+Alt+Del", {0x1D, 0x38, 0xE0, 0x53, 0xE0, 0xD3, 0xB8, 0x9D}},
      {"F1", {0x3B, 0xBB}},
      {"Shift+F10", {0x2A, 0x44, 0xC4, 0xAA}},
      {"Up", {0xE0, 0x48, 0xE0, 0xC8}},
      {"Kp8", {0x48, 0xC8}},
      {"Ctrl+Break", {0x1D, 0xE0, 0x46, 0xE0, 0xC6, 0x9D}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> codes;
    ASSERT_TRUE(KeyScanCodes(c.name, &codes)) << c.name;
    EXPECT_EQ(codes, c.codes) << c.name;
  }
  std::vector<uint8_t> codes;
  EXPECT_FALSE(KeyScanCodes("F13", &codes));
  EXPECT_FALSE(KeyScanCodes("Alt+Break", &codes));
  EXPECT_FALSE(KeyScanCodes("Ctrl+", &codes));
  // A character beyond ASCII is typed on the keypad with Alt: 130 = é, keypad 1 3 0.
  codes.clear();
  ASSERT_TRUE(CharScanCodes(130, &codes));
  EXPECT_EQ(codes, (std::vector<uint8_t>{0x38, 0x4F, 0xCF, 0x51, 0xD1, 0x52, 0xD2, 0xB8}));
}

TEST(Console, Cp437RoundTripsThroughUnicode) {
  // Starts at 1 because code 0 also shows as a blank and could not be mapped back.
  for (int ch = 1; ch < 256; ++ch) {
    if (ch == 0x20 || ch == 0xFF) continue;  // both show as blanks
    char32_t cp;
    std::string_view u = Cp437ToUtf8(static_cast<uint8_t>(ch));
    // The decoded length must be the whole string, so each glyph is exactly one character.
    ASSERT_EQ(DecodeUtf8(u, &cp), u.size());
    EXPECT_EQ(UnicodeToCp437(cp), ch) << ch;
  }
  EXPECT_EQ(Cp437ToUtf8(0xC9), "╔");
  EXPECT_EQ(UnicodeToCp437(U'€'), -1);
}

}  // namespace
}  // namespace platform::console
