// Real LaserJet III driver output through LZR: Ghostscript's ljet3 device prints our own
// PostScript test pages (raster rows in delta-row and PackBits compression, blank-row skips,
// relative pixel moves, page setup with registration offsets) at each resolution the
// printer has; LZR turns that into a DCX, and every page must match Ghostscript's own
// 200-dpi rendering of the same PostScript once the two are aligned. No command of the
// driver may count as an invalid token.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "overlays/laser/dcx_read.h"
#include "overlays/laser/lzr.h"
#include "overlays/laser/test_job.h"

namespace {

namespace fs = std::filesystem;
using lzr_test::Bitmap;
using lzr_test::LzrPc;
using lzr_test::Tag;

// A 1-bit page packed 64 dots a word, dot x of a row at bit x % 64 of word x / 64.
struct Mono {
  int w = 0, h = 0, words = 0;
  std::vector<uint64_t> bits;
  Mono(int width, int height)
      : w(width), h(height), words((width + 63) / 64), bits(size_t(words) * height, 0) {}
  uint64_t* Row(int y) { return &bits[size_t(y) * words]; }
  const uint64_t* Row(int y) const { return &bits[size_t(y) * words]; }
  void Set(int x, int y) { Row(y)[x / 64] |= uint64_t(1) << (x % 64); }
  bool At(int x, int y) const {
    return x >= 0 && y >= 0 && x < w && y < h && (Row(y)[x / 64] >> (x % 64) & 1);
  }
  // 64 dots from dot x on (dots off the page are white).
  uint64_t Word(int x, int y) const {
    if (y < 0 || y >= h) return 0;
    const uint64_t* r = Row(y);
    int q = x >= 0 ? x / 64 : -((63 - x) / 64), s = x - q * 64;
    auto at = [&](int i) { return i >= 0 && i < words ? r[i] : uint64_t(0); };
    return s == 0 ? at(q) : at(q) >> s | at(q + 1) << (64 - s);
  }
};

int64_t Ink(const Mono& m) {
  int64_t n = 0;
  for (uint64_t b : m.bits) n += std::popcount(b);
  return n;
}

// m seen from (dx, dy): dot (x, y) of the result is dot (x + dx, y + dy) of m, in a frame
// of w by h.
Mono Shifted(const Mono& m, int dx, int dy, int w, int h) {
  Mono r(w, h);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < r.words; ++i) r.Row(y)[i] = m.Word(i * 64 + dx, y + dy);
  if (w % 64)
    for (int y = 0; y < h; ++y) r.Row(y)[r.words - 1] &= (uint64_t(1) << (w % 64)) - 1;
  return r;
}

int64_t Common(const Mono& a, const Mono& b) {
  int64_t n = 0;
  for (size_t i = 0; i < a.bits.size(); ++i) n += std::popcount(a.bits[i] & b.bits[i]);
  return n;
}

// Every ink dot grown by one dot in all eight directions.
Mono Dilated(const Mono& m) {
  Mono r(m.w, m.h);
  for (int y = 0; y < m.h; ++y)
    for (int i = 0; i < m.words; ++i) {
      uint64_t v = 0;
      for (int dy = -1; dy <= 1; ++dy)
        v |= m.Word(i * 64 - 1, y + dy) | m.Word(i * 64, y + dy) | m.Word(i * 64 + 1, y + dy);
      r.Row(y)[i] = v;
    }
  return r;
}

// A dot of the result is ink when any dot of its f by f block is.
Mono Pooled(const Mono& m, int f) {
  Mono r((m.w + f - 1) / f, (m.h + f - 1) / f);
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x)
      if (m.At(x, y)) r.Set(x / f, y / f);
  return r;
}

// An offset: a's dot (x, y) against b's dot (x + dx, y + dy).
struct Fit {
  int dx = 0, dy = 0;
};

// The offset within +-range of `around` that puts most ink of b on ink of a: a search on
// 4 x 4 blocks first, then dot by dot near the best block offset.
Fit BestOffset(const Mono& a, const Mono& b, Fit around, int range) {
  constexpr int kBlock = 4;
  Mono pa = Pooled(a, kBlock), pb = Pooled(b, kBlock);
  Fit coarse = around;
  int64_t best = -1;
  const int cr = (range + kBlock - 1) / kBlock, cx = around.dx / kBlock, cy = around.dy / kBlock;
  for (int dy = cy - cr; dy <= cy + cr; ++dy)
    for (int dx = cx - cr; dx <= cx + cr; ++dx) {
      int64_t n = Common(pa, Shifted(pb, dx, dy, pa.w, pa.h));
      if (n > best) best = n, coarse = {dx * kBlock, dy * kBlock};
    }
  Fit fine = coarse;
  best = -1;
  for (int dy = coarse.dy - kBlock; dy <= coarse.dy + kBlock; ++dy)
    for (int dx = coarse.dx - kBlock; dx <= coarse.dx + kBlock; ++dx) {
      if (std::abs(dx - around.dx) > range || std::abs(dy - around.dy) > range) continue;
      int64_t n = Common(a, Shifted(b, dx, dy, a.w, a.h));
      if (n > best) best = n, fine = {dx, dy};
    }
  return fine;
}

struct Overlap {
  Fit at;
  double exact = 0;     // |A n B| / |A u B|
  double tolerant = 0;  // (|A n D(B)| + |B n D(A)|) / (|A| + |B|), D = grown by one dot
  double grey = 0;      // correlation of the ink counts of 8 x 8 blocks
};

// Halftones of the two resolutions put their dots in different places, so grey areas are
// compared by their ink per block; LZR's merging of raster dots darkens them, which the
// correlation does not hold against it.
double BlockCorrelation(const Mono& a, const Mono& b) {
  constexpr int kBlock = 8;
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0, n = 0;
  for (int by = 0; by + kBlock <= a.h; by += kBlock)
    for (int bx = 0; bx + kBlock <= a.w; bx += kBlock) {
      int ca = 0, cb = 0;
      for (int y = by; y < by + kBlock; ++y) {
        ca += std::popcount(a.Word(bx, y) & 0xFF);
        cb += std::popcount(b.Word(bx, y) & 0xFF);
      }
      sa += ca, sb += cb, saa += ca * ca, sbb += cb * cb, sab += ca * cb, n += 1;
    }
  const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
  return va > 0 && vb > 0 ? (sab - sa * sb / n) / std::sqrt(va * vb) : 0;
}

// A is LZR's page, B Ghostscript's, aligned by the best offset; both are compared in a
// frame that holds either page, so ink of one that falls off the other's page is a miss.
Overlap Compare(const Mono& lzr, const Mono& gs, Fit around, int range) {
  Overlap o;
  o.at = BestOffset(lzr, gs, around, range);
  const int m = std::max(std::abs(o.at.dx), std::abs(o.at.dy));
  const int w = std::max(lzr.w, gs.w) + 2 * m, h = std::max(lzr.h, gs.h) + 2 * m;
  Mono a = Shifted(lzr, -m, -m, w, h);
  Mono b = Shifted(gs, o.at.dx - m, o.at.dy - m, w, h);
  const int64_t na = Ink(a), nb = Ink(b), both = Common(a, b);
  if (na + nb == 0) return o;
  o.exact = double(both) / double(na + nb - both);
  o.tolerant = double(Common(a, Dilated(b)) + Common(b, Dilated(a))) / double(na + nb);
  o.grey = BlockCorrelation(a, b);
  return o;
}

Mono FromDcx(const Bitmap& p) {
  Mono m(p.width, p.height);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      if (p.Black(x, y)) m.Set(x, y);
  return m;
}

int Ghostscript(const std::string& device_args, const fs::path& out, const fs::path& ps) {
  std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE " + device_args + " '-sOutputFile=" +
                    out.string() + "' '" + ps.string() + "' 2>&1";
  return std::system(cmd.c_str());
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// ESC *b, then `value` (any digits when empty), then the letter.
bool HasRasterCommand(const std::string& pcl, const std::string& value, char letter) {
  const std::string lead = std::string("\033*b") + value;
  for (size_t at = pcl.find(lead); at != std::string::npos; at = pcl.find(lead, at + 1)) {
    size_t i = at + lead.size();
    while (value.empty() && i < pcl.size() && std::isdigit(uint8_t(pcl[i]))) ++i;
    if (i < pcl.size() && pcl[i] == letter && i > at + 3) return true;
  }
  return false;
}

// A folder of this test and process, removed at the end.
struct Folder {
  fs::path path;
  explicit Folder(const std::string& tag)
      : path(fs::temp_directory_path() / ("telverine-" + tag + "-" + std::to_string(::getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() { fs::remove_all(path); }
};

constexpr int kPages = 2;

// Least figures per page, at every resolution (measured: page 1 at least 0.69 exact, 0.974
// with tolerance, 0.982 grey; page 2 0.48, 0.951, 0.971).
struct Least {
  double exact, tolerant, grey;
};
constexpr Least kLeast[kPages] = {{0.65, 0.96, 0.97}, {0.45, 0.93, 0.96}};

// Where Ghostscript's paper lies on LZR's page. The driver leaves the top 75 rows and the
// left 60 columns of the paper out of its raster, counted in raster dots, and sends its
// first row and column as PCL position 0; LZR puts that position at page row 0 (top margin
// 0) and page column 40, and takes the registration offsets the driver sends (ESC &l#U and
// #Z) without effect. So LZR's page shows the paper moved up by 75 raster rows, and left by
// 60 raster columns less 40 page dots.
Fit PaperOnPage(int dpi) { return {(60 * 300 / dpi) * 2 / 3 - 40, (75 * 300 / dpi) * 2 / 3}; }
constexpr int kSearchRange = 40;  // dots around that, in x and y

// The pages printed at each resolution the LaserJet III has: LZR resamples 300, 150, 100
// and 75 dpi rows to its 200-dpi page in different ways.
TEST(LzrGhostscript, Ljet3PagesMatchGhostscriptsOwnRendering) {
  const fs::path ps = fs::path(LZR_GS_TESTDATA) / "pages.ps";
  Folder ref_dir(Tag() + "-ref");
  ASSERT_EQ(Ghostscript("-sDEVICE=pbmraw -r200", ref_dir.path / "REF%d.PBM", ps), 0);
  std::vector<Mono> refs;
  for (int p = 0; p < kPages; ++p) {
    refs.emplace_back(0, 0);
    Bitmap ref = lzr_test::ReadPbm(
        lzr_test::ReadHostFile(ref_dir.path / ("REF" + std::to_string(p + 1) + ".PBM")));
    ASSERT_GT(ref.width, 0);
    refs.back() = FromDcx(ref);
  }
  for (int dpi : {300, 150, 100, 75}) {
    SCOPED_TRACE(std::to_string(dpi) + " dpi");
    LzrPc t(Tag() + "-" + std::to_string(dpi));
    ASSERT_EQ(Ghostscript("-sDEVICE=ljet3 -r" + std::to_string(dpi), t.C("IN.PCL"), ps), 0);
    // The driver's rows come in delta-row and PackBits compression with blank-row skips.
    const std::string pcl = t.Read("IN.PCL");
    for (auto [value, letter] : {std::pair{"3", 'M'}, {"2", 'M'}, {"", 'Y'}})
      EXPECT_TRUE(HasRasterCommand(pcl, value, letter)) << "*b" << value << letter;

    lzr::JobResult result;
    t.RunInProgram([&](lzr::Host& host) {
      result = lzr::KMTfaxProcess(
          host, {"C:\\lzrfonts", "-@C:\\lzr.cfg", "C:\\IN.PCL", "C:\\OUT.DCX"}, {.trace = true});
    });
    // Every command the driver sends is one the emulation knows.
    const std::string& console = t.pc->console_output();
    EXPECT_EQ(Occurrences(console, "Invalid token"), 0u) << console;
    EXPECT_EQ(result.exit_code, 0) << console;
    EXPECT_EQ(result.pages, kPages);
    std::vector<Bitmap> pages = lzr_test::ReadDcx(t.Read("OUT.DCX"));
    ASSERT_EQ(pages.size(), size_t(kPages));

    for (int p = 0; p < kPages; ++p) {
      ASSERT_EQ(pages[p].width, 1680);
      ASSERT_EQ(pages[p].height, 2168);
      Mono got = FromDcx(pages[p]);
      Overlap o = Compare(got, refs[p], PaperOnPage(dpi), kSearchRange);
      std::printf("%3d dpi, page %d: offset %+d %+d, ink %lld / %lld, exact %.4f, "
                  "1-dot tolerance %.4f, grey %.4f\n",
                  dpi, p + 1, o.at.dx, o.at.dy, (long long)Ink(got), (long long)Ink(refs[p]),
                  o.exact, o.tolerant, o.grey);
      EXPECT_GE(o.exact, kLeast[p].exact) << "page " << p + 1;
      EXPECT_GE(o.tolerant, kLeast[p].tolerant) << "page " << p + 1;
      EXPECT_GE(o.grey, kLeast[p].grey) << "page " << p + 1;
    }
  }
}

}  // namespace
