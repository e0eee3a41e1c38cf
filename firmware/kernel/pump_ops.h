// The kernel's operations table of the data pump: 28 entries through which the phase engine
// and the dialler run the pump without knowing its registers: RAM access, ready and reset,
// the set-ups by number and their completion entry, the rate's configuration code, tones
// and detection filters, the monitor speaker and the pump option of `CMD_SET_PUMP_OPTION`,
// the transmitter, the frame rings, the signal and carrier checks, the end of a page's
// carrier, the receive data path, the training counters and the line-quality average.
// Each entry takes two words and returns one (0 when it has nothing to say).
// Calls the pump driver, the fax frames and the kernel's waits.
#pragma once

#include <cstdint>

#include "firmware/kernel/kernel_data.h"

namespace firmware::kernel {

enum class PumpOp : uint8_t {
  kRamWrite,        // a = address, b = word
  kRamRead,         // a = address -> the word
  kReady,           // -> 1 ready; 0 the pump did not answer and was reset
  kReset,
  kSetup,           // a = set-up number 0-7 (below) -> 1 running, 0 not ready or no such set-up
  kSetupDone,       // the completion entry every set-up ends with; a = its number
  kRate,            // a = DCS rate field (mask 3Ch) -> the configuration code, 0 unknown
  kToneLoad,        // a = tone code 1-18 (PumpToneLoad)
  kToneOff,
  kFilterLoad,      // a = PumpFilter
  kSpeaker,         // a = monitor-speaker state: 0 dialling, 1 connected, 2 idle
  kOption,          // a = the byte of `CMD_SET_PUMP_OPTION`
  kTransmitterOn,   // the modulator of the running set-up starts
  kTransmitterOff,  // stops feeding it; a = ticks to wait for the last byte to leave -> 1 left
  kFramesSend,      // the queued frames (FrameQueue) as one group -> 0, or 93 not taken in time
  kFramePoll,       // a = ticks to wait (0: none) -> FrameResult; the frame in fax_pump.received
  kCallReset,       // the driver's call state: frame rings, counters, average, set-up
  kDetectors,       // -> register 16h
  kLineEnergy,      // -> 1 energy on the line
  kAnswerTone,      // -> 1 a 2100 Hz answer tone
  kV21Flags,        // -> 1 a V.21 channel 2 carrier (frames may come)
  kDtmf,            // -> the DTMF detector's character, 0 none
  kCarrier,         // -> 1 the carrier of the running set-up is trained
  kQuality,         // -> the signal-quality word (at most 5000h is good)
  kCarrierDrop,     // a = ticks to wait for the carrier to end -> 1 ended (receive path off)
  kReceivePath,     // a = 1 on, 0 off: receive interrupts of the running set-up
  kTraining,        // a = 0 clear, 1 bytes, 2 longest zero run, 3 -> 1 the check passes
  kLineQuality,     // a = 0 clear, 1 take a sample, 2 read -> the average
  kCount
};
constexpr size_t kPumpOps = 28;
static_assert(static_cast<size_t>(PumpOp::kCount) == kPumpOps);

// Set-up numbers (PumpSetup in the same order).
enum PumpSetupNumber : uint8_t {
  kSetupPageTransmit = 0, kSetupPageReceive = 1, kSetupFrameTransmit = 2, kSetupFrameReceive = 3,
  kSetupDetect = 4, kSetupTone = 5, kSetupTrainTransmit = 6, kSetupTrainReceive = 7,
};

using PumpOpFn = uint16_t (*)(Kernel& k, uint16_t a, uint16_t b);
struct PumpOpEntry {
  PumpOpFn fn;
  const char* name;
};
// The table, indexed by PumpOp.
const PumpOpEntry& PumpOpAt(PumpOp op);
// Calls an entry of the table.
uint16_t PumpOpCall(Kernel& k, PumpOp op, uint16_t a = 0, uint16_t b = 0);

// The completion entry of every set-up: its number, the interrupt state of the new mode
// cleared, a class 2 trace of the configuration code.
void PumpSetupDone(Kernel& k, uint8_t number);
// The configuration code for a DCS rate field (mask 3Ch); 0 for a field that names none.
uint8_t PumpRateCode(uint8_t rate_field);
// The monitor speaker (relay outputs 4 and 5) for a state, as the pump option asks; the
// dialler and the phase engine both set it here, so the option holds for every state.
constexpr uint8_t kSpeakerDialling = 0, kSpeakerConnected = 1, kSpeakerIdle = 2;
void PumpSpeaker(Kernel& k, uint8_t state);
// `CMD_SET_PUMP_OPTION`: bits 0-1 the speaker mode (0 off, 1 until connected, 2 dialling and
// connected, 3 connected only), bits 2-3 its level 1-3 (0 = 1). Applies at once.
void PumpOptionSet(Kernel& k, uint8_t option);
// A sample (quality byte 2Ch high, receive level 2Eh low) into the running average.
void LineQualitySample(Kernel& k);

}  // namespace firmware::kernel
