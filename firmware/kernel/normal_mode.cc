// Normal buffered mode: characters between the pump and the modem part through two 512-byte
// line rings, XON/XOFF toward the remote modem, and breaks both ways.
#include "firmware/kernel/framer.h"
#include "firmware/kernel/kernel_services.h"
#include "platform/board/board.h"

namespace firmware::kernel {

namespace pb = platform::board;
namespace dm = datamodem;

namespace {
// `LineFlowFlags`
constexpr uint8_t kRemoteHeld = 0x01, kSendXoff = 0x02, kSendXon = 0x04, kTxData = 0x08,
                  kTxIdle = 0x10, kHeldByRemote = 0x20, kBreaking = 0x40;
// Length in ticks when a break is requested with length 0.
constexpr uint8_t kBreakDefault = 22;
// Parity formats in which a flow character needs bit 7. XOFF 0x13 has three one bits, so even
// parity sets it; XON 0x11 has two, so odd parity does.
constexpr uint8_t kParityMask = 0x0E, kEvenFormat = 0x0C, kOddFormat = 0x08;
constexpr uint8_t kBreakEndByte = 0x80, kBreakEndPhase = 2;

NormalState& N(Kernel& k) { return k.data.normal; }

// Clears `kTxIdle` and enables the transmit interrupt together, the reverse of `TxNothing`. A
// transmitter not marked idle is left alone.
void WakeTransmitter(Kernel& k) {
  NormalState& n = N(k);
  if (!(n.flow & kTxIdle)) return;
  n.flow &= ~kTxIdle;
  FramerRegOr(k, pb::kPrIrq, pb::kIrqTxEnable);
}

// With soft-async, an empty ring counts as idle even if `kTxIdle` is clear; otherwise the flag
// decides.
bool TransmitterIdle(Kernel& k) {
  return SoftAsync(k) ? !(N(k).flow & kTxData) : (N(k).flow & kTxIdle) != 0;
}

// Enters break state 3 directly. The states run 0 for none, 1 for waiting at `brk_position`, 2 for
// position reached and 3 for sending space until `NormalTick` has counted `brk_left` down.
void BreakStartNow(Kernel& k) {
  NormalState& n = N(k);
  n.brk_position = n.tx.read;
  n.flow &= ~kTxIdle;
  FramerRegOr(k, pb::kPrIrq, pb::kIrqTxEnable);
  FramerRegOr(k, pb::kPrTxControl, pb::kTxcSpace);
  n.flow |= kBreaking;
  n.brk_state = 3;
}

void Resume(Kernel& k) {
  NormalState& n = N(k);
  n.flow &= ~kHeldByRemote;
  if (n.flow & kBreaking) return;
  // A waiting break whose position is already reached must start here, since a held transmitter
  // may have its interrupt off and would not reach the test in `NormalTransmit`.
  if (n.brk_state == 1 && n.brk_position == n.tx.read) BreakStartNow(k);
  else if (n.flow & kTxData) WakeTransmitter(k);
}

void BreakEnd(Kernel& k) {
  NormalState& n = N(k);
  FramerRegAnd(k, pb::kPrTxControl, static_cast<uint8_t>(~pb::kTxcSpace));
  // `kBreaking` has to go before `Resume`, which returns early while it is set.
  n.flow &= ~kBreaking;
  n.brk_state = 0;
  if (SoftAsync(k)) {
    k.data.framer.soft.pending = kBreakEndByte;
    k.data.framer.soft.phase = kBreakEndPhase;
  }
  if (!(n.flow & kHeldByRemote)) Resume(k);
}

// Nothing to send.
void TxNothing(Kernel& k) {
  NormalState& n = N(k);
  // While the framer still reports work, the interrupt stays enabled and the idle flag stays
  // clear.
  if (FramerTxIdle(k, n.brk_state == 3)) return;
  n.flow |= kTxIdle;
  FramerRegAnd(k, pb::kPrIrq, static_cast<uint8_t>(~pb::kIrqTxEnable));
}

void StoreChar(Kernel& k, uint8_t c) {
  NormalState& n = N(k);
  FramerState& f = k.data.framer;
  if (f.xon_xoff) {
    // Compared without bit 7, so that a flow character carrying parity still matches: 0x93 is
    // taken as 0x13.
    uint8_t m = c & 0x7F;
    if (m == f.xon || m == f.xoff) {
      if (m == f.xon) Resume(k);
      else n.flow |= kHeldByRemote | kTxIdle;
      if (f.pass_flow != 1) return;
    }
  }
  // A character arriving at a full ring is dropped, but the hold test below still runs.
  if (n.rx.count < kNormalRingUse) n.rx.Put(c);
  if (n.rx.count >= kNormalHoldAt && !(n.flow & kRemoteHeld)) {
    n.flow |= kSendXoff;
    WakeTransmitter(k);
  }
}

void BreakCountStart(Kernel& k) {
  NormalState& n = N(k);
  // Status can report the same break repeatedly; only the first report may zero the count.
  if (n.rx_counting) return;
  n.rx_counting = true;
  n.rx_break = 0;
}

void BreakCountEnd(Kernel& k) {
  NormalState& n = N(k);
  // Runs on each status without a break, so it must do nothing unless a count is open.
  if (!n.rx_counting) return;
  n.rx_counting = false;
  k.modem.break_length = n.rx_break;
  k.modem.break_received = 1;
}

void NormalSoftSink(Kernel& k, uint8_t result, uint8_t ch) {
  switch (result) {
    case kSoftChar: StoreChar(k, ch); return;
    case kSoftCharNul:
      // Needs room for two, so that the character and its NUL are stored together or not at all.
      if (N(k).rx.count < kNormalRingUse - 1) {
        StoreChar(k, ch);
        StoreChar(k, 0);
      }
      return;
    case kSoftBreakStart: BreakCountStart(k); return;
    case kSoftBreakEnd: BreakCountEnd(k); return;
    default: return;
  }
}

uint8_t FlowChar(const Kernel& k, uint8_t c, uint8_t parity_format) {
  return static_cast<uint8_t>(c | ((k.data.framer.format & kParityMask) == parity_format ? 0x80 : 0));
}

}  // namespace

// With `keep_rx`, the read index is rebuilt from the write index and count: write 5 and count 10
// give (5 + 512 - 10) % 512 = 507.
void NormalReset(Kernel& k, bool keep_rx) {
  NormalState& n = N(k);
  n.flow = kTxIdle;
  n.brk_state = 0;
  n.brk_left = 0;
  n.rx_counting = false;
  n.rx_break = 0;
  n.tx.Clear();
  // What was received stays readable: the read index goes where the kept count says.
  if (keep_rx) n.rx.read = static_cast<uint16_t>((n.rx.write + 512 - n.rx.count) % 512);
  else n.rx.Clear();
}

// Sends at most one character per call. A break comes first, then a pending XOFF or XON, then ring
// data; flow characters precede the hold test, so they leave even while the remote holds this
// side.
void NormalTransmit(Kernel& k) {
  NormalState& n = N(k);
  FramerState& f = k.data.framer;
  if (FramerTxPendingOnly(k)) return;
  if (n.brk_state == 1 && n.tx.read == n.brk_position) n.brk_state = 2;
  if (n.brk_state == 2) {
    FramerRegOr(k, pb::kPrTxControl, pb::kTxcSpace);
    n.flow |= kBreaking;
    n.brk_state = 3;
  }
  if (n.brk_state == 3) {
    TxNothing(k);
    return;
  }
  // The held state changes even when XON/XOFF is off; then no character is spent and ring data may
  // follow at once.
  if (n.flow & kSendXoff) {
    n.flow = static_cast<uint8_t>((n.flow & ~kSendXoff) | kRemoteHeld);
    if (f.xon_xoff) {
      FramerTxChar(k, FlowChar(k, f.xoff, kEvenFormat));
      return;
    }
  } else if (n.flow & kSendXon) {
    n.flow &= static_cast<uint8_t>(~(kSendXon | kRemoteHeld));
    if (f.xon_xoff) {
      FramerTxChar(k, FlowChar(k, f.xon, kOddFormat));
      return;
    }
  }
  if ((n.flow & kHeldByRemote) || !(n.flow & kTxData)) {
    TxNothing(k);
    return;
  }
  uint8_t c = n.tx.Get();
  if (!n.tx.count) n.flow &= ~kTxData;
  FramerTxChar(k, c);
}

void NormalReceive(Kernel& k, uint8_t irq) {
  PumpRxDrain(k, irq, [&k](uint8_t b) {
    if (SoftAsync(k)) SoftRxByte(k, b, NormalSoftSink);
    else StoreChar(k, b);
  });
}

void NormalStatus(Kernel& k, uint8_t, uint8_t s2) {
  if (s2 & pb::kStBreak) {
    BreakCountStart(k);
    // The value read is discarded, so what the register holds during a break is not stored as a
    // character.
    FramerReg(k, pb::kPrRxData);
  } else {
    BreakCountEnd(k);
  }
}

void NormalTick(Kernel& k) {
  NormalState& n = N(k);
  // Testing `brk_left` first keeps a zero from wrapping round. The count of received ticks stops
  // at its maximum and passes `kBreakWaitTicks` once per break, so the wait expires once.
  if (n.brk_state == 3 && n.brk_left && --n.brk_left == 0) BreakEnd(k);
  if (n.rx_counting && n.rx_break < kBreakCountMax && ++n.rx_break == kBreakWaitTicks)
    dm::NormalWaitExpired(k.modem);
}

void NormalRxFlush(Kernel& k) {
  Masked masked(k);
  NormalState& n = N(k);
  n.rx.Clear();
  // Clearing skips the release level that `NormalRxGet` watches for, so the XON must be requested
  // here or the remote would stay held.
  if (n.flow & kRemoteHeld) {
    n.flow |= kSendXon;
    WakeTransmitter(k);
  }
}

uint16_t NormalRxCount(Kernel& k) { return N(k).rx.count; }

uint8_t NormalRxGet(Kernel& k) {
  Masked masked(k);
  NormalState& n = N(k);
  uint8_t c = n.rx.Get();
  if ((n.flow & kRemoteHeld) && n.rx.count == kNormalReleaseAt) {
    n.flow |= kSendXon;
    WakeTransmitter(k);
  }
  return c;
}

void NormalTxFlush(Kernel& k) {
  Masked masked(k);
  NormalState& n = N(k);
  n.tx.Clear();
  // A break being sent ends with the ring: the pump must not be left sending space.
  if (n.brk_state == 3) FramerRegAnd(k, pb::kPrTxControl, static_cast<uint8_t>(~pb::kTxcSpace));
  // `kHeldByRemote` is kept: emptying the ring does not cancel the remote's XOFF.
  n.flow &= static_cast<uint8_t>(~(kBreaking | kTxData));
  n.brk_state = 0;
  n.brk_left = 0;
}

uint16_t NormalTxFree(Kernel& k) { return static_cast<uint16_t>(kNormalRingUse - N(k).tx.count); }

void NormalTxPut(Kernel& k, uint8_t c) {
  Masked masked(k);
  NormalState& n = N(k);
  // Decided before `Put`, because it depends on the ring having been empty. Under a hold or a
  // break, `Resume` does the waking later.
  bool wake = (n.flow & kTxIdle) && !(n.flow & (kHeldByRemote | kBreaking)) && n.tx.count == 0;
  n.tx.Put(c);
  n.flow |= kTxData;
  if (wake) WakeTransmitter(k);
}

// Type 1 discards both rings, type 2 goes ahead of the queued characters and type 3 behind them. A
// request made while another break waits or runs is ignored.
void NormalBreakSend(Kernel& k, uint8_t type, uint8_t length) {
  if (type < 1 || type > 3) return;
  Masked masked(k);
  NormalState& n = N(k);
  if ((n.flow & kBreaking) || n.brk_state) return;
  n.brk_left = length ? length : kBreakDefault;
  bool idle = TransmitterIdle(k);
  switch (type) {
    case 1:
      n.tx.Clear();
      n.rx.Clear();
      n.flow &= ~kTxData;
      if (idle || SoftAsync(k)) BreakStartNow(k);
      else {
        n.brk_state = 1;
        n.brk_position = 0;
      }
      return;
    case 2:
      if (idle) BreakStartNow(k);
      else {
        n.brk_state = 1;
        n.brk_position = n.tx.read;
      }
      return;
    default:
      // An empty ring under a remote hold also waits: read and write positions are then equal, so
      // `Resume` starts the break when XON arrives.
      if (n.tx.count || (n.flow & kHeldByRemote)) {
        n.brk_state = 1;
        n.brk_position = n.tx.write;
      } else {
        BreakStartNow(k);
      }
      return;
  }
}

}  // namespace firmware::kernel
