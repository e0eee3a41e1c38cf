// PRTCONV /H with the LZR overlay on a simulated PC: a hand-written PCL 5 job becomes a DCX
// that ImageMagick reads as pages of the right size with the rules and text in their places;
// a job that fails leaves no output; the overlay also runs loaded from its shared object.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/laser/lzr_machine.h"

namespace {

namespace fs = std::filesystem;
using lzr_test::Machine;
using lzr_test::Shell;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One page of the DCX as ImageMagick decodes it, through a PNG; 1 = a mark. ImageMagick
// shows 1-bit PCX with the opposite polarity to the system's readers and netpbm (it ignores
// the palette), so a mark is a dot of the colour the page has less of.
struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> black;
  bool At(int x, int y) const { return black[size_t(y) * w + x]; }
};
Image Decode(const fs::path& dcx, int page) {
  fs::path png = dcx.parent_path() / ("page" + std::to_string(page) + ".png");
  Shell("convert '" + dcx.string() + "[" + std::to_string(page) + "]' '" + png.string() + "'");
  std::string pbm = Shell("convert '" + png.string() + "' -compress none pbm:-");
  std::istringstream in(pbm);
  std::string magic;
  Image img;
  in >> magic >> img.w >> img.h;
  if (magic != "P1") return {};
  img.black.resize(size_t(img.w) * img.h);
  size_t ones = 0;
  for (auto& b : img.black) {
    int v = 0;
    in >> v;
    b = uint8_t(v);
    ones += b;
  }
  if (ones > img.black.size() / 2)
    for (auto& b : img.black) b = uint8_t(!b);
  return img;
}

struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};
Box Extent(const Image& m, int wx0, int wy0, int wx1, int wy1) {
  Box r;
  for (int y = wy0; y < wy1; ++y)
    for (int x = wx0; x < wx1; ++x)
      if (m.At(x, y)) {
        r.x0 = std::min(r.x0, x), r.y0 = std::min(r.y0, y);
        r.x1 = std::max(r.x1, x), r.y1 = std::max(r.y1, y);
      }
  return r;
}

// Page 1: Letter portrait; page 2: A4 landscape. Distances in every PCL unit.
const char kMemo[] =
    "\033E\033&l2a0o0E"                       // reset; Letter, portrait; top margin 0
    "\033&l6D\033&k12H"                       // 6 lines per inch, 10 characters per inch
    "\033&a5L"                                // left margin: column 5
    "\033*p150x150Y\033*c1200a3b0P"           // PCL dots: 4 inch x 3 dots at (0.5, 0.5 inch)
    "\033&a2160h1440V\033*c720h72v0P"          // decipoints: 1 inch x 0.1 inch at (3, 2 inch)
    "\033&a10c10R\033*c300a150b40g2P"          // columns and rows: a shaded box
    "\033*p+150x+300Y\033*c3a600b0P"          // relative PCL dots: a vertical rule
    "\033&a40R\rMemo text\r\n"                 // text in the default typeface, row 40
    "\f"
    "\033&l26a1O"                              // A4, landscape
    "\033*p300x300Y\033*c600a6b0P"             // 2 inch x 6 dots at (1, 1 inch) logical
    "\f";

TEST(LzrMachine, MemoBecomesTwoPagesWithTheRulesInPlace) {
  Machine t;
  t.Write("MEMO.PCL", kMemo);
  EXPECT_EQ(t.pc->Run("PRTCONV MEMO.PCL /H"), 0) << t.pc->console_output();
  ASSERT_TRUE(fs::exists(t.C("MEMO.DCX")));
  std::string ids = Shell("identify '" + t.C("MEMO.DCX").string() + "'");
  EXPECT_NE(ids.find("[0] DCX 1680x2168"), std::string::npos) << ids;
  EXPECT_NE(ids.find("[1] DCX 1680x2340"), std::string::npos) << ids;
  EXPECT_EQ(ids.find("[2]"), std::string::npos) << ids;

  Image p = Decode(t.C("MEMO.DCX"), 0);
  ASSERT_EQ(p.w, 1680);
  ASSERT_EQ(p.h, 2168);
  // The logical page starts 40 dots from the image's left edge; vertical positions count
  // from the top margin (0 here). 300 PCL dots are 200 page dots.
  Box a = Extent(p, 0, 90, 1680, 110);
  EXPECT_NEAR(a.x0, 40 + 100, 1);
  EXPECT_NEAR(a.x1, 40 + 100 + 800 - 1, 1);
  EXPECT_NEAR(a.y0, 100, 1);
  EXPECT_NEAR(a.y1, 101, 1);
  Box b = Extent(p, 600, 390, 1680, 430);
  EXPECT_NEAR(b.x0, 40 + 600, 1);
  EXPECT_NEAR(b.x1, 40 + 600 + 200 - 1, 1);
  EXPECT_NEAR(b.y0, 400, 1);
  EXPECT_NEAR(b.y1, 400 + 20, 1);  // 20 dots, drawn one taller
  // Column 10 (20 dots each) and row 10 (33.3 dots, baseline at 3/4 of a row).
  Box s = Extent(p, 200, 300, 600, 550);
  EXPECT_NEAR(s.x0, 40 + 200, 1);
  EXPECT_NEAR(s.y0, 333 + 25, 1);
  EXPECT_NEAR(s.x1, 40 + 200 + 199, 1);
  EXPECT_NEAR(s.y1, 358 + 100, 1);
  Box v = Extent(p, 330, 459, 400, 1200);
  EXPECT_NEAR(v.x0, 240 + 100, 1);
  EXPECT_NEAR(v.x1, 240 + 101, 1);
  EXPECT_NEAR(v.y0, 358 + 200, 1);
  EXPECT_NEAR(v.y1, 558 + 400, 1);
  // The text starts at the left margin (column 5: 40 + 100), nine columns of 20 dots.
  Box text = Extent(p, 0, 1300, 1680, 1400);
  EXPECT_NEAR(text.x0, 140, 3);
  EXPECT_GT(text.x1, 140 + 8 * 20);
  EXPECT_LT(text.x1, 140 + 9 * 20);
  EXPECT_GT(text.y1 - text.y0, 12);  // letters of a 12-point face

  Image q = Decode(t.C("MEMO.DCX"), 1);
  ASSERT_EQ(q.h, 2340);
  // Landscape: logical (10 + 200, 68 + 200) is physical x 268, y 2340 - 210.
  Box l = Extent(q, 0, 0, 1680, 2340);
  EXPECT_NEAR(l.x0, 268, 1);
  EXPECT_NEAR(l.x1, 268 + 4, 1);
  EXPECT_NEAR(l.y1, 2340 - 210 - 1, 1);
  EXPECT_NEAR(l.y0, 2340 - 210 - 400, 1);
}

TEST(LzrMachine, FailedConversionsLeaveNoOutput) {
  struct Case {
    const char* input;
    int errorlevel;
    const char* message;
  };
  const Case cases[] = {
      {"%!PS-Adobe-3.0\n", 148, "Input file does not appear to be in LZR-PCL format."},
      {"\033E\"+PCXL:C:\\NOLOGO.PCX\"\f", 3, "DOS error during open on PCX merge file"},
  };
  for (const Case& c : cases) {
    Machine t;
    t.Write("OLD.PCL", c.input);
    EXPECT_EQ(t.pc->Run("PRTCONV OLD.PCL /H"), c.errorlevel) << c.input;
    std::string out = t.pc->console_output();
    for (size_t at; (at = out.find("\r\n")) != std::string::npos;) out.replace(at, 2, " ");
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(t.C("OLD.DCX")));
    EXPECT_FALSE(fs::exists(t.C("LZRTEMP.DCX")));
    EXPECT_FALSE(fs::exists(t.C("KMTFAX.SWP")));
  }
}

TEST(LzrMachine, OutputNamesThatAreSpecial) {
  struct Case {
    const char* line;
    int errorlevel;
    std::vector<const char*> files;  // besides the input
  };
  const Case cases[] = {
      {"PRTCONV MEMO.PCL NUL /H /S", 0, {}},
      {"PRTCONV MEMO.PCL PRN /H /S", 2, {}},  // refused: access denied on the output file
      {"PRTCONV MEMO.PCL LZRTEMP.DCX /H /S", 0, {"LZRTEMP.DCX"}},
  };
  for (const Case& c : cases) {
    Machine t;
    t.Write("MEMO.PCL", kMemo);
    EXPECT_EQ(t.pc->Run(c.line), c.errorlevel) << c.line;
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(t.root / "C")) {
      std::string n = e.path().filename().string();
      if (n != "MEMO.PCL" && n != "PRTCONV.EXE" && n != "LZR.OVL" && n != "COMMAND.COM" &&
          n != "LZRFONTS")
        files.push_back(n);
    }
    EXPECT_EQ(files, std::vector<std::string>(c.files.begin(), c.files.end())) << c.line;
  }
}

// The caller's output is replaced only by the finished job's own file; a job's file and what
// an earlier job that never reached its end left (listed in C:\LZRTEMP.LST) go.
TEST(LzrMachine, OnlyAFinishedJobReplacesTheCallersFile) {
  struct Case {
    const char* name;
    const char* line;
    int errorlevel;
    std::vector<std::pair<const char*, const char*>> before;  // files besides MEMO.PCL
    std::vector<std::pair<const char*, const char*>> after;   // "" for any contents
  };
  const char* kStaleList = "TC:\\LZR00000.DCX\r\nTC:\\LZRFONTS\\~ID00001.MAC\r\n"
                           "TC:\\LZRFONTS\\~ID00002.MAC\r\nKC:\\LZRFONTS\\~ID00002.MAC\r\n";
  const Case cases[] = {
      {"missing input", "PRTCONV MISSING.PCL KEEP.DCX /H", 1,
       {{"KEEP.DCX", "kept"}}, {{"KEEP.DCX", "kept"}}},
      {"not PCL", "PRTCONV PS.PCL KEEP.DCX /H", 148,
       {{"PS.PCL", "%!PS-Adobe-3.0\n"}, {"KEEP.DCX", "kept"}},
       {{"PS.PCL", "%!PS-Adobe-3.0\n"}, {"KEEP.DCX", "kept"}}},
      {"stale files of a killed job", "PRTCONV MISSING.PCL NEW.DCX /H", 1,
       {{"LZR00000.DCX", "stale"}, {"LZRTEMP.DCX", "old"}, {"LZRTEMP.LST", kStaleList},
        {"LZRFONTS\\~ID00001.MAC", "x"}, {"LZRFONTS\\~ID00002.MAC", "y"},
        {"LZRFONTS\\~ID00003.MAC", "z"}},
       {{"LZRTEMP.DCX", "old"}, {"LZRFONTS\\~ID00002.MAC", "y"}, {"LZRFONTS\\~ID00003.MAC", "z"}}},
      {"success", "PRTCONV MEMO.PCL KEEP.DCX /H", 0,
       {{"KEEP.DCX", "old"}, {"LZR00000.DCX", "a file of the user's"}},
       {{"KEEP.DCX", ""}, {"LZR00000.DCX", "a file of the user's"}}},
  };
  for (const Case& c : cases) {
    Machine t;
    t.Write("MEMO.PCL", kMemo);
    for (const auto& [name, bytes] : c.before) {
      std::string n = name;
      std::replace(n.begin(), n.end(), '\\', '/');
      t.Write(n, bytes);
    }
    EXPECT_EQ(t.pc->Run(c.line), c.errorlevel) << c.name;
    // Every file but the installed ones and the input.
    std::map<std::string, std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(t.root / "C")) {
      std::string n = fs::relative(e.path(), t.root / "C").string();
      std::replace(n.begin(), n.end(), '/', '\\');
      bool installed = n == "MEMO.PCL" || n == "PRTCONV.EXE" || n == "LZR.OVL" ||
                       n == "COMMAND.COM" ||
                       (n.rfind("LZRFONTS\\", 0) == 0 && n.find("~ID") == std::string::npos);
      if (e.is_regular_file() && !installed) left[n] = Read(e.path());
    }
    std::map<std::string, std::string> want;
    for (const auto& [name, bytes] : c.after) want[name] = bytes;
    for (auto& [name, bytes] : want)
      if (bytes.empty() && left.count(name)) bytes = left[name];
    EXPECT_EQ(left, want) << c.name;
  }
  // The finished job's file is a DCX of the memo's two pages.
  Machine t;
  t.Write("MEMO.PCL", kMemo);
  t.Write("KEEP.DCX", "old");
  ASSERT_EQ(t.pc->Run("PRTCONV MEMO.PCL KEEP.DCX /H /S"), 0);
  std::string ids = Shell("identify '" + t.C("KEEP.DCX").string() + "'");
  EXPECT_NE(ids.find("[1] DCX"), std::string::npos) << ids;
}

// The overlay entered with a Ctrl-Break already typed: PRTCONV counts it at the overlay's
// next DOS call and answers the next progress callback with "stop".
platform::Pc* g_break_pc = nullptr;
void EntryAfterCtrlBreak(platform::Machine& m, platform::Regs& r) {
  g_break_pc->bios().keyboard().Send({0x1D, 0x46, 0xC6, 0x9D});
  lzr::LzrConvert(m, r);
}

TEST(LzrMachine, CtrlBreakStopsTheJobThroughTheProgressCallback) {
  Machine t(false);
  g_break_pc = t.pc.get();
  t.pc->dos().RegisterOverlay("lzr.ovl", &EntryAfterCtrlBreak);
  std::string pcl;
  for (int i = 0; i < 40; ++i) pcl += "\033*p300x300Y\033*c600a6b0Ppage\f";
  t.Write("LONG.PCL", pcl);
  EXPECT_EQ(t.pc->Run("PRTCONV LONG.PCL /H"), 136);
  EXPECT_NE(t.pc->console_output().find("Program terminated by Ctrl-Break."), std::string::npos);
  EXPECT_FALSE(fs::exists(t.C("LONG.DCX")));
  EXPECT_FALSE(fs::exists(t.C("LZRTEMP.DCX")));
  g_break_pc = nullptr;
}

// The start-up reads the typeface and width-table files; with the whole width-table file a
// read and a seek for each of its tables (each DOS call polls the keyboard for Ctrl-C) made
// a one-line job take most of a virtual second.
TEST(LzrMachine, AOneLineJobTakesLessThanHalfAVirtualSecond) {
  Machine t;
  t.Write("LINE.PCL", "\033(s1p12v0s0b4101THello\r\n\f");
  platform::VirtualTime start = t.pc->machine().Now();
  ASSERT_EQ(t.pc->Run("PRTCONV LINE.PCL /H"), 0) << t.pc->console_output();
  EXPECT_LT(t.pc->machine().Now() - start, 500 * platform::kMillisecond);
}

TEST(LzrMachine, RunsFromTheSharedObject) {
  Machine t(false);
  t.Write("MEMO.PCL", kMemo);
  fs::create_directories(t.C("OUT"));
  EXPECT_EQ(t.pc->Run("PRTCONV MEMO.PCL OUT\\M.DCX /H /S"), 0);
  std::string ids = Shell("identify '" + t.C("OUT/M.DCX").string() + "' 2>&1");
  EXPECT_NE(ids.find("[1] DCX"), std::string::npos) << ids;
}

}  // namespace
