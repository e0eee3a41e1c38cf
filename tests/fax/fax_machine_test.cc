// FAX beside QSERVE on a simulated PC as a user meets it: the version screen and the main menu, F1 help,
// Quit with the screen cleared and FAX.CFG kept but for its three fields, the restart from
// MFATEMP.TMP (good and damaged files) and the screen-size check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include <unistd.h>

#include "fax/fax.h"
#include "fax/fax_state.h"
#include "platform/console/headless.h"
#include "platform/pc/pc.h"
#include "records/fax_config.h"
#include "tests/manager/qserve_rig.h"

namespace {

namespace fs = std::filesystem;
using platform::console::HeadlessConsole;
using platform::console::Screen;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void WriteFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// FAX installed in C:\FAX of a simulated PC, beside the real QSERVE unless `manager` is off.
struct FaxPc {
  std::unique_ptr<manager::testing::QserveRig> rig;
  fs::path root;
  platform::Pc* pc = nullptr;
  std::unique_ptr<HeadlessConsole> con;
  explicit FaxPc(const std::string& config = "",
                 const std::function<void(platform::PcConfig&)>& tweak = {},
                 bool manager = true) {
    rig = std::make_unique<manager::testing::QserveRig>([&](platform::PcConfig& c) {
      c.run_autoexec = false;
      if (tweak) tweak(c);
    });
    root = rig->root;
    pc = rig->pc.get();
    WriteFile(root / "C" / "FAX" / "FAX.EXE", "MZ");
    for (const auto& e : fs::directory_iterator(TELVERINE_FAX_FILES))
      if (e.path().extension() == ".HLP") fs::copy(e.path(), root / "C" / "FAX" / e.path().filename());
    if (!config.empty()) WriteFile(root / "C" / "FAX" / "FAX.CFG", config);
    pc->RegisterProgram(fax::FaxProgram());
    if (manager) {
      EXPECT_EQ(rig->Install(), 0);
    }
    con = std::make_unique<HeadlessConsole>(pc->machine(), pc->bios());
  }
  ~FaxPc() { con.reset(); }
  int Run(const std::string& args = "") { return pc->Run("C:\\FAX\\FAX" + args); }
  Screen screen() const { return con->screen(); }
  std::function<void()> watch;
};

std::string ScreenText(const Screen& s) {
  std::string all;
  for (int r = 0; r < s.rows; ++r) all += s.RowText(r) + "\n";
  return all;
}

// Ends the version screen and any message box (a box drops keys typed before it shows, so
// the key is given again while it stays), then runs `then` in the bare main menu.
void ToMainMenu(FaxPc& f, std::function<void()> then) {
  f.watch = [&f, then] {
    std::string t = ScreenText(f.screen());
    if (t.find(" Main Menu ") != std::string::npos &&
        t.find("Press F1 for more information") == std::string::npos &&
        t.find("Press any key to continue") == std::string::npos) {
      then();
      return;
    }
    f.con->Type(" ");
    f.con->WhenIdle(f.watch);
  };
  f.con->WhenIdle(f.watch);
}

std::string ConfigBytes() {
  records::FaxConfig c = records::DefaultFaxConfig();
  c.NewestLoggedHandle = 0x1234;
  auto raw = records::SerializeRecord(c);
  return std::string(raw.begin(), raw.end());
}

TEST(FaxMachine, VersionScreenMainMenuHelpAndQuit) {
  std::string cfg = ConfigBytes();
  FaxPc f(cfg);
  Screen version, menu, help;
  f.con->WhenIdle([&] {
    version = f.screen();
    f.con->Type(" ");
  });
  f.con->WhenIdle([&] {
    menu = f.screen();
    f.con->Press("F1");
  });
  f.con->WhenIdle([&] {
    help = f.screen();
    f.con->Press("Esc");
  });
  f.con->WhenIdle([&] { f.con->Type("q"); });
  EXPECT_EQ(f.Run(), 0);

  EXPECT_NE(version.RowText((25 - 9) / 2 - 2 + 9 + 2).find(" Telverine Version 1.40 "), std::string::npos);
  EXPECT_EQ(version.at(0, 0).ch, 0xC9);  // double frame on code page 437
  EXPECT_NE(menu.RowText(0).find(" Main Menu "), std::string::npos);
  const std::pair<int, const char*> bar[] = {{2, "Send"}, {9, "Receive"}, {19, "Cancel"},
                                             {28, "Events status"}, {44, "Phonebook"},
                                             {56, "Options"}, {74, "Quit"}};
  for (const auto& [col, label] : bar) EXPECT_EQ(menu.RowText(1).substr(col, strlen(label)), label);
  EXPECT_EQ(menu.RowText(2).substr(0, 19), "Send faxes or files");
  EXPECT_EQ(menu.RowText(24).substr(0, 9), " Help=F1 ");
  EXPECT_NE(help.RowText(4).find("MAIN MENU"), std::string::npos);
  EXPECT_NE(help.RowText(19).find("Keys help = K"), std::string::npos);

  Screen end = f.screen();
  for (int r = 0; r < end.rows; ++r)
    for (int c = 0; c < end.columns; ++c) {
      EXPECT_EQ(end.at(r, c).ch, ' ');
      EXPECT_EQ(end.at(r, c).attr, 0x07);
    }
  std::string after = ReadFile(f.root / "C" / "FAX" / "FAX.CFG");
  ASSERT_EQ(after.size(), cfg.size());
  for (size_t i = 0; i < cfg.size(); ++i)
    if (i != 191 && i != 192 && i != 481 && i != 482 && i != 197) {
      EXPECT_EQ(after[i], cfg[i]) << i;
    }
  // The marker read names no event of the empty log: it is dropped, so that the first error
  // logged counts as new.
  EXPECT_EQ(static_cast<uint8_t>(after[191]), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(after[192]), 0xFF);
}

std::string Image(const std::function<void(fax::SendState&)>& edit) {
  fax::SendState s;
  edit(s);
  std::vector<uint8_t> b = fax::SaveToImage(s);
  return std::string(b.begin(), b.end());
}

TEST(FaxMachine, RestartResumesTheSavedMenuAndWalksItsBackStack) {
  FaxPc f;
  WriteFile(f.root / "C" / "MFATEMP.TMP", Image([](fax::SendState& s) {
              s.current_menu = 24;
              s.back_pointer = 18;
              s.back_stack[18] = 1;
              s.back_stack[19] = 0;
            }));
  std::vector<std::string> titles;
  for (int i = 0; i < 3; ++i)
    f.con->WhenIdle([&] {
      titles.push_back(f.screen().RowText(0));
      f.con->Press("Esc");
    });
  f.con->WhenIdle([&] { f.con->Type("q"); });
  EXPECT_EQ(f.Run(" -R"), 0);
  ASSERT_EQ(titles.size(), 3u);
  EXPECT_NE(titles[0].find(" Log "), std::string::npos);
  EXPECT_NE(titles[1].find(" Events Status Menu "), std::string::npos);
  EXPECT_NE(titles[2].find(" Main Menu "), std::string::npos);
  EXPECT_FALSE(fs::exists(f.root / "C" / "MFATEMP.TMP"));
}

TEST(FaxMachine, DamagedRestartFilesGiveTheMainMenu) {
  std::string good = Image([](fax::SendState& s) { s.current_menu = 1; });
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"none", ""},
      {"cut in the first field", good.substr(0, 1)},
      {"cut in the cover text", good.substr(0, good.size() - 400)},
      {"65535 files", Image([](fax::SendState& s) { s.file_count = 65535; s.current_menu = 1; })},
      {"back stack pointer 21", Image([](fax::SendState& s) { s.back_pointer = 21; s.current_menu = 1; })},
      {"menu 40", Image([](fax::SendState& s) { s.current_menu = 40; })},
  };
  for (const Case& c : cases) {
    FaxPc f;
    if (*c.what != 'n') WriteFile(f.root / "C" / "MFATEMP.TMP", c.bytes);
    std::string title;
    // A damaged file is named in a box first; the main menu follows.
    ToMainMenu(f, [&] {
      title = f.screen().RowText(0);
      f.con->Type("q");
    });
    EXPECT_EQ(f.Run(" -r"), 0) << c.what;
    EXPECT_NE(title.find(" Main Menu "), std::string::npos) << c.what;
    EXPECT_FALSE(fs::exists(f.root / "C" / "MFATEMP.TMP")) << c.what;
  }
}

// A file cut inside any field, FAX's own after the others too, restores nothing: the main
// menu, the file deleted.
TEST(FaxMachine, RestartFileCutInEveryFieldGivesTheMainMenu) {
  fax::SendState full;
  full.current_menu = 24;
  std::string good = Image([](fax::SendState& s) { s.current_menu = 24; });
  size_t at = 0;
  std::vector<fax::RestartField> fields = fax::RestartFields(full);
  for (const fax::RestartField& ours : fax::ScreenFields(full)) fields.push_back(ours);
  for (const fax::RestartField& field : fields) {
    size_t cut = at + field.size / 2;
    at += field.size;
    FaxPc f;
    WriteFile(f.root / "C" / "MFATEMP.TMP", good.substr(0, cut));
    std::string title;
    ToMainMenu(f, [&] {  // past the box that names the file
      title = f.screen().RowText(0);
      f.con->Type("q");
    });
    EXPECT_EQ(f.Run(" -R"), 0) << "field " << field.number;
    EXPECT_NE(title.find(" Main Menu "), std::string::npos) << "field " << field.number;
    EXPECT_FALSE(fs::exists(f.root / "C" / "MFATEMP.TMP")) << "field " << field.number;
  }
}

// On a CGA every screen write is bracketed by one blanking of the display (3D8h bit 3 off,
// then on again); under a multitasker each write goes to its shadow buffer and is handed
// over with one FFh call naming the cells it changed.
TEST(FaxMachine, CgaBlankingAndMultitaskerUpdatesAroundEveryWrite) {
  FaxPc cga("", [](platform::PcConfig& c) { c.video.adapter = platform::Adapter::kCga; });
  cga.con->WhenIdle([&] { cga.con->Type(" "); });
  cga.con->WhenIdle([&] { cga.con->Type("q"); });
  EXPECT_EQ(cga.Run(), 0);
  int blanks = 0, open = 0;
  for (const platform::PortWrite& w : cga.con->video_ports()) {
    if (w.port != 0x3D8) continue;
    if (!(w.value & 0x08)) {
      EXPECT_EQ(open, 0) << "blanked twice";
      open = 1;
      ++blanks;
    } else {
      open = 0;
    }
  }
  EXPECT_EQ(open, 0);
  EXPECT_GT(blanks, 20);

  FaxPc shared("", [](platform::PcConfig& c) { c.video.multitasker = true; });
  Screen menu;
  shared.con->WhenIdle([&] { shared.con->Type(" "); });
  shared.con->WhenIdle([&] {
    menu = shared.screen();
    shared.con->Type("q");
  });
  EXPECT_EQ(shared.Run(), 0);
  const auto& updates = shared.pc->bios().video().shadow_log();
  ASSERT_GT(updates.size(), 20u);
  for (const platform::ShadowUpdate& u : updates) {
    EXPECT_GT(u.cells, 0);
    EXPECT_LE(u.cells, 80 * 25);
  }
  // What reached the visible page is the menu itself.
  EXPECT_NE(menu.RowText(0).find(" Main Menu "), std::string::npos);
  EXPECT_EQ(menu.RowText(1).substr(2, 4), "Send");
}

// Quit on a 50-row screen clears all of it.
TEST(FaxMachine, QuitClearsEveryRowOfA50RowScreen) {
  FaxPc f("", [](platform::PcConfig& c) { c.rows = 50; });
  int rows_seen = 0;
  f.con->WhenIdle([&] { f.con->Type(" "); });
  f.con->WhenIdle([&] {
    rows_seen = f.screen().rows;
    f.con->Type("q");
  });
  EXPECT_EQ(f.Run(), 0);
  EXPECT_EQ(rows_seen, 50);
  Screen end = f.screen();
  ASSERT_EQ(end.rows, 50);
  for (int r = 0; r < end.rows; ++r) EXPECT_EQ(end.RowText(r), std::string(80, ' ')) << r;
}

// Started a second before midnight, the version screen still ends by itself three seconds on.
TEST(FaxMachine, VersionScreenEndsOnTimeAcrossMidnight) {
  for (uint32_t start : {8u * 3600, 86400u - 1}) {
    FaxPc f("", [&](platform::PcConfig& c) { c.seconds = start; });
    std::optional<platform::VirtualTime> first, menu_at;
    bool ended = false;
    std::function<void()> watch = [&] {
      platform::VirtualTime now = f.pc->machine().Now();
      if (!first) first = now;
      if (f.screen().RowText(0).find(" Main Menu ") != std::string::npos) {
        menu_at = now;
        f.con->Type("q");
      } else {
        if (now - *first > 10 * platform::kSecond && !ended) {
          ended = true;
          f.con->Type(" ");  // it would wait for ever: end it
        }
        f.con->WhenIdle(watch);
      }
    };
    f.con->WhenIdle(watch);
    EXPECT_EQ(f.Run(), 0);
    ASSERT_TRUE(menu_at && first) << start;
    EXPECT_LE(*menu_at - *first, 4 * platform::kSecond) << start;
    EXPECT_GE(*menu_at - *first, 2 * platform::kSecond) << start;
  }
}

TEST(FaxMachine, FortyColumnsEndWith255AndATextOnStandardError) {
  FaxPc f;
  WriteFile(f.root / "C" / "MODE40.COM", "MZ");
  f.pc->RegisterProgram({"MODE40.COM", 0x10, [](platform::dos::Process& p) -> uint16_t {
                          platform::Regs r;
                          r.ax = 0x0001;
                          p.machine().Int(0x10, r);
                          return 0;
                        }});
  ASSERT_EQ(f.pc->Run("MODE40"), 0);
  EXPECT_EQ(f.Run(), 255);
  EXPECT_NE(f.pc->console_output().find("Can't work with current screen mode.\n"),
            std::string::npos);
}

// Without QSERVE the main menu says so on entry; FAX still runs and ends with 0.
TEST(FaxMachine, NoManagerGivesTheNotInstalledBoxAndExit0) {
  FaxPc f(ConfigBytes(), {}, false);
  std::string box, after;
  f.con->WhenIdle([&] { f.con->Type(" "); });
  f.con->WhenIdle([&] {
    box = ScreenText(f.screen());
    f.con->Type(" ");
  });
  f.con->WhenIdle([&] {
    after = ScreenText(f.screen());
    f.con->Type("q");
  });
  EXPECT_EQ(f.Run(), 0);
  EXPECT_NE(box.find("QSERVE not installed"), std::string::npos) << box;
  EXPECT_NE(box.find(" Main Menu "), std::string::npos);
  EXPECT_EQ(after.find("QSERVE not installed"), std::string::npos) << after;
  // Nothing to count without the manager: no panel, no status box.
  EXPECT_EQ(after.find("New receives"), std::string::npos) << after;
  EXPECT_EQ(after.find("Current faxmodem status"), std::string::npos) << after;
}

TEST(FaxMachine, CommandLineDirectoriesAndOptions) {
  struct Case {
    const char* tail;
    const char* directory;
    bool restore, data_modem;
  } cases[] = {
      {" A:", "A:", false, false},           {" C:\\FAX", "C:\\FAX\\", false, false},
      {" C:\\FAX\\ -r", "C:\\FAX\\", true, false}, {" -R -m", "", true, true},
      {"", "", false, false},               {" -r C:\\X", "", true, false},
  };
  for (const Case& c : cases) {
    fax::CommandLine cl = fax::ParseCommandLine(fax::SplitTail(c.tail));
    EXPECT_EQ(cl.directory, c.directory) << c.tail;
    EXPECT_EQ(cl.restore, c.restore) << c.tail;
    EXPECT_EQ(cl.data_modem, c.data_modem) << c.tail;
  }
}

TEST(FaxMachine, RestartWithoutTheFileStartsAtTheMainMenuWithoutTheVersionScreen) {
  FaxPc f;
  std::string first;
  f.con->WhenIdle([&] {
    first = f.screen().RowText(0);
    f.con->Type("q");
  });
  EXPECT_EQ(f.Run(" -r"), 0);
  EXPECT_NE(first.find(" Main Menu "), std::string::npos);
}

// Start, end the version screen, ask for help in the main menu, close what comes, quit.
// Returns the exit code; `main_seen` tells whether the main menu came up, `help` is the
// screen that F1 gave.
int StartHelpQuit(FaxPc& f, bool& main_seen, Screen& help) {
  main_seen = false;
  ToMainMenu(f, [&] {
    main_seen = true;
    f.con->Press("F1");
    f.con->WhenIdle([&] {
      help = f.screen();
      f.con->Press("Esc");
    });
    f.con->WhenIdle([&] { f.con->Press("Esc"); });  // a box after the help, or a beep
    f.con->WhenIdle([&] { f.con->Type("q"); });
  });
  return f.Run();
}


// Damaged settings and help files: each gives the main menu and a clean end; a help file
// that cannot be used is named in a message box.
TEST(FaxMachine, BadSettingsAndHelpFilesGiveAMessageOrTheMainMenu) {
  std::string good = ConfigBytes();
  std::string help = ReadFile(fs::path(TELVERINE_FAX_FILES) / "MA.HLP");
  ASSERT_GT(help.size(), 1230u);
  std::string far_offsets = help;
  for (int e = 0; e < 205; ++e) {
    // Every entry's offset points far past the end.
    for (int b = 0; b < 4; ++b) far_offsets[e * 6 + 2 + b] = b == 3 ? '\x7F' : '\xFF';
  }
  std::string no_line_ends = help.substr(0, 1230) + std::string(help.size() - 1230, 'A');
  std::string garbage(512, 0);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 151 + 7);
  struct Case {
    const char* what;
    std::optional<std::string> cfg, ma_hlp;
    const char* named;  // text the F1 screen must show
  } cases[] = {
      {"FAX.CFG empty", std::string(), std::nullopt, "MAIN MENU"},
      {"FAX.CFG short", good.substr(0, 100), std::nullopt, "MAIN MENU"},
      {"FAX.CFG garbage", garbage, std::nullopt, nullptr},
      {"FAX.CFG texts without NUL", std::string(512, 'A'), std::nullopt, nullptr},
      {"help file missing", good, std::string("\x01"), "MA.HLP"},
      {"help file shorter than its index", good, help.substr(0, 600), "MA.HLP"},
      {"help offsets past the end", good, far_offsets, nullptr},
      {"help without line ends", good, no_line_ends, nullptr},
  };
  for (const Case& c : cases) {
    FaxPc f(c.cfg.value_or(""));
    if (c.cfg && c.cfg->empty()) WriteFile(f.root / "C" / "FAX" / "FAX.CFG", "");
    if (c.ma_hlp) {
      if (*c.ma_hlp == "\x01") fs::remove(f.root / "C" / "FAX" / "MA.HLP");
      else WriteFile(f.root / "C" / "FAX" / "MA.HLP", *c.ma_hlp);
    }
    bool main_seen = false;
    Screen shown;
    EXPECT_EQ(StartHelpQuit(f, main_seen, shown), 0) << c.what;
    EXPECT_TRUE(main_seen) << c.what;
    if (c.named) {
      EXPECT_NE(ScreenText(shown).find(c.named), std::string::npos) << c.what;
    }
  }
}

// FAX.CFG is written on a full disk or a write-protected drive: the old file stays (a file
// long enough is patched in place, a short one would be written whole).
TEST(FaxMachine, FullDiskAndWriteProtectLeaveTheOldSettings) {
  std::string full = ConfigBytes(), shorter = full.substr(0, 300);
  struct Case {
    const char* what;
    std::string cfg;
    bool protect;
  } cases[] = {
      {"short file, full disk", shorter, false},
      {"short file, write-protected", shorter, true},
      {"whole file, write-protected", full, true},
  };
  for (const Case& c : cases) {
    FaxPc f(c.cfg);
    if (c.protect) {
      platform::dos::MediaError e;
      e.critical_code = 0;  // write-protect
      e.on_read = false;
      f.pc->fs().InjectMediaError("C:\\FAX\\", e);
      f.pc->fs().InjectMediaError("C:\\FAX\\FAX.CFG", e);
      f.pc->fs().InjectMediaError("C:\\FAX\\FAXCFG.$$$", e);
    } else {
      f.pc->fs().SetFreeBytes('C', 100);
    }
    f.con->WhenIdle([&] { f.con->Type(" "); });
    f.con->WhenIdle([&] { f.con->Type("q"); });
    EXPECT_EQ(f.Run(), 0) << c.what;
    EXPECT_EQ(ReadFile(f.root / "C" / "FAX" / "FAX.CFG"), c.cfg) << c.what;
    EXPECT_FALSE(fs::exists(f.root / "C" / "FAX" / "FAXCFG.$$$")) << c.what;
  }
  // With room, the short file is replaced by the whole record.
  FaxPc f(shorter);
  f.con->WhenIdle([&] { f.con->Type(" "); });
  f.con->WhenIdle([&] { f.con->Type("q"); });
  EXPECT_EQ(f.Run(), 0);
  EXPECT_EQ(ReadFile(f.root / "C" / "FAX" / "FAX.CFG").size(), 512u);
}

// A Ctrl-Break ends FAX as Quit does: FAX.CFG written, exit 0, INT 23h and 24h put back.
TEST(FaxMachine, CtrlBreakEndsCleanlyAndPutsTheVectorsBack) {
  std::string cfg = ConfigBytes();
  FaxPc f(cfg);
  platform::FarPtr int23, int24, int23_after, int24_after;
  auto vectors = [&](platform::FarPtr& a, platform::FarPtr& b) {
    f.pc->RunInScheduler([&] {
      a = f.pc->machine().Vector(0x23);
      b = f.pc->machine().Vector(0x24);
      return 0;
    });
  };
  vectors(int23, int24);
  Screen before;
  f.con->WhenIdle([&] { f.con->Type(" "); });
  f.con->WhenIdle([&] {
    before = f.screen();
    EXPECT_TRUE(f.con->Press("Ctrl+Break"));
  });
  EXPECT_EQ(f.Run(), 0);
  vectors(int23_after, int24_after);
  EXPECT_NE(before.RowText(0).find(" Main Menu "), std::string::npos);
  EXPECT_EQ(int23_after, int23);
  EXPECT_EQ(int24_after, int24);
  EXPECT_EQ(f.screen().RowText(0), std::string(80, ' '));
  std::string after = ReadFile(f.root / "C" / "FAX" / "FAX.CFG");
  ASSERT_EQ(after.size(), cfg.size());
  EXPECT_EQ(static_cast<uint8_t>(after[191]), 0xFF);  // written back (the log is empty)
}

}  // namespace

namespace {

// The Phonebook Entry Menu lists the current phonebook: groups first, then by name, with the
// number, the hardware name and the kind at their columns.
TEST(FaxMachine, ThePhonebookMenuListsTheEntries) {
  FaxPc f(ConfigBytes());
  std::ifstream seed(std::string(TELVERINE_SOURCE_DIR) + "/records/testdata/phonebook_fuzz/two_and_group.pb",
                     std::ios::binary);
  WriteFile(f.root / "C" / "FAX" / "DEFAULT.PB", std::string(std::istreambuf_iterator<char>(seed), {}));
  Screen book;
  f.con->WhenIdle([&] { f.con->Type(" "); });
  f.con->WhenIdle([&] { f.con->Type("p"); });
  f.con->WhenIdle([&] {
    book = f.screen();
    f.con->Press("Esc");
  });
  f.con->WhenIdle([&] { f.con->Type("q"); });
  EXPECT_EQ(f.Run(), 0);
  EXPECT_NE(book.RowText(0).find(" Phonebook Entry Menu "), std::string::npos);
  EXPECT_EQ(book.RowText(5).substr(0, 6), " Team ");
  EXPECT_EQ(book.RowText(5).substr(73, 5), "Group");
  EXPECT_EQ(book.RowText(6).substr(0, 5), " Ann ");
  EXPECT_EQ(book.RowText(6).substr(34, 8), "555-0101");
  EXPECT_EQ(book.RowText(6).substr(58, 11), "Fax machine");
  EXPECT_EQ(book.RowText(7).substr(58, 13), "File transfer");
}

}  // namespace
