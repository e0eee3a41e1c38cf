/*
 * Runs spandsp's T.30 engine as a fax machine on the simulated line, in virtual time and with
 * octets instead of audio. Run connects the call, then repeats Step: received octets go to the
 * engine, its timers advance, and due octets go out. The engine answers through callbacks that
 * rewrite rx_ and tx_, often from inside a call that RxStep or TxStep has just made, so those two
 * must expect their state to change under them. PhaseE records the outcome and ends the loop.
 */
#include "tests/line/t30_machine.h"

#include <spandsp.h>

#include <cstdio>

#include "platform/board/pump.h"
#include "platform/line/tap.h"

namespace platform::line::testing {

namespace {

constexpr VirtualTime ms = kMillisecond;
constexpr VirtualTime kPoll = 1 * ms;          // how often the receiver looks at the line
constexpr VirtualTime kDtmfOn = 70 * ms, kDtmfOff = 70 * ms;
constexpr VirtualTime kCedTime = 3 * kSecond;  // the answer tone, then the first frames
constexpr VirtualTime kCngOn = 500 * ms, kCngPeriod = 3500 * ms;

// The user pointer is the `this` that Run hands to the engine along with each callback.
T30Machine& Self(void* user) { return *static_cast<T30Machine*>(user); }

// The carrier of a T30_MODEM_* type at a rate; silence for the others.
Signal CarrierOf(int type, int bit_rate) {
  switch (type) {
    // V.21 is fixed at 300 bit/s here, whatever rate the engine passes.
    case T30_MODEM_V21: return Carrier(Modulation::kV21Ch2, 300);
    case T30_MODEM_V27TER: return Carrier(Modulation::kV27ter, static_cast<uint16_t>(bit_rate));
    case T30_MODEM_V29: return Carrier(Modulation::kV29, static_cast<uint16_t>(bit_rate));
    case T30_MODEM_V17: return Carrier(Modulation::kV17, static_cast<uint16_t>(bit_rate));
    default: return Silence();
  }
}

// The training time of a carrier, as the board's pump keeps it (one table for both ends).
VirtualTime TrainingOf(const Signal& s) {
  // Modulation and rate must both match a carrier entry; with no such entry the training counts as
  // 0.
  for (int code = 0; code < 256; ++code) {
    const board::PumpMode* m = board::FindPumpMode(static_cast<uint8_t>(code));
    if (m && m->kind == board::PumpKind::kCarrier && m->mod == s.mod && m->rate == s.rate) return m->training;
  }
  return 0;
}

}  // namespace

// The name is read from config before cfg_ moves it away, so ctx_ has to be declared ahead of
// cfg_.
T30Machine::T30Machine(Scheduler& sched, Line& line, T30MachineConfig config)
    : ctx_(sched.Add(config.name)), line_(line), cfg_(std::move(config)) {
  ctx_.SetBody([this] { Run(); });
}

T30Machine::~T30Machine() {
  // The engine is created in Run once the call is up, so a machine that did not connect has
  // nothing to free.
  if (t30_) t30_free(t30_);
}

// Logs a frame as its direction and hex octets: '>' with FF 13 gives "> FF 13". Each octet needs a
// space, two digits and the terminator, which fills hex exactly.
void T30Machine::Note(char dir, const uint8_t* p, size_t n) {
  std::string s(1, dir);
  char hex[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(hex, sizeof hex, " %02X", p[i]);
    s += hex;
  }
  frame_log_.push_back(std::move(s));
}

// `limit` is a point in time, not a duration. Characters without a DTMF pair are skipped; after
// the digits, any state other than dialling or ringback ends the wait.
bool DialOut(Context& ctx, Line& line, const std::string& digits, VirtualTime limit) {
  line.SetHook(true, ctx.Now());
  ctx.WaitUntil(ctx.Now() + 500 * ms);  // dial tone, or none: a blind dial
  for (char d : digits) {
    uint16_t row, col;
    if (!DtmfPair(d, row, col)) continue;
    line.Transmit(Tone(row, col), ctx.Now());
    ctx.WaitUntil(ctx.Now() + kDtmfOn);
    line.Transmit(Silence(), ctx.Now());
    ctx.WaitUntil(ctx.Now() + kDtmfOff);
  }
  while (ctx.Now() < limit) {
    line.Hear(ctx.Now());
    LineState st = line.state();
    if (st == LineState::kConnected) return true;
    if (st != LineState::kRingback && st != LineState::kDialling) return false;
    ctx.WaitUntil(ctx.Now() + 10 * ms);
  }
  return false;
}

bool AnswerAfter(Context& ctx, Line& line, int rings, VirtualTime limit) {
  int heard = 0;
  bool ringing = false;
  while (ctx.Now() < limit) {
    bool v = line.RingVoltage(ctx.Now());
    // Counts the starts of rings, not the polls that see voltage. With rings = 2 the first burst
    // makes heard 1, the pause clears ringing, and the start of the second burst answers.
    if (v && !ringing && ++heard >= rings) {
      line.SetHook(true, ctx.Now());
      return line.state() == LineState::kConnected;
    }
    ringing = v;
    ctx.WaitUntil(ctx.Now() + 10 * ms);
  }
  return false;
}

// Dials or answers; true once the call is connected.
bool T30Machine::Connect() {
  return cfg_.dial.empty() ? AnswerAfter(ctx_, line_, cfg_.answer_rings, cfg_.give_up)
                           : DialOut(ctx_, line_, cfg_.dial, cfg_.give_up);
}

void T30Machine::Run() {
  if (Connect()) {
    // A number to dial makes this the calling side. SetRxType, SetTxType and SendHdlc do not touch
    // t30_, so they can run even before t30_init has returned.
    t30_ = t30_init(nullptr, !cfg_.dial.empty(),
                    [](void* u, int t, int r, int s, int h) { Self(u).SetRxType(t, r, s, h); }, this,
                    [](void* u, int t, int r, int s, int h) { Self(u).SetTxType(t, r, s, h); }, this,
                    [](void* u, const uint8_t* m, int n) { Self(u).SendHdlc(m, n); }, this);
    if (cfg_.log) {
      span_log_set_level(t30_get_logging_state(t30_),
                         SPAN_LOG_SHOW_SEVERITY | SPAN_LOG_SHOW_PROTOCOL | SPAN_LOG_SHOW_TAG | SPAN_LOG_FLOW);
      span_log_set_tag(t30_get_logging_state(t30_), cfg_.name.c_str());
    }
    if (!cfg_.ident.empty()) t30_set_tx_ident(t30_, cfg_.ident.c_str());
    if (!cfg_.send_tiff.empty()) t30_set_tx_file(t30_, cfg_.send_tiff.c_str(), -1, -1);
    if (!cfg_.receive_tiff.empty()) t30_set_rx_file(t30_, cfg_.receive_tiff.c_str(), -1);
    // Without ECM, page data passes through the t30_non_ecm_* calls that TxStep and RxStep use.
    t30_set_ecm_capability(t30_, false);
    t30_set_supported_modems(t30_, cfg_.modems ? cfg_.modems : T30_SUPPORT_V27TER | T30_SUPPORT_V29);
    t30_set_supported_compressions(
        t30_, cfg_.compressions ? cfg_.compressions
                                : T30_SUPPORT_T4_1D_COMPRESSION | T30_SUPPORT_T4_2D_COMPRESSION);
    t30_set_phase_e_handler(t30_, [](t30_state_t*, void* u, int c) { Self(u).PhaseE(c); }, this);
    timer_base_ = ctx_.Now();
    while (!phase_e_ && ctx_.Now() < cfg_.give_up) {
      Step();
      if (line_.state() != LineState::kConnected) {
        // The far end hung up: the loop current is gone, and so is the call.
        t30_terminate(t30_);
        // t30_terminate may have run the phase E handler already; the test keeps its result from
        // being overwritten.
        if (!phase_e_) PhaseE(T30_ERR_CALLDROPPED);
        break;
      }
      ctx_.WaitUntil(NextWake(ctx_.Now()));
    }
    // The last frames (DCN) go out before the machine hangs up.
    while (tx_.active && ctx_.Now() < cfg_.give_up) {
      TxStep(ctx_.Now());
      ctx_.WaitUntil(NextWake(ctx_.Now()));
    }
  }
  line_.Transmit(Silence(), ctx_.Now());
  line_.SetHook(false, ctx_.Now());
  done_at_ = ctx_.Now();
  done_ = true;
}

void T30Machine::Step() {
  VirtualTime now = ctx_.Now();
  // Arrived frames are handed over before the timers move, so an answer that is already here
  // counts before a timeout. Samples are derived from the total elapsed time, so rounding does not
  // add up: at 8000 samples a second, 1 ms is 8 samples.
  RxStep(now);
  uint64_t samples = (now - timer_base_) / (kSecond / SAMPLE_RATE);
  if (samples > samples_) {
    t30_timer_update(t30_, static_cast<int>(samples - samples_));
    samples_ = samples;
  }
  TxStep(now);
}

// The earliest of the next poll, octet slot and step end. Times not after `now` are ignored, so
// the result lies in the future. Slots matter at high speed: an octet at 9600 bit/s lasts 0.83 ms,
// less than one poll.
VirtualTime T30Machine::NextWake(VirtualTime now) const {
  VirtualTime next = now + kPoll;
  if (tx_.active && tx_.next_slot > now && tx_.next_slot < next) next = tx_.next_slot;
  if (tx_.step_end > now && tx_.step_end < next) next = tx_.step_end;
  return next;
}

// --- transmit

void T30Machine::SetTxType(int type, int bit_rate, int, int use_hdlc) {
  VirtualTime now = ctx_.Now();
  TxState& t = tx_;
  t.type = type;
  t.since = now;
  t.hdlc = use_hdlc;
  // Changing the type drops a pause or tone still running, without a step-complete report for it.
  t.step_end = 0;
  t.active = false;
  if (!use_hdlc) {
    // Frames the engine queued before it chose the V.21 carrier stay for it.
    t.frames.clear();
    t.frame_pos = 0;
    t.end_asked = false;
  }
  t.flag_due = false;
  t.signal = CarrierOf(type, bit_rate);
  switch (type) {
    case T30_MODEM_PAUSE:
      t.step_end = now + static_cast<VirtualTime>(bit_rate) * ms;  // the pause's length in ms
      break;
    case T30_MODEM_CED:
      t.signal = Tone(2100);
      t.step_end = now + kCedTime;
      break;
    case T30_MODEM_CNG:
      // No step_end is set: the calling tone goes on until the engine selects another type, and
      // TxStep keeps its cadence from `since`.
      t.signal = Tone(1100);
      break;
    case T30_MODEM_V21:
    case T30_MODEM_V27TER:
    case T30_MODEM_V29:
    case T30_MODEM_V17:
      t.active = true;
      t.byte_time = 8 * kSecond / t.signal.rate;
      // Octets start after the V.21 preamble or the training, so the first slot lies there.
      t.data_from = now + (type == T30_MODEM_V21 ? cfg_.preamble : TrainingOf(t.signal));
      t.next_slot = t.data_from;
      break;
    default: break;
  }
  line_.Transmit(t.signal, now);
}

void T30Machine::SendHdlc(const uint8_t* msg, int len) {
  // An empty message is the engine's sign that no more frames follow; TxStep drops the carrier
  // once the queue is empty.
  if (!msg || len <= 0) {
    tx_.end_asked = true;
    return;
  }
  std::vector<uint8_t> f(msg, msg + len);
  Note('>', f.data(), f.size());
  // The FCS is the complemented CRC, low octet first, so a CRC run over the frame and its FCS ends
  // in the constant that RxStep tests.
  uint16_t fcs = static_cast<uint16_t>(~HdlcCrc(f.data(), f.size()));
  f.push_back(static_cast<uint8_t>(fcs));
  f.push_back(static_cast<uint8_t>(fcs >> 8));
  tx_.frames.push_back(std::move(f));
}

void T30Machine::StepComplete() { t30_front_end_status(t30_, T30_FRONT_END_SEND_STEP_COMPLETE); }

void T30Machine::TxStep(VirtualTime now) {
  TxState& t = tx_;
  if (t.type == T30_MODEM_CNG) {
    // With a 3.5 s period, 3.7 s after the start is 0.2 s into the second cycle, so the tone is
    // on; at 0.6 s it is off.
    bool on = (now - t.since) % kCngPeriod < kCngOn;
    line_.Transmit(on ? Tone(1100) : Silence(), now);
  }
  if (t.step_end && now >= t.step_end) {
    t.step_end = 0;
    // Silence comes before the report, because the engine may start its next signal inside
    // StepComplete and a later silence would cut it off.
    line_.Transmit(Silence(), now);
    StepComplete();
    return;
  }
  // Catches up on every slot that is due. Octets carry their slot's time rather than `now`, so a
  // late wake does not change the byte rate.
  while (t.active && now >= t.next_slot) {
    VirtualTime at = t.next_slot;
    t.next_slot += t.byte_time;
    if (!t.hdlc) {
      uint8_t b;
      if (t30_non_ecm_get_chunk(t30_, &b, 1) == 1) {
        line_.SendOctet(b, 0, at);
        continue;
      }
      t.active = false;
      line_.Transmit(Silence(), now);
      StepComplete();
      return;
    }
    // A flag or an empty queue uses up the slot without sending an octet. The carrier thus lasts
    // one flag slot past the last frame before it can end.
    if (t.flag_due || t.frames.empty()) {
      t.flag_due = false;
      if (t.frames.empty() && t.end_asked) {
        t.active = false;
        line_.Transmit(Silence(), now);
        StepComplete();
        return;
      }
      continue;
    }
    std::vector<uint8_t>& f = t.frames.front();
    bool last = t.frame_pos + 1 == f.size();
    line_.SendOctet(f[t.frame_pos++], kOctetHdlc | (last ? kOctetFrameEnd : 0), at);
    if (last) {
      // `f` refers to the erased element and must not be used from here on.
      t.frames.erase(t.frames.begin());
      t.frame_pos = 0;
      t.flag_due = true;
      // Each frame sent is a step; the engine answers with the next one or the end.
      if (t.frames.empty()) StepComplete();
    }
  }
}

// --- receive

void T30Machine::SetRxType(int type, int bit_rate, int, int use_hdlc) {
  RxState& r = rx_;
  Signal want = CarrierOf(type, bit_rate);
  // Restarting a receiver that is already up would lose a partly received frame and report its
  // carrier twice.
  if (r.up && want == r.want && bool(use_hdlc) == r.hdlc) return;  // the same receiver goes on
  r.type = type;
  r.want = want;
  r.hdlc = use_hdlc;
  r.training = r.want.kind == Signal::kCarrier && type != T30_MODEM_V21 ? TrainingOf(r.want) : 0;
  r.up = false;
  r.frame.clear();
}

void T30Machine::RxStep(VirtualTime now) {
  RxState& r = rx_;
  VirtualTime since = 0;
  Signal heard = line_.Hear(now, &since);
  // The carrier counts as up when its training is over: with 253 ms of training, one that began at
  // t is up from t + 253 ms.
  bool up = CarrierMatches(heard, r.want) && now >= since + r.training;
  if (up && !r.up) {
    r.up = true;
    t30_front_end_status(t30_, T30_FRONT_END_SIGNAL_PRESENT);
    if (r.hdlc) {
      t30_hdlc_accept(t30_, nullptr, SIG_STATUS_FRAMING_OK, true);
    } else {
      t30_non_ecm_put_bit(t30_, SIG_STATUS_TRAINING_SUCCEEDED);
    }
  }
  Octet o;
  while (line_.Receive(now, o)) {
    // r.up is tested for each octet because a call into the engine may have switched the receiver
    // in between.
    if (!r.up || !CarrierMatches(o.carrier, r.want)) continue;
    if (!r.hdlc) {
      if (!(o.flags & (kOctetBreak | kOctetAbort))) t30_non_ecm_put_byte(t30_, o.value);
      continue;
    }
    if (o.flags & kOctetIdleFlag) continue;  // an idle HDLC transmitter's flags
    if (o.flags & (kOctetAbort | kOctetBreak)) {
      r.frame.clear();
      continue;
    }
    r.frame.push_back(o.value);
    if (o.flags & kOctetFrameEnd) {
      std::vector<uint8_t> f;
      // The frame is taken out first, since t30_hdlc_accept can lead to SetRxType, which clears
      // r.frame.
      f.swap(r.frame);
      // Two octets are the FCS, so a shorter frame has no content. A frame with a wrong FCS is
      // still logged and passed on, with ok false.
      if (f.size() < 3) continue;
      bool ok = HdlcCrc(f.data(), f.size()) == 0xF0B8;
      Note('<', f.data(), f.size() - 2);
      t30_hdlc_accept(t30_, f.data(), static_cast<int>(f.size() - 2), ok);
      if (!r.up) break;  // the engine changed the receiver
    }
  }
  // `up` was taken before the octets were read, so the tail of a transmission reaches the engine
  // ahead of the carrier-down report.
  if (!up && r.up) {
    r.up = false;
    r.frame.clear();
    if (r.hdlc) t30_hdlc_accept(t30_, nullptr, SIG_STATUS_CARRIER_DOWN, true);
    else t30_non_ecm_put_bit(t30_, SIG_STATUS_CARRIER_DOWN);
    t30_front_end_status(t30_, T30_FRONT_END_SIGNAL_ABSENT);
  }
}

// Copies the results out of the engine; setting phase_e_ ends the main loop in Run. Without an
// identification from the far end, remote_ident_ keeps its value.
void T30Machine::PhaseE(int completion) {
  phase_e_ = true;
  result_ = completion;
  t30_stats_t st;
  t30_get_transfer_statistics(t30_, &st);
  pages_tx_ = st.pages_tx;
  pages_rx_ = st.pages_rx;
  if (const char* id = t30_get_rx_ident(t30_)) remote_ident_ = id;
}

}  // namespace platform::line::testing
