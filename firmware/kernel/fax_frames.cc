#include "firmware/kernel/fax_frames.h"

#include <algorithm>

#include "firmware/kernel/kernel_services.h"
#include "firmware/kernel/messages.h"
#include "firmware/kernel/pump_driver.h"
#include "platform/board/pump.h"

namespace firmware::kernel {

namespace pb = platform::board;

namespace {
constexpr uint16_t kCrcResidue = 0xF0B8;  // over a frame and its complemented FCS
constexpr uint16_t kFcsOctets = 2, kMinFrame = 3;  // address, control, FCF
constexpr uint8_t kFrameBad = kFrameBadFcs | kFrameOverrun;
constexpr uint16_t kTicksPerOctet = 3;  // 8 bits at 300 bit/s, rounded up

uint8_t Next(uint8_t i) { return static_cast<uint8_t>((i + 1) % kRxFrameSlots); }

void RxRestart(FaxPumpState& f) {
  f.rx_octets = 0;
  f.rx_crc = 0xFFFF;
  f.rx_status = 0;
}

void Count(uint16_t& n) {
  if (n < 0xFFFF) ++n;
}

// Drops the frame in progress.
void RxDrop(FaxPumpState& f) {
  Count(f.frames_dropped);
  RxRestart(f);
}

// Ends the frame in progress: its length without the FCS octets, its status, and the slot
// handed on when the ring has room. A frame without an FCF or over a slot is dropped.
void RxClose(FaxPumpState& f, uint8_t status) {
  FrameSlot& s = f.rx[f.rx_write];
  uint16_t n = f.rx_octets;
  if (n < kMinFrame + kFcsOctets || n - kFcsOctets > kFrameSlotBytes) return RxDrop(f);
  s.length = static_cast<uint8_t>(n - kFcsOctets);
  s.status = status;
  if (Next(f.rx_write) == f.rx_read) {
    Count(f.frames_lost);
  } else {
    f.rx_write = Next(f.rx_write);
  }
  RxRestart(f);
}

bool Bad(const FrameSlot& s) { return (s.status & kFrameBad) != 0; }

void TransmitterOff(Kernel& k) {
  Masked masked(k);
  PumpRegAnd(k, pb::kPrIrq, static_cast<uint8_t>(~pb::kIrqTxEnable));
  PumpRegAnd(k, pb::kPrTransmit, static_cast<uint8_t>(~pb::kTxOn));
}
}  // namespace

void FrameTxSlot(Kernel& k) {
  FaxPumpState& f = k.fax_pump;
  if (!f.tx_sending || f.tx_slot >= f.tx_count) return;
  const FrameSlot& s = f.tx[f.tx_slot];
  // A slot left without a byte ends the frame: the pump sends the FCS and reports it done.
  if (f.tx_pos < s.length) PumpRegWrite(k, pb::kPrTxData, s.bytes[f.tx_pos++]);
}

void FrameRxOctet(Kernel& k, uint8_t b) {
  FaxPumpState& f = k.fax_pump;
  if (f.rx_octets < kFrameSlotBytes) f.rx[f.rx_write].bytes[f.rx_octets] = b;
  Count(f.rx_octets);
  f.rx_crc = static_cast<uint16_t>((f.rx_crc >> 8) ^ k.crc_table[(f.rx_crc ^ b) & 0xFF]);
}

void FrameStatus(Kernel& k, uint8_t status) {
  FaxPumpState& f = k.fax_pump;
  if (status & pb::kStOverflow) f.rx_status |= kFrameOverrun;
  if ((status & pb::kStFrameEnd) && f.rx_octets) {
    bool bad = (status & pb::kStBadFcs) || f.rx_crc != kCrcResidue;
    RxClose(f, static_cast<uint8_t>(f.rx_status | (bad ? kFrameBadFcs : 0)));
  }
  if ((status & pb::kStTxFrameDone) && f.tx_sending && f.tx_slot < f.tx_count && f.tx_pos > 0) {
    ++f.tx_slot;
    f.tx_pos = 0;
  }
}

void TrainingByte(Kernel& k, uint8_t b) {
  FaxPumpState& f = k.fax_pump;
  if (f.train_bytes < 0xFFFF) ++f.train_bytes;
  if (b != 0) {
    f.train_run = 0;
    return;
  }
  if (f.train_run < 0xFFFF) ++f.train_run;
  f.train_longest = std::max(f.train_longest, f.train_run);
}

bool FrameQueue(Kernel& k, uint8_t fcf, std::span<const uint8_t> info) {
  FaxPumpState& f = k.fax_pump;
  if (f.tx_sending || f.tx_count >= kTxFrameSlots || info.size() > kFrameInfoBytes) return false;
  FrameSlot& s = f.tx[f.tx_count++];
  s = FrameSlot{};
  s.bytes[0] = kFrameAddress;
  s.bytes[1] = kControlMore;
  s.bytes[2] = fcf;
  std::copy(info.begin(), info.end(), s.bytes.begin() + 3);
  s.length = static_cast<uint8_t>(3 + info.size());
  return true;
}

uint8_t FramesSend(Kernel& k) {
  FaxPumpState& f = k.fax_pump;
  uint8_t n = std::min(f.tx_count, kTxFrameSlots);
  if (n == 0) return 0;
  for (uint8_t i = 0; i < n; ++i) f.tx[i].bytes[1] = i + 1 == n ? kControlFinal : kControlMore;
  bool ok = PumpSetupRun(k, PumpSetup::kV21Transmit);
  if (ok) {
    {
      Masked masked(k);
      PumpRegOr(k, pb::kPrHandshake, pb::kHsStatusEnable);  // the frame-done status
    }
    WaitTicks(k, kPreambleTicks);
    {
      Masked masked(k);
      f.tx_count = n;
      f.tx_slot = f.tx_pos = 0;
      f.tx_sending = true;
    }
    for (uint8_t i = 0; i < n && ok; ++i) {
      ok = WaitUntil(k, kFrameStartTicks, [&] { return f.tx_slot > i || f.tx_pos > 0; }, Recheck::kEvent);
      uint16_t frame_ticks = static_cast<uint16_t>((f.tx[i].length + 2 * kFcsOctets) * kTicksPerOctet + kClosingTicks);
      ok = ok && WaitUntil(k, frame_ticks, [&] { return f.tx_slot > i; }, Recheck::kEvent);
    }
  }
  {
    Masked masked(k);
    f.tx_sending = false;
    f.tx_count = f.tx_slot = f.tx_pos = 0;
  }
  if (ok) {
    for (uint8_t i = 0; i < n; ++i) TraceFrame(k, true, std::span(f.tx[i].bytes.data(), f.tx[i].length));
    f.last_sent = f.tx[n - 1];
    WaitTicks(k, kClosingTicks);  // closing flags: the last FCS reaches the far receiver
  }
  TransmitterOff(k);
  if (ok) return 0;
  k.result_code = kResultPumpNotReady;
  return kResultPumpNotReady;
}

FrameResult FramePoll(Kernel& k) {
  FaxPumpState& f = k.fax_pump;
  {
    Masked masked(k);
    if (f.rx_read == f.rx_write) {
      // Octets came, then the carrier went without a frame end: the frame was cut short.
      if (f.rx_octets && !(PumpRegRead(k, pb::kPrDetect) & pb::kDetV21Flags)) RxDrop(f);
      return FrameResult::kNone;
    }
    f.received = f.rx[f.rx_read];
    f.rx_read = Next(f.rx_read);
  }
  TraceFrame(k, false, std::span(f.received.bytes.data(), f.received.length));
  return Bad(f.received) ? FrameResult::kBad : FrameResult::kGood;
}

FrameResult FrameReceive(Kernel& k, uint16_t ticks) {
  FrameResult r = FrameResult::kNone;
  // Ticks wake the wait too, so a frame the carrier cut short is dropped within one.
  WaitUntil(
      k, ticks,
      [&] {
        r = FramePoll(k);
        return k.stop || r != FrameResult::kNone;
      },
      Recheck::kEvent);
  return r;
}

bool FrameIsOwnEcho(const Kernel& k) {
  const FaxPumpState& f = k.fax_pump;
  const FrameSlot &r = f.received, &s = f.last_sent;
  return s.length && r.length == s.length && !Bad(r) &&
         std::equal(r.bytes.begin(), r.bytes.begin() + r.length, s.bytes.begin());
}

void FramesFlush(Kernel& k) {
  Masked masked(k);
  FaxPumpState& f = k.fax_pump;
  f.rx_read = f.rx_write = 0;
  RxRestart(f);
  f.frames_lost = f.frames_dropped = 0;
  f.tx_sending = false;
  f.tx_count = f.tx_slot = f.tx_pos = 0;
}

bool TrainingPassed(const FaxPumpState& f) {
  return f.train_longest != 0 && f.train_bytes / f.train_longest <= 1;
}

}  // namespace firmware::kernel
