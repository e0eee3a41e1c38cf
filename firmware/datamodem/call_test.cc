// Data calls between two boards on one exchange, as their hosts see them on virtual time:
// dialling and answering through the handshakes, CONNECT with the rate, data both ways in
// order, the escape and O, hanging up at either end, the call-progress results, and the
// handshake's rate choice by the requested modulation, the far end and the line quality.
#include <gtest/gtest.h>

#include <string>

#include "firmware/datamodem/command_side.h"
#include "firmware/kernel/data_path_testing.h"
#include "platform/board/pump.h"

namespace firmware::kernel {
namespace {

using platform::kMillisecond;
using platform::kSecond;
namespace pb = platform::board;
namespace pl = platform::line;

std::string Got(const DataBoard& d) { return std::string(d.host.received.begin(), d.host.received.end()); }

void Type(DataBoard& d, const std::string& text) { d.host.to_send.insert(d.host.to_send.end(), text.begin(), text.end()); }

std::string Say(DataRig& rig, DataBoard& d, const std::string& text, platform::VirtualTime wait = 400 * kMillisecond) {
  d.host.received.clear();
  Type(d, text);
  rig.Idle(wait);
  return Got(d);
}

// Idles until `d`'s host has received `text` (since its last clear); true when it came.
bool Await(DataRig& rig, DataBoard& d, const std::string& text, platform::VirtualTime limit = 40 * kSecond) {
  return rig.IdleUntil([&] { return Got(d).find(text) != std::string::npos; }, limit);
}

const std::string kOk = "\r\nOK\r\n";

struct Call {
  DataRig rig;
  Call() {
    rig.connect_lines = false;
    rig.Start(false);
  }
  // B answers on the first ring, A dials it (with `reverse` A answers and B dials); true
  // when both reported `connect`.
  bool Dial(const std::string& setup_a, const std::string& setup_b, const std::string& connect,
            bool reverse = false) {
    DataBoard& orig = reverse ? rig.b : rig.a;
    DataBoard& ans = reverse ? rig.a : rig.b;
    const std::string& setup_ans = reverse ? setup_a : setup_b;
    const std::string& setup_orig = reverse ? setup_b : setup_a;
    EXPECT_EQ(Say(rig, ans, "AT" + setup_ans + "S0=1\r"), "AT" + setup_ans + "S0=1\r" + kOk);
    EXPECT_EQ(Say(rig, orig, "AT" + setup_orig + "\r"), "AT" + setup_orig + "\r" + kOk);
    orig.host.received.clear();
    ans.host.received.clear();
    Type(orig, reverse ? "ATDT5551001\r" : "ATDT5551002\r");
    bool a = Await(rig, orig, connect), b = Await(rig, ans, connect);
    return a && b;
  }
};

TEST(DataCalls, ConnectDataEscapeOnlineAndHangUp) {
  Call call;
  DataRig& rig = call.rig;
  std::string b_before;
  rig.Run([&] {
    ASSERT_TRUE(call.Dial("\\N0", "\\N0", "CONNECT 14400\r\n")) << Got(rig.a) << "|" << Got(rig.b);
    b_before = Got(rig.b);
    EXPECT_TRUE(rig.b.board.host().board_msr() & pb::kMsrDcd);
    // Data both ways at once, in order: every octet value but the escape character.
    std::string to_b(4096, 0), to_a(4096, 0);
    for (size_t i = 0; i < to_b.size(); ++i) {
      to_b[i] = static_cast<char>(i * 7 + 1);
      to_a[i] = static_cast<char>(i * 13 + 5);
      if (to_b[i] == '+') to_b[i] = '-';
      if (to_a[i] == '+') to_a[i] = '-';
    }
    rig.a.host.received.clear();
    rig.b.host.received.clear();
    Type(rig.a, to_b);
    Type(rig.b, to_a);
    rig.IdleUntil([&] { return rig.a.host.received.size() >= to_a.size() && rig.b.host.received.size() >= to_b.size(); },
                  20 * kSecond);
    EXPECT_EQ(Got(rig.b), to_b);
    EXPECT_EQ(Got(rig.a), to_a);
    // The escape: silence, "+++", silence gives OK with the call held.
    rig.Idle(1100 * kMillisecond);
    EXPECT_EQ(Say(rig, rig.a, "+++", 1500 * kMillisecond), kOk);
    EXPECT_EQ(rig.a.k->modem.cmd.connection_held, 1);
    EXPECT_EQ(Say(rig, rig.a, "ATO0\r"), "ATO0\r\r\nCONNECT 14400\r\n");
    rig.b.host.received.clear();
    Say(rig, rig.a, "again", 500 * kMillisecond);
    EXPECT_EQ(Got(rig.b), "again");
    rig.Idle(1100 * kMillisecond);
    EXPECT_EQ(Say(rig, rig.a, "+++", 1500 * kMillisecond), kOk);
    rig.b.host.received.clear();
    EXPECT_EQ(Say(rig, rig.a, "ATH0\r", 2 * kSecond), "ATH0\r" + kOk);
    EXPECT_TRUE(Await(rig, rig.b, "\r\nNO CARRIER\r\n", 5 * kSecond)) << Got(rig.b);
    EXPECT_FALSE(rig.a.board.line_off_hook());
    rig.Idle(1 * kSecond);
    EXPECT_FALSE(rig.b.board.line_off_hook());
    // A second call finds both boards as the first did.
    rig.a.host.received.clear();
    rig.b.host.received.clear();
    Type(rig.a, "ATDT5551002\r");
    EXPECT_TRUE(Await(rig, rig.a, "CONNECT 14400\r\n")) << Got(rig.a);
    EXPECT_TRUE(Await(rig, rig.b, "CONNECT 14400\r\n")) << Got(rig.b);
  });
  EXPECT_NE(b_before.find("\r\nRING\r\n"), std::string::npos) << b_before;
}

// The host at A drops DTR during a call: &D2 releases the line with OK (the far end reports
// the loss of carrier), &D1 acts as the escape and O resumes, &D3 starts the modem again
// from its stored profile and gives the line back.
TEST(DataCalls, DtrDropDuringACall) {
  struct Case {
    const char* amp_d;
    bool held;  // the call stays, in command mode
  };
  const Case cases[] = {{"&D2", false}, {"&D1", true}, {"&D3", false}};
  for (const Case& c : cases) {
    Call call;
    DataRig& rig = call.rig;
    rig.Run([&] {
      ASSERT_TRUE(call.Dial(std::string("\\N0") + c.amp_d, "\\N0", "CONNECT")) << Got(rig.a);
      rig.a.host.received.clear();
      rig.b.host.received.clear();
      auto dtr = [&](bool on) {
        rig.a.board.host().HostSetMcr(static_cast<uint8_t>((on ? pb::kMcrDtr : 0) | pb::kMcrRts | pb::kMcrOut2));
      };
      dtr(false);
      rig.Idle(300 * kMillisecond);
      dtr(true);
      bool far_lost = Await(rig, rig.b, "\r\nNO CARRIER\r\n", 5 * kSecond);
      EXPECT_EQ(far_lost, !c.held) << c.amp_d << ": " << Got(rig.b);
      EXPECT_EQ(rig.a.board.line_off_hook(), c.held) << c.amp_d;
      if (std::string(c.amp_d) != "&D3") {
        EXPECT_EQ(Got(rig.a), kOk) << c.amp_d;
      }
      if (c.held) {
        EXPECT_EQ(Say(rig, rig.a, "ATO0\r"), "ATO0\r\r\nCONNECT 14400\r\n");
        Say(rig, rig.a, "resumed", 1 * kSecond);
        EXPECT_EQ(Got(rig.b), "resumed");
      } else {
        EXPECT_EQ(Say(rig, rig.a, "AT\r"), "AT\r" + kOk) << c.amp_d;
      }
    });
  }
}

// ATD...; dials and stays off hook in command mode with OK; O0 then starts the handshake
// without dialling again, and the far board, ringing meanwhile, answers.
TEST(DataCalls, SemicolonThenOnline) {
  Call call;
  DataRig& rig = call.rig;
  rig.Run([&] {
    EXPECT_EQ(Say(rig, rig.b, "AT\\N0S0=1\r"), "AT\\N0S0=1\r" + kOk);
    EXPECT_EQ(Say(rig, rig.a, "AT\\N0DT5551002;\r", 6 * kSecond), "AT\\N0DT5551002;\r" + kOk);
    EXPECT_TRUE(rig.a.board.line_off_hook());
    rig.a.host.received.clear();
    Type(rig.a, "ATO0\r");
    EXPECT_TRUE(Await(rig, rig.a, "CONNECT 14400\r\n")) << Got(rig.a);
    EXPECT_EQ(rig.a.board.line()->decoded(), "5551002");  // dialled once
  });
}

// The local analog loop: &T8 counts the 55h pattern that came back wrong or not at all (000
// over a working loop, more once the loop is broken); &T1 loops typed data back to the host.
TEST(DataCalls, AnalogLoopTests) {
  Call call;
  DataRig& rig = call.rig;
  rig.Run([&] {
    EXPECT_EQ(Say(rig, rig.a, "AT&T8\r", 1 * kSecond), "AT&T8\r" + kOk);
    rig.Idle(2 * kSecond);
    EXPECT_GT(rig.a.k->modem.cmd.self_test_sent, 100u);
    EXPECT_EQ(Say(rig, rig.a, "AT&T0\r", 1 * kSecond), "AT&T0\r\r\n000\r\n" + kOk);
    EXPECT_EQ(Say(rig, rig.a, "AT&T8\r", 1 * kSecond), "AT&T8\r" + kOk);
    rig.a.board.pump().loop_broken() = true;
    rig.Idle(1 * kSecond);
    std::string broken = Say(rig, rig.a, "AT&T0\r", 1 * kSecond);
    EXPECT_EQ(broken.substr(0, 8), "AT&T0\r\r\n") << broken;
    EXPECT_NE(broken.substr(8, 3), "000") << broken;
    EXPECT_EQ(broken.substr(broken.size() - kOk.size()), kOk) << broken;
    rig.a.board.pump().loop_broken() = false;
    EXPECT_EQ(Say(rig, rig.a, "AT&T1\r", 1 * kSecond), "AT&T1\r\r\nCONNECT 14400\r\n");
    EXPECT_EQ(Say(rig, rig.a, "round the loop", 1 * kSecond), "round the loop");
    rig.Idle(1100 * kMillisecond);
    EXPECT_EQ(Say(rig, rig.a, "+++", 1500 * kMillisecond), "+++" + kOk);  // the loop returns them too
    EXPECT_EQ(Say(rig, rig.a, "AT&T0\r", 1 * kSecond), "AT&T0\r" + kOk);
    EXPECT_EQ(Say(rig, rig.a, "AT\r"), "AT\r" + kOk);
  });
}

// The reliable-link requests act on a call: on hook each answers NO CARRIER; in a held call
// without error control \Z (back to normal) and \N answer ERROR.
TEST(DataCalls, ReliableRequestsNeedACall) {
  Call call;
  DataRig& rig = call.rig;
  rig.Run([&] {
    for (const char* line : {"AT\\O\r", "AT\\U\r", "AT\\Y\r", "AT\\Z\r"})
      EXPECT_EQ(Say(rig, rig.a, line), line + std::string("\r\nNO CARRIER\r\n")) << line;
    ASSERT_TRUE(call.Dial("\\N0", "\\N0", "CONNECT")) << Got(rig.a);
    rig.Idle(1100 * kMillisecond);
    EXPECT_EQ(Say(rig, rig.a, "+++", 1500 * kMillisecond), kOk);
    for (const char* line : {"AT\\Z\r", "AT\\N1\r"})
      EXPECT_EQ(Say(rig, rig.a, line), line + std::string("\r\nERROR\r\n")) << line;
    EXPECT_EQ(Say(rig, rig.a, "ATO\r"), "ATO\r\r\nCONNECT 14400\r\n");
  });
}

// The rate both ends agree on by what each asks for (S31 and B, or the host's speed) and by
// the line's quality at the originator.
TEST(DataCalls, HandshakeMatrix) {
  struct Case {
    const char* a;        // the originator's settings
    const char* b;        // the answerer's (each direction: A calls B, then B calls A)
    uint16_t quality;     // the originator's quality word (the answerer's stays good)
    const char* connect;  // both ends' result
    uint8_t code;         // the pump's code at both ends
  };
  const Case cases[] = {
      {"S31=11", "S31=11", 0x0200, "CONNECT 14400", 0x76},
      {"S31=11", "S31=11", 831, "CONNECT 14400", 0x76},
      {"S31=11", "S31=11", 832, "CONNECT 12000", 0x72},
      {"S31=11", "S31=7", 0x0200, "CONNECT 4800", 0x71},
      {"S31=9", "S31=11", 0x0200, "CONNECT 9600", 0x74},
      {"S31=8", "S31=8", 0x0200, "CONNECT 7200", 0x78},
      {"S31=10", "S31=10", 0x0200, "CONNECT 12000", 0x72},
      {"S31=6", "S31=6", 0x0200, "CONNECT 2400", 0x84},
      {"S31=5B0", "S31=5B0", 0x0200, "CONNECT 1200", 0x52},
      {"S31=5B1", "S31=5B1", 0x0200, "CONNECT 1200", 0x62},
      {"S31=3B0", "S31=3B0", 0x0200, "CONNECT\r\n", 0xA0},
      {"S31=3B1", "S31=3B1", 0x0200, "CONNECT\r\n", 0x60},
  };
  for (bool reverse : {false, true}) {
    for (const Case& c : cases) {
      Call call;
      DataRig& rig = call.rig;
      DataBoard& orig = reverse ? rig.b : rig.a;
      DataBoard& ans = reverse ? rig.a : rig.b;
      rig.Run([&] {
        orig.board.pump().quality() = c.quality;
        std::string setup_o = std::string("\\N0") + c.a, setup_a = std::string("\\N0") + c.b;
        ASSERT_TRUE(call.Dial(reverse ? setup_a : setup_o, reverse ? setup_o : setup_a, "CONNECT", reverse))
            << c.a << " " << c.b << " " << reverse << ": " << Got(orig) << "|" << Got(ans);
        rig.Idle(200 * kMillisecond);
        for (DataBoard* d : {&orig, &ans}) {
          EXPECT_NE(Got(*d).find(std::string("\r\n") + c.connect), std::string::npos)
              << c.a << " " << c.b << " " << reverse << " " << Got(*d);
          EXPECT_EQ(d->board.pump().Read(pb::kPrMode), c.code) << c.a << " " << c.b << " " << reverse;
        }
      });
    }
  }
}

// What the caller reports when the call cannot be made: no dial tone, a busy number, nobody
// answering with "@" or within S7.
TEST(DataCalls, CallProgressResults) {
  struct Case {
    const char* line;
    const char* number_kind;  // the plan entry of 5550000: "busy", "noanswer", or none
    bool no_dial_tone;
    std::string result;
  };
  const Case cases[] = {
      {"ATS7=10DT5550000\r", "", true, "NO DIALTONE"},
      {"ATS7=10DT5550000\r", "busy", false, "BUSY"},
      {"ATS7=10DT5550000@\r", "noanswer", false, "NO ANSWER"},
      {"ATS7=10DT5550000\r", "noanswer", false, "NO CARRIER"},
  };
  for (const Case& c : cases) {
    Call call;
    DataRig& rig = call.rig;
    std::string kind = c.number_kind;
    if (kind == "busy") rig.exchange.AddNumber("5550000", pl::PlanKind::kBusy);
    if (kind == "noanswer") rig.exchange.AddNumber("5550000", pl::PlanKind::kNoAnswer);
    rig.Run([&] {
      rig.a.board.line()->faults().no_dial_tone = c.no_dial_tone;
      rig.a.host.received.clear();
      Type(rig.a, c.line);
      std::string want = "\r\n" + c.result + "\r\n";
      EXPECT_TRUE(Await(rig, rig.a, want, 60 * kSecond)) << c.line << " " << kind << ": " << Got(rig.a);
      EXPECT_EQ(Got(rig.a), std::string(c.line) + want) << c.line << " " << kind;
      rig.Idle(200 * kMillisecond);
      EXPECT_FALSE(rig.a.board.line_off_hook()) << c.line;
    });
  }
}

// Pulse dialling: "0" is ten breaks of the loop at &P0's 61/39 ms (&P1's 67/33 ms); with X3
// dialling starts blind after S6 seconds, at least 2.
TEST(DataCalls, PulseDiallingAndTheBlindWait) {
  for (bool p1 : {false, true}) {
    Call call;
    DataRig& rig = call.rig;
    rig.Run([&] {
      std::string setup = std::string("ATX3S6=0&P") + (p1 ? "1" : "0") + "\r";
      EXPECT_EQ(Say(rig, rig.a, setup), setup + kOk);
      platform::VirtualTime typed = rig.clock.Now();
      size_t from = rig.a.board.relay_log().size();
      rig.a.host.received.clear();
      Type(rig.a, "ATDP0;\r");
      EXPECT_TRUE(Await(rig, rig.a, kOk, 20 * kSecond)) << Got(rig.a);
      const auto& log = rig.a.board.line()->decoded_log();
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].digit, '0');
      EXPECT_TRUE(log[0].pulse);
      EXPECT_GE(log[0].start - typed, 2 * kSecond);
      // The loop-break output (0Ah): on for the break, off for the make, ten times.
      std::vector<platform::VirtualTime> on, off;
      const auto& relays = rig.a.board.relay_log();
      for (size_t i = from; i < relays.size(); ++i) {
        if (relays[i].value == (0x80 | pb::kOutLoopBreak)) on.push_back(relays[i].when);
        if (relays[i].value == pb::kOutLoopBreak) off.push_back(relays[i].when);
      }
      ASSERT_EQ(on.size(), 10u);
      ASSERT_EQ(off.size(), 10u);
      platform::VirtualTime brk = p1 ? 67 * kMillisecond : 61 * kMillisecond;
      platform::VirtualTime make = p1 ? 33 * kMillisecond : 39 * kMillisecond;
      for (size_t i = 0; i < 10; ++i) {
        EXPECT_NEAR(static_cast<double>(off[i] - on[i]), static_cast<double>(brk), 2.0 * kMillisecond) << i;
        if (i) {
          EXPECT_NEAR(static_cast<double>(on[i] - off[i - 1]), static_cast<double>(make), 2.0 * kMillisecond) << i;
        }
      }
      Say(rig, rig.a, "ATH0\r");
    });
  }
}

// While connected: the far end hanging up, and carrier drop-outs shorter and longer than S10.
TEST(DataCalls, CarrierLossAndFarHangUp) {
  struct Case {
    const char* fault;
    platform::VirtualTime length;  // of the drop-out
    bool ends;
  };
  const Case cases[] = {
      {"drop", 800 * kMillisecond, false},   // S10 = 14: 1.4 s
      {"drop", 2500 * kMillisecond, true},
      {"hangup", 0, true},
  };
  for (const Case& c : cases) {
    Call call;
    DataRig& rig = call.rig;
    rig.Run([&] {
      ASSERT_TRUE(call.Dial("\\N0", "\\N0", "CONNECT 14400\r\n")) << Got(rig.a);
      rig.a.host.received.clear();
      platform::VirtualTime now = rig.clock.Now();
      pl::LineFaults& f = rig.a.board.line()->faults();
      if (std::string(c.fault) == "drop") {
        f.drop_from = now + 100 * kMillisecond;
        f.drop_until = f.drop_from + c.length;
      } else {
        f.hangup_at = now + 100 * kMillisecond;
      }
      bool ended = Await(rig, rig.a, "\r\nNO CARRIER\r\n", 5 * kSecond);
      EXPECT_EQ(ended, c.ends) << c.fault << " " << c.length << ": " << Got(rig.a);
      if (!c.ends) {
        rig.b.host.received.clear();
        Say(rig, rig.a, "still here", 1 * kSecond);
        EXPECT_EQ(Got(rig.b), "still here");
      }
    });
  }
}

// The line at A worsens and recovers: with %E2 the supervisor renegotiates one rate down and,
// once the line is good again, back up, the call kept and data passing; S30 counts the rate
// changes. With \J1 the change of rate ends the call instead.
TEST(DataRetrain, QualityRampFallsBackAndForward) {
  for (bool j1 : {false, true}) {
    Call call;
    DataRig& rig = call.rig;
    rig.Run([&] {
      ASSERT_TRUE(call.Dial(std::string("\\N0%E2") + (j1 ? "\\J1" : ""), "\\N0%E2", "CONNECT 14400\r\n"))
          << Got(rig.a);
      rig.a.host.received.clear();
      rig.b.host.received.clear();
      platform::VirtualTime t = rig.clock.Now();
      rig.a.board.pump().quality_schedule() = {{t + 1 * kSecond, 0x0200},
                                               {t + 2 * kSecond, 0x4000},
                                               {t + 25 * kSecond, 0x4000},
                                               {t + 26 * kSecond, 0x0200}};
      auto mode = [](DataBoard& d) { return d.board.pump().Read(pb::kPrMode); };
      bool down = rig.IdleUntil([&] { return mode(rig.a) != 0x76; }, 30 * kSecond);
      ASSERT_TRUE(down);
      if (j1) {
        EXPECT_TRUE(Await(rig, rig.a, "\r\nNO CARRIER\r\n", 5 * kSecond)) << Got(rig.a);
        return;
      }
      rig.Idle(1 * kSecond);
      EXPECT_EQ(mode(rig.a), 0x72);
      EXPECT_EQ(mode(rig.b), 0x72);
      Say(rig, rig.a, "at twelve thousand", 1 * kSecond);
      EXPECT_EQ(Got(rig.b), "at twelve thousand");
      EXPECT_TRUE(rig.IdleUntil([&] { return mode(rig.a) == 0x76 && mode(rig.b) == 0x76; }, 40 * kSecond))
          << std::hex << int(mode(rig.a)) << " " << int(mode(rig.b));
      rig.Idle(1 * kSecond);
      rig.b.host.received.clear();
      Say(rig, rig.a, "back at fourteen four", 1 * kSecond);
      EXPECT_EQ(Got(rig.b), "back at fourteen four");
      EXPECT_EQ(Got(rig.a), "");  // no NO CARRIER, no other result
      EXPECT_GE(rig.a.k->modem.cmd.s[30], 2);
    });
  }
}

// The far end asks: B, the answerer, escapes (its own ring, answered, is not answered again)
// and types O2 (one rate down), O1 (a retrain at the same rate) and O3 (one rate up); A
// follows each time and the call goes on. Then A's line gets too bad to train: the retrain
// the supervisor starts fails, and both ends report NO CARRIER.
TEST(DataRetrain, FarEndRequestsAndALineTooBad) {
  Call call;
  DataRig& rig = call.rig;
  rig.Run([&] {
    ASSERT_TRUE(call.Dial("\\N0%E2", "\\N0%E2", "CONNECT 14400\r\n")) << Got(rig.a);
    auto mode = [](DataBoard& d) { return d.board.pump().Read(pb::kPrMode); };
    struct Step {
      const char* line;
      const char* connect;
      uint8_t code;
    };
    const Step steps[] = {{"ATO2\r", "CONNECT 12000", 0x72}, {"ATO1\r", "CONNECT 12000", 0x72},
                          {"ATO3\r", "CONNECT 14400", 0x76}};
    for (const Step& s : steps) {
      rig.Idle(1100 * kMillisecond);
      ASSERT_EQ(Say(rig, rig.b, "+++", 1500 * kMillisecond), kOk) << s.line;
      rig.b.host.received.clear();
      rig.a.host.received.clear();
      Type(rig.b, s.line);
      EXPECT_TRUE(Await(rig, rig.b, std::string("\r\n") + s.connect + "\r\n", 10 * kSecond)) << s.line << Got(rig.b);
      EXPECT_EQ(mode(rig.a), s.code) << s.line;
      EXPECT_EQ(mode(rig.b), s.code) << s.line;
      rig.a.host.received.clear();
      Say(rig, rig.b, std::string("after ") + s.line, 1 * kSecond);
      EXPECT_EQ(Got(rig.a), std::string("after ") + s.line);
    }
    EXPECT_EQ(rig.a.k->modem.cmd.s[30], 3);
    rig.a.host.received.clear();
    rig.b.host.received.clear();
    platform::VirtualTime t = rig.clock.Now();
    rig.a.board.pump().quality_schedule() = {{t, 0x0200}, {t + 1 * kSecond, 0x7800}};
    EXPECT_TRUE(Await(rig, rig.a, "\r\nNO CARRIER\r\n", 60 * kSecond)) << Got(rig.a);
    EXPECT_TRUE(Await(rig, rig.b, "\r\nNO CARRIER\r\n", 5 * kSecond)) << Got(rig.b);
    rig.Idle(1 * kSecond);
    EXPECT_FALSE(rig.a.board.line_off_hook());
    EXPECT_FALSE(rig.b.board.line_off_hook());
  });
}

// The far end asks for a retrain at the same rate and A's pump runs it alone, in either role:
// its event holds A's data path (0Eh bit 5, line status 6) until the event at its end. What
// A's host types meanwhile the LAPM link delivers after it, and data crosses both ways.
TEST(DataRetrain, ThePumpsOwnRetrainHoldsTheDataPath) {
  for (bool a_answers : {false, true}) {
    Call call;
    DataRig& rig = call.rig;
    rig.Run([&] {
      ASSERT_TRUE(call.Dial("\\V1", "\\V1", "CONNECT 14400/REL-LAPM-COMP\r\n", a_answers)) << Got(rig.a);
      pb::Pump& pump = rig.a.board.pump();
      pump.own_retrain() = true;
      auto held = [&] { return (pump.Read(pb::kPrLoop) & 0x20) != 0; };
      rig.Idle(1100 * kMillisecond);
      ASSERT_EQ(Say(rig, rig.b, "+++", 1500 * kMillisecond), kOk);
      rig.a.host.received.clear();
      rig.b.host.received.clear();
      Type(rig.b, "ATO1\r");
      ASSERT_TRUE(rig.IdleUntil(held, 2 * kSecond)) << a_answers;
      EXPECT_EQ(rig.a.k->modem.pump.line_status, datamodem::kLineHold);
      Type(rig.a, "typed in the hold");
      EXPECT_TRUE(Await(rig, rig.b, "\r\nCONNECT 14400", 10 * kSecond)) << Got(rig.b);
      EXPECT_TRUE(rig.IdleUntil([&] { return !held(); }, 2 * kSecond));
      EXPECT_EQ(rig.a.k->modem.pump.line_status, datamodem::kLineConnected);
      EXPECT_EQ(pump.Read(pb::kPrCarrier) & pb::kCarRetrain, 0);
      rig.b.host.received.clear();
      rig.Idle(1 * kSecond);
      EXPECT_EQ(Got(rig.b), "typed in the hold");
      EXPECT_EQ(Got(rig.a), "");  // no result at A: the retrain was the pump's alone
      EXPECT_EQ(rig.a.k->modem.cmd.s[30], 0);
      Say(rig, rig.b, "from b after", 1 * kSecond);
      EXPECT_EQ(Got(rig.a), "from b after");
      rig.b.host.received.clear();
      Say(rig, rig.a, "from a after", 1 * kSecond);
      EXPECT_EQ(Got(rig.b), "from a after");
      EXPECT_EQ(pump.Read(pb::kPrMode), 0x76);
      EXPECT_EQ(rig.b.board.pump().Read(pb::kPrMode), 0x76);
    });
  }
}

// The digital loops over a held call. &T6 to a far end that grants remote loops: CONNECT,
// and what A types comes back (B's host sees none of it); &T0 ends it and the call goes on.
// &T7 counts the 55h pattern that came back. &T3 loops what B sends back to B. A far end
// that does not grant (&T5) leaves &T6 with ERROR.
TEST(DataLoops, DigitalAndRemoteLoops) {
  Call call;
  DataRig& rig = call.rig;
  rig.Run([&] {
    ASSERT_TRUE(call.Dial("\\N0", "\\N0&T4", "CONNECT 14400\r\n")) << Got(rig.a);
    auto escape = [&](DataBoard& d) {
      rig.Idle(1100 * kMillisecond);
      return Say(rig, d, "+++", 1500 * kMillisecond);
    };
    ASSERT_EQ(escape(rig.a), kOk);
    EXPECT_EQ(Say(rig, rig.a, "AT&T6\r", 2 * kSecond), "AT&T6\r\r\nCONNECT 14400\r\n");
    rig.b.host.received.clear();
    EXPECT_EQ(Say(rig, rig.a, "round the far loop", 1 * kSecond), "round the far loop");
    EXPECT_EQ(Got(rig.b), "");
    EXPECT_EQ(escape(rig.a), "+++" + kOk);  // the loop returns them too
    EXPECT_EQ(Say(rig, rig.a, "AT&T0\r"), "AT&T0\r" + kOk);
    EXPECT_EQ(Say(rig, rig.a, "AT&T7\r", 3 * kSecond), "AT&T7\r" + kOk);
    rig.Idle(2 * kSecond);
    EXPECT_GT(rig.a.k->modem.cmd.self_test_sent, 100u);
    EXPECT_EQ(Say(rig, rig.a, "AT&T0\r", 1 * kSecond), "AT&T0\r\r\n000\r\n" + kOk);
    EXPECT_EQ(Say(rig, rig.a, "ATO0\r"), "ATO0\r\r\nCONNECT 14400\r\n");
    rig.b.host.received.clear();
    Say(rig, rig.a, "after the loops", 1 * kSecond);
    EXPECT_EQ(Got(rig.b), "after the loops");
    // A loops locally: what B sends comes back to B.
    ASSERT_EQ(escape(rig.a), kOk);
    EXPECT_EQ(Say(rig, rig.a, "AT&T3\r"), "AT&T3\r" + kOk);
    rig.a.host.received.clear();
    EXPECT_EQ(Say(rig, rig.b, "round the near loop", 1 * kSecond), "round the near loop");
    EXPECT_EQ(Got(rig.a), "");
    EXPECT_EQ(Say(rig, rig.a, "AT&T0\r"), "AT&T0\r" + kOk);
    // B no longer grants.
    ASSERT_EQ(escape(rig.b), kOk);
    EXPECT_EQ(Say(rig, rig.b, "AT&T5O0\r"), "AT&T5O0\r\r\nCONNECT 14400\r\n");
    EXPECT_EQ(Say(rig, rig.a, "AT&T6\r", 4 * kSecond), "AT&T6\r\r\nERROR\r\n");
    // B's escape characters went to A as data, kept while A's call was held.
    EXPECT_EQ(Say(rig, rig.a, "ATO0\r"), "ATO0\r\r\nCONNECT 14400\r\n+++");
    rig.b.host.received.clear();
    Say(rig, rig.a, "still connected", 1 * kSecond);
    EXPECT_EQ(Got(rig.b), "still connected");
  });
}

// Tone dialling one character a step: each DTMF pair lasts S11 ms with as much quiet after
// it, and "," waits S8 seconds before the next digit; the call then connects.
TEST(DataCalls, ToneDiallingAndTheCommaPause) {
  Call call;
  DataRig& rig = call.rig;
  rig.Run([&] {
    EXPECT_EQ(Say(rig, rig.b, "AT\\N0S0=1\r"), "AT\\N0S0=1\r" + kOk);
    EXPECT_EQ(Say(rig, rig.a, "AT\\N0S11=90S8=3\r"), "AT\\N0S11=90S8=3\r" + kOk);
    rig.a.host.received.clear();
    Type(rig.a, "ATDT555,1002\r");
    EXPECT_TRUE(Await(rig, rig.a, "CONNECT 14400\r\n")) << Got(rig.a);
    const auto& log = rig.a.board.line()->decoded_log();
    ASSERT_EQ(log.size(), 7u);
    const pl::DecodedDigit* second = log.data();
    EXPECT_EQ(rig.a.board.line()->decoded(), "5551002");
    for (size_t i = 0; i < 7; ++i) {
      EXPECT_NEAR(static_cast<double>(second[i].end - second[i].start), 90.0 * kMillisecond, 5.0 * kMillisecond) << i;
      platform::VirtualTime gap = i + 1 < 7 ? second[i + 1].start - second[i].end : 0;
      if (i == 2) {
        EXPECT_GE(gap, 3 * kSecond);
      } else if (i + 1 < 7) {
        // S11 of quiet, and the main loop's pass before the next character.
        EXPECT_TRUE(gap >= 90 * kMillisecond && gap <= 111 * kMillisecond) << i << " " << gap;
      }
    }
  });
}

// At 2400 bit/s a line too bad for long (after the first 30 s of the call) makes the
// supervisor fall back to 1200 bit/s with the far end following, the call kept; a line
// that is good again brings it forward to 2400 bit/s, and one that stays bad ends the call.
TEST(DataRetrain, LowSpeedFallBack) {
  for (bool recovers : {true, false}) {
    Call call;
    DataRig& rig = call.rig;
    rig.Run([&] {
      ASSERT_TRUE(call.Dial("\\N0%E2S31=6", "\\N0%E2S31=6", "CONNECT 2400\r\n")) << Got(rig.a);
      rig.a.host.received.clear();
      rig.b.host.received.clear();
      platform::VirtualTime t = rig.clock.Now();
      auto& q = rig.a.board.pump().quality_schedule();
      q = {{t, 0x7800}};
      if (recovers) q.push_back({t + 45 * kSecond, 0x7800}), q.push_back({t + 46 * kSecond, 0x0200});
      auto mode = [](DataBoard& d) { return d.board.pump().Read(pb::kPrMode); };
      ASSERT_TRUE(rig.IdleUntil([&] { return mode(rig.a) == 0x82 && mode(rig.b) == 0x82; }, 60 * kSecond))
          << std::hex << int(mode(rig.a)) << " " << int(mode(rig.b)) << Got(rig.a);
      rig.Idle(1 * kSecond);
      Say(rig, rig.a, "at twelve hundred", 1 * kSecond);
      EXPECT_EQ(Got(rig.b), "at twelve hundred");
      if (recovers) {
        EXPECT_TRUE(rig.IdleUntil([&] { return mode(rig.a) == 0x84 && mode(rig.b) == 0x84; }, 120 * kSecond))
            << std::hex << int(mode(rig.a)) << " " << int(mode(rig.b)) << Got(rig.a);
        rig.Idle(1 * kSecond);
        rig.b.host.received.clear();
        Say(rig, rig.a, "at twenty-four hundred", 1 * kSecond);
        EXPECT_EQ(Got(rig.b), "at twenty-four hundred");
        EXPECT_EQ(Got(rig.a), "");
      } else {
        EXPECT_TRUE(Await(rig, rig.a, "\r\nNO CARRIER\r\n", 120 * kSecond)) << Got(rig.a);
        EXPECT_TRUE(Await(rig, rig.b, "\r\nNO CARRIER\r\n", 5 * kSecond)) << Got(rig.b);
      }
    });
  }
}

}  // namespace
}  // namespace firmware::kernel
