// The originating and answering handshakes, one state per supervisor pass, and the rate
// choice from the rate words the pumps exchange. The pump does the training itself; the
// handshakes pick the modulation, offer the rates the line quality allows and read back
// what was agreed.
#include <cstdint>

#include "firmware/datamodem/modem_stubs.h"
#include "firmware/datamodem/pump_side.h"

namespace firmware::datamodem {

namespace {

// DSP locations.
constexpr uint16_t kDspRateOut = 516, kDspEOut = 518, kDspRateIn = 520, kDspEqm = 524,
                   kDspCallDetect = 337, kDspLevelAdjust = 328, kDspLevelStep = 326,
                   kDspTrainDone = 628, kDspTrainStatus = 3082, kDspLoopWord = 2130,
                   kDspAnswerLevel = 2560, kDspAnswerLevelWord = 2563;
constexpr uint16_t kTrainStepDone = 0x2000;
// Masks over the rate word as `RateFromWord` reads it: 0008h stands for code 76h, 0020h for 72h,
// 0040h for 78h and 0200h for 74h or 75h. `kCodedRates` joins these four. Code 71h (0400h) is in
// none of the masks, so it survives when they are taken out.
constexpr uint16_t kV32bisRates = 0x0868, kCodedRates = 0x0268, kHighRates = 0x0028;

constexpr uint8_t kModeCodes[12] = {0x00, 0x60, 0x62, 0xA0, 0xA0, 0x52, 0x84, 0x71, 0x78, 0x74, 0x72, 0x76};

// Pump option bits.
constexpr uint8_t kOptNoToneWait = 0x20, kOptNoLimits = 0x40, kOptV32Only = 0x80;
constexpr uint8_t kCfgShortWait = 0x01, kCfgTxLevel = 0x02;

bool HighSpeed(uint8_t code) { return code >= 0x70 && code <= 0x7F; }

// Gathers bits 6, 5 and 4 of register 16h into bits 0, 1 and 2, in reversed order: a register
// value of 50h gives 5, which is `kTone1` and `kTone3`.
uint8_t ToneFlags(ModemData& m) {
  uint8_t d = PumpRead(m, 0x16);
  return static_cast<uint8_t>(((d >> 6) & 1) | ((d >> 4) & 2) | ((d >> 2) & 4));
}
constexpr uint8_t kTone1 = 1, kTone2 = 2, kTone3 = 4;

// One timer serves the waits of both handshakes, so a state that starts a new wait gives up the
// one before it.
void Wait(ModemData& m, uint16_t ms) { TimerSet(m, kTmHandshake, ms); }
bool Waited(const ModemData& m) { return TimerExpired(m, kTmHandshake); }
bool RateWordReady(ModemData& m) { return PumpBit(m, 0x18, 0x01); }
// Clears the flag `RateWordReady` tests. A state that needs the word copies it from `kDspRateIn`
// before this call, since afterwards the flag stands for the next word.
void RateAck(ModemData& m) { PumpAnd(m, 0x18, static_cast<uint8_t>(~0x01)); }
bool Abort(ModemData& m) { return PumpBit(m, 0x1A, 0x01); }
bool ReceiverCarrier(ModemData& m) { return (PumpRead(m, 0x1A) & 0x30) != 0; }
// Replaces the upper half of register 26h and keeps the lower. `upper` is ORed in unmasked, so its
// own low four bits must be zero.
void Nibble26(ModemData& m, uint8_t upper) {
  PumpWrite(m, 0x26, static_cast<uint8_t>((PumpRead(m, 0x26) & 0x0F) | upper));
}
void Bit(ModemData& m, uint8_t reg, uint8_t mask, bool on) {
  if (on) PumpOr(m, reg, mask);
  else PumpAnd(m, reg, static_cast<uint8_t>(~mask));
}
// True when the connection must stay off the V.32bis rates: `Offer` then clears `v32bis`, and
// `OfferChoose` replaces requests for 72h, 76h and 78h.
bool Options(const PumpSide& p) { return p.no_high_rates || (p.options & kOptV32Only); }

// The requested code of the connection (the mode index the controller passed).
uint8_t Requested(const PumpSide& p) { return ModeCode(p.mode_index); }

// Ends the handshake and hands the supervisor over to the hang-up. `hs_state` returns to 0 so that
// the next handshake begins with its set-up state.
void Fail(ModemData& m) {
  PumpSide& p = m.pump;
  p.line_status = kLineFailed;
  m.pump_supervisor_state = kPumpHangup;
  PumpAnd(m, 0x04, static_cast<uint8_t>(~0x80));
  TimerFree(m, kTmHandshake);
  TimerFree(m, kTmCarrierWait);
  TimerFree(m, kTmGuard);
  p.hs_state = 0;
}

// Reached once the final carrier test has passed. Bit 7 of register 04h needs no clearing here,
// unlike in `Fail`, because the training states before it have already done so.
void Success(ModemData& m) {
  PumpSide& p = m.pump;
  p.line_status = kLineConnected;
  m.pump_supervisor_state = kPumpConnected;
  p.carrier |= kCarrierUp;
  TimerFree(m, kTmHandshake);
  TimerFree(m, kTmCarrierWait);
  TimerFree(m, kTmGuard);
  QualitySetup(m, p.connected_code == 0x82 ? 0x52 : p.connected_code);
  TimerSet(m, kTmQuality, p.v32bis ? 5000 : 10000);
  p.hs_state = 0;
}

// The peer's rate word with what this side does not offer, and what the line quality does
// not allow, taken out.
uint16_t Offer(ModemData& m, uint16_t peer, bool originate) {
  PumpSide& p = m.pump;
  uint16_t eqm = PumpRamWord(m, kDspEqm);
  // Sets `v32bis` for the whole connection, not just for this word: the retrain masks, `RateDown`
  // and the quality timer rest on it later. One bit of the mask in the peer's word is enough.
  p.v32bis = (peer & kV32bisRates) && !Options(p);
  uint16_t removed = p.offered;
  if (!p.v32bis) removed |= kV32bisRates;
  uint16_t word = static_cast<uint16_t>(peer & ~removed);
  // With `offered` F006h, a peer word of 02E8h and an error measure of 1600, the originator loses
  // 0008h (limit 831) and 0020h (limit 1487). That leaves 02C0h, which `RateFromWord` reads as
  // 74h.
  if (!(p.options & kOptNoLimits)) word = QualityLimit(word, eqm, originate);
  if (p.no_high_rates) word = static_cast<uint16_t>(word & ~kHighRates);
  // Bit 0080h only tells 74h from 75h beside 0200h; with no coded rate left it would qualify
  // nothing, so it goes too.
  if (!(word & kCodedRates)) word = static_cast<uint16_t>(word & ~0x0080);
  return word;
}

// The loop-word test and the equaliser constants of a V.32-family connection.
void EqualiserLoad(ModemData& m, bool answer) {
  // Read as a signed number, the test is for a loop word between -175 and 175: FFF0h (-16) clears
  // the step-done bit, 0100h (256) leaves it as it is.
  uint16_t w = PumpRamWord(m, kDspLoopWord);
  if (w < 0xB0 || w > 0xFF50) PumpRamWrite(m, 3, kDspTrainStatus, PumpRamWord(m, kDspTrainStatus) & ~kTrainStepDone);
  PumpRamWrite(m, 3, 2842, 192);
  PumpRamWrite(m, 3, 2848, 1);
  PumpRamWrite(m, 3, 2582, 0x7000);
  PumpRamWrite(m, 3, 2828, 0x2000);
  PumpRamWrite(m, 3, 2829, 0x7FC0);
  if (answer) PumpRamWrite(m, 3, 552, 780);
}

// After the receivers found each other: the code in use, the equaliser constants and the
// loop delay; low-speed codes without their own training wait the guard time.
// Returns the next state: `guard_state` for 60h and A0h, else `done_state`.
uint16_t Connected(ModemData& m, uint16_t guard_state, uint16_t done_state, bool answer) {
  PumpSide& p = m.pump;
  // The code comes from the pump's register, not from `p.code`: the low-speed fall-backs of the
  // originator write register 24h without touching `p.code`.
  p.connected_code = PumpRead(m, 0x24);
  // Recorded once, while still zero, as the rate a connection without V.32bis goes back to when
  // `RetrainRequest` asks for a higher one. Without V.32bis it is rounded to 71h or 74h: 78h is
  // kept as 71h, 75h as 74h.
  if (!p.first_code) p.first_code = p.v32bis || !HighSpeed(p.connected_code)
                                        ? p.connected_code
                                        : (p.connected_code == 0x71 || p.connected_code == 0x78 ? 0x71 : 0x74);
  uint8_t c = p.connected_code;
  p.forward_done = 0;
  if (HighSpeed(c)) {
    EqualiserLoad(m, answer);
    // `RetrainStep` adds this delay to its time limit; low-speed connections have no measured
    // delay and use 0.
    p.rtd = PumpLoopDelayMs(m);
  } else {
    p.rtd = 0;
  }
  // These codes skip `EqualiserLoad`, so the two locations it sets to 192 and 1 get their own
  // values here.
  if (c == 0x84 || c == 0x82) {
    PumpRamWrite(m, 3, 2842, 1024);
    PumpRamWrite(m, 3, 2848, 32);
  }
  if (c == 0x62 || c == 0x52 || c == 0x82 || c == 0x60) PumpAnd(m, 0x0A, static_cast<uint8_t>(~0x08));
  if (c == 0x60 || c == 0xA0) {
    TimerSet(m, kTmGuard, p.guard_ms);
    return guard_state;
  }
  return done_state;
}

// The low-speed modes' guard: the carrier must hold for the guard time.
bool GuardOver(ModemData& m) {
  PumpSide& p = m.pump;
  // The timer is set again on each pass without `kCarrier08`, so the guard time counts from the
  // last gap. With a guard of 300 ms, a gap after 200 ms means another full 300 ms.
  if (!(p.carrier & kCarrier08)) TimerSet(m, kTmGuard, p.guard_ms);
  return (p.carrier & kCarrier20) && TimerExpired(m, kTmGuard);
}

// A receiver carrier that holds for 70 ms.
bool CarrierConfirmed(ModemData& m) {
  if (!ReceiverCarrier(m)) {
    TimerFree(m, kTmGuard);
    return false;
  }
  // The timer is started only when free; setting it on each pass would keep it from running out. A
  // gap in the carrier frees it above, so the next carrier begins a new 70 ms.
  if (m.pump.timers[kTmGuard] == kTimerFree) TimerSet(m, kTmGuard, 70);
  return TimerExpired(m, kTmGuard);
}

// DSP 3082 bit 13: a training step is done; the loop word is cleared for the next.
bool StepDone(ModemData& m) {
  // Bit 13 itself is left set here; `EqualiserLoad` clears it later when the loop word is small.
  if (!(PumpRamWord(m, kDspTrainStatus) & kTrainStepDone)) return false;
  PumpRamWrite(m, 3, kDspLoopWord, 0);
  return true;
}

// Register 18h bit 3: the rate sequences follow, with the pump's constants for them.
bool SequenceStart(ModemData& m) {
  if (!PumpBit(m, 0x18, 0x08)) return false;
  PumpRamWrite(m, 3, 2639, 0x1000);
  PumpRamWrite(m, 3, 2637, 0x0400);
  return true;
}

// Runs one state per call. State 1 listens and picks the path: high speed goes 2, 24, 17, 23, 21,
// 22, low speed goes through 4 and then 8, 9 or 10. Both meet in 101, where training must bring
// the carrier up, and finish in 103. State numbers without a case, 100 among them, end in `Fail`.
void OriginateStep(ModemData& m) {
  PumpSide& p = m.pump;
  uint16_t s = p.hs_state;
  // The carrier limit covers states 1 to 99. State 0 is left out because it is the one that starts
  // the timer, and a stale expiry would otherwise fail a new handshake at once.
  if (s != 0 && s < 100 && TimerExpired(m, kTmCarrierWait)) s = 100;
  uint8_t want = Requested(p);
  switch (s) {
    case 0:
      TimerSet(m, kTmCarrierWait, p.carrier_wait_s);
      p.cp_answer = 0;
      if (p.config & kCfgTxLevel) PumpRamWrite(m, 3, 648, static_cast<uint16_t>(p.tx_level * 32));
      Bit(m, 0x06, 0x08, true);
      Bit(m, 0x2A, 0x01, false);
      Bit(m, 0x08, 0x20, !Options(p));
      // `p.code` and `want` part here: for a low-speed request such as 62h, `p.code` becomes 71h
      // while `want` stays 62h. The later states use `want` to choose the low-speed path.
      OfferChoose(m, want);
      PumpWrite(m, 0x24, p.code);
      PumpOriginateSetup(m);
      p.hs_state = 1;
      break;
    case 1: {
      if (p.options & kOptNoToneWait) break;
      uint8_t t = ToneFlags(m);
      // Tone 3 is tested first, so it wins when several tones are reported together. State 19
      // waits for it to stop and returns to the state kept in `hs_back`.
      if ((t & kTone3) && p.code != 0x60) {
        Wait(m, 100);
        p.hs_back = 1;
        p.hs_state = 19;
      } else if ((t & (kTone1 | kTone2)) && p.code != 0xA0 && (!p.option1 || want == 0x60 || want == 0x62)) {
        Wait(m, 400);
        p.flags_kept = t;
        p.hs_state = 4;
      } else if (PumpBit(m, 0x18, 0x40) && HighSpeed(p.code)) {
        PumpCoefficients(m, kCoef2);
        Wait(m, 50);
        p.hs_state = 2;
      }
      break;
    }
    case 2:
      if (!Waited(m)) break;
      // After 50 ms on the second coefficient set, the signal must still be there and tone 1 with
      // it. If not, the first set is loaded again and state 3 gives it 50 ms before listening
      // resumes.
      if (PumpBit(m, 0x18, 0x40) && HighSpeed(p.code) && (ToneFlags(m) & kTone1)) {
        TransmitterOn(m);
        TrainingStart(m, true);
        // Training gets a full carrier limit of its own, whatever the listening has used up.
        TimerSet(m, kTmCarrierWait, p.carrier_wait_s);
        p.line_status = kLineTraining;
        p.hs_state = 24;
      } else {
        PumpCoefficients(m, kCoef1);
        Wait(m, 50);
        p.hs_state = 3;
      }
      break;
    case 3:
      if (Waited(m)) p.hs_state = 1;
      break;
    case 4:
      // ANDing on each pass keeps just the tones present throughout the 400 ms. Flags 3 followed
      // by a pass with 1 leave 1; a following pass with 2 leaves 0, and the search starts over.
      p.flags_kept &= ToneFlags(m);
      if (!p.flags_kept) {
        p.hs_state = 1;
        break;
      }
      if (!Waited(m)) break;
      TimerSet(m, kTmCarrierWait, p.carrier_wait_s);
      p.line_status = kLineTraining;
      // The request decides what follows the answer tone: 60h is sent at once, a high-speed
      // request waits in state 8 for the peer's high-speed signal, and the other modes transmit
      // and wait for a carrier in state 9.
      if (want == 0x60) {
        Nibble26(m, 0xA0);
        Bit(m, 0x0A, 0x10, true);
        PumpWrite(m, 0x24, 0x60);
        TransmitterOn(m);
        Wait(m, 50);
        p.hs_state = 10;
      } else if (HighSpeed(want)) {
        Wait(m, (p.config & kCfgShortWait) ? 1200 : 2800);
        p.hs_state = 8;
      } else {
        // The requested low-speed mode once the answer tone is known.
        PumpWrite(m, 0x24, want ? want : 0x84);
        TransmitterOn(m);
        Wait(m, (want == 0x52 || want == 0x62) ? 4800 : 5000);
        p.hs_state = 9;
      }
      break;
    case 8:
      if (PumpBit(m, 0x18, 0x40) && HighSpeed(p.code)) {
        TransmitterOn(m);
        TrainingStart(m, true);
        p.hs_state = 24;
      } else if (Waited(m)) {
        PumpWrite(m, 0x24, p.code < 0x70 ? p.code : 0x84);
        TransmitterOn(m);
        Wait(m, 4000);
        p.hs_state = 9;
      }
      break;
    case 9:
      if (ReceiverCarrier(m)) {
        p.hs_state = 101;
      } else if (Waited(m) && !p.option1) {
        Bit(m, 0x0A, 0x10, true);
        TransmitterOff(m);
        Nibble26(m, 0xA0);
        PumpWrite(m, 0x24, 0x60);
        TransmitterOn(m);
        Wait(m, 50);
        p.hs_state = 10;
      }
      break;
    case 10:
      if (!Waited(m)) break;
      Bit(m, 0x0A, 0x10, false);
      p.hs_state = 101;
      break;
    case 19:
      if (!(ToneFlags(m) & kTone3)) {
        p.hs_state = p.hs_back;
      } else if (Waited(m)) {
        TransmitterOff(m);
        Wait(m, 900);
        p.hs_state = 1;
      }
      break;
    case 24:
      if (PumpRead(m, 0x18) & 0x60) {
        PumpRamWrite(m, 3, 2632, 0x78D6);
        PumpRamWrite(m, 3, 564, 22);
        p.hs_state = 17;
      }
      break;
    case 17:
      if (Abort(m)) {
        p.hs_state = 27;
      } else if (RateWordReady(m)) {
        // The word is copied before the acknowledgement, and what goes back is the peer's own word
        // with rates removed, so a rate the peer did not list cannot be offered to it.
        uint16_t r1 = PumpRamWord(m, kDspRateIn);
        RateAck(m);
        PumpRamWrite(m, 3, kDspRateOut, Offer(m, r1, true));
        p.hs_state = 23;
      }
      break;
    case 23:
      if (Abort(m)) {
        p.hs_state = 27;
      } else if (StepDone(m)) p.hs_state = 21;
      break;
    case 21:
      if (Abort(m)) {
        p.hs_state = 27;
      } else if (SequenceStart(m)) p.hs_state = 22;
      break;
    case 22:
      if (Abort(m)) {
        p.hs_state = 27;
      } else if (RateWordReady(m)) {
        uint16_t r3 = PumpRamWord(m, kDspRateIn);
        RateAck(m);
        uint8_t code = RateFromWord(r3);
        // The peer's second word is its decision. If it names no known rate, state 100 has no case
        // and the next pass fails the handshake.
        if (!code) {
          p.hs_state = 100;
          break;
        }
        PumpWrite(m, 0x24, code);
        // Must come before `p.code` is overwritten: `RateKeepBest` compares the new code with the
        // one in use until now.
        p.best_code = RateKeepBest(p.best_code, p.code, code);
        p.code = code;
        p.hs_state = 101;
      }
      break;
    case 27:
      // Every abort lands here. The originator stays until the pump drops its abort flag, then
      // takes up training again from state 24.
      PumpWrite(m, 0x28, 0);
      if (!Abort(m)) p.hs_state = 24;
      break;
    case 101:
      PumpAnd(m, 0x04, static_cast<uint8_t>(~0x80));
      m.pump_supervisor_state = kPumpOriginateTraining;
      p.line_status = kLineTraining;
      if (Abort(m)) {
        p.hs_state = 27;
      } else if ((p.carrier & (kCarrier08 | kCarrier10)) == (kCarrier08 | kCarrier10)) {
        p.hs_state = Connected(m, 102, 103, false);
      }
      break;
    case 102:
      if (GuardOver(m)) p.hs_state = 103;
      break;
    case 103:
      if (p.carrier & kCarrier20) Success(m);
      else Fail(m);
      break;
    default: Fail(m); break;
  }
}

// The callers with a time limit compare `hs_state` after this call to learn whether the carrier
// was confirmed, so that a time-out on the same pass does not override it.
void AnswerLowSpeedWait(ModemData& m, uint16_t next) {
  PumpSide& p = m.pump;
  if (CarrierConfirmed(m)) {
    TimerFree(m, kTmGuard);
    p.hs_state = next;
  }
}

// Waits, samples the level for 100 passes, then state 34 sets the pump up and branches by code.
// High speed runs 1, 2, 3, 35, 10, 200, 37, 38, 39, 36; the low-speed modes wait for the caller's
// carrier. States 11 to 14 and 19 share the training wait, and 16 makes the final carrier test.
void AnswerStep(ModemData& m) {
  PumpSide& p = m.pump;
  uint16_t s = p.hs_state;
  if (s != 0 && s < 100 && TimerExpired(m, kTmCarrierWait)) s = 100;
  // Taken before the switch, so in state 0 it is still the old code; `OfferChoose` sets the new
  // one there, and the states after it see it on the next pass.
  uint8_t code = p.code;
  switch (s) {
    case 0:
      if (p.config & kCfgTxLevel) PumpRamWrite(m, 3, 648, static_cast<uint16_t>(p.tx_level * 32));
      // Clears the call-detect bit so that states 2, 20 and 35 react to a detection made during
      // this handshake.
      PumpRamWrite(m, 3, kDspCallDetect, PumpRamWord(m, kDspCallDetect) & ~0x08);
      TimerSet(m, kTmCarrierWait, p.carrier_wait_s);
      OfferChoose(m, Requested(p));
      Wait(m, 500);
      p.hs_state = 41;
      break;
    case 41:
      if (!Waited(m)) break;
      // `hs_back` serves here as a mark that the longer wait has been added: codes 60h and 62h, or
      // `option2`, wait 500 + 1500 ms, the others 500 ms.
      if (p.hs_back == 0 && (code == 0x62 || code == 0x60 || p.option2)) {
        p.hs_back = 1;
        Wait(m, 1500);
        break;
      }
      p.hs_back = 0;
      p.counter = 100;
      p.level_word = 0x1B00;
      p.hs_state = 34;
      break;
    case 34: {
      // For 100 passes the level is followed; if the pump reports none, the preset 1B00h stays.
      // `level_word` is kept because the 84h starts write it again after setting the pump up.
      if (p.counter) {
        --p.counter;
        if (PumpRamWord(m, kDspAnswerLevel) & 0xFF) {
          p.level_word = static_cast<uint16_t>(PumpRamWord(m, kDspAnswerLevelWord) + 0x0500);
          PumpRamWrite(m, 3, kDspAnswerLevelWord, p.level_word);
        }
        break;
      }
      Bit(m, 0x06, 0x08, true);
      Bit(m, 0x2A, 0x01, false);
      Bit(m, 0x08, 0x20, !Options(p));
      uint16_t next;
      if (code == 0x52 || code == 0x82 || code == 0x84) {
        Bit(m, 0x06, 0x08, false);
        Bit(m, 0x12, 0x80, false);
        Nibble26(m, 0xB0);
        next = 20;
      } else if (code == 0x60) {
        Bit(m, 0x12, 0x80, true);
        PumpRamWrite(m, 3, 2632, 0x78D6);
        next = 13;
      } else if (code == 0x62) {
        Bit(m, 0x12, 0x80, false);
        Wait(m, 10000);
        Nibble26(m, 0xA0);
        next = 7;
      } else if (HighSpeed(code)) {
        Bit(m, 0x12, 0x80, false);
        Wait(m, 1000);
        next = 1;
      } else if (code == 0xA0) {
        Bit(m, 0x12, 0x80, false);
        next = 14;
      } else {
        // State 17 has no case in this switch, so a code without a branch above fails on the next
        // pass. State 36 uses the same number when no common rate is left.
        next = 17;
      }
      PumpModeWrite(m, code);
      PumpAnswerSetup(m);
      PumpModeWrite(m, code);
      PumpResetSequence(m);
      TrainingStart(m, true);
      if (!(p.options & kOptNoToneWait)) TransmitterOn(m);
      if (code == 0xA0) p.a0_flag = 1;
      if (code == 0x84) PumpRamWrite(m, 3, kDspAnswerLevelWord, p.level_word);
      p.hs_state = next;
      break;
    }
    case 1:
      if ((p.options & kOptNoToneWait) || Waited(m)) p.hs_state = 2;
      break;
    case 2:
      if (PumpBit(m, 0x18, 0x80)) {
        Wait(m, 100);
        p.hs_state = 3;
      } else if (PumpRamWord(m, kDspCallDetect) & 0x08) {
        if (p.option1) {
          p.hs_state = 10;
        } else {
          TransmitterOff(m);
          Wait(m, 75);
          p.hs_state = 24;
        }
      }
      break;
    case 3:
      if (!Waited(m)) break;
      // The signal must still be there after 100 ms; a shorter burst sends the answerer back to
      // state 2.
      if (PumpBit(m, 0x18, 0x80)) {
        PumpRamWrite(m, 1, 330, 4);
        PumpRamWrite(m, 1, 333, 0);
        PumpRamWrite(m, 1, 331, 1);
        p.hs_state = 35;
      } else {
        p.hs_state = 2;
      }
      break;
    case 35:
      if (PumpRamWord(m, kDspCallDetect) & 0x08) {
        PumpRamWrite(m, 3, 2632, 0x78D6);
        TrainingStart(m, true);
        p.hs_state = 10;
      }
      break;
    case 10:
      if (PumpBit(m, 0x18, 0x10)) {
        PumpRamWrite(m, 3, 2828, 0x7FFF);
        PumpRamWrite(m, 3, 2829, 0x7C00);
        PumpRamWrite(m, 3, 564, 22);
        for (int i = 0; i < 3 && m.kernel.delay_ms; ++i) m.kernel.delay_ms();
        // FFh is a marker: state 200 waits until the low byte of this location reads something
        // else before it adjusts the pair.
        PumpRamWrite(m, 1, kDspLevelAdjust, 0xFF);
        p.hs_state = 200;
      }
      break;
    case 200:
      if ((PumpRamWord(m, kDspLevelAdjust) & 0xFF) != 0xFF) {
        for (int i = 0; i < 2 && m.kernel.delay_ms; ++i) m.kernel.delay_ms();
        uint8_t old = static_cast<uint8_t>(PumpRamWord(m, kDspLevelStep));
        PumpRamWrite(m, 1, kDspLevelStep, static_cast<uint8_t>(old + 16));
        // The two locations act as the low and high byte of one number that grows by 16. An old
        // low byte of F8h becomes 08h and carries 1 into the high one; up to EFh there is no
        // carry.
        if (old > 0xEF) PumpRamWrite(m, 1, kDspLevelAdjust, static_cast<uint8_t>(PumpRamWord(m, kDspLevelAdjust) + 1));
        p.hs_state = 37;
      }
      break;
    case 37:
      if (!(PumpRead(m, 0x18) & 0x90) && PumpRamWord(m, kDspTrainDone)) {
        PumpRamWrite(m, 3, kDspTrainDone, 64);
        p.hs_state = 38;
      }
      break;
    case 38:
      if (StepDone(m)) p.hs_state = 39;
      break;
    case 39:
      if (SequenceStart(m)) p.hs_state = 36;
      break;
    case 36:
      if (RateWordReady(m)) {
        uint16_t r2 = PumpRamWord(m, kDspRateIn);
        RateAck(m);
        uint16_t word = Offer(m, r2, false);
        // Starts from the top code of the family in use, so that `RateKeepBest` has something to
        // compare with in later retrains.
        p.best_code = p.v32bis ? 0x76 : 0x74;
        uint8_t chosen = RateFromWord(word);
        if (!chosen) {
          p.hs_state = 17;
          break;
        }
        PumpWrite(m, 0x24, chosen);
        p.code = chosen;
        // The same word goes out twice, here with the top four bits set: 02C0h becomes F2C0h.
        PumpRamWrite(m, 3, kDspEOut, static_cast<uint16_t>(word | 0xF000));
        PumpRamWrite(m, 3, kDspRateOut, word);
        p.hs_state = 19;
      }
      break;
    case 24:
      if (!Waited(m)) break;
      TrainingStart(m, false);
      Bit(m, 0x12, 0x80, true);
      Nibble26(m, 0xB0);
      PumpWrite(m, 0x24, 0x84);
      p.code = 0x84;
      PumpRamWrite(m, 3, kDspAnswerLevelWord, p.level_word);
      TransmitterOn(m);
      Wait(m, 3000);
      p.hs_state = 4;
      break;
    case 4:
      // From here the answerer steps down while no carrier is confirmed: 84h for 3000 ms, the
      // requested mode again for 800 ms in states 5 and 6, then 62h for 9000 ms in state 7, and
      // last A0h.
      AnswerLowSpeedWait(m, 11);
      if (p.hs_state == 4 && Waited(m)) {
        TransmitterOff(m);
        TrainingStart(m, false);
        PumpWrite(m, 0x24, Requested(p));
        PumpModeLatch(m);
        TrainingStart(m, true);
        TransmitterOn(m);
        Wait(m, 100);
        p.hs_state = 5;
      }
      break;
    case 5:
      if (Waited(m)) {
        Wait(m, 700);
        p.hs_state = 6;
      }
      break;
    case 6:
      if (PumpBit(m, 0x18, 0x80)) {
        p.hs_state = 10;
      } else if (Waited(m)) {
        TransmitterOff(m);
        TrainingStart(m, false);
        Bit(m, 0x12, 0x80, false);
        Nibble26(m, 0xA0);
        PumpWrite(m, 0x24, 0x62);
        p.code = 0x62;
        PumpModeLatch(m);
        TrainingStart(m, true);
        Wait(m, 70);
        p.hs_state = 22;
      }
      break;
    case 22:
      if (Waited(m)) {
        TransmitterOn(m);
        Wait(m, 9000);
        p.hs_state = 7;
      }
      break;
    case 7:
      AnswerLowSpeedWait(m, 12);
      if (p.hs_state == 7 && Waited(m)) {
        TransmitterOff(m);
        TrainingStart(m, false);
        Bit(m, 0x12, 0x80, true);
        PumpWrite(m, 0x24, 0xA0);
        p.code = 0xA0;
        TransmitterOn(m);
        p.a0_flag = 1;
        p.hs_state = 14;
      }
      break;
    case 20:
      // A V.32 caller's signal, or the caller's low-speed carrier.
      if (PumpRamWord(m, kDspCallDetect) & 0x08) {
        Wait(m, 600);
        p.hs_state = 23;
      } else {
        AnswerLowSpeedWait(m, 11);
      }
      break;
    case 23:
      if (Waited(m)) {
        Wait(m, 4000);
        p.hs_state = 21;
      }
      break;
    case 21:
      AnswerLowSpeedWait(m, 11);
      if (p.hs_state == 21 && Waited(m)) p.hs_state = 6;
      break;
    case 11:
    case 12:
    case 13:
    case 14:
    case 19:
      // These states differ just in the path that led to them; from here they do the same on each
      // pass until the carrier or an abort moves them on.
      TrainingStart(m, true);
      PumpAnd(m, 0x04, static_cast<uint8_t>(~0x80));
      m.pump_supervisor_state = kPumpAnswerTraining;
      p.line_status = kLineTraining;
      if (Abort(m)) {
        p.hs_state = 40;
      } else if ((p.carrier & (kCarrier08 | kCarrier10)) == (kCarrier08 | kCarrier10)) {
        p.hs_state = Connected(m, 15, 16, true);
      }
      break;
    case 15:
      if (GuardOver(m)) p.hs_state = 16;
      break;
    case 16:
      if (p.carrier & kCarrier20) Success(m);
      else Fail(m);
      break;
    case 40:
      PumpWrite(m, 0x28, 0);
      if (!Abort(m)) p.hs_state = 10;
      break;
    default: Fail(m); break;
  }
}

// --- the retrain and renegotiation machine

constexpr uint16_t kDsp57 = 57;

// The common end of a retrain. It hands `result` back so that a step can return it directly, and
// `rt_state` 0 lets the next retrain begin with its set-up.
uint8_t RetrainEnd(ModemData& m, uint8_t result) {
  TimerFree(m, kTmRetrain);
  TimerFree(m, kTmRetrainLong);
  PumpAnd(m, 0x10, static_cast<uint8_t>(~0x02));
  m.pump.rt_state = 0;
  return result;
}

// The retrain is asked of the pump by a rise of register 10h bit 1.
void RetrainAsk(ModemData& m) {
  // The bit may still be set from before; clearing it first makes sure that setting it is a rise.
  PumpAnd(m, 0x10, static_cast<uint8_t>(~0x02));
  PumpOr(m, 0x10, 0x02);
}

// The rates of a rate word this side can take in the retrain `kind` at `code`.
uint16_t Allowed(const PumpSide& p, uint16_t word, uint8_t code) {
  // `RateMask` gives the bits to remove, hence the inversion. At 74h with V.32bis and a kind that
  // may fall back, the mask is F02Eh, so 0FF9h becomes 0FD1h: 76h and 72h are gone, 74h and the
  // lower rates stay.
  word = static_cast<uint16_t>(word & ~RateMask(code, p.rt_kind, p.v32bis) & 0x0FFF);
  if (!(word & kCodedRates)) word = static_cast<uint16_t>(word & ~0x0080);
  return word;
}

// The word of the one rate chosen from `word`: the lower rates and the other 9600 variant go.
uint16_t Chosen(uint8_t code) {
  // Tries the word of each rate until one decodes to `code`: 74h gives 0280h and 75h gives 0200h.
  // A code without a rate bit gives 0.
  for (uint16_t bit : {0x0008, 0x0020, 0x0280, 0x0200, 0x0040, 0x0400})
    if (RateFromWord(bit) == code) return bit;
  return 0;
}

// The new carrier is up at both ends: the code in use from the pump.
uint8_t RetrainConnected(ModemData& m) {
  PumpSide& p = m.pump;
  EqualiserLoad(m, !p.role_originate);
  p.connected_code = p.code = PumpRead(m, 0x24);
  return RetrainEnd(m, kRetrainDone);
}

// The path is 1000 to 1005, then 1200, 1300 and 1400: ask for the change, see `kCarrier20` drop,
// then see it return, with 5 s allowed for each. Waiting for the drop keeps the old carrier from
// being taken for the new one.
uint8_t LowSpeedRetrainStep(ModemData& m) {
  PumpSide& p = m.pump;
  switch (p.rt_state) {
    case 1200:
      if (TimerExpired(m, kTmRetrainLong)) return RetrainEnd(m, kRetrainFailed);
      if (!(p.carrier & kCarrier20)) p.rt_state = 1300;
      return kRetrainRunning;
    case 1300:
      TimerSet(m, kTmRetrainLong, 5);
      p.rt_state = 1400;
      return kRetrainRunning;
    case 1400: {
      if (TimerExpired(m, kTmRetrainLong)) return RetrainEnd(m, kRetrainFailed);
      if (!(p.carrier & kCarrier20)) return kRetrainRunning;
      if (p.rt_kind == kRtFallBack1200) {
        PumpRamWrite(m, 1, 92, 0);
        PumpRamWrite(m, 1, 93, 0);
      }
      PumpAnd(m, 0x1C, static_cast<uint8_t>(~0x80));
      // Averages and counters gathered on the old carrier are dropped, so that they cannot trigger
      // another rate change on the new one.
      p.rate_change = 0;
      TimerSet(m, kTmRateGuard, 15);
      TimerSet(m, kTmLevel, 2000);
      TimerSet(m, kTmQuality, 1167);
      p.eqm_average = p.level_average = 0;
      p.bad_count = p.retrain_count = p.forward_count = p.hangup_count = 0;
      uint8_t code = (PumpRead(m, 0x1C) & 0x0F) == 2 ? 0x82 : 0x84;
      // The pump's report decides, not the request: if the peer did not follow, the code is
      // unchanged and the renegotiation timer is left alone.
      if (code != p.connected_code) {
        p.forward_done = 0;
        TimerSet(m, kTmRenegotiation, p.rt_kind == kRtLowSpeed ? 180 : 60);
      }
      p.connected_code = p.code = code;
      QualityThresholds(m, code);
      return RetrainEnd(m, kRetrainDone);
    }
    default:
      // 1000-1005: the rate step, or the peer's.
      if (p.connected_code != 0x84 && p.connected_code != 0x82) return RetrainEnd(m, kRetrainFailed);
      // With `rate_change` set, the change is already under way, so the pump is not asked for it
      // again; it is cleared to count once.
      if (p.rate_change) {
        p.rate_change = 0;
        PumpOr(m, 0x06, 0x08);
      } else {
        PumpAnd(m, 0x1C, static_cast<uint8_t>(~0x80));
        uint8_t code = PumpRead(m, 0x24);
        if (code == 0x84 && p.rt_kind == kRtFallBack1200) PumpWrite(m, 0x24, 0x82);
        else if (code == 0x82 && p.rt_kind == kRtForward2400) PumpWrite(m, 0x24, 0x84);
        RetrainAsk(m);
      }
      TimerSet(m, kTmRetrainLong, 5);
      p.rt_state = 1200;
      return kRetrainRunning;
  }
}

}  // namespace

// Called once per pass until the result is not `kRetrainRunning`. A full retrain starts at 0 and
// runs 4, 5, 18, 6, 7, 8 as originator or 1, 19, 20, 12, 2, 3 as answerer. A renegotiation starts
// at 9 and ends in 11, and states from 1000 on are the low-speed machine.
uint8_t RetrainStep(ModemData& m) {
  PumpSide& p = m.pump;
  if (p.rt_state >= 1000) return LowSpeedRetrainStep(m);
  uint16_t s = p.rt_state;
  bool never = p.carrier_loss_ms == kCarrierLossNever;
  // A wait that runs out where no rule of its own applies ends the retrain: the retrain's
  // own limit, or the renegotiation's 30 s.
  bool renegotiating = s == 10 || s == 11 || (s >= 13 && s <= 17) || s == 21;
  if (TimerExpired(m, renegotiating ? kTmRetrainLong : kTmRetrain) && !(s == 1 && never))
    return RetrainEnd(m, kRetrainFailed);
  switch (s) {
    case 0:
      p.rt_words = 0x5555;
      PumpWrite(m, 0x24, p.code);
      // With a loop delay of 40 ms and a carrier loss time of 1400 ms the limit is 1940 ms. When
      // carrier loss is set to never, that part is left out here and state 1 ignores the limit.
      TimerSet(m, kTmRetrain, static_cast<uint16_t>(p.rtd + (never ? 0 : p.carrier_loss_ms) + 500));
      TimerFree(m, kTmRetrainLong);
      p.rt_attempts = 3;
      if (!p.rate_change) RetrainAsk(m);
      p.rate_change = 0;
      PumpAnd(m, 0x1C, static_cast<uint8_t>(~0x80));
      p.rt_state = p.role_originate ? 4 : 1;
      break;
    case 1:
      if (PumpRead(m, 0x18) & 0x90) {
        p.rt_offered = Allowed(p, 0x0FF9, p.code);
        // Cleared so that state 19 can tell when the pump has written a word of its own there;
        // only then is it replaced with this side's offer. States 15 and 17 depend on the same
        // clearing.
        PumpRamWrite(m, 3, kDspRateOut, 0);
        p.rt_state = 19;
      }
      break;
    case 19:
      if (PumpRamWord(m, kDspRateOut) & 0xFF) {
        PumpRamWrite(m, 3, kDspRateOut, p.rt_offered);
        p.rt_state = 20;
      }
      break;
    case 20:
      if (StepDone(m)) p.rt_state = 12;
      break;
    case 12:
      if (SequenceStart(m)) p.rt_state = 2;
      break;
    case 2:
      if (RateWordReady(m)) {
        uint16_t word = Allowed(p, PumpRamWord(m, kDspRateIn), p.code);
        RateAck(m);
        // The line quality limits the rates only in a fall-back; the other kinds take what the
        // rate mask leaves.
        if (p.rt_kind == kRtFallBack) word = QualityLimit(word, PumpRamWord(m, kDspEqm), false);
        uint8_t code = RateFromWord(word);
        if (!code) return RetrainEnd(m, kRetrainFailed);
        PumpWrite(m, 0x24, code);
        p.code = code;
        // The answerer returns a single rate, so the peer has nothing left to choose: 74h goes out
        // as F280h here and as 0280h below.
        PumpRamWrite(m, 3, kDspEOut, static_cast<uint16_t>(Chosen(code) | 0xF000));
        PumpRamWrite(m, 3, kDspRateOut, Chosen(code));
        p.rt_state = 3;
      }
      break;
    case 4:
      if (PumpRead(m, 0x18) & 0x68) p.rt_state = 5;
      break;
    case 5:
      if (RateWordReady(m)) {
        uint16_t word = Allowed(p, PumpRamWord(m, kDspRateIn), p.code);
        RateAck(m);
        if (p.rt_kind == kRtFallBack) word = QualityLimit(word, PumpRamWord(m, kDspEqm), true);
        // `Allowed` made this test already, but the quality limit may since have removed the last
        // coded rate: 0280h at an error measure of 3000 is down to 0080h.
        if (!(word & kCodedRates)) word = static_cast<uint16_t>(word & ~0x0080);
        PumpRamWrite(m, 3, kDspRateOut, word);
        p.rt_state = 18;
      }
      break;
    case 18:
      if (StepDone(m)) p.rt_state = 6;
      break;
    case 6:
      if (SequenceStart(m)) p.rt_state = 7;
      break;
    case 7:
      if (RateWordReady(m)) {
        uint8_t code = RateFromWord(PumpRamWord(m, kDspRateIn));
        RateAck(m);
        if (!code) return RetrainEnd(m, kRetrainFailed);
        PumpWrite(m, 0x24, code);
        p.best_code = RateKeepBest(p.best_code, p.code, code);
        p.code = code;
        p.rt_state = 8;
      }
      break;
    case 3:
    case 8:
    case 11:
      if (Abort(m)) {
        // An abort in a full retrain tries again through 23 or 24; one in a renegotiation goes to
        // 22, which turns it into a full retrain.
        p.rt_state = s == 3 ? 23 : s == 8 ? 24 : 22;
      } else if ((p.carrier & (kCarrier08 | kCarrier10)) == (kCarrier08 | kCarrier10)) {
        return RetrainConnected(m);
      }
      break;
    case 9:
      p.rt_words = 0x0055;
      TimerFree(m, kTmRetrain);
      TimerSet(m, kTmRetrainLong, 30);
      // With the bit set, the peer's word is read first and answered (15, 16, 21). With it clear,
      // this side offers first and then reads the peer's words (17, 10, 13, 14).
      if (PumpBit(m, 0x1C, 0x20)) {
        PumpRamWrite(m, 1, kDsp57, 0);
        PumpRamWrite(m, 3, kDspRateOut, 0);
        p.rt_state = 15;
      } else {
        PumpWrite(m, 0x24, p.code);
        p.rt_offered = Allowed(p, 0x0FFF, p.code);
        PumpOr(m, 0x2A, 0x04);
        PumpRamWrite(m, 3, kDspRateOut, 0);
        p.rt_state = 17;
      }
      break;
    case 17:
      if (PumpRamWord(m, kDspRateOut) & 0xFF) {
        PumpRamWrite(m, 3, kDspRateOut, p.rt_offered);
        p.rt_state = 10;
      }
      break;
    case 10:
      PumpRamWrite(m, 1, kDsp57, 0);
      if (!PumpBit(m, 0x2A, 0x04)) p.rt_state = 13;
      break;
    case 13:
      if (RateWordReady(m)) {
        uint8_t code = RateFromWord(Allowed(p, PumpRamWord(m, kDspRateIn), p.code));
        RateAck(m);
        if (!code) return RetrainEnd(m, kRetrainFailed);
        PumpWrite(m, 0x24, code);
        p.best_code = RateKeepBest(p.best_code, p.code, code);
        p.code = code;
        p.rt_state = 14;
      }
      break;
    case 14:
      if (RateWordReady(m)) {
        RateAck(m);
        p.rt_state = 11;
      }
      break;
    case 15:
      if (RateWordReady(m)) {
        p.rt_offered = Allowed(p, PumpRamWord(m, kDspRateIn), p.code);
        RateAck(m);
        p.rt_state = 16;
      }
      break;
    case 16:
      if (PumpRamWord(m, kDspRateOut)) {
        uint8_t code = RateFromWord(p.rt_offered);
        if (!code) return RetrainEnd(m, kRetrainFailed);
        PumpRamWrite(m, 3, kDspRateOut, p.rt_offered);
        PumpWrite(m, 0x24, code);
        p.code = code;
        p.rt_state = 21;
      }
      break;
    case 21:
      if (RateWordReady(m)) {
        RateAck(m);
        p.rt_state = 11;
      }
      break;
    case 22:
      // The renegotiation broke off: a full retrain one rate down.
      p.rt_kind = p.rt_kind == kRtPeer ? kRtSame : kRtFallBack;
      p.code = RateDown(p.code, p.v32bis);
      PumpWrite(m, 0x24, p.code);
      p.rt_attempts = 3;
      // The limits change over as well: states 1 and 4 are measured against `kTmRetrain`, not
      // against the renegotiation's timer.
      TimerFree(m, kTmRetrainLong);
      TimerSet(m, kTmRetrain, 30000);
      RetrainAsk(m);
      p.rt_state = p.role_originate ? 4 : 1;
      break;
    case 23:
    case 24:
      // The count falls on each pass spent here, not once per abort, and is not refilled between
      // aborts: from 3, the third such pass ends the retrain unless carrier loss is set to never.
      if (--p.rt_attempts == 0 && !never) return RetrainEnd(m, kRetrainFailed);
      if (!Abort(m)) p.rt_state = s == 23 ? 1 : 4;
      break;
    default: return RetrainEnd(m, kRetrainFailed);
  }
  return kRetrainRunning;
}

// `code` is the rate aimed at. `connected_code` keeps the old one until the retrain succeeds, and
// `rt_code_before` remembers it beyond that.
void RetrainBegin(ModemData& m, uint8_t kind, uint16_t state, uint8_t code) {
  PumpSide& p = m.pump;
  p.rt_kind = kind;
  p.rt_state = state;
  p.rt_code_before = p.connected_code;
  p.code = code;
  m.pump_supervisor_state = kPumpRetrain;
  p.line_status = kLineRetraining;
  p.bad_count = p.retrain_count = p.forward_count = p.hangup_count = 0;
}

// Kind 1 keeps the rate, 2 lowers it and 3 raises it. Requests are ignored unless the supervisor
// is online, and for codes other than the V.32 family, 82h and 84h.
void RetrainRequest(ModemData& m, uint8_t kind) {
  PumpSide& p = m.pump;
  uint8_t code = p.connected_code;
  if (m.pump_supervisor_state != kPumpOnline) return;
  if (V32Code(code)) {
    // With V.32bis a step is a renegotiation from state 9: at 72h, kind 2 aims at 74h and kind 3
    // at 76h. Without it the step is a full retrain, down to 71h or up to `first_code`.
    bool down_renegotiates = p.v32bis && !p.no_high_rates;
    if (kind == 1) RetrainBegin(m, kRtLocal, 0, code);
    else if (kind == 2 && down_renegotiates) RetrainBegin(m, kRtForward, 9, RateDown(code, true));
    else if (kind == 2) RetrainBegin(m, kRtLocal, 0, RateDown(code, p.v32bis));
    else if (kind == 3 && p.v32bis) RetrainBegin(m, kRtForward, 9, RateUp(code));
    else if (kind == 3) RetrainBegin(m, kRtLocal, 0, p.first_code);
  } else if (code == 0x82 || code == 0x84) {
    // A step that does not exist, such as down from 82h or up from 84h, becomes a plain retrain at
    // the present code.
    uint8_t k = kind == 2 && code == 0x84 ? kRtFallBack1200 : kind == 3 && code == 0x82 ? kRtForward2400 : kRtLowSpeed;
    p.rate_change = 0;
    RetrainBegin(m, k, 1000, code);
  }
}

uint8_t RateDown(uint8_t code, bool v32bis) {
  if (!v32bis) return 0x71;
  switch (code) {
    case 0x72: return 0x74;
    case 0x74: case 0x75: return 0x78;
    case 0x76: return 0x72;
    default: return 0x71;
  }
}

uint8_t RateUp(uint8_t code) {
  switch (code) {
    case 0x71: return 0x78;
    case 0x72: return 0x76;
    case 0x74: case 0x75: return 0x72;
    case 0x78: return 0x74;
    default: return code;
  }
}

bool V32Code(uint8_t code) { return HighSpeed(code); }

// An index past the table gives 0, the same as index 0, and `OfferChoose` treats it as a request
// with no rate of its own.
uint8_t ModeCode(uint8_t index) { return index < 12 ? kModeCodes[index] : 0; }

// Bits are tested from the highest rate down, so the best one present wins: 02C0h gives 74h
// although 78h is listed too, and 0240h gives 75h. A result of 0 means no usable rate, which the
// callers treat as failure.
uint8_t RateFromWord(uint16_t w) {
  if (w & 0x0008) return 0x76;
  if (w & 0x0020) return 0x72;
  if (w & 0x0200) return (w & 0x0080) ? 0x74 : 0x75;
  if (w & 0x0040) return 0x78;
  if (w & 0x0400) return 0x71;
  return 0;
}

// Returns the bits to take out of a rate word. Rates above `code` are removed, and for kinds 4 and
// 7 lower ones as well: at 72h, F00Eh leaves 72h and below, F64Eh leaves 72h alone. For an unknown
// code no rate bit survives.
uint16_t RateMask(uint8_t code, uint8_t retrain_kind, bool v32bis) {
  bool same = retrain_kind == 4 || retrain_kind == 7;
  uint16_t mask;
  switch (code) {
    case 0x71: mask = 0xF26E; break;
    case 0x72: mask = same ? 0xF64E : 0xF00E; break;
    case 0x74: case 0x75: mask = same ? 0xF46E : 0xF02E; break;
    case 0x76: mask = same ? 0xF646 : 0xF006; break;
    case 0x78: mask = same ? 0xF62E : 0xF22E; break;
    default: mask = 0xFEEE; break;
  }
  if (!v32bis) {
    mask |= kV32bisRates;
    // When the four coded rates are out, 0080h follows them: at 71h, F26Eh becomes FA6Eh and then
    // FAEEh.
    if ((mask & 0x0268) == 0x0268) mask |= 0x0080;
  }
  return mask;
}

uint8_t RateKeepBest(uint8_t best, uint8_t in_use, uint8_t fresh) {
  auto rank = [](uint8_t c) -> int {
    switch (c) {
      case 0x71: return 1;
      case 0x78: return 2;
      case 0x75: return 3;
      case 0x74: return 4;
      case 0x72: return 5;
      case 0x76: return 6;
      default: return 0;
    }
  };
  // The best code stays if the new one does not beat it and the rate in use did not change: best
  // 76h with 72h renewed at 72h stays 76h. A real step from 76h to 72h makes 72h the best.
  if (rank(fresh) <= rank(best) && rank(in_use) == rank(fresh)) return best;
  return fresh;
}

// A larger `eqm` means a worse line. The limits rise as the rates fall, so a rate is not lost
// before the faster ones. At 800 the answerer gives up 76h (783) while the originator keeps it
// (831). Bit 0400h has no limit, so 71h remains if it was listed.
uint16_t QualityLimit(uint16_t word, uint16_t eqm, bool originate) {
  struct Limit {
    uint16_t bit, above;
  };
  static constexpr Limit kOriginate[] = {{0x0008, 831}, {0x0020, 1487}, {0x0200, 2943}, {0x0040, 5375}};
  static constexpr Limit kAnswer[] = {{0x0008, 783}, {0x0020, 1487}, {0x0200, 2943}, {0x0040, 5295}};
  for (const Limit& l : originate ? kOriginate : kAnswer)
    if (eqm > l.above) word = static_cast<uint16_t>(word & ~l.bit);
  return word;
}

void OfferChoose(ModemData& m, uint8_t requested) {
  PumpSide& p = m.pump;
  bool opt = Options(p);
  // Despite its name, `offered` holds the bits that `Offer` removes from the peer's word. A
  // request for 72h without options gives F006h + 0008h = F00Eh, which takes out 76h alone of the
  // rates.
  p.offered = opt ? 0xF86E : 0xF006;
  switch (requested) {
    case 0x71: p.offered |= 0x0268; break;
    case 0x78: p.offered |= 0x0228; break;
    case 0x74: p.offered |= 0x0028; break;
    case 0x72: p.offered |= 0x0008; break;
    default: break;
  }
  uint8_t code = requested;
  if (opt && (code == 0x72 || code == 0x76)) code = 0x74;
  if (opt && code == 0x78) code = 0x71;
  // The originator starts every low-speed request as 71h; the answerer runs it as asked.
  if (p.role_originate && !HighSpeed(code)) code = 0x71;
  p.code = code;
}

// The role must not change while a handshake runs: the two machines share `hs_state` but number
// their states separately, so 24 is a training wait in one and the 84h start in the other.
void HandshakeStep(ModemData& m) {
  PumpSide& p = m.pump;
  if (p.role_originate) OriginateStep(m);
  else AnswerStep(m);
}

}  // namespace firmware::datamodem
