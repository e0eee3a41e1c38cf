/*
 * Checks the cover text conversions and the line editing on data in memory, without opening a
 * file. Most expectations sit on a limit: 128 characters, 36 lines, the end of the buffer or the
 * join width.
 */
#include "fax/cover_page.h"

#include <gtest/gtest.h>

#include "fax/fax_state.h"

namespace fax {
namespace {

// Padded to 36 lines so that the result compares equal to what SplitCoverText returns.
std::vector<std::string> Lines(std::initializer_list<const char*> first) {
  std::vector<std::string> l(first.begin(), first.end());
  l.resize(kCoverLines);
  return l;
}
// The span points into the argument, so a temporary string lasts just for the call it is passed
// to.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(CoverPage, StoredTextHasCrLfAndSplitsBack) {
  std::array<uint8_t, kCoverTextBytes> buffer{};
  auto lines = Lines({"Dear Ann,", "", "  indented", ""});
  ASSERT_TRUE(StoreCoverText(lines, buffer));
  // The empty lines after the third one leave no line ends behind, while the empty second line
  // keeps its CR LF.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data())), "Dear Ann,\r\n\r\n  indented");
  EXPECT_EQ(SplitCoverText(buffer), lines);
  // A line of the stored text ends after 128 characters.
  auto split = SplitCoverText(Bytes(std::string(130, 'x') + "\r\nend"));
  // The 130 characters split into 128 and 2, and the CR LF then ends the short line without adding
  // an empty one.
  EXPECT_EQ(split[0].size(), 128u);
  EXPECT_EQ(split[1], "xx");
  EXPECT_EQ(split[2], "end");
}

// 36 lines of a 132-column screen hold more than the buffer: what is stored stays inside it
// and ends at a line end.
TEST(CoverPage, WideLinesNeverOverrunTheBuffer) {
  // 36 lines of 130 characters and CR LF come to 4,752 bytes.
  std::vector<std::string> lines(kCoverLines, std::string(130, 'w'));
  // The 16 bytes past the span keep their 0xEE as long as StoreCoverText stays inside the span.
  std::array<uint8_t, kCoverTextBytes + 16> guarded{};
  guarded.fill(0xEE);
  std::span<uint8_t> buffer(guarded.data(), kCoverTextBytes);
  EXPECT_FALSE(StoreCoverText(lines, buffer));
  for (size_t i = kCoverTextBytes; i < guarded.size(); ++i) ASSERT_EQ(guarded[i], 0xEE) << i;
  std::string stored(reinterpret_cast<char*>(buffer.data()));
  EXPECT_LT(stored.size(), kCoverTextBytes);
  // Each stored line takes 132 bytes except the last, which has lost its CR LF; whole lines
  // therefore leave a remainder of 130.
  EXPECT_EQ(stored.size() % 132, 130u);
}

TEST(CoverPage, AFileOfFortyLinesKeepsThirtySixAndSaysSo) {
  struct Case {
    int lines;
    std::string line;
    int width;
    size_t pieces;
    bool more;
  };
  // The second and fourth rows fill 36 pieces exactly and must not report left-out text; the
  // others have 40 pieces.
  const Case cases[] = {
      {40, "short", 78, 36, true},
      {36, "short", 78, 36, false},
      {20, std::string(100, 'z'), 78, 36, true},   // each line is two pieces
      {18, std::string(100, 'z'), 78, 36, false},
  };
  for (const Case& c : cases) {
    std::string file;
    for (int i = 0; i < c.lines; ++i) file += c.line + "\r\n";
    bool more = false;
    std::string text = CoverTextFromFile(Bytes(file), c.width, more);
    EXPECT_EQ(size_t(std::count(text.begin(), text.end(), '\n')), c.pieces) << c.lines;
    EXPECT_EQ(more, c.more) << c.lines;
  }
  bool more = false;
  EXPECT_EQ(CoverTextFromFile(Bytes("a\tb\r\n"), 78, more), "a       b\n");
}

TEST(CoverPage, SplitWrapAndJoinKeepIndentation) {
  auto lines = Lines({"   first second", "next"});
  // Column 9 is the "s" of "second", so the blank before it stays at the end of the upper line.
  ASSERT_TRUE(SplitCoverLine(lines, 0, 9));
  EXPECT_EQ(lines[0], "   first ");
  EXPECT_EQ(lines[1], "   second");
  EXPECT_EQ(lines[2], "next");
  ASSERT_TRUE(WrapCoverLine(lines, 1, "carried"));
  EXPECT_EQ(lines[2], "   carried");
  EXPECT_EQ(lines[3], "next");
  lines = Lines({"  one", "     two"});
  JoinCoverLines(lines, 0, 78);
  // The five leading blanks of the lower line are replaced by one separating blank.
  EXPECT_EQ(lines[0], "  one two");
  EXPECT_EQ(lines[1], "");
  lines = Lines({"aaaa bbbb", "cccc dddd"});
  JoinCoverLines(lines, 0, 15);
  // The joined text has 19 characters; the last blank within 15 is at index 14, so "dddd" stays
  // below.
  EXPECT_EQ(lines[0], "aaaa bbbb cccc");
  EXPECT_EQ(lines[1], "dddd");
  // The 36th line cannot split further, and a split pushes the last line out.
  lines = std::vector<std::string>(kCoverLines, "x");
  lines[35] = "last";
  EXPECT_FALSE(SplitCoverLine(lines, 35, 1));
  ASSERT_TRUE(SplitCoverLine(lines, 0, 0));
  EXPECT_EQ(lines.size(), size_t(kCoverLines));
  // The split at row 0 moved the lines down by one: "last" fell off and its neighbour took its
  // place.
  EXPECT_EQ(lines[35], "x");
}

TEST(CoverPage, SaveWritesUpToTheLastLineWithText) {
  // The line of two blanks does not count as text, but the empty line between "a" and "b" is kept.
  EXPECT_EQ(CoverSaveBytes(Lines({"a", "", "b", "  ", ""})), "a\r\n\r\nb\r\n");
  EXPECT_EQ(CoverSaveBytes(Lines({})), "");
  EXPECT_FALSE(CoverHasText(Lines({})));
}

}  // namespace
}  // namespace fax
