// PRTCONV run from the shell of a simulated PC: help, command-line errors, the progress box,
// Ctrl-Break, the loader's failures and the exit codes of every class of status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "convert/prtconv.h"
#include "platform/console/screen.h"
#include "tests/convert/fixture.h"
#include "tests/convert/test_overlay.h"

namespace convert_test {
namespace {

namespace fs = std::filesystem;

// PrintsTheHelpText glues this in front of the help text, so the banner's last CR LF must be
// followed at once by the first help line.
constexpr const char* kBanner =
    "\r\nPRTCONV    V1.41\r\nCopyright (c) Telverine.  All rights reserved.\r\n";

TEST(PrtconvRun, PrintsTheHelpText) {
  ConvertPc t;
  EXPECT_EQ(t.Run("PRTCONV /?"), 135);
  // Lines end in CR LF, but each new paragraph opens with a bare LF. The comparison is byte for
  // byte, so both kinds must stay as they are.
  const std::string help =
      "LZR LaserJet III emulation software\r\n"
      "Emulation software copyright (c) Telverine.\r\n"
      "\n   PRTCONV infile[.ext] [dcxfile[.ext]] /<type> [/P] [/S] [/O]  [ ] = optional\r\n"
      "\n   infile   Print file to be converted to DCX (or PCX) format.\r\n"
      "            Can include a pathname.\r\n"
      "\n   dcxfile  DCX (or PCX) file created by IMGOUT.  The default is the\r\n"
      "            \"infile\" filename with the extension .DCX (or .PCX), placed in\r\n"
      "            the \"infile\" drive and directory.\r\n"
      "\n   .ext     The file's extension.\r\n"
      "\n   /<type>  Emulation type (required): /E = DOTEMU FX-85,\r\n"
      "            /H = LZR LaserJet III, /A = ASCII, /C = Compressed ASCII\r\n"
      "\n   /P       Produces a file in PCX (rather than DCX) format.\r\n"
      "   /S       Suppresses screen displays, including error messages.  Use\r\n"
      "            when executing PRTCONV from programs that check the return code.\r\n"
      "   /O       Overrides errors so conversion continues regardless of the\r\n"
      "            number of command errors in \"infile\".\r\n";
  EXPECT_NE(t.pc->console_output().find(std::string(kBanner) + help), std::string::npos)
      << t.pc->console_output();
  // Help ends the run before an overlay is called.
  EXPECT_EQ(LastSeen().calls, 0);
}

// The names are sorted because a directory iterator gives them in no fixed order, and two listings
// are compared with each other. Subfolders are listed by name but not entered.
std::vector<std::string> Listing(const ConvertPc& t) {
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(t.root.path / "C"))
    files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  return files;
}

// Each case gets a PC of its own, so nothing one command line leaves behind can reach the next.
// Besides the exit code and text, the input must be unchanged and no file may have appeared or
// gone.
TEST(PrtconvRun, RefusesBadCommandLinesAndKeepsTheInput) {
  struct Case {
    const char* line;
    int code;
    const char* text;
  };
  // The first case has eleven options, /E and ten /O, one more than the limit of 10. The long
  // output name has 82 letters before its extension.
  const Case cases[] = {
      {"PRTCONV IN.PRN /E /O /O /O /O /O /O /O /O /O /O", 133,
       "Too many command line options (maximum 10) specified.\r\n\n"},
      {"PRTCONV IN.PRN /E /X", 130,
       "Syntax error or invalid command line option specified.\r\n"
       "(Type 'PRTCONV /help' for more info).\r\n\n"},
      {"PRTCONV /E", 128, "No input file specified.  (Type 'PRTCONV /help' for more info).\r\n\n"},
      {"PRTCONV IN.PRN", 131,
       "No emulation type specified.  (Type 'PRTCONV /help' for more info).\r\n\n"},
      {"PRTCONV IN.PRN /A /C", 132,
       "More than one emulation type specified.  (Type 'PRTCONV /help' for more info).\r\n\n"},
      {"PRTCONV IN.PRN A B /E", 134,
       "Too many files (maximum 2) specified.  (Type 'PRTCONV /help' for more info).\r\n\n"},
      // The same file by its name, another spelling and a hard link under another name.
      {"PRTCONV IN.PRN IN.PRN /E", 129, "Input and output files must have different names.\r\n\n"},
      {"PRTCONV IN.PRN .\\in.prn /E", 129, "Input and output files must have different names.\r\n\n"},
      {"PRTCONV IN.PRN LINK.PRN /E", 129, "Input and output files must have different names.\r\n\n"},
      // Errors shown under /S too.
      {"PRTCONV IN.PRN /E /S /X", 130, "Syntax error or invalid command line option specified."},
      // Failures the overlay reports, with the converter's hints.
      {"PRTCONV NONE.PRN /E", 1,
       "Error opening input file 'NONE.PRN'.  Check that you entered the correct filename."},
      // A name longer than a DOS path reaches the overlay whole.
      {"PRTCONV IN.PRN D\\ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZ"
       "ABCD.DCX /E", 2,
       "Error creating output file 'D\\ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZ"
       "ABCDEFGHIJKLMNOPQRSTUVWXYZABCD.DCX'."},
      {"PRTCONV IN.PRN NODIR\\OUT.DCX /E", 2,
       "Error creating output file 'NODIR\\OUT.DCX'.  Check that you entered the correct "
       "filename."},
  };
  for (const Case& c : cases) {
    ConvertPc t;
    // The link is a second directory entry for the same file, so comparing names alone would not
    // catch LINK.PRN as the input.
    fs::create_hard_link(t.root.C("IN.PRN"), t.root.C("LINK.PRN"));
    t.pc->Boot();
    // Taken after Boot and the hard link, so that a difference can only come from the command line
    // under test.
    std::vector<std::string> before = Listing(t);
    EXPECT_EQ(t.Run(c.line), c.code) << c.line;
    // A text that holds CR LF also checks the line ends and is sought in the raw output. One
    // without may have been wrapped on the screen at any blank, so it is sought in the joined
    // output.
    std::string out = std::string(c.text).find("\r\n") == std::string::npos
                          ? t.Joined() : t.pc->console_output();
    EXPECT_NE(out.find(c.text), std::string::npos) << c.line << "\n" << out;
    EXPECT_EQ(t.root.Read("IN.PRN"), ConvertPc::kInput) << c.line;
    EXPECT_EQ(Listing(t), before) << c.line;
  }
}

// With no output name given, /P turns the default IN.DCX into IN.PCX and also reaches the overlay
// as -Opcx.
TEST(PrtconvRun, HandsTheOverlayItsRequest) {
  ConvertPc t;
  EXPECT_EQ(t.Run("PRTCONV IN.PRN /H /P /O /*-Xy"), 0);
  const TestOverlaySeen& s = LastSeen();
  EXPECT_EQ(s.calls, 1);
  EXPECT_EQ(s.args, (std::vector<std::string>{"lzr.ovl", "C:\\", "IN.PRN", "IN.PCX"}));
  EXPECT_EQ(s.options, (std::vector<std::string>{"-Xy", "/O", "-Opcx"}));
  EXPECT_TRUE(s.spare_slots_empty);
  // The arena starts behind the overlay's declared image.
  EXPECT_EQ(s.arena_start, s.load_segment + 0x40);
  EXPECT_GT(s.arena_end, s.arena_start);
  EXPECT_TRUE(fs::exists(t.root.C("IN.PCX")));
}

// The row stays -1 when no box is on the screen.
struct BoxAt {
  int text_row = -1;
};

// The box is found by its text, which stands one row below the top edge; the bar is two rows below
// the text.
BoxAt FindBox(const platform::console::Screen& s) {
  BoxAt b;
  for (int row = 0; row < s.rows; ++row)
    if (s.RowText(row).find("DOTEMU conversion in progress. Converting page:") != std::string::npos)
      b.text_row = row;
  return b;
}

// The overlay calls on_step right after each progress call, so the screen read there already shows
// that step.
TEST(PrtconvRun, ShowsProgressInTheBox) {
  ConvertPc t;
  struct Shot {
    std::string page;
    int cells = 0;
    uint8_t frame = 0;
  };
  std::vector<Shot> shots;
  int box_row = -1;
  LastSeen().on_step = [&](int step) {
    // Only the last step of a page is looked at. There step is 4 * page of 404 steps, so the
    // percent comes to page * 100 / 101.
    if (step % kStepsPerPage != 0) return;
    platform::console::Screen s = platform::console::ReadScreen(t.pc->machine(), t.pc->bios().video());
    BoxAt b = FindBox(s);
    // A fatal assertion leaves just this callback, not the test. The run goes on, and the shot
    // that was not stored shows up in the size check below.
    ASSERT_GE(b.text_row, 0);
    box_row = b.text_row - 1;
    Shot shot;
    shot.page = {char(s.at(b.text_row, 60).ch), char(s.at(b.text_row, 61).ch)};
    // The bar has 50 cells, columns 13 to 62, each worth two percent. Column 64 is the frame.
    for (int col = 13; col < 63 && s.at(b.text_row + 2, col).ch == 0xB2; ++col) ++shot.cells;
    shot.frame = s.at(b.text_row + 2, 64).ch;
    shots.push_back(shot);
  };
  EXPECT_EQ(t.Run("PRTCONV IN.PRN /E /*pages=101"), 0);
  ASSERT_EQ(shots.size(), 101u);
  // These pages cover the blank in front of one digit, the change to two digits and the wrap at
  // 100.
  for (int page : {1, 2, 9, 10, 12, 99, 100, 101}) {
    const Shot& s = shots[size_t(page - 1)];
    // The box has two columns for the page and shows it modulo 100: 9 gives " 9", 100 gives "00"
    // and 101 gives "01".
    std::string digits = std::to_string(page % 100);
    std::string want = page < 10 ? " " + digits : (digits.size() < 2 ? "0" : "") + digits;
    EXPECT_EQ(s.page, want) << page;
    // Both divisions round down: page 12 is 1200 / 101 = 11 percent and 5 cells, page 100 is 99
    // percent and 49 cells, page 101 fills all 50.
    EXPECT_EQ(s.cells, page * 100 / 101 / 2) << page;
    EXPECT_EQ(s.frame, 0xBA);
  }
  // The cursor ends below the box with its shape back.
  platform::console::Screen end = platform::console::ReadScreen(t.pc->machine(), t.pc->bios().video());
  EXPECT_FALSE(end.cursor_hidden());
  // The box is seven rows high, so its bottom edge is box_row + 6 and the first free row is
  // box_row + 7.
  EXPECT_GE(end.cursor_row, box_row + 7);
  EXPECT_EQ(end.at(box_row, 11).ch, 0xC9);
  EXPECT_EQ(end.at(box_row + 6, 64).ch, 0xBC);
}

// Unclamped, 250 percent would be 125 cells and run over the frame at column 64.
TEST(PrtconvRun, KeepsTheBarInsideItsFrame) {
  ConvertPc t;
  int cells = 0;
  uint8_t frame = 0;
  LastSeen().on_step = [&](int) {
    platform::console::Screen s = platform::console::ReadScreen(t.pc->machine(), t.pc->bios().video());
    int row = FindBox(s).text_row + 2;
    cells = 0;
    // This count goes on through column 64, unlike the one in ShowsProgressInTheBox, so that a bar
    // that is too long gives more than 50.
    for (int col = 13; col <= 64 && s.at(row, col).ch == 0xB2; ++col) ++cells;
    frame = s.at(row, 64).ch;
  };
  EXPECT_EQ(t.Run("PRTCONV IN.PRN /E /*percent=250"), 0);
  EXPECT_EQ(cells, 50);
  EXPECT_EQ(frame, 0xBA);
}

// /V selects the preview overlay. Reporting 100 percent would fill the whole bar if there were
// one, and the flag stays set once any step has shown a bar cell or the box corner.
TEST(PrtconvRun, PreviewDrawsNoBox) {
  ConvertPc t;
  bool bar = false;
  LastSeen().on_step = [&](int) {
    platform::console::Screen s = platform::console::ReadScreen(t.pc->machine(), t.pc->bios().video());
    for (const platform::console::Cell& c : s.cells) bar = bar || c.ch == 0xB2 || c.ch == 0xC9;
  };
  EXPECT_EQ(t.Run("PRTCONV IN.PRN /V /*percent=100"), 0);
  EXPECT_EQ(LastSeen().args[0], "preview.ovl");
  EXPECT_FALSE(bar);
}

// Thirty lines scroll a 25-row screen, so the cursor is at the bottom when PRTCONV starts.
// AUTOEXEC.BAT has to be written before the PC boots.
TEST(PrtconvRun, MovesTheBoxUpOnAFullScreen) {
  ConvertPc t;
  std::string autoexec = "@ECHO OFF\r\n";
  for (int i = 0; i < 30; ++i) autoexec += "ECHO line " + std::to_string(i) + "\r\n";
  t.root.Write("AUTOEXEC.BAT", autoexec);
  int row = -1;
  LastSeen().on_step = [&](int) {
    row = FindBox(platform::console::ReadScreen(t.pc->machine(), t.pc->bios().video())).text_row;
  };
  EXPECT_EQ(t.Run("PRTCONV IN.PRN /E"), 0);
  // With its text in row 18 the box covers rows 17 to 23, which leaves row 24, the last one, for
  // the cursor.
  EXPECT_EQ(row, 18);
}

TEST(PrtconvRun, CtrlBreakStopsTheConversion) {
  ConvertPc t;
  LastSeen().on_step = [&](int step) {
    // Two keys are pressed and released: C6 and 9D are 46 and 1D with the release bit 80h set.
    // They are sent after the third progress call has returned, so the overlay can learn of them
    // from the fourth at the earliest.
    if (step == 3) t.pc->bios().keyboard().Send({0x1D, 0x46, 0xC6, 0x9D});
  };
  EXPECT_EQ(t.Run("PRTCONV IN.PRN OUT.DCX /E /*pages=10"), 136);
  // The overlay ends a stopped run with a message about ESC, so the text expected here is
  // PRTCONV's own.
  EXPECT_NE(t.pc->console_output().find("\r\nProgram terminated by Ctrl-Break.\r\n\r\n"),
            std::string::npos);
  // Ten pages would be 40 progress calls; fewer show that the overlay left its loop early. It then
  // closes and deletes its output, which is why OUT.DCX must be gone.
  EXPECT_LT(LastSeen().progress_calls, 10 * kStepsPerPage);
  EXPECT_FALSE(fs::exists(t.root.C("OUT.DCX")));
  EXPECT_EQ(t.root.Read("IN.PRN"), ConvertPc::kInput);
}

TEST(PrtconvRun, ReportsTheLoadersFailures) {
  struct Case {
    std::optional<std::string> file;  // the overlay file; none: missing
    int code;
    const char* text;
  };
  const char* advice =
      ".  Try running the \"Copy Telverine software\" option in SETUP to re-install the ";
  // A000h paragraphs are 640 KB, all of conventional memory, so that image cannot fit. The ELF
  // bytes are written as two literals because E is a hex digit and would be read as part of the
  // escape.
  const Case cases[] = {
      {std::nullopt, 4, "Error opening emulator overlay file c:\\dotemu.ovl"},
      {"MZ not an ELF file", 145, "Data error in emulator overlay file c:\\dotemu.ovl"},
      {"\x7F" "EL", 145, "Data error in emulator overlay file c:\\dotemu.ovl"},
      {ElfFixture(0xA000), 146, "Not enough memory to load emulator overlay file c:\\dotemu.ovl"},
  };
  for (const Case& c : cases) {
    ConvertPc t;
    // The fixture has already put an overlay there, so the missing-file case needs it removed.
    fs::remove(t.root.C("DOTEMU.OVL"));
    if (c.file) t.root.Write("DOTEMU.OVL", *c.file);
    EXPECT_EQ(t.Run("PRTCONV IN.PRN /E"), c.code) << c.text;
    EXPECT_NE(t.Joined().find(std::string(c.text) + advice + "DOTEMU.OVL file."), std::string::npos)
        << t.Joined();
    EXPECT_EQ(LastSeen().calls, 0);
  }
  // An ELF file that is no shared object, with nothing linked in: the load-overlay call
  // refuses it.
  ConvertPc t;
  // Assigning the new PC directly would build it while the old one still exists on the same
  // folder. Clearing the pointer first keeps it to one PC at a time.
  t.pc = nullptr;
  platform::PcConfig config;
  config.root = t.root.path;
  t.pc = std::make_unique<platform::Pc>(config);
  // No overlay is registered on this PC. The fixture's LZR.OVL gets past the loader's own look at
  // the file and fails only in the DOS call, hence "File format error" instead of "Data error"
  // with the same exit code.
  t.pc->RegisterProgram(convert::PrtconvProgram());
  EXPECT_EQ(t.Run("PRTCONV IN.PRN /H"), 145);
  EXPECT_NE(t.Joined().find(std::string("File format error in emulator overlay file c:\\lzr.ovl") +
                            advice + "LZR.OVL file."),
            std::string::npos);
}

// The overlay is sought in the folder PRTCONV was started from. Eight nested folders make that 74
// characters, and 85 with the file name, and as no overlay lies there the open fails.
TEST(PrtconvRun, CarriesALongLoaderMessageWhole) {
  ConvertPc t;
  std::string dir = "C:", host = "";
  for (int i = 0; i < 8; ++i) {
    dir += "\\DIRECTRY";
    host += (host.empty() ? "" : "/") + std::string("DIRECTRY");
  }
  fs::create_directories(t.root.C(host));
  t.root.Write(host + "/PRTCONV.EXE", "MZ");
  EXPECT_EQ(t.Run(dir + "\\PRTCONV C:\\IN.PRN /E"), 4);
  std::string lower = "c:";
  for (int i = 0; i < 8; ++i) lower += "\\directry";
  std::string message = "Error opening emulator overlay file " + lower +
                        "\\dotemu.ovl.  Try running the \"Copy Telverine software\" option in "
                        "SETUP to re-install the DOTEMU.OVL file.";
  // Guards the test itself: a shorter message would prove nothing about long ones.
  ASSERT_GT(message.size(), 200u);
  EXPECT_NE(t.Joined().find(message), std::string::npos) << t.Joined();
}

TEST(PrtconvRun, MapsEveryClassOfStatusToItsExitCode) {
  struct Case {
    const char* options;
    int code;
    const char* text;  // null: no message line
  };
  // With the top bit set, the expected code is 128 plus the low byte: 8014h gives 128 + 20 = 148
  // and A20Fh gives 128 + 15 = 143. Without it, 2200h gives its high byte less 8, 34 - 8 = 26.
  // 0005h has a high byte of 0 and gives 255. Blanks would split the option, so messages use
  // underscores.
  const Case cases[] = {
      {"", 0, nullptr},
      {"/*status=8014 /*msg=Not_a_print_file.", 148, "\r\n\r\nNot a print file.\r\n\r\n"},
      {"/*status=A20F /*msg=Disk_full.", 143, "Disk full."},
      {"/*status=2200", 26, nullptr},
      {"/*status=0005", 255, nullptr},
      {"/*status=8008", 136, "Program terminated by Ctrl-Break."},
  };
  for (const Case& c : cases) {
    ConvertPc t;
    EXPECT_EQ(t.Run(std::string("PRTCONV IN.PRN /E ") + c.options), c.code) << c.options;
    // With a null text only the exit code is checked.
    if (c.text) {
      EXPECT_NE(t.pc->console_output().find(c.text), std::string::npos) << c.options;
    }
  }
}

TEST(PrtconvRun, CarriesALongMessageWhole) {
  ConvertPc t;
  EXPECT_EQ(t.Run("PRTCONV IN.PRN /E /*longmsg"), 17);  // read input: 1900h
  std::string joined = t.Joined();
  size_t at = joined.find("DOS error: 'Sector not found' (27) during read on input file 'IN.PRN'.");
  ASSERT_NE(at, std::string::npos);
  // The message is 70 characters plus five sentences of 49, 315 in all. This phrase starts at 241
  // in the fourth sentence and at 290 in the fifth, so a search from 250 finds only the very end.
  EXPECT_NE(joined.find("try the conversion again.", at + 250), std::string::npos);
}

// /S is handed on to the overlay while /DB is not. The search for the program's name would find
// the banner as well as a hint.
TEST(PrtconvRun, SilentRunsShowNothing) {
  ConvertPc t;
  EXPECT_EQ(t.Run("PRTCONV IN.PRN /E /S /DB"), 0);
  EXPECT_EQ(t.pc->console_output().find("PRTCONV"), std::string::npos);
  EXPECT_EQ(LastSeen().options, std::vector<std::string>{"/S"});
}

TEST(PrtconvRun, TimingShowsFreeMemoryAndTime) {
  ConvertPc t;
  EXPECT_EQ(t.Run("PRTCONV IN.PRN /E /DB"), 0);
  const std::string& out = t.pc->console_output();
  size_t free_at = out.find("Free memory = ");
  ASSERT_NE(free_at, std::string::npos);
  // The label has 14 characters, so offset 19 is the sixth column behind it: the count must end
  // there, and in 0.
  EXPECT_EQ(out.substr(free_at + 19, 9), "0 bytes\r\n");
  EXPECT_NE(out.find(" seconds\r\n\n"), std::string::npos);
  EXPECT_EQ(out.find("conversion in progress"), std::string::npos);
}

// LastSeen() tells of the linked-in overlay, so what the shared object was given is read from the
// first line of its output file.
TEST(PrtconvRun, LoadsTheBuiltSharedObject) {
  ConvertPc t;
  t.pc = nullptr;
  fs::copy_file(TEST_OVERLAY_FILE, t.root.C("ASCII.OVL"), fs::copy_options::overwrite_existing);
  platform::PcConfig config;
  config.root = t.root.path;
  t.pc = std::make_unique<platform::Pc>(config);
  t.pc->RegisterProgram(convert::PrtconvProgram());
  t.pc->dos().RegisterOverlayFile("ascii.ovl", TEST_OVERLAY_FILE);
  EXPECT_EQ(t.Run("PRTCONV IN.PRN OUT.DCX /A /*pages=2"), 0) << t.pc->console_output();
  std::string out = t.root.Read("OUT.DCX");
  // "load=SSSS arena=AAAA-EEEE" is 25 characters long.
  ASSERT_GE(out.size(), 25u);
  unsigned load = 0, start = 0, end = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "load=%4x arena=%4x-%4x", &load, &start, &end), 3) << out;
  EXPECT_EQ(start - load, 0x40u);  // the image its note declares
  EXPECT_GT(end, start);
}

// Native code comes only from the build: ASCII.OVL on the drive must be a copy of the
// build's overlay, and what is mapped is the build's own file. Whatever else reaches the
// drive under the overlay's name is refused with the loader's error and none of it runs.
TEST(PrtconvRun, MapsOnlyTheBuildsOwnOverlay) {
  // The modified copy keeps its length and differs from the build's file in one bit. The two links
  // are symbolic ones.
  enum class Drive { kCopy, kModifiedCopy, kForeign, kLinkToBuild, kLinkToForeign };
  struct Case {
    const char* name;
    Drive drive;
    bool registered;                        // the build has an overlay of this name
    std::optional<Drive> swapped_at_load;   // replaced after the loader read it
    int code;
    const char* text;
  };
  const char* format = "File format error in emulator overlay file c:\\ascii.ovl";
  // A link is refused with exit code 4 wherever it turns up, at the loader's open or at the later
  // load call; wrong contents or an unregistered name give 145.
  const Case cases[] = {
      {"the build's copy", Drive::kCopy, true, std::nullopt, 0, ""},
      {"a modified copy", Drive::kModifiedCopy, true, std::nullopt, 145, format},
      {"a foreign object", Drive::kForeign, true, std::nullopt, 145, format},
      {"a foreign object, no such overlay built", Drive::kForeign, false, std::nullopt, 145, format},
      {"a copy, no such overlay built", Drive::kCopy, false, std::nullopt, 145, format},
      {"a link to the build's file", Drive::kLinkToBuild, true, std::nullopt, 4,
       "Error opening emulator overlay file c:\\ascii.ovl"},
      {"a link to a foreign object", Drive::kLinkToForeign, true, std::nullopt, 4,
       "Error opening emulator overlay file c:\\ascii.ovl"},
      {"a link swapped in", Drive::kCopy, true, Drive::kLinkToForeign, 4,
       "Access denied error while loading emulator overlay file c:\\ascii.ovl"},
      {"a foreign file swapped in", Drive::kCopy, true, Drive::kForeign, 145, format},
  };
  auto plant = [](const TempRoot& root, Drive d) {
    fs::path at = root.C("ASCII.OVL");
    // Needed because plant also runs a second time in the middle of a case. Creating a link or
    // copying fails on an existing name, and writing to a link would change the file it points to.
    fs::remove(at);
    std::ifstream in(TEST_OVERLAY_FILE, std::ios::binary);
    std::string own((std::istreambuf_iterator<char>(in)), {});
    switch (d) {
      case Drive::kCopy: root.Write("ASCII.OVL", own); break;
      case Drive::kModifiedCopy: own[own.size() / 2] ^= 1; root.Write("ASCII.OVL", own); break;
      case Drive::kForeign: fs::copy_file(FOREIGN_OBJECT_FILE, at); break;
      case Drive::kLinkToBuild: fs::create_symlink(TEST_OVERLAY_FILE, at); break;
      case Drive::kLinkToForeign: fs::create_symlink(FOREIGN_OBJECT_FILE, at); break;
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The environment outlives a case, so a mark left by one would be blamed on the next.
    unsetenv("TELVERINE_FOREIGN_RAN");
    ConvertPc t;
    t.pc = nullptr;
    plant(t.root, c.drive);
    platform::PcConfig config;
    config.root = t.root.path;
    t.pc = std::make_unique<platform::Pc>(config);
    t.pc->RegisterProgram(convert::PrtconvProgram());
    if (c.registered) t.pc->dos().RegisterOverlayFile("ascii.ovl", TEST_OVERLAY_FILE);
    // The swap falls between the loader's own look at the file and the load-overlay call.
    platform::Machine& m = t.pc->machine();
    platform::FarPtr previous = m.Vector(0x21);
    // One paragraph is 16 bytes, the size given to the thunk area.
    uint16_t seg = t.pc->dos().ReserveLowMemory(1);
    platform::ThunkArea area{platform::FarPtr{seg, 0}, 16, 0};
    // The handler sits in front of DOS on interrupt 21h and passes every call on, so the PC works
    // as before. AX = 4B03h is the load-overlay call; the file is replaced first, so DOS meets the
    // new one after the loader has read the old.
    m.SetVector(0x21, m.AllocThunk(area, [&](platform::Regs& r) {
      if (r.ax == 0x4B03 && c.swapped_at_load) plant(t.root, *c.swapped_at_load);
      m.Chain(previous, r);
    }, "swap"));
    EXPECT_EQ(t.Run("PRTCONV IN.PRN OUT.DCX /A"), c.code) << t.Joined();
    EXPECT_NE(t.Joined().find(c.text), std::string::npos) << t.Joined();
    // The foreign object's constructor would set this on being mapped, even if its entry were
    // never called.
    EXPECT_EQ(getenv("TELVERINE_FOREIGN_RAN"), nullptr);
  }
}

}  // namespace
}  // namespace convert_test
