// FAX's send path on a simulated PC with QSERVE resident: documents probed, phonebook
// destinations and typed numbers turned into one task, TASK.TCF and TASK.GCF written and
// submitted, and what the manager queued read back from its queue files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "fax/cas_client.h"
#include "fax/cover_page.h"
#include "fax/dos_library.h"
#include "fax/phonebook_files.h"
#include "fax/pick_list.h"
#include "fax/task_submit.h"
#include "records/phonebook.h"
#include "records/task_control.h"
#include "tests/fax/shell_output.h"
#include "tests/manager/qserve_rig.h"

namespace {

namespace tcf = records::tcf;
namespace pb = records::pb;
using manager::testing::Bytes;
using manager::testing::Client;
using manager::testing::QserveRig;
using platform::FarPtr;

// What a FAX-like program holds while it submits: its DOS layer, CAS client and phonebook.
struct Sender {
  // Declaration order matters from here down: `cas` and `files` need the PC or `dos`, `book` is
  // built from `files`, and `ctx` from `dos`, `cas` and `book`.
  fax::DosLibrary dos;
  fax::CasClient cas;
  fax::DosPhonebookFiles files;
  records::PhonebookStore book;
  fax::SendState s;
  // What the submission told or asked the user, in order, so that a test can check both the
  // wording and the number of calls.
  std::vector<std::string> errors, notices, questions;
  // The reply given to every question; an int because it can also be a key code, such as 27 for
  // Esc.
  int answer = 'Y';
  fax::SubmitContext ctx;
  // The DOS layer and the CAS client get different addresses above the client's image, 0x80 and
  // 0x120 paragraphs up, which leaves 2,560 bytes between them.
  explicit Sender(Client& c)
      : dos(c.m, FarPtr{static_cast<uint16_t>(c.p.image_segment() + 0x80), 0}),
        cas(c.m, FarPtr{static_cast<uint16_t>(c.p.image_segment() + 0x120), 0}),
        files(dos),
        book(files),
        ctx{dos, cas, book, {}, "C:\\FAX\\", false} {
    // The callbacks capture `this`, so a Sender must not be moved or copied once it is built.
    ctx.ui.report_error = [this](int16_t code, const std::string& name) {
      errors.push_back(std::to_string(code) + " " + name);
    };
    // Only the first text is kept; the second argument is ignored. The answer comes back at once,
    // so no key is waited for.
    ctx.ui.ask_yes_no = [this](const std::string& m, const std::string&) {
      questions.push_back(m);
      return answer;
    };
    ctx.ui.message = [this](const std::string& t) { notices.push_back(t); };
    ctx.ui.working = [](const std::string&) {};
  }
  // Fills a blank individual entry, stores it and returns the id it then has, which the groups and
  // picks refer to. The checks are EXPECTs because a fatal gtest assertion cannot be used in a
  // function that returns a value.
  int AddPerson(const std::string& name, const std::string& phone, uint8_t hw) {
    records::PhonebookEntry e;
    EXPECT_EQ(book.ReadPhonebookRecord(pb::kNewIndividual, e), 0);
    e.set_name(name);
    e.set_phone(phone);
    e.set_hardware(hw);
    EXPECT_EQ(book.AddPhonebookRecord(e), 0);
    return e.id();
  }
  // Links are kept in both directions: the group's record lists its members, and each member is
  // then told of the group. The group has to be stored first, since its id is what the members
  // receive.
  int AddGroup(const std::string& name, std::vector<int> members) {
    records::PhonebookEntry g;
    EXPECT_EQ(book.ReadPhonebookRecord(pb::kNewGroup, g), 0);
    g.set_name(name);
    for (int m : members) g.links.push_back(uint16_t(m));
    EXPECT_EQ(book.AddPhonebookRecord(g), 0);
    for (int m : members) EXPECT_EQ(book.SetGroupMember(m, g.id(), true), 0);
    return g.id();
  }
  // Appends a destination straight to the selection, as if picked on the screen. By default it is
  // a person (type 1) with hardware 0; a group is passed as type 2. An `id` below 0 means no
  // phonebook record.
  void PickDestination(const std::string& name, const std::string& phone, const std::string& book_name,
                       int id, uint8_t hw = 0, uint8_t type = 1) {
    auto d = fax::Selected(s.destinations, s.destination_count++);
    records::PutText(d, fax::sel::kName, 32, name);
    records::PutText(d, fax::sel::kPhone, 47, phone);
    records::PutText(d, fax::sel::kPhonebook, 13, book_name);
    // The id is stored in 16 bits, so -1 becomes 0xFFFF and -2 becomes 0xFFFE.
    records::PutU16(d, fax::sel::kRecordId, uint16_t(id));
    d[fax::sel::kHardware] = hw;
    d[fax::sel::kType] = type;
  }
  // Picks and probes a file as the file screen does when it is left.
  int PickFile(const std::string& dir, const std::string& name) {
    // The slot after the last file is filled without being counted yet. A file the probe refuses
    // is therefore not selected, and the next pick overwrites its slot.
    auto f = fax::Selected(s.files, s.file_count);
    records::PutText(f, fax::sel::kName, 13, name);
    records::PutText(f, fax::sel::kDirectory, 79, dir);
    int h = dos.DosOpen(dir + name, fax::kOpenRead);
    EXPECT_GE(h, 0) << dir + name;
    uint16_t p66 = 0, p88 = 0, ff = 0;
    int type = fax::ProbeFileType(ctx, h, true, dir + name, p66, p88, ff);
    // Closed before the result is looked at, so that a refused file does not leave its handle
    // open.
    dos.DosClose(h);
    if (type < 0) return type;
    f[fax::sel::kFileType] = uint8_t(type);
    // Page counts are kept for both 66 and 88 lines to a page; a 67-line text has 2 pages by the
    // first and 1 by the second.
    records::PutU16(f, fax::sel::kPages66, p66);
    records::PutU16(f, fax::sel::kPages88, p88);
    ++s.file_count;
    return type;
  }
  // Ann (fax machine), Bob (file transfer) and the group Team of both in DEFAULT.PB.
  int ann = -1, bob = -1, team = -1;
  void MakeTeam() {
    EXPECT_EQ(book.CreatePhonebook("C:\\FAX\\DEFAULT.PB"), 0);
    ann = AddPerson("Ann", "555-0101", 0);
    bob = AddPerson("Bob", "555-0102", 1);
    // The group comes last because it needs the ids of both members. In a new phonebook the ids
    // run 0, 1, 2, so Team is record 2.
    team = AddGroup("Team", {ann, bob});
  }
  // Ann alone, Team (Ann again) and a typed number.
  void PickTeam() {
    // A destination from the phonebook carries its book's name and record id but no number; only
    // the typed one brings its own.
    PickDestination("Ann", "", "DEFAULT.PB", ann);
    PickDestination("Team", "", "DEFAULT.PB", team, 0, 2);
    PickDestination("Typed", "555-0199", "", -2);
  }
  // The text must be shorter than the cover buffer, as the terminating zero goes right after it.
  // The flag in the header is what makes the cover page part of the send.
  void Cover(const std::string& text) {
    std::copy(text.begin(), text.end(), s.cover_text.begin());
    s.cover_text[text.size()] = 0;
    s.header[tcf::kCoverFlag] = 1;
  }
};

// Builds a DCX file: a 4-byte signature, a table of 1,024 page offsets, then the pages, all copies
// of one picture. A zero offset ends the table early; with 1,024 pages the table is full and has
// no such end. The default of 216 bytes a line is 1,728 dots.
Bytes Dcx(int pages, uint16_t bytes_per_line = 216) {
  Bytes b(4 + 4096, 0);
  records::PutU32(b, 0, 0x3ADE68B1u);
  Bytes page = manager::testing::PcxImage(1727, bytes_per_line);
  for (int i = 0; i < pages; ++i) {
    // The offset is the file's size before the page is added, so the first page is at 4 + 4,096 =
    // 4100.
    records::PutU32(b, 4 + 4 * size_t(i), uint32_t(b.size()));
    b.insert(b.end(), page.begin(), page.end());
  }
  return b;
}

// A PC with the sample documents and the manager already resident, which the submissions in these
// tests rely on. A failed install shows up as a plain test failure, since a constructor cannot use
// a fatal assertion.
struct SendRig : QserveRig {
  SendRig() {
    Write("DOCS\\THREE.DCX", Dcx(3));
    EXPECT_EQ(Install(), 0);
  }
  // Reads the queue from the host side, so the result does not depend on the manager's own account
  // of it.
  std::vector<Bytes> TaskFiles() {
    std::vector<Bytes> out;
    for (const std::string& n : QueueFiles("TSK")) {
      std::string b = Read("FAX\\QUEUE\\" + n);
      out.emplace_back(b.begin(), b.end());
    }
    return out;
  }
  // Asks the manager itself for its list of tasks, which takes a client running on the PC.
  size_t Queued() {
    size_t n = 0;
    RunClient([&](Client& c) { n = c.Handles(0).size(); });
    return n;
  }
};

std::string Text(const Bytes& b, size_t at, size_t width) { return records::GetText(b, at, width); }

// Follows one group send from picks to queue: four recipients from three picks, three files of
// different types and a cover text.
TEST(FaxSend, AGroupTaskReachesTheQueueWithItsGroupFile) {
  SendRig rig;
  rig.RunClient([&](Client& c) {
    Sender x(c);
    x.MakeTeam();
    // With the phonebook closed, the submission starts without an open book and has to find Ann
    // and Team through the book name and record ids in the selection.
    ASSERT_EQ(x.book.ClosePhonebook(), 0);
    x.PickTeam();
    // The probe's result is the file type: 0 for text, 1 for PCX and 2 for DCX.
    EXPECT_EQ(x.PickFile("C:\\DOCS\\", "LETTER.TXT"), 0);
    EXPECT_EQ(x.PickFile("C:\\DOCS\\", "LOGO.PCX"), 1);
    EXPECT_EQ(x.PickFile("C:\\DOCS\\", "THREE.DCX"), 2);
    x.Cover("Line one\r\nLine two");
    records::PutText(x.s.header, tcf::kSenderName, 32, "Me");
    EXPECT_EQ(fax::AddEvents(x.ctx, x.s, 0, 0), 0);
    EXPECT_TRUE(x.errors.empty()) << x.errors.front();
  });
  // TASK.TCF and TASK.GCF exist just for the hand-over; once the manager has queued the task they
  // must be gone.
  EXPECT_FALSE(rig.Exists("TASK.TCF"));
  EXPECT_FALSE(rig.Exists("TASK.GCF"));
  auto tasks = rig.TaskFiles();
  ASSERT_EQ(tasks.size(), 1u);
  const Bytes& t = tasks[0];
  // Event type 4 marks a send to a group, and the name field then reads "(Group)" instead of a
  // person.
  EXPECT_EQ(t[tcf::kEventType], 4);
  EXPECT_EQ(Text(t, tcf::kDestName, 32), "(Group)");
  const std::string cover = "Line one\r\nLine two";
  // The cover text follows the 383-byte header and ends in a zero byte. Here it is 18 characters,
  // so the file records start at 383 + 18 + 1 = 402.
  EXPECT_EQ(records::GetU16(t, tcf::kRecordOffset), 383 + cover.size() + 1);
  EXPECT_EQ(Text(t, 383, cover.size() + 1), cover);
  EXPECT_EQ(records::GetU16(t, tcf::kFileCount), 3);
  size_t at = records::GetU16(t, tcf::kRecordOffset);
  std::vector<std::string> paths;
  std::vector<uint16_t> pages;
  // File records are 128 bytes each and follow one another, here at 402, 530 and 658.
  for (int i = 0; i < 3; ++i, at += 128) {
    paths.push_back(Text(t, at + tcf::kPath, 80));
    pages.push_back(records::GetU16(t, at + tcf::kFilePages));
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"C:\\DOCS\\LETTER.TXT", "C:\\DOCS\\LOGO.PCX", "C:\\DOCS\\THREE.DCX"}));
  EXPECT_EQ(pages, (std::vector<uint16_t>{2, 1, 3}));
  // Ann twice (alone and in Team) is one group record: Ann, Bob, Typed.
  std::string group_name = Text(t, tcf::kPhone, 47);
  auto gcf = rig.QueueFiles("GCF");
  ASSERT_EQ(gcf.size(), 1u) << group_name;
  std::string g = rig.Read("FAX\\QUEUE\\" + gcf[0]);
  Bytes gb(g.begin(), g.end());
  std::vector<std::string> names;
  // The bound takes in whole 128-byte records only, so a shorter tail would not be read past its
  // end.
  for (size_t r = 0; r + 128 <= gb.size(); r += 128) names.push_back(Text(gb, r + tcf::kGroupName, 32));
  EXPECT_EQ(names, (std::vector<std::string>{"Ann", "Bob", "Typed"}));
  // Three recipients still make a single task for the manager.
  EXPECT_EQ(rig.Queued(), 1u);
}

// Both picks have the same name and number, so they count as one recipient although their ids
// differ, and a single recipient needs no group.
TEST(FaxSend, OneDestinationIsAPlainSendWithoutAGroupFile) {
  SendRig rig;
  rig.RunClient([&](Client& c) {
    Sender x(c);
    x.PickDestination("Solo", "555-0150", "", -1);
    x.PickDestination("Solo", "555-0150", "", -2);  // the same again: one record
    EXPECT_EQ(x.PickFile("C:\\DOCS\\", "LETTER.TXT"), 0);
    // The 1 passed here comes back below as the task's transfer type.
    EXPECT_EQ(fax::AddEvents(x.ctx, x.s, 1, 0), 0);
  });
  auto tasks = rig.TaskFiles();
  ASSERT_EQ(tasks.size(), 1u);
  // Event type 0 is the plain send, with number and name in the task itself.
  EXPECT_EQ(tasks[0][tcf::kEventType], 0);
  EXPECT_EQ(tasks[0][tcf::kTransferType], 1);
  EXPECT_EQ(Text(tasks[0], tcf::kPhone, 47), "555-0150");
  EXPECT_EQ(Text(tasks[0], tcf::kDestName, 32), "Solo");
  EXPECT_TRUE(rig.QueueFiles("GCF").empty());
  EXPECT_FALSE(rig.Exists("TASK.GCF"));
}

TEST(FaxSend, APolledSendHasNoNameNorNumber) {
  SendRig rig;
  rig.RunClient([&](Client& c) {
    Sender x(c);
    x.s.send_kind = fax::kSendKindPolled;
    // The pick's text only describes the entry on the screen. It must not end up in the task,
    // whose name and number stay empty because the other side calls.
    x.PickDestination("Caller will poll", "", "", -1);
    EXPECT_EQ(x.PickFile("C:\\DOCS\\", "LETTER.TXT"), 0);
    EXPECT_EQ(fax::AddEvents(x.ctx, x.s, 0, 0), 0);
    EXPECT_TRUE(x.errors.empty()) << x.errors.front();
  });
  auto tasks = rig.TaskFiles();
  ASSERT_EQ(tasks.size(), 1u);
  // Event type 2 marks a send that waits to be polled.
  EXPECT_EQ(tasks[0][tcf::kEventType], 2);
  EXPECT_EQ(Text(tasks[0], tcf::kPhone, 47), "");
  EXPECT_EQ(Text(tasks[0], tcf::kDestName, 32), "");
  EXPECT_FALSE(rig.Exists("TASK.GCF"));
}

// A refused submit, a full disk and a modem destination leave nothing behind and keep what
// the user picked.
TEST(FaxSend, AFailedSubmissionLeavesNoFilesAndKeepsTheSelections) {
  struct Case {
    const char* what;
    std::string phone;
    uint8_t hardware;
    bool full_disk;
    bool expect_notice;
  };
  // The failures strike at different points: the manager turning down a written task, a
  // destination that cannot take the send, and the disk filling up while the files are written.
  const Case cases[] = {
      {"manager refuses the number", "no digits", 0, false, false},
      {"modem destination", "555-0160", 2, false, true},
      {"disk full", "555-0160", 0, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SendRig rig;
    // 300 bytes cannot hold even the 383-byte header of a task. The limit is set once the rig is
    // complete, so installing and writing the documents are not affected.
    if (k.full_disk) rig.pc->fs().SetFreeBytes('C', 300);
    rig.RunClient([&](Client& c) {
      Sender x(c);
      // The first destination is good in every case, so the failure comes with one recipient
      // already accepted and there is work to undo.
      x.PickDestination("A", "555-0101", "", -1);
      x.PickDestination("B", k.phone, "", -2, k.hardware);
      EXPECT_EQ(x.PickFile("C:\\DOCS\\", "LETTER.TXT"), 0);
      uint16_t before = x.s.destination_count;
      EXPECT_NE(fax::AddEvents(x.ctx, x.s, 0, 0), 0);
      // The modem destination is reported by a notice and not as an error; the other two cases
      // give one error and no notice.
      EXPECT_EQ(x.notices.size(), k.expect_notice ? 1u : 0u);
      if (k.expect_notice) EXPECT_EQ(x.errors.size(), 0u);
      else EXPECT_EQ(x.errors.size(), 1u);
      EXPECT_EQ(x.s.file_count, 1);
      // The modem case drops the destination it complained about, from 2 to 1. In the other cases
      // both stay, so the user can try again.
      EXPECT_EQ(x.s.destination_count, k.expect_notice ? before - 1 : before);
    });
    EXPECT_FALSE(rig.Exists("TASK.TCF"));
    EXPECT_FALSE(rig.Exists("TASK.GCF"));
    EXPECT_TRUE(rig.TaskFiles().empty());
  }
}

// The probe over small fixtures: page counts as the manager pages, the DCX table, the width
// limit, the end-of-text mark and the question about control bytes.
TEST(FaxSend, TheProbeDecidesTypesAndPages) {
  // `type` is the probe's result: a file type from 0 up, or a negative value for a refusal or the
  // user's answer. The page counts are compared only for a type from 0 up.
  struct Case {
    const char* what;
    Bytes content;
    int answer;
    int type;
    uint16_t p66, p88;
    size_t questions;
  };
  auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  // 67 lines are one more than a 66-line page holds, so they take 2 pages there but 1 at 88 lines.
  // The bare LF shows that lines are counted without a CR.
  std::string lines67 = manager::testing::TextLines(67, "\n");
  // The two texts differ only in how much follows the Ctrl-Z: 100 bytes pass without a question,
  // while 600 make the probe ask whether to send.
  Bytes near_end = text(manager::testing::TextLines(10) + "\x1A" + std::string(100, 'x'));
  Bytes far_end = text(manager::testing::TextLines(10) + "\x1A" + std::string(600, 'x'));
  // A form feed starts a new page whatever the line count. 216 bytes a line is the widest picture
  // accepted, so 217 gives error 274, returned negated. The control byte's literal is split in two
  // because "\x01b" would be read as the single character 0x1B.
  const Case cases[] = {
      {"67 LF lines", text(lines67), 'Y', 0, 2, 1, 0},
      {"66 lines", text(manager::testing::TextLines(66)), 'Y', 0, 1, 1, 0},
      {"form feed", text("a\r\n\fb\r\n"), 'Y', 0, 2, 2, 0},
      {"Ctrl-Z near the end", near_end, 'Y', 0, 1, 1, 0},
      {"Ctrl-Z far from the end, sent", far_end, 'Y', 0, 1, 1, 1},
      {"Ctrl-Z far from the end, declined", far_end, 'N', fax::kProbeDeclined, 0, 0, 1},
      {"control byte, Esc", text("a\x01" "b"), 27, fax::kProbeEscape, 0, 0, 1},
      {"1,024-page DCX", Dcx(1024), 'Y', 2, 1024, 1024, 0},
      {"DCX 217 bytes a line", Dcx(2, 217), 'Y', -274, 0, 0, 0},
      {"PCX 217 bytes a line", manager::testing::PcxImage(1727, 217), 'Y', -274, 0, 0, 0},
  };
  SendRig rig;
  for (size_t i = 0; i < std::size(cases); ++i)
    rig.Write("P\\F" + std::to_string(i) + ".DAT", cases[i].content);
  rig.RunClient([&](Client& c) {
    Sender x(c);
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& k = cases[i];
      SCOPED_TRACE(k.what);
      // One Sender serves all the cases, so the questions of the previous one are cleared before
      // the count is checked.
      x.questions.clear();
      x.answer = k.answer;
      std::string path = "C:\\P\\F" + std::to_string(i) + ".DAT";
      int h = x.dos.DosOpen(path, fax::kOpenRead);
      ASSERT_GE(h, 0);
      uint16_t p66 = 0, p88 = 0, ff = 0;
      // The probe gets an open handle and leaves it open, so the caller closes it whatever the
      // result.
      int type = fax::ProbeFileType(x.ctx, h, true, path, p66, p88, ff);
      x.dos.DosClose(h);
      EXPECT_EQ(type, k.type);
      EXPECT_EQ(x.questions.size(), k.questions);
      if (type >= 0) {
        EXPECT_EQ(p66, k.p66);
        EXPECT_EQ(p88, k.p88);
      }
    }
  });
}

}  // namespace

namespace {

namespace fs = std::filesystem;

using fax::testing::Output;

// Documents made by outside tools (netpbm, ImageMagick), a group send queued by the real
// manager, and the task and phonebook read back by an independent reader.
TEST(FaxSend, OutsideDocumentsAndAnIndependentReaderAgree) {
  SendRig rig;
  fs::path docs = rig.Host("DOCS");
  // The path opens a single quote that each command closes after the file name, which keeps a
  // directory with blanks in one shell argument.
  std::string d = "'" + docs.string() + "/";
  // The picture is written straight into the host directory behind C:\DOCS, where the simulated PC
  // then finds it.
  ASSERT_EQ(std::system(("pbmmake -white 1728 200 | ppmtopcx > " + d + "NETPBM.PCX' 2>/dev/null").c_str()), 0);
  // A DCX of three netpbm pages; ImageMagick's reader is the outside judge of its pages.
  Bytes dcx(4 + 4096, 0);
  records::PutU32(dcx, 0, 0x3ADE68B1u);
  for (int page = 0; page < 3; ++page) {
    std::string pcx = Output(std::string("pbmmake ") + (page == 1 ? "-black" : "-white") +
                             " 1728 300 | ppmtopcx 2>/dev/null");
    // A PCX header alone is 128 bytes, so a tool that is missing or fails stops the test here and
    // not later with a puzzling page count.
    ASSERT_GE(pcx.size(), 128u);
    records::PutU32(dcx, 4 + 4 * size_t(page), uint32_t(dcx.size()));
    dcx.insert(dcx.end(), pcx.begin(), pcx.end());
  }
  rig.Write("DOCS\\PAGES.DCX", dcx);
  std::string identified = Output("identify " + d + "PAGES.DCX' | wc -l");
  // `identify` prints one line for each image, so three lines mean that it found all three pages
  // through the offset table.
  ASSERT_EQ(std::stoi(identified), 3);
  rig.RunClient([&](Client& c) {
    Sender x(c);
    x.MakeTeam();
    std::vector<std::array<uint8_t, pb::kListEntrySize>> list;
    // The character mapping returns its argument unchanged, so names are listed and compared just
    // as stored.
    ASSERT_EQ(x.book.BuildPhonebookList(list, false, [](uint8_t ch) { return ch; }), 0);
    ASSERT_EQ(x.book.ClosePhonebook(), 0);
    x.PickTeam();
    EXPECT_EQ(x.PickFile("C:\\DOCS\\", "LETTER.TXT"), 0);
    EXPECT_EQ(x.PickFile("C:\\DOCS\\", "NETPBM.PCX"), 1);
    EXPECT_EQ(x.PickFile("C:\\DOCS\\", "PAGES.DCX"), 2);
    x.Cover("Dear all,\r\nfive\r\nlines\r\nof\r\ncover");
    EXPECT_EQ(fax::AddEvents(x.ctx, x.s, 0, 0), 0);
    EXPECT_TRUE(x.errors.empty()) << x.errors.front();
  });
  auto tsk = rig.QueueFiles("TSK");
  auto gcf = rig.QueueFiles("GCF");
  ASSERT_EQ(tsk.size(), 1u);
  ASSERT_EQ(gcf.size(), 1u);
  fs::path queue = rig.Host("FAX\\QUEUE");
  std::string task = fax::testing::ReadFaxFiles("task", (queue / tsk[0]).string(), (queue / gcf[0]).string());
  // The expected lines are shared with the test that makes the same send through the screens, so
  // both routes have to produce the same task.
  for (const std::string& want : fax::testing::TeamTaskLines())
    EXPECT_NE(task.find(want), std::string::npos) << want << "\n" << task;
  std::string book = fax::testing::ReadFaxFiles("phonebook", rig.Host("FAX\\DEFAULT.PB").string());
  // Ann, Bob and Team are records 0, 1 and 2. The index puts the group first, Team links to 0 and
  // 1, and Ann links back to 2.
  for (const std::string& want :
       {std::string("\"count\": 3"), std::string("\"index\": [2, 0, 1]"),
        std::string("\"links\": [0, 1], \"name\": \"Team\""), std::string("\"links\": [2], \"name\": \"Ann\""),
        std::string("\"labels\": [\"Phonebook note\", \"Voice phone\"]")})
    EXPECT_NE(book.find(want), std::string::npos) << want << "\n" << book;
}

}  // namespace

namespace {

// Leaving the file screen: refused files leave the selection (and the list marks follow),
// counted files keep their pages, and a picture is questioned for a modem destination.
TEST(FaxSend, TheFileCheckRemovesRefusedFilesAndKeepsTheRest) {
  SendRig rig;
  rig.Write("DOCS\\WIDE.PCX", manager::testing::PcxImage(1727, 217));
  rig.RunClient([&](Client& c) {
    Sender x(c);
    fax::PickList list;
    list.kind = fax::kPickFiles;
    // The list works on the selection inside the send state, storage and counter alike, so what is
    // toggled or removed through the list changes what would be sent.
    list.selected = x.s.files;
    list.selected_count = &x.s.file_count;
    list.directory = "C:\\DOCS";  // without its backslash: the check adds one
    fax::PickContext pc;
    pc.ui.report_error = [](int16_t) {};
    pc.ui.notice = [](int) {};
    for (const char* name : {"LETTER.TXT", "WIDE.PCX", "GONE.TXT", "LOGO.PCX"}) {
      fax::ListEntry e{};
      records::PutText(e, 0, 13, name);
      records::PutU32(e, fax::file_entry::kSize, 100);
      // 0xFF marks an entry that is not selected; a selected one holds its place in the selection,
      // counted from 0.
      e[fax::file_entry::kOrder] = 0xFF;
      list.entries.push_back(e);
    }
    // Toggling in list order gives the four files places 0 to 3. GONE.TXT can be picked although
    // it does not exist, since it is the later check that opens the files.
    for (int i = 0; i < 4; ++i) {
      list.cursor = i;
      ASSERT_EQ(fax::PickToggle(list, pc), 0);
    }
    x.PickDestination("Modem Co", "555", "", -1, 2);
    // PickDestination leaves this count at 0, whereas a destination with hardware 2 added by
    // AddSpecialDestination has it at 1.
    fax::Selected(x.s.destinations, 0)[fax::sel::kOtherCount] = 1;
    x.answer = 'N';  // the picture is not sent to the modem
    // Removal goes through the list, so the selection closes up and the marks of the remaining
    // entries are renumbered together.
    auto remove = [&](int order) { fax::PickRemoveSelection(list, order); };
    // The result 1 says that files were removed and the user stays on the screen; 0 lets the user
    // go on.
    EXPECT_EQ(fax::CheckSelectedFiles(x.ctx, x.s, false, remove), 1);
    ASSERT_EQ(x.s.file_count, 1);
    EXPECT_EQ(records::GetText(fax::Selected(x.s.files, 0), fax::sel::kName, 13), "LETTER.TXT");
    EXPECT_EQ(records::GetU16(fax::Selected(x.s.files, 0), fax::sel::kPages66), 2);
    EXPECT_EQ(list.entries[0][fax::file_entry::kOrder], 0);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(list.entries[size_t(i)][fax::file_entry::kOrder], 0xFF) << i;
    // The wide picture fails with 274 and the missing file with DOS error 2, in the order picked.
    // LOGO.PCX leaves by the user's answer, so it adds a question but no error.
    EXPECT_EQ(x.errors, (std::vector<std::string>{"274 C:\\DOCS\\WIDE.PCX", "2 C:\\DOCS\\GONE.TXT"}));
    EXPECT_EQ(x.questions.size(), 1u);
    // Again: nothing left to probe, so the user goes on.
    EXPECT_EQ(fax::CheckSelectedFiles(x.ctx, x.s, false, remove), 0);
    // No file at all: the cover page goes.
    fax::PickRemoveSelection(list, 0);
    // Cleared first, so that the flag found set below can only come from the check.
    x.s.header[records::tcf::kCoverFlag] = 0;
    EXPECT_EQ(fax::CheckSelectedFiles(x.ctx, x.s, false, remove), 0);
    EXPECT_EQ(x.s.header[records::tcf::kCoverFlag], 1);
  });
}

}  // namespace

namespace {

// Shows the order of the checks: having something to send comes first, then the manager, and both
// come before a file is created.
TEST(FaxSend, NothingToSendAndNoManagerAreRefusedBeforeAnyFile) {
  QserveRig bare;  // no manager resident
  bare.RunClient([&](Client& c) {
    Sender x(c);
    x.PickDestination("A", "555", "", -1);
    EXPECT_EQ(fax::StartSubmission(x.ctx, x.s, 0, 0), fax::kErrNothingToSend);
    // A cover text alone is enough to send, so the second attempt gets past the first check and
    // fails for want of a manager.
    x.Cover("Hello");
    EXPECT_EQ(fax::StartSubmission(x.ctx, x.s, 0, 0), fax::kCasNoManager);
    // These errors concern no file, so the name is empty and the recorded text ends in the blank
    // that separates it from the code.
    EXPECT_EQ(x.errors, (std::vector<std::string>{"299 ", std::to_string(fax::kCasNoManager) + " "}));
  });
  EXPECT_FALSE(bare.Exists("TASK.TCF"));
  EXPECT_FALSE(bare.Exists("TASK.GCF"));
}

TEST(FaxSend, SpecialDestinations) {
  struct Case {
    const char* what;
    uint16_t kind;
    // The hardware handed in, where 0xFF means not known; `chosen` is then what the question
    // returns, and -1 there cancels.
    uint8_t hardware;
    bool fax_only;
    int chosen;
    int result;
    uint8_t stored;
    const char* name;
  };
  // The answers are picked to show when no question is asked: the fax-only model stores 0 although
  // the answer would be 2, and the last two cases succeed although the answer would cancel.
  const Case cases[] = {
      {"fax-only model", fax::kSendKindSend, 0xFF, true, 2, 0, 0, "Typed"},
      {"chosen", fax::kSendKindSend, 0xFF, false, 1, 0, 1, "Typed"},
      {"cancelled", fax::kSendKindSend, 0xFF, false, -1, -1, 0, ""},
      {"given", fax::kSendKindSend, 2, false, -1, 0, 2, "Typed"},
      {"a poll is named by its number", fax::kSendKindPoll, 0xFF, false, -1, 0, 0, "555-0123"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    fax::SendState s;
    s.send_kind = k.kind;
    int r = fax::AddSpecialDestination(s, "Typed", "555-0123", k.hardware, k.fax_only, [&] { return k.chosen; });
    EXPECT_EQ(r, k.result);
    // A cancelled choice must leave the count at 0, so no half-filled destination is selected.
    EXPECT_EQ(s.destination_count, r == 0 ? 1 : 0);
    if (r == 0) {
      auto d = fax::Selected(s.destinations, 0);
      EXPECT_EQ(d[fax::sel::kHardware], k.stored);
      EXPECT_EQ(records::GetText(d, fax::sel::kName, 32), k.name);
      // No record is stored as 0xFFFF in the 16-bit field; the cast makes that -1 again.
      EXPECT_EQ(int16_t(records::GetU16(d, fax::sel::kRecordId)), -1);
      EXPECT_EQ(d[fax::sel::kOtherCount], k.stored == 2 ? 1 : 0);
    }
  }
  fax::SendState full;
  // The selection holds 100 destinations; the next one is refused with 280, and as the hardware is
  // given, no callback is needed.
  full.destination_count = 100;
  EXPECT_EQ(fax::AddSpecialDestination(full, "X", "1", 0, false, nullptr), 280);
}

}  // namespace

namespace {

TEST(FaxSend, CoverTextFilesSavedAndInserted) {
  SendRig rig;
  rig.Write("DOCS\\FORTY.TXT", manager::testing::TextLines(40));
  rig.Write("DOCS\\LINES36.TXT", manager::testing::TextLines(36));
  rig.RunClient([&](Client& c) {
    Sender x(c);
    bool more = false;
    ASSERT_EQ(fax::LoadCoverFile(x.dos, "C:\\DOCS\\FORTY.TXT", 78, x.s.cover_text, more), 0);
    // A cover page holds 36 lines. `more` says that the file had some left over, as with 40 lines,
    // while exactly 36 fit without it.
    EXPECT_TRUE(more);
    auto lines = fax::SplitCoverText(x.s.cover_text);
    EXPECT_EQ(lines[35], "line 35");
    ASSERT_EQ(fax::LoadCoverFile(x.dos, "C:\\DOCS\\LINES36.TXT", 78, x.s.cover_text, more), 0);
    EXPECT_FALSE(more);
    EXPECT_EQ(fax::LoadCoverFile(x.dos, "C:\\DOCS\\NONE.TXT", 78, x.s.cover_text, more), 2);
    // A load that fails empties the buffer, so the text loaded just before does not survive.
    EXPECT_EQ(x.s.cover_text[0], 0);
    // Blanking the last line shows that an empty line at the end is not written: the saved file
    // has 35 lines, not 35 and a blank one.
    lines[36 - 1] = "";
    ASSERT_EQ(fax::SaveCoverFile(x.dos, "C:\\DOCS\\SAVED.TXT", lines), 0);
  });
  std::string saved = rig.Read("DOCS\\SAVED.TXT");
  EXPECT_EQ(saved, manager::testing::TextLines(35));
  // 36 lines of 70 characters are 2,520 bytes even without line ends, far more than the 100 left,
  // so the save fails with 8 and must not leave a partial file.
  rig.pc->fs().SetFreeBytes('C', 100);
  rig.RunClient([&](Client& c) {
    Sender x(c);
    std::vector<std::string> lines(36, std::string(70, 'x'));
    EXPECT_EQ(fax::SaveCoverFile(x.dos, "C:\\DOCS\\FULL.TXT", lines), 8);
  });
  EXPECT_FALSE(rig.Exists("DOCS\\FULL.TXT"));
}

}  // namespace
