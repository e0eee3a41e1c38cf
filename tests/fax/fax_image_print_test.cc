// FAX's image printing against the graphics printing driver's stand-in on a simulated PC: a
// PCX prints one page and a DCX each page up to its zero entry, every page the driver
// rebuilds equals netpbm's reading of the source dot for dot, the PostScript renders in
// Ghostscript, and the PCL, read back through PRTCONV /H and the LaserJet overlay, puts its
// ink where the source has it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "fax/dos_library.h"
#include "fax/image_print.h"
#include "overlays/laser/dcx_read.h"
#include "platform/outside/outside.h"
#include "records/field.h"
#include "tests/fax/shell_output.h"
#include "tests/laser/lzr_machine.h"

namespace {

namespace fs = std::filesystem;
using fax::testing::Output;
using lzr_test::Bitmap;

Bitmap Drawn(int width, int height, const std::function<bool(int x, int y)>& ink) {
  Bitmap b;
  b.width = width;
  b.height = height;
  b.dots.assign(size_t(width) * height, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) b.dots[size_t(y) * width + x] = ink(x, y);
  return b;
}

// A test page: stripes, a frame and a block whose place tells the pages apart.
Bitmap Pattern(int width, int height, int page) {
  return Drawn(width, height, [=](int x, int y) {
    bool frame = x < 3 || y < 3 || x >= width - 3 || y >= height - 3;
    bool stripe = (x / 7 + y / 5) % 9 == 0;
    bool block = x >= 60 + 90 * page && x < 120 + 90 * page && y >= 20 && y < 70;
    return frame || stripe || block;
  });
}

std::string HostTemp(const std::string& name) {
  return (fs::temp_directory_path() / ("telverine-imgprint-" + std::to_string(::getpid()) + "-" + name)).string();
}

// The PCX netpbm writes for a page (a set bit white).
std::string PcxOf(const Bitmap& b) {
  std::string pbm = HostTemp("page.pbm");
  std::ofstream(pbm, std::ios::binary) << lzr_test::PbmBytes(b);
  std::string pcx = Output("ppmtopcx '" + pbm + "' 2>/dev/null");
  fs::remove(pbm);
  return pcx;
}

// What netpbm reads from a PCX page: 1 = black.
Bitmap Netpbm(const std::string& pcx) {
  std::string file = HostTemp("read.pcx");
  std::ofstream(file, std::ios::binary) << pcx;
  Bitmap b = lzr_test::ReadPbm(Output("pcxtoppm '" + file + "' 2>/dev/null | ppmtopgm | pgmtopbm -threshold 2>/dev/null"));
  fs::remove(file);
  return b;
}

// A DCX of the pages, its table `table_bytes` long (4,096 as most writers, or compact).
std::string Dcx(const std::vector<std::string>& pages, size_t table_bytes = 4096) {
  std::vector<uint8_t> head(4 + table_bytes, 0);
  records::PutU32(head, 0, fax::kDcxMagic);
  std::string body;
  for (size_t i = 0; i < pages.size(); ++i) {
    records::PutU32(head, 4 + 4 * i, uint32_t(head.size() + body.size()));
    body += pages[i];
  }
  return std::string(head.begin(), head.end()) + body;
}

std::vector<std::string> DcxPages(const std::string& dcx) {
  std::vector<std::string> out;
  std::vector<uint32_t> at;
  for (size_t i = 4; i + 4 <= dcx.size() && i < 4100; i += 4) {
    uint32_t v = records::GetU32(std::span(reinterpret_cast<const uint8_t*>(dcx.data()), dcx.size()), i);
    if (v == 0) break;
    at.push_back(v);
  }
  for (size_t i = 0; i < at.size(); ++i)
    out.push_back(dcx.substr(at[i], i + 1 < at.size() ? at[i + 1] - at[i] : std::string::npos));
  return out;
}

bool SameDots(const platform::outside::FriezePage& p, const Bitmap& want, std::string& why) {
  if (p.width != want.width || p.height != want.height) {
    why = "size " + std::to_string(p.width) + "x" + std::to_string(p.height) + " against " +
          std::to_string(want.width) + "x" + std::to_string(want.height);
    return false;
  }
  size_t bytes = size_t(p.width + 7) / 8;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      bool white = p.bits[bytes * y + x / 8] & (0x80 >> (x % 8));
      if (white == want.Black(x, y)) {
        why = "dot " + std::to_string(x) + "," + std::to_string(y);
        return false;
      }
    }
  return true;
}

// A PC with PRTCONV and the LaserJet overlay (for reading the PCL back), the driver's
// stand-in and a program that prints a file through FAX's image printing.
struct PrintPc : lzr_test::Machine {
  int result = -99, pages = 0;
  explicit PrintPc() {
    Write("FRIEZE.COM", "MZ");
    Write("PRINT.EXE", "MZ");
    pc->RegisterProgram({"PRINT.EXE", 0x300, [this](platform::dos::Process& p) -> uint16_t {
      platform::Machine& m = p.machine();
      uint16_t seg = p.image_segment();
      fax::DosLibrary dos(m, platform::FarPtr{static_cast<uint16_t>(seg + 0x40), 0});
      std::string tail = m.mem().ReadString(platform::FarPtr{p.psp(), 0x81}, m.mem().Read8(platform::FarPtr{p.psp(), 0x80}));
      std::string name = tail.substr(tail.find_first_not_of(' '));
      int h = dos.DosOpen(name, fax::kOpenRead);
      if (h < 0) return 1;
      fax::ImagePrinter printer(dos, platform::FarPtr{static_cast<uint16_t>(seg + 0x100), 0}, {});
      result = printer.PrintImage(h, fax::kPrintDraft);
      pages = printer.pages_printed();
      dos.DosClose(h);
      return 0;
    }});
  }
  const platform::outside::FriezeRecord* Driver() { return platform::outside::FindFrieze(pc->machine()); }
  std::string Printed() { return pc->bios().printer(0).output(); }
};

TEST(FaxImagePrint, APcxPrintsOnePageAsNetpbmReadsIt) {
  PrintPc f;
  Bitmap source = Pattern(1728, 300, 0);
  std::string pcx = PcxOf(source);
  ASSERT_GT(pcx.size(), 128u);
  f.Write("PAGE.PCX", pcx);
  ASSERT_EQ(f.pc->Run("C:\\FRIEZE /PCL"), 0);
  f.pc->Run("C:\\PRINT C:\\PAGE.PCX");
  EXPECT_EQ(f.result, 0);
  ASSERT_NE(f.Driver(), nullptr);
  ASSERT_EQ(f.Driver()->pages.size(), 1u);
  std::string why;
  EXPECT_TRUE(SameDots(f.Driver()->pages[0], Netpbm(pcx), why)) << why;
  EXPECT_EQ(f.Printed().substr(0, 2), "\x1B" "E");
}

// Three pages before a zero entry and one more behind it; a table of three entries in a
// file shorter than 4,100 bytes prints as the probe takes it; ImageMagick's DCX (24-bit
// colour pages) prints too.
TEST(FaxImagePrint, ADcxPrintsEachPageUpToTheZeroEntry) {
  PrintPc f;
  std::vector<std::string> pages;
  std::vector<Bitmap> sources;
  for (int i = 0; i < 4; ++i) {
    sources.push_back(Pattern(1728, i == 1 ? 1100 : 264, i));
    pages.push_back(PcxOf(sources.back()));
  }
  std::string dcx = Dcx({pages[0], pages[1], pages[2]});
  // The fourth page after the terminating zero entry.
  records::PutU32(std::span(reinterpret_cast<uint8_t*>(dcx.data()), dcx.size()), 4 + 4 * 4, uint32_t(dcx.size()));
  dcx += pages[3];
  f.Write("PAGES.DCX", dcx);
  Bitmap small = Pattern(200, 40, 0);
  std::string compact = Dcx({PcxOf(small), PcxOf(Pattern(200, 30, 1))}, 12);
  ASSERT_LT(compact.size(), 4100u);
  f.Write("SMALL.DCX", compact);
  std::string pbm_a = HostTemp("a.pbm"), pbm_b = HostTemp("b.pbm"), magick = HostTemp("m.dcx");
  std::ofstream(pbm_a, std::ios::binary) << lzr_test::PbmBytes(Pattern(400, 300, 0));
  std::ofstream(pbm_b, std::ios::binary) << lzr_test::PbmBytes(Pattern(400, 200, 2));
  ASSERT_EQ(std::system(("convert '" + pbm_a + "' '" + pbm_b + "' 'DCX:" + magick + "'").c_str()), 0);
  std::string magick_dcx = lzr_test::ReadHostFile(magick);
  for (const std::string& p : {pbm_a, pbm_b, magick}) fs::remove(p);
  f.Write("MAGICK.DCX", magick_dcx);

  ASSERT_EQ(f.pc->Run("C:\\FRIEZE"), 0);
  struct Case {
    const char* file;
    std::vector<std::string> pages;
  } cases[] = {{"PAGES.DCX", {pages[0], pages[1], pages[2]}},
               {"SMALL.DCX", DcxPages(compact)},
               {"MAGICK.DCX", DcxPages(magick_dcx)}};
  size_t before = 0;
  for (const Case& c : cases) {
    f.pc->Run(std::string("C:\\PRINT C:\\") + c.file);
    EXPECT_EQ(f.result, 0) << c.file;
    EXPECT_EQ(f.pages, int(c.pages.size())) << c.file;
    ASSERT_EQ(f.Driver()->pages.size(), before + c.pages.size()) << c.file;
    for (size_t i = 0; i < c.pages.size(); ++i) {
      std::string why;
      EXPECT_TRUE(SameDots(f.Driver()->pages[before + i], Netpbm(c.pages[i]), why)) << c.file << " page " << i + 1 << ": " << why;
    }
    before = f.Driver()->pages.size();
  }
}

TEST(FaxImagePrint, WithoutTheDriverNothingPrints) {
  PrintPc f;
  f.Write("PAGE.PCX", PcxOf(Pattern(300, 50, 0)));
  f.pc->Run("C:\\PRINT C:\\PAGE.PCX");
  EXPECT_EQ(f.result, fax::kErrFriezeMissing);
  EXPECT_EQ(f.Printed(), "");
}

// Ink on a grid of tenth-inch cells, shifted to where the two agree best: the share of
// inked cells the two pages have in common.
double InkOverlap(const Bitmap& a, double a_dpi_x, double a_dpi_y, const Bitmap& b, double b_dpi_x, double b_dpi_y) {
  auto cells = [](const Bitmap& m, double dx, double dy, int& w, int& h) {
    w = int(m.width / dx * 10) + 1;
    h = int(m.height / dy * 10) + 1;
    std::vector<int> ink(size_t(w) * h, 0), all(size_t(w) * h, 0);
    for (int y = 0; y < m.height; ++y)
      for (int x = 0; x < m.width; ++x) {
        size_t c = size_t(int(y / dy * 10)) * w + int(x / dx * 10);
        ++all[c];
        ink[c] += m.Black(x, y);
      }
    std::vector<bool> out(ink.size());
    for (size_t i = 0; i < ink.size(); ++i) out[i] = all[i] && ink[i] * 4 >= all[i];
    return out;
  };
  int aw, ah, bw, bh;
  std::vector<bool> ca = cells(a, a_dpi_x, a_dpi_y, aw, ah), cb = cells(b, b_dpi_x, b_dpi_y, bw, bh);
  double best = 0;
  for (int sy = -6; sy <= 6; ++sy)
    for (int sx = -6; sx <= 6; ++sx) {
      int both = 0, either = 0;
      for (int y = 0; y < ah; ++y)
        for (int x = 0; x < aw; ++x) {
          bool ia = ca[size_t(y) * aw + x];
          int bx = x + sx, by = y + sy;
          bool ib = bx >= 0 && by >= 0 && bx < bw && by < bh && cb[size_t(by) * bw + bx];
          both += ia && ib;
          either += ia || ib;
        }
      if (either) best = std::max(best, double(both) / either);
    }
  return best;
}

// A page of large shapes, so that the cells tell where the ink is.
Bitmap Shapes(int width, int height) {
  return Drawn(width, height, [](int x, int y) {
    bool bar = y >= 100 && y < 160 && x >= 200 && x < 1500;
    bool box = x >= 300 && x < 700 && y >= 400 && y < 900 && !(x >= 340 && x < 660 && y >= 440 && y < 860);
    bool disc = (x - 1200) * (x - 1200) + (y - 700) * (y - 700) < 200 * 200;
    return bar || box || disc;
  });
}

TEST(FaxImagePrint, ThePclReadBackHasTheInkOfTheSource) {
  PrintPc f;
  Bitmap source = Shapes(1728, 1100);
  f.Write("SHAPES.PCX", PcxOf(source));
  ASSERT_EQ(f.pc->Run("C:\\FRIEZE /PCL"), 0);
  f.pc->Run("C:\\PRINT C:\\SHAPES.PCX");
  ASSERT_EQ(f.result, 0);
  f.Write("OUT.PCL", f.Printed());
  if (std::getenv("KEEP")) std::ofstream(HostTemp("out.pcl"), std::ios::binary) << f.Printed();
  ASSERT_EQ(f.pc->Run("C:\\PRTCONV OUT.PCL /H"), 0);
  std::vector<Bitmap> read = lzr_test::ReadDcx(lzr_test::ReadHostFile(f.C("OUT.DCX")));
  ASSERT_EQ(read.size(), 1u);
  if (std::getenv("KEEP")) std::ofstream(HostTemp("pcl.pbm"), std::ios::binary) << lzr_test::PbmBytes(read[0]);
  // The driver prints two by two dots in one at 100 dpi: the source's dots count as 200 dpi.
  double dpi_y = read[0].height > 1500 ? 196 : 98;
  double overlap = InkOverlap(source, 200, 200, read[0], 204, dpi_y);
  std::printf("PCL ink overlap with the source: %.3f\n", overlap);
  EXPECT_GT(overlap, 0.8);
}

TEST(FaxImagePrint, ThePostScriptRendersInGhostscript) {
  PrintPc f;
  std::vector<Bitmap> sources = {Shapes(1728, 1100), Pattern(1728, 300, 1)};
  std::string dcx = Dcx({PcxOf(sources[0]), PcxOf(sources[1])});
  f.Write("TWO.DCX", dcx);
  ASSERT_EQ(f.pc->Run("C:\\FRIEZE /PS"), 0);
  f.pc->Run("C:\\PRINT C:\\TWO.DCX");
  ASSERT_EQ(f.result, 0);
  std::string ps = HostTemp("out.ps"), pages = HostTemp("page");
  std::ofstream(ps, std::ios::binary) << f.Printed();
  std::string log = Output("gs -q -dSAFER -dNOPAUSE -dBATCH -sPAPERSIZE=letter -sDEVICE=pbmraw -r204 -sOutputFile='" + pages +
                           "%d.pbm' '" + ps + "' 2>&1; echo rc=$?");
  EXPECT_NE(log.find("rc=0"), std::string::npos) << log;
  EXPECT_EQ(log.find("Error"), std::string::npos) << log;
  // Ghostscript's first page at 204 dpi: the image at one point per 204th of an inch.
  Bitmap rendered = lzr_test::ReadPbm(lzr_test::ReadHostFile(pages + "1.pbm"));
  EXPECT_TRUE(fs::exists(pages + "2.pbm"));
  EXPECT_FALSE(fs::exists(pages + "3.pbm"));
  EXPECT_GT(InkOverlap(sources[0], 204, 204, rendered, 204, 204), 0.9);
  if (std::getenv("KEEP")) return;
  for (const std::string& p : {ps, pages + "1.pbm", pages + "2.pbm"}) fs::remove(p);
}

}  // namespace
