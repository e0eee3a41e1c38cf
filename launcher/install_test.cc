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

  // One step of a user at the keyboard: when `shown` is on the screen (SETUP also polls the
  // keyboard while it copies), `before` runs and the keys are typed.
  struct Step {
    std::string shown;
    std::vector<std::string> keys;
    std::function<void(Pc&)> before = {};
  };
  // An attended run of `line` on a new PC with diskette 1 in A:, driven by `steps`; the steps
  // taken. A screen no step expects is a failure, and the PC is reset to end the run.
  size_t ByHand(const std::string& line, const std::vector<Step>& steps, bool erased,
                const std::function<void(Pc&)>& before = {}, int in_a = 1) {
    PcConfig config;
    config.root = base_;
    config.run_autoexec = false;
    config.diskettes = set_;
    config.diskette_in_a = in_a;
    Pc pc(config);
    RegisterPrograms(pc);
    PrepareSystem(pc, TELVERINE_FAX_FILES, true);
    BoardSetupConfig bc;
    bc.store_path = (base_ / "board.nv").string();
    bc.erased = erased;
    BoardSetup board(bc);
    RegisterFirmware(board);
    board.Register(pc);
    if (before) before(pc);
    pc.Boot();
    console::HeadlessConsole con(pc.machine(), pc.bios());
    size_t next = 0, polls = 0;
    std::function<void()> drive = [&] {
      console::Screen now = con.screen();
      std::string text;
      for (int r = 0; r < now.rows; ++r) text += now.RowText(r) + "\n";
      if (next < steps.size() && text.find(steps[next].shown) != std::string::npos) {
        if (steps[next].before) steps[next].before(pc);
        for (const std::string& k : steps[next].keys)
          if (k.size() == 1 || !con.Press(k)) con.Type(k);
        ++next;
        polls = 0;
      } else if (next == steps.size() || ++polls > 20000000) {
        ADD_FAILURE() << "step " << next << "\n" << text;
        con.Press("Ctrl+Alt+Del");
        return;
      }
      con.WhenIdle(drive);
    };
    con.WhenIdle(drive);
    EXPECT_EQ(pc.Run(line), 0);
    return next;
  }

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
  std::vector<Step> steps = {
      {"If you've used SETUP before", {"c"}},
      {"Exit = Esc", {"Enter", "Enter"}},                      // Copy, then its drive A:
      {"Insert Kavor diskette #1 into drive A:", {"y"}},
      {" Files to copy:", {"F10"}},                            // to C:\FAX\, all files
      {"Be sure Kavor diskette #1 is still inserted", {"y"}},
      {"Insert diskette #2 into drive A", {"y"}, [](Pc& pc) { EXPECT_TRUE(pc.InsertDiskette('A', 2)); }},
      {"Exit = Esc", {"Enter"}},  // the highlight moved on to First-time setup
      {" First-time setup ", {"Ada Example", "Down", "555-1001", "F10"}},
      {"Exit = Esc", {"Esc", "y"}},                            // Exit SETUP
      {"The following line(s) must be in AUTOEXEC.BAT", {"u"}},
  };
  EXPECT_EQ(ByHand("A:SETUP NOREBOOT", steps, true), steps.size());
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

// The copy stopped at each point, the catalogue found beside SETUP instead of on the
// diskette, and a disk without room: a clear end each time, no file part-written, and what
// was accepted before a cancelled copy still written at exit.
TEST_F(Install, TheCopyFlowAtEveryPoint) {
  const std::vector<std::string> open_form = {"Enter", "Enter"};
  const Step start = {"If you've used SETUP before", {"c"}};
  const Step menu = {"Exit = Esc", open_form};
  const Step leave = {"Exit = Esc", {"Esc", "y"}};
  const Step quit_files = {"Choose UPDATE", {"q"}};
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool copied_all;        // every file of the build is in C:\FAX
    bool from_hard_disk;    // SETUP and the diskettes' files in C:\SET, diskette 2 in A:
    uint32_t free_bytes;    // 0: as much as the disk has
  };
  // Technical options: Speaker volume high, accepted.
  const Step speaker = {"Exit = Esc", {"Down", "Down", "Down", "Enter", "Down", "Down", "Down", "Down", "Enter",
                                       "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Enter",
                                       "Down", "Enter", "F10", "Esc", "Up", "Up", "Up"}};
  const Case cases[] = {
      {"esc_at_the_first_diskette",
       {start, menu, {"Insert Kavor diskette #1", {"Esc"}}, {"from drive:", {"Esc"}}, leave}, false, false, 0},
      {"esc_at_still_inserted",
       {start, menu, {"Insert Kavor diskette #1", {"y"}}, {" Files to copy:", {"F10"}},
        {"still inserted", {"Esc"}}, leave},
       false, false, 0},
      {"esc_in_the_progress_bar",
       {start, menu, {"Insert Kavor diskette #1", {"y"}}, {" Files to copy:", {"F10"}}, {"still inserted", {"y"}},
        {"currently copying files from disk #1", {"Esc"}}, leave},
       false, false, 0},
      {"n_at_the_second_diskette",
       {start, menu, {"Insert Kavor diskette #1", {"y"}}, {" Files to copy:", {"F10"}}, {"still inserted", {"y"}},
        {"Insert diskette #2", {"n"}}, leave},
       false, false, 0},
      {"catalogue_beside_setup",
       {start, menu, {"Insert Kavor diskette #1", {"y"}}, {" Files to copy:", {"F10"}}, {"still inserted", {"y"}},
        {"Insert diskette #2", {"y"}}, leave, quit_files},
       true, true, 0},
      // A target that does not exist: made on Y (the copy then stopped at its first prompt).
      {"new_directory",
       {start, menu, {"Insert Kavor diskette #1", {"y"}}, {" Files to copy:", {"C:\\NEWDIR\\", "F10"}},
        {"DIRECTORY DOESN'T EXIST", {"y"}}, {"still inserted", {"Esc"}}, leave},
       false, false, 0},
      {"not_enough_room",
       {start, speaker, menu, {"Insert Kavor diskette #1", {"y"}}, {" Files to copy:", {"F10"}},
        {"NOT ENOUGH ROOM ON HARD DRIVE", {"n"}}, leave, {"Choose UPDATE", {"q"}}},
       false, false, 900000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(base_ / "C");
    fs::create_directories(C("FAX"));
    if (std::string(c.name) == "not_enough_room") std::ofstream(C("FAX/TELVERIN.SYS")) << "MZ";  // an old installation
    if (c.from_hard_disk)
      for (const fs::path& disk : set_)
        for (const auto& e : fs::directory_iterator(disk)) {
          fs::create_directories(C("SET"));
          fs::copy_file(e.path(), C("SET") / e.path().filename(), fs::copy_options::overwrite_existing);
        }
    uint32_t free_bytes = c.free_bytes;
    size_t taken = ByHand(c.from_hard_disk ? "C:\\SET\\SETUP NOREBOOT" : "A:SETUP NOREBOOT", c.steps, false,
                          [free_bytes](Pc& pc) {
                            if (free_bytes) pc.fs().SetFreeBytes('C', free_bytes);
                          },
                          c.from_hard_disk ? 2 : 1);
    EXPECT_EQ(taken, c.steps.size());
    size_t present = 0, files = 0;
    for (const auto& e : fs::recursive_directory_iterator(TELVERINE_FAX_FILES)) {
      if (!e.is_regular_file()) continue;
      ++files;
      std::string name = Upper(e.path().filename().string());
      bool typeface = name.ends_with(".LIB") || name.ends_with(".SFT") || name.starts_with("IF.");
      fs::path installed = C("FAX") / (typeface && c.copied_all ? "LZRFONTS" : "") / name;
      if (!fs::exists(installed)) continue;
      ++present;
      EXPECT_EQ(Read(installed), Read(e.path())) << installed;  // never a part of a file
    }
    if (c.copied_all) {
      EXPECT_EQ(present, files);
    } else {
      EXPECT_LT(present, files);
    }
    for (const auto& e : fs::recursive_directory_iterator(C("FAX")))
      EXPECT_FALSE(Upper(e.path().filename().string()).ends_with(".TMP")) << e.path();
    if (std::string(c.name) == "new_directory") {
      EXPECT_TRUE(fs::is_directory(C("NEWDIR")));
    }
    if (std::string(c.name) == "not_enough_room") {
      // N cancels only the copy: the speaker volume accepted before is written at exit.
      std::string manager = Read(C("FAX/QSERVE.CFG"));
      ASSERT_EQ(manager.size(), 768u);
      EXPECT_EQ(manager[539], 3);
    }
  }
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
