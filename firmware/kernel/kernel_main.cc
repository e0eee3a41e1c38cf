/*
 * Brings the kernel up and runs its endless main pass, which shares one line between the fax
 * session, the data modem and the local handset. Interrupt handlers count down timers and record
 * ring bursts; each pass turns these into ring counts, hook state and digits, and LineSupervision
 * turns rings into a pending request. The next pass that finds the line available moves the
 * request into line_owner, sets the relays to suit and runs the session to its end. KernelStart
 * must come before the first pass, and fields shared with interrupts are changed with interrupts
 * masked.
 */
#include "firmware/kernel/kernel_main.h"

#include <algorithm>

#include "firmware/kernel/dialer.h"
#include "firmware/kernel/fax_phases.h"
#include "firmware/kernel/host_request.h"
#include "firmware/kernel/kernel_services.h"
#include "firmware/kernel/framer.h"
#include "firmware/kernel/messages.h"
#include "firmware/kernel/modem_bridge.h"
#include "firmware/kernel/pool.h"
#include "firmware/kernel/pump_driver.h"
#include "firmware/kernel/stream.h"

namespace firmware::kernel {

namespace pb = platform::board;
namespace dm = datamodem;

namespace {
// Pairs of a relay_state bit and its latch output, in the order RelaySetLevel switches them.
constexpr uint8_t kLevelOutputs[3][2] = {{0x80, pb::kOutLevel80}, {0x40, pb::kOutLevel40},
                                         {0x20, pb::kOutLineRelay}};
// At 100 microseconds a sample, the burst window is about 6 ms and the quiet run 2 ms; the wait
// for quiet gives up after about 200 ms.
constexpr int kRingSamples = 60, kRingActiveSamples = 10, kRingQuietSamples = 20;
constexpr int kRingQuietLimit = 2000;
constexpr platform::VirtualTime kRingSampleTime = 100 * platform::kMicrosecond;
constexpr platform::VirtualTime kIdleWait = 10 * platform::kMillisecond;
// The redial delay is 60 plus a random 0 to 31 seconds, so 6000 to 9100 ticks, which fits a 16-bit
// timer.
constexpr uint16_t kRedialBase = 60, kRedialSpread = 31, kTicksPerSecond = 100;
constexpr size_t kLastLineConfig = 10;

// Table for a CRC taken low bit first, one entry per byte value. Entry 0x80 shifts down to 1 in
// seven steps and the eighth gives 0x8408; entry 0 stays 0.
void BuildCrcTable(Kernel& k) {
  for (uint16_t i = 0; i < 256; ++i) {
    uint16_t c = i;
    for (int b = 0; b < 8; ++b) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0x8408) : static_cast<uint16_t>(c >> 1);
    k.crc_table[i] = c;
  }
}

// Timers stop at zero and never wrap, so zero means run out. The handler that held the vector
// before still runs, last, through the chain.
void Tick(Kernel& k, FarPtr previous, Regs& r) {
  for (uint16_t& t : k.timers)
    if (t) --t;
  ++k.ticks;
  dm::ModemTick(k.modem);
  k.cpu.Chain(previous, r);
}

bool RingInput(Kernel& k) { return k.cpu.In8(pb::kBoardInputs) & pb::kInRing; }

// The ring detector: a burst counts when enough of 60 samples are active, and the handler
// then waits for the input to go quiet. Higher interrupts (the tick) nest meanwhile.
void RingInterrupt(Kernel& k) {
  k.cpu.Sti();
  int active = 0;
  for (int i = 0; i < kRingSamples; ++i) {
    if (RingInput(k)) ++active;
    k.cpu.Yield(kRingSampleTime);
  }
  if (active >= kRingActiveSamples) {
    for (int quiet = 0, n = 0; quiet < kRingQuietSamples && n < kRingQuietLimit; ++n) {
      quiet = RingInput(k) ? 0 : quiet + 1;
      k.cpu.Yield(kRingSampleTime);
    }
    // RingBookkeeping reads and clears the same fields, so they change only with interrupts
    // masked.
    k.cpu.Cli();
    // A burst that arrives while ring_on is set belongs to the same ring: it only restarts the two
    // timers below.
    if (!k.ring_on) {
      k.ring_on = true;
      k.ring_seen = true;
      k.ring_started = k.ticks;
      if (k.ring_count && !TimerRunning(k, kTmRingGap)) SetTimer(k, kTmRingGap, kRingGapTicks);
    }
    // Each burst restarts both timers. The ring is over once kTmRingOn runs out without a new
    // burst, and the whole call once kTmRingCadence does.
    SetTimer(k, kTmRingOn, kRingOnTicks);
    SetTimer(k, kTmRingCadence, kRingCadenceTicks);
  }
  k.cpu.Cli();
  k.cpu.Out16(pb::kRegEoi, 0x8000);
}

void Timer2Interrupt(Kernel& k) { k.cpu.Out16(pb::kRegEoi, 0x8000); }

void InstallVectors(Kernel& k) {
  HostRequestInstall(k);
  // The old vector has to be read before it is replaced, or Tick would have nothing to chain to.
  FarPtr tick = k.cpu.Vector(pb::kVecTimer0);
  k.cpu.SetVector(pb::kVecTimer0, k.cpu.AllocThunk(k.thunks, [&k, tick](Regs& r) { Tick(k, tick, r); },
                                                   "kernel tick"));
  k.cpu.SetVector(pb::kVecTimer2, k.cpu.AllocThunk(k.thunks, [&k](Regs&) { Timer2Interrupt(k); },
                                                   "kernel timer 2"));
  HostTransferInstall(k);
}

// Compares only the relays in relay_mask, so with some masked out several levels can match; the
// lowest wins, and 0 stands in when none does.
int CurrentLevel(const Kernel& k) {
  for (int l = 0; l < 7; ++l)
    if ((kRelayLevels[l] & k.relay_mask) == k.relay_state) return l;
  return 0;
}

// The tests run in order of priority: a fax session with the handset also off hook still gets
// level 3. Owners that no test covers leave the relays at their present level.
int WantedLevel(Kernel& k) {
  uint8_t o = k.line_owner;
  if (o & kOwnLevel5) return 5;
  if (o & (kOwnFaxRequest | kOwnDataSide | kOwnFaxSession)) return 3;
  if ((o & kOwnHandset) && !(o & kOwnSupervision)) return 0;
  if (o == 0) return k.line_config[kLastLineConfig] ? 1 : 0;
  return CurrentLevel(k);
}

void RingBookkeeping(Kernel& k) {
  Masked masked(k);
  if (k.ring_on && !TimerRunning(k, kTmRingOn)) {
    k.ring_on = false;
    // The length includes the kTmRingOn time that passed after the last burst. The index wraps, so
    // new lengths overwrite the oldest, while the count stops at 255 instead of returning to 0.
    k.ring_lengths[k.ring_count % k.ring_lengths.size()] = static_cast<uint16_t>(k.ticks - k.ring_started);
    if (k.ring_count < 0xFF) ++k.ring_count;
  }
  if (!k.ring_on && !TimerRunning(k, kTmRingCadence)) k.ring_count = 0;
}

// Debounces the handset. The first sample that differs from handset_off starts kTmHook, a sample
// that agrees again drops the change, and one that still differs after the timer has run out is
// accepted.
void SampleHook(Kernel& k) {
  uint8_t o = k.line_owner;
  if ((o & (kOwnFaxRequest | kOwnDataSide | kOwnFaxSession)) && !(o & (kOwnHandset | kOwnLevel5))) return;
  bool off = k.cpu.In8(pb::kBoardInputs) & pb::kInHandset;
  if (off == k.handset_off) {
    k.handset_sample = false;
    return;
  }
  if (!k.handset_sample) {
    k.handset_sample = true;  // a change is being timed
    SetTimer(k, kTmHook, kHookDebounceTicks);
    return;
  }
  if (TimerRunning(k, kTmHook)) return;
  k.handset_sample = false;
  k.handset_off = off;
  k.line_owner = static_cast<uint8_t>(off ? k.line_owner | kOwnHandset : k.line_owner & ~kOwnHandset);
  if (k.hook_messages) PostHookState(k, off);
}

void CollectDtmf(Kernel& k) {
  char d = static_cast<char>(PumpRegRead(k, pb::kPrDtmf));
  // G counts only after it has lasted kGToneTicks; until then it reads as no digit. Other digits
  // are taken at once.
  if (d == 'G') {
    if (!k.g_tone) {
      k.g_tone = true;
      SetTimer(k, kTmDtmfG, kGToneTicks);
    }
    if (TimerRunning(k, kTmDtmfG)) d = 0;  // not there long enough yet
  } else {
    k.g_tone = false;
  }
  // A held digit is taken once. The same digit counts again only after a pass that saw silence or
  // another digit.
  if (d == k.last_digit) return;
  k.last_digit = d;
  if (!d) return;
  {
    Masked masked(k);
    // When the buffer is full the digit is not stored, but it can still be posted below.
    if (k.dtmf_count < k.dtmf.size()) k.dtmf[k.dtmf_count++] = d;
  }
  if ((k.line_owner & kOwnFaxSession) && k.modem.modem_state != dm::kModemNoDtmf) PostDtmfDigit(k, d);
}

// The line supervision's states (docs/firmware.md): the first ring posts the line event,
// the set number of rings asks the main loop to answer, the local telephone off hook keeps
// the board from answering. It stands aside while a session or the data side holds the line.
void LineSupervision(Kernel& k) {
  bool ring = false;
  {
    // The flag is taken even when the line is held, so a ring seen during a session does not raise
    // a line event afterwards.
    Masked masked(k);
    ring = k.ring_seen;
    k.ring_seen = false;
  }
  if (k.line_owner & (kOwnFaxRequest | kOwnDataSide | kOwnFaxSession)) return;
  bool handset = k.line_owner & kOwnHandset;
  if (handset && k.line_watch != LineWatch::kHandset) {
    // Only a plain answer request is withdrawn. A waiting call also carries kOwnOriginate, fails
    // the comparison and stays pending.
    if (k.pending_request == kOwnFaxRequest && k.answer_pending) k.pending_request = kNoRequest;
    k.answer_pending = false;
    k.line_watch = LineWatch::kHandset;
  }
  switch (k.line_watch) {
    case LineWatch::kIdle:
      if (!ring) break;
      k.line_watch = LineWatch::kRinging;
      PostLineEvent(k);
      [[fallthrough]];
    case LineWatch::kRinging: {
      uint8_t rings = k.params.auto_answer_rings;
      // ring_count rises when a ring ends, so a setting of 2 answers after the second ring is
      // over, not as it starts. A setting of 0 never answers.
      if (rings && k.ring_count >= rings) {
        k.ring_count = 0;
        k.answer_pending = true;
        k.line_watch = LineWatch::kAnswering;
      } else if (!RingActive(k)) {
        k.line_watch = LineWatch::kIdle;  // the caller gave up
      }
      break;
    }
    case LineWatch::kAnswering:
      // The main loop takes the request when the line is free; the session's end (this pass
      // sees the line free again) or a caller gone before it started ends the state.
      if (k.answer_pending && k.pending_request == kNoRequest) {
        k.pending_request = kOwnFaxRequest;
      } else if (k.pending_request == kNoRequest) {
        k.line_watch = LineWatch::kIdle;
      } else if (k.answer_pending && !RingActive(k)) {
        // The pending request may be someone else's, such as an outgoing call; that one is kept.
        if (k.pending_request == kOwnFaxRequest) k.pending_request = kNoRequest;
        k.answer_pending = false;
        k.line_watch = LineWatch::kIdle;
      }
      break;
    case LineWatch::kHandset:
      if (!handset) k.line_watch = RingActive(k) ? LineWatch::kRinging : LineWatch::kIdle;
      if (k.line_watch == LineWatch::kRinging) k.ring_count = 0;  // count the rings anew
      break;
  }
}

// The fax session: runs the phase engine's entry, then ends the session so that the line
// goes back on hook and the host sees the phase return to idle.
void RunSession(Kernel& k) {
  // Has to be read before the ownership bits are cleared at the end. An entry that is not
  // installed is skipped, and the session then ends straight away.
  bool originate = k.line_owner & kOwnOriginate;
  k.answer_pending = false;
  k.result_code = 0;
  KernelSetPhase(k, 0);
  k.line_owner |= kOwnFaxSession;
  if (originate) {
    if (k.fax.originate) k.fax.originate();
    // A call that leaves the redial pending is tried again a minute or so later.
    if (k.redial_pending)
      SetTimer(k, kTmRedial, static_cast<uint16_t>(((RandomStep(k) & kRedialSpread) + kRedialBase) * kTicksPerSecond));
  } else {
    if (k.fax.answer) k.fax.answer();
    // The main pass resets the pump later, once nobody owns the line.
    k.reinit_pump_after_answer = true;
  }
  k.line_owner = static_cast<uint8_t>(k.line_owner & ~(kOwnFaxRequest | kOwnOriginate | kOwnFaxSession));
  KernelSetPhase(k, 0);
  KernelSetSpeed(k, 0);
  k.status[0] = static_cast<uint8_t>(k.status[0] & ~kModeTransfer);
  PostResultCode(k);
}

void DataGuard(Kernel& k) {
  dm::ModemData& m = k.modem;
  // Every busy pass restarts kTmDataGuard, so outgoing calls stay held back for kDataBusyTicks
  // after the last busy one.
  if (m.busy_a || m.busy_b) {
    SetTimer(k, kTmDataGuard, kDataBusyTicks);
    k.status[0] |= kModeDataBusy;
  } else {
    k.status[0] = static_cast<uint8_t>(k.status[0] & ~kModeDataBusy);
  }
  // The release comes before the claims below, so a modem that is still off hook takes the line
  // back in the same pass.
  if (m.line_released && (k.line_owner & kOwnDataSide)) {
    k.line_owner = static_cast<uint8_t>(k.line_owner & ~kOwnDataSide);
    m.line_released = 0;
  }
  if (m.off_hook) k.line_owner |= kOwnDataSide;
  switch (m.modem_state) {
    case dm::kModemAnswer:
    case dm::kModemOriginate: k.line_owner |= kOwnDataSide; break;
    case dm::kModemCommandLine1:
    case dm::kModemCommandLine2:
      // The timer is compared with kCommandLineReset because one that has reached zero counts as
      // not running and would simply be started again. Any other modem state clears it, so the
      // time counts one unbroken stay.
      if (!TimerRunning(k, kTmCommandLine)) SetTimer(k, kTmCommandLine, kCommandLineTicks);
      else if (k.timers[kTmCommandLine] <= kCommandLineReset) {
        dm::ModemReset(m);
        m.modem_state = dm::kModemCommand;
        SetTimer(k, kTmCommandLine, 0);
      }
      break;
    default: SetTimer(k, kTmCommandLine, 0); break;
  }
}

}  // namespace

// Interrupts stay masked until the vectors, stream, pool and pump are set up. top_of_ram must be
// known before StreamInit and PoolInit, which both take it.
void KernelStart(Kernel& k) {
  k.cpu.Cli();
  BuildCrcTable(k);
  InstallVectors(k);
  PumpInterruptInstall(k);
  DialerInstall(k);
  PhaseEngineInstall(k);
  dm::ModemInit(k.modem);
  DataPathStart(k);
  k.top_of_ram = MonitorTopOfRam(k);
  StreamInit(k, k.top_of_ram);
  k.cpu.SetVector(pb::kVecInt3, k.cpu.AllocThunk(k.thunks, [&k](Regs&) { RingInterrupt(k); }, "kernel ring"));
  // The ring input is unmasked only after its handler is in place.
  k.cpu.Out16(pb::kRegInt3Ctl, static_cast<uint16_t>(k.cpu.In16(pb::kRegInt3Ctl) & ~pb::kIntCtlMask));
  k.local_id.fill(' ');
  // The shift turns a byte address into a 16-byte paragraph number.
  PoolInit(k, static_cast<uint16_t>(kImageEnd >> 4), k.top_of_ram);
  KernelStatusRefresh(k);
  PumpReset(k);
  PumpSetupRun(k, PumpSetup::kDetect);
  k.cpu.Sti();
  // The host learns that the image runs: its identification, as the reply to 0Ah carries it.
  PostFirmwareId(k);
}

void KernelMainPass(Kernel& k) {
  k.cpu.Sti();
  if (k.stop) KernelClearTransfer(k);
  // Runs once, in the first pass, and so after the start hook.
  if (!k.deferred_done) {
    k.deferred_done = true;
    dm::ModemDeferredStart(k.modem);
  }
  uint8_t req = k.pending_request;
  // An outgoing call also waits for the data guard timer; an answer needs only the line free of
  // the data side and supervision, and the busy flag clear.
  if (req != kNoRequest && (!(req & kOwnOriginate) || !TimerRunning(k, kTmDataGuard)) &&
      !(k.line_owner & (kOwnDataSide | kOwnSupervision)) && !(k.status[0] & kModeDataBusy)) {
    k.line_owner = req;
    k.pending_request = kNoRequest;
  }
  int want = WantedLevel(k);
  // Skipping an unchanged level matters, since the comparison is cheap and a relay change waits
  // for ticks.
  if ((kRelayLevels[want] & k.relay_mask) != k.relay_state) RelaySetLevel(k, want);
  if (k.line_owner == 0 && k.reinit_pump_after_answer) {
    k.reinit_pump_after_answer = false;
    PumpReset(k);
    PumpSetupRun(k, PumpSetup::kDetect);
  }
  KernelSessionPoll(k);
  if ((k.line_owner & kOwnDataSide) || !(k.line_owner & (kOwnFaxRequest | kOwnFaxSession))) {
    FramerIrqInstall(k);  // the fax set-ups put their own pump handlers in
    if (k.modem.poll_request == 0) {
      KernelPollModemA(k);
      // Set while interrupts are still masked by KernelPollModemA; the next poll waits until this
      // is back at 0.
      k.modem.poll_request = 1;
      k.cpu.Sti();
    }
    KernelPollController(k);
    KernelPollPump(k);
  }
  LineSupervision(k);
  // The redial is only requested here. A later pass takes it under the same conditions as any
  // other outgoing call.
  if (k.line_owner == 0 && k.redial_pending && !TimerRunning(k, kTmDataGuard) &&
      !TimerRunning(k, kTmRedial) && k.pending_request == kNoRequest) {
    k.pending_request = kOwnFaxRequest | kOwnOriginate;
    RelaySetLevel(k, 3);
  }
  // Does not return until the session is over, so the rest of the pass waits for it.
  if (k.line_owner & kOwnFaxRequest) RunSession(k);
  DataGuard(k);
  k.cpu.Halt(k.cpu.Now() + kIdleWait);
}

void KernelSessionPoll(Kernel& k) {
  RingBookkeeping(k);
  SampleHook(k);
  CollectDtmf(k);
}

void KernelRun(Kernel& k) {
  for (;;) KernelMainPass(k);
}

// The refresh comes last because clearing the status also wipes the line, handset and redial
// values it rebuilds. Line ownership and relays are not touched here.
void KernelReset(Kernel& k) {
  k.status.fill(0);
  StreamDmaStop(k);
  k.stream.flags = 0;
  StreamClear(k);
  PoolReset(k);
  k.params = SessionParams{};
  k.local_id.fill(' ');
  k.stop = false;
  PoolSetBlockFlag(k, false);
  KernelStatusRefresh(k);
}

void KernelClearTransfer(Kernel& k) {
  if (k.stream.flags & kStreamMode) {
    StreamClear(k);
    return;
  }
  PoolReset(k);
  k.status[0] = static_cast<uint8_t>(k.status[0] & ~kModeTransfer);
  k.stop = false;
}

void KernelStatusRefresh(Kernel& k) {
  PoolStatusRefresh(k);
  uint16_t outputs = k.cpu.In16(pb::kRelayLatch);
  // The line counts as in use only with the line relay on and the loop break off.
  bool line = (outputs >> pb::kOutLineRelay & 1) && !(outputs >> pb::kOutLoopBreak & 1);
  Masked masked(k);
  k.status[0] = static_cast<uint8_t>(line ? k.status[0] | kModeLineInUse : k.status[0] & ~kModeLineInUse);
  k.status[kStPhase] = static_cast<uint8_t>(k.handset_off ? k.status[kStPhase] | kStatusHandset
                                                          : k.status[kStPhase] & ~kStatusHandset);
  k.status[kStRedial] = k.redial_pending ? 1 : 0;
  k.status[kStRetriesLeft] = k.redial_left;
  // Outside these two states the host sees 0 rings, even if ring_count still holds some.
  bool ringing = k.line_watch == LineWatch::kRinging || k.line_watch == LineWatch::kAnswering;
  k.status[kStRings] = ringing ? k.ring_count : 0;
}

// The code is the rate's index in the table: 9600 gives 7, stored as 0x38, and 14400 gives 9,
// stored as 0x08 plus kSpeedHigh. 300, 0 and unlisted rates all give code 0.
void KernelSetSpeed(Kernel& k, uint16_t bps) {
  static constexpr uint16_t kCodes[] = {300, 0, 0, 0, 2400, 4800, 7200, 9600, 12000, 14400};
  uint8_t code = 0;
  // Without the test for zero, a rate of 0 would match the filler entries and end up as code 3.
  for (uint8_t c = 0; c < std::size(kCodes); ++c)
    if (kCodes[c] == bps && bps) code = c;
  uint8_t speed = static_cast<uint8_t>((code & 7) << 3 | (code & 8 ? kSpeedHigh : 0));
  Masked masked(k);
  k.status[kStPhase] = static_cast<uint8_t>((k.status[kStPhase] & ~(kSpeedLow | kSpeedHigh)) | speed);
}

// Replaces only the phase bits; the handset and speed bits share this byte and must survive.
void KernelSetPhase(Kernel& k, uint8_t phase) {
  k.status[kStPhase] = static_cast<uint8_t>((k.status[kStPhase] & ~kPhaseMask) | (phase & kPhaseMask));
}

void KernelPageResult(Kernel& k, uint8_t page) {
  // Masked so that no interrupt handler sees the new page without its flag, or the reverse.
  Masked masked(k);
  k.status[kStPage] = page;
  k.status[0] |= kModeHostFlag;
}

// Switches one relay at a time with a wait after each, so a change of two bits costs two writes
// and two waits. The ring interrupt is masked meanwhile, and its control word is restored as
// found, so an input already masked stays masked.
void RelaySetLevel(Kernel& k, int level) {
  uint8_t target = static_cast<uint8_t>(kRelayLevels[std::clamp(level, 0, 6)] & k.relay_mask);
  uint16_t ring_ctl = k.cpu.In16(pb::kRegInt3Ctl);
  k.cpu.Out16(pb::kRegInt3Ctl, static_cast<uint16_t>(ring_ctl | pb::kIntCtlMask));
  bool first = true;
  for (const auto& [bit, output] : kLevelOutputs) {
    if ((k.relay_state ^ target) & bit) {
      if (!first) WaitTicks(k, kRelaySwitchTicks);
      first = false;
      // Bit 7 of the written byte switches the output on; without it the output goes off.
      k.cpu.Out8(pb::kRelayLatch, static_cast<uint8_t>((target & bit) ? 0x80 | output : output));
      k.relay_state = static_cast<uint8_t>((k.relay_state & ~bit) | (target & bit));
    }
  }
  if (!first) WaitTicks(k, kRelaySwitchTicks);
  k.cpu.Out16(pb::kRegInt3Ctl, ring_ctl);
}

bool RingActive(const Kernel& k) { return TimerRunning(k, kTmRingCadence); }

// An installed dial entry takes precedence over dialling the stored string.
uint8_t KernelDialNow(Kernel& k) { return k.fax.dial ? k.fax.dial() : DialNumber(k, StoredDialString(k)); }

void KernelPollModemA(Kernel& k) {
  k.cpu.Cli();  // PollCritEnter; the main pass unmasks again
  dm::PollHookNoOp(k.modem);
  dm::ModemBackgroundPoll(k.modem);
  dm::ControllerHostRequest(k.modem);
}
void KernelPollController(Kernel& k) { dm::ModemControllerStep(k.modem); }
void KernelPollPump(Kernel& k) { dm::PumpSupervisorStep(k.modem); }
void KernelResultCode(Kernel& k, uint8_t code) { dm::ResultCodeSend(k.modem, code); }

}  // namespace firmware::kernel
