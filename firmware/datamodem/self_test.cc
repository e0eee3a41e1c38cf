// The &T loop tests: the local analog loop with typed data (&T1) or with the 55h pattern
// counted (&T8), the local digital loop (&T3) and the remote digital loop asked of the far
// end, with typed data (&T6) or the pattern (&T7). For the analog loop the pump runs its
// modulation into its own receiver in a supervisor state whose received bytes the framers
// pass on; the self test counts every byte that came back wrong and every byte that never
// came back.
#include <cstdint>
#include <string>

#include "firmware/datamodem/command_side.h"
#include "firmware/datamodem/error_control.h"

namespace firmware::datamodem {

namespace {

constexpr uint8_t kStReport = 14, kStLoopWait = 15, kStTestOnline = 16, kStRelease = 18;
constexpr uint8_t kPattern = 0x55;
// Loaded into control_timer when an analog loop starts. If it runs out before the loop is up,
// StateLoopWait ends the test.
constexpr uint16_t kLoopWaitTicks = 2000;
constexpr int kSettleMs = 300;  // what is still in the loop when the test ends comes back meanwhile
constexpr uint8_t kMsrCts = 0x10, kMsrDsr = 0x20, kMsrDcd = 0x80;
constexpr int kLoopConfirmMs = 3000;  // 300 ticks for the far end to loop
constexpr int kSelfTestStartMs = 1000;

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
    // The read stands first in the condition so that a byte is taken even when the error count is
    // full at FFFFh; otherwise this loop would never drain the buffer.
    if (k.normal_rx_get() != kPattern && c.self_test_errors < 0xFFFF) ++c.self_test_errors;
  }
}

void SelfTestStep(ModemData& m) {
  CommandState& c = C(m);
  KernelEntries& k = m.kernel;
  // At most six bytes go out per pass, and only while more than four places are free, so the test
  // neither fills the buffer nor holds up the caller. Only bytes really queued count as sent.
  for (int i = 0; i < 6 && k.normal_tx_free; ++i) {
    if (k.normal_tx_free() > 4) {
      k.normal_tx_put(kPattern);
      ++c.self_test_sent;
    }
  }
  SelfTestReceive(m);
}

// Used after the remote loop, where bs_n 1 gives 0; the analog loop tests give 1 for it in
// TestEnd.
uint8_t ReliableAfterTest(const CommandState& c) { return c.opt.bs_n >= 2 ? 2 : 0; }

void DsrOffWithS1(ModemData& m) {
  if (m.cmd.s[kS21] & 0x40) MsrSet(m, false, kMsrDsr);
}

// What is on its way round the loop comes back before the count is taken; then the count
// as three digits.
void SelfTestReport(ModemData& m) {
  CommandState& c = C(m);
  // Polling every tenth turn keeps the receive buffer from filling during the wait; the call after
  // the loop collects the last bytes.
  for (int ms = 0; ms < kSettleMs && WaitMs(m); ++ms)
    if (ms % 10 == 0) SelfTestReceive(m);
  SelfTestReceive(m);
  // With 1000 sent, 990 received and 3 of them wrong, 10 are missing and the report is 013.
  // Receiving more than was sent counts as nothing missing, and the display stops at 999.
  uint32_t missing = c.self_test_sent > c.self_test_received ? c.self_test_sent - c.self_test_received : 0;
  uint32_t errors = c.self_test_errors + missing;
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03u", errors > 999 ? 999u : static_cast<unsigned>(errors));
  TextLineSend(m, digits);
}

void SelfTestStart(ModemData& m) {
  CommandState& c = C(m);
  // The supervisor must keep running while this blocks, since the caller's loop does not get its
  // turn.
  for (int ms = 0; ms < kSelfTestStartMs && WaitMs(m); ++ms)
    if (ms % 10 == 0) PumpSupervise(m);
  // Flushing before the counters are cleared keeps leftover call data from being counted as
  // pattern errors.
  if (m.kernel.normal_tx_flush) m.kernel.normal_tx_flush();
  if (m.kernel.normal_rx_flush) m.kernel.normal_rx_flush();
  c.return_to_normal = 1;
  c.reliable = 0;
  c.self_test_errors = c.self_test_sent = c.self_test_received = 0;
}

void TestTimerStart(CommandState& c) {
  // Zero in S18 means no time limit. Otherwise the timer gets 100 ticks per unit, so 5 gives 500,
  // and the largest value, 25500, still fits 16 bits.
  if (!c.s[18]) return;
  c.test_timer = static_cast<uint16_t>(100u * c.s[18]);
  c.test_timer_on = 1;
}

void RingsFlush(ModemData& m) {
  LineRingsFlush(m);
  if (m.kernel.dte_rx_flush) m.kernel.dte_rx_flush();
  if (m.kernel.dte_tx_flush) m.kernel.dte_tx_flush();
}

void LoopOff(ModemData& m) {
  HangupRequest(m);
  // The hang-up advances only through PumpSupervise, so it is stepped here until the pump is idle,
  // for at most 100 passes. The loop is opened after that even if idle was not reached.
  for (int i = 0; i < 100 && m.pump_supervisor_state != kPumpIdle; ++i) {
    PumpSupervise(m);
    for (int ms = 0; ms < 10 && WaitMs(m); ++ms) {
    }
  }
  AnalogLoop(m, false);
}

}  // namespace

void AnalogLoopTestStart(ModemData& m, uint8_t n, bool answer) {
  CommandState& c = C(m);
  // S16 shows the running test, one bit for each kind; TestEnd clears the same bit.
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
  // The pump is started for the chosen side first, then looped, and then put into data mode
  // directly, because no far end exists to answer a handshake.
  PumpConnectStart(m, !answer, HandshakeModulation(c), 0, false, false);
  AnalogLoop(m, true);
  PumpModeSet(m, HandshakeModulation(c));
  EcDataPathStart(m);
  // Set again after EcDataPathStart, so the test runs with reliable at 0 whatever that call left
  // there.
  c.reliable = 0;
  LineRingsFlush(m);
  if (m.kernel.data_mode_select) m.kernel.data_mode_select(kDataModeNormal);
  if ((c.s[kS21] & 0x40) && m.kernel.host_msr_set) m.kernel.host_msr_set(0, 0x20);
  c.control_timer = kLoopWaitTicks;
  m.modem_state = kStLoopWait;
}

void LocalDigitalLoop(ModemData& m) {
  CommandState& c = C(m);
  if (!c.connection_held) {
    c.command_error = 1;
    return;
  }
  c.s[16] |= 0x04;
  // The far end may not ask for a loop while this one runs; TestEnd restores the grant from S23
  // bit 0.
  RemoteLoopGrant(m, false);
  DigitalLoop(m, true);
  DsrOffWithS1(m);
  TestTimerStart(c);
  c.test_mode = 3;
}

void RemoteLoopTestStart(ModemData& m, uint8_t n) {
  CommandState& c = C(m);
  // Needs a held connection that does not run with reliable at 2. A host rate code of 0 is
  // accepted only with S21 bit 1 set.
  if (!c.connection_held || c.reliable == 2 || (c.dte_rate == 0 && !(c.s[kS21] & 0x02))) {
    c.command_error = 1;
    return;
  }
  LoopTestStart(m);
  // The supervisor sets test_established, so it has to be run during the wait. If the far end does
  // not loop in time, the request is withdrawn and the command fails.
  for (int ms = 0; ms < kLoopConfirmMs && !m.pump.test_established && WaitMs(m); ++ms)
    if (ms % 10 == 0) PumpSupervise(m);
  if (!m.pump.test_established) {
    LoopTestEnd(m);
    c.command_error = 1;
    return;
  }
  DsrOffWithS1(m);
  TestTimerStart(c);
  if (n == 6) {
    c.test_mode = 6;
    c.s[16] |= 0x08;
    // The host goes online, so the call no longer counts as held; TestEnd sets the flag again.
    c.connection_held = 0;
    c.send_ok = 0;
    m.modem_state = kStTestOnline;
    ResultSend(m, kResultConnected);
    HostDataMode(m);
    return;
  }
  // The pattern runs with the host in command mode, as the analog loop's does.
  SelfTestStart(m);
  // Set after the buffers and counters are cleared; from here TestSupervise sends the pattern on
  // each pass.
  c.test_mode = 7;
  c.s[16] |= 0x20;
}

void StateLoopWait(ModemData& m) {
  CommandState& c = C(m);
  MsrSet(m, true, kMsrCts);
  // The loop counts as up on either sign, carrier or a connected line status.
  if (!CarrierUp(m) && m.pump.line_status != kLineConnected) {
    if (c.control_timer == 0) {
      TestEnd(m);
      m.modem_state = kStReport;
    }
    return;
  }
  // Has to come before the result is sent, because ResultSend builds the connect text from
  // line_rate.
  c.line_rate = LineRateFromIndex(RateIndex(m.pump.connected_code));
  if (c.s[18]) {
    c.test_timer = static_cast<uint16_t>(100u * c.s[18]);
    c.test_timer_on = 1;
  }
  // Test 1 puts the host online to type data. Test 8 answers OK and leaves the host in command
  // mode while the pattern runs.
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
  // An expired timer ends the test. An escape below only returns the host to command mode, with
  // test_mode still set and the timer still running.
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

// Returns true when it has moved modem_state on, so the caller must not go on with the old state.
bool TestSupervise(ModemData& m) {
  CommandState& c = C(m);
  if (c.test_timer_on && c.test_timer == 0) {
    TestEnd(m);
    m.modem_state = kStReport;
    return true;
  }
  if (c.test_mode == 8 || c.test_mode == 7) SelfTestStep(m);
  if ((c.test_mode == 6 || c.test_mode == 7) && !CarrierUp(m)) {
    c.hangup_cause = kResultNoCarrier;
    m.modem_state = kStRelease;
    return true;
  }
  if (c.dtr_drop) {
    c.dtr_drop = 0;
    c.hangup_cause = kResultOk;
    // The analog loops hold no call, so the pump loop is shut down here before the release.
    if (c.test_mode == 1 || c.test_mode == 8) {
      LoopOff(m);
      c.test_mode = 0;
    }
    m.modem_state = kStRelease;
    return true;
  }
  return false;
}

void TestEnd(ModemData& m, bool report) {
  CommandState& c = C(m);
  c.test_timer_on = 0;
  switch (c.test_mode) {
    case 1:
      LoopOff(m);
      c.s[16] &= static_cast<uint8_t>(~0x01);
      c.test_mode = 0;
      c.connection_held = 0;
      c.reliable = c.opt.bs_n == 0 ? 0 : c.opt.bs_n == 1 ? 1 : 2;
      if (report) ResultSend(m, kResultOk);
      break;
    case 3:
      c.s[16] &= static_cast<uint8_t>(~0x04);
      c.test_mode = 0;
      DigitalLoop(m, false);
      // Gives back the grant that LocalDigitalLoop withdrew, if S23 bit 0 allows it.
      RemoteLoopGrant(m, c.s[kS23] & 0x01);
      c.connection_held = 1;
      if (report) ResultSend(m, kResultOk);
      break;
    case 6:
    case 7:
      // The pattern went over the call's own normal-mode path, which stays for the call held.
      if (c.test_mode == 7 && report) SelfTestReport(m);
      c.s[16] &= static_cast<uint8_t>(c.test_mode == 6 ? ~0x08 : ~0x20);
      c.test_mode = 0;
      LoopTestEnd(m);
      c.reliable = ReliableAfterTest(c);
      c.return_to_normal = 0;
      // Removes test data from both the line and the host side, so none of it leaks into the
      // resumed call.
      RingsFlush(m);
      c.connection_held = 1;
      if (report) ResultSend(m, kResultOk);
      MsrSet(m, true, kMsrDsr);
      break;
    case 8: {
      // The count must be taken before LoopOff, while bytes still under way can come back;
      // afterwards they would all count as missing.
      SelfTestReport(m);
      c.s[16] &= static_cast<uint8_t>(~0x40);
      c.test_mode = 0;
      LoopOff(m);
      EcStop(m);
      c.reliable = c.opt.bs_n == 0 ? 0 : c.opt.bs_n == 1 ? 1 : 2;
      LineRingsFlush(m);
      if (report) ResultSend(m, kResultOk);
      break;
    }
    // No test is running, so there is nothing to undo and the command is answered with an error.
    default:
      if (report) ResultSend(m, kResultError);
      break;
  }
}

}  // namespace firmware::datamodem
