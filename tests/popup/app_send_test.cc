// The pop-up application on a whole simulated PC with the real QSERVE: a print job becomes a
// queued fax without a key after the form; the hot-key menu sends a user's file; F3 cancels;
// a failed check of the automatic send shows the form; bad names are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/prtconv.h"
#include "tests/popup/app_rig.h"

namespace popup {
namespace {

using namespace popup::testing;
namespace tcf = records::tcf;

uint16_t U16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// COPY to LPT1 at the prompt: the form pops up at the open, To and Phone are typed, F10 and
// the capture box; at the close the job is converted and submitted without a key.
TEST(PrintJob, BecomesAQueuedFax) {
  AppRig rig;
  ASSERT_EQ(rig.Install(), 0);
  std::string form, progress;
  rig.con->WhenIdle([&] { rig.con->Type("COPY C:\\LETTER.TXT LPT1\r"); });
  rig.When("Capturing data on LPT1", [&] {
    form = rig.Screen();
    rig.con->Type("Smith");
    rig.con->Press("Tab");
    rig.con->Type("555 1234");
    rig.con->Press("F10");
    rig.When("HOTSEND will now capture your print", [&] {
      rig.con->Press("Enter");
      rig.When("conversion in progress", [&] {
        progress = rig.Screen();
        rig.When("Your faxmodem now has your fax", [&] {
          rig.con->Press("Enter");
          rig.con->WhenIdle([&] { rig.con->Type("EXIT\r"); });
        });
      });
    });
  });
  rig.pc->Run(std::nullopt);
  EXPECT_NE(form.find("Kavor Fax Pop-up for your Telverine"), std::string::npos) << form;
  EXPECT_NE(progress.find("ASCII conversion in progress. Converting page:"), std::string::npos);
  std::vector<std::string> tasks = rig.QueuedTasks();
  ASSERT_EQ(tasks.size(), 1u);
  const std::string& t = tasks[0];
  EXPECT_EQ(t[tcf::kEventType], 0);
  EXPECT_EQ(U16(t, tcf::kFileCount), 1);
  ASSERT_EQ(U16(t, tcf::kRecordOffset), 384);  // FAX.CFG asks for a cover page: its empty text
  EXPECT_EQ(t[tcf::kCoverFlag], 1);
  EXPECT_EQ(t[383], 0);
  EXPECT_EQ(HeaderText(t, tcf::kPhone, 47), "555 1234");
  EXPECT_EQ(HeaderText(t, tcf::kDestName, 32), "Smith");
  EXPECT_EQ(HeaderText(t, tcf::kSenderName, 32), "Office");
  EXPECT_EQ(HeaderText(t, tcf::kAppTag, 64), kAppTag);
  EXPECT_EQ(static_cast<uint8_t>(t[tcf::kDeleteAfterSend]), 2);  // keep copy: never
  std::string record = t.substr(384, 128);
  EXPECT_EQ(record[tcf::kFileType], 2);
  EXPECT_EQ(static_cast<uint8_t>(record[tcf::kPageInches]), 0xFF);
  std::string path = HeaderText(record, tcf::kPath, 80);
  ASSERT_EQ(path.substr(0, 9), "C:\\FAX\\AD") << path;
  std::string dcx = rig.Read(path.substr(3));
  ASSERT_GE(dcx.size(), 8u);
  EXPECT_EQ(dcx.substr(0, 4), std::string("\xB1\x68\xDE\x3A", 4));
  // The same job through PRTCONV gives the same document.
  rig.Write("FAX\\PRTCONV.EXE", "MZ");
  rig.pc->RegisterProgram(convert::PrtconvProgram());
  ASSERT_EQ(rig.pc->Run("C:\\FAX\\PRTCONV C:\\LETTER.TXT /A"), 0);
  EXPECT_TRUE(rig.Read("LETTER.DCX") == dcx) << "PRTCONV's DCX differs";
  // The captured file was consumed by the conversion.
  EXPECT_FALSE(rig.Exists("FAX\\HOTSENDX.TMP"));
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

// Hot key at the prompt: the menu, F4, a user's PCX sent where it lies (no conversion, keep
// copy), then F3 in the menu cancels the pending task.
TEST(HotKey, SendsAUserFileAndCancelsIt) {
  AppRig rig;
  rig.Write("FAX\\LOGO.PCX", manager::testing::PcxImage());
  rig.Write("PICTURE.PCX", manager::testing::PcxImage());
  ASSERT_EQ(rig.Install(), 0);
  std::string menu;
  std::vector<std::string> queued;
  rig.con->WhenIdle([&] { rig.con->Press("Alt+S"); });
  rig.When("Prepare new fax=", [&] {
    menu = rig.Screen();
    rig.con->Press("F4");
    rig.When("HOTSEND hot key pressed", [&] {
      rig.con->Type("Jones");
      rig.con->Press("Tab");
      rig.con->Type("M");
      rig.con->Press("Tab");
      rig.con->Type("C:\\PICTURE.PCX");
      rig.con->Press("F10");
      rig.When("Fax submission is complete.", [&] {
        queued = rig.QueuedTasks();
        rig.con->Press("Enter");
        rig.con->WhenIdle([&] { rig.con->Press("Alt+S"); });
        rig.When("To cancel this fax press F3.", [&] {
          rig.con->Press("F3");
          rig.CancelFaxAndExit();
        });
      });
    });
  });
  rig.pc->Run(std::nullopt);
  EXPECT_NE(menu.find("HOTSEND hot key pressed"), std::string::npos) << menu;
  ASSERT_EQ(queued.size(), 1u);
  const std::string& t = queued[0];
  EXPECT_EQ(HeaderText(t, tcf::kPhone, 47), "M");
  std::string record = t.substr(U16(t, tcf::kRecordOffset), 128);
  EXPECT_EQ(record[tcf::kFileType], 1);
  EXPECT_EQ(HeaderText(record, tcf::kPath, 80), "C:\\PICTURE.PCX");
  EXPECT_EQ(static_cast<uint8_t>(t[tcf::kDeleteAfterSend]), 0);  // a user's image: kept
  IdleFor(*rig.pc, 3000);
  EXPECT_TRUE(rig.QueuedTasks().empty()) << "the task was not canceled";
  EXPECT_TRUE(rig.Exists("PICTURE.PCX"));
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

}  // namespace
}  // namespace popup

namespace popup {
namespace {

// F1 in the menu shows the menu's topic from HOTSEND.HLP; a help file cut short shows none
// and the menu goes on.
TEST(Help, TheMenusTopicOrNothingFromAShortFile) {
  for (bool whole : {true, false}) {
    AppRig rig;
    std::string hlp = manager::testing::ReadHostFile(HOTSEND_HLP);
    rig.Write("FAX\\HOTSEND.HLP", whole ? hlp : hlp.substr(0, 1000));
    ASSERT_EQ(rig.Install(), 0);
    std::string help, after;
    rig.con->WhenIdle([&] { rig.con->Press("Alt+S"); });
    rig.When("Prepare new fax=", [&] {
      rig.con->Press("F1");
      rig.con->WhenIdle([&] {
        help = rig.Screen();
        rig.con->Press("Esc");
        rig.con->WhenIdle([&] {
          after = rig.Screen();
          rig.con->Press("Esc");
          rig.con->WhenIdle([&] { rig.con->Type("EXIT\r"); });
        });
      });
    });
    rig.pc->Run(std::nullopt);
    EXPECT_EQ(help.find("THE HOTSEND MENU") != std::string::npos, whole) << help;
    // ESC closes the help and leaves the menu; without help it closes the menu.
    EXPECT_EQ(after.find("Prepare new fax=") != std::string::npos, whole) << after;
    if (!whole) {
      EXPECT_NE(help.find("Prepare new fax="), std::string::npos) << help;
    }
    EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace popup

namespace popup {
namespace {

// A form validated for a job that never ended as a job (an open without data) does not send
// the next job, whose first pop-up comes only at its end: that job shows the form, empty,
// and giving it up deletes its capture file.
TEST(PrintJob, AFormForAnEmptyJobNeverSendsTheNext) {
  AppRig rig;
  rig.Write("EMPTY.TXT", "");
  rig.Write("PRINTER.EXE", "MZ");
  rig.pc->RegisterProgram({"PRINTER.EXE", 0x40, [](platform::dos::Process& p) -> uint16_t {
    platform::Machine& m = p.machine();
    // The empty job before ends first (half the idle time-out after its close).
    for (platform::VirtualTime idle = m.Now() + 10 * platform::kSecond; m.Now() < idle;) {
      m.Yield(10 * platform::kMillisecond);
      Regs i;
      m.Int(0x28, i);
    }
    BiosPrint(m, "Memo\r\n");
    platform::VirtualTime end = m.Now() + 10 * platform::kSecond;  // past the idle time-out
    while (m.Now() < end) m.Yield(platform::kMillisecond);
    for (;;) {
      Regs r;
      r.ax = 0x0100;
      m.Int(0x16, r);
      if (!r.zf()) break;
    }
    Regs k;
    m.Int(0x16, k);
    return 0;
  }});
  ASSERT_EQ(rig.Install(), 0);
  std::string second;
  rig.con->WhenIdle([&] { rig.con->Type("COPY C:\\EMPTY.TXT LPT1\r"); });
  rig.When("Capturing data on LPT1", [&] {
    rig.con->Type("Smith\t555 1234");
    rig.con->Press("F10");
    rig.When("HOTSEND will now capture your print", [&] {
      rig.con->Press("Enter");
      rig.When("C:\\>", [&] {
        rig.con->Type("C:\\PRINTER\r");
        rig.When("Kavor Fax Pop-up", [&] {
          second = rig.Screen();
          rig.con->Press("Esc");
          rig.CancelFaxAndExit(true);
        });
      });
    });
  });
  rig.pc->Run(std::nullopt);
  EXPECT_EQ(second.find("Smith"), std::string::npos) << second;
  EXPECT_TRUE(rig.QueuedTasks().empty());
  EXPECT_FALSE(rig.Exists("FAX\\HOTSENDX.TMP")) << "the given-up job's file stays";
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

}  // namespace
}  // namespace popup

namespace popup {
namespace {

// F6, LPT2, Fax Alert on, Alt+Q as the hot key, F10: FAX.CFG changes in those fields only
// (and the form's defaults the accept stores), the kernel takes them at once and Alt+Q
// brings the menu up. ESC on a changed screen writes nothing.
TEST(Options, AcceptChangesExactlyTheFieldsAndTheKernel) {
  for (bool accept : {true, false}) {
    AppRig rig;
    ASSERT_EQ(rig.Install(), 0);
    std::string before = rig.Read("FAX\\FAX.CFG"), options;
    bool new_key_works = false;
    rig.con->WhenIdle([&] { rig.con->Press("Alt+S"); });
    rig.When("Prepare new fax=", [&] {
      rig.con->Press("F6");
      rig.When("HOTSEND Options", [&] {
        options = rig.Screen();
        rig.con->Press("Down");
        rig.con->Press("Enter");
        rig.con->Press("Right");
        rig.con->Press("Enter");  // LPT2
        rig.con->Press("Down");
        rig.con->Press("Down");
        rig.con->Press("Enter");
        rig.con->Type("Y");       // Fax Alert on
        rig.con->Press("Down");
        rig.con->Press("Down");
        rig.con->Press("Enter");
        rig.When("Enter the new hot key combination", [&, accept] {
          rig.con->Press("Alt+Q");
          rig.con->WhenIdle([&, accept] {
            if (accept) rig.con->Press("F10");
            rig.con->Press("Esc");
            rig.When("Prepare new fax=", [&, accept] {
              rig.con->Press("Esc");
              rig.con->WhenIdle([&, accept] {
                rig.con->Press(accept ? "Alt+Q" : "Alt+S");
                rig.When("Prepare new fax=", [&] {
                  new_key_works = true;
                  rig.con->Press("Esc");
                  rig.con->WhenIdle([&] { rig.con->Type("EXIT\r"); });
                });
              });
            });
          });
        });
      });
    });
    rig.pc->Run(std::nullopt);
    EXPECT_NE(options.find("pages are sharper"), std::string::npos) << "the item's help panel\n" << options;
    EXPECT_TRUE(new_key_works) << accept;
    std::string after = rig.Read("FAX\\FAX.CFG");
    ASSERT_EQ(after.size(), before.size());
    if (!accept) {
      EXPECT_EQ(after, before) << "ESC wrote FAX.CFG";
      continue;
    }
    std::vector<size_t> changed;
    for (size_t i = 0; i < after.size(); ++i)
      if (after[i] != before[i]) changed.push_back(i);
    EXPECT_EQ(changed, (std::vector<size_t>{464, 466, 467})) << "changed elsewhere";
    EXPECT_EQ(after[464], 1);
    EXPECT_EQ(after[466], 1);
    EXPECT_EQ(after[467], 0x10);
    EXPECT_EQ(after[468], 0x08);
    platform::Machine& m = rig.pc->machine();
    Regs id;
    id.ax = 0x5453;
    id.bx = 0x04;
    m.Int(0x2F, id);
    EXPECT_EQ(m.mem().Read8(FarPtr{id.es, k::kCaptureBlock + cb::kConfiguredPort}), 1);
    EXPECT_TRUE(m.mem().Read8(FarPtr{id.es, k::kCaptureBlock + cb::kMode}) & CM_ALERT_ON);
    EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace popup

namespace popup {
namespace {

// What the task of a hot-key send must hold.
struct SendCase {
  const char* name;
  std::vector<std::string> keys;  // on the empty form; "=" types text
  uint16_t files;                 // file records
  uint8_t file_type;              // 1 PCX, 2 DCX
  const char* path;               // the file sent ("" a work file of the conversion)
  uint8_t delete_after;           // 0 keep, 2 delete (FAX.CFG: never keep a copy)
  const char* cover_text;         // FAX.CFG asks for a cover page
  uint16_t time, date;            // 0: at once
};

class HotKeySendTest : public ::testing::TestWithParam<SendCase> {};

// Menu, F4, the form filled by the keys, F10: QSERVE queues the task.
TEST_P(HotKeySendTest, QserveQueuesTheTask) {
  const SendCase& c = GetParam();
  AppRig rig;
  std::string dcx = "\xB1\x68\xDE\x3A" + std::string("\x0C\0\0\0\0\0\0\0", 8);
  manager::testing::Bytes pcx = manager::testing::PcxImage();
  rig.Write("PAGES.DCX", dcx + std::string(pcx.begin(), pcx.end()));
  rig.Write("PICTURE.PCX", pcx);
  ASSERT_EQ(rig.Install(), 0);
  std::vector<std::string> queued;
  rig.con->WhenIdle([&] { rig.con->Press("Alt+S"); });
  rig.When("Prepare new fax=", [&] {
    rig.con->Press("F4");
    rig.When("HOTSEND hot key pressed", [&] {
      rig.con->Type("Jones\t555 2000");
      for (const std::string& k : c.keys)
        if (k[0] == '=') rig.con->Type(k.substr(1));
        else EXPECT_TRUE(rig.con->Press(k)) << k;
      rig.con->Press("F10");
      rig.When("Your faxmodem now has your fax", [&] {
        queued = rig.QueuedTasks();
        rig.con->Press("Enter");
        rig.con->WhenIdle([&] { rig.con->Type("EXIT\r"); });
      });
    });
  });
  rig.pc->Run(std::nullopt);
  ASSERT_EQ(queued.size(), 1u);
  const std::string& t = queued[0];
  EXPECT_EQ(HeaderText(t, tcf::kDestName, 32), "Jones");
  EXPECT_EQ(U16(t, tcf::kFileCount), c.files);
  // QSERVE stamps an immediate send with the time it was submitted.
  if (c.time) {
    EXPECT_EQ(U16(t, tcf::kTime), c.time);
    EXPECT_EQ(U16(t, tcf::kDate), c.date);
  }
  EXPECT_EQ(t[tcf::kCoverFlag], 1);
  EXPECT_EQ(HeaderText(t, tcf::kHeaderSize, 200), c.cover_text);
  EXPECT_EQ(static_cast<uint8_t>(t[tcf::kDeleteAfterSend]), c.delete_after);
  if (c.files) {
    std::string record = t.substr(U16(t, tcf::kRecordOffset), tcf::kRecordSize);
    EXPECT_EQ(record[tcf::kFileType], c.file_type);
    std::string path = HeaderText(record, tcf::kPath, 80);
    if (*c.path) {
      EXPECT_EQ(path, c.path);
    } else {
      // A converted text: the document PRTCONV makes of it.
      ASSERT_EQ(path.substr(0, 7), "C:\\FAX\\") << path;
      std::string made = rig.Read(path.substr(3));
      rig.Write("FAX\\PRTCONV.EXE", "MZ");
      rig.pc->RegisterProgram(convert::PrtconvProgram());
      ASSERT_EQ(rig.pc->Run("C:\\FAX\\PRTCONV C:\\LETTER.TXT /A"), 0);
      EXPECT_TRUE(rig.Read("LETTER.DCX") == made) << "PRTCONV's DCX differs";
    }
  }
  EXPECT_TRUE(rig.Exists("PAGES.DCX") && rig.Exists("PICTURE.PCX") && rig.Exists("LETTER.TXT"));
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

// 11:59 pm on the PC's date, 1 June 1993.
constexpr uint16_t kLate = 23 << 11 | 59 << 5, kToday = (1993 - 1980) << 9 | 6 << 5 | 1;

INSTANTIATE_TEST_SUITE_P(
    Sends, HotKeySendTest,
    ::testing::Values(
        SendCase{"ADcxWhereItLies", {"=\tC:\\PAGES.DCX"}, 1, 2, "C:\\PAGES.DCX", 0, "", 0, 0},
        SendCase{"ATextFileConverted", {"=\tC:\\LETTER.TXT"}, 1, 2, "", 2, "", 0, 0},
        SendCase{"ACoverPageOnly", {"Alt+X", "Enter", "=Dear Sir,", "F10"}, 0, 0, "", 2, "Dear Sir,", 0, 0},
        SendCase{"AtAScheduledTime",
                 {"=\tC:\\PICTURE.PCX", "Alt+W", "Enter", "Down", "Enter", "=1159p", "F10"},
                 1, 1, "C:\\PICTURE.PCX", 0, "", kLate, kToday}),
    [](const ::testing::TestParamInfo<SendCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace popup
