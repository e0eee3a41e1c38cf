// QSERVE's file transfers on a simulated PC against a board scripted at the level of its
// block commands: a sending QSERVE's blocks (its control file first, then each file with its
// name and size) handed as they are to a receiving QSERVE, which files them as one received
// event; and what a hostile sender's blocks come to.
#include <gtest/gtest.h>

#include <deque>

#include "manager/board_channel.h"
#include "manager/engine.h"
#include "tests/manager/qserve_rig.h"

namespace manager {
namespace {

namespace tcf = records::tcf;
using testing::Bytes;
using testing::Client;
using testing::ControlFile;
using testing::QserveRig;

// One transfer in the board's pool: what the host set and wrote, or what came from the line.
struct PoolBlock {
  std::string name;
  uint32_t size = 0;
  Bytes bytes;
  friend bool operator==(const PoolBlock&, const PoolBlock&) = default;
};

// A board that keeps transfers the way the firmware's pool does in block-transfer mode.
// Sending: an originate connects after a few polls and the call lasts until the last block
// is marked. Receiving: a ring, then phase 4 with block mode in the status while the blocks
// are read, each drained block followed by the next (the last by an empty one), then the end.
class BlockBoard : public BoardChannel {
 public:
  explicit BlockBoard(Machine& m) : m_(m) {}
  std::vector<PoolBlock> sent{PoolBlock{}};  // the host's blocks
  bool block_mode_asked = false, last_marked = false;
  int originates = 0;
  std::deque<PoolBlock> incoming;  // blocks a caller delivers
  size_t read_at = 0;
  bool receiving = false;

  void Ring() {
    receiving = true;
    polls_ = 0;
    posts_.Post(m_, {4, 0, 0xFD, 0xFF});
  }

  uint16_t Command(uint8_t command, std::span<const uint8_t> payload, std::span<uint8_t> reply) override {
    std::fill(reply.begin(), reply.end(), uint8_t{0});
    switch (command) {
      case CMD_GET_STATUS: Status(reply); break;
      case CMD_ORIGINATE: ++originates; polls_ = 0; break;
      case CMD_SET_TRANSFER_MODE: block_mode_asked |= !payload.empty() && payload[0] == 1; break;
      case CMD_SET_FILE_NAME:
        sent.back().name.assign(payload.begin(), std::find(payload.begin(), payload.end(), uint8_t{0}));
        break;
      case CMD_SET_FILE_SIZE: sent.back().size = records::GetU32(payload, 0); break;
      case CMD_WRITE_DATA: {
        Bytes b(testing::DataCount(payload));
        m_.mem().Read(testing::DataBuffer(payload), b);
        sent.back().bytes.insert(sent.back().bytes.end(), b.begin(), b.end());
        reply[0] = payload[4];
        reply[1] = payload[5];
        break;
      }
      case CMD_GET_TRANSFER_STATE:
        if (receiving) {
          if (!incoming.empty()) incoming.pop_front();
          read_at = 0;
        } else {
          sent.push_back({});
        }
        break;
      case CMD_MARK_LAST_BLOCK: last_marked = true; break;
      case CMD_GET_FILE_NAME:
        if (!incoming.empty()) std::copy_n(incoming.front().name.begin(), std::min<size_t>(incoming.front().name.size(), 63), reply.begin());
        break;
      case CMD_GET_FILE_SIZE:
        if (!incoming.empty()) records::PutU32(reply, 0, incoming.front().size);
        break;
      case CMD_READ_DATA: {
        // Up to 1000 bytes a time, as a board drains its pool in pieces.
        uint16_t n = 0;
        if (!incoming.empty()) {
          const Bytes& b = incoming.front().bytes;
          n = static_cast<uint16_t>(std::min<size_t>({testing::DataCount(payload), b.size() - read_at, 1000}));
          m_.mem().Write(testing::DataBuffer(payload), std::span<const uint8_t>(b).subspan(read_at, n));
          read_at += n;
        }
        records::PutU16(reply, 0, n);
        break;
      }
      case CMD_GET_EVENT: posts_.Take(reply); break;
      default: break;
    }
    return 0;
  }

 private:
  void Status(std::span<uint8_t> reply) {
    uint8_t flags = 0x40, phase = 0, pending = 0;
    ++polls_;
    if (originates) {
      phase = polls_ < 3 ? 1 : polls_ < 5 ? 2 : 3;
      flags = 0xC0;
      if (last_marked && polls_ > 8) flags = 0x40, phase = 0;
    } else if (receiving) {
      // The blocks of the call, and behind the last one the empty block the line went on to.
      bool more = incoming.size() > 1;
      bool drained = incoming.empty() || read_at == incoming.front().bytes.size();
      phase = polls_ < 3 ? 1 : incoming.empty() ? 0 : 4;
      flags = static_cast<uint8_t>((phase ? 0x80 : 0) | (drained ? 0x40 : 0) | (phase == 4 ? 0x10 : 0));
      pending = static_cast<uint8_t>(more || (drained && !incoming.empty()) ? 1 : 0);
      if (incoming.size() == 1 && drained && incoming.front().name.empty()) phase = 0, flags = 0x40;
    }
    if (reply.size() >= 4) {
      reply[0] = flags;
      reply[1] = phase;
      reply[2] = 60;
      reply[3] = pending;
    }
  }
  Machine& m_;
  int polls_ = 0;
  testing::BoardPosts posts_;
};

struct TransferRig : QserveRig {
  BlockBoard* board = nullptr;
  TransferRig() {
    records::ManagerConfig cfg = records::DefaultManagerConfig();
    cfg.HistoryFile = 1;
    cfg.AutoAnswer = 1;
    WriteConfig(cfg);
    pc->RegisterProgram(QserveProgram([this](Qserve& q) { resident = &q; }, [this]() -> std::unique_ptr<BoardChannel> {
      auto b = std::make_unique<BlockBoard>(pc->machine());
      board = b.get();
      return b;
    }));
  }
  Bytes ReadBytes(const std::string& rel) {
    std::string s = Read(rel);
    return Bytes(s.begin(), s.end());
  }
  std::string Rel(int kind, uint16_t handle, uint16_t number) {
    return EventFilePath(*resident, kind, handle, number).substr(3);
  }
};

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 8));
  return b;
}

struct SentTask {
  std::vector<PoolBlock> blocks;
  Bytes log_header;
  std::string history;
  uint16_t handle = 0;
};

// A file-transfer task of `files` from a sending QSERVE: the blocks its board got.
SentTask SendFiles(const std::vector<std::pair<std::string, Bytes>>& files) {
  TransferRig rig;
  EXPECT_EQ(rig.Install(), 0);
  std::vector<testing::FileSpec> specs;
  for (const auto& [name, bytes] : files) {
    rig.Write("DOCS\\" + name, bytes);
    specs.push_back({"C:\\DOCS\\" + name});
  }
  rig.Write("OUT\\TASK.TCF", ControlFile(0, 2, "5551234", specs));
  SentTask out;
  rig.RunClient([&](Client& c) {
    out.handle = c.CasWithPath(0x01, "C:\\OUT\\TASK.TCF").ax;
    EXPECT_GT(static_cast<int16_t>(out.handle), 0);
    c.Cas(0x80);
    testing::IdleFor(c.m, 60 * platform::kSecond);
    EXPECT_EQ(c.Handles(2), std::vector<uint16_t>{out.handle});
  });
  EXPECT_TRUE(rig.board->block_mode_asked);
  EXPECT_TRUE(rig.board->last_marked);
  out.blocks = rig.board->sent;
  if (!out.blocks.empty() && out.blocks.back() == PoolBlock{}) out.blocks.pop_back();
  out.log_header = rig.ReadBytes("FAX\\QUEUE\\" + HexDigits4(out.handle) + "0000.LOG");
  out.history = rig.Read("FAX\\HISTORY.TXT");
  return out;
}

struct Received {
  std::vector<uint16_t> recv_q, log_q;
  Bytes header;                      // the received event's control file (in the receive directory)
  std::vector<Bytes> records;        // its file records
  std::vector<Bytes> files;          // its files 1..n
  int16_t log_status = 0;
  std::string history;
};

// A receiving QSERVE answers a call that delivers `blocks`.
Received ReceiveBlocks(const std::vector<PoolBlock>& blocks) {
  TransferRig rig;
  EXPECT_EQ(rig.Install(), 0);
  rig.board->incoming.assign(blocks.begin(), blocks.end());
  rig.board->incoming.push_back({});  // the block the line went on to after the last
  Received out;
  rig.RunClient([&](Client& c) {
    rig.board->Ring();
    testing::IdleFor(c.m, 60 * platform::kSecond);
    out.recv_q = c.Handles(1);
    out.log_q = c.Handles(2);
  });
  out.history = rig.Read("FAX\\HISTORY.TXT");
  if (!out.log_q.empty()) {
    Bytes log = rig.ReadBytes(rig.Rel(kKindLog, out.log_q[0], 0));
    if (log.size() >= tcf::kHeaderSize) out.log_status = static_cast<int16_t>(records::GetU16(log, tcf::kStatus));
  }
  if (out.recv_q.empty()) return out;
  uint16_t h = out.recv_q[0];
  Bytes cf = rig.ReadBytes(rig.Rel(kKindReceive, h, 0));
  if (cf.size() < tcf::kHeaderSize) return out;
  out.header.assign(cf.begin(), cf.begin() + tcf::kHeaderSize);
  uint16_t count = records::GetU16(cf, tcf::kFileCount), at = records::GetU16(cf, tcf::kRecordOffset);
  for (uint16_t i = 0; i < count && at + (i + 1u) * tcf::kRecordSize <= cf.size(); ++i) {
    out.records.emplace_back(cf.begin() + at + i * tcf::kRecordSize, cf.begin() + at + (i + 1) * tcf::kRecordSize);
    out.files.push_back(rig.ReadBytes(rig.Rel(kKindReceive, h, static_cast<uint16_t>(i + 1))));
  }
  return out;
}

TEST(FileTransfer, ATaskSendsItsControlFileThenItsFilesAndTheFarEndFilesThem) {
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"EMPTY.DAT", {}}, {"ONE.DAT", Pattern(1, 1)}, {"ODD.DAT", Pattern(1500, 2)}, {"BIG.DAT", Pattern(65536, 3)}};
  SentTask sent = SendFiles(files);
  ASSERT_EQ(sent.blocks.size(), files.size() + 1);
  // The control file first, under its own name, with its size and bytes as they were.
  EXPECT_EQ(sent.blocks[0].name, "WOMBAT_NSF");
  EXPECT_EQ(sent.blocks[0].size, sent.blocks[0].bytes.size());
  ASSERT_GE(sent.blocks[0].bytes.size(), tcf::kHeaderSize + files.size() * tcf::kRecordSize);
  EXPECT_EQ(sent.blocks[0].bytes[tcf::kTransferType], 2);
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(sent.blocks[i + 1].name, files[i].first);
    EXPECT_EQ(sent.blocks[i + 1].size, files[i].second.size());
    EXPECT_TRUE(sent.blocks[i + 1].bytes == files[i].second) << files[i].first;
  }
  ASSERT_GE(sent.log_header.size(), tcf::kHeaderSize);
  EXPECT_EQ(records::GetU16(sent.log_header, tcf::kStatus), 0);
  EXPECT_EQ(records::GetU16(sent.log_header, tcf::kFilesDone), files.size());

  Received got = ReceiveBlocks(sent.blocks);
  ASSERT_EQ(got.recv_q.size(), 1u) << got.log_status;
  EXPECT_EQ(got.log_q, got.recv_q);
  EXPECT_EQ(got.header[tcf::kEventType], 1);
  EXPECT_EQ(got.header[tcf::kTransferType], 2);
  EXPECT_EQ(records::GetU16(got.header, tcf::kStatus), 0);
  EXPECT_EQ(records::GetU16(got.header, tcf::kFilesDone), files.size());
  ASSERT_EQ(got.files.size(), files.size());
  const Bytes& sender_cf = sent.blocks[0].bytes;
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_TRUE(got.files[i] == files[i].second) << files[i].first;
    EXPECT_EQ(records::GetText(got.records[i], tcf::kPath, tcf::kPathWidth), files[i].first);
    EXPECT_EQ(records::GetU32(got.records[i], tcf::kFileSize), files[i].second.size());
    // The sender's date and time of each file.
    size_t rec_at = records::GetU16(sender_cf, tcf::kRecordOffset) + i * tcf::kRecordSize;
    EXPECT_EQ(records::GetU32(got.records[i], tcf::kFileTime), records::GetU32(sender_cf, rec_at + tcf::kFileTime));
  }
  // The HISTORY.TXT lines of both sides count the files.
  EXPECT_NE(sent.history.find("Send,FTr  4 "), std::string::npos) << sent.history;
  EXPECT_NE(got.history.find("Recv,FTr  4 "), std::string::npos) << got.history;
}

// A sender's blocks as a hostile sender might make them, from a good task's.
TEST(FileTransfer, WhatAHostileSenderGets) {
  const std::vector<std::pair<std::string, Bytes>> files = {{"A.DAT", Pattern(300, 4)}, {"B.DAT", Pattern(2000, 5)}};
  const std::vector<PoolBlock> good = SendFiles(files).blocks;
  ASSERT_EQ(good.size(), 3u);
  auto with = [&](const std::function<void(std::vector<PoolBlock>&)>& change) {
    std::vector<PoolBlock> b = good;
    change(b);
    return b;
  };
  auto control = [](std::vector<PoolBlock>& b, const std::function<void(Bytes&)>& change) {
    change(b[0].bytes);
    b[0].size = static_cast<uint32_t>(b[0].bytes.size());
  };
  const size_t rec0 = records::GetU16(good[0].bytes, tcf::kRecordOffset);
  struct Case {
    const char* name;
    std::vector<PoolBlock> blocks;
    uint16_t status;              // of the logged event
    bool kept;                    // a received event in RECV.Q
    std::vector<std::string> names;  // the records' names when kept
  } cases[] = {
      {"unterminated names in the control file",
       with([&](auto& b) { control(b, [](Bytes& c) { std::fill_n(c.begin() + tcf::kSenderName, tcf::kNameWidth, 'S'); }); }),
       0xFD75, false, {}},
      {"a huge file count", with([&](auto& b) { control(b, [](Bytes& c) { records::PutU16(c, tcf::kFileCount, 30000); }); }),
       0xFD75, false, {}},
      {"the control file under another name", with([](auto& b) { b[0].name = "WOMBAT_NSX"; }), 0xFD75, false, {}},
      {"a file named ..\\X, CON and 64 bytes", with([&](auto& b) {
         b[1].name = "..\\X";
         b[2].name = "CON";
         control(b, [&](Bytes& c) {
           records::PutText(c, rec0 + tcf::kPath, tcf::kPathWidth, "..\\X");
           records::PutText(c, rec0 + tcf::kRecordSize + tcf::kPath, tcf::kPathWidth, "CON");
         });
       }),
       0, true, {"X", "_CON"}},
      {"a name of 64 bytes without its end", with([&](auto& b) { b[1].name = std::string(64, 'L'); }), 0xFFFA, true,
       {"LLLLLLLL", "B.DAT"}},
      {"an announced size that differs", with([](auto& b) { b[2].size = 1999; }), 0xFFFC, true, {"A.DAT", "B.DAT"}},
      {"fewer files than announced", with([](auto& b) { b.pop_back(); }), 0xFD7C, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Received got = ReceiveBlocks(c.blocks);
    ASSERT_EQ(got.log_q.size(), 1u);
    EXPECT_EQ(static_cast<uint16_t>(got.log_status), c.status);
    EXPECT_EQ(got.recv_q.size(), c.kept ? 1u : 0u);
    if (!c.kept) continue;
    ASSERT_EQ(got.records.size(), c.names.size());
    for (size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(records::GetText(got.records[i], tcf::kPath, tcf::kPathWidth), c.names[i]);
      EXPECT_TRUE(got.files[i] == files[i].second);
    }
  }
}

TEST(SafeDosName, PlainEightThreeNamesOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"REPORT.TXT", "REPORT.TXT"}, {"c:\\dos\\x.txt", "X.TXT"}, {"..\\..\\AUTOEXEC.BAT", "AUTOEXEC.BAT"},
      {"a/b/longfilename.text", "LONGFILE.TEX"}, {"CON", "_CON"}, {"lpt1.txt", "_LPT1.TXT"}, {"COM9", "_COM9"},
      {"NUL.", "_NUL"}, {"", "FILE"}, {"...", "FILE"}, {"a b*?.<>", "AB"}, {"COM10", "COM10"},
  };
  for (const Case& c : cases) EXPECT_EQ(SafeDosName(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace manager
