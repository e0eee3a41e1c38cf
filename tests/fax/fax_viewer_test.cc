// FAX's viewing side as a user meets it, on a simulated PC beside the real QSERVE: an image
// handed to the outside viewer and back (VFNAME.TMP, exit 129 or 134, FAX started again on
// the screen it left) from the file browser, a received event, a forward's "View" and a
// retry's file screen, the forward and the retry going on to QSERVE afterwards; a received
// fax named "<handle>_<n>" opened by the viewer through the manager; text files in the text
// viewer; printing from the browser through the graphics driver; History shows, moves and
// clears, with the bad cases in a table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "fax/fax.h"
#include "platform/console/headless.h"
#include "platform/outside/outside.h"
#include "records/field.h"
#include "records/task_control.h"
#include "tests/fax/screens_pc.h"
#include "tests/fax/shell_output.h"
#include "tests/manager/qserve_rig.h"

namespace {

namespace fs = std::filesystem;
namespace tcf = records::tcf;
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

constexpr const char* kMain = " Main Menu ";
constexpr const char* kOptions = " Options Menu ";
constexpr const char* kViewFiles = " View File Menu ";
constexpr const char* kReceived = " Received Faxes and Files ";
constexpr const char* kReceiveEvent = " View Receive Event ";

// FAX beside QSERVE and a script of keys that runs on across the commands the test starts
// (FAX, the viewer, FAX again).
struct ViewerPc : fax::testing::KeyScript {
  std::unique_ptr<QserveRig> rig;

  explicit ViewerPc(const std::function<void(QserveRig&)>& plant = {}) {
    rig = std::make_unique<QserveRig>([](platform::PcConfig& c) { c.run_autoexec = false; });
    rig->Write("FAX\\FAX.EXE", "MZ");
    rig->Write("VIEWER.EXE", "MZ");
    rig->Write("FRIEZE.COM", "MZ");
    rig->Write("FAX\\DEFAULT.PB", fax::testing::EmptyPhonebook());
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
  // The first steps of a test: past the version screen, then one key at each screen on the
  // way.
  void Open(const std::vector<std::pair<std::string, std::string>>& path) {
    Keys("Version", {" "});
    for (const auto& [screen, key] : path) Keys(screen, {key});
  }
  // The last: Esc at each screen on the way back, Quit at the main menu.
  void Quit(const std::vector<std::string>& back = {}) {
    for (const std::string& screen : back) Keys(screen, {"Esc"});
    Keys(kMain, {"q"});
  }
};

// Main menu, Options, View file: the save directory C:\FAX\INBOX, with .., NOTES.TXT and
// PAGES.DCX.
void ToDocs(ViewerPc& f) {
  f.Open({{kMain, "o"}, {kOptions, "v"}});
  f.When("PAGES.DCX", [] {});
}

// One image handed over and back: the key `read` at `screen` hands it over (past the
// notice); FAX ends with `code`, its state in MFATEMP.TMP; the viewer turns to `shown` of the
// image's `pages`, leaves and starts FAX again, which must come back to `screen`, where
// `back` goes on. What VFNAME.TMP held and the screen as the user saw it before and after.
struct HandOver {
  std::string screen, read;
  int code;
  int pages, shown = 1;
};
struct Trip {
  std::string named, before, after;
};

Trip RoundTrip(ViewerPc& f, const HandOver& h, const std::function<void()>& back) {
  Trip t;
  f.When(h.screen, [&] {
    t.before = Seen(f.con->screen());
    f.con->Type(h.read);
  });
  f.Box("When reading graphic files", {"Enter"});
  EXPECT_EQ(f.Run("C:\\FAX\\FAX"), h.code);
  t.named = f.rig->Read("VFNAME.TMP");
  EXPECT_TRUE(fs::exists(f.rig->Host("MFATEMP.TMP")));
  std::string of = " of " + std::to_string(h.pages);
  for (int page = 1; page <= h.shown; ++page)
    f.Keys("page " + std::to_string(page) + of, {page < h.shown ? "PgDn" : "Esc"});
  f.When(h.screen, [&] { t.after = Seen(f.con->screen()); });
  back();
  EXPECT_EQ(f.Run("C:\\VIEWER"), 0);
  f.Done();
  EXPECT_FALSE(fs::exists(f.rig->Host("MFATEMP.TMP")));
  const auto& viewed = f.Viewed();
  EXPECT_EQ(viewed.size(), 1u);
  if (!viewed.empty()) {
    EXPECT_EQ(viewed[0].name + '\0', t.named);
    EXPECT_EQ(viewed[0].received, h.code == 134);
    EXPECT_EQ(viewed[0].pages, h.pages);
    EXPECT_EQ(viewed[0].pages_shown, h.shown);
    EXPECT_EQ(viewed[0].fax_exit, 0);
  }
  return t;
}

// A task file of the queue, whole, and the path of its first file.
Bytes QueuedTask(ViewerPc& f, const std::string& name) {
  std::string raw = f.rig->Read("FAX\\QUEUE\\" + name);
  Bytes task(raw.begin(), raw.end());
  EXPECT_GE(task.size(), size_t{tcf::kHeaderSize} + tcf::kRecordSize);
  task.resize(std::max(task.size(), size_t{tcf::kHeaderSize} + tcf::kRecordSize));
  return task;
}
std::string FirstPath(const Bytes& task) {
  size_t record = records::GetU16(task, tcf::kRecordOffset);
  return task.size() >= record + tcf::kRecordSize ? records::GetText(task, record + tcf::kPath, tcf::kPathWidth) : "";
}

TEST(FaxViewer, AnImageFromTheBrowserGoesToTheViewerAndFaxComesBack) {
  ViewerPc f;
  ToDocs(f);
  f.Keys("PAGES.DCX", {"Down", "Down"});
  Trip t = RoundTrip(f, {"PAGES.DCX", "r", 129, 3, 2}, [&f] { f.Quit({kViewFiles, kOptions}); });
  EXPECT_EQ(t.named, std::string("C:\\FAX\\INBOX\\PAGES.DCX") + '\0');
  EXPECT_EQ(t.after, t.before);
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
  f.Quit();
  EXPECT_EQ(f.Run("C:\\VIEWER"), 0);
  f.Done();
  ASSERT_EQ(f.Viewed().size(), 1u);
  EXPECT_TRUE(f.Viewed()[0].received);
  EXPECT_EQ(f.Viewed()[0].pages, 3);
  EXPECT_EQ(f.Viewed()[0].pages_shown, 3);
}

// Read on the file screen of a send being composed: FAX comes back with the destination and
// the file already chosen, the same screen under the same title (a polled send's own).
TEST(FaxViewer, AnImageReadWhileComposingASendComesBackToTheSend) {
  struct Case {
    const char* files;                       // the file screen's title
    std::function<void(ViewerPc&)> choose;   // a destination, from "Select Destinations" on
  } cases[] = {
      {" Select Files to Send ",
       [](ViewerPc& f) {
         f.Keys(" Select Destinations ", {"p"}, "Ann\t555-0101");
         f.Keys("Hardware type", {"F10"});
         f.Keys("Add this person to phonebook?", {"n"});
         f.Keys("1. Ann", {"F10"});
       }},
      {" Select Files to be Polled ",
       [](ViewerPc& f) {
         f.Keys(" Select Destinations ", {"u"});
         f.Keys("Remote hardware:", {"Enter"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    ViewerPc f;
    f.Open({{kMain, "s"}});
    c.choose(f);
    f.Keys(c.files, {"c"}, "C:\\FAX\\INBOX\r");
    f.Keys("NOTES.TXT", {"Down", "Enter", "Down"});
    f.When("1. C:\\FAX\\INBOX\\NOTES.TXT", [] {});
    Trip t = RoundTrip(f, {c.files, "r", 129, 3}, [&f, &c] { f.Quit({c.files, " Select Destinations "}); });
    EXPECT_EQ(t.named, std::string("C:\\FAX\\INBOX\\PAGES.DCX") + '\0');
    EXPECT_EQ(t.after, t.before);
  }
}

// Read on the received event's screen: VFNAME.TMP names "<handle>_<file>", FAX ends with
// 134, the viewer shows the fax, and FAX comes back on the same event, the same screen but
// for the file's status, now read: the Message row of a fax, the file's line of a file
// transfer of two (whose "all" items come back too).
TEST(FaxViewer, AReceivedFaxGoesToTheViewerAndFaxComesBackOnItsEvent) {
  struct Case {
    int files;
    std::vector<std::string> pick;  // in the file list
    const char* named;
    const char* row;                    // the row that changes
    const char* unread, *read;          // as it reads before and after
  } cases[] = {
      {1, {}, "1284_1", "12|", "12| Message  : Unread", "12| Message  : Read"},
      {2, {"Down"}, "1284_2", "18|", "18|\u2502 PAGE2.DCX         0          Unread",
       "18|\u2502 PAGE2.DCX         0          Read "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    ViewerPc f([&c](QserveRig& rig) {
      std::vector<manager::testing::FileSpec> files = {{"PAGES.DCX"}, {"PAGE2.DCX"}};
      files.resize(static_cast<size_t>(c.files));
      rig.Write("FAX\\QUEUE\\45000000.RCV", manager::testing::ControlFile(1, c.files > 1 ? 2 : 0, "", files));
      rig.Write("FAX\\QUEUE\\45001000.RCV", ThreePageDcx());
      if (c.files > 1) rig.Write("FAX\\QUEUE\\45002000.RCV", ThreePageDcx());
    });
    f.Open({{kMain, "r"}, {kReceived, "Enter"}});
    f.Keys(kReceiveEvent, c.pick);
    Trip t = RoundTrip(f, {kReceiveEvent, "r", 134, 3}, [&f] { f.Quit({kReceiveEvent, kReceived}); });
    EXPECT_EQ(t.named, std::string(c.named) + '\0');
    // The same screen, but for the file's status: its row, text and colours.
    EXPECT_NE(t.before.find(c.unread), std::string::npos) << t.before;
    EXPECT_NE(t.after.find(c.read), std::string::npos) << t.after;
    auto but_status = [&c](std::string shot) {
      for (size_t at; (at = shot.find(std::string("\n") + c.row)) != std::string::npos;)
        shot.erase(at + 1, shot.find('\n', at + 1) - at);
      return shot;
    };
    EXPECT_EQ(but_status(t.after), but_status(t.before));
  }
}

// The forward's "View": the copy goes to the viewer as a path (129) and FAX comes back to the
// forward's send options as they were; the forward then goes to QSERVE as a task naming the
// copy and the destination, and the send after it marks no file for deletion. A copy left by
// a forward given up goes when the log is emptied; the one the task names stays.
TEST(FaxViewer, AForwardedFaxIsViewedAndSubmittedAndItsCopyKeptForTheTask) {
  ViewerPc f([](QserveRig& rig) {
    rig.Write("FAX\\QUEUE\\45000000.RCV", manager::testing::ControlFile(1, 0, "", {{"PAGES.DCX"}}));
    rig.Write("FAX\\QUEUE\\45001000.RCV", ThreePageDcx());
  });
  f.Open({{kMain, "r"}, {kReceived, "Enter"}, {kReceiveEvent, "f"}, {" Select Destinations ", "Esc"}});
  f.Keys(kReceiveEvent, {"f"});
  f.Keys(" Select Destinations ", {"p"}, "Typed\t555-0199");
  f.Keys("Hardware type", {"F10"});
  f.Keys("Add this person to phonebook?", {"n"});
  f.Keys("1. Typed", {"F10"});
  // Later today, so that the task waits in the queue.
  f.Keys(" Select Send Options ", {"w"}, "1159p\r");
  f.When("11:59pm", [] {});
  std::vector<std::string> tasks, copies;
  Trip t = RoundTrip(f, {" Select Send Options ", "v", 129, 3}, [&f, &tasks, &copies] {
    f.Keys(" Select Send Options ", {"s"});
    f.When(kMain, [&f, &tasks, &copies] {
      tasks = f.rig->QueueFiles("TSK");
      for (const auto& e : fs::directory_iterator(f.rig->Host("FAX")))
        if (e.path().filename().string().starts_with("&")) copies.push_back(e.path().filename().string());
      std::sort(copies.begin(), copies.end());
      f.con->Type("s");
    });
    // The next send's file is no forward copy: nothing says it would not be deleted.
    f.Keys(" Select Destinations ", {"p"}, "Ann\t555-0101");
    f.Keys("Hardware type", {"F10"});
    f.Keys("Add this person to phonebook?", {"n"});
    f.Keys("1. Ann", {"F10"});
    f.Keys(" Select Files to Send ", {"c"}, "C:\\FAX\\INBOX\r");
    f.Keys("NOTES.TXT", {"Down", "Enter"});
    f.Keys("1. C:\\FAX\\INBOX\\NOTES.TXT", {"Esc"});
    f.Keys("1. Ann", {"Esc"});
    f.Keys(kMain, {"e"});
    f.Keys(" Events Status Menu ", {"l"});
    f.Keys(" Log ", {"r"});
    f.Quit({" Log ", " Events Status Menu "});
  });
  EXPECT_EQ(t.after, t.before);
  EXPECT_NE(t.before.find("View"), std::string::npos) << t.before;
  EXPECT_NE(t.before.find("11:59pm"), std::string::npos) << t.before;
  // The copy of this forward: the second letter, the first went with the forward given up.
  ASSERT_EQ(t.named.size(), 16u) << t.named;
  std::string copy = t.named.substr(7, 8);
  EXPECT_EQ(t.named.substr(0, 9), "C:\\FAX\\&B") << t.named;
  ASSERT_EQ(tasks.size(), 1u);
  Bytes task = QueuedTask(f, tasks[0]);
  EXPECT_EQ(records::GetText(task, tcf::kDestName, tcf::kNameWidth), "Typed");
  EXPECT_EQ(records::GetText(task, tcf::kPhone, tcf::kPhoneWidth), "555-0199");
  EXPECT_EQ(records::GetU16(task, tcf::kFileCount), 1);
  EXPECT_EQ(task[tcf::kDeleteAfterSend], 1);
  EXPECT_EQ(FirstPath(task), "C:\\FAX\\" + copy);
  EXPECT_EQ(f.rig->Read("FAX\\" + copy), ThreePageDcx());
  EXPECT_EQ(copies, (std::vector<std::string>{"&A" + copy.substr(2), copy}));
  EXPECT_FALSE(f.rig->Exists("FAX\\&A" + copy.substr(2)));
}

// Read in the file browser of a retry: FAX comes back to the browser as it was, still
// retrying the logged send (its header came back with the state), and the send that goes
// to QSERVE is the retried one: its destination, file, sender and cover text.
TEST(FaxViewer, ARetryHandsAnImageOverAndGoesOnAsTheRetriedSend) {
  ViewerPc f([](QserveRig& rig) {
    Bytes log = manager::testing::ControlFile(0, 0, "555-0177", {{"C:\\FAX\\INBOX\\PAGES.DCX"}}, "Old cover");
    records::PutText(log, tcf::kDestName, tcf::kNameWidth, "Nobody");
    records::PutText(log, tcf::kSenderName, tcf::kNameWidth, "Retried Sender");
    records::PutU32(log, tcf::kTime, uint32_t{(15u << 9) | (3 << 5) | 14} << 16);
    rig.Write("FAX\\QUEUE\\45000000.LOG", log);
  });
  f.Open({{kMain, "e"}, {" Events Status Menu ", "l"}, {"Nobody", "Enter"}, {" View Log Entry ", "r"},
          {"1. Nobody", "F10"}});
  // .., NOTES.TXT, PAGES.DCX
  f.Keys("1. C:\\FAX\\INBOX\\PAGES.DCX", {"Down", "Down"});
  std::vector<std::string> tasks;
  Trip t = RoundTrip(f, {" Select Files to Send ", "r", 129, 3}, [&f, &tasks] {
    f.Keys(" Select Files to Send ", {"F10"});
    // Later today, so that the task waits in the queue.
    f.Keys(" Select Send Options ", {"w"}, "1159p\r");
    f.Keys("11:59pm", {"s"});
    f.When(kMain, [&f, &tasks] {
      tasks = f.rig->QueueFiles("TSK");
      f.con->Type("q");
    });
  });
  EXPECT_EQ(t.named, std::string("C:\\FAX\\INBOX\\PAGES.DCX") + '\0');
  EXPECT_EQ(t.after, t.before);
  ASSERT_EQ(tasks.size(), 1u);
  Bytes task = QueuedTask(f, tasks[0]);
  EXPECT_EQ(records::GetText(task, tcf::kDestName, tcf::kNameWidth), "Nobody");
  EXPECT_EQ(records::GetText(task, tcf::kPhone, tcf::kPhoneWidth), "555-0177");
  EXPECT_EQ(records::GetText(task, tcf::kSenderName, tcf::kNameWidth), "Retried Sender");
  EXPECT_EQ(task[tcf::kCoverFlag], 1);
  EXPECT_EQ(records::GetText(task, tcf::kHeaderSize, 32), "Old cover");
  EXPECT_EQ(FirstPath(task), "C:\\FAX\\INBOX\\PAGES.DCX");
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
  f.Quit({kViewFiles, kOptions});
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
    f.Quit({kOptions});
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
    f.Quit({kViewFiles, kOptions});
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
    f.Open({{kMain, "e"}, {" Events Status Menu ", "l"}, {" Log ", "h"}});
    c.keys(f);
    f.Quit({" Events Status Menu "});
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
