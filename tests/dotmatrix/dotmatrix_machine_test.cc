// DOTEMU and ASCII run by PRTCONV on a simulated PC: the files they leave, the exit codes
// and messages of failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "convert/prtconv.h"
#include "overlays/dotmatrix/test_support.h"
#include "platform/pc/pc.h"

namespace dotmatrix {
// Both entry points are declared by hand here and take the registers of the simulated machine; Run
// registers each under the name of its .OVL file.
void dotemu_entry(platform::Machine& m, platform::Regs& r);
void ascii_entry(platform::Machine& m, platform::Regs& r);

namespace {

namespace fs = std::filesystem;

// A host folder stands in for drive C. Each Run builds a new PC over that folder, so files carry
// over from one command to the next, while hooked vectors and memory do not.
class ConvertedPc {
 public:
  ConvertedPc() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name and process id keep tests that run at the same time in separate folders; the
    // remove_all clears what an earlier process with the same id may have left.
    root_ = fs::temp_directory_path() / ("telverine-dotmatrix-" + std::string(info->name()) +
                                         "-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "C");
    // These two bytes only give the program a file on C; the code that runs is registered in Run.
    Write("PRTCONV.EXE", "MZ");
    fs::copy_file(DOTEMU_OVL, root_ / "C" / "DOTEMU.OVL");
    fs::copy_file(ASCII_OVL, root_ / "C" / "ASCII.OVL");
  }
  ~ConvertedPc() { fs::remove_all(root_); }

  void Write(const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the next Run. Binary mode keeps CR LF and control bytes as given.
    std::ofstream(root_ / "C" / name, std::ios::binary) << bytes;
  }
  // A file that can't be opened reads as an empty string, just like an empty one; use Exists to
  // tell them apart.
  std::string Read(const std::string& name) {
    std::ifstream in(root_ / "C" / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Exists(const std::string& name) { return fs::exists(root_ / "C" / name); }

  // `setup` may hook the machine before the command runs.
  int Run(const std::string& line, const std::function<void(platform::Pc&)>& setup = {}) {
    platform::PcConfig config;
    config.root = root_;
    platform::Pc pc(config);
    pc.RegisterProgram(convert::PrtconvProgram());
    pc.dos().RegisterOverlay("dotemu.ovl", &dotemu_entry);
    pc.dos().RegisterOverlay("ascii.ovl", &ascii_entry);
    if (setup) setup(pc);
    int code = pc.Run(line);
    console_ = pc.console_output();
    // Each CR LF becomes one space, so a message that the console breaks over two lines can still
    // be found as one string: "print\r\nfile" turns into "print file".
    for (size_t at; (at = console_.find("\r\n")) != std::string::npos;) console_.replace(at, 2, " ");
    return code;
  }
  const std::string& console() const { return console_; }

 private:
  fs::path root_;
  std::string console_;
};

using namespace std::string_literals;

// The literals are split after \x1b because a following E or F would be read as another hex digit.
// The s suffix keeps the zero byte: ESC K takes its count low byte first, 08 00, so eight column
// bytes follow. The form feed \x0c starts the second page.
const std::string kReport =
    "\x1b@Quarterly report\r\n\x1b" "E" "Totals\x1b" "F\r\n"
    "\x1bK\x08\x00\xff\x81\x81\x81\x81\x81\x81\xff\r\n\x0c"
    "second page\r\n"s;

TEST(DotmatrixMachine, ConvertsPrintFilesToFaxDocuments) {
  ConvertedPc pc;
  pc.Write("REPORT.PRN", kReport);
  pc.Write("LETTER.TXT", "Dear reader,\r\nthis is a letter.\r\n");
  struct Case {
    const char* line;
    const char* output;
    size_t pages;
  };
  // Without a second name the output takes the input's base name with .DCX; SMALL.DCX shows that a
  // given name wins.
  const Case cases[] = {
      {"PRTCONV REPORT.PRN /E", "REPORT.DCX", 2},
      {"PRTCONV LETTER.TXT /A", "LETTER.DCX", 1},
      {"PRTCONV LETTER.TXT SMALL.DCX /C", "SMALL.DCX", 1},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(pc.Run(c.line), 0) << c.line << pc.console();
    std::vector<PageImage> pages = DecodeDcx(pc.Read(c.output));
    ASSERT_EQ(pages.size(), c.pages) << c.line;
    for (const PageImage& p : pages) {
      EXPECT_EQ(p.width, 1728);
      EXPECT_EQ(p.height, 2112);
      EXPECT_GT(p.Ink(), 0) << c.line;
    }
  }
  // /P: one PCX image holding every row of the job.
  ASSERT_EQ(pc.Run("PRTCONV REPORT.PRN /E /P"), 0) << pc.console();
  PageImage one = DecodePcx(pc.Read("REPORT.PCX"));
  // The two pages of the report are joined in one image, 4,224 rows high.
  EXPECT_EQ(one.height, 2 * 2112);
}

TEST(DotmatrixMachine, FailuresGiveTheirExitCodeAndLeaveNoOutput) {
  ConvertedPc pc;
  pc.Write("EMPTY.PRN", "");
  pc.Write("MERGE.PRN", "\"+PCXL:NOLOGO.PCX\"\r\n");
  pc.Write("BAD.PRN", std::string(6, '\x07') + "\r\n");
  struct Case {
    const char* line;
    int code;
    const char* output;
    const char* message;
  };
  const Case cases[] = {
      {"PRTCONV EMPTY.PRN /E", 149, "EMPTY.DCX",
       "No output file was generated because your print file does not contain any vertical"},
      {"PRTCONV MERGE.PRN /A", 3, "MERGE.DCX",
       "DOS error: 'File not found' ( 2) during open on PCX input file 'NOLOGO.PCX'."},
      {"PRTCONV BAD.PRN /E", 148, "BAD.DCX",
       "Input file does not appear to be in DOTEMU FX-85 format."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pc.Run(c.line), c.code) << c.line;
    EXPECT_NE(pc.console().find(c.message), std::string::npos) << pc.console();
    // The fixture starts with a fresh folder, so a file found here could only come from the failed
    // run.
    EXPECT_FALSE(pc.Exists(c.output)) << c.line;
  }
  // /O lets the same file through.
  EXPECT_EQ(pc.Run("PRTCONV BAD.PRN /E /O"), 0);
  EXPECT_TRUE(pc.Exists("BAD.DCX"));
}

// A resident file-name lookup service on INT 2Fh (AH = CAh, DL = 86h) that appends ".PCX",
// with its install-check word in the BIOS's inter-application area.
void InstallLookupService(platform::Pc& pc) {
  platform::Machine& m = pc.machine();
  const platform::FarPtr thunk{0x0040, 0x00F0}, word{0x0040, 0x00F8};
  m.mem().Write16(word, 0x3449);
  // The old vector must be read before SetVector below, or the chain would lead back to this
  // thunk.
  platform::FarPtr previous = m.Vector(0x2F);
  m.InstallThunk(
      thunk,
      [&m, previous, word](platform::Regs& r) {
        // Calls meant for other INT 2Fh handlers go on to the previous one with their registers
        // untouched.
        if (r.ah() != 0xCA || r.dl() != 0x86) return m.Chain(previous, r);
        // AL = 0 is the install check: AL comes back as FFh and ES:BX points to the word written
        // above. Other AL values fall through to the translation, from DS:SI to ES:DI.
        if (r.al() == 0x00) {
          r.set_al(0xFF);
          r.es = word.seg;
          r.bx = word.off;
          return;
        }
        std::string path = m.mem().ReadString(platform::FarPtr{r.ds, r.si}, 79);
        m.mem().WriteString(platform::FarPtr{r.es, r.di}, path + ".PCX");
      },
      "lookup service");
  m.SetVector(0x2F, thunk);
}

TEST(DotmatrixMachine, AsksTheLookupServiceForTheMergeFile) {
  ConvertedPc pc;
  std::string pcx(128, '\0');
  // A PCX header for one plane at one bit per dot: the last column is 15 and the last row 3, so
  // the image is 16 by 4 dots with two bytes to a row.
  pcx[0] = 0x0A, pcx[1] = 5, pcx[2] = 1, pcx[3] = 1, pcx[8] = 15, pcx[10] = 3, pcx[65] = 1;
  pcx[66] = 2;
  std::string rows;
  // C2h is a run of two, here of zero bytes, which fills one 16-dot row. Zero bits are black, so
  // the four rows give the 64 inked dots expected below.
  for (int i = 0; i < 4; ++i) rows += "\xC2"s + '\0';
  pc.Write("LOGO.PCX", pcx + rows);
  pc.Write("SIGNED.TXT", "\"+PCXL:LOGO\"\r\n");
  ASSERT_EQ(pc.Run("PRTCONV SIGNED.TXT /A /DB", InstallLookupService), 0) << pc.console();
  EXPECT_NE(pc.console().find("Translated merge pathname: 'LOGO.PCX'"), std::string::npos)
      << pc.console();
  PageImage page = DecodeDcx(pc.Read("SIGNED.DCX")).at(0);
  EXPECT_EQ(page.InkInRows(0, 4), 4 * 16);
  // Without the service the path is used as written, and there is no file LOGO.
  EXPECT_EQ(pc.Run("PRTCONV SIGNED.TXT /A"), 3);
}

}  // namespace
}  // namespace dotmatrix
