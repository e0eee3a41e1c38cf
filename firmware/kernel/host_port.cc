/*
 * Carries bytes between the host's UART registers and two pairs of rings, one for commands and one
 * for data; data_mode selects the pair in use. Host bytes come in through the interrupt handler,
 * and in data mode pass the flow-control and escape checks before they are queued. Everything
 * toward the host leaves through TxPump, which the put calls, the interrupts and DteTick all run.
 * The state in k.data.port is shared with the interrupt, so changes from outside it are mostly
 * made under Masked. HostPortInit has to come first, and DteTick must run steadily, since guard
 * times and break lengths are counted there.
 */
#include "firmware/kernel/host_port.h"

#include <algorithm>

#include "firmware/kernel/kernel_services.h"
#include "platform/board/board.h"

namespace firmware::kernel {

namespace pb = platform::board;

namespace {
// Break length in ticks when the caller passes 0; at 10 ms a tick this is 220 ms.
constexpr uint8_t kBreakDefault = 22;
// Indexed by speed code; a 0 marks a code that has no divisor.
constexpr uint16_t kSpeedDivisors[12] = {3, 6, 12, 16, 24, 48, 96, 0, 384, 0, 0, 2};
constexpr uint8_t kSpeedUnknown = 12, kSpeedTop = 13, kOptionTop = 0x30;
constexpr uint8_t kIrqPortEvents = 0x07;  // host read, host wrote, line control
constexpr uint16_t kThresholdMin = 2, kThresholdHalf = 512;
constexpr uint16_t kDelayMsUnits = 100;   // of the kernel's 10 us delay

HostPortState& P(Kernel& k) { return k.data.port; }

// Tells whether the host has stopped the data stream. XON/XOFF is remembered from the characters
// received, while RTS is read afresh on each call. With kCtsOnly only the host can be held, so
// output is not stopped.
bool TxHeld(Kernel& k) {
  HostPortState& p = P(k);
  if (p.set.flow == HostFlow::kXonXoff) return p.tx_held;
  if (p.set.flow == HostFlow::kRtsCts) return !(k.cpu.In8(pb::kHostMcr) & pb::kMcrRts);
  return false;
}

// Whether a host byte arriving now has a place to go.
bool RxRoom(Kernel& k) {
  HostPortState& p = P(k);
  return p.data_mode ? p.dte_rx.count < kDteQueueSize - 1 : p.cmd_rx.count < kCmdRingSize - 1;
}

// A byte the host wrote that nothing takes stays in the UART; its interrupt is switched off
// until there is room again.
void Park(Kernel& k, bool park) {
  // rx_parked mirrors the interrupt enable bit, so the register is touched only on a change.
  HostPortState& p = P(k);
  if (p.rx_parked == park) return;
  p.rx_parked = park;
  uint8_t en = k.cpu.In8(pb::kHostIrqEnable);
  k.cpu.Out8(pb::kHostIrqEnable, static_cast<uint8_t>(park ? en & ~pb::kStatusHostWrote : en | pb::kStatusHostWrote));
}

// Called after bytes are taken from a receive ring or the ring is cleared. Without it a parked
// byte would stay in the UART with its interrupt off.
void Unpark(Kernel& k) {
  if (P(k).rx_parked && RxRoom(k)) Park(k, false);
}

// Moves bytes toward the host while its FIFO has room: a flow character first, then the
// ring of the current mode.
void TxPump(Kernel& k) {
  HostPortState& p = P(k);
  Masked masked(k);
  // The register holds a flag beside the count of free places; the flag must go or the loop would
  // send too many bytes.
  uint8_t room = k.cpu.In8(pb::kHostTxRoom) & ~pb::kTxRoomEmpty;
  while (room) {
    uint8_t b;
    // The flow character goes ahead of the break and hold checks, so the host can be stopped or
    // released even while its own data is held.
    if (p.flow_char) {
      b = p.flow_char;
      p.flow_char = 0;
    } else if (!p.data_mode) {
      if (!p.cmd_tx.count) return;
      b = p.cmd_tx.Get();
    } else {
      if (p.brk_state == 2) return;
      // Position 0 means that the data queued before the break has gone. With 3 bytes queued at
      // the request, the position falls 3, 2, 1, 0 and the break then starts, ahead of bytes
      // queued later.
      if (p.brk_state == 1 && p.brk_position == 0) {
        p.brk_state = 2;  // its length counts down in DteTick
        return;
      }
      if (!p.dte_tx.count || TxHeld(k)) return;
      b = p.dte_tx.Get();
      if (p.brk_state == 1) --p.brk_position;
    }
    k.cpu.Out8(pb::kHostData, b);
    --room;
  }
}

// There is one slot for a flow character, so a newer one replaces one not yet sent and the host
// gets the latest state. With no flow control only rx_held changes.
void HoldHost(Kernel& k, bool hold) {
  HostPortState& p = P(k);
  p.rx_held = hold;
  switch (p.set.flow) {
    case HostFlow::kXonXoff:
      p.flow_char = hold ? p.set.host_xoff : p.set.host_xon;
      TxPump(k);
      break;
    case HostFlow::kCtsOnly:
    case HostFlow::kRtsCts: HostMsrSet(k, hold ? 0 : 1, pb::kMsrCts); break;
    case HostFlow::kNone: break;
  }
}

void EscapeReset(HostPortState& p) {
  p.silence = false;
  p.pluses = 0;
}

// The host-byte side of escape detection.
void EscapeByte(Kernel& k, uint8_t b) {
  // Read before the guard time is reloaded, since the reload wipes out whether it had run out.
  HostPortState& p = P(k);
  bool expired = p.guard_left == 0;
  p.guard_left = p.set.guard;
  p.guard_tick = false;
  if (b != p.set.escape_char) {
    EscapeReset(p);
    return;
  }
  if (p.set.guard == 0) {  // no timing: three in a row
    if (++p.pluses == 3) {
      k.modem.escape_seen = 1;
      p.pluses = 0;
    }
    return;
  }
  // The first escape character needs the silence noted by DteTick, and a fourth cancels the
  // sequence. Three of them only set pluses to 3; the escape itself is reported by DteTick once
  // the guard time passes again with no further byte.
  if (!p.silence || p.pluses >= 3 || (p.pluses && expired)) {
    EscapeReset(p);
    return;
  }
  ++p.pluses;
}

void DataByte(Kernel& k, uint8_t b) {
  HostPortState& p = P(k);
  if (p.set.flow == HostFlow::kXonXoff) {
    // Compared on seven bits, so a parity bit does not hide a flow character: with XOFF set to
    // 13h, 93h matches too. Characters that are not passed through return before EscapeByte and
    // leave the guard time alone.
    uint8_t c = b & 0x7F;
    if (c == (p.set.host_xoff & 0x7F) || c == (p.set.host_xon & 0x7F)) {
      p.tx_held = c == (p.set.host_xoff & 0x7F);
      if (!p.tx_held) TxPump(k);
      if (!p.set.pass_through) return;
    }
  }
  // Escape characters are queued like other data, because the sequence is not known to be complete
  // until the silence after it.
  EscapeByte(k, b);
  p.dte_rx.Put(b);
  if (!p.rx_held && p.dte_rx.count >= DteHighWater(k)) HoldHost(k, true);
}

void HostIrqHandler(Kernel& k, FarPtr previous, Regs& r) {
  uint16_t status = k.cpu.In16(pb::kHostStatus);
  // Only events that are both pending and enabled count, so a parked host byte does not bring the
  // handler back to it.
  uint8_t events = static_cast<uint8_t>(status & k.cpu.In8(pb::kHostIrqEnable) & 0x0F);
  if (!events) {
    k.cpu.Chain(previous, r);  // block transfers and requests: the kernel's and the monitor's
    return;
  }
  Regs saved = r;
  // Host bytes are handled before the transmit side, so an XOFF just received already stops the
  // data that TxPump would send next.
  if (events & pb::kStatusHostWrote) DteRxInterrupt(k);
  if (events & pb::kStatusHostRead) DteTxInterrupt(k);
  if (events & pb::kStatusLcr) HostLcrState(k);
  if (events & pb::kStatusMcr) HostMcrState(k);
  r = saved;
  k.cpu.Out16(pb::kRegEoi, 0x8000);
}

void ApplySettings(Kernel& k, uint8_t speed, uint8_t space, uint8_t mark, uint8_t parity,
                   uint8_t flow, uint8_t host_xon, uint8_t host_xoff, uint8_t flow_class,
                   uint8_t line_xon, uint8_t line_xoff, uint8_t pass_through, uint8_t escape,
                   uint8_t guard) {
  HostPortState& p = P(k);
  HostFlow was = p.set.flow;
  // The threshold is not among the arguments; it is carried over so that DtePortSetup leaves the
  // water marks alone.
  uint16_t threshold = p.set.threshold;
  p.set = DteSettings{speed, space, mark, parity, static_cast<HostFlow>(flow & 3), host_xon, host_xoff,
                      flow_class, line_xon, line_xoff, pass_through, escape, guard, threshold};
  // A hold made with the old kind of flow control means nothing under the new one. An old XOFF is
  // forgotten, CTS is raised, and a host that must still wait is told again in the new way.
  if (was != p.set.flow) {
    p.tx_held = false;
    HostMsrSet(k, 1, pb::kMsrCts);  // a new kind of flow control starts with the host free
    if (p.rx_held) HoldHost(k, true);
  }
}

}  // namespace

void HostPortInit(Kernel& k) {
  HostPortState& p = P(k);
  p = HostPortState{};
  HostIrqHook(k);
  HostMsrSet(k, 1, pb::kMsrCts);
  // As HostPortIrqEnable, but start-up enables processor interrupts only at its end.
  k.cpu.Out8(pb::kHostIrqEnable, static_cast<uint8_t>(k.cpu.In8(pb::kHostIrqEnable) | kIrqPortEvents));
}

// Reading the old vector and setting the new one is masked as one step. The old handler is kept
// because events not meant for this port are chained to it.
void HostIrqHook(Kernel& k) {
  Masked masked(k);
  FarPtr previous = k.cpu.Vector(pb::kVecInt0);
  k.cpu.SetVector(pb::kVecInt0, k.cpu.AllocThunk(k.thunks, [&k, previous](Regs& r) {
    HostIrqHandler(k, previous, r);
  }, "host port"));
}

void HostPortIrqEnable(Kernel& k) {
  k.cpu.Out8(pb::kHostIrqEnable, static_cast<uint8_t>(k.cpu.In8(pb::kHostIrqEnable) | kIrqPortEvents));
  // Cleared together with setting the enable bits, so flag and register agree. If the ring is
  // still full, the next interrupt parks the byte again.
  P(k).rx_parked = false;
  k.cpu.Sti();
}

void HostPortCommandMode(Kernel& k) {
  Masked masked(k);
  P(k).data_mode = false;
  // Room is now judged by the other ring, so a byte parked for a full data queue can come in as a
  // command byte.
  Park(k, !RxRoom(k));
  TxPump(k);
}

void HostPortDataMode(Kernel& k) {
  Masked masked(k);
  P(k).data_mode = true;
  Park(k, !RxRoom(k));
  TxPump(k);
}

void HostPortNoOp1(Kernel&) {}
void HostPortNoOp2(Kernel&) {}
void HostPortNoOp3(Kernel&, uint8_t) {}

uint16_t CmdRxCount(Kernel& k) { return P(k).cmd_rx.count; }

// Returns 0 for an empty ring, which looks the same as a received NUL, so check CmdRxCount first.
uint8_t CmdRxGet(Kernel& k) {
  Masked masked(k);
  HostPortState& p = P(k);
  if (!p.cmd_rx.count) return 0;
  uint8_t b = p.cmd_rx.Get();
  Unpark(k);
  return b;
}

void CmdRxFlush(Kernel& k) {
  Masked masked(k);
  P(k).cmd_rx.Clear();
  Unpark(k);
}

void CmdRxDiscard(Kernel& k) { CmdRxFlush(k); }

void CmdTxPut(Kernel& k, uint8_t b) {
  {
    Masked masked(k);
    HostPortState& p = P(k);
    // A byte that finds the ring full is dropped without notice; CmdTxFree tells beforehand.
    if (p.cmd_tx.count >= kCmdRingSize - 1) return;
    p.cmd_tx.Put(b);
  }
  TxPump(k);
}

uint16_t CmdTxCount(Kernel& k) { return P(k).cmd_tx.count; }
uint16_t CmdTxFree(Kernel& k) { return static_cast<uint16_t>(kCmdRingSize - 1 - P(k).cmd_tx.count); }

// An empty ring is not enough: the last bytes may still wait in the UART for the host.
bool CmdTxEmpty(Kernel& k) {
  return P(k).cmd_tx.count == 0 && (k.cpu.In8(pb::kHostTxRoom) & pb::kTxRoomEmpty);
}

void CmdTxFlush(Kernel& k) {
  Masked masked(k);
  P(k).cmd_tx.Clear();
}

void DtePortOpen(Kernel& k, uint8_t speed, uint8_t space, uint8_t mark, uint8_t parity,
                 uint8_t flow, uint8_t host_xon, uint8_t host_xoff, uint8_t flow_class,
                 uint8_t line_xon, uint8_t line_xoff, uint8_t pass_through, uint8_t escape,
                 uint8_t guard, uint8_t threshold) {
  Masked masked(k);
  HostPortState& p = P(k);
  ApplySettings(k, speed, space, mark, parity, flow, host_xon, host_xoff, flow_class, line_xon,
                line_xoff, pass_through, escape, guard);
  // 255 selects 512; other values are used as they are but at least 2, so 0 gives 2.
  p.set.threshold = threshold == 255 ? kThresholdHalf : std::max<uint16_t>(threshold, kThresholdMin);
  p.dte_rx.Clear();
  p.dte_tx.Clear();
  p.brk_state = 0;
  p.tx_held = false;
  if (p.rx_held) HoldHost(k, false);
  // The guard time runs from the opening: silence after it counts before a first escape.
  p.guard_left = p.set.guard;
  p.guard_tick = false;
  EscapeReset(p);
  k.modem.escape_seen = 0;
  Unpark(k);
}

void DtePortSetup(Kernel& k, uint8_t speed, uint8_t space, uint8_t mark, uint8_t parity,
                  uint8_t flow, uint8_t host_xon, uint8_t host_xoff, uint8_t flow_class,
                  uint8_t line_xon, uint8_t line_xoff, uint8_t pass_through, uint8_t escape,
                  uint8_t guard) {
  Masked masked(k);
  ApplySettings(k, speed, space, mark, parity, flow, host_xon, host_xoff, flow_class, line_xon,
                line_xoff, pass_through, escape, guard);
}

// The threshold is the number of places left for bytes the host sends before it reacts to the
// hold. The low mark is half the high one, so the hold does not flip with every byte read.
uint16_t DteHighWater(const Kernel& k) {
  return static_cast<uint16_t>(kDteQueueSize - 1 - k.data.port.set.threshold);
}
uint16_t DteLowWater(const Kernel& k) { return static_cast<uint16_t>(DteHighWater(k) / 2); }

void DteTick(Kernel& k) {
  HostPortState& p = P(k);
  // The guard time counts in steps of 20 ms, every second tick.
  p.guard_tick = !p.guard_tick;
  // EscapeByte clears guard_tick, so the first tick after a byte already counts. A guard of 50
  // therefore runs out on tick 99, just under a second. If three escape characters are waiting
  // then, the escape is complete; otherwise this silence may open a new sequence.
  if (p.guard_tick && p.guard_left && --p.guard_left == 0 && p.set.guard) {
    if (p.pluses == 3 && p.silence) {
      k.modem.escape_seen = 1;
      EscapeReset(p);
    } else {
      p.pluses = 0;
      p.silence = true;
    }
  }
  if (p.brk_state == 2 && p.brk_left && --p.brk_left == 0) {
    p.brk_state = 0;
    ++p.breaks_sent;
  }
  if (p.flow_char || (p.data_mode ? p.dte_tx.count : p.cmd_tx.count)) TxPump(k);
}

// Kind 1 throws away both queues and breaks at once, kind 2 breaks at once and keeps them, and
// kind 3 lets the data queued so far go first. A request while another break waits or runs is
// ignored.
void DteBreakSignal(Kernel& k, uint8_t kind, uint8_t length) {
  if (kind < 1 || kind > 3) return;
  Masked masked(k);
  HostPortState& p = P(k);
  if (p.brk_state) return;
  p.brk_left = length ? length : kBreakDefault;
  if (kind == 1) {
    p.dte_rx.Clear();
    p.dte_tx.Clear();
    Unpark(k);
  }
  if (kind == 3 && p.dte_tx.count) {
    p.brk_state = 1;
    p.brk_position = p.dte_tx.count;
  } else {
    p.brk_state = 2;
  }
}

void DteRxFlush(Kernel& k) {
  Masked masked(k);
  HostPortState& p = P(k);
  p.dte_rx.Clear();
  EscapeReset(p);
  if (p.rx_held) HoldHost(k, false);
  Unpark(k);
}

uint16_t DteRxCount(Kernel& k) { return P(k).dte_rx.count; }

uint8_t DteRxGet(Kernel& k) {
  Masked masked(k);
  HostPortState& p = P(k);
  if (!p.dte_rx.count) return 0;
  uint8_t b = p.dte_rx.Get();
  if (p.rx_held && p.dte_rx.count <= DteLowWater(k)) HoldHost(k, false);
  Unpark(k);
  return b;
}

void DteTxFlush(Kernel& k) {
  Masked masked(k);
  HostPortState& p = P(k);
  p.dte_tx.Clear();
  // A waiting break is dropped with the bytes it was counted against; one already running goes on
  // to its end.
  if (p.brk_state == 1) p.brk_state = 0;
}

uint16_t DteTxFree(Kernel& k) { return static_cast<uint16_t>(kDteQueueSize - 1 - P(k).dte_tx.count); }

void DteTxPut(Kernel& k, uint8_t b) {
  {
    Masked masked(k);
    HostPortState& p = P(k);
    if (p.dte_tx.count >= kDteQueueSize - 1) return;
    p.dte_tx.Put(b);
  }
  TxPump(k);
}

void DteRxInterrupt(Kernel& k) {
  HostPortState& p = P(k);
  // Checked before the data register is read, because a byte once read would have nowhere to go.
  if (!RxRoom(k)) {
    Park(k, true);
    return;
  }
  uint8_t b = k.cpu.In8(pb::kHostData);
  if (p.data_mode) DataByte(k, b);
  else p.cmd_rx.Put(b);
}

void DteTxInterrupt(Kernel& k) { TxPump(k); }

void HostLcrState(Kernel& k) { P(k).lcr = k.cpu.In8(pb::kHostLcr); }

void HostMcrState(Kernel& k) {
  P(k).mcr = k.cpu.In8(pb::kHostMcr);
  TxPump(k);  // RTS may be back
}

// Divisor 12 gives code 2, and 5, which is not in the table, gives 12. An option of 30h or more
// gives 13 whatever the divisor.
uint8_t HostPortSpeed(Kernel& k) {
  uint16_t divisor = k.cpu.In16(pb::kHostDivisor);
  if (divisor == 1 || (P(k).option >> 4) >= (kOptionTop >> 4)) return kSpeedTop;
  // Divisor 0 cannot be programmed into a UART's latch as a speed; the table's empty
  // places never match it.
  for (uint8_t i = 0; i < 12; ++i)
    if (kSpeedDivisors[i] && kSpeedDivisors[i] == divisor) return i;
  return kSpeedUnknown;
}

uint8_t HostMcrTest(Kernel& k, uint8_t bits) { return (k.cpu.In8(pb::kHostMcr) & bits) ? 1 : 0; }

void HostMsrSet(Kernel& k, uint8_t on, uint8_t bits) {
  // HoldHost changes CTS from the interrupt as well, so the read and write back must not be split.
  Masked masked(k);
  uint8_t v = k.cpu.In8(pb::kHostMsr);
  k.cpu.Out8(pb::kHostMsr, static_cast<uint8_t>(on ? v | bits : v & ~bits));
}

// The top bit switches and the low seven name the relay: relay 3 is 83h for on and 03h for off.
void RelayOn(Kernel& k, uint8_t n) { k.cpu.Out8(pb::kRelayLatch, static_cast<uint8_t>(0x80 | n)); }
void RelayOff(Kernel& k, uint8_t n) { k.cpu.Out8(pb::kRelayLatch, static_cast<uint8_t>(n & 0x7F)); }

void EventLogPut(Kernel& k, uint8_t b) {
  HostPortState& p = P(k);
  // The top two bits are the class, and a repeat is judged within its class. 41h, 81h, 41h logs
  // two bytes, while 41h, 42h, 41h logs all three.
  uint8_t cls = b >> 6;
  if (!(p.log_classes & (1 << cls)) || p.log_last[cls] == b) return;
  p.log_last[cls] = b;
  p.log[p.log_write++] = b;
}

void DelayMillisecond(Kernel& k) { KernelDelay(k, kDelayMsUnits); }

}  // namespace firmware::kernel
