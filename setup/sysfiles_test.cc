/*
 * Compares the two edits with expected whole texts, and checks the line reader and the program
 * matcher on small inputs. The golden test edits each sample file with the fax interrupt on and
 * off, then feeds the result through the same edit again, which must change nothing. Lines()
 * supplies the settings for the golden, modem-only and long-path tests.
 */
#include "setup/sysfiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace setup {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty, so a missing golden shows up as a difference.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

SystemLines Lines(bool fax_on) {
  SystemLines l;
  l.fax_directory = "C:\\FAX\\";
  l.driver = "DEVICE=C:\\FAX\\TELVERIN.SYS IOADDR=310";
  if (fax_on) {
    l.scanner = "DEVICE=C:\\FAX\\GLIDRVR.SYS /A=300 /I=10 /D=3";
    l.manager = "C:\\FAX\\QSERVE.EXE C:\\FAX\\QSERVE.CFG";
    l.popup = "C:\\FAX\\HOTSEND.EXE";
  }
  return l;
}

// Every file of testdata/sysfiles, edited with the fax interrupt on (scanner and pop-up too)
// and off, against its two goldens.
TEST(SystemFiles, RealisticFilesAgainstTheirGoldens) {
  fs::path dir = fs::path(std::getenv("TELVERINE_SOURCE_DIR")) / "setup/testdata/sysfiles";
  bool update = std::getenv("TELVERINE_UPDATE_GOLDEN") != nullptr;
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    // The goldens lie in the same directory but end in .on or .off, so they are passed over.
    bool config = name.ends_with(".config.sys"), autoexec = name.ends_with(".autoexec.bat");
    if (!config && !autoexec) continue;
    ++files;
    std::string before = Slurp(e.path());
    for (bool on : {true, false}) {
      int asked = 0;
      std::string after = config ? EditConfigSys(before, Lines(on))
                                 : EditAutoexec(before, Lines(on), [&] { return ++asked > 0; });
      EXPECT_LE(asked, 1) << name;
      fs::path golden = dir / (name + (on ? ".on" : ".off"));
      // The temporary stream closes at the end of this statement, so the comparison below reads
      // the finished file.
      if (update) std::ofstream(golden, std::ios::binary) << after;
      EXPECT_EQ(after, Slurp(golden)) << golden;
      // Edited again, an edited file stays as it is.
      std::string again = config ? EditConfigSys(after, Lines(on)) : EditAutoexec(after, Lines(on), [] { return true; });
      EXPECT_EQ(again, after) << name << (on ? " on" : " off");
    }
  }
  // Without this, a directory with no samples would pass.
  EXPECT_GE(files, 20);
}

TEST(SystemFiles, ModemOnlyTouchesOnlyTheDriverLines) {
  SystemLines l = Lines(false);
  l.modem_only = true;
  EXPECT_EQ(EditConfigSys("BUFFERS=5\nFILES=8\n", l), "BUFFERS=5\nFILES=8\nDEVICE=C:\\FAX\\TELVERIN.SYS IOADDR=310\n");
}

TEST(SystemFiles, ALongPathIsAskedOnceAndNLeavesIt) {
  // 8 + 118 = 126 characters, past the limit of 125 before anything is added. With two such lines,
  // the second has to take the first one's answer.
  std::string path = "PATH C:\\" + std::string(118, 'D') + "\n";
  int asked = 0;
  std::string out = EditAutoexec(path + path, Lines(true), [&] { ++asked; return false; });
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(out, path + path + "C:\\FAX\\QSERVE.EXE C:\\FAX\\QSERVE.CFG\nC:\\FAX\\HOTSEND.EXE\n");
}

TEST(SystemFiles, WhatCountsAsRunningAProgram) {
  struct Row {
    const char* line;
    bool runs;
  } rows[] = {
      {"QSERVE", true},
      {"  @c:\\fax\\qserve.exe c:\\fax\\qserve.cfg", true},
      {"LH /L:1 C:\\FAX\\QSERVE.EXE", true},
      {"LOADHIGH D:QSERVE", true},
      {"QSERVE /U", false},
      {"QSERVE/u", false},
      {"QSERVE /UNUSED", true},
      {"REM QSERVE", false},
      {"ECHO QSERVE", false},
      {"QSERVER.EXE", false},
      {"C:\\QSERVE\\OTHER.EXE", false},
  };
  for (const Row& r : rows) EXPECT_EQ(RunsProgram(r.line, "QSERVE"), r.runs) << r.line;
}

TEST(SystemFiles, LinesAreReadTheWayDosReadsThem) {
  EXPECT_EQ(SystemFileLines("A\r\nB\nC"), (std::vector<std::string>{"A", "B", "C"}));
  // The literal is split because B is a hexadecimal digit and would be taken into the escape.
  EXPECT_EQ(SystemFileLines("A\n\x1A" "B\n"), (std::vector<std::string>{"A"}));
  EXPECT_EQ(SystemFileLines(std::string(300, 'x')).front().size(), 300u);
  EXPECT_TRUE(SystemFileLines("").empty());
}

}  // namespace
}  // namespace setup
