// The host serial-port emulation seen from the host: speed indexes, the modem-control and
// modem-status lines, the escape sequence's guard times, no byte lost while the modem part
// reads nothing, and the host-interface interrupt's chaining.
#include "firmware/kernel/host_port.h"

#include <gtest/gtest.h>

#include "firmware/kernel/data_path_testing.h"
#include "platform/board/board.h"

namespace firmware::kernel {
namespace {

namespace pb = platform::board;
using platform::kMillisecond;
using platform::kSecond;

TEST(HostPort, SpeedIndexOfEveryDivisor) {
  struct Case {
    uint16_t divisor;
    uint8_t option, index;
  };
  const Case cases[] = {{3, 0, 0},  {6, 0, 1},   {12, 0, 2},  {16, 0, 3},    {24, 0, 4},
                        {48, 0, 5}, {96, 0, 6},  {384, 0, 8}, {2, 0, 11},    {1, 0, 13},
                        {7, 0, 12}, {0, 0, 12},  {192, 0, 12}, {12, 0x30, 13}, {12, 0x2F, 2}};
  DataRig rig;
  rig.Start();
  rig.Run([&] {
    for (const Case& c : cases) {
      rig.a.board.host().HostSetDivisor(c.divisor);
      int got = -1;
      rig.OnBoard(rig.a, [&](Kernel& k) {
        k.data.port.option = c.option;
        got = HostPortSpeed(k);
      });
      EXPECT_EQ(got, c.index) << "divisor " << c.divisor << " option " << int(c.option);
    }
  });
}

TEST(HostPort, ModemControlAndStatusLines) {
  DataRig rig;
  rig.Start();
  rig.Run([&] {
    pb::HostInterface& h = rig.a.board.host();
    struct Case {
      uint8_t mcr;
      int dtr, rts;
    };
    for (Case c : {Case{0, 0, 0}, Case{pb::kMcrDtr, 1, 0}, Case{pb::kMcrRts, 0, 1},
                   Case{pb::kMcrDtr | pb::kMcrRts, 1, 1}}) {
      h.HostSetMcr(c.mcr);
      int dtr = -1, rts = -1;
      rig.OnBoard(rig.a, [&](Kernel& k) {
        dtr = HostMcrTest(k, pb::kMcrDtr);
        rts = HostMcrTest(k, pb::kMcrRts);
      });
      EXPECT_EQ(dtr, c.dtr);
      EXPECT_EQ(rts, c.rts);
    }
    rig.OnBoard(rig.a, [](Kernel& k) { HostMsrSet(k, 1, pb::kMsrDcd | pb::kMsrDsr); });
    EXPECT_EQ(h.board_msr(), pb::kMsrCts | pb::kMsrDsr | pb::kMsrDcd);
    rig.OnBoard(rig.a, [](Kernel& k) { HostMsrSet(k, 0, pb::kMsrCts | pb::kMsrDcd); });
    EXPECT_EQ(h.board_msr(), pb::kMsrDsr);
  });
}

// Host bytes on virtual time: each after its pause; then the escape flag is counted.
struct EscapeCase {
  const char* name;
  uint8_t guard, escape;
  std::vector<std::pair<int, char>> bytes;  // pause before it (ms), byte
  int seen;
};

TEST(HostPort, EscapeSequenceGuardTimes) {
  const EscapeCase cases[] = {
      {"plus plus plus", 50, '+', {{0, 'a'}, {1100, '+'}, {100, '+'}, {100, '+'}}, 1},
      {"pluses too far apart", 50, '+', {{0, 'a'}, {1100, '+'}, {1200, '+'}, {1200, '+'}}, 0},
      {"four pluses", 50, '+', {{0, 'a'}, {1100, '+'}, {100, '+'}, {100, '+'}, {100, '+'}}, 0},
      {"another character among them", 50, '+', {{0, 'a'}, {1100, '+'}, {100, 'b'}, {100, '+'}, {100, '+'}}, 0},
      {"short second silence", 50, '+', {{0, 'a'}, {1100, '+'}, {100, '+'}, {100, '+'}, {500, 'c'}}, 0},
      {"a different escape character", 50, '*', {{0, 'a'}, {1100, '+'}, {100, '+'}, {100, '+'}}, 0},
      {"no silence before", 50, '+', {{0, 'a'}, {100, '+'}, {100, '+'}, {100, '+'}}, 0},
      {"guard time 0 ignores timing", 0, '+', {{0, 'a'}, {10, '+'}, {10, '+'}, {10, '+'}, {10, 'x'}}, 1},
  };
  for (const EscapeCase& c : cases) {
    DataRig rig;
    rig.Start();
    int seen = 0;
    rig.a.modem.step = [&seen](Kernel& k) {
      if (k.modem.escape_seen) ++seen;
      k.modem.escape_seen = 0;
    };
    rig.Run([&] {
      rig.OnBoard(rig.a, [&](Kernel& k) {
        DtePortOpen(k, 0, 0, 0, 0, 0, 0x11, 0x13, 0, 0x11, 0x13, 0, c.escape, c.guard, 255);
        HostPortDataMode(k);
      });
      for (auto [pause, b] : c.bytes) {
        rig.Idle(static_cast<platform::VirtualTime>(pause) * kMillisecond);
        rig.a.board.host().HostWrite(static_cast<uint8_t>(b));
      }
      rig.Idle(2500 * kMillisecond);
    });
    EXPECT_EQ(seen, c.seen) << c.name;
  }
}

// The host writes more than the queue holds while the modem part reads nothing; once it reads,
// every byte arrives once, in order, and the queue never went past its size.
TEST(HostPort, NothingLostWhileTheModemReadsNothing) {
  struct Case {
    uint8_t flow;
    TestHost::Flow host;
    size_t bytes;
  };
  for (Case c : {Case{3, TestHost::Flow::kCts, 1000}, Case{2, TestHost::Flow::kCts, 1500},
                 Case{1, TestHost::Flow::kXonXoff, 1500}, Case{0, TestHost::Flow::kNone, 1500}}) {
    DataRig rig;
    rig.Start();
    Bytes data(c.bytes);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0x20 + i % 90);
    rig.a.host.flow = c.host;
    bool reading = false;
    Bytes got;
    uint16_t most = 0;
    rig.a.modem.step = [&](Kernel& k) {
      most = std::max(most, DteRxCount(k));
      while (reading && DteRxCount(k)) got.push_back(DteRxGet(k));
    };
    rig.Run([&] {
      rig.OnBoard(rig.a, [&](Kernel& k) { DteDataMode(k, c.flow); });
      rig.a.host.to_send = data;
      rig.Idle(2 * kSecond);
      EXPECT_LT(rig.a.host.sent, data.size()) << "flow " << int(c.flow);
      reading = true;
      EXPECT_TRUE(rig.IdleUntil([&] { return got.size() >= data.size(); }, 5 * kSecond));
      rig.Idle(100 * kMillisecond);
    });
    EXPECT_EQ(got, data) << "flow " << int(c.flow);
    EXPECT_LE(most, kDteQueueSize - 1);
  }
}

TEST(HostPort, CommandModeBytesReachTheRingAndAnswersComeBack) {
  DataRig rig;
  rig.Start();
  Bytes typed;
  rig.a.modem.step = [&](Kernel& k) {
    while (CmdRxCount(k)) {
      uint8_t b = CmdRxGet(k);
      typed.push_back(b);
      if (b == '\r')
        for (char c : std::string("\r\nOK\r\n")) CmdTxPut(k, static_cast<uint8_t>(c));
    }
  };
  rig.Run([&] {
    rig.a.host.to_send = {'A', 'T', '\r'};
    rig.Idle(200 * kMillisecond);
  });
  EXPECT_EQ(typed, (Bytes{'A', 'T', '\r'}));
  EXPECT_EQ(rig.a.host.received, (Bytes{'\r', '\n', 'O', 'K', '\r', '\n'}));
}

// An INT0 without a serial event passes on with every register as it came; one with both the
// host's write and its read serves the written byte first.
TEST(HostPort, InterruptChainsAndOrder) {
  DataRig rig;
  rig.Start();
  rig.Run([&] {
    Regs seen, sent;
    sent.ax = 0x1234, sent.bx = 0x5678, sent.cx = 0x9ABC, sent.dx = 0xDEF0, sent.si = 0x1111,
    sent.di = 0x2222, sent.es = 0x3333;
    bool reached = false;
    rig.OnBoard(rig.a, [&](Kernel& k) {
      k.cpu.SetVector(pb::kVecInt0, k.cpu.AllocThunk(k.thunks, [&](Regs& r) {
        seen = r;
        reached = true;
      }, "probe"));
      HostIrqHook(k);
      Regs r = sent;
      k.cpu.Int(pb::kVecInt0, r);
    });
    EXPECT_TRUE(reached);
    EXPECT_EQ(seen.ax, sent.ax);
    EXPECT_EQ(seen.bx, sent.bx);
    EXPECT_EQ(seen.cx, sent.cx);
    EXPECT_EQ(seen.dx, sent.dx);
    EXPECT_EQ(seen.si, sent.si);
    EXPECT_EQ(seen.di, sent.di);
    EXPECT_EQ(seen.es, sent.es);

    // Both events at once: the ring has the host's byte before the next answer byte leaves.
    std::vector<std::string> order;
    pb::HostInterface& h = rig.a.board.host();
    rig.a.host.reading = false;
    rig.OnBoard(rig.a, [&](Kernel& k) {
      k.cpu.Cli();
      h.HostSetFifo(false);  // one byte at a time toward the host
      CmdTxPut(k, 'x');
      CmdTxPut(k, 'y');
      uint8_t b = 0;
      h.HostRead(b);  // the host takes 'x': a read event
      h.HostWrite('W');
      k.cpu.Sti();
      k.cpu.Yield();
      order.push_back(k.data.port.cmd_rx.count == 1 ? "written taken" : "written waiting");
      order.push_back(h.HostRead(b) && b == 'y' ? "next offered" : "nothing offered");
    });
    EXPECT_EQ(order, (std::vector<std::string>{"written taken", "next offered"}));
  });
}

}  // namespace
}  // namespace firmware::kernel
