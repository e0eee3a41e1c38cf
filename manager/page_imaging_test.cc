/*
 * Checks the send imaging from single coded rows up to whole pages read back by outside tools.
 * Text and PCX data go through a MemorySource into a PageImager, Produce is called until it
 * reports the end of a page, and the queued codes are then dropped, or flushed into a buffer and
 * wrapped as a PCX file. Page counts are compared with CountTextPages, and pixels with netpbm's
 * reading of the source. The tests that need outside programs skip themselves when those are not
 * installed.
 */
#include "manager/page_imaging.h"

#include <gtest/gtest.h>

#include <random>

#include "manager/control_file.h"
#include "manager/page_test_support.h"
#include "manager/test_fixture.h"
#include "records/field.h"

namespace manager {
namespace {

using testing::Bytes;
using testing::Picture;
using testing::ToolDir;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The second case holds 72 bytes: 70 zeros become FFh 00h (63) and C7h 00h (7), C5h needs the
// count C1h because alone it would read as a run count, and 12h stands for itself. The white rest
// is 144 bytes: 63 + 63 + 18, so FFh, FFh and D2h, each followed by FFh.
TEST(CodeLine, RunsEscapesAndWhiteRest) {
  struct Case {
    const char* name;
    Bytes line;
    Bytes codes;
  } cases[] = {
      {"nothing drawn is the blank row", {}, Bytes(kBlankRow.begin(), kBlankRow.end())},
      {"a run of 70 splits at 63, a lone C5h is escaped",
       [] { Bytes b(70, 0x00); b.push_back(0xC5); b.push_back(0x12); return b; }(),
       {0xFF, 0x00, 0xC7, 0x00, 0xC1, 0xC5, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xD2, 0xFF}},
      {"a full row needs no white rest", Bytes(216, 0x55), {0xFF, 0x55, 0xFF, 0x55, 0xFF, 0x55, 0xDB, 0x55}},
  };
  for (const Case& c : cases) {
    Bytes out;
    CodeLine(c.line, c.line.size(), out);
    EXPECT_EQ(out, c.codes) << c.name;
  }
}

TEST(BlockQueue, KeepsWhatTheBoardDoesNotTake) {
  BlockQueue q;
  Bytes codes;
  // Values stay below C0h, so each byte is a complete code and the block may be cut after exactly
  // 2046 of them; the other 954 wait in `current`.
  for (int i = 0; i < 3000; ++i) codes.push_back(static_cast<uint8_t>(i % 0xC0));
  q.AppendCodes(codes);
  ASSERT_EQ(q.ready.size(), 1u);
  EXPECT_EQ(q.ready.front().size(), kBlockHandOver);
  // A full pool takes nothing: the flush returns at once and keeps every byte.
  int calls = 0;
  EXPECT_EQ(q.Flush([&](std::span<const uint8_t>) { ++calls; return 0; }, true), 1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(q.Pending(), codes.size());
  // Part taken, then the rest.
  Bytes got;
  auto half = [&](std::span<const uint8_t> b) {
    // Rounding up takes at least one byte of a non-empty block; a sink that returned 0 for the
    // last byte would stop the flush. Halving needs many commands, hence 100 tries in place of the
    // default 8.
    size_t n = (b.size() + 1) / 2;
    got.insert(got.end(), b.begin(), b.begin() + n);
    return static_cast<int>(n);
  };
  EXPECT_EQ(q.Flush(half, true, 100), 0);
  EXPECT_EQ(got, codes);
  EXPECT_EQ(q.bytes_sent, codes.size());
  // A run pair is never split between blocks.
  BlockQueue r;
  Bytes pairs;
  // The stream holds nothing but two-byte pairs, so an odd block size would mean a pair was cut.
  for (int i = 0; i < 1500; ++i) pairs.insert(pairs.end(), {0xC3, 0x00});
  r.AppendCodes(pairs);
  for (const Bytes& b : r.ready) EXPECT_EQ(b.size() % 2, 0u);
}

// Produces every page of a text file; returns the page count.
int ImagedTextPages(const std::string& text, int lines_per_page, Font font) {
  Bytes data = Text(text);
  MemorySource src(data);
  PageImager im;
  int pages = 0;
  for (int guard = 0; guard < 1000; ++guard) {
    // The same imager is restarted for each page, because its text_cursor and pagination carry the
    // position from one page to the next.
    im.StartTextPage(&src, font, lines_per_page);
    Produced p = Produced::kMore;
    while (p == Produced::kMore) {
      // The budget is far larger than a page's codes. Clear then drops them, since only the page
      // count matters here.
      EXPECT_EQ(im.Produce(1 << 30, p), 0);
    }
    ++pages;
    im.out.Clear();
    if (p == Produced::kTextEnd) break;
  }
  return pages;
}

// Both counts come from the same line reader and must agree for each way a page can end. In the
// form feed case the pages are a, b, an empty one and c, so 4.
TEST(TextPages, TheImagerSendsThePagesTheSubmitCounted) {
  std::string long_line(10000, 'x');
  struct Case {
    const char* name;
    std::string text;
    int lines;
    bool compressed;
  } cases[] = {
      {"66 lines are one page", testing::TextLines(66), 66, false},
      {"67 lines", testing::TextLines(67), 66, false},
      {"LF alone ends lines", testing::TextLines(140, "\n"), 66, false},
      {"form feeds and an empty page", "a\fb\f\fc\r\n", 66, false},
      {"a 10,000-character line wraps at 80", long_line + "\r\n", 66, false},
      {"wraps at 132 compressed", long_line, 88, true},
      {"80 characters then CR LF are one line", std::string(80 * 66, 'y'), 66, false},
      {"no page length", testing::TextLines(300) + "\fz", 0, false},
  };
  for (const Case& c : cases) {
    Bytes data = Text(c.text);
    EXPECT_EQ(ImagedTextPages(c.text, c.lines, c.compressed ? Font::kCompressed : Font::kNormal),
              CountTextPages(data, c.lines, c.compressed))
        << c.name;
  }
  // Fixed numbers are checked as well, since the comparison above would still pass if both sides
  // were wrong in the same way.
  EXPECT_EQ(CountTextPages(Text(testing::TextLines(66)), 66), 1);
  EXPECT_EQ(CountTextPages(Text(long_line), 66), 2);  // 125 lines of 80
}

TEST(TextLines, WidthsEscapesAndFormFeeds) {
  Bytes data = Text(std::string(133, 'c'));
  MemorySource src(data);
  TextCursor at;
  TextLine l;
  ASSERT_EQ(ReadTextLine(src, at, 132, l), 0);
  EXPECT_EQ(l.length, 132);
  ASSERT_EQ(ReadTextLine(src, at, 132, l), 0);
  EXPECT_EQ(l.length, 1);
  PageImager im;
  EXPECT_EQ(im.DrawTextLine(std::span<const uint8_t>(data).first(132), Font::kCompressed), 132);
  EXPECT_EQ(im.page_lines, 24u);
  // ESC FF is a glyph, not a page end.
  Bytes esc = Text("a\x1b\fb\r\n");
  MemorySource esrc(esc);
  // The cursor stands at the end of the first text and must be reset before it is used on another
  // source.
  at = {};
  ASSERT_EQ(ReadTextLine(esrc, at, 80, l), 0);
  EXPECT_FALSE(l.form_feed);
  // The four bytes are a, ESC, FF and b: ESC stays in the line, and CR LF is not counted.
  EXPECT_EQ(l.length, 4);
}

// A 1-bit PCX: `width` dots from `xmin`, rows of random ink, bytes per line `bpl` whose padding
// (and the bits past the width) are 0, that is black.
Bytes RandomPcx(uint16_t xmin, uint16_t width, uint16_t bpl, uint16_t rows, uint32_t seed) {
  Bytes b(128, 0);
  b[0] = 0x0A;
  b[1] = 5;
  b[2] = 1;
  b[3] = 1;
  records::PutU16(b, 4, xmin);
  records::PutU16(b, 8, static_cast<uint16_t>(xmin + width - 1));
  records::PutU16(b, 10, static_cast<uint16_t>(rows - 1));
  b[65] = 1;
  records::PutU16(b, 66, bpl);
  std::mt19937 rng(seed);
  for (int y = 0; y < rows; ++y) {
    Bytes row(bpl, 0);
    // Rows alternate in groups of eight: 0 to 7 carry the fixed F0h pattern, 8 to 15 random bytes,
    // and so on.
    for (int i = 0; i < (width + 7) / 8; ++i) row[i] = (y / 8 % 2) ? static_cast<uint8_t>(rng()) : 0xF0;
    // Clears the bits past the width in the last used byte. With width 1001 that is byte 125, and
    // the mask 80h keeps only its top bit.
    if (width % 8) row[(width - 1) / 8] &= static_cast<uint8_t>(0xFF << (8 - width % 8));
    for (uint8_t v : row) {  // every byte as a run of one: plain, valid PCX
      b.push_back(0xC1);
      b.push_back(v);
    }
  }
  return b;
}

// The rows the imager sends for a PCX page, as a 1728-dot PCX file.
Bytes ImagedPcx(const Bytes& pcx, uint32_t& rows) {
  MemorySource src(pcx);
  PageImager im;
  EXPECT_EQ(im.StartPcxPage(&src, 0, 0), 0);
  Produced p = Produced::kMore;
  // The guard ends the loop if the page never finishes, so a fault shows as a failed test and not
  // as a hang.
  for (int guard = 0; guard < 100000 && p == Produced::kMore; ++guard) EXPECT_EQ(im.Produce(1 << 20, p), 0);
  Bytes codes;
  im.out.Flush([&](std::span<const uint8_t> b) {
    codes.insert(codes.end(), b.begin(), b.end());
    return static_cast<int>(b.size());
  }, true, 1 << 20);
  rows = im.page_lines;
  return testing::FaxPcx(codes, rows);
}

TEST(PcxPages, RowsKeepTheirMarginsAndNoPaddingGoesOut) {
  // 1600 dots from 64: 8 white bytes on either side of each 200-byte row.
  Bytes src = RandomPcx(64, 1600, 200, 3, 1);
  uint32_t rows = 0;
  Bytes out = ImagedPcx(src, rows);
  ASSERT_EQ(rows, 3u);
  // Row 0 is the F0h pattern: its codes begin with the 8-byte white margin.
  EXPECT_EQ(out[128], 0xC8);
  // C8h is C0h + 8. The run stops at 8 because the first ink byte, F0h, differs from the white
  // margin.
  EXPECT_EQ(out[129], 0xFF);
}

TEST(PcxPages, EqualTheSourceAsPcxtoppmReadsIt) {
  if (!testing::HaveTool("pcxtoppm")) GTEST_SKIP() << "netpbm not installed";
  ToolDir d;
  // A width that ends inside a byte and black padding bytes behind it.
  const uint16_t xmin = 80, width = 1001, bpl = 130, height = 40;
  Bytes src = RandomPcx(xmin, width, bpl, height, 7);
  uint32_t rows = 0;
  Bytes out = ImagedPcx(src, rows);
  d.Write("src.pcx", src);
  d.Write("out.pcx", out);
  Picture a = testing::PcxToPicture(d, "src.pcx"), b = testing::PcxToPicture(d, "out.pcx");
  // PcxToPicture returns an empty picture when the tool fails, so the sizes are asserted before At
  // indexes into the pixels.
  ASSERT_EQ(a.width, width);
  ASSERT_EQ(b.width, 1728);
  ASSERT_EQ(b.height, height);
  int wrong = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < 1728; ++x) {
      // The page is placed at a whole byte, so the left offset is xmin rounded down to a multiple
      // of 8. Dots outside the source must be white, which also catches the black padding.
      int sx = x - xmin / 8 * 8;
      uint8_t want = sx >= 0 && sx < width ? a.At(sx, y) : 0;
      // Mismatches are counted so that a shifted page gives one failure and not thousands.
      wrong += b.At(x, y) != want;
    }
  EXPECT_EQ(wrong, 0);
}

TEST(PcxPages, BadPagesEndWithTheirCode) {
  Bytes good = RandomPcx(0, 1728, 216, 4, 3);
  struct Case {
    const char* name;
    Bytes pcx;
  } cases[] = {
      {"more rows than the data holds", [&] { Bytes b = good; records::PutU16(b, 10, 5000); return b; }()},
      {"a run code without its value", [&] { Bytes b = good; b.resize(128 + 3); b.back() = 0xC5; return b; }()},
      {"only a header", Bytes(good.begin(), good.begin() + 128)},
  };
  for (const Case& c : cases) {
    MemorySource s(c.pcx);
    PageImager im;
    // The headers are valid, so the start succeeds and the fault appears only when Produce runs
    // out of data.
    ASSERT_EQ(im.StartPcxPage(&s, 0, 0), 0) << c.name;
    Produced p = Produced::kMore;
    uint16_t e = 0;
    for (int guard = 0; guard < 10000 && p == Produced::kMore && !e; ++guard) e = im.Produce(1 << 20, p);
    EXPECT_EQ(e, 0xFD7E) << c.name;
  }
  Bytes wide = good;
  records::PutU16(wide, 4, 16);  // xmin 16 with 216 bytes a line: 218 bytes wide
  MemorySource w(wide);
  PageImager im;
  EXPECT_EQ(im.StartPcxPage(&w, 0, 0), 0xFD7E);
}

TEST(TextPages, TesseractReadsAPageBack) {
  if (!testing::HaveTool("tesseract") || !testing::HaveTool("pcxtoppm")) GTEST_SKIP() << "tools missing";
  ToolDir d;
  const std::string text =
      "Telverine fax test page\r\n"
      "The quick brown fox jumps over the lazy dog.\r\n"
      "Invoice 4711 of March 12: 4 valves and 12 seals.\r\n"
      "Please call us back before Friday afternoon.\r\n";
  Bytes data = Text(text);
  MemorySource src(data);
  PageImager im;
  im.fine = false;
  im.StartTextPage(&src, Font::kNormal, 66);
  Produced p = Produced::kMore;
  while (p == Produced::kMore) ASSERT_EQ(im.Produce(1 << 30, p), 0);
  Bytes codes;
  im.out.Flush([&](std::span<const uint8_t> b) {
    codes.insert(codes.end(), b.begin(), b.end());
    return static_cast<int>(b.size());
  }, true, 1 << 20);
  // page_lines counts fine units, and at standard resolution each row sent stands for two of them,
  // so the file has half as many rows.
  d.Write("page.pcx", testing::FaxPcx(codes, im.page_lines / 2));
  // Standard rows are doubled back to a square grid, as a fax viewer shows them.
  ASSERT_EQ(d.Run("pcxtoppm " + d.File("page.pcx") + " 2>/dev/null | pnmscale -xscale 1 -yscale 2 2>/dev/null | pnmtopng > " +
                  d.File("page.png")), 0);
  ASSERT_EQ(d.Run("OMP_THREAD_LIMIT=1 tesseract " + d.File("page.png") + " " + d.File("ocr") + " >/dev/null 2>&1"), 0);
  std::string got = d.Read("ocr.txt"), want;
  for (char c : text)
    if (c != '\r') want += c;
  // Spaces and line ends are dropped on both sides, so only misread characters count, not the
  // spacing the OCR chose.
  auto squeeze = [](const std::string& s) {
    std::string o;
    for (char c : s)
      if (c != ' ' && c != '\n' && c != '\f') o += c;
    return o;
  };
  std::string a = squeeze(want), b = squeeze(got);
  // Character error rate: edit distance over the expected length.
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  // Only two rows of the edit distance table are kept. The first one is the cost of inserting j
  // characters into an empty text.
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] != b[j - 1])});
    // After the swap `prev` holds the row just finished, which is why the result is read from
    // `prev` after the loop.
    std::swap(prev, cur);
  }
  double cer = static_cast<double>(prev[b.size()]) / static_cast<double>(a.size());
  std::printf("text page character error rate: %.4f\n", cer);
  // The expected text has 133 characters without spaces, so three errors pass (0.0226) and four
  // fail (0.0301).
  EXPECT_LT(cer, 0.03) << got;
}

}  // namespace
}  // namespace manager
