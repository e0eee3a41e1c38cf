// Error control between two boards on one exchange, as their hosts see it: factory settings
// connect with LAPM and V.42bis after the detection phase, \N2%C1 with MNP and class 5, and
// say so with \V1; a factory board calling one without error control falls back to normal
// mode; data crosses both ways exactly, also while the line damages octets, and hanging up
// at one end gives NO CARRIER at the other.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>
#include <string>

#include "firmware/datamodem/command_side.h"
#include "firmware/datamodem/ec_links.h"
#include "firmware/datamodem/error_control.h"
#include "firmware/datamodem/lapm.h"
#include "firmware/datamodem/mnp_link.h"
#include "firmware/kernel/data_path_testing.h"

namespace firmware::kernel {
namespace {

using platform::kMillisecond;
using platform::kSecond;

std::string Got(const DataBoard& d) { return std::string(d.host.received.begin(), d.host.received.end()); }
void Type(DataBoard& d, const std::string& text) { d.host.to_send.insert(d.host.to_send.end(), text.begin(), text.end()); }
bool Await(DataRig& rig, DataBoard& d, const std::string& text, platform::VirtualTime limit = 60 * kSecond) {
  return rig.IdleUntil([&] { return Got(d).find(text) != std::string::npos; }, limit);
}

std::string Mixed(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  const char* words[] = {"error ", "control ", "makes ", "a noisy ", "line ", "exact. ", "\r\n"};
  while (s.size() < n) {
    if (rng() % 5 == 0) {
      for (int i = 0; i < 16; ++i) s.push_back(static_cast<char>(rng()));
    } else {
      s += words[rng() % 7];
    }
  }
  s.resize(n);
  return s;
}

struct Case {
  const char* name;
  const char* setup;    // both boards'
  const char* connect;  // what both show
  uint32_t octet_errors_per_million;
  size_t bytes;  // each way
  // A clean line sends nothing twice (at 300 bit/s a long LT may outlast the timer).
  bool resend_free;
  const char* setup_b = nullptr;  // the answerer's in place of `setup`
};

TEST(LinkCalls, BothBoardsRunTheLinkTheirSettingsAskFor) {
  const Case cases[] = {
      {"LAPM, clean line", "\\V1", "CONNECT 14400/REL-LAPM-COMP\r\n", 0, 30000, true},
      {"LAPM, noisy line", "\\V1", "CONNECT 14400/REL-LAPM-COMP\r\n", 300, 30000, false},
      {"MNP, clean line", "\\V1\\N2%C1", "CONNECT 14400/REL-MNP-COMP\r\n", 0, 30000, true},
      {"MNP, noisy line", "\\V1\\N2%C1", "CONNECT 14400/REL-MNP-COMP\r\n", 300, 30000, false},
      // At 300 bit/s factory settings run MNP at both ends (LAPM needs the faster rates).
      {"300 bit/s, factory", "\\V1S31=3B1", "CONNECT 300/REL-MNP-COMP\r\n", 0, 1500, false},
      // The answerer has no error control: the caller's detection phase runs out and it
      // falls back to normal mode.
      {"factory calls a plain modem", "\\V1", "CONNECT 14400\r\n", 0, 20000, true, "\\V1\\N0"},
      // An MNP caller skips the detection phase; its LR ends the answerer's.
      {"MNP caller, factory answerer", "\\V1\\N2%C1", "CONNECT 14400/REL-MNP-COMP\r\n", 0, 20000, true, "\\V1"},
  };
  for (const Case& c : cases) {
    DataRig rig;
    rig.connect_lines = false;
    rig.Start(false);
    rig.Run([&] {
      Type(rig.b, std::string("AT") + (c.setup_b ? c.setup_b : c.setup) + "S0=1\r");
      Type(rig.a, std::string("AT") + c.setup + "\r");
      rig.Idle(500 * kMillisecond);
      rig.a.host.received.clear();
      rig.b.host.received.clear();
      Type(rig.a, "ATDT5551002\r");
      const std::string want = c.connect;
      ASSERT_TRUE(Await(rig, rig.a, want)) << c.name << ": " << " outcome " << +rig.b.k->modem.detect_outcome << " state " << +rig.b.k->modem.ec_state << " mnp " << +datamodem::EcMnpLink(rig.b.k->modem).state << "/" << +datamodem::EcMnpLink(rig.b.k->modem).counters.lr_sent << "/" << +datamodem::EcMnpLink(rig.a.k->modem).counters.lr_sent << " B " << Got(rig.b).substr(0, 30) << " reasons " << +datamodem::MnpReason(datamodem::EcMnpLink(rig.a.k->modem)) << " " << +datamodem::MnpReason(datamodem::EcMnpLink(rig.b.k->modem)) << " outcome " << +rig.b.k->modem.detect_outcome;
      ASSERT_TRUE(Await(rig, rig.b, want)) << c.name << ": " << Got(rig.b);
      rig.a.board.line()->faults().octet_errors_per_million = c.octet_errors_per_million;
      rig.b.board.line()->faults().octet_errors_per_million = c.octet_errors_per_million;
      const std::string to_b = Mixed(c.bytes, 1), to_a = Mixed(c.bytes * 2 / 3, 2);
      rig.a.host.received.clear();
      rig.b.host.received.clear();
      Type(rig.a, to_b);
      Type(rig.b, to_a);
      rig.IdleUntil([&] { return rig.a.host.received.size() >= to_a.size() && rig.b.host.received.size() >= to_b.size(); },
                    200 * kSecond);
      EXPECT_EQ(Got(rig.b), to_b) << c.name;
      EXPECT_EQ(Got(rig.a), to_a) << c.name;
      // Damage shows as frames sent again, and nowhere else.
      const uint32_t resent = datamodem::EcFramesResent(rig.a.k->modem) + datamodem::EcFramesResent(rig.b.k->modem);
      if (c.octet_errors_per_million) {
        EXPECT_GT(resent, 0u) << c.name;
      } else if (c.resend_free) {
        EXPECT_EQ(resent, 0u) << c.name;
      }
      rig.Idle(1100 * kMillisecond);
      rig.a.host.received.clear();
      Type(rig.a, "+++");
      ASSERT_TRUE(Await(rig, rig.a, "OK\r\n", 3 * kSecond)) << c.name << ": " << Got(rig.a);
      // The held link resumes with O and carries on.
      rig.a.host.received.clear();
      Type(rig.a, "ATO0\r");
      ASSERT_TRUE(Await(rig, rig.a, want, 10 * kSecond)) << c.name << ": " << Got(rig.a);
      rig.b.host.received.clear();
      Type(rig.a, "after the escape");
      EXPECT_TRUE(Await(rig, rig.b, "after the escape", 60 * kSecond)) << c.name << ": " << Got(rig.b);
      rig.Idle(1100 * kMillisecond);
      rig.a.host.received.clear();
      Type(rig.a, "+++");
      ASSERT_TRUE(Await(rig, rig.a, "OK\r\n", 3 * kSecond)) << c.name << ": " << Got(rig.a);
      rig.b.host.received.clear();
      Type(rig.a, "ATH0\r");
      EXPECT_TRUE(Await(rig, rig.b, "NO CARRIER\r\n", 20 * kSecond)) << c.name << ": " << Got(rig.b);
    });
  }
}

// A host that stops reading for minutes holds the far end back through the link's flow
// control; the link stays up, nothing is lost, and the other way keeps working meanwhile.
TEST(LinkCalls, AHostThatStopsReadingLosesNothing) {
  struct Case {
    const char* setup;
    uint32_t octet_errors_per_million;
  };
  for (const Case& c : {Case{"\\V1\\N3", 0}, Case{"\\V1\\N3", 300}, Case{"\\V1\\N2%C1", 0}, Case{"\\V1\\N2%C1", 300}}) {
    const char* setup = c.setup;
    DataRig rig;
    rig.connect_lines = false;
    rig.Start(false);
    rig.Run([&] {
      Type(rig.b, std::string("AT") + setup + "S0=1\r");
      Type(rig.a, std::string("AT") + setup + "\r");
      rig.Idle(500 * kMillisecond);
      Type(rig.a, "ATDT5551002\r");
      ASSERT_TRUE(Await(rig, rig.a, "CONNECT 14400/REL")) << setup << Got(rig.a);
      ASSERT_TRUE(Await(rig, rig.b, "CONNECT 14400/REL")) << setup << Got(rig.b);
      rig.a.board.line()->faults().octet_errors_per_million = c.octet_errors_per_million;
      rig.b.board.line()->faults().octet_errors_per_million = c.octet_errors_per_million;
      rig.a.host.received.clear();
      rig.b.host.received.clear();
      rig.b.host.reading = false;
      const std::string to_b = Mixed(60000, 3), to_a = Mixed(3000, 4);
      Type(rig.a, to_b);
      rig.Idle(30 * kSecond);
      Type(rig.b, to_a);
      rig.Idle(120 * kSecond);
      EXPECT_TRUE(Await(rig, rig.a, to_a, 10 * kSecond)) << setup;
      rig.b.host.reading = true;
      rig.IdleUntil([&] { return rig.b.host.received.size() >= to_b.size(); }, 200 * kSecond);
      EXPECT_EQ(Got(rig.b), to_b) << setup << " " << c.octet_errors_per_million;
      EXPECT_EQ(Got(rig.a), to_a) << setup << " " << c.octet_errors_per_million;
      EXPECT_EQ(rig.a.k->modem.ec_idle, 0) << setup << " " << c.octet_errors_per_million;
      EXPECT_EQ(rig.b.k->modem.ec_idle, 0) << setup << " " << c.octet_errors_per_million;
    });
  }
}

// MNP class 2 at 300 bit/s frames everything asynchronously: each frame on the line, from the
// LR to the data, carries the CRC that crcmod computes, and the data is in the LTs.
TEST(LinkCalls, MnpAsynchronousFramesCheckOutside) {
  DataRig rig;
  rig.connect_lines = false;
  rig.Start(false);
  platform::line::LineTap tap_a(*rig.a.board.line()), tap_b(*rig.b.board.line());
  const std::string text = "frames of class 2, each with its own CRC";
  rig.Run([&] {
    Type(rig.b, "AT\\V1\\N2%C0S31=3B1S0=1\r");
    Type(rig.a, "AT\\V1\\N2%C0S31=3B1\r");
    rig.Idle(500 * kMillisecond);
    Type(rig.a, "ATDT5551002\r");
    ASSERT_TRUE(Await(rig, rig.b, "CONNECT 300/REL-MNP\r\n")) << Got(rig.b);
    ASSERT_TRUE(Await(rig, rig.a, "CONNECT 300/REL-MNP\r\n")) << Got(rig.a);
    Type(rig.a, text);
    ASSERT_TRUE(Await(rig, rig.b, text)) << Got(rig.b);
    rig.Idle(25 * kSecond);  // B's LA timer at 300 bit/s
  });
  struct Side {
    const platform::line::LineTap* tap;
    const char* name;
    bool lt;  // the text went this way
  };
  for (const Side& s : {Side{&tap_a, "mnp-a", true}, Side{&tap_b, "mnp-b", false}}) {
    auto [status, out] = LineBytesCheck(std::string("mnp-chars ") + LineOctets(*s.tap, s.name));
    ASSERT_EQ(status, 0) << s.name << "\n" << out;
    std::istringstream in(out);
    std::string hex;
    std::set<int> types;
    std::string data;
    while (in >> hex) {
      if (hex.size() < 4) continue;
      const int li = std::stoi(hex.substr(0, 2), nullptr, 16), type = std::stoi(hex.substr(2, 2), nullptr, 16);
      types.insert(type);
      if (type == datamodem::kMnpLT)
        for (size_t i = 2 * (li + 1); i + 1 < hex.size(); i += 2)
          data.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    EXPECT_TRUE(types.count(datamodem::kMnpLR)) << s.name << "\n" << out;
    EXPECT_TRUE(types.count(datamodem::kMnpLA)) << s.name << "\n" << out;
    if (s.lt) {
      EXPECT_NE(data.find(text), std::string::npos) << s.name << "\n" << out;
    }
  }
}

}  // namespace
}  // namespace firmware::kernel
