// The text viewer's lines and index over a file in memory, and the band decoder's runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fax/image_print.h"
#include "fax/text_viewer.h"

namespace fax {
namespace {

// A file in memory; reads fail from `fail_at` on.
struct MemoryFile {
  std::string bytes;
  size_t at = 0;
  size_t fail_at = std::string::npos;
  int reads = 0;
  TextSource Source() {
    return {[this](std::span<uint8_t> into) {
              ++reads;
              if (at >= fail_at) return -1;
              size_t n = std::min(into.size(), bytes.size() - std::min(at, bytes.size()));
              std::memcpy(into.data(), bytes.data() + at, n);
              at += n;
              return static_cast<int>(n);
            },
            [this](uint32_t offset) {
              at = offset;
              return true;
            }};
  }
};

std::vector<std::string> AllLines(TextViewer& v) {
  std::vector<std::string> out;
  for (int i = 0; i < v.line_count(); ++i) {
    std::string l = v.Line(i);
    l.erase(l.find_last_not_of(' ') + 1);
    out.push_back(l);
  }
  return out;
}

TEST(TextViewer, LinesAsTheScreenShowsThem) {
  std::string long_line(200, 'x');
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> lines;
  } cases[] = {
      {"a last line without its line end", "one\ntwo", {"one", "two"}},
      {"CR LF line ends", "one\r\ntwo\r\n", {"one", "two"}},
      {"an empty file", "", {}},
      {"empty lines stay", "\n\nx\n", {"", "", "x"}},
      {"a 200-character line cut at the width", long_line + "\r\nend", {std::string(80, 'x'), std::string(80, 'x'), std::string(40, 'x'), "end"}},
      {"a line of exactly the width makes no empty line", std::string(80, 'y') + "\r\nz", {std::string(80, 'y'), "z"}},
      {"a TAB fills to the next multiple of 8", "\tx\nab\tc", {"        x", "ab      c"}},
      {"a TAB never passes the width", std::string(78, 'a') + "\tb", {std::string(78, 'a'), "b"}},
      {"1Ah ends a line", "a\x1A" "b", {"a", "b"}},
  };
  for (const Case& c : cases) {
    MemoryFile f{c.file};
    TextViewer v;
    EXPECT_EQ(v.Open(f.Source(), 80, 20), 0) << c.what;
    EXPECT_EQ(AllLines(v), c.lines) << c.what;
  }
}

TEST(TextViewer, ShowsTheFirstTenThousandLines) {
  std::string file;
  for (int i = 0; i < 10001; ++i) file += "line " + std::to_string(i) + "\n";
  MemoryFile f{file};
  TextViewer v;
  ASSERT_EQ(v.Open(f.Source(), 80, 20), 0);
  EXPECT_EQ(v.line_count(), kViewerMaxLines);
  EXPECT_EQ(v.Line(9999).substr(0, 9), "line 9999");
  EXPECT_EQ(v.Line(10000), std::string(80, ' '));
}

// Lines reached through the index equal the lines read from the start, whichever way the
// viewer jumps, with lines cut at the width among them.
TEST(TextViewer, TheIndexAgreesWithTheCountingPass) {
  std::string file;
  std::vector<std::string> want;
  for (int i = 0; i < 1234; ++i) {
    std::string text = "L" + std::to_string(i) + std::string(static_cast<size_t>(i * 37 % 150), '-');
    file += text + (i % 3 ? "\r\n" : "\n");
    for (size_t at = 0; at < text.size(); at += 80) want.push_back(text.substr(at, 80));
  }
  MemoryFile f{file};
  TextViewer v;
  ASSERT_EQ(v.Open(f.Source(), 80, 20), 0);
  ASSERT_EQ(v.line_count(), static_cast<int>(want.size()));
  for (int n : {0, 1500, 1499, 20, 1700, 100, 99, 1800, 1000, 301}) {
    std::string l = v.Line(n);
    l.erase(l.find_last_not_of(' ') + 1);
    EXPECT_EQ(l, want[static_cast<size_t>(n)]) << n;
  }
  // Scrolling line by line inside the cache reads nothing more.
  v.Line(1000);
  int fills = v.cache_fills();
  for (int n = 1000; n < 1050; ++n) v.Line(n);
  EXPECT_EQ(v.cache_fills(), fills);
}

TEST(TextViewer, AReadErrorKeepsWhatWasCounted) {
  std::string file;
  for (int i = 0; i < 3000; ++i) file += "0123456789\n";
  MemoryFile f{file};
  f.fail_at = 8192;
  TextViewer v;
  EXPECT_EQ(v.Open(f.Source(), 80, 20), kLineError);
  EXPECT_EQ(v.line_count(), 8192 / 11);
}

PcxBytes From(const std::vector<uint8_t>& b, size_t& at) {
  return {[&b, &at]() { return at < b.size() ? static_cast<int>(b[at++]) : -1; },
          [&at]() { return static_cast<int64_t>(at); }};
}

TEST(DecodeRows, RunsGoOnAcrossRowsAndTheMarkKeepsThem) {
  // Rows of 3 bytes: a run of 5 x AAh crosses into the second row; C0h is a byte of its own.
  std::vector<uint8_t> data = {0xC5, 0xAA, 0x11, 0xC0, 0xC2, 0x55, 0x07};
  size_t at = 0;
  PcxRun run;
  PcxMark mark;
  std::vector<uint8_t> out(9);
  ASSERT_EQ(DecodeRows(From(data, at), run, out, 3, 2, 1, &mark), 0);
  EXPECT_EQ(out, (std::vector<uint8_t>{0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0x11, 0, 0, 0}));
  EXPECT_EQ(mark.position, 2);  // the run's two bytes read, two of its five copies still due
  EXPECT_EQ(mark.run.left, 2);
  // A later strip starts from the mark and decodes the same second row.
  size_t again = static_cast<size_t>(mark.position);
  PcxRun resumed = mark.run;
  std::vector<uint8_t> row(3);
  ASSERT_EQ(DecodeRows(From(data, again), resumed, row, 3, 1, -1, nullptr), 0);
  EXPECT_EQ(row, (std::vector<uint8_t>{0xAA, 0xAA, 0x11}));
  ASSERT_EQ(DecodeRows(From(data, at), run, std::span<uint8_t>(out).subspan(6), 3, 1, -1, nullptr), 0);
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 6, out.end()), (std::vector<uint8_t>{0xC0, 0x55, 0x55}));
  // The data ends before the rows do.
  EXPECT_EQ(DecodeRows(From(data, at), run, out, 3, 1, -1, nullptr), -1);
}

TEST(ReadPcxHeader, TakesWhatFaxPrintsAndRefusesTheRest) {
  auto header = [](uint8_t maker, uint8_t version, uint8_t encoding, uint8_t planes, uint16_t line) {
    std::array<uint8_t, 128> h{};
    h[0] = maker;
    h[1] = version;
    h[2] = encoding;
    h[3] = 1;
    h[8] = 0xBF;  // xmax 1727
    h[9] = 0x06;
    h[10] = 99;   // ymax
    h[65] = planes;
    h[66] = static_cast<uint8_t>(line);
    h[67] = static_cast<uint8_t>(line >> 8);
    return h;
  };
  struct Case {
    std::array<uint8_t, 128> raw;
    int result;
  } cases[] = {
      {header(10, 5, 1, 1, 216), 0},
      {header(10, 0, 1, 0, 216), 0},   // version 0 and no planes: version 3, one plane
      {header(10, 4, 1, 1, 216), kErrNotPicture},
      {header(11, 5, 1, 1, 216), kErrNotPicture},
      {header(10, 5, 0, 1, 216), kErrNotPicture},
      {header(10, 5, 1, 1, 0), kErrNotPicture},
      {header(10, 5, 1, 4, 0x4000), kErrNotPicture},  // no band of it fits a segment
  };
  for (const Case& c : cases) {
    PcxHeader h;
    EXPECT_EQ(ReadPcxHeader(c.raw, h), c.result);
    if (c.result == 0) {
      EXPECT_EQ(h.width(), 1728);
    }
  }
  PcxHeader wide;
  wide.bytes_per_line = 1100;
  wide.planes = 1;
  EXPECT_EQ(BandRows(wide), 24);
  wide.bytes_per_line = 216;
  EXPECT_EQ(BandRows(wide), 64);
  wide.bytes_per_line = 1728;  // 24-bit colour, as ImageMagick writes a DCX page
  wide.planes = 3;
  EXPECT_EQ(BandRows(wide), 12);
}

}  // namespace
}  // namespace fax
