// The data-mode framers: once a data connection is up every byte between the pump and the
// modem part passes through one of them, inside the pump interrupt, one byte per interrupt.
// The MNP byte framer (SYN DLE STX ... DLE ETX with CRC-16, in software), the MNP and LAPM
// framers over the pump's HDLC, normal buffered mode (normal_mode.cc) and the V.42
// detection filter (detect_phase.cc); the pump interrupt's dispatch among them; the
// soft-async coder that adds and removes start and stop bits over the pump's synchronous
// byte stream at the higher line rates. Frame buffers belong to the modem part and live in
// board RAM; the framers only fill or read them, never past their receive limit.
// Calls the kernel data and services, the pump's registers and the modem part's callbacks.
#pragma once

#include <cstdint>

#include "firmware/kernel/kernel_data.h"

namespace firmware::kernel {

// `DataModeSelect` modes; any other value is normal buffered mode.
constexpr uint8_t kDataMnpByte = 0, kDataMnpSync = 1, kDataNormal = 2, kDataLapm = 3;
// Frame buffer layouts.
constexpr uint16_t kMnpStatus = 0, kFrameLength = 2, kMnpData = 4, kLapmStatus = 4, kLapmData = 6;
constexpr uint16_t kMnpRxLimit = 266, kLapmRxLimit = 133;
// Rate codes below this one are framed by the pump itself (pump-async).
constexpr uint8_t kSoftAsyncRate = 3;
// MNP byte framing characters.
constexpr uint8_t kSyn = 0x16, kDle = 0x10, kStx = 0x02, kEtx = 0x03;
constexpr uint16_t kFixedBlock = 200;

// Start-up: the data-mode pump handler on vector 0Dh and the entries the modem part calls.
void FramerInit(Kernel& k);
// Puts the data-mode handler back on 0Dh (the fax set-ups install their own).
void FramerIrqInstall(Kernel& k);

void DataModeSelect(Kernel& k, uint8_t mode);
void FramerStop(Kernel& k);
void FramerCharFormat(Kernel& k, uint8_t rate, uint8_t eight_bit, uint8_t flag, uint8_t parity,
                      uint8_t pass_flow, uint8_t xon_xoff);
void FramerSendFrame(Kernel& k, uint32_t frame);
void FramerRxBufferSet(Kernel& k, uint32_t buffer);
void FramerRxEndSet(Kernel& k, uint8_t kind, uint8_t limit, uint8_t terminator, uint8_t fixed);
void FramerEndReport(Kernel& k);
void FramerRestart(Kernel& k);
void FramerCritEnter(Kernel& k);
void FramerCritLeave(Kernel& k);
void FramerTick(Kernel& k);

// CRC-16 of the MNP byte framer: reflected polynomial A001h, no table.
uint16_t MnpCrc(uint16_t crc, uint8_t b);

// --- shared by the framers of this folder
bool SoftAsync(const Kernel& k);
// Sends one character: packed at soft-async rates, else written as it is.
void FramerTxChar(Kernel& k, uint8_t c);
// Nothing to send: at soft-async rates the pending bits go out padded with ones (zeros while
// `space`) and true is returned; at pump-async rates nothing is written (false).
bool FramerTxIdle(Kernel& k, bool space = false);
// At soft-async rates phase 2 means the interrupt only sends the pending bits: true when it
// did so.
bool FramerTxPendingOnly(Kernel& k);
// Soft-async receiver results.
enum SoftResult : uint8_t { kSoftChar = 2, kSoftCharNul = 3, kSoftBreakStart = 4, kSoftBreakEnd = 5 };
using SoftSink = void (*)(Kernel& k, uint8_t result, uint8_t ch);
void SoftRxByte(Kernel& k, uint8_t byte, SoftSink sink);
void SoftRxClear(Kernel& k);
// The byte framer's handling of one received character (block ends, then the MNP parser).
void ByteFramerChar(Kernel& k, uint8_t c);
// Normal-mode entry from a block end or `FramerRestart`: the receive ring's count and write
// index stay.
void NormalEnter(Kernel& k);
// The pump's receive FIFO as the dispatches read it: `first` is the 3Ch value the dispatch
// saw; `each` gets every byte.
template <typename F>
void PumpRxDrain(Kernel& k, uint8_t first, F each);
uint8_t FramerReg(Kernel& k, uint8_t r);
void FramerRegSet(Kernel& k, uint8_t r, uint8_t v);
void FramerRegAnd(Kernel& k, uint8_t r, uint8_t mask);
void FramerRegOr(Kernel& k, uint8_t r, uint8_t mask);
// Waits with interrupts as they are (masked in the mode changes).
void FramerSpin(Kernel& k, platform::VirtualTime t);
void FramerSpinUntilIdle(Kernel& k, bool running);

// normal_mode.cc
void NormalReset(Kernel& k, bool keep_rx);
void NormalTransmit(Kernel& k);
void NormalReceive(Kernel& k, uint8_t irq);
void NormalStatus(Kernel& k, uint8_t s, uint8_t s2);
void NormalTick(Kernel& k);
void NormalRxFlush(Kernel& k);
uint16_t NormalRxCount(Kernel& k);
uint8_t NormalRxGet(Kernel& k);
void NormalTxFlush(Kernel& k);
uint16_t NormalTxFree(Kernel& k);
void NormalTxPut(Kernel& k, uint8_t c);
void NormalBreakSend(Kernel& k, uint8_t type, uint8_t length);
constexpr uint16_t kNormalRingUse = 510, kNormalHoldAt = 384, kNormalReleaseAt = 256;
constexpr uint16_t kBreakWaitTicks = 160, kBreakCountMax = 255;

// detect_phase.cc
void DetectPhaseControl(Kernel& k, uint8_t role, uint8_t letter, uint16_t ticks);
void DetectTransmit(Kernel& k);
void DetectReceive(Kernel& k, uint8_t irq);
void DetectStatus(Kernel& k);
void DetectTick(Kernel& k);
// The byte framer's parser found a whole frame while detecting: the phase ends (kind 3).
void DetectMnpFrame(Kernel& k);

template <typename F>
void PumpRxDrain(Kernel& k, uint8_t first, F each) {
  // Bit 0 says more than one byte waits, so the next look at 3Ch still finds a received byte
  // and leaves the transmit slot alone.
  uint8_t irq = first;
  for (;;) {
    each(FramerReg(k, 0x00));
    if (!(irq & 0x01)) return;
    irq = FramerReg(k, 0x3C);
  }
}

}  // namespace firmware::kernel
