// The connection-phase engine: the loop over the phase code and the classes that are not
// T.30 frame exchanges (originate, answer, page transmit and receive, hang-up).
#include <algorithm>

#include "firmware/kernel/block_mode.h"
#include "firmware/kernel/dialer.h"
#include "firmware/kernel/fax_frames.h"
#include "firmware/kernel/fax_phases.h"
#include "firmware/kernel/kernel_main.h"
#include "firmware/kernel/kernel_services.h"
#include "firmware/kernel/messages.h"
#include "firmware/kernel/page_convert.h"
#include "firmware/kernel/pool.h"
#include "firmware/kernel/pump_driver.h"
#include "firmware/kernel/pump_ops.h"

namespace firmware::kernel {

namespace {

constexpr uint16_t kCallingToneTicks = 50, kListenTicks = 300, kAnswerToneTicks = 300;
constexpr uint16_t kAnswerToneRun = 25;     // 250 ms of answer tone is an answer
constexpr uint16_t kFlagsRun = 2;           // 20 ms of V.21 flags: frames may come
constexpr uint16_t kFrameStartTicks = 20;   // then a frame must start within 200 ms
constexpr uint16_t kToneEndTicks = 600;     // the answer tone ends within 6 s
// Busy tone: bursts of energy of about half a second; two in a row are the busy signal.
constexpr uint16_t kBusyMin = 30, kBusyMax = 70, kBusyBursts = 2;
constexpr uint16_t kGuardAfterCall = 200, kGuardDataBusy = 2500;
constexpr uint16_t kTxDrainTicks = 512, kTxEndTicks = 100, kCarrierEndTicks = 670;
constexpr uint8_t kResultPoolReset = 92;

using ClassRoutine = void (*)(Kernel&, uint8_t);
// Indexed by the class (the high nibble); slot 0 ends the loop.
constexpr ClassRoutine kPhaseClassTable[8] = {nullptr,          OriginatePhase, AnswerPhase,
                                              TransmitPhase,    ReceivePhase,   NegotiationPhase,
                                              PagePhase,        HangUpPhase};

uint16_t Op(Kernel& k, PumpOp op, uint16_t a = 0, uint16_t b = 0) { return PumpOpCall(k, op, a, b); }

// Waits `ticks`, ending early on the stop flag; false when it did.
bool Pause(Kernel& k, uint16_t ticks) {
  WaitUntil(k, ticks, [&] { return k.stop; }, Recheck::kEvent);
  return !k.stop;
}

bool FrameStarted(const Kernel& k) {
  const FaxPumpState& f = k.fax_pump;
  return f.rx_read != f.rx_write || f.rx_octets != 0;
}

// The redial count after a dial or a listen that found nobody.
void RedialCount(Kernel& k) {
  if (!k.params.originate_option) return;
  if (k.redial_left) --k.redial_left;
  else k.redial_left = k.params.originate_option;
  k.redial_pending = k.redial_left != 0;
}

enum class Listened : uint8_t { kNothing, kAnswered, kBusy, kStopped };

// One listening cycle of 3 s after the calling tone.
Listened Listen(Kernel& k, uint16_t& busy_bursts) {
  uint16_t tone = 0, flags = 0, energy = 0, last = static_cast<uint16_t>(k.ticks - 1);
  Listened got = Listened::kNothing;
  WaitUntil(
      k, kListenTicks,
      [&] {
        if (k.stop) return (got = Listened::kStopped), true;
        if (k.ticks == last) return false;  // one look per tick
        last = k.ticks;
        bool answer = Op(k, PumpOp::kAnswerTone), v21 = Op(k, PumpOp::kV21Flags),
             heard = Op(k, PumpOp::kLineEnergy);
        tone = answer ? tone + 1 : 0;
        flags = v21 ? flags + 1 : 0;
        if (tone >= kAnswerToneRun) {
          WaitUntil(k, kToneEndTicks, [&] { return k.stop || !Op(k, PumpOp::kAnswerTone); }, Recheck::kEvent);
          return (got = Listened::kAnswered), true;
        }
        if (flags >= kFlagsRun) {
          if (k.fax_pump.setup != kSetupFrameReceive) Op(k, PumpOp::kSetup, kSetupFrameReceive);
          if (WaitUntil(k, kFrameStartTicks, [&] { return FrameStarted(k); }, Recheck::kEvent))
            return (got = Listened::kAnswered), true;
          flags = 0;
        }
        if (heard && !answer && !v21) {
          ++energy;
        } else if (energy) {
          busy_bursts = (energy >= kBusyMin && energy <= kBusyMax) ? busy_bursts + 1 : 0;
          energy = 0;
          if (busy_bursts >= kBusyBursts) return (got = Listened::kBusy), true;
        }
        return false;
      },
      Recheck::kEvent);
  return got;
}

void Connected(Kernel& k) {
  k.session.phase = 0x50;
  Op(k, PumpOp::kSpeaker, kSpeakerConnected);
  SetTimer(k, kTmPhase, 600);
}

}  // namespace

void SessionReset(Kernel& k) {
  FaxSession& s = k.session;
  uint8_t phase = s.phase;
  s = FaxSession{};
  s.phase = phase;
  s.flags = kSessionRunning;
  s.page_retries = kPageRetries;
  if (k.local_id_present) s.options |= kOptIdent;
  k.page.fax_errors = 0;
  k.status[kStPageErrors] = 0;
}

void RunPhases(Kernel& k) {
  FaxSession& s = k.session;
  while (s.phase >> 4) {
    if (k.stop && s.phase != 0x70 && s.phase != 0x71 && !s.stopped) {
      s.stopped = true;
      s.phase = 0x64;
    }
    if (s.phase >> 4 > 7) s.phase = 0x70;  // no such class: hang up
    TracePhase(k, s.phase, s.last_control);
    uint8_t cls = static_cast<uint8_t>(s.phase >> 4);
    KernelSetPhase(k, cls);
    kPhaseClassTable[cls](k, static_cast<uint8_t>(s.phase & 7));
  }
}

namespace {
void Session(Kernel& k, uint8_t first) {
  FaxSession& s = k.session;
  s.phase = first;
  Op(k, PumpOp::kCallReset);
  SessionReset(k);
  Op(k, PumpOp::kSpeaker, kSpeakerIdle);
  RunPhases(k);
  if (k.result_code == kResultPoolReset) k.params.auto_answer_rings = 0;
  s.flags = static_cast<uint8_t>(s.flags & ~kSessionRunning);
  // The main loop posts the result; the data side waits for the line to settle.
  if (k.modem.busy_a || k.modem.busy_b) {
    k.status[0] |= kModeDataBusy;
    SetTimer(k, kTmDataGuard, kGuardDataBusy);
  } else {
    SetTimer(k, kTmDataGuard, kGuardAfterCall);
  }
}
}  // namespace

void OriginateSession(Kernel& k) { Session(k, 0x10); }
void AnswerSession(Kernel& k) { Session(k, 0x20); }

void PhaseEngineInstall(Kernel& k) {
  k.fax.originate = [&k] { OriginateSession(k); };
  k.fax.answer = [&k] { AnswerSession(k); };
  k.fax.block_window_reset = [&k] { BlockWindowReset(k); };
}

void OriginatePhase(Kernel& k, uint8_t) {
  FaxSession& s = k.session;
  s.phase = 0x70;
  if (!k.redial_pending) k.redial_left = 0;
  if (k.dial_manual) {
    k.redial_left = 0;
    k.redial_pending = false;
  } else {
    uint8_t r = k.fax.dial ? k.fax.dial() : DialNumber(k, StoredDialString(k));
    if (r) {
      k.result_code = r;
      if (r == kFaxNoDialTone) RedialCount(k);
      Op(k, PumpOp::kSetup, kSetupFrameReceive);
      return;
    }
  }
  const int cycles = k.params.connect_wait_s * 9 / 32 + 1;
  uint16_t busy_bursts = 0;
  Listened got = Listened::kNothing;
  for (int c = 0; c < cycles && got == Listened::kNothing; ++c) {
    Op(k, PumpOp::kSetup, kSetupTone);
    Op(k, PumpOp::kToneLoad, kToneCalling);
    bool go_on = Pause(k, kCallingToneTicks);
    Op(k, PumpOp::kToneOff);
    if (!go_on) break;
    Op(k, PumpOp::kSetup, kSetupDetect);
    got = Listen(k, busy_bursts);
  }
  if (got == Listened::kAnswered) {
    Connected(k);
    if (k.fax_pump.setup != kSetupFrameReceive) Op(k, PumpOp::kSetup, kSetupFrameReceive);
    return;
  }
  if (got == Listened::kBusy || got == Listened::kNothing) {
    RedialCount(k);
    k.result_code = got == Listened::kBusy ? kFaxBusy : kFaxNoAnswer;
  }
  Op(k, PumpOp::kSetup, kSetupFrameReceive);
}

void AnswerPhase(Kernel& k, uint8_t) {
  Op(k, PumpOp::kSetup, kSetupTone);
  Op(k, PumpOp::kToneLoad, kToneAnswer);
  Pause(k, kAnswerToneTicks);
  Op(k, PumpOp::kToneOff);
  WaitTicks(k, 8);  // the silence between the answer tone and the first frames
  k.session.phase = 0x51;
  Op(k, PumpOp::kSpeaker, kSpeakerConnected);
}

namespace {
void PageTransmit(Kernel& k) {
  FaxSession& s = k.session;
  k.page_step = 1;
  if (!PoolBlockEmpty(k, k.pool.line.block)) {
    k.redial_left = 0;
    k.redial_pending = false;
    {
      Masked masked(k);
      k.tx_read = k.tx_write = 0;
    }
    Op(k, PumpOp::kSetup, kSetupPageTransmit);
    k.page.dcs2 = s.dcs[1];
    k.page.min_line_bytes = MinLineBytes(s.dcs);
    k.page_step = 2;
    SendPageConvert(k);
    k.page_step = static_cast<uint8_t>((k.page_step & 0xF0) | 4);
    WaitUntil(k, kTxDrainTicks, [&] { return k.tx_read == k.tx_write; }, Recheck::kEvent);
    KernelDelay(k, 400);
    Op(k, PumpOp::kTransmitterOff, kTxEndTicks);
    ++s.pages;
    s.flags = static_cast<uint8_t>(s.flags & ~kSessionPageRepeat);  // a page went after the RTN
  }
  // An underrun ends the call: the page cannot be finished.
  s.phase = k.result_code == kResultTxUnderrun ? 0x71 : 0x60;
}

void PageReceive(Kernel& k) {
  FaxSession& s = k.session;
  Op(k, PumpOp::kLineQuality, 0);
  k.page_step = 1;
  s.phase = 0x53;
  uint16_t blk = k.pool.line.block;
  uint8_t f = HeaderByte(k, blk, kHdFlags);
  SetHeaderByte(k, blk, kHdFlags, (s.dcs[1] & kDcsFine) ? f & ~kFlagStandard : f | kFlagStandard);
  k.page.dcs2 = s.dcs[1];
  Op(k, PumpOp::kReceivePath, 1);
  ReceivePageConvert(k);
  // The receive path stays on until the carrier ends: what follows the RTC must not wait in
  // the pump for the frame receiver.
  if (!Op(k, PumpOp::kCarrierDrop, kCarrierEndTicks)) Op(k, PumpOp::kReceivePath, 0);
  if (k.result_code == kResultPoolReset) PoolReset(k);
  else PoolLineNextBlock(k);
  s.options = static_cast<uint8_t>(s.options & ~kOptBlock40);
  Op(k, PumpOp::kSetup, kSetupFrameReceive);
  if (s.phase == 0x53) {
    SetTimer(k, kTmPhase, kT2);
    s.options |= kOptLowSpeedFirst;
  }
}
}  // namespace

void TransmitPhase(Kernel& k, uint8_t) {
  WaitTicks(k, 8);
  if (k.status[0] & kModeBlockTransfer) return BlockModeSend(k);
  PageTransmit(k);
}

void ReceivePhase(Kernel& k, uint8_t) {
  if (k.status[0] & kModeBlockTransfer) {
    // A burst came: the transfer is under way, its completion not yet told.
    k.session.options = static_cast<uint8_t>(k.session.options & ~(kOptBlock10 | kOptBlock08));
    return BlockModeReceive(k);
  }
  PageReceive(k);
}

void HangUpPhase(Kernel& k, uint8_t step) {
  k.params.auto_answer_rings = 0;
  if (step == 1) {
    SendSingleFrame(k, kFcfDcn);
    WaitTicks(k, 8);
  }
  RelaySetLevel(k, 3);
  WaitTicks(k, 8);
  Op(k, PumpOp::kSetup, kSetupFrameReceive);
  Op(k, PumpOp::kSpeaker, kSpeakerIdle);
  k.session.phase = 0;
}

}  // namespace firmware::kernel
