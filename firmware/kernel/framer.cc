/*
 * Moves data between memory buffers and the pump's registers in the data modes: MNP byte frames,
 * HDLC frames for MNP or LAPM, and unframed characters. FramerIrq takes one pump interrupt and
 * passes it by mode to a receive, transmit or status routine, which advances the shared
 * FramerState by an octet or a few. Finished frames go to the protocol engine, which returns the
 * next buffer or frame to use. DataModeSelect starts a mode and FramerStop ends it, both masked
 * because the interrupt uses the same state. A block end found while receiving or ticking is only
 * noted, and FramerEndReport delivers it later.
 */
#include "firmware/kernel/framer.h"

#include "firmware/kernel/host_port.h"
#include "firmware/kernel/kernel_services.h"
#include "platform/board/board.h"

namespace firmware::kernel {

namespace pb = platform::board;
namespace dm = datamodem;

namespace {
constexpr uint16_t kRam241 = 0x241, kRam243 = 0x243, kRam245 = 0x245, kRam27C = 0x27C, kRam39 = 0x39;
constexpr platform::VirtualTime kSpinStep = 50 * platform::kMicrosecond;
constexpr platform::VirtualTime kSpinLimit = 100 * platform::kMillisecond;
constexpr platform::VirtualTime k2ms = 2 * platform::kMillisecond, k4ms = 4 * platform::kMillisecond;
// The state FramerTxChar leaves after packing SYN (16h) at phase 0: the start bit and low seven
// data bits make 2Ch, the top data bit, stop bit and idle ones make FEh, and the phase becomes 8.
// FramerSendFrame loads these values directly.
constexpr uint8_t kSynPacked = 0x2C, kSynPending = 0xFE, kSynPhase = 8;
constexpr uint8_t kDmaStop = 4;
constexpr uint8_t kDrainMax = 16;

FramerState& F(Kernel& k) { return k.data.framer; }

// Pump RAM, the framers' way: interrupts masked, the status interrupt held off meanwhile.
void RamGo(Kernel& k, uint16_t addr, bool write) {
  // The address is split: 241h puts 41h in the address register and 2h in the low bits of the
  // control register, whose go bit starts the access and so is written last.
  FramerRegSet(k, pb::kPrRamAddr, static_cast<uint8_t>(addr));
  FramerRegSet(k, pb::kPrRamCtl, static_cast<uint8_t>(((addr >> 8) & 0x0F) | (write ? pb::kRamWrite : 0) | pb::kRamGo));
  // The go bit drops when the pump has finished. After 100 polls the wait gives up without telling
  // the caller.
  for (int i = 0; i < 100 && (FramerReg(k, pb::kPrRamCtl) & pb::kRamGo); ++i) k.cpu.Yield();
}

uint16_t RamRead(Kernel& k, uint16_t addr) {
  RamGo(k, addr, false);
  return static_cast<uint16_t>(FramerReg(k, pb::kPrRamLo) | (FramerReg(k, pb::kPrRamHi) << 8));
}

// The data registers must be filled before RamGo starts the write.
void RamWrite(Kernel& k, uint16_t addr, uint16_t v) {
  FramerRegSet(k, pb::kPrRamHi, static_cast<uint8_t>(v >> 8));
  FramerRegSet(k, pb::kPrRamLo, static_cast<uint8_t>(v));
  RamGo(k, addr, true);
}

// Read, change and write back under one mask, so that no interrupt handler uses the RAM registers
// in between. The status interrupt is still disabled on return; a caller that needs it enables it
// after its last RAM access, as DataModeSelect does.
void RamAndOr(Kernel& k, uint16_t addr, uint16_t and_mask, uint16_t or_mask) {
  Masked masked(k);
  FramerRegAnd(k, pb::kPrHandshake, static_cast<uint8_t>(~pb::kHsStatusEnable));
  RamWrite(k, addr, static_cast<uint16_t>((RamRead(k, addr) & and_mask) | or_mask));
  FramerRegAnd(k, pb::kPrHandshake, static_cast<uint8_t>(~pb::kHsRamDone));
}

void DmaStop(Kernel& k) {
  for (uint16_t ch = 0; ch < 2; ++ch) k.cpu.Out16(static_cast<uint16_t>(pb::kRegDmaBase + 0x10 * ch + 0x0A), kDmaStop);
}

bool Sync(const FramerState& f) { return f.mode == FramerMode::kMnpSync || f.mode == FramerMode::kLapm; }
uint16_t DataAt(const FramerState& f) { return f.mode == FramerMode::kLapm ? kLapmData : kMnpData; }
uint16_t RxLimit(const FramerState& f) { return f.mode == FramerMode::kLapm ? kLapmRxLimit : kMnpRxLimit; }

// The HDLC step of the stop and of normal-mode entry.
void HdlcOff(Kernel& k) {
  FramerRegAnd(k, pb::kPrFraming, static_cast<uint8_t>(~pb::kFrHdlc));
  FramerSpin(k, k2ms);
  RamAndOr(k, kRam39, 0xFF00, 0);
}

// Receive side to a fresh buffer (or none).
void RxReset(Kernel& k) {
  FramerState& f = F(k);
  f.rx_count = 0;
  f.overflow = false;
  f.byte_seen = false;
  f.rx_crc = 0;
  f.rx_state = 0;
  // Without a buffer the write pointer stays stale, so receivers test rx_buffer before they store
  // anything.
  if (!f.rx_buffer) return;
  if (f.mode == FramerMode::kLapm) {
    k.mem.Write16(f.rx_buffer + kFrameLength, 0);
    k.mem.Write8(f.rx_buffer + kLapmStatus, 0);
  } else {
    k.mem.Write8(f.rx_buffer + kMnpStatus, 0);
    k.mem.Write16(f.rx_buffer + kFrameLength, 0);
  }
  f.rx_write = f.rx_buffer + DataAt(f);
  // Only the synchronous modes arm this; SyncReceive uses it to drop a 7Eh that comes first after
  // a reset.
  f.after_reset = Sync(f);
}

// Stores one received octet; past the limit it is dropped and the frame is bad. `extra`
// is the room the framer needs beyond the frame itself (check octets, or the ETX).
void RxStore(Kernel& k, uint8_t b, uint16_t extra) {
  FramerState& f = F(k);
  // rx_count includes the extra octets, so whoever closes the frame subtracts them again: two
  // check octets in SyncStatus, one ETX in ByteFrameDone.
  if (f.rx_count >= RxLimit(f) + extra) {
    f.overflow = true;
    return;
  }
  k.mem.Write8(f.rx_write++, b);
  ++f.rx_count;
}

// Returns to normal mode and leaves the reason for FramerEndReport. It is stored plus one because
// zero means nothing to report: reason 0 (time) is kept as 1, reason 1 (terminator) as 2, reason 2
// (full fixed block) as 3.
void BlockEnd(Kernel& k, uint8_t reason) {
  NormalEnter(k);
  F(k).end_report = static_cast<uint8_t>(reason + 1);
}

// --- MNP byte framer

void ByteTransmit(Kernel& k) {
  // Sends one character per call, with the states running 1, 2, 3, 5, 7, 6, 8 and a detour to 4
  // after a DLE in the data. The data A DLE B goes out as SYN DLE STX A DLE DLE B DLE ETX, then
  // the CRC low and high octets; the CRC covers A, DLE, B and ETX.
  FramerState& f = F(k);
  // Has to come before the state switch: when this call only flushes packed bits, no character is
  // consumed and the state must not advance.
  if (FramerTxPendingOnly(k)) return;
  switch (f.tx_state) {
    case 0:
      if (f.tx_frame) {
        FramerTxChar(k, kSyn);
        f.tx_state = 1;
      } else {
        FramerTxIdle(k);
      }
      return;
    case 1: FramerTxChar(k, kDle); f.tx_state = 2; return;
    case 2:
      FramerTxChar(k, kStx);
      k.mem.Write8(f.tx_frame + kMnpStatus, 0);
      f.tx_left = k.mem.Read16(f.tx_frame + kFrameLength);
      f.tx_next = f.tx_frame + kMnpData;
      f.tx_crc = 0;
      f.tx_state = 3;
      return;
    case 3:
      if (!f.tx_left) {
        FramerTxChar(k, kDle);
        f.tx_state = 5;
        return;
      }
      {
        uint8_t c = k.mem.Read8(f.tx_next++);
        --f.tx_left;
        f.tx_crc = MnpCrc(f.tx_crc, c);  // a doubled DLE counts once
        FramerTxChar(k, c);
        if (c == kDle) f.tx_state = 4;
      }
      return;
    case 4: FramerTxChar(k, kDle); f.tx_state = 3; return;
    case 5:
      FramerTxChar(k, kEtx);
      f.tx_crc = MnpCrc(f.tx_crc, kEtx);
      f.tx_state = 7;
      return;
    case 7: FramerTxChar(k, static_cast<uint8_t>(f.tx_crc)); f.tx_state = 6; return;
    case 6: FramerTxChar(k, static_cast<uint8_t>(f.tx_crc >> 8)); f.tx_state = 8; return;
    default:
      // State 8: the CRC is out, so the engine is asked for the next frame, whose SYN follows with
      // no idle between. With none waiting, state 0 idles until FramerSendFrame supplies one.
      f.tx_frame = dm::MnpTxFrameNext(k.modem);
      if (f.tx_frame) {
        FramerTxChar(k, kSyn);
        f.tx_state = 1;
      } else {
        f.tx_state = 0;
        FramerTxIdle(k);
      }
      return;
  }
}

void ByteFrameDone(Kernel& k) {
  FramerState& f = F(k);
  if (f.detecting) DetectMnpFrame(k);
  // The ETX was stored and counted with the data but is not part of the length: three data octets
  // give a count of 4 and a length of 3.
  k.mem.Write16(f.rx_buffer + kFrameLength, static_cast<uint16_t>(f.rx_count - 1));
  // Running the CRC over its own two octets, low one first, brings it to zero for an intact frame,
  // so no received value has to be kept for comparison.
  k.mem.Write8(f.rx_buffer + kMnpStatus, (f.rx_crc != 0 || f.overflow) ? 1 : 0);
  f.rx_buffer = dm::MnpRxFrameDone(k.modem);
  RxReset(k);
}

// The character that broke the pattern may itself be the SYN of a new frame, so it is looked at
// again instead of being dropped.
void ByteHunt(FramerState& f, uint8_t c) { f.rx_state = c == kSyn ? 1 : 0; }

// Break starts and ends carry no character and are ignored here; kSoftCharNul stands for two
// characters, the given one and a NUL.
void ByteSoftSink(Kernel& k, uint8_t result, uint8_t ch) {
  if (result == kSoftChar) ByteFramerChar(k, ch);
  if (result == kSoftCharNul) {
    ByteFramerChar(k, ch);
    ByteFramerChar(k, 0);
  }
}

void ByteReceive(Kernel& k, uint8_t irq) {
  PumpRxDrain(k, irq, [&k](uint8_t b) {
    if (SoftAsync(k)) SoftRxByte(k, b, ByteSoftSink);
    else ByteFramerChar(k, b);
  });
}

void ByteStatus(Kernel& k, uint8_t s, uint8_t s2) {
  // A line error abandons the frame in progress. The buffer is kept, and RxReset rewinds it at the
  // next STX.
  if ((s2 & pb::kStBreak) || (s & (pb::kStOverflow | pb::kStAbort | pb::kStBadFcs))) F(k).rx_state = 0;
}

// --- synchronous framers

void SyncStart(Kernel& k, uint32_t frame) {
  FramerState& f = F(k);
  f.tx_frame = frame;
  f.eof_pending = false;
  if (!frame) {
    f.tx_idle = true;
    return;
  }
  if (f.mode == FramerMode::kMnpSync) k.mem.Write8(frame + kMnpStatus, 0);
  uint16_t len = k.mem.Read16(frame + kFrameLength);
  // The first octet is written here to get the transmitter going, so tx_left counts the rest: a
  // length of 3 leaves 2 for SyncTransmit, and the interrupt after those marks the end of the
  // frame.
  f.tx_left = len ? static_cast<uint16_t>(len - 1) : 0;
  f.tx_next = frame + DataAt(f);
  FramerRegSet(k, pb::kPrTxData, k.mem.Read8(f.tx_next++));
  FramerRegOr(k, pb::kPrIrq, pb::kIrqTxEnable);
  f.tx_idle = false;
  // Forgets the old status, so that a bit left from the previous frame is not taken for a falling
  // edge that ends this one.
  f.last_status = 0;
}

uint32_t SyncTxNext(Kernel& k) {
  return F(k).mode == FramerMode::kLapm ? dm::LapmTxFrameNext(k.modem) : dm::MnpTxFrameNext(k.modem);
}

void SyncTransmit(Kernel& k) {
  FramerState& f = F(k);
  if (f.tx_frame && f.tx_left) {
    FramerRegSet(k, pb::kPrTxData, k.mem.Read8(f.tx_next++));
    --f.tx_left;
    return;
  }
  // Running out of octets does not start the next frame. The transmit interrupt goes off, and
  // SyncStatus fetches the next frame once the pump reports this one finished.
  if (f.tx_frame) f.eof_pending = true;
  FramerRegAnd(k, pb::kPrIrq, static_cast<uint8_t>(~pb::kIrqTxEnable));
  f.tx_idle = true;
}

void SyncReceive(Kernel& k) {
  FramerState& f = F(k);
  uint8_t b = FramerReg(k, pb::kPrRxData);
  bool first = f.after_reset;
  f.after_reset = false;
  if (first && b == 0x7E) return;  // a flag the pump lets through after a reset
  if (!f.rx_buffer) return;
  RxStore(k, b, 2);
  f.byte_seen = true;
}

void SyncStatus(Kernel& k, uint8_t s) {
  FramerState& f = F(k);
  uint8_t prev = f.last_status;
  f.last_status = s;
  // Either the frame-done bit or bit 2 of the status going from one to zero counts as the end.
  // Clearing eof_pending first keeps one frame from being finished twice.
  if (f.eof_pending && ((s & pb::kStTxFrameDone) || ((prev & 0x04) && !(s & 0x04)))) {
    f.eof_pending = false;
    SyncStart(k, SyncTxNext(k));
  }
  if (s & pb::kStAbort) RxReset(k);
  if (s & pb::kStOverflow) f.overflow = true;
  if (f.byte_seen && (s & pb::kStFrameEnd)) {
    bool bad = (s & pb::kStBadFcs) || f.overflow;
    f.overflow = false;
    // The two check octets were stored with the frame: 7 received give a length of 5. With 2 or
    // fewer nothing is handed over and the same buffer is used again.
    int len = f.rx_count - 2;
    if (len > 0 && f.rx_buffer) {
      k.mem.Write16(f.rx_buffer + kFrameLength, static_cast<uint16_t>(len));
      if (f.mode == FramerMode::kLapm) k.mem.Write8(f.rx_buffer + kLapmStatus, bad ? 1 : 0);
      else k.mem.Write8(f.rx_buffer + kMnpStatus, bad ? 1 : 0);
      f.rx_buffer = f.mode == FramerMode::kLapm ? dm::LapmRxFrameDone(k.modem) : dm::MnpRxFrameDone(k.modem);
    }
    RxReset(k);
  }
}

// --- the pump interrupt

bool SupervisorPasses(const Kernel& k) {
  for (uint8_t s : dm::kPumpDataStates)
    if (k.modem.pump_supervisor_state == s) return true;
  return false;
}

void ReceiveDispatch(Kernel& k, uint8_t irq) {
  FramerState& f = F(k);
  // Outside the supervisor's data states the octets are read and thrown away, at most kDrainMax
  // per interrupt, so that the loop ends even if the pump keeps reporting more.
  if (!SupervisorPasses(k)) {
    for (uint8_t n = 0; n < kDrainMax; ++n) {
      FramerReg(k, pb::kPrRxData);
      if (!(irq & pb::kIrqMore)) break;
      irq = FramerReg(k, pb::kPrIrq);
    }
    return;
  }
  if (Sync(f)) SyncReceive(k);
  else if (f.detecting) DetectReceive(k, irq);
  else if (f.mode == FramerMode::kNormal) NormalReceive(k, irq);
  else ByteReceive(k, irq);
}

// Detection is tested ahead of the asynchronous modes and so takes over from them while it runs.
// With no mode set, FFh keeps the line at ones.
void TransmitDispatch(Kernel& k) {
  FramerState& f = F(k);
  if (Sync(f)) SyncTransmit(k);
  else if (f.detecting) DetectTransmit(k);
  else if (f.mode == FramerMode::kNormal) NormalTransmit(k);
  else if (f.mode == FramerMode::kMnpByte) ByteTransmit(k);
  else FramerRegSet(k, pb::kPrTxData, 0xFF);
}

void StatusDispatch(Kernel& k, uint8_t s, uint8_t s2) {
  FramerState& f = F(k);
  if (Sync(f)) SyncStatus(k, s);
  else if (f.detecting) DetectStatus(k);
  else if (f.mode == FramerMode::kNormal) NormalStatus(k, s, s2);
  else ByteStatus(k, s, s2);
}

void FramerIrq(Kernel& k, Regs& r) {
  FramerState& f = F(k);
  if (f.mode == FramerMode::kNone && !f.detecting && f.fax_handler != platform::FarPtr{}) {
    k.cpu.Chain(f.fax_handler, r);  // no data mode: the fax path's service of the pump
    return;
  }
  // One cause is served per interrupt, receive first, then transmit; handshake and status wait for
  // an interrupt that shows neither. Chaining to the fax handler above skips this path's
  // end-of-interrupt write.
  uint8_t irq = FramerReg(k, pb::kPrIrq);
  if (irq & pb::kIrqRx) {
    ReceiveDispatch(k, irq);
  } else if (irq & pb::kIrqTx) {
    TransmitDispatch(k);
  } else {
    if (FramerReg(k, pb::kPrHandshake) & pb::kHsStatus) {
      uint8_t s = FramerReg(k, pb::kPrStatus);
      uint8_t s2 = FramerReg(k, pb::kPrStatus);
      FramerReg(k, pb::kPrStatus);
      FramerRegAnd(k, pb::kPrHandshake, static_cast<uint8_t>(~pb::kHsRamDone));
      StatusDispatch(k, s, s2);
    }
    if (FramerReg(k, pb::kPrHandshake) & pb::kHsDone)
      FramerRegAnd(k, pb::kPrHandshake, static_cast<uint8_t>(~pb::kHsGo));
  }
  k.cpu.Out16(pb::kRegEoi, 0x8000);
}

// The pump's start for the byte framer and normal mode, up to the receive interrupt.
void AsyncStart(Kernel& k, platform::VirtualTime settle) {
  FramerRegAnd(k, pb::kPrFraming, 0xF3);
  FramerRegOr(k, pb::kPrFraming, 0x03);
  FramerRegOr(k, pb::kPrControl, 0x40);
  if (!SoftAsync(k)) FramerRegOr(k, pb::kPrControl, pb::kCtlAsync);
  // The pump must have stopped before it is started again with the new framing bits, hence run
  // off, wait, settle, run on. Under software framing kCtlAsync is not set, because start and stop
  // bits are then made here.
  FramerRegAnd(k, pb::kPrControl, static_cast<uint8_t>(~pb::kCtlRun));
  FramerSpinUntilIdle(k, false);
  FramerSpin(k, settle);
  FramerRegOr(k, pb::kPrControl, pb::kCtlRun);
}

// Resets the state for a mode change but carries over what was set up beforehand: the receive
// buffer, both interrupt handlers, the character format and the flow control options. A block end
// not yet reported is lost.
void ClearState(Kernel& k) {
  FramerState& f = F(k);
  uint32_t rx = f.rx_buffer;
  platform::FarPtr handler = f.irq_handler, fax = f.fax_handler;
  uint8_t format = f.format, pass = f.pass_flow, xx = f.xon_xoff;
  f = FramerState{};
  f.rx_buffer = rx;
  f.irq_handler = handler;
  f.fax_handler = fax;
  f.format = format;
  f.pass_flow = pass;
  f.xon_xoff = xx;
}

}  // namespace

// Processes the low bit first. From 0, the octet 01h gives C0C1h, sent as C1h then C0h; feeding
// those two back in gives 0, which is what ByteFrameDone tests.
uint16_t MnpCrc(uint16_t crc, uint8_t b) {
  crc ^= b;
  for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  return crc;
}

uint8_t FramerReg(Kernel& k, uint8_t r) { return k.cpu.In8(static_cast<uint16_t>(pb::kPumpBase + r)); }
void FramerRegSet(Kernel& k, uint8_t r, uint8_t v) { k.cpu.Out8(static_cast<uint16_t>(pb::kPumpBase + r), v); }
void FramerRegAnd(Kernel& k, uint8_t r, uint8_t mask) { FramerRegSet(k, r, static_cast<uint8_t>(FramerReg(k, r) & mask)); }
void FramerRegOr(Kernel& k, uint8_t r, uint8_t mask) { FramerRegSet(k, r, static_cast<uint8_t>(FramerReg(k, r) | mask)); }

void FramerSpin(Kernel& k, platform::VirtualTime t) {
  platform::VirtualTime until = k.cpu.Now() + t;
  while (k.cpu.Now() < until) k.cpu.Yield(kSpinStep);
}

// Waits until the pump's running bit equals the argument, so true waits for a start and false for
// a stop. After 100 ms it returns anyway, without saying so.
void FramerSpinUntilIdle(Kernel& k, bool running) {
  platform::VirtualTime until = k.cpu.Now() + kSpinLimit;
  while (((FramerReg(k, pb::kPrCarrier) & pb::kCarRunning) != 0) != running && k.cpu.Now() < until)
    k.cpu.Yield(kSpinStep);
}

bool SoftAsync(const Kernel& k) { return (k.data.framer.format >> 4) >= kSoftAsyncRate; }

void FramerTxChar(Kernel& k, uint8_t c) {
  if (!SoftAsync(k)) {
    FramerRegSet(k, pb::kPrTxData, c);
    return;
  }
  SoftAsyncState& s = F(k).soft;
  // A character takes ten bits, a zero start bit, eight data bits and a one, but the pump takes
  // octets. The phases run 0, 8, 6, 4, with 0, 2, 4 and 6 bits carried over, and the new character
  // goes in just above them. At phase 2 a whole octet is waiting, so four characters take five
  // octets.
  int shift = s.phase == 0 ? 1 : 11 - s.phase;
  uint32_t v = (0xFF00u | c) << shift;
  uint8_t out = static_cast<uint8_t>((v & 0xFF) | (s.pending & ((1u << (shift - 1)) - 1)));
  s.pending = static_cast<uint8_t>(v >> 8);
  s.phase = static_cast<uint8_t>((s.phase + 8) % 10);
  FramerRegSet(k, pb::kPrTxData, out);
}

// Sends the leftover bits, whose unused positions are already ones, and returns to phase 0. The
// next idle octet is then all ones, or all zeros when space is set. Under hardware framing nothing
// is written and the result is false.
bool FramerTxIdle(Kernel& k, bool space) {
  if (!SoftAsync(k)) return false;
  SoftAsyncState& s = F(k).soft;
  FramerRegSet(k, pb::kPrTxData, s.pending);
  s.phase = 0;
  s.pending = space ? 0x00 : 0xFF;
  return true;
}

// At phase 2 the pending octet is full and has no room for a new character. Callers must try this
// before FramerTxChar, which would otherwise lose the top bit of its character.
bool FramerTxPendingOnly(Kernel& k) {
  if (!SoftAsync(k) || F(k).soft.phase != 2) return false;
  FramerTxIdle(k);
  return true;
}

void SoftRxClear(Kernel& k) {
  SoftAsyncState& s = F(k).soft;
  s.bits = 0;
  s.ch = 0;
  s.space = false;
  s.extra = 0;
  s.in_break = false;
}

void SoftRxByte(Kernel& k, uint8_t byte, SoftSink sink) {
  // Without a valid carrier the octet is dropped along with any partial character, so noise cannot
  // become the start of the next one.
  if (!(FramerReg(k, pb::kPrCarrier) & pb::kCarValid)) {
    SoftRxClear(k);
    return;
  }
  SoftAsyncState& s = F(k).soft;
  // Bits arrive low bit first. A bits value of 0 waits for a start bit, 1 to 8 name the data bit
  // expected next, and 9 is the stop position.
  for (int i = 0; i < 8; ++i) {
    bool one = (byte >> i) & 1;
    if (s.in_break) {
      if (one) {
        s.in_break = false;
        sink(k, kSoftBreakEnd, 0);
      }
      continue;
    }
    if (s.space) {
      if (!one) {
        // Ten zeros have already passed when space is set: start, eight data bits and the stop
        // position. Fourteen more, 24 in all, make a break.
        if (++s.extra == 14) {
          s.space = false;
          s.in_break = true;
          sink(k, kSoftBreakStart, 0);
        }
        continue;
      }
      // The space ended: one NUL, or two when it held a second character's worth of zeros;
      // the zeros left over are the start and first data bits of the next character.
      s.space = false;
      // With 3 extra zeros, one NUL is delivered and they become the start bit and data bits 0 and
      // 1 of the next character; the one now in hand falls through and sets bit 2. With 12 extra,
      // two NULs are delivered and again 3 are left.
      uint8_t left = s.extra;
      if (s.extra >= 9) {
        sink(k, kSoftCharNul, 0);
        left = static_cast<uint8_t>(s.extra - 9);
      } else {
        sink(k, kSoftChar, 0);
      }
      s.ch = 0;
      s.bits = left ? left : 0;  // start bit plus (left - 1) zero data bits
      if (!left) continue;      // the one is idle line
    }
    if (s.bits == 0) {
      if (!one) {
        s.bits = 1;
        s.ch = 0;
      }
      continue;
    }
    if (s.bits <= 8) {
      if (one) s.ch = static_cast<uint8_t>(s.ch | (1 << (s.bits - 1)));
      ++s.bits;
      continue;
    }
    // the stop position
    if (one) {
      sink(k, kSoftChar, s.ch);
      s.bits = 0;
    } else if (s.ch) {
      sink(k, kSoftChar, s.ch);  // a framing error; the zero starts the next character
      s.bits = 1;
      s.ch = 0;
    } else {
      // A zero character with a zero stop bit may be a NUL or the start of a break, so nothing is
      // delivered until later bits decide.
      s.space = true;
      s.extra = 0;
      s.bits = 0;
    }
  }
}

void ByteFramerChar(Kernel& k, uint8_t c) {
  FramerState& f = F(k);
  NormalState& n = k.data.normal;
  // The block-end tests see raw characters before any framing. After BlockEnd the mode has
  // changed, so the frame states below must not run for this character.
  if (f.fixed) {
    if (n.rx.count < 512) n.rx.Put(c);
    if (n.rx.count >= kFixedBlock) {
      BlockEnd(k, 2);
      return;
    }
  }
  // States 4 and up are excluded, so a character after a DLE or a CRC octet equal to the
  // terminator does not end the block. In fixed mode the character is already in the ring and is
  // not put there twice.
  if (f.terminator_on && f.rx_state <= 3 && c == f.terminator) {
    if (!f.fixed && n.rx.count < 512) n.rx.Put(c);
    BlockEnd(k, 1);
    return;
  }
  switch (f.rx_state) {
    case 0: ByteHunt(f, c); return;
    case 1: f.rx_state = c == kDle ? 2 : c == kSyn ? 1 : 0; return;
    case 2:
      if (c != kStx) {
        // Without a buffer the frame is skipped and the hunt starts over, so states 3 and up
        // always have somewhere to store.
        ByteHunt(f, c);
      } else if (f.rx_buffer) {
        RxReset(k);
        f.rx_state = 3;
      } else {
        f.rx_state = 0;
      }
      return;
    case 3:
      if (c == kDle) {
        f.rx_state = 4;
        return;
      }
      RxStore(k, c, 1);
      f.rx_crc = MnpCrc(f.rx_crc, c);
      return;
    case 4:
      if (c == kDle || c == kEtx) {
        // The sender counts a doubled DLE once in its CRC; so does the receiver.
        RxStore(k, c, 1);
        f.rx_crc = MnpCrc(f.rx_crc, c);
        f.rx_state = c == kEtx ? 5 : 3;
      } else {
        ByteHunt(f, c);
      }
      return;
    case 5:
      f.rx_crc = MnpCrc(f.rx_crc, c);
      f.rx_state = 6;
      return;
    default:
      f.rx_crc = MnpCrc(f.rx_crc, c);
      ByteFrameDone(k);
      return;
  }
}

// Callers hold interrupts masked or run in the interrupt or tick. The waits inside take about 4
// ms, and up to 100 ms more if the pump is slow to stop.
void NormalEnter(Kernel& k) {
  FramerState& f = F(k);
  f.mode = FramerMode::kNormal;
  f.detecting = false;
  f.time_limit = 0;
  f.sub_count = 100;
  f.terminator_on = false;
  f.fixed = false;
  f.soft = SoftAsyncState{};
  NormalReset(k, true);
  FramerRegAnd(k, pb::kPrIrq, 0xDB);
  HdlcOff(k);
  AsyncStart(k, k2ms);
  FramerRegOr(k, pb::kPrIrq, pb::kIrqRxEnable);
  // Gives the transmitter an octet before its interrupt is enabled, so that later interrupts have
  // a finished octet to follow.
  FramerRegSet(k, pb::kPrTxData, 0xFF);
  FramerRegOr(k, pb::kPrIrq, pb::kIrqTxEnable);
}

void FramerInit(Kernel& k) {
  FramerState& f = F(k);
  f = FramerState{};
  k.data.normal = NormalState{};
  k.data.detect = DetectState{};
  // Must be read before FramerIrqInstall replaces the vector, or the chain in FramerIrq would lead
  // back to itself.
  f.fax_handler = k.cpu.Vector(pb::kVecInt1);
  f.irq_handler = k.cpu.AllocThunk(k.thunks, [&k](Regs& r) { FramerIrq(k, r); }, "data-mode pump");
  dm::KernelEntries& e = k.modem.kernel;
  e.framer_tick = [&k] { FramerTick(k); };
  e.dte_tick = [&k] { DteTick(k); };
  e.block_end_clear = [&k] { FramerRxEndSet(k, 0, 0, 0, 0); };
  e.detect_stop = [&k] { DetectPhaseControl(k, 0xFF, 0, 0); };
  e.detect_start = [&k](uint8_t role, uint8_t letter, uint16_t ticks) { DetectPhaseControl(k, role, letter, ticks); };
  FramerIrqInstall(k);
}

void FramerIrqInstall(Kernel& k) {
  Masked masked(k);
  if (k.cpu.Vector(pb::kVecInt1) != F(k).irq_handler) k.cpu.SetVector(pb::kVecInt1, F(k).irq_handler);
}

void DataModeSelect(Kernel& k, uint8_t mode) {
  Masked masked(k);
  // The receive buffer survives this, so one given before the mode is chosen is used; the RxReset
  // below lays it out for the new mode.
  ClearState(k);
  FramerState& f = F(k);
  bool sync = mode == kDataMnpSync || mode == kDataLapm;
  dm::EcSetSyncFraming(k.modem, sync ? 1 : 0);
  f.mode = mode == kDataMnpByte ? FramerMode::kMnpByte
           : mode == kDataMnpSync ? FramerMode::kMnpSync
           : mode == kDataLapm ? FramerMode::kLapm
                               : FramerMode::kNormal;
  FramerRegAnd(k, pb::kPrIrq, 0xDB);
  FramerRegAnd(k, pb::kPrHandshake, 0xEB);
  FramerRegAnd(k, pb::kPrControl, 0x7F);
  if (sync) {
    FramerRegOr(k, pb::kPrControl, 0x40);
    FramerRegOr(k, pb::kPrFraming, pb::kFrHdlc);
    RamAndOr(k, kRam241, 0xBFFF, 0);
    RamAndOr(k, kRam245, 0xFFFF, 0x3D00);
    FramerRegOr(k, pb::kPrIrq, pb::kIrqRxEnable);
    // Comes after the RAM changes because RamAndOr disables the status interrupt. The transmit
    // interrupt is left to SyncStart, which enables it with the first octet of a frame.
    FramerRegOr(k, pb::kPrHandshake, pb::kHsStatusEnable);
    RxReset(k);
    return;
  }
  bool byte = mode == kDataMnpByte;
  // Takes out the bits that only the synchronous set-up uses: 3D00h from that mode becomes 1800h,
  // the same bits that are set again after the start.
  RamAndOr(k, kRam245, 0xDAFF, 0);
  AsyncStart(k, byte ? k2ms : k4ms);
  RamAndOr(k, kRam245, 0xFFFF, 0x1800);
  RamAndOr(k, kRam241, 0xFFFF, 0x4000);
  FramerRegOr(k, pb::kPrIrq, pb::kIrqRxEnable);
  if (byte) FramerRegSet(k, pb::kPrTxData, 0xFF);
  FramerRegOr(k, pb::kPrIrq, pb::kIrqTxEnable);
  FramerRegOr(k, pb::kPrHandshake, pb::kHsStatusEnable);
  if (byte) RxReset(k);
  DmaStop(k);
  if (!byte) NormalReset(k, false);
}

void FramerStop(Kernel& k) {
  Masked masked(k);
  ClearState(k);
  k.data.detect.sending = false;
  FramerRegAnd(k, pb::kPrIrq, 0xFB);
  FramerRegAnd(k, pb::kPrHandshake, 0xEB);
  FramerRegAnd(k, pb::kPrControl, 0x7F);
  HdlcOff(k);
  for (uint16_t a : {kRam245, kRam243, kRam241, kRam27C}) RamAndOr(k, a, 0, 0);
  DmaStop(k);
}

void FramerCharFormat(Kernel& k, uint8_t rate, uint8_t eight_bit, uint8_t flag, uint8_t parity,
                      uint8_t pass_flow, uint8_t xon_xoff) {
  Masked masked(k);
  FramerState& f = F(k);
  uint8_t par = parity == 0 ? 0 : parity == 1 ? 0x08 : 0x0C;
  // The rate goes in the upper four bits, where SoftAsync reads it, and the parity, eight-bit and
  // flag settings below. Rate 5 with parity 2, eight bits and no flag gives 5Eh.
  f.format = static_cast<uint8_t>(((rate & 0x0F) << 4) | par | (eight_bit == 1 ? 0x02 : 0) | (flag == 1 ? 0x01 : 0));
  f.pass_flow = pass_flow;
  f.xon_xoff = xon_xoff;
  f.xon = 0x11;
  f.xoff = 0x13;
  k.modem.line_rate = rate;
}

void FramerSendFrame(Kernel& k, uint32_t frame) {
  Masked masked(k);
  FramerState& f = F(k);
  if (Sync(f)) {
    SyncStart(k, frame);
    return;
  }
  f.tx_frame = frame;
  if (!frame) {
    f.tx_state = 0;
    return;
  }
  // The SYN is written at once instead of waiting for an interrupt, so the state starts at 1, with
  // the DLE next.
  f.tx_state = 1;
  if (SoftAsync(k)) {
    f.soft.pending = kSynPending;
    f.soft.phase = kSynPhase;
    FramerRegSet(k, pb::kPrTxData, kSynPacked);
  } else {
    FramerRegSet(k, pb::kPrTxData, kSyn);
  }
}

void FramerRxBufferSet(Kernel& k, uint32_t buffer) {
  Masked masked(k);
  F(k).rx_buffer = buffer;
  RxReset(k);
}

void FramerRxEndSet(Kernel& k, uint8_t kind, uint8_t limit, uint8_t terminator, uint8_t fixed) {
  Masked masked(k);
  FramerState& f = F(k);
  f.time_limit = 0;
  f.sub_count = 100;
  f.terminator_on = false;
  f.fixed = false;
  k.data.normal.rx.Clear();
  k.data.normal.tx.Clear();
  // The limit counts in units of 100 framer ticks, so 5 ends the block after 500 calls of
  // FramerTick. A limit of 0 means no time limit even for kinds 1 and 3.
  if (kind == 1 || kind == 3) f.time_limit = limit;
  if (kind == 2 || kind == 3) {
    f.terminator_on = true;
    f.terminator = terminator;
  }
  f.fixed = fixed != 0;
}

void FramerEndReport(Kernel& k) {
  uint8_t report;
  {
    // Taken and cleared in one masked step, so that a block end arriving meanwhile is neither lost
    // nor reported twice. The engine is called after the mask is released.
    Masked masked(k);
    report = F(k).end_report;
    F(k).end_report = 0;
  }
  if (report) dm::EcFramerEvent(k.modem, static_cast<uint8_t>(report - 1));
}

void FramerRestart(Kernel& k) {
  {
    Masked masked(k);
    NormalEnter(k);
  }
  dm::EcFramerEvent(k.modem, 0);
}

void FramerCritEnter(Kernel& k) { k.cpu.Cli(); }
void FramerCritLeave(Kernel& k) { k.cpu.Sti(); }

void FramerTick(Kernel& k) {
  FramerState& f = F(k);
  DetectTick(k);
  // Once the limit reaches zero, BlockEnd switches to normal mode, so the NormalTick below already
  // runs for the new mode in the same tick.
  if (f.time_limit && --f.sub_count == 0) {
    f.sub_count = 100;
    if (--f.time_limit == 0) BlockEnd(k, 0);
  }
  NormalTick(k);
}

}  // namespace firmware::kernel
