// The MNP link: negotiation of a received LR (refusal codes, k, sizes, options), then two
// links over a frame pipe: data both ways through loss with and without class 4 and 5, the
// adaptive LT size, the retry limit, attention for each break kind, and LD reasons.
#include <gtest/gtest.h>

#include <random>

#include "firmware/datamodem/link_testing.h"

namespace firmware::datamodem::testing {
namespace {

Frame Lr(const MnpSettings& s) {
  Frame f(40);
  f.resize(MnpBuildLr(f.data(), s));
  return f;
}

// Drops parameter `id` from an LR, fixing its LI.
Frame Without(Frame f, uint8_t id) {
  for (size_t at = 3; at + 1 < f.size(); at += 2 + f[at + 1]) {
    if (f[at] == id) {
      const uint8_t n = static_cast<uint8_t>(2 + f[at + 1]);
      f.erase(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + n));
      f[0] = static_cast<uint8_t>(f[0] - n);
      return f;
    }
  }
  return f;
}

TEST(Mnp, NegotiationOfAReceivedLr) {
  MnpSettings local;
  local.level = 2;
  local.framing = 2;
  MnpSettings peer = local;
  struct Case {
    const char* name;
    Frame lr;
    bool originator;
    uint8_t error, k, level, framing;
  };
  MnpSettings k15 = peer;
  k15.k = 15;
  MnpSettings higher_level = peer;
  higher_level.level = 3;
  MnpSettings higher_framing = peer;
  higher_framing.framing = 3;
  Frame long_param = Lr(peer);
  long_param[12] = 2;  // framing parameter of length 2 (the LI still covers it)
  Frame past_li = Lr(peer);
  past_li[0] = 12;     // the LI ends inside parameter 2
  const Case cases[] = {
      {"k 15 offered", Lr(k15), true, 0, 8, 2, 2},
      {"no parameter 1", Without(Lr(peer), 1), true, kMnpNoParam1, 0, 0, 0},
      {"no parameter 1, answerer", Without(Lr(peer), 1), false, kMnpNoParam1, 0, 0, 0},
      {"parameter of bad length", long_param, false, kMnpBadLength, 0, 0, 0},
      {"parameter past the LI", past_li, false, kMnpBadLength, 0, 0, 0},
      {"higher level at the originator", Lr(higher_level), true, kMnpLevelHigher, 0, 0, 0},
      {"higher level at the answerer", Lr(higher_level), false, 0, 8, 2, 2},
      {"higher framing at the originator", Lr(higher_framing), true, kMnpFramingHigher, 0, 0, 0},
      {"higher framing at the answerer", Lr(higher_framing), false, 0, 8, 2, 2},
  };
  for (const Case& c : cases) {
    const MnpNegotiated n = MnpNegotiate(c.lr.data(), static_cast<uint16_t>(c.lr.size()), local, c.originator);
    EXPECT_EQ(n.error, c.error) << c.name;
    if (c.error) continue;
    EXPECT_EQ(n.k, c.k) << c.name;
    EXPECT_EQ(n.threshold, (c.k + 1) / 2) << c.name;
    EXPECT_EQ(n.level, c.level) << c.name;
    EXPECT_EQ(n.framing, c.framing) << c.name;
  }
}

TEST(Mnp, SizesAndOptionsSettleOnWhatBothWant) {
  struct Case {
    const char* name;
    bool opt_a, want256_a, comp_a;
    uint16_t max_a;
    bool opt_b, want256_b, comp_b;
    uint16_t max_b;
    bool optimised, compression;
    uint16_t lt_size;
  };
  const Case cases[] = {
      {"class 2-3 sizes", false, false, false, 64, false, false, false, 256, false, false, 64},
      {"optimised 256", true, true, true, 256, true, true, true, 256, true, true, 256},
      {"optimised, no 256 wish: 260 held to 256", true, false, false, 256, true, true, true, 256, true, false, 256},
      {"compression on one side only", true, true, true, 256, true, true, false, 256, true, false, 256},
  };
  for (const Case& c : cases) {
    MnpSettings a, b;
    a.optimise = c.opt_a;
    a.want256 = c.want256_a;
    a.compression = c.comp_a;
    a.max_info = c.max_a;
    b.optimise = c.opt_b;
    b.want256 = c.want256_b;
    b.compression = c.comp_b;
    b.max_info = c.max_b;
    const Frame lr = Lr(b);
    const MnpNegotiated n = MnpNegotiate(lr.data(), static_cast<uint16_t>(lr.size()), a, false);
    EXPECT_EQ(n.error, 0) << c.name;
    EXPECT_EQ(n.optimised, c.optimised) << c.name;
    EXPECT_EQ(n.compression, c.compression) << c.name;
    EXPECT_EQ(n.lt_size, c.lt_size) << c.name;
  }
}

TEST(Mnp, MovesDataBothWaysExactly) {
  struct Case {
    const char* name;
    bool optimise, compression, text;
    double loss;
  };
  const Case cases[] = {
      {"class 3", false, false, false, 0},
      {"class 4", true, false, false, 0},
      {"class 5", true, true, true, 0},
      {"class 3 over loss", false, false, false, 0.05},
      {"class 5 over loss", true, true, true, 0.05},
  };
  for (const Case& c : cases) {
    MnpPair pair(MnpWith(c.optimise, c.compression), MnpWith(c.optimise, c.compression));
    pair.Start();
    ASSERT_TRUE(pair.RunUntil([&] { return pair.Connected(); })) << c.name;
    EXPECT_TRUE(pair.a.sync && pair.b.sync) << c.name;
    pair.loss = c.loss;
    const auto ab = Payload(30000, 1, c.text), ba = Payload(20000, 2, c.text);
    pair.a.from_host.assign(ab.begin(), ab.end());
    pair.b.from_host.assign(ba.begin(), ba.end());
    ASSERT_TRUE(pair.RunUntil([&] { return pair.b.to_host.size() >= ab.size() && pair.a.to_host.size() >= ba.size(); }))
        << c.name << " " << pair.b.to_host.size() << " " << pair.a.to_host.size();
    EXPECT_EQ(pair.b.to_host, ab) << c.name;
    EXPECT_EQ(pair.a.to_host, ba) << c.name;
    if (c.loss > 0) {
      EXPECT_GT(pair.a.link->counters.lt_resent + pair.b.link->counters.lt_resent, 0u) << c.name;
    }
    if (c.compression && c.loss == 0) {
      EXPECT_LT(pair.a.link->counters.lt_sent * 256, ab.size()) << c.name;
    }
  }
}

// An LA that acknowledges nothing new halves the LT size plus one; progress grows it by a
// quarter plus one up to the negotiated size.
TEST(Mnp, LtSizeFollowsTheLine) {
  MnpPair pair(MnpWith(true, false), MnpWith(true, false));
  pair.Start();
  ASSERT_TRUE(pair.RunUntil([&] { return pair.Connected(); }));
  MnpLink& a = *pair.a.link;
  EXPECT_EQ(a.lt_size, 256);
  const auto data = Payload(3000, 3, false);
  pair.a.from_host.assign(data.begin(), data.end());
  ASSERT_TRUE(pair.RunUntil([&] { return a.tx_send > 0; }));
  const uint8_t la[] = {3, kMnpLA, a.acked, 8};
  for (uint16_t want : {129, 65, 33}) {
    a.tx_send = a.tx_sent = a.tx_count;  // all sent, none acknowledged
    MnpRxFrameDone(a, la, sizeof la, false);
    MnpPoll(a);
    EXPECT_EQ(a.lt_size, want);
  }
  ASSERT_TRUE(pair.RunUntil([&] { return pair.b.to_host.size() >= data.size(); }));
  EXPECT_EQ(pair.b.to_host, data);
  EXPECT_GT(a.lt_size, 33);
  EXPECT_LE(a.lt_size, 256);
}

TEST(Mnp, RetryLimitEndsWithReasonFour) {
  MnpSettings s = MnpWith(true, false);
  s.retries = 3;
  MnpPair pair(s, s);
  pair.Start();
  ASSERT_TRUE(pair.RunUntil([&] { return pair.Connected(); }));
  pair.loss = 1;
  const auto data = Payload(500, 4, false);
  pair.a.from_host.assign(data.begin(), data.end());
  ASSERT_TRUE(pair.RunUntil([&] { return pair.a.link->status == kMnpIdle; }));
  EXPECT_EQ(MnpReason(*pair.a.link), kMnpReasonRetries);
  // No answer at all to the LR ends establishment the same way.
  MnpPair silent(s, s);
  silent.loss = 1;
  silent.Start();
  ASSERT_TRUE(silent.RunUntil([&] { return silent.a.link->status == kMnpIdle; }));
  EXPECT_EQ(MnpReason(*silent.a.link), kMnpReasonRetries);
  EXPECT_EQ(silent.a.link->counters.lr_sent, 3u);
}

TEST(Mnp, AttentionForEachBreakKind) {
  for (uint8_t kind : {1, 2, 3}) {
    MnpSettings s = MnpWith(true, true);
    s.break_kind = kind;
    MnpPair pair(s, s);
    pair.Start();
    ASSERT_TRUE(pair.RunUntil([&] { return pair.Connected(); }));
    MnpBreakSend(*pair.a.link, 0);
    ASSERT_TRUE(pair.RunUntil([&] { return !pair.b.breaks.empty() && !pair.a.link->atn_out; })) << +kind;
    EXPECT_EQ(pair.b.breaks[0].first, kind);
    EXPECT_EQ(pair.a.SentCount(kMnpLN, 0xFF), 1u);
    EXPECT_EQ(pair.b.SentCount(kMnpLNA, 0xFF), 1u);
    // The link goes on, compression and sequence numbers in step on both sides.
    const auto after = Payload(4000, kind, true);
    pair.a.from_host.assign(after.begin(), after.end());
    ASSERT_TRUE(pair.RunUntil([&] { return pair.b.to_host.size() >= after.size(); })) << +kind;
    EXPECT_EQ(pair.b.to_host, after) << +kind;
  }
}

TEST(Mnp, DisconnectCarriesItsReason) {
  MnpPair pair(MnpWith(true, false), MnpWith(true, false));
  pair.Start();
  ASSERT_TRUE(pair.RunUntil([&] { return pair.Connected(); }));
  MnpDisconnect(*pair.b.link, 7);
  ASSERT_TRUE(pair.RunUntil([&] { return pair.a.link->status == kMnpIdle && pair.b.link->status == kMnpIdle; }));
  EXPECT_EQ(MnpReason(*pair.a.link), 7);
  EXPECT_EQ(MnpReason(*pair.b.link), kMnpReasonUser);
}

// The answerer's LR changed on the line: the originator refuses it with an LD carrying the
// code, and the answerer ends establishment.
TEST(Mnp, RefusedLrEndsBothSides) {
  struct Case {
    const char* name;
    std::function<void(Frame&)> change;
    uint8_t code;
  };
  const Case cases[] = {
      {"no parameter 1", [](Frame& f) { f = Without(f, 1); }, kMnpNoParam1},
      {"bad parameter length", [](Frame& f) { f[12] = 2; }, kMnpBadLength},
      {"higher level", [](Frame& f) { f[2] = 3; }, kMnpLevelHigher},
      {"higher framing", [](Frame& f) { f[13] = 4; }, kMnpFramingHigher},
  };
  for (const Case& c : cases) {
    MnpPair pair(MnpWith(true, false), MnpWith(true, false));
    pair.tap = [&](bool from_a, Frame& f) {
      if (!from_a && f.size() > 13 && f[1] == kMnpLR) c.change(f);
    };
    pair.Start();
    ASSERT_TRUE(pair.RunUntil([&] { return pair.a.link->status == kMnpIdle && pair.b.link->status == kMnpIdle; }))
        << c.name;
    EXPECT_EQ(MnpReason(*pair.a.link), c.code) << c.name;
    EXPECT_EQ(MnpReason(*pair.b.link), kMnpReasonSetup) << c.name;
    EXPECT_EQ(pair.b.link->peer_reason, c.code) << c.name;
  }
}

// The escape holds the data phase; O releases it and the data go on. Nothing else can be held.
TEST(Mnp, HoldAndRelease) {
  MnpPair pair(MnpWith(true, true), MnpWith(true, true));
  EXPECT_EQ(MnpHold(*pair.a.link), kMnpNotHoldable);
  pair.Start();
  EXPECT_EQ(MnpHold(*pair.a.link), kMnpNotHoldable);  // establishing
  ASSERT_TRUE(pair.RunUntil([&] { return pair.Connected(); }));
  EXPECT_EQ(MnpHold(*pair.a.link), 0);
  const auto data = Payload(3000, 5, true);
  pair.b.from_host.assign(data.begin(), data.end());
  ASSERT_TRUE(pair.RunUntil([&] { return pair.a.to_host.size() >= data.size(); }));
  EXPECT_EQ(MnpPoll(*pair.a.link), kMnpHeld);  // the link itself goes on while held
  MnpStart(*pair.a.link, 2);
  EXPECT_EQ(MnpPoll(*pair.a.link), kMnpConnected);
  pair.a.from_host.assign(data.begin(), data.end());
  ASSERT_TRUE(pair.RunUntil([&] { return pair.b.to_host.size() >= data.size(); }));
  EXPECT_EQ(pair.b.to_host, data);
  EXPECT_EQ(pair.a.to_host, data);
}

// A link that cannot be established falls back to normal mode where that is allowed, and a
// framer event does the same at any time; a disconnect with a reason forbids it.
TEST(Mnp, FallBackToNormalMode) {
  struct Case {
    const char* name;
    bool fallback;
    std::function<void(MnpPair&)> act;
    uint8_t status, reason;
  };
  const Case cases[] = {
      {"no answer, fall-back allowed", true, [](MnpPair& p) { p.loss = 1; }, kMnpNormal, kMnpReasonRetries},
      {"no answer, fall-back refused", false, [](MnpPair& p) { p.loss = 1; }, kMnpIdle, kMnpReasonRetries},
      {"refused LR, fall-back allowed", true,
       [](MnpPair& p) {
         p.tap = [](bool from_a, Frame& f) {
           if (!from_a && f.size() > 2 && f[1] == kMnpLR) f[2] = 3;  // a higher level
         };
       },
       kMnpNormal, kMnpLevelHigher},
      {"framer event while establishing", true, [](MnpPair& p) { MnpFramerEvent(*p.a.link); }, kMnpNormal, 0},
      {"framer event, fall-back refused", false, [](MnpPair& p) { MnpFramerEvent(*p.a.link); }, kMnpIdle, 0},
      {"local disconnect with a reason", true, [](MnpPair& p) { MnpDisconnect(*p.a.link, 9); }, kMnpIdle, 0},
  };
  for (const Case& c : cases) {
    MnpSettings s = MnpWith(true, false);
    s.retries = 3;
    s.fallback = c.fallback;
    MnpPair pair(s, s);
    pair.Start();
    c.act(pair);
    pair.RunUntil([&] { return pair.a.link->status == kMnpNormal || pair.a.link->status == kMnpIdle; });
    pair.Step();
    EXPECT_EQ(pair.a.link->status, c.status) << c.name;
    EXPECT_EQ(MnpReason(*pair.a.link), c.reason) << c.name;
    EXPECT_EQ(pair.a.normal_starts, c.status == kMnpNormal && c.reason ? 1 : 0) << c.name;
  }
}

// Normal mode copies between the DTE queues and the line rings; breaks go on the line by kind,
// one in sequence after the host's bytes before it; it can be held, and inactivity ends it.
TEST(Mnp, NormalModeCarriesBytesAndBreaks) {
  MnpSettings s;
  s.level = 0;
  s.fallback = true;
  s.break_length = 30;
  s.inactivity = 60;
  MnpSide side;
  MnpLink& l = *side.link;
  MnpInit(l, &side, s);
  MnpStart(l, 0);
  EXPECT_EQ(MnpPoll(l), kMnpNormal);
  EXPECT_EQ(side.normal_starts, 1);
  const std::vector<uint8_t> typed = {'a', 't', 0x11, 0x13, 0x00, 0xFF};
  side.from_host.assign(typed.begin(), typed.end());
  side.line_in.assign(typed.rbegin(), typed.rend());
  MnpPoll(l);
  EXPECT_EQ(side.line_out, typed);
  EXPECT_EQ(side.to_host, std::vector<uint8_t>(typed.rbegin(), typed.rend()));
  struct Break {
    uint8_t kind;
    bool host_bytes_waiting;
  };
  for (const Break& b : {Break{1, true}, Break{2, true}, Break{3, true}, Break{3, false}}) {
    l.set.break_kind = b.kind;
    side.line_breaks.clear();
    side.line_out.clear();
    side.line_room = 0;  // the ring is full: the host's bytes wait
    if (b.host_bytes_waiting) side.from_host.assign(typed.begin(), typed.end());
    MnpBreakSend(l, 0);
    MnpPoll(l);
    const bool waits = b.kind == 3 && b.host_bytes_waiting;
    EXPECT_EQ(side.line_breaks.size(), waits ? 0u : 1u) << +b.kind;
    if (b.kind == 1) {
      EXPECT_TRUE(side.from_host.empty());
    }
    side.line_room = 510;
    MnpPoll(l);
    ASSERT_EQ(side.line_breaks.size(), 1u) << +b.kind;
    EXPECT_EQ(side.line_breaks[0], std::make_pair(b.kind, uint8_t{30})) << +b.kind;
    EXPECT_EQ(side.line_out.size(), b.kind == 1 || !b.host_bytes_waiting ? 0u : typed.size()) << +b.kind;
  }
  EXPECT_EQ(MnpHold(l), 0);
  side.line_in.assign(typed.begin(), typed.end());
  side.to_host.clear();
  EXPECT_EQ(MnpPoll(l), kMnpHeld);
  EXPECT_TRUE(side.to_host.empty());
  MnpStart(l, 2);
  EXPECT_EQ(MnpPoll(l), kMnpNormal);
  EXPECT_EQ(side.to_host, typed);
  for (int i = 0; i < 700 && l.status == kMnpNormal; ++i) {
    MnpTick(l);
    MnpPoll(l);
  }
  EXPECT_EQ(l.status, kMnpIdle);
  EXPECT_EQ(MnpReason(l), kMnpReasonInactivity);
}

// An attention the peer never acknowledges is sent again until the retry limit ends the link.
TEST(Mnp, UnansweredAttentionEndsAtTheRetryLimit) {
  MnpSettings s = MnpWith(true, false);
  s.retries = 3;
  MnpPair pair(s, s);
  pair.Start();
  ASSERT_TRUE(pair.RunUntil([&] { return pair.Connected(); }));
  pair.tap = [](bool, Frame& f) {
    if (f.size() > 1 && f[1] == kMnpLNA) f.clear();
  };
  MnpBreakSend(*pair.a.link, 0);
  ASSERT_TRUE(pair.RunUntil([&] { return pair.a.link->status == kMnpIdle; }));
  EXPECT_EQ(MnpReason(*pair.a.link), kMnpReasonRetries);
  EXPECT_EQ(pair.a.SentCount(kMnpLN, 0xFF), 3u);
  EXPECT_EQ(pair.b.link->status, kMnpIdle);
  EXPECT_EQ(MnpReason(*pair.b.link), kMnpReasonRetries);
}

// New settings reach a running link: a later attention uses the new break kind.
TEST(Mnp, SetParamsReachTheRunningLink) {
  MnpPair pair(MnpWith(true, false), MnpWith(true, false));
  pair.Start();
  ASSERT_TRUE(pair.RunUntil([&] { return pair.Connected(); }));
  MnpSetParams(*pair.a.link, 2, 50, 0, 8, 1000);
  EXPECT_EQ(pair.a.link->set.max_info, 256);
  MnpBreakSend(*pair.a.link, 0);
  ASSERT_TRUE(pair.RunUntil([&] { return !pair.b.breaks.empty(); }));
  EXPECT_EQ(pair.b.breaks[0].first, 2);
}

}  // namespace
}  // namespace firmware::datamodem::testing
