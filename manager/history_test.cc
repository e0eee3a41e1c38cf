/*
 * Tests the history line, the error texts and the file they end up in. Line formatting is checked
 * directly on headers built in memory, while the other two tests run inside a Rig that supplies a
 * Qserve and its files. There QsErrorIndexLoad comes before the calls that look up error texts.
 */
#include "manager/history.h"

#include <gtest/gtest.h>

#include "manager/messages.h"
#include "manager/test_fixture.h"

namespace manager {
namespace {

namespace tcf = records::tcf;
using testing::Bytes;

// Cuts a generated control file down to its header and stamps fixed values on it. An empty phone
// leaves the generated names, Sender and Dest, to be shown as the party.
Bytes Header(uint8_t type, uint8_t transfer, int16_t status, const std::string& phone) {
  Bytes h = testing::ControlFile(type, transfer, phone, {});
  h.resize(tcf::kHeaderSize);
  records::PutU16(h, tcf::kStatus, static_cast<uint16_t>(status));
  // Hour 9 and minute 5, printed as 09:05.
  records::PutU16(h, tcf::kTime, 9 << 11 | 5 << 5);
  records::PutU16(h, tcf::kDate, 12 << 9 | 1 << 5 | 7);  // 7 January 1992
  h[tcf::kConnectMinutes] = 1;
  h[tcf::kConnectSeconds] = 4;
  // The page and file counts differ on purpose, so a line shows which of them was used: 3 for
  // pages, 2 for a file transfer.
  records::PutU32(h, tcf::kPagesDone, 3);
  records::PutU16(h, tcf::kFilesDone, 2);
  return h;
}

TEST(History, Lines) {
  struct Case {
    const char* name;
    Bytes header;
    const char* line;
  } cases[] = {
      {"completed send", Header(0, 0, 0, "5551234"),
       "01/07/92 09:05 00:01:04 Send,Fine 3    Complete  5551234\r\n"},
      {"group send", Header(4, 1, 0, "GROUP.GCF"),
       "01/07/92 09:05 00:01:04 Send(G)   3    Complete  GROUP.GCF\r\n"},
      {"aborted polling receive shows the sender", Header(3, 3, 5, ""),
       "01/07/92 09:05 00:01:04 Recv(P)     3    Aborted   Sender\r\n"},
      {"file transfer counts files", Header(1, 2, 0, "1"),
       "01/07/92 09:05 00:01:04 Recv,FTr  2    Complete  1\r\n"},
      {"polled send shows the destination", Header(2, 1, -0x287, ""),
       "01/07/92 09:05 00:01:04 Send(P),Std  3    Error     Dest\r\n"},
      {"party cut at 20", Header(0, 1, 0, "123456789012345678901234"),
       "01/07/92 09:05 00:01:04 Send,Std  3    Complete  12345678901234567890\r\n"},
  };
  // Compares whole lines, so the padding between columns is checked as well.
  for (const Case& c : cases) EXPECT_EQ(HistoryLine(c.header), c.line) << c.name;
}

// Covers codes with a text in the message file and codes that fall back to a number. That number
// is the code negated in 16 bits: FDF0h shows 210h and F900h shows 700h.
TEST(Messages, TextsOfCodes) {
  testing::Rig rig;
  struct Case {
    uint16_t code;
    const char* text;
  } cases[] = {
      {0xFD79, "QSERVE Error: Telverine isn't responding."},
      {0xFFFF, "QSERVE Warning: "},
      {0xFFFE, "QSERVE Warning: Image file is corrupted."},
      {0xFE00, "QSERVE Error: Internal error. Task switch failed."},
      {0xFDF0, "QSERVE Error: 210h"},
      {0xF800, "QSERVE not installed800h"},
      {0xFCFE, "QSERVE DOS Error: File not found."},
      {0xFEFB, "QSERVE DOS Warning: Access denied."},
      {0xFB00, "Tried to send while in graphics mode."}, {0xFAFE, "Internal buffer overflow."},
      {0xFC00 - 0x64, "Protocol Error: User canceled event."},
      {0xFC00 - 12, "Protocol Error: The destination hardware is busy."},
      {0xF900, "Error: 700h"},
  };
  rig.WithQserve([&](Qserve& q, platform::dos::Process&) {
    QsErrorIndexLoad(q);
    for (const Case& c : cases) {
      // Starts with old content to prove that the text is replaced and not appended to.
      std::string out = "old";
      QsErrorText(q, out, c.code);
      EXPECT_EQ(out, c.text) << std::hex << c.code;
    }
    std::string out = "kept";
    // Code 5 must leave the string untouched, whereas 37 below must empty it.
    QsErrorText(q, out, 5);
    EXPECT_EQ(out, "kept");
    QsErrorText(q, out, 37);
    EXPECT_EQ(out, "");
    // Without the file every text is its prefix.
    q.settings.errors_path = "C:\\NONE.ERR";
    // The index has to be loaded again for the changed path to take effect.
    QsErrorIndexLoad(q);
    QsErrorText(q, out, 0xFD79);
    EXPECT_EQ(out, "QSERVE Error: ");
  });
}

TEST(History, WriteCreatesTheFileAndAddsTheErrorLine) {
  testing::Rig rig;
  rig.WithQserve([&](Qserve& q, platform::dos::Process&) {
    QsErrorIndexLoad(q);
    // FD79h is -647 as a signed status, so this event gets a second line. The call also creates
    // the file with its heading.
    EXPECT_EQ(HistoryWrite(q, Header(0, 0, static_cast<int16_t>(0xFD79), "555")), 0);
    // The file now has content, so the heading must not be written again; status 0 adds a single
    // line.
    EXPECT_EQ(HistoryWrite(q, Header(0, 0, 0, "556")), 0);
  });
  EXPECT_EQ(rig.Read("FAX\\HISTORY.TXT"),
            std::string(kHistoryHeader) +
                "01/07/92 09:05 00:01:04 Send,Fine 3    Error     555\r\n"
                "QSERVE Error: Telverine isn't responding.\r\n"
                "01/07/92 09:05 00:01:04 Send,Fine 3    Complete  556\r\n");
}

}  // namespace
}  // namespace manager
