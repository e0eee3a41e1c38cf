/*
 * Runs the phonebook operations against a store kept in memory, so no real disk or screen is
 * needed. Book makes an empty phonebook and fills it through SaveIndividual, the same call the
 * form uses. The tests then save groups or destinations and mostly read the records back from the
 * store, because saving a group changes its members' stored records and not the copies a test
 * holds. Return codes are checked as closely as the data, since the screens choose their messages
 * by them.
 */
#include "fax/phonebook_ops.h"

#include <gtest/gtest.h>

#include "records/memory_files.h"

namespace fax {
namespace {

namespace pb = records::pb;
using records::PhonebookEntry;
using records::testing::MemoryFiles;

uint8_t Upper(uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 32) : c; }

// The files are declared before the store because the store is built on them, and members are
// constructed in the order of declaration.
struct Book {
  MemoryFiles f;
  records::PhonebookStore s{f};
  Book() { EXPECT_EQ(s.CreatePhonebook("C:\\FAX\\DEFAULT.PB"), 0); }
  PhonebookEntry Person(const std::string& name, uint8_t hw) {
    PhonebookEntry e;
    EXPECT_EQ(s.ReadPhonebookRecord(pb::kNewIndividual, e), 0);
    e.set_name(name);
    e.set_phone("555");
    e.set_hardware(hw);
    // The type is passed as its own old value, so a new person never counts as a change of
    // hardware.
    EXPECT_EQ(SaveIndividual(s, e, hw), 0);
    return e;
  }
};

TEST(PhonebookScreens, FieldChecks) {
  Book b;
  b.Person("Ann Lee", 0);
  struct Case {
    const char* name;
    const char* phone;
    int expected;
  };
  const Case cases[] = {
      {"", "555", kErrNameBlank},      {"Bob", "no digits", kErrPhoneNoDigit},
      {"Bob", "Manual", 0},            {"ANN LEE", "555", kErrDuplicateName},
      {"Bob", "call me", kErrPhoneNoDigit},  // an "m" inside is no manual dial
      {"Bob", "555", 0},
  };
  for (const Case& c : cases) {
    PhonebookEntry e;
    ASSERT_EQ(b.s.ReadPhonebookRecord(pb::kNewIndividual, e), 0);
    e.set_name(c.name);
    e.set_phone(c.phone);
    EXPECT_EQ(CheckIndividual(b.s, e, Upper), c.expected) << c.name << "/" << c.phone;
  }
  // An entry keeps its own name when edited.
  PhonebookEntry ann;
  // Record 0 is Ann, the first entry saved in the fresh phonebook.
  ASSERT_EQ(b.s.ReadPhonebookRecord(0, ann), 0);
  EXPECT_EQ(CheckIndividual(b.s, ann, Upper), 0);
}

TEST(PhonebookScreens, NewPhonebookNames) {
  struct Case {
    const char* typed;
    int expected;
    const char* name;
  };
  // "work.txt" keeps its lower case and loses only its extension, while "TOOLONGNAME" has 11
  // characters where a DOS name allows 8.
  const Case cases[] = {
      {"WORK", 0, "WORK.PB"},     {"work.txt", 0, "work.PB"},  {"A:X", kErrOnlyInFaxDirectory, ""},
      {"..\\X", kErrOnlyInFaxDirectory, ""}, {"BAD*NAME", kErrInvalidFileName, ""},
      {"TOOLONGNAME", kErrInvalidFileName, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(PhonebookFileName(c.typed, out), c.expected) << c.typed;
    EXPECT_EQ(out, c.name) << c.typed;
  }
}

TEST(PhonebookScreens, MakeCreatesInTheFaxDirectoryAndAFullDiskLeavesNothing) {
  MemoryFiles f;
  records::PhonebookStore s(f);
  std::string name;
  ASSERT_EQ(MakePhonebook(s, "C:\\FAX\\", "work", name), 0);
  EXPECT_EQ(name, "work.PB");
  EXPECT_TRUE(f.Exists("C:\\FAX\\WORK.PB"));
  EXPECT_EQ(MakePhonebook(s, "C:\\FAX\\", "WORK", name), records::kPbExists);
  EXPECT_EQ(MakePhonebook(s, "C:\\FAX\\", "A:X", name), kErrOnlyInFaxDirectory);
  // Leaves 100 bytes free, too few for a new phonebook, so creation fails after it has begun and
  // has to clean up.
  f.disk_bytes = f.Used() + 100;
  EXPECT_EQ(MakePhonebook(s, "C:\\FAX\\", "HOME", name), 8);
  EXPECT_FALSE(f.Exists("C:\\FAX\\HOME.PB"));
  EXPECT_FALSE(s.is_open());
  // The phonebook made first is whole and opens again.
  EXPECT_EQ(s.OpenPhonebook("C:\\FAX\\WORK.PB"), 0);
}

TEST(PhonebookScreens, GroupMembersOnBothSidesAndTheAllCapableFlag) {
  Book b;
  PhonebookEntry fax = b.Person("Fax", 0), ft1 = b.Person("FT1", 1), ft2 = b.Person("FT2", 1);
  PhonebookEntry g;
  ASSERT_EQ(b.s.ReadPhonebookRecord(pb::kNewGroup, g), 0);
  g.set_name("Team");
  EXPECT_EQ(SaveGroup(b.s, g, {}), kErrNoMembers);
  // The same g is used again: the refused save above left it a new group.
  ASSERT_EQ(SaveGroup(b.s, g, {uint16_t(fax.id()), uint16_t(ft1.id())}), 0);
  EXPECT_EQ(g.links, (std::vector<uint16_t>{uint16_t(fax.id()), uint16_t(ft1.id())}));
  EXPECT_EQ(g.fixed[pb::kCarried], 0);
  // Drops fax, keeps ft1 and adds ft2, so one save covers removal, an unchanged member and an
  // addition.
  ASSERT_EQ(SaveGroup(b.s, g, {uint16_t(ft1.id()), uint16_t(ft2.id())}), 0);
  EXPECT_EQ(g.fixed[pb::kCarried], 1);  // no fax machine left
  ASSERT_EQ(b.s.ReadPhonebookRecord(fax.id(), fax), 0);
  EXPECT_TRUE(fax.links.empty());
  ASSERT_EQ(b.s.ReadPhonebookRecord(ft2.id(), ft2), 0);
  EXPECT_EQ(ft2.links, (std::vector<uint16_t>{uint16_t(g.id())}));
  // A member turned into a fax machine clears the flag.
  ft2.set_hardware(0);
  // The old type 1 is passed separately because ft2 already holds 0 by now.
  ASSERT_EQ(SaveIndividual(b.s, ft2, 1), 0);
  ASSERT_EQ(b.s.ReadPhonebookRecord(g.id(), g), 0);
  EXPECT_EQ(g.fixed[pb::kCarried], 0);
}

TEST(PhonebookScreens, AGroupStopsAtAHundredMembers) {
  Book b;
  std::vector<uint16_t> ids;
  // One more than the limit of 100.
  for (int i = 0; i < 101; ++i) ids.push_back(uint16_t(b.Person("P" + std::to_string(i), 0).id()));
  PhonebookEntry g;
  ASSERT_EQ(b.s.ReadPhonebookRecord(pb::kNewGroup, g), 0);
  g.set_name("Big");
  EXPECT_EQ(SaveGroup(b.s, g, ids), kErrTooManyItems);
  // The save reports an error and still stores the group with the first 100 members, so the test
  // looks for it by type; ids without a record are passed over.
  int id = -1;
  for (int i = 0; i < 1000; ++i) {
    PhonebookEntry e;
    if (b.s.ReadPhonebookRecord(i, e) == 0 && e.type() == pb::kGroup) id = i;
  }
  ASSERT_GE(id, 0);
  ASSERT_EQ(b.s.ReadPhonebookRecord(id, g), 0);
  EXPECT_EQ(g.links.size(), 100u);
  PhonebookEntry last;
  // ids[100] is the member that did not fit, and it must not point to a group that does not list
  // it.
  ASSERT_EQ(b.s.ReadPhonebookRecord(ids[100], last), 0);
  EXPECT_TRUE(last.links.empty());
}

TEST(PhonebookScreens, ANewEntryFromTheSendScreensNamesItsPhonebook) {
  Book b;
  PhonebookEntry e = b.Person("Cy", 1);
  SendState s;
  AppendSavedDestination(s, e, "WORK.PB");
  ASSERT_EQ(s.destination_count, 1);
  auto d = Selected(s.destinations, 0);
  EXPECT_EQ(records::GetText(d, sel::kPhonebook, 13), "WORK.PB");
  EXPECT_EQ(records::GetU16(d, sel::kRecordId), e.id());
  EXPECT_EQ(d[sel::kFileCount], 1);
}

}  // namespace
}  // namespace fax
