/*
 * Emulates a modem pump as a block of I/O registers backed by a simulated phone line. Register
 * writes change mode, run state and training, and UpdateTx turns these into the one signal put on
 * the line. While a carrier mode runs, Clock fires once per byte time and handles the far pump's
 * control words, then one transmit slot, then whatever has arrived. Training is not computed from
 * waveforms: train_ holds time stamps, and register and RAM reads derive their bits from the time
 * passed since. Interrupt flags reach the processor only through UpdateIrq, so code that changes
 * one calls it afterwards.
 */
#include "platform/board/pump.h"

#include <cstdlib>

namespace platform::board {

namespace {
using line::Modulation;
constexpr VirtualTime ms = kMillisecond;

// The last column is the time a carrier must have been up before bytes pass: TxSlot sends none
// earlier, and CarrierValid and RxOctets accept none. With 253 ms, a carrier that starts at 1000
// ms carries data from 1253 ms. The data modes have 0 here, as TrainCheck plays their handshake.
constexpr PumpMode kModes[] = {
    // fax
    {0x01, PumpKind::kCarrier, Modulation::kV27ter, 2400, false, 943 * ms},
    {0x02, PumpKind::kCarrier, Modulation::kV27ter, 4800, false, 708 * ms},
    {0x03, PumpKind::kCarrier, Modulation::kV29, 7200, false, 253 * ms},
    {0x04, PumpKind::kCarrier, Modulation::kV29, 9600, false, 253 * ms},
    {0x05, PumpKind::kCarrier, Modulation::kV17, 7200, false, 1393 * ms},
    {0x06, PumpKind::kCarrier, Modulation::kV17, 9600, false, 1393 * ms},
    {0x07, PumpKind::kCarrier, Modulation::kV17, 12000, false, 1393 * ms},
    {0x08, PumpKind::kCarrier, Modulation::kV17, 14400, false, 1393 * ms},
    {0xA8, PumpKind::kCarrier, Modulation::kV21Ch2, 300, false, 0},
    {0x83, PumpKind::kToneGenerator, Modulation::kNone, 0, false, 0},
    {0x86, PumpKind::kToneDetect, Modulation::kNone, 0, false, 0},
    // data
    {0x50, PumpKind::kCarrier, Modulation::kBell212A, 1200, false, 0},
    {0x52, PumpKind::kCarrier, Modulation::kV22, 1200, false, 0},
    {0x60, PumpKind::kCarrier, Modulation::kBell103, 300, false, 0},
    {0x62, PumpKind::kCarrier, Modulation::kBell212A, 1200, false, 0},
    {0x71, PumpKind::kCarrier, Modulation::kV32, 4800, false, 0},
    {0x72, PumpKind::kCarrier, Modulation::kV32bis, 12000, false, 0},
    {0x74, PumpKind::kCarrier, Modulation::kV32, 9600, true, 0},
    {0x75, PumpKind::kCarrier, Modulation::kV32, 9600, false, 0},
    {0x76, PumpKind::kCarrier, Modulation::kV32bis, 14400, false, 0},
    {0x78, PumpKind::kCarrier, Modulation::kV32bis, 7200, false, 0},
    {0x82, PumpKind::kCarrier, Modulation::kV22, 1200, false, 0},
    {0x84, PumpKind::kCarrier, Modulation::kV22bis, 2400, false, 0},
    {0xA0, PumpKind::kCarrier, Modulation::kV21, 300, false, 0},
    {0xA1, PumpKind::kCarrier, Modulation::kV21, 300, false, 0},
    {0xA2, PumpKind::kCarrier, Modulation::kV21, 300, false, 0},
    {0xA3, PumpKind::kCarrier, Modulation::kV21, 300, false, 0},
    {0xA4, PumpKind::kCarrier, Modulation::kV21, 300, false, 0},
};

// Accepts 2 percent either way without division: 2100 Hz takes 2058 to 2142, and 2225 Hz takes
// 2181 to 2269, so the two answer tones cannot be confused.
bool Near(uint16_t f, uint16_t nominal) { return std::abs(int(f) - int(nominal)) * 50 <= nominal; }

// Scales so that 65536 would be 9600 Hz, rounding to the nearest hertz: 14336 gives 2100. The
// product stays within 32 bits for every increment. Increments below 4 round to 0, which TxSignal
// takes as no tone.
uint16_t Frequency(uint16_t inc) { return static_cast<uint16_t>((uint32_t{inc} * 9600 + 32768) / 65536); }

// CRC-16 as HDLC uses it: reflected polynomial 8408h, initial FFFFh; over a frame with its
// complemented FCS the residue is F0B8h.
uint16_t CrcStep(uint16_t crc, uint8_t b) {
  // Takes the byte low bit first, so the register shifts right and the polynomial is applied when
  // a 1 falls out.
  crc ^= b;
  for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
  return crc;
}
// RxOctets runs the two FCS bytes through CrcStep as well, so a frame is checked against this one
// value without picking the FCS out.
constexpr uint16_t kCrcGood = 0xF0B8;
constexpr uint8_t kHdlcFlag = 0x7E;
}  // namespace

namespace {
// Depends on the order of the enumerators: everything from kV21 on counts as a data modulation.
// Moving or inserting one changes which modes TrainCheck and Connected act on.
bool IsData(const PumpMode* m) { return m && m->kind == PumpKind::kCarrier && m->mod >= Modulation::kV21; }
bool IsV32(Modulation mod) { return mod == Modulation::kV32 || mod == Modulation::kV32bis; }
bool IsV32(const PumpMode* m) { return m && IsV32(m->mod); }
// A code's own bit in the rate words.
uint16_t RateBit(uint8_t code) {
  switch (code) {
    case 0x76: return 0x0008;
    case 0x72: return 0x0020;
    case 0x74: return 0x0280;
    case 0x75: return 0x0200;
    case 0x78: return 0x0040;
    case 0x71: return 0x0400;
    default: return 0;
  }
}
}  // namespace

// The word combines the RateBit values of the code and of the codes ranked below it: 72h gives
// 0020h | 0280h | 0200h | 0040h | 0400h = 06E0h. A result of 0 means the code has no V.32 rates to
// offer, which TrainCheck tests before it sends.
uint16_t DefaultRateWord(uint8_t code) {
  switch (code) {
    case 0x76: return 0x06E8;
    case 0x72: return 0x06E0;
    case 0x74: return 0x06C0;
    case 0x75: return 0x0640;
    case 0x78: return 0x0440;
    case 0x71: return 0x0400;
    default: return 0;
  }
}

// Null is an ordinary result, for mode 0 after a reset as for any unlisted code, so users of mode_
// test it first. The pointer leads into a static table and is never freed.
const PumpMode* FindPumpMode(uint8_t code) {
  for (const PumpMode& m : kModes)
    if (m.code == code) return &m;
  return nullptr;
}

Pump::Pump(BoardMachine& cpu) : cpu_(cpu), mode_(FindPumpMode(0)) {
  cpu_.ClaimIo(kPumpBase, 0x40,
               [this](uint16_t p, bool) -> uint16_t {
                 // Registers sit at even offsets only and are stored at offset / 2; odd ports read
                 // FFh and ignore writes.
                 return (p & 1) ? 0xFF : Read(static_cast<uint8_t>(p - kPumpBase));
               },
               [this](uint16_t p, uint16_t v, bool) {
                 if (!(p & 1)) Write(static_cast<uint8_t>(p - kPumpBase), static_cast<uint8_t>(v));
               });
}

// Mode and run state are cleared before UpdateTx, which then finds silence to send and cancels the
// byte clock. Of the training only the active mark is cleared: generation keeps counting, so a
// callback left over from before the reset cannot match a later training.
void Pump::HardReset() {
  regs_.fill(0);
  mode_ = FindPumpMode(0);
  rx_.clear();
  loop_.clear();
  status_ = 0;
  brk_ = false;
  rx_break_ = breaking_ = false;
  status_reads_ = 0;
  tx_full_ = false;
  in_frame_ = false;
  tx_crc_ = rx_crc_ = 0xFFFF;
  strobe_seen_ = false;
  wrote_hi_ = false;
  // Rate words that came before the reset count as taken, so the firmware does not see them as
  // new.
  if (line_) words_acked_ = WordsArrived();
  run_ = false;
  run_changed_ = cpu_.Now();
  train_.active = false;
  reneg_ = Renegotiation{};
  marker_at_ = rate_change_until_ = 0;
  remote_looped_ = loop_confirmed_ = false;
  UpdateTx();
  UpdateIrq();
}

// Every receive-side test goes through here, so the analog loop works for all of them alike.
// `since` receives the start of the signal and is left untouched when there is no line, which is
// why callers set it to 0 beforehand.
line::Signal Pump::Heard(VirtualTime* since) {
  if (Looping()) {
    // The analog loop: the receiver hears this pump's own transmitter, or nothing when broken.
    if (since) *since = tx_since_;
    return loop_broken_ ? line::Silence() : tx_signal_;
  }
  if (!line_) return line::Silence();
  return line_->Hear(cpu_.Now(), since);
}

bool Pump::Looping() const { return regs_[kPrLoop >> 1] & kLoopAnalog; }

// In the analog loop the octet is stamped with the present time and this side's own signal, so
// RxOctets can check its carrier just as it does for one from the line.
void Pump::Out(uint8_t v, uint8_t flags, VirtualTime now) {
  if (Looping()) {
    if (!loop_broken_) loop_.push_back(line::Octet{now, v, flags, tx_signal_});
    return;
  }
  if (line_) line_->SendOctet(v, flags, now);
}

// Outside the loop this uses line_ unchecked; RxSlot has made sure of it. An octet whose time has
// not come stays queued and ends the caller's loop.
bool Pump::Receive(line::Octet& o) {
  if (!Looping()) return line_->Receive(cpu_.Now(), o);
  if (loop_.empty() || loop_.front().at > cpu_.Now()) return false;
  o = loop_.front();
  loop_.pop_front();
  return true;
}

// Valid means running, in a carrier mode, hearing the very modulation, rate and coding of that
// mode, and having heard it for the mode's training time.
bool Pump::CarrierValid() {
  const PumpMode* m = mode();
  if (!m || m->kind != PumpKind::kCarrier || !run_) return false;
  VirtualTime since = 0;
  line::Signal s = Heard(&since);
  return line::CarrierMatches(s, line::Carrier(m->mod, m->rate, m->coded)) &&
         cpu_.Now() >= since + m->training;
}

uint8_t Pump::Detectors() {
  line::Signal s = Heard();
  uint8_t d = 0;
  if (s.kind != line::Signal::kSilence) d |= kDetEnergy;
  // Only single tones count here; a DTMF pair has a second frequency and is left to kPrDtmf.
  if (s.kind == line::Signal::kTone && s.f2 == 0) {
    if (Near(s.f1, 2100)) d |= kDetTone1;
    if (Near(s.f1, 2225)) d |= kDetTone2;
    if (Near(s.f1, 1100)) d |= kDetCng;
  }
  if (s.kind == line::Signal::kCarrier && s.mod == line::Modulation::kV21Ch2) d |= kDetV21Flags;
  if (CarrierValid()) d |= kDetCarrier;
  return d;
}

// Derives the signal from the present state and changes nothing, so UpdateTx can call it at any
// time and compare.
line::Signal Pump::TxSignal() const {
  const PumpMode* m = mode();
  if (!m || !run_) return line::Silence();
  switch (m->kind) {
    case PumpKind::kToneGenerator: {
      uint16_t f1 = Frequency(ram_[kRamToneRow]), f2 = Frequency(ram_[kRamToneCol]);
      if (!f1 && !f2) return line::Silence();
      // A lone tone is always put in the first place, because the detectors look for it there with
      // f2 at 0.
      if (!f1) std::swap(f1, f2);
      return line::Tone(f1, f2);
    }
    case PumpKind::kCarrier: {
      if (!(regs_[kPrTransmit >> 1] & kTxOn)) return line::Silence();
      // A first handshake opens with 2100 Hz from the answering side; a retrain goes straight to
      // the carrier.
      if (train_.active && !train_.originate && !train_.retrain && cpu_.Now() < train_.start + kAnswerToneTime)
        return line::Tone(2100, 0, -12);
      // The stage tells the far pump which side is training: 1 for the answerer, 2 for the
      // originator, 0 once data flows. The far end's TrainingBits reads it.
      uint8_t stage = (IsV32(m) && train_.active && !train_.data) ? (train_.originate ? 2 : 1) : 0;
      return line::Carrier(m->mod, m->rate, m->coded, stage);
    }
    default: return line::Silence();
  }
}

// Runs on every UpdateTx, so it has to be repeatable: a training under way is left alone, and a
// new one starts only with run, transmitter and training-start bits set in a data mode. Dropping
// the start bit ends the training.
void Pump::TrainCheck() {
  const PumpMode* m = mode();
  uint8_t tx = regs_[kPrTransmit >> 1];
  // A direct mode (0Eh bit 3) starts its carrier without a handshake.
  if (!(tx & kTxTrainStart) || (regs_[kPrLoop >> 1] & kLoopDirect)) {
    train_.active = false;
    return;
  }
  if (train_.active || !IsData(m) || !run_ || !(tx & kTxOn)) return;
  train_ = Training{true, (tx & kTxOriginate) != 0, false, cpu_.Now(), 0, 0, 0, train_.generation + 1, false};
  if (train_.originate) return;
  uint32_t gen = train_.generation;
  uint8_t code = m->code;
  // No register write marks the end of the answer tone, so this event calls UpdateTx to change the
  // tone into the carrier, and then offers the rates. The generation test makes it do nothing if
  // another training has begun meanwhile.
  cpu_.ctx().At(cpu_.Now() + kAnswerToneTime, [this, gen, code] {
    if (!train_.active || train_.generation != gen) return;
    UpdateTx();
    if (line_ && DefaultRateWord(code)) line_->SendWord(0, DefaultRateWord(code), cpu_.Now());
  });
}

// Whether this side's training has come as far as the rate sequences (18h bit 3).
bool Pump::TrainSequenceReady() const {
  if (!train_.active) return false;
  VirtualTime now = cpu_.Now();
  // An answerer that adjusted its level counts from there; one that retrains (no level step)
  // from its offer, as the originator always does.
  if (!train_.originate && train_.adjust_at) return now >= train_.adjust_at + 3 * kTrainStep;
  // An offer_at of 0 means no rate word has been written yet, so the sequence is not ready.
  return train_.offer_at && now >= train_.offer_at + 2 * kTrainStep;
}

uint8_t Pump::TrainingBits() {
  // More than a query: it also records when the caller's signal began, which the later steps count
  // from. Outside V.32 and without a line there is nothing to report.
  if (!IsV32(mode()) || !line_) return 0;
  VirtualTime now = cpu_.Now(), since = 0;
  line::Signal s = line_->Hear(now, &since);
  bool v32 = s.kind == line::Signal::kCarrier && IsV32(s.mod);
  uint8_t bits = 0;
  // The answerer's signal shows before the originator starts its own training.
  if ((regs_[kPrTransmit >> 1] & kTxOriginate) && v32 && s.stage == 1) bits |= kTrAnswerSignal;
  if (!train_.active || train_.originate) return static_cast<uint8_t>(bits | (TrainSequenceReady() ? kTrSequence : 0));
  // Takes the moment the signal began, not the moment of this read, so firmware that polls seldom
  // loses no training time.
  if (!train_.call_seen && v32 && s.stage == 2) train_.call_seen = since;
  // One step after the level adjustment the call and equalised bits drop; the sequence bit follows
  // at three steps. Firmware thus sees a gap of two steps between them.
  bool before_clear = !train_.adjust_at || now < train_.adjust_at + kTrainStep;
  if (train_.call_seen && before_clear) bits |= kTrCallSignal;
  if (train_.call_seen && now >= train_.call_seen + 5 * kTrainStep && before_clear) bits |= kTrEqualised;
  if (TrainSequenceReady()) bits |= kTrSequence;
  return bits;
}

// The cell is changed in pump RAM itself, so a result stays there for later reads. After a level
// adjustment at T, the adjust cell turns from FFh to 0 at half a step and the done cell from 0 to
// 1 at one step.
void Pump::TrainRamRead(uint16_t addr, uint16_t& cell) {
  if (!train_.active) return;
  VirtualTime now = cpu_.Now();
  switch (addr) {
    case kRamCallDetect:
      TrainingBits();  // notes the caller's signal
      if (!train_.originate && train_.call_seen && now >= train_.call_seen + 3 * kTrainStep) cell |= 0x08;
      return;
    case kRamLevelAdjust:
      if (train_.adjust_at && now >= train_.adjust_at + kTrainStep / 2 && cell == 0xFF) cell = 0;
      return;
    case kRamTrainDone:
      if (train_.adjust_at && now >= train_.adjust_at + kTrainStep && cell == 0) cell = 1;
      return;
    case kRamTrainStatus: {
      // An answerer that adjusted its level gets the done bit two steps after the adjustment; the
      // others get it one step after their first offer. A mark of 0 means neither has happened.
      VirtualTime mark = !train_.originate && train_.adjust_at ? train_.adjust_at + kTrainStep : train_.offer_at;
      if (mark && now >= mark + kTrainStep) cell |= kTrainStepDone;
      return;
    }
    default: return;
  }
}

// TrainCheck comes first because TxSignal depends on train_. tx_since_ moves only when the signal
// really differs; otherwise any mode or framing write would restart the training delay. A real
// change drops the waiting byte and the open frame.
void Pump::UpdateTx() {
  TrainCheck();
  line::Signal s = TxSignal();
  if (!(s == tx_signal_)) {
    tx_signal_ = s;
    tx_since_ = cpu_.Now();
    tx_full_ = false;
    in_frame_ = false;
    tx_crc_ = 0xFFFF;
    if (line_) line_->Transmit(s, cpu_.Now());
  }
  ScheduleClock();
}

// Async characters take ten bits with start and stop, others eight: at 2400 bit/s that is about
// 4.17 ms against 3.33 ms. A mode without a rate gets 1 ms, which also avoids dividing by 0.
VirtualTime Pump::ByteTime() const {
  const PumpMode* m = mode();
  if (!m || m->rate == 0) return ms;
  uint64_t bits = (regs_[kPrControl >> 1] & kCtlAsync) ? 10 : 8;
  return bits * kSecond / m->rate;
}

// Keeps at most one clock event. One already pending is left as it is, so a new rate sets the
// spacing only from the following slot on.
void Pump::ScheduleClock() {
  const PumpMode* m = mode();
  bool want = m && m->kind == PumpKind::kCarrier && run_;
  if (want && clock_event_) return;
  if (!want) {
    if (clock_event_) cpu_.ctx().Cancel(clock_event_);
    clock_event_ = 0;
    return;
  }
  clock_event_ = cpu_.ctx().At(cpu_.Now() + ByteTime(), [this] { Clock(); });
}

void Pump::Clock() {
  // Cleared first, or ScheduleClock would take the event now running for a pending one and the
  // clock would stop. ControlCheck may already set the next event through UpdateTx; the last call
  // then adds none.
  clock_event_ = 0;
  if (cpu_.dead()) return;
  ControlCheck();
  TxSlot();
  RxSlot();
  ScheduleClock();
}

// The first case that applies wins: break, end of break, a byte swallowed by the digital loop, a
// waiting byte, underrun. Without a trained carrier the slot passes with no interrupt, so the
// firmware is not asked for bytes that could not go out.
void Pump::TxSlot() {
  const PumpMode* m = mode();
  if (tx_signal_.kind != line::Signal::kCarrier || !m) return;
  if (cpu_.Now() < tx_since_ + m->training) return;
  bool hdlc = regs_[kPrFraming >> 1] & kFrHdlc;
  VirtualTime now = cpu_.Now();
  if (regs_[kPrTxControl >> 1] & kTxcSpace) {
    // A break lasts as long as the firmware holds the space bits; what it writes meanwhile
    // is lost in the space.
    Out(0, line::kOctetBreak, now);
    breaking_ = true;
    tx_full_ = false;
    tx_idle_ = false;
  } else if (breaking_) {
    Out(0, line::kOctetBreakEnd, now);
    breaking_ = false;
    tx_full_ = false;
  } else if (tx_full_ && DigitalLoop()) {
    tx_full_ = false;  // the loop has the transmitter: this side's bytes are lost
  } else if (tx_full_) {
    if (hdlc) tx_crc_ = CrcStep(tx_crc_, tx_byte_);
    Out(tx_byte_, hdlc ? line::kOctetHdlc : 0, now);
    tx_full_ = false;
    tx_idle_ = false;
  } else {
    if (hdlc && in_frame_) {
      // Underrun ends the frame: the FCS goes out, then the closing flag.
      uint16_t fcs = static_cast<uint16_t>(~tx_crc_);
      // Low byte first, as CrcStep shifts low bits out first; only the second byte carries the end
      // mark.
      Out(static_cast<uint8_t>(fcs), line::kOctetHdlc, now);
      Out(static_cast<uint8_t>(fcs >> 8), line::kOctetHdlc | line::kOctetFrameEnd, now);
      in_frame_ = false;
      tx_crc_ = 0xFFFF;
      RaiseStatus(kStTxFrameDone);
    } else if (hdlc) {
      Out(kHdlcFlag, line::kOctetIdleFlag, now);  // an idle HDLC line carries flags
    }
    tx_idle_ = true;
  }
  // Each slot asks for the next byte, whether or not one was sent; writing the data register
  // withdraws the request.
  R(kPrIrq) |= kIrqTx;
  UpdateIrq();
}

void Pump::RxSlot() {
  const PumpMode* m = mode();
  if (!line_ || !m) return;
  line::Octet o;
  bool got = Receive(o);
  // With nothing arriving and no frame begun, what the line carries changes nothing here.
  if (got || rx_crc_ != 0xFFFF) RxOctets(m, got ? &o : nullptr);
  uint8_t& irq = R(kPrIrq);
  // Rebuilt from the queue length at every slot, so the flags cannot disagree with what the data
  // register will return.
  irq = static_cast<uint8_t>(irq & ~(kIrqRx | kIrqMore));
  if (!rx_.empty()) irq |= kIrqRx;
  if (rx_.size() > 1) irq |= kIrqMore;
  UpdateIrq();
}

// `first` is null when nothing arrived; the call then serves only to notice a lost carrier and
// forget the frame it cut short.
void Pump::RxOctets(const PumpMode* m, line::Octet* first) {
  line::Signal want = line::Carrier(m->mod, m->rate, m->coded);
  VirtualTime since = 0;
  line::Signal heard = Heard(&since);
  bool trained = line::CarrierMatches(heard, want);
  bool hdlc = regs_[kPrFraming >> 1] & kFrHdlc;
  if (!trained) rx_crc_ = 0xFFFF;  // a frame the carrier cut short is forgotten
  if (!first) return;
  line::Octet o = *first;
  for (bool more = true; more; more = Receive(o)) {
    // An octet counts only if it was sent with the expected carrier, that carrier is still heard,
    // and it came after training ended. Leftovers of an earlier signal are dropped here.
    if (!line::CarrierMatches(o.carrier, want) || !trained || o.at < since + m->training) continue;
    if (o.flags & line::kOctetBreak) {
      // The far end repeats the break octet every slot, but the firmware gets one status interrupt
      // when the break begins and one when it ends.
      if (!rx_break_) {
        rx_break_ = true;
        brk_ = true;
        RaiseStatus(0);
      }
      // A raw receiver sees the space as zero bytes; an HDLC or async receiver only its status.
      if (!hdlc && !(regs_[kPrControl >> 1] & kCtlAsync)) Deliver(0);
      continue;
    }
    if (o.flags & line::kOctetBreakEnd) {
      if (rx_break_) {
        rx_break_ = false;
        RaiseStatus(0);
      }
      continue;
    }
    if (DigitalLoop()) {
      // Looped: what arrives goes back to the far end, and nothing of it to this side.
      line_->SendOctet(o.value, o.flags, cpu_.Now());
      continue;
    }
    if (hdlc) {
      // An HDLC receiver finds frames only in what an HDLC transmitter sent.
      if (!(o.flags & line::kOctetHdlc)) continue;
      if (!Deliver(o.value)) continue;
      rx_crc_ = CrcStep(rx_crc_, o.value);
      if (o.flags & line::kOctetFrameEnd) {
        // The FCS bytes have been delivered as well, so the firmware finds them in the queue ahead
        // of this status.
        RaiseStatus(static_cast<uint8_t>(kStFrameEnd | (rx_crc_ != kCrcGood ? kStBadFcs : 0)));
        rx_crc_ = 0xFFFF;
      }
      continue;
    }
    Deliver(o.value);  // idle flags reach a raw receiver as 7Eh
  }
}

// A full queue keeps its old bytes and drops the new one; false tells the caller that the byte
// never reached the firmware.
bool Pump::Deliver(uint8_t v) {
  if (rx_.size() >= kPumpRxFifo) {
    RaiseStatus(kStOverflow);
    return false;
  }
  rx_.push_back(v);
  return true;
}

// Bits pile up until the firmware has read the status out, and the read count starts over so that
// a new event is not cleared halfway. With 0 it only raises the interrupt, as breaks do.
void Pump::RaiseStatus(uint8_t bits) {
  status_ |= bits;
  status_reads_ = 0;
  R(kPrHandshake) |= kHsStatus;
  UpdateIrq();
}

// The line is the OR of three sources, each gated by its own enable bit. kIrqMore is information
// only and raises nothing.
void Pump::UpdateIrq() {
  uint8_t irq = regs_[kPrIrq >> 1], hs = regs_[kPrHandshake >> 1];
  bool level = ((irq & kIrqRx) && (irq & kIrqRxEnable)) || ((irq & kIrqTx) && (irq & kIrqTxEnable)) ||
               ((hs & kHsStatus) && (hs & kHsStatusEnable));
  cpu_.SetLevel(kSrcInt1, level);
}

// Interpolates between schedule points: from 1000 at 0 s to 2000 at 10 s, the value at 5 s is
// 1500. Before the first point eqm_ holds, after the last one its value. Times must ascend; points
// at equal times do no harm, as the division is reached only while now lies before b.at.
uint16_t Pump::QualityNow() const {
  const auto& q = quality_schedule_;
  VirtualTime now = cpu_.Now();
  if (q.empty() || now < q.front().at) return eqm_;
  for (size_t i = 1; i < q.size(); ++i) {
    if (now >= q[i].at) continue;
    const QualityPoint &a = q[i - 1], &b = q[i];
    double f = static_cast<double>(now - a.at) / static_cast<double>(b.at - a.at);
    return static_cast<uint16_t>(a.eqm + (static_cast<double>(b.eqm) - a.eqm) * f);
  }
  return q.back().eqm;
}

// Judged afresh at each call, so a retrain can still succeed if the line improves before the
// firmware chooses a code.
bool Pump::RetrainFails() const {
  return train_.active && train_.retrain && !train_.data && QualityNow() >= kTrainFailEqm;
}

bool Pump::DigitalLoop() const { return remote_looped_ || (regs_[kPrLoop >> 1] & kLoopDigital); }

bool Pump::Connected() const { return line_ && line_->state() == line::LineState::kConnected && IsData(mode()); }

void Pump::ControlSend(uint8_t kind, uint8_t value) {
  // Kind in the high byte, value in the low one; ControlCheck splits the word the same way.
  if (line_) line_->SendWord(kControlSlot, static_cast<uint16_t>(kind << 8 | value), cpu_.Now());
}

// A retrain of the connection: the V.32 training again from the call and answer signals, by
// the roles of the handshake, without the answer tone.
void Pump::RetrainBegin() {
  bool originate = regs_[kPrTransmit >> 1] & kTxOriginate;
  // Marked active before UpdateTx runs, so TrainCheck finds a training under way and does not
  // begin an ordinary one with its answer tone.
  train_ = Training{true, originate, false, cpu_.Now(), 0, 0, 0, train_.generation + 1, true};
  R(kPrAbort) = 0;
  UpdateTx();
}

// The far end's retrain run by the pump alone: the answerer's first rate word at once, the
// last one (the originator's only one) at the end, for the code it has.
void Pump::OwnRetrain() {
  RetrainBegin();
  R(kPrCarrier) |= kCarRetrain;
  uint8_t code = R(kPrMode);
  if (!train_.originate) line_->SendWord(0, DefaultRateWord(code), cpu_.Now());
  uint32_t gen = train_.generation;
  cpu_.ctx().At(cpu_.Now() + kOwnRetrainTime, [this, gen, code] {
    if (!train_.active || train_.generation != gen || !line_) return;
    line_->SendWord(0, DefaultRateWord(code), cpu_.Now());
    // Set before UpdateTx, so the carrier goes back to the data stage.
    train_.data = true;
    R(kPrCarrier) |= kCarRetrain;
    UpdateTx();
  });
}

// Acts once on each control word that has arrived. The start time of the connection identifies it,
// and a new one resets the count and the loop state. Called from the clock and from register
// reads, so changes show even between slots.
void Pump::ControlCheck() {
  if (!line_) return;
  VirtualTime now = cpu_.Now();
  VirtualTime id = line_->state() == line::LineState::kConnected ? line_->state_since() : 0;
  if (id != controls_connection_) {
    controls_connection_ = id;
    controls_seen_ = 0;
    remote_looped_ = loop_confirmed_ = false;
    R(kPrCarrier) &= static_cast<uint8_t>(~kCarRetrain);  // no event outlives its call
  }
  if (!id) return;
  for (uint16_t w; line_->PeerWordAt(kControlSlot, controls_seen_, now, w); ++controls_seen_) {
    uint8_t kind = static_cast<uint8_t>(w >> 8), value = static_cast<uint8_t>(w);
    switch (kind) {
      case kCtlWordRetrain:
        if (!IsV32(mode())) break;
        // Either the pump retrains by itself, or it flags the peer's change and leaves the later
        // steps to the firmware.
        if (own_retrain_) {
          OwnRetrain();
          break;
        }
        R(kPrRate) |= kRatePeerChange;
        RetrainBegin();
        break;
      case kCtlWordRenegotiate:
        // Both ends asking at once: each one's offer answers the other's.
        if (!IsV32(mode()) || reneg_.requester) break;
        R(kPrRate) |= kRateRemoteReneg;
        reneg_ = Renegotiation{true, false, false, 0};
        break;
      case kCtlWordRateChange: {
        uint8_t code = value == 1 ? 0x82 : 0x84;
        // Rewrites the rate register but keeps bits 70h, which this change does not concern.
        R(kPrRate) = static_cast<uint8_t>(kRatePeerChange | (R(kPrRate) & 0x70) | (value == 1 ? kRateSub1200 : 0));
        R(kPrMode) = code;
        // The mode pointer has to follow the register before UpdateTx, which works from the
        // pointer.
        mode_ = FindPumpMode(code);
        rate_change_until_ = now + kRateChangeTime;
        UpdateTx();
        break;
      }
      case kCtlWordLoopRequest:
        if (R(kPrLoop) & kLoopGrant) {
          remote_looped_ = true;
          ControlSend(kCtlWordLoopGranted);
        }
        break;
      // A grant that comes after the firmware withdrew its request does not count.
      case kCtlWordLoopGranted: loop_confirmed_ = (R(kPrLoop) & kLoopRemote) != 0; break;
      case kCtlWordLoopEnd: remote_looped_ = false; break;
      default: break;
    }
  }
}

uint32_t Pump::WordsArrived() {
  uint16_t w;
  uint32_t n = line_->PeerWord(0, cpu_.Now(), w);
  // A new connection counts its words afresh.
  VirtualTime id = line_->state() == line::LineState::kConnected ? line_->state_since() : 0;
  if (id != words_connection_) {
    words_connection_ = id;
    words_acked_ = 0;
  }
  return n;
}

void Pump::RamAccess() {
  // Twelve address bits: a low control nibble of 3 with address 45h selects cell 345h.
  uint16_t addr = static_cast<uint16_t>(R(kPrRamAddr) | ((R(kPrRamCtl) & 0x0F) << 8));
  uint16_t& cell = ram_[addr];
  if (R(kPrRamCtl) & kRamWrite) {
    uint16_t lo = R(kPrRamLo), hi = R(kPrRamHi);
    // The high byte is used only if it was written since the last access: writing just 56h over
    // 1234h gives 1256h.
    cell = wrote_hi_ ? static_cast<uint16_t>((hi << 8) | lo) : static_cast<uint16_t>((cell & 0xFF00) | lo);
    if (addr >= kRamToneRow && addr <= kRamToneLevel2) UpdateTx();
    if (train_.active && !train_.originate && addr == kRamLevelAdjust && cell == 0xFF)
      train_.adjust_at = cpu_.Now();
    if (addr == kRamRateOut && cell == 0) {
      // The firmware clears the cell to learn when the pump can take its rate word: the pump
      // makes it non-zero a training step later. A 0 is no word for the far end.
      marker_at_ = cpu_.Now() + kTrainStep;
    } else {
      // Only the first rate word sets the offer time that training counts from. An answerer in its
      // first training is left out, as the pump itself sends that offer.
      if (train_.active && addr == kRamRateOut && !train_.offer_at && (train_.originate || train_.retrain))
        train_.offer_at = cpu_.Now();
      if (reneg_.active && addr == kRamRateOut) reneg_.offered = true;
      if (line_ && (addr == kRamRateOut || addr == kRamEOut))
        line_->SendWord(addr == kRamRateOut ? 0 : 1, cell, cpu_.Now());
    }
  } else {
    if (addr == kRamEqm) {
      line::Signal h = Heard();
      const PumpMode* m = mode();
      bool family = m && h.kind == line::Signal::kCarrier &&
                    (h.mod == m->mod || (IsV32(h.mod) && IsV32(m)));
      // Quality means something only for a carrier of the same family; for anything else the cell
      // reads 7FFFh.
      cell = family ? QualityNow() : 0x7FFF;
    }
    if (addr == kRamRateOut && marker_at_ && cpu_.Now() >= marker_at_ && cell == 0) {
      cell = 1;
      marker_at_ = 0;
    }
    TrainRamRead(addr, cell);
    if (line_ && (addr == kRamRateIn || addr == kRamEIn))
      line_->PeerWord(addr == kRamRateIn ? 0 : 1, cpu_.Now(), cell);
    if (addr == kRamRxLevel) {
      line::Signal s = Heard();
      cell = s.kind == line::Signal::kSilence ? 0 : static_cast<uint16_t>(0x7000 + s.level * 0x200);
    }
    R(kPrRamLo) = static_cast<uint8_t>(cell);
    R(kPrRamHi) = static_cast<uint8_t>(cell >> 8);
  }
  // The access finishes within the write that started it, so go is cleared and done set at once,
  // and the next write must supply its high byte again.
  wrote_hi_ = false;
  R(kPrRamCtl) &= static_cast<uint8_t>(~kRamGo);
  R(kPrHandshake) |= kHsRamDone;
}

// Many reads have effects: they remove bytes, consume status, end interrupts or let a timed bit
// expire. An extra read, for a trace say, would change what the firmware sees.
uint8_t Pump::Read(uint8_t reg) {
  VirtualTime now = cpu_.Now();
  switch (reg) {
    case kPrRxData: {
      uint8_t v = 0;
      // An empty queue reads as 0. The flags are recomputed after the removal, so the interrupt
      // ends with the last byte.
      if (!rx_.empty()) {
        v = rx_.front();
        rx_.pop_front();
      }
      uint8_t& irq = R(kPrIrq);
      irq = static_cast<uint8_t>(irq & ~(kIrqRx | kIrqMore));
      if (!rx_.empty()) irq |= kIrqRx;
      if (rx_.size() > 1) irq |= kIrqMore;
      UpdateIrq();
      return v;
    }
    case kPrDtmf: {
      line::Signal s = Heard();
      if (s.kind != line::Signal::kTone) return 0;
      if (char d = line::DtmfDigit(s.f1, s.f2)) return static_cast<uint8_t>(d);
      return (s.f2 == 0 && Near(s.f1, 1100)) ? 'G' : 0;
    }
    case kPrStatus: {
      // The status is read three times: the first gives the plain bits, the second adds the break
      // bit, the third returns the bits and clears them. v is formed before the clearing, so the
      // third read still shows them.
      int n = status_reads_++;
      uint8_t v = static_cast<uint8_t>(status_ | ((n == 1 && brk_) ? kStBreak : 0));
      if (n >= 2) {  // the status is consumed: its interrupt ends
        status_ = 0;
        brk_ = false;
        status_reads_ = 0;
        R(kPrHandshake) &= static_cast<uint8_t>(~kHsStatus);
        UpdateIrq();
      }
      return v;
    }
    case kPrIrq: {
      // Reading takes the transmit slot: a handler with nothing to send simply returns, and
      // the next slot asks again. While a received byte waits the slot stays: the handler
      // serves the receiver first and comes back for it.
      uint8_t v = R(reg);
      if (!(v & kIrqRx)) R(reg) &= static_cast<uint8_t>(~kIrqTx);
      UpdateIrq();
      return v;
    }
    case kPrDetect: return Detectors();
    case kPrTraining: {
      bool fresh = line_ && WordsArrived() != words_acked_;
      constexpr uint8_t kComputed =
          kTrRateWord | kTrCallSignal | kTrAnswerSignal | kTrEqualised | kTrSequence;
      return static_cast<uint8_t>((R(reg) & ~kComputed) | TrainingBits() | (fresh ? kTrRateWord : 0));
    }
    case kPrRxCarrier: {
      // A retrain over a line this bad gives up: the abort bit with its code.
      bool abort = RetrainFails() && now >= train_.start + 2 * kTrainStep;
      if (abort) R(kPrAbort) = kAbortCode;
      return static_cast<uint8_t>((R(reg) & ~(kRxcCarrier | kRxcAbort)) | (CarrierValid() ? kRxcCarrier : 0) |
                                  (abort ? kRxcAbort : 0));
    }
    case kPrRate:
    case kPrReneg:
      ControlCheck();
      // The far end has answered, or (both asked at once) sent its own offer.
      if (reg == kPrReneg && reneg_.requester && reneg_.offered && WordsArrived() > reneg_.words_before)
        R(reg) &= static_cast<uint8_t>(~kRenegRunning);
      return R(reg);
    case kPrCarrier: {
      bool settled = now >= run_changed_ + strobe_time_;
      // The running bit trails the run bit by strobe_time_ in both directions: it comes on late
      // after a start and stays on for a while after a stop.
      bool running = run_ ? settled : !settled;
      ControlCheck();
      uint8_t v = static_cast<uint8_t>(R(reg) & ~(kCarValid | kCarSample | kCarRunning | kCarUp | kCarLoop | kCarTxIdle));
      if (running && now >= rate_change_until_) v |= kCarRunning;
      bool valid = CarrierValid();
      if (valid) v |= kCarValid | kCarUp;
      if (valid && now >= sample_taken_ + kQualitySample) v |= kCarSample;
      if (DigitalLoop() || loop_confirmed_) v |= kCarLoop;
      if (tx_idle_) v |= kCarTxIdle;
      return v;
    }
    case kPrControl:
      // Strobe bits have no event of their own; they fall when a read finds their time expired.
      // Soft reset and handshake request work alike.
      if ((R(reg) & kCtlStrobe3) && now >= ctl_strobe_at_ + strobe_time_) R(reg) &= ~kCtlStrobe3;
      return R(reg);
    case kPrSoftReset:
      if ((R(reg) & 0x80) && now >= soft_reset_at_ + strobe_time_) R(reg) &= 0x7F;
      return R(reg);
    case kPrHandshake:
      if ((R(reg) & kHsRequest) && (R(reg) & kHsGo) && now >= strobe_at_ + strobe_time_)
        R(reg) &= static_cast<uint8_t>(~kHsRequest);
      return R(reg);
    case kPrQuality: return CarrierValid() ? static_cast<uint8_t>(QualityNow() >> 8) : 0x7F;
    case kPrRxLevel: {
      line::Signal s = Heard();
      // The high byte of the value kRamRxLevel gives for the same signal, so the two agree.
      return s.kind == line::Signal::kSilence ? 0 : static_cast<uint8_t>(0x70 + s.level * 2);
    }
    default: return R(reg);
  }
}

void Pump::Write(uint8_t reg, uint8_t v) {
  VirtualTime now = cpu_.Now();
  switch (reg) {
    case kPrTxData:
      // There is one byte of buffer: a second write before the next slot replaces the first. In
      // HDLC framing the first byte after a closed frame opens a new one with a fresh CRC.
      tx_byte_ = v;
      tx_full_ = true;
      if ((regs_[kPrFraming >> 1] & kFrHdlc) && !in_frame_) {
        in_frame_ = true;
        tx_crc_ = 0xFFFF;
      }
      R(kPrIrq) &= static_cast<uint8_t>(~kIrqTx);
      UpdateIrq();
      return;
    case kPrRamHi: R(reg) = v; wrote_hi_ = true; return;
    case kPrRamCtl:
      R(reg) = v;
      // Runs at once, so address and data registers must be loaded before go is written.
      if (v & kRamGo) RamAccess();
      return;
    case kPrHandshake: {
      R(reg) = v;
      if (v & kHsRequest) {
        if (v & kHsGo) strobe_at_ = now;  // with go set, the request is a strobe
        strobe_seen_ = true;
      } else if (!(v & kHsGo)) {
        strobe_seen_ = false;
      }
      if ((v & kHsGo) && strobe_seen_) R(reg) |= kHsDone;
      UpdateIrq();
      return;
    }
    case kPrControl: {
      bool run = v & kCtlRun;
      if (v & kCtlStrobe3) ctl_strobe_at_ = now;
      // Compared with the old value before it is overwritten, so holding the bit set does not ask
      // for the change again.
      bool change = (v & kCtlRateChange) && !(R(reg) & kCtlRateChange);
      R(reg) = v;
      if (change && Connected()) {
        uint8_t code = R(kPrMode);
        if (IsV32(mode())) {
          ControlSend(kCtlWordRetrain);
          RetrainBegin();
        } else if (code == 0x82 || code == 0x84) {
          // The low-speed rate change: the far pump follows to the code now written.
          ControlSend(kCtlWordRateChange, code == 0x82 ? 1 : 2);
          rate_change_until_ = now + kRateChangeTime;
          R(kPrRate) = static_cast<uint8_t>((R(kPrRate) & 0xF0) | (code == 0x82 ? kRateSub1200 : 0));
        }
      }
      if (run != run_) {
        run_ = run;
        run_changed_ = now;
      }
      UpdateTx();
      return;
    }
    case kPrMode:
      // The code chosen from the rate sequences ends the training: data from now on.
      if (train_.active && IsV32(FindPumpMode(v)) && TrainSequenceReady() && !RetrainFails()) {
        train_.data = true;
        R(kPrRate) &= static_cast<uint8_t>(~kRatePeerChange);
      }
      // The side that asked must have made its offer first; the side that was asked may settle at
      // once.
      if (reneg_.active && IsV32(FindPumpMode(v)) && (reneg_.offered || !reneg_.requester)) {
        // The renegotiated code: its rate sequence E follows for the far end a step later.
        reneg_ = Renegotiation{};
        R(kPrRate) &= static_cast<uint8_t>(~kRateRemoteReneg);
        // Code 76h gives F000h | 0008h = F008h, naming the single rate chosen.
        uint16_t e = static_cast<uint16_t>(0xF000 | RateBit(v));
        cpu_.ctx().At(now + kTrainStep, [this, e] {
          if (line_) line_->SendWord(0, e, cpu_.Now());
        });
      }
      R(reg) = v;
      mode_ = FindPumpMode(v);
      UpdateTx();
      return;
    case kPrTransmit:
    case kPrFraming:
      R(reg) = v;
      UpdateTx();
      return;
    case kPrTxControl: R(reg) = v; return;  // the space bits take effect at the next slot
    case kPrSoftReset:
      R(reg) = v;
      if (v & 0x80) soft_reset_at_ = now;
      return;
    case kPrIrq: {
      constexpr uint8_t kFlags = kIrqRx | kIrqTx | kIrqMore;
      // The firmware can clear a flag but not set one: it survives only if it was already set and
      // is written as 1.
      R(reg) = static_cast<uint8_t>((v & ~kFlags) | (R(reg) & v & kFlags));
      UpdateIrq();
      return;
    }
    case kPrStatus: return;  // read only
    case kPrTraining:
      // Writing the bit as 0 takes all words that have arrived so far, so only a later one shows
      // as new.
      if (!(v & kTrRateWord) && line_) words_acked_ = WordsArrived();  // the rate word is taken
      R(reg) = static_cast<uint8_t>(v & ~kTrRateWord);
      return;
    case kPrCarrier:
      if (!(v & kCarSample)) sample_taken_ = now;  // the quality sample is taken
      R(reg) = v;
      return;
    case kPrReneg: {
      bool start = (v & kRenegRunning) && !(R(reg) & kRenegRunning);
      R(reg) = v;
      // If the far end has already asked, this side is answering and sends no request of its own.
      if (start && Connected() && IsV32(mode()) && !reneg_.active) {
        // The present word count is kept so that the kPrReneg read can tell the far end's answer
        // from earlier words.
        reneg_ = Renegotiation{true, true, false, WordsArrived()};
        ControlSend(kCtlWordRenegotiate);
      }
      return;
    }
    case kPrLoop: {
      uint8_t was = R(reg);
      R(reg) = v;
      // Only a change of the bit is sent on; loop_confirmed_ waits for the far end's grant.
      if (Connected() && (v & kLoopRemote) != (was & kLoopRemote)) {
        ControlSend((v & kLoopRemote) ? kCtlWordLoopRequest : kCtlWordLoopEnd);
        if (!(v & kLoopRemote)) loop_confirmed_ = false;
      }
      return;
    }
    default: R(reg) = v; return;
  }
}

}  // namespace platform::board
