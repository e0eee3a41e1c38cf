// The pump supervisor: one pass per main-loop pass. It runs the handshakes, hangs up, and
// while connected times carrier losses, follows the pump's retrain and loop reports, and
// watches the line quality to decide on retrains, fall-backs and fall-forwards, which the
// retrain machine then carries out.
#include <cstdint>

#include "firmware/datamodem/modem_stubs.h"
#include "firmware/datamodem/pump_side.h"

namespace firmware::datamodem {

namespace {

// The hang-up resets the pump, waits this long, then resets it again before the state becomes
// idle.
constexpr uint16_t kHangupWaitMs = 500;

// Thresholds loaded at initialisation.
constexpr uint8_t kRetrain76 = 57, kRetrain72 = 68, kRetrain74 = 59, kRetrain78 = 72, kRetrain84 = 41;
// These are loaded into `fallback_limit`, yet they serve as the ceiling under which the averaged
// EQM's high byte counts towards a move up in rate.
constexpr uint8_t kFallbackV32 = 23, kFallback71 = 7, kFallback82 = 19;
// The limits count samples in an unbroken run. Retrain and hang-up act on reaching theirs (20 and
// 50), forward only on passing it, so at the 26th sample.
constexpr uint8_t kRetrainLimit = 20, kForwardLimit = 25, kHangupLimit = 50;
// Compared with the high byte of the EQM average: 85 is reached at an average of 21760, 112 at
// 28672.
constexpr uint8_t kHangupEqmV32 = 85, kHangupEqmLow = 112;
constexpr uint16_t kLevelChange = 2048;
// Event-log codes of the monitors' decisions.
constexpr uint8_t kLogFallBack1200 = 80, kLogLowHangup = 81, kLogLowFallBack = 82, kLogLowRetrain = 83,
                  kLogLowForward = 84, kLogLowPeer = 85, kLogLevel = 97, kLogV32Hangup = 98, kLogPeer = 99,
                  kLogRenegotiation = 100, kLogForward = 101, kLogRenegDown = 102, kLogFallBack = 103;

// DSP cells the monitors read.
constexpr uint16_t kDspEqm = 524, kDspLevel = 2560;

void Log(ModemData& m, uint8_t code) {
  if (m.kernel.event_log_put) m.kernel.event_log_put(code);
}

// Counts a run: one sample that fails the test puts it back to 0. Holding at 255 keeps a long run
// from wrapping to 0 and dropping under its limit.
void Saturate(uint8_t& count, bool grows) { count = grows ? static_cast<uint8_t>(count < 255 ? count + 1 : 255) : 0; }

// A free slot and one that has counted down to 0 both read as not running, so a guard that was
// never set holds nothing back.
bool Running(const ModemData& m, uint8_t slot) { return m.pump.timers[slot] != kTimerFree && m.pump.timers[slot]; }

// %E: 1 and 2 watch the line, 2 also lets the monitors change the rate.
bool SupervisionOn(const PumpSide& p) { return p.supervision != 0 && !p.supervision_off; }
bool AutoRate(const PumpSide& p) { return p.supervision == 2; }

// Carrier stays flagged as up while a loss is being timed; only a loss that outlasts
// `carrier_loss_ms` clears `kCarrierUp`.
void CarrierLossTiming(ModemData& m) {
  PumpSide& p = m.pump;
  if (p.carrier_loss_ms == kCarrierLossNever) {
    p.carrier |= kCarrierUp;
    return;
  }
  // A carrier that returns in time cancels the timing, so the next loss gets the full period
  // again.
  if (p.carrier & kCarrier08) {
    p.carrier = static_cast<uint8_t>((p.carrier | kCarrierUp) & ~kCarrierTiming);
    TimerFree(m, kTmCarrierLoss);
    return;
  }
  // The flag makes sure the timer is set once per loss. Setting it on every pass would keep it
  // from running out.
  if (!(p.carrier & kCarrierTiming)) {
    p.carrier |= kCarrierTiming;
    TimerSet(m, kTmCarrierLoss, p.carrier_loss_ms);
  } else if (TimerExpired(m, kTmCarrierLoss)) {
    p.carrier = static_cast<uint8_t>(p.carrier & ~kCarrierUp);
  }
}

// A quality sample from the pump (register 1Eh bit 6), taken.
bool QualitySample(ModemData& m) {
  // The bit is cleared once seen, so that the run counters advance per sample and not per
  // main-loop pass.
  if (!PumpBit(m, 0x1E, 0x40)) return false;
  PumpAnd(m, 0x1E, static_cast<uint8_t>(~0x40));
  return true;
}

// Only marks the hang-up; the pump itself is reset on the next `PumpSupervise` pass, in the
// `kPumpHangup` case.
void HangUp(ModemData& m) {
  m.pump_supervisor_state = kPumpHangup;
  m.pump.line_status = kLineFailed;
}

// The retrain hold the pump reports (register 1Eh bit 0), and its loops (bit 2).
void PumpRetrainCheck(ModemData& m) {
  PumpSide& p = m.pump;
  uint8_t code = p.connected_code;
  // Read once, because the hold handling clears bit 0 of this register while the loop test further
  // down still needs bit 2.
  uint8_t car = PumpRead(m, 0x1E);
  if (V32Code(code) && (car & 0x01)) {
    // The report toggles the hold: with the hold already in place (register 0Eh bit 5 set) it
    // releases it and goes back online, otherwise it enters it.
    if (p.line_status == kLineHold && PumpBit(m, 0x0E, 0x20)) {
      PumpAnd(m, 0x04, static_cast<uint8_t>(~0x06));
      PumpAnd(m, 0x1E, static_cast<uint8_t>(~0x01));
      if (p.hold_saved) PumpOr(m, 0x04, 0x01);
      PumpAnd(m, 0x0E, static_cast<uint8_t>(~0x20));
      p.line_status = kLineConnected;
    } else {
      // Must be saved before the next write clears bit 0 of register 04h; the release puts it back
      // from here.
      p.hold_saved = PumpBit(m, 0x04, 0x01);
      PumpAnd(m, 0x04, static_cast<uint8_t>(~0x03));
      PumpAnd(m, 0x1E, static_cast<uint8_t>(~0x01));
      PumpOr(m, 0x04, 0x04);
      uint8_t keep = static_cast<uint8_t>(PumpRead(m, 0x10) & 0x80);
      PumpAnd(m, 0x10, static_cast<uint8_t>(~0x01));
      // Bit 0 of register 10h is dropped and raised again, with register 1Eh bit 5 expected to go
      // low and then high. Each wait ends after 2000 polls, so a silent pump delays the main loop
      // but cannot stop it.
      for (int i = 0; i < 2000 && PumpBit(m, 0x1E, 0x20); ++i) {
      }
      PumpOr(m, 0x10, 0x01);
      for (int i = 0; i < 2000 && !PumpBit(m, 0x1E, 0x20); ++i) {
      }
      PumpOr(m, 0x10, 0x08);
      for (int i = 0; i < 2000 && PumpBit(m, 0x10, 0x08); ++i) {
      }
      // Puts bit 7 of register 10h back to its value from before the sequence.
      PumpWrite(m, 0x10, static_cast<uint8_t>((PumpRead(m, 0x10) & 0x7F) | keep));
      PumpOr(m, 0x0E, 0x20);
      p.line_status = kLineHold;
    }
  } else if ((code == 0x84 || code == 0x82) && PumpBit(m, 0x0E, 0x20) && p.line_status != kLineDirect &&
             p.line_status != kLineHold) {
    PumpRamWrite(m, 1, 57, 0);
    PumpRamWrite(m, 1, 57, 0);
  }
  // A loop the pump runs holds the line status at 6 (a retrain hold keeps its own).
  if (car & 0x04) {
    if (p.line_status != kLineDirect && p.line_status != kLineHold) p.line_status = kLineHold;
    if (PumpBit(m, 0x0E, 0x40)) p.test_established = 1;
  } else if (p.line_status == kLineHold && !PumpBit(m, 0x0E, 0x20)) {
    p.line_status = kLineConnected;
  }
}

// Samples update the averages and run counters; the decisions below run on every pass, in order of
// priority: the peer's change, the hang-up limit, then retrain or forward. Codes other than 84h
// and 82h get only the hang-up watch.
void LowSpeedMonitor(ModemData& m) {
  PumpSide& p = m.pump;
  uint8_t code = p.connected_code;
  bool step = code == 0x84 || code == 0x82;
  if (QualitySample(m)) {
    p.eqm_sample = PumpRamWord(m, kDspEqm);
    p.level_sample = PumpRamWord(m, kDspLevel);
    // Old average and new sample weigh the same: 20000 and a sample of 30000 give 25000, high byte
    // 97.
    p.eqm_average = static_cast<uint16_t>((p.eqm_average + p.eqm_sample) / 2);
    p.level_average = static_cast<uint16_t>((p.level_average + p.level_sample) / 2);
    uint8_t high = static_cast<uint8_t>(p.eqm_average >> 8);
    bool guard_over = !Running(m, kTmRenegotiation);
    Saturate(p.hangup_count, high >= kHangupEqmLow && guard_over);
    if (step) {
      Saturate(p.forward_count, high < p.fallback_limit && guard_over && !Running(m, kTmRateGuard) &&
                                    !Running(m, kTmQuality));
      Saturate(p.retrain_count, high >= p.retrain_threshold && guard_over);
    }
  }
  if (step && p.rate_change) {
    // The peer's rate change is always followed, whatever the supervision.
    RetrainBegin(m, kRtLowSpeed, 1005, code);
    Log(m, kLogLowPeer);
    return;
  }
  if (p.hangup_count >= kHangupLimit) {
    if (AutoRate(p) && code == 0x84 && SupervisionOn(p)) {
      RetrainBegin(m, kRtFallBack1200, 1001, code);
      Log(m, kLogFallBack1200);
    } else {
      // Reached whatever the supervision setting; supervision only decides whether an 84h link may
      // fall back instead of being dropped.
      HangUp(m);
      Log(m, kLogLowHangup);
    }
    return;
  }
  if (!step || !SupervisionOn(p)) return;
  if (p.retrain_count < kRetrainLimit) {
    if (p.forward_count > kForwardLimit && code == 0x82 && AutoRate(p) && !p.forward_done) {
      // Allows one forward attempt. `RetrainResult` clears the flag when a `kRtLocal` or
      // `kRtFallBack` retrain ends on another code.
      p.forward_done = 1;
      RetrainBegin(m, kRtForward2400, 1004, code);
      Log(m, kLogLowForward);
    }
  } else if (AutoRate(p) && code == 0x84) {
    RetrainBegin(m, kRtFallBack1200, 1002, code);
    Log(m, kLogLowFallBack);
  } else {
    RetrainBegin(m, kRtLowSpeed, 1003, code);
    Log(m, kLogLowRetrain);
  }
}

void V32Monitor(ModemData& m) {
  PumpSide& p = m.pump;
  uint8_t code = p.connected_code;
  if (QualitySample(m)) {
    p.level_sample = PumpRamWord(m, kDspLevel);
    // Three quarters old, one quarter new. Dividing each term first keeps the result within 16
    // bits.
    p.level_average = static_cast<uint16_t>(p.level_average - p.level_average / 4 + p.level_sample / 4);
    if (!Running(m, kTmQuality)) {
      p.eqm_sample = PumpRamWord(m, kDspEqm);
      // The new sample weighs 1/32: an average of 16000 and a sample of 32000 give 500 * 31 + 1000
      // = 16500. Dividing before multiplying keeps it within 16 bits.
      p.eqm_average = static_cast<uint16_t>(p.eqm_average / 32 * 31 + p.eqm_sample / 32);
    }
    uint8_t high = static_cast<uint8_t>(p.eqm_average >> 8);
    Saturate(p.retrain_count, high >= p.retrain_threshold && !Running(m, kTmRenegotiation));
    Saturate(p.forward_count, high < p.fallback_limit && !Running(m, kTmQuality));
    Saturate(p.hangup_count, high >= kHangupEqmV32);
  }
  // The level watch: a reference after the first 2 s, then two changes in a row retrain.
  if (TimerExpired(m, kTmLevel)) {
    TimerFree(m, kTmLevel);
    p.level_reference = p.level_average;
    p.level_reference_set = 1;
  } else if (p.level_reference_set && !p.supervision_off) {
    int change = static_cast<int>(p.level_average) - static_cast<int>(p.level_reference);
    // With a reference of 20000, an average above 22048 or below 17952 is a change.
    if (change > kLevelChange || change < -static_cast<int>(kLevelChange)) {
      if (p.level_change) {
        p.level_change = 0;
        RetrainBegin(m, AutoRate(p) ? kRtFallBack : kRtSame, 0, code);
        Log(m, kLogLevel);
        return;
      }
      // The first change only drops the reference and restarts the average at the present level,
      // so that the reference taken 3 s later holds nothing of the old one. The mark stays until a
      // second change or `QualitySetup` clears it.
      p.level_change = 1;
      p.level_reference_set = 0;
      p.level_average = p.level_sample;
      TimerSet(m, kTmLevel, 3000);
    }
  }
  bool forward = p.forward_count > kForwardLimit;
  if (p.hangup_count >= kHangupLimit && SupervisionOn(p)) {
    // Falls straight to code 72h, whatever the present code.
    if (AutoRate(p)) RetrainBegin(m, kRtFallBack, 0, 0x72);
    else RetrainBegin(m, kRtSame, 0, code);
    Log(m, kLogV32Hangup);
    return;
  }
  if (p.rate_change) {
    // The far end retrains: this side follows without asking the pump again.
    if (AutoRate(p)) RetrainBegin(m, kRtLocal, 0, forward ? RateUp(code) : code);
    else RetrainBegin(m, kRtSame, 0, code);
    Log(m, kLogPeer);
    return;
  }
  // Tested ahead of the supervision check, so this request is followed even with supervision off;
  // `AutoRate` only decides whether the code may move up with it.
  if (PumpBit(m, 0x1C, 0x20)) {
    if (AutoRate(p)) RetrainBegin(m, kRtForward, 9, forward ? RateUp(code) : code);
    else RetrainBegin(m, kRtPeer, 9, code);
    Log(m, kLogRenegotiation);
    return;
  }
  if (!SupervisionOn(p)) return;
  // `first_code` bounds the climb: V.32bis goes up by `RateUp`, otherwise the link retrains
  // directly to `first_code`.
  if (forward && !Running(m, kTmRenegotiation) && code != p.first_code && AutoRate(p)) {
    if (p.v32bis) RetrainBegin(m, kRtForward, 9, RateUp(code));
    else RetrainBegin(m, kRtFallBack, 0, p.first_code);
    p.forward_done = 1;
    Log(m, kLogForward);
    return;
  }
  if (p.retrain_count >= kRetrainLimit) {
    uint8_t high = static_cast<uint8_t>(p.eqm_average >> 8);
    if (!AutoRate(p) || code == 0x71) {
      RetrainBegin(m, kRtSame, 0, code);  // no rate to fall to, or not allowed to
      Log(m, kLogFallBack);
    } else if (!p.v32bis || p.no_high_rates || high >= kHangupEqmV32 || code == 0x78) {
      // The full fall-back is for links without V.32bis or the high rates, for code 78h, and for
      // an average already at the hang-up level; the other cases step down through `kRtForward`.
      RetrainBegin(m, kRtFallBack, 0, RateDown(code, p.v32bis));
      Log(m, kLogFallBack);
    } else {
      RetrainBegin(m, kRtForward, 9, RateDown(code, true));
      Log(m, kLogRenegDown);
    }
  }
}

// The retrain machine's end: back online with the quality watch set up again, or the hang-up.
void RetrainResult(ModemData& m, uint8_t result) {
  PumpSide& p = m.pump;
  uint8_t& state = m.pump_supervisor_state;
  if (result == kRetrainFailed) {
    HangUp(m);
    return;
  }
  bool changed = p.connected_code != p.rt_code_before;
  // Set before the switch, since a `HangUp` inside it must have the last word on the state.
  state = kPumpOnline;
  p.line_status = kLineConnected;
  switch (p.rt_kind) {
    case kRtSame:
    case kRtPeer:
      // These two kinds were started to keep the code, so coming back with a different one ends
      // the call.
      if (changed) {
        HangUp(m);
        return;
      }
      QualitySetup(m, p.connected_code);
      break;
    case kRtLocal:
    case kRtFallBack:
      QualitySetup(m, p.connected_code);
      // Has to follow `QualitySetup`, which sets the same timer to 5 on a V.32bis link.
      TimerSet(m, kTmRenegotiation, 30);
      if (changed) p.forward_done = 0;
      break;
    case kRtForward:
      QualitySetup(m, p.connected_code);
      if (changed) TimerSet(m, kTmRenegotiation, 5);
      break;
    default: break;
  }
}

}  // namespace

void QualityThresholds(ModemData& m, uint8_t code) {
  PumpSide& p = m.pump;
  // The answering side tolerates one step more: for code 72h it counts from 69, the originating
  // side from 68. Code 84h takes no such offset.
  uint8_t base = p.role_originate ? 0 : 1;
  switch (code) {
    case 0x71: p.retrain_threshold = static_cast<uint8_t>(base + 64); break;
    case 0x72: p.retrain_threshold = static_cast<uint8_t>(base + kRetrain72); break;
    case 0x74: case 0x75: p.retrain_threshold = static_cast<uint8_t>(base + kRetrain74); break;
    case 0x76: p.retrain_threshold = static_cast<uint8_t>(base + kRetrain76); break;
    case 0x78: p.retrain_threshold = static_cast<uint8_t>(base + kRetrain78); break;
    case 0x84: p.retrain_threshold = kRetrain84; break;
    default: p.retrain_threshold = 255; break;
  }
  switch (code) {
    case 0x72: case 0x76: case 0x78: p.fallback_limit = kFallbackV32; break;
    case 0x71: p.fallback_limit = p.v32bis ? kFallbackV32 : kFallback71; break;
    case 0x74: case 0x75: p.fallback_limit = p.v32bis ? kFallbackV32 : 0; break;
    case 0x82: p.fallback_limit = kFallback82; break;
    // A limit of 0 turns the forward count off, as no high byte is below 0.
    default: p.fallback_limit = 0; break;
  }
}

// Starts the watch afresh so that nothing measured before a retrain counts after it. Averages of 0
// would look like a very good line, so `kTmQuality` holds the forward count back at first.
void QualitySetup(ModemData& m, uint8_t code) {
  PumpSide& p = m.pump;
  TimerSet(m, kTmRenegotiation, p.v32bis ? 5 : 30);
  TimerSet(m, kTmLevel, 2000);
  p.eqm_average = p.level_average = 0;
  p.level_reference_set = p.level_change = 0;
  p.bad_count = p.retrain_count = p.forward_count = p.hangup_count = 0;
  TimerSet(m, kTmQuality, V32Code(code) ? 600 : 1167);
  QualityThresholds(m, code);
}

void PumpSupervise(ModemData& m) {
  PumpSide& p = m.pump;
  CarrierFlagsRefresh(m);
  uint8_t& state = m.pump_supervisor_state;
  if (state != kPumpRetrain && m.kernel.event_log_put) m.kernel.event_log_put(static_cast<uint8_t>(state + 0x40));
  switch (state) {
    case kPumpOriginate:
    case kPumpOriginateTraining:
    case kPumpAnswer:
    case kPumpAnswerTraining: HandshakeStep(m); break;
    case kPumpHangup:
      PumpReset(m);
      TimerFree(m, kTmQuality);
      TimerSet(m, kTmHangup, kHangupWaitMs);
      state = kPumpHangupWait;
      break;
    case kPumpConnected:
      // A timer already in use is set again to the value it holds; only a free one starts at 600.
      TimerSet(m, kTmQuality, m.pump.timers[kTmQuality] == kTimerFree ? 600 : m.pump.timers[kTmQuality]);
      state = kPumpOnline;
      break;
    case kPumpHangupWait:
      if (!TimerExpired(m, kTmHangup)) break;
      PumpReset(m);
      TimerFree(m, kTmHangup);
      state = kPumpIdle;
      p.line_status = kLineIdle;
      break;
    case kPumpOnline: {
      // Both calls come before the status test, so a hold or loop found in this pass already keeps
      // the monitors from judging the line.
      CarrierLossTiming(m);
      PumpRetrainCheck(m);
      if (p.line_status == kLineDirect || p.line_status == kLineHold) break;
      uint8_t code = p.connected_code;
      if (code == 0x84 || code == 0x82 || code == 0x52 || code == 0x51 || code == 0x62) LowSpeedMonitor(m);
      else if (V32Code(code)) V32Monitor(m);
      break;
    }
    case kPumpRetrain: {
      uint8_t r = RetrainStep(m);
      if (r != kRetrainRunning) RetrainResult(m, r);
      else if (p.connected_code == 0x84 || p.connected_code == 0x82) CarrierLossTiming(m);
      break;
    }
    case kPumpStop: state = kPumpHangup; break;
    default: break;  // idle and the test hooks
  }
}

}  // namespace firmware::datamodem
