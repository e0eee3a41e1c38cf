// The pump's registers and DSP memory as the modem part reaches them, the reset and mode
// sequences, the filter coefficient sets and the set-ups. Every wait on a pump bit has a
// limit, so that a pump that stops answering cannot hang the board's main loop.
#include <cstdint>

#include "firmware/datamodem/modem_stubs.h"
#include "firmware/datamodem/pump_side.h"

namespace firmware::datamodem {

namespace {

// Reaches the pump through register calls handed over by the kernel, and its DSP memory through a
// window of four registers: address, control, low and high data byte. `RamCell` and `PumpRamWord`
// work that window, and the coefficient sets and set-ups are built on them. The set-ups mix
// register bits, `PumpResetSequence` and coefficient loads in a fixed order, and each ends by
// loading `kCoef5`. The window is shared and holds one access at a time, so an access must not be
// started in the middle of another.
constexpr uint8_t kRegRamLo = 0x30, kRegRamHi = 0x32, kRegRamAddr = 0x38, kRegRamCtl = 0x3A,
                  kRegReset = 0x3E, kRegSoftReset = 0x34;
constexpr uint8_t kRamWrite = 0x20, kRamGo = 0x80;
// A count of reads, not a time: the real limit depends on how long one register read takes.
constexpr int kBusyPolls = 2000;  // register reads before a wait on a pump bit gives up
constexpr uint16_t kDsp57 = 57;

struct Coef {
  uint16_t addr, value;
};
// Cells come in pairs 256 apart, such as 2727 and 2983. Sets 1, 2 and 3a share cells, as do 3b, 4
// and 4b, so within each group the last one loaded wins. Set 5 shares none and can be added to any
// of them.
constexpr Coef kSet1[] = {
    {2727, 0x0119}, {2728, 0xFE72}, {2729, 0x0130}, {2730, 0xC063}, {2731, 0x0C82}, {2983, 0x02D9},
    {2984, 0xFEE3}, {2985, 0x02D9}, {2986, 0xC063}, {2987, 0x0C82}, {2733, 0x0119}, {2734, 0xFE72},
    {2735, 0x0130}, {2736, 0xC063}, {2737, 0x0E96}, {2989, 0x02D9}, {2990, 0xFEE3}, {2991, 0x02D9},
    {2992, 0xC063}, {2993, 0x0E96}, {2738, 0}, {2739, 0}, {2740, 0x4000}, {2741, 0}, {2742, 0},
    {2994, 0}, {2995, 0}, {2996, 0x4000}, {2997, 0}, {2998, 0}};
constexpr Coef kSet2[] = {{2727, 0x0159}, {2728, 0xFF7A}, {2729, 0x0159}, {2730, 0xC0C4}, {2731, 0xCF50},
                          {2983, 0x0159}, {2984, 0xFF7A}, {2985, 0x0159}, {2986, 0xC0C4}, {2987, 0xCF50}};
constexpr Coef kSet3a[] = {{2727, 0x0372}, {2728, 0xFEA6}, {2729, 0x0372}, {2730, 0xC063}, {2731, 0x30D6},
                           {2983, 0x00C4}, {2984, 0xFFDA}, {2985, 0x00C4}, {2986, 0xC063}, {2987, 0x30D6}};
constexpr Coef kSet3b[] = {{2721, 0x0123}, {2722, 0xFDBA}, {2723, 0x0123}, {2724, 0xC147}, {2725, 0x55B6},
                           {2977, 0x0123}, {2978, 0x00DF}, {2979, 0x0123}, {2980, 0xC147}, {2981, 0x5596}};
constexpr Coef kSet4[] = {{2721, 0x0284}, {2722, 0xFAEF}, {2723, 0x028C}, {2724, 0xC3C9}, {2725, 0x39CF},
                          {2977, 0x0284}, {2978, 0x01F0}, {2979, 0x028C}, {2980, 0xC3C9}, {2981, 0x39CF}};
constexpr Coef kSet4b[] = {{2721, 0xF8EA}, {2722, 0}, {2723, 0x0716}, {2724, 0xC63E}, {2725, 0x6FE1},
                           {2977, 0x0716}, {2978, 0xF5FB}, {2979, 0x0716}, {2980, 0xC774}, {2981, 0x7601}};
constexpr Coef kSet5[] = {{2744, 0x029B}, {3000, 0x0142}, {2720, 0x0148}, {2976, 0x7E67},
                          {2745, 0x015C}, {3001, 0x00AE}, {2726, 0x0148}, {2982, 0x7A00},
                          {2746, 0x015C}, {3002, 0x00AE}, {2732, 0x0148}, {2988, 0x7A00}};

template <size_t N>
void Load(ModemData& m, const Coef (&set)[N]) {
  // Kind 3 takes the default branch of `PumpRamWrite`: one cell, both data bytes.
  for (const Coef& c : set) PumpRamWrite(m, 3, c.addr, c.value);
}

// Waits until `reg` AND `mask` equals `want`; false when the pump never got there.
bool AwaitBits(ModemData& m, uint8_t reg, uint8_t mask, uint8_t want) {
  for (int i = 0; i < kBusyPolls; ++i)
    if ((PumpRead(m, reg) & mask) == want) return true;
  return false;
}

// The address has 12 bits: 2727 is AA7h, so A7h goes to the address register and 2Ah, its top
// digit with the write bit, to the control register. The data must be in place before the go bit
// starts the transfer; the pump clears that bit when it has finished. A negative `hi` leaves the
// high data register alone.
void RamCell(ModemData& m, uint16_t addr, uint8_t lo, int hi) {
  PumpWrite(m, kRegRamAddr, static_cast<uint8_t>(addr));
  PumpWrite(m, kRegRamCtl, static_cast<uint8_t>(((addr >> 8) & 0x0F) | kRamWrite));
  PumpWrite(m, kRegRamLo, lo);
  if (hi >= 0) PumpWrite(m, kRegRamHi, static_cast<uint8_t>(hi));
  PumpOr(m, kRegRamCtl, kRamGo);
  AwaitBits(m, kRegRamCtl, kRamGo, 0);
}

}  // namespace

// Without a kernel entry reads give 0 and writes do nothing, so waits for a cleared bit end at
// once.
uint8_t PumpRead(ModemData& m, uint8_t reg) { return m.kernel.pump_reg_read ? m.kernel.pump_reg_read(reg) : 0; }
void PumpWrite(ModemData& m, uint8_t reg, uint8_t v) {
  if (m.kernel.pump_reg_write) m.kernel.pump_reg_write(reg, v);
}
uint8_t PumpAnd(ModemData& m, uint8_t reg, uint8_t mask) {
  return m.kernel.pump_reg_and ? m.kernel.pump_reg_and(reg, mask) : 0;
}
uint8_t PumpOr(ModemData& m, uint8_t reg, uint8_t mask) {
  return m.kernel.pump_reg_or ? m.kernel.pump_reg_or(reg, mask) : 0;
}
bool PumpBit(ModemData& m, uint8_t reg, uint8_t mask) { return (PumpRead(m, reg) & mask) != 0; }

// Kind 1 stores the low byte alone. Kinds 2 and 5 spread the value over two cells: 1234h at 100
// becomes 34h, 12h with kind 2 and 12h, 34h with kind 5. Other kinds put both bytes into one cell.
// In the returned control byte, bit 7 still set means that the last transfer did not finish.
uint8_t PumpRamWrite(ModemData& m, uint8_t kind, uint16_t addr, uint16_t v) {
  uint8_t lo = static_cast<uint8_t>(v), hi = static_cast<uint8_t>(v >> 8);
  switch (kind) {
    case 1: RamCell(m, addr, lo, -1); break;
    case 2:
      RamCell(m, addr, lo, -1);
      RamCell(m, static_cast<uint16_t>(addr + 1), hi, -1);
      break;
    case 5:
      RamCell(m, addr, hi, -1);
      RamCell(m, static_cast<uint16_t>(addr + 1), lo, -1);
      break;
    default: RamCell(m, addr, lo, hi); break;
  }
  return static_cast<uint8_t>(PumpRead(m, kRegRamCtl) & ~kRamWrite);
}

uint16_t PumpRamWord(ModemData& m, uint16_t addr) {
  PumpWrite(m, kRegRamAddr, static_cast<uint8_t>(addr));
  // The write bit stays clear, which makes this access a read. The data registers are valid only
  // once the go bit has dropped.
  PumpWrite(m, kRegRamCtl, static_cast<uint8_t>((addr >> 8) & 0x0F));
  PumpOr(m, kRegRamCtl, kRamGo);
  AwaitBits(m, kRegRamCtl, kRamGo, 0);
  return static_cast<uint16_t>(PumpRead(m, kRegRamLo) | PumpRead(m, kRegRamHi) << 8);
}

// Scales the cell by 10/24, so 240 gives 100 ms. The product is formed in 32 bits, and even 65535
// gives 27306, which fits the result.
uint16_t PumpLoopDelayMs(ModemData& m) { return static_cast<uint16_t>(PumpRamWord(m, 569) * 10u / 24u); }

// Bit 2 of the register stays set for the whole sequence. Each try clears cell 57, sets bit 0 and
// waits for the pump to clear it, until bit 6 reads as set or 50 tries are over. When bit 6 is set
// from the start, no try is made.
void PumpResetSequence(ModemData& m) {
  PumpOr(m, kRegReset, 0x04);
  for (int tries = 0; tries < 50 && !PumpBit(m, kRegReset, 0x40); ++tries) {
    PumpRamWrite(m, 1, kDsp57, 0);
    PumpOr(m, kRegReset, 0x01);
    AwaitBits(m, kRegReset, 0x01, 0);
  }
  PumpRamWrite(m, 1, kDsp57, 0);
  PumpAnd(m, kRegReset, static_cast<uint8_t>(~0x04));
}

void PumpModeLatch(ModemData& m) {
  PumpResetSequence(m);
  PumpCoefficients(m, kCoef5);
}

void PumpModeWrite(ModemData& m, uint8_t code) {
  // The code must be in the register before the reset sequence that follows.
  PumpWrite(m, 0x24, code);
  PumpModeLatch(m);
  PumpOr(m, 0x12, 0x04);
  PumpOr(m, 0x10, 0x01);
}

void PumpCoefficients(ModemData& m, uint8_t set) {
  switch (set) {
    case kCoef1:
      Load(m, kSet1);
      PumpOr(m, 0x04, 0x40);
      break;
    case kCoef2: Load(m, kSet2); break;
    case kCoef3a: Load(m, kSet3a); break;
    case kCoef3b: Load(m, kSet3b); break;
    case kCoef4: Load(m, kSet4); break;
    case kCoef4b: Load(m, kSet4b); break;
    // Also catches `kCoef5` and any unknown set number.
    default: Load(m, kSet5); break;
  }
}

void PumpOriginateSetup(ModemData& m) {
  // One write clears bit 5 and sets bit 6, so the pump never sees the state in between.
  PumpWrite(m, kRegSoftReset, static_cast<uint8_t>((PumpRead(m, kRegSoftReset) & ~0x20) | 0x40));
  PumpWrite(m, 0x12, static_cast<uint8_t>((PumpRead(m, 0x12) & ~0x04) | 0x10));
  PumpAnd(m, 0x26, static_cast<uint8_t>(~0x0C));
  PumpResetSequence(m);
  PumpCoefficients(m, kCoef1);
  PumpOr(m, 0x04, 0x80);
  PumpCoefficients(m, kCoef5);
}

void PumpAnswerSetup(ModemData& m) {
  PumpAnd(m, 0x12, static_cast<uint8_t>(~0x14));
  PumpAnd(m, 0x26, static_cast<uint8_t>(~0x0C));
  PumpResetSequence(m);
  PumpCoefficients(m, kCoef3a);
  // Sets 3a and 3b fill different cells, so both stay in force.
  PumpCoefficients(m, kCoef3b);
  PumpOr(m, 0x04, 0x80);
  PumpWrite(m, kRegSoftReset, static_cast<uint8_t>((PumpRead(m, kRegSoftReset) & ~0x20) | 0x40));
  PumpCoefficients(m, kCoef5);
}

// Writes the whole soft-reset register, which also clears the bits that the originate and answer
// set-ups left there. The reset sequence runs a second time after the mode registers are written,
// and the DSP cells and coefficients are loaded only after that.
void PumpIdleSetup(ModemData& m) {
  PumpWrite(m, kRegSoftReset, 0x80);
  PumpResetSequence(m);
  AwaitBits(m, kRegSoftReset, 0x80, 0);
  PumpAnd(m, 0x12, static_cast<uint8_t>(~0x04));
  PumpOr(m, 0x0C, 0x43);
  PumpOr(m, 0x10, 0x40);
  PumpWrite(m, 0x24, 0x76);
  PumpWrite(m, 0x26, static_cast<uint8_t>((PumpRead(m, 0x26) & 0x0C) | 0x90));
  PumpOr(m, 0x10, 0x01);
  PumpOr(m, 0x26, 0x0C);
  PumpRamWrite(m, 1, 543, 0xA0);
  PumpRamWrite(m, 1, 542, 0x23);
  PumpAnd(m, 0x04, static_cast<uint8_t>(~0x80));
  PumpResetSequence(m);
  PumpRamWrite(m, 3, 2564, 0x7FFF);
  PumpRamWrite(m, 3, 2565, 0x6000);
  PumpCoefficients(m, kCoef4b);
  PumpCoefficients(m, kCoef5);
}

void TransmitterOff(ModemData& m) {
  PumpAnd(m, 0x12, static_cast<uint8_t>(~0x01));
  // Waits two milliseconds between switching off and clearing cell 57; the wait is skipped when
  // the kernel gave no delay entry.
  for (int i = 0; i < 2 && m.kernel.delay_ms; ++i) m.kernel.delay_ms();
  PumpRamWrite(m, 1, kDsp57, 0);
}

void TransmitterOn(ModemData& m) { PumpOr(m, 0x12, 0x01); }

void TrainingStart(ModemData& m, bool on) {
  if (on) PumpOr(m, 0x12, 0x04);
  else PumpAnd(m, 0x12, static_cast<uint8_t>(~0x04));
}

// Rebuilds three flags and keeps the other bits of `carrier`. The flag names do not follow the
// register's bits: `kCarrier08`, which `LineRelease` watches while hanging up, comes from bit 80h.
void CarrierFlagsRefresh(ModemData& m) {
  uint8_t r = PumpRead(m, 0x1E);
  uint8_t& f = m.pump.carrier;
  f = static_cast<uint8_t>(f & ~(kCarrier08 | kCarrier10 | kCarrier20));
  if (r & 0x10) f |= kCarrier10;
  if (r & 0x80) f |= kCarrier08;
  if (r & 0x20) f |= kCarrier20;
  m.pump.rate_change = PumpBit(m, 0x1C, 0x80);
}

}  // namespace firmware::datamodem
