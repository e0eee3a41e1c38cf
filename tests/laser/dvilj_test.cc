// Bitmap soft fonts as a real LaserJet driver downloads them: TeX typesets
// testdata/softfonts.tex (cmr10 body text, cmbx12 headings), metafont makes the 300-dpi PK
// fonts, and dvilj2p turns the DVI into PCL that downloads both fonts (ESC )s#W headers,
// ESC (s#W characters), switches between them by id and sends the ligatures' codes below
// 32 as transparent data. LZR converts that PCL; the page must agree, dot for dot within
// one dot, with Ghostscript's rendering of the same DVI through dvips (outline fonts), text
// line by text line. Everything TeX writes stays in the test's own folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "overlays/laser/dcx_read.h"
#include "overlays/laser/lzr.h"
#include "overlays/laser/test_pc.h"

namespace lzr_test {
namespace {

namespace fs = std::filesystem;

// A folder of the test's own for TeX, its font cache and the tools' outputs.
struct TexDir {
  fs::path dir;
  TexDir() {
    dir = fs::temp_directory_path() / ("telverine-dvilj-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~TexDir() { fs::remove_all(dir); }
  // Runs a command in the folder with the TeX variables pointing into it; its output goes
  // to `log`. The exit status.
  int Run(const std::string& cmd, const std::string& log) const {
    const std::string d = "'" + dir.string() + "'";
    std::string env = "HOME=" + d + " TMPDIR=" + d + " TEXMFHOME=" + d + "/texmf-home" +
                      " TEXMFVAR=" + d + "/texmf-var TEXMFCACHE=" + d + "/texmf-var" +
                      " VARTEXFONTS=" + d + "/texfonts TEXMFOUTPUT=" + d +
                      " MAKETEX_MODE=cx MAKETEX_BASE_DPI=300";
    std::string line = "cd " + d + " && " + env + " " + cmd + " </dev/null >" + log + " 2>&1";
    return std::system(line.c_str());
  }
  std::string Log(const std::string& log) const { return ReadHostFile(dir / log); }
};

struct Dot {
  int x, y;
};
std::vector<Dot> BlackDots(const Bitmap& b) {
  std::vector<Dot> dots;
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x)
      if (b.Black(x, y)) dots.push_back({x, y});
  return dots;
}

bool BlackAt(const Bitmap& b, int x, int y) {
  return x >= 0 && y >= 0 && x < b.width && y < b.height && b.Black(x, y);
}
bool BlackNear(const Bitmap& b, int x, int y) {
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (BlackAt(b, x + dx, y + dy)) return true;
  return false;
}

// The shift (dx, dy) that lays page dots onto the reference's: the black boxes' top left
// corners together, then the best overlap within a few dots of that.
Dot Align(const std::vector<Dot>& page, const std::vector<Dot>& ref, const Bitmap& ref_map) {
  auto corner = [](const std::vector<Dot>& d) {
    Dot c{1 << 30, 1 << 30};
    for (const Dot& p : d) c.x = std::min(c.x, p.x), c.y = std::min(c.y, p.y);
    return c;
  };
  Dot a = corner(page), b = corner(ref), best{b.x - a.x, b.y - a.y};
  size_t most = 0;
  const Dot start = best;
  for (int dy = -4; dy <= 4; ++dy)
    for (int dx = -4; dx <= 4; ++dx) {
      size_t n = 0;
      for (const Dot& p : page) n += BlackAt(ref_map, p.x + start.x + dx, p.y + start.y + dy);
      if (n > most) most = n, best = {start.x + dx, start.y + dy};
    }
  return best;
}

// The rows of the reference's text lines: runs of rows with black dots.
std::vector<std::pair<int, int>> TextLines(const Bitmap& ref) {
  std::vector<std::pair<int, int>> lines;
  for (int y = 0; y < ref.height; ++y) {
    bool ink = false;
    for (int x = 0; x < ref.width && !ink; ++x) ink = ref.Black(x, y);
    if (!ink) continue;
    if (!lines.empty() && lines.back().second >= y - 1) lines.back().second = y;
    else lines.push_back({y, y});
  }
  return lines;
}

// Of the black dots of `a` in rows y0..y1 (a's own rows, a laid onto b by `shift`), the
// share with a black dot of b within one dot.
double Agreement(const std::vector<Dot>& a, Dot shift, const Bitmap& b, int y0, int y1) {
  size_t n = 0, near = 0;
  for (const Dot& p : a)
    if (p.y >= y0 && p.y <= y1) ++n, near += BlackNear(b, p.x + shift.x, p.y + shift.y);
  return n ? double(near) / double(n) : 0;
}

// How well one text line of the page and of the reference agree: the shares of the
// reference's dots with a page dot within one dot (covered) and of the page's dots with a
// reference dot within one dot (placed). The two drivers round a baseline to 300-dpi dots
// each in its own way, so the line may sit one page dot off the page's overall shift.
struct LineMatch {
  double covered = 0, placed = 0;
  Dot shift{};
};
LineMatch MatchLine(const std::vector<Dot>& ours, const Bitmap& page,
                    const std::vector<Dot>& theirs, const Bitmap& ref, Dot shift, int y0,
                    int y1) {
  LineMatch best;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      Dot s{shift.x + dx, shift.y + dy};
      LineMatch m{Agreement(theirs, {-s.x, -s.y}, page, y0, y1),
                  Agreement(ours, s, ref, y0 - s.y, y1 - s.y), s};
      if (m.covered + m.placed > best.covered + best.placed) best = m;
    }
  return best;
}

// The data of every ESC )s#W or ESC (s#W command of a PCL stream, by kind ('(' or ')'), and
// the ids that ESC (#X selects.
struct Downloads {
  std::vector<std::string> headers, characters;
  std::set<int> selected;
};
Downloads ScanPcl(const std::string& pcl) {
  Downloads d;
  for (size_t at = pcl.find('\x1b'); at != std::string::npos; at = pcl.find('\x1b', at + 1)) {
    if (at + 2 >= pcl.size() || (pcl[at + 1] != '(' && pcl[at + 1] != ')')) continue;
    const bool header = pcl[at + 1] == ')';
    size_t i = at + 2;
    const bool s = pcl[i] == 's';
    if (s) ++i;
    size_t digits = i;
    while (i < pcl.size() && i - digits < 6 && std::isdigit(uint8_t(pcl[i]))) ++i;
    if (i >= pcl.size()) break;
    const size_t value = i > digits ? std::stoul(pcl.substr(digits, i - digits)) : 0;
    if (!s && !header && pcl[i] == 'X') d.selected.insert(int(value));
    if (!s || pcl[i] != 'W') continue;
    (header ? d.headers : d.characters).push_back(pcl.substr(i + 1, value));
    at = i + value;
  }
  return d;
}

TEST(DviljSoftFonts, TexDocumentPrintsInItsDownloadedFonts) {
  const char* top = std::getenv("TELVERINE_SOURCE_DIR");
  ASSERT_NE(top, nullptr);
  TexDir tex;
  fs::copy_file(fs::path(top) / "tests/laser/testdata/softfonts.tex", tex.dir / "doc.tex");
  ASSERT_EQ(tex.Run("tex -interaction=batchmode doc.tex", "tex.log"), 0) << tex.Log("doc.log");
  // 300 dpi, the LaserJet III's; mktexpk makes the PK fonts in the folder.
  ASSERT_EQ(tex.Run("dvilj2p -q -edoc.pcl doc.dvi", "dvilj.log"), 0) << tex.Log("dvilj.log");
  for (const char* pk : {"cmr10.300pk", "cmbx12.300pk"})
    EXPECT_TRUE(fs::exists(tex.dir / "texmf-var/fonts/pk/cx/public/cm" / pk)) << pk;
  ASSERT_EQ(tex.Run("dvips -q -D 300 -o doc.ps doc.dvi", "dvips.log"), 0) << tex.Log("dvips.log");
  ASSERT_EQ(tex.Run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r200 "
                    "-sOutputFile=ref%d.pbm doc.ps",
                    "gs.log"),
            0)
      << tex.Log("gs.log");
  const std::string pcl = ReadHostFile(tex.dir / "doc.pcl");

  // Two bitmap fonts (descriptor format 0), each character a format-4 descriptor, both
  // fonts printed with; the body text's ligatures come as transparent data.
  Downloads d = ScanPcl(pcl);
  ASSERT_EQ(d.headers.size(), 2u);
  for (const std::string& h : d.headers) {
    ASSERT_GE(h.size(), 26u);
    EXPECT_EQ(h[2], 0);
  }
  EXPECT_GE(d.characters.size(), 50u);
  for (const std::string& c : d.characters) {
    ASSERT_GE(c.size(), 16u);
    EXPECT_EQ(c[0], 4);
  }
  EXPECT_GE(d.selected.size(), 2u);
  std::printf("%zu font headers, %zu characters, %zu font ids selected\n", d.headers.size(),
              d.characters.size(), d.selected.size());
  EXPECT_NE(pcl.find("\x1b&p1X\x0c"), std::string::npos);  // fi

  LzrPc pc("dvilj");
  pc.Write("DOC.PCL", pcl);
  lzr::JobResult result;
  pc.RunInProgram([&](lzr::Host& host) {
    result = lzr::KMTfaxProcess(
        host, {"C:\\lzrfonts", "-@C:\\lzr.cfg", "C:\\DOC.PCL", "C:\\DOC.DCX"}, {});
  });
  ASSERT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.word7, 0);  // nothing skipped as unsupported
  std::vector<Bitmap> pages = ReadDcx(pc.Read("DOC.DCX"));
  ASSERT_EQ(pages.size(), 2u);
  // The fonts had no names, so their files (in the fonts directory) went with the job.
  for (const auto& e : fs::directory_iterator(pc.C("LZRFONTS")))
    EXPECT_EQ(e.path().filename(), "WIDTHS.SFT");

  // Page 1: two headings and three lines of body text; page 2: a heading and a line.
  const size_t kLines[] = {5, 2};
  for (size_t p = 0; p < pages.size(); ++p) {
    const Bitmap& page = pages[p];
    const Bitmap ref = ReadPbm(ReadHostFile(tex.dir / ("ref" + std::to_string(p + 1) + ".pbm")));
    ASSERT_GT(ref.width, 0);
    const std::vector<Dot> ours = BlackDots(page), theirs = BlackDots(ref);
    ASSERT_FALSE(ours.empty());
    const Dot shift = Align(ours, theirs, ref);
    const auto lines = TextLines(ref);
    ASSERT_EQ(lines.size(), kLines[p]);
    for (const auto& [y0, y1] : lines) {
      LineMatch m = MatchLine(ours, page, theirs, ref, shift, y0, y1);
      std::printf("page %zu rows %4d-%4d (%+d, %+d): reference dots matched %5.1f%%, "
                  "page dots %5.1f%%\n",
                  p + 1, y0, y1, m.shift.x - shift.x, m.shift.y - shift.y, 100 * m.covered,
                  100 * m.placed);
      EXPECT_GT(m.covered, 0.96) << "page " << p + 1 << " rows " << y0 << "-" << y1;
      EXPECT_GT(m.placed, 0.96) << "page " << p + 1 << " rows " << y0 << "-" << y1;
    }
  }
}

}  // namespace
}  // namespace lzr_test
