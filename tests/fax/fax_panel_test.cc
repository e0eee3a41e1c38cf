// FAX's main menu panel, the Events Status and Current Event screens and the Options menu on
// a simulated PC beside the real QSERVE: events planted in the queues before QSERVE installs
// are counted from the last seen entries FAX.CFG names, Cancel without an event, auto answer
// through the manager, the versions box and diagnostics, and "Save changes" patching only the
// changed settings into FAX.CFG, the logo as its directory and name (a write-protected file
// stays as it was).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "manager/queue_store.h"
#include "records/fax_config.h"
#include "records/task_control.h"
#include "tests/fax/screens_pc.h"

namespace {

namespace fs = std::filesystem;
namespace tcf = records::tcf;
using fax::testing::ScreensPc;
using manager::testing::Bytes;
using manager::testing::Client;
using manager::testing::QserveRig;

constexpr const char* kMain = " Main Menu ";
constexpr const char* kOptions = " Options Menu ";
constexpr const char* kIdle = "Current faxmodem status: idle";

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A control file of the queues, logged at 10:mm on 14 March 1995 (a task: in 2020).
void Plant(QserveRig& rig, uint16_t handle, const std::string& extension, uint8_t type, int16_t status, int minute) {
  Bytes b = manager::testing::ControlFile(type, 0, "5550100", {{"C:\\DOCS\\LETTER.TXT"}}, "", status);
  records::PutU16(b, tcf::kTime, static_cast<uint16_t>(10 << 11 | minute << 5));
  records::PutU16(b, tcf::kDate, static_cast<uint16_t>((extension == "TSK" ? 40 : 15) << 9 | 3 << 5 | 14));
  std::string name = manager::HexDigits4(handle);
  rig.Write("FAX\\QUEUE\\" + name + "0000." + extension, std::string(b.begin(), b.end()));
  if (extension == "RCV") rig.Write("FAX\\QUEUE\\" + name + "0001.RCV", "page");
}

std::string Config(uint16_t logged, uint16_t received) {
  records::FaxConfig c = records::DefaultFaxConfig();
  c.NewestLoggedHandle = logged;
  c.NewestReceivedHandle = received;
  auto raw = records::SerializeRecord(c);
  // Bytes no setting names, which a save must leave as they are.
  for (size_t i = 484; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 7);
  return std::string(raw.begin(), raw.end());
}

uint16_t Word(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

TEST(FaxPanel, CountsWhatCameAfterTheLastSeenEntries) {
  const struct {
    const char* what;
    uint16_t logged, received;
    const char* receives;
    const char* errors;
    bool warned;
    uint16_t logged_after, received_after;
  } cases[] = {
      {"markers in the lists", 0x0102, 0x0201, "New receives............... 1", "New errors................. 2", true,
       0x0102, 0x0201},
      {"nothing seen yet", 0xFFFF, 0xFFFF, "New receives............... 2", "New errors................. 3", true,
       0xFFFF, 0xFFFF},
      // Gone before FAX started: nothing is announced, the newest entries count as seen.
      {"the markers are gone", 0x0777, 0x0778, "New receives............... 0", "New errors................. 0", false,
       0x0105, 0x0202},
  };
  for (const auto& c : cases) {
    ScreensPc f({}, [&](QserveRig& rig) {
      rig.Write("FAX\\FAX.CFG", Config(c.logged, c.received));
      Plant(rig, 0x0101, "LOG", 0, -1000, 1);
      Plant(rig, 0x0102, "LOG", 0, 0, 2);
      Plant(rig, 0x0103, "LOG", 0, -700, 3);
      Plant(rig, 0x0104, "LOG", 0, 0, 4);
      Plant(rig, 0x0105, "LOG", 0, -1000, 5);
      Plant(rig, 0x0201, "RCV", 1, 0, 10);
      Plant(rig, 0x0202, "RCV", 1, 0, 11);
      Plant(rig, 0x0301, "TSK", 0, 1, 30);
    });
    if (c.warned) f.Keys("Transmission errors have occurred since you", {" "});
    std::string panel;
    f.When(kIdle, [&] {
      panel = fax::testing::ScreenText(f.con->screen());
      f.con->Type("q");
    });
    EXPECT_EQ(f.Run(), 0) << c.what;
    EXPECT_NE(panel.find(c.receives), std::string::npos) << c.what << "\n" << panel;
    EXPECT_NE(panel.find(c.errors), std::string::npos) << c.what << "\n" << panel;
    EXPECT_NE(panel.find("Pending events............. 1"), std::string::npos) << c.what << "\n" << panel;
    EXPECT_EQ(panel.find("Transmission errors"), std::string::npos) << c.what;
    std::string cfg = ReadFile(f.rig->Host("FAX\\FAX.CFG"));
    ASSERT_EQ(cfg.size(), 512u);
    EXPECT_EQ(Word(cfg, 191), c.logged_after) << c.what;
    EXPECT_EQ(Word(cfg, 481), c.received_after) << c.what;
  }
}

// Cancel without an event, auto answer off and on again, the versions box, diagnostics and
// the current-event screen's labels.
TEST(FaxPanel, OptionsReachTheManager) {
  ScreensPc f;
  std::string versions, current;
  f.Keys(kMain, {"c"});
  f.Keys("Nothing to cancel.", {" "});
  f.Keys(kIdle, {"o"});
  f.Keys(kOptions, {"s"});
  f.Keys("Answer incoming calls?", {"n"});
  f.Keys(kOptions, {"d"});
  f.When("FAX.EXE version", [&] {
    versions = fax::testing::ScreenText(f.con->screen());
    f.con->Type(" ");
  });
  f.Keys(kOptions, {"r"});
  f.Keys("Telverine passed diagnostics.", {" "});
  f.Keys(kOptions, {"Esc"});
  f.Keys(kIdle, {"e"});
  f.Keys(" Events Status Menu ", {"c"});
  f.When("Dialing retries left", [&] {
    current = fax::testing::ScreenText(f.con->screen());
    f.con->Type("c");
  });
  f.Keys("Nothing to cancel.", {" "});
  f.Keys(" Current Event Status ", {"Esc"});
  f.Keys(" Events Status Menu ", {"Esc"});
  f.Keys(kIdle, {"q"});
  EXPECT_EQ(f.Run(), 0);
  int16_t rings = -1;
  f.rig->RunClient([&](Client& c) { rings = static_cast<int16_t>(c.Cas(0x0F).ax); });
  EXPECT_EQ(rings, 0);
  for (const char* row : {"DOS version              :", "FAX.EXE version          : 1.40",
                          "QSERVE.EXE version       : 1.", " version              :"})
    EXPECT_NE(versions.find(row), std::string::npos) << row << "\n" << versions;
  for (const char* label : {" To                  :", " Bits per second     :", " Sender Tag          :"})
    EXPECT_NE(current.find(label), std::string::npos) << label << "\n" << current;

  // And on again.
  ScreensPc g;
  g.Keys(kIdle, {"o"});
  g.Keys(kOptions, {"s"});
  g.Keys("Answer incoming calls?", {"y"});
  g.Keys(kOptions, {"Esc"});
  g.Keys(kIdle, {"q"});
  EXPECT_EQ(g.Run(), 0);
  g.rig->RunClient([&](Client& c) { rings = static_cast<int16_t>(c.Cas(0x0F).ax); });
  EXPECT_EQ(rings, 1);
}

// A phonebook made on the Phonebooks menu is a changed setting: the settings list marks it,
// Save changes writes FAX.CFG's phonebook field and nothing else; on a write-protected file
// the error is shown, the change stays marked and the old file stays whole.
TEST(FaxPanel, SaveChangesPatchesOnlyTheChangedField) {
  for (bool protect : {false, true}) {
    std::string before = Config(0xFFFF, 0xFFFF);
    ScreensPc f({}, [&](QserveRig& rig) { rig.Write("FAX\\FAX.CFG", before); });
    if (protect) {
      platform::dos::MediaError e;
      e.critical_code = 0;  // write-protect
      e.on_read = false;
      f.rig->pc->fs().InjectMediaError("C:\\FAX\\FAX.CFG", e);
      f.rig->pc->fs().InjectMediaError("C:\\FAX\\FAXCFG.$$$", e);
    }
    std::string list;
    f.Keys(kIdle, {"p"});
    f.Keys(" Phonebook Entry Menu ", {"p"});
    f.Keys(" Phonebooks Menu ", {"m"});
    f.Keys("Enter new Phonebook name:", {}, "SALES\r");
    f.Keys(" Phonebooks Menu ", {"Esc"});
    f.Keys(" Phonebook Entry Menu ", {"Esc"});
    f.Keys(kIdle, {"o"});
    f.Keys(kOptions, {"l"});
    f.When("SALES.PB", [&] {
      list = fax::testing::ScreenText(f.con->screen());
      f.con->Type("s");
    });
    f.Keys("Overwrite old settings with new?", {"y"});
    if (protect) {
      f.Keys("FAX.CFG", {" "});
      f.Keys(" List Field Settings ", {"Esc"});
    }
    f.Keys(kOptions, {"Esc"});
    f.Keys(kIdle, {"q"});
    EXPECT_EQ(f.Run(), 0);
    EXPECT_NE(list.find("The highlighted fields below are those you have changed."), std::string::npos) << list;
    EXPECT_NE(list.find("Current phonebook"), std::string::npos) << list;
    EXPECT_NE(list.find("Current logo file"), std::string::npos) << list;
    std::string after = ReadFile(f.rig->Host("FAX\\FAX.CFG"));
    ASSERT_EQ(after.size(), before.size());
    if (protect) {
      EXPECT_EQ(after, before);
      continue;
    }
    EXPECT_EQ(records::GetText(std::span(reinterpret_cast<const uint8_t*>(after.data()), after.size()), 164, 13),
              "SALES.PB");
    for (size_t i = 0; i < before.size(); ++i)
      if ((i < 164 || i >= 177) && i != 197) {
        EXPECT_EQ(after[i], before[i]) << i;
      }
  }
}

// A logo picked in the cover editor is saved as its directory and its name, so that the
// next start finds it again.
TEST(FaxPanel, SaveChangesStoresTheLogoDirectoryToo) {
  std::string before = Config(0xFFFF, 0xFFFF);
  ScreensPc f({}, [&](QserveRig& rig) {
    rig.Write("FAX\\FAX.CFG", before);
    rig.Write("FAX\\MINE.PCX", manager::testing::PcxImage());
  });
  f.Keys(kIdle, {"s"});
  f.Keys(" Select Destinations ", {"p"}, "Typed\t555-0199");
  f.Keys("Hardware type", {"F10"});
  f.Keys("Add this person to phonebook?", {"n"});
  f.Keys("1. Typed", {"F10"});
  f.Keys(" Select Files to Send ", {"c"}, "C:\\DOCS\r");
  f.Keys("LETTER.TXT", {"Down", "Enter"});
  f.Keys("1. C:\\DOCS\\LETTER.TXT", {"F10"});
  f.Keys(" Select Send Options ", {"e"});
  f.Keys(" Edit Cover Page ", {"l"});
  f.Keys("MINE.PCX", {"End", "Enter"});
  f.Keys("Logo file: MINE.PCX", {"F10"});
  f.Keys(" Select Send Options ", {"Esc"});
  f.Keys(" Select Files to Send ", {"Esc"});
  f.Keys(" Select Destinations ", {"Esc"});
  f.Keys(kIdle, {"o"});
  f.Keys(kOptions, {"l"});
  f.Keys("Current logo file", {"s"});
  f.Keys("Overwrite old settings with new?", {"y"});
  f.Keys(kOptions, {"Esc"});
  f.Keys(kIdle, {"q"});
  EXPECT_EQ(f.Run(), 0);
  std::string after = ReadFile(f.rig->Host("FAX\\FAX.CFG"));
  ASSERT_EQ(after.size(), before.size());
  auto text = [&](size_t at, size_t width) {
    return records::GetText(std::span(reinterpret_cast<const uint8_t*>(after.data()), after.size()), at, width);
  };
  EXPECT_EQ(text(235, 68), "C:\\FAX\\");
  EXPECT_EQ(text(303, 13), "MINE.PCX");
  // The files were picked from C:\DOCS: the send directory changed as well.
  EXPECT_EQ(text(316, 80), "C:\\DOCS\\*.*");
  for (size_t i = 0; i < before.size(); ++i)
    if ((i < 235 || i >= 396) && i != 197) {
      EXPECT_EQ(after[i], before[i]) << i;
    }
}

// A history file over 50,000 bytes is announced on the main menu and at the Log, three times
// at most until the main menu is entered again; one of 50,000 bytes never.
TEST(FaxPanel, ALargeHistoryIsAnnouncedThreeTimesAtMost) {
  constexpr const char* kWarning = "The History file is now over 50K bytes.";
  for (size_t size : {50001u, 50000u}) {
    SCOPED_TRACE(size);
    ScreensPc f({}, [&](QserveRig& rig) {
      rig.Write("FAX\\HISTORY.TXT", std::string(size, 'h'));
      Plant(rig, 0x0101, "LOG", 0, 0, 1);
    });
    int warnings = 0;
    auto at = [&](const char* text, std::vector<std::string> keys) {
      f.When(text, [&f, &warnings, keys, kWarning] {
        if (fax::testing::ScreenText(f.con->screen()).find(kWarning) != std::string::npos) {
          ++warnings;
          f.con->Type(" ");
        }
        f.con->WhenIdle([&f, keys] {
          for (const std::string& k : keys) k.size() > 1 ? void(f.con->Press(k)) : f.con->Type(k);
        });
      });
    };
    // The main menu, the Log three times, the main menu again.
    at(kMain, {"e"});
    for (int visit = 0; visit < 3; ++visit) {
      f.Keys(" Events Status Menu ", {"l"});
      at("Mar 14, 1995 10:01am", {"Esc"});
    }
    f.Keys(" Events Status Menu ", {"Esc"});
    at(kMain, {"q"});
    EXPECT_EQ(f.Run(), 0);
    EXPECT_EQ(warnings, size > 50000 ? 4 : 0);
  }
}

}  // namespace
