// FAX's viewing side as a user meets it, on a simulated PC beside the real QSERVE: an image
// read from the file browser goes to the outside viewer (VFNAME.TMP, exit 129) and FAX comes
// back showing what it showed; a received fax named "<handle>_<n>" is opened by the viewer
// through the manager; text files open in the text viewer; printing from the browser asks
// the print mode and goes through the graphics driver; History shows, moves and clears,
// with the bad cases in a table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "fax/fax.h"
#include "platform/console/headless.h"
#include "platform/outside/outside.h"
#include "records/field.h"
#include "tests/fax/screens_pc.h"
#include "tests/fax/shell_output.h"
#include "tests/manager/qserve_rig.h"

namespace {

namespace fs = std::filesystem;
using fax::testing::Output;
using fax::testing::ScreenText;
using manager::testing::Bytes;
using manager::testing::QserveRig;
using platform::console::HeadlessConsole;
using platform::console::Snapshot;

// The screen as the user sees it: a hidden cursor's place is not part of it.
std::string Seen(const platform::console::Screen& s) {
  std::string shot = Snapshot(s);
  if (s.cursor_hidden()) shot.replace(shot.find(" cursor "), 14, " cursor hidden ");
  return shot;
}

std::string Pcx(const std::string& colour, int height) {
  return Output("pbmmake -" + colour + " 1728 " + std::to_string(height) + " | ppmtopcx 2>/dev/null");
}

std::string ThreePageDcx() {
  Bytes dcx(4 + 4096, 0);
  records::PutU32(dcx, 0, 0x3ADE68B1u);
  for (int page = 0; page < 3; ++page) {
    std::string pcx = Pcx(page == 1 ? "black" : "white", 200);
    records::PutU32(dcx, 4 + 4 * size_t(page), uint32_t(dcx.size()));
    dcx.insert(dcx.end(), pcx.begin(), pcx.end());
  }
  return std::string(dcx.begin(), dcx.end());
}

// FAX beside QSERVE and a script of keys that runs on across the commands the test starts
// (FAX, the viewer, FAX again).
struct ViewerPc : fax::testing::KeyScript {
  std::unique_ptr<QserveRig> rig;

  explicit ViewerPc(const std::function<void(QserveRig&)>& plant = {}) {
    rig = std::make_unique<QserveRig>([](platform::PcConfig& c) { c.run_autoexec = false; });
    rig->Write("FAX\\FAX.EXE", "MZ");
    rig->Write("VIEWER.EXE", "MZ");
    rig->Write("FRIEZE.COM", "MZ");
    rig->Write("FAX\\INBOX\\PAGES.DCX", ThreePageDcx());
    std::string text;
    for (int i = 1; i <= 30; ++i) text += "Line " + std::to_string(i) + "\r\n";
    text += std::string(200, 'w') + "\r\nlast line without its end";
    rig->Write("FAX\\INBOX\\NOTES.TXT", text);
    fs::create_directories(rig->Host("FAX\\OUTBOX"));
    if (plant) plant(*rig);
    rig->pc->RegisterProgram(fax::FaxProgram());
    EXPECT_EQ(rig->Install(), 0);
    con = std::make_unique<HeadlessConsole>(rig->pc->machine(), rig->pc->bios());
    patient = true;
  }
  int Run(const std::string& command) {
    int rc = 0;
    Script([&] { return rig->pc->Run(command); }, rc);
    EXPECT_EQ(stuck, "");
    return rc;
  }
  void Done() { EXPECT_EQ(next, steps.size()); }
  const std::vector<platform::outside::ViewedImage>& Viewed() {
    return platform::outside::ViewerHistory(rig->pc->machine());
  }
};

constexpr const char* kMain = " Main Menu ";
constexpr const char* kViewFiles = " View File Menu ";

// Main menu, Options, View file: the save directory C:\FAX\INBOX, with .., NOTES.TXT and
// PAGES.DCX.
void ToDocs(ViewerPc& f) {
  f.Keys("Version", {" "});
  f.Keys(kMain, {"o"});
  f.Keys(" Options Menu ", {"v"});
  f.When("PAGES.DCX", [] {});
}

TEST(FaxViewer, AnImageFromTheBrowserGoesToTheViewerAndFaxComesBack) {
  ViewerPc f;
  std::string before, after;
  ToDocs(f);
  f.Keys("PAGES.DCX", {"Down", "Down"});
  f.When("PAGES.DCX", [&] {
    before = Seen(f.con->screen());
    f.con->Type("r");
  });
  f.Box("When reading graphic files", {"Enter"});
  EXPECT_EQ(f.Run("C:\\FAX\\FAX"), 129);
  EXPECT_EQ(f.rig->Read("VFNAME.TMP"), std::string("C:\\FAX\\INBOX\\PAGES.DCX") + '\0');
  EXPECT_TRUE(fs::exists(f.rig->Host("MFATEMP.TMP")));

  f.Keys("page 1 of 3", {"PgDn"});
  f.Keys("page 2 of 3", {"Esc"});
  f.When(kViewFiles, [&] {
    after = Seen(f.con->screen());
    f.con->Press("Esc");
  });
  f.Keys(" Options Menu ", {"Esc"});
  f.Keys(kMain, {"q"});
  EXPECT_EQ(f.Run("C:\\VIEWER"), 0);
  f.Done();
  EXPECT_EQ(after, before);
  EXPECT_FALSE(fs::exists(f.rig->Host("MFATEMP.TMP")));
  ASSERT_EQ(f.Viewed().size(), 1u);
  EXPECT_EQ(f.Viewed()[0].name, "C:\\FAX\\INBOX\\PAGES.DCX");
  EXPECT_FALSE(f.Viewed()[0].received);
  EXPECT_EQ(f.Viewed()[0].pages, 3);
  EXPECT_EQ(f.Viewed()[0].pages_shown, 2);
  EXPECT_EQ(f.Viewed()[0].fax_exit, 0);
}

// A received fax planted in the receive queue: the viewer opens "<handle>_1" through the
// manager, finds its pages and starts FAX, which has no state to take and starts afresh.
TEST(FaxViewer, TheViewerOpensAReceivedFaxThroughTheManager) {
  ViewerPc f([](QserveRig& rig) {
    rig.Write("FAX\\QUEUE\\45000000.RCV", manager::testing::ControlFile(1, 0, "", {{"PAGES.DCX"}}));
    rig.Write("FAX\\QUEUE\\45001000.RCV", ThreePageDcx());  // handle 0504h, file 1
  });
  f.rig->Write("VFNAME.TMP", std::string("1284_1") + '\0');
  f.Keys("page 1 of 3", {"PgDn"});
  f.Keys("page 2 of 3", {"PgDn"});
  f.Keys("page 3 of 3", {"PgDn", "Esc"});
  f.Keys(kMain, {"q"});
  EXPECT_EQ(f.Run("C:\\VIEWER"), 0);
  f.Done();
  ASSERT_EQ(f.Viewed().size(), 1u);
  EXPECT_TRUE(f.Viewed()[0].received);
  EXPECT_EQ(f.Viewed()[0].pages, 3);
  EXPECT_EQ(f.Viewed()[0].pages_shown, 3);
}

// Read on the received event's screen: VFNAME.TMP names "<handle>_1", FAX ends with 134, the
// viewer shows the fax, and FAX comes back on the same event, the same screen but for the
// file's status, now read.
TEST(FaxViewer, AReceivedFaxGoesToTheViewerAndFaxComesBackOnItsEvent) {
  ViewerPc f([](QserveRig& rig) {
    rig.Write("FAX\\QUEUE\\45000000.RCV", manager::testing::ControlFile(1, 0, "", {{"PAGES.DCX"}}));
    rig.Write("FAX\\QUEUE\\45001000.RCV", ThreePageDcx());
  });
  std::string before, after;
  f.Keys("Version", {" "});
  f.Keys(kMain, {"r"});
  f.Keys(" Received Faxes and Files ", {"Enter"});
  f.When(" View Receive Event ", [&] {
    before = Seen(f.con->screen());
    f.con->Type("r");
  });
  f.Box("When reading graphic files", {"Enter"});
  EXPECT_EQ(f.Run("C:\\FAX\\FAX"), 134);
  EXPECT_EQ(f.rig->Read("VFNAME.TMP"), std::string("1284_1") + '\0');
  f.Keys("page 1 of 3", {"Esc"});
  f.When(" View Receive Event ", [&] {
    after = Seen(f.con->screen());
    f.con->Press("Esc");
  });
  f.Keys(" Received Faxes and Files ", {"Esc"});
  f.Keys(kMain, {"q"});
  EXPECT_EQ(f.Run("C:\\VIEWER"), 0);
  f.Done();
  ASSERT_EQ(f.Viewed().size(), 1u);
  EXPECT_TRUE(f.Viewed()[0].received);
  EXPECT_EQ(f.Viewed()[0].pages, 3);
  // The same screen, but for the file's status: row 12, text and colours.
  EXPECT_NE(before.find("12| Message  : Unread"), std::string::npos) << before;
  EXPECT_NE(after.find("12| Message  : Read"), std::string::npos) << after;
  auto but_status = [](std::string shot) {
    for (size_t at; (at = shot.find("\n12|")) != std::string::npos;) shot.erase(at + 1, shot.find('\n', at + 1) - at);
    return shot;
  };
  EXPECT_EQ(but_status(after), but_status(before));
}

TEST(FaxViewer, ATextFileOpensInTheTextViewer) {
  ViewerPc f;
  std::string first, last;
  ToDocs(f);
  f.Keys("PAGES.DCX", {"Down", "r"});
  f.When(" Read a File ", [&] {
    first = ScreenText(f.con->screen());
    f.con->Press("End");
  });
  f.When("last line without its end", [&] {
    last = ScreenText(f.con->screen());
    f.con->Press("Esc");
  });
  f.Keys(kViewFiles, {"Esc"});
  f.Keys(" Options Menu ", {"Esc"});
  f.Keys(kMain, {"q"});
  EXPECT_EQ(f.Run("C:\\FAX\\FAX"), 0);
  f.Done();
  EXPECT_NE(first.find("\nLine 1 "), std::string::npos) << first;
  EXPECT_NE(first.find("Print"), std::string::npos);
  EXPECT_EQ(first.find("Save"), std::string::npos) << "a path has no Save";
  // 30 lines, the 200 characters as 80, 80 and 40, the last line: 34 lines, 20 shown.
  std::string w80(80, 'w');
  EXPECT_NE(last.find(w80 + "\n" + w80 + "\n" + std::string(40, 'w') + " "), std::string::npos) << last;
  EXPECT_NE(last.find("Line 15 "), std::string::npos) << last;
  EXPECT_EQ(last.find("Line 14 "), std::string::npos) << last;
}

// Printing from the browser: the mode question, the pages through the driver; Esc at the
// question prints nothing and says nothing; without the driver, "Frieze not loaded.".
TEST(FaxViewer, PrintingAnImageFromTheBrowser) {
  struct Case {
    bool driver;
    std::vector<std::string> answer;  // at "Print Mode:"
    size_t pages;
    const char* shown;                // a message after it, or none
  } cases[] = {
      {true, {"Down", "Enter"}, 3, nullptr},
      {true, {"Esc"}, 0, nullptr},
      {false, {"Enter"}, 0, "Frieze not loaded."},
  };
  for (const Case& c : cases) {
    ViewerPc f;
    if (c.driver) {
      ASSERT_EQ(f.rig->pc->Run("C:\\FRIEZE /PS"), 0);
    }
    std::string after;
    ToDocs(f);
    f.Keys("PAGES.DCX", {"Down", "Down", "p"});
    f.Keys("Print Mode:", c.answer);
    if (c.shown) f.Box(c.shown, {"Enter"});
    f.When(kViewFiles, [&] {
      after = ScreenText(f.con->screen());
      f.con->Press("Esc");
    });
    // Printing done: the driver has the pages (an Esc meanwhile would stop it).
    f.steps.back().also = [&f, &c] {
      const platform::outside::FriezeRecord* d = platform::outside::FindFrieze(f.rig->pc->machine());
      return (d ? d->pages.size() : 0u) == c.pages;
    };
    f.steps.back().settle = 50;
    f.Keys(" Options Menu ", {"Esc"});
    f.Keys(kMain, {"q"});
    EXPECT_EQ(f.Run("C:\\FAX\\FAX"), 0);
    f.Done();
    const platform::outside::FriezeRecord* d = platform::outside::FindFrieze(f.rig->pc->machine());
    EXPECT_EQ(d ? d->pages.size() : 0u, c.pages);
    if (c.pages == 0) EXPECT_EQ(f.rig->pc->bios().printer(0).output(), "");
    else EXPECT_NE(f.rig->pc->bios().printer(0).output().find("%%EOF"), std::string::npos);
    EXPECT_EQ(after.find("Frieze not loaded."), std::string::npos);
  }
}

// VFNAME.TMP or MFATEMP.TMP that cannot be written (a directory of that name stands in the
// way): the error names it and FAX stays in the browser.
TEST(FaxViewer, AHandOverThatCannotBeWrittenStaysInTheMenu) {
  for (const char* blocked : {"VFNAME.TMP", "MFATEMP.TMP"}) {
    ViewerPc f;
    fs::create_directories(f.rig->Host(blocked));
    ToDocs(f);
    f.Keys("PAGES.DCX", {"Down", "Down", "r"});
    if (std::string(blocked) == "MFATEMP.TMP") f.Box("When reading graphic files", {"Enter"});
    f.Keys(std::string(blocked) + ":", {"Enter"});
    f.Keys(kViewFiles, {"Esc"});
    f.Keys(" Options Menu ", {"Esc"});
    f.Keys(kMain, {"q"});
    EXPECT_EQ(f.Run("C:\\FAX\\FAX"), 0) << blocked;
    f.Done();
    EXPECT_FALSE(fs::is_regular_file(f.rig->Host("VFNAME.TMP"))) << blocked;
    EXPECT_TRUE(f.Viewed().empty());
  }
}

// History from the Log: shown, moved (a copy, then the question to clear), and the bad
// cases: none to show, an existing target asked about first, a write-protected or full disk.
TEST(FaxViewer, HistoryShowsMovesAndClears) {
  const std::string history = "Date     Time  Duration Event    Fi/Pg Status    Phone\r\n\r\n"
                              "06/01/93 10:00  0:01:00 Send fax  1/1   Complete  555-0101\r\n";
  struct Case {
    const char* what;
    std::string history;
    std::function<void(ViewerPc&)> set_up;
    std::function<void(ViewerPc&)> keys;   // from the History screen on
    std::string moved;                     // C:\MOVED.TXT afterwards ("-" for none)
    std::string left;                      // the history afterwards
  } cases[] = {
      {"moved and cleared", history, {},
       [](ViewerPc& f) {
         f.Keys(" History ", {"m"});
         f.Keys("Enter file path and name:", {}, "C:\\MOVED.TXT\r");
         f.Keys("Clear history file:", {"Left", "Enter"});  // Yes
         f.Keys(" Log ", {"Esc"});
       },
       history, ""},
      {"moved, kept", history, {},
       [](ViewerPc& f) {
         f.Keys(" History ", {"m"});
         f.Keys("Enter file path and name:", {}, "C:\\MOVED.TXT\r");
         f.Keys("Clear history file:", {"Enter"});  // No, as it stands
         f.Keys(" History ", {"Esc"});
         f.Keys(" Log ", {"Esc"});
       },
       history, history},
      {"an existing target asks first; No asks again", history,
       [](ViewerPc& f) { f.rig->Write("MOVED.TXT", "keep me"); },
       [](ViewerPc& f) {
         f.Keys(" History ", {"m"});
         f.Keys("Enter file path and name:", {}, "C:\\MOVED.TXT\r");
         f.Box("already exists", {"Enter"});  // No, as it stands
         f.Keys("Enter file path and name:", {"Esc"});
         f.Keys(" History ", {"Esc"});
         f.Keys(" Log ", {"Esc"});
       },
       "keep me", history},
      {"a write-protected disk", history,
       [](ViewerPc& f) {
         fs::create_directories(f.rig->Host("SEALED"));
         platform::dos::MediaError e;
         e.critical_code = 0;  // write protect
         e.on_read = false;
         f.rig->pc->fs().InjectMediaError("C:\\SEALED", e);
       },
       [](ViewerPc& f) {
         f.Keys(" History ", {"m"});
         f.Keys("Enter file path and name:", {}, "C:\\SEALED\\MOVED.TXT\r");
         f.Keys("C:\\SEALED\\MOVED.TXT:", {"Enter"});
         f.Keys(" Log ", {"Esc"});
       },
       "-", history},
      {"a full disk", history + std::string(3000, 'x'),
       [](ViewerPc& f) { f.rig->pc->fs().SetFreeBytes('C', 1000); },
       [](ViewerPc& f) {
         f.Keys(" History ", {"m"});
         f.Keys("Enter file path and name:", {}, "C:\\MOVED.TXT\r");
         f.Keys("C:\\MOVED.TXT:", {"Enter"});
         f.Keys(" Log ", {"Esc"});
       },
       "-", history + std::string(3000, 'x')},
      {"an empty history (as Clear leaves it)", history,
       [](ViewerPc& f) { f.rig->Write("FAX\\HISTORY.TXT", ""); },
       [](ViewerPc& f) {
         f.Box("No entries currently in History.", {"Enter"});
         f.Keys(" Log ", {"Esc"});
       },
       "-", ""},
  };
  for (const Case& c : cases) {
    ViewerPc f([&](QserveRig& rig) { rig.Write("FAX\\HISTORY.TXT", c.history); });
    if (c.set_up) c.set_up(f);
    f.Keys("Version", {" "});
    f.Keys(kMain, {"e"});
    f.Keys(" Events Status Menu ", {"l"});
    f.Keys(" Log ", {"h"});
    c.keys(f);
    f.Keys(" Events Status Menu ", {"Esc"});
    f.Keys(kMain, {"q"});
    EXPECT_EQ(f.Run("C:\\FAX\\FAX"), 0) << c.what;
    f.Done();
    f.rig->pc->fs().ClearMediaErrors();
    f.rig->pc->fs().SetFreeBytes('C', std::nullopt);
    if (c.moved == "-") EXPECT_FALSE(fs::exists(f.rig->Host("MOVED.TXT")) || fs::exists(f.rig->Host("SEALED\\MOVED.TXT"))) << c.what;
    else EXPECT_EQ(f.rig->Read("MOVED.TXT"), c.moved) << c.what;
    EXPECT_EQ(f.rig->Read("FAX\\HISTORY.TXT"), c.left) << c.what;
  }
}

}  // namespace
