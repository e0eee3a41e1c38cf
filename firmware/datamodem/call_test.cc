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
  // B answers on the first ring, A dials it; true when both reported `connect`.
  bool Dial(const std::string& setup_a, const std::string& setup_b, const std::string& connect) {
    EXPECT_EQ(Say(rig, rig.b, "AT" + setup_b + "S0=1\r"), "AT" + setup_b + "S0=1\r" + kOk);
    EXPECT_EQ(Say(rig, rig.a, "AT" + setup_a + "\r"), "AT" + setup_a + "\r" + kOk);
    rig.a.host.received.clear();
    rig.b.host.received.clear();
    Type(rig.a, "ATDT5551002\r");
    bool a = Await(rig, rig.a, connect), b = Await(rig, rig.b, connect);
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
    // Data both ways at once, in order.
    std::string to_b(4096, 0), to_a(4096, 0);
    for (size_t i = 0; i < to_b.size(); ++i) {
      to_b[i] = static_cast<char>('a' + i % 26);
      to_a[i] = static_cast<char>('A' + i % 23);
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
  });
  EXPECT_NE(b_before.find("\r\nRING\r\n"), std::string::npos) << b_before;
}

// The host at A drops DTR (a program closing the port, &D2): the line is released and the far
// end reports the loss of carrier.
TEST(DataCalls, DtrDropReleasesTheLine) {
  Call call;
  DataRig& rig = call.rig;
  rig.Run([&] {
    ASSERT_TRUE(call.Dial("\\N0", "\\N0", "CONNECT")) << Got(rig.a);
    rig.a.host.received.clear();
    rig.b.host.received.clear();
    rig.a.board.host().HostSetMcr(pb::kMcrRts | pb::kMcrOut2);
    EXPECT_TRUE(Await(rig, rig.a, "\r\nOK\r\n", 5 * kSecond)) << Got(rig.a);
    EXPECT_TRUE(Await(rig, rig.b, "\r\nNO CARRIER\r\n", 5 * kSecond)) << Got(rig.b);
    EXPECT_FALSE(rig.a.board.line_off_hook());
  });
}

// The rate both ends agree on by what each asks for (S31 and B, or the host's speed) and by
// the line's quality at the originator.
TEST(DataCalls, HandshakeMatrix) {
  struct Case {
    const char* a;        // the originator's settings
    const char* b;        // the answerer's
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
  for (const Case& c : cases) {
    Call call;
    DataRig& rig = call.rig;
    rig.Run([&] {
      rig.a.board.pump().quality() = c.quality;
      std::string setup_a = std::string("\\N0") + c.a, setup_b = std::string("\\N0") + c.b;
      ASSERT_TRUE(call.Dial(setup_a, setup_b, "CONNECT")) << c.a << " " << c.b << ": " << Got(rig.a) << "|" << Got(rig.b);
      rig.Idle(200 * kMillisecond);
      EXPECT_NE(Got(rig.a).find(std::string("\r\n") + c.connect), std::string::npos) << c.a << " " << Got(rig.a);
      EXPECT_NE(Got(rig.b).find(std::string("\r\n") + c.connect), std::string::npos) << c.b << " " << Got(rig.b);
      EXPECT_EQ(rig.a.board.pump().Read(pb::kPrMode), c.code) << c.a;
      EXPECT_EQ(rig.b.board.pump().Read(pb::kPrMode), c.code) << c.b;
    });
  }
}

}  // namespace
}  // namespace firmware::kernel
