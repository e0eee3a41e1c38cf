// Normal buffered mode between two boards: data both ways at once from fast hosts, flow
// control toward the remote with the flow characters' parity bit, breaks of the three types
// at their ring positions and with their lengths, and a restart that keeps what came in.
#include <gtest/gtest.h>

#include "firmware/kernel/data_path_testing.h"
#include "platform/board/board.h"

namespace firmware::kernel {
namespace {

namespace pb = platform::board;
using platform::kMillisecond;
using platform::kSecond;

constexpr uint8_t kV22bis = 0x84, kV21 = 0xA0;
// Rate codes, not bit rates; the hold test below shifts one into the upper half of the framer's
// format byte, where 5 becomes 0x50.
constexpr uint8_t kRate2400 = 5, kRate300 = 0;

// Repeats every 251 bytes, which does not divide the 512-byte line ring: losing or repeating a
// whole ring shifts the pattern by 10 places and so shows in the comparison. Flipping 0x40 turns
// 0x11 into 0x51 and 0x93 into 0xD3.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = static_cast<uint8_t>((i * 7 + seed) % 251);
    if ((c & 0x7F) == 0x11 || (c & 0x7F) == 0x13) c ^= 0x40;  // the host's flow characters
    b[i] = c;
  }
  return b;
}

// Highest fill seen in each of a board's four queues. It is sampled from the modem step, so a peak
// that comes and goes between two steps is not recorded.
struct Peak {
  uint16_t dte_rx = 0, dte_tx = 0, line_rx = 0, line_tx = 0;
  void Note(Kernel& k) {
    dte_rx = std::max(dte_rx, k.data.port.dte_rx.count);
    dte_tx = std::max(dte_tx, k.data.port.dte_tx.count);
    line_rx = std::max(line_rx, k.data.normal.rx.count);
    line_tx = std::max(line_tx, k.data.normal.tx.count);
  }
};

// `flow` is what the board is told through `DteDataMode`, and `host` is how the simulated host
// behaves; the two have to agree within a case.
struct FlowCase {
  const char* name;
  uint8_t code, rate, flow;
  TestHost::Flow host;
  size_t bytes;
};

TEST(NormalMode, BothWaysAtOnceArriveWholeAndInOrder) {
  const FlowCase cases[] = {
      {"V.22bis soft-async, RTS/CTS", kV22bis, kRate2400, 3, TestHost::Flow::kCts, 200 * 1024},
      {"V.22bis soft-async, XON/XOFF", kV22bis, kRate2400, 1, TestHost::Flow::kXonXoff, 200 * 1024},
      {"V.21 pump-async, RTS/CTS", kV21, kRate300, 3, TestHost::Flow::kCts, 20 * 1024},
      {"V.21 pump-async, XON/XOFF", kV21, kRate300, 1, TestHost::Flow::kXonXoff, 20 * 1024},
  };
  for (const FlowCase& c : cases) {
    DataRig rig;
    rig.Start();
    Bytes to_b = Pattern(c.bytes, 1), to_a = Pattern(c.bytes, 2);
    // The local `pb` hides the namespace alias of the same name for the rest of this loop body.
    Peak pa, pb;
    rig.a.modem.step = [&](Kernel& k) {
      NormalPump(k);
      pa.Note(k);
    };
    rig.b.modem.step = [&](Kernel& k) {
      NormalPump(k);
      pb.Note(k);
    };
    rig.Run([&] {
      for (DataBoard* d : {&rig.a, &rig.b}) {
        d->host.flow = c.host;
        rig.OnBoard(*d, [&](Kernel& k) {
          DteDataMode(k, c.flow);
          NormalConnect(k, c.code, c.rate);
        });
      }
      // The hosts get their data only after both boards have been switched to data mode and
      // connected.
      rig.a.host.to_send = to_b;
      rig.b.host.to_send = to_a;
      // Ten bits per character at line speed, plus half as much again. For 200 * 1024 bytes at
      // 2400 bit/s that is about 853 seconds of line time and a limit of 1280.
      platform::VirtualTime limit = c.bytes * 10 * kSecond / (c.rate >= 3 ? 2400 : 300) * 3 / 2;
      EXPECT_TRUE(rig.IdleUntil([&] {
        return rig.a.host.received.size() >= to_a.size() && rig.b.host.received.size() >= to_b.size();
      }, limit)) << c.name;
    });
    // The wait above looks only at sizes; these comparisons prove content and order.
    EXPECT_EQ(rig.b.host.received, to_b) << c.name;
    EXPECT_EQ(rig.a.host.received, to_a) << c.name;
    for (const Peak& p : {pa, pb}) {
      EXPECT_LE(p.dte_rx, kDteQueueSize - 1) << c.name;
      EXPECT_LE(p.dte_tx, kDteQueueSize - 1) << c.name;
      EXPECT_LE(p.line_rx, kNormalRingUse) << c.name;
      EXPECT_LE(p.line_tx, kNormalRingUse) << c.name;
    }
  }
}

// Board b reads nothing: it holds the remote at 384 characters and lets it go at 256; board a
// passes the flow characters into its ring, where their bit 7 shows the parity rule.
TEST(NormalMode, RemoteHeldAt384AndReleasedAt256) {
  struct Case {
    uint8_t format_bits;
    uint8_t xoff, xon;
  };
  // Only two of the eight formats change a flow character: 0x08 sets bit 7 of the XON and 0x0C
  // sets it on the XOFF.
  const Case cases[] = {{0x00, 0x13, 0x11}, {0x02, 0x13, 0x11}, {0x04, 0x13, 0x11},
                        {0x06, 0x13, 0x11}, {0x08, 0x13, 0x91}, {0x0A, 0x13, 0x11},
                        {0x0C, 0x93, 0x11}, {0x0E, 0x13, 0x11}};
  for (const Case& c : cases) {
    DataRig rig;
    rig.Start();
    Bytes at_a;
    bool b_reads = false;
    uint16_t b_most = 0;
    rig.a.modem.step = [&](Kernel& k) {
      while (NormalRxCount(k)) at_a.push_back(NormalRxGet(k));
    };
    rig.b.modem.step = [&](Kernel& k) {
      // The peak is noted before any reading, and reading stops at 256, so the last `NormalRxGet`
      // is the one that takes the count from 257 to the release level.
      b_most = std::max(b_most, NormalRxCount(k));
      while (b_reads && NormalRxCount(k) > 256) NormalRxGet(k);
    };
    rig.Run([&] {
      rig.OnBoard(rig.a, [&](Kernel& k) {
        PumpCarrierOn(k, kV22bis, true);
        FramerCharFormat(k, kRate2400, 1, 0, 0, 1, 1);  // pass the flow characters
        DataModeSelect(k, kDataNormal);
        k.modem.pump_supervisor_state = 7;
      });
      rig.OnBoard(rig.b, [&](Kernel& k) {
        PumpCarrierOn(k, kV22bis, false);
        FramerCharFormat(k, kRate2400, 1, 0, 0, 0, 1);
        // Replaces the format left by `FramerCharFormat`, and so must follow it. Bits 0x0C give
        // 0x5C, whose masked part selects the XOFF with parity.
        k.data.framer.format = static_cast<uint8_t>((kRate2400 << 4) | c.format_bits);
        DataModeSelect(k, kDataNormal);
        k.modem.pump_supervisor_state = 7;
      });
      rig.OnBoard(rig.a, [](Kernel& k) {
        // Enough to pass the hold level and leave a remainder: with at most 392 characters taken
        // by board b, at least 108 are still in board a's ring.
        for (int i = 0; i < 500; ++i) NormalTxPut(k, 'a');
      });
      // Three seconds would carry about 720 characters at 2400 bit/s, so whatever remains in board
      // a is there because of the hold and not for lack of time.
      rig.Idle(3 * kSecond);
      EXPECT_EQ(at_a, Bytes{c.xoff}) << int(c.format_bits);
      EXPECT_GE(b_most, kNormalHoldAt);
      EXPECT_LE(b_most, kNormalHoldAt + 8);  // what was on the way when the XOFF left
      uint16_t a_left = 0;
      rig.OnBoard(rig.a, [&](Kernel& k) { a_left = k.data.normal.tx.count; });
      EXPECT_GT(a_left, 100);
      b_reads = true;
      rig.Idle(3 * kSecond);
      // Exactly one XOFF and one XON may arrive; a repeated flow character would fail here too.
      EXPECT_EQ(at_a, (Bytes{c.xoff, c.xon})) << int(c.format_bits);
      rig.OnBoard(rig.a, [&](Kernel& k) { a_left = k.data.normal.tx.count; });
      EXPECT_EQ(a_left, 0);
    });
  }
}

// A break asked behind 100 queued characters: where it arrives among them, and how long.
TEST(NormalMode, BreaksAtTheirRingPositions) {
  struct Case {
    const char* name;
    uint8_t code, rate, type, length;
    size_t before, after;  // characters the far end gets before and after the break
    uint16_t ticks;
  };
  const Case cases[] = {
      {"in sequence", kV22bis, kRate2400, 3, 30, 100, 0, 30},
      {"expedited", kV22bis, kRate2400, 2, 30, 0, 100, 30},
      {"destructive", kV22bis, kRate2400, 1, 30, 0, 0, 30},
      {"length 0 lasts 22 ticks", kV22bis, kRate2400, 3, 0, 100, 0, 22},
      {"in sequence, pump-async", kV21, kRate300, 3, 30, 100, 0, 30},
      {"expedited, pump-async", kV21, kRate300, 2, 30, 0, 100, 30},
  };
  for (const Case& c : cases) {
    DataRig rig;
    rig.Start();
    Bytes got;
    int breaks = 0;
    size_t at_break = 0;
    bool was_counting = false;
    rig.b.modem.step = [&](Kernel& k) {
      // Looks for the change into counting, so one break counts once however many steps it spans.
      // Characters still in the ring are added to those already read, which is why this comes
      // before the drain below.
      if (k.data.normal.rx_counting && !was_counting) {
        ++breaks;
        at_break = got.size() + k.data.normal.rx.count;
      }
      was_counting = k.data.normal.rx_counting;
      while (NormalRxCount(k)) got.push_back(NormalRxGet(k));
    };
    rig.Run([&] {
      for (DataBoard* d : {&rig.a, &rig.b})
        rig.OnBoard(*d, [&](Kernel& k) { NormalConnect(k, c.code, c.rate); });
      rig.OnBoard(rig.a, [&](Kernel& k) {
        // The characters and the break are queued inside one critical section. Otherwise some
        // characters could leave before the request, and the expedited and destructive cases would
        // see a non-zero count ahead of the break.
        FramerCritEnter(k);
        for (int i = 0; i < 100; ++i) NormalTxPut(k, static_cast<uint8_t>('0' + i % 10));
        NormalBreakSend(k, c.type, c.length);
        FramerCritLeave(k);
      });
      // Covers the slowest case: 100 characters at 300 bit/s take about 3.3 seconds, and the break
      // comes on top.
      rig.Idle(6 * kSecond);
      EXPECT_EQ(rig.b.k->modem.break_received, 1) << c.name;
      // The line carries a break in whole byte times: 3.3 ticks at 300 bit/s.
      EXPECT_NEAR(rig.b.k->modem.break_length, c.ticks, c.rate >= 3 ? 2 : 4) << c.name;
    });
    EXPECT_EQ(breaks, 1) << c.name;
    EXPECT_EQ(at_break, c.before) << c.name;
    EXPECT_EQ(got.size(), c.before + c.after) << c.name;
    // These breaks are all too short to reach `kBreakWaitTicks`, so the wait must not expire.
    EXPECT_EQ(rig.b.modem.wait_expired, 0) << c.name;
  }
}

TEST(NormalMode, ALongBreakCallsTheWaitOnce) {
  DataRig rig;
  rig.Start();
  rig.Run([&] {
    for (DataBoard* d : {&rig.a, &rig.b})
      rig.OnBoard(*d, [](Kernel& k) { NormalConnect(k, kV22bis, kRate2400); });
    // The ring is empty, so this type 2 break starts at once. Its 170 ticks run past the wait
    // threshold, and the measured length shows that counting went on after the wait had expired.
    rig.OnBoard(rig.a, [](Kernel& k) { NormalBreakSend(k, 2, 170); });
    rig.Idle(4 * kSecond);
    EXPECT_NEAR(rig.b.k->modem.break_length, 170, 2);
  });
  EXPECT_EQ(rig.b.modem.wait_expired, 1);
}

TEST(NormalMode, RestartKeepsWhatWasReceived) {
  DataRig rig;
  rig.Start();
  Bytes got;
  rig.Run([&] {
    for (DataBoard* d : {&rig.a, &rig.b})
      rig.OnBoard(*d, [](Kernel& k) { NormalConnect(k, kV22bis, kRate2400); });
    rig.OnBoard(rig.b, [](Kernel& k) {  // some read already: the ring does not start at 0
      for (int i = 0; i < 3; ++i) NormalTxPut(k, 'x');
    });
    rig.OnBoard(rig.a, [](Kernel& k) {
      for (char c : std::string("abc")) NormalTxPut(k, static_cast<uint8_t>(c));
    });
    rig.Idle(500 * kMillisecond);
    // Takes only the `a`, so the read index stands at 1 with two characters left when the next
    // seven arrive.
    rig.OnBoard(rig.b, [&](Kernel& k) { got.push_back(NormalRxGet(k)); });
    rig.OnBoard(rig.a, [](Kernel& k) {
      for (char c : std::string("defghij")) NormalTxPut(k, static_cast<uint8_t>(c));
    });
    rig.Idle(500 * kMillisecond);
    rig.OnBoard(rig.b, [&](Kernel& k) {
      // Before the restart the write index is 10 and the count 9, so the read index must come out
      // as (10 + 512 - 9) % 512 = 1. Starting from 0 instead would deliver the `a` twice.
      FramerRestart(k);
      while (NormalRxCount(k)) got.push_back(NormalRxGet(k));
    });
  });
  EXPECT_EQ(std::string(got.begin(), got.end()), "abcdefghij");
  // The restart must report exactly one framer event to the modem part.
  EXPECT_EQ(rig.b.modem.framer_events.size(), 1u);
}

}  // namespace
}  // namespace firmware::kernel
