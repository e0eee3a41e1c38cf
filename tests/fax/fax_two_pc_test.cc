// FAX on two PCs on one exchange, each with its board, the firmware and QSERVE, used as a new
// user would: B turns auto answer on in its Options menu and waits in the main menu; A makes
// a group of B in its phonebook and sends it a two-page DCX with a cover page. During the
// call A's current-event screen shows the member, "sending" and the rate, and its Cancel
// offers the group dialog (left with None; "Whole group" at the next member's call ends the
// group); B's panel shows the receive at its next refresh, its Received list the line of it,
// and B's diagnostics pass; A's Log shows B's send complete with its three pages. With auto answer turned off in FAX, A's call rings unanswered.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "fax/fax.h"
#include "manager/page_test_support.h"
#include "manager/queue_store.h"
#include "platform/console/headless.h"
#include "records/task_control.h"
#include "tests/fax/screens_pc.h"
#include "tests/manager/fax_pc.h"

namespace {

namespace fs = std::filesystem;
namespace tcf = records::tcf;
using fax::testing::KeyScript;
using fax::testing::ScreenText;
using manager::testing::Bytes;
using manager::testing::Client;
using manager::testing::FaxPc;
using manager::testing::TwoPcs;
using manager::testing::kNumberA;
using manager::testing::kNumberB;
using platform::console::HeadlessConsole;
using platform::kSecond;

constexpr const char* kMain = " Main Menu ";
constexpr const char* kOptions = " Options Menu ";
constexpr const char* kIdle = "Current faxmodem status: idle";

// Both PCs on the newer board (its rates above 9600 shown), answering as FAX tells them.
records::ManagerConfig Config(bool auto_answer) {
  records::ManagerConfig cfg = manager::testing::TwoPcConfig();
  cfg.BoardModel = 3;
  cfg.AutoAnswer = auto_answer ? 1 : 0;
  return cfg;
}

// A PC of the pair with FAX installed beside QSERVE and a console to type at.
struct FaxUser : KeyScript {
  FaxPc pc;
  FaxUser(TwoPcs& two, const char* name, const char* number, bool auto_answer,
          const std::function<void(platform::line::Exchange&)>& lines = nullptr)
      : pc(two.dir / name, number, two.socket, Config(auto_answer), lines) {
    pc.Write("FAX\\FAX.EXE", "MZ");
    pc.Write("FAX\\DEFAULT.PB", fax::testing::EmptyPhonebook());
    fs::create_directories(pc.Host("FAX\\OUTBOX"));
    pc.pc->RegisterProgram(fax::FaxProgram());
    patience = 100000;
  }
  void Start() {
    con = std::make_unique<HeadlessConsole>(pc.pc->machine(), pc.pc->bios());
    When("Version", [this] { con->Type(" "); });
  }
  bool RunFax(int& rc) { return Script([this] { return pc.pc->Run("C:\\FAX\\FAX"); }, rc); }
  // Sets auto answer in the Options menu, then `then`.
  void AutoAnswer(bool on, std::function<void()> then) {
    Keys(kIdle, {"o"});
    Keys(kOptions, {"s"});
    Keys("Answer incoming calls?", {on ? "y" : "n"});
    When(kOptions, [this, then] {
      con->Press("Esc");
      then();
    });
  }
};

void Flag(const fs::path& p) { std::ofstream(p) << "1"; }

// B: turns auto answer on or off, says so, and waits in the main menu until `wanted` shows
// (a received fax, or A's call over), then runs diagnostics. Its screens go to "b.*".
int RunB(TwoPcs& two, const std::function<void()>& joined, bool answer) {
  FaxUser b(two, "B", kNumberB, !answer);
  b.pc.pc->Boot();
  joined();
  if (b.pc.Install() != 0) return 10;
  b.Start();
  b.AutoAnswer(answer, [&] { Flag(two.dir / "b.ready"); });
  std::string panel, diagnostics;
  std::string received;
  if (answer) {
    b.When("New receives............... 1", [&] {
      panel = ScreenText(b.con->screen());
      b.con->Type("r");
    });
    b.When(" Received Faxes and Files ", [&] {
      received = ScreenText(b.con->screen());
      b.con->Press("Esc");
    }, [&] { return ScreenText(b.con->screen()).find("Recv") != std::string::npos; });
    // Seen in the list: no longer new.
    b.Keys("New receives............... 0", {"o"});
  } else {
    b.When(kIdle, [&] {
      panel = ScreenText(b.con->screen());
      b.con->Type("o");
    }, [&] { return fs::exists(two.dir / "a.done"); });
  }
  b.Keys(kOptions, {"r"});
  b.When("passed diagnostics.", [&] {
    diagnostics = ScreenText(b.con->screen());
    b.con->Type(" ");
  });
  b.Keys(kOptions, {"Esc"});
  b.Keys(kIdle, {"q"});
  int rc = 0;
  bool finished = b.RunFax(rc);
  std::ofstream(two.dir / "b.screens") << b.stuck << "\n" << panel << "\n" << diagnostics;
  std::ofstream(two.dir / "b.received") << received;
  if (!finished) return 11;
  if (rc != 0) return 12;
  size_t events = 0;
  b.pc.RunClient([&](Client& c) { events = c.Handles(1).size(); });
  return events == (answer ? 1u : 0u) ? 0 : 13;
}

TEST(FaxTwoPcs, AGroupFaxFromAsFaxArrivesAtBsPanel) {
  TwoPcs two;
  two.StartB([&](const std::function<void()>& joined) { return RunB(two, joined, true); });
  // Far's telephone rings and nobody answers.
  FaxUser a(two, "A", kNumberA, true, [](platform::line::Exchange& ex) { ex.AddLine("5551009"); });
  a.pc.Write("DOCS\\TWO.DCX", manager::testing::Dcx({manager::testing::FaxPcx(manager::testing::PatternCodes(80, 2), 80),
                                                     manager::testing::FaxPcx(manager::testing::PatternCodes(90, 3), 90)}));
  a.pc.pc->Boot();
  ASSERT_TRUE(two.AJoined());
  ASSERT_EQ(a.pc.Install(), 0) << a.pc.pc->console_output();
  a.Start();
  // The group Team: B, and a number nobody has.
  a.Keys(kIdle, {"p"});
  a.Keys(" Phonebook Entry Menu ", {"a"}, std::string("Bee\t") + kNumberB);
  a.Keys("Add Individual Entry", {"F10"});
  a.Keys(" Bee ", {"a"}, "Far\t5551009");
  a.Keys("Add Individual Entry", {"F10"});
  a.Keys(" Far ", {"m"}, "Team\r");
  a.Keys("Group Name: Team", {"Enter", "Down", "Enter"});
  a.Keys("2. Far", {"F10"});
  a.Keys(" Team ", {"Esc"});
  // The send, once B answers.
  a.When(kIdle, [&] { a.con->Type("s"); }, [&] { return fs::exists(two.dir / "b.ready"); });
  a.Keys(" Select Destinations ", {"Enter"});
  a.Keys("1. Team", {"F10"});
  a.Keys(" Select Files to Send ", {"c"}, "C:\\DOCS\r");
  a.Keys("TWO.DCX", {"Down", "Enter"});
  a.Keys("1. C:\\DOCS\\TWO.DCX", {"F10"});
  a.Keys(" Select Send Options ", {"s"});
  a.Keys(kMain, {"e"});
  a.Keys(" Events Status Menu ", {"c"});
  std::string during, dialog;
  a.When("sending", [&] {
    during = ScreenText(a.con->screen());
    a.con->Type("c");
  }, [&] {
    std::string rate = a.con->screen().RowText(14);
    return rate.find("00") != std::string::npos;
  });
  a.When("member of a group event", [&] {
    dialog = ScreenText(a.con->screen());
    a.con->Press("Esc");
  });
  // While Far's number rings, the whole group goes.
  a.Keys(" To                  : Far", {"c"});
  a.Keys("member of a group event", {"w"});
  a.Keys(" Current Event Status ", {"Esc"});
  a.Keys(" Events Status Menu ", {"Esc"});
  // Once the group is over, its log.
  std::string log_list, details;
  a.When(kIdle, [&] { a.con->Type("e"); }, [&] {
    return ScreenText(a.con->screen()).find("Pending events............. 0") != std::string::npos;
  });
  a.Keys(" Events Status Menu ", {"l"});
  a.When("Print log", [&] {
    log_list = ScreenText(a.con->screen());
    a.con->Type("d");
  }, [&] { return ScreenText(a.con->screen()).find("Complete") != std::string::npos; });
  a.When("transferred of", [&] {
    details = ScreenText(a.con->screen());
    a.con->Press("Esc");
  });
  a.Keys("Print log", {"Esc"});
  a.Keys(" Events Status Menu ", {"Esc"});
  a.Keys(kIdle, {"q"});
  int rc = 0;
  bool finished = a.RunFax(rc);
  EXPECT_TRUE(finished) << a.stuck;
  EXPECT_EQ(rc, 0);
  std::vector<uint16_t> log;
  a.pc.RunClient([&](Client& c) {
    manager::testing::IdleUntil(c.m, 120 * kSecond, [&] { return a.pc.resident->engine.state == 0; });
    log = c.Handles(2);
  });
  a.pc.setup.reset();
  EXPECT_EQ(two.WaitB(), 0) << manager::testing::ReadHostFile(two.dir / "b.screens");

  EXPECT_NE(during.find(" To                  : Bee"), std::string::npos) << during;
  EXPECT_NE(during.find(" Phone #             : 5551002"), std::string::npos) << during;
  EXPECT_NE(during.find(" Action              : sending"), std::string::npos) << during;
  EXPECT_NE(during.find(" Event               : Send, Fax, fine resolution"), std::string::npos) << during;
  size_t rate = during.find("Bits per second     : ");
  ASSERT_NE(rate, std::string::npos) << during;
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(during[rate + 22]))) << during;
  EXPECT_NE(dialog.find("Whole group"), std::string::npos) << dialog;
  EXPECT_NE(dialog.find("This member only"), std::string::npos) << dialog;
  // B's log: three pages (cover and two) sent complete; Far's: not complete, its call cut.
  bool bee_complete = false, far_cut = false;
  for (uint16_t h : log) {
    std::string b = a.pc.Read("FAX\\QUEUE\\" + manager::HexDigits4(h) + "0000.LOG");
    if (b.size() < tcf::kHeaderSize) continue;
    Bytes hd(b.begin(), b.end());
    std::string to = records::GetText(hd, tcf::kDestName, tcf::kNameWidth);
    int16_t status = static_cast<int16_t>(records::GetU16(hd, tcf::kStatus));
    if (to == "Bee" && status == 0 && records::GetU32(hd, tcf::kPagesDone) == 3) bee_complete = true;
    if (to == "Far" && status != 0) far_cut = true;
  }
  EXPECT_TRUE(bee_complete);
  EXPECT_TRUE(far_cut);
  // A's Log: B's line complete, its details three pages of three.
  EXPECT_NE(log_list.find("Complete"), std::string::npos) << log_list;
  EXPECT_NE(details.find("3 transferred of 3"), std::string::npos) << details;
  // B's Received line: unread, the date, the kind and mode, three pages, the status and A's
  // station identifier, each at its column.
  std::string list = manager::testing::ReadHostFile(two.dir / "b.received");
  std::string line;
  for (size_t at = 0, end; at < list.size(); at = end + 1) {
    end = list.find('\n', at);
    if (end == std::string::npos) end = list.size();
    if (list.substr(at, end - at).find("Recv") != std::string::npos)
      line = list.substr(at, end - at);
  }
  size_t recv = line.find("Recv");
  ASSERT_NE(recv, std::string::npos) << list;
  ASSERT_GE(recv, 23u) << line;
  size_t col0 = recv - 23;
  EXPECT_EQ(line.substr(col0, 1), "*") << line;
  EXPECT_EQ(line.substr(col0 + 1, 12), "Mar 14, 1995") << line;
  EXPECT_EQ(line.substr(col0 + 32, 4), "Fine") << line;
  EXPECT_EQ(line.substr(col0 + 39, 3), "  3") << line;
  EXPECT_EQ(line.substr(col0 + 45, 8), "Complete") << line;
  EXPECT_EQ(line.substr(col0 + 55, 14), "TELVERINE TEST") << line;
  EXPECT_EQ(a.pc.recorder->originates, 2);
}

TEST(FaxTwoPcs, WithAutoAnswerOffBLetsTheCallRing) {
  TwoPcs two;
  two.StartB([&](const std::function<void()>& joined) { return RunB(two, joined, false); });
  records::ManagerConfig cfg = Config(true);
  cfg.DialRetries = 0;
  cfg.AnswerWait = 30;
  FaxPc a(two.dir / "A", kNumberA, two.socket, cfg);
  a.Write("DOCS\\NOTE.TXT", "A note.\r\n");
  a.Write("OUT\\TASK.TCF", manager::testing::ControlFile(0, 0, kNumberB, {{"C:\\DOCS\\NOTE.TXT"}}));
  a.pc->Boot();
  ASSERT_TRUE(two.AJoined());
  ASSERT_EQ(a.Install(), 0);
  int16_t status = 0;
  a.RunClient([&](Client& c) {
    manager::testing::IdleUntil(c.m, 300 * kSecond, [&] { return fs::exists(two.dir / "b.ready"); });
    ASSERT_GT(static_cast<int16_t>(c.CasWithPath(0x01, "C:\\OUT\\TASK.TCF").ax), 0);
    EXPECT_TRUE(manager::testing::IdleUntil(c.m, 300 * kSecond, [&] {
      return !c.Handles(2).empty() && a.resident->engine.state == 0;
    }));
    std::vector<uint16_t> log = c.Handles(2);
    if (log.empty()) return;
    std::string b = a.Read("FAX\\QUEUE\\" + manager::HexDigits4(log[0]) + "0000.LOG");
    if (b.size() >= tcf::kHeaderSize) status = static_cast<int16_t>(records::GetU16(Bytes(b.begin(), b.end()), tcf::kStatus));
    Flag(two.dir / "a.done");
    manager::testing::IdleFor(c.m, 30 * kSecond);  // B sees it and quits
  });
  EXPECT_EQ(a.recorder->originates, 1);
  EXPECT_LT(status, 0);
  a.setup.reset();
  EXPECT_EQ(two.WaitB(), 0) << manager::testing::ReadHostFile(two.dir / "b.screens");
}

}  // namespace
