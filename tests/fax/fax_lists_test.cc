// FAX's event lists beside the real QSERVE, from events planted in the queue folder before
// QSERVE installs: long lists and their keys, erase and remove all on the right queue, the
// forward copies a log clean-up keeps, a list refreshed when its queue changes, the detail
// screens (group members, cover text, detailed status), saving a received fax, forwarding it,
// retrying a logged send and rescheduling a pending one.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "manager/queue_store.h"
#include "records/fax_config.h"
#include "records/field.h"
#include "records/task_control.h"
#include "tests/fax/screens_pc.h"
#include "tests/fax/shell_output.h"

namespace {

namespace fs = std::filesystem;
namespace tcf = records::tcf;
using fax::testing::ScreensPc;
using fax::testing::ScreenText;
using manager::testing::Bytes;
using manager::testing::QserveRig;

// Window titles, blanks included. The tests give such a text to Keys or When as the sign that a
// screen is up before its step acts, so these must match the screen exactly.
constexpr const char* kMain = " Main Menu ";
constexpr const char* kReceived = " Received Faxes and Files ";
constexpr const char* kLog = " Log ";
constexpr const char* kPending = " Pending Events ";
// Screen rows 4 to 21 hold the list. The 18 rows are also the distance PgUp and PgDn move, which
// the expected positions of the long lists rest on.
constexpr int kListTop = 4, kListRows = 18;

// A DOS date and time word pair: 1995-03-14 plus `minutes`.
uint32_t When(int minutes) {
  // DOS date word: years since 1980 from bit 9, month from bit 5, day below. The day has five bits
  // and starts at 14, so `minutes` must stay below 18 days (25,920) or it runs into the month.
  uint16_t date = static_cast<uint16_t>((15 << 9) | (3 << 5) | (14 + minutes / 1440));
  // When(1500) gives day 14 + 1 = 15 and a remainder of 60 minutes, so 1995-03-15 01:00.
  int m = minutes % 1440;
  uint16_t time = static_cast<uint16_t>(((m / 60) << 11) | ((m % 60) << 5));
  // With the date in the high word, a plain numeric comparison of two values orders them by time.
  return uint32_t{date} << 16 | time;
}

// What a planted control file says. Type 0 is a send, 1 a receive, 2 a poll and 4 a group in these
// tests; status 0 is complete, 1 waiting, and a negative value an error.
struct Event {
  uint8_t type = 1, transfer = 0;
  std::string name;         // sender of a receive, destination of a send
  std::vector<std::pair<uint8_t, std::string>> files;  // status, path
  int16_t status = 0;
  uint32_t when = When(0);
  uint32_t pages = 1;
  std::string phone = "555-0100";
};

// Builds a control file from an event: ControlFile makes the header with no files, the event's
// fields are written over it, and one record per file is appended.
Bytes Control(const Event& e) {
  Bytes b = manager::testing::ControlFile(e.type, e.transfer, e.phone, {});
  records::PutU16(b, tcf::kStatus, static_cast<uint16_t>(e.status));
  // One 32-bit write fills both words: time at the lower address and date above it, which the
  // reschedule test reads back as kTime and kDate.
  records::PutU32(b, tcf::kTime, e.when);
  records::PutU32(b, tcf::kTotalPages, e.pages);
  // Odd types are receives and keep their name in the sender field; even ones (send, poll, group)
  // keep it in the destination field.
  records::PutText(b, e.type & 1 ? tcf::kSenderName : tcf::kDestName, tcf::kNameWidth, e.name);
  // ControlFile was given an empty file list, so the count has to be set here to agree with the
  // records appended below.
  records::PutU16(b, tcf::kFileCount, static_cast<uint16_t>(e.files.size()));
  for (const auto& [status, path] : e.files) {
    // Zero-filled at full record size, so fields not set here read as zero and the next record
    // starts at the right offset.
    Bytes r(tcf::kRecordSize, 0);
    r[tcf::kFileType] = 2;
    r[tcf::kFileStatus] = status;
    records::PutText(r, tcf::kPath, tcf::kPathWidth, path);
    b.insert(b.end(), r.begin(), r.end());
  }
  return b;
}

// A queue file's name is the handle's four hex digits followed by the file number's four. File 0
// is the event's control file; its page files count from 1.
std::string EventPath(uint16_t handle, uint16_t file, const char* ext) {
  return "FAX\\QUEUE\\" + manager::HexDigits4(handle) + manager::HexDigits4(file) + "." + ext;
}

// Writes the control file only. A test that needs the files named in its records has to write them
// itself.
void Plant(QserveRig& rig, uint16_t handle, const char* ext, const Event& e) {
  rig.Write(EventPath(handle, 0, ext), Control(e));
}

// The list line shown highlighted: the one row of the list whose colour differs.
std::string Highlighted(const platform::console::Screen& s) {
  // Groups the list rows by their colour at column 60. Blank rows below the last line count too,
  // so even a one-line list has other rows to stand out from.
  std::map<uint8_t, std::vector<int>> rows;
  for (int r = kListTop; r < kListTop + kListRows; ++r) rows[s.at(r, 60).attr].push_back(r);
  for (const auto& [attr, list] : rows)
    if (list.size() == 1 && rows.size() > 1) return s.RowText(list[0]);
  // No row stands out on an empty list, and the caller then gets an empty string.
  return rows.size() == 1 && rows.begin()->second.size() == 1 ? s.RowText(kListTop) : "";
}

// Host path of a file in the FAX directory, for checks the rig's own calls don't cover, such as a
// file's size.
fs::path e_path(ScreensPc& f, const std::string& name) { return f.rig->Host("FAX\\" + name); }

// "Station 1" is also the start of "Station 10", so searches in long lists add a blank after the
// name.
std::string Name(int i) { return "Station " + std::to_string(i); }

// An unread fax from Name(h), received at When(h), with its page file.
void PlantReceived(QserveRig& rig, uint16_t h, const char* ext = "RCV") {
  // The handle doubles as the minute of arrival, so handle order and time order agree and list
  // position n holds Name(n + 1).
  Event e;
  e.name = Name(h);
  e.when = When(h);
  // File status 0 marks the page file as not yet read, which is what gives the event its "*" in
  // the received list.
  e.files = {{0, "C:\\FAX\\QUEUE\\" + manager::HexDigits4(h) + "0001.RCV"}};
  Plant(rig, h, ext, e);
  // With another extension just the control file is written, although its record still names a
  // .RCV file.
  if (std::string(ext) == "RCV") rig.Write(EventPath(h, 1, "RCV"), "page");
}

// ------------------------------------------------------------------ long lists

TEST(FaxLists, PlantedListsOfEverySizeAndTheirKeys) {
  // One list size with the keys pressed on it. `want` counts from 0 while handles count from 1, so
  // want 37 means "Station 38".
  struct Case {
    int events;
    const char* ext;
    const char* screen;
    std::vector<std::string> keys;
    int want;  // the event highlighted after the keys (-1: none)
  };
  // The 37 comes from steps of 18: three PgDn go 0, 18, 36, 54, Down makes 55 and PgUp 37. In the
  // Log, End and two PgUp go 299, 281, 263, Up makes 262, then Home and Down end on 1.
  const Case cases[] = {
      {0, "RCV", kReceived, {"End"}, -1},
      {1, "RCV", kReceived, {"PgDn", "End"}, 0},
      {300, "RCV", kReceived, {"End"}, 299},
      {300, "RCV", kReceived, {"PgDn", "PgDn", "PgDn", "Down", "PgUp"}, 37},
      {300, "LOG", kLog, {"End", "PgUp", "PgUp", "Up", "Home", "Down"}, 1},
      // The manager lists at most 999 handles of the 1,500.
      {1500, "LOG", kLog, {"End"}, 998},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.events) + " " + c.screen);
    // The second argument plants the queue files. It has to happen there because the manager finds
    // these events when it installs; handles start at 1.
    ScreensPc f({}, [&c](QserveRig& rig) {
      for (int i = 1; i <= c.events; ++i) PlantReceived(rig, static_cast<uint16_t>(i), c.ext);
    });
    // Keys and When queue steps that are carried out during Run(). Received faxes open straight
    // from the main menu, the Log through the Events Status Menu.
    if (std::string(c.screen) == kReceived) {
      f.Keys(kMain, {"r"});
    } else {
      f.Keys(kMain, {"e"});
      f.Keys(" Events Status Menu ", {"l"});
    }
    // Filled by the queued steps through references, so they hold nothing useful until Run() has
    // returned.
    std::string first, last;
    // The highlight is taken before the first key, to show that a list opens on its first event.
    f.When(c.screen, [&] {
      first = Highlighted(f.con->screen());
      for (const std::string& k : c.keys) EXPECT_TRUE(f.con->Press(k)) << k;
    });
    // The condition holds this step back until the expected line is highlighted, since the screen
    // may lag behind the keys. An empty list has nothing to wait for.
    f.When(c.screen, [&] {
      last = Highlighted(f.con->screen());
      f.con->Press("Esc");
    }, [&] { return c.want < 0 || Highlighted(f.con->screen()).find(Name(c.want + 1) + " ") != std::string::npos; });
    // Esc from the Log leads back to the Events Status Menu, which needs its own Esc before the
    // main menu can take "q".
    if (std::string(c.screen) == kLog) f.Keys(" Events Status Menu ", {"Esc"});
    f.Keys(kMain, {"q"});
    EXPECT_EQ(f.Run(), 0);
    std::string heading;
    // `seen` holds the screens' texts in order; the first one with the list's title is used to
    // check the column heading.
    for (const std::string& seen : f.seen)
      if (heading.empty() && seen.find(c.screen) != std::string::npos) heading = seen;
    EXPECT_NE(heading.find(std::string(c.screen) == kReceived ? "Pg/Fi Status    From"
                                                              : "Pg/Fi Status    To/From"),
              std::string::npos) << heading;
    // For an empty list it is enough that no station line is highlighted, hence the `continue`
    // past the name checks.
    if (c.want < 0) {
      EXPECT_EQ(last.find("Station"), std::string::npos) << last;
      continue;
    }
    EXPECT_NE(first.find(Name(1) + " "), std::string::npos) << first;
    EXPECT_NE(last.find(Name(c.want + 1) + " "), std::string::npos) << last;
    if (std::string(c.ext) == "RCV") { EXPECT_EQ(last[0], '*') << last; }
  }
}

// ------------------------------------------------------------------ erase, remove all, purge

TEST(FaxLists, EraseAndRemoveAllReachTheirOwnQueue) {
  // Two received events and three logged ones under different handles, so an erase sent to the
  // wrong queue would leave its own event standing or remove one from the other list.
  ScreensPc f({}, [](QserveRig& rig) {
    for (uint16_t h : {1, 2}) PlantReceived(rig, h);
    for (uint16_t h : {3, 4, 5}) {
      Event e;
      e.type = 0;
      e.name = Name(h);
      e.when = When(h);
      Plant(rig, h, "LOG", e);
    }
  });
  f.Keys(kMain, {"r"});
  // The list opens on event 1, so Down is needed to put event 2 under the erase.
  f.Keys(Name(2), {"Down", "e"});
  f.Keys("Erase this event:", {"y"});
  f.Keys(kReceived, {"Esc"}, "");
  f.Keys(kMain, {"e"});
  f.Keys(" Events Status Menu ", {"l"});
  f.Keys(Name(5), {"e"});
  // Answering "n" has to leave the Log intact; the next step still looks for event 5 there before
  // it removes all.
  f.Keys("Erase this event:", {"n"});
  f.Keys(Name(5), {"r"});
  f.Keys("Remove all these events:", {"y"});
  f.Keys(kLog, {"Esc"});
  f.Keys(" Events Status Menu ", {"p"});
  // Nothing was planted as pending, so cancelling has to end in a notice instead of acting on
  // another queue.
  f.Keys(kPending, {"c"});
  f.Keys("Nothing to cancel.", {" "});
  f.Keys(kPending, {"Esc"});
  f.Keys(" Events Status Menu ", {"Esc"});
  f.Keys(kMain, {"q"});
  EXPECT_EQ(f.Run(), 0);
  QserveRig& rig = *f.rig;
  // Event 1 outlives both the erase of its neighbour and the Log's "remove all"; event 2 goes
  // together with its page file.
  EXPECT_TRUE(rig.Exists(EventPath(1, 0, "RCV")));
  EXPECT_FALSE(rig.Exists(EventPath(2, 0, "RCV")));
  EXPECT_FALSE(rig.Exists(EventPath(2, 1, "RCV")));
  EXPECT_TRUE(rig.QueueFiles("LOG").empty());
  // The list after the erase: one line, the other event.
  bool after_erase = false;
  // Looks for a received list that shows event 1 without event 2, which can only be a screen drawn
  // after the erase.
  for (const std::string& s : f.seen)
    if (s.find(kReceived) != std::string::npos && s.find(Name(1)) != std::string::npos &&
        s.find(Name(2)) == std::string::npos)
      after_erase = true;
  EXPECT_TRUE(after_erase);
}

// Erasing the single log entry empties the Log and sets off the clean-up of forward copies. Names
// still used by a pending task must survive it, as must files that merely begin with "&".
TEST(FaxLists, EmptyingTheLogDeletesOnlyForwardCopiesNoPendingTaskNames) {
  ScreensPc f({}, [](QserveRig& rig) {
    // A pending two-file task that has sent nothing yet names both its copies.
    Event task;
    task.type = 0;
    task.transfer = 2;
    task.name = "Later";
    // Date word for 2040-01-01 (1980 + 60) with time 0, far enough ahead that the manager leaves
    // the task pending through the test.
    task.when = uint32_t{(60u << 9) | (1 << 5) | 1} << 16;
    // Both records have status 0, nothing sent, so both copies are still needed.
    task.files = {{0, "C:\\FAX\\&A000001"}, {0, "C:\\FAX\\&B000001"}};
    task.status = 1;
    Plant(rig, 7, "TSK", task);
    Event log;
    log.type = 0;
    log.name = "Sent";
    Plant(rig, 8, "LOG", log);
    // &A000001 and &B000001 belong to the task. &C000001 shares their number but no task names it,
    // &D000002 is unrelated, and &NOTES.TXT lacks the letter-and-six-digits form of a copy.
    for (const char* name : {"&A000001", "&B000001", "&C000001", "&D000002", "&NOTES.TXT"})
      rig.Write(std::string("FAX\\") + name, "copy");
  });
  f.Keys(kMain, {"e"});
  f.Keys(" Events Status Menu ", {"l"});
  f.Keys("Sent", {"e"});
  f.Keys("Erase this event:", {"y"});
  f.Keys(kLog, {"Esc"});
  f.Keys(" Events Status Menu ", {"Esc"});
  f.Keys(kMain, {"q"});
  EXPECT_EQ(f.Run(), 0);
  QserveRig& rig = *f.rig;
  EXPECT_TRUE(rig.Exists("FAX\\&A000001"));
  EXPECT_TRUE(rig.Exists("FAX\\&B000001"));
  EXPECT_FALSE(rig.Exists("FAX\\&C000001"));
  EXPECT_FALSE(rig.Exists("FAX\\&D000002"));
  EXPECT_TRUE(rig.Exists("FAX\\&NOTES.TXT"));
  // The clean-up reads the pending task for its file names and must leave the task itself in the
  // queue.
  EXPECT_TRUE(rig.Exists(EventPath(7, 0, "TSK")));
}

// ------------------------------------------------------------------ refresh

TEST(FaxLists, AListRebuildsWhenItsQueueChanges) {
  // The erase goes to the manager directly and no key is pressed, so the line can only vanish if
  // the open list notices the change by itself.
  ScreensPc f({}, [](QserveRig& rig) {
    for (uint16_t h : {1, 2}) PlantReceived(rig, h);
  });
  f.Keys(kMain, {"r"});
  // The call is made from within a step, while FAX is running with the list on screen.
  f.When(Name(2), [&f] {
    // Another program erases event 2 while the list is shown.
    platform::Regs r;
    // The manager is reached through the multiplex interrupt, INT 2Fh. BX carries the handle of
    // the event to erase, and AX comes back as 0 when it worked.
    r.ax = 0xCB08;
    r.set_dl(1);
    r.bx = 2;
    r.cx = 0;
    f.rig->pc->machine().Int(0x2F, r);
    EXPECT_EQ(r.ax, 0);
  });
  // Esc waits until event 2 has left the screen; pressed earlier it would close the list before
  // the rebuild could be seen.
  f.When(kReceived, [&f] { f.con->Press("Esc"); },
         [&f] { return ScreenText(f.con->screen()).find(Name(2)) == std::string::npos; });
  f.Keys(kMain, {"q"});
  EXPECT_EQ(f.Run(), 0);
  // The last screen seen is the main menu that took "q", so the one before it is the list as Esc
  // found it.
  const std::string& rebuilt = f.seen[f.seen.size() - 2];
  EXPECT_NE(rebuilt.find(Name(1)), std::string::npos) << rebuilt;
}

// ------------------------------------------------------------------ bad control files

TEST(FaxLists, BadControlFilesAreShownWithinBoundsOrLeftOut) {
  // Three received events: a sound one, one whose lengths and texts point past their bounds, and
  // one cut short. The reader must not trust any count, offset or terminator in the second.
  ScreensPc f({}, [](QserveRig& rig) {
    Event good;
    good.name = "Good";
    good.files = {{0, "C:\\FAX\\QUEUE\\01000001.RCV"}};
    Plant(rig, 1, "RCV", good);
    Bytes b = Control(good);
    // A cover length and a file count far past the file, unterminated names and paths.
    b[tcf::kCoverFlag] = 1;
    records::PutU16(b, tcf::kRecordOffset, 0xF000);
    records::PutU16(b, tcf::kFileCount, 0x7FFF);
    // Fills the header from the destination name to its end with N, leaving no zero byte to stop a
    // text there; the P bytes added next carry on past the header in the same way.
    std::fill(b.begin() + tcf::kDestName, b.begin() + tcf::kHeaderSize, uint8_t{'N'});
    b.resize(b.size() + 128, 'P');
    // Written after the fill, so the event keeps a valid time whatever the fill covered, five
    // minutes after the sound one.
    records::PutU32(b, tcf::kTime, When(5));
    rig.Write(EventPath(2, 0, "RCV"), b);
    Bytes cut = Control(good);
    // 200 bytes are too few for a control file, which is the case that gets reported.
    cut.resize(200);
    rig.Write(EventPath(3, 0, "RCV"), cut);
  });
  f.Keys(kMain, {"r"});
  // The short one is reported and left out; the others have their lines.
  f.Keys("any other key", {" "});
  std::string shown;
  // End and Home move the highlight over the bad line and back, so it is also drawn highlighted
  // before the list closes.
  f.When(kReceived, [&] {
    shown = ScreenText(f.con->screen());
    f.con->Press("End");
    f.con->Press("Home");
    f.con->Press("Esc");
  }, [&f] { return ScreenText(f.con->screen()).find("Good") != std::string::npos; });
  f.Keys(kMain, {"q"});
  EXPECT_EQ(f.Run(), 0);
  // The name column starts at column 55, so stepping back 55 from the first N gives the start of
  // the row, and 80 characters make the whole row.
  std::string bad = shown.substr(shown.find("NNNN") - 55, 80);
  EXPECT_EQ(bad.substr(23, 4), "Recv") << bad;
  // The name is cut at the screen's right edge: 80 - 55 = 25 characters, however long the
  // unterminated text runs.
  EXPECT_EQ(bad.substr(55), std::string(25, 'N')) << bad;
  // ScreenText ends each of the 25 rows with a newline; another count would mean that stray bytes
  // had upset the rows.
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 25) << shown;
  EXPECT_TRUE(f.rig->Exists(EventPath(2, 0, "RCV")));
}

// ------------------------------------------------------------------ detail screens

struct Member {
  // One destination of a group. Transfer 0 is shown as "Fine", 1 as "Std" and 2 as "FTr".
  uint8_t transfer;
  int16_t status;
  std::string phone, name;
};

// A group file as FAX writes it and the manager fills in its members' results.
Bytes GroupFile(const std::vector<Member>& members) {
  // A group file has no header: it is just fixed-size records, one per member, in the order in
  // which they are listed.
  Bytes b;
  for (const Member& m : members) {
    Bytes r(tcf::kGroupRecordSize, 0);
    r[tcf::kGroupTransferType] = m.transfer;
    records::PutU16(r, tcf::kGroupStatus, static_cast<uint16_t>(m.status));
    records::PutText(r, tcf::kGroupPhone, tcf::kPhoneWidth, m.phone);
    records::PutText(r, tcf::kGroupName, tcf::kNameWidth, m.name);
    b.insert(b.end(), r.begin(), r.end());
  }
  return b;
}

// "View Group" opens the group's control file (.GCF) from the Pending list and its log
// (.GLG) from the Log: both stand beside each group event here, each with other members.
TEST(FaxDetails, GroupMembersComeFromTheGroupFileOfTheirList) {
  // The two files differ in names and results, so opening the wrong one shows up in the rows. They
  // cover the status words "Waiting" (1), "Complete" (0) and "Error" (-300).
  const std::vector<Member> queued = {{0, 1, "555-0101", "Queued Ann"}, {2, 1, "555-0102", "Queued Bob"}};
  const std::vector<Member> logged = {{0, 0, "555-0101", "Logged Ann"}, {1, -300, "555-0103", "Logged Cy"}};
  struct Case {
    const char* list;  // its key on the Events Status Menu
    const char* ext;
    const char* detail;
    std::vector<std::vector<std::string>> rows;  // name, phone, mode, status at their columns
  } cases[] = {
      {"p", "TSK", " View Event ",
       {{"Queued Ann", "555-0101", "Fine", "Waiting"}, {"Queued Bob", "555-0102", "FTr", "Waiting"}}},
      {"l", "LOG", " View Log Entry ",
       {{"Logged Ann", "555-0101", "Fine", "Complete"}, {"Logged Cy", "555-0103", "Std", "Error"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    ScreensPc f({}, [&](QserveRig& rig) {
      Event group;
      group.type = 4;
      // Comparing with a std::string compares the text; two plain char pointers would compare
      // addresses.
      group.status = c.ext == std::string("TSK") ? 1 : 0;
      // Again 2040-01-01, so the pending group isn't sent while the test looks at it.
      group.when = uint32_t{(60u << 9) | (1 << 5) | 1} << 16;
      group.files = {{0, "C:\\DOCS\\LETTER.TXT"}};
      Plant(rig, 6, c.ext, group);
      // Both files are written in both cases, so a screen that picks by what exists instead of by
      // its list would fail one of them.
      rig.Write(EventPath(6, 0, "GCF"), GroupFile(queued));
      rig.Write(EventPath(6, 0, "GLG"), GroupFile(logged));
    });
    f.Keys(kMain, {"e"});
    f.Keys(" Events Status Menu ", {c.list});
    f.Keys("(Group)", {"Enter"});
    f.Keys(c.detail, {"v"});
    std::string shown;
    f.When(" View Group Event ", [&] {
      shown = ScreenText(f.con->screen());
      f.con->Press("Esc");
    });
    f.Keys(c.detail, {"Esc"});
    f.Keys("(Group)", {"Esc"});
    f.Keys(" Events Status Menu ", {"Esc"});
    f.Keys(kMain, {"q"});
    EXPECT_EQ(f.Run(), 0);
    std::vector<std::string> rows;
    // Cuts the screen into rows. `at` moves to just past each newline, and the loop ends because
    // the screen text itself ends in one; without it, `find` would fail and `at` would wrap to 0.
    for (size_t at = 0, row = 0; at < shown.size(); at = shown.find('\n', at) + 1, ++row)
      rows.push_back(shown.substr(at, shown.find('\n', at) - at));
    ASSERT_GT(rows.size(), 6u) << shown;
    // The heading fixes the columns checked below: 1 + 4 + 26 = 31 characters, a blank, then the
    // phone at 32; 17 + 14 more make 62, so the mode stands at 63 and the status at 70.
    EXPECT_EQ(rows[3].substr(0, 80), " Name" + std::string(26, ' ') + " Fax phone number" + std::string(14, ' ') +
                                     " Mode   Status    ") << shown;
    // Members start on the row right under the heading, row 4.
    for (size_t i = 0; i < c.rows.size(); ++i) {
      const std::string& row = rows[4 + i];
      const std::vector<std::string>& want = c.rows[i];
      EXPECT_EQ(row.substr(1, want[0].size()), want[0]) << row;
      EXPECT_EQ(row.substr(32, want[1].size()), want[1]) << row;
      EXPECT_EQ(row.substr(63, want[2].size()), want[2]) << row;
      EXPECT_EQ(row.substr(70, want[3].size()), want[3]) << row;
    }
    // The row after the last member must be blank, so no record is read beyond the end of the
    // group file.
    EXPECT_EQ(rows[4 + c.rows.size()].find_first_not_of(' '), std::string::npos) << shown;
  }
}

// A group event whose group file is gone: "View Group" names the event's group file with the
// manager's answer and stays on the event.
TEST(FaxDetails, AGroupWithoutItsGroupFileStaysOnTheEvent) {
  ScreensPc f({}, [](QserveRig& rig) {
    Event group;
    group.type = 4;
    group.status = 1;
    // For a group event the phone field holds the group file's name, and the error message takes
    // the name from there. No such file is planted.
    group.phone = "TASK.GCF";
    group.when = uint32_t{(60u << 9) | (1 << 5) | 1} << 16;
    Plant(rig, 6, "TSK", group);
  });
  f.Keys(kMain, {"e"});
  f.Keys(" Events Status Menu ", {"p"});
  f.Keys("(Group)", {"Enter"});
  f.Keys(" View Event ", {"v"});
  f.Keys("TASK.GCF: QSERVE DOS Error: File not found.", {" "});
  f.Keys(" View Event ", {"Esc"});
  f.Keys("(Group)", {"Esc"});
  f.Keys(" Events Status Menu ", {"Esc"});
  f.Keys(kMain, {"q"});
  EXPECT_EQ(f.Run(), 0);
  // The member screen must not appear at all, not even empty behind the message.
  for (const std::string& seen : f.seen) EXPECT_EQ(seen.find(" View Group Event "), std::string::npos);
}

// "Cover" of a logged send shows its text in the text viewer and "Save" writes it as lines of
// text; an existing file is asked about first.
TEST(FaxDetails, TheCoverTextIsShownAndSaved) {
  // The cover has a bare newline between its lines and none at the end; the saved file ends each
  // line, the last included, with CR LF.
  struct Case {
    const char* existing;         // C:\OUT\COVER.TXT before, or none
    std::vector<std::string> answer;  // at the question
    std::string left;             // C:\OUT\COVER.TXT afterwards
  } cases[] = {
      {nullptr, {}, "Dear Bob,\r\nsee you\r\n"},
      {"old", {"y"}, "Dear Bob,\r\nsee you\r\n"},
      {"old", {"Esc"}, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.existing ? c.existing : "none");
    ScreensPc f({}, [&](QserveRig& rig) {
      // Built with ControlFile directly because Event has no cover text; name and time are then
      // set as Control() would.
      Bytes log = manager::testing::ControlFile(0, 0, "555-0102", {{"C:\\DOCS\\LETTER.TXT"}}, "Dear Bob,\nsee you");
      records::PutText(log, tcf::kDestName, tcf::kNameWidth, "Bob");
      records::PutU32(log, tcf::kTime, When(1));
      rig.Write(EventPath(3, 0, "LOG"), log);
      // The target directory has to exist before the save.
      fs::create_directories(rig.Host("OUT"));
      if (c.existing) rig.Write("OUT\\COVER.TXT", c.existing);
    });
    f.Keys(kMain, {"e"});
    f.Keys(" Events Status Menu ", {"l"});
    f.Keys("Bob", {"Enter"});
    f.Keys(" View Log Entry ", {"c"});
    std::string shown;
    f.When(" View Event Cover ", [&] {
      shown = ScreenText(f.con->screen());
      f.con->Type("s");
    });
    f.Keys(" Enter file name: ", {}, "C:\\OUT\\COVER.TXT\r");
    // The question is expected just when the file was there before. Esc has to keep the old
    // contents, which the third case checks.
    if (c.existing) f.Keys("already exists", c.answer);
    f.Keys(" View Event Cover ", {"Esc"});
    f.Keys(" View Log Entry ", {"Esc"});
    f.Keys(kLog, {"Esc"});
    f.Keys(" Events Status Menu ", {"Esc"});
    f.Keys(kMain, {"q"});
    EXPECT_EQ(f.Run(), 0);
    // The newline before the text shows that it starts at column 0, and the blank after it that
    // nothing of the line break is drawn as a character.
    EXPECT_NE(shown.find("\nDear Bob, "), std::string::npos) << shown;
    EXPECT_NE(shown.find("\nsee you "), std::string::npos) << shown;
    EXPECT_EQ(f.rig->Read("OUT\\COVER.TXT"), c.left);
  }
}

// The cover of a received file transfer: shown, it is marked viewed through the manager, and
// the list drops the event's "*".
TEST(FaxDetails, AReceivedCoverShownCountsAsViewed) {
  // A file transfer with a cover and no files, so the cover alone decides whether the event counts
  // as viewed.
  ScreensPc f({}, [](QserveRig& rig) {
    Bytes cover = manager::testing::ControlFile(1, 2, "", {}, "Files follow");
    records::PutText(cover, tcf::kSenderName, tcf::kNameWidth, "Far End");
    records::PutU32(cover, tcf::kTime, When(2));
    rig.Write(EventPath(4, 0, "RCV"), cover);
  });
  // Takes the event's list line twice, before the cover is opened and after it is closed.
  std::vector<std::string> lines;
  f.Keys(kMain, {"r"});
  f.When("Far End", [&] {
    lines.push_back(Highlighted(f.con->screen()));
    f.con->Press("Enter");
  });
  f.Keys(" View Receive Event ", {"c"});
  f.Keys("Files follow", {"Esc"});
  f.Keys(" View Receive Event ", {"Esc"});
  f.When("Far End", [&] {
    lines.push_back(Highlighted(f.con->screen()));
    f.con->Press("Esc");
  });
  f.Keys(kMain, {"q"});
  EXPECT_EQ(f.Run(), 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 1), "*") << lines[0];
  EXPECT_EQ(lines[1].substr(0, 1), " ") << lines[1];
  // The "*" could vanish from the screen alone, so the control file on disk is checked for the
  // viewed mark as well.
  std::string raw = f.rig->Read(EventPath(4, 0, "RCV"));
  ASSERT_GT(raw.size(), tcf::kCoverStatus);
  EXPECT_EQ(raw[tcf::kCoverStatus], 1);
}

// "Detailed status" of a logged event opens the help viewer on the topic of its status: the
// notice of a status word, the help of an error code.
TEST(FaxDetails, DetailedStatusShowsTheHelpOfTheStatus) {
  // Zero and positive values are status words with a notice each; negative ones are error codes.
  // -300 has no text of its own and must reach the general topic.
  struct Case {
    int16_t status;
    const char* heading;
  } cases[] = {
      {0, "NOTICE 0"},
      {4, "NOTICE 4"},
      {-0x040C, "The destination hardware is busy."},  // protocol error 12
      {-300, "FAX was given an error code it has no text for."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ScreensPc f({}, [&](QserveRig& rig) {
      // The topics come from the real help files, so these are copied into the FAX directory
      // before the program starts.
      for (const auto& e : fs::directory_iterator(TELVERINE_FAX_FILES))
        if (e.path().extension() == ".HLP") fs::copy_file(e.path(), rig.Host("FAX\\" + e.path().filename().string()));
      Event e;
      e.type = 1;
      e.name = "Far End";
      e.status = c.status;
      Plant(rig, 5, "LOG", e);
    });
    // A failed event nobody has seen makes FAX open with this notice, which must be dismissed
    // before the main menu takes keys. Statuses 0 and 4 bring no such notice.
    if (c.status < 0) f.Keys("Transmission errors have occurred since you", {" "});
    f.Keys(kMain, {"e"});
    f.Keys(" Events Status Menu ", {"l"});
    f.Keys("Far End", {"Enter"});
    f.Keys(" View Log Entry ", {"d"});
    f.Keys(c.heading, {"Esc"});
    f.Keys(" View Log Entry ", {"Esc"});
    f.Keys(kLog, {"Esc"});
    f.Keys(" Events Status Menu ", {"Esc"});
    f.Keys(kMain, {"q"});
    EXPECT_EQ(f.Run(), 0);
    // The heading stands in the help viewer's window.
    bool in_help = false;
    // Heading and the viewer's footer must stand on the same screen, as the heading alone might
    // appear elsewhere.
    for (const std::string& seen : f.seen)
      in_help = in_help || (seen.find(c.heading) != std::string::npos && seen.find("Exit Help = ESC") != std::string::npos);
    EXPECT_TRUE(in_help);
  }
}

// ------------------------------------------------------------------ received fax actions

// A DCX of `pages` pages made by netpbm, padded with blank pages up to `at_least` bytes.
Bytes NetpbmDcx(int pages, size_t at_least = 0) {
  // 1728 dots is the standard width of a fax line. The same one-page PCX serves for each page of
  // the DCX.
  std::string pcx = fax::testing::Output("pbmmake -white 1728 120 | ppmtopcx 2>/dev/null");
  // A PCX header alone takes 128 bytes, so less means that the netpbm tools gave no usable
  // picture.
  EXPECT_GE(pcx.size(), 128u);
  // A DCX starts with a four-byte signature and a table of 1024 four-byte offsets ended by a zero
  // entry, so `pages` must stay below 1024.
  Bytes dcx(4 + 4096, 0);
  records::PutU32(dcx, 0, 0x3ADE68B1u);
  for (int p = 0; p < pages; ++p) {
    // The offset is noted before the page is appended, while the size is still the page's start:
    // 4100 for the first page, 4100 plus one PCX for the second.
    records::PutU32(dcx, 4 + 4 * size_t(p), uint32_t(dcx.size()));
    dcx.insert(dcx.end(), pcx.begin(), pcx.end());
  }
  // The padding is zero bytes behind the last page. No table entry points to them, so the page
  // count stays as it was.
  if (dcx.size() < at_least) dcx.resize(at_least, 0);
  return dcx;
}

// Saves once under a name without an extension, then tries again. The second try must be refused,
// and the event must be gone from list and queue once its one file is saved.
TEST(FaxReceived, SaveStoresTheFaxAsDcxThroughTheManagerAndTheListDropsIt) {
  ScreensPc f({}, [](QserveRig& rig) {
    PlantReceived(rig, 1);
    // Replaces the placeholder page that PlantReceived wrote with a real three-page fax.
    rig.Write(EventPath(1, 1, "RCV"), NetpbmDcx(3));
    fs::create_directories(rig.Host("OUT"));
  });
  f.Keys(kMain, {"r"});
  f.Keys(Name(1), {"Enter"});
  f.Keys(" View Receive Event ", {"s"});
  f.Keys(" Enter file name: ", {}, "C:\\OUT\\NAME\r");
  f.Keys("Saved to C:\\OUT\\NAME.DCX", {"s"});
  f.Keys("This file has been saved or deleted.", {" "});
  f.Keys(" View Receive Event ", {"Esc"});
  std::string list;
  f.When(kReceived, [&] {
    list = ScreenText(f.con->screen());
    f.con->Press("Esc");
  });
  f.Keys(kMain, {"q"});
  EXPECT_EQ(f.Run(), 0);
  QserveRig& rig = *f.rig;
  ASSERT_TRUE(rig.Exists("OUT\\NAME.DCX"));
  // `identify` prints a line per page, so three lines show that the whole fax arrived and can be
  // read.
  EXPECT_EQ(fax::testing::Output("/usr/bin/identify '" + rig.Host("OUT\\NAME.DCX").string() +
                                 "' 2>/dev/null | wc -l"), "3\n");
  // Every file saved: the event went when the list was built again.
  EXPECT_EQ(list.find(Name(1)), std::string::npos) << list;
  EXPECT_FALSE(rig.Exists(EventPath(1, 0, "RCV")));
}

// Forwards the same fax twice. The first copy takes the letter A; with B to Z taken as well, the
// second attempt has no name left and must say so.
TEST(FaxReceived, ForwardCopiesIntoTheFaxDirectoryUntilEveryLetterIsTaken) {
  // Declared before the rig because the disk hook writes to it by reference, so it outlives
  // everything that could still call the hook.
  std::vector<std::string> notices;
  ScreensPc f({}, [](QserveRig& rig) {
    PlantReceived(rig, 1);
    // A large file, so that the copy takes enough disk writes for the hook to catch the notice on
    // screen.
    rig.Write(EventPath(1, 1, "RCV"), NetpbmDcx(2, 150000));
  });
  // What the screen says while the copy is written.
  f.rig->pc->fs().SetDiskHook([&](char, bool writing) {
    std::string s = ScreenText(f.con->screen());
    if (writing && s.find("Making temporary copy of fax, please wait...") != std::string::npos)
      notices.push_back(s);
  });
  std::string copy;
  f.Keys(kMain, {"r"});
  f.Keys(Name(1), {"Enter"});
  f.Keys(" View Receive Event ", {"f"});
  f.When(" Select Destinations ", [&] {
    for (auto& e : fs::directory_iterator(f.rig->Host("FAX")))
      if (e.path().filename().string().starts_with("&A")) copy = e.path().filename().string();
    // "&A" and six more characters, without an extension. The rest of the name is reused below, so
    // it has to be known here.
    ASSERT_EQ(copy.size(), 8u);
    EXPECT_EQ(fs::file_size(e_path(f, copy)), 150000u);
    // Takes the other 25 letters with the same six characters; the copy just made holds A.
    for (char letter = 'B'; letter <= 'Z'; ++letter)
      f.rig->Write("FAX\\&" + std::string(1, letter) + copy.substr(2), "taken");
    f.con->Press("Esc");
  });
  f.Keys(" View Receive Event ", {"f"});
  f.Keys("FAX couldn't create a file to copy your fax", {" "});
  f.Keys(" View Receive Event ", {"Esc"});
  f.Keys(kReceived, {"Esc"});
  f.Keys(kMain, {"q"});
  EXPECT_EQ(f.Run(), 0);
  // The hook uses local variables of this test and is removed before they go.
  f.rig->pc->fs().SetDiskHook(nullptr);
  EXPECT_FALSE(notices.empty());
}

// ------------------------------------------------------------------ retry, reschedule

std::string PhonebookWith(const std::string& name, const std::string& phone) {
  // Makes the phonebook in memory with the store's own calls, so that the file planted later has
  // the format FAX reads.
  records::testing::MemoryFiles files;
  records::PhonebookStore store(files);
  EXPECT_EQ(store.CreatePhonebook("SECOND.PB"), 0);
  records::PhonebookEntry e;
  // Reading the new-individual record gives an entry to start from; only the fields that matter
  // here are then set.
  EXPECT_EQ(store.ReadPhonebookRecord(records::pb::kNewIndividual, e), 0);
  e.set_name(name);
  e.set_phone(phone);
  e.set_hardware(0);
  EXPECT_EQ(store.AddPhonebookRecord(e), 0);
  // The store is closed before its bytes are taken, so anything it writes on closing is included.
  store.ClosePhonebook();
  const std::vector<uint8_t>& book = files.files[records::testing::MemoryFiles::Key("SECOND.PB")];
  return std::string(book.begin(), book.end());
}

// Both logged sends carry 555-0177, while the phonebook has Bob under 555-0102. The number of the
// new task therefore tells whether it came from the book or from the log entry.
TEST(FaxLog, RetryFindsTheDestinationInASecondPhonebookElseUsesTheNumber) {
  ScreensPc f({}, [](QserveRig& rig) {
    rig.Write("FAX\\SECOND.PB", PhonebookWith("Bob", "555-0102"));
    int h = 1;
    for (const char* name : {"Bob", "Nobody"}) {
      Event e;
      e.type = 0;
      e.name = name;
      e.phone = "555-0177";
      e.status = static_cast<int16_t>(-300);
      e.when = When(h);
      e.files = {{0, "C:\\DOCS\\LETTER.TXT"}};
      Plant(rig, static_cast<uint16_t>(h++), "LOG", e);
    }
  });
  // Two failed sends nobody has seen in the Log yet.
  f.Keys("Transmission errors have occurred since you", {" "});
  f.Keys(kMain, {"e"});
  f.Keys(" Events Status Menu ", {"l"});
  // The text is just the sign that the list is complete; Enter acts on the highlighted first line,
  // which is Bob.
  f.Keys("Nobody", {"Enter"});
  f.Keys(" View Log Entry ", {"r"});
  f.Keys("1. Bob", {"F10"});
  f.Keys("LETTER.TXT", {"F10"});
  // Later today, so that the manager keeps the task in its queue.
  f.Keys(" Select Send Options ", {"w"}, "1159p\r");
  f.Keys("11:59pm", {"s"});
  f.Keys(kMain, {"e"});
  f.Keys(" Events Status Menu ", {"l"});
  // Down moves on to the second planted entry, Nobody, who is in no phonebook.
  f.Keys("Nobody", {"Down", "Enter"});
  f.Keys(" View Log Entry ", {"r"});
  f.Keys("1. Nobody", {"F10"});
  f.Keys("LETTER.TXT", {"F10"});
  // Later today, so that the manager keeps the task in its queue.
  f.Keys(" Select Send Options ", {"w"}, "1159p\r");
  f.Keys("11:59pm", {"s"});
  f.Keys(kMain, {"q"});
  EXPECT_EQ(f.Run(), 0);
  // The two new events, pending or already tried by the manager.
  std::vector<std::string> phones;
  // A new task may still be pending or already be logged, so both kinds of control file are
  // gathered.
  for (const char* ext : {"TSK", "LOG"})
    for (const std::string& t : f.rig->QueueFiles(ext)) {
      // Leaves out the two planted log entries, recognised by the handle at the start of the file
      // name.
      if (t.starts_with(manager::HexDigits4(1)) || t.starts_with(manager::HexDigits4(2))) continue;
      std::string raw = f.rig->Read("FAX\\QUEUE\\" + t);
      Bytes b(raw.begin(), raw.end());
      ASSERT_GE(b.size(), tcf::kHeaderSize);
      phones.push_back(records::GetText(b, tcf::kPhone, tcf::kPhoneWidth) + " " +
                       records::GetText(b, tcf::kDestName, tcf::kNameWidth));
    }
  // Directory order and handles don't matter here, so the result is sorted before it is compared.
  std::sort(phones.begin(), phones.end());
  EXPECT_EQ(phones, (std::vector<std::string>{"555-0102 Bob", "555-0177 Nobody"}));
}

// Reschedules a send by typing a new time, after a poll in the same list has refused. The result
// is checked in the list and in the control file.
TEST(FaxPending, RescheduleSetsDateThenTimeAndTheListShowsIt) {
  ScreensPc f({}, [](QserveRig& rig) {
    Event e;
    e.type = 0;
    e.name = "Later";
    e.status = 1;
    // 2040-01-01 at 08:00, the hour standing from bit 11 of the time word.
    e.when = uint32_t{(60u << 9) | (1 << 5) | 1} << 16 | (8u << 11);
    e.files = {{0, "C:\\DOCS\\LETTER.TXT"}};
    Plant(rig, 9, "TSK", e);
    Event polled = e;
    polled.type = 2;
    polled.name = "Polled";
    // One hour less, 07:00, so the poll sorts ahead of the send and is the line highlighted when
    // the list opens.
    polled.when -= 1u << 11;
    Plant(rig, 10, "TSK", polled);
  });
  f.Keys(kMain, {"e"});
  f.Keys(" Events Status Menu ", {"p"});
  f.Keys("Later", {"r"});
  f.Keys("You can't schedule when to be polled.", {" "});
  // From the poll down to the send, whose time can be changed.
  f.Keys(kPending, {"Down", "r"});
  f.Keys(" Enter new time: ", {}, "1159p\r");
  std::string line;
  // Waits for the new time to show up, so the line isn't taken from the list as it was before.
  f.When(kPending, [&] {
    std::string s = ScreenText(f.con->screen());
    line = s.substr(s.find("Later") - 55, 80);
  }, [&f] { return ScreenText(f.con->screen()).find("11:59pm") != std::string::npos; });
  f.Keys(kPending, {"Esc"});
  f.Keys(" Events Status Menu ", {"Esc"});
  f.Keys(kMain, {"q"});
  EXPECT_EQ(f.Run(), 0);
  EXPECT_EQ(line.substr(1, 20), "Jan  1, 2040 11:59pm") << line;
  std::string raw = f.rig->Read(EventPath(9, 0, "TSK"));
  Bytes b(raw.begin(), raw.end());
  ASSERT_GE(b.size(), tcf::kHeaderSize);
  // The shift drops the two-second units, leaving hour and minute: 23 * 64 + 59 = 1531 for
  // 11:59pm.
  EXPECT_EQ(records::GetU16(b, tcf::kTime) >> 5, (23u << 6) | 59);
  // Just a time was typed, so the date word must still be 2040-01-01.
  EXPECT_EQ(records::GetU16(b, tcf::kDate), (60u << 9) | (1 << 5) | 1);
}

// ------------------------------------------------------------------ print log

TEST(FaxLog, PrintLogToAPostScriptPrinterRendersTheListsLines) {
  ScreensPc f({}, [](QserveRig& rig) {
    // Starts from the default configuration and changes the printer alone, so FAX finds a complete
    // FAX.CFG.
    records::FaxConfig cfg = records::DefaultFaxConfig();
    cfg.PrinterDriver.Assign("PSCRIPT");
    cfg.PrinterPort.Assign("d1");
    auto b = records::SerializeRecord(cfg);
    rig.Write("FAX\\FAX.CFG", std::string(b.begin(), b.end()));
    // More than one window of lines.
    for (int h = 1; h <= 50; ++h) {
      Event e;
      e.type = 0;
      e.name = Name(h);
      e.when = When(h);
      e.pages = 2;
      Plant(rig, static_cast<uint16_t>(h), "LOG", e);
    }
  });
  f.Keys(kMain, {"e"});
  f.Keys(" Events Status Menu ", {"l"});
  f.Keys(Name(1), {"p"});
  // Keys typed while the job prints would cancel it: wait for its end.
  f.When(kLog, [&f] { f.con->Press("Esc"); }, [&f] {
    // "%%Trailer" stands near the end of a PostScript document, so its presence shows that the
    // pages have been written.
    return f.rig->Read("FAX.PRN").find("%%Trailer") != std::string::npos;
  });
  f.Keys(" Events Status Menu ", {"Esc"});
  f.Keys(kMain, {"q"});
  EXPECT_EQ(f.Run(), 0);
  std::string file = f.rig->Host("FAX.PRN").string();
  ASSERT_TRUE(fs::exists(file));
  // Ghostscript turns the print back into text. Its error output is joined in, so a faulty
  // PostScript file shows up in the search for "Error" below.
  std::string text = fax::testing::Output("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=txtwrite -sOutputFile=- '" +
                                          file + "' 2>&1");
  EXPECT_NE(text.find("Pg/Fi"), std::string::npos) << text;
  // 37 and 50 lie beyond the first window of the list.
  for (int h : {1, 37, 50}) EXPECT_NE(text.find(Name(h)), std::string::npos) << h << "\n" << text;
  EXPECT_EQ(text.find("Error"), std::string::npos) << text;
}

// ------------------------------------------------------------------ the viewer hand-over

TEST(FaxReceived, ReadHandsTheFaxToTheViewerAndTheRestartComesBackToTheEvent) {
  // Two events, with the second one read, so coming back to the top of the list after the restart
  // would be noticed.
  ScreensPc f({}, [](QserveRig& rig) {
    PlantReceived(rig, 1);
    PlantReceived(rig, 2);
    rig.Write(EventPath(2, 1, "RCV"), NetpbmDcx(2));
  });
  f.Keys(kMain, {"r"});
  f.Keys(Name(2), {"Down", "Enter"});
  f.Keys(" View Receive Event ", {"r"});
  f.Keys("F1 help will not be available", {" "});
  // Exit code 134 ends the first run without "q": FAX leaves so that the viewer can take over.
  EXPECT_EQ(f.Run(), 134);
  // The viewer learns what to show from this file: handle 2, file 1, and a closing zero byte,
  // added separately because a string literal would stop at it.
  std::string name = f.rig->Read("VFNAME.TMP");
  EXPECT_EQ(name, std::string("2_1") + '\0');
  // The viewer starts FAX again: the same screen, the same event, its file now read.
  f.Keys(" View Receive Event ", {"Esc"}, "");
  std::string list;
  f.When(kReceived, [&] {
    list = Highlighted(f.con->screen());
    f.con->Press("Esc");
  });
  f.Keys(kMain, {"q"});
  // "-R" is the restart after the viewer. The same rig is used, so the queue and the files of the
  // first run are still there.
  EXPECT_EQ(f.Run(" -R"), 0);
  std::string detail;
  // Keeps overwriting, so the last detail screen remains, the one of the second run.
  for (const std::string& s : f.seen)
    if (s.find(" View Receive Event ") != std::string::npos) detail = s;
  EXPECT_NE(detail.find("From     : " + Name(2)), std::string::npos) << detail;
  EXPECT_NE(detail.find("Message  : Read"), std::string::npos) << detail;
  EXPECT_NE(list.find(Name(2)), std::string::npos) << list;
  // A blank in place of the "*": reading the fax has marked it as read in the list too.
  EXPECT_EQ(list[0], ' ') << list;
}

}  // namespace
