// Printer drivers' jobs through HOTSEND: Ghostscript prints a page with its LaserJet III and
// Epson drivers, the job is copied to LPT1 with HOTSEND resident, and the fax QSERVE queues
// is the document PRTCONV makes of the same job with the same emulation, with pages that
// ImageMagick and netpbm read at the emulation's width and ink where Ghostscript's own
// rendering of the page has it. Print Screen becomes a text fax of the screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "convert/prtconv.h"
#include "overlays/laser/dcx_read.h"
#include "tests/popup/app_rig.h"

namespace popup {
namespace {

using namespace popup::testing;
namespace fs = std::filesystem;
namespace tcf = records::tcf;
using lzr_test::Bitmap;

uint16_t U16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// Solid shapes and large type well inside the paper, so both pages hold all of it.
constexpr const char kPage[] = R"(%!PS
/Helvetica-Bold findfont 40 scalefont setfont
90 680 moveto (Telverine test page) show
/Times-Roman findfont 18 scalefont setfont
90 640 moveto (A printed page captured from the printer port.) show
12 setlinewidth
100 300 moveto 520 300 lineto stroke
110 380 moveto 180 0 rlineto 0 180 rlineto -180 0 rlineto closepath stroke
420 470 80 0 360 arc fill
90 110 moveto 300 250 lineto 510 110 lineto stroke
showpage
)";

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

bool HaveTool(const char* tool) { return std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) == 0; }

// `device` at `resolution` over kPage, into `out`.
bool Ghostscript(const fs::path& dir, const std::string& device, const std::string& resolution,
                 const fs::path& out) {
  fs::path ps = dir / "page.ps";
  std::ofstream(ps) << kPage;
  std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sPAPERSIZE=letter -dFIXEDMEDIA -sDEVICE=" +
                    device + " -r" + resolution + " '-sOutputFile=" + out.string() + "' '" +
                    ps.string() + "' 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// The top left of a page's ink.
struct Corner {
  int x = 1 << 30, y = 1 << 30;
};
Corner InkCorner(const Bitmap& b) {
  Corner c;
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x)
      if (b.Black(x, y)) c.x = std::min(c.x, x), c.y = std::min(c.y, y);
  return c;
}

// In blocks of 8 x 8 dots laid from each page's ink corner: the share of a's blocks with
// a quarter of their dots inked whose block on b holds ink too (at least 4 dots). A shifted,
// scaled, inverted or missing part of the page shows as a low share one way or the other.
double InkFoundOn(const Bitmap& a, const Bitmap& b) {
  constexpr int kBlock = 8;
  Corner ca = InkCorner(a), cb = InkCorner(b);
  auto count = [](const Bitmap& p, int x0, int y0) {
    int n = 0;
    for (int y = y0; y < y0 + kBlock; ++y)
      for (int x = x0; x < x0 + kBlock; ++x)
        n += x >= 0 && y >= 0 && x < p.width && y < p.height && p.Black(x, y);
    return n;
  };
  int heavy = 0, found = 0;
  for (int y = ca.y; y + kBlock <= a.height; y += kBlock)
    for (int x = ca.x; x + kBlock <= a.width; x += kBlock) {
      if (count(a, x, y) < kBlock * kBlock / 4) continue;
      ++heavy;
      found += count(b, x - ca.x + cb.x, y - ca.y + cb.y) >= 4;
    }
  return heavy ? double(found) / heavy : 0;
}

// The width and height netpbm reads from a DCX's first page.
std::pair<int, int> NetpbmSize(const fs::path& dir, const std::string& dcx) {
  if (dcx.size() < 12) return {0, 0};
  uint32_t first = static_cast<uint8_t>(dcx[4]) | static_cast<uint8_t>(dcx[5]) << 8 |
                   static_cast<uint8_t>(dcx[6]) << 16 | uint32_t(static_cast<uint8_t>(dcx[7])) << 24;
  uint32_t next = static_cast<uint8_t>(dcx[8]) | static_cast<uint8_t>(dcx[9]) << 8 |
                  static_cast<uint8_t>(dcx[10]) << 16 | uint32_t(static_cast<uint8_t>(dcx[11])) << 24;
  if (first >= dcx.size()) return {0, 0};
  fs::path pcx = dir / "page1.pcx";
  std::ofstream(pcx, std::ios::binary) << dcx.substr(first, next > first ? next - first : std::string::npos);
  std::istringstream in(Shell("pcxtoppm '" + pcx.string() + "' 2>/dev/null | head -c 32"));
  std::string magic;
  int w = 0, h = 0;
  in >> magic >> w >> h;
  return {w, h};
}

struct DriverCase {
  const char* name;
  const char* device, *resolution;  // Ghostscript's driver and its resolution
  uint8_t emulation;                // FAX.CFG's printer emulation
  const char* prtconv;              // PRTCONV's option for the same emulation
  const char* progress;             // the progress box's title
  int width, height;                // the fax page
  const char* grid;                 // the fax page's dots per inch, for the reference
};

class DriverTest : public ::testing::TestWithParam<DriverCase> {};

// COPY of the job to LPT1 at the prompt; the form at its open; To and Phone, F10; at the
// job's end the conversion with the configured emulation and the submission, no key.
TEST_P(DriverTest, JobCopiedToLpt1BecomesTheFaxOfThePage) {
  const DriverCase& c = GetParam();
  for (const char* tool : {"gs", "identify", "pcxtoppm"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " not found";
  AppRig rig([&](records::FaxConfig& cfg) { cfg.Emulation = c.emulation; });
  rig.AddLaser();
  fs::path host = rig.root / "host";
  fs::create_directories(host);
  ASSERT_TRUE(Ghostscript(host, c.device, c.resolution, rig.Host("JOB.PRN")));
  ASSERT_TRUE(Ghostscript(host, "pbmraw", c.grid, host / "ref.pbm"));
  ASSERT_EQ(rig.Install(), 0);
  std::string progress;
  rig.con->WhenIdle([&] { rig.con->Type("COPY /B C:\\JOB.PRN LPT1\r"); });
  rig.When("Capturing data on LPT1", [&] {
    rig.con->Type("Smith\t555 1234");
    rig.con->Press("F10");
    rig.When("HOTSEND will now capture your print", [&] {
      rig.con->Press("Enter");
      rig.When(c.progress, [&] {
        progress = rig.Screen();
        rig.When("Your faxmodem now has your fax", [&] {
          rig.con->Press("Enter");
          rig.con->WhenIdle([&] { rig.con->Type("EXIT\r"); });
        }, rig.pc->machine().Now() + 900 * platform::kSecond);
      });
    });
  });
  rig.pc->Run(std::nullopt);
  EXPECT_NE(progress.find("Converting page:"), std::string::npos) << progress;
  std::vector<std::string> tasks = rig.QueuedTasks();
  ASSERT_EQ(tasks.size(), 1u);
  const std::string& t = tasks[0];
  std::string record = t.substr(U16(t, tcf::kRecordOffset), tcf::kRecordSize);
  EXPECT_EQ(record[tcf::kFileType], 2);
  std::string path = HeaderText(record, tcf::kPath, 80);
  ASSERT_EQ(path.substr(0, 7), "C:\\FAX\\") << path;
  std::string dcx = rig.Read(path.substr(3));
  // PRTCONV makes the same document of the same job.
  rig.Write("FAX\\PRTCONV.EXE", "MZ");
  rig.pc->RegisterProgram(convert::PrtconvProgram());
  ASSERT_EQ(rig.pc->Run(std::string("C:\\FAX\\PRTCONV C:\\JOB.PRN ") + c.prtconv), 0);
  EXPECT_TRUE(rig.Read("JOB.DCX") == dcx) << "PRTCONV's DCX differs";
  // The outside readers see pages of the emulation's size.
  std::ofstream(host / "fax.dcx", std::ios::binary) << dcx;
  std::string sizes = Shell("identify -format '%w %h\\n' '" + (host / "fax.dcx").string() + "' 2>&1");
  EXPECT_EQ(sizes, std::to_string(c.width) + " " + std::to_string(c.height) + "\n");
  EXPECT_EQ(NetpbmSize(host, dcx), std::make_pair(c.width, c.height));
  // Ink where Ghostscript's own rendering has it, and nowhere else.
  std::vector<Bitmap> pages = lzr_test::ReadDcx(dcx);
  Bitmap ref = lzr_test::ReadPbm(lzr_test::ReadHostFile(host / "ref.pbm"));
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_GT(ref.width, 0);
  double found = InkFoundOn(ref, pages[0]), extra = InkFoundOn(pages[0], ref);
  std::printf("%s: %.4f of the reference's ink found on the fax, %.4f of the fax's ink on the reference\n",
              c.name, found, extra);
  EXPECT_GE(found, 0.95);
  EXPECT_GE(extra, 0.95);
  EXPECT_FALSE(rig.Exists("FAX\\HOTSENDX.TMP"));
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, DriverTest,
    ::testing::Values(DriverCase{"LaserJet", "ljet3", "300", 0x12, "/H", "LZR conversion in progress",
                                 1680, 2168, "200"},
                      DriverCase{"DotMatrix", "epson", "240x72", 0x11, "/E",
                                 "DOTEMU conversion in progress", 1728, 2112, "201.25x192"}),
    [](const ::testing::TestParamInfo<DriverCase>& i) { return std::string(i.param.name); });

// A job LZR refuses (PJL switching to PostScript) gives no page: the user is told, nothing is
// queued and no work or capture file stays.
TEST(PrintJob, AJobWithoutAPageIsNeverSubmitted) {
  AppRig rig([](records::FaxConfig& cfg) { cfg.Emulation = 0x12; });
  rig.AddLaser();
  rig.Write("JOB.PRN", "\x1b%-12345X@PJL ENTER LANGUAGE = POSTSCRIPT\r\n%!PS\r\nshowpage\r\n");
  ASSERT_EQ(rig.Install(), 0);
  bool told = false;
  rig.con->WhenIdle([&] { rig.con->Type("COPY C:\\JOB.PRN LPT1\r"); });
  rig.When("Capturing data on LPT1", [&] {
    rig.con->Type("Smith\t555 1234");
    rig.con->Press("F10");
    rig.When("HOTSEND will now capture your print", [&] {
      rig.con->Press("Enter");
      rig.When("does not appear to be in", [&] {
        told = true;
        // The box drops keys typed before it is up: F10 at its own key wait.
        rig.con->WhenIdle([&] { rig.con->Press("F10"); });
        // The form again, reset; ESC gives the job up.
        rig.When("Send fax=", [&] {
          rig.con->Press("Esc");
          rig.CancelFaxAndExit();
        });
      });
    });
  });
  rig.pc->Run(std::nullopt);
  EXPECT_TRUE(told);
  EXPECT_TRUE(rig.QueuedTasks().empty());
  for (const auto& e : fs::directory_iterator(rig.root / "C" / "FAX"))
    EXPECT_NE(e.path().filename().string().substr(0, 2), "AD") << e.path();
  EXPECT_FALSE(rig.Exists("FAX\\HOTSENDX.TMP"));
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

// Print Screen at the prompt: the form pops up, and the fax of the screen's text is the one
// PRTCONV /A makes of what the BIOS prints for the screen.
TEST(PrintScreen, BecomesATextFaxOfTheScreen) {
  AppRig rig;
  ASSERT_EQ(rig.Install(), 0);
  std::string printed;
  rig.con->WhenIdle([&] { rig.con->Type("ECHO Quarterly figures: 12 345\r"); });
  rig.con->WhenIdle([&] {
    platform::console::Screen s = rig.con->screen();
    printed = "\r\n";
    for (int r = 0; r < s.rows; ++r) {
      for (int col = 0; col < 80; ++col) printed += static_cast<char>(s.at(r, col).ch ? s.at(r, col).ch : ' ');
      printed += "\r\n";
    }
    rig.con->Press("PrtSc");
    rig.When("Kavor Fax Pop-up", [&] {
      rig.con->Type("Smith\t555 1234");
      rig.con->Press("F10");
      rig.When("Your faxmodem now has your fax", [&] {
        rig.con->Press("Enter");
        rig.con->WhenIdle([&] { rig.con->Type("EXIT\r"); });
      });
    });
  });
  rig.pc->Run(std::nullopt);
  std::vector<std::string> tasks = rig.QueuedTasks();
  ASSERT_EQ(tasks.size(), 1u);
  const std::string& t = tasks[0];
  std::string record = t.substr(U16(t, tcf::kRecordOffset), tcf::kRecordSize);
  EXPECT_EQ(record[tcf::kFileType], 2);
  EXPECT_EQ(static_cast<uint8_t>(record[tcf::kPageInches]), 0) << "a printed screen";
  std::string dcx = rig.Read(HeaderText(record, tcf::kPath, 80).substr(3));
  rig.Write("SCREEN.TXT", printed);
  rig.Write("FAX\\PRTCONV.EXE", "MZ");
  rig.pc->RegisterProgram(convert::PrtconvProgram());
  ASSERT_EQ(rig.pc->Run("C:\\FAX\\PRTCONV C:\\SCREEN.TXT /A"), 0);
  EXPECT_TRUE(rig.Read("SCREEN.DCX") == dcx) << "not the fax of the screen's text";
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

}  // namespace
}  // namespace popup
