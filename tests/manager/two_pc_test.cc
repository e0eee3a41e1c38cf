// Faxes between two PCs on one exchange, each with its board and QSERVE resident: A's CAS
// client submits, A's engine images and sends through the firmware, B's engine answers and
// files the pages as a DCX under RECV.Q; both log. B's pages are read back with netpbm.
#include <gtest/gtest.h>

#include <algorithm>

#include "manager/page_test_support.h"
#include "manager/queue_store.h"
#include "tests/manager/fax_pc.h"

namespace manager {
namespace {

namespace tcf = records::tcf;
using testing::Bytes;
using testing::Client;
using testing::FaxPc;
using testing::TwoPcs;
using testing::Dcx;
using testing::PatternCodes;
using platform::kSecond;

using testing::kNumberA;
using testing::kNumberB;
using testing::TwoPcConfig;

// How many 216-byte rows run-coded data holds.
uint32_t CodedRows(const Bytes& codes) {
  size_t bytes = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] >= 0xC0) {
      bytes += codes[i] & 0x3F;
      ++i;
    } else {
      ++bytes;
    }
  }
  return static_cast<uint32_t>(bytes / 216);
}

// The pages of a DCX file, each a PCX file of its own.
std::vector<Bytes> DcxPages(const Bytes& dcx) {
  std::vector<Bytes> pages;
  if (dcx.size() < 4 + 4096 || records::GetU32(dcx, 0) != kDcxMagic) return pages;
  for (size_t i = 0; i < 1023; ++i) {
    uint32_t at = records::GetU32(dcx, 4 + 4 * i), next = records::GetU32(dcx, 8 + 4 * i);
    if (at == 0 || at >= dcx.size()) break;
    uint32_t end = next > at && next <= dcx.size() ? next : static_cast<uint32_t>(dcx.size());
    pages.emplace_back(dcx.begin() + at, dcx.begin() + end);
  }
  return pages;
}

// A received page equals what was sent from its row `from` on: the same rows, and white
// rows only past them.
void ExpectSamePage(const testing::Picture& sent, const testing::Picture& got, const std::string& what,
                    int from = 0) {
  ASSERT_EQ(got.width, sent.width) << what;
  ASSERT_GE(got.height, from + sent.height) << what;
  int differ = 0;
  for (int y = from; y < got.height; ++y)
    for (int x = 0; x < got.width; ++x)
      differ += got.At(x, y) != (y - from < sent.height ? sent.At(x, y - from) : 0);
  EXPECT_EQ(differ, 0) << what;
}

// B: installs QSERVE and waits until a fax has been received and the engine is idle again;
// writes the received event's handle and DCX path to "b.received".
int ReceiveOnB(TwoPcs& two, const std::function<void()>& joined, platform::VirtualTime limit) {
  FaxPc b(two.dir / "B", kNumberB, two.socket, TwoPcConfig());
  b.pc->Boot();
  joined();
  if (b.Install() != 0) return 10;
  int rc = 11;
  b.RunClient([&](Client& c) {
    bool got = testing::IdleUntil(c.m, limit, [&] {
      return !c.Handles(1).empty() && b.resident->engine.state == 0;
    });
    if (!got) return;
    uint16_t h = c.Handles(1)[0];
    std::ofstream(two.dir / "b.received")
        << h << "\n" << b.HostOfDos(EventFilePath(*b.resident, kKindReceive, h, 1)).string() << "\n";
    rc = 0;
  });
  return rc;
}

Bytes Header(const std::string& file) {
  Bytes b(file.begin(), file.end());
  if (b.size() < tcf::kHeaderSize) b.resize(tcf::kHeaderSize, 0);
  return b;
}

TEST(TwoPcs, TextAndPictureFaxGoesFromAToB) {
  if (!testing::HaveTool("pcxtoppm")) GTEST_SKIP() << "netpbm missing";
  TwoPcs two;
  two.StartB([&](const std::function<void()>& joined) { return ReceiveOnB(two, joined, 600 * kSecond); });
  FaxPc a(two.dir / "A", kNumberA, two.socket, TwoPcConfig());
  Bytes pic = testing::FaxPcx(PatternCodes(120, 1), 120);
  a.Write("DOCS\\NOTE.TXT", "Dear B,\r\nthe pictures follow.\r\n\r\nRegards, A\r\n");
  a.Write("DOCS\\PIC.PCX", pic);
  a.Write("DOCS\\TWO.DCX", Dcx({testing::FaxPcx(PatternCodes(80, 2), 80), testing::FaxPcx(PatternCodes(90, 3), 90)}));
  a.Write("OUT\\TASK.TCF", testing::ControlFile(0, 0, kNumberB,
                                                {{"C:\\DOCS\\NOTE.TXT", 0, -1}, {"C:\\DOCS\\PIC.PCX"}, {"C:\\DOCS\\TWO.DCX"}},
                                                "Three pictures"));
  a.pc->Boot();
  ASSERT_TRUE(two.AJoined());
  ASSERT_EQ(a.Install(), 0) << a.pc->console_output();
  uint16_t handle = 0;
  a.RunClient([&](Client& c) {
    handle = c.CasWithPath(0x01, "C:\\OUT\\TASK.TCF").ax;
    ASSERT_GT(static_cast<int16_t>(handle), 0);
    EXPECT_TRUE(testing::IdleUntil(c.m, 600 * kSecond, [&] {
      return !c.Handles(2).empty() && a.resident->engine.state == 0;
    })) << "state " << a.resident->engine.state;
  });
  a.setup.reset();  // A leaves the exchange: B goes on alone
  ASSERT_EQ(two.WaitB(), 0);

  // A's log: complete, five pages (cover, text, picture, two DCX pages), three files.
  Bytes la = Header(a.Read("FAX\\QUEUE\\" + HexDigits4(handle) + "0000.LOG"));
  EXPECT_EQ(static_cast<int16_t>(records::GetU16(la, tcf::kStatus)), 0);
  EXPECT_EQ(records::GetU32(la, tcf::kPagesDone), 5u);
  EXPECT_EQ(records::GetU16(la, tcf::kFilesDone), 3);
  EXPECT_EQ(records::GetText(la, tcf::kRemoteId, tcf::kRemoteIdWidth), "TELVERINE TEST");
  ASSERT_EQ(a.recorder->pages.size(), 5u);

  std::ifstream in(two.dir / "b.received");
  unsigned rx_handle = 0;
  std::string dcx_path;
  in >> rx_handle >> dcx_path;
  std::string dcx_file = testing::ReadHostFile(dcx_path);
  std::vector<Bytes> got = DcxPages(Bytes(dcx_file.begin(), dcx_file.end()));
  ASSERT_EQ(got.size(), 5u);
  testing::ToolDir d;
  for (size_t i = 0; i < got.size(); ++i) {
    const Bytes& rows = a.recorder->pages[i];
    d.Write("sent.pcx", testing::FaxPcx(rows, CodedRows(rows)));
    d.Write("got.pcx", got[i]);
    ExpectSamePage(testing::PcxToPicture(d, "sent.pcx"), testing::PcxToPicture(d, "got.pcx"),
                   "page " + std::to_string(i + 1));
  }
  // B's log of the receive, and both history lines (their date and party, type, pages and
  // result; the clock and connect time are the calls').
  testing::FaxPcReader b_files(two.dir / "B");
  Bytes lb = Header(b_files.Read("FAX\\QUEUE\\" + HexDigits4(static_cast<uint16_t>(rx_handle)) + "0000.LOG"));
  EXPECT_EQ(static_cast<int16_t>(records::GetU16(lb, tcf::kStatus)), 0);
  EXPECT_EQ(lb[tcf::kEventType], 1);
  EXPECT_EQ(records::GetU32(lb, tcf::kPagesDone), 5u);
  auto last_line = [](const std::string& text) {
    size_t end = text.size() < 3 ? std::string::npos : text.rfind("\r\n", text.size() - 3);
    return end == std::string::npos ? text : text.substr(end + 2);
  };
  std::string ha = last_line(a.Read("FAX\\HISTORY.TXT")), hb = last_line(b_files.Read("FAX\\HISTORY.TXT"));
  ASSERT_GT(ha.size(), 34u);
  ASSERT_GT(hb.size(), 41u);
  EXPECT_EQ(ha.substr(0, 12), "03/14/95 10:") << ha;
  EXPECT_EQ(ha.substr(ha.size() - 34), "Send,Fine 5    Complete  5551002\r\n") << ha;
  EXPECT_EQ(hb.substr(0, 12), "03/14/95 10:") << hb;
  EXPECT_EQ(hb.substr(hb.size() - 41), "Recv,Fine 5    Complete  TELVERINE TEST\r\n") << hb;

  // The picture page is the source picture as pcxtoppm reads it, below the header line.
  d.Write("source.pcx", pic);
  d.Write("got.pcx", got[2]);
  ExpectSamePage(testing::PcxToPicture(d, "source.pcx"), testing::PcxToPicture(d, "got.pcx"), "the PCX page",
                 static_cast<int>(CodedRows(a.recorder->pages[2])) - 120);
}

// A's polling receive calls B, whose polled send waits for its caller: B's picture arrives
// at A as a DCX under RECV.Q, and both log the event as done.
TEST(TwoPcs, APollingReceiveCollectsAPolledSend) {
  if (!testing::HaveTool("pcxtoppm")) GTEST_SKIP() << "netpbm missing";
  TwoPcs two;
  Bytes pic = testing::FaxPcx(PatternCodes(150, 4), 150);
  two.StartB([&](const std::function<void()>& joined) -> int {
    FaxPc b(two.dir / "B", kNumberB, two.socket, TwoPcConfig());
    b.Write("DOCS\\PIC.PCX", pic);
    b.Write("OUT\\POLL.TCF", testing::ControlFile(2, 0, "", {{"C:\\DOCS\\PIC.PCX"}}));
    b.pc->Boot();
    joined();
    if (b.Install() != 0) return 10;
    int rc = 11;
    b.RunClient([&](Client& c) {
      uint16_t h = c.CasWithPath(0x01, "C:\\OUT\\POLL.TCF").ax;
      if (static_cast<int16_t>(h) <= 0) return;
      bool done = testing::IdleUntil(c.m, 600 * kSecond, [&] {
        return c.Handles(2).size() == 1 && b.resident->engine.state == 0;
      });
      if (!done) return;
      Bytes hd = Header(b.Read("FAX\\QUEUE\\" + HexDigits4(h) + "0000.LOG"));
      rc = records::GetU16(hd, tcf::kStatus) == 0 && hd[tcf::kEventType] == 2 && records::GetU32(hd, tcf::kPagesDone) == 1 ? 0 : 12;
    });
    return rc;
  });
  FaxPc a(two.dir / "A", kNumberA, two.socket, TwoPcConfig());
  a.Write("OUT\\POLL.TCF", testing::ControlFile(3, 0, kNumberB, {}));
  a.pc->Boot();
  ASSERT_TRUE(two.AJoined());
  ASSERT_EQ(a.Install(), 0) << a.pc->console_output();
  std::vector<uint16_t> received;
  uint16_t handle = 0;
  a.RunClient([&](Client& c) {
    testing::IdleFor(c.m, 20 * kSecond);  // B's polled send is waiting by then
    handle = c.CasWithPath(0x01, "C:\\OUT\\POLL.TCF").ax;
    ASSERT_GT(static_cast<int16_t>(handle), 0);
    EXPECT_TRUE(testing::IdleUntil(c.m, 600 * kSecond, [&] {
      return !c.Handles(2).empty() && a.resident->engine.state == 0;
    }));
    received = c.Handles(1);
  });
  a.setup.reset();
  EXPECT_EQ(two.WaitB(), 0);
  Bytes la = Header(a.Read("FAX\\QUEUE\\" + HexDigits4(handle) + "0000.LOG"));
  EXPECT_EQ(static_cast<int16_t>(records::GetU16(la, tcf::kStatus)), 0);
  EXPECT_EQ(la[tcf::kEventType], 3);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], handle);
  std::string dcx = a.Read("FAX\\QUEUE\\" + HexDigits4(handle) + HexDigits4(1) + ".RCV");
  std::vector<Bytes> pages = DcxPages(Bytes(dcx.begin(), dcx.end()));
  ASSERT_EQ(pages.size(), 1u);
  testing::ToolDir d;
  d.Write("source.pcx", pic);
  d.Write("got.pcx", pages[0]);
  ExpectSamePage(testing::PcxToPicture(d, "source.pcx"), testing::PcxToPicture(d, "got.pcx"), "the polled page");
}

// A busy number and one that rings unanswered are called again once each, as QSERVE.CFG
// says, after a pause: each is dialled twice, its log counts the retry and keeps the board's
// code.
TEST(FaxCalls, BusyAndUnansweredNumbersAreRetried) {
  testing::TempFolder folder;  // one PC, its own exchange
  records::ManagerConfig cfg = TwoPcConfig();
  cfg.DialRetries = 1;
  cfg.AnswerWait = 30;
  FaxPc a(folder.dir, kNumberA, "", cfg, [](platform::line::Exchange& ex) {
    ex.AddLine("5551003").SetHook(true, 0);  // a telephone off hook: busy
    ex.AddLine("5551004");                   // rings, nobody answers
  });
  a.Write("DOCS\\NOTE.TXT", "A note.\r\n");
  a.Write("OUT\\BUSY.TCF", testing::ControlFile(0, 0, "5551003", {{"C:\\DOCS\\NOTE.TXT", 0, -1}}));
  a.Write("OUT\\NOANS.TCF", testing::ControlFile(0, 0, "5551004", {{"C:\\DOCS\\NOTE.TXT", 0, -1}}));
  ASSERT_EQ(a.Install(), 0) << a.pc->console_output();
  std::vector<uint16_t> logged;
  a.RunClient([&](Client& c) {
    ASSERT_GT(static_cast<int16_t>(c.CasWithPath(0x01, "C:\\OUT\\BUSY.TCF").ax), 0);
    ASSERT_GT(static_cast<int16_t>(c.CasWithPath(0x01, "C:\\OUT\\NOANS.TCF").ax), 0);
    EXPECT_TRUE(testing::IdleUntil(c.m, 900 * kSecond, [&] {
      return c.Handles(2).size() == 2 && c.Handles(0).empty() && a.resident->engine.state == 0;
    }));
    logged = c.Handles(2);
  });
  EXPECT_EQ(a.recorder->originates, 4);
  std::vector<std::pair<std::string, uint16_t>> got;
  for (uint16_t h : logged) {
    Bytes hd = Header(a.Read("FAX\\QUEUE\\" + HexDigits4(h) + "0000.LOG"));
    EXPECT_EQ(hd[tcf::kRetryCount], 1);
    got.emplace_back(records::GetText(hd, tcf::kPhone, tcf::kPhoneWidth), records::GetU16(hd, tcf::kStatus));
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, uint16_t>>{{"5551003", 0xFC00 - 12}, {"5551004", 0xFC00 - 99}}));
}

}  // namespace
}  // namespace manager
