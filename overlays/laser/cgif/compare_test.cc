// The shipped faces through CGIF against FreeType's unhinted monochrome rendering of the
// same source glyphs (the Liberation fonts of fonts-liberation2), and emboldened and
// obliqued characters against plain ones.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "overlays/laser/cgif/cgif.h"
#include "overlays/laser/cgif/ix.h"
#include "overlays/laser/cgif/render.h"

namespace cgif {
namespace {

const char* kSourceFonts = "/usr/share/fonts/truetype/liberation2/";

struct FaceFile {
  int32_t typeface;
  const char* file;
};
constexpr FaceFile kFaceFiles[] = {
    {93950, "LiberationMono-Regular.ttf"},  {93951, "LiberationMono-Bold.ttf"},
    {93952, "LiberationMono-Italic.ttf"},   {93953, "LiberationMono-BoldItalic.ttf"},
    {92500, "LiberationSerif-Regular.ttf"}, {92501, "LiberationSerif-Bold.ttf"},
    {92502, "LiberationSerif-Italic.ttf"},  {92503, "LiberationSerif-BoldItalic.ttf"},
    {92700, "LiberationSans-Regular.ttf"},  {92701, "LiberationSans-Bold.ttf"},
    {92702, "LiberationSans-Italic.ttf"},   {92703, "LiberationSans-BoldItalic.ttf"},
};

constexpr uint16_t kE1 = SymbolSetNumber('E', '1');
constexpr int kDpi = 200;

// The printable codes of ISO Latin 1 (the space and the no-break space have no ink).
std::vector<uint16_t> Printable() {
  std::vector<uint16_t> codes;
  for (uint16_t c = 33; c < 127; ++c) codes.push_back(c);
  for (uint16_t c = 161; c < 256; ++c) codes.push_back(c);
  return codes;
}

std::string FontsDir() {
  const char* src = std::getenv("TELVERINE_SOURCE_DIR");
  return std::string(src ? src : ".") + "/fonts";
}

// Ink of a bitmap keyed by position relative to the origin (x right, y up).
struct Ink {
  std::vector<std::pair<int, int>> px;
};

Ink CgifInk(const Glyph1& g) {
  Ink ink;
  for (int y = 0; y < g.rows; ++y)
    for (int x = 0; x < g.width; ++x)
      if (g.Ink(x, y)) ink.px.push_back({g.left + x, g.top - y});
  return ink;
}

Ink FreetypeInk(FT_GlyphSlot s) {
  Ink ink;
  const FT_Bitmap& b = s->bitmap;
  for (unsigned y = 0; y < b.rows; ++y)
    for (unsigned x = 0; x < b.width; ++x)
      if ((b.buffer[y * unsigned(b.pitch) + x / 8] >> (7 - x % 8)) & 1)
        ink.px.push_back({s->bitmap_left + int(x), s->bitmap_top - int(y)});
  return ink;
}

// The rows (heights above the origin) that hold ink.
std::set<int> Rows(const Ink& ink) {
  std::set<int> rows;
  for (const auto& p : ink.px) rows.insert(p.second);
  return rows;
}

// Pixels inked in one and not the other.
size_t Mismatch(Ink a, Ink b) {
  std::sort(a.px.begin(), a.px.end());
  std::sort(b.px.begin(), b.px.end());
  std::vector<std::pair<int, int>> d;
  std::set_symmetric_difference(a.px.begin(), a.px.end(), b.px.begin(), b.px.end(), std::back_inserter(d));
  return d.size();
}

class Compare : public ::testing::Test {
 protected:
  FT_Library ft = nullptr;
  void SetUp() override {
    ASSERT_EQ(FT_Init_FreeType(&ft), 0);
    ASSERT_EQ(StartScaler(FontsDir()), 0);
  }
  void TearDown() override {
    StopScaler();
    FT_Done_FreeType(ft);
  }
  uint16_t Select(int32_t typeface, int points, bool bold = false, bool italic = false) {
    uint8_t ctx[48];
    CGIFcontext(HostContext(typeface, points * 8, kDpi, kE1, bold, italic), ctx);
    return CGIFfont(ctx);
  }
};

TEST_F(Compare, FacesMatchFreetypeUnhintedMonochrome) {
  for (int points : {10, 24}) {
    for (const FaceFile& ff : kFaceFiles) {
      FT_Face face;
      ASSERT_EQ(FT_New_Face(ft, (std::string(kSourceFonts) + ff.file).c_str(), 0, &face), 0)
          << ff.file << ": install fonts-liberation2";
      ASSERT_EQ(FT_Set_Char_Size(face, 0, points * 64, kDpi, kDpi), 0);
      ASSERT_EQ(Select(ff.typeface, points), 0);
      size_t ink = 0, wrong = 0, worst = 0;
      uint16_t worst_code = 0;
      for (uint16_t code : Printable()) {
        Glyph1 g;
        ASSERT_EQ(RenderChar(code, &g), 0) << ff.typeface << " " << code;
        ASSERT_EQ(FT_Load_Char(face, code, FT_LOAD_NO_HINTING | FT_LOAD_TARGET_MONO | FT_LOAD_RENDER), 0);
        ASSERT_EQ(face->glyph->bitmap.pixel_mode, FT_PIXEL_MODE_MONO);
        Ink theirs = FreetypeInk(face->glyph);
        size_t m = Mismatch(CgifInk(g), theirs);
        ink += theirs.px.size();
        wrong += m;
        if (m > worst) worst = m, worst_code = code;
      }
      double fraction = double(wrong) / double(ink);
      std::printf("%2d pt %d: mismatch %.4f of %zu ink pixels, worst code %u (%zu)\n", points, ff.typeface,
                  fraction, ink, worst_code, worst);
      EXPECT_LT(fraction, 0.05) << ff.typeface << " at " << points << " pt";
      FT_Done_Face(face);
    }
  }
}

// The emulation turns escapements into dots as e x size / 25,400 (size in eighths of a
// point, 200 dpi); that must give the source's advance widths.
TEST_F(Compare, EscapementsGiveTheSourceAdvances) {
  for (const FaceFile& ff : kFaceFiles) {
    FT_Face face;
    ASSERT_EQ(FT_New_Face(ft, (std::string(kSourceFonts) + ff.file).c_str(), 0, &face), 0) << ff.file;
    ASSERT_EQ(Select(ff.typeface, 12), 0);
    for (uint16_t code = 32; code < 256; ++code) {
      if (code >= 127 && code < 160) continue;
      uint16_t e = 0;
      ASSERT_EQ(CGIFwidth(code, 1, 2, &e), 0);
      ASSERT_EQ(FT_Load_Char(face, code, FT_LOAD_NO_SCALE), 0);
      double dots = double(e) * 96 / 25400;
      double source = double(face->glyph->metrics.horiAdvance) / face->units_per_EM * 12 / 72 * kDpi;
      EXPECT_NEAR(dots, source, 0.01) << ff.typeface << " code " << code;
    }
    FT_Done_Face(face);
  }
}

// An emboldened or obliqued character keeps ink on every row the plain one inks (an empty
// or inverted loop loses rows), and its ink stays within bounds: at least the plain ink
// and at most that of a doubled stroke for bold, about the plain ink for oblique.
TEST_F(Compare, EmboldenedAndObliquedCharactersFill) {
  for (const FaceFile& ff : kFaceFiles) {
    std::vector<size_t> plain;
    std::vector<std::set<int>> plain_rows;
    ASSERT_EQ(Select(ff.typeface, 24), 0);
    for (uint16_t code : Printable()) {
      Glyph1 g;
      ASSERT_EQ(RenderChar(code, &g), 0);
      Ink ink = CgifInk(g);
      plain.push_back(ink.px.size());
      plain_rows.push_back(Rows(ink));
    }
    for (int variant = 1; variant <= 3; ++variant) {
      bool bold = variant & 1, italic = variant & 2;
      ASSERT_EQ(Select(ff.typeface, 24, bold, italic), 0);
      size_t i = 0;
      for (uint16_t code : Printable()) {
        Glyph1 g;
        ASSERT_EQ(RenderChar(code, &g), 0) << ff.typeface << " " << code;
        Ink ink = CgifInk(g);
        std::set<int> rows = Rows(ink);
        // A sheared point may miss its one-pixel tip row: obliquing checks the rows between.
        for (int y : plain_rows[i]) {
          if (bold || (y != *plain_rows[i].begin() && y != *plain_rows[i].rbegin())) {
            EXPECT_TRUE(rows.count(y)) << ff.typeface << " code " << code << " variant " << variant << ": row " << y
                                       << " lost";
          }
        }
        double ratio = double(ink.px.size()) / double(plain[i++]);
        EXPECT_GT(ratio, bold ? 0.98 : 0.8) << ff.typeface << " code " << code << " variant " << variant;
        EXPECT_LT(ratio, bold ? 2.6 : 1.3) << ff.typeface << " code " << code << " variant " << variant;
      }
    }
  }
}

}  // namespace
}  // namespace cgif
