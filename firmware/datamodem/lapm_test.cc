// Two LAPM links over a frame pipe: set-up with XID, data both ways through loss and damage
// (REJ, SREJ, checkpoints), a host that stops reading, TEST, the three break kinds,
// inactivity, a link reset by the peer, and what a faulty peer sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "firmware/datamodem/link_testing.h"

namespace firmware::datamodem::testing {
namespace {

struct Transfer {
  const char* name;
  LapmSettings a, b;
  double loss, damage;
  bool text;
};

TEST(Lapm, MovesDataBothWaysExactly) {
  const Transfer cases[] = {
      {"plain", LapmWith(0), LapmWith(0), 0, 0, false},
      {"V.42bis", LapmWith(3), LapmWith(3), 0, 0, true},
      {"V.42bis over loss", LapmWith(3), LapmWith(3), 0.05, 0.03, true},
      {"plain over loss", LapmWith(0), LapmWith(0), 0.05, 0.03, false},
      {"selective reject over loss", LapmWith(3, true), LapmWith(3, true), 0.05, 0.02, true},
      // Frames lost back to back: a later SREJ must not acknowledge the earlier missing ones.
      {"selective reject over heavy loss", LapmWith(0, true), LapmWith(0, true), 0.2, 0.05, false},
      {"encode only against both, initiator", LapmWith(1), LapmWith(3), 0.02, 0, true},
      {"encode only against both, responder", LapmWith(3), LapmWith(1), 0.02, 0, true},
  };
  for (const Transfer& c : cases) {
    LapmPair pair(c.a, c.b);
    pair.loss = c.loss;
    pair.damage = c.damage;
    pair.Start();
    ASSERT_TRUE(pair.RunUntil([&] { return pair.Connected(); })) << c.name;
    const auto ab = Payload(40000, 1, c.text), ba = Payload(30000, 2, c.text);
    pair.a.from_host.assign(ab.begin(), ab.end());
    pair.b.from_host.assign(ba.begin(), ba.end());
    ASSERT_TRUE(pair.RunUntil([&] { return pair.b.to_host.size() >= ab.size() && pair.a.to_host.size() >= ba.size(); }))
        << c.name << ": " << pair.b.to_host.size() << " " << pair.a.to_host.size();
    EXPECT_EQ(pair.b.to_host, ab) << c.name;
    EXPECT_EQ(pair.a.to_host, ba) << c.name;
    EXPECT_TRUE(pair.Connected()) << c.name;
    const size_t repairs = pair.a.SentCount(0x09, 0xFF) + pair.b.SentCount(0x09, 0xFF) +
                           pair.a.SentCount(0x0D, 0xFF) + pair.b.SentCount(0x0D, 0xFF) +
                           pair.a.link->counters.i_resent + pair.b.link->counters.i_resent;
    if (c.loss > 0) {
      EXPECT_GT(repairs, 0u) << c.name;
    }
    if (c.a.srej && c.loss > 0) {
      EXPECT_GT(pair.a.SentCount(0x0D, 0xFF) + pair.b.SentCount(0x0D, 0xFF), 0u) << c.name;
    }
  }
}

LapmPair Connect(const LapmSettings& a, const LapmSettings& b) {
  LapmPair pair(a, b);
  pair.Start();
  EXPECT_TRUE(pair.RunUntil([&] { return pair.Connected(); }));
  return pair;
}

// After a go-back in timer recovery, frames the peer then acknowledges are done with, though
// they were not sent again yet: none of them goes out once more. A's frame 1 is lost and so
// is B's selective reject for it; B holds 2 to 5, answers A's poll with N(R) 1 and, once 1
// arrives again, acknowledges up to 5 while A has resent only the first frames.
TEST(Lapm, FramesAcknowledgedAfterAGoBackAreNotSentAgain) {
  LapmPair pair = Connect(LapmWith(0, true), LapmWith(0, true));
  bool lost_one = false, lost_srej = false;
  // The latest N(R) that reached A, and what A knew when its framer took the frame now
  // crossing (the frame that follows one on the pipe is taken as that one arrives).
  int acked = -1, known = -1;
  std::vector<int> stale;  // N(S) of I frames A sent after B had acknowledged them
  pair.tap = [&](bool from_a, Frame& f) {
    const int knew = known;
    if (from_a) known = acked;
    if (f.size() < 3) return;
    const bool i_frame = (f[1] & 1) == 0, s_frame = (f[1] & 3) == 1;
    if (from_a && i_frame) {
      const int ns = f[1] >> 1;
      if (ns == 1 && !lost_one) {
        lost_one = true;
        f.clear();
      } else if (knew >= 0 && ((ns - knew) & 127) >= 64) {
        stale.push_back(ns);
      }
    } else if (!from_a && f[1] == 0x0D && !lost_srej) {
      lost_srej = true;
      f.clear();
    } else if (!from_a && (i_frame || s_frame) && f[1] != 0x0D) {
      acked = f[2] >> 1;
    }
  };
  const auto data = Payload(6 * 128, 7, false);
  pair.a.from_host.assign(data.begin(), data.end());
  ASSERT_TRUE(pair.RunUntil([&] { return pair.b.to_host.size() >= data.size() && pair.a.link->va == pair.a.link->vs; }, 5000));
  EXPECT_EQ(pair.b.to_host, data);
  EXPECT_TRUE(lost_one && lost_srej);
  EXPECT_TRUE(stale.empty()) << stale.size() << " frames sent again after their acknowledgement, the first " << stale[0];
  EXPECT_TRUE(pair.Connected());
}

TEST(Lapm, XidSettlesWindowBlockAndCompression) {
  struct Case {
    const char* name;
    uint8_t p0a, p0b;
    uint16_t n401a, n401b, p1a, p1b;
    uint8_t p2a, p2b;
    uint8_t want_p0a, want_p0b;
  };
  const Case cases[] = {
      {"factory", 3, 3, 128, 128, 2048, 2048, 250, 250, 3, 3},
      {"no compression at the responder", 3, 0, 128, 128, 2048, 2048, 250, 250, 0, 0},
      {"no compression at the initiator", 0, 3, 128, 128, 2048, 2048, 250, 250, 0, 0},
      {"smaller block and dictionary", 3, 3, 64, 128, 1024, 2048, 32, 250, 3, 3},
      {"encode only against decode only", 1, 2, 128, 128, 2048, 2048, 250, 250, 1, 2},
  };
  for (const Case& c : cases) {
    LapmSettings a = LapmWith(c.p0a), b = LapmWith(c.p0b);
    a.n401 = c.n401a;
    b.n401 = c.n401b;
    a.p1 = c.p1a;
    b.p1 = c.p1b;
    a.p2 = c.p2a;
    b.p2 = c.p2b;
    LapmPair pair = Connect(a, b);
    for (const LapmSide* s : {&pair.a, &pair.b}) {
      const LapmParams& n = s->link->negotiated;
      EXPECT_EQ(n.k_tx, kLapmMaxRxWindow) << c.name;
      EXPECT_EQ(n.n401_tx, std::min(c.n401a, c.n401b)) << c.name;
      EXPECT_EQ(n.n401_rx, std::min(c.n401a, c.n401b)) << c.name;
      if (n.p0) {
        EXPECT_EQ(n.p1, std::min(c.p1a, c.p1b)) << c.name;
        EXPECT_EQ(n.p2, std::min(c.p2a, c.p2b)) << c.name;
      }
    }
    EXPECT_EQ(pair.a.link->negotiated.p0, c.want_p0a) << c.name;
    EXPECT_EQ(pair.b.link->negotiated.p0, c.want_p0b) << c.name;
  }
}

// The initiator's XID command is changed on the line: the responder takes it as a DISC.
TEST(Lapm, XidWithVbisValuesOutOfRangeEndsTheLink) {
  for (int which : {1, 2}) {
    LapmSettings a = LapmWith(3), b = LapmWith(3);
    a.n400 = b.n400 = 3;
    LapmPair pair(a, b);
    pair.tap = [which](bool from_a, Frame& f) {
      if (!from_a || f.size() < 43 || (f[1] & 0xEF) != 0xAF) return;
      if (which == 1) {
        f[f.size() - 5] = 0x01;  // P1 = 01FFh, 511
        f[f.size() - 4] = 0xFF;
      } else {
        f[f.size() - 1] = 251;   // P2
      }
    };
    pair.Start();
    ASSERT_TRUE(pair.RunUntil([&] { return pair.b.SentCount(0x0F) > 0; })) << which;
    EXPECT_EQ(pair.b.link->status, kLapmIdle) << which;
    EXPECT_EQ(pair.b.link->reason, kLapmReasonRemote) << which;
    EXPECT_TRUE(pair.RunUntil([&] { return pair.a.link->status == kLapmIdle; })) << which;
    EXPECT_FALSE(pair.Connected());
  }
}

TEST(Lapm, HostThatStopsReadingGetsRnrAndLosesNothing) {
  for (uint8_t p0 : {0, 3}) {
    LapmPair pair = Connect(LapmWith(p0), LapmWith(p0));
    const auto data = Payload(60000, 3, true);
    pair.a.from_host.assign(data.begin(), data.end());
    pair.b.host_room = 0;
    pair.RunUntil([] { return false; }, 3000);
    EXPECT_GT(pair.b.SentCount(0x05, 0xFF), 0u) << +p0;
    EXPECT_LT(pair.b.to_host.size(), data.size());
    pair.b.host_room = 1024;
    ASSERT_TRUE(pair.RunUntil([&] { return pair.b.to_host.size() >= data.size(); })) << +p0;
    EXPECT_EQ(pair.b.to_host, data) << +p0;
    EXPECT_TRUE(pair.Connected());
  }
}

TEST(Lapm, TestFramesAreEchoedWhenAgreed) {
  LapmSettings a = LapmWith(3), b = LapmWith(3);
  a.test = b.test = true;
  LapmPair pair = Connect(a, b);
  const uint8_t probe[] = {1, 2, 3, 'x', 0xFF};
  EXPECT_EQ(LapmTestSend(*pair.a.link, probe, sizeof probe), kTestPending);
  ASSERT_TRUE(pair.RunUntil([&] { return LapmTestResult(*pair.a.link) != kTestPending; }));
  EXPECT_EQ(LapmTestResult(*pair.a.link), kTestEqual);
  LapmPair off = Connect(LapmWith(3), LapmWith(3));
  EXPECT_EQ(LapmTestSend(*off.a.link, probe, sizeof probe), kTestNotPossible);
}

TEST(Lapm, BreaksArriveAsTheirKindSays) {
  struct Case {
    uint8_t kind;
    bool data_before_kept;  // the bytes typed before the break reach the far host
  };
  for (const Case c : {Case{kBreakDestructive, false}, Case{kBreakExpedited, true}, Case{kBreakInSequence, true}}) {
    LapmSettings a = LapmWith(3), b = LapmWith(3);
    a.break_kind = c.kind;
    a.break_length = 9;
    LapmPair pair = Connect(a, b);
    const auto before = Payload(3000, 4, true);
    pair.a.from_host.assign(before.begin(), before.end());
    LapmBreakSend(*pair.a.link, 0);
    ASSERT_TRUE(pair.RunUntil([&] { return !pair.b.breaks.empty() && pair.a.link->brk_out == 0 && !pair.a.link->brk_waiting; }))
        << +c.kind;
    EXPECT_EQ(pair.b.breaks[0], std::make_pair(c.kind, uint8_t{9})) << +c.kind;
    if (c.kind == kBreakInSequence) {
      EXPECT_EQ(pair.b.to_host, before);  // all that came before, then the break
    }
    const auto after = Payload(500, 5, true);
    pair.a.from_host.insert(pair.a.from_host.end(), after.begin(), after.end());
    const size_t want = (c.data_before_kept ? before.size() : 0) + after.size();
    pair.RunUntil([&] { return pair.b.to_host.size() >= want; }, 20000);
    if (c.data_before_kept) {
      std::vector<uint8_t> all = before;
      all.insert(all.end(), after.begin(), after.end());
      EXPECT_EQ(pair.b.to_host, all) << +c.kind;
    } else {
      ASSERT_GE(pair.b.to_host.size(), after.size()) << +c.kind;
      EXPECT_TRUE(std::equal(after.begin(), after.end(), pair.b.to_host.end() - after.size())) << +c.kind;
    }
    EXPECT_TRUE(pair.Connected()) << +c.kind;
  }
}

TEST(Lapm, InactivityEndsTheLinkWithReasonFive) {
  LapmSettings a = LapmWith(3);
  a.inactivity = 3;
  LapmPair pair = Connect(a, LapmWith(3));
  const uint64_t at = pair.steps;
  ASSERT_TRUE(pair.RunUntil([&] { return pair.a.link->status == kLapmIdle; }));
  EXPECT_EQ(LapmReason(*pair.a.link), kLapmReasonInactivity);
  // 3 s of 10 ms steps, counted in whole seconds
  EXPECT_GE(pair.steps - at, 200u);
  EXPECT_LE(pair.steps - at, 400u);
  EXPECT_TRUE(pair.RunUntil([&] { return pair.b.link->status == kLapmIdle; }));
  EXPECT_EQ(LapmReason(*pair.b.link), kLapmReasonRemote);
}

TEST(Lapm, DisconnectEndsBothSides) {
  LapmPair pair = Connect(LapmWith(3), LapmWith(3));
  LapmDisconnect(*pair.b.link, false);
  ASSERT_TRUE(pair.RunUntil([&] { return pair.a.link->status == kLapmIdle && pair.b.link->status == kLapmIdle; }));
  EXPECT_EQ(LapmReason(*pair.b.link), kLapmReasonLocal);
  EXPECT_EQ(LapmReason(*pair.a.link), kLapmReasonRemote);
  EXPECT_GT(pair.b.SentCount(0x43), 0u);
  EXPECT_GT(pair.a.SentCount(0x63), 0u);
}

// A SABME with P=1 while busy answers UA F=1 and keeps the link in information transfer.
TEST(Lapm, LinkResetByThePeerKeepsTheLink) {
  LapmPair pair = Connect(LapmWith(0), LapmWith(0));
  const auto data = Payload(20000, 6, false);
  pair.a.from_host.assign(data.begin(), data.end());
  pair.b.host_room = 0;
  ASSERT_TRUE(pair.RunUntil([&] { return pair.b.link->state == 6; }));
  const uint8_t sabme[] = {0x03, 0x7F};
  LapmRxFrameDone(*pair.b.link, sabme, 2, false);
  const size_t ua = pair.b.SentCount(0x73, 0xFF);
  for (int i = 0; i < 40 && pair.b.link->state != 4; ++i) LapmPoll(*pair.b.link);
  EXPECT_EQ(pair.b.link->state, 4);
  pair.b.sending = false;
  if (const LapmFrame* f = LapmTxFrameNext(*pair.b.link)) pair.b.FramerSend(*f);
  LapmPoll(*pair.b.link);
  EXPECT_EQ(pair.b.SentCount(0x73, 0xFF), ua + 1);
  EXPECT_EQ(pair.b.link->status, kLapmConnected);
  EXPECT_EQ(pair.b.link->vr, 0);
}

// What a faulty peer sends, in the middle of a connection: each ends as the table says and
// the host sees none of it.
TEST(Lapm, BadFramesFromThePeer) {
  struct Case {
    const char* name;
    Frame frame;
    bool link_stays;
  };
  const Case cases[] = {
      {"unknown control", {0x03, 0xFF}, true},
      {"SREJ with P=1", {0x03, 0x0D, 0x01}, true},
      {"neither address", {0x07, 0x01, 0x00}, true},
      {"S frame too long", {0x03, 0x01, 0x00, 0x00}, true},
      {"XID group past the frame", {0x03, 0xAF, 0x82, 0x80, 0x00, 0x40, 0x03, 0x03}, true},
      {"FRMR", {0x01, 0x87, 0x01, 0x00, 0x00, 0x00, 0x08}, false},
      {"N(R) past what was sent", {0x03, 0x01, 0x50}, false},
  };
  for (const Case& c : cases) {
    LapmPair pair = Connect(LapmWith(3), LapmWith(3));
    LapmRxFrameDone(*pair.b.link, c.frame.data(), static_cast<uint16_t>(c.frame.size()), false);
    pair.RunUntil([] { return false; }, 500);
    EXPECT_EQ(pair.Connected(), c.link_stays) << c.name;
    EXPECT_TRUE(pair.b.to_host.empty()) << c.name;
  }
}

// Codewords the decoder cannot have: the link ends with reason 250.
TEST(Lapm, CompressionErrorEndsTheLink) {
  LapmPair pair = Connect(LapmWith(3), LapmWith(3));
  bool hit = false;
  pair.tap = [&](bool from_a, Frame& f) {
    if (from_a && f.size() > 20 && (f[1] & 1) == 0 && !hit) {
      hit = true;
      for (size_t i = 3; i < f.size(); ++i) f[i] = 0xFF;
    }
  };
  const auto data = Payload(5000, 7, true);
  pair.a.from_host.assign(data.begin(), data.end());
  ASSERT_TRUE(pair.RunUntil([&] { return pair.b.link->status == kLapmIdle; }));
  EXPECT_EQ(LapmReason(*pair.b.link), kLapmReasonCompression);
  EXPECT_TRUE(pair.RunUntil([&] { return pair.a.link->status == kLapmIdle; }));
}

}  // namespace
}  // namespace firmware::datamodem::testing
