// The call controller's line states: answer (4-6), originate with the dial string through
// the kernel's dialler (7, 9) and the handshake (10, 11), the connect step, online data mode
// with the escape (13), retrain (17) and the release of the line (18).
#include <algorithm>
#include <cstdint>
#include <string>

#include "firmware/datamodem/command_side.h"
#include "firmware/datamodem/error_control.h"

namespace firmware::datamodem {

namespace {

// Advances a call one step at a time: `ControllerLineStep` runs the handler for `m.modem_state`,
// and a handler moves the call on by writing a new state there. A dialled call passes from the
// dial string through dialling to `HandshakeStart`, `StateWaitCarrier` and `Connect`, while an
// answered one joins at the handshake. Failures do not hang up on the spot: they store
// `hangup_cause` and select `kStRelease`, whose step runs `LineRelease` and reports the cause.
// Time limits are timer fields loaded in one step and tested for zero in later ones, but pulses,
// tones and the long space wait inside the step.
constexpr uint8_t kStIdle = 0, kStExecute = 3, kStAnswer = 4, kStAnswerStart = 5, kStAnswerWait = 6,
                  kStOriginate = 7, kStDialTone = 8, kStDial = 9, kStOriginateStart = 10, kStOriginateWait = 11,
                  kStPause = 12,
                  kStOnline = 13, kStReport = 14, kStLoopWait = 15, kStTestOnline = 16, kStRetrain = 17,
                  kStRelease = 18;
constexpr uint8_t kMsrCts = 0x10, kMsrDsr = 0x20, kMsrRi = 0x40, kMsrDcd = 0x80;
constexpr int kCarrierGoneMs = 3000;  // the release waits at most this long for the carrier to go
constexpr int kLongSpaceMs = 2550;
// Dialling: ticks of dial tone before the first digit and the limit for it; ticks of dial
// tone ("W") and of quiet ("@") a pause waits for; milliseconds between pulsed digits and of
// a hook flash.
constexpr uint16_t kDialToneTicks = 100, kDialToneLimit = 500, kDialToneHold = 300, kQuietHold = 500;
constexpr uint16_t kInterDigitMs = 750, kHookFlashMs = 500;
constexpr uint8_t kPauseDialTone = 0, kPauseComma = 1, kPauseQuiet = 2;

CommandState& C(ModemData& m) { return m.cmd; }

bool Async(const CommandState& c) { return (c.s[kS27] & 3) == 0; }
bool SyncDial(const CommandState& c) { return c.sync_dial != 0; }
// Bits 3 and 4 of S21 as a number from 0 to 3: 18h gives 3, 10h gives 2.
uint8_t AmpD(const CommandState& c) { return (c.s[kS21] >> 3) & 3; }
// Bit 0 of S21 overrides bit 5, so 20h gives true and 21h false. `LineRelease` rewrites bit 5, so
// the answer can differ before and after a release.
bool AmpC1(const CommandState& c) { return (c.s[kS21] & 0x20) && !(c.s[kS21] & 0x01); }
bool AmpQ1(const CommandState& c) { return (c.s[kS27] & 3) == 1; }
bool Leased(const CommandState& c) { return c.s[kS27] & 0x04; }
// Decides everywhere here whether the link manager is polled or bytes are copied directly. Only
// the value 1 of `reliable` rules error control out; 0 and 2 both allow it.
bool ErrorControlPossible(const CommandState& c) { return c.reliable != 1 && Async(c); }

void Cts(ModemData& m) {
  CommandState& c = C(m);
  bool on;
  // The order is a precedence: asynchronous operation has CTS on whatever S21 says, then S21 bit 2
  // forces it on, then synchronous dialling forces it off. S0 counts only when none of these
  // applies.
  if (Async(c)) on = true;
  else if (c.s[kS21] & 0x04) on = true;
  else if (SyncDial(c)) on = false;
  else on = c.s[0] == 0;
  MsrSet(m, on, kMsrCts);
}

void OffHook(ModemData& m) {
  CommandState& c = C(m);
  // `on_hook` and these bytes are the record of who holds the line; `LineRelease` sets them all
  // back together, so a new way of ending a call has to pass through it.
  c.on_hook = 0;
  m.off_hook = 1;
  m.busy_a = m.busy_b = 1;
  MsrSet(m, false, kMsrRi);
}

// A DTR drop or a host character abandons the call attempt.
bool AbortCheck(ModemData& m) {
  // True means the call attempt is over and the state or the whole modem has already been changed,
  // so a caller must return without writing `modem_state` again. A DTR drop is used up even when
  // the settings ignore it, and the host input is then still checked.
  CommandState& c = C(m);
  if (c.dtr_drop) {
    c.dtr_drop = 0;
    if (AmpD(c) == 3) {
      ModemSoftReset(m);
      c.handshake_started = 0;
      return true;
    }
    if (AmpD(c) == 2 || SyncDial(c) || (AmpD(c) == 0 && AmpQ1(c))) {
      c.hangup_cause = kResultOk;
      m.modem_state = kStRelease;
      // Cleared so that the release step does not start the call again on a leased line.
      c.handshake_started = 0;
      return true;
    }
  }
  // Synchronous dialling is exempt, so host characters do not abandon it. The entry is tested
  // before the call because an empty `std::function` throws when called.
  if (!SyncDial(c) && m.kernel.cmd_rx_count && m.kernel.cmd_rx_count()) {
    DiscardHostInput(m);
    c.hangup_cause = kResultNoCarrier;
    m.modem_state = kStRelease;
    c.handshake_started = 0;
    return true;
  }
  return false;
}

}  // namespace

// A non-zero S31 overrides the host's speed. S27 bit 6 matters only for the two slowest groups:
// S31 = 4 gives 5, or 2 with the bit set, while S31 = 8 gives 8 either way and S31 = 20 is capped
// to 11. With S31 = 0, `dte_rate` 6 gives 8, and codes outside 2-8 give 11.
uint8_t HandshakeModulation(const CommandState& c) {
  bool b1 = c.s[kS27] & 0x40;
  uint8_t s31 = c.s[31];
  if (s31) {
    if (s31 <= 3) return b1 ? 1 : 3;
    if (s31 <= 5) return b1 ? 2 : 5;
    return s31 > 10 ? 11 : s31;
  }
  switch (c.dte_rate) {
    case 2: return b1 ? 1 : 3;
    case 3: return b1 ? 2 : 5;
    case 4: return 6;
    case 5: return 7;
    case 6: return 8;
    case 7: return 9;
    case 8: return 10;
    default: return 11;
  }
}

namespace {

// The role comes from two places that must agree: `originate` picks the next state and the
// call-progress watch, S14 bit 7 goes to the pump. `StateOriginate` sets that bit and
// `StateAnswer` clears it, also when "R" turns a dialled call into an answer.
void HandshakeStart(ModemData& m, bool originate) {
  CommandState& c = C(m);
  SupervisionLevel(m, c.opt.pct_e);
  ModemTimingSet(m, c.s[9], c.s[7], c.s[10]);
  PumpConnectStart(m, (c.s[kS14] & 0x80) != 0, HandshakeModulation(c), (c.s[kS27] >> 4) & 3, Leased(c),
                   (c.s[kS27] & 0x08) != 0);
  if (originate) {
    c.busy_watch = 1;
    CallProgressStart(m, 2);
  }
  m.modem_state = originate ? kStOriginateWait : kStAnswerWait;
  // Lets the release step begin a new attempt on a leased line if this one fails.
  c.handshake_started = 1;
}

// The dial string from the command pointer: ";" ends it (the rest of the line runs after),
// "S" dials the stored number, "R" answers after dialling.
std::string DialString(ModemData& m) {
  // Takes the characters off the command line for good. A stored number is appended as it is, so a
  // ";" or "R" inside it has no special effect here and is skipped later by `StateDial`.
  CommandState& c = C(m);
  std::string out;
  for (char ch; (ch = CommandNextChar(m)) != 0;) {
    if (ch == ';') {
      c.semicolon = 1;
      break;
    }
    if (ch == 'R') {
      c.reverse_dial = 1;
    } else if (ch == 'S') {
      std::string rest;
      while (CommandPeek(m)) rest += CommandNextChar(m);
      // "S" uses up the rest of the line and accepts only "S", "S=" and "S=0". "S=1" sends the
      // error result at once and sets `stored_number_error` for the caller.
      if (!rest.empty() && rest != "=" && rest != "=0") {
        c.stored_number_error = 1;
        ResultSend(m, kResultError);
        break;
      }
      std::string number;
      // Stops at the first zero byte or after `kNumberMax` + 1 bytes, so a store without a
      // terminator cannot run on.
      for (uint8_t i = 0; i < kNumberMax + 1; ++i) {
        uint8_t b = NvRead(m, static_cast<uint8_t>(kNvNumber + i));
        if (b == 0) break;
        number += static_cast<char>(b);
      }
      TextLineSend(m, number);
      out += number;
    } else {
      out += ch;
    }
  }
  return out;
}

void StateOriginate(ModemData& m) {
  CommandState& c = C(m);
  // A call put on hold by an escape is kept: dialling is refused with an error instead of
  // disturbing it.
  if (c.connection_held) {
    ResultSend(m, kResultError);
    m.modem_state = kStReport;
    return;
  }
  c.s[kS14] |= 0x80;
  if (AbortCheck(m)) return;
  c.semicolon = c.reverse_dial = c.stored_number_error = 0;
  // Has to be read before `OffHook` clears `on_hook`, or each call would look as if the line had
  // already been taken.
  bool was_off_hook = !c.on_hook;
  Cts(m);
  OffHook(m);
  if ((c.s[kS27] & 3) == 3 || Leased(c)) {
    m.modem_state = kStOriginateStart;
    return;
  }
  std::string text = DialString(m);
  if (c.stored_number_error) {
    // `DialString` has already sent the error result, so the release carries no cause of its own.
    c.hangup_cause = kResultNone;
    m.modem_state = kStRelease;
    return;
  }
  // Leaves room for the terminating zero, which `copy` does not write. Longer strings are cut.
  size_t n = std::min(text.size(), c.dial.size() - 1);
  text.copy(c.dial.data(), n);
  c.dial[n] = 0;
  c.dial_pos = 0;
  c.send_ok = 0;
  // The line is still held, for instance after an earlier dial string ended in ";", so the first
  // digit goes out without any wait.
  if (was_off_hook) {
    c.dial_wait = 0;
    DtmfStart(m);
    m.modem_state = kStDial;
  } else if (c.s[kS22] & 0x10) {
    c.control_timer = kDialToneLimit;
    c.aux_timer = kDialToneTicks;
    CallProgressStart(m, 1);
    m.modem_state = kStDialTone;
  } else {
    // Blind dialling waits S6 seconds but at least two: S6 = 0 gives 200 ticks, S6 = 4 gives 400.
    // `StateDial` does nothing until the count is zero.
    c.dial_wait = static_cast<uint16_t>(100u * (c.s[6] < 2 ? 2 : c.s[6]));
    DtmfStart(m);
    m.modem_state = kStDial;
  }
}

// State 8: a second of dial tone before the first digit, within 5 s.
void StateDialTone(ModemData& m) {
  // `aux_timer` is reloaded by each sample that is not dial tone, so it runs out only after an
  // unbroken 100 ticks. A gap after 80 ticks starts the count afresh, while `control_timer` keeps
  // running towards the limit.
  CommandState& c = C(m);
  if (c.control_timer == 0) {
    c.hangup_cause = kResultNoDialtone;
    m.modem_state = kStRelease;
    return;
  }
  if (AbortCheck(m)) return;
  for (int i = 0; i < kCpSamplesPerStep; ++i)
    if (CallProgressStep(m) != kCpTone) c.aux_timer = kDialToneTicks;
  if (c.aux_timer) return;
  DtmfStart(m);
  m.modem_state = kStDial;
}

// Waits `ms` milliseconds inside the step, the pump supervisor running meanwhile.
void DialDelay(ModemData& m, uint16_t ms) {
  // Ends early when `WaitMs` returns false. The supervisor runs after each tenth millisecond, so a
  // wait of 95 ms calls it 9 times.
  for (uint16_t i = 0; i < ms && WaitMs(m); ++i)
    if (i % 10 == 9) PumpSupervise(m);
}

// Expects a digit, which `StateDial` has checked. "3" gives three break and make pairs and "0"
// gives ten. With a break of 60 ms and a make of 40 ms, "0" holds the step for 10 x 100 + 750 =
// 1750 ms.
void PulseDigit(ModemData& m, char ch) {
  CommandState& c = C(m);
  int pulses = ch == '0' ? 10 : ch - '0';
  for (int i = 0; i < pulses; ++i) {
    LoopBreak(m);
    DialDelay(m, c.pulse_break);
    LoopMake(m);
    DialDelay(m, c.pulse_make);
  }
  DialDelay(m, kInterDigitMs);
}

void ToneDigit(ModemData& m, char ch) {
  CommandState& c = C(m);
  DtmfDigit(m, ch);
  // S11 is both the tone's length and the silence after it, so S11 = 95 takes 190 ms a digit.
  DialDelay(m, c.s[11]);
  DtmfStop(m);
  DialDelay(m, c.s[11]);
}

void DialEnd(ModemData& m) {
  CommandState& c = C(m);
  DtmfStop(m);
  CallProgressStart(m, 0);
  // "R" wins over ";" when the string holds both. After ";" the line stays off hook while the rest
  // of the command line runs.
  if (c.reverse_dial) {
    c.reverse_dial = 0;
    m.modem_state = kStAnswer;
  } else if (c.semicolon) {
    c.semicolon = 0;
    c.control_timer = 0;
    c.send_ok = 1;
    m.modem_state = kStExecute;
  } else {
    m.modem_state = kStOriginateStart;
  }
}

// State 9: one character of the dial string a step.
void StateDial(ModemData& m) {
  CommandState& c = C(m);
  if (AbortCheck(m) || c.dial_wait) return;
  char ch = c.dial_pos < c.dial.size() ? c.dial[c.dial_pos] : 0;
  if (!ch) {
    DialEnd(m);
    return;
  }
  // Stepped before the character is handled, so that a return from a pause goes on with the next
  // character instead of pausing again.
  ++c.dial_pos;
  // Read afresh for each character, so "P" or "T" changes the digits after it. The choice is kept
  // in S14 and therefore outlives this dial string.
  bool pulse = c.s[kS14] & 0x20;
  switch (ch) {
    case '*': case '#': case 'A': case 'B': case 'C': case 'D':
      // These have no pulse form and are skipped while pulse dialling is on.
      if (!pulse) ToneDigit(m, ch);
      break;
    case 'P': c.s[kS14] |= 0x20; break;
    case 'T': c.s[kS14] &= static_cast<uint8_t>(~0x20); break;
    case ',':
      c.control_timer = static_cast<uint16_t>(100u * c.s[8]);
      c.pause_kind = kPauseComma;
      m.modem_state = kStPause;
      break;
    case 'W':
    case '@':
      c.control_timer = static_cast<uint16_t>(100u * c.s[7]);
      // Zero here does not mean that the hold is over: `tone_first` = 1 marks it as not yet begun,
      // and `StatePause` tests both.
      c.aux_timer = 0;
      c.tone_first = 1;
      CallProgressStart(m, 2);
      c.pause_kind = ch == 'W' ? kPauseDialTone : kPauseQuiet;
      m.modem_state = kStPause;
      break;
    case '!':
      LoopBreak(m);
      DialDelay(m, kHookFlashMs);
      LoopMake(m);
      DialDelay(m, kHookFlashMs);
      break;
    default:
      if (ch >= '0' && ch <= '9') {
        if (pulse) PulseDigit(m, ch);
        else ToneDigit(m, ch);
      }
      break;  // anything else is skipped
  }
}

// State 12: ",", or "W" (3 s of dial tone) and "@" (5 s of quiet) within S7.
void StatePause(ModemData& m) {
  // For "W" and "@" the first matching sample loads `aux_timer` with the hold, and a sample of any
  // other class puts `tone_first` back to 1, so the wanted condition must last without a break.
  // "W" with S7 = 50 needs 300 ticks of tone within 5000.
  CommandState& c = C(m);
  if (AbortCheck(m)) return;
  if (c.pause_kind == kPauseComma) {
    if (c.control_timer == 0) m.modem_state = kStDial;
    return;
  }
  uint8_t want = c.pause_kind == kPauseDialTone ? kCpTone : kCpNoTone;
  uint16_t hold = c.pause_kind == kPauseDialTone ? kDialToneHold : kQuietHold;
  for (int i = 0; i < kCpSamplesPerStep; ++i) {
    uint8_t cls = CallProgressStep(m);
    if (cls == kCpBusy && (c.s[kS22] & 0x20)) {
      c.hangup_cause = kResultBusy;
      m.modem_state = kStRelease;
      return;
    }
    if (cls != want) {
      c.aux_timer = 0;
      c.tone_first = 1;
    } else if (c.tone_first) {
      c.aux_timer = hold;
      c.tone_first = 0;
    }
  }
  // Tested before the limit, so a hold completed in the very step in which S7 runs out still lets
  // dialling go on.
  if (!c.tone_first && c.aux_timer == 0) {
    m.modem_state = kStDial;
  } else if (c.control_timer == 0) {
    c.hangup_cause = c.pause_kind == kPauseDialTone ? kResultNoDialtone : kResultNoAnswer;
    m.modem_state = kStRelease;
  }
}

void StateAnswer(ModemData& m) {
  CommandState& c = C(m);
  if (c.connection_held) {
    ResultSend(m, kResultError);
    m.modem_state = kStReport;
    return;
  }
  c.s[kS14] &= static_cast<uint8_t>(~0x80);
  if (AbortCheck(m)) return;
  Cts(m);
  OffHook(m);
  // Zero lets the next step start the handshake at once, as `kStAnswerStart` waits for this timer.
  c.control_timer = 0;
  m.modem_state = kStAnswerStart;
}

// Without error control the connect result is sent here. Otherwise it is held back until
// `LinkStatusReact` learns which link came up, since the negotiation may still fail.
void Connect(ModemData& m) {
  CommandState& c = C(m);
  // Kept as the reference against which the rate after a retrain is compared.
  c.line_rate = LineRateFromIndex(RateIndex(m.pump.connected_code));
  CallProgressStart(m, 0);
  if (c.reliable == 1 || !Async(c)) {
    ResultSend(m, kResultConnected);
    HostDataMode(m);
    EcStop(m);
    EcDataPathStart(m);
    if (AmpC1(c) || !Async(c)) MsrSet(m, true, kMsrDcd);
  } else {
    // No remote loops and no line supervision while the link negotiates.
    RemoteLoopGrant(m, false);
    m.pump.supervision_off = 1;
    EcStop(m);
    EcDataPathStart(m);
    EcLinkStart(m, (c.s[kS14] & 0x80) ? 0 : 1);
    // `LinkStatusReact` acts on changes only, so the status of an earlier call must not be left
    // standing.
    c.link_status = kLinkNone;
  }
  m.modem_state = kStOnline;
  // While this count is not zero, `OnlineSupervise` throws DTR drops away.
  c.dtr_delay_seconds = AmpQ1(c) ? c.s[25] : 0;
  if (AmpQ1(c)) MsrSet(m, false, kMsrCts);
}

void StateWaitCarrier(ModemData& m, bool originate) {
  CommandState& c = C(m);
  // Read once, so that all the tests of this step judge the same moment.
  uint8_t status = m.pump.line_status;
  if (status == kLineIdle) {
    c.hangup_cause = kResultNoCarrier;
    m.modem_state = kStRelease;
    return;
  }
  if (originate && status != kLineTraining) {
    for (int i = 0; i < kCpSamplesPerStep; ++i) {
      uint8_t cls = CallProgressStep(m);
      // Once the far end seems to have answered, a later sound classed as busy may no longer end
      // the call.
      if (cls == kCpSilenceAfterTone || cls == kCpAnswer) c.busy_watch = 0;
      if (c.busy_watch && (c.s[kS22] & 0x20) && cls == kCpBusy) {
        c.hangup_cause = kResultBusy;
        m.modem_state = kStRelease;
        return;
      }
    }
  }
  // Comes before the connect test, so an abort in the same step wins over a finished handshake.
  if (AbortCheck(m)) return;
  if (status == kLineConnected) Connect(m);
}

}  // namespace

// True means the call is leaving the online state and the step must stop. An escape returns false:
// with error control it only asks for a hold, and the link manager still has to be polled before
// `LinkStatusReact` sees `kLinkHeld` and gives the host its command mode.
bool OnlineSupervise(ModemData& m) {
  CommandState& c = C(m);
  if (c.dtr_delay_seconds) c.dtr_drop = 0;
  bool escape = false;
  if (c.dtr_drop) {
    c.dtr_drop = 0;
    if (AmpD(c) == 3) {
      ModemSoftReset(m);
      return true;
    }
    if (AmpD(c) == 1 && !SyncDial(c)) {
      escape = true;
    } else if (AmpD(c) == 2 || SyncDial(c) || (AmpD(c) == 0 && AmpQ1(c))) {
      if (ErrorControlPossible(c)) EcDisconnect(m, 0xFF);
      c.hangup_cause = kResultOk;
      c.handshake_started = 0;
      // Makes the release step poll the link until it is idle before the line is dropped, so that
      // the disconnect requested above can run its course.
      c.close_link_first = 1;
      m.modem_state = kStRelease;
      return true;
    }
  }
  if (!CarrierUp(m)) {
    c.hangup_cause = kResultNoCarrier;
    // Loss of carrier restarts the call on a leased line, unlike a DTR drop, which clears this
    // flag.
    c.handshake_started = 1;
    m.modem_state = kStRelease;
    return true;
  }
  // A character from the host while the link is still being negotiated abandons the call.
  if (c.link_status == kLinkEstablishing && m.kernel.dte_rx_count && m.kernel.dte_rx_count()) {
    EcStop(m);
    c.hangup_cause = kResultNoCarrier;
    m.modem_state = kStRelease;
    return true;
  }
  if ((m.escape_seen && Async(c)) || escape) {
    m.escape_seen = 0;
    if (ErrorControlPossible(c)) {
      EcHold(m);
    } else {
      HostCommandMode(m);
      m.modem_state = kStReport;
      ResultSend(m, kResultOk);
    }
    c.link_changed = 0;
    // From here on, dial and answer commands are refused until `LineRelease` clears the flag.
    c.connection_held = 1;
  }
  return false;
}

void LinkStatusReact(ModemData& m, uint8_t status) {
  CommandState& c = C(m);
  uint8_t before = c.link_status;
  c.link_status = status;
  // The online step passes the status in on each pass; without this test the connect result would
  // be sent again and again.
  if (status == before) return;
  switch (status) {
    case kLinkMnp:
    case kLinkNormal:
    case kLinkLapm:
      c.answer_reliable = 0;
      if (status == kLinkNormal) {
        if (c.return_to_normal) c.return_to_normal = 0;
        // With 0 instead of 1, `ErrorControlPossible` stays true and the online step keeps polling
        // the link manager.
        c.reliable = 0;
        // Without error control a loop disturbs no link: remote loops as S23 grants them.
        RemoteLoopGrant(m, c.s[kS23] & 0x01);
      }
      // A fall from MNP to a normal link happens within a connection the host already knows of, so
      // no second result is sent.
      if (!(status == kLinkNormal && before == kLinkMnp)) {
        m.pump.supervision_off = 0;
        ResultSend(m, kResultConnected);
        HostDataMode(m);
        if (AmpC1(c) || !Async(c)) MsrSet(m, true, kMsrDcd);
      }
      break;
    case kLinkHeld:
      HostCommandMode(m);
      m.modem_state = kStReport;
      ResultSend(m, kResultOk);
      break;
    case kLinkDisconnecting: HostCommandMode(m); break;
    case kLinkIdle:
      if (c.return_to_normal) {
        EcDataPathStart(m);
        EcLinkStart(m, 1);
      } else {
        c.hangup_cause = kResultNoCarrier;
        m.modem_state = kStRelease;
      }
      break;
    default: break;
  }
}

// Runs to the end within one step: up to 2550 ms of long space, then up to 3000 ms for the carrier
// to go. The long space is sent only when S21 bit 7 asks for it, the line is held with carrier up,
// `reliable` is not 2 and no long break came from the far end.
void LineRelease(ModemData& m, uint8_t code) {
  CommandState& c = C(m);
  if ((c.s[kS21] & 0x80) && !m.wait_expired && c.reliable != 2 && !c.on_hook && CarrierUp(m)) {
    EcLongSpaceSend(m);
    for (int ms = 0; ms < kLongSpaceMs && WaitMs(m); ++ms)
      if (ms % 10 == 0) PumpSupervise(m);
  }
  m.wait_expired = 0;
  if (m.pump_supervisor_state != kPumpIdle || m.pump.tone_used) {
    HangupRequest(m);
    // Until the far carrier is gone, bounded: a pump that never drops it cannot hold the board.
    for (int ms = 0; ms < kCarrierGoneMs; ms += 10) {
      PumpSupervise(m);
      if (!(m.pump.carrier & kCarrier08)) break;
      for (int i = 0; i < 10 && WaitMs(m); ++i) {
      }
    }
  }
  EcStop(m);
  if (c.test_mode) TestEnd(m, false);
  if (c.s[kS23] & 0x01) RemoteLoopGrant(m, true);
  // Set again from the option because a call may have changed it, as `LinkStatusReact` does. The
  // long-space test above needs the call's own value, so this cannot move up.
  c.reliable = c.opt.bs_n == 0 ? 0 : c.opt.bs_n == 1 ? 1 : 2;
  c.answer_reliable = 0;
  c.on_hook = 1;
  m.off_hook = 0;
  m.line_released = 1;
  m.busy_a = m.busy_b = 0;
  CallProgressStart(m, 0);
  MsrSet(m, (c.s[kS21] & 0x40) == 0 && Async(c), kMsrDsr);
  // Worked out before S21 bit 5 is rewritten below, because `AmpC1` depends on that bit.
  bool dcd_off = AmpC1(c) || (c.s[kS21] & 0x01) || !Async(c);
  if (dcd_off) MsrSet(m, false, kMsrDcd);
  if (!Async(c)) MsrSet(m, false, kMsrCts);
  c.s[1] = 0;
  c.s[kS21] = static_cast<uint8_t>((c.s[kS21] & ~0x20) | (c.dcd_mirror ? 0x20 : 0));
  // With bit 0 set, DCD has just been switched off and now comes back on, so the host sees it drop
  // between calls.
  if (c.s[kS21] & 0x01) MsrSet(m, true, kMsrDcd);
  m.modem_state = kStReport;
  c.connection_held = 0;
  // The port leaves data mode before the result is sent.
  HostCommandMode(m);
  ResultSend(m, code);
}

void ControllerLineStep(ModemData& m) {
  CommandState& c = C(m);
  switch (m.modem_state) {
    case kStAnswer: StateAnswer(m); break;
    case kStAnswerStart:
      if (c.control_timer || AbortCheck(m)) break;
      HandshakeStart(m, false);
      break;
    case kStAnswerWait: StateWaitCarrier(m, false); break;
    case kStOriginate: StateOriginate(m); break;
    case kStDialTone: StateDialTone(m); break;
    case kStDial: StateDial(m); break;
    case kStPause: StatePause(m); break;
    case kStOriginateStart: HandshakeStart(m, true); break;
    case kStOriginateWait: StateWaitCarrier(m, true); break;
    case kStOnline: {
      CommandEchoIndicator(m, false);
      if (OnlineSupervise(m)) break;
      if (m.pump.line_status == kLineHold || m.pump.line_status == kLineRetraining) {
        EcRetrainStart(m);
        m.modem_state = kStRetrain;
        break;
      }
      if (m.wait_expired) {
        // `wait_expired` is left set on this path so that `LineRelease` does not answer the far
        // end's long break with one of its own.
        if (c.reliable != 2 && (c.s[kS21] & 0x80)) {
          c.hangup_cause = kResultNoCarrier;
          m.modem_state = kStRelease;
          break;
        }
        m.wait_expired = 0;
      }
      if (ErrorControlPossible(c)) LinkStatusReact(m, EcPoll(m));
      else DirectCopy(m);
      break;
    }
    case kStLoopWait: StateLoopWait(m); break;
    case kStTestOnline: StateTestOnline(m); break;
    case kStRetrain:
      if (m.pump.line_status == kLineConnected) {
        // Counts only retrains actually seen in progress, not a mere hold, and stops at 255
        // instead of wrapping to 0.
        if (c.retrain_seen && c.s[30] < 255) ++c.s[30];
        c.retrain_seen = 0;
        if (((c.s[kS22] >> 2) & 3) != 2) SpeakerSet(m, false);
        uint8_t rate = LineRateFromIndex(RateIndex(m.pump.connected_code));
        if (rate != c.line_rate && (c.reliable == 1 || c.opt.bs_j)) {
          // The host's speed follows the line here: a new rate ends the call.
          c.hangup_cause = kResultNoCarrier;
          m.modem_state = kStRelease;
          break;
        }
        c.line_rate = rate;
        EcRetrainEnd(m);
        m.modem_state = kStOnline;
      } else if (m.pump.line_status == kLineRetraining) {
        c.retrain_seen = 1;
        OnlineSupervise(m);
      } else if (m.pump.line_status == kLineIdle || m.pump.line_status == kLineFailed) {
        c.hangup_cause = kResultNoCarrier;
        m.modem_state = kStRelease;
      }
      break;
    case kStRelease: {
      // Spread over steps: the state stays here, polling once a step, until the link reports idle.
      if (c.close_link_first && ErrorControlPossible(c) && EcPoll(m) != kLinkIdle) break;
      c.close_link_first = 0;
      LineRelease(m, c.hangup_cause);
      if (c.handshake_started) {
        c.handshake_started = 0;
        // `LineRelease` has set `kStReport`, so this must follow it. S14 bit 7 still holds the
        // role, and the leased line tries again in the same one.
        if (Leased(c)) m.modem_state = (c.s[kS14] & 0x80) ? kStOriginate : kStAnswer;
      }
      // Comes last and so overrides the leased-line restart.
      if (c.continue_after_release) {
        c.continue_after_release = 0;
        m.modem_state = kStExecute;
      }
      break;
    }
    default: break;
  }
}

}  // namespace firmware::datamodem
