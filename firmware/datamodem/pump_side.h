// The data-modem side's pump driver: DSP-memory access, the reset and mode sequences and the
// set-ups over the kernel's pump registers (pump_access.cc); the modem timers, the
// call-progress classifier, DTMF, the loop and speaker relays and the connect start
// (line_control.cc); the originating and answering handshakes with the rate choice
// (handshake.cc); and the supervisor that runs them, hangs up and times carrier losses
// (supervisor.cc). The call controller reads `PumpState` and `LineStatus` and calls the
// entries below.
// Calls the kernel entries of `ModemData` only.
#pragma once

#include <array>
#include <cstdint>

namespace firmware::datamodem {

struct ModemData;

// `PumpState` (kept in ModemData::pump_supervisor_state, which the framers read).
enum PumpStateCode : uint8_t {
  kPumpIdle = 0, kPumpOriginate = 2, kPumpOriginateTraining = 3, kPumpAnswer = 4,
  kPumpAnswerTraining = 5, kPumpHangup = 6, kPumpConnected = 7, kPumpHangupWait = 8,
  kPumpOnline = 9, kPumpRetrain = 10, kPumpTestAnswer = 11, kPumpTestOriginate = 12,
  kPumpTest = 13, kPumpStop = 14,
};
// `LineStatus`.
enum LineStatusCode : uint8_t {
  kLineIdle = 0, kLineStarting = 1, kLineConnected = 2, kLineRetraining = 3, kLineFailed = 4,
  kLineDirect = 5, kLineHold = 6, kLineTraining = 7,
};

// Call-progress classes of `CallProgressStep`.
enum CallProgressClass : uint8_t {
  kCpNothing = 0, kCpTone = 1, kCpRinging = 2, kCpBusy = 3, kCpNoTone = 4, kCpSilenceAfterTone = 5,
  kCpAnswer = 6, kCpRingEnded = 7,
};

// Supervisor carrier flags.
constexpr uint8_t kCarrier08 = 0x08, kCarrier10 = 0x10, kCarrier20 = 0x20, kCarrierUp = 0x40,
                  kCarrierTiming = 0x80;

// Modem timer slots: 0-11 count milliseconds, 12-19 seconds; FFFFh is free. Each user has
// its own slot.
constexpr uint8_t kTmHandshake = 0, kTmCarrierLoss = 1, kTmHangup = 2, kTmQuality = 3,
                  kTmLevel = 4, kTmIndicator = 5, kTmGuard = 6, kTmRetrain = 7, kTmCarrierWait = 12,
                  kTmRenegotiation = 13, kTmRetrainLong = 14, kTmRateGuard = 15;
constexpr uint8_t kTimerSlots = 20, kMsSlots = 12;
constexpr uint16_t kTimerFree = 0xFFFF;
constexpr uint16_t kCarrierLossNever = 25500;

struct PumpSide {
  uint8_t line_status = kLineIdle;
  std::array<uint16_t, kTimerSlots> timers{};
  uint8_t second_div = 0;
  // call progress
  uint8_t cp_mode = 0, cp_tone_on = 0, cp_debounce = 0, cp_valid = 0, cp_answer = 0;
  uint16_t cp_on = 0, cp_off = 0, cp_last_on = 0;
  // supervisor flags
  uint8_t line_in_use = 0, ring_shown = 0, ring_ended = 0, carrier = 0;
  uint8_t speaker_on = 0, speaker_level = 1, supervision = 0, supervision_off = 0;
  uint8_t role_originate = 0, option1 = 0, option2 = 0, no_high_rates = 0;
  uint8_t options = 0;  // the pump option byte: 10h diagnostics, 20h no tone wait, 40h no limits, 80h V.32 only
  uint8_t config = 0;   // 01h short wait, 02h configured transmit level
  uint8_t tx_level = 56;
  uint16_t guard_ms = 0, carrier_wait_s = 0, carrier_loss_ms = 0;
  uint8_t mode_index = 0, line_option = 0;
  // handshake
  uint16_t hs_state = 0, hs_back = 0, hs_shown = 0xFFFF;
  uint8_t code = 0, first_code = 0, best_code = 0x76, connected_code = 0, v32bis = 0, a0_flag = 0;
  uint8_t flags_kept = 0, counter = 0;
  uint16_t offered = 0, level_word = 0, rtd = 0;
  // quality
  uint8_t retrain_threshold = 255, fallback_limit = 0;
  uint16_t eqm_sample = 0, eqm_average = 0, level_sample = 0, level_average = 0, level_reference = 0;
  uint8_t level_reference_set = 0, level_change = 0;
  uint8_t bad_count = 0, retrain_count = 0, forward_count = 0, hangup_count = 0;
  uint8_t forward_done = 0;  // a fall-forward was made in this connection
  uint8_t rate_change = 0;   // the peer asked for a rate change (1Ch bit 7)
  uint8_t hold_saved = 0;    // register 04h bit 0 kept over a retrain hold
  // retrain and renegotiation
  uint8_t rt_kind = 0, rt_attempts = 0, rt_code_before = 0;
  uint16_t rt_state = 0, rt_words = 0, rt_offered = 0;
  // remote loop
  uint8_t test_established = 0;
  uint8_t tone_used = 0;  // the tone generator was set up since the last reset
};

// Retrain kinds.
enum RetrainKind : uint8_t {
  kRtLowSpeed = 0, kRtFallBack1200 = 1, kRtForward2400 = 2, kRtSame = 4, kRtLocal = 5, kRtFallBack = 6,
  kRtPeer = 7, kRtForward = 8,
};
// Retrain machine results.
constexpr uint8_t kRetrainRunning = 0, kRetrainDone = 1, kRetrainFailed = 2;

// Pump access (pump_access.cc).
uint8_t PumpRead(ModemData& m, uint8_t reg);
void PumpWrite(ModemData& m, uint8_t reg, uint8_t v);
uint8_t PumpAnd(ModemData& m, uint8_t reg, uint8_t mask);
uint8_t PumpOr(ModemData& m, uint8_t reg, uint8_t mask);
bool PumpBit(ModemData& m, uint8_t reg, uint8_t mask);
// DSP memory: kind 1 low byte, 2 two cells low first, 3 and 4 one 16-bit cell, 5 two cells
// high first.
uint8_t PumpRamWrite(ModemData& m, uint8_t kind, uint16_t addr, uint16_t v);
uint16_t PumpRamWord(ModemData& m, uint16_t addr);
uint16_t PumpLoopDelayMs(ModemData& m);
void PumpResetSequence(ModemData& m);
void PumpModeLatch(ModemData& m);
void PumpModeWrite(ModemData& m, uint8_t code);
void PumpCoefficients(ModemData& m, uint8_t set);  // 1, 2, 3 (3a), 4 (3b), 5, 6 (set 4), 7 (4b)
enum CoefficientSet : uint8_t { kCoef1 = 1, kCoef2, kCoef3a, kCoef3b, kCoef5, kCoef4, kCoef4b };
void PumpOriginateSetup(ModemData& m);
void PumpAnswerSetup(ModemData& m);
void PumpIdleSetup(ModemData& m);
// Transmitter off: the switch, 2 ms, DSP 57 cleared.
void TransmitterOff(ModemData& m);
void TransmitterOn(ModemData& m);
void TrainingStart(ModemData& m, bool on);
void CarrierFlagsRefresh(ModemData& m);

// Line control (line_control.cc).
void TimerSet(ModemData& m, uint8_t slot, uint16_t value);
void TimerFree(ModemData& m, uint8_t slot);
bool TimerExpired(const ModemData& m, uint8_t slot);  // running out to 0 (a free slot is not)
void TimerTick(ModemData& m);
void ModemPumpInit(ModemData& m);
void PumpReset(ModemData& m);
void PumpConnectStart(ModemData& m, bool originate, uint8_t mode_index, uint8_t line_option,
                      bool option1, bool option2);
void ModemTimingSet(ModemData& m, uint8_t guard, uint8_t carrier_wait, uint8_t carrier_loss);
void CallProgressStart(ModemData& m, uint8_t mode);
// One sample, 2 ms after the last: the board's main loop passes every 10 ms, so the states
// that listen take `kCpSamplesPerStep` samples a step.
uint8_t CallProgressStep(ModemData& m);
constexpr int kCpSamplesPerStep = 5;
void HangupRequest(ModemData& m);
uint8_t RateIndex(uint8_t code);
uint8_t LineRateFromIndex(uint8_t index);
// The DTMF generator: set up, a digit's tone pair on (a character without one changes
// nothing), off.
void DtmfStart(ModemData& m);
void DtmfDigit(ModemData& m, char c);
void DtmfStop(ModemData& m);
void LoopBreak(ModemData& m);
void LoopMake(ModemData& m);
void SpeakerSet(ModemData& m, bool on);
void SpeakerLevel(ModemData& m, uint8_t level);
void SupervisionLevel(ModemData& m, uint8_t level);
bool CarrierUp(const ModemData& m);
// The local analog loop, and a data mode started without a handshake (the loop tests).
void AnalogLoop(ModemData& m, bool on);
void PumpModeSet(ModemData& m, uint8_t mode_index);

// Handshakes and the rate choice (handshake.cc). The mode index 0-11 names a modulation code.
uint8_t ModeCode(uint8_t index);
uint8_t RateFromWord(uint16_t word);
uint16_t RateMask(uint8_t code, uint8_t retrain_kind, bool v32bis);
uint8_t RateKeepBest(uint8_t best, uint8_t in_use, uint8_t fresh);
// One V.32-family rate down or up (71h stays; without V.32bis down is always 71h).
uint8_t RateDown(uint8_t code, bool v32bis);
uint8_t RateUp(uint8_t code);
bool V32Code(uint8_t code);
// The word of rates this side offers when a handshake starts, and the code it starts with.
void OfferChoose(ModemData& m, uint8_t requested);
void HandshakeStep(ModemData& m);
// The rates a peer's word keeps under the line quality `eqm` for a side.
uint16_t QualityLimit(uint16_t word, uint16_t eqm, bool originate);
// The retrain and renegotiation machine: one step, kRetrainRunning, kRetrainDone or
// kRetrainFailed.
uint8_t RetrainStep(ModemData& m);
// Hands the machine a retrain of `kind` from `state` with `code` as the code to train for.
void RetrainBegin(ModemData& m, uint8_t kind, uint16_t state, uint8_t code);
// The command side's O1 (retrain), O2 (fall back) and O3 (fall forward).
void RetrainRequest(ModemData& m, uint8_t kind);
// The remote digital loop: asked of the far end (the supervisor sets the test-established
// flag once the far end loops) and ended; the local digital loop; the grant of remote loops
// to the far end.
void LoopTestStart(ModemData& m);
void LoopTestEnd(ModemData& m);
void DigitalLoop(ModemData& m, bool on);
void RemoteLoopGrant(ModemData& m, bool on);

// The supervisor (supervisor.cc).
void PumpSupervise(ModemData& m);
void QualitySetup(ModemData& m, uint8_t code);
// The thresholds of `code` alone (a low-speed rate change sets its own timers).
void QualityThresholds(ModemData& m, uint8_t code);

}  // namespace firmware::datamodem
