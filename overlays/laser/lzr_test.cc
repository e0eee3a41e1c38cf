// The LZR emulation inside a simulated PC: options, parameters, messages, the heap, the
// interpreter's handling of odd input, drawing, text in the typefaces and soft fonts, and
// whole jobs read back from the DCX.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>

#include "overlays/laser/dcx_read.h"
#include "overlays/laser/fonts/pcl_data.h"
#include "overlays/laser/lzr.h"
#include "overlays/laser/menu.h"
#include "overlays/laser/messages.h"
#include "overlays/laser/reader.h"
#include "overlays/laser/temp_files.h"
#include "overlays/laser/test_job.h"
#include "overlays/laser/test_pc.h"
#include "overlays/laser/writer.h"
#include "overlays/laser/page.h"

namespace lzr_test {
namespace {

using lzr::Host;

// A job record with its Menu started on C:\IN.PCL, for objects tested alone.
struct JobOn {
  explicit JobOn(Host& host) : job(host), menu(job) {
    job.gbuffer = host.MemAlloc(lzr::kGBufferBytes);
    job.mnu = &menu;
    ok = menu.StartUp({"C:\\lzrfonts", "-@C:\\none.cfg", "C:\\IN.PCL"}) == 1;
  }
  lzr::Job job;
  lzr::Menu menu;
  bool ok = false;
};

// --- options

TEST(Menu, SwitchesAndNames) {
  struct Case {
    std::vector<std::string> args;
    int ok;
    std::function<void(const lzr::Menu&)> check;
  };
  const std::vector<Case> cases = {
      {{"-E0"}, 1, [](const lzr::Menu& m) { EXPECT_EQ(m.pcl_threshold, 1); }},
      {{"-Stp"}, 1, [](const lzr::Menu& m) { EXPECT_EQ(m.flags, lzr::kMenuSoftPermanent); }},
      {{"-Sc:\\FONTS"}, 1, [](const lzr::Menu& m) { EXPECT_EQ(m.softfont_path, "c:\\FONTS"); }},
      {{"-Sa -m-4"}, 1, [](const lzr::Menu& m) {
         EXPECT_EQ(m.flags, lzr::kMenuSoftFontA);
         EXPECT_EQ(m.reserve_kb, 2);
       }},
      {{"-Opcx"}, 0, nullptr},
      {{"-IPCL", "-ODCX", "-s"}, 1, [](const lzr::Menu& m) { EXPECT_EQ(m.trim_rows, 16); }},
      {{"-e+"}, 1, [](const lzr::Menu& m) {
         EXPECT_EQ(m.flags, lzr::kMenuNoXms);
         EXPECT_EQ(uint8_t(m.temp_path[0]), 0xFF);
       }},
      {{"-MS+"}, 1, [](const lzr::Menu& m) {
         EXPECT_EQ(m.flags, lzr::kMenuStandardRes | lzr::kMenuStandardOr);
       }},
  };
  LzrPc t(Tag());
  t.RunInProgram([&](Host& host) {
    for (const Case& c : cases) {
      lzr::Job job(host);
      job.gbuffer = host.MemAlloc(lzr::kGBufferBytes);
      lzr::Menu m(job);
      std::vector<std::string> argv = {"C:\\lzrfonts", "-@C:\\none.cfg", "REPORT"};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      EXPECT_EQ(m.StartUp(argv), c.ok) << c.args[0];
      if (c.ok) {
        EXPECT_EQ(m.input_file, "REPORT.PCL");
        EXPECT_EQ(m.output_file, "REPORT");
      }
      if (c.check) c.check(m);
      host.MemFree(job.gbuffer);
    }
  });
}

TEST(Menu, SwitchFileBelow512BytesOnlyAndCommandLineWins) {
  LzrPc t(Tag());
  std::string small = "comment -E7 -T\\TMP";
  small.resize(511, ' ');
  std::string big = small + " ";
  t.Write("SMALL.CFG", small);
  t.Write("BIG.CFG", big);
  t.RunInProgram([&](Host& host) {
    for (auto [file, expect] : {std::pair{"-@C:\\SMALL.CFG", 7}, {"-@C:\\BIG.CFG", 10}}) {
      lzr::Job job(host);
      job.gbuffer = host.MemAlloc(lzr::kGBufferBytes);
      lzr::Menu m(job);
      ASSERT_EQ(m.StartUp({"C:\\lzrfonts", file, "REPORT."}), 1);
      EXPECT_EQ(m.pcl_threshold, expect) << file;
      EXPECT_EQ(m.input_file, "REPORT.");
      lzr::Menu later(job);
      ASSERT_EQ(later.StartUp({"C:\\lzrfonts", file, "X", "-E3"}), 1);
      EXPECT_EQ(later.pcl_threshold, 3);
      host.MemFree(job.gbuffer);
    }
  });
}

// --- parameters

TEST(Reader, GetValue) {
  struct Case {
    const char* text;
    int16_t whole;
    int32_t amount;
    int next;
  };
  const Case cases[] = {
      {"1 2C", 12, 12000, 'C'},
      {"-.5X", 0, -500, 'X'},
      {"1.23456Y", 1, 1234, 'Y'},
      {"+7a", 7, 7000, 'a'},
      {"Q", 0, 0, 'Q'},
  };
  for (const Case& c : cases) {
    LzrPc t(Tag());
    t.Write("IN.PCL", c.text);
    t.RunInProgram([&](Host& host) {
      JobOn j(host);
      ASSERT_TRUE(j.ok);
      lzr::Reader r(j.job);
      ASSERT_TRUE(r.usable());
      int16_t whole = 0;
      lzr::Value v{0, 1000};
      r.GetValue(whole, v);
      EXPECT_EQ(whole, c.whole) << c.text;
      EXPECT_EQ(v.amount, c.amount) << c.text;
      EXPECT_EQ(r.Look(0), c.next) << c.text;
    });
  }
}

// --- messages

TEST(Messages, StatusesAndTexts) {
  struct Case {
    lzr::MessageInput in;
    uint16_t status;
    std::string text;
  };
  const Case cases[] = {
      {{67, 2, "IN.PCL", "C:\\lzrtemp.dcx", "C:\\LOGO.PCX"}, 0x0B3B,
       "DOS error during open on PCX merge file 'C:\\LOGO.PCX'.  Check that the filename in the "
       "+PCX command is valid."},
      {{67, 3, "IN.PCL", "", "C:\\LOGO.PCX"}, 0x1B3B,
       "DOS error during read on PCX merge file 'C:\\LOGO.PCX'."},
      {{41, 5, "MEMO.PCL", "", ""}, 0x0905,
       "DOS error: 'File access denied' ( 5) during open on input file 'MEMO.PCL'.  File may be "
       "write-protected."},
      {{41, 15, "A:X.PCL", "", ""}, 0x090F,
       "DOS error: 'Invalid drive' (15) during open on input file 'A:X.PCL'."},
      // The macro codes have no text of their own.
      {{80, 1, "", "", ""}, 0x8018, "Unknown error:   80."},
      {{60, 0, "", "", ""}, 0x8036, "Emulator internal error: Page image file unknown error:    0."},
      {{3, 0, "", "", ""}, 0x8008, "Conversion terminated by ESC."},
      {{242, 0x3110, "", "", ""}, 0x8018, "Unknown error:  242."},
      {{68, 0, "", "", "C:\\KMTFAX.SWP"}, 0xA50F,
       "Disk full during write on page image temporary file 'C:\\KMTFAX.SWP'.  600K bytes of free "
       "space are needed for this file on the indicated disk drive, or on the current drive if no "
       "drive is indicated."},
      {{2, 1003, "", "", ""}, 0, ""},
  };
  for (const Case& c : cases) {
    lzr::StatusAndMessage sm = lzr::BuildStatus(c.in);
    EXPECT_EQ(sm.status, c.status) << c.in.exit_code;
    EXPECT_EQ(sm.message, c.text) << c.in.exit_code;
  }
}

// --- heap

TEST(Host, HeapSplitsAndJoinsBlocks) {
  LzrPc t(Tag());
  t.RunInProgram(
      [&](Host& host) {
        uint32_t before = host.MemAvail();
        lzr::FarPtr a = host.MemAlloc(100), b = host.MemAlloc(1), c = host.MemAlloc(65535);
        ASSERT_FALSE(a.IsNull() || b.IsNull() || c.IsNull());
        EXPECT_EQ(a.off, 0);
        EXPECT_EQ(b.seg, a.seg + 8);  // 7 paragraphs of data and b's header
        host.MemFree(b);
        host.MemFree(a + 1);  // not a block: ignored
        host.MemFree(a);
        host.MemFree(c);
        EXPECT_EQ(host.MemAvail(), before);
        EXPECT_TRUE(host.MemAlloc(0xFFFF).seg == a.seg);
      },
      0x2000);
}

// --- the interpreter on odd input

TEST(Interpreter, OddInputFollowsTheRules) {
  std::string hpgl = "\033%0B" + std::string(400, ';') + "\033%0A text";
  std::string reports;
  for (int i = 0; i < 6; ++i) reports += "\033Q" + std::string(40, 'x');
  struct Case {
    std::string name, pcl;
    lzr::EntryFlags flags;
    uint16_t exit_code;
    bool output;
    int pages;
  };
  const Case cases[] = {
      {"plain text", "Dear reader,\r\nthis is not PCL at all.\r\n", {}, 0, true, 1},
      {"empty", "", {}, 0, true, 1},
      {"truncated escape", "text\033", {}, 0, true, 1},
      {"truncated group", "text\033&l1", {}, 0, true, 1},
      {"ten invalid tokens", "a\033Qb\033Qc\033Qd\033Qe\033Qf\033Qg\033Qh\033Qi\033Qj\033Q\033E"
       "lost\f", {}, 2, true, 1},
      {"five reports on a page", reports, {}, 120, false, 0},
      {"five reports overridden", reports, {false, false, true}, 2, true, 1},
      {"PJL entering PCL", "\033%-12345X@PJL ENTER LANGUAGE=PCL\r\n\033Etext\f", {}, 0, true, 1},
      {"PJL entering PostScript",
       "\033%-12345X@PJL JOB\r\n@PJL ENTER LANGUAGE = POSTSCRIPT\r\n%!PS\n", {}, 120, false, 0},
      {"plain PostScript", "%!PS-Adobe-3.0\n/x 1 def\n", {}, 120, false, 0},
      {"HP-GL/2 block", hpgl, {}, 121, false, 0},
      {"HP-GL/2 overridden", hpgl, {false, false, true}, 0, true, 1},
      {"zero HMI and tabs", "\033&k0H\ta\tb\033(s0Hc\f", {}, 0, true, 1},
  };
  for (const Case& c : cases) {
    Outcome run = Convert(c.pcl, {}, c.flags);
    EXPECT_EQ(run.result.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(run.output_exists, c.output) << c.name;
    if (c.output) {
      EXPECT_EQ(ReadDcx(run.dcx).size(), size_t(c.pages)) << c.name;
    }
  }
}

TEST(Interpreter, TextAfterPjlPrints) {
  Outcome run = Convert("\033%-12345X@PJL ENTER LANGUAGE=PCL\r\n\033E\033*p0x0YX\f");
  std::vector<Bitmap> pages = ReadDcx(run.dcx);
  ASSERT_EQ(pages.size(), 1u);
  // The stub glyph's box sits above the baseline at the first text row.
  EXPECT_GT(CountBlack(pages[0], 40, 40, 80, 80), 20);
}

TEST(Interpreter, ProgressCallbackStopsTheJob) {
  std::string pcl;
  for (int i = 0; i < 200; ++i) pcl += "line of text\r\n";
  int calls = 0;
  Outcome run = Convert(pcl, {}, {}, [&](uint16_t) { return ++calls == 2; });
  EXPECT_EQ(run.result.exit_code, 3);
  EXPECT_FALSE(run.output_exists);
  EXPECT_EQ(lzr::BuildStatus({run.result.exit_code, 0, "", "", ""}).status, 0x8008);
}

// --- drawing and whole jobs

TEST(Job, RulesShadingAndPagesLandWhereTheyBelong) {
  const std::string pcl =
      "\033E\033&l2a0O"              // reset, Letter, portrait
      "\033*p300x300Y"               // 1 inch, 1 inch from the logical page origin
      "\033*c600a6b0P"               // 2 inch x 6 dots solid
      "\033*p7X\033*p0Y\033*c1a1b0P" // not the cursor: a 1x1 rule at PCL dot 7
      "\033&a720h1440V"              // 1 inch right, 2 inches down (decipoints)
      "\033*c300a300b60g2P"          // 1 inch square at 60 %: AAh
      "\033&a10L\r\033&a+20R"        // left margin column 10, twenty rows down
      "\033*c150a3b0P"               // a short rule at the new left margin
      "Text\f"
      "\033&l1O\033*p300x300Y\033*c300a30b0P\f";
  Outcome run = Convert(pcl);
  ASSERT_EQ(run.result.exit_code, 0);
  std::vector<Bitmap> pages = ReadDcx(run.dcx);
  ASSERT_EQ(pages.size(), 2u);
  const Bitmap& p = pages[0];
  EXPECT_EQ(p.width, 1680);
  EXPECT_EQ(p.height, 2168);
  // x = 40 + 300 x 2/3, y = top margin 68 + 200; 400 x 4 dots, one dot taller.
  Box r = Extent(p, 200, 250, 700, 290);
  EXPECT_EQ(r.x0, 240);
  EXPECT_EQ(r.x1, 639);
  EXPECT_EQ(r.y0, 268);
  EXPECT_EQ(r.y1, 272);
  Box dot = Extent(p, 0, 60, 100, 75);
  EXPECT_EQ(dot.x0, 45);  // 40 + 7 x 2/3 = 44.67, rounded
  EXPECT_EQ(dot.x0, dot.x1);
  // The shaded square: x = 40 + 200, y = 68 + 400, 200 x 201 dots of AAh/55h checkerboard.
  Box s = Extent(p, 200, 440, 500, 700);
  EXPECT_EQ(s.x0, 240);
  EXPECT_EQ(s.y0, 468);
  EXPECT_NEAR(s.x1, 439, 1);
  EXPECT_NEAR(s.y1, 668, 1);
  EXPECT_NEAR(CountBlack(p, 240, 468, 440, 669), 200 * 201 / 2, 200);
  EXPECT_NE(p.Black(240, 468), p.Black(241, 468));
  EXPECT_NE(p.Black(240, 468), p.Black(240, 469));
  // Landscape page: logical (10 + 200, 68 + 200) is physical (268, 2168 - 210).
  const Bitmap& q = pages[1];
  Box l = Extent(q, 0, 0, 1680, 2168);
  EXPECT_EQ(l.x0, 268);
  EXPECT_EQ(l.x1, 268 + 20);  // 20 dots, one taller
  EXPECT_EQ(l.y1, 2168 - 210 - 1);
  EXPECT_EQ(l.y0, 2168 - 210 - 200);
}

TEST(Job, LeftMarginCarriesTheSameOffsetAsAbsoluteMoves) {
  // ESC &a10L then CR starts where ESC &a10C would: 40 + 10 columns of 20 dots.
  Outcome run = Convert("\033E\033&a10L\r\033*c30a3b0P\033&a0L\033&a10C\033&a+3R\033*c30a3b0P\f");
  std::vector<Bitmap> pages = ReadDcx(run.dcx);
  ASSERT_EQ(pages.size(), 1u);
  Box a = Extent(pages[0], 0, 0, 1680, 150);
  Box b = Extent(pages[0], 0, 150, 1680, 300);
  EXPECT_EQ(a.x0, 240);
  EXPECT_EQ(b.x0, 240);
}

TEST(Job, PcxMergeDrawsTheImageAndSkipsItsText) {
  // A 16 x 2 PCX: a black first row (PCX 0), a white second.
  std::string pcx(128, '\0');
  pcx[0] = 10, pcx[1] = 5, pcx[2] = 1, pcx[3] = 1;
  pcx[8] = 15, pcx[10] = 1, pcx[65] = 1, pcx[66] = 2;
  pcx += std::string("\xC2\x00\xC2\xFF", 4);
  std::string planes = pcx;
  planes[65] = 2;
  LzrPc t(Tag());
  t.Write("LOGO.PCX", pcx);
  t.Write("TWO.PCX", planes);
  t.Write("IN.PCL", "\"+PCXL:C:\\LOGO.PCX\"X\"+PCXQ:nothing\"\f");
  t.Write("BAD.PCL", "\033E\"+PCXL:C:\\NONE.PCX\"");
  t.Write("PLANES.PCL", "\"+PCXC:C:\\TWO.PCX\"");
  lzr::JobResult good, missing, refused;
  auto run = [&](const char* in, const char* out, lzr::JobResult& res) {
    t.RunInProgram([&](Host& host) {
      res = lzr::KMTfaxProcess(host, {"C:\\f", "-@C:\\x.cfg", in, out}, {});
    });
  };
  run("C:\\IN.PCL", "C:\\OUT.DCX", good);
  run("C:\\BAD.PCL", "C:\\BAD.DCX", missing);
  run("C:\\PLANES.PCL", "C:\\PLANES.DCX", refused);
  EXPECT_EQ(good.exit_code, 0);
  std::vector<Bitmap> pages = ReadDcx(t.Read("OUT.DCX"));
  ASSERT_EQ(pages.size(), 1u);
  // At the left margin on the first line's baseline (68 + 25); the second row is white.
  Box img = Extent(pages[0], 0, 80, 100, 100);
  EXPECT_EQ(img.x0, 40);
  EXPECT_EQ(img.x1, 55);
  EXPECT_EQ(img.y0, 93);
  EXPECT_EQ(img.y1, 93);
  // The X follows the room the command's text and its quotes took: 19 columns.
  // (The glyph's own side bearing is a dot or two.)
  EXPECT_NEAR(Extent(pages[0], 100, 60, 500, 93).x0, 40 + 19 * 20, 3);
  // A command that is none prints its quote and text.
  EXPECT_GT(CountBlack(pages[0], 440, 60, 900, 93), 100);
  EXPECT_EQ(missing.exit_code, 67);
  EXPECT_EQ(missing.word7, 2);
  EXPECT_EQ(missing.name, "C:\\NONE.PCX");
  EXPECT_FALSE(t.Exists("BAD.DCX"));
  EXPECT_EQ(refused.exit_code, 67);
  EXPECT_EQ(refused.word7, 0);
  EXPECT_EQ(lzr::BuildStatus({67, 0, "", "", "C:\\TWO.PCX"}).message,
            "Format error in PCX merge file 'C:\\TWO.PCX'.");
}

TEST(Job, HundredthPageStopsTheJob) {
  std::string pcl;
  for (int i = 0; i < 100; ++i) pcl += "x\f";
  Outcome run = Convert(pcl);
  EXPECT_EQ(run.result.exit_code, 119);
  EXPECT_FALSE(run.output_exists);
  EXPECT_EQ(lzr::BuildStatus({119, 0, "", "", ""}).message,
            "Limit of 99 pages exceeded.  Output file not created.");
}

TEST(Job, ControlFileRunsAtEveryReset) {
  LzrPc t(Tag());
  // Its own reset does not run it again.
  t.Write("CTRL.PCL", "\033E\033&a10L\r");
  t.Write("IN.PCL", "one\033Etwo\f");
  lzr::JobResult res;
  t.RunInProgram([&](Host& host) {
    res = lzr::KMTfaxProcess(
        host, {"C:\\lzrfonts", "-@C:\\x.cfg", "C:\\IN.PCL", "C:\\OUT.DCX", "-cCTRL.PCL"}, {});
  });
  EXPECT_EQ(res.exit_code, 0);
  std::vector<Bitmap> pages = ReadDcx(t.Read("OUT.DCX"));
  ASSERT_EQ(pages.size(), 2u);
  for (const Bitmap& p : pages) EXPECT_NEAR(Extent(p, 0, 0, 1680, 200).x0, 240, 3);
}

}  // namespace
}  // namespace lzr_test

namespace lzr_test {
namespace {

TEST(Writer, RowCodingAndBlankRows) {
  uint8_t out[2];
  EXPECT_EQ(lzr::Writer::PCXencode(0xC3, 1, out), 2);
  EXPECT_EQ(out[0], 0xC1);
  EXPECT_EQ(out[1], 0xC3);
  EXPECT_EQ(lzr::Writer::PCXencode(0x41, 1, out), 1);
  // A full black row at x = 0 (PCL x -60 from the logical origin) and nothing else.
  Outcome run = Convert("\033*p0x0Y\033*p-60X\033*c2520a1b0P\f");
  ASSERT_EQ(run.result.exit_code, 0);
  const std::string black("\xFF\x00\xFF\x00\xFF\x00\xD5\x00", 8);
  const std::string blank("\xFF\xFF\xFF\xFF\xFF\xFF\xD5\xFF", 8);
  std::string rows = run.dcx.substr(1024 + 128);
  // Row 68 is the rule; the page is 2168 rows.
  EXPECT_EQ(rows.size(), 2167 * 8 + 8u);
  EXPECT_EQ(rows.substr(68 * 8, 8), black);
  EXPECT_EQ(rows.substr(0, 8), blank);
  EXPECT_EQ(uint8_t(run.dcx[4]), 0x00);  // slot 1: page 1 at 1024
  EXPECT_EQ(uint8_t(run.dcx[5]), 0x04);
}

TEST(Writer, TrimAndStandardResolution) {
  // One rule at row 68 + 100; a dot at an odd row 301 for the OR option.
  const std::string pcl = "\033*p0x150Y\033*c30a3b0P\033*p0x349Y\033*c2a2b0P\f";
  struct Case {
    std::vector<std::string> switches;
    int rows;
    bool odd_row_seen;
  };
  const Case cases[] = {
      {{}, 2168, true},
      {{"-s"}, 302 + 16, true},
      {{"-s4"}, 302 + 4, true},
      {{"-MS"}, 1084, false},
      {{"-MS+"}, 1084, true},
  };
  for (const Case& c : cases) {
    Outcome run = Convert(pcl, c.switches);
    std::vector<Bitmap> pages = ReadDcx(run.dcx);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].height, c.rows) << (c.switches.empty() ? "" : c.switches[0]);
    bool half = c.rows == 1084;
    int y = half ? 301 / 2 : 301;
    if (y < pages[0].height) {
      EXPECT_EQ(pages[0].Black(40, y), c.odd_row_seen) << (c.switches.empty() ? "" : c.switches[0]);
    }
  }
}

TEST(Writer, AppendAddsPagesToTheSameHeader) {
  LzrPc t(Tag());
  t.Write("IN.PCL", "\033*c30a30b0P\fpage two\f");
  for (int round = 0; round < 2; ++round) {
    t.RunInProgram([&](Host& host) {
      lzr::KMTfaxProcess(host, {"C:\\lzrfonts", "-@C:\\x.cfg", "C:\\IN.PCL", "C:\\OUT.DCX", "-A"},
                         {});
    });
  }
  std::vector<Bitmap> pages = ReadDcx(t.Read("OUT.DCX"));
  EXPECT_EQ(pages.size(), 4u);
}

TEST(Reader, RedirectionRunsInPlaceAndIsLimited) {
  LzrPc t(Tag());
  t.Write("X\\PART.PCL", "\033*p0x0Y\033*c30a30b0P");
  t.Write("LOOP.PCL", "\033+C:\\LOOP.PCL");
  t.Write("IN.PCL", "\033+C:\\X\\PART.PCL\033*p300X\033*c30a30b0P\033+C:\\X\\PART.TXT\f");
  t.Write("DEEP.PCL", "\033+C:\\LOOP.PCL");
  lzr::JobResult ok, deep;
  t.RunInProgram([&](Host& host) {
    ok = lzr::KMTfaxProcess(host, {"C:\\f", "-@C:\\x.cfg", "C:\\IN.PCL", "C:\\OUT.DCX"}, {});
  });
  std::vector<Bitmap> pages = ReadDcx(t.Read("OUT.DCX"));
  EXPECT_EQ(ok.exit_code, 2);  // the .TXT redirection is an invalid token
  ASSERT_EQ(pages.size(), 1u);
  // The part's square at (40, 68), then the outer file's at its cursor, 200 dots right.
  EXPECT_TRUE(pages[0].Black(40, 68));
  EXPECT_TRUE(pages[0].Black(240, 68));
  t.RunInProgram([&](Host& host) {
    deep = lzr::KMTfaxProcess(host, {"C:\\f", "-@C:\\x.cfg", "C:\\DEEP.PCL", "C:\\D.DCX"}, {});
  });
  EXPECT_EQ(deep.exit_code, 44);
  EXPECT_EQ(deep.word7, 0);
  EXPECT_EQ(lzr::BuildStatus({deep.exit_code, deep.word7, "", "", ""}).status, 0x8038);
  EXPECT_FALSE(t.Exists("D.DCX"));
}

TEST(Page, EmsWindowIsMappedAgainAfterTheHostUsedEms) {
  LzrPc t(Tag());
  t.Write("IN.PCL", "");
  t.RunInProgram([&](Host& host) {
    JobOn j(host);
    ASSERT_TRUE(j.ok);
    lzr::Page page(j.job);
    ASSERT_TRUE(page.usable());
    ASSERT_EQ(page.store(), lzr::Store::kEms);
    EXPECT_EQ(page.EMSremap(), 1);
    page.SetXY({96, 1}, {100, 1});
    ASSERT_EQ(page.Rectangle(8, 1, 0xFF), 1);
    lzr::FarPtr at = page.GetFramePtr();
    ASSERT_EQ(host.mem().Read8(at), 0xFF);
    // The host maps pages of its own into the frame.
    platform::Regs r;
    r.ax = 0x4300;
    r.bx = 4;
    host.machine().Int(0x67, r);
    uint16_t other = r.dx;
    for (uint8_t p = 0; p < 4; ++p) {
      r = {};
      r.ax = uint16_t(0x4400 | p);
      r.bx = p;
      r.dx = other;
      host.machine().Int(0x67, r);
    }
    EXPECT_NE(host.mem().Read8(at), 0xFF);
    EXPECT_EQ(page.EMSremap(), 1);
    EXPECT_EQ(host.mem().Read8(at), 0xFF);
  });
}

// Glyphs land dot for dot in every store: at each shift within a byte, cut by the page's
// left, right and bottom edges, across frames and across the 16 KB windows that a frame's
// bytes are mapped through, narrow and wide.
TEST(Page, GlyphsLandDotForDotInEveryStore) {
  struct Glyph {
    int x, y, width_bytes, height;
  };
  const Glyph glyphs[] = {
      {0, 10, 1, 5},      {9, 10, 2, 5},       {18, 10, 3, 9},      {29, 10, 7, 9},
      {95, 10, 8, 9},     {190, 10, 12, 9},    {-5, 40, 2, 6},      {-21, 60, 7, 6},
      {1675, 40, 2, 6},   {1630, 60, 7, 6},    {1660, 80, 12, 6},   {40, 146, 3, 20},
      {300, 74, 7, 8},    {1300, 74, 3, 8},    {8, 228, 6, 8},      {700, 300, 5, 160},
      {13, 2160, 4, 20},  {1003, 1000, 7, 1},  {1003, 1001, 7, 1},  {22, 2770, 2, 9},
  };
  const std::pair<uint16_t, lzr::Store> stores[] = {
      {0, lzr::Store::kEms},
      {lzr::kMenuNoEms, lzr::Store::kXms},
      {lzr::kMenuNoEms | lzr::kMenuNoXms, lzr::Store::kSwapFile}};
  for (auto [no, store] : stores) {
    SCOPED_TRACE(no);
    LzrPc t(Tag());
    t.Write("IN.PCL", "");
    t.RunInProgram([&](Host& host) {
      JobOn j(host);
      ASSERT_TRUE(j.ok);
      j.menu.flags |= no;
      lzr::Page page(j.job);
      ASSERT_TRUE(page.usable());
      ASSERT_EQ(page.store(), store);
      std::vector<uint8_t> model(size_t(lzr::kPageRows) * lzr::kRowBytes, 0);
      std::mt19937 rng(7);
      for (const Glyph& g : glyphs) {
        std::vector<uint8_t> bits(size_t(g.width_bytes * g.height));
        for (uint8_t& b : bits) b = uint8_t(rng() | 0x81);
        lzr::PCLchar c;
        c.code = 'A';
        c.width_bytes = uint16_t(g.width_bytes);
        c.height = uint16_t(g.height);
        c.bitmap = host.MemAlloc(uint16_t(bits.size()));
        ASSERT_FALSE(c.bitmap.IsNull());
        ASSERT_TRUE(host.mem().Write(c.bitmap, bits));
        // The cursor stays on the page; the glyph's offsets take it past the edges.
        int cx = std::clamp(g.x, 0, 1679), cy = std::max(g.y, 0);
        c.left = int16_t(g.x - cx);
        c.top = int16_t(cy - g.y);
        page.SetXY({cx, 1}, {cy, 1});
        ASSERT_EQ(page.PutChar(c), 1);
        host.MemFree(c.bitmap);
        for (int r = 0; r < g.height; ++r)
          for (int i = 0; i < 8 * g.width_bytes; ++i) {
            int x = g.x + i, y = g.y + r;
            if ((bits[size_t(r * g.width_bytes + i / 8)] >> (7 - i % 8) & 1) && x >= 0 &&
                x < lzr::kRowDots && y < lzr::kPageRows)
              model[size_t(y) * lzr::kRowBytes + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
          }
      }
      ASSERT_EQ(page.GetImageInit(), 1);
      for (uint16_t y = 0; y < page.ImageRows(); ++y) {
        lzr::FarPtr row;
        uint16_t length = 0;
        ASSERT_EQ(page.GetImageLine(row, length), 1);
        std::vector<uint8_t> got(lzr::kRowBytes, 0);
        if (length != 0) {
          ASSERT_TRUE(host.mem().Read(row, got));
        }
        std::vector<uint8_t> want(model.begin() + ptrdiff_t(y) * lzr::kRowBytes,
                                  model.begin() + ptrdiff_t(y + 1) * lzr::kRowBytes);
        ASSERT_EQ(got, want) << "row " << y;
      }
    });
  }
}

}  // namespace
}  // namespace lzr_test

namespace lzr_test {
namespace {

TEST(Page, LineFeedsPastTheBottomMarginStartANewPageOnlyWithPerforationSkip) {
  std::string lines;
  for (int i = 0; i < 61; ++i) lines += "x\r\n";
  struct Case {
    const char* setup;
    size_t pages;
  };
  // 60 lines fit between the default margins; the 61st line feed ends the page.
  const Case cases[] = {{"", 2}, {"\033&l0L", 1}};
  for (const Case& c : cases) {
    Outcome run = Convert(std::string(c.setup) + lines);
    EXPECT_EQ(ReadDcx(run.dcx).size(), c.pages) << c.setup;
  }
}

// --- text

TEST(Text, ResidentTypefacesSelectedByAttributesPrintWhereTheTextIs) {
  struct Case {
    const char* select;  // ESC (s parameters
    const char* text;
  };
  const Case cases[] = {
      {"0p10h12v0s0b4099T", "WWWWWWWWWW"},  // 0: fixed pitch, 10 per inch
      {"0p10h12v0s0b4099T", "iiiiiiiiii"},  // 1
      {"1p12v0s0b4101T", "WWWWWWWWWW"},     // 2: proportional serif
      {"1p12v0s0b4101T", "iiiiiiiiii"},     // 3
      {"1p24v0s0b4101T", "HHHH"},           // 4: 24 points
      {"1p24v0s3b4101T", "HHHH"},           // 5: bold
      {"1p10v1s0b4148T", "HHHH"},           // 6: sans italic, 10 points
  };
  std::string pcl = "\033E";
  for (size_t i = 0; i < std::size(cases); ++i)
    pcl += "\033*p300x" + std::to_string(300 + 150 * i) + "Y\033(8U\033(s" + cases[i].select +
           cases[i].text;
  Outcome run = Convert(pcl + "\f", {"-Wwidths.sft"});
  ASSERT_EQ(run.result.exit_code, 0);
  std::vector<Bitmap> pages = ReadDcx(run.dcx);
  ASSERT_EQ(pages.size(), 1u);
  const Bitmap& p = pages[0];
  std::vector<Box> box;
  std::vector<int> ink;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The baseline is at 68 + (300 + 150 i) x 2/3; nothing but this line in its band.
    int base = 268 + 100 * int(i);
    box.push_back(Extent(p, 0, base - 80, 1680, base + 20));
    ink.push_back(CountBlack(p, 0, base - 80, 1680, base + 20));
    EXPECT_GT(ink.back(), 50) << i;
    EXPECT_NEAR(box.back().x0, 240, 4) << i;  // x = 40 + 300 x 2/3, less a side bearing
    EXPECT_LE(box.back().y1, base + 1) << i;  // no descenders in these texts
    EXPECT_GE(box.back().y1, base - 1) << i;
  }
  // Fixed pitch: ten characters take an inch whatever they are.
  EXPECT_NEAR(box[0].x1, 240 + 200, 6);
  EXPECT_NEAR(box[1].x1, 240 + 190, 10);
  // Proportional: narrow letters take far less room than wide ones.
  EXPECT_LT(box[3].x1 - box[3].x0, (box[2].x1 - box[2].x0) / 2);
  // Cap heights scale with the point size; bold carries more ink.
  int h24 = box[4].y1 - box[4].y0, h10 = box[6].y1 - box[6].y0;
  EXPECT_NEAR(h24, 44, 6);
  EXPECT_NEAR(h10, 18, 4);
  EXPECT_GT(ink[5], ink[4] * 5 / 4);
}

TEST(Text, SoftFontGlyphsPrintAndAreNeverStale) {
  using lzr::testing::CharDescriptor;
  using lzr::testing::FontDescriptor;
  auto download = [](int code, const std::vector<uint8_t>& bits) {
    std::vector<uint8_t> d = CharDescriptor(1, 24, 30, bits, 0, 30, 120);
    return "\033*c" + std::to_string(code) + "E\033(s" + std::to_string(d.size()) + "W" +
           std::string(d.begin(), d.end());
  };
  std::vector<uint8_t> solid(3 * 30, 0xFF), line(3 * 30, 0);
  std::fill_n(line.begin(), 3, 0xFF);
  std::vector<uint8_t> header = FontDescriptor({});
  lzr::testing::FontSpec taller;
  taller.height = 400;
  taller.name = "Other Font 20   ";
  std::vector<uint8_t> other = FontDescriptor(taller);
  std::string pcl = "\033E\033*c5D\033)s64W" + std::string(header.begin(), header.end()) +
                    download('A', solid) + download('B', line) + "\033(5X" +
                    "\033*p300x300YAB" +            // A: a block, B: one bar
                    "\033*p600x300YA" +             // the block again, now cached
                    download('C', line) +           // the store's buffer changes
                    "\033*c6D\033)s64W" + std::string(other.begin(), other.end()) +
                    download('A', line) +           // font 6 downloaded but not selected
                    "\033*p750x300YA" +             // still the block
                    "\033*c5D\033*c2F\033*p900x300YA" +  // font 5 deleted: the typeface's A
                    "\033(6X\033*p1200x300YA\f";             // font 6 got its own A
  Outcome run = Convert(pcl);
  ASSERT_EQ(run.result.exit_code, 0);
  std::vector<Bitmap> pages = ReadDcx(run.dcx);
  ASSERT_EQ(pages.size(), 1u);
  const Bitmap& p = pages[0];
  // 24 x 30 dots at 300 dpi are 16 x 20 page dots above the baseline at 268.
  for (int x : {240, 440, 540}) {
    Box a = Extent(p, x - 10, 200, x + 18, 290);
    EXPECT_EQ(a.x0, x) << x;
    EXPECT_NEAR(a.x1 - a.x0 + 1, 16, 1) << x;
    EXPECT_NEAR(a.y1, 267, 1) << x;
    EXPECT_NEAR(a.y1 - a.y0 + 1, 20, 1) << x;
    EXPECT_GT(CountBlack(p, x, a.y0, x + 16, a.y1 + 1), 16 * 20 * 9 / 10) << x;
  }
  // B follows A by the font's escapement (120 quarter dots = 30 dots at 300 dpi = 20).
  Box b = Extent(p, 258, 200, 300, 290);
  EXPECT_EQ(b.x0, 260);
  EXPECT_NEAR(b.y1 - b.y0 + 1, 1, 1);
  Box bar = Extent(p, 820, 200, 900, 290);
  EXPECT_EQ(bar.x0, 840);
  EXPECT_NEAR(bar.y1 - bar.y0 + 1, 1, 1);
  int typeface_a = CountBlack(p, 620, 200, 700, 290);
  EXPECT_GT(typeface_a, 20);
  EXPECT_LT(typeface_a, 16 * 20 * 3 / 4);
}

// Two downloaded fonts of the same attributes (as a TeX driver makes them): the one named
// by ESC (#X prints, even when a reset left a re-selection pending.
TEST(Text, SoftFontNamedByIdPrintsAmongFontsOfTheSameAttributes) {
  using lzr::testing::CharDescriptor;
  using lzr::testing::FontDescriptor;
  auto font = [](int id, const char* name, const std::vector<uint8_t>& bits) {
    lzr::testing::FontSpec s;
    s.name = name;
    std::vector<uint8_t> h = FontDescriptor(s), c = CharDescriptor(1, 24, 30, bits, 0, 30, 120);
    return "\033*c" + std::to_string(id) + "D\033)s64W" + std::string(h.begin(), h.end()) +
           "\033*c65E\033(s" + std::to_string(c.size()) + "W" + std::string(c.begin(), c.end());
  };
  std::vector<uint8_t> solid(3 * 30, 0xFF), bar(3 * 30, 0);
  std::fill_n(bar.begin(), 3, 0xFF);
  const std::string fonts = font(5, "Solid Font      ", solid) + font(6, "Bar Font        ", bar);
  struct Case {
    const char* after_reset;  // before the downloads
    const char* select;
    bool block;
  };
  const Case cases[] = {
      {"", "\033(5X", true},          // the reset's re-selection still pending
      {"\033&aL", "\033(5X", true},   // a movement did the re-selection first
      {"", "\033(6X", false},
  };
  for (const Case& c : cases) {
    Outcome run = Convert("\033E" + std::string(c.after_reset) + fonts + c.select +
                          "\033*p300x300YA\f");
    ASSERT_EQ(run.result.exit_code, 0);
    std::vector<Bitmap> pages = ReadDcx(run.dcx);
    ASSERT_EQ(pages.size(), 1u);
    int ink = CountBlack(pages[0], 230, 200, 270, 290);
    if (c.block) EXPECT_GT(ink, 16 * 20 * 9 / 10) << c.select << " after " << c.after_reset;
    else EXPECT_LT(ink, 16 * 2) << c.select;
  }
}

// --- raster graphics

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += char(v);
  return s;
}

std::string RasterRow(const std::string& data) {
  return "\033*b" + std::to_string(data.size()) + "W" + data;
}

TEST(Raster, FourMethodsGiveTheSameBits) {
  // Rows FF 00 F0 0F AA and FF FF F0 0F AA in each method (odd bytes and no-ops included).
  const std::pair<int, std::string> methods[] = {
      {0, RasterRow(Bytes({0xFF, 0x00, 0xF0, 0x0F, 0xAA})) +
              RasterRow(Bytes({0xFF, 0xFF, 0xF0, 0x0F, 0xAA}))},
      {1, RasterRow(Bytes({0, 0xFF, 0, 0x00, 0, 0xF0, 0, 0x0F, 0, 0xAA})) +
              RasterRow(Bytes({1, 0xFF, 0, 0xF0, 0, 0x0F, 0, 0xAA, 0x77}))},
      {2, RasterRow(Bytes({4, 0xFF, 0x00, 0xF0, 0x0F, 0xAA})) +
              RasterRow(Bytes({0xFF, 0xFF, 0x80, 2, 0xF0, 0x0F, 0xAA}))},
      {3, RasterRow(Bytes({0x80, 0xFF, 0x00, 0xF0, 0x0F, 0xAA})) + RasterRow(Bytes({0x01, 0xFF}))},
  };
  std::vector<Bitmap> first;
  for (const auto& [method, rows] : methods) {
    Outcome run = Convert("\033E\033*p300x300Y\033*t300R\033*r1A\033*b" + std::to_string(method) +
                          "M" + rows + "\033*rB\f");
    ASSERT_EQ(run.result.exit_code, 0) << method;
    std::vector<Bitmap> pages = ReadDcx(run.dcx);
    ASSERT_EQ(pages.size(), 1u) << method;
    // 40 raster dots at 300 dpi: 27 page dots from x 240; two 300-dpi rows: about 1.3 dots.
    Box b = Extent(pages[0], 0, 0, 1680, 2168);
    EXPECT_EQ(b.x0, 240) << method;
    EXPECT_NEAR(b.x1, 240 + 26, 1) << method;
    EXPECT_NEAR(b.y0, 268, 1) << method;
    EXPECT_LE(b.y1 - b.y0, 2) << method;
    if (first.empty()) first = pages;
    else EXPECT_TRUE(pages[0].dots == first[0].dots) << method;
  }
}

TEST(Raster, ResolutionsScaleOntoThePage) {
  struct Case {
    int dpi, bytes, rows;
  };
  const Case cases[] = {{300, 3, 30}, {150, 3, 30}, {100, 3, 30}, {75, 3, 30}, {300, 300, 3}};
  for (const Case& c : cases) {
    std::string pcl = "\033E\033*p300x300Y\033*t" + std::to_string(c.dpi) + "R\033*r1A";
    for (int r = 0; r < c.rows; ++r) pcl += RasterRow(std::string(size_t(c.bytes), '\xFF'));
    Outcome run = Convert(pcl + "\033*rB\f");
    ASSERT_EQ(run.result.exit_code, 0) << c.dpi;
    std::vector<Bitmap> pages = ReadDcx(run.dcx);
    ASSERT_EQ(pages.size(), 1u);
    const Bitmap& p = pages[0];
    Box b = Extent(p, 0, 0, 1680, 2168);
    int wide = std::min(c.bytes * 8 * 200 / c.dpi, 1680 - 240);  // cut at the right edge
    int high = c.rows * 200 / c.dpi;
    EXPECT_EQ(b.x0, 240) << c.dpi;
    EXPECT_NEAR(b.x1 - b.x0 + 1, wide, 1) << c.dpi;
    EXPECT_NEAR(b.y0, 268, 1) << c.dpi;
    EXPECT_NEAR(b.y1 - b.y0 + 1, high, 1) << c.dpi;
    EXPECT_NEAR(CountBlack(p, 240, 268, 240 + wide, 268 + high), wide * high, wide + high) << c.dpi;
    // Nothing wraps to the left.
    EXPECT_EQ(CountBlack(p, 0, 0, 239, 2168), 0) << c.dpi;
  }
}

// The resampling rule one dot at a time: at 300 dpi (res 1) three raster dots make two page
// dots, a raster step k with k mod 3 = 0 sharing its page dot with the next; at 300 / res
// dpi each page dot step k shows the next raster dot, or the one before again when k is a
// repeating step (the row's first dot is always a new one).
std::vector<uint8_t> ResampleDotByDot(const lzr::RasterSeed& seed, uint8_t res, int64_t k) {
  std::vector<uint8_t> out(210, 0);
  auto mod = [](int64_t a, int64_t m) { return ((a % m) + m) % m; };
  auto bit = [&](size_t i) { return i < seed.size() * 8 && (seed[i / 8] >> (7 - i % 8)) & 1; };
  auto put = [&](uint32_t o, bool b) {
    if (b && o < 1680) out[o / 8] = uint8_t(out[o / 8] | (0x80 >> (o % 8)));
  };
  if (res == 1) {
    for (uint32_t i = 0, o = 0; i < seed.size() * 8; ++i, ++k) {
      put(o, bit(i));
      if (mod(k, 3) != 0) ++o;
    }
    return out;
  }
  for (uint32_t o = 0, i = 0; o < 1680; ++o, ++k) {
    bool repeat = res == 2 ? mod(k, 4) == 3 : res == 3 ? mod(k, 2) == 1 : (0xDA >> mod(k, 8)) & 1;
    if (!repeat || i == 0) ++i;
    put(o, bit(i - 1));
  }
  return out;
}

// The row resampled as the rule has it, bytes and length.
void ExpectTheRule(const lzr::RasterSeed& seed, uint8_t res, int64_t k) {
  std::vector<uint8_t> want = ResampleDotByDot(seed, res, k);
  uint8_t got[210];
  uint16_t len = lzr::ResampleRasterRow(seed, res, k, got);
  size_t want_len = want.size();
  while (want_len > 0 && want[want_len - 1] == 0) --want_len;
  ASSERT_EQ(len, want_len) << int(res) << " " << k;
  ASSERT_TRUE(std::equal(want.begin(), want.end(), got)) << int(res) << " " << k;
}

TEST(Raster, ResamplingMatchesTheRuleDotByDot) {
  std::mt19937 rng(7);
  for (uint8_t res = 1; res <= 4; ++res)
    for (int64_t k : {0, 1, 2, 3, 4, 5, 6, 7, -1, -5, 1001}) {
      for (int trial = 0; trial < 20; ++trial) {
        lzr::RasterSeed seed{};
        // Rows of every length, some reaching past the page, with runs and single dots.
        size_t n = rng() % seed.size();
        for (size_t i = 0; i < n; ++i) seed[i] = rng() % 3 == 0 ? 0xFF : uint8_t(rng() & rng());
        ASSERT_NO_FATAL_FAILURE(ExpectTheRule(seed, res, k)) << trial;
      }
    }
}

// White stretches are skipped in blocks: the dots on either side of one, and a dot that a
// group hands to the next across it, stay where the rule puts them.
TEST(Raster, WhiteStretchesKeepTheDotsBesideThem) {
  std::mt19937 rng(11);
  for (uint8_t res = 1; res <= 4; ++res)
    for (int64_t k : {0, 1, 2, 5}) {
      for (int trial = 0; trial < 40; ++trial) {
        lzr::RasterSeed seed{};
        size_t i = 0;
        while (i < seed.size()) {
          size_t ink = rng() % 5, white = 20 + rng() % 40;
          for (size_t j = 0; j < ink && i < seed.size(); ++j)
            seed[i++] = trial % 2 ? 0x01 : uint8_t(rng() | 0x81);  // the last dot set
          i += white;
        }
        ASSERT_NO_FATAL_FAILURE(ExpectTheRule(seed, res, k)) << trial;
      }
    }
}

TEST(Raster, MalformedRowsStayInTheSeedRow) {
  struct Case {
    uint8_t method;
    std::string data;
    std::vector<uint8_t> begins;
  };
  const Case cases[] = {
      {2, Bytes({0xFE, 0xAA}), {0xAA, 0xAA, 0xAA, 0}},
      {1, Bytes({2, 0xFF, 0, 0x0F, 0x55}), {0xFF, 0xFF, 0xFF, 0x0F, 0}},
      {1, std::string(4, '\xFF'), {0xFF, 0xFF}},              // runs past the row: cut
      {2, Bytes({0x7F, 1, 2}), {1, 2, 0}},                    // copy count past the data
      {2, Bytes({0x81}), {0}},                                // repeat with no byte
      {3, Bytes({0xFF}) + std::string(3, '\xFF') + Bytes({0xE0, 9}), {0}},  // offset past the row
      {3, Bytes({0xE0, 1, 2}), {1, 2, 0}},                    // fewer bytes than the command says
  };
  for (const Case& c : cases) {
    lzr::RasterSeed seed{};
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.data.data());
    lzr::DecodeRasterRow(c.method, std::span<const uint8_t>(bytes, c.data.size()), seed);
    EXPECT_TRUE(std::equal(c.begins.begin(), c.begins.end(), seed.begin())) << int(c.method);
  }
  // A delta row replaces bytes of the row before it.
  lzr::RasterSeed seed{};
  const uint8_t first[] = {1, 2, 3, 4}, delta[] = {0x20, 0xFF, 0xFF};
  lzr::DecodeRasterRow(0, first, seed);
  lzr::DecodeRasterRow(3, delta, seed);
  EXPECT_EQ(seed[0], 0xFF);
  EXPECT_EQ(seed[1], 0xFF);
  EXPECT_EQ(seed[2], 3);
  EXPECT_EQ(seed[3], 4);
}

// --- macros

TEST(Macro, DefinedCalledExecutedAndOverlaid) {
  const std::string box = "\033*c30a30b0P";  // 20 x 20 dots, drawn one taller
  const std::string mark = "\033*c6a6b0P";   // 4 x 4
  const std::string pcl =
      "\033E"
      "\033&f7y0X" + box + "\033&a20L\033&f10y1X"    // 7: a box, then a left margin of 20
      "\033&f8y0X\033*p0x0Y" + box + "\033&f1X"      // 8: a box at the top left
      "\033&f8y4X"                                  // 8 runs at every page end
      "\033*p300x300Y\033&f7y3X"                    // call: the margin is put back
      "\033*p600Y\r" + mark +
      "\033*p300x900Y\033&f7y2X"                    // execute: the margin stays
      "\033*p1200Y\r" + mark + "\f"
      "\033*p300x300Y" + mark + "\f"
      "\033&f5X\033&f7y8X\033*p300x300Y\033&f7y3X" + mark + "\f"  // no overlay, 7 gone
      "\033&f8y4X\033*p300x300Y" + mark;            // the last page ends with the input
  Outcome run = Convert(pcl);
  ASSERT_EQ(run.result.exit_code, 0);
  std::vector<Bitmap> pages = ReadDcx(run.dcx);
  ASSERT_EQ(pages.size(), 4u);
  auto at = [](const Bitmap& p, int x, int y, int w, int h) {
    Box b = Extent(p, x - 10, y - 10, x + w + 10, y + h + 10);
    return b.x0 == x && b.y0 == y && b.x1 == x + w - 1 && b.y1 == y + h - 1 &&
           CountBlack(p, x, y, x + w, y + h) == w * h;
  };
  const Bitmap& p1 = pages[0];
  EXPECT_TRUE(at(p1, 240, 268, 20, 21));  // the call's box at the cursor
  EXPECT_TRUE(at(p1, 40, 468, 4, 5));     // then CR to the left margin as it was
  EXPECT_TRUE(at(p1, 240, 668, 20, 21));  // the execution's box
  EXPECT_TRUE(at(p1, 440, 868, 4, 5));    // CR to the macro's margin: 40 + 20 columns
  for (int i : {0, 1, 3}) EXPECT_TRUE(at(pages[i], 40, 68, 20, 21)) << i;  // the overlay
  const Bitmap& p3 = pages[2];
  EXPECT_EQ(CountBlack(p3, 0, 0, 1680, 2168), 4 * 5);
  EXPECT_TRUE(at(p3, 240, 268, 4, 5));
  EXPECT_TRUE(at(pages[3], 240, 268, 4, 5));
}

TEST(Macro, DefinitionsEndOnlyAtTheirEndAndSelfCallsStop) {
  // ESC &f10Y inside a definition is data; a definition longer than the flush size holds.
  std::string body = "\033&f10Y" + std::string(1200, '\0') + "\033*c30a30b0P";
  Outcome run = Convert("\033&f3y0X" + body + "\033&f1X\033*p300x300Y\033&f3y2X\f");
  ASSERT_EQ(run.result.exit_code, 0);
  std::vector<Bitmap> pages = ReadDcx(run.dcx);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(CountBlack(pages[0], 0, 0, 1680, 2168), 20 * 21);
  // A macro that calls itself meets the nesting limit of redirected input.
  Outcome self = Convert("\033&f9y0X\033*c3a3b0P\033&f9y3X\033&f1X\033&f9y3X\f");
  EXPECT_EQ(self.result.exit_code, 80);
}

TEST(Macro, ParametersAfterALowerCaseCallGoOnAfterTheMacro) {
  // Two macros called in one group: the second call and the cursor push after the first
  // macro's end still count.
  const std::string pcl =
      "\033&f1y0X\033*c30a30b0P\033&f1X"
      "\033&f2y0X\033*p+300X\033*c6a6b0P\033&f1X"
      "\033*p300x300Y\033&f1y2x2y2x0S\033*p900x900Y\033&f1S\033*c6a6b0P\f";
  Outcome run = Convert(pcl);
  ASSERT_EQ(run.result.exit_code, 0);
  std::vector<Bitmap> pages = ReadDcx(run.dcx);
  ASSERT_EQ(pages.size(), 1u);
  const Bitmap& p = pages[0];
  EXPECT_EQ(CountBlack(p, 230, 258, 270, 300), 20 * 21);  // macro 1 at the cursor
  EXPECT_EQ(CountBlack(p, 430, 258, 450, 280), 4 * 5);    // macro 2, 300 dots on
  EXPECT_EQ(CountBlack(p, 0, 0, 1680, 2168), 20 * 21 + 4 * 5);  // the pop went back there
}

TEST(Macro, PermanentMacrosOutliveTheTemporaryOnesAndTheJob) {
  LzrPc t(Tag());
  const std::string box = "\033*c30a30b0P";
  t.Write("IN.PCL", "\033&f1y0X" + box + "\033&f1X\033&f2y0X" + box + "\033&f1X"
                    "\033&f2y10X\033&f7X"                           // 1 goes, 2 stays
                    "\033*p300x300Y\033&f1y2X\033*p600x300Y\033&f2y2X\f");
  lzr::JobResult res;
  t.RunInProgram([&](Host& host) {
    res = lzr::KMTfaxProcess(host, {"C:\\lzrfonts", "-@C:\\x.cfg", "C:\\IN.PCL", "C:\\OUT.DCX"},
                             {});
  });
  ASSERT_EQ(res.exit_code, 0);
  std::vector<Bitmap> pages = ReadDcx(t.Read("OUT.DCX"));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(CountBlack(pages[0], 0, 0, 1680, 2168), 20 * 21);
  EXPECT_EQ(Extent(pages[0], 0, 0, 1680, 2168).x0, 440);
  EXPECT_FALSE(t.Exists("LZRFONTS\\~ID00001.MAC"));
  ASSERT_TRUE(t.Exists("LZRFONTS\\~ID00002.MAC"));
  EXPECT_EQ(t.Read("LZRFONTS\\~ID00002.MAC"), box);
}

TEST(Macro, AJobThatFailsInsideAMacroLeavesNoMacroFile) {
  // The self-call stops at the nesting limit while the macro's files are still read.
  LzrPc t(Tag());
  t.Write("IN.PCL", "\033&f9y0X\033*c3a3b0P\033&f9y3X\033&f1X\033&f9y3X\f");
  lzr::JobResult res;
  t.RunInProgram([&](Host& host) {
    res = lzr::KMTfaxProcess(host, {"C:\\lzrfonts", "-@C:\\x.cfg", "C:\\IN.PCL", "C:\\OUT.DCX"},
                             {});
  });
  EXPECT_EQ(res.exit_code, 80);
  EXPECT_FALSE(t.Exists("LZRFONTS\\~ID00009.MAC"));
  EXPECT_FALSE(t.Exists("OUT.DCX"));
}

// The disk as a job killed at its last progress call leaves it: the list names the job's
// temporary macro and soft font, and clearing the list removes them but never a permanent
// macro, of this job or an earlier one.
TEST(TempFiles, WhatAKilledJobLeftGoesAndPermanentMacrosStay) {
  namespace fs = std::filesystem;
  LzrPc t(Tag());
  std::vector<uint8_t> header = lzr::testing::FontDescriptor({});
  const std::string box = "\033*c30a30b0P";
  t.Write("IN.PCL", "\033&f1y0X" + box + "\033&f1X\033&f2y0X" + box + "\033&f1X\033&f2y10X" +
                        "\033*c5D\033)s64W" + std::string(header.begin(), header.end()) +
                        std::string(100, ' ') + "\f");
  t.Write("LZRFONTS\\~ID00003.MAC", box);  // an earlier job's permanent macro
  std::map<fs::path, std::string> at_kill;
  auto snapshot = [&] {
    at_kill.clear();
    for (const auto& e : fs::recursive_directory_iterator(t.root / "C"))
      if (e.is_regular_file() && e.path().extension() != ".LIB") {
        fs::path rel = fs::relative(e.path(), t.root / "C");
        at_kill[rel] = t.Read(rel.string());
      }
  };
  auto with_list = [](Host& host) { host.temp_list = "C:\\LZRTEMP.LST"; };
  t.RunInProgram([&](Host& host) {
    with_list(host);
    host.progress = [&](uint16_t) {
      snapshot();
      return false;
    };
    lzr::KMTfaxProcess(host, {"C:\\lzrfonts", "-@C:\\x.cfg", "C:\\IN.PCL", "C:\\OUT.DCX", "-St"},
                       {});
  });
  std::vector<std::string> temporary;
  for (const auto& [name, bytes] : at_kill) {
    t.Write(name.string(), bytes);
    std::string n = name.filename().string();
    if (n.rfind("~ID", 0) == 0 && n != "~ID00002.MAC" && n != "~ID00003.MAC")
      temporary.push_back(n);
  }
  ASSERT_TRUE(at_kill.count("LZRTEMP.LST"));
  EXPECT_EQ(temporary, (std::vector<std::string>{"~ID00001.MAC", "~ID00005.SFT"}));

  t.RunInProgram([&](Host& host) {
    with_list(host);
    lzr::ClearTemporaryFiles(host);
  });
  for (const std::string& n : temporary) EXPECT_FALSE(t.Exists("LZRFONTS\\" + n)) << n;
  EXPECT_EQ(t.Read("LZRFONTS\\~ID00002.MAC"), box);
  EXPECT_EQ(t.Read("LZRFONTS\\~ID00003.MAC"), box);
  EXPECT_TRUE(t.Exists("LZRFONTS\\WIDTHS.SFT"));
  EXPECT_FALSE(t.Exists("LZRTEMP.LST"));
}

}  // namespace
}  // namespace lzr_test
