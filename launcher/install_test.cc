// The launcher's first start of a new machine folder: SETUP, run unattended from the whole
// diskette set in A:, copies every file of the build into C:\FAX, moves the board off 260h,
// writes the records and the system files; the next boot loads the driver at its IOADDR= and
// runs the manager. Run again it keeps the user's phonebook; a full disk leaves no part file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "launcher/programs.h"
#include "platform/console/headless.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "telverine-install-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base_ = tmpl;
    for (int n = 1; fs::is_directory(fs::path(TELVERINE_DISKETTES) / ("DISK" + std::to_string(n))); ++n)
      set_.push_back(fs::path(TELVERINE_DISKETTES) / ("DISK" + std::to_string(n)));
    ASSERT_FALSE(set_.empty());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  fs::path C(const std::string& rel) const { return base_ / "C" / rel; }
  // One boot of the PC with the board; `line` is run, its status and console output kept.
  int Boot(const std::string& line, bool autoexec, const std::function<void(Pc&)>& before = {}) {
    PcConfig config;
    config.root = base_;
    config.run_autoexec = autoexec;
    config.diskettes = set_;
    config.diskette_in_a = first_ ? Pc::kWholeSet : 0;
    first_ = false;
    Pc pc(config);
    RegisterPrograms(pc);
    PrepareSystem(pc, TELVERINE_FAX_FILES, false);
    BoardSetupConfig bc;
    bc.store_path = (base_ / "board.nv").string();
    BoardSetup board(bc);
    RegisterFirmware(board);
    board.Register(pc);
    if (before) before(pc);
    pc.Boot();
    int rc = pc.Run(line);
    console_ = pc.console_output();
    return rc;
  }
  int InstallRun() { return Boot("A:SETUP INSTALL PIO=350 PIRQ=10 NOREBOOT", false); }

  fs::path base_;
  std::vector<fs::path> set_;
  bool first_ = true;
  std::string console_;
};

TEST_F(Install, ANewPcIsInstalledAndBootsWithTheManager) {
  ASSERT_EQ(InstallRun(), 0) << console_;
  // Every file of the build, byte for byte; the typeface files in LZRFONTS\.
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(TELVERINE_FAX_FILES)) {
    if (!e.is_regular_file()) continue;
    std::string name = Upper(e.path().filename().string());
    bool typeface = name.ends_with(".LIB") || name.ends_with(".SFT") || name.starts_with("IF.");
    fs::path installed = C("FAX") / (typeface ? "LZRFONTS" : "") / name;
    EXPECT_EQ(Read(installed), Read(e.path())) << installed;
    ++files;
  }
  EXPECT_GT(files, 40);
  for (const char* dir : {"FAX/OUTBOX", "FAX/INBOX", "FAX/QUEUE", "FAX/LZRFONTS"}) EXPECT_TRUE(fs::is_directory(C(dir))) << dir;
  EXPECT_FALSE(fs::exists(C("FAX/KIT$$$.TMP")));
  EXPECT_EQ(Read(C("FAX/SYS.FNT")), Read(C("FAX/BIT8X14.FNT")));
  EXPECT_EQ(fs::file_size(C("FAX/FAX.CFG")), 512u);
  EXPECT_EQ(fs::file_size(C("FAX/QSERVE.CFG")), 768u);
  EXPECT_EQ(Read(C("FAX/IMGTOOL.CNF")), "font=C:\\FAX\\FONTS\ntemp=C:\\\naspect=1.0\n");
  EXPECT_EQ(Read(C("CONFIG.SYS")), "DEVICE=C:\\FAX\\TELVERIN.SYS IOADDR=350\nBUFFERS=15\nFILES=20\n");
  EXPECT_EQ(Read(C("AUTOEXEC.BAT")),
            "C:\\FAX\\QSERVE.EXE C:\\FAX\\QSERVE.CFG\nC:\\FAX\\HOTSEND.EXE\nPATH C:\\FAX\\;\n");
  // The next boot: the driver finds its board at 350h and the manager comes up with it.
  EXPECT_EQ(Boot("PRTCONV C:\\FAX\\PRINTERS.DAT /A", true), 0) << console_;
  EXPECT_EQ(console_.find("not found"), std::string::npos) << console_;
  EXPECT_EQ(console_.find("Bad or missing"), std::string::npos) << console_;
  EXPECT_NE(console_.find("Installed and Running"), std::string::npos) << console_;
  EXPECT_NE(console_.find("HOTSEND"), std::string::npos) << console_;
}

// By hand, as a new user does it: A:SETUP on the bare PC (diskette 1 in A:, the board erased
// at 260h), "Copy Telverine software" with the second diskette put in when asked, the
// first-time setup, Exit and Update; the next boot runs the manager.
TEST_F(Install, ByHandOnANewPcWithTheDiskettesSwappedWhenAsked) {
  {
    PcConfig config;
    config.root = base_;
    config.run_autoexec = false;
    config.diskettes = set_;
    config.diskette_in_a = 1;
    Pc pc(config);
    RegisterPrograms(pc);
    PrepareSystem(pc, TELVERINE_FAX_FILES, true);
    BoardSetupConfig bc;
    bc.store_path = (base_ / "board.nv").string();
    bc.erased = true;
    BoardSetup board(bc);
    RegisterFirmware(board);
    board.Register(pc);
    pc.Boot();
    console::HeadlessConsole con(pc.machine(), pc.bios());
    // Each step waits for its text on the screen (SETUP also polls the keyboard while it
    // copies), then types its keys.
    struct Step {
      std::string shown;
      std::vector<std::string> keys;
      bool insert_next = false;
    };
    std::vector<Step> steps = {
        {"If you've used SETUP before", {"c"}},
        {" Main Menu ", {"Enter", "Enter"}},                     // Copy, then its drive A:
        {"Insert Kavor diskette #1 into drive A:", {"y"}},
        {" Files to copy:", {"F10"}},                            // to C:\FAX\, all files
        {"Be sure Kavor diskette #1 is still inserted", {"y"}},
        {"Insert diskette #2 into drive A", {"y"}, true},
        {" Main Menu ", {"Enter"}},  // the highlight moved on to First-time setup
        {" First-time setup ", {"Ada Example", "Down", "555-1001", "F10"}},
        {" Main Menu ", {"Esc", "y"}},                           // Exit SETUP
        {"The following line(s) must be in AUTOEXEC.BAT", {"u"}},
    };
    size_t next = 0, polls = 0;
    std::function<void()> drive = [&] {
      console::Screen now = con.screen();
      std::string text;
      for (int r = 0; r < now.rows; ++r) text += now.RowText(r) + "\n";
      if (next < steps.size() && text.find(steps[next].shown) != std::string::npos) {
        if (steps[next].insert_next) EXPECT_TRUE(pc.InsertDiskette('A', 2));
        for (const std::string& k : steps[next].keys)
          if (k.size() == 1 || !con.Press(k)) con.Type(k);
        ++next;
        polls = 0;
      } else if (next == steps.size() || ++polls > 200000) {
        // A question the script did not expect: shown, and the PC reset so that the test ends.
        ADD_FAILURE() << "step " << next << "\n" << text;
        con.Press("Ctrl+Alt+Del");
        return;
      }
      con.WhenIdle(drive);
    };
    con.WhenIdle(drive);
    EXPECT_EQ(pc.Run("A:SETUP NOREBOOT"), 0);
    EXPECT_EQ(next, steps.size());
  }
  for (const auto& e : fs::recursive_directory_iterator(TELVERINE_FAX_FILES)) {
    if (!e.is_regular_file()) continue;
    std::string name = Upper(e.path().filename().string());
    bool typeface = name.ends_with(".LIB") || name.ends_with(".SFT") || name.starts_with("IF.");
    fs::path installed = C("FAX") / (typeface ? "LZRFONTS" : "") / name;
    EXPECT_EQ(Read(installed), Read(e.path())) << installed;
  }
  EXPECT_EQ(Read(C("CONFIG.SYS")), "DEVICE=C:\\FAX\\TELVERIN.SYS IOADDR=350\nBUFFERS=15\nFILES=20\n");
  std::string manager = Read(C("FAX/QSERVE.CFG"));
  ASSERT_EQ(manager.size(), 768u);
  EXPECT_EQ(manager.substr(94, 12), std::string("Ada Example") + '\0');
  first_ = false;
  EXPECT_EQ(Boot("VER", true), 0) << console_;
  EXPECT_EQ(console_.find("not found"), std::string::npos) << console_;
  EXPECT_NE(console_.find("Installed and Running"), std::string::npos) << console_;
}

TEST_F(Install, InstallingAgainKeepsTheUsersPhonebook) {
  ASSERT_EQ(InstallRun(), 0) << console_;
  std::string empty = Read(C("FAX/DEFAULT.PB"));
  EXPECT_EQ(empty.size(), 4160u);
  std::ofstream(C("FAX/DEFAULT.PB"), std::ios::binary) << "the user's phonebook";
  ASSERT_EQ(Boot("A:SETUP INSTALL NOREBOOT", false), 0) << console_;
  EXPECT_EQ(Read(C("FAX/DEFAULT.PB")), "the user's phonebook");
  EXPECT_FALSE(fs::exists(C("FAX/DEFAULT.$PB")));
}

// A disk without room for the set is refused before anything is written; with room, the next
// run installs.
TEST_F(Install, ADiskWithoutRoomIsRefusedBeforeAnythingIsWritten) {
  EXPECT_EQ(Boot("A:SETUP INSTALL PIO=350 PIRQ=10 NOREBOOT", false, [](Pc& pc) { pc.fs().SetFreeBytes('C', 900000); }), 1);
  EXPECT_NE(console_.find("could not be copied"), std::string::npos) << console_;
  EXPECT_FALSE(fs::exists(C("FAX")));
  EXPECT_FALSE(fs::exists(C("CONFIG.SYS")));
  ASSERT_EQ(Boot("A:SETUP INSTALL PIO=350 PIRQ=10 NOREBOOT", false), 0) << console_;
  EXPECT_TRUE(fs::exists(C("CONFIG.SYS")));
}

// An unattended move on an installed PC: CONFIG.SYS's IOADDR= and QSERVE.CFG's BoardIoBase
// follow the board, and the next boot finds it; a driver told another address says so and
// installs nothing.
TEST_F(Install, AnUnattendedMoveUpdatesTheDriverLineAndTheRecord) {
  ASSERT_EQ(InstallRun(), 0) << console_;
  ASSERT_EQ(Boot("A:SETUP PIO=310 NOREBOOT", false), 0) << console_;
  EXPECT_EQ(Read(C("CONFIG.SYS")), "DEVICE=C:\\FAX\\TELVERIN.SYS IOADDR=310\nBUFFERS=15\nFILES=20\n");
  EXPECT_EQ(Read(C("CONFIG.BAK")), "DEVICE=C:\\FAX\\TELVERIN.SYS IOADDR=350\nBUFFERS=15\nFILES=20\n");
  std::string manager = Read(C("FAX/QSERVE.CFG"));
  ASSERT_EQ(manager.size(), 768u);
  EXPECT_EQ(static_cast<uint8_t>(manager[526]) | (static_cast<uint8_t>(manager[527]) << 8), 0x310);
  EXPECT_EQ(Boot("VER", true), 0);
  EXPECT_EQ(console_.find("not found"), std::string::npos) << console_;
  EXPECT_NE(console_.find("Installed and Running"), std::string::npos) << console_;
  std::ofstream(C("CONFIG.SYS"), std::ios::binary) << "DEVICE=C:\\FAX\\TELVERIN.SYS IOADDR=2A0\r\n";
  EXPECT_EQ(Boot("VER", false), 0);
  EXPECT_NE(console_.find("Telverine faxmodem not found at I/O address 2A0: driver not installed."), std::string::npos)
      << console_;
}

}  // namespace
}  // namespace platform
