// Whole jobs through the interpreter's cursor, spacing and page-control commands, and text in
// every resident typeface measured against the width tables, read back from the DCX.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "overlays/laser/fonts/width_table.h"
#include "overlays/laser/messages.h"
#include "overlays/laser/test_job.h"

namespace lzr_test {
namespace {

// A 2 x 2 dot rule at the cursor (3 PCL dots): it marks where the cursor is.
const std::string kMark = "\033*c3a3b0P";

struct Rect {
  int page, x, y, w, h;
};
Rect Dot(int page, int x, int y) { return {page, x, y, 2, 2}; }

std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// Default page: margins top 68 and left 40, 6 lines and 10 columns an inch (33.3 and 20
// dots), first baseline at 68 + 25 = 93.
TEST(PageCommands, CursorSpacingAndPageControlLandWhereTheySay) {
  const std::string& M = kMark;
  // Seven positions, pushed at (40 + 200 i, 68 + 100 i).
  std::string pushes;
  for (int i = 0; i < 7; ++i)
    pushes += "\033*p" + std::to_string(300 * i) + "x" + std::to_string(150 * i) + "Y\033&f0S";
  const std::string pops = Repeat("\033&f1S" + M, 7);
  struct Case {
    const char* name;
    std::string pcl;
    uint16_t exit_code;
    std::vector<int> heights;       // one per page
    std::vector<Rect> marks;        // exactly these dots black around each
    std::vector<Rect> ink = {};     // text: some black in each (else nothing but the marks)
    std::vector<Rect> blank = {};   // nothing in these
  };
  const Case cases[] = {
      {"columns", "\033&a5C" + M + "\033&a+10C" + M + "\033&a10C\033&a+1R" + M, 0, {2168},
       {Dot(0, 140, 93), Dot(0, 340, 93), Dot(0, 240, 126)}},
      {"columns of a new pitch", "\033(s12H\033&a12C" + M, 0, {2168}, {Dot(0, 240, 93)}},
      {"decipoints", "\033&a1440H" + M + "\033&a-720H\033&a+1R" + M + "\033&a+144V" + M, 0,
       {2168}, {Dot(0, 440, 93), Dot(0, 240, 126), Dot(0, 240, 166)}},
      // Absolute rows land on the row's baseline, 3/4 of the VMI below the top margin.
      {"rows", "\033&a+5R\033&a20C\033&a0R" + M + "\033&a2R" + M, 0, {2168},
       {Dot(0, 440, 93), Dot(0, 440, 160)}},
      {"8 lines an inch below a top margin of 6 lines",
       "\033&l8D\033&l6E" + M + "\n" + M + "\033&a10C\033&a0R" + M + "\033&a1R" + M, 0, {2168},
       {Dot(0, 40, 169), Dot(0, 40, 194), Dot(0, 240, 169), Dot(0, 240, 194)}},
      // 0 lines an inch changes nothing; 1/48 inch is 4.17 dots; a VMI of 0 is one dot.
      {"line spacing", "\033&l0D" + M + "\n" + M + "\033&l1C\n\n\n" + M + "\033&l0C" +
       std::string(10, '\n') + M, 0, {2168},
       {Dot(0, 40, 93), Dot(0, 40, 126), Dot(0, 40, 139), Dot(0, 40, 149)}},
      {"pixels", "\033*p300x150Y" + M + "\033*p+3x+30Y" + M + "\033*p-6X" + M + "\033*p0x0Y" + M,
       0, {2168}, {Dot(0, 240, 168), Dot(0, 242, 188), Dot(0, 238, 188), Dot(0, 40, 68)}},
      // 30/120 inch; pitch 12 and 16.67 lock the HMI against the font that follows.
      {"HMI and pitch",
       "\033&k30H " + M + "\033&a+1R\r\033&k4S   " + M + "\033&a+1R\r\033&k2S      " + M +
       "\033&a+1R\r\033&k4SAB\033*p+30Y" + M, 0, {2168},
       {Dot(0, 90, 93), Dot(0, 90, 126), Dot(0, 112, 160), Dot(0, 73, 213)},
       {{0, 40, 170, 33, 23}}},
      // Pitch mode sets the addressed font: here the secondary (12 points), not the primary.
      {"pitch mode of the addressed font",
       "\033(s16.67H\033)s16.67H\033&k0SX\016X\033*p+30Y" + M, 0, {2168}, {Dot(0, 80, 113)},
       {{0, 60, 60, 20, 17}}, {{0, 40, 60, 20, 17}}},
      {"tabs and backspaces",
       "\033&a3C\t" + M + "\t\t" + M + "\b\b" + M + "\033&a+1R\r\033&k0H\t" + M, 0, {2168},
       {Dot(0, 200, 93), Dot(0, 520, 93), Dot(0, 480, 93), Dot(0, 40, 126)}},
      {"line termination",
       "\033&k1G\033&a10C\r" + M + "\033&k2G\033&a10C\n" + M + "\033&k0G\033&a10C\n" + M +
       "\033&k3G\033&a10C\r" + M, 0, {2168},
       {Dot(0, 40, 126), Dot(0, 40, 160), Dot(0, 240, 193), Dot(0, 40, 226)}},
      // The overlay macro draws where the page end left the cursor.
      {"FF returns the carriage with &k2G",
       "\033&f1y0X" + M + "\033&f1X\033&f1y4X\033&k2G\033&a10C\033&a+2R\f", 0, {2168},
       {Dot(0, 40, 160)}},
      {"FF alone keeps the column", "\033&f1y0X" + M + "\033&f1X\033&f1y4X\033&a10C\033&a+2R\f",
       0, {2168}, {Dot(0, 240, 160)}},
      // Seven positions held across drawing; a pop with nothing left does nothing.
      {"cursor stack",
       pushes + "\033*p1200x1500Y\033*c30a30b0P\033*p+60XA" + pops + "\033&f1S\033*p1500x0Y" + M,
       0, {2168},
       {Dot(0, 1240, 668), Dot(0, 1040, 568), Dot(0, 840, 468), Dot(0, 640, 368),
        Dot(0, 440, 268), Dot(0, 240, 168), Dot(0, 40, 68), Dot(0, 1040, 68),
        {0, 840, 1068, 20, 21}},
       {{0, 876, 1040, 20, 28}}},
      // A4: right margin 40 + 78 columns; a size code the tables lack keeps the page.
      {"A4 on a page with marks", M + "\033&l26A\033&a200C\0339" + M, 0, {2168, 2340},
       {Dot(0, 40, 93), Dot(1, 1600, 93)}},
      {"A4 on a blank page", "\033&l26A\033&l99A\033&a200C\0339" + M, 0, {2340},
       {Dot(0, 1600, 93)}},
      {"page length", M + "\033&l84P" + M + "\033&l70P\033&l100P" + M + "\033&l66P" + M, 0,
       {2168, 2772, 2340, 2168},
       {Dot(0, 40, 93), Dot(1, 40, 93), Dot(2, 40, 93), Dot(3, 40, 93)}},
      // Landscape: logical (x, y) is physical (y, 2168 - x); a rule grows up the page.
      {"landscape on a blank page", "\033&l1O" + M + "\033&a300C\0339" + M, 0, {2168},
       {Dot(0, 93, 2126), Dot(0, 93, 6)}},
      {"landscape on a page with marks", M + "\033&l1O\033&l1O" + M, 0, {2168, 2168},
       {Dot(0, 40, 93), Dot(1, 93, 2126)}},
      // The cursor keeps its place on the paper; columns count from 10 dots in landscape.
      {"print direction", "\033&a90P\033&a10C" + M + "\033&a0P\033&a+1R" + M, 0, {2168},
       {Dot(0, 93, 1956), Dot(0, 93, 1991)}},
      {"line wrap off", "\033&s1C\033&a79CXYZ\033*p+30Y" + M, 0, {2168}, {Dot(0, 1640, 113)},
       {{0, 1620, 70, 20, 24}}, {{0, 0, 100, 1600, 60}}},
      {"line wrap on", "\033&s0C\033&a79CXYZ\033*p+30Y" + M, 0, {2168}, {Dot(0, 80, 146)},
       {{0, 1620, 70, 20, 24}, {0, 40, 103, 40, 24}}},
      // Spaces and moves to the right are underlined 2 dots below the baseline.
      {"underline",
       "\033&d0D   \033&d@   " + M + "\033&a+1R\r\033&d3D\033&a+3C\033&d@\033&a+2C" + M +
       "\033&a+1R\r\033&d0D\033&a5C\033&d@\033&a+1C" + M, 0, {2168},
       {{0, 40, 95, 61, 2}, Dot(0, 160, 93), {0, 40, 128, 61, 2}, Dot(0, 140, 126),
        {0, 40, 162, 101, 2}, Dot(0, 160, 160)}},
      // A move to the left is underlined too, leftwards from where the cursor was.
      {"underline to the left",
       "\033&a20C\033&d0D\033&a10C\033&d@\033&a+1R\033&a20C\033&d0D\033&a-5C\033&d@"
       "\033&a+1R\r" + M, 0, {2168},
       {{0, 241, 95, 199, 2}, {0, 341, 128, 99, 2}, Dot(0, 40, 160)}},
      {"accepted without effect",
       "\033&a1G\033&l1g1s1t0u1x0z2h1L\033*p5R\033*v1n1o1T\033&l5O\033&a45P\033&a360P" + M, 0,
       {2168}, {Dot(0, 40, 93)}},
      // Later commands are invalid tokens: skipped up to their terminator, not obeyed.
      {"unit of measure", "\033&u600DXX\033*p+30Y" + M + "\033*p300X" + M, 2, {2168},
       {Dot(0, 80, 113), Dot(0, 240, 113)}, {{0, 40, 70, 40, 24}}},
      {"print quality", "\033*o0WXX\033*p+30Y" + M, 2, {2168}, {Dot(0, 80, 113)},
       {{0, 40, 70, 40, 24}}},
      // A colour plane's data is skipped, not printed, and the command counts as invalid.
      {"raster plane", "\033*b3VXYZ" + M, 2, {2168}, {Dot(0, 40, 93)}},
      {"letters the groups lack", "\033&l3M\033&a1Q\033&s1XXX\033*p+30Y" + M, 2, {2168},
       {Dot(0, 80, 113)}, {{0, 40, 70, 40, 24}}},
      {"values the commands lack", "\033&k5G\033&k7S\033&d5D   " + M, 2, {2168},
       {Dot(0, 100, 93)}},
      {"eighth push", "text" + Repeat("\033&f0S", 8) + "more\f", 66, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome run = Convert(c.pcl);
    EXPECT_EQ(run.result.exit_code, c.exit_code);
    std::vector<Bitmap> pages = ReadDcx(run.dcx);
    EXPECT_EQ(pages.size(), c.heights.size());
    if (pages.size() != c.heights.size()) continue;
    std::vector<int> marked(pages.size(), 0);
    for (size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(pages[i].height, c.heights[i]) << i;
    for (const Rect& r : c.marks) {
      const Bitmap& p = pages[size_t(r.page)];
      EXPECT_EQ(CountBlack(p, r.x, r.y, r.x + r.w, r.y + r.h), r.w * r.h) << r.x << "," << r.y;
      Box b = Extent(p, r.x - 2, r.y - 2, r.x + r.w + 2, r.y + r.h + 2);
      EXPECT_TRUE(b.x0 == r.x && b.y0 == r.y && b.x1 == r.x + r.w - 1 && b.y1 == r.y + r.h - 1)
          << "at " << r.x << "," << r.y << " found " << b.x0 << "," << b.y0 << " to " << b.x1
          << "," << b.y1;
      marked[size_t(r.page)] += r.w * r.h;
    }
    for (const Rect& r : c.ink)
      EXPECT_GT(CountBlack(pages[size_t(r.page)], r.x, r.y, r.x + r.w, r.y + r.h), 20) << r.x;
    for (const Rect& r : c.blank)
      EXPECT_EQ(CountBlack(pages[size_t(r.page)], r.x, r.y, r.x + r.w, r.y + r.h), 0) << r.y;
    if (c.ink.empty()) {
      for (size_t i = 0; i < pages.size(); ++i)
        EXPECT_EQ(CountBlack(pages[i], 0, 0, pages[i].width, pages[i].height), marked[i]) << i;
    }
  }
  EXPECT_EQ(lzr::BuildStatus({66, 0, "", "", ""}).message,
            "Emulator internal error: Page cursor stack overflow.");
}

// Reverse portrait and reverse landscape, chosen by the orientation or by the print direction,
// are portrait and landscape turned half a turn on the paper: a rule, a word and raster rows
// that follow the print direction land where the turn puts them, dot for dot.
TEST(PageCommands, ReverseOrientationsAreTheHalfTurnOfPortraitAndLandscape) {
  constexpr int W = 1680, H = 2168;
  // A 60 x 20 dot rule at logical (40 + 200, 68 + 200), a word and a PC-8 line-drawing
  // character (its last row drawn once more below in portrait) with their baseline at 468,
  // and raster rows at (40 + 600, 268) that turn with the print direction (ESC *r0F).
  auto row = [](char a, char b) { return "\033*b2W" + std::string{a, b}; };
  const std::string job = "\033*p300x300Y\033*c90a30b0P\033*p600x600YWord\033(10U\xB3"
                          "\033*r0F\033*t75R\033*p900x300Y\033*r1A" + row('\xFF', '\xF0') + row('\xF0', 0) +
                          row('\xFF', '\xF0') + row('\xC0', 0) + "\033*rB\f";
  struct Window {
    int x0, y0, x1, y1;
  };
  // Rule, word and raster on the portrait page, and on the landscape one (logical (x, y) is
  // physical (y, H - x)).
  const Window kWindows[2][3] = {
      {{200, 240, 360, 320}, {400, 380, 800, 520}, {600, 240, 720, 320}},
      {{240, H - 360, 320, H - 200}, {380, H - 800, 520, H - 400}, {240, H - 720, 320, H - 600}}};
  const char* const kWhat[3] = {"rule", "word", "raster"};
  struct Case {
    const char* name;
    std::string setup;
    int upright;  // 0 portrait, 1 landscape
    bool turned;
  };
  const Case cases[] = {
      {"portrait", "", 0, false},
      {"landscape", "\033&l1O", 1, false},
      {"reverse portrait", "\033&l2O", 0, true},
      {"reverse landscape", "\033&l3O", 1, true},
      {"print direction 180", "\033&a180P", 0, true},
      {"print direction 270", "\033&a270P", 1, true},
      {"landscape, print direction 180", "\033&l1O\033&a180P", 1, true},
  };
  std::vector<Bitmap> upright(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome run = Convert("\033E" + c.setup + job);
    ASSERT_EQ(run.result.exit_code, 0);
    std::vector<Bitmap> pages = ReadDcx(run.dcx);
    ASSERT_EQ(pages.size(), 1u);
    const Bitmap& p = pages[0];
    ASSERT_EQ(p.width, W);
    ASSERT_EQ(p.height, H);
    const Bitmap& u = upright[size_t(c.upright)];
    int all = 0;
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(kWhat[k]);
      Window w = kWindows[c.upright][k];
      if (c.turned) w = {W - w.x1, H - w.y1, W - w.x0, H - w.y0};
      int ink = CountBlack(p, w.x0, w.y0, w.x1, w.y1);
      all += ink;
      EXPECT_GT(ink, 100);
      if (!c.turned) continue;
      // The box of the turned ink, and the dots that differ from the turned upright page.
      Box b = Extent(p, w.x0, w.y0, w.x1, w.y1);
      Box t = Extent(u, W - w.x1, H - w.y1, W - w.x0, H - w.y0);
      int upright_ink = CountBlack(u, W - w.x1, H - w.y1, W - w.x0, H - w.y0), differ = 0;
      for (int y = w.y0; y < w.y1; ++y)
        for (int x = w.x0; x < w.x1; ++x) differ += p.Black(x, y) != u.Black(W - 1 - x, H - 1 - y);
      EXPECT_NEAR(b.x0, W - 1 - t.x1, 1);
      EXPECT_NEAR(b.y0, H - 1 - t.y1, 1);
      EXPECT_NEAR(b.x1, W - 1 - t.x0, 1);
      EXPECT_NEAR(b.y1, H - 1 - t.y0, 1);
      EXPECT_NEAR(ink, upright_ink, 3);
      EXPECT_LE(differ, 3) << ink << " dots, upright " << upright_ink;
    }
    EXPECT_EQ(CountBlack(p, 0, 0, W, H), all);  // nothing else on the page
    if (!c.turned) upright[size_t(c.upright)] = p;
  }
  // The portrait rule where the commands put it: 60 dots across from x = 240, from y = 268.
  Box rule = Extent(upright[0], 200, 240, 360, 320);
  EXPECT_EQ(rule.x0, 240);
  EXPECT_EQ(rule.x1, 299);
  EXPECT_EQ(rule.y0, 268);
}

// --- text in the resident typefaces

// The shipped width-table file, read here on its own.
struct WidthFile {
  std::vector<lzr::KMTwidthhdr> tables;
  std::string bytes;
};
WidthFile ReadWidthFile() {
  const char* src = std::getenv("TELVERINE_SOURCE_DIR");
  std::ifstream in(std::string(src ? src : LZR_SOURCE_DIR) + "/overlays/laser/fonts/widths.sft",
                   std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  WidthFile f{{}, s.str()};
  const auto* p = reinterpret_cast<const uint8_t*>(f.bytes.data());
  size_t n = f.bytes.size() >= 4 ? size_t(p[2] | p[3] << 8) : 0;
  for (size_t k = 0; k < n; ++k) {
    size_t at = lzr::kWidFileHdrSize + k * lzr::kWidthHdrSize;
    if (at + lzr::kWidthHdrSize > f.bytes.size()) break;
    f.tables.push_back(lzr::GetWidthHdr(p + at));
  }
  return f;
}

// The line length in dots that the table of the font gives to `text`: each character its
// width (the motion index where it has none), a space the motion index. A size without a
// table of its own takes the table of half its size, doubled (widths scale with the size),
// and `own` is false. Negative when no table serves.
double TableLength(const WidthFile& f, uint16_t set, int family, int style, int weight,
                   int points, const std::string& text, bool& own) {
  for (int scale = 1; scale <= 2; ++scale) {
    int h = (points * 1200 / scale + 36) / 72;
    for (const lzr::KMTwidthhdr& t : f.tables) {
      bool same_sign = (t.weight > 0) == (weight > 0) && (t.weight < 0) == (weight < 0);
      if (t.symbol_set != set || t.family != family || t.posture != style || !same_sign ||
          std::abs(int(t.height) - h) > 4)
        continue;
      double hmi = t.hmi * 200.0 / 1200, sum = 0;
      for (char ch : text) {
        int c = uint8_t(ch), at = -1;
        int layout = t.layout & 3;
        if (layout == 2) at = c;
        else if (c >= 32 && c < 128) at = c - 32;
        else if (layout == 1 && c >= 160) at = 96 + c - 160;
        int w = at < 0 || ch == ' ' ? 0 : uint8_t(f.bytes.at(t.offset + size_t(at)));
        sum += w ? w / 4.0 : hmi;
      }
      own = scale == 1;
      return sum * scale;
    }
  }
  return -1;
}

// A character's image, cropped to its ink.
struct Glyph {
  int w = 0, h = 0;
  std::vector<uint8_t> dots;
  bool operator==(const Glyph&) const = default;
};
Glyph Crop(const Bitmap& p, int x0, int y0, int x1, int y1) {
  Box b = Extent(p, x0, y0, x1, y1);
  Glyph g;
  if (b.x1 < b.x0) return g;
  g.w = b.x1 - b.x0 + 1, g.h = b.y1 - b.y0 + 1;
  for (int y = b.y0; y <= b.y1; ++y)
    for (int x = b.x0; x <= b.x1; ++x) g.dots.push_back(p.Black(x, y));
  return g;
}

// Each resident typeface chosen by its attributes prints its lines as long as the width
// tables say; the upper halves of PC-8 and Roman-8 print their own glyphs.
TEST(Typefaces, LinesAsLongAsTheWidthTablesSayAndUpperHalvesPrint) {
  const std::string text = "Lines of text: caf\xC5 gr\xCFn, 1234 Hq";  // Roman-8 é and ü
  const std::string pc8 = "\x82\x81\xE1\xC4\xB3\xC9\xDB?";              // é ü ß ─ │ ╔ █ ?
  const std::string roman8 = "\xC5\xCF\xDE\xD3\xBB?";                  // é ü ß Æ £ ?
  struct Line {
    const char* set;
    int family, style, weight, points, pitch;  // pitch: fixed-pitch faces only
    std::string text;
    bool cells = false;  // each character in a cell of its own
  };
  std::vector<Line> lines;
  // Serif and sans by the tables' families and by IF.DSC's; the fixed-pitch face.
  for (int family : {5, 52, 4101, 4148})
    for (int points : {10, 24})
      for (auto [style, weight] : {std::pair{0, 0}, {0, 3}, {1, 0}})
        lines.push_back({"8U", family, style, weight, points, 0, text});
  for (int points : {10, 24})
    for (auto [style, weight] : {std::pair{0, 0}, {0, 3}, {1, 0}})
      lines.push_back({"8U", 4099, style, weight, points, 120 / points, text});
  lines.push_back({"10U", 4099, 0, 0, 24, 5, pc8, true});
  lines.push_back({"8U", 4099, 0, 0, 24, 5, roman8, true});

  std::string pcl = "\033E";
  for (size_t k = 0; k < lines.size(); ++k) {
    const Line& l = lines[k];
    if (k % 20 == 0 && k != 0) pcl += "\f";
    // Baselines 100 dots apart from 168 down; text from x = 240.
    std::string y = std::to_string(150 + 150 * (k % 20));
    pcl += std::string("\033(") + l.set + "\033(s" +
           (l.pitch ? "0p" + std::to_string(l.pitch) + "h" : std::string("1p")) +
           std::to_string(l.points) + "v" + std::to_string(l.style) + "s" +
           std::to_string(l.weight) + "b" + std::to_string(l.family) + "T";
    if (!l.cells) {
      pcl += "\033*p300x" + y + "Y" + l.text + "\033*p+30Y" + kMark;
      continue;
    }
    for (size_t i = 0; i < l.text.size(); ++i)
      pcl += "\033*p" + std::to_string(300 + 180 * i) + "x" + y + "Y" + l.text[i];
  }
  Outcome run = Convert(pcl + "\f", {"-Wwidths.sft"});
  ASSERT_EQ(run.result.exit_code, 0);
  std::vector<Bitmap> pages = ReadDcx(run.dcx);
  ASSERT_EQ(pages.size(), (lines.size() + 19) / 20);
  const WidthFile widths = ReadWidthFile();
  ASSERT_FALSE(widths.tables.empty());

  std::vector<std::vector<Glyph>> cells;
  for (size_t k = 0; k < lines.size(); ++k) {
    const Line& l = lines[k];
    const Bitmap& p = pages[k / 20];
    int base = 168 + 100 * int(k % 20);
    SCOPED_TRACE(std::string(l.set) + " family " + std::to_string(l.family) + " style " +
                 std::to_string(l.style) + " weight " + std::to_string(l.weight) + " " +
                 std::to_string(l.points) + " pt");
    if (l.cells) {
      std::vector<Glyph>& g = cells.emplace_back();
      for (size_t i = 0; i < l.text.size(); ++i) {
        int x = 240 + 120 * int(i);
        g.push_back(Crop(p, x - 10, base - 75, x + 100, base + 25));
        EXPECT_GT(CountBlack(p, x - 10, base - 75, x + 100, base + 25), 30) << i;
        for (size_t j = 0; j < i; ++j) EXPECT_FALSE(g[i] == g[j]) << i << " " << j;
      }
      continue;
    }
    // Fixed pitch: the pitch. Proportional: the table, which the line is set with when the
    // request names the table's family (below 256) at a size it has; otherwise each
    // escapement is the typeface's own, rounded to a 300-dpi dot (1/3 dot), and the
    // roundings of a line partly cancel.
    bool own = false;
    double expected = l.pitch ? 200.0 / l.pitch * double(l.text.size())
                              : TableLength(widths, 277, l.family & 0xFF, l.style, l.weight,
                                            l.points, l.text, own);
    ASSERT_GT(expected, 0);
    double tolerance = l.pitch || (own && l.family < 256) ? 1 : 1 + double(l.text.size()) / 4;
    Box mark = Extent(p, 200, base + 18, 1680, base + 24);
    EXPECT_NEAR(mark.x0 - 240, expected, tolerance);
    // The ink spans the line but for the side bearings of its ends.
    const double bearing = 0.15 * l.points * 200 / 72;
    Box ink = Extent(p, 200, base - 75, 1680, base + 17);
    EXPECT_NEAR(ink.x0, 240, bearing);
    EXPECT_NEAR(ink.x1 + 1, mark.x0, bearing);
  }
  // é, ü, ß and ? are the same glyphs in both sets; Roman-8's é (C5h) and ß (DEh) lie in the
  // line-drawing range, whose last row is drawn once more below.
  ASSERT_EQ(cells.size(), 2u);
  auto without_last_row = [](Glyph g) {
    g.h -= 1;
    g.dots.resize(size_t(g.w * g.h));
    return g;
  };
  EXPECT_TRUE(cells[0][0] == without_last_row(cells[1][0]));
  EXPECT_TRUE(cells[0][1] == cells[1][1]);
  EXPECT_TRUE(cells[0][2] == without_last_row(cells[1][2]));
  EXPECT_TRUE(cells[0][7] == cells[1][5]);
  // PC-8's box drawing: ─ spans the 40-dot cell, │ runs through the line, █ is solid.
  const Glyph &across = cells[0][3], &down = cells[0][4], &block = cells[0][6];
  EXPECT_EQ(across.w, 40);
  EXPECT_LE(across.h, 8);
  EXPECT_LE(down.w, 8);
  EXPECT_GE(down.h, 66);
  EXPECT_EQ(block.w, 40);
  EXPECT_EQ(std::count(block.dots.begin(), block.dots.end(), 1), block.w * block.h);
}

}  // namespace
}  // namespace lzr_test
