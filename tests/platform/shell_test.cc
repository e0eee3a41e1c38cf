// COMMAND.COM on the whole PC: a golden batch session over the shell's commands, and Ctrl-C,
// COPY and the command line's length.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/console/headless.h"
#include "tests/support/drive_root.h"
#include "platform/pc/pc.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

struct Root : telverine_test::DriveRoot {
  Root() : DriveRoot("shell") {}
};

PcConfig ConfigFor(const Root& root) {
  PcConfig c;
  c.root = root.path;
  c.date = {1993, 6, 1};
  c.seconds = 8 * 3600;
  return c;
}

std::string Lf(std::string s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
  return out;
}

// Test programs: RETCODE n exits with n; UPCASE copies standard input to standard output in
// capitals; WAITKEY waits for a key and then says so.
void RegisterTestPrograms(Pc& pc, const Root& root) {
  for (const char* name : {"FAX\\RETCODE.EXE", "FAX\\UPCASE.EXE", "WAITKEY.EXE"})
    root.Write(name, "MZ");
  pc.RegisterProgram({"RETCODE.EXE", 0x20, [](dos::Process& p) -> uint16_t {
    uint8_t len = p.machine().mem().Read8(FarPtr{p.psp(), 0x80});
    std::string tail = p.machine().mem().ReadString(FarPtr{p.psp(), 0x81}, len);
    Regs r;
    r.ax = static_cast<uint16_t>(0x4C00 | (std::atoi(tail.c_str()) & 0xFF));
    p.machine().Int(0x21, r);
    return 0;
  }});
  pc.RegisterProgram({"UPCASE.EXE", 0x20, [](dos::Process& p) -> uint16_t {
    Machine& m = p.machine();
    FarPtr buf{p.psp(), 0x80};
    for (;;) {
      Regs r;
      r.ax = 0x3F00;
      r.bx = 0;
      r.cx = 64;
      r.ds = buf.seg;
      r.dx = buf.off;
      m.Int(0x21, r);
      if (r.cf() || r.ax == 0) break;
      uint16_t n = r.ax;
      for (uint16_t i = 0; i < n; ++i)
        m.mem().Write8(buf + i, static_cast<uint8_t>(std::toupper(m.mem().Read8(buf + i))));
      r = Regs{};
      r.ax = 0x4000;
      r.bx = 1;
      r.cx = n;
      r.ds = buf.seg;
      r.dx = buf.off;
      m.Int(0x21, r);
    }
    return 0;
  }});
  pc.RegisterProgram({"WAITKEY.EXE", 0x20, [](dos::Process& p) -> uint16_t {
    Regs r;
    r.ax = 0x0100;
    p.machine().Int(0x21, r);
    if (p.ended()) return 0;
    r = Regs{};
    r.ax = 0x0900;
    r.ds = p.psp();
    r.dx = 0x80;
    p.machine().mem().WriteString(FarPtr{p.psp(), 0x80}, "key taken$");
    p.machine().Int(0x21, r);
    return 0;
  }});
}

// The shell's commands as one session: a realistic AUTOEXEC.BAT, then a batch file with
// parameters that goes through the batch language and the built-ins. The golden file is the
// console's text with CR LF as LF.
TEST(Shell, GoldenBatchSession) {
  Root root;
  ASSERT_NE(std::getenv("TELVERINE_SOURCE_DIR"), nullptr);
  auto testdata = fs::path(std::getenv("TELVERINE_SOURCE_DIR")) / "tests/platform/testdata";
  for (const char* name : {"AUTOEXEC.BAT", "SESSION.BAT", "SUB.BAT", "LAST.BAT"}) {
    std::ifstream in(testdata / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    root.Write(name, s.str());
  }
  root.Write("LETTER.TXT", "Dear Sir,\r\nthank you for your letter.\r\n\x1A(after the end)");
  root.Write("KEY.TXT", "k");
  Pc pc(ConfigFor(root));
  RegisterTestPrograms(pc, root);
  pc.fs().SetFreeBytes('C', 1000000);
  pc.Run("SESSION one two three");
  std::ifstream in(testdata / "shell_session.golden", std::ios::binary);
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(Lf(pc.console_output()), golden.str());
  EXPECT_FALSE(fs::exists(root.C("WORK")));
  EXPECT_TRUE(pc.machine().faults().empty());
}

// Ctrl-C leaves a working prompt wherever it comes: at the prompt, in TYPE, in a program
// waiting for a key, at a batch file's PAUSE (which then asks).
TEST(Shell, CtrlCGivesAWorkingPrompt) {
  struct Case {
    const char* typed;       // before Ctrl-C
    const char* after;       // typed at the next wait after it
    const char* expected;    // in the output
    const char* never;       // not in the output
  };
  const Case cases[] = {
      {"DIR", "", "C:\\>DIR^C\r\n\r\nC:\\>ECHO alive\r\nalive\r\n", " Volume"},
      {"TYPE LONG.TXT\r", "", "^C\r\n\r\nC:\\>ECHO alive\r\nalive", "line 19999"},
      {"WAITKEY\r", "", "^C\r\n\r\nC:\\>ECHO alive\r\nalive", "key taken"},
      {"P\r", "xy", "^C\r\n\r\nTerminate batch job (Y/N)? y\r\n\r\nC:\\>ECHO alive\r\nalive",
       "two"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Root root;
    std::string long_text;
    for (int i = 0; i < 20000; ++i) long_text += "line " + std::to_string(i) + "\r\n";
    root.Write("LONG.TXT", long_text);
    root.Write("P.BAT", "@ECHO OFF\r\nECHO one\r\nPAUSE\r\nECHO two\r\n");
    PcConfig config = ConfigFor(root);
    config.run_autoexec = false;
    Pc pc(config);
    RegisterTestPrograms(pc, root);
    console::HeadlessConsole con(pc.machine(), pc.bios());
    con.Type(c.typed);
    con.Press("Ctrl+C");
    if (*c.after) con.WhenIdle([&con, &c] { con.Type(c.after); });
    con.WhenIdle([&con] { con.Type("ECHO alive\r"); });
    con.WhenIdle([&con] { con.Type("EXIT\r"); });
    pc.Run(std::nullopt);
    const std::string& out = pc.console_output();
    EXPECT_NE(out.find(c.expected), std::string::npos) << out.substr(out.size() > 400 ? out.size() - 400 : 0);
    EXPECT_EQ(out.find(c.never), std::string::npos);
  }
}

// COPY never empties a file onto itself, copies into a directory target, and leaves neither
// a partial file nor a changed target when the disk fills.
TEST(Shell, CopyKeepsFilesWhole) {
  struct Case {
    const char* line;
    const char* message;
    const char* copied;  // file that holds LETTER.TXT's text afterwards, or ""
  };
  const Case cases[] = {
      {"COPY LETTER.TXT LETTER.TXT", "File cannot be copied onto itself\r\n        0 file(s) copied", ""},
      {"COPY LETTER.TXT C:\\", "File cannot be copied onto itself\r\n        0 file(s) copied", ""},
      {"COPY letter.txt .", "File cannot be copied onto itself\r\n        0 file(s) copied", ""},
      {"COPY C:\\FAX\\FAX.CFG C:\\FAX", "File cannot be copied onto itself\r\n        0 file(s) copied", ""},
      {"COPY LETTER.TXT FAX", "        1 file(s) copied", "FAX\\LETTER.TXT"},
      {"COPY LETTER.TXT FAX\\..\\FAX\\.", "        1 file(s) copied", "FAX\\LETTER.TXT"},
      {"COPY FAX\\..\\LETTER.TXT NEW.TXT", "        1 file(s) copied", "NEW.TXT"},
      {"COPY LETTER.TXT OLD.TXT", "        1 file(s) copied", "OLD.TXT"},
  };
  const std::string letter = "Dear Sir,\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Root root;
    root.Write("LETTER.TXT", letter);
    root.Write("OLD.TXT", "old");
    root.Write("FAX\\FAX.CFG", std::string(512, 'c'));
    Pc pc(ConfigFor(root));
    pc.Run(c.line);
    EXPECT_NE(pc.console_output().find(c.message), std::string::npos) << pc.console_output();
    EXPECT_EQ(root.Read("LETTER.TXT"), letter);
    EXPECT_EQ(root.Read("FAX\\FAX.CFG"), std::string(512, 'c'));
    if (*c.copied) {
      EXPECT_EQ(root.Read(c.copied), letter);
    }
  }
  // The disk fills half way: the message, no file left behind, the old target as it was.
  for (const char* target : {"NEW.TXT", "OLD.TXT"}) {
    SCOPED_TRACE(target);
    Root root;
    root.Write("BIG.TXT", std::string(40000, 'b'));
    root.Write("OLD.TXT", "old");
    Pc pc(ConfigFor(root));
    size_t before = std::distance(fs::directory_iterator(root.C("")), fs::directory_iterator());
    pc.fs().SetFreeBytes('C', 20000);
    pc.Run(std::string("COPY BIG.TXT ") + target);
    EXPECT_NE(pc.console_output().find("Insufficient disk space\r\n        0 file(s) copied"),
              std::string::npos)
        << pc.console_output();
    EXPECT_EQ(std::distance(fs::directory_iterator(root.C("")), fs::directory_iterator()), before);
    EXPECT_EQ(root.Read("OLD.TXT"), "old");
  }
}

// A line too long for DOS is refused whole: from a batch file (after its expansion) and as the
// line COMMAND.COM is given. Cut to 127 characters, this DEL would name KEEP.T.
TEST(Shell, LongLinesAreRefusedWhole) {
  std::string path;
  for (int i = 0; i < 39; ++i) path += "..\\";
  path += "KEEP.TXT";
  std::string del = "DEL " + path;
  ASSERT_EQ(del.size(), 129u);
  std::string fits = "ECHO " + std::string(122, 'x');
  ASSERT_EQ(fits.size(), 127u);
  for (bool in_batch : {true, false}) {
    SCOPED_TRACE(in_batch ? "batch" : "command line");
    Root root;
    root.Write("KEEP.TXT", "1");
    root.Write("KEEP.T", "2");
    root.Write("B.BAT", "@ECHO OFF\r\n" + del + "\r\n" + fits + "\r\n");
    Pc pc(ConfigFor(root));
    int level = pc.Run(in_batch ? "B" : del);
    EXPECT_NE(pc.console_output().find("Command line too long\r\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(root.C("KEEP.TXT")));
    EXPECT_TRUE(fs::exists(root.C("KEEP.T")));
    if (in_batch) EXPECT_NE(pc.console_output().find(std::string(122, 'x') + "\r\n"), std::string::npos);
    else EXPECT_EQ(level, 1);
  }
}

}  // namespace
}  // namespace platform
