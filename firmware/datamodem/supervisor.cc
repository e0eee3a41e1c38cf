// The pump supervisor: one pass per main-loop pass. It runs the handshakes, hangs up, and
// while connected times carrier losses and keeps the quality bookkeeping.
#include <cstdint>

#include "firmware/datamodem/modem_stubs.h"
#include "firmware/datamodem/pump_side.h"

namespace firmware::datamodem {

namespace {

constexpr uint16_t kHangupWaitMs = 500;

// Thresholds loaded at initialisation.
constexpr uint8_t kRetrain76 = 57, kRetrain72 = 68, kRetrain74 = 59, kRetrain78 = 72, kRetrain84 = 41;
constexpr uint8_t kFallbackV32 = 23, kFallback71 = 7, kFallback82 = 19;

void CarrierLossTiming(ModemData& m) {
  PumpSide& p = m.pump;
  if (p.carrier_loss_ms == kCarrierLossNever) {
    p.carrier |= kCarrierUp;
    return;
  }
  if (p.carrier & kCarrier08) {
    p.carrier = static_cast<uint8_t>((p.carrier | kCarrierUp) & ~kCarrierTiming);
    TimerFree(m, kTmCarrierLoss);
    return;
  }
  if (!(p.carrier & kCarrierTiming)) {
    p.carrier |= kCarrierTiming;
    TimerSet(m, kTmCarrierLoss, p.carrier_loss_ms);
  } else if (TimerExpired(m, kTmCarrierLoss)) {
    p.carrier = static_cast<uint8_t>(p.carrier & ~kCarrierUp);
  }
}

}  // namespace

void QualitySetup(ModemData& m, uint8_t code) {
  PumpSide& p = m.pump;
  TimerSet(m, kTmRenegotiation, p.v32bis ? 5 : 30);
  TimerSet(m, kTmLevel, 2000);
  p.eqm_average = p.level_average = 0;
  p.bad_count = p.retrain_count = p.forward_count = p.hangup_count = 0;
  bool v32 = code >= 0x70 && code <= 0x7F;
  TimerSet(m, kTmQuality, v32 ? 600 : 1167);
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
    default: p.fallback_limit = 0; break;
  }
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
    case kPumpOnline: CarrierLossTiming(m); break;
    case kPumpRetrain: state = kPumpOnline; break;  // no retrain runs: back online
    case kPumpStop: state = kPumpHangup; break;
    default: break;  // idle and the test hooks
  }
}

}  // namespace firmware::datamodem
