/*
 * Tests the phonebook store on files held in memory and checks the bytes it leaves as well as what
 * it returns. Decode reads those bytes with literal offsets and not the store's constants, so a
 * wrong constant cannot hide itself. Individual and Group fill the phonebooks, and Grown makes one
 * ready for compaction. The failure tests count the file calls of a clean run, then repeat the
 * work once for each call with that call failing.
 */
#include "records/phonebook.h"

#include <gtest/gtest.h>

#include "records/memory_files.h"

namespace records {
namespace {

using testing::MemoryFiles;

// Compaction puts its temporary file in the same directory, which is why the tests look for
// C:\FAX\PBTEMP.TMP.
const char* kBook = "C:\\FAX\\DEFAULT.PB";

// at() throws past the end, so an offset pointing outside the file stops the test instead of
// reading stray memory.
uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b.at(at) | b.at(at + 1) << 8); }
uint32_t U32(const std::vector<uint8_t>& b, size_t at) { return U16(b, at) | uint32_t(U16(b, at + 2)) << 16; }
std::string Text(const std::vector<uint8_t>& b, size_t at) { return std::string(reinterpret_cast<const char*>(&b.at(at))); }

// The file as a reader that knows only the layout sees it: id -> (offset, name, links).
struct RawRecord {
  uint32_t offset;
  uint16_t length;
  std::string name;
  std::vector<uint16_t> links;
};
// Finds each offset at 160 + 4 x id and skips free slots. The links begin after the 87 fixed bytes
// and, for an individual, one text per label. A record that carries another id than its slot fails
// the running test.
std::map<int, RawRecord> Decode(const std::vector<uint8_t>& b) {
  std::map<int, RawRecord> out;
  uint16_t labels = U16(b, 8);
  for (int id = 0; id < 1000; ++id) {
    uint32_t off = U32(b, 160 + 4 * id);
    if (!off) continue;
    RawRecord r{off, U16(b, off + 4), Text(b, off + 8), {}};
    EXPECT_EQ(U16(b, off), id);
    // Each text is passed over with its zero: with the texts "note" and "" the links start at 87 +
    // 5 + 1 = 93.
    size_t at = off + 87;
    if (b.at(off + 6) == 1)
      for (int i = 0; i < labels; ++i) at += Text(b, at).size() + 1;
    for (int i = 0; i < U16(b, off + 2); ++i) r.links.push_back(U16(b, at + 2 * i));
    out[id] = r;
  }
  return out;
}

// Returns the entry as it was added, with its new id. Links made later are in the file but not in
// this copy, so a test must read the record again before updating it. The note goes to label 0,
// which a created phonebook has.
PhonebookEntry Individual(PhonebookStore& s, const std::string& name, uint8_t hw = 0,
                          const std::string& note = "") {
  PhonebookEntry e;
  EXPECT_EQ(s.ReadPhonebookRecord(pb::kNewIndividual, e), 0);
  e.set_name(name);
  e.set_phone("555-0100");
  e.set_hardware(hw);
  e.fields[0] = note;
  EXPECT_EQ(s.AddPhonebookRecord(e), 0);
  return e;
}
// Links both sides: the group is saved with its members' ids, then each member gets the group's
// id, which is known only after the add. The members must be stored already.
int Group(PhonebookStore& s, const std::string& name, std::initializer_list<int> members) {
  PhonebookEntry g;
  EXPECT_EQ(s.ReadPhonebookRecord(pb::kNewGroup, g), 0);
  g.set_name(name);
  for (int m : members) g.links.push_back(uint16_t(m));
  EXPECT_EQ(s.AddPhonebookRecord(g), 0);
  for (int m : members) EXPECT_EQ(s.SetGroupMember(m, g.id(), true), 0);
  return g.id();
}

TEST(Phonebook, CreateWritesAFreshHeaderAndRefusesAnExistingFile) {
  MemoryFiles f;
  PhonebookStore s(f);
  ASSERT_EQ(s.CreatePhonebook(kBook), 0);
  const auto& b = f.files[MemoryFiles::Key(kBook)];
  ASSERT_EQ(b.size(), 4160u);
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 4), (std::vector<uint8_t>{0x1A, 0xBB, 1, 0}));
  EXPECT_EQ(U16(b, 4), 0);
  EXPECT_EQ(U16(b, 6), 0);
  EXPECT_EQ(U16(b, 8), 2);
  EXPECT_EQ(Text(b, 10), "Phonebook note");
  // The second label starts at 10 + 15.
  EXPECT_EQ(Text(b, 25), "Voice phone");
  EXPECT_TRUE(Decode(b).empty());
  EXPECT_EQ(s.ClosePhonebook(), 0);
  EXPECT_EQ(s.CreatePhonebook(kBook), kPbExists);
  // The refused create has left nothing open.
  EXPECT_EQ(s.PhonebookEntryCount(), 0xFEFF);
}

TEST(Phonebook, UpdatesInPlaceOrByAppendAndLinksBothSides) {
  MemoryFiles f;
  PhonebookStore s(f);
  ASSERT_EQ(s.CreatePhonebook(kBook), 0);
  PhonebookEntry ann = Individual(s, "Ann", 0, "long note here");
  PhonebookEntry bob = Individual(s, "Bob", 1);
  int grp = Group(s, "Team", {ann.id(), bob.id()});
  auto raw = Decode(f.files[MemoryFiles::Key(kBook)]);
  // Ids are handed out lowest first: Ann 0, Bob 1, the group 2.
  EXPECT_EQ(raw[grp].links, (std::vector<uint16_t>{0, 1}));
  EXPECT_EQ(raw[0].links, (std::vector<uint16_t>{uint16_t(grp)}));
  EXPECT_EQ(raw[1].links, (std::vector<uint16_t>{uint16_t(grp)}));

  // Shorter: rewritten where it stood.
  ASSERT_EQ(s.ReadPhonebookRecord(0, ann), 0);
  uint32_t at = raw[0].offset;
  // The note goes from 14 characters to 5, so the record shrinks from 105 bytes to 96: 87 fixed, 6
  // and 1 for the texts, 2 for the link.
  ann.fields[0] = "short";
  ASSERT_EQ(s.UpdatePhonebookRecord(ann), 0);
  raw = Decode(f.files[MemoryFiles::Key(kBook)]);
  EXPECT_EQ(raw[0].offset, at);
  EXPECT_EQ(raw[0].links, (std::vector<uint16_t>{uint16_t(grp)}));  // the group id survives

  // Longer: appended, the old length counted dead.
  uint16_t before = s.DeadBytes();
  uint16_t old_length = raw[0].length;
  // The longest text a field takes. The record grows from 96 bytes to 150 and no longer fits its
  // place.
  ann.fields[0] = std::string(59, 'n');
  ASSERT_EQ(s.UpdatePhonebookRecord(ann), 0);
  raw = Decode(f.files[MemoryFiles::Key(kBook)]);
  EXPECT_GT(raw[0].offset, raw[grp].offset);
  EXPECT_EQ(s.DeadBytes(), before + old_length);
  // The appended record is the last thing in the file.
  EXPECT_EQ(raw[0].offset + raw[0].length, f.files[MemoryFiles::Key(kBook)].size());

  // A 60th character is more than the field holds.
  ann.fields[0] = std::string(70, 'x');
  // The text is cut to 59 as it is serialised, so the record keeps its 150 bytes and is rewritten
  // in place. The entry in memory holds 70 characters until it is read back.
  ASSERT_EQ(s.UpdatePhonebookRecord(ann), 0);
  ASSERT_EQ(s.ReadPhonebookRecord(0, ann), 0);
  EXPECT_EQ(ann.fields[0].size(), 59u);
}

TEST(Phonebook, RemovingTheLastMemberDeletesTheGroupAndDeletingUnlinks) {
  MemoryFiles f;
  PhonebookStore s(f);
  ASSERT_EQ(s.CreatePhonebook(kBook), 0);
  PhonebookEntry a = Individual(s, "A"), b = Individual(s, "B");
  int g1 = Group(s, "One", {a.id(), b.id()});
  int g2 = Group(s, "Two", {a.id()});
  ASSERT_EQ(s.ReadPhonebookRecord(a.id(), a), 0);
  // Group Two loses its only member and is deleted from inside this delete, while group One keeps
  // B.
  ASSERT_EQ(s.DeletePhonebookRecord(a), 0);
  auto raw = Decode(f.files[MemoryFiles::Key(kBook)]);
  EXPECT_FALSE(raw.count(a.id()));
  EXPECT_FALSE(raw.count(g2));  // its only member went
  EXPECT_EQ(raw[g1].links, (std::vector<uint16_t>{uint16_t(b.id())}));
  EXPECT_EQ(raw[b.id()].links, (std::vector<uint16_t>{uint16_t(g1)}));
  EXPECT_EQ(s.PhonebookEntryCount(), 2);
  // The member's side goes first. Group One then loses its last link and is deleted; B no longer
  // names it, so the unlink inside that delete finds nothing to do.
  EXPECT_EQ(s.SetGroupMember(b.id(), g1, false), 0);
  EXPECT_EQ(s.SetGroupMember(g1, b.id(), false), 0);
  raw = Decode(f.files[MemoryFiles::Key(kBook)]);
  EXPECT_FALSE(raw.count(g1));
  EXPECT_EQ(s.PhonebookEntryCount(), 1);
}

// A damaged file whose two groups name only each other: deleting one takes both, once.
TEST(Phonebook, GroupsThatLinkEachOtherAreDeletedOnce) {
  MemoryFiles f;
  PhonebookStore s(f);
  ASSERT_EQ(s.CreatePhonebook(kBook), 0);
  PhonebookEntry a = Individual(s, "A");
  // A gets id 0, One gets 1 and Two gets 2.
  int g1 = Group(s, "One", {a.id()}), g2 = Group(s, "Two", {a.id()});
  ASSERT_EQ(s.SetGroupMember(g1, g2, true), 0);
  ASSERT_EQ(s.SetGroupMember(g2, g1, true), 0);
  for (int g : {g1, g2}) {
    // Each group survives the loss of A because it still links the other group.
    ASSERT_EQ(s.SetGroupMember(g, a.id(), false), 0);
    ASSERT_EQ(s.SetGroupMember(a.id(), g, false), 0);
  }
  PhonebookEntry one;
  ASSERT_EQ(s.ReadPhonebookRecord(g1, one), 0);
  // Deleting 1 unlinks it from 2, which empties 2 and starts its delete. That one unlinks 2 from
  // 1, but 1 is already under way, so it is just rewritten without links. Then 2 is freed, and
  // after it 1.
  ASSERT_EQ(s.DeletePhonebookRecord(one), 0);
  auto raw = Decode(f.files[MemoryFiles::Key(kBook)]);
  EXPECT_FALSE(raw.count(g1));
  EXPECT_FALSE(raw.count(g2));
  EXPECT_TRUE(raw[a.id()].links.empty());
  EXPECT_EQ(s.PhonebookEntryCount(), 1);
}

// A delete failing at any of its file calls leaves no record naming a free id.
TEST(Phonebook, ADeleteThatFailsLeavesNoLinkToAFreeId) {
  auto build = [](PhonebookStore& s) {
    EXPECT_EQ(s.CreatePhonebook(kBook), 0);
    PhonebookEntry a = Individual(s, "A"), b = Individual(s, "B");
    Group(s, "G1", {a.id(), b.id()});
    Group(s, "G2", {a.id()});
    EXPECT_EQ(s.ReadPhonebookRecord(a.id(), a), 0);
    return a;
  };
  int calls;
  {
    // A clean run gives the number of file calls the delete makes; the calls made by build are
    // subtracted.
    MemoryFiles f;
    PhonebookStore s(f);
    PhonebookEntry a = build(s);
    int start = f.calls;
    ASSERT_EQ(s.DeletePhonebookRecord(a), 0);
    calls = f.calls - start;
  }
  for (int k = 0; k < calls; ++k) {
    SCOPED_TRACE("failing call " + std::to_string(k));
    MemoryFiles f;
    PhonebookStore s(f);
    PhonebookEntry a = build(s);
    // Calls are counted from the start of this MemoryFiles, so the failing one is placed relative
    // to where build stopped.
    f.fail_at = f.calls + k;
    // No file call of a delete may fail unnoticed.
    EXPECT_NE(s.DeletePhonebookRecord(a), 0);
    f.fail_at = -1;
    auto raw = Decode(f.files[MemoryFiles::Key(kBook)]);
    for (auto& [id, r] : raw)
      for (uint16_t l : r.links) EXPECT_TRUE(raw.count(l)) << id << " -> " << l;
    // The count in memory must agree with the table in the file, also after a header write that
    // was undone.
    EXPECT_EQ(s.PhonebookEntryCount(), raw.size());
  }
}

TEST(Phonebook, TheThousandthRecordIsTakenAndTheNextRefused) {
  MemoryFiles f;
  PhonebookStore s(f);
  ASSERT_EQ(s.CreatePhonebook(kBook), 0);
  PhonebookEntry e;
  for (int i = 0; i < 1000; ++i) {
    // Replaces e whole, id included, so nothing of the entry just added is carried over.
    ASSERT_EQ(s.ReadPhonebookRecord(pb::kNewIndividual, e), 0);
    e.set_name("N" + std::to_string(i));
    ASSERT_EQ(s.AddPhonebookRecord(e), 0) << i;
  }
  // Ids start at 0, so the thousandth record has 999.
  EXPECT_EQ(e.id(), 999);
  ASSERT_EQ(s.ReadPhonebookRecord(pb::kNewIndividual, e), 0);
  EXPECT_EQ(s.AddPhonebookRecord(e), kPbFull);
  EXPECT_EQ(Decode(f.files[MemoryFiles::Key(kBook)]).size(), 1000u);
}

// Builds a phonebook with over 10,000 dead bytes.
void Grown(PhonebookStore& s) {
  ASSERT_EQ(s.CreatePhonebook(kBook), 0);
  std::vector<PhonebookEntry> people;
  for (int i = 0; i < 6; ++i) people.push_back(Individual(s, "P" + std::to_string(i)));
  // The six people have ids 0 to 5, so 0 and 3 carry a link and the group is 6.
  Group(s, "G", {0, 3});
  // The second text switches between 40 characters and none, so even rounds append and odd rounds
  // shrink in place. Round 2 leaves 91 bytes dead and round 3 leaves 39. Over 40 rounds that is
  // about 2,940 bytes a person and 17,640 for six, past the compaction limit and below the 16-bit
  // top.
  for (int round = 0; round < 40; ++round)
    for (auto& p : people) {
      // Brings in the group link, which the copies in people were made without.
      ASSERT_EQ(s.ReadPhonebookRecord(p.id(), p), 0);
      p.fields[0] = std::string(size_t(round % 59 + 1), char('a' + round % 26));
      p.fields[1] = round % 2 ? "" : std::string(40, 'v');
      ASSERT_EQ(s.UpdatePhonebookRecord(p), 0);
    }
  ASSERT_GT(s.DeadBytes(), 10000);
}

TEST(Phonebook, ACloseAboveTenThousandDeadBytesCompactsInIdOrder) {
  MemoryFiles f;
  PhonebookStore s(f);
  Grown(s);
  auto before = Decode(f.files[MemoryFiles::Key(kBook)]);
  ASSERT_EQ(s.ClosePhonebook(), 0);
  EXPECT_EQ(f.OpenHandles(), 0);
  EXPECT_FALSE(f.Exists("C:\\FAX\\PBTEMP.TMP"));
  const auto& b = f.files[MemoryFiles::Key(kBook)];
  auto after = Decode(b);
  ASSERT_EQ(after.size(), before.size());
  // The map runs in id order, so each record must begin where the one before it ended. A gap or
  // another order fails here.
  uint32_t next = 4160;
  for (auto& [id, r] : after) {
    EXPECT_EQ(r.offset, next) << id;
    EXPECT_EQ(r.name, before[id].name);
    EXPECT_EQ(r.links, before[id].links);
    next += r.length;
  }
  // Nothing may follow the last record.
  EXPECT_EQ(next, b.size());
  EXPECT_EQ(U16(b, 6), 0);
  // Six people and one group.
  EXPECT_EQ(U16(b, 4), 7);
}

// Every file call of a compaction in turn fails: the phonebook is whole afterwards (the old
// file or the new one), nothing is left open, and no PBTEMP.TMP remains.
TEST(Phonebook, AFailureAtAnyCallOfACompactionLeavesAWholePhonebook) {
  MemoryFiles probe;
  {
    PhonebookStore s(probe);
    Grown(s);
    int start = probe.calls;
    ASSERT_EQ(s.CompactPhonebook(), 0);
    probe.fail_at = probe.calls - start;  // calls one compaction makes
  }
  // fail_at has carried the count out of the block, where start is no longer in scope.
  const int calls = probe.fail_at;
  // Keeps the loop below from passing on next to no calls.
  ASSERT_GT(calls, 10);
  for (int k = 0; k < calls; ++k) {
    MemoryFiles f;
    PhonebookStore s(f);
    Grown(s);
    auto old_file = f.files[MemoryFiles::Key(kBook)];
    auto expected = Decode(old_file);
    f.fail_at = f.calls + k;
    // The result is not checked, because a compaction goes on when the delete of a leftover file
    // fails. Both outcomes are allowed, as long as the file is whole.
    s.CompactPhonebook();
    // Lifted before the checks, which make file calls of their own.
    f.fail_at = -1;
    SCOPED_TRACE("failing call " + std::to_string(k));
    EXPECT_FALSE(s.is_open());
    EXPECT_EQ(f.OpenHandles(), 0);
    EXPECT_FALSE(f.Exists("C:\\FAX\\PBTEMP.TMP"));
    ASSERT_TRUE(f.Exists(kBook));
    ASSERT_EQ(s.OpenPhonebook(kBook), 0);
    auto now = Decode(f.files[MemoryFiles::Key(kBook)]);
    ASSERT_EQ(now.size(), expected.size());
    for (auto& [id, r] : now) {
      PhonebookEntry e;
      // Decode follows the layout without the store's checks, so each record is also read through
      // the store.
      ASSERT_EQ(s.ReadPhonebookRecord(id, e), 0);
      EXPECT_EQ(r.name, expected[id].name);
    }
  }
}

TEST(Phonebook, OldLabelsTakeTodaysNames) {
  MemoryFiles f;
  PhonebookStore s(f);
  ASSERT_EQ(s.CreatePhonebook(kBook), 0);
  ASSERT_EQ(s.ClosePhonebook(), 0);
  // A reference to the stored bytes: the edits below change the file itself, and the later checks
  // see what the store has written since.
  auto& b = f.files[MemoryFiles::Key(kBook)];
  PutText(b, 10, 15, "Comment");
  PutText(b, 25, 15, "Phone");
  ASSERT_EQ(s.OpenPhonebook(kBook), 0);
  EXPECT_EQ(s.OptionalFieldLabel(0), "Phonebook note");
  EXPECT_EQ(s.OptionalFieldLabel(1), "Voice phone");
  EXPECT_EQ(Text(b, 10), "Comment");  // not until the next header write
  // Adding a record writes the whole header, and the new labels go with it.
  Individual(s, "X");
  EXPECT_EQ(Text(b, 10), "Phonebook note");
}

// Damaged files are refused with 282 and left exactly as they were.
TEST(Phonebook, DamagedFilesAreRefusedAndLeftAlone) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    // Header damage is met by OpenPhonebook, record damage when the record is read.
    bool on_open;
  };
  const size_t rec = 4160;  // the first record follows the header
  // The stored record has 89 bytes, 87 fixed and two empty texts, so a cut at 88 loses its last
  // one. The numbers sit one past the limits: 11 labels against 10, length 933 against 932, 101
  // links against 100.
  std::vector<Case> cases = {
      {"short header", [](auto& b) { b.resize(4000); }, true},
      {"11 labels", [](auto& b) { b[8] = 11; }, true},
      {"offset inside the header", [](auto& b) { b[160] = 0x10; b[161] = 0; }, true},
      {"record past its end", [&](auto& b) { b.resize(rec + 88); }, false},
      {"length 0", [&](auto& b) { b[rec + 4] = 0; b[rec + 5] = 0; }, false},
      {"length 933", [&](auto& b) { b[rec + 4] = 933 & 0xFF; b[rec + 5] = 933 >> 8; }, false},
      {"101 links", [&](auto& b) { b[rec + 2] = 101; }, false},
      {"unterminated texts", [&](auto& b) {
         size_t len = U16(b, rec + 4);
         // Overwrites the closing zeros but leaves the length right, so the refusal comes from the
         // search for a terminator.
         for (size_t i = rec + 87; i < rec + len; ++i) b[i] = 'x';
       }, false},
      {"text over 59", [&](auto& b) {
         // two texts of 61 and 0 characters in place of "" and ""
         std::vector<uint8_t> rec_bytes(b.begin() + rec, b.begin() + rec + 87);
         rec_bytes.insert(rec_bytes.end(), 61, 'y');
         rec_bytes.push_back(0);
         rec_bytes.push_back(0);
         // The length must match the new 150 bytes, or the record would be refused for that before
         // its texts are looked at.
         PutU16(rec_bytes, 4, uint16_t(rec_bytes.size()));
         b.resize(rec);
         b.insert(b.end(), rec_bytes.begin(), rec_bytes.end());
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFiles f;
    PhonebookStore s(f);
    ASSERT_EQ(s.CreatePhonebook(kBook), 0);
    Individual(s, "Only");
    ASSERT_EQ(s.ClosePhonebook(), 0);
    auto& b = f.files[MemoryFiles::Key(kBook)];
    c.damage(b);
    // Copied after the damage, to compare with the file at the end.
    const auto damaged = b;
    int r = s.OpenPhonebook(kBook);
    if (c.on_open) {
      EXPECT_EQ(r, kPbCorrupted);
    } else {
      ASSERT_EQ(r, 0);
      PhonebookEntry e;
      EXPECT_EQ(s.ReadPhonebookRecord(0, e), kPbCorrupted);
      std::vector<std::array<uint8_t, pb::kListEntrySize>> list;
      // An unreadable record is left out of the list and is not an error, so the result is 0 with
      // no rows. The index goes to a file of its own.
      EXPECT_EQ(s.BuildPhonebookList(list, false, [](uint8_t c) { return c; }), 0);
      EXPECT_TRUE(list.empty());
      // There are no dead bytes to reclaim, so this close writes nothing.
      s.ClosePhonebook();
    }
    EXPECT_EQ(f.files[MemoryFiles::Key(kBook)], damaged);
  }
}

TEST(Phonebook, AFullDiskLeavesThePhonebookWhole) {
  MemoryFiles f;
  PhonebookStore s(f);
  ASSERT_EQ(s.CreatePhonebook(kBook), 0);
  PhonebookEntry a = Individual(s, "A", 0, "note");
  // Leaves 20 bytes free, less than the 89 a new record with two empty texts needs.
  f.disk_bytes = f.Used() + 20;
  PhonebookEntry b;
  ASSERT_EQ(s.ReadPhonebookRecord(pb::kNewIndividual, b), 0);
  b.set_name("B");
  EXPECT_EQ(s.AddPhonebookRecord(b), 8);
  // Growing the note from 4 characters to 59 takes the record from 93 bytes to 148, which forces
  // an append; the old record is not touched.
  a.fields[0] = std::string(59, 'z');
  EXPECT_EQ(s.UpdatePhonebookRecord(a), 8);
  EXPECT_EQ(s.PhonebookEntryCount(), 1);
  // The failed append has counted nothing dead, so this is a plain close.
  ASSERT_EQ(s.ClosePhonebook(), 0);
  f.disk_bytes = SIZE_MAX;
  ASSERT_EQ(s.OpenPhonebook(kBook), 0);
  ASSERT_EQ(s.ReadPhonebookRecord(0, a), 0);
  EXPECT_EQ(a.fields[0], "note");
  EXPECT_EQ(s.PhonebookEntryCount(), 1);
  EXPECT_EQ(Decode(f.files[MemoryFiles::Key(kBook)]).size(), 1u);
}

TEST(Phonebook, TheListPutsGroupsFirstCountsMembersAndWritesTheIndex) {
  MemoryFiles f;
  PhonebookStore s(f);
  ASSERT_EQ(s.CreatePhonebook(kBook), 0);
  Individual(s, "zed", 0);       // 0
  Individual(s, "Amy", 1);       // 1
  Individual(s, "Modem Co", 2);  // 2
  Group(s, "beta", {0, 1, 2});   // 3
  Group(s, "Alpha", {1});        // 4
  std::vector<std::array<uint8_t, pb::kListEntrySize>> list;
  auto upper = [](uint8_t c) { return uint8_t(c >= 'a' && c <= 'z' ? c - 32 : c); };
  ASSERT_EQ(s.BuildPhonebookList(list, false, upper), 0);
  std::vector<std::string> names;
  for (auto& r : list) names.push_back(GetText(r, 0, 32));
  // Added in nearly the reverse order, so the rows cannot come out right without the sort.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "Amy", "Modem Co", "zed"}));
  const auto& beta = list[1];
  // Amy has hardware 1 and counts as both fax and file transfer, so three members give 2 + 1 + 1.
  EXPECT_EQ(beta[pb::kListFaxCount], 2);
  EXPECT_EQ(beta[pb::kListFileCount], 1);
  EXPECT_EQ(beta[pb::kListOtherCount], 1);
  EXPECT_EQ(beta[pb::kListMembers], 3);
  EXPECT_EQ(beta[pb::kListOrder], 0xFF);
  const auto& idx = f.files[MemoryFiles::Key("C:\\FAX\\DEFAULT.IDX")];
  // Two bytes per id, low byte first, in the order of the names above: 4, 3, 1, 2, 0.
  EXPECT_EQ(idx, (std::vector<uint8_t>{4, 0, 3, 0, 1, 0, 2, 0, 0, 0}));
  ASSERT_EQ(s.BuildPhonebookList(list, true, upper), 0);
  EXPECT_EQ(list.size(), 3u);
}

TEST(Phonebook, RowTexts) {
  std::array<uint8_t, pb::kListEntrySize> e{};
  PutText(e, 0, 32, "Ann");
  e[pb::kListType] = 1;
  e[pb::kListHardware] = 1;
  const std::string_view shorts[3] = {"Fax", "FTr", "Mdm"};
  const std::string_view longs[3] = {"Fax machine", "File transfer", "Modem"};
  // The abbreviation starts at column 20 - 4 = 16, and one blank fills the row to 20.
  EXPECT_EQ(FormatPhonebookRow(e, "", false, 20, shorts), " Ann            FTr ");
  // The number has 25 characters and is cut to 23, which leaves a blank before the hardware name.
  std::string wide = FormatPhonebookRow(e, "1-800-555-0100-1234567890", true, 80, longs);
  EXPECT_EQ(wide.substr(34, 24), "1-800-555-0100-12345678 ");
  EXPECT_EQ(wide.substr(58, 13), "File transfer");
  EXPECT_EQ(wide.substr(73, 5), "Ind  ");
  e[pb::kListType] = 2;
  EXPECT_EQ(FormatPhonebookRow(e, "", false, 20, shorts).substr(16), "Grp ");
  e[pb::kListType] = 1;
  // A class above 2 has no name of its own and shows as "other" in a wide row.
  e[pb::kListHardware] = 7;
  EXPECT_EQ(FormatPhonebookRow(e, "", true, 80, longs).substr(58, 5), "other");
}

TEST(Phonebook, PhoneNeedsADigitOrM) {
  EXPECT_EQ(PhoneHasDigit("call 5"), '5');
  EXPECT_EQ(PhoneHasDigit("Manual"), 'M');
  // Neither a digit nor an M in either case, so the result is 0.
  EXPECT_EQ(PhoneHasDigit("none"), 0);
  EXPECT_EQ(PhonebookIndexPath("C:\\FAX\\WORK.PB"), "C:\\FAX\\WORK.IDX");
}

}  // namespace
}  // namespace records
