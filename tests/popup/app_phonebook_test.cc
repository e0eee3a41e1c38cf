// The phonebook picker over a phonebook written by the fax program's store: two groups and
// an individual become the form's To and Phone texts and a group task whose group control
// file expands the groups without duplicates; Add name refuses a name that differs only in
// case and files a new one in the fax program's index order. A phonebook cut short, with an
// offset past its end or with a short index shows what it still holds and is left as it is;
// an eleventh selection is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/popup/app_rig.h"

namespace popup {
namespace {

using namespace popup::testing;
namespace tcf = records::tcf;

TEST(Phonebook, TwoGroupsAndAnIndividualMakeAGroupTask) {
  AppRig rig;
  WritePhonebook(rig);
  rig.Write("PICTURE.PCX", manager::testing::PcxImage());
  ASSERT_EQ(rig.Install(), 0);
  std::string picker, form;
  std::vector<std::string> queued;
  std::string group_file;
  rig.OpenPicker("C:\\PICTURE.PCX", [&] {
    rig.con->Press("Tab");
    rig.con->Press("Enter");  // Sales
    rig.con->Press("Down");
    rig.con->Press("Enter");  // Staff
    rig.con->Press("Down");
    rig.con->Press("Enter");  // Brown
    rig.con->WhenIdle([&] {
      picker = rig.Screen();
      rig.SubmitSelection(form, group_file, [&] { queued = rig.QueuedTasks(); });
    });
  });
  rig.pc->Run(std::nullopt);
  EXPECT_NE(picker.find("Sales"), std::string::npos) << picker;
  EXPECT_NE(form.find("2 Groups, 1 Individual"), std::string::npos) << form;
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0][tcf::kEventType], 4);
  EXPECT_EQ(HeaderText(queued[0], tcf::kPhone, 47), "KPGCF1.TMP");
  ASSERT_EQ(group_file.size(), 3u * 128u);
  std::vector<std::string> names, phones;
  for (size_t at = 0; at < group_file.size(); at += 128) {
    names.push_back(HeaderText(group_file, at + tcf::kGroupName, 32));
    phones.push_back(HeaderText(group_file, at + tcf::kGroupPhone, 47));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Smith", "Jones", "Brown"}));
  EXPECT_EQ(phones, (std::vector<std::string>{"555 1000", "555 2000", "555 3000"}));
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

TEST(Phonebook, AddNameRefusesACaseTwinAndKeepsTheIndexOrder) {
  AppRig rig;
  WritePhonebook(rig);
  ASSERT_EQ(rig.Install(), 0);
  bool refused = false;
  rig.OpenPicker("", [&] {
    rig.con->Press("F8");
    rig.When("Add name to phonebook", [&] {
      rig.con->Type("smith\t555 9000");
      rig.con->Press("F10");
      rig.When("matches a name already", [&] {
        refused = true;
        rig.con->Press("Enter");
        rig.con->WhenIdle([&] {
          for (int i = 0; i < 5; ++i) rig.con->Press("Backspace");
          rig.con->Type("Adams");
          rig.con->Press("F10");
          rig.When("Select/deselect=", [&] { rig.LeavePickerAndExit(); });
        });
      });
    });
  });
  rig.pc->Run(std::nullopt);
  EXPECT_TRUE(refused);
  // The index as the fax program keeps it: groups, then names in upper case.
  records::testing::MemoryFiles files;
  std::string b = rig.Read("FAX\\OFFICE.PB");
  files.files["OFFICE.PB"] = std::vector<uint8_t>(b.begin(), b.end());
  records::PhonebookStore store(files);
  ASSERT_EQ(store.OpenPhonebook("OFFICE.PB"), 0);
  std::string idx = rig.Read("FAX\\OFFICE.IDX");
  ASSERT_EQ(idx.size(), 12u);
  std::vector<std::string> order;
  for (size_t i = 0; i < idx.size(); i += 2) {
    records::PhonebookEntry e;
    ASSERT_EQ(store.ReadPhonebookRecord(static_cast<uint8_t>(idx[i]) | static_cast<uint8_t>(idx[i + 1]) << 8, e), 0);
    order.push_back(e.name());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Sales", "Staff", "Adams", "Brown", "Jones", "Smith"}));
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

}  // namespace
}  // namespace popup

namespace popup {
namespace {

using namespace popup::testing;

struct DamageCase {
  const char* name;
  std::function<void(AppRig&)> damage;
  std::vector<std::string> listed;  // the picker's names, in its order
};

class DamagedBookTest : public ::testing::TestWithParam<DamageCase> {};

// The picker lists what the damaged phonebook still holds and changes neither file.
TEST_P(DamagedBookTest, ThePickerListsWhatIsLeft) {
  const DamageCase& c = GetParam();
  AppRig rig;
  WritePhonebook(rig);
  c.damage(rig);
  const std::string book = rig.Read("FAX\\OFFICE.PB"), index = rig.Read("FAX\\OFFICE.IDX");
  ASSERT_EQ(rig.Install(), 0);
  std::vector<std::string> listed;
  rig.OpenPicker("", [&] {
    platform::console::Screen s = rig.con->screen();
    for (int r = 8; r < 18; ++r) {
      std::string row;
      for (int col = 17; col < 50; ++col) row += static_cast<char>(s.at(r, col).ch);
      row.erase(row.find_last_not_of(' ') + 1);
      if (!row.empty()) listed.push_back(row);
    }
    rig.LeavePickerAndExit();
  });
  rig.pc->Run(std::nullopt);
  EXPECT_EQ(listed, c.listed);
  EXPECT_TRUE(rig.Read("FAX\\OFFICE.PB") == book);
  EXPECT_TRUE(rig.Read("FAX\\OFFICE.IDX") == index);
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedBookTest,
    ::testing::Values(
        DamageCase{"CutShort",
                   [](AppRig& r) { r.Write("FAX\\OFFICE.PB", r.Read("FAX\\OFFICE.PB").substr(0, 4300)); },
                   {"Brown"}},
        DamageCase{"AnOffsetPastTheEnd",
                   [](AppRig& r) {
                     std::string b = r.Read("FAX\\OFFICE.PB");
                     b.replace(records::pb::kOffsetTable + 4, 4, "\xFF\xFF\x0F\x00", 4);  // Jones
                     r.Write("FAX\\OFFICE.PB", b);
                   },
                   {"Sales", "Staff", "Brown", "Smith"}},
        DamageCase{"AShortIndex",
                   [](AppRig& r) { r.Write("FAX\\OFFICE.IDX", r.Read("FAX\\OFFICE.IDX").substr(0, 4)); },
                   {"Brown", "Jones", "Smith", "Sales", "Staff"}}),
    [](const ::testing::TestParamInfo<DamageCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace popup

namespace popup {
namespace {

using namespace popup::testing;

// Eleven individuals chosen one after another: the eleventh is refused with its message, and
// the form and the group control file hold the first ten.
TEST(Phonebook, TenSelectionsAtMost) {
  AppRig rig;
  {
    records::testing::MemoryFiles files;
    records::PhonebookStore store(files);
    ASSERT_EQ(store.CreatePhonebook("MANY.PB"), 0);
    for (int i = 0; i < 11; ++i) {
      records::PhonebookEntry e;
      store.ReadPhonebookRecord(records::pb::kNewIndividual, e);
      e.set_name("Name" + std::string(1, static_cast<char>('A' + i)));
      e.set_phone("555 10" + std::to_string(10 + i));
      ASSERT_EQ(store.AddPhonebookRecord(e), 0);
    }
    InstallPhonebook(rig, files, store, "MANY");
  }
  rig.Write("PICTURE.PCX", manager::testing::PcxImage());
  ASSERT_EQ(rig.Install(), 0);
  bool refused = false;
  std::string form, group_file;
  rig.OpenPicker("C:\\PICTURE.PCX", [&] {
    rig.con->Press("Tab");
    // One name a key wait: a slow machine would lose keys typed ahead of a full buffer.
    for (int i = 0; i < 10; ++i)
      rig.con->WhenIdle([&] {
        rig.con->Press("Enter");
        rig.con->Press("Down");
      });
    rig.con->WhenIdle([&] { rig.con->Press("Enter"); });
    rig.When("more than 10 entries", [&] {
      refused = true;
      rig.con->Press("Enter");
      rig.When("Select/deselect=", [&] { rig.SubmitSelection(form, group_file); });
    });
  });
  rig.pc->Run(std::nullopt);
  EXPECT_TRUE(refused);
  EXPECT_NE(form.find("10 Individuals"), std::string::npos) << form;
  ASSERT_EQ(group_file.size(), 10u * 128u);
  EXPECT_EQ(HeaderText(group_file, 9 * 128 + records::tcf::kGroupName, 32), "NameJ");
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

}  // namespace
}  // namespace popup
