/*
 * Drives the submit path on a simulated PC: a control file or single-file block is submitted, then
 * the queue directory is read back. The first two tests call the page counter and the image check
 * directly. The others use SubmitRig, which first writes the documents that the control files
 * name.
 */
#include "manager/control_file.h"

#include <gtest/gtest.h>

#include "manager/messages.h"
#include "manager/queue_store.h"
#include "manager/test_fixture.h"

namespace manager {
namespace {

namespace tcf = records::tcf;
using testing::Bytes;
using testing::ControlFile;
using testing::Rig;

Bytes Span(const std::string& s) { return Bytes(s.begin(), s.end()); }

// In "a\f\fb" the first form feed ends page 1, the second ends an empty page 2, and b opens page
// 3. After 66 full lines the form feed meets a break already due, so the count stays 1.
TEST(TextPages, LinesFormFeedsAndEscapes) {
  struct Case {
    const char* name;
    std::string text;
    int lines_per_page;
    uint16_t pages;
  } cases[] = {
      {"66 lines fill one page", testing::TextLines(66), 66, 1},
      {"67 lines", testing::TextLines(67), 66, 2},
      {"LF-only lines count as lines", testing::TextLines(67, "\n"), 66, 2},
      {"form feed after a full page starts no empty page", testing::TextLines(66) + "\f", 66, 1},
      {"form feed starts page 2 without a line", "a\r\n\fb\r\n", 66, 2},
      {"two form feeds leave an empty page", "a\f\fb", 66, 3},
      {"escaped form feed is no break", "a\x1b\fb", 66, 1},
      {"1Ah ends the text", "a\x1a\f\fb", 66, 1},
      {"no length: only form feeds", testing::TextLines(200) + "\fx", 0, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CountTextPages(Span(c.text), c.lines_per_page), c.pages) << c.name;
}

TEST(PcxHeader, Check) {
  EXPECT_EQ(PcxHeaderCheck(testing::PcxImage()), 0);
  // A right edge of 1727 means 1728 pixels, or 216 bytes at 8 to the byte, so 217 bytes a row is
  // one too many. Likewise 799 means 800 pixels, which 99 bytes cannot hold.
  EXPECT_EQ(PcxHeaderCheck(testing::PcxImage(1727, 217)), kCasBadImage);
  EXPECT_EQ(PcxHeaderCheck(testing::PcxImage(1728, 216)), kCasBadImage);
  EXPECT_EQ(PcxHeaderCheck(testing::PcxImage(799, 99)), kCasBadImage);  // narrower than the width
  // A left margin that pushes the rows past 216 bytes.
  EXPECT_EQ(PcxHeaderCheck(testing::PcxImage(1727, 200, 800)), kCasBadImage);
}

struct SubmitRig : Rig {
  SubmitRig() {
    Write("DOCS\\LETTER.TXT", testing::TextLines(70));
    Write("DOCS\\LOGO.PCX", testing::PcxImage());
  }
  // The code leaves the session through a captured variable; the error index is loaded before the
  // submit.
  uint16_t Submit(const std::string& path) {
    uint16_t result = 0;
    WithQserve([&](Qserve& q, platform::dos::Process&) {
      QsErrorIndexLoad(q);
      result = SubmitTask(q, path);
    });
    return result;
  }
};

TEST(Submit, MovesTheCheckedFileIntoTheTaskQueue) {
  SubmitRig rig;
  // The lower case and the trailing dot are there to be normalised; the stored path is compared
  // below.
  rig.Write("OUT\\TASK.TCF", ControlFile(0, 0, "555-1234", {{"c:\\docs\\letter.txt."}, {"C:\\DOCS\\LOGO.PCX"}}, "Hello"));
  uint16_t h = rig.Submit("C:\\OUT\\TASK.TCF");
  // A handle is positive as a signed word, while failure codes such as FD00h minus a DOS error
  // have the top bit set.
  ASSERT_GT(static_cast<int16_t>(h), 0);
  EXPECT_FALSE(rig.Exists("OUT\\TASK.TCF"));
  std::string tsk = rig.Read("FAX\\QUEUE\\" + HexDigits4(h) + "0000.TSK");
  ASSERT_GE(tsk.size(), tcf::kHeaderSize + 2 * 128);
  Bytes b = Span(tsk);
  EXPECT_EQ(records::GetU16(b, tcf::kStatus), 1);
  EXPECT_EQ(records::GetU32(b, tcf::kTotalPages), 1u + 2 + 1);  // cover, 70 lines, one image
  // The cover text lies between the header and the records, so the first record is found through
  // this offset.
  uint16_t first = records::GetU16(b, tcf::kRecordOffset);
  auto rec = std::span<const uint8_t>(b).subspan(first, 128);
  EXPECT_EQ(records::GetText(rec, tcf::kPath, 80), "C:\\DOCS\\LETTER.TXT");
  EXPECT_EQ(rec[tcf::kFileType], 0);
  EXPECT_EQ(records::GetU32(rec, tcf::kFileSize), testing::TextLines(70).size());
  EXPECT_EQ(b[first + 128 + tcf::kFileType], 1);
  std::string index = rig.Read("FAX\\QUEUE\\TASK.Q");
  // Entries are 17 bytes. A queue without tasks may already hold 17, so one task makes 34, with
  // its handle at offset 12 of the second entry.
  ASSERT_EQ(index.size(), 34u);
  EXPECT_EQ(records::GetU16(Span(index), 17 + 12), h);
  // The file has been moved: a second submit of the same path fails with file not found.
  EXPECT_EQ(rig.Submit("C:\\OUT\\TASK.TCF"), DosErrorCode(2));
}

TEST(Submit, SpecialCases) {
  SubmitRig rig;
  // A polled send keeps no phone; a cover-only send has one page; a polling receive needs none.
  rig.Write("A.TCF", ControlFile(2, 0, "555", {{"C:\\DOCS\\LOGO.PCX"}}));
  rig.Write("B.TCF", ControlFile(0, 1, "555", {}, "Only a cover"));
  rig.Write("C.TCF", ControlFile(3, 0, "555", {}));
  uint16_t a = rig.Submit("C:\\A.TCF"), b = rig.Submit("C:\\B.TCF"), c = rig.Submit("C:\\C.TCF");
  ASSERT_GT(static_cast<int16_t>(a), 0);
  ASSERT_GT(static_cast<int16_t>(b), 0);
  ASSERT_GT(static_cast<int16_t>(c), 0);
  Bytes pa = Span(rig.Read("FAX\\QUEUE\\" + HexDigits4(a) + "0000.TSK"));
  EXPECT_EQ(pa[tcf::kPhone], 0);
  Bytes pb = Span(rig.Read("FAX\\QUEUE\\" + HexDigits4(b) + "0000.TSK"));
  EXPECT_EQ(records::GetU32(pb, tcf::kTotalPages), 1u);
  Bytes pc = Span(rig.Read("FAX\\QUEUE\\" + HexDigits4(c) + "0000.TSK"));
  // Submitted with transfer type 0, the polling receive is stored as 3, a value refused when a
  // send carries it.
  EXPECT_EQ(pc[tcf::kTransferType], 3);
  EXPECT_EQ(pc[records::GetU16(pc, tcf::kRecordOffset) + tcf::kFileStatus], 4);
}

TEST(Submit, MalformedControlFilesAreRefusedAndStay) {
  // Both helpers take the bytes by value, so each row alters its own copy and good stays valid.
  auto with = [](Bytes b, size_t off, uint8_t v) {
    b[off] = v;
    return b;
  };
  auto long_text = [](Bytes b, size_t off, size_t width) {
    std::fill_n(b.begin() + off, width, uint8_t{'7'});
    return b;
  };
  Bytes good = ControlFile(0, 0, "555", {{"C:\\DOCS\\LETTER.TXT"}});
  Bytes many = good;
  // Claims 40 records where the file has one; the count has to be checked against the file's size.
  records::PutU16(many, tcf::kFileCount, 40);
  // In the path row the record starts at kHeaderSize + 1, as an empty cover text still takes one
  // byte. The date row stores 19A1h, which as a packed DOS date is day 1 of month 13.
  struct Case {
    const char* name;
    Bytes file;
    uint16_t code;
  } cases[] = {
      {"bad type", with(good, tcf::kEventType, 6), kCasBadControlFile},
      {"receive submitted", with(good, tcf::kEventType, 1), kCasBadControlFile},
      {"bad transfer type", with(good, tcf::kTransferType, 3), kCasBadControlFile},
      {"missing file", ControlFile(0, 0, "555", {{"C:\\DOCS\\NONE.TXT"}}), DosErrorCode(2)},
      {"empty file", ControlFile(0, 0, "555", {{"C:\\DOCS\\EMPTY.TXT"}}), kCasEmptyFile},
      {"bad image", ControlFile(0, 0, "555", {{"C:\\DOCS\\WIDE.PCX"}}), kCasBadImage},
      {"bad phone", ControlFile(0, 0, "no digits", {{"C:\\DOCS\\LETTER.TXT"}}), kCasBadPhone},
      {"empty phone", ControlFile(0, 0, "", {{"C:\\DOCS\\LETTER.TXT"}}), kCasBadPhone},
      {"phone field without end", long_text(good, tcf::kPhone, 47), kCasBadPhone},
      {"destination name too long", long_text(good, tcf::kDestName, 32), kCasBadControlFile},
      {"sender name too long", long_text(good, tcf::kSenderName, 32), kCasBadControlFile},
      {"path without end", long_text(good, tcf::kHeaderSize + 1 + tcf::kPath, 80), kCasBadControlFile},
      {"more records than the file holds", many, kCasBadControlFile},
      {"nothing to send", ControlFile(0, 0, "555", {}), kCasNothingToSend},
      {"bad date", with(with(good, tcf::kDate, 0xA1), tcf::kDate + 1, 0x19), kCasBadControlFile},
      {"truncated", Bytes(good.begin(), good.begin() + 200), kCasBadControlFile},
  };
  SubmitRig rig;
  rig.Write("DOCS\\EMPTY.TXT", "");
  rig.Write("DOCS\\WIDE.PCX", testing::PcxImage(1727, 300));
  // The rows share one rig: a refused file stays, and the next round overwrites it.
  for (const Case& c : cases) {
    rig.Write("OUT\\TASK.TCF", c.file);
    EXPECT_EQ(rig.Submit("C:\\OUT\\TASK.TCF"), c.code) << c.name;
    EXPECT_TRUE(rig.Exists("OUT\\TASK.TCF")) << c.name;
    EXPECT_TRUE(rig.QueueFiles(".TSK").empty()) << c.name;
  }
  std::string index = rig.Exists("FAX\\QUEUE\\TASK.Q") ? rig.Read("FAX\\QUEUE\\TASK.Q") : "";
  EXPECT_LE(index.size(), 17u);
}

// Stop the machine at every DOS call of a submit in turn; after a restart the queue check
// finds the task once or not at all, and the caller's file is there when it is not queued.
TEST(Submit, StoppedAtAnyCallLosesNothing) {
  // From drive C the file can be renamed into the queue; from D it has to be copied and then
  // deleted.
  struct Case {
    const char* name;
    const char* dos_path;
    const char* rel;
    char drive;
  } cases[] = {{"rename", "C:\\OUT\\TASK.TCF", "OUT\\TASK.TCF", 'C'},
               {"copy across drives", "D:\\TASK.TCF", "TASK.TCF", 'D'}};
  for (const Case& c : cases) {
    SubmitRig rig;
    bool finished = false;
    // Allows one more DOS call each round. stopped() is true at zero left, so a submit of 30 calls
    // still counts as stopped at 30 and finishes at 31. The cap of 400 ends the loop if no submit
    // ever finishes.
    for (int stop = 0; !finished && stop < 400; ++stop) {
      // An earlier round may have left files behind or moved the control file, so both are set up
      // afresh.
      std::filesystem::remove_all(rig.Host("FAX\\QUEUE"));
      std::filesystem::create_directories(rig.Host("FAX\\QUEUE"));
      rig.Write(c.rel, ControlFile(0, 0, "555", {{"C:\\DOCS\\LETTER.TXT"}}), c.drive);
      uint16_t result = 0;
      rig.WithQserve([&](Qserve& q, platform::dos::Process&) {
        q.files.calls_left = stop;
        result = SubmitTask(q, c.dos_path);
        finished = !q.files.stopped();
      });
      // This session stands for the restart. A failed ASSERT leaves only the lambda, so the checks
      // after it still run.
      rig.WithQserve([&](Qserve& q, platform::dos::Process&) {
        for (int queue = 0; queue < kQueues; ++queue) ASSERT_EQ(QueueCheck(q, queue), 0);
        EXPECT_EQ(q.counters.events[kTaskQueue], rig.QueueFiles(".TSK").size()) << c.name << stop;
      });
      size_t queued = rig.QueueFiles(".TSK").size();
      EXPECT_LE(queued, 1u) << c.name << " stop " << stop;
      // The reverse is not demanded: a stop between copy and delete may leave the task queued and
      // the source still present.
      if (queued == 0) {
        EXPECT_TRUE(rig.Exists(c.rel, c.drive)) << c.name << " stop " << stop;
      }
      EXPECT_TRUE(rig.QueueFiles(".$$$").empty()) << c.name << " stop " << stop;
      // A stopped run may return any code, so only a finished one must give a handle.
      if (finished) {
        EXPECT_GT(static_cast<int16_t>(result), 0) << c.name;
      }
    }
    EXPECT_TRUE(finished) << c.name;
  }
}

TEST(Submit, ShortWriteOfACopyKeepsTheSource) {
  SubmitRig rig;
  rig.Write("TASK.TCF", ControlFile(0, 0, "555", {{"C:\\DOCS\\LETTER.TXT"}}), 'D');
  // Too little room for the control file, so a write comes back short. DosFiles::Write records
  // that as error 8, and the submit returns FD00h - 8 = FCF8h.
  rig.pc->fs().SetFreeBytes('C', 300);
  EXPECT_EQ(rig.Submit("D:\\TASK.TCF"), DosErrorCode(8));
  EXPECT_TRUE(rig.Exists("TASK.TCF", 'D'));
  EXPECT_TRUE(rig.QueueFiles(".TSK").empty());
  EXPECT_TRUE(rig.QueueFiles(".$$$").empty());
}

TEST(Submit, GroupFileMovesBesideTheEvent) {
  SubmitRig rig;
  // Makes one record per phone number. The word is preset to 4444h so that the zero expected later
  // proves the submit clears it.
  auto group = [](std::vector<std::string> phones) {
    Bytes g;
    for (const std::string& p : phones) {
      Bytes r(tcf::kGroupRecordSize, 0);
      records::PutText(r, tcf::kGroupPhone, 47, p);
      records::PutU16(r, tcf::kGroupWord, 0x4444);
      g.insert(g.end(), r.begin(), r.end());
    }
    return g;
  };
  rig.Write("OUT\\TASK.GCF", group({"555", "556"}));
  // For event type 4 the phone field carries the name of the group file.
  rig.Write("OUT\\TASK.TCF", ControlFile(4, 0, "TASK.GCF", {{"C:\\DOCS\\LOGO.PCX"}}));
  uint16_t h = rig.Submit("C:\\OUT\\TASK.TCF");
  ASSERT_GT(static_cast<int16_t>(h), 0);
  Bytes g = Span(rig.Read("FAX\\QUEUE\\" + HexDigits4(h) + "0000.GCF"));
  // Two members of 128 bytes; the checks below read the second, to show that the update goes past
  // the first.
  ASSERT_EQ(g.size(), 256u);
  EXPECT_EQ(records::GetU16(g, 128 + tcf::kGroupStatus), 1);
  EXPECT_EQ(records::GetU16(g, 128 + tcf::kGroupWord), 0);
  EXPECT_FALSE(rig.Exists("OUT\\TASK.GCF"));
  // A member without a number, or a group file outside the submitted file's directory.
  rig.Write("OUT\\TASK.GCF", group({"555", "none"}));
  rig.Write("OUT\\TASK.TCF", ControlFile(4, 0, "TASK.GCF", {{"C:\\DOCS\\LOGO.PCX"}}));
  EXPECT_EQ(rig.Submit("C:\\OUT\\TASK.TCF"), kCasBadGroupFile);
  EXPECT_TRUE(rig.Exists("OUT\\TASK.TCF"));
  rig.Write("OUT\\TASK.TCF", ControlFile(4, 0, "..\\DOCS\\X.GCF", {{"C:\\DOCS\\LOGO.PCX"}}));
  EXPECT_EQ(rig.Submit("C:\\OUT\\TASK.TCF"), kCasBadGroupFile);
  EXPECT_EQ(rig.QueueFiles(".TSK").size(), 1u);
}

TEST(Submit, NegativeStatusIsLoggedNotQueued) {
  SubmitRig rig;
  rig.Write("OUT\\TASK.TCF", ControlFile(0, 0, "555", {{"C:\\DOCS\\LOGO.PCX"}}, "", -0x500));
  uint16_t h = rig.Submit("C:\\OUT\\TASK.TCF");
  // The file is accepted and gets a handle, but its negative status sends it to the log queue
  // instead of the task queue.
  ASSERT_GT(static_cast<int16_t>(h), 0);
  EXPECT_TRUE(rig.QueueFiles(".TSK").empty());
  EXPECT_EQ(rig.QueueFiles(".LOG"), std::vector<std::string>{HexDigits4(h) + "0000.LOG"});
  EXPECT_EQ(rig.Read("FAX\\QUEUE\\LOG.Q").size(), 34u);
  std::string history = rig.Read("FAX\\HISTORY.TXT");
  EXPECT_NE(history.find("Error     555\r\nTried to send while in graphics mode.\r\n"),
            std::string::npos) << history;
}

TEST(Submit, SingleFileBlockBuildsAControlFile) {
  SubmitRig rig;
  Bytes block(512, 0);
  block[tcf::kSfTransferType] = 1;
  records::PutText(block, tcf::kSfPath, 80, "C:\\DOCS\\LOGO.PCX");
  records::PutText(block, tcf::kSfPhone, 47, "555-0101");
  records::PutText(block, tcf::kSfDestName, 32, "Someone");
  block[tcf::kSfCoverFlag] = 1;
  records::PutText(block, tcf::kSfCoverText, 100, "Cover text");
  uint16_t h = 0;
  std::string temp;
  std::filesystem::create_directories(rig.Host("FAX\\RECEIVE"));
  rig.WithQserve([&](Qserve& q, platform::dos::Process&) {
    // Kept apart from the queue directory, so the path check at the end shows which of the two a
    // temporary file goes to.
    q.settings.queue_dirs[kReceiveQueue] = "C:\\FAX\\RECEIVE\\";
    NewEventHandle(q, kKindSubmitTemp, temp);
    // The block sets no sender, so the name in the finished task has to come from here.
    q.settings.sender_name = "Me";
    h = SubmitSingleFile(q, block);
  });
  ASSERT_GT(static_cast<int16_t>(h), 0);
  Bytes t = Span(rig.Read("FAX\\QUEUE\\" + HexDigits4(h) + "0000.TSK"));
  EXPECT_EQ(records::GetText(t, tcf::kSenderName, 32), "Me");
  EXPECT_EQ(records::GetText(t, tcf::kHeaderSize, 20), "Cover text");
  EXPECT_EQ(records::GetU16(t, tcf::kRecordOffset), 396);
  EXPECT_EQ(records::GetU32(t, tcf::kTotalPages), 2u);
  EXPECT_TRUE(rig.QueueFiles(".TMP").empty());
  EXPECT_EQ(temp.substr(0, 13), "C:\\FAX\\QUEUE\\");
  // The directory is 13 characters and the handle four hex digits, so the fixed rest starts at 17.
  EXPECT_EQ(temp.substr(17), "0000.TMP");
}

}  // namespace
}  // namespace manager
