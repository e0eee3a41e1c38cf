#include "overlays/laser/cgif/makechar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "overlays/laser/cgif/cache.h"
#include "overlays/laser/cgif/outline.h"
#include "overlays/laser/cgif/raster.h"
#include "overlays/laser/cgif/scale.h"

namespace cgif {
namespace {

constexpr int kEm = 8819;

// A hand-made face and character set standing in for the library readers.
struct Glyph {
  CharParts parts;
  std::vector<CharDef*> defs;  // per part
};

struct FakeLibrary {
  std::vector<uint8_t> globals = std::vector<uint8_t>(2 * 30, 0);
  std::vector<uint8_t> metrics = std::vector<uint8_t>(2 * 29, 0);
  std::vector<uint8_t> dropout;
  std::vector<uint8_t> face_hints;  // key 100
  std::vector<CharDef> defs = std::vector<CharDef>(8);
  int ndefs = 0;
  Glyph glyph;
  int reads = 0;

  FakeLibrary() {
    SetWord(metrics, kMetEm, kEm);
    SetWord(metrics, kMetVertDivisor, 576);
    SetWord(metrics, kMetHorzDivisor, 576);
  }
  static void SetWord(std::vector<uint8_t>& v, int w, uint16_t val) {
    v[2 * w] = uint8_t(val);
    v[2 * w + 1] = uint8_t(val >> 8);
  }
  void Face(FaceData* f) const {
    *f = FaceData{};
    f->seg[kKeyGlobals - kKeyFirst] = globals.data();
    f->len[kKeyGlobals - kKeyFirst] = uint16_t(globals.size());
    f->seg[kKeyMetrics - kKeyFirst] = metrics.data();
    f->len[kKeyMetrics - kKeyFirst] = uint16_t(metrics.size());
    if (!face_hints.empty()) {
      f->seg[kKeyHints - kKeyFirst] = face_hints.data();
      f->len[kKeyHints - kKeyFirst] = uint16_t(face_hints.size());
    }
    if (!dropout.empty()) {
      f->seg[kKeyDropout - kKeyFirst] = dropout.data();
      f->len[kKeyDropout - kKeyFirst] = uint16_t(dropout.size());
    }
  }
  CharDef& NewDef() {
    CharDef& d = defs[ndefs];
    d = CharDef{};
    d.char_num = uint16_t(100 + ndefs);
    d.has_outline = true;
    d.contour_flags = kContourFormat << 1;
    d.metrics[kMxOriginX] = 0;
    d.metrics[kMxOriginY] = 0;
    ++ndefs;
    return d;
  }
};
FakeLibrary* lib = nullptr;

uint16_t FakeLookup(uint16_t, CharParts* parts, mhandle*) {
  *parts = lib->glyph.parts;
  return 0;
}
uint16_t FakeRead(const CharPart& part, CharDef* cd, FaceData* face) {
  ++lib->reads;
  for (int i = 0; i < lib->ndefs; ++i) {
    if (lib->defs[i].char_num == part.char_num) {
      *cd = lib->defs[i];
      lib->Face(face);
      return 0;
    }
  }
  return 69;
}
uint16_t FakeFace(uint16_t, FaceData* face) {
  lib->Face(face);
  return 0;
}
const CharSource kSource = {FakeLookup, FakeRead, FakeFace};

struct Pt {
  int x, y;
  uint8_t flags = kPtLine;
  int cx = 0, cy = 0;  // correction for a curve point
};

void AddLoop(CharDef& d, const std::vector<Pt>& pts, uint8_t direction = 0) {
  ChrLoop& l = d.loop[d.nloops++];
  l.first = d.npoints;
  l.count = uint16_t(pts.size());
  l.first_corr = d.ncorr;
  l.direction = direction;
  for (const Pt& p : pts) {
    d.x[d.npoints] = uint16_t(p.x);
    d.y[d.npoints] = uint16_t(p.y);
    d.flags[d.npoints] = p.flags;
    ++d.npoints;
    if (!(p.flags & kPtLine)) {
      d.corr_x[d.ncorr] = int8_t(p.cx);
      d.corr_y[d.ncorr] = int8_t(p.cy);
      ++d.ncorr;
      ++l.ncorr;
    }
  }
}

std::vector<Pt> Rect(int x0, int y0, int x1, int y1, bool ccw = true) {
  std::vector<Pt> p = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  if (!ccw) std::swap(p[1], p[3]);
  return p;
}

// A circle of n curve segments, each a stored point plus the correction that puts the
// midpoint on the arc.
std::vector<Pt> Circle(int cx, int cy, int r, bool ccw, int n = 8) {
  std::vector<Pt> pts;
  for (int i = 0; i < n; ++i) {
    int k = ccw ? i : n - i;
    double a = 2 * M_PI * k / n, b = 2 * M_PI * (ccw ? k + 0.5 : k - 0.5) / n;
    double an = 2 * M_PI * (ccw ? k + 1 : k - 1) / n;
    int x = cx + int(std::lround(r * std::cos(a))), y = cy + int(std::lround(r * std::sin(a)));
    int nx = cx + int(std::lround(r * std::cos(an))), ny = cy + int(std::lround(r * std::sin(an)));
    int mx = cx + int(std::lround(r * std::cos(b))), my = cy + int(std::lround(r * std::sin(b)));
    pts.push_back(Pt{x, y, 0, mx - (x + nx) / 2, my - (y + ny) / 2});
  }
  return pts;
}

void Context(uint8_t c[48], int points_x8, int32_t slant_sin = 0, int32_t slant_cos = 65536,
             uint16_t xbold = 0, uint16_t ybold = 0) {
  std::memset(c, 0, 48);
  auto put32 = [&](int at, int32_t v) {
    for (int i = 0; i < 4; ++i) c[at + i] = uint8_t(uint32_t(v) >> (8 * i));
  };
  put32(0, 93950);
  c[4] = uint8_t(points_x8);
  c[5] = uint8_t(points_x8 >> 8);
  c[6] = c[4];
  c[7] = c[5];
  put32(8, slant_sin);
  put32(12, slant_cos);
  put32(16, 65536);
  put32(20, 0);
  put32(24, 7874);
  put32(28, 7874);
  put32(32, 32768);
  put32(36, 32768);
  c[40] = uint8_t(xbold);
  c[41] = uint8_t(xbold >> 8);
  c[42] = uint8_t(ybold);
  c[43] = uint8_t(ybold >> 8);
}

struct Bitmap {
  int row_bytes = 0, rows = 0, width = 0;
  int32_t left = 0, top = 0;
  uint16_t esc = 0;
  std::vector<std::string> lines;  // '#' ink
  int Ink() const {
    int n = 0;
    for (const auto& l : lines)
      for (char ch : l) n += ch == '#';
    return n;
  }
  std::string Text() const {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
  }
  bool At(int x, int y) const {  // y from the top
    return y >= 0 && y < rows && x >= 0 && x < int(lines[y].size()) && lines[y][x] == '#';
  }
};

Bitmap Read(mhandle h) {
  Bitmap b;
  b.row_bytes = MEMget16(h, chr::kRowBytes);
  b.rows = MEMget16(h, chr::kRows);
  b.width = MEMget16(h, chr::kInkW);
  b.left = int32_t(MEMget32(h, chr::kLeft));
  b.top = int32_t(MEMget32(h, chr::kTop));
  b.esc = MEMget16(h, chr::kEscapement);
  const uint8_t* bits = MEMptr(h) + chr::kBits;
  for (int y = 0; y < b.rows; ++y) {
    std::string l;
    for (int x = 0; x < b.row_bytes * 8; ++x)
      l += (bits[y * b.row_bytes + x / 8] & (0x80 >> (x % 8))) ? '#' : '.';
    b.lines.push_back(l);
  }
  return b;
}

class MakeChar : public ::testing::Test {
 protected:
  void SetUp() override {
    MEMinit();
    uint16_t slot;
    pool_.assign(65000, 0);
    ASSERT_EQ(MEMfund(kCharPool, pool_.data(), uint32_t(pool_.size()), &slot), 0);
    lib = &fake_;
    g_scale = Scaling{};
    makechar_forget();
  }
  void TearDown() override { lib = nullptr; }
  // one glyph of one part
  CharDef& Single() {
    fake_.ndefs = 0;
    CharDef& d = fake_.NewDef();
    fake_.glyph.parts = CharParts{};
    fake_.glyph.parts.count = 1;
    fake_.glyph.parts.escapement = 5000;
    fake_.glyph.parts.part[0].char_num = d.char_num;
    makechar_forget();
    return d;
  }
  uint16_t Make(const uint8_t ctx[48], Bitmap* out, uint16_t width_value = 0) {
    mhandle h = 0;
    uint16_t r = makechar(kSource, ctx, 'A', width_value, 1, &h);
    if (r == 0) {
      *out = Read(h);
      CHARfree(h);
    }
    return r;
  }
  std::vector<uint8_t> pool_;
  FakeLibrary fake_;
};

TEST_F(MakeChar, SquareFillsItsPixels) {
  AddLoop(Single(), Rect(1000, 1000, 5000, 5000));
  uint8_t ctx[48];
  Context(ctx, 80);  // 10 pt: 317.5 design units per pixel
  Bitmap b;
  ASSERT_EQ(Make(ctx, &b), 0);
  // 4000 units = 12.6 pixels each way
  EXPECT_GE(b.width, 12);
  EXPECT_LE(b.width, 13);
  EXPECT_EQ(b.Ink(), b.width * b.rows) << b.Text();
  EXPECT_GE(b.rows, 12);
  EXPECT_LE(b.rows, 13);
  EXPECT_EQ(b.esc, 5000);
  // the square starts 1000 units (3.15 dots = 50 sixteenths) right of and 5000 units
  // (15.7 dots) above the origin, within half a dot
  EXPECT_NEAR(b.left, 50, 8);
  EXPECT_NEAR(b.top, 252, 8);
}

TEST_F(MakeChar, LoopDirectionDoesNotMatterUnderEvenOdd) {
  uint8_t ctx[48];
  Context(ctx, 96);
  Bitmap ccw, cw;
  AddLoop(Single(), Circle(4000, 4000, 1500, true));
  ASSERT_EQ(Make(ctx, &ccw), 0);
  AddLoop(Single(), Circle(4000, 4000, 1500, false));
  ASSERT_EQ(Make(ctx, &cw), 0);
  EXPECT_EQ(ccw.Text(), cw.Text());
  EXPECT_GT(ccw.Ink(), 50);
}

TEST_F(MakeChar, InnerLoopLeavesAHoleUnderBothRules) {
  uint8_t plain[48], bold[48];
  Context(plain, 192);
  Context(bold, 192, 0, 65536, 350, 300);
  for (const uint8_t* ctx : {plain, bold}) {
    CharDef& d = Single();
    AddLoop(d, Circle(6000, 6000, 1600, true));
    AddLoop(d, Circle(6000, 6000, 800, false));
    Bitmap b;
    ASSERT_EQ(Make(ctx, &b), 0);
    int cx = b.width / 2, cy = b.rows / 2;
    EXPECT_FALSE(b.At(cx, cy)) << b.Text();
    EXPECT_TRUE(b.At(1, cy)) << b.Text();
    EXPECT_TRUE(b.At(b.width - 2, cy)) << b.Text();
    EXPECT_TRUE(b.At(cx, 1)) << b.Text();
  }
}

TEST_F(MakeChar, OverlapOfSameDirectionLoops) {
  uint8_t plain[48], bold[48];
  Context(plain, 96);
  Context(bold, 96, 0, 65536, 350, 300);
  Bitmap b[2];
  for (int i = 0; i < 2; ++i) {
    CharDef& d = Single();
    AddLoop(d, Rect(1000, 1000, 4000, 3000));
    AddLoop(d, Rect(2000, 1000, 5000, 3000));
    ASSERT_EQ(Make(i ? bold : plain, &b[i]), 0);
  }
  int mid_row = b[0].rows / 2, mid_col = b[0].width / 2;
  EXPECT_FALSE(b[0].At(mid_col, mid_row)) << b[0].Text();  // even-odd: overlap is empty
  EXPECT_TRUE(b[1].At(mid_col, mid_row)) << b[1].Text();   // winding: inked
}

TEST_F(MakeChar, ThinStemStaysWithDropOutControl) {
  uint8_t ctx[48];
  Context(ctx, 80);  // 317 units per pixel: drop-out is on (threshold 210)
  for (int thr : {0, 1000}) {
    AddLoop(Single(), Rect(2100, 1000, 2200, 6000));  // a third of a pixel wide
    fake_.dropout.clear();
    if (thr) {
      fake_.dropout.assign(4, 0);
      FakeLibrary::SetWord(fake_.dropout, 0, uint16_t(thr));
    }
    g_scale.valid = false;
    Bitmap b;
    uint16_t r = Make(ctx, &b);
    int empty_rows = 0;
    if (r == 0) {
      for (const auto& l : b.lines) empty_rows += l.find('#') == std::string::npos;
    }
    if (thr == 0) {
      ASSERT_EQ(r, 0);
      EXPECT_EQ(empty_rows, 0) << b.Text();
      EXPECT_LE(b.Ink(), b.rows + 1);  // one pixel per row, not a thickened stem
    } else {
      EXPECT_TRUE(r != 0 || empty_rows > 0 || b.Ink() == 0) << b.Text();
    }
  }
  // a thin horizontal bar and a shallow slanted stroke stay connected too
  fake_.dropout.clear();
  g_scale.valid = false;
  CharDef& d = Single();
  AddLoop(d, Rect(1000, 2050, 6000, 2150));
  AddLoop(d, {{1000, 4000}, {6000, 5000}, {6000, 5100}, {1000, 4100}});
  Bitmap b;
  ASSERT_EQ(Make(ctx, &b), 0);
  std::vector<int> per_column(b.width, 0);
  for (int y = 0; y < b.rows; ++y)
    for (int x = 0; x < b.width; ++x) per_column[x] += b.At(x, y);
  for (int x = 0; x < b.width; ++x) EXPECT_EQ(per_column[x], 2) << x << "\n" << b.Text();
}

TEST_F(MakeChar, ManyCrossingsStillGiveACleanBitmap) {
  // 20 stems, each 700 rows tall, emboldened: more crossings than the drop-out lists hold
  CharDef& d = Single();
  for (int i = 0; i < 20; ++i) AddLoop(d, Rect(1000 + 400 * i, 500, 1200 + 400 * i, 15500));
  uint8_t ctx[48];
  Context(ctx, 150 * 8, 0, 65536, 350, 300);
  std::vector<std::vector<uint8_t>> more(3, std::vector<uint8_t>(65000));
  uint16_t slot;
  for (auto& block : more) ASSERT_EQ(MEMfund(kCharPool, block.data(), 65000, &slot), 0);
  Bitmap b;
  ASSERT_EQ(Make(ctx, &b), 0);
  ASSERT_GT(b.rows, 600);
  for (int y = 20; y < b.rows - 20; ++y) EXPECT_EQ(b.lines[y], b.lines[b.rows / 2]) << y;
}

TEST_F(MakeChar, CurvesAtFineDetailFollowTheCircle) {
  uint8_t ctx[48];
  Context(ctx, 72 * 8);  // 72 pt: 44 units per pixel, curve detail 3
  AddLoop(Single(), Circle(6000, 6000, 1500, true, 8));
  Bitmap b;
  ASSERT_EQ(Make(ctx, &b), 0);
  EXPECT_EQ(g_scale.level, 3);
  double r = 1500.0 / g_scale.ax.pixel;
  double area = M_PI * r * r;
  EXPECT_NEAR(b.Ink(), area, area * 0.02) << b.Text();
  // at 10 pt only the stored points: an octagon, a little smaller
  Context(ctx, 80);
  Bitmap small;
  ASSERT_EQ(Make(ctx, &small), 0);
  EXPECT_EQ(g_scale.level, 1);
}

TEST_F(MakeChar, CurveDetailLevels) {
  // a triangle with two curved sides: each corrected midpoint bulges 99 units outward
  std::vector<int> ink;
  for (int level = 1; level <= 3; ++level) {
    CharDef& d = Single();
    AddLoop(d, {{4000, 2000, 0, 70, -70}, {6000, 5000, 0, 70, 70}, {4000, 8000}});
    uint8_t ctx[48];
    Context(ctx, 192);
    ctx[47] = uint8_t(level << 6);
    Bitmap b;
    ASSERT_EQ(Make(ctx, &b), 0);
    EXPECT_EQ(g_scale.level, level);
    ink.push_back(b.Ink());
  }
  EXPECT_LT(ink[0], ink[1]);  // the midpoints add the bulges
  EXPECT_NEAR(ink[2], ink[1], ink[1] / 10);  // arcs through the same three points
}

TEST_F(MakeChar, ScalingSetUpErrors) {
  AddLoop(Single(), Rect(1000, 1000, 5000, 5000));
  struct Case {
    int points;
    int32_t sin, cos;
    uint16_t want;
  } cases[] = {
      {96, 46341, 46341, 0},            // 45 degrees: tangent 1
      {96, 47143, 45525, kErrSlant},    // 46 degrees
      {0, 0, 65536, kErrSingular},      // no size
      {30000, 0, 65536, kErrTooLarge},  // more than a pixel per design unit
  };
  for (const auto& c : cases) {
    uint8_t ctx[48];
    Context(ctx, c.points, c.sin, c.cos);
    Bitmap b;
    EXPECT_EQ(Make(ctx, &b), c.want) << c.points << " " << c.sin;
  }
  uint8_t ctx[48];
  Context(ctx, 96);
  ctx[46] = 1;
  Bitmap b;
  EXPECT_EQ(Make(ctx, &b), kErrOptionBits);
  Context(ctx, 96);
  std::memset(ctx, 0, 4);
  EXPECT_EQ(Make(ctx, &b), kErrNoTypefaceCtx);
  fake_.metrics.resize(20);
  Context(ctx, 96);
  EXPECT_EQ(Make(ctx, &b), kErrFaceData);
}

TEST_F(MakeChar, SpaceAndEmptyCharacters) {
  uint8_t ctx[48];
  Context(ctx, 96);
  Single();
  fake_.glyph.parts.count = 0;
  Bitmap b;
  EXPECT_EQ(Make(ctx, &b), kErrSpace);
  Single().has_outline = false;
  EXPECT_EQ(Make(ctx, &b), kErrNoBitmap);
  Single().contour_flags = 1 << 1;
  EXPECT_EQ(Make(ctx, &b), 702);
}

TEST_F(MakeChar, SlantShearsTheTop) {
  uint8_t upright[48], slanted[48];
  Context(upright, 96);
  Context(slanted, 96, 16961, 63302);
  Bitmap a, b;
  AddLoop(Single(), Rect(1000, 1000, 2000, 7000));
  ASSERT_EQ(Make(upright, &a), 0);
  ASSERT_EQ(Make(slanted, &b), 0);
  EXPECT_GT(b.width, a.width + 3);
  EXPECT_TRUE(b.At(b.width - 2, 0)) << b.Text();  // the top leans right
  EXPECT_FALSE(b.At(3, 0)) << b.Text();
  EXPECT_TRUE(b.At(0, b.rows - 1)) << b.Text();
  // a character flagged never to slant stays upright
  fake_.glyph.parts.width_flags = kWfNoSlant;
  makechar_forget();
  Bitmap c;
  ASSERT_EQ(Make(slanted, &c), 0);
  EXPECT_EQ(c.Text(), a.Text());
}

TEST_F(MakeChar, CompoundPartLeftOfTheBaseMovesTheOrigin) {
  fake_.ndefs = 0;
  CharDef& base = fake_.NewDef();
  AddLoop(base, Rect(1000, 1000, 4000, 4000));
  CharDef& accent = fake_.NewDef();
  AddLoop(accent, Rect(1000, 5000, 2000, 6000));
  CharParts& p = fake_.glyph.parts;
  p = CharParts{};
  p.count = 2;
  p.compound = true;
  p.escapement = 4500;
  p.part[0].char_num = base.char_num;
  p.part[1].char_num = accent.char_num;
  p.part[1].xoff = -2000;  // 6.3 pixels left of the base's origin
  uint8_t ctx[48];
  Context(ctx, 80);
  Bitmap b;
  ASSERT_EQ(Make(ctx, &b), 0);
  // accent is 3 px wide at the far left, base 9-10 px wide at the right; all ink is there
  EXPECT_EQ(b.width, b.row_bytes * 8 > 0 ? b.width : 0);
  EXPECT_TRUE(b.At(0, 0)) << b.Text();
  EXPECT_TRUE(b.At(b.width - 1, b.rows - 1)) << b.Text();
  EXPECT_FALSE(b.At(0, b.rows - 1)) << b.Text();
  EXPECT_NEAR(b.left, (1000 - 2000) * 16 / 317.5, 9);
  EXPECT_GE(b.Ink(), 9 * 9 + 3 * 3);
  EXPECT_EQ(b.esc, 4500);
}

TEST_F(MakeChar, WidthValueCentresTheInk) {
  AddLoop(Single(), Rect(1000, 1000, 4000, 4000));
  uint8_t ctx[48];
  Context(ctx, 80);
  Bitmap own, wide;
  ASSERT_EQ(Make(ctx, &own), 0);
  ASSERT_EQ(Make(ctx, &wide, 7000), 0);
  EXPECT_EQ(wide.esc, 7000);
  EXPECT_EQ(own.Text(), wide.Text());
  // half of 2000 units further right: 3.15 dots = 50 sixteenths
  EXPECT_NEAR(wide.left - own.left, 50, 2);
}

TEST_F(MakeChar, SamePartIsNotReadTwice) {
  AddLoop(Single(), Rect(1000, 1000, 4000, 4000));
  uint8_t ctx[48];
  Context(ctx, 80);
  Bitmap b;
  ASSERT_EQ(Make(ctx, &b), 0);
  ASSERT_EQ(Make(ctx, &b), 0);
  EXPECT_EQ(fake_.reads, 1);
  Context(ctx, 81);
  ASSERT_EQ(Make(ctx, &b), 0);
  EXPECT_EQ(fake_.reads, 2);
}

TEST_F(MakeChar, PoolTooSmallForTheBitmap) {
  AddLoop(Single(), Rect(1000, 1000, 9000, 9000));
  uint8_t ctx[48];
  Context(ctx, 60 * 8);
  MEMinit();
  std::vector<uint8_t> tiny(600);
  uint16_t slot;
  ASSERT_EQ(MEMfund(kCharPool, tiny.data(), uint32_t(tiny.size()), &slot), 0);
  Bitmap b;
  EXPECT_EQ(Make(ctx, &b), kErrNoCacheRoom);
  EXPECT_EQ(MEMfree_bytes(kCharPool), 600u);  // nothing of the failed character is kept
}

TEST_F(MakeChar, EmboldeningWidensStrokesAndKeepsCounters) {
  uint8_t plain[48], bold[48];
  Context(plain, 192);
  Context(bold, 192, 0, 65536, 350, 300);  // 308 and 265 units: 2.3 and 2 pixels at 24 pt
  Bitmap a, b, c;
  AddLoop(Single(), Rect(2000, 2000, 3000, 8000));
  ASSERT_EQ(Make(plain, &a), 0);
  ASSERT_EQ(Make(bold, &b), 0);
  EXPECT_GE(b.width - a.width, 2);
  EXPECT_LE(b.width - a.width, 3);
  EXPECT_EQ(b.rows - a.rows, 2);
  EXPECT_EQ(b.Ink(), b.width * b.rows) << b.Text();
  fake_.glyph.parts.width_flags = kWfNoBold;
  makechar_forget();
  ASSERT_EQ(Make(bold, &c), 0);
  EXPECT_EQ(c.width, a.width);
  // a small counter closes under the positive-winding rule instead of turning inside out
  CharDef& d = Single();
  AddLoop(d, Rect(2000, 2000, 5000, 5000));
  AddLoop(d, Rect(3400, 3400, 3600, 3600, false));
  ASSERT_EQ(Make(bold, &b), 0);
  EXPECT_EQ(b.Ink(), b.width * b.rows) << b.Text();
}

TEST_F(MakeChar, QuarterTurnForLandscape) {
  AddLoop(Single(), Rect(1000, 1000, 2000, 6000));  // 3.15 x 15.7 pixels upright
  uint8_t ctx[48];
  Context(ctx, 80);
  ctx[16] = ctx[17] = ctx[18] = ctx[19] = 0;  // cosine 0
  ctx[20] = 0, ctx[21] = 0, ctx[22] = 1, ctx[23] = 0;  // sine 1
  Bitmap b;
  ASSERT_EQ(Make(ctx, &b), 0);
  EXPECT_EQ(g_scale.orient, 2);
  EXPECT_GE(b.width, 15);
  EXPECT_LE(b.width, 16);
  EXPECT_GE(b.rows, 3);
  EXPECT_LE(b.rows, 4);
  EXPECT_EQ(b.Ink(), b.width * b.rows) << b.Text();
  // the upright stem stood right of the origin; turned, it lies above it, to the left
  EXPECT_LT(b.left, 0);
  EXPECT_GT(b.top, 0);
}

TEST_F(MakeChar, BitmapOfMoreThanTheLimitIsRefused) {
  AddLoop(Single(), Rect(100, 100, 16000, 16000));
  uint8_t ctx[48];
  Context(ctx, 250 * 8);  // about 730 x 730 dots
  Bitmap b;
  EXPECT_EQ(Make(ctx, &b), kErrBitmapSize);
  EXPECT_EQ(MEMfree_bytes(kCharPool), MEMfunded_bytes(kCharPool));
}

// ---- grid fitting ----

// A hint record per direction: the tree (points, types) and no interpolation groups.
void HintRecord(std::vector<uint8_t>& h, int points, std::vector<uint8_t> pts,
                std::vector<uint8_t> types) {
  h.push_back(uint8_t(points));
  h.push_back(0);
  h.push_back(uint8_t(pts.size()));
  h.insert(h.end(), pts.begin(), pts.end());
  h.insert(h.end(), types.begin(), types.end());
  h.push_back(0);  // groups
  h.push_back(0);  // interpolated points
  if (h.size() & 1) h.push_back(0);
}

// Hint block for loops whose x hint points are stem edges (first a root, then children
// chained) and whose y hint points are a bottom root with a top child.
std::vector<uint8_t> StemHints(int x_points) {
  std::vector<uint8_t> h;
  HintRecord(h, 2, {0, 1}, {0x20, 0});
  h.insert(h.end(), {0, 0});  // y-class offset
  h.push_back(0);             // no y classes
  h.insert(h.end(), {0, 0});  // class members: one byte per y hint point
  h.push_back(0);             // no character reference indexes
  if (h.size() & 1) h.push_back(0);
  h.insert(h.end(), {0, 0});  // no character heights
  std::vector<uint8_t> pts, types;
  for (int i = 0; i < x_points; ++i) {
    pts.push_back(uint8_t(i));
    types.push_back(i + 1 < x_points ? 0x20 : 0);
  }
  HintRecord(h, x_points, pts, types);
  h.insert(h.end(), {0, 0, 0, 0, 0, 0});  // slant value, slant mode, standard width numbers
  return h;
}

// A stem loop: x hints on the bottom corners, y hints bottom-left and top-right.
void HintedStem(CharDef& d, int x0, int x1, int y0, int y1) {
  AddLoop(d, {{x0, y0, uint8_t(kPtLine | kPtXHint | kPtYHint)},
              {x1, y0, uint8_t(kPtLine | kPtXHint)},
              {x1, y1, uint8_t(kPtLine | kPtYHint)},
              {x0, y1}});
}

int MiddleRowInk(const Bitmap& b) {
  int n = 0;
  for (char ch : b.lines[b.rows / 2]) n += ch == '#';
  return n;
}

TEST_F(MakeChar, HintedStemNeverVanishes) {
  fake_.dropout = {0xE8, 0x03, 0, 0};  // threshold 1000: no drop-out control at 10 pt
  uint8_t ctx[48];
  Context(ctx, 80);
  std::vector<uint8_t> hints = StemHints(2);
  CharDef& d = Single();
  HintedStem(d, 2150, 2250, 1000, 6000);  // a third of a pixel
  d.hint = hints.data();
  d.hint_len = uint16_t(hints.size());
  Bitmap b;
  ASSERT_EQ(Make(ctx, &b), 0);
  for (int y = 0; y < b.rows; ++y) {
    int n = 0;
    for (char ch : b.lines[y]) n += ch == '#';
    EXPECT_EQ(n, 1) << y << "\n" << b.Text();
  }
}

TEST_F(MakeChar, StemsNearTheStandardWidthGetTheSamePixels) {
  uint8_t ctx[48];
  Context(ctx, 80);  // 317.5 units per pixel; 1080 is 3.40 pixels, 1140 is 3.59
  std::vector<uint8_t> hints = StemHints(2);
  int widths[2][2];
  for (int with_std = 0; with_std < 2; ++with_std) {
    fake_.face_hints.clear();
    if (with_std) {
      // no reference heights or classes; one standard x width of 1110 units
      fake_.face_hints = {0, 0, 0, 1, 0, 0x56, 0x04, 0, 0, 0, 0, 0xD2, 0, 0, 0, 0, 0, 0, 0};
    }
    for (int s = 0; s < 2; ++s) {
      CharDef& d = Single();
      HintedStem(d, 2000, 2000 + (s ? 1140 : 1080), 1000, 6000);
      d.hint = hints.data();
      d.hint_len = uint16_t(hints.size());
      g_scale.valid = false;
      Bitmap b;
      ASSERT_EQ(Make(ctx, &b), 0);
      widths[with_std][s] = MiddleRowInk(b);
    }
  }
  EXPECT_EQ(widths[0][0], 3);
  EXPECT_EQ(widths[0][1], 4);
  EXPECT_EQ(widths[1][0], 3);
  EXPECT_EQ(widths[1][1], 3);
}

TEST_F(MakeChar, YClassMovesPointsWithTheirReferenceHeight) {
  uint8_t ctx[48];
  Context(ctx, 80);
  // y record: two roots, the bottom and the top; the top is in class 0, whose reference
  // height 6195 (19.51 dots) aligns up to 20 dots and takes the top (6175) with it
  std::vector<uint8_t> h;
  HintRecord(h, 2, {0, 1}, {0, 0});
  h.insert(h.end(), {0, 0, 1, 1, 1, 0, 0, 0});  // offset, 1 class of 1: point 1, face class 0
  if (h.size() & 1) h.push_back(0);
  h.insert(h.end(), {0, 0});
  std::vector<uint8_t> x = StemHints(2);
  h.insert(h.end(), x.begin() + 18, x.end());  // StemHints' x record: behind its 18 y bytes
  int rows[2];
  for (int with_class = 0; with_class < 2; ++with_class) {
    fake_.face_hints.clear();
    if (with_class)
      fake_.face_hints = {2, 0, 0, 0, 0x33, 0x18, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    CharDef& d = Single();
    HintedStem(d, 2000, 3000, 0, 6175);
    d.hint = h.data();
    d.hint_len = uint16_t(h.size());
    g_scale.valid = false;
    Bitmap b;
    ASSERT_EQ(Make(ctx, &b), 0);
    rows[with_class] = b.rows;
  }
  EXPECT_EQ(rows[0], 19);  // 19.45 dots aligned on its own
  EXPECT_EQ(rows[1], 20);
}

TEST_F(MakeChar, DamagedHintDataFailsTheCharacter) {
  uint8_t ctx[48];
  Context(ctx, 80);
  std::vector<uint8_t> hints = StemHints(2);
  for (size_t cut : {size_t(3), size_t(14), hints.size() - 5}) {
    CharDef& d = Single();
    HintedStem(d, 2000, 3000, 1000, 6000);
    d.hint = hints.data();
    d.hint_len = uint16_t(cut);
    Bitmap b;
    uint16_t r = Make(ctx, &b);
    EXPECT_TRUE(r == kErrSkelY || r == kErrSkelX) << cut << " gave " << r;
  }
  // more shared points between loops than the emboldening can keep track of
  {
    uint8_t bold[48];
    Context(bold, 80, 0, 65536, 350, 300);
    std::vector<Pt> ring;
    for (int i = 0; i < 48; ++i) ring.push_back({3000 + (i % 12) * 100, 3000 + (i / 12) * 100});
    CharDef& two = Single();
    HintedStem(two, 2000, 3000, 1000, 6000);
    AddLoop(two, ring);
    AddLoop(two, ring);
    two.hint = hints.data();
    two.hint_len = uint16_t(hints.size());
    Bitmap b;
    EXPECT_EQ(Make(bold, &b), kErrDuplicates);
  }
  hints[3] = 7;  // a y tree point beyond the character's hint points
  CharDef& d = Single();
  HintedStem(d, 2000, 3000, 1000, 6000);
  d.hint = hints.data();
  d.hint_len = uint16_t(hints.size());
  Bitmap b;
  EXPECT_EQ(Make(ctx, &b), kErrSkelY);
}

}  // namespace
}  // namespace cgif
