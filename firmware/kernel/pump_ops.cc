/*
 * Adapts the pump driver, the frame calls and the waits to one function shape, so a caller needs
 * just an operation number and two words. PumpOpCall checks the number, picks the adapter from
 * kTable and returns its word. The adapters narrow or check their arguments and share state
 * through k.fax_pump: the code that OpRate stores is what a later OpSetup runs with, so the rate
 * comes first. Edits of the interrupt enables and training counters are made in Masked scopes,
 * while the long waits stay outside them.
 */
#include "firmware/kernel/pump_ops.h"

#include <array>

#include "firmware/kernel/fax_frames.h"
#include "firmware/kernel/kernel_services.h"
#include "firmware/kernel/messages.h"
#include "firmware/kernel/pump_driver.h"
#include "platform/board/board.h"
#include "platform/board/pump.h"

namespace firmware::kernel {

namespace pb = platform::board;

namespace {
// Bit 7 of a latch write switches an output on and the low bits name it: 84h turns output 4 on,
// 04h turns it off.
constexpr uint8_t kLatchOn = 0x80;
constexpr uint8_t kSpeakerModeMask = 0x03, kSpeakerLevelShift = 2;
constexpr uint8_t kRateMask = 0x3C;

struct RateCode {
  uint8_t field, code;
};
// DCS rate fields and the pump's configuration codes.
constexpr RateCode kRates[] = {{0x00, 0x01}, {0x08, 0x02}, {0x0C, 0x03}, {0x04, 0x04},
                               {0x2C, 0x05}, {0x24, 0x06}, {0x28, 0x07}, {0x20, 0x08}};

// The bool parameter turns any nonzero register mask result into exactly 1.
uint16_t Flag(bool b) { return b ? 1 : 0; }
uint8_t Lo(uint16_t a) { return static_cast<uint8_t>(a); }

// Whether the speaker sounds in `state` under speaker `mode`.
bool SpeakerOn(uint8_t mode, uint8_t state) {
  // State 2 is silent in every mode, and mode 0 takes the default branch.
  switch (mode) {
    case 1: return state == 0;
    case 2: return state == 0 || state == 1;
    case 3: return state == 1;
    default: return false;
  }
}

uint16_t OpRamWrite(Kernel& k, uint16_t a, uint16_t b) {
  PumpRamWrite(k, a, b);
  return 0;
}
uint16_t OpRamRead(Kernel& k, uint16_t a, uint16_t) { return PumpRamRead(k, a); }
uint16_t OpReady(Kernel& k, uint16_t, uint16_t) { return Flag(PumpReady(k)); }
uint16_t OpReset(Kernel& k, uint16_t, uint16_t) {
  PumpReset(k);
  return 0;
}
uint16_t OpSetup(Kernel& k, uint16_t a, uint16_t) {
  // The range check must precede the cast; a refused number gives 0, just like a pump that is not
  // ready.
  if (a > kSetupTrainReceive) return 0;
  return Flag(PumpSetupRun(k, static_cast<PumpSetup>(a), k.fax_pump.code));
}
uint16_t OpSetupDone(Kernel& k, uint16_t a, uint16_t) {
  PumpSetupDone(k, Lo(a));
  return 0;
}
uint16_t OpRate(Kernel& k, uint16_t a, uint16_t) {
  uint8_t code = PumpRateCode(Lo(a));
  // An unknown field leaves the earlier code in place, so a caller that ignores the 0 would run
  // the next set-up at the old rate.
  if (code) k.fax_pump.code = code;
  return code;
}
uint16_t OpToneLoad(Kernel& k, uint16_t a, uint16_t) {
  PumpToneLoad(k, Lo(a));
  return 0;
}
uint16_t OpToneOff(Kernel& k, uint16_t, uint16_t) {
  PumpToneOff(k);
  return 0;
}
uint16_t OpFilterLoad(Kernel& k, uint16_t a, uint16_t) {
  if (a > static_cast<uint16_t>(PumpFilter::kAnswerTone)) return 0;
  PumpFilterLoad(k, static_cast<PumpFilter>(a));
  return 0;
}
uint16_t OpSpeaker(Kernel& k, uint16_t a, uint16_t) {
  PumpSpeaker(k, Lo(a));
  return 0;
}
uint16_t OpOption(Kernel& k, uint16_t a, uint16_t) {
  PumpOptionSet(k, Lo(a));
  return 0;
}
uint16_t OpTransmitterOn(Kernel& k, uint16_t, uint16_t) {
  PumpStartModulator(k);
  return 0;
}
// Stops feeding the transmitter, waits for a slot without a byte (the last one has left),
// then switches it off.
uint16_t OpTransmitterOff(Kernel& k, uint16_t a, uint16_t) {
  {
    Masked masked(k);
    PumpRegAnd(k, pb::kPrIrq, static_cast<uint8_t>(~pb::kIrqTxEnable));
  }
  bool idle = WaitUntil(
      k, a, [&] { return (PumpRegRead(k, pb::kPrCarrier) & pb::kCarTxIdle) != 0; }, Recheck::kEvent);
  // Reached after a timed-out wait too, so the transmitter goes off either way; a result of 0 says
  // the idle slot was not seen.
  Masked masked(k);
  PumpRegAnd(k, pb::kPrTransmit, static_cast<uint8_t>(~pb::kTxOn));
  return Flag(idle);
}
uint16_t OpFramesSend(Kernel& k, uint16_t, uint16_t) { return FramesSend(k); }
uint16_t OpFramePoll(Kernel& k, uint16_t a, uint16_t) {
  return static_cast<uint16_t>(a ? FrameReceive(k, a) : FramePoll(k));
}
uint16_t OpCallReset(Kernel& k, uint16_t, uint16_t) {
  FramesFlush(k);
  FaxPumpState& f = k.fax_pump;
  f.last_sent = FrameSlot{};
  f.received = FrameSlot{};
  f.train_bytes = f.train_run = f.train_longest = 0;
  f.line_quality = 0;
  return 0;
}
uint16_t OpDetectors(Kernel& k, uint16_t, uint16_t) { return PumpRegRead(k, pb::kPrDetect); }
uint16_t OpLineEnergy(Kernel& k, uint16_t, uint16_t) { return Flag(PumpRegRead(k, pb::kPrDetect) & pb::kDetEnergy); }
uint16_t OpAnswerTone(Kernel& k, uint16_t, uint16_t) { return Flag(PumpRegRead(k, pb::kPrDetect) & pb::kDetTone1); }
uint16_t OpV21Flags(Kernel& k, uint16_t, uint16_t) { return Flag(PumpRegRead(k, pb::kPrDetect) & pb::kDetV21Flags); }
uint16_t OpDtmf(Kernel& k, uint16_t, uint16_t) { return PumpRegRead(k, pb::kPrDtmf); }
uint16_t OpCarrier(Kernel& k, uint16_t, uint16_t) { return Flag(PumpRegRead(k, pb::kPrCarrier) & pb::kCarValid); }
uint16_t OpQuality(Kernel& k, uint16_t, uint16_t) { return PumpRamRead(k, pb::kRamEqm); }
// After a page: the carrier's end, then the receive path off.
uint16_t OpCarrierDrop(Kernel& k, uint16_t a, uint16_t) {
  bool ended = WaitUntil(
      k, a, [&] { return !(PumpRegRead(k, pb::kPrCarrier) & pb::kCarValid); }, Recheck::kEvent);
  // On a timeout the receive interrupts stay enabled, so the caller can wait again without losing
  // the path.
  if (!ended) return 0;
  Masked masked(k);
  PumpRegAnd(k, pb::kPrIrq, static_cast<uint8_t>(~pb::kIrqRxEnable));
  return 1;
}
uint16_t OpReceivePath(Kernel& k, uint16_t a, uint16_t) {
  Masked masked(k);
  if (a) PumpRegOr(k, pb::kPrIrq, pb::kIrqRxEnable);
  else PumpRegAnd(k, pb::kPrIrq, static_cast<uint8_t>(~pb::kIrqRxEnable));
  return 0;
}
uint16_t OpTraining(Kernel& k, uint16_t a, uint16_t) {
  FaxPumpState& f = k.fax_pump;
  // Keeps the three clears together, and lets TrainingPassed judge counters from the same moment.
  Masked masked(k);
  switch (a) {
    case 0: f.train_bytes = f.train_run = f.train_longest = 0; return 0;
    case 1: return f.train_bytes;
    case 2: return f.train_longest;
    case 3: return Flag(TrainingPassed(f));
    default: return 0;
  }
}
uint16_t OpLineQuality(Kernel& k, uint16_t a, uint16_t) {
  // Selectors 0 and 1 act first and then fall through to the read, so 1 returns the average with
  // the new sample in it.
  if (a == 0) k.fax_pump.line_quality = 0;
  if (a == 1) LineQualitySample(k);
  return k.fax_pump.line_quality;
}

// Position alone ties an entry to its PumpOp. All adapters have the same signature, so a swapped
// pair still compiles, and a dropped entry would leave a null function at the end.
constexpr std::array<PumpOpEntry, kPumpOps> kTable = {{
    {OpRamWrite, "PumpRamWrite"},       {OpRamRead, "PumpRamRead"},
    {OpReady, "PumpReady"},             {OpReset, "PumpReset"},
    {OpSetup, "PumpSetup"},             {OpSetupDone, "PumpSetupDone"},
    {OpRate, "PumpRate"},               {OpToneLoad, "PumpToneLoad"},
    {OpToneOff, "PumpToneOff"},         {OpFilterLoad, "PumpFilterLoad"},
    {OpSpeaker, "PumpSpeaker"},         {OpOption, "PumpOption"},
    {OpTransmitterOn, "PumpTransmitterOn"}, {OpTransmitterOff, "PumpTransmitterOff"},
    {OpFramesSend, "FramesSend"},       {OpFramePoll, "FramePoll"},
    {OpCallReset, "PumpCallReset"},     {OpDetectors, "PumpDetectors"},
    {OpLineEnergy, "PumpLineEnergy"},   {OpAnswerTone, "PumpAnswerTone"},
    {OpV21Flags, "PumpV21Flags"},       {OpDtmf, "PumpDtmf"},
    {OpCarrier, "PumpCarrier"},         {OpQuality, "PumpQuality"},
    {OpCarrierDrop, "PumpCarrierDrop"}, {OpReceivePath, "PumpReceivePath"},
    {OpTraining, "PumpTraining"},       {OpLineQuality, "PumpLineQuality"},
}};
}  // namespace

// A reference must name some entry, so the number wraps: 28 gives entry 0, where PumpOpCall would
// return 0 without calling anything.
const PumpOpEntry& PumpOpAt(PumpOp op) { return kTable[static_cast<size_t>(op) % kPumpOps]; }

uint16_t PumpOpCall(Kernel& k, PumpOp op, uint16_t a, uint16_t b) {
  if (static_cast<size_t>(op) >= kPumpOps) return 0;
  return kTable[static_cast<size_t>(op)].fn(k, a, b);
}

void PumpSetupDone(Kernel& k, uint8_t number) {
  FaxPumpState& f = k.fax_pump;
  Masked masked(k);
  f.setup = number;
  f.tx_sending = false;
  f.rx_octets = 0;
  f.rx_crc = 0xFFFF;
  f.rx_status = 0;
  // Only the current run restarts here; the byte count and longest run outlast a set-up until
  // OpTraining clears them.
  f.train_run = 0;
  TracePump(k, 2, PumpRegRead(k, pb::kPrMode));
}

uint8_t PumpRateCode(uint8_t rate_field) {
  // Bits outside 3Ch are ignored: 64h masks to 24h and gives code 06h, while 10h matches nothing.
  // No code is 0, which leaves 0 free for unknown.
  for (const RateCode& r : kRates)
    if (r.field == (rate_field & kRateMask)) return r.code;
  return 0;
}

void PumpSpeaker(Kernel& k, uint8_t state) {
  // Remembered so that PumpOptionSet can apply a new option to the present state.
  k.fax_pump.speaker = state;
  uint8_t option = k.params.pump_option;
  uint8_t level = static_cast<uint8_t>((option >> kSpeakerLevelShift) & 3);
  // Option 0Ah is mode 2, level 2: dialling keeps level 2, idle drops to 0. Option 02h has level
  // 0, which sounds as 1.
  if (!SpeakerOn(option & kSpeakerModeMask, state)) level = 0;
  else if (level == 0) level = 1;
  uint16_t outputs = k.cpu.In16(pb::kRelayLatch);
  int n = pb::kOutSpeaker0;
  for (bool want : {(level & 1) != 0, (level & 2) != 0}) {
    // The level's two bits drive the two outputs, and an output already as wanted is not written
    // again.
    if (((outputs >> n) & 1) != want) k.cpu.Out8(pb::kRelayLatch, static_cast<uint8_t>((want ? kLatchOn : 0) | n));
    n = pb::kOutSpeaker1;
  }
}

void PumpOptionSet(Kernel& k, uint8_t option) {
  k.params.pump_option = option;
  PumpSpeaker(k, k.fax_pump.speaker);
}

void LineQualitySample(Kernel& k) {
  uint16_t sample = static_cast<uint16_t>((PumpRegRead(k, pb::kPrQuality) << 8) | PumpRegRead(k, pb::kPrRxLevel));
  // Each sample weighs half: from 0, two samples of 4000h give 2000h, then 3000h. The sum is 32
  // bits wide because two words can exceed FFFFh.
  k.fax_pump.line_quality = static_cast<uint16_t>((uint32_t{k.fax_pump.line_quality} + sample) / 2);
}

}  // namespace firmware::kernel
