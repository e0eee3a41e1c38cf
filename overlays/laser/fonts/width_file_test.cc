/*
 * Checks the shipped width table twice: it must equal, byte for byte, what MakeWidthFile builds
 * from the typeface library, and its widths must agree with the glyphs that Font gives. The second
 * check runs Font and WidthTable on one job and motion index, with the shipped file copied into
 * the fixture's fonts directory.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "overlays/laser/fonts/font.h"
#include "overlays/laser/fonts/fonts_fixture.h"
#include "overlays/laser/fonts/width_file.h"
#include "overlays/laser/fonts/width_table.h"

namespace lzr {
namespace {

std::string Source(const std::string& rel) {
  const char* src = std::getenv("TELVERINE_SOURCE_DIR");
  return std::string(src ? src : ".") + "/" + rel;
}

TEST(WidthFile, ShippedFileIsWhatTheLibraryGives) {
  std::string made, error;
  ASSERT_TRUE(MakeWidthFile(Source("fonts"), made, error)) << error;
  std::ifstream f(Source("overlays/laser/fonts/widths.sft"), std::ios::binary);
  std::ostringstream shipped;
  shipped << f.rdbuf();
  // Compared as one boolean, so a mismatch prints the hint and not two binary strings.
  EXPECT_TRUE(made == shipped.str()) << "regenerate with lzr_widths";
}

class WidthFileTest : public testing::FontsTest {
 protected:
  void SetUp() override {
    InstallTypefaces();
    std::ifstream f(Source("overlays/laser/fonts/widths.sft"), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    // Stored in upper case but named in lower case by the menu: the lookup relies on DOS file
    // names ignoring case.
    PutFile("WIDTHS.SFT", s.str());
    menu.width_file = "widths.sft";
  }
};

TEST_F(WidthFileTest, TableWidthsAgreeWithThePrintedGlyphs) {
  Font fnt(job, Motion());
  WidthTable wid(job, Motion());
  ASSERT_TRUE(wid.active());
  const std::string line = "The quick brown fox jumps over the lazy dog, 1234567890.";
  int tables = 0;
  for (uint16_t family : {uint16_t(5), uint16_t(52)})
    for (uint8_t style : {uint8_t(0), uint8_t(1)})
      for (int8_t weight : {int8_t(0), int8_t(3)})
        for (int32_t points : {10, 24}) {
          PCLfont r;
          r.spacing = 1;
          r.typeface = family;
          r.style = style;
          r.weight = weight;
          r.height = {points * 180, 180};
          ASSERT_EQ(fnt.GetFont(r), 1);
          int got = wid.GetWidthTable(r);
          ASSERT_NE(got, 0);
          // 24-point faces whose widest character passes 255 quarter dots have no table;
          // the glyphs' own escapements serve.
          if (got != 2) {
            EXPECT_EQ(points, 24);
            continue;
          }
          tables += points == 10;
          double from_table = 0, printed = 0;
          for (char c : line) {
            PCLchar ch;
            ASSERT_EQ(fnt.GetChar(uint8_t(c), ch, nullptr), 1);
            Value t = wid.GetCharWidth(uint8_t(c));
            double a = double(t.amount) / t.unit, b = double(ch.escapement.amount) / ch.escapement.unit;
            // A space counts in the line sums but is not held to the half-dot limit.
            if (c != ' ') {
              EXPECT_NEAR(a, b, 0.5) << family << " " << points << " '" << c << "'";
            }
            from_table += a;
            printed += b;
          }
          // The line has 56 characters, so the sums may differ by 14 dots, a quarter dot for each
          // character.
          EXPECT_NEAR(from_table, printed, line.size() / 4.0) << family << " " << points;
        }
  // Two families, two styles and two weights make 8 fonts, each of which must have a table at 10
  // points.
  EXPECT_EQ(tables, 8);
}

}  // namespace
}  // namespace lzr
