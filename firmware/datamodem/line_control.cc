// Line control: the modem timers, the pump's initialisation and reset, the connect start,
// the call-progress cadence classifier, the loop and speaker relays, the rate index.
#include <cstdint>

#include "firmware/datamodem/modem_stubs.h"
#include "firmware/datamodem/pump_side.h"

namespace firmware::datamodem {

namespace {

constexpr uint8_t kOutSpeaker0 = 4, kOutSpeaker1 = 5, kOutLoopBreak = 0x0A;
// Steps in a row that must contradict the current tone state before it switches. One step that
// agrees sets the count back to 0, so a dropout or click of up to 10 steps goes unnoticed.
constexpr uint8_t kDebounce = 11;

void Relay(ModemData& m, uint8_t n, bool on) {
  if (m.kernel.relay) m.kernel.relay(n, on);
}

// The two relays carry the level as a binary number: level 2 closes only the second, level 3 both.
// An off speaker is driven as level 0, while the stored level is kept for the next time it is
// switched on.
void SpeakerApply(ModemData& m) {
  PumpSide& p = m.pump;
  uint8_t level = p.speaker_on ? p.speaker_level : 0;
  Relay(m, kOutSpeaker0, level & 1);
  Relay(m, kOutSpeaker1, level & 2);
}

}  // namespace

// Slots below kMsSlots hold milliseconds, the rest seconds. A slot out of range is ignored here
// and never counts as expired in TimerExpired.
void TimerSet(ModemData& m, uint8_t slot, uint16_t value) {
  if (slot < kTimerSlots) m.pump.timers[slot] = value;
}
void TimerFree(ModemData& m, uint8_t slot) { TimerSet(m, slot, kTimerFree); }
// Expiry is a lasting state: the slot stays at 0, and this stays true, until it is set again or
// freed.
bool TimerExpired(const ModemData& m, uint8_t slot) { return slot < kTimerSlots && m.pump.timers[slot] == 0; }

void TimerTick(ModemData& m) {
  PumpSide& p = m.pump;
  for (uint8_t i = 0; i < kMsSlots; ++i) {
    uint16_t& t = p.timers[i];
    // Stops at 0 instead of wrapping: 25 goes to 15, 5, then 0.
    if (t != kTimerFree) t = t > 10 ? static_cast<uint16_t>(t - 10) : 0;
  }
  // The divider runs freely and is not restarted by TimerSet, so a seconds slot set to 1 runs out
  // after anything from 1 to 100 ticks.
  if (++p.second_div >= 100) {
    p.second_div = 0;
    for (uint8_t i = kMsSlots; i < kTimerSlots; ++i)
      if (p.timers[i] != kTimerFree && p.timers[i]) --p.timers[i];
  }
}

void ModemPumpInit(ModemData& m) {
  m.pump = PumpSide{};
  // Must follow the clearing of the structure and precede any tick, since a slot holding 0 would
  // read as expired.
  m.pump.timers.fill(kTimerFree);
  m.pump_supervisor_state = kPumpIdle;
  SpeakerSet(m, false);
  PumpReset(m);
  PumpReset(m);
}

void PumpReset(ModemData& m) {
  PumpSide& p = m.pump;
  TransmitterOff(m);
  PumpAnd(m, 0x10, static_cast<uint8_t>(~0x01));
  PumpAnd(m, 0x0E, static_cast<uint8_t>(~0x08));  // a direct mode ends with the call
  p.line_in_use = 0;
  // Only the slots named here are freed; a new timer that must not outlive a call has to join this
  // list.
  for (uint8_t slot : {kTmHandshake, kTmCarrierLoss, kTmQuality, kTmLevel, kTmIndicator, kTmGuard, kTmRetrain,
                       kTmCarrierWait, kTmRenegotiation, kTmRetrainLong, kTmRateGuard})
    TimerFree(m, slot);
  p.carrier = 0;
  PumpIdleSetup(m);
  p.option1 = p.option2 = 0;
  p.hs_state = p.rt_state = 0;
  p.v32bis = 0;
  // The code that RateIndex maps to 11, its highest index.
  p.best_code = 0x76;
  p.tone_used = 0;
  // Between calls the pump listens as the kernel set it up, for rings and fax calls alike.
  if (m.kernel.detect_setup) m.kernel.detect_setup();
}

void PumpConnectStart(ModemData& m, bool originate, uint8_t mode_index, uint8_t line_option,
                      bool option1, bool option2) {
  PumpSide& p = m.pump;
  p.role_originate = originate;
  // A test start records just the role and the supervisor state. The options, the handshake state
  // and the pump registers stay as they were.
  if (m.cmd.test_mode) {
    m.pump_supervisor_state = originate ? kPumpTestOriginate : kPumpTestAnswer;
    return;
  }
  p.option1 = option1;
  p.option2 = option2;
  p.mode_index = mode_index;
  p.line_option = line_option;
  p.hs_state = 0;
  p.hs_shown = 0xFFFF;
  PumpOr(m, 0x10, 0x01);
  // Option 0 stays 0 and the others move up by one, so value 1 is never produced: options 0, 1 and
  // 2 write 0x90, 0x92 and 0x93.
  uint8_t opt = static_cast<uint8_t>(line_option ? line_option + 1 : 0);
  PumpWrite(m, 0x26, static_cast<uint8_t>(0x90 | (opt & 0x03)));
  PumpWrite(m, 0x24, 0x74);
  PumpModeLatch(m);
  PumpWrite(m, 0x20, 0xFF);
  m.pump_supervisor_state = originate ? kPumpOriginate : kPumpAnswer;
  p.line_status = kLineStarting;
}

// Guard and carrier loss arrive in tenths of a second and are kept in milliseconds; the largest,
// 255, gives 25500 and fits 16 bits. The carrier wait stays in seconds.
void ModemTimingSet(ModemData& m, uint8_t guard, uint8_t carrier_wait, uint8_t carrier_loss) {
  PumpSide& p = m.pump;
  p.guard_ms = static_cast<uint16_t>(guard * 100u);
  p.carrier_wait_s = carrier_wait;
  p.carrier_loss_ms = static_cast<uint16_t>(carrier_loss * 100u);
}

// Clearing cp_last_on matters most: while it is 0 no cadence can be reported, so a first tone is
// never taken for busy. Mode 0 leaves the detector bit alone, as CallProgressStep then looks only
// at the ring flags.
void CallProgressStart(ModemData& m, uint8_t mode) {
  PumpSide& p = m.pump;
  p.cp_mode = mode;
  p.cp_tone_on = p.cp_debounce = p.cp_valid = p.cp_answer = 0;
  p.cp_on = p.cp_off = p.cp_last_on = 0;
  if (mode) PumpOr(m, 0x04, 0x80);
}

// Mode 0 reports ringing, mode 1 the plain debounced tone, any other mode the cadence as well. All
// periods are counted in calls, so the caller must step steadily; in the tone modes each call
// waits through the kernel's delay hook twice.
uint8_t CallProgressStep(ModemData& m) {
  PumpSide& p = m.pump;
  if (p.cp_mode == 0) {
    if (p.ring_shown) return kCpRinging;
    if (p.ring_ended) {
      // Consumed here, so the end of a ring is reported once.
      p.ring_ended = 0;
      return kCpRingEnded;
    }
    return kCpNothing;
  }
  for (int i = 0; i < 2 && m.kernel.delay_ms; ++i) m.kernel.delay_ms();
  bool energy = PumpBit(m, 0x16, 0x80);
  // Debounced tone state; each period is measured from one switch to the next, so that a
  // cadence is judged by the on period and the off period before it.
  if (p.cp_tone_on) {
    p.cp_debounce = energy ? 0 : static_cast<uint8_t>(p.cp_debounce + 1);
    if (p.cp_debounce >= kDebounce) {
      p.cp_tone_on = 0;
      p.cp_debounce = 0;
      p.cp_valid = p.cp_valid && p.cp_on > 39;
      p.cp_last_on = p.cp_on;
      // The new period starts only after the debounce, and the old one keeps counting until then.
      // Both edges are late by the same amount, so a tone of 50 steps still gives cp_on 50.
      p.cp_off = 0;
    }
  } else {
    p.cp_debounce = energy ? static_cast<uint8_t>(p.cp_debounce + 1) : 0;
    if (p.cp_debounce >= kDebounce) {
      p.cp_tone_on = 1;
      p.cp_debounce = 0;
      // Only a pause of 75 to 300 steps lets the tone that now begins count as part of a busy
      // cadence.
      p.cp_valid = p.cp_off >= 75 && p.cp_off <= 300;
      p.cp_on = 0;
    }
  }
  if (p.cp_mode == 1) return p.cp_tone_on ? kCpTone : kCpNoTone;
  uint16_t& count = p.cp_tone_on ? p.cp_on : p.cp_off;
  // Holds at the top, as a wrapped count would fall back into the cadence limits after a long
  // silence.
  if (count < 0xFFFF) ++count;
  if (p.cp_answer) return kCpAnswer;
  // Busy is reported while the second tone sounds, from the pause before it and the length of the
  // first tone.
  if (p.cp_tone_on && p.cp_valid && p.cp_last_on > 39 && p.cp_last_on < 2250 && p.cp_on < 2250) return kCpBusy;
  // After a tone of fitting length, up to 300 quiet steps may still be a cadence pause and give
  // kCpNothing. Steps 301 to 2250 give kCpSilenceAfterTone; beyond that the result is kCpNoTone.
  if (!p.cp_tone_on && p.cp_last_on > 39 && p.cp_last_on < 2251 && p.cp_off <= 2250)
    return p.cp_off > 300 ? kCpSilenceAfterTone : kCpNothing;
  return p.cp_tone_on ? kCpTone : kCpNoTone;
}

void HangupRequest(ModemData& m) {
  m.pump_supervisor_state = kPumpHangup;
  m.pump.line_status = kLineFailed;
}

// Several codes share an index, and an unknown code gives 0.
uint8_t RateIndex(uint8_t code) {
  switch (code) {
    case 0x60: return 1;
    case 0x62: return 2;
    case 0xA0: case 0xA2: case 0xA3: return 3;
    case 0xA1: case 0xA4: return 4;
    case 0x52: case 0x82: return 5;
    case 0x84: return 6;
    case 0x71: return 7;
    case 0x78: return 8;
    case 0x74: case 0x75: return 9;
    case 0x72: return 10;
    case 0x76: return 11;
    default: return 0;
  }
}

// Takes the result of RateIndex: code 0x74 has index 9 and gives 7. The table does not rise
// steadily, so indices cannot be compared in place of rates.
uint8_t LineRateFromIndex(uint8_t index) {
  static constexpr uint8_t kRates[12] = {0, 2, 3, 2, 0, 3, 4, 5, 6, 7, 8, 9};
  return index < 12 ? kRates[index] : 0;
}

void DtmfStart(ModemData& m) {
  PumpSide& p = m.pump;
  p.line_in_use = 1;
  p.tone_used = 1;
  PumpAnd(m, 0x10, static_cast<uint8_t>(~0x01));
  PumpAnd(m, 0x26, 0x0F);
  PumpRamWrite(m, 3, 644, 10660);
  PumpRamWrite(m, 3, 646, 13420);
  for (int i = 0; i < 2; ++i) {
    PumpWrite(m, 0x24, 0x83);
    PumpModeLatch(m);
  }
  for (int i = 0; i < 10 && m.kernel.delay_ms; ++i) m.kernel.delay_ms();
}

// For '5' the row word is 5256 (770 Hz) and the column word 9120 (1336 Hz). Both are written
// before the transmit bit is set, so the tone starts with the right pair. A character not on the
// keypad, lower-case letters included, changes nothing.
void DtmfDigit(ModemData& m, char c) {
  // Phase increments: f x 65536 / 9600.
  static constexpr uint16_t kRows[4] = {4758, 5256, 5816, 6424};
  static constexpr uint16_t kColumns[4] = {8253, 9120, 10083, 11148};
  static constexpr char kKeys[4][5] = {"123A", "456B", "789C", "*0#D"};
  for (int r = 0; r < 4; ++r)
    for (int col = 0; col < 4; ++col)
      if (kKeys[r][col] == c) {
        PumpRamWrite(m, 3, 640, kRows[r]);
        PumpRamWrite(m, 3, 642, kColumns[col]);
        PumpOr(m, 0x10, 0x01);
        return;
      }
}

void DtmfStop(ModemData& m) { PumpAnd(m, 0x10, static_cast<uint8_t>(~0x01)); }

void LoopBreak(ModemData& m) {
  Relay(m, kOutLoopBreak, true);
  m.pump.line_in_use = 0;
}

void LoopMake(ModemData& m) {
  Relay(m, kOutLoopBreak, false);
  m.pump.line_in_use = 1;
}

void SpeakerSet(ModemData& m, bool on) {
  m.pump.speaker_on = on;
  SpeakerApply(m);
}

void SpeakerLevel(ModemData& m, uint8_t level) {
  // Level 0 is raised to 1, so the lowest setting is still audible once the speaker is on.
  m.pump.speaker_level = static_cast<uint8_t>(level == 0 ? 1 : level & 3);
  SpeakerApply(m);
}

void SupervisionLevel(ModemData& m, uint8_t level) { m.pump.supervision = static_cast<uint8_t>(level & 3); }

bool CarrierUp(const ModemData& m) { return m.pump.carrier & kCarrierUp; }

void AnalogLoop(ModemData& m, bool on) {
  if (on) {
    PumpOr(m, 0x0E, 0x80);
    PumpOr(m, 0x04, 0x01);
  } else {
    PumpAnd(m, 0x0E, static_cast<uint8_t>(~0x80));
    PumpAnd(m, 0x04, static_cast<uint8_t>(~0x01));
  }
  PumpAnd(m, 0x1E, static_cast<uint8_t>(~0x01));
}

void LoopTestStart(ModemData& m) {
  m.pump.test_established = 0;
  PumpOr(m, 0x0E, 0x40);
}

void LoopTestEnd(ModemData& m) {
  PumpSide& p = m.pump;
  PumpAnd(m, 0x0E, static_cast<uint8_t>(~0x40));
  p.test_established = 0;
  // Only a held line goes back to connected; a status such as kLineFailed, set meanwhile, must
  // survive the end of the test.
  if (p.line_status == kLineHold) p.line_status = kLineConnected;
}

void DigitalLoop(ModemData& m, bool on) {
  if (on) PumpOr(m, 0x0E, 0x10);
  else PumpAnd(m, 0x0E, static_cast<uint8_t>(~0x10));
}

void RemoteLoopGrant(ModemData& m, bool on) {
  if (on) PumpOr(m, 0x0E, 0x02);
  else PumpAnd(m, 0x0E, static_cast<uint8_t>(~0x02));
}

// Enters a mode directly, without a handshake. The bit set in 0x0E marks this and stays until
// PumpReset clears it.
void PumpModeSet(ModemData& m, uint8_t mode_index) {
  PumpSide& p = m.pump;
  uint8_t code = ModeCode(mode_index);
  TransmitterOff(m);
  PumpOr(m, 0x0E, 0x08);
  if (code < 0x70) PumpAnd(m, 0x0A, static_cast<uint8_t>(~0x08));
  PumpAnd(m, 0x26, static_cast<uint8_t>(~0x0C));
  PumpModeWrite(m, code);
  TransmitterOn(m);
  PumpOr(m, 0x10, 0x01);
  // Waits for all three bits of 0xB0, for at most 2000 reads, so a pump that never sets them
  // cannot block the caller. The connected state follows in either case.
  for (int i = 0; i < 2000 && (PumpRead(m, 0x1E) & 0xB0) != 0xB0; ++i) {
  }
  m.pump_supervisor_state = kPumpConnected;
  p.line_status = kLineConnected;
  p.carrier |= kCarrierUp;
  p.connected_code = PumpRead(m, 0x24);
}

}  // namespace firmware::datamodem
