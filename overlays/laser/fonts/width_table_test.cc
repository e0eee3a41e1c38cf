#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "overlays/laser/fonts/fonts_fixture.h"
#include "overlays/laser/fonts/records.h"
#include "overlays/laser/fonts/width_table.h"

namespace lzr {
namespace {

using testing::FontsTest;

// A width-table file: by default tables of 10-point (167) and 24-point (400) Roman-8
// family 5. Widths of table 0 run 40 to 47, those of the others are 80.
std::string WidthFile(uint16_t version = 3, std::vector<KMTwidthhdr> tables = {
                                                {0, 0, 277, 100, 167, 0, 0, 5},
                                                {0, 1, 277, 120, 400, 0, 3, 5},
                                            }) {
  std::string f(20 + 20 * tables.size(), '\0');
  rec::Put16(reinterpret_cast<uint8_t*>(f.data()), version);
  rec::Put16(reinterpret_cast<uint8_t*>(f.data()) + 2, uint16_t(tables.size()));
  for (size_t k = 0; k < tables.size(); ++k) {
    tables[k].offset = uint32_t(f.size());
    size_t n = (tables[k].layout & 3) == 1 ? 192 : 96;
    for (size_t i = 0; i < n; ++i) f += char(k == 0 ? 40 + i % 8 : 80);
    PutWidthHdr(reinterpret_cast<uint8_t*>(f.data()) + 20 + 20 * k, tables[k]);
  }
  return f;
}

PCLfont Proportional(int32_t points_x10, int8_t weight = 0) {
  PCLfont r;
  r.spacing = 1;
  r.typeface = 5;
  r.weight = weight;
  r.height = {points_x10 * 18, 180};
  return r;
}

TEST_F(FontsTest, WidthTableIsChosenByHeightWithinFourQuarterDots) {
  PutFile("WIDTHS.SFT", WidthFile());
  menu.width_file = "widths.sft";
  WidthTable w(job, Motion());
  ASSERT_TRUE(w.active());
  EXPECT_EQ(w.count(), 2);
  // 10 points is h = 167: 9.8 points (163) and 10.2 (170) still match, 10.4 (173) not.
  const std::pair<int32_t, int> cases[] = {{100, 2}, {98, 2}, {102, 2}, {104, 1}, {96, 1}};
  for (auto [pt, result] : cases) EXPECT_EQ(w.GetWidthTable(Proportional(pt)), result) << pt;
  ASSERT_EQ(w.GetWidthTable(Proportional(100)), 2);
  EXPECT_EQ(hmi.amount * 1200 / hmi.unit / 200, 100);  // the table's motion index
  EXPECT_EQ(w.GetCharWidth('A').amount, 40 + ('A' - 32) % 8);
  EXPECT_EQ(w.GetCharWidth('A').unit, 4);
  EXPECT_EQ(w.GetCharWidth(200).amount, hmi.amount);  // layout 0: nothing above 127
}

TEST_F(FontsTest, WidthTableLayoutOneLeavesTheGapAtTheMotionIndex) {
  PutFile("WIDTHS.SFT", WidthFile());
  menu.width_file = "widths.sft";
  WidthTable w(job, Motion());
  ASSERT_EQ(w.GetWidthTable(Proportional(240, 3)), 2);
  EXPECT_EQ(w.GetCharWidth(200).amount, 80);
  EXPECT_EQ(w.GetCharWidth(140).amount, hmi.amount);
  EXPECT_EQ(w.GetCharWidth(140).unit, hmi.unit);
  // A locked motion index stays.
  page_flags = MotionIndex::kLocked;
  Value before = hmi;
  ASSERT_EQ(w.GetWidthTable(Proportional(100)), 2);
  EXPECT_EQ(hmi.amount, before.amount);
}

TEST_F(FontsTest, WidthTablesServeOnlyProportionalFamiliesBelow256) {
  PutFile("WIDTHS.SFT", WidthFile());
  menu.width_file = "widths.sft";
  WidthTable w(job, Motion());
  ASSERT_EQ(w.GetWidthTable(Proportional(100)), 2);
  EXPECT_TRUE(w.found());
  PCLfont fixed = Proportional(100);
  fixed.spacing = 0;
  EXPECT_EQ(w.GetWidthTable(fixed), 1);
  PCLfont wide = Proportional(100);
  wide.typeface = 4101;
  EXPECT_EQ(w.GetWidthTable(wide), 1);
  EXPECT_FALSE(w.found());
}

// More headers than one read of the scratch buffer takes; each table its own height.
std::string ThirtyTables() {
  std::vector<KMTwidthhdr> tables;
  for (uint16_t k = 0; k < 30; ++k)
    tables.push_back({0, 0, 277, uint16_t(100 + k), uint16_t(100 + 10 * k), 0, 0, 5});
  return WidthFile(3, tables);
}

// Each of them found by its height, with its own motion index and widths.
void ExpectThirtyTables(WidthTable& w, const Value& hmi) {
  ASSERT_TRUE(w.active());
  ASSERT_EQ(w.count(), 30);
  for (uint16_t k : {0, 11, 12, 13, 29}) {
    PCLfont req = Proportional(0);
    req.height = {(100 + 10 * k) * 72, 1200};  // h = 100 + 10k
    ASSERT_EQ(w.GetWidthTable(req), 2) << k;
    EXPECT_EQ(hmi.amount * 1200 / hmi.unit / 200, 100 + k) << k;
    EXPECT_EQ(w.GetCharWidth('A').amount, k == 0 ? 40 + ('A' - 32) % 8 : 80) << k;
  }
}

TEST_F(FontsTest, WidthTableHeadersAreAllReadFromAFileOfManyTables) {
  PutFile("WIDTHS.SFT", ThirtyTables());
  menu.width_file = "widths.sft";
  WidthTable w(job, Motion());
  ExpectThirtyTables(w, hmi);
}

// With no room for a block of all the headers they still all come, a scratch buffer at a time.
TEST_F(FontsTest, WidthTableHeadersAreAllReadWhenMemoryIsShort) {
  PutFile("WIDTHS.SFT", ThirtyTables());
  menu.width_file = "widths.sft";
  // About 400 bytes left: the scratch buffer fits, the 600 bytes of headers do not.
  for (uint32_t a; (a = host.MemAvail()) > 400 + 32;)
    ASSERT_FALSE(host.MemAlloc(uint16_t(std::min<uint32_t>(a - 400, 64000))).IsNull());
  WidthTable w(job, Motion());
  ExpectThirtyTables(w, hmi);
}

TEST_F(FontsTest, WidthTableFileFailures) {
  struct Case {
    const char* what;
    std::string option;
    std::string file;  // "" = none
    uint16_t exit;
  };
  const Case cases[] = {
      {"named and missing", "widths.sft", "", kExitWidMissing},
      {"default name missing", "", "", 0},
      {"version 2", "widths.sft", WidthFile(2), kExitWidVersion},
      {"short header", "widths.sft", WidthFile().substr(0, 12), kExitWidRead},
      {"short table header", "widths.sft", WidthFile().substr(0, 30), kExitWidRead},
  };
  for (const Case& c : cases) {
    job.exit_code = 0;
    std::filesystem::remove(dir_ / "LZRFONTS" / "WIDTHS.SFT");
    if (!c.file.empty()) PutFile("WIDTHS.SFT", c.file);
    menu.width_file = c.option;
    WidthTable w(job, Motion());
    EXPECT_EQ(job.exit_code, c.exit) << c.what;
    EXPECT_EQ(w.active(), false) << c.what;
  }
}

}  // namespace
}  // namespace lzr
