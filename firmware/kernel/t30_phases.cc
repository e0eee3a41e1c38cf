// The T.30 steps of the phase engine: negotiation (50h-57h) and the page phases (60h-64h),
// with the frame routines, the rate choice and the training check.
#include <algorithm>

#include "firmware/kernel/block_mode.h"
#include "firmware/kernel/fax_frames.h"
#include "firmware/kernel/fax_phases.h"
#include "firmware/kernel/kernel_main.h"
#include "firmware/kernel/kernel_services.h"
#include "firmware/kernel/messages.h"
#include "firmware/kernel/pool.h"
#include "firmware/kernel/pump_ops.h"

namespace firmware::kernel {

namespace {

constexpr FaxRate kRateTable[] = {
    {0x00, 1, 0x01, 0xFF, 2400},  {0x08, 2, 0x02, 0x00, 4800},  {0x0C, 3, 0x04, 0x08, 7200},
    {0x04, 4, 0x08, 0x0C, 9600},  {0x2C, 3, 0x04, 0x08, 7200},  {0x24, 4, 0x08, 0x0C, 9600},
    {0x28, 5, 0x10, 0x04, 12000}, {0x20, 6, 0x20, 0x28, 14400},
};
struct FirstRate {
  uint8_t dis, dcs;
};
constexpr FirstRate kFirstRate[] = {{0x00, 0x00}, {0x04, 0x04}, {0x08, 0x08}, {0x0C, 0x04},
                                    {0x20, 0x20}, {0x24, 0x28}, {0x28, 0x24}, {0x2C, 0x20}};
constexpr uint8_t kDefaultRate = 0x04;
// Scan-time bytes by code, standard and fine; the DCS code for a DIS code, fine and standard.
constexpr uint8_t kScanBytes[2][8] = {{6, 2, 3, 6, 12, 12, 3, 0}, {6, 2, 3, 3, 12, 6, 2, 0}};
constexpr uint8_t kScanMap[2][8] = {{0, 1, 2, 0, 4, 4, 2, 7}, {0, 1, 2, 2, 4, 0, 1, 7}};
constexpr std::array<uint8_t, kCapabilityBytes> kDcsMask = {0x00, 0xFE, 0x88, 0x00};

constexpr uint16_t kTrainGap = 8, kTrainTicks = 150, kTrainSettle = 2, kTrainWait = 200,
                   kTrainData = 100, kPageCarrierTicks = 670, kLowSpeedLeft = 350;
constexpr uint16_t kGoodQuality = 0x5000;
constexpr uint16_t kBadLinesForRtn = 100, kBadLinesNoPage = 200;
constexpr uint8_t kCfrInARow = 3;
constexpr uint8_t kResultPageRetry = kFaxNoCfr;

uint16_t Op(Kernel& k, PumpOp op, uint16_t a = 0, uint16_t b = 0) { return PumpOpCall(k, op, a, b); }

bool HasX(uint8_t fcf) {
  switch (fcf) {
    case kFcfDis: case kFcfDtc: case kFcfCsi: case kFcfCig: case kFcfNsf: case kFcfNsc: return false;
    default: return true;
  }
}

void LowSpeed(Kernel& k) {
  if (k.fax_pump.setup != kSetupFrameReceive) Op(k, PumpOp::kSetup, kSetupFrameReceive);
}

bool FinePage(Kernel& k) { return !(HeaderByte(k, k.pool.line.block, kHdFlags) & kFlagStandard); }

bool BlockMode(const Kernel& k) { return k.status[0] & kModeBlockTransfer; }

// The flags word of the peer's non-standard frame (its tag matched).
uint16_t PeerFlags(const Kernel& k) {
  const auto& f = k.session.facilities;
  return static_cast<uint16_t>(f[kNsfTag.size()] | (f[kNsfTag.size() + 1] << 8));
}

uint8_t ReceivedKind(const Kernel& k) { return FcfKind(FrameFcf(k.fax_pump.received)); }

// The fields of a received frame that the call keeps, each copy bounded by its area.
void KeepFrame(Kernel& k) {
  FaxSession& s = k.session;
  const FrameSlot& f = k.fax_pump.received;
  if (f.length < 3) return;
  const uint8_t* info = f.bytes.data() + 3;
  const size_t n = std::min<size_t>(f.length - 3, f.bytes.size() - 3);
  switch (FcfKind(f.bytes[2])) {
    case kFcfNsf: case kFcfNsc: case kFcfNss & ~kFcfX:
      s.facilities.fill(0);
      std::copy_n(info, std::min(n, kFacilityBytes), s.facilities.begin());
      if (n >= kNsfTag.size() && std::equal(kNsfTag.begin(), kNsfTag.end(), info)) s.options |= kOptPeerTag;
      break;
    case kFcfCsi: case kFcfCig: case kFcfTsi & ~kFcfX: {
      const size_t len = std::min<size_t>(f.length, k.remote_frame.size());
      std::copy_n(f.bytes.begin(), len, k.remote_frame.begin());
      k.remote_frame_len = static_cast<uint8_t>(len);
      break;
    }
    case kFcfDis: case kFcfDtc: case kFcfDcs & ~kFcfX:
      s.rx_caps.fill(0);
      std::copy_n(info, std::min(n, kCapabilityBytes), s.rx_caps.begin());
      break;
    default: break;
  }
}

// Polls the frame receiver until a final frame or the timer's end. `command`: answer a bad
// frame with CRP and skip our own echo; else a bad frame or CRP is a garbled response.
Heard Receive(Kernel& k, TimerId timer, bool command) {
  FaxSession& s = k.session;
  bool late = false;
  for (;;) {
    if (k.stop) return Heard::kNothing;
    if (!TimerRunning(k, timer)) {
      // A frame on its way when the time ran out is still taken.
      if (late || !Op(k, PumpOp::kV21Flags)) return Heard::kNothing;
      late = true;
      SetTimer(k, timer, kFrameLate);
    }
    FrameResult r = FrameReceive(k, k.timers[timer]);
    if (r == FrameResult::kNone) continue;
    if (r == FrameResult::kBad) {
      if (!command) return Heard::kGarbled;
      SendSingleFrame(k, kFcfCrp);
      LowSpeed(k);
      continue;
    }
    if (FrameIsOwnEcho(k)) continue;
    KeepFrame(k);
    if (!FrameIsFinal(k.fax_pump.received)) continue;
    s.last_control = ReceivedKind(k);
    if (!command && s.last_control == kFcfCrp) return Heard::kGarbled;
    return Heard::kFrame;
  }
}

// Non-standard, identification and capability frames as one group.
uint8_t SendFrameGroup(Kernel& k, uint8_t cap_fcf, std::span<const uint8_t, kCapabilityBytes> caps) {
  FaxSession& s = k.session;
  const uint8_t x = HasX(cap_fcf) ? s.x_bit : 0;
  if (s.options & kOptNsf) {
    std::array<uint8_t, kNsfBytes> nsf{};
    std::copy(kNsfTag.begin(), kNsfTag.end(), nsf.begin());
    nsf[kNsfTag.size()] = static_cast<uint8_t>(s.nsf_flags);
    nsf[kNsfTag.size() + 1] = static_cast<uint8_t>(s.nsf_flags >> 8);
    FrameQueue(k, static_cast<uint8_t>((cap_fcf ^ 0xA0) | x), nsf);
  }
  if (s.options & kOptIdent)
    FrameQueue(k, static_cast<uint8_t>((cap_fcf ^ 0xC0) | x),
               std::span(reinterpret_cast<const uint8_t*>(k.local_id.data()), k.local_id.size()));
  FrameQueue(k, static_cast<uint8_t>(cap_fcf | x), caps);
  return Op(k, PumpOp::kFramesSend);
}

// Page rate and line length for the DCS now in force.
void ApplyRate(Kernel& k) {
  FaxSession& s = k.session;
  Op(k, PumpOp::kRate, s.dcs[1] & kRateFieldMask);
  k.page.dcs2 = s.dcs[1];
  k.page.min_line_bytes = MinLineBytes(s.dcs);
  const FaxRate* r = RateOf(s.dcs[1]);
  KernelSetSpeed(k, r ? r->bps : 0);
}

void SetRate(Kernel& k, uint8_t field) {
  FaxSession& s = k.session;
  s.dcs[1] = static_cast<uint8_t>((s.dcs[1] & ~kRateFieldMask) | field);
  ApplyRate(k);
}

uint8_t RateField(const Kernel& k) { return k.session.dcs[1] & kRateFieldMask; }

void Finish(Kernel& k, uint8_t result, uint8_t phase) {
  if (result) k.result_code = result;
  k.session.phase = phase;
}

// The training check: high-speed training reception, then the counters judge it.
bool TrainingCheck(Kernel& k) {
  Op(k, PumpOp::kSetup, kSetupTrainReceive);
  bool up = WaitUntil(
      k, kTrainWait,
      [&] { return k.stop || (Op(k, PumpOp::kCarrier) && Op(k, PumpOp::kQuality) <= kGoodQuality); },
      Recheck::kEvent);
  if (!up || k.stop) return false;
  Op(k, PumpOp::kTraining, 0);
  WaitUntil(k, kTrainData, [&] { return k.stop; }, Recheck::kEvent);
  Op(k, PumpOp::kCarrierDrop, kTrainWait);
  return Op(k, PumpOp::kTraining, 3) != 0;
}

enum class Carrier : uint8_t { kPage, kCommand, kNothing };

Carrier AwaitHighSpeedCarrier(Kernel& k) {
  FaxSession& s = k.session;
  if (s.options & kOptLowSpeedFirst) {
    s.options = static_cast<uint8_t>(s.options & ~kOptLowSpeedFirst);
    LowSpeed(k);
  } else {
    Op(k, PumpOp::kSetup, kSetupPageReceive);
    Masked masked(k);
    k.rx_read = k.rx_write;  // what a page left behind is not the next one's
  }
  Carrier got = Carrier::kNothing;
  const uint16_t start = k.ticks;
  WaitUntil(
      k, kPageCarrierTicks,
      [&] {
        if (k.stop) return true;
        if (k.fax_pump.setup == kSetupPageReceive && Op(k, PumpOp::kCarrier) &&
            Op(k, PumpOp::kQuality) <= kGoodQuality)
          return (got = Carrier::kPage), true;
        if (Op(k, PumpOp::kV21Flags)) return (got = Carrier::kCommand), true;
        if (static_cast<uint16_t>(k.ticks - start) >= kPageCarrierTicks - kLowSpeedLeft) LowSpeed(k);
        return false;
      },
      Recheck::kEvent);
  return got;
}

// The called station's reaction to a command group.
void ProcessCommand(Kernel& k) {
  FaxSession& s = k.session;
  switch (ReceivedKind(k)) {
    case kFcfDtc:
      s.peer = s.rx_caps;  // a polled station sends within what the poller offers
      if (BlockMode(k) && (s.options & kOptPeerTag)) s.nsf_flags |= kNsfBlockMode;
      s.phase = 0x57;
      return;
    case kFcfDis:
      s.peer = s.rx_caps;
      s.phase = 0x54;
      return;
    case kFcfDcs & ~kFcfX: {
      if (!s.x_decided) {
        s.x_bit = 0;
        s.x_decided = true;
      }
      s.dcs = s.rx_caps;
      if (!(k.status[0] & kModeTransfer)) {
        Masked masked(k);
        k.status[0] |= kModeTransfer;
        k.pool.direction = PoolDirection::kReceive;
        PoolReset(k);
      }
      // Block mode only with one of ours that offers it; the window starts with the first
      // such DCS of the call, not again after a retraining.
      k.status[0] = static_cast<uint8_t>(k.status[0] & ~kModeBlockTransfer);
      if ((s.options & kOptPeerTag) && (PeerFlags(k) & kNsfBlockMode)) {
        k.status[0] |= kModeBlockTransfer;
        if (!s.block_started) BlockWindowReset(k);
        s.block_started = true;
      }
      ApplyRate(k);
      uint16_t blk = k.pool.line.block;
      uint8_t f = HeaderByte(k, blk, kHdFlags);
      SetHeaderByte(k, blk, kHdFlags, (s.dcs[1] & kDcsFine) ? f & ~kFlagStandard : f | kFlagStandard);
      k.page.bad_lines = 0;
      const uint8_t field = RateField(k);
      bool pass = TrainingCheck(k) && RateOf(field) && RateAllowed(k, field);
      // Only three passes in a row: the fourth is answered FTT as a failure is.
      if (pass && s.cfr_count < kCfrInARow) {
        ++s.cfr_count;
        SendSingleFrame(k, kFcfCfr);
        s.options = static_cast<uint8_t>(s.options & ~kOptLowSpeedFirst);
      } else {
        s.cfr_count = 0;
        SendSingleFrame(k, kFcfFtt);
        s.options |= kOptLowSpeedFirst;
        SetTimer(k, kTmPhase, kT2);
      }
      s.phase = 0x53;
      return;
    }
    default: s.phase = 0x61; return;
  }
}

// --- 50h-57h

void AwaitDis(Kernel& k) {
  FaxSession& s = k.session;
  s.tries = kTries;
  s.garbled = false;
  SetTimer(k, kTmPhase, kT1Calling);
  while (TimerRunning(k, kTmPhase)) {
    if (k.stop) return;
    LowSpeed(k);
    if (Receive(k, kTmPhase, true) != Heard::kFrame) continue;
    if (ReceivedKind(k) != kFcfDis) return Finish(k, kFaxNotDis, 0x70);
    s.peer = s.rx_caps;
    if (!s.x_decided) {
      s.x_bit = 1;
      s.x_decided = true;
    }
    if (BlockMode(k)) BlockWindowReset(k);
    s.phase = 0x54;
    return;
  }
  ++s.t1_expiries;
  Finish(k, kFaxNoDis, 0x70);
}

void SendDis(Kernel& k) {
  FaxSession& s = k.session;
  k.page.bad_lines = kBadLinesNoPage;
  s.options |= kOptNsf;
  std::array<uint8_t, kCapabilityBytes> dis = kOwnDis;
  if (k.params.capability_mask & kMaskOneDimensional) dis[1] &= static_cast<uint8_t>(~kDcsTwoD);
  s.peer = dis;
  BlockWindowReset(k);
  if (BlockHoldsTransfer(k, k.pool.line.block)) dis[1] |= kDisPollable;
  s.tries = kTries;
  s.garbled = false;
  SetTimer(k, kTmPhase, kT1Called);
  for (;;) {
    if (k.stop) return;
    if (!TimerRunning(k, kTmPhase)) {
      ++s.t1_expiries;
      return Finish(k, kFaxNoCommand, 0x71);
    }
    SendFrameGroup(k, s.x_bit ? kFcfDtc : kFcfDis, dis);
    LowSpeed(k);
    if (ReceiveResponse(k) == Heard::kFrame) break;
  }
  if (ReceivedKind(k) == kFcfDcn) return Finish(k, 0, 0x70);
  ProcessCommand(k);
}

void DecideAfterDis(Kernel& k) {
  FaxSession& s = k.session;
  s.options |= kOptNsf;
  const bool page = BlockHoldsTransfer(k, k.pool.line.block);
  if ((s.peer[1] & kDisReceiver) && page) {
    if (BlockMode(k)) {
      // Files go only to one of ours, and not at the V.17 rates.
      if (!(s.options & kOptPeerTag)) return Finish(k, kFaxNoTag, 0x71);
      s.peer[1] = static_cast<uint8_t>(s.peer[1] & ~kDisFastRates);
      s.nsf_flags |= kNsfBlockMode;
    }
    s.phase = 0x57;
  } else if (s.peer[1] & kDisPollable) {
    s.phase = 0x51;
  } else {
    Finish(k, kFaxNothingToDo, 0x71);
  }
}

void BuildDcs(Kernel& k) {
  FaxSession& s = k.session;
  s.dcs = DcsFromDis(s.peer, FinePage(k));
  if (k.params.capability_mask & kMaskOneDimensional) s.dcs[1] &= static_cast<uint8_t>(~kDcsTwoD);
  uint8_t rate = ChooseRate(s.peer[1] & kRateFieldMask);
  if (!RateAllowed(k, rate)) rate = FallBackRate(k, rate);
  if (rate == 0xFF) return Finish(k, kFaxNoRate, 0x71);
  SetRate(k, rate);
  s.phase = 0x52;
}

void SendDcsAndTraining(Kernel& k) {
  FaxSession& s = k.session;
  if (!FinePage(k)) s.dcs[1] = static_cast<uint8_t>(s.dcs[1] & ~kDcsFine);
  else if (!(s.peer[1] & kDcsFine) && !BlockMode(k)) return Finish(k, kFaxNothingToDo, 0x71);
  else s.dcs[1] |= kDcsFine;
  s.dcs[2] |= kDcsExtend;
  ApplyRate(k);
  SendFrameGroup(k, kFcfDcs, s.dcs);
  WaitTicks(k, kTrainGap);
  Op(k, PumpOp::kSetup, kSetupTrainTransmit);
  Op(k, PumpOp::kTransmitterOn);
  WaitTicks(k, kTrainTicks);
  KernelDelay(k, 400);
  Op(k, PumpOp::kTransmitterOff, kTrainSettle * 5);
  WaitTicks(k, kTrainSettle);
  LowSpeed(k);
  Heard h = ReceiveResponse(k);
  if (h != Heard::kFrame) {
    s.garbled = s.garbled || h == Heard::kGarbled;
    if (--s.tries == 0) Finish(k, s.garbled ? kFaxNoCfr : kFaxNoDcsResponse, 0x71);
    return;
  }
  switch (ReceivedKind(k)) {
    case kFcfDcn & ~kFcfX: return Finish(k, kFaxNoDcsResponse, 0x70);
    case kFcfDis:
      s.peer = s.rx_caps;
      s.garbled = true;
      if (--s.tries == 0) return Finish(k, kFaxNoCfr, 0x71);
      s.phase = 0x54;
      return;
    case kFcfFtt & ~kFcfX: {
      uint8_t lower = FallBackRate(k, RateField(k));
      if (lower == 0xFF) return Finish(k, kFaxNoRate, 0x71);
      SetRate(k, lower);
      return;
    }
    case kFcfCfr & ~kFcfX: s.phase = 0x30; return;
    default: return Finish(k, kFaxNoDcsResponse, 0x71);
  }
}

void AwaitPageOrCommand(Kernel& k) {
  FaxSession& s = k.session;
  Carrier c = AwaitHighSpeedCarrier(k);
  if (k.stop) return;
  if (c == Carrier::kPage) {
    s.phase = 0x40;
    return;
  }
  if (c == Carrier::kCommand) {
    LowSpeed(k);
    if (!TimerRunning(k, kTmPhase)) SetTimer(k, kTmPhase, kT2);
    if (Receive(k, kTmPhase, true) == Heard::kFrame) {
      if (ReceivedKind(k) != (kFcfDcn & ~kFcfX)) return ProcessCommand(k);
      // DCN where another page was due loses it.
      bool ended = s.command == (kFcfEop & ~kFcfX) || s.command == (kFcfEom & ~kFcfX);
      return Finish(k, ended ? 0 : kFaxNoNextPage, 0x70);
    }
    if (k.stop) return;
    // A block-mode receiver that has not got the whole transfer lost the sender's command.
    if (BlockMode(k) && !(s.options & (kOptBlock10 | kOptBlock40))) return Finish(k, kFaxBlockExpected, 0x71);
  }
  if (s.command == (kFcfEom & ~kFcfX)) s.phase = 0x51;
  else if (s.command == (kFcfEop & ~kFcfX)) s.phase = 0x70;
  else Finish(k, kFaxNoNextPage, 0x70);
}

// 55h and 56h.
void RepeatAfterRtn(Kernel& k, uint8_t next) {
  FaxSession& s = k.session;
  if (--s.page_retries < 0) {
    s.flags = static_cast<uint8_t>(s.flags & ~kSessionPageRepeat);
    return Finish(k, kResultPageRetry, 0x71);
  }
  if (!BlockMode(k)) s.flags |= kSessionPageRepeat;
  s.phase = next;
}

// --- 60h-64h

// Whether the host has given a page (or a transfer) after the one at the line cursor (and
// moves there), waiting while the next block is empty and nothing says the document ends.
bool NextPage(Kernel& k) {
  auto state = [&](bool& last, uint16_t& next) {
    Masked masked(k);
    uint16_t cur = k.pool.line.block;
    last = HeaderByte(k, cur, kHdFlags) & kFlagLast;
    next = HeaderWord(k, cur, kHdNext);
    return last || (next && BlockHoldsTransfer(k, next));
  };
  bool last = false;
  uint16_t next = 0;
  WaitUntil(k, kNextPageWait, [&] { return k.stop || state(last, next); }, Recheck::kEvent);
  state(last, next);
  if (last || !next || !BlockHoldsTransfer(k, next)) return false;
  PoolLineNextBlock(k);
  return true;
}

// Sends a post-page command up to three times; true with its response in hand.
bool PostPageCommand(Kernel& k, uint8_t cmd) {
  for (uint8_t t = 0; t < kTries; ++t) {
    SendSingleFrame(k, cmd);
    LowSpeed(k);
    if (ReceiveResponse(k) == Heard::kFrame) return true;
    if (k.stop && !k.session.stopped) return false;
  }
  return false;
}

// The host sends the page again behind the last one and marks the end anew.
void RejectedPage(Kernel& k) {
  PoolClearLast(k);
  KernelPageResult(k, k.session.pages);
}

// --- the post-burst exchange of block mode

constexpr uint8_t kStalledBursts = 8;

// The MCF's block status: what the receiver got, then what it still needs. False when the
// frame carries none.
bool TakeBlockStatus(Kernel& k) {
  const FrameSlot& f = k.fax_pump.received;
  if (f.length < 3 + kBlockStatusBytes) return false;
  std::array<uint16_t, kBurstFrames> got{}, needed{};
  const uint8_t* p = f.bytes.data() + 3;
  for (size_t i = 0; i < kBurstFrames; ++i) {
    got[i] = static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    needed[i] = static_cast<uint16_t>(p[2 * kBurstFrames + 2 * i] | (p[2 * kBurstFrames + 2 * i + 1] << 8));
  }
  const auto before = k.block.window;
  BlockAckReceived(k, got);
  BlockAckNeeded(k, needed);
  return k.block.window != before;
}

// The sender after a burst: MPS; MCF brings the block status and the next burst, RTN a new
// training, RTP the end of the transfer (EOP, or EOM when another one follows).
void SendBlockPostBurst(Kernel& k) {
  FaxSession& s = k.session;
  auto no_response = [&] {
    if (k.result_code != kResultAborted) k.result_code = kFaxNoPostPageResponse;
    s.phase = 0x71;
  };
  s.command = kFcfMps;
  if (!PostPageCommand(k, kFcfMps)) return no_response();
  uint8_t r = ReceivedKind(k);
  if (r == (kFcfDcn & ~kFcfX)) return Finish(k, kFaxBadPostPageResponse, 0x70);
  if (r == (kFcfMcf & ~kFcfX)) {
    // A peer that keeps answering without taking anything would hold the line for ever.
    s.stalled_bursts = TakeBlockStatus(k) ? 0 : static_cast<uint8_t>(s.stalled_bursts + 1);
    if (s.stalled_bursts >= kStalledBursts) return Finish(k, kResultPageRetry, 0x71);
    s.phase = 0x30;
    return;
  }
  if (r == (kFcfRtn & ~kFcfX)) {
    s.phase = 0x55;
    return;
  }
  if (r != (kFcfRtp & ~kFcfX)) return Finish(k, kFaxBadPostPageResponse, 0x71);
  const uint8_t cmd = NextPage(k) ? kFcfEom : kFcfEop;
  s.command = FcfKind(cmd);
  s.stalled_bursts = 0;
  if (!PostPageCommand(k, cmd)) return no_response();
  r = ReceivedKind(k);
  if (r == (kFcfDcn & ~kFcfX)) return Finish(k, kFaxBadPostPageResponse, 0x70);
  if (r != (kFcfMcf & ~kFcfX) && r != (kFcfRtp & ~kFcfX)) return Finish(k, kFaxBadPostPageResponse, 0x71);
  s.phase = cmd == kFcfEom ? 0x30 : 0x71;
}

// The receiver after a burst. Option 40h: the transfer is through; 08h: RTP told the sender
// so and the line cursor is on a new block; 10h: no burst of the next transfer yet.
void AnswerBlockCommand(Kernel& k, uint8_t cmd) {
  FaxSession& s = k.session;
  s.phase = 0x53;
  if (s.options & kOptBlock40) {
    PoolLineNextBlock(k);
    s.options = static_cast<uint8_t>((s.options & ~kOptBlock40) | kOptBlock08 | kOptBlock10);
  }
  bool burst_next = false;
  if (cmd == (kFcfMps & ~kFcfX)) {
    if (s.options & kOptBlock08) {
      SendSingleFrame(k, kFcfRtp);  // again, when the sender missed it
    } else if (k.block.error_score < kErrorScoreRtn) {
      std::array<uint8_t, kBlockStatusBytes> status{};
      BlockStatus(k, status);
      SendSingleFrame(k, kFcfMcf, status);
      burst_next = true;
    } else {
      SendSingleFrame(k, kFcfRtn);
    }
  } else {
    // The document may end only with its transfer through.
    if (!(s.options & kOptBlock08)) return Finish(k, kFaxBlockExpected, 0x71);
    SendSingleFrame(k, kFcfMcf);
    burst_next = cmd == (kFcfEom & ~kFcfX);
  }
  if (burst_next) s.options = static_cast<uint8_t>(s.options & ~kOptLowSpeedFirst);
  else s.options |= kOptLowSpeedFirst;
  SetTimer(k, kTmPhase, kT2);
}

void SendPostPageCommand(Kernel& k) {
  FaxSession& s = k.session;
  if (BlockMode(k)) return SendBlockPostBurst(k);
  uint8_t cmd = kFcfEop;
  if (NextPage(k)) cmd = FinePage(k) == ((s.dcs[1] & kDcsFine) != 0) ? kFcfMps : kFcfEom;
  s.command = FcfKind(cmd);
  if (!PostPageCommand(k, cmd)) {
    if (k.result_code != kResultAborted) k.result_code = kFaxNoPostPageResponse;
    s.phase = 0x71;
    return;
  }
  const uint8_t r = ReceivedKind(k);
  const bool repeat = s.flags & kSessionPageRepeat;
  if (r == (kFcfDcn & ~kFcfX)) return Finish(k, kFaxBadPostPageResponse, 0x70);
  if (r == (kFcfPip & ~kFcfX) || r == (kFcfPin & ~kFcfX)) {
    s.phase = 0x54;
    return;
  }
  switch (cmd) {
    case kFcfMps:
      if (r == (kFcfMcf & ~kFcfX)) s.phase = 0x30;
      else if (r == (kFcfRtp & ~kFcfX)) s.phase = 0x52;
      else if (r == (kFcfRtn & ~kFcfX)) RejectedPage(k), s.phase = 0x55;
      else Finish(k, kFaxBadPostPageResponse, 0x71);
      return;
    case kFcfEop:
      if ((r == (kFcfMcf & ~kFcfX) || r == (kFcfRtp & ~kFcfX)) && !repeat) {
        s.phase = 0x71;
      } else if (r == (kFcfRtn & ~kFcfX)) {
        RejectedPage(k);
        s.flags = static_cast<uint8_t>(s.flags & ~kSessionPageRepeat);
        // Without the page sent again the call ends.
        if (NextPage(k)) s.phase = 0x55;
        else Finish(k, kResultPageRetry, 0x71);
      } else {
        Finish(k, kFaxBadPostPageResponse, 0x71);
      }
      return;
    default:  // EOM
      s.x_decided = false;
      if ((r == (kFcfMcf & ~kFcfX) || r == (kFcfRtp & ~kFcfX)) && !repeat) {
        s.phase = 0x50;
      } else {
        s.flags = static_cast<uint8_t>(s.flags & ~kSessionPageRepeat);
        if (r == (kFcfRtn & ~kFcfX)) RejectedPage(k), s.phase = 0x56;
        else Finish(k, kFaxBadPostPageResponse, 0x71);
      }
      return;
  }
}

void AnswerPostPageCommand(Kernel& k) {
  FaxSession& s = k.session;
  const uint8_t cmd = static_cast<uint8_t>(s.last_control & ~kFcfPri);
  if (cmd != (kFcfMps & ~kFcfX) && cmd != (kFcfEop & ~kFcfX) && cmd != (kFcfEom & ~kFcfX))
    return Finish(k, kFaxBadPostPageCommand, 0x70);
  s.command = cmd;
  if (BlockMode(k)) return AnswerBlockCommand(k, cmd);
  s.phase = 0x53;
  s.options = static_cast<uint8_t>(s.options & ~kOptBlock08);
  uint8_t reply = kFcfMcf;
  if (s.flags & kSessionPageRepeat) {
    s.flags = static_cast<uint8_t>(s.flags & ~kSessionPageRepeat);
    reply = kFcfRtn;
  } else if (k.page.bad_lines >= kBadLinesForRtn) {
    reply = kFcfRtn;
  }
  k.page.bad_lines = kBadLinesNoPage;
  SendSingleFrame(k, reply);
  // The next page comes at high speed only after MCF to MPS; else frames come first.
  if (reply == kFcfMcf && cmd == (kFcfMps & ~kFcfX)) s.options = static_cast<uint8_t>(s.options & ~kOptLowSpeedFirst);
  else s.options |= kOptLowSpeedFirst;
  SetTimer(k, kTmPhase, kT2);
}

void EndDocument(Kernel& k) {
  // The stop flag must not cut the last exchange short: it stays set for the main loop.
  const bool stop = k.stop;
  k.stop = false;
  if (!(k.status[0] & kModeBlockTransfer)) PostPageCommand(k, kFcfEop);
  k.stop = stop;
  k.session.phase = 0x71;
}

}  // namespace

uint8_t FcfKind(uint8_t fcf) { return HasX(static_cast<uint8_t>(fcf & ~kFcfX)) ? fcf & ~kFcfX : fcf; }

const FaxRate* RateOf(uint8_t field) {
  for (const FaxRate& r : kRateTable)
    if (r.field == (field & kRateFieldMask)) return &r;
  return nullptr;
}

uint8_t ChooseRate(uint8_t dis_field) {
  for (const FirstRate& r : kFirstRate)
    if (r.dis == (dis_field & kRateFieldMask)) return r.dcs;
  return kDefaultRate;
}

bool RateAllowed(const Kernel& k, uint8_t field) {
  const FaxRate* r = RateOf(field);
  return r && (k.params.capability_mask & r->mask);
}

uint8_t FallBackRate(const Kernel& k, uint8_t field) {
  const FaxRate* r = RateOf(field);
  while (r && r->lower != 0xFF) {
    r = RateOf(r->lower);
    if (r && RateAllowed(k, r->field)) return r->field;
  }
  return 0xFF;
}

uint8_t MinLineBytes(std::span<const uint8_t, kCapabilityBytes> dcs) {
  const FaxRate* r = RateOf(dcs[1]);
  const bool fine = dcs[1] & kDcsFine;
  return static_cast<uint8_t>(kScanBytes[fine][(dcs[2] & kScanMask) >> kScanShift] * (r ? r->units : 1));
}

uint8_t ScanCode(uint8_t dis_code, bool fine) { return kScanMap[fine][dis_code & 7]; }

std::array<uint8_t, kCapabilityBytes> DcsFromDis(std::span<const uint8_t, kCapabilityBytes> dis, bool fine) {
  std::array<uint8_t, kCapabilityBytes> dcs{};
  for (size_t i = 0; i < kCapabilityBytes; ++i) dcs[i] = dis[i] & kDcsMask[i];
  dcs[2] |= static_cast<uint8_t>(ScanCode((dis[2] & kScanMask) >> kScanShift, fine) << kScanShift);
  return dcs;
}

uint8_t SendSingleFrame(Kernel& k, uint8_t fcf, std::span<const uint8_t> info) {
  FrameQueue(k, static_cast<uint8_t>(HasX(fcf) ? fcf | k.session.x_bit : fcf), info);
  return static_cast<uint8_t>(Op(k, PumpOp::kFramesSend));
}

Heard ReceiveCommand(Kernel& k, TimerId timer) { return Receive(k, timer, true); }

Heard ReceiveResponse(Kernel& k) {
  SetTimer(k, kTmResponse, kT4);
  return Receive(k, kTmResponse, false);
}

void NegotiationPhase(Kernel& k, uint8_t step) {
  switch (step) {
    case 0: return AwaitDis(k);
    case 1: return SendDis(k);
    case 2: return SendDcsAndTraining(k);
    case 3: return AwaitPageOrCommand(k);
    case 4: return DecideAfterDis(k);
    case 5: return RepeatAfterRtn(k, 0x52);
    case 6: return RepeatAfterRtn(k, 0x50);
    default: return BuildDcs(k);
  }
}

void PagePhase(Kernel& k, uint8_t step) {
  switch (step) {
    case 0: return SendPostPageCommand(k);
    case 1: return AnswerPostPageCommand(k);
    case 4: return EndDocument(k);
    default: k.session.phase = 0x71; return;
  }
}

}  // namespace firmware::kernel
