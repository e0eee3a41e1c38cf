// File transfers between two PCs on one exchange, each with its board and QSERVE resident:
// A's file-transfer task goes out in block-transfer mode, B files it as one received event
// under RECV.Q, each file byte for byte with its name and the sender's date and time; both
// log it and count the files in HISTORY.TXT. Also over a line that damages frames.
#include <gtest/gtest.h>

#include "manager/queue_store.h"
#include "tests/manager/fax_pc.h"

namespace manager {
namespace {

namespace tcf = records::tcf;
using platform::kSecond;
using testing::Bytes;
using testing::Client;
using testing::FaxPc;
using testing::TwoPcs;

using testing::kNumberA;
using testing::kNumberB;
using testing::TwoPcConfig;

Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

Bytes HostBytes(const std::filesystem::path& p) {
  std::string s = testing::ReadHostFile(p);
  return Bytes(s.begin(), s.end());
}

// B: QSERVE waits until an event is received and the engine is idle again; then "b.received"
// gets the RECV.Q handle, the count of LOG.Q, and the host paths of the event's files 0-9.
// `octet_errors` damages what B's line hears.
int ReceiveOnB(TwoPcs& two, const std::function<void()>& joined, uint32_t octet_errors) {
  FaxPc b(two.dir / "B", kNumberB, two.socket, TwoPcConfig());
  b.pc->Boot();
  if (octet_errors) {
    platform::line::LineFaults& f = b.setup->board()->line()->faults();
    f.octet_errors_per_million = octet_errors;
    f.errors_from = 40 * kSecond;
  }
  joined();
  if (b.Install() != 0) return 10;
  int rc = 11;
  b.RunClient([&](Client& c) {
    bool got = testing::IdleUntil(c.m, 3600 * kSecond, [&] {
      return !c.Handles(1).empty() && b.resident->engine.state == 0;
    });
    if (!got) return;
    uint16_t h = c.Handles(1)[0];
    std::ofstream out(two.dir / "b.received");
    out << h << " " << c.Handles(2).size() << "\n";
    for (uint16_t i = 0; i < 10; ++i) out << b.HostOfDos(EventFilePath(*b.resident, kKindReceive, h, i)).string() << "\n";
    rc = 0;
  });
  return rc;
}

struct Sent {
  std::string name;
  Bytes bytes;
};

// A sends `files` to B as one file-transfer task; B's line damages `octet_errors` octets in
// a million.
void TransferAndCheck(const std::vector<Sent>& files, uint32_t octet_errors) {
  TwoPcs two;
  two.StartB([&](const std::function<void()>& joined) { return ReceiveOnB(two, joined, octet_errors); });
  FaxPc a(two.dir / "A", kNumberA, two.socket, TwoPcConfig());
  std::vector<testing::FileSpec> specs;
  for (const Sent& f : files) {
    a.Write("DOCS\\" + f.name, f.bytes);
    specs.push_back({"C:\\DOCS\\" + f.name});
  }
  a.Write("OUT\\TASK.TCF", testing::ControlFile(0, 2, kNumberB, specs));
  a.pc->Boot();
  ASSERT_TRUE(two.AJoined());
  ASSERT_EQ(a.Install(), 0) << a.pc->console_output();
  uint16_t handle = 0;
  uint16_t retransmissions = 0;
  a.RunClient([&](Client& c) {
    handle = c.CasWithPath(0x01, "C:\\OUT\\TASK.TCF").ax;
    ASSERT_GT(static_cast<int16_t>(handle), 0);
    EXPECT_TRUE(testing::IdleUntil(c.m, 3600 * kSecond, [&] {
      // The board's status word (the retransmission count in block mode) while it runs.
      retransmissions = std::max(retransmissions, records::GetU16(a.resident->engine.work->event, tcf::kBoardStatus));
      return !c.Handles(2).empty() && a.resident->engine.state == 0;
    })) << "state " << a.resident->engine.state;
  });
  a.setup.reset();
  ASSERT_EQ(two.WaitB(), 0);

  // A's log: complete, every file sent.
  std::string la = a.Read("FAX\\QUEUE\\" + HexDigits4(handle) + "0000.LOG");
  ASSERT_GE(la.size(), tcf::kHeaderSize);
  Bytes lah(la.begin(), la.end());
  EXPECT_EQ(static_cast<int16_t>(records::GetU16(lah, tcf::kStatus)), 0);
  EXPECT_EQ(records::GetU16(lah, tcf::kFilesDone), files.size());
  const std::string count = "FTr  " + std::to_string(files.size()) + " ";
  EXPECT_NE(a.Read("FAX\\HISTORY.TXT").find("Send," + count), std::string::npos) << a.Read("FAX\\HISTORY.TXT");
  if (octet_errors) {
    EXPECT_GT(retransmissions, 0);
  }

  // B: one received event, in RECV.Q and LOG.Q, its files under the event's names.
  std::ifstream in(two.dir / "b.received");
  unsigned rx = 0, logged = 0;
  in >> rx >> logged;
  EXPECT_EQ(logged, 1u);
  std::vector<std::string> paths(10);
  for (std::string& p : paths) in >> p;
  const std::filesystem::path b_root = two.dir / "B";
  Bytes cf = HostBytes(paths[0]);
  ASSERT_GE(cf.size(), tcf::kHeaderSize);
  EXPECT_EQ(cf[tcf::kEventType], 1);
  EXPECT_EQ(cf[tcf::kTransferType], 2);
  EXPECT_EQ(static_cast<int16_t>(records::GetU16(cf, tcf::kStatus)), 0);
  EXPECT_EQ(records::GetU16(cf, tcf::kFilesDone), files.size());
  std::string hist_b = testing::ReadHostFile(b_root / "C" / "FAX" / "HISTORY.TXT");
  EXPECT_NE(hist_b.find("Recv," + count), std::string::npos) << hist_b;
  const std::string a_cf = a.Read("FAX\\QUEUE\\" + HexDigits4(handle) + "0000.LOG");
  const Bytes a_cfb(a_cf.begin(), a_cf.end());
  const uint16_t at = records::GetU16(cf, tcf::kRecordOffset), a_at = records::GetU16(a_cfb, tcf::kRecordOffset);
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].name);
    ASSERT_GE(cf.size(), at + (i + 1) * tcf::kRecordSize);
    std::span<const uint8_t> rec(cf.data() + at + i * tcf::kRecordSize, tcf::kRecordSize);
    EXPECT_EQ(records::GetText(rec, tcf::kPath, tcf::kPathWidth), files[i].name);
    EXPECT_EQ(records::GetU32(rec, tcf::kFileSize), files[i].bytes.size());
    EXPECT_EQ(records::GetU32(rec, tcf::kFileTime),
              records::GetU32(std::span<const uint8_t>(a_cfb.data() + a_at + i * tcf::kRecordSize, tcf::kRecordSize),
                              tcf::kFileTime));
    Bytes got = HostBytes(paths[i + 1]);
    EXPECT_TRUE(got == files[i].bytes) << got.size();
  }
}

TEST(TwoPcs, FilesOfEverySizeGoFromAToB) {
  std::vector<Sent> files;
  uint32_t seed = 1;
  for (size_t n : {0u, 1u, 1023u, 1024u, 1025u, 1500u, 65536u, 300000u})
    files.push_back({"F" + std::to_string(n) + ".BIN", Pattern(n, seed++)});
  TransferAndCheck(files, 0);
}

TEST(TwoPcs, ThreeFilesArriveExactOverANoisyLine) {
  TransferAndCheck({{"ONE.DAT", Pattern(5000, 11)}, {"TWO.DAT", Pattern(40000, 12)}, {"THREE.DAT", Pattern(1500, 13)}}, 100);
}

}  // namespace
}  // namespace manager
