// The pop-up application on a whole simulated PC with the real QSERVE: a print job becomes a
// queued fax without a key after the form; the hot-key menu sends a user's file; F3 cancels;
// a failed check of the automatic send shows the form; bad names are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
          rig.When("Do you really want to cancel this fax?", [&] {
            rig.con->Press("Enter");
            rig.When("HOTSEND has canceled your fax.", [&] {
              rig.con->Press("Enter");
              rig.con->WhenIdle([&] { rig.con->Type("EXIT\r"); });
            });
          });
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
