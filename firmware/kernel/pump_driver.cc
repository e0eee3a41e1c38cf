#include "firmware/kernel/pump_driver.h"

#include <array>
#include <cmath>

#include "firmware/kernel/fax_frames.h"
#include "firmware/kernel/kernel_services.h"
#include "firmware/kernel/messages.h"
#include "firmware/kernel/pump_ops.h"
#include "platform/board/pump.h"

namespace firmware::kernel {

namespace pb = platform::board;

namespace {
constexpr uint16_t kRamTries = 3, kRamWaitTicks = 50;
constexpr int kReadyRounds = 10;
constexpr uint16_t kRequestTicks = 10, kDoneTicks = 6, kV21CarrierTicks = 5;
constexpr int kSetupTries = 8;
constexpr uint8_t kLatchOn = 0x80, kOutPumpReset = 0x0F;
constexpr uint16_t kResetHold = 35, kResetSettle = 400;
constexpr uint16_t kRamV21Level = 0x246;
constexpr uint8_t kV21TxLevel = 0x1D, kV21RxLevel = 0x19;
constexpr uint8_t kLevelNibbleV21 = 7, kLevelNibbleTone = 3;
constexpr uint8_t kDetectEnable = 0x80;  // register 04h
constexpr uint16_t kSelfTestCell = 0x0FF0;

// Which service the pump interrupt gives.
enum class PumpIrq : uint8_t { kNone, kTransmit, kReceive, kFrameTransmit, kFrameReceive, kTrainTransmit,
                               kTrainReceive };
constexpr PumpIrq kSetupIrq[] = {PumpIrq::kTransmit,      PumpIrq::kReceive,      PumpIrq::kFrameTransmit,
                                 PumpIrq::kFrameReceive,  PumpIrq::kNone,         PumpIrq::kNone,
                                 PumpIrq::kTrainTransmit, PumpIrq::kTrainReceive};

struct ToneEntry {
  uint16_t row_inc, col_inc, row_level, col_level;
};
constexpr uint16_t Inc(uint32_t hz) { return static_cast<uint16_t>((hz * 65536 + 4800) / 9600); }
constexpr uint16_t kRowLevel = 0x1000, kColLevel = 0x1400;  // the high tone a little louder
constexpr ToneEntry Pair(uint32_t row, uint32_t col) { return {Inc(row), Inc(col), kRowLevel, kColLevel}; }
constexpr ToneEntry Single(uint32_t hz) { return {Inc(hz), 0, kRowLevel, 0}; }
// Codes 1-16: 1-9, 0, *, #, A-D; 17 the answer tone, 18 the calling tone.
constexpr std::array<ToneEntry, 19> kToneTable = {{
    {0, 0, 0, 0},
    Pair(697, 1209), Pair(697, 1336), Pair(697, 1477), Pair(770, 1209), Pair(770, 1336),
    Pair(770, 1477), Pair(852, 1209), Pair(852, 1336), Pair(852, 1477), Pair(941, 1336),
    Pair(941, 1209), Pair(941, 1477), Pair(697, 1633), Pair(770, 1633), Pair(852, 1633),
    Pair(941, 1633), Single(2100), Single(1100),
}};
static_assert(sizeof(ToneEntry) == 8);

// Transmit level words by level step: about 1 dB apart, 0 the loudest.
constexpr std::array<uint16_t, 16> kLevelWords = {0x7FFF, 0x7214, 0x65AC, 0x5A9D, 0x50C3, 0x47FA,
                                                 0x4026, 0x392C, 0x32F5, 0x2D6A, 0x287A, 0x2413,
                                                 0x2026, 0x1CA7, 0x198A, 0x16C3};

constexpr uint16_t kFilterA = 0xAA1, kFilterACells = 11, kFilterB = 0xBA1, kFilterBCells = 24;

uint16_t Port(uint8_t r) { return static_cast<uint16_t>(pb::kPumpBase + (r & 0x3E)); }

bool RamTry(Kernel& k) {
  PumpRegOr(k, pb::kPrRamCtl, pb::kRamGo);
  return WaitUntil(k, kRamWaitTicks, [&] { return !(PumpRegRead(k, pb::kPrRamCtl) & pb::kRamGo); });
}

void RamAccess(Kernel& k, uint16_t addr, bool write, uint16_t v) {
  bool was = k.cpu.IF();
  k.cpu.Sti();
  uint8_t ctl = PumpRegRead(k, pb::kPrRamCtl);
  ctl = static_cast<uint8_t>(write ? ctl | pb::kRamWrite : ctl & ~pb::kRamWrite);
  ctl = static_cast<uint8_t>((ctl & 0xF0) | ((addr >> 8) & 0x0F));
  PumpRegWrite(k, pb::kPrRamCtl, ctl);
  PumpRegWrite(k, pb::kPrRamAddr, static_cast<uint8_t>(addr));
  if (write) {
    PumpRegWrite(k, pb::kPrRamHi, static_cast<uint8_t>(v >> 8));
    PumpRegWrite(k, pb::kPrRamLo, static_cast<uint8_t>(v));
  }
  bool done = false;
  for (uint16_t t = 0; t < kRamTries && !done; ++t) done = RamTry(k);
  if (!done) PumpReset(k);
  if (!was) k.cpu.Cli();
}

void Finish(Kernel& k) {
  PumpRegAnd(k, pb::kPrRamCtl, static_cast<uint8_t>(~pb::kRamWrite));
  PumpRegAnd(k, pb::kPrHandshake, static_cast<uint8_t>(~pb::kHsRamDone));
}

void SetLevelNibble(Kernel& k, uint8_t nibble) {
  PumpRegWrite(k, pb::kPrLevel,
               static_cast<uint8_t>((PumpRegRead(k, pb::kPrLevel) & 0x0F) | (nibble << 4)));
}

void RxRingPut(Kernel& k, uint8_t b) {
  uint16_t next = static_cast<uint16_t>((k.rx_write + 1) & (kRxRingSize - 1));
  if (next == k.rx_read) return;  // ring full: the byte is lost, unread data kept
  k.mem.Write8(kRxRingAt + k.rx_write, b);
  k.rx_write = next;
}

// The pump interrupt: a free transmit slot gets the next byte of the transmit ring, of the
// frame group or a training zero; the receive FIFO goes into the receive ring, the frame
// ring or the training counters; the latched status (three reads) ends frames.
void PumpIrqHandler(Kernel& k) {
  auto service = static_cast<PumpIrq>(k.pump_irq);
  uint8_t irq = PumpRegRead(k, pb::kPrIrq);
  if (irq & pb::kIrqTx) {
    if (service == PumpIrq::kTransmit && k.tx_read != k.tx_write) {
      PumpRegWrite(k, pb::kPrTxData, k.mem.Read8(kTxRingAt + k.tx_read));
      k.tx_read = static_cast<uint16_t>((k.tx_read + 1) & (kTxRingSize - 1));
    } else if (service == PumpIrq::kFrameTransmit) {
      FrameTxSlot(k);
    } else if (service == PumpIrq::kTrainTransmit) {
      PumpRegWrite(k, pb::kPrTxData, 0);
    }
  }
  while (PumpRegRead(k, pb::kPrIrq) & pb::kIrqRx) {
    uint8_t b = PumpRegRead(k, pb::kPrRxData);
    switch (service) {
      case PumpIrq::kFrameReceive: FrameRxOctet(k, b); break;
      case PumpIrq::kTrainReceive: TrainingByte(k, b); break;
      case PumpIrq::kFrameTransmit: break;  // half duplex: nothing comes while we send
      default: RxRingPut(k, b); break;
    }
  }
  if (PumpRegRead(k, pb::kPrHandshake) & pb::kHsStatus) {
    uint8_t status = 0;
    for (int i = 0; i < 3; ++i) {
      uint8_t v = PumpRegRead(k, pb::kPrStatus);
      TracePump(k, 3, v);
      status |= v;
    }
    if (service == PumpIrq::kFrameReceive || service == PumpIrq::kFrameTransmit) FrameStatus(k, status);
  }
  k.cpu.Out16(pb::kRegEoi, 0x8000);
}
}  // namespace

void PumpRegWrite(Kernel& k, uint8_t r, uint8_t v) {
  k.cpu.Out8(Port(r), v);
  k.cpu.Yield();  // the access delay the pump needs between writes
}
uint8_t PumpRegRead(Kernel& k, uint8_t r) { return k.cpu.In8(Port(r)); }
uint8_t PumpRegAnd(Kernel& k, uint8_t r, uint8_t mask) {
  uint8_t v = static_cast<uint8_t>(PumpRegRead(k, r) & mask);
  PumpRegWrite(k, r, v);
  return v;
}
uint8_t PumpRegOr(Kernel& k, uint8_t r, uint8_t mask) {
  uint8_t v = static_cast<uint8_t>(PumpRegRead(k, r) | mask);
  PumpRegWrite(k, r, v);
  return v;
}
void PumpCritEnter(Kernel& k) { k.cpu.Cli(); }
void PumpCritLeave(Kernel& k) { k.cpu.Sti(); }

void PumpRamWrite(Kernel& k, uint16_t addr, uint16_t v) {
  RamAccess(k, addr, true, v);
  Finish(k);
}

uint16_t PumpRamRead(Kernel& k, uint16_t addr) {
  RamAccess(k, addr, false, 0);
  uint16_t v = static_cast<uint16_t>(PumpRegRead(k, pb::kPrRamLo) | (PumpRegRead(k, pb::kPrRamHi) << 8));
  Finish(k);
  return v;
}

bool PumpReady(Kernel& k) {
  bool ok = false;
  for (int round = 0; round < kReadyRounds && !ok; ++round) {
    bool left = WaitUntil(k, kRequestTicks, [&] {
      Masked masked(k);
      PumpRegOr(k, pb::kPrHandshake, pb::kHsRequest);
      return (PumpRegRead(k, pb::kPrHandshake) & pb::kHsRequest) != 0;
    });
    if (left) {
      PumpRegOr(k, pb::kPrHandshake, pb::kHsGo);
      ok = WaitUntil(k, kDoneTicks, [&] { return (PumpRegRead(k, pb::kPrHandshake) & pb::kHsDone) != 0; });
    }
    PumpRegAnd(k, pb::kPrHandshake, static_cast<uint8_t>(~pb::kHsGo));
  }
  if (!ok) PumpReset(k);
  return ok;
}

void PumpReset(Kernel& k) {
  Masked masked(k);
  k.cpu.Out8(platform::board::kRelayLatch, kLatchOn | kOutPumpReset);
  KernelDelay(k, kResetHold);
  k.cpu.Out8(platform::board::kRelayLatch, kOutPumpReset);
  KernelDelay(k, kResetSettle);
  PumpRegAnd(k, pb::kPrHandshake, static_cast<uint8_t>(~(pb::kHsGo | pb::kHsDone)));
  k.pump_irq = 0;
  k.fax_pump.setup = kSetupNone;
}

uint16_t PumpLevelWord(const Kernel& k) {
  unsigned step = k.params.level < kLevelWords.size() ? k.params.level : kLevelWords.size() - 1;
  return kLevelWords[step];
}

uint8_t PumpLevelBits(const Kernel& k) {
  return static_cast<uint8_t>(((k.params.level_base & 3) << 2) | (k.params.level_offset & 3));
}

uint8_t PumpReceiveLevelBits(uint16_t level) {
  if (level <= 0x3B00) return 0x00;
  if (level <= 0x4B00) return 0x04;
  if (level <= 0x6600) return 0x08;
  return 0x0C;
}

bool PumpSetupRun(Kernel& k, PumpSetup setup, uint8_t code) {
  static constexpr uint8_t kCodes[] = {0, 0, kCodeV21, kCodeV21, kCodeDetect, kCodeTone, 0, 0};
  static_assert(std::size(kCodes) == std::size(kSetupIrq));
  bool train = setup == PumpSetup::kTrainTransmit || setup == PumpSetup::kTrainReceive;
  uint8_t cfg = (setup == PumpSetup::kTransmit || setup == PumpSetup::kReceive || train)
                    ? code : kCodes[static_cast<int>(setup)];
  bool ready = false;
  for (int t = 0; t < kSetupTries && !ready; ++t) {
    PumpRegWrite(k, pb::kPrMode, cfg);
    ready = PumpReady(k);
  }
  if (!ready) return false;
  bool hdlc = setup == PumpSetup::kV21Transmit || setup == PumpSetup::kV21Receive;
  bool rx = setup == PumpSetup::kReceive || setup == PumpSetup::kV21Receive || setup == PumpSetup::kTrainReceive;
  {
    Masked masked(k);
    if (hdlc) PumpRegOr(k, pb::kPrFraming, pb::kFrHdlc);
    else PumpRegAnd(k, pb::kPrFraming, static_cast<uint8_t>(~pb::kFrHdlc));
    PumpRegAnd(k, pb::kPrTransmit, static_cast<uint8_t>(~pb::kTxOn));
    if (setup != PumpSetup::kTone) PumpRegOr(k, pb::kPrControl, pb::kCtlRun);
    PumpRegAnd(k, pb::kPrIrq, static_cast<uint8_t>(~(pb::kIrqTxEnable | pb::kIrqRxEnable)));
    k.pump_irq = static_cast<uint8_t>(kSetupIrq[static_cast<int>(setup)]);
    // In a fax session the pump is the fax path's until the main loop runs again; outside
    // one the main loop gives the vector back to the data side at its next pass.
    if ((k.line_owner & kOwnFaxSession) && k.cpu.Vector(pb::kVecInt1) != k.pump_handler)
      k.cpu.SetVector(pb::kVecInt1, k.pump_handler);
  }
  switch (setup) {
    case PumpSetup::kTransmit:
    case PumpSetup::kTrainTransmit:
      PumpRamWrite(k, pb::kRamTxLevel, PumpLevelWord(k));
      SetLevelNibble(k, PumpLevelBits(k));
      break;
    case PumpSetup::kReceive:
    case PumpSetup::kTrainReceive: {
      uint8_t bits = PumpReceiveLevelBits(PumpRamRead(k, pb::kRamRxLevel));
      PumpRegWrite(k, pb::kPrLevel, static_cast<uint8_t>((PumpRegRead(k, pb::kPrLevel) & ~0x0C) | bits));
      break;
    }
    case PumpSetup::kV21Transmit:
      PumpRamWrite(k, kRamV21Level, kV21TxLevel);
      SetLevelNibble(k, kLevelNibbleV21);
      PumpStartModulator(k);
      break;
    case PumpSetup::kV21Receive:
      PumpRegAnd(k, pb::kPrLevel, static_cast<uint8_t>(~0x0C));
      PumpRamWrite(k, kRamV21Level, kV21RxLevel);
      WaitUntil(k, kV21CarrierTicks, [&] { return (PumpRegRead(k, pb::kPrDetect) & pb::kDetV21Flags) != 0; });
      break;
    case PumpSetup::kDetect: PumpRegOr(k, pb::kPrOpt04, kDetectEnable); break;
    case PumpSetup::kTone: SetLevelNibble(k, kLevelNibbleTone); break;
  }
  PumpSetupDone(k, static_cast<uint8_t>(setup));
  if (rx) {
    Masked masked(k);
    PumpRegOr(k, pb::kPrIrq, pb::kIrqRxEnable);
    PumpRegOr(k, pb::kPrHandshake, pb::kHsStatusEnable);
  }
  return true;
}

void PumpStartModulator(Kernel& k) {
  Masked masked(k);
  PumpRegOr(k, pb::kPrTransmit, pb::kTxOn);
  PumpRegOr(k, pb::kPrIrq, pb::kIrqTxEnable);
}

void PumpStop(Kernel& k) {
  Masked masked(k);
  PumpRegAnd(k, pb::kPrIrq, static_cast<uint8_t>(~(pb::kIrqTxEnable | pb::kIrqRxEnable)));
  PumpRegAnd(k, pb::kPrTransmit, static_cast<uint8_t>(~pb::kTxOn));
  PumpRegAnd(k, pb::kPrControl, static_cast<uint8_t>(~pb::kCtlRun));
  k.pump_irq = 0;
  k.fax_pump.setup = kSetupNone;
}

std::optional<uint8_t> DigitCode(char d) {
  if (d >= '1' && d <= '9') return static_cast<uint8_t>(d - '0');
  switch (d) {
    case '0': return 10;
    case '*': return 11;
    case '#': return 12;
    case 'A': case 'B': case 'C': case 'D': return static_cast<uint8_t>(13 + (d - 'A'));
    default: return std::nullopt;
  }
}

void PumpToneLoad(Kernel& k, uint8_t code) {
  if (code == 0) code = 10;
  if (code >= kToneTable.size()) return;
  if (PumpRegRead(k, pb::kPrMode) != kCodeTone) PumpSetupRun(k, PumpSetup::kTone);
  const ToneEntry& t = kToneTable[code];
  bool low = !(k.tone_flags & kToneLowOff), high = !(k.tone_flags & kToneHighOff);
  PumpRamWrite(k, pb::kRamToneRow, low ? t.row_inc : 0);
  PumpRamWrite(k, pb::kRamToneCol, high ? t.col_inc : 0);
  PumpRamWrite(k, pb::kRamToneLevel1, low ? t.row_level : 0);
  PumpRamWrite(k, pb::kRamToneLevel2, high ? t.col_level : 0);
  PumpRegOr(k, pb::kPrControl, pb::kCtlRun);
}

void PumpToneOff(Kernel& k) {
  for (uint16_t a = pb::kRamToneRow; a < pb::kRamToneRow + 8; ++a) PumpRamWrite(k, a, 0);
  if (PumpRegRead(k, pb::kPrMode) == kCodeTone) PumpRegAnd(k, pb::kPrControl, static_cast<uint8_t>(~pb::kCtlRun));
}

void PumpFilterLoad(Kernel& k, PumpFilter f) {
  // Resonator coefficients 2cos(2 pi f / 9600) in Q14 for the tones each filter listens for.
  static const std::array<std::array<uint16_t, 3>, 3> kTones = {{{350, 440, 440},
                                                                {440, 480, 620},
                                                                {2100, 1100, 2100}}};
  PumpToneOff(k);
  const auto& tones = kTones[static_cast<int>(f)];
  for (uint16_t i = 0; i < kFilterACells; ++i) {
    double c = 2.0 * std::cos(2.0 * 3.14159265358979 * tones[i % 3] / 9600.0);
    PumpRamWrite(k, static_cast<uint16_t>(kFilterA + i), static_cast<uint16_t>(std::lround(c * 16384)));
  }
  for (uint16_t i = 0; i < kFilterBCells; ++i)
    PumpRamWrite(k, static_cast<uint16_t>(kFilterB + i),
                 static_cast<uint16_t>(0x0800 - i * 0x40 + static_cast<int>(f)));
}

uint8_t PumpSelfTest(Kernel& k) {
  uint8_t result = 0;
  for (uint16_t pattern : {uint16_t{0x5AA5}, uint16_t{0xA55A}}) {
    PumpRamWrite(k, kSelfTestCell, pattern);
    if (PumpRamRead(k, kSelfTestCell) != pattern) result |= 0x01;
  }
  if (!PumpReady(k)) result |= 0x02;
  return result;
}

void PumpInterruptInstall(Kernel& k) {
  k.pump_irq = 0;
  k.fax.line_quality = [&k] { LineQualitySample(k); };
  k.pump_handler = k.cpu.AllocThunk(k.thunks, [&k](Regs&) { PumpIrqHandler(k); }, "pump");
  k.cpu.SetVector(pb::kVecInt1, k.pump_handler);
}

}  // namespace firmware::kernel
