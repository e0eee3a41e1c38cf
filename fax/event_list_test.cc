// The event lists' model: bounded reads of control files as the manager hands them over, the
// Received list's keep-or-delete scan, the list line's columns, the window's movement over
// long lists, the forward-copy names and the save names of a far end's files.
#include "fax/event_list.h"

#include <gtest/gtest.h>

#include "fax/ui/input.h"
#include "records/field.h"

namespace {

namespace tcf = records::tcf;
namespace key = fax::ui::key;
using Bytes = std::vector<uint8_t>;

// A control file: header, `cover` bytes of text, then `records`.
struct Planted {
  // Zero bytes throughout, so any field a test does not set reads 0: no pages, status 0, no files
  // done, no cover flag.
  Bytes header = Bytes(tcf::kHeaderSize, 0);
  std::string cover;
  std::vector<Bytes> records;
  Planted& Type(uint8_t type, uint8_t transfer) {
    header[tcf::kEventType] = type;
    header[tcf::kTransferType] = transfer;
    return *this;
  }
  // Appends a zeroed record with just its type, status and path filled in. Status 0 stands for an
  // unread file; the scan tests use 2 and 3 for files already saved or erased.
  Planted& File(uint8_t status, const std::string& path = "C:\\FAX\\QUEUE\\00010001.DCX") {
    Bytes r(tcf::kRecordSize, 0);
    r[tcf::kFileType] = 2;
    r[tcf::kFileStatus] = status;
    records::PutText(r, tcf::kPath, tcf::kPathWidth, path);
    records.push_back(r);
    return *this;
  }
  // Works on a copy of the header, so one plan can give several images. A count of -1 writes the
  // number of planted records; any other value goes in as it is, so 3 with one record promises two
  // records that are not there.
  Bytes Image(int count = -1) const {
    Bytes h = header;
    // The reader finds the records through this offset and takes the cover length from it by
    // subtracting the header size. With "Hello\n" that is 383 + 6 = 389, read back as 6.
    records::PutU16(h, tcf::kRecordOffset, static_cast<uint16_t>(tcf::kHeaderSize + cover.size()));
    records::PutU16(h, tcf::kFileCount, static_cast<uint16_t>(count < 0 ? int(records.size()) : count));
    if (!cover.empty()) h[tcf::kCoverFlag] = 1;
    Bytes out = h;
    out.insert(out.end(), cover.begin(), cover.end());
    for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
    return out;
  }
};

// Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value. The header
// must have been read even when a record failure is expected. The image may be a temporary: the
// source is used only within the call, and the result owns its bytes.
fax::ControlFile Read(const Bytes& image, int code = 0) {
  fax::ControlFile f;
  EXPECT_EQ(fax::ReadControlFile(fax::ImageSource(image), fax::ControlRead::kAll, fax::kMaxEventFiles, f), code);
  EXPECT_TRUE(f.header_read);
  return f;
}

// Ignores its argument and gives 20 characters, which fill columns 1 to 20 of a list line, so the
// expected columns do not depend on a date or country format.
std::string Stamp(uint32_t) { return "Mar 14, 1995 10:00am"; }

// ------------------------------------------------------------------ bounds

TEST(EventListRead, ControlFilesFromTheFarEndStayInsideFaxsBuffers) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> spoil;
    // An upper limit on the cover text, while `files` is the exact number of records that must be
    // kept.
    size_t cover_at_most;
    int files;
    int code = 0;
  };
  Planted base;
  base.Type(1, 2).File(0).File(0);
  const Case cases[] = {
      {"a cover length past the cover buffer", [](Bytes& b) {
         // Claims 65535 - 383 = 65152 bytes of cover text and puts the records far behind the end
         // of the image. The text must be cut to its buffer, and the first record read fails,
         // hence kControlSeek. The flag is set by hand because the base event has no cover.
         records::PutU16(b, tcf::kRecordOffset, 0xFFFF);
         b[tcf::kCoverFlag] = 1;
       }, fax::kCoverTextBytes - 1, 0, fax::kControlSeek},
      {"a record offset inside the header", [](Bytes& b) { records::PutU16(b, tcf::kRecordOffset, 12); },
       0, 2},
      {"a file count far above the records", [](Bytes& b) { records::PutU16(b, tcf::kFileCount, 30000); },
       0, 2},
      {"a negative file count", [](Bytes& b) { records::PutU16(b, tcf::kFileCount, 0xFFFF); }, 0, 0},
      {"unterminated names and paths", [](Bytes& b) {
         // Leaves no terminating zero from the destination name to the header's end, so names must
         // be cut by field width. The first record's path is filled the same way: with no
         // backslash in it, its name part would be 80 characters, and must come out as 31 at most.
         std::fill(b.begin() + tcf::kDestName, b.begin() + tcf::kHeaderSize, uint8_t{'N'});
         std::fill(b.begin() + tcf::kHeaderSize + tcf::kPath,
                   b.begin() + tcf::kHeaderSize + tcf::kPath + tcf::kPathWidth, uint8_t{'P'});
       }, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh image for each case, so that one case's damage does not carry into the next.
    Bytes image = base.Image();
    c.spoil(image);
    fax::ControlFile f = Read(image, c.code);
    EXPECT_LE(f.cover.size(), c.cover_at_most);
    EXPECT_EQ(static_cast<int>(f.records.size()), c.files);
    EXPECT_LE(f.file_count, fax::kMaxEventFiles);
    for (const fax::EventFileEntry& e : fax::EventFiles(f)) {
      EXPECT_LE(e.path.size(), tcf::kPathWidth);
      EXPECT_LE(e.name.size(), 31u);
    }
    fax::EventListEntry e;
    // The verdict does not matter here; the entry only has to stay within its widths whatever the
    // header holds.
    fax::FillListEntry(f, fax::kQueueReceived, false, e);
    EXPECT_LE(e.name.size(), tcf::kNameWidth);
    EXPECT_EQ(fax::EventListLine(e, 80, Stamp).size(), 80u);
    for (const fax::FormRow& r : fax::EventForm(f, fax::kQueueReceived, Stamp, [](int16_t) { return ""; }))
      EXPECT_LE(r.value.size(), 200u) << r.label;
  }
  fax::ControlFile f;
  // Shorter than the 383-byte header. Read() is not used because it expects the header to have
  // been read.
  Bytes short_header(100, 0);
  EXPECT_EQ(fax::ReadControlFile(fax::ImageSource(short_header), fax::ControlRead::kAll, 10, f), fax::kControlShort);
}

// ------------------------------------------------------------------ the Received scan

TEST(EventListRead, TheReceivedScanCountsRecordsByTheFileCount) {
  struct Case {
    const char* what;
    Planted event;
    int count;  // -1: the records planted
    bool fax_only;
    // Whether the line starts with "*"; looked at only when the verdict is a line.
    bool star;
    fax::ListVerdict verdict;
  };
  Planted fax1;
  fax1.Type(1, 0).File(0);
  Planted saved;
  saved.Type(1, 0).File(2);
  Planted two_saved;
  two_saved.Type(1, 2).File(2).File(3);
  Planted second_unread;
  second_unread.Type(1, 2).File(2).File(0);
  Planted cut_short;
  // Planted with a file count of 3 below. The one record present is saved, but the two missing
  // ones cannot be shown to be, so the event must stay on the list.
  cut_short.Type(1, 2).File(2);
  Planted cover_transfer;
  cover_transfer.Type(1, 2).File(2);
  cover_transfer.cover = "Hello\n";
  // Marks the cover as viewed, so no star is due. The line stays although the only file is saved,
  // unlike the same event without a cover.
  cover_transfer.header[tcf::kCoverStatus] = 1;
  Planted cover_unviewed;
  cover_unviewed.Type(1, 2);
  cover_unviewed.cover = "Hello\n";
  const Case cases[] = {
      // Files transferred (+135) is 0 in every planted event: the file count decides.
      {"an unread fax", fax1, -1, false, true, fax::ListVerdict::kLine},
      {"a saved fax", saved, -1, false, false, fax::ListVerdict::kDelete},
      {"every file saved or erased", two_saved, -1, false, false, fax::ListVerdict::kDelete},
      {"the second file unread", second_unread, -1, false, true, fax::ListVerdict::kLine},
      {"the fax-only model reads the first only", second_unread, -1, true, false, fax::ListVerdict::kDelete},
      {"records missing from the file", cut_short, 3, false, false, fax::ListVerdict::kLine},
      {"a file transfer with a cover page", cover_transfer, -1, false, false, fax::ListVerdict::kLine},
      {"a cover page not yet viewed", cover_unviewed, -1, false, true, fax::ListVerdict::kLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fax::ControlFile f;
    Bytes image = c.event.Image(c.count);
    auto src = fax::ImageSource(image);
    // The header has to come first, with no records, because ReceivedRecordLimit takes its answer
    // from the file count in it. `image` is a named variable since the source only refers to it.
    ASSERT_EQ(fax::ReadControlFile(src, fax::ControlRead::kHeader, 0, f), 0);
    // With fax_only the limit stops at the first record: for statuses 2 and 0 the scan sees only
    // the 2 and deletes, while the full scan finds the 0 and keeps a starred line.
    ASSERT_EQ(fax::ReadControlRecords(src, fax::ReceivedRecordLimit(f, c.fax_only), f), 0);
    fax::EventListEntry e;
    EXPECT_EQ(fax::FillListEntry(f, fax::kQueueReceived, c.fax_only, e), c.verdict);
    if (c.verdict == fax::ListVerdict::kLine) {
      EXPECT_EQ(fax::EventListLine(e, 80, Stamp)[0], c.star ? '*' : ' ');
    }
  }
}

// ------------------------------------------------------------------ the line

TEST(EventListLine, FieldsStandAtTheirColumns) {
  struct Case {
    const char* what;
    Planted event;
    int queue;
    std::vector<std::pair<size_t, std::string>> want;
  };
  Planted recv;
  recv.Type(1, 0).File(0);
  records::PutU32(recv.header, tcf::kTotalPages, 3);
  records::PutText(recv.header, tcf::kSenderName, tcf::kNameWidth, "+1 555 0100");
  Planted cover_only;
  // Has text but no file records, so the count column shows "Cover" instead of a number.
  cover_only.Type(0, 1);
  cover_only.cover = "Call me\n";
  records::PutU16(cover_only.header, tcf::kStatus, 1);
  records::PutText(cover_only.header, tcf::kDestName, tcf::kNameWidth, "Ann");
  Planted modem_error;
  // Bit 7 is set, which makes the type a faxmodem error whatever the lower bits say.
  modem_error.Type(0xFF, 0);
  // Stored as 65236 and read back as a signed -300; a negative status shows as "Error".
  records::PutU16(modem_error.header, tcf::kStatus, static_cast<uint16_t>(-300));
  Planted group;
  group.Type(4, 0);
  records::PutU16(group.header, tcf::kStatus, 9);
  Planted files;
  files.Type(1, 2).File(0).File(0);
  files.header[143] = 1;
  const Case cases[] = {
      {"a received fax", recv, fax::kQueueReceived,
       {{0, "*"}, {1, "Mar 14, 1995 10:00am"}, {23, "Recv"}, {32, "Fine"}, {39, "  3"}, {45, "Complete"},
        {55, "+1 555 0100"}}},
      {"a waiting send of cover text only", cover_only, fax::kQueuePending,
       {{0, " "}, {23, "Send"}, {32, "Std "}, {39, "Cover"}, {45, "Waiting "}, {55, "Ann"}}},
      {"a faxmodem error", modem_error, fax::kQueueLog, {{23, "Faxmodem Error"}, {45, "Error"}}},
      {"a group with an unknown status", group, fax::kQueueLog,
       {{23, "Send-Grp"}, {32, "       "}, {45, "??"}, {55, "(Group)"}}},
      {"files from a data modem", files, fax::kQueueReceived, {{32, "Modem"}, {39, "  2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fax::ControlFile f = Read(c.event.Image());
    fax::EventListEntry e;
    fax::FillListEntry(f, c.queue, false, e);
    // A clear bit 7 in the type draws the star. Outside the Received list the test sets the bit
    // itself, so that column 0 is blank.
    if (c.queue != fax::kQueueReceived) e.type |= fax::kNothingUnread;
    std::string line = fax::EventListLine(e, 80, Stamp);
    for (const auto& [column, text] : c.want) EXPECT_EQ(line.substr(column, text.size()), text) << line;
  }
  EXPECT_EQ(fax::EventListHeading(fax::kQueueReceived, 80).substr(55, 7), "From   ");
  EXPECT_EQ(fax::EventListHeading(fax::kQueueLog, 80).substr(39, 5), "Pg/Fi");
}

TEST(EventDetailForm, PagesBeyondTheTotalShowAsRetransmitted) {
  Planted send;
  send.Type(0, 0);
  records::PutU32(send.header, tcf::kTotalPages, 5);
  // Two more than the total: the form must cap the transferred pages at 5 and give 7 - 5 = 2 as
  // retransmitted.
  records::PutU32(send.header, tcf::kPagesDone, 7);
  fax::ControlFile f = Read(send.Image());
  std::string pages;
  for (const fax::FormRow& r : fax::EventForm(f, fax::kQueueLog, Stamp, [](int16_t) { return ""; }))
    if (r.label == "Pages") pages = r.value;
  EXPECT_EQ(pages, "5 transferred of 5, (2 retransmitted)");
}

// ------------------------------------------------------------------ the window

struct FakeQueue {
  fax::EventWindow w;
  std::vector<bool> unreadable;
  int reads = 0;
  explicit FakeQueue(int handles, int rows = 18) {
    w.rows = rows;
    for (int i = 0; i < handles; ++i) w.handles.push_back(static_cast<uint16_t>(i + 1));
    unreadable.assign(static_cast<size_t>(handles), false);
  }
  // Leaves the entry untouched, so the loader itself must set queue_index, which Highlighted()
  // relies on. The lambda holds `this`, so the queue must outlive it and stay in place.
  fax::EntryReader Reader() {
    return [this](int qi, fax::EventListEntry&) {
      ++reads;
      return !unreadable[static_cast<size_t>(qi)];
    };
  }
  // Needs at least one loaded entry; the empty-list test therefore looks only at key results.
  int Highlighted() const { return w.entries[static_cast<size_t>(w.highlight)].queue_index; }
  int Key(int k) { return fax::EventListNavigate(w, k, Reader()); }
};

TEST(EventListWindow, DownAndUpWalkEveryHandleAcrossReloads) {
  // One handle allows no movement at all; 300 and 999 exceed the 36 entries a window of 18 rows
  // holds, so the walk has to reload.
  for (int total : {1, 300, 999}) {
    SCOPED_TRACE(total);
    FakeQueue q(total);
    fax::EventListLoad(q.w, 0, q.Reader());
    for (int i = 1; i < total; ++i) {
      ASSERT_EQ(q.Key(key::kDown), 0);
      ASSERT_EQ(q.Highlighted(), i);
      // After a move the highlight must lie in the visible rows, from top to top + rows - 1.
      ASSERT_GE(q.w.highlight, q.w.top);
      ASSERT_LT(q.w.highlight, q.w.top + q.w.rows);
    }
    EXPECT_EQ(q.Key(key::kDown), -1);
    for (int i = total - 2; i >= 0; --i) {
      ASSERT_EQ(q.Key(key::kUp), 0);
      ASSERT_EQ(q.Highlighted(), i);
      ASSERT_GE(q.w.highlight, q.w.top);
    }
    EXPECT_EQ(q.Key(key::kUp), -1);
    EXPECT_LE(q.w.count(), q.w.capacity());
  }
}

TEST(EventListWindow, PagesHomeAndEndKeepTheHighlightOnTheList) {
  FakeQueue q(999);
  fax::EventListLoad(q.w, 0, q.Reader());
  EXPECT_EQ(q.Key(key::kEnd), 0);
  EXPECT_EQ(q.Highlighted(), 998);
  // The span counts skipped handles too, so start plus span must reach the end of the queue
  // exactly.
  EXPECT_EQ(q.w.first_index + q.w.span, 999);
  EXPECT_EQ(q.w.top, q.w.count() - q.w.rows);
  // Already at the end: 1 means nothing changed, which is not the beep of -1.
  EXPECT_EQ(q.Key(key::kEnd), 1);
  EXPECT_EQ(q.Key(key::kPgUp), 0);
  EXPECT_EQ(q.Highlighted(), 998 - 18);
  // 100 pages of 18 rows are more than 999 handles, so the later presses run against the start and
  // must leave the highlight at 0.
  for (int i = 0; i < 100; ++i) q.Key(key::kPgUp);
  EXPECT_EQ(q.Highlighted(), 0);
  EXPECT_EQ(q.w.first_index, 0);
  int last = 0;
  for (int i = 0; i < 100; ++i) {
    q.Key(key::kPgDn);
    ASSERT_GE(q.Highlighted(), last);
    // A page may not jump more than one screen, or entries would pass without being shown.
    ASSERT_LE(q.Highlighted() - last, 18);
    last = q.Highlighted();
    ASSERT_GE(q.w.highlight, q.w.top);
    ASSERT_LT(q.w.highlight, q.w.top + q.w.rows);
  }
  EXPECT_EQ(last, 998);
  EXPECT_EQ(q.Key(key::kHome), 0);
  EXPECT_EQ(q.Highlighted(), 0);
  EXPECT_EQ(q.w.top, 0);
}

TEST(EventListWindow, UnreadableHandlesAreLeftOutOfTheWindow) {
  FakeQueue q(100);
  // Gaps at the start, in the middle and at the end: the first highlight is 2, the last is 98, and
  // 100 - 6 = 94 entries remain.
  for (int i : {0, 1, 40, 41, 42, 99}) q.unreadable[static_cast<size_t>(i)] = true;
  fax::EventListLoad(q.w, 0, q.Reader());
  EXPECT_EQ(q.Highlighted(), 2);
  std::vector<int> seen = {q.Highlighted()};
  while (q.Key(key::kDown) == 0) seen.push_back(q.Highlighted());
  EXPECT_EQ(seen.size(), 94u);
  EXPECT_EQ(seen.back(), 98);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // Sorted and without equal neighbours means strictly rising, so no entry is shown twice across a
  // reload.
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
  EXPECT_EQ(q.Key(key::kEnd), 1);
}

TEST(EventListWindow, AnEmptyListBeeps) {
  FakeQueue q(0);
  fax::EventListLoad(q.w, 0, q.Reader());
  for (int k : {key::kDown, key::kUp, key::kPgDn, key::kHome, key::kEnd}) EXPECT_EQ(q.Key(k), -1);
}

// ------------------------------------------------------------------ names

TEST(ForwardCopies, OnlyTheForwardPatternIsTakenAndEveryRecordOfATaskCounts) {
  EXPECT_EQ(fax::ForwardCopyName('C', "001234"), "&C001234");
  for (const char* yes : {"&A001234", "&Z999999"}) EXPECT_TRUE(fax::IsForwardCopyName(yes)) << yes;
  // In turn: a small letter, a digit for the letter, too short, nine characters, a dot among the
  // six, and the "&" out of place.
  for (const char* no : {"&a001234", "&1001234", "&NOTES", "&ABCDEFGH", "&A00.TXT", "A&001234"})
    EXPECT_FALSE(fax::IsForwardCopyName(no)) << no;
  Planted task;
  // The second path matches in small letters and comes back in capitals. The third lies in another
  // directory and the fourth lacks the pattern, so both are left out.
  task.Type(0, 2).File(0, "C:\\FAX\\&A000001").File(0, "c:\\fax\\&b000001").File(0, "C:\\DOCS\\&C000001")
      .File(0, "C:\\FAX\\LETTER.TXT");
  // Nothing transferred yet: every record still names a copy the task needs.
  fax::ControlFile f = Read(task.Image());
  std::vector<std::string> names;
  fax::CollectForwardNames(f, "C:\\FAX\\", names);
  EXPECT_EQ(names, (std::vector<std::string>{"&A000001", "&B000001"}));
}

TEST(SaveNames, AFarEndsFileNameBecomesASafeDosName) {
  // The base is cut to 8 characters and the extension to 3, and only the last dot counts. A device
  // name gets "_" even before an extension, and a name with nothing usable left becomes RECEIVED.
  const std::pair<const char*, const char*> cases[] = {
      {"REPORT.TXT", "REPORT.TXT"},      {"report.txt", "REPORT.TXT"},
      {"..\\..\\AUTOEXEC.BAT", "AUTOEXEC.BAT"}, {"/etc/passwd", "PASSWD"},
      {"C:\\X\\Y.Z", "Y.Z"},             {"averylongname.html", "AVERYLON.HTM"},
      {"CON", "CON_"},                   {"nul.txt", "NUL_.TXT"},
      {"LPT1.DOC", "LPT1_.DOC"},         {"COM9", "COM9_"},
      {"a*b?c.t|t", "ABC.TT"},           {"", "RECEIVED"},
      {"...", "RECEIVED"},               {"two.dots.here", "TWODOTS.HER"},
  };
  for (const auto& [far, want] : cases) EXPECT_EQ(fax::SafeDosName(far), want) << far;
}

TEST(GroupMembers, WholeRecordsOnly) {
  // Three records and a tail of 50 bytes, which is less than a record and must not become a fourth
  // member.
  Bytes gcf(3 * 128 + 50, 0);
  for (int i = 0; i < 3; ++i) {
    auto r = std::span<uint8_t>(gcf).subspan(size_t(i) * 128, 128);
    records::PutText(r, tcf::kGroupName, 32, "Member " + std::to_string(i));
    records::PutText(r, tcf::kGroupPhone, tcf::kPhoneWidth, "555-010" + std::to_string(i));
    r[tcf::kGroupTransferType] = static_cast<uint8_t>(i);
  }
  auto members = fax::GroupMembers(gcf, 1000);
  ASSERT_EQ(members.size(), 3u);
  std::string line = fax::GroupMemberLine(members[2]);
  EXPECT_EQ(line.substr(1, 8), "Member 2");
  EXPECT_EQ(line.substr(32, 8), "555-0102");
  EXPECT_EQ(line.substr(63, 3), "FTr");
  EXPECT_EQ(line.substr(70, 8), "Complete");
  // The limit wins over the three whole records present.
  EXPECT_EQ(fax::GroupMembers(gcf, 2).size(), 2u);
}

}  // namespace
