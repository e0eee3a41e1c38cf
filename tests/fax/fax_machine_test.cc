// FAX on a simulated PC as a user meets it: the version screen and the main menu, F1 help,
// Quit with the screen cleared and FAX.CFG kept but for its three fields, the restart from
// MFATEMP.TMP (good and damaged files) and the screen-size check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <unistd.h>

#include "fax/fax.h"
#include "fax/fax_state.h"
#include "platform/console/headless.h"
#include "platform/pc/pc.h"
#include "records/fax_config.h"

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

struct FaxPc {
  fs::path root;
  std::unique_ptr<platform::Pc> pc;
  std::unique_ptr<HeadlessConsole> con;
  explicit FaxPc(const std::string& config = "") {
    root = fs::temp_directory_path() /
           ("telverine-fax-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    WriteFile(root / "C" / "FAX" / "FAX.EXE", "MZ");
    for (const auto& e : fs::directory_iterator(TELVERINE_FAX_FILES))
      if (e.path().extension() == ".HLP") fs::copy(e.path(), root / "C" / "FAX" / e.path().filename());
    if (!config.empty()) WriteFile(root / "C" / "FAX" / "FAX.CFG", config);
    platform::PcConfig c;
    c.root = root;
    c.run_autoexec = false;
    pc = std::make_unique<platform::Pc>(c);
    pc->RegisterProgram(fax::FaxProgram());
    con = std::make_unique<HeadlessConsole>(pc->machine(), pc->bios());
  }
  ~FaxPc() {
    con.reset();
    pc.reset();
    fs::remove_all(root);
  }
  int Run(const std::string& args = "") { return pc->Run("C:\\FAX\\FAX" + args); }
  Screen screen() const { return con->screen(); }
};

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
    if (i != 191 && i != 192 && i != 481 && i != 482 && i != 197) EXPECT_EQ(after[i], cfg[i]) << i;
  EXPECT_EQ(static_cast<uint8_t>(after[191]), 0x34);  // the marker read is written back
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
    f.con->WhenIdle([&] {
      if (f.screen().RowText(0).find(" Main Menu ") == std::string::npos) f.con->Type(" ");
    });
    f.con->WhenIdle([&] {
      title = f.screen().RowText(0);
      f.con->Type("q");
    });
    EXPECT_EQ(f.Run(" -r"), 0) << c.what;
    EXPECT_NE(title.find(" Main Menu "), std::string::npos) << c.what;
    EXPECT_FALSE(fs::exists(f.root / "C" / "MFATEMP.TMP")) << c.what;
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
