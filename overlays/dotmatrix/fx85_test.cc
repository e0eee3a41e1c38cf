// The FX-85 interpreter: the escape table with a small fixture per command, the print
// position, the vertical engine, characters, bit images and justified lines.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "overlays/dotmatrix/fx85.h"
#include "overlays/dotmatrix/test_support.h"

namespace dotmatrix {
namespace {

std::function<void(Fx85Interpreter&)>& ProbeCheck() {
  static std::function<void(Fx85Interpreter&)> check;
  return check;
}

// Runs `input` through the byte loop and hands the interpreter to `check` before the end
// work, which follows as usual.
JobResult Probe(const std::string& input, const std::function<void(Fx85Interpreter&)>& check,
                const std::vector<std::string>& options = {}) {
  MemoryPort port;
  port.files["IN.PRN"] = input;
  ProbeCheck() = check;
  OverlayFrame frame(port, Emulation::kDotemu, "IN.PRN", "OUT.DCX",
                     ScanOptions(options, Emulation::kDotemu));
  return frame.Run([](OverlayFrame& f) {
    auto fx = std::make_unique<Fx85Interpreter>(f);
    fx->ReadAll();
    ProbeCheck()(*fx);
    fx->EndOfInput();
  });
}

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += static_cast<char>(v);
  return s;
}
const std::string E = "\x1b";

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// One command each, with the state it leaves (or the rows it draws below).
TEST(Fx85Escapes, EveryCommandOfTheTable) {
  using Fx = Fx85Interpreter;
  struct Case {
    const char* name;
    std::string input;
    std::function<void(const Fx&)> check;
  };
  const Case cases[] = {
      {"ESC SO", E + "\x0e", [](const Fx& f) { EXPECT_EQ(f.pitch_index(), 4); }},
      {"ESC SI", E + "\x0f", [](const Fx& f) { EXPECT_EQ(f.pitch_index(), 2); }},
      {"ESC EM n", E + "\x19" + "4A", [](const Fx& f) { EXPECT_EQ(f.x(), 76); }},
      {"ESC SP 63", E + " " + Bytes({63}), [](const Fx& f) { EXPECT_EQ(f.inter_space(), 53); }},
      {"ESC SP 64 ignored", E + " " + Bytes({64}), [](const Fx& f) { EXPECT_EQ(f.inter_space(), 0); }},
      {"ESC ! 24h", E + "!" + Bytes({0x24}),
       [](const Fx& f) {
         EXPECT_EQ(f.pitch_index(), 6);
         EXPECT_EQ(f.cell_w(), 24);
         EXPECT_EQ(f.right_margin(), 1607);
       }},
      // With 80h-9Fh printable, the eighth bit decides between LF and a glyph.
      {"ESC = masks the eighth bit", E + "6" + E + "=" + Bytes({0x8A}),
       [](const Fx& f) { EXPECT_EQ(f.row_in_page(), 36); }},
      {"ESC > sets it", E + "6" + E + ">" + "\n", [](const Fx& f) {
         EXPECT_EQ(f.row_in_page(), 0);
         EXPECT_EQ(f.x(), 76);
       }},
      {"ESC # as received", E + "=" + E + "#" + E + "6" + Bytes({0x8A}), [](const Fx& f) {
         EXPECT_EQ(f.row_in_page(), 0);
         EXPECT_EQ(f.x(), 76);
       }},
      {"ESC $ in NLQ", E + "x1" + E + "$" + Bytes({240, 0}),
       [](const Fx& f) { EXPECT_EQ(f.x(), 56 + 805); }},
      {"ESC $ outside NLQ", E + "$" + Bytes({240, 0}) + "A",
       [](const Fx& f) { EXPECT_EQ(f.x(), 76); }},
      {"ESC % 1", E + "%1", [](const Fx& f) { EXPECT_EQ(f.x(), 56); }},
      {"ESC & with 1 first", E + "&" + Bytes({1}) + "AB", [](const Fx& f) { EXPECT_EQ(f.x(), 96); }},
      {"ESC * 9 skips", E + "*" + Bytes({9, 10, 0}) + std::string(10, 'X'),
       [](const Fx& f) { EXPECT_EQ(f.x(), 56); }},
      {"ESC * 0", E + "*" + Bytes({0, 3, 0, 0, 0, 0}),
       [](const Fx& f) { EXPECT_EQ(f.x(), 56 + 3 + 3 + 4); }},
      {"ESC - 1", E + "-1", [](const Fx& f) { EXPECT_TRUE(f.effective_mode() & kModeUnderline); }},
      {"ESC / 3", E + "/" + Bytes({3}) + E + "b" + Bytes({3, 2, 0}) + "\x0b",
       [](const Fx& f) { EXPECT_EQ(f.row_in_page(), 72); }},
      {"ESC 0", E + "0", [](const Fx& f) { EXPECT_EQ(f.line_spacing(), 27); }},
      {"ESC 1", E + "1", [](const Fx& f) { EXPECT_EQ(f.line_spacing(), 21); }},
      {"ESC 2", E + "0" + E + "2", [](const Fx& f) { EXPECT_EQ(f.line_spacing(), 36); }},
      {"ESC 3 n", E + "3" + Bytes({24}), [](const Fx& f) { EXPECT_EQ(f.line_spacing(), 24); }},
      {"ESC 4", E + "4", [](const Fx& f) { EXPECT_TRUE(f.effective_mode() & kModeItalic); }},
      {"ESC 5", E + "4" + E + "5", [](const Fx& f) { EXPECT_FALSE(f.effective_mode() & kModeItalic); }},
      {"ESC 6", E + "6", [](const Fx& f) { EXPECT_EQ(f.translation(0x85), 0x85); }},
      {"ESC 7", E + "6" + E + "7", [](const Fx& f) { EXPECT_EQ(f.translation(0x85), 0x7F); }},
      {"ESC :", E + ":" + Bytes({0, 0, 0}) + E + "%1" + "A", [](const Fx& f) { EXPECT_EQ(f.x(), 76); }},
      {"ESC ? K 3", E + "?K" + Bytes({3}), [](const Fx& f) { EXPECT_EQ(f.density(0), 3); }},
      {"ESC ? Q ignored", E + "?Q" + Bytes({3}), [](const Fx& f) { EXPECT_EQ(f.density(0), 0); }},
      {"ESC @", E + "M" + E + "3" + Bytes({9}) + "A" + E + "@",
       [](const Fx& f) {
         EXPECT_EQ(f.pitch_index(), 0);
         EXPECT_EQ(f.line_spacing(), 36);
         EXPECT_EQ(f.x(), 56);
       }},
      {"ESC A 85", E + "A" + Bytes({85}), [](const Fx& f) { EXPECT_EQ(f.line_spacing(), 255); }},
      {"ESC A 86 ignored", E + "A" + Bytes({86}), [](const Fx& f) { EXPECT_EQ(f.line_spacing(), 36); }},
      {"ESC B 2 4 NUL", E + "B" + Bytes({2, 4, 0}),
       [](const Fx& f) { EXPECT_EQ(f.vt_stops(0), (std::vector<int>{72, 144})); }},
      {"ESC B then VT", E + "B" + Bytes({2, 4, 0}) + "\x0b",
       [](const Fx& f) { EXPECT_EQ(f.row_in_page(), 72); }},
      {"ESC C 0 22", E + "C" + Bytes({0, 22}), [](const Fx& f) { EXPECT_EQ(f.page_length(), 4752); }},
      {"ESC C 128 ignored", E + "C" + Bytes({128}), [](const Fx& f) { EXPECT_EQ(f.page_length(), 2376); }},
      {"ESC C 33", E + "C" + Bytes({33}), [](const Fx& f) { EXPECT_EQ(f.page_length(), 1188); }},
      {"ESC D 8 16 NUL, HT", E + "D" + Bytes({8, 16, 0}) + "\t",
       [](const Fx& f) {
         EXPECT_EQ(f.user_tabs(), (std::vector<int>{161, 322}));
         EXPECT_EQ(f.x(), 217);
       }},
      {"HT by default tabs", "\t\t", [](const Fx& f) { EXPECT_EQ(f.x(), 56 + 322); }},
      {"ESC D NUL: no stops", E + "D" + Bytes({0}) + "\t", [](const Fx& f) { EXPECT_EQ(f.x(), 56); }},
      {"ESC E", E + "E", [](const Fx& f) { EXPECT_TRUE(f.effective_mode() & kModeEmphasized); }},
      {"ESC F", E + "E" + E + "F", [](const Fx& f) { EXPECT_FALSE(f.effective_mode() & kModeEmphasized); }},
      {"ESC G", E + "G", [](const Fx& f) { EXPECT_TRUE(f.effective_mode() & kModeDoubleStrike); }},
      {"ESC H", E + "G" + E + "H", [](const Fx& f) { EXPECT_FALSE(f.effective_mode() & kModeDoubleStrike); }},
      {"ESC I 1", E + "I1", [](const Fx& f) { EXPECT_EQ(f.translation(0x02), 0x02); }},
      {"ESC I 0", E + "I1" + E + "I0", [](const Fx& f) { EXPECT_EQ(f.translation(0x02), 0x7F); }},
      {"ESC J 10", E + "J" + Bytes({10}) + "A",
       [](const Fx& f) {
         EXPECT_EQ(f.row_in_page(), 10);
         EXPECT_EQ(f.x(), 76);  // no carriage return
       }},
      // 480 and 960 columns fit; the rest of the data is read and dropped, not printed.
      {"ESC K fit", E + "K" + Bytes({0xF4, 0x01}) + std::string(500, 'X'),
       [](const Fx& f) { EXPECT_NEAR(f.x(), 1666, 1); }},
      {"ESC L fit", E + "L" + Bytes({0xE8, 0x03}) + std::string(1000, 'X'),
       [](const Fx& f) { EXPECT_NEAR(f.x(), 1666, 1); }},
      {"ESC M", E + "M", [](const Fx& f) { EXPECT_EQ(f.pitch_index(), 1); }},
      {"ESC N 6", E + "N" + Bytes({6}), [](const Fx& f) { EXPECT_EQ(f.bottom_skip(), 2376 - 216); }},
      {"ESC O", E + "N" + Bytes({6}) + E + "O", [](const Fx& f) { EXPECT_EQ(f.bottom_skip(), 0); }},
      {"ESC P", E + "M" + E + "P", [](const Fx& f) { EXPECT_EQ(f.pitch_index(), 0); }},
      {"ESC Q 40", E + "Q" + Bytes({40}), [](const Fx& f) { EXPECT_EQ(f.right_margin(), 56 + 805); }},
      {"ESC Q 1 ignored", E + "Q" + Bytes({1}), [](const Fx& f) { EXPECT_EQ(f.right_margin(), 1666); }},
      {"ESC Q 81 ignored", E + "Q" + Bytes({81}), [](const Fx& f) { EXPECT_EQ(f.right_margin(), 1666); }},
      {"ESC R 2", E + "R" + Bytes({2}), [](const Fx& f) { EXPECT_EQ(f.translation('@'), 0x10); }},
      {"ESC R 11 ignored", E + "R" + Bytes({11}), [](const Fx& f) { EXPECT_EQ(f.translation('@'), '@'); }},
      {"ESC S / ESC T", E + "S1" + E + "T" + "A", [](const Fx& f) { EXPECT_EQ(f.x(), 76); }},
      {"ESC U n", E + "U1A", [](const Fx& f) { EXPECT_EQ(f.x(), 76); }},
      {"ESC W '1'", E + "W1", [](const Fx& f) { EXPECT_EQ(f.pitch_index(), 4); }},
      {"ESC W 01h", E + "W" + Bytes({1}), [](const Fx& f) { EXPECT_EQ(f.pitch_index(), 4); }},
      {"ESC W 02h nothing", E + "W" + Bytes({2}), [](const Fx& f) { EXPECT_EQ(f.pitch_index(), 0); }},
      {"ESC W 1 survives CR", E + "W1\r", [](const Fx& f) { EXPECT_EQ(f.pitch_index(), 4); }},
      {"SO ends at CR", "\x0e\r", [](const Fx& f) { EXPECT_EQ(f.pitch_index(), 0); }},
      {"ESC Y", E + "Y" + Bytes({2, 0, 1, 1}), [](const Fx& f) { EXPECT_EQ(f.x(), 56 + 1 + 2); }},
      {"ESC Z", E + "Z" + Bytes({2, 0, 1, 1}), [](const Fx& f) { EXPECT_EQ(f.x(), 56 + 1 + 1); }},
      {"ESC \\ in NLQ", E + "x1" + E + "\\" + Bytes({120, 0}) + E + "\\" + Bytes({0xC4, 0xFF}),
       [](const Fx& f) { EXPECT_EQ(f.x(), 56 + 201 - 100); }},
      {"ESC ^ skips", E + "^" + Bytes({10, 0}) + std::string(20, 'X'),
       [](const Fx& f) { EXPECT_EQ(f.x(), 56); }},
      {"ESC a 1 twice", E + "a1" + E + "a1", [](const Fx& f) {
         EXPECT_EQ(f.justification(), 1);
         EXPECT_EQ(f.row_in_page(), 36);
       }},
      {"ESC b 9 ends", E + "b" + Bytes({9}) + "A", [](const Fx& f) { EXPECT_EQ(f.x(), 76); }},
      {"ESC i n", E + "i1A", [](const Fx& f) { EXPECT_EQ(f.x(), 76); }},
      {"ESC j", E + "J" + Bytes({100}) + E + "j" + Bytes({10}),
       [](const Fx& f) { EXPECT_EQ(f.row_in_page(), 90); }},
      {"ESC l 10", E + "l" + Bytes({10}), [](const Fx& f) {
         EXPECT_EQ(f.left_margin(), 56 + 201);
         EXPECT_EQ(f.x(), 56 + 201);
       }},
      // Condensed: the margin of the pitch is 56 + 1551; column 10 is 118 dots in.
      {"ESC l before the right margin is fixed", "\x0f" + E + "l" + Bytes({10}), [](const Fx& f) {
         EXPECT_EQ(f.left_margin(), 56 + 118);
         EXPECT_EQ(f.remaining(), 1607 - 174);
         EXPECT_EQ(f.right_margin(), 1666);
       }},
      {"ESC p 1", E + "p1", [](const Fx& f) { EXPECT_TRUE(f.effective_mode() & kModeProportional); }},
      {"ESC M then ESC p 1", E + "M" + E + "p1",
       [](const Fx& f) { EXPECT_EQ(f.effective_mode() & 3, kModeElite); }},
      {"ESC s n", E + "s1A", [](const Fx& f) { EXPECT_EQ(f.x(), 76); }},
      {"ESC x 1 then SI", E + "x1\x0f", [](const Fx& f) {
         EXPECT_TRUE(f.nlq());
         EXPECT_EQ(f.pitch_index(), 0);
       }},
      {"ESC x 0 after it", E + "x1\x0f" + E + "x0", [](const Fx& f) { EXPECT_EQ(f.pitch_index(), 2); }},
      {"ESC V invalid, not printed", E + "V", [](const Fx& f) { EXPECT_EQ(f.x(), 56); }},
  };
  for (const Case& c : cases) {
    bool ran = false;
    Probe(c.input, [&](Fx& f) {
      SCOPED_TRACE(c.name);
      c.check(f);
      ran = true;
    });
    EXPECT_TRUE(ran) << c.name;
  }
}

TEST(Fx85Escapes, InvalidAndTruncatedEscapesCountForTheFormatCheck) {
  struct Case {
    std::string input;
    std::vector<std::string> options;
    uint16_t status;
  };
  const Case cases[] = {
      {std::string(6, '\a') + "\n", {}, 0x8014},
      {std::string(5, '\a') + "\n", {}, 0},
      {std::string(6, '\a') + "\n", {"/O"}, 0},
      {Repeat(E + "V", 6) + "\n", {}, 0x8014},
      {Repeat(E + "(", 5) + "\n" + E, {}, 0x8014},  // the missing command byte is the sixth
      // The count starts again on every page.
      {Repeat(std::string(5, '\a') + "\f", 3), {}, 0},
      {std::string(1000, '\0') + "\n", {}, 0},
      {std::string(6, '\x80') + "\n", {}, 0x8014},
      // Truncated parameters drop the command.
      {"\n" + E + "K" + Bytes({10, 0, 1}), {}, 0},
  };
  for (const Case& c : cases) {
    Job j = RunJob(Emulation::kDotemu, c.input, c.options);
    EXPECT_EQ(j.result.status, c.status) << j.result.message;
  }
  Job diag = RunJob(Emulation::kDotemu, E + "V\x01\n", {"/D", "/O"});
  EXPECT_NE(diag.port.console.find("Invalid character 0x56 following escape\r\n"
                                   "Invalid control character 0x01 in input data\r\n"),
            std::string::npos);
}

TEST(Fx85, FillsALineWith80PicaCharactersAndWrapsThe81st) {
  Probe(std::string(80, 'x'), [](Fx85Interpreter& f) {
    EXPECT_EQ(f.x(), 1666);
    EXPECT_EQ(f.remaining(), 0);
    EXPECT_EQ(f.row_in_page(), 0);
  });
  Probe(std::string(81, 'x'), [](Fx85Interpreter& f) {
    EXPECT_EQ(f.x(), 76);
    EXPECT_EQ(f.row_in_page(), 36);
  });
}

TEST(Fx85, TurnsNineStepsIntoEightRows) {
  Probe(std::string(66, '\n'), [](Fx85Interpreter& f) {
    EXPECT_EQ(f.row_in_page(), 0);
    EXPECT_EQ(f.band_moves(), 2112);
  });
  Job page = RunJob(Emulation::kDotemu, "x" + std::string(66, '\n'));
  ASSERT_EQ(page.result.status, 0);
  std::vector<PageImage> pages = DecodeDcx(page.output);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].height, 2112);
  // 99 pages are a DCX file; the first row of a 100th ends the job.
  Job most = RunJob(Emulation::kDotemu, std::string(98, '\f') + "x\n");
  ASSERT_EQ(most.result.status, 0);
  EXPECT_EQ(DecodeDcx(most.output).size(), 99u);
  Job over = RunJob(Emulation::kDotemu, std::string(99, '\f') + "x\n");
  EXPECT_EQ(over.result.status, 0x8009);
  EXPECT_FALSE(over.output_exists);
  // Text after the last form feed, with no feed after it, is never written.
  Job tail = RunJob(Emulation::kDotemu, "a\fb");
  ASSERT_EQ(DecodeDcx(tail.output).size(), 1u);
  // The interleave pattern: every 1-step feed moves the band by exactly one row.
  std::string feeds = E + "J" + Bytes({23});
  for (int i = 0; i < 12; ++i) {
    int before = 0, after = 0;
    Probe(feeds, [&](Fx85Interpreter& f) { before = f.band_moves(); });
    feeds += E + "J" + Bytes({1});
    Probe(feeds, [&](Fx85Interpreter& f) { after = f.band_moves(); });
    EXPECT_EQ(after - before, 1) << i;
    feeds += E + "J" + Bytes({23});
  }
}

TEST(Fx85, MovesBackOnBackspaceAndDelete) {
  Probe("\b", [](Fx85Interpreter& f) { EXPECT_EQ(f.x(), 56); });
  Probe("AB\b", [](Fx85Interpreter& f) {
    EXPECT_EQ(f.x(), 76);
    EXPECT_EQ(f.fraction(), 5000 + 1250);
  });
  Probe("A" + E + "K" + Bytes({4, 0, 1, 1, 1, 1}) + "\b", [](Fx85Interpreter& f) {
    EXPECT_EQ(f.x(), 76);  // back to where the bit image began
  });
  Probe("A\x7f", [](Fx85Interpreter& f) {
    EXPECT_EQ(f.x(), 56);
    EXPECT_EQ(f.fraction(), 5000);
    for (int k = 0; k < 33; ++k)
      for (int i = 0; i < kRowBytes; ++i) ASSERT_EQ(f.band_row(k)[i], 0xFF) << k;
  });
}

// Tabs past the right margin, then DEL and bit images there, stay inside the row.
TEST(Fx85, KeepsThePrintPositionInsideTheRow) {
  std::string hostile = E + "\x0e" + std::string(40, '\t') + "\x7f\x7f" + E + "K" +
                        Bytes({50, 0}) + std::string(50, '\xff') + E + "\x0e" + "WWWW";
  Probe(hostile, [](Fx85Interpreter& f) { EXPECT_LE(f.x(), kRowDots); });
  Job j = RunJob(Emulation::kDotemu, hostile + "\n");
  EXPECT_EQ(j.result.status, 0);
}

// Rows of the page image around the first line (print row 0) of a one-line job.
PageImage FirstPage(const std::string& input) {
  Job j = RunJob(Emulation::kDotemu, input + "\r\n");
  EXPECT_EQ(j.result.status, 0) << j.result.message;
  return DecodeDcx(j.output).at(0);
}

TEST(Fx85Raster, DrawsTheChainOfAttributes) {
  PageImage plain = FirstPage("H");
  PageImage bold = FirstPage(E + "E" + "H");
  PageImage both = FirstPage(E + "E" + E + "G" + "H");
  EXPECT_GT(bold.Ink(), plain.Ink());
  EXPECT_GT(both.Ink(), bold.Ink());
  // Capitals span rows 3 to 21 of the print row; double-strike adds one row below.
  EXPECT_EQ(plain.FirstInkRow(), 3);
  EXPECT_EQ(plain.LastInkRow(), 21);
  EXPECT_EQ(both.LastInkRow(), 22);
  // A blank draws nothing but is underlined on rows 24 and 25, for its advance.
  PageImage line = FirstPage(E + "-1 ");
  EXPECT_EQ(line.FirstInkRow(), 24);
  EXPECT_EQ(line.LastInkRow(), 25);
  EXPECT_EQ(line.InkInRows(24, 25), 20);
  // Super- and subscript are half height: a capital's 19 rows become 10.
  PageImage sub = FirstPage(E + "S1" + "H");
  EXPECT_EQ(sub.FirstInkRow(), 15);
  EXPECT_EQ(sub.LastInkRow(), 15 + 8);  // source rows 1, 3, ... 17
  PageImage super = FirstPage(E + "S0" + "H");
  EXPECT_EQ(super.FirstInkRow(), 4);
}

TEST(Fx85Raster, NarrowsAndWidensGlyphsByPitch) {
  auto width = [](const PageImage& p) {
    int lo = kRowDots, hi = -1;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < kRowDots; ++x)
        if (p.Black(x, y)) lo = std::min(lo, x), hi = std::max(hi, x);
    return hi - lo + 1;
  };
  int pica = width(FirstPage("M"));
  EXPECT_LT(width(FirstPage("\x0fM")), pica);
  EXPECT_LT(width(FirstPage(E + "MM")), pica);
  EXPECT_GT(width(FirstPage("\x0eM")), pica * 3 / 2);
  // Condensed keeps 12 of the 20 source dots of every row.
  EXPECT_LE(width(FirstPage("\x0fM")), 12);
}

TEST(Fx85Raster, DrawsUserDefinedCharactersInNinePinForm) {
  // Slot 'A': all pins in column 1 only.
  auto define = [](int attribute) {
    std::string rec = Bytes({attribute, 0xFF}) + std::string(10, '\0');
    return E + "&" + Bytes({0, 'A', 'A'}) + rec + E + "%1" + "A";
  };
  struct Case {
    int attribute, first_row;
  };
  // Bit 7 chooses the upper position; proportional bits below it do not.
  for (const Case& c : {Case{0x00, 8}, Case{0x80, 5}, Case{0x0B, 8}}) {
    PageImage p = FirstPage(define(c.attribute));
    EXPECT_EQ(p.FirstInkRow(), c.first_row) << c.attribute;
    EXPECT_EQ(p.LastInkRow(), c.first_row + 21) << c.attribute;
    EXPECT_TRUE(p.Black(56, c.first_row));
    EXPECT_TRUE(p.Black(57, c.first_row));
    EXPECT_FALSE(p.Black(58, c.first_row));
  }
  // The RAM set after a reset is blank until filled.
  EXPECT_EQ(FirstPage(E + "%1" + "ABC").Ink(), 0);
  EXPECT_GT(FirstPage(E + ":" + Bytes({0, 0, 0}) + E + "%1" + "ABC").Ink(), 0);
}

TEST(Fx85Graphics, SpreadsEightPinsOverTwentyTwoRows) {
  // One column of all eight pins at density 0: 3 dots wide, rows 5 to 26 of the print row.
  PageImage p = FirstPage(E + "K" + Bytes({1, 0, 0xFF}));
  EXPECT_EQ(p.FirstInkRow(), 5);
  EXPECT_EQ(p.LastInkRow(), 26);
  EXPECT_EQ(p.InkInRows(5, 27), 22 * 3);
  // A second band one line of 24/216 inch lower passes over the last row of the first.
  PageImage bands = FirstPage(E + "3" + Bytes({24}) + E + "K" + Bytes({1, 0, 0xFF}) + "\r\n" +
                              E + "K" + Bytes({1, 0, 0xFF}));
  EXPECT_EQ(bands.FirstInkRow(), 5);
  EXPECT_EQ(bands.LastInkRow(), 47);
  EXPECT_EQ(bands.InkInRows(5, 48), 43 * 3);
  // Interleaved passes (feeds of 21 and 1): two rows a pin with single rows left between.
  auto pass = [](int blanks) {
    return "\r" + std::string(static_cast<size_t>(blanks), ' ') + E + "K" + Bytes({1, 0, 0xFF});
  };
  PageImage inter = FirstPage(pass(0) + E + "J" + Bytes({21}) + pass(5) + E + "J" + Bytes({1}) +
                              pass(10) + E + "J" + Bytes({21}));
  // With the pass after the 1-step feed (five cells further right) no row is left empty.
  int first_row = -1;
  for (int y = 0; y < inter.height && first_row < 0; ++y)
    if (inter.Black(56 + 102, y)) first_row = y;
  for (int y = first_row; y < first_row + 22; ++y)
    EXPECT_TRUE(inter.Black(56 + 102, y) || inter.Black(56 + 203, y)) << y;
  std::vector<int> rows;
  for (int y = 0; y < inter.height; ++y)
    if (inter.Black(56 + 102, y)) rows.push_back(y);  // five blanks: 100.6 dots on
  ASSERT_EQ(rows.size(), 16u);
  const int top = rows.front();
  for (int& r : rows) r -= top;
  EXPECT_EQ(rows, (std::vector<int>{0, 1, 3, 4, 6, 7, 8, 9, 11, 12, 14, 15, 16, 17, 19, 20}));
  // An all-zero run draws nothing and only moves x.
  EXPECT_EQ(FirstPage(E + "K" + Bytes({3, 0, 0, 0, 0})).Ink(), 0);
}

TEST(Fx85Justify, CentresRightAlignsAndFillsNlqLines) {
  std::string ten(10, 'H');
  PageImage centre = FirstPage(E + "x1" + E + "a1" + ten + "\r");
  int first = kRowDots;
  for (int x = 0; x < kRowDots; ++x)
    if (centre.Black(x, 40 + 10)) first = std::min(first, x);
  // ESC a 1 makes a line feed first; the text row starts 705 dots right of the margin.
  EXPECT_GE(first, 56 + 705);
  EXPECT_LT(first, 56 + 705 + 20);

  PageImage flush = FirstPage(E + "x1" + E + "a2" + ten + "\r");
  int last = -1;
  for (int x = 0; x < kRowDots; ++x)
    if (flush.Black(x, 40 + 10)) last = std::max(last, x);
  EXPECT_GT(last, 1666 - 20);
  EXPECT_LE(last, 1666);
  // Full: a paragraph longer than a line breaks at its last blank and fills the margin.
  std::string words;
  for (int i = 0; i < 20; ++i) words += "word ";
  PageImage full = FirstPage(E + "x1" + E + "a3" + words);
  int right = -1;
  for (int x = 0; x < kRowDots; ++x)
    if (full.InkInRows(40, 72) && full.Black(x, 40 + 12)) right = std::max(right, x);
  EXPECT_GT(right, 1666 - 20);
  EXPECT_LE(right, 1666);
}

}  // namespace
}  // namespace dotmatrix
