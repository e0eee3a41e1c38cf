// The ASCII overlay's text layout: lines, wrapping, tabs, pages and the two fonts.
#include <gtest/gtest.h>

#include "overlays/dotmatrix/test_support.h"

namespace dotmatrix {
namespace {

PageImage Only(const Job& j) {
  EXPECT_EQ(j.result.status, 0) << j.result.message;
  std::vector<PageImage> pages = DecodeDcx(j.output);
  EXPECT_EQ(pages.size(), 1u);
  return pages.at(0);
}

// Lines of a page that hold ink, by line height.
std::vector<int> InkedLines(const PageImage& p, int line_rows) {
  std::vector<int> lines;
  for (int l = 0; l * line_rows < p.height; ++l)
    if (p.InkInRows(l * line_rows, (l + 1) * line_rows)) lines.push_back(l);
  return lines;
}

// The text column (0-based) of the rightmost ink on a line.
int LastColumn(const PageImage& p, int line, int line_rows, int cell) {
  int last = -1;
  for (int y = line * line_rows; y < (line + 1) * line_rows; ++y)
    for (int x = 0; x < kRowDots; ++x)
      if (p.Black(x, y)) last = std::max(last, (x - kLeftEdge) / cell);
  return last;
}

TEST(TextLayout, WrapsAtTheColumnLimitAndPadsThePage) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int columns, line_rows, cell;
  };
  for (const Case& c : {Case{"normal", {}, 80, 32, 20}, Case{"compressed", {"/C"}, 132, 24, 12}}) {
    PageImage p = Only(RunJob(Emulation::kAscii, std::string(c.columns + 1, 'W'), c.options));
    EXPECT_EQ(p.height, 2112) << c.name;
    EXPECT_EQ(InkedLines(p, c.line_rows), (std::vector<int>{0, 1})) << c.name;
    EXPECT_EQ(LastColumn(p, 0, c.line_rows, c.cell), c.columns - 1) << c.name;
    EXPECT_EQ(LastColumn(p, 1, c.line_rows, c.cell), 0) << c.name;
    // A full page of lines is exactly one page.
    std::string page;
    for (int l = 0; l < 2112 / c.line_rows; ++l) page += "line\n";
    Job full = RunJob(Emulation::kAscii, page, c.options);
    ASSERT_EQ(DecodeDcx(full.output).size(), 1u) << c.name;
    Job more = RunJob(Emulation::kAscii, page + "x\n", c.options);
    ASSERT_EQ(DecodeDcx(more.output).size(), 2u) << c.name;
  }
}

TEST(TextLayout, MovesByTabsBackspaceAndFormFeed) {
  // A tab at column 77 goes to 80; the next glyph then wraps.
  PageImage tab = Only(RunJob(Emulation::kAscii, std::string(77, '-') + "\tX"));
  EXPECT_EQ(InkedLines(tab, 32), (std::vector<int>{0, 1}));
  EXPECT_EQ(LastColumn(tab, 1, 32, 20), 0);
  // With 132 columns a tab at 130 does nothing: X lands in column 130.
  PageImage none = Only(RunJob(Emulation::kAscii, std::string(130, '-') + "\tX", {"/C"}));
  EXPECT_EQ(LastColumn(none, 0, 24, 12), 130);
  // Backspace overprints: "O\b/" has the ink of both in one cell.
  PageImage over = Only(RunJob(Emulation::kAscii, "O\b/\n"));
  EXPECT_EQ(LastColumn(over, 0, 32, 20), 0);
  // Form feed first: a white page; text, form feed, line feed: the text on page two.
  Job ff = RunJob(Emulation::kAscii, "\f");
  std::vector<PageImage> white = DecodeDcx(ff.output);
  ASSERT_EQ(white.size(), 1u);
  EXPECT_EQ(white[0].Ink(), 0);
  Job later = RunJob(Emulation::kAscii, "text\f\n");
  std::vector<PageImage> two = DecodeDcx(later.output);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].Ink(), 0);
  EXPECT_EQ(InkedLines(two[1], 32), (std::vector<int>{0}));
}

TEST(TextLayout, PrintsEveryOtherByteAsAGlyph) {
  for (char code : {'\x0b', '\x1b', '\x01', '\xdb', '\x7f'}) {
    PageImage p = Only(RunJob(Emulation::kAscii, std::string(1, code) + "\n"));
    EXPECT_GT(p.Ink(), 0) << int(code);
  }
  for (char blank : {'\0', ' ', '\xff'}) {
    Job j = RunJob(Emulation::kAscii, std::string(1, blank) + "\n");
    EXPECT_EQ(Only(j).Ink(), 0) << int(blank);
  }
  // Box drawing joins across cells: a row of full blocks is solid.
  PageImage blocks = Only(RunJob(Emulation::kAscii, std::string(10, '\xdb') + "\n"));
  for (int x = kLeftEdge; x < kLeftEdge + 200; ++x) EXPECT_TRUE(blocks.Black(x, 16)) << x;
  // Blanks only, without a line end: nothing is ever emitted.
  EXPECT_EQ(RunJob(Emulation::kAscii, "    ").result.status, 0x8015);
}

}  // namespace
}  // namespace dotmatrix
