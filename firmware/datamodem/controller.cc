// The call controller's command states, its tick and its initialisation.
#include <cstdint>

#include "firmware/datamodem/command_side.h"
#include "firmware/datamodem/error_control.h"

namespace firmware::datamodem {

namespace {

constexpr uint8_t kMcrDtr = 0x01;
constexpr uint8_t kMsrCts = 0x10, kMsrDsr = 0x20, kMsrRi = 0x40, kMsrDcd = 0x80;
constexpr uint16_t kRingWindow = 800;  // ticks after the last ring before S1 starts again
constexpr uint16_t kReportWait = 1000;  // ticks: 10 s for a result to drain
constexpr int kPutWaitMs = 10000;

// ControllerStep handles idle, A, collect, execute and report itself; the other states named here
// go to ControllerLineStep.
enum ModemStates : uint8_t {
  kStIdle = 0, kStA = 1, kStCollect = 2, kStExecute = 3, kStAnswer = 4, kStOriginate = 7,
  kStWaitCarrier = 11, kStReport = 14, kStRelease = 18,
};

CommandState& C(ModemData& m) { return m.cmd; }

// Without a kernel entry for it, DTR counts as on.
uint8_t Dtr(ModemData& m) { return m.kernel.host_mcr_test ? m.kernel.host_mcr_test(kMcrDtr) : 1; }

bool Async(const CommandState& c) { return (c.s[kS27] & 0x03) == 0; }
// Bits 3 and 4 of S21 hold the &D setting: 0x10 gives 2, 0x18 gives 3.
uint8_t AmpD(const CommandState& c) { return (c.s[kS21] >> 3) & 3; }

// Turns a change of the debounced DTR into a flag that stays set until a state handler clears it.
// A second call in the same step finds dtr_prev already updated and does nothing.
void DtrEdges(CommandState& c) {
  if (c.dtr_state != c.dtr_prev) {
    if (c.dtr_state) c.dtr_rise = 1;
    else c.dtr_drop = 1;
    c.dtr_prev = c.dtr_state;
  }
}

// Rings and auto-answer: true when an answer was started.
bool RingCheck(ModemData& m) {
  CommandState& c = C(m);
  bool ringing = m.kernel.ring_on && m.kernel.ring_on();
  if (ringing && !c.ring_seen) {
    c.ring_seen = 1;
    MsrSet(m, true, kMsrRi);
  } else if (!ringing && c.ring_seen) {
    c.ring_seen = 0;
    MsrSet(m, false, kMsrRi);
    // A ring is reported and counted when it ends, not when it starts. With S0 = 2, the end of the
    // second ring brings S1 to 2 and the answer starts in the same call.
    ResultSend(m, kResultRing);
    // Left set, the flag would make the next StateReport wait for the output to drain.
    c.result_pending = 0;
    if (c.s[kS14] & 0x02) CommandEchoIndicator(m, true);
    // Stops at 255, since a wrap to 0 would lose the count.
    if (c.s[1] < 255) ++c.s[1];
    c.aux_timer = kRingWindow;
  } else if (!ringing && c.aux_timer == 0) {
    c.s[1] = 0;
  }
  if (c.s[1]) c.dtr_rise = 0;
  // The rings are answered on hook only: those of the call held are not answered again.
  if (c.s[0] && c.s[1] >= c.s[0] && c.on_hook) {
    bool sync = (c.s[kS27] & 3) >= 2;
    // Synchronous modes 2 and 3 need DTR on to answer; otherwise only &D2 with DTR off prevents
    // it.
    bool dtr_ok = sync ? c.dtr_state : !(AmpD(c) == 2 && !c.dtr_state);
    if (dtr_ok) {
      m.modem_state = kStAnswer;
      return true;
    }
  }
  return false;
}

void StateIdle(ModemData& m) {
  CommandState& c = C(m);
  MsrSet(m, true, kMsrCts);
  // DTR loss is handled before any link or input work: &D2 hangs up, &D3 resets. For the other
  // settings the flag stays set and only discards typed input further down.
  if (c.dtr_drop) {
    if (AmpD(c) == 2) {
      c.dtr_drop = 0;
      c.hangup_cause = kResultOk;
      m.modem_state = kStRelease;
      return;
    }
    if (AmpD(c) == 3) {
      c.dtr_drop = 0;
      ModemSoftReset(m);
      return;
    }
  }
  if (c.test_mode) {
    if (TestSupervise(m)) return;
  } else if (c.connection_held) {
    // Only an asynchronous call whose reliable is not 1 has its link polled; status 0 ends the
    // step before the carrier check.
    if (c.reliable != 1 && Async(c)) {
      uint8_t status = EcPoll(m);
      LinkStatusReact(m, status);
      if (status == 0) return;
    }
    if (!CarrierUp(m)) {
      c.hangup_cause = kResultNoCarrier;
      m.modem_state = kStRelease;
      return;
    }
  } else {
    MsrSet(m, (c.s[kS21] & 0x40) == 0 || !Async(c), kMsrDsr);
    // In asynchronous mode S21 = 0x20 turns DCD off while on hook, and 0x21 leaves it on; in
    // synchronous mode it is off here.
    bool dcd_off = (c.s[kS21] & 0x20) && !(c.s[kS21] & 0x01);
    MsrSet(m, Async(c) && !dcd_off, kMsrDcd);
    if (RingCheck(m)) return;
  }
  if (c.dtr_drop) {
    c.dtr_drop = 0;
    DiscardHostInput(m);
  }
  if (!m.kernel.cmd_rx_count || !m.kernel.cmd_rx_count()) return;
  uint8_t ch = m.kernel.cmd_rx_get();
  if (c.s[kS14] & 0x02) HostPut(m, ch);
  // Comparison ignores the top bit, which may be parity, but a_char keeps the full octet because
  // FormatFromAt needs it.
  if ((ch & 0x7F) == 'A' || (ch & 0x7F) == 'a') {
    c.a_char = ch;
    m.modem_state = kStA;
  } else if ((ch & 0x7F) != c.s[3]) {
    DiscardHostInput(m);
  }
}

void StateA(ModemData& m) {
  CommandState& c = C(m);
  // False means that a test, a reset or an answer has taken over, so the state must not be changed
  // here.
  if (!CommandSupervise(m)) return;
  if (!m.kernel.cmd_rx_count || !m.kernel.cmd_rx_count()) return;
  uint8_t ch = m.kernel.cmd_rx_get();
  uint8_t a = c.a_char & 0x7F, t = ch & 0x7F;
  if (c.s[kS14] & 0x02) HostPut(m, ch);
  // Both letters must have the same case: "AT" and "at" pass, "At" and "aT" are discarded.
  if ((a == 'A' && t == 'T') || (a == 'a' && t == 't')) {
    FormatFromAt(m, c.a_char, ch);
    DteSpeedFromHost(m);
    c.ptr = 0;
    c.line[0] = 0;
    m.modem_state = kStCollect;
  } else if (t == '/') {
    DteSpeedFromHost(m);
    c.control_timer = 0;
    // Only the position is reset; c.line keeps its text, so A/ executes the previous command line
    // again.
    c.ptr = 0;
    m.modem_state = kStExecute;
  } else if (t == 'A' || t == 'a') {
    // The newer A replaces the older one, so "AAT" still starts a command.
    c.a_char = ch;
  } else {
    DiscardHostInput(m);
    m.modem_state = kStIdle;
  }
}

void StateReport(ModemData& m) {
  CommandState& c = C(m);
  if (c.result_pending) {
    c.result_pending = 0;
    c.control_timer = kReportWait;
    // Holds idle back until the result has left the queue. The limit, control_timer, is counted
    // down in ControllerTick, not in this loop; when it reaches 0 the rest of the output is
    // flushed.
    while (m.kernel.cmd_tx_empty && !m.kernel.cmd_tx_empty()) {
      if (c.control_timer == 0) {
        m.kernel.cmd_tx_flush();
        break;
      }
      if (!WaitMs(m)) break;
    }
  } else {
    DiscardHostInput(m);
  }
  m.modem_state = kStIdle;
  CommandEchoIndicator(m, (c.s[kS14] & 0x02) != 0);
}

}  // namespace

// Returns true if the caller may go on reading command characters. A DTR drop is used up here
// whatever &D says, but only &D3 acts on it.
bool CommandSupervise(ModemData& m) {
  CommandState& c = C(m);
  DtrEdges(c);
  if (c.test_mode && TestSupervise(m)) return false;
  if (c.dtr_drop) {
    c.dtr_drop = 0;
    if (AmpD(c) == 3) {
      ModemSoftReset(m);
      return false;
    }
  }
  return !RingCheck(m);
}

// False tells waiting loops to give up, as they would otherwise spin with no delay.
bool WaitMs(ModemData& m) {
  if (!m.kernel.delay_ms) return false;
  m.kernel.delay_ms();
  return true;
}

void HostPut(ModemData& m, uint8_t c) {
  if (!m.kernel.cmd_tx_put) return;
  for (int waited = 0; m.kernel.cmd_tx_free() == 0; ++waited)
    if (waited >= kPutWaitMs || !WaitMs(m)) return;  // nobody reads: the character is dropped
  m.kernel.cmd_tx_put(c);
}

void HostText(ModemData& m, std::string_view t) {
  for (char ch : t) HostPut(m, static_cast<uint8_t>(ch));
}

void CommandEchoIndicator(ModemData& m, bool on) {
  CommandState& c = C(m);
  c.indicators = static_cast<uint8_t>(on ? c.indicators | 1 : c.indicators & ~1);
}

void MsrSet(ModemData& m, bool on, uint8_t bits) {
  if (m.kernel.host_msr_set) m.kernel.host_msr_set(on ? 1 : 0, bits);
}

void ModemSoftReset(ModemData& m) {
  ModemReset(m);
  m.poll_request = 0;  // the kernel runs the initialisation again
}

void DiscardHostInput(ModemData& m) {
  if (m.kernel.cmd_rx_discard) m.kernel.cmd_rx_discard();
}

void ControllerInit(ModemData& m) {
  CommandState& c = C(m);
  c = CommandState{};
  // The first step thus runs StateReport, which leads to idle.
  m.modem_state = kStReport;
  for (uint8_t bits : {kMsrDcd, kMsrDsr}) MsrSet(m, false, bits);
  c.on_hook = 1;
  // All three copies start equal, so a DTR that is already on is not taken for a rise.
  c.dtr_state = c.dtr_raw = c.dtr_prev = Dtr(m);
  NvPowerUpCheck(m);
}

void ControllerTick(ModemData& m) {
  CommandState& c = C(m);
  TimerTick(m);
  uint8_t raw = Dtr(m);
  if (raw != c.dtr_raw) {
    // Each raw change restarts the debounce. With S25 = 5 the new level is accepted five ticks
    // after the change; with 0, in the same tick.
    c.dtr_raw = raw;
    c.dtr_debounce = c.s[25];
  }
  if (c.dtr_debounce == 0 && c.dtr_raw != c.dtr_state) c.dtr_state = c.dtr_raw;
  for (uint16_t* t : {&c.control_timer, &c.aux_timer, &c.dial_wait, &c.test_timer})
    if (*t) --*t;
  for (uint8_t* t : {&c.dtr_debounce, &c.cts_delay})
    if (*t) --*t;
  // The old value is tested, so a reload of 9 gives one pass in ten ticks, and the inner divider
  // one in a hundred, which is a second.
  if (c.tick_div-- == 0) {
    c.tick_div = 9;
    EcTick(m);
    if (c.second_div-- == 0) {
      c.second_div = 9;
      if (c.dtr_delay_seconds) --c.dtr_delay_seconds;
    }
  }
}

void ControllerStep(ModemData& m) {
  // Edges are latched before the dispatch, so the handler sees a DTR drop in the same step.
  DtrEdges(C(m));
  if (m.kernel.event_log_put) m.kernel.event_log_put(m.modem_state);
  switch (m.modem_state) {
    case kStIdle: StateIdle(m); break;
    case kStA: StateA(m); break;
    case kStCollect: CommandLineCollect(m); break;
    case kStExecute: CommandLineExecute(m); break;
    case kStReport: StateReport(m); break;
    case 19: break;  // reserved for the fax class
    default:
      if (m.modem_state < 19) ControllerLineStep(m);
      break;  // above 19: nothing
  }
}

}  // namespace firmware::datamodem
