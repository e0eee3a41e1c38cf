/*
 * Checks the scaler conversions on their own, then a Font running on the installed typeface
 * library. The FontTest cases build their Font over the fixture's job and hmi, so its effects show
 * in the returned values, in the motion index and in the job's exit and fax codes. A request comes
 * before the characters, because GetChar draws with the font that GetFont last set.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "overlays/laser/fonts/font.h"
#include "overlays/laser/fonts/fonts_fixture.h"
#include "overlays/laser/fonts/select.h"

namespace lzr {
namespace {

using testing::FontsTest;

TEST(FontTables, SymbolSetsAndEscapements) {
  EXPECT_EQ(ScalerSymbolSet(277), 0x3852);  // "R8"
  EXPECT_EQ(ScalerSymbolSet(341), cgif::SymbolSetNumber('P', 'C'));
  // 369 is turned into 14 before the lookup, so it lands on the E1 row.
  EXPECT_EQ(ScalerSymbolSet(369), cgif::SymbolSetNumber('E', '1'));
  EXPECT_EQ(ScalerSymbolSet(999), 0x3852);  // not in the table: R8
  // 5292 design units (0.6 em) at 12 points: 0.1 inch, 20 dots.
  Value v = CvtEscapement(5292, 96);
  EXPECT_EQ(v.unit, 180);
  EXPECT_EQ(v.amount / 180, 20);
}

TEST(FontTables, PoolsShareTheFreeArena) {
  struct Case {
    uint32_t free_kb;
    uint16_t cache, buffer, want_cache, want_buffer;
  };
  // Six KB come off first, so 40 leaves 34, shared as 20 and 14. The row of 6 fails the test 2 < 6
  // - 4 and gets its options back.
  const Case cases[] = {
      {100, 0, 0, 52, 42},   // (100 - 6) x 5 / 9
      {300, 0, 0, 63, 63},   // each at most 63
      {40, 0, 0, 20, 14},    // the cache gets at least 20
      {100, 30, 0, 30, 63},  // a set option stays, the other takes the rest
      {100, 0, 10, 63, 10},
      {10, 0, 0, 4, 0},      // the floor of 20 never exceeds what is there
      {6, 0, 0, 0, 0},       // too little: nothing is shared out
  };
  for (const Case& c : cases) {
    PoolSizes p = SharePools(c.free_kb, c.cache, c.buffer);
    EXPECT_EQ(p.cache_kb, c.want_cache) << c.free_kb;
    EXPECT_EQ(p.buffer_kb, c.want_buffer) << c.free_kb;
  }
}

class FontTest : public FontsTest {
 protected:
  // The library must be in place before Make, since the list is already read when the constructor
  // returns.
  void SetUp() override { InstallTypefaces(); }
  std::unique_ptr<Font> Make() { return std::make_unique<Font>(job, Motion()); }
  // Orientation, symbol set, pitch and height keep the PCLfont defaults: 0, 277, 10 per inch and
  // 12 points.
  static PCLfont Request(uint16_t typeface, uint8_t style, int8_t weight, uint8_t spacing) {
    PCLfont r;
    r.typeface = typeface;
    r.style = style;
    r.weight = weight;
    r.spacing = spacing;
    return r;
  }
};

TEST_F(FontTest, ReadsTheTypefaceListFromTheLibrary) {
  auto f = Make();
  ASSERT_EQ(f->status(), 0);
  EXPECT_EQ(f->typefaces().size(), 15u);
  EXPECT_EQ(f->default_typeface(), kTfMono);
  auto bold = std::find_if(f->typefaces().begin(), f->typefaces().end(),
                           [](const TypefaceEntry& t) { return t.typeface == 93951; });
  // Stops the test here rather than dereference an end iterator below.
  ASSERT_NE(bold, f->typefaces().end());
  EXPECT_EQ(bold->weight, 3);
  EXPECT_EQ(bold->posture, 0);
  EXPECT_EQ(bold->spacing, 0);
  // 4099 is 1003h; its low byte, 3, is the number by which requests name this family.
  EXPECT_EQ(bold->family, 4099);
}

TEST_F(FontTest, MatchesRequestsToTypefaces) {
  // One Font serves all the rows, so they also show that emboldening and obliquing do not carry
  // over: 6/1/3 sets both, and the row after it wants bold alone.
  auto f = Make();
  ASSERT_EQ(f->status(), 0);
  struct Case {
    uint16_t typeface;
    uint8_t style;
    int8_t weight;
    uint8_t spacing;
    int32_t want;
    bool bold, italic;
  };
  const Case cases[] = {
      {3, 0, 0, 0, 93950, false, false},     // Courier by the low byte of 4099
      {3, 0, 3, 0, 93951, false, false},
      {3, 1, 0, 0, 93952, false, false},
      {4101, 1, 3, 1, 92503, false, false},
      {5, 0, 0, 1, 92500, false, false},
      {52, 0, 0, 1, 92700, false, false},
      {4, 0, 0, 1, 92700, false, false},     // 4 becomes 52
      {3, 0, 5, 0, 93951, false, false},     // weight 5 relaxes to bold
      {3, 2, 0, 0, 93952, false, false},     // posture 2 relaxes to italic
      {6, 0, 0, 0, 93777, false, false},
      {8, 0, 0, 0, 92783, false, false},
      {1, 0, 0, 0, 94021, false, false},
      {6, 1, 3, 0, 93777, true, true},       // no bold italic Gothic: drawn so
      {99, 0, 3, 1, 92500, true, false},     // unknown proportional family
      {99, 1, 0, 0, 93950, false, true},     // unknown fixed family: the default
      {4, 0, 0, 0, 92700, false, false},
  };
  for (const Case& c : cases) {
    PCLfont r = Request(c.typeface, c.style, c.weight, c.spacing);
    ASSERT_EQ(f->GetFont(r), 1) << c.typeface;
    EXPECT_EQ(f->typeface(), c.want) << c.typeface << "/" << int(c.style) << "/" << int(c.weight);
    EXPECT_EQ(f->emboldened(), c.bold) << c.typeface;
    EXPECT_EQ(f->obliqued(), c.italic) << c.typeface;
  }
}

TEST_F(FontTest, FixedPitchSetsTheMotionIndexAndSizesByPitch) {
  auto f = Make();
  PCLfont r = Request(3, 0, 0, 0);
  // The height stays at 12 points, yet the size follows the pitch: with an advance of 0.6 em, a
  // 10-point character is 6 points wide, which is 1/12 inch.
  r.pitch = {12 * 180, 180};
  ASSERT_EQ(f->GetFont(r), 1);
  EXPECT_EQ(hmi.amount, 3000);  // 200 / 12 dots in 1/180 dot
  EXPECT_EQ(f->size(), 80);     // 10 points
  PCLchar c;
  // Passing the index just set makes the character advance by the pitch and not by its own width.
  Value esc = hmi;
  ASSERT_EQ(f->GetChar('M', c, &esc), 1);
  EXPECT_GT(c.width_bytes, 0);
  // A cell is 16.7 dots wide and image rows are whole bytes, so up to three bytes are accepted.
  EXPECT_LE(c.width_bytes * 8, 24);
  EXPECT_EQ(c.escapement.amount, esc.amount);
}

TEST_F(FontTest, ProportionalCharactersCarryTheirOwnEscapement) {
  auto f = Make();
  PCLfont r = Request(5, 0, 0, 1);
  // 24 points are 192 eighths, the unit of size().
  r.height = {24 * 180, 180};
  ASSERT_EQ(f->GetFont(r), 1);
  EXPECT_EQ(f->size(), 192);
  // Copied after GetFont, which may change the index, as the distance the blank must move by.
  Value space = hmi;
  PCLchar i, w, blank;
  ASSERT_EQ(f->GetChar('i', i, nullptr), 1);
  ASSERT_EQ(f->GetChar('W', w, nullptr), 1);
  // Cross-multiplying compares the two fractions exactly even if their units differ.
  EXPECT_LT(i.escapement.amount * w.escapement.unit, w.escapement.amount * i.escapement.unit);
  EXPECT_GT(w.height, 30);  // a 24-point capital is about 45 dots high
  // The space has no outline: an empty image that moves by the motion index.
  ASSERT_EQ(f->GetChar(' ', blank, nullptr), 1);
  EXPECT_EQ(blank.width_bytes, 0);
  EXPECT_EQ(blank.escapement.amount, space.amount);
  EXPECT_EQ(job.exit_code, 0);
}

TEST_F(FontTest, UpperHalfOfRoman8AndPc8HaveGlyphs) {
  auto f = Make();
  // The same letter has a different code in each set, so the second pass also needs the new symbol
  // set to replace the first in the same Font.
  for (uint16_t set : {uint16_t(277), uint16_t(341)}) {
    PCLfont r = Request(3, 0, 0, 0);
    r.symbol_set = set;
    ASSERT_EQ(f->GetFont(r), 1);
    PCLchar c;
    ASSERT_EQ(f->GetChar(set == 277 ? 0xC5 : 0x82, c, nullptr), 1) << set;  // an e acute
    EXPECT_GT(c.height, 0) << set;
  }
}

TEST_F(FontTest, TypefaceListFailures) {
  struct Case {
    const char* what;
    size_t dsc_bytes;  // SIZE_MAX = no file
    uint16_t status;
    size_t faces;
  };
  // A file shorter than one 144-byte record gives an empty list but no error, and 244 bytes give
  // one entry with the last 100 ignored. Of these cases, only the missing file sets a status.
  const Case cases[] = {{"143 bytes", 143, 0, 0}, {"one and a bit", 144 + 100, 0, 1},
                        {"missing", SIZE_MAX, kFontNoIndex, 0}};
  // Read before the loop, which deletes the file and writes back a shortened copy.
  std::string dsc = GetFile("IF.DSC");
  for (const Case& c : cases) {
    std::filesystem::remove(dir_ / "LZRFONTS" / "IF.DSC");
    if (c.dsc_bytes != SIZE_MAX) PutFile("IF.DSC", dsc.substr(0, c.dsc_bytes));
    // Cleared for each row so that the 22 checked below comes from this row's Font.
    job.exit_code = 0;
    auto f = Make();
    EXPECT_EQ(f->status(), c.status) << c.what;
    EXPECT_EQ(f->typefaces().size(), c.faces) << c.what;
    if (c.status) {
      PCLfont r;
      EXPECT_EQ(f->GetFont(r), 0);
      EXPECT_EQ(job.exit_code, 22) << c.what;
      EXPECT_EQ(job.fax[kFaxCode], kDosFileNotFound) << c.what;
    }
  }
}

TEST_F(FontTest, SelectionPrefersAMatchingSoftFontOverTheWidthTable) {
  auto f = Make();
  SoftFont s(job, Motion());
  PCLfont r = Request(3, 0, 0, 0);
  r.pitch = {10 * 180, 180};
  // No soft font has been added yet, so SelectFont skips that step and the scalable typeface
  // stands.
  ASSERT_EQ(SelectFont(r, *f, &s, nullptr), 1);
  EXPECT_FALSE(s.selected());
  KMTfonthdr h;
  h.name.fill('A');
  // In quarter dots at 300 per inch, 100 is 1/12 inch and 200 is 12 points, which the second
  // request asks for.
  h.attr = {0, 0, 277, 100, 200, 0, 0, 3};  // 12 per inch
  ASSERT_EQ(s.AddFont(1, h), 2);
  r.pitch = {12 * 180, 180};
  r.height = {12 * 180, 180};
  ASSERT_EQ(SelectFont(r, *f, &s, nullptr), 1);
  EXPECT_TRUE(s.selected());
  // Multiplied before dividing because 200 / 12 is not whole: 3000 x 12 / 180 = 200.
  EXPECT_EQ(hmi.amount * 12 / hmi.unit, 200);
}

}  // namespace
}  // namespace lzr
