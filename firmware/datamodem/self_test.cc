// The &T loop tests: the local analog loop with typed data (&T1) or with the 55h pattern
// counted (&T8). The pump runs its modulation into its own receiver in a supervisor state
// whose received bytes the framers pass on; the self test counts every byte that came back
// wrong and every byte that never came back.
#include <cstdint>
#include <string>

#include "firmware/datamodem/command_side.h"
#include "firmware/datamodem/error_control.h"

namespace firmware::datamodem {

namespace {

constexpr uint8_t kStReport = 14, kStLoopWait = 15, kStTestOnline = 16, kStRelease = 18;
constexpr uint8_t kPattern = 0x55;
constexpr uint16_t kLoopWaitTicks = 2000;
constexpr int kSettleMs = 300;  // what is still in the loop when the test ends comes back meanwhile
constexpr uint8_t kMsrCts = 0x10, kMsrDcd = 0x80;

CommandState& C(ModemData& m) { return m.cmd; }

void LineRingsFlush(ModemData& m) {
  if (m.kernel.normal_rx_flush) m.kernel.normal_rx_flush();
  if (m.kernel.normal_tx_flush) m.kernel.normal_tx_flush();
}

void SelfTestReceive(ModemData& m) {
  CommandState& c = C(m);
  KernelEntries& k = m.kernel;
  if (!k.normal_rx_count) return;
  while (k.normal_rx_count()) {
    ++c.self_test_received;
    if (k.normal_rx_get() != kPattern && c.self_test_errors < 0xFFFF) ++c.self_test_errors;
  }
}

void SelfTestStep(ModemData& m) {
  CommandState& c = C(m);
  KernelEntries& k = m.kernel;
  for (int i = 0; i < 6 && k.normal_tx_free; ++i) {
    if (k.normal_tx_free() > 4) {
      k.normal_tx_put(kPattern);
      ++c.self_test_sent;
    }
  }
  SelfTestReceive(m);
}

void LoopOff(ModemData& m) {
  HangupRequest(m);
  for (int i = 0; i < 100 && m.pump_supervisor_state != kPumpIdle; ++i) {
    PumpSupervise(m);
    for (int ms = 0; ms < 10 && WaitMs(m); ++ms) {
    }
  }
  AnalogLoop(m, false);
}

}  // namespace

void LoopTestStart(ModemData& m, uint8_t n, bool answer) {
  CommandState& c = C(m);
  c.s[16] |= n == 1 ? 0x01 : 0x40;
  if (!c.on_hook) {
    LineRelease(m, kResultNone);
  }
  CallProgressStart(m, 0);
  c.test_mode = n;
  c.reliable = 0;
  c.self_test_errors = c.self_test_sent = c.self_test_received = 0;
  c.test_timer_on = 0;
  c.send_ok = 0;
  PumpConnectStart(m, !answer, HandshakeModulation(c), 0, false, false);
  AnalogLoop(m, true);
  PumpModeSet(m, HandshakeModulation(c));
  EcDataPathStart(m);
  c.reliable = 0;
  LineRingsFlush(m);
  if (m.kernel.data_mode_select) m.kernel.data_mode_select(kDataModeNormal);
  if ((c.s[kS21] & 0x40) && m.kernel.host_msr_set) m.kernel.host_msr_set(0, 0x20);
  c.control_timer = kLoopWaitTicks;
  m.modem_state = kStLoopWait;
}

void StateLoopWait(ModemData& m) {
  CommandState& c = C(m);
  MsrSet(m, true, kMsrCts);
  if (!CarrierUp(m) && m.pump.line_status != kLineConnected) {
    if (c.control_timer == 0) {
      TestEnd(m);
      m.modem_state = kStReport;
    }
    return;
  }
  c.line_rate = LineRateFromIndex(RateIndex(m.pump.connected_code));
  if (c.s[18]) {
    c.test_timer = static_cast<uint16_t>(100u * c.s[18]);
    c.test_timer_on = 1;
  }
  if (c.test_mode == 1) {
    ResultSend(m, kResultConnected);
    HostDataMode(m);
    m.modem_state = kStTestOnline;
  } else {
    ResultSend(m, kResultOk);
    m.modem_state = kStReport;
  }
  if ((c.s[kS21] & 0x20) || (c.s[kS27] & 3)) MsrSet(m, true, kMsrDcd);
  if (m.kernel.normal_rx_flush) m.kernel.normal_rx_flush();
}

void StateTestOnline(ModemData& m) {
  CommandState& c = C(m);
  if (c.test_timer_on && c.test_timer == 0) {
    HostCommandMode(m);
    TestEnd(m);
    m.modem_state = kStReport;
  } else if (m.escape_seen) {
    m.escape_seen = 0;
    HostCommandMode(m);
    c.connection_held = 1;
    m.modem_state = kStReport;
    ResultSend(m, kResultOk);
  } else if (!CarrierUp(m) && c.test_mode != 1) {
    c.hangup_cause = kResultNoCarrier;
    m.modem_state = kStRelease;
  } else {
    DirectCopy(m);
  }
}

bool TestSupervise(ModemData& m) {
  CommandState& c = C(m);
  if (c.test_timer_on && c.test_timer == 0) {
    TestEnd(m);
    m.modem_state = kStReport;
    return true;
  }
  if (c.test_mode == 8) SelfTestStep(m);
  if (c.dtr_drop) {
    c.dtr_drop = 0;
    c.hangup_cause = kResultOk;
    LoopOff(m);
    c.test_mode = 0;
    m.modem_state = kStRelease;
    return true;
  }
  return false;
}

void TestEnd(ModemData& m) {
  CommandState& c = C(m);
  c.test_timer_on = 0;
  switch (c.test_mode) {
    case 1:
      LoopOff(m);
      c.s[16] &= static_cast<uint8_t>(~0x01);
      c.test_mode = 0;
      c.connection_held = 0;
      c.reliable = c.opt.bs_n == 0 ? 0 : c.opt.bs_n == 1 ? 1 : 2;
      ResultSend(m, kResultOk);
      break;
    case 8: {
      // What is on its way round the loop comes back before the count is taken.
      for (int ms = 0; ms < kSettleMs && WaitMs(m); ++ms)
        if (ms % 10 == 0) SelfTestReceive(m);
      SelfTestReceive(m);
      c.s[16] &= static_cast<uint8_t>(~0x40);
      c.test_mode = 0;
      LoopOff(m);
      EcStop(m);
      c.reliable = c.opt.bs_n == 0 ? 0 : c.opt.bs_n == 1 ? 1 : 2;
      LineRingsFlush(m);
      uint32_t missing = c.self_test_sent > c.self_test_received ? c.self_test_sent - c.self_test_received : 0;
      uint32_t errors = c.self_test_errors + missing;
      char digits[8];
      std::snprintf(digits, sizeof digits, "%03u", errors > 999 ? 999u : static_cast<unsigned>(errors));
      TextLineSend(m, digits);
      ResultSend(m, kResultOk);
      break;
    }
    default: ResultSend(m, kResultError); break;
  }
}

}  // namespace firmware::datamodem
