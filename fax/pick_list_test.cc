/*
 * Drives PickToggle and PickUnselectLast against a real SendState, with the user's side replaced
 * by callbacks that record what was shown and give a preset answer. Each test builds a Rig, fills
 * its entry list, picks by index and then compares three things that must agree: the return code,
 * the count in the send state and the order byte of the entry. The cases cover reach, special
 * destinations, the limit on selections, renumbering and the file checks.
 */
#include "fax/pick_list.h"

#include <gtest/gtest.h>

namespace fax {
namespace {

namespace pb = records::pb;

// The order matters: PickToggle takes name 1 for the own board and name 2 for the remote hardware
// it can't reach, which gives the "Your File transfer" and "a Modem" in the expected texts.
constexpr std::string_view kLongNames[3] = {"Fax machine", "File transfer", "Modem"};

// Hardware 0 counts as fax, 1 as both fax and file transfer, and any other value as the other
// kind, which is the count that PickToggle may find out of reach.
ListEntry Person(const std::string& name, uint8_t hw) {
  ListEntry e{};
  records::PutText(e, 0, 32, name);
  e[pb::kListType] = pb::kIndividual;
  e[pb::kListHardware] = hw;
  e[hw == 0 ? pb::kListFaxCount : hw == 1 ? pb::kListFileCount : pb::kListOtherCount] = 1;
  if (hw == 1) e[pb::kListFaxCount] = 1;
  e[pb::kListOrder] = pb::kNotSelected;
  return e;
}
// The member count is the sum of both kinds, so GroupOf("G", 3, 2) has 5 members of which 2 may be
// out of reach, and GroupOf("G", 0, 2) has none that can be reached.
ListEntry GroupOf(const std::string& name, int fax, int modems) {
  ListEntry e{};
  records::PutText(e, 0, 32, name);
  e[pb::kListType] = pb::kGroup;
  e[pb::kListFaxCount] = uint8_t(fax);
  e[pb::kListOtherCount] = uint8_t(modems);
  e[pb::kListMembers] = uint8_t(fax + modems);
  e[pb::kListOrder] = pb::kNotSelected;
  return e;
}

// Holds the list, its context and the send state together. The list points into s and the
// callbacks capture this, so a Rig has to stay where it was built and is not to be copied.
struct Rig {
  SendState s;
  PickList list;
  PickContext c;
  std::vector<std::string> messages, questions;
  std::vector<int> errors, notices;
  // No is the default, so a pick that unexpectedly asks about reach ends unselected and fails its
  // test.
  int answer = 'N';
  explicit Rig(int kind) {
    list.kind = kind;
    // Only files have their own array here; member picks share the destinations array, which lets
    // the table test check destination_count for both kinds.
    list.selected = kind == kPickFiles ? std::span<uint8_t>(s.files) : std::span<uint8_t>(s.destinations);
    list.selected_count = kind == kPickFiles ? &s.file_count : &s.destination_count;
    list.phonebook = "DEFAULT.PB";
    list.directory = "C:\\DOCS\\";
    c.long_names = kLongNames;
    c.header = s.header;
    c.ui.report_error = [this](int16_t e) { errors.push_back(e); };
    c.ui.notice = [this](int n) { notices.push_back(n); };
    c.ui.message = [this](const std::string& m) { messages.push_back(m); };
    c.ui.ask_yes_no = [this](const std::string& m, const std::string& q) {
      questions.push_back(m + "|" + q);
      return answer;
    };
  }
  // Returns what PickToggle returns, so picking the same index a second time unselects it.
  int Pick(int i) {
    list.cursor = i;
    return PickToggle(list, c);
  }
  uint8_t Order(int i) const { return list.entries[size_t(i)][pb::kListOrder]; }
};

// The own board's reach: what is selected silently, refused, or asked about.
TEST(PickList, TheReachRuleAndTheGroupQuestions) {
  struct Case {
    const char* what;
    int kind;
    ListEntry entry;
    bool data_modem, fax_only;
    int answer;
    bool selected;
    size_t messages, questions;
    const char* text;  // part of what the user reads
  };
  // The answer is set against the expected result where it should play no part: the refused modem
  // has 'Y' ready and is still not selected, while the plain fax machine has 'N' and is. Esc, 27,
  // must count the same as No.
  const Case cases[] = {
      {"fax machine", kPickDestinations, Person("F", 0), false, false, 'N', true, 0, 0, nullptr},
      {"file transfer", kPickDestinations, Person("T", 1), false, false, 'N', true, 0, 0, nullptr},
      {"modem refused", kPickDestinations, Person("M", 2), false, false, 'Y', false, 1, 0,
       "This destination has a Modem(s). Your File transfer cannot communicate"},
      {"modem with -M", kPickDestinations, Person("M", 2), true, false, 'N', true, 0, 0, nullptr},
      {"modem on the fax-only model", kPickDestinations, Person("M", 2), false, true, 'N', true, 0, 0, nullptr},
      {"mixed group, yes", kPickDestinations, GroupOf("G", 3, 2), false, false, 'Y', true, 0, 1,
       "This group contains 2 Modem(s).  Your File transfer can't communicate with this hardware.  "
       "The group does contain 3 destination(s)"},
      {"mixed group, no", kPickDestinations, GroupOf("G", 3, 2), false, false, 'N', false, 0, 1, nullptr},
      {"mixed group, Esc", kPickDestinations, GroupOf("G", 3, 2), false, false, 27, false, 0, 1, nullptr},
      {"modem-only group", kPickDestinations, GroupOf("G", 0, 2), false, false, 'Y', false, 1, 0,
       "This destination has a Modem(s)."},
      {"reachable group", kPickDestinations, GroupOf("G", 4, 0), false, false, 'N', true, 0, 0, nullptr},
      {"modem member, yes", kPickMembers, Person("M", 2), false, false, 'Y', true, 0, 1,
       "This individual has a Modem. Your File transfer can't communicate with this hardware.|"
       "Do you want to add this individual to the group anyway? "},
      {"modem member, no", kPickMembers, Person("M", 2), false, false, 'N', false, 0, 1, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Rig r(k.kind);
    r.c.data_modem = k.data_modem;
    r.c.fax_only = k.fax_only;
    r.answer = k.answer;
    r.list.entries = {k.entry};
    r.Pick(0);
    EXPECT_EQ(r.s.destination_count, k.selected ? 1 : 0);
    EXPECT_EQ(r.Order(0), k.selected ? 0 : 0xFF);
    EXPECT_EQ(r.messages.size(), k.messages);
    EXPECT_EQ(r.questions.size(), k.questions);
    if (k.text) {
      // A message takes precedence over a question; if neither was recorded, at(0) throws and the
      // case fails instead of reading past the end.
      std::string seen = r.messages.empty() ? r.questions.at(0) : r.messages[0];
      EXPECT_NE(seen.find(k.text), std::string::npos) << seen;
    }
  }
}

TEST(PickList, SpecialDestinationsStandAloneAndTheHundredFirstIsRefused) {
  for (const char* special : {"Caller will poll", "Current connection"}) {
    Rig r(kPickDestinations);
    r.list.entries = {Person("Ann", 0)};
    // The special destination is written straight into slot 0 with no phonebook name, as IsSpecial
    // requires, and has no entry in the list.
    auto s = Selected(r.s.destinations, 0);
    records::PutText(s, sel::kName, 32, special);
    r.s.destination_count = 1;
    // The second letter tells the two names apart: "Caller" has an 'a' there and "Current" a 'u'.
    EXPECT_EQ(r.Pick(0), special[1] == 'a' ? kErrPolledAlone : kErrConnectionAlone);
    EXPECT_EQ(r.s.destination_count, 1);
  }
  Rig r(kPickDestinations);
  // There are 101 entries so that index 100 is still a valid cursor; the last pick is then refused
  // by the limit and not by the range check.
  for (int i = 0; i < 101; ++i) r.list.entries.push_back(Person("P" + std::to_string(i), 0));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(r.Pick(i), 0);
  EXPECT_EQ(r.Pick(100), kErrTooManyItems);
  EXPECT_EQ(r.errors, (std::vector<int>{kErrTooManyItems}));
  EXPECT_EQ(r.s.destination_count, 100);
  // Nothing is drawn here, so selected_rows keeps its default of 5 and the first selection shown
  // is number 95.
  EXPECT_EQ(r.list.first_selected, 100 - r.list.selected_rows);  // the newest stays in view
}

TEST(PickList, UnselectingTheSecondOfThreeRenumbersTheThird) {
  Rig r(kPickDestinations);
  r.list.entries = {Person("A", 0), Person("B", 0), Person("C", 1)};
  for (int i : {0, 1, 2}) ASSERT_EQ(r.Pick(i), 0);
  // B is already marked, so this second pick removes it. C then moves from slot 2 to slot 1, and
  // both its mark and its stored record have to follow.
  ASSERT_EQ(r.Pick(1), 0);
  EXPECT_EQ(r.Order(0), 0);
  EXPECT_EQ(r.Order(1), 0xFF);
  EXPECT_EQ(r.Order(2), 1);
  EXPECT_EQ(r.s.destination_count, 2);
  EXPECT_EQ(records::GetText(Selected(r.s.destinations, 1), sel::kName, 32), "C");
  EXPECT_EQ(records::GetText(Selected(r.s.destinations, 1), sel::kPhonebook, 13), "DEFAULT.PB");
  ASSERT_EQ(PickUnselectLast(r.list, r.c), 0);
  EXPECT_EQ(r.Order(2), 0xFF);
  EXPECT_EQ(r.s.destination_count, 1);
}

TEST(PickList, FilesOfZeroBytesAreRefusedAndTheDeleteNoticeComesOnce) {
  Rig r(kPickFiles);
  auto file = [](const char* name, uint32_t size) {
    ListEntry e{};
    records::PutText(e, file_entry::kName, 13, name);
    records::PutU32(e, file_entry::kSize, size);
    e[file_entry::kOrder] = 0xFF;
    return e;
  };
  // B.TXT has the top bit of its size set, which makes it negative as a signed number, so it must
  // be refused like the empty file.
  r.list.entries = {file("EMPTY.TXT", 0), file("A.TXT", 10), file("B.TXT", 0x80000000u), file("C.TXT", 5)};
  r.s.header[140] = 1;
  EXPECT_EQ(r.Pick(0), kErrZeroBytes);
  EXPECT_EQ(r.Pick(2), kErrZeroBytes);
  EXPECT_EQ(r.Pick(1), 0);
  EXPECT_EQ(r.s.header[140], 0);
  // Set again to show that a later pick still clears the byte but does not add a second notice.
  // The refused picks came before the first notice and must not have caused one.
  r.s.header[140] = 1;
  EXPECT_EQ(r.Pick(3), 0);
  EXPECT_EQ(r.notices, (std::vector<int>{kNoticeNotDeleted}));
  auto s = Selected(r.s.files, 0);
  EXPECT_EQ(records::GetText(s, sel::kName, 13), "A.TXT");
  EXPECT_EQ(records::GetText(s, sel::kDirectory, 79), "C:\\DOCS\\");
  EXPECT_EQ(s[sel::kFileType], sel::kUnprobed);
}

}  // namespace
}  // namespace fax
