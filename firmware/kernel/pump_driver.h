// The data-pump driver: register access for the whole firmware (the data-modem side calls it
// too), the pump RAM reached through 30h/32h/38h/3Ah with bounded waits, the ready handshake
// on 3Eh, the pump reset through relay output 0Fh, the set-ups for the fax modulations, the
// tone generator and the detectors, DTMF tone loading, the detection filter loads, and the
// pump interrupt that serves the line rings in the fax modes.
// Calls the kernel data and services and platform/board (the pump's registers).
#pragma once

#include <cstdint>
#include <optional>

#include "firmware/kernel/kernel_data.h"

namespace firmware::kernel {

// Register access (the low byte of each argument is used).
void PumpRegWrite(Kernel& k, uint8_t r, uint8_t v);
uint8_t PumpRegRead(Kernel& k, uint8_t r);
uint8_t PumpRegAnd(Kernel& k, uint8_t r, uint8_t mask);
uint8_t PumpRegOr(Kernel& k, uint8_t r, uint8_t mask);
void PumpCritEnter(Kernel& k);
void PumpCritLeave(Kernel& k);

void PumpRamWrite(Kernel& k, uint16_t addr, uint16_t v);
uint16_t PumpRamRead(Kernel& k, uint16_t addr);
// The ready handshake: true = ready; false = the pump did not answer and was reset.
bool PumpReady(Kernel& k);
void PumpReset(Kernel& k);

// Ways of running the pump.
enum class PumpSetup : uint8_t {
  kTransmit,     // the negotiated image modulation, transmitting
  kReceive,      // the negotiated image modulation, receiving
  kV21Transmit,  // A8h first form: HDLC frames out
  kV21Receive,   // A8h second form: HDLC frames in
  kDetect,       // 86h: detectors only
  kTone,         // 83h: the tone generator
  kTrainTransmit,  // the negotiated modulation, zero bytes out (the training check)
  kTrainReceive,   // the negotiated modulation, bytes counted (the training counters)
};
constexpr uint8_t kCodeV21 = 0xA8, kCodeDetect = 0x86, kCodeTone = 0x83;
// Runs a set-up; `code` is the negotiated configuration code for kTransmit, kReceive and the
// training set-ups. False when the pump never became ready. The set-up's number (its place
// in PumpSetup) is then the pump's set-up (fax_pump.setup).
bool PumpSetupRun(Kernel& k, PumpSetup setup, uint8_t code = 0);
// The transmitter goes on once the transmit ring is full (the page phase asks for it).
void PumpStartModulator(Kernel& k);
void PumpStop(Kernel& k);

// DTMF and tones: digit codes 1-9, 10 = '0' (0 also means 10), 11 '*', 12 '#', 13-16 A-D;
// 17 (11h) the answer tone, 18 (12h) the calling tone.
void PumpToneLoad(Kernel& k, uint8_t code);
void PumpToneOff(Kernel& k);
std::optional<uint8_t> DigitCode(char digit);
constexpr uint8_t kToneAnswer = 0x11, kToneCalling = 0x12;
// Tone flag bits: the low or the high tone of a pair switched off; 04h = tone in use.
constexpr uint8_t kToneLowOff = 0x01, kToneHighOff = 0x02, kToneInUse = 0x04;

// The three call set-up detection filters.
enum class PumpFilter : uint8_t { kDialTone, kCallProgress, kAnswerTone };
void PumpFilterLoad(Kernel& k, PumpFilter f);

// The level word and bits the transmit set-up writes, from the host's level settings.
uint16_t PumpLevelWord(const Kernel& k);
uint8_t PumpLevelBits(const Kernel& k);
// The receive set-up's level bits (register 26h bits 2-3) from the measured level word.
uint8_t PumpReceiveLevelBits(uint16_t level);
// The data-pump self test of `CMD_SELF_TEST`: 0 passed, else failure bits.
uint8_t PumpSelfTest(Kernel& k);

// Installs the pump interrupt (vector 0Dh).
void PumpInterruptInstall(Kernel& k);

}  // namespace firmware::kernel
