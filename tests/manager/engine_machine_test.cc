// QSERVE's event engine on a simulated PC: a CAS client submits tasks, the engine runs them in
// the background against a scripted board (a table of line states per status poll and the
// messages a board posts), and the state sequence is read from an INT 68h trace service.
#include <gtest/gtest.h>

#include <deque>

#include "manager/board_channel.h"
#include "manager/engine.h"
#include "manager/page_test_support.h"
#include "tests/manager/qserve_rig.h"
#include "manager/received_pages.h"

namespace manager {
namespace {

namespace tcf = records::tcf;
using testing::Bytes;
using testing::Client;
using testing::ControlFile;
using testing::QserveRig;

// One step of the call as the board shows it: flags and phase, for `polls` status polls.
struct LineStep {
  uint8_t flags, phase;
  int polls;
};

class ScriptBoard : public BoardChannel {
 public:
  explicit ScriptBoard(Machine& m) : m_(m) {}
  std::vector<uint8_t> commands;
  Bytes written;                 // what command 56 delivered
  std::vector<LineStep> call;    // after each originate
  std::vector<uint8_t> results;  // posted after each originate, 0 = none (the call runs)
  int originates = 0;
  bool last_marked = false;
  Bytes incoming;  // page rows a caller sends, read with command 57
  size_t delivered = 0;
  bool receiving = false;
  // A call comes in: the line event, then the call's steps.
  void Ring() {
    receiving = true;
    step_ = 0;
    polls_ = 0;
    Post({4, 0, 0xFD, 0xFF});
  }
  bool stop_answering = false;
  void Post(Bytes msg) {
    posted_.push_back(std::move(msg));
    Regs r;
    r.ax = 0xCB80;
    m_.Int(0x2F, r);
  }

  uint16_t Command(uint8_t command, std::span<const uint8_t> payload, std::span<uint8_t> reply) override {
    std::fill(reply.begin(), reply.end(), uint8_t{0});
    if (stop_answering) return kCasBoard;
    commands.push_back(command);
    switch (command) {
      case CMD_GET_STATUS: {
        LineStep s = Current();
        if (reply.size() >= 4) {
          reply[0] = s.flags;
          reply[1] = s.phase;
          reply[2] = 60;
          reply[3] = 0;
        }
        if ((originates || receiving) && step_ < call.size()) {
          // The connected step lasts until the last block is marked or all was read.
          bool hold = step_ + 2 == call.size();
          bool done = receiving ? delivered == incoming.size() : last_marked;
          ++polls_;
          if (hold ? done && polls_ >= 3 : polls_ >= call[step_].polls) {
            ++step_;
            polls_ = 0;
          }
        }
        break;
      }
      case CMD_ORIGINATE: {
        ++originates;
        step_ = 0;
        polls_ = 0;
        uint8_t r = results.empty() ? 0 : results[std::min<size_t>(originates - 1, results.size() - 1)];
        if (r) {
          step_ = call.size();
          Post({6, 0, 0xFE, 0xFF, r, 0});
        }
        break;
      }
      case CMD_WRITE_DATA: {
        FarPtr from{static_cast<uint16_t>(payload[2] | payload[3] << 8), static_cast<uint16_t>(payload[0] | payload[1] << 8)};
        uint16_t n = static_cast<uint16_t>(payload[4] | payload[5] << 8);
        Bytes b(n);
        m_.mem().Read(from, b);
        written.insert(written.end(), b.begin(), b.end());
        reply[0] = static_cast<uint8_t>(n);
        reply[1] = static_cast<uint8_t>(n >> 8);
        break;
      }
      case CMD_READ_DATA: {
        FarPtr to{static_cast<uint16_t>(payload[2] | payload[3] << 8), static_cast<uint16_t>(payload[0] | payload[1] << 8)};
        size_t n = std::min<size_t>({static_cast<size_t>(payload[4] | payload[5] << 8), incoming.size() - delivered, 1000});
        m_.mem().Write(to, std::span<const uint8_t>(incoming).subspan(delivered, n));
        delivered += n;
        reply[0] = static_cast<uint8_t>(n);
        reply[1] = static_cast<uint8_t>(n >> 8);
        break;
      }
      case CMD_GET_EVENT:
        if (!posted_.empty()) {
          std::copy(posted_.front().begin(), posted_.front().end(), reply.begin());
          posted_.pop_front();
        }
        break;
      case CMD_MARK_LAST_BLOCK: last_marked = true; break;
      default: break;
    }
    return 0;
  }

 private:
  LineStep Current() const {
    if ((originates == 0 && !receiving) || step_ >= call.size()) return {0x40, 0, 0};
    return call[step_];
  }
  Machine& m_;
  size_t step_ = 0;
  int polls_ = 0;
  std::deque<Bytes> posted_;
};

// A call that is answered and carries the pages until the last block, then hangs up.
std::vector<LineStep> AnsweredCall() {
  return {{0xC0, 1, 3}, {0xC0, 2, 2}, {0xC0, 3, 0}, {0x40, 0, 1}};
}

struct EngineRig : QserveRig {
  ScriptBoard* board = nullptr;
  std::vector<uint16_t> states;
  std::vector<Bytes> early;  // posted before QSERVE is there to be woken
  explicit EngineRig(uint8_t retries = 0) {
    records::ManagerConfig cfg = records::DefaultManagerConfig();
    cfg.HistoryFile = 1;
    cfg.DialRetries = retries;
    cfg.KeepNameRule = 0;
    cfg.AutoAnswer = 1;
    WriteConfig(cfg);
    pc->RegisterProgram(QserveProgram([this](Qserve& q) { resident = &q; }, [this]() -> std::unique_ptr<BoardChannel> {
      auto b = std::make_unique<ScriptBoard>(pc->machine());
      board = b.get();
      for (const Bytes& msg : early) b->Post(msg);
      return b;
    }));
  }
  // The trace service: records the state word after every step.
  void TraceStates(Client& c) {
    Machine& m = c.m;
    FarPtr at = m.InstallThunk(FarPtr{static_cast<uint16_t>(c.p.image_segment() + 0x180), 0},
                               [this, &m](Regs& r) { states.push_back(m.mem().Read16(FarPtr{r.dx, r.bx})); }, "trace");
    m.SetVector(0x68, at);
    c.Cas(0x81);
  }
  // Consecutive repeats collapsed.
  std::vector<uint16_t> Sequence() const {
    std::vector<uint16_t> s;
    for (uint16_t v : states)
      if (s.empty() || s.back() != v) s.push_back(v);
    return s;
  }
};

std::string LogHeader(EngineRig& rig, uint16_t handle) {
  return rig.Read("FAX\\QUEUE\\" + HexDigits4(handle) + "0000.LOG");
}

TEST(Engine, SendsATaskAndLogsIt) {
  EngineRig rig;
  ASSERT_EQ(rig.Install(), 0);
  rig.Write("DOCS\\TWO.TXT", testing::TextLines(100));
  Bytes task = ControlFile(0, 0, "5551234", {{"C:\\DOCS\\TWO.TXT"}, {"C:\\DOCS\\LOGO.PCX"}}, "Hello there");
  rig.Write("OUT\\TASK.TCF", task);
  rig.board->call = AnsweredCall();
  uint16_t handle = 0;
  rig.RunClient([&](Client& c) {
    rig.TraceStates(c);
    handle = c.CasWithPath(0x01, "C:\\OUT\\TASK.TCF").ax;
    ASSERT_GT(static_cast<int16_t>(handle), 0);
    c.Cas(0x80);
    testing::IdleFor(c.m, 60 * platform::kSecond);
    EXPECT_TRUE(c.Handles(0).empty());
    EXPECT_EQ(c.Handles(2), std::vector<uint16_t>{handle}) << ::testing::PrintToString(rig.Sequence()) << " state " << rig.resident->engine.state << " cmds " << ::testing::PrintToString(rig.board->commands);
  });
  EXPECT_EQ(rig.board->originates, 1);
  EXPECT_TRUE(rig.board->last_marked);
  std::string log = LogHeader(rig, handle);
  ASSERT_GE(log.size(), tcf::kHeaderSize);
  Bytes hd(log.begin(), log.end());
  EXPECT_EQ(static_cast<int16_t>(records::GetU16(hd, tcf::kStatus)), 0);
  EXPECT_EQ(records::GetU32(hd, tcf::kPagesDone), 4u);  // cover, two text pages, the PCX
  EXPECT_EQ(records::GetU16(hd, tcf::kFilesDone), 2);
  // Every row the board got is a whole 216-byte row.
  testing::MemoryPageFile f;
  ReceivedFax rx;
  rx.DcxStart(f);
  rx.PageStart(f);
  ASSERT_EQ(rx.RowSplitWrite(f, rig.board->written), 0);
  EXPECT_TRUE(rx.kept.empty());
  EXPECT_GT(rx.page_rows, 3000u);
  // Start, the cover (2, fed and ended), the text file's pages (4, 26 the header line, 5, 10),
  // the PCX, the dial once all is queued, the end of the send, completion and recovery.
  std::vector<uint16_t> want = {1, 2, 5, 10, 11, 3, 4, 26, 5, 10, 4, 26, 5, 10, 11, 3, 4, 26, 5, 10, 11, 3, 7};
  std::vector<uint16_t> seq = rig.Sequence();
  ASSERT_GE(seq.size(), want.size());
  EXPECT_EQ(std::vector<uint16_t>(seq.begin(), seq.begin() + static_cast<long>(want.size())), want);
  EXPECT_EQ(std::vector<uint16_t>(seq.end() - 5, seq.end()), (std::vector<uint16_t>{13, 28, 29, 30, 0}))
      << ::testing::PrintToString(seq);
  std::string history = rig.Read("FAX\\HISTORY.TXT");
  EXPECT_NE(history.find("5551234"), std::string::npos) << history;
}

TEST(Engine, BusyNumbersAreRetriedAsConfigured) {
  EngineRig rig(2);
  ASSERT_EQ(rig.Install(), 0);
  rig.Write("OUT\\TASK.TCF", ControlFile(0, 0, "5551234", {{"C:\\DOCS\\LOGO.PCX"}}));
  rig.board->call = AnsweredCall();
  rig.board->results = {12};
  uint16_t handle = 0;
  rig.RunClient([&](Client& c) {
    handle = c.CasWithPath(0x01, "C:\\OUT\\TASK.TCF").ax;
    ASSERT_GT(static_cast<int16_t>(handle), 0);
    c.Cas(0x80);
    testing::IdleFor(c.m, 5 * 60 * platform::kSecond);
    EXPECT_TRUE(c.Handles(0).empty());
    EXPECT_EQ(c.Handles(2).size(), 1u);
    if (!c.Handles(2).empty()) handle = c.Handles(2)[0];
  });
  EXPECT_EQ(rig.board->originates, 3);  // 1 + retries
  Bytes hd;
  std::string log = LogHeader(rig, handle);
  hd.assign(log.begin(), log.end());
  ASSERT_GE(hd.size(), tcf::kHeaderSize);
  EXPECT_EQ(records::GetU16(hd, tcf::kStatus), 0xFC00 - 12);
  EXPECT_EQ(hd[tcf::kRetryCount], 2);
}

TEST(Engine, AbortDuringAPageLogsStatusFiveAndTheNextTaskGoesOut) {
  EngineRig rig;
  ASSERT_EQ(rig.Install(), 0);
  rig.Write("DOCS\\LONG.TXT", testing::TextLines(600));
  rig.Write("OUT\\A.TCF", ControlFile(0, 0, "5551234", {{"C:\\DOCS\\LONG.TXT"}}));
  rig.Write("OUT\\B.TCF", ControlFile(0, 0, "5559876", {{"C:\\DOCS\\LOGO.PCX"}}));
  rig.board->call = AnsweredCall();
  uint16_t a = 0, b = 0;
  rig.RunClient([&](Client& c) {
    a = c.CasWithPath(0x01, "C:\\OUT\\A.TCF").ax;
    c.Cas(0x80);
    testing::IdleFor(c.m, 3 * platform::kSecond);
    Regs r = c.Cas(0x02);
    EXPECT_EQ(r.ax, a);
    b = c.CasWithPath(0x01, "C:\\OUT\\B.TCF").ax;
    testing::IdleFor(c.m, 60 * platform::kSecond);
    EXPECT_TRUE(c.Handles(0).empty());
  });
  Bytes ha, hb;
  std::string la = LogHeader(rig, a), lb = LogHeader(rig, b);
  ha.assign(la.begin(), la.end());
  hb.assign(lb.begin(), lb.end());
  ASSERT_GE(ha.size(), tcf::kHeaderSize);
  ASSERT_GE(hb.size(), tcf::kHeaderSize);
  EXPECT_EQ(records::GetU16(ha, tcf::kStatus), 5);
  EXPECT_EQ(records::GetU16(hb, tcf::kStatus), 0);
}

TEST(Engine, BadInputsEndTheEventWithACode) {
  struct Case {
    const char* name;
    Bytes file;
    bool deleted;
    uint16_t status;
  } cases[] = {
      {"a PCX that lies about its size", [] { Bytes b = testing::PcxImage(); records::PutU16(b, 10, 3000); return b; }(), false, 0xFD7E},
      {"a DCX with a bad offset table", [] { Bytes b(4 + 4096 + 10, 0); records::PutU32(b, 0, 987654321); records::PutU32(b, 4, 900000); return b; }(), false, 0xFD7E},
      {"a file deleted between submit and send", testing::PcxImage(), true, 0xFD00 - 2},
  };
  for (const Case& c : cases) {
    EngineRig rig;
    ASSERT_EQ(rig.Install(), 0);
    rig.Write("DOCS\\IN.DAT", testing::PcxImage());
    rig.Write("OUT\\A.TCF", ControlFile(0, 0, "5551234", {{"C:\\DOCS\\IN.DAT"}}));
    rig.Write("OUT\\B.TCF", ControlFile(0, 0, "5559876", {{"C:\\DOCS\\LOGO.PCX"}}));
    rig.board->call = AnsweredCall();
    uint16_t a = 0, b = 0;
    rig.RunClient([&](Client& cl) {
      a = cl.CasWithPath(0x01, "C:\\OUT\\A.TCF").ax;
      b = cl.CasWithPath(0x01, "C:\\OUT\\B.TCF").ax;
      if (c.deleted) std::filesystem::remove(rig.Host("DOCS\\IN.DAT"));
      else rig.Write("DOCS\\IN.DAT", c.file);  // replaced behind the submit check's back
      cl.Cas(0x80);
      testing::IdleFor(cl.m, 90 * platform::kSecond);
      EXPECT_TRUE(cl.Handles(0).empty()) << c.name;
    });
    std::string la = LogHeader(rig, a), lb = LogHeader(rig, b);
    ASSERT_GE(la.size(), tcf::kHeaderSize) << c.name;
    ASSERT_GE(lb.size(), tcf::kHeaderSize) << c.name;
    EXPECT_EQ(records::GetU16(Bytes(la.begin(), la.end()), tcf::kStatus), c.status) << c.name;
    EXPECT_EQ(records::GetU16(Bytes(lb.begin(), lb.end()), tcf::kStatus), 0) << c.name;
  }
}

TEST(Engine, AnsweredCallIsFiledAsADcxUnderRecvQ) {
  EngineRig rig;
  ASSERT_EQ(rig.Install(), 0);
  rig.board->call = {{0x80, 1, 3}, {0x80, 4, 0}, {0x40, 0, 1}};
  for (int r = 0; r < 120; ++r) {
    Bytes row(216, 0xFF);
    row[r % 216] = 0;
    CodeLine(row, row.size(), rig.board->incoming);
  }
  std::vector<uint16_t> received;
  rig.RunClient([&](Client& c) {
    rig.TraceStates(c);
    rig.board->Ring();
    testing::IdleFor(c.m, 30 * platform::kSecond);
    received = c.Handles(1);
  });
  ASSERT_EQ(received.size(), 1u) << ::testing::PrintToString(rig.Sequence());
  std::string dcx = rig.Read(EventFilePath(*rig.resident, kKindReceive, received[0], 1).substr(3));
  ASSERT_GT(dcx.size(), 4u + 4096u);
  Bytes hd;
  std::string log = rig.Read(EventFilePath(*rig.resident, kKindReceive, received[0], 0).substr(3));
  hd.assign(log.begin(), log.end());
  ASSERT_GE(hd.size(), tcf::kHeaderSize);
  EXPECT_EQ(records::GetU32(hd, tcf::kPagesDone), 1u);
  EXPECT_EQ(hd[tcf::kEventType], 1);
  EXPECT_EQ(records::GetU16(hd, tcf::kStatus), 0);
  if (testing::HaveTool("identify")) {
    testing::ToolDir d;
    d.Write("in.dcx", Bytes(dcx.begin(), dcx.end()));
    ASSERT_EQ(d.Run("identify -format '%w %h\\n' " + d.File("in.dcx") + " > " + d.File("id.txt") + " 2>/dev/null"), 0);
    EXPECT_EQ(d.Read("id.txt"), "1728 200\n");  // fine rows, padded to 200
  }
  // Start, dial (answering on), the wait for phase 4, the page, its reading and the end.
  std::vector<uint16_t> seq = rig.Sequence();
  std::vector<uint16_t> want = {12, 14, 15, 16, 20, 17, 25, 19, 24, 28, 29, 30, 0};
  EXPECT_EQ(seq, want);
}

// A message the board posted before QSERVE was installed woke nobody; it must not make the
// ring's wake fetch it in place of the line event.
TEST(Engine, AMessageFromBeforeTheInstallDoesNotHideTheRing) {
  EngineRig rig;
  rig.early = {{6, 0, 0xFE, 0xFF, 10, 0}, {4, 0, 0xFC, 0xFF}};
  ASSERT_EQ(rig.Install(), 0);
  // The board rings with the line idle until it answers: only the line event tells.
  rig.board->call = {{0x40, 0, 3}, {0x80, 4, 0}, {0x40, 0, 1}};
  Bytes row(216, 0x00);
  for (int r = 0; r < 10; ++r) CodeLine(row, row.size(), rig.board->incoming);
  std::vector<uint16_t> received;
  rig.RunClient([&](Client& c) {
    rig.board->Ring();
    testing::IdleFor(c.m, 30 * platform::kSecond);
    received = c.Handles(1);
  });
  EXPECT_EQ(received.size(), 1u);
}

TEST(Engine, APolledSendWaitsForItsCallerAndGoesOut) {
  EngineRig rig;
  ASSERT_EQ(rig.Install(), 0);
  rig.Write("OUT\\POLL.TCF", ControlFile(2, 0, "", {{"C:\\DOCS\\LOGO.PCX"}}));
  uint16_t handle = 0;
  uint16_t waiting = 0;
  rig.RunClient([&](Client& c) {
    rig.TraceStates(c);
    handle = c.CasWithPath(0x01, "C:\\OUT\\POLL.TCF").ax;
    ASSERT_GT(static_cast<int16_t>(handle), 0);
    c.Cas(0x80);
    testing::IdleFor(c.m, 10 * platform::kSecond);
    waiting = rig.resident->engine.state;
    // A caller polls: the board shows the call answered until the page has gone.
    rig.board->call = {{0xC0, 3, 0}, {0x40, 0, 1}};
    rig.board->receiving = true;
    testing::IdleFor(c.m, 30 * platform::kSecond);
    EXPECT_TRUE(c.Handles(0).empty());
  });
  EXPECT_EQ(waiting, 8);
  EXPECT_EQ(rig.board->originates, 0);  // nothing is dialled
  std::string log = LogHeader(rig, handle);
  ASSERT_GE(log.size(), tcf::kHeaderSize) << ::testing::PrintToString(rig.Sequence());
  Bytes hd(log.begin(), log.end());
  EXPECT_EQ(records::GetU16(hd, tcf::kStatus), 0);
  EXPECT_EQ(records::GetU32(hd, tcf::kPagesDone), 1u);
}

// Cancelling (CAS 08h) a polled send that waits for its caller ends the wait: the board is
// reset, the engine is idle again, nothing is logged, and the next task goes out.
TEST(Engine, CancellingAWaitingPolledSendEndsTheWait) {
  EngineRig rig;
  ASSERT_EQ(rig.Install(), 0);
  rig.Write("OUT\\POLL.TCF", ControlFile(2, 0, "", {{"C:\\DOCS\\LOGO.PCX"}}));
  rig.Write("OUT\\B.TCF", ControlFile(0, 0, "5559876", {{"C:\\DOCS\\LOGO.PCX"}}));
  rig.board->call = AnsweredCall();
  uint16_t b = 0, waiting = 0, cancelled = 1, after = 1;
  rig.RunClient([&](Client& c) {
    uint16_t poll = c.CasWithPath(0x01, "C:\\OUT\\POLL.TCF").ax;
    ASSERT_GT(static_cast<int16_t>(poll), 0);
    c.Cas(0x80);
    testing::IdleFor(c.m, 10 * platform::kSecond);
    waiting = rig.resident->engine.state;
    Regs r;
    r.bx = poll;
    cancelled = c.Cas(0x08, r).ax;
    testing::IdleFor(c.m, 5 * platform::kSecond);
    after = rig.resident->engine.state;
    EXPECT_TRUE(c.Handles(0).empty());
    EXPECT_TRUE(c.Handles(2).empty());
    b = c.CasWithPath(0x01, "C:\\OUT\\B.TCF").ax;
    testing::IdleFor(c.m, 60 * platform::kSecond);
    EXPECT_EQ(c.Handles(2), std::vector<uint16_t>{b});
  });
  EXPECT_EQ(waiting, 8);
  EXPECT_EQ(cancelled, 0);
  EXPECT_EQ(after, 0);
  EXPECT_EQ(rig.board->originates, 1);
}

TEST(Engine, AFailedBoardIsRecoveredTenTimesThenParkedUntilAWake) {
  EngineRig rig;
  ASSERT_EQ(rig.Install(), 0);
  rig.RunClient([&](Client& c) {
    rig.TraceStates(c);
    rig.board->stop_answering = true;
    c.Cas(0x80);
    testing::IdleFor(c.m, 120 * platform::kSecond);
    EXPECT_EQ(rig.resident->engine.state, 31);
    rig.board->stop_answering = false;
    c.Cas(0x80);
    testing::IdleFor(c.m, 10 * platform::kSecond);
    EXPECT_EQ(rig.resident->engine.state, 0);
  });
  std::vector<uint16_t> seq = rig.Sequence();
  EXPECT_NE(std::find(seq.begin(), seq.end(), 31), seq.end()) << ::testing::PrintToString(seq);
}

}  // namespace
}  // namespace manager
