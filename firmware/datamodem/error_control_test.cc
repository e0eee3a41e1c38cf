// The error-control manager's choice: the detection phase's outcomes by role and settings,
// and a retrain that cuts a detection phase short and starts it again.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "firmware/datamodem/ec_links.h"
#include "firmware/datamodem/error_control.h"
#include "firmware/datamodem/lapm.h"
#include "firmware/datamodem/mnp_link.h"
#include "firmware/datamodem/modem_stubs.h"

namespace firmware::datamodem {
namespace {

using Start = std::tuple<uint8_t, uint8_t, uint16_t>;  // role, letter, ticks

struct Manager {
  ModemData m;
  std::vector<Start> starts;
  int stops = 0;
  Manager(uint8_t bs_n, uint8_t line_rate) {
    m.kernel.detect_start = [this](uint8_t role, uint8_t letter, uint16_t ticks) { starts.emplace_back(role, letter, ticks); };
    m.kernel.detect_stop = [this] { ++stops; };
    m.cmd.opt.bs_n = bs_n;
    m.cmd.line_rate = line_rate;
    m.cmd.diag[0] = 20;
  }
};

constexpr uint8_t kRate14400 = 9, kRate300 = 2;

TEST(ErrorControl, DetectionOutcomePicksTheLink) {
  struct Case {
    const char* name;
    uint8_t bs_n, rate, role, kind, result;
    uint8_t letter;  // the answerer's pattern letter: 0 'C', 1 'M'
    uint8_t state;   // `EcState` after the outcome; 0 with the link idle
  };
  const Case cases[] = {
      {"patterns, LAPM", 3, kRate14400, 0, 0, 0, 0, kEcStateLapm},
      {"patterns, NUL letter: normal", 3, kRate14400, 0, 0, 2, 0, kEcStateNormal},
      {"originator times out: normal", 3, kRate14400, 0, 1, 0xFF, 0, kEcStateNormal},
      {"originator times out, \\N4: no link", 4, kRate14400, 0, 1, 0xFF, 0, kEcStateNone},
      {"answerer times out: MNP", 3, kRate14400, 1, 1, 0xFF, 0, kEcStateMnp},
      {"300 bit/s, answerer's 'M'", 3, kRate300, 1, 0, 1, 1, kEcStateMnp},
      {"300 bit/s, originator times out: MNP", 3, kRate300, 0, 1, 0xFF, 1, kEcStateMnp},
      {"HDLC flags: LAPM", 3, kRate14400, 1, 2, 0xFF, 0, kEcStateLapm},
      {"an MNP frame: MNP", 3, kRate14400, 1, 3, 0xFF, 0, kEcStateMnp},
      {"an unknown ending: no link", 3, kRate14400, 0, 9, 0xFF, 0, kEcStateNone},
  };
  for (const Case& c : cases) {
    Manager g(c.bs_n, c.rate);
    EcDataPathStart(g.m);
    ASSERT_EQ(EcLinkStart(g.m, c.role), kLinkStarted) << c.name;
    ASSERT_EQ(g.starts.size(), 1u) << c.name;
    const uint16_t ticks = c.role == 0 ? 85 + 20 : 300;
    EXPECT_EQ(g.starts[0], Start(c.role, c.letter, ticks)) << c.name;
    EXPECT_EQ(EcPoll(g.m), kLinkEstablishing) << c.name;  // until the phase ends
    EcDetectResult(g.m, c.kind, c.result);
    EcPoll(g.m);
    EXPECT_EQ(g.m.ec_state, c.state) << c.name;
    EXPECT_EQ(g.m.ec_idle, c.state == kEcStateNone) << c.name;
  }
}

TEST(ErrorControl, NoDetectionWithoutItsSettings) {
  struct Case {
    const char* name;
    uint8_t bs_n, dash_j, state;
  };
  for (const Case& c : {Case{"\\N0", 0, 1, kEcStateNormal}, Case{"\\N2", 2, 1, kEcStateMnp},
                        Case{"-J0", 3, 0, kEcStateLapm}}) {
    Manager g(c.bs_n, kRate14400);
    g.m.cmd.opt.dash_j = c.dash_j;
    EcDataPathStart(g.m);
    ASSERT_EQ(EcLinkStart(g.m, 0), kLinkStarted) << c.name;
    EXPECT_TRUE(g.starts.empty()) << c.name;
    EXPECT_EQ(g.m.ec_state, c.state) << c.name;
  }
}

TEST(ErrorControl, ARetrainStartsAnInterruptedDetectionAgain) {
  Manager g(3, kRate14400);
  EcDataPathStart(g.m);
  ASSERT_EQ(EcLinkStart(g.m, 1), kLinkStarted);
  EcRetrainStart(g.m);
  EXPECT_EQ(g.stops, 1);
  EXPECT_EQ(g.m.ec_tick_held, 1);
  EcRetrainEnd(g.m);
  EXPECT_EQ(g.m.ec_tick_held, 0);
  ASSERT_EQ(g.starts.size(), 2u);
  EXPECT_EQ(g.starts[1], g.starts[0]);
  // Once the phase has ended, a retrain holds the ticks only.
  EcDetectResult(g.m, 0, 0);
  EcPoll(g.m);
  EcRetrainStart(g.m);
  EcRetrainEnd(g.m);
  EXPECT_EQ(g.starts.size(), 2u);
  EXPECT_EQ(g.m.ec_state, kEcStateLapm);
}

// The loop delay the pump measured lengthens the links' acknowledgement timers, so that a
// long line does not time out what is still on its way.
TEST(ErrorControl, TheLinksTimersAllowForTheLoopDelay) {
  struct Case {
    uint16_t rtd_ms;
    uint16_t t401, lr;  // 100 ms ticks at 14400 bit/s
  };
  for (const Case& c : {Case{0, 4, 3}, Case{700, 11, 10}}) {
    Manager g(3, kRate14400);
    g.m.pump.rtd = c.rtd_ms;
    EcLapmStart(g.m, 0);
    EXPECT_EQ(EcLapmLink(g.m).timers.t401_limit, c.t401) << c.rtd_ms;
    EcMnpStart(g.m, 0);
    EXPECT_EQ(EcMnpLink(g.m).lr_limit, c.lr) << c.rtd_ms;
  }
}

}  // namespace
}  // namespace firmware::datamodem
