/*
 * Simulates telephone lines and the exchange that joins them, in virtual time passed in by the
 * caller. Each line stores what it sends, and the other end reads that store with the exchange's
 * delay added. State is brought up to date when a line is used: Advance takes in due remote
 * events, then the peer's changes, then the line's own. Digits from pulses or tones go through
 * Digit to Route, which sets up the call. For a line in another process, events leave through the
 * outbox and come back through Deliver, ApplyDue and Apply.
 */
#include "platform/line/line.h"

#include <cstdlib>

namespace platform::line {

namespace {
// Pulse dialling: breaks of 20-100 ms are pulses; a make of 300 ms ends the digit; an on-hook
// period longer than 300 ms is a hang-up.
constexpr VirtualTime kPulseMin = 20 * kMillisecond, kPulseMax = 100 * kMillisecond;
constexpr VirtualTime kDigitGap = 300 * kMillisecond, kHangup = 300 * kMillisecond;
// A tone shorter than this is not taken as a dialled digit.
constexpr VirtualTime kDtmfMin = 30 * kMillisecond;
constexpr VirtualTime kDialTimeout = 10 * kSecond;
constexpr VirtualTime kBusyPeriod = 1 * kSecond;
// When a history reaches this size its older half goes at once, leaving 128 entries.
constexpr size_t kMaxHistory = 256;
constexpr size_t kMaxInFlight = 65536;
constexpr size_t kMaxInbox = 1u << 20;
constexpr uint16_t kRows[4] = {697, 770, 852, 941}, kCols[4] = {1209, 1336, 1477, 1633};
constexpr char kDtmfKeys[4][5] = {"123A", "456B", "789C", "*0#D"};

// Within 2 percent of the nominal: for 697 Hz a difference of 13 passes (650 <= 697) and 14 does
// not (700).
bool Near(uint16_t f, uint16_t nominal) { return std::abs(int(f) - int(nominal)) * 50 <= nominal; }
}  // namespace

Signal Silence() { return {}; }

Signal Tone(uint16_t f1, uint16_t f2, int8_t level) {
  Signal s;
  s.kind = Signal::kTone;
  s.f1 = f1;
  s.f2 = f2;
  s.level = level;
  return s;
}

Signal Carrier(Modulation mod, uint16_t rate, bool coded, uint8_t stage) {
  Signal s;
  s.kind = Signal::kCarrier;
  s.mod = mod;
  s.rate = rate;
  s.coded = coded;
  s.stage = stage;
  return s;
}

// Both sides must be at stage 0; a carrier at another stage matches nothing, not even an equal
// one.
bool CarrierMatches(const Signal& heard, const Signal& want) {
  return heard.kind == Signal::kCarrier && want.kind == Signal::kCarrier &&
         heard.mod == want.mod && heard.rate == want.rate && heard.coded == want.coded &&
         heard.stage == 0 && want.stage == 0;
}

char DtmfDigit(uint16_t f1, uint16_t f2) {
  // The second pass swaps the pair, so the order does not matter: 1209 and 697 fail in the first
  // pass and give '1' in the second.
  for (int pass = 0; pass < 2; ++pass) {
    uint16_t a = pass ? f2 : f1, b = pass ? f1 : f2;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        if (Near(a, kRows[r]) && Near(b, kCols[c])) return kDtmfKeys[r][c];
  }
  return 0;
}

// On a character that is not on the keypad, row and col are left as they were.
bool DtmfPair(char digit, uint16_t& row, uint16_t& col) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (kDtmfKeys[r][c] == digit) {
        row = kRows[r];
        col = kCols[c];
        return true;
      }
  return false;
}

// --- Line

void Line::Advance(VirtualTime t) {
  // The time is set first because SendRemote raises late-found events to it. peer_ is read after
  // the inbox, as an event from there can make or end the call.
  ex_.now_ = t;
  ex_.ApplyInbox(t);
  if (peer_) peer_->AdvanceOwn(t);  // the far end's hang-up shows here too
  AdvanceOwn(t);
}

// Works out from stored times what has fallen due by t, and dates each change to when it happened.
// A line on hook since 5.0 s and first looked at again at 9 s hung up at 5.3 s.
void Line::AdvanceLazy(VirtualTime t) {
  if (remote_) return;  // its own process keeps its state
  if (!off_hook_ && state_ != LineState::kIdle && state_ != LineState::kRinging &&
      t > hook_changed_ + kHangup)
    HangUp(hook_changed_ + kHangup);
  if (off_hook_ && pulses_ > 0 && t >= last_make_ + kDigitGap) {
    // Ten pulses or more stand for 0; three give '3'.
    char d = static_cast<char>(pulses_ >= 10 ? '0' : '0' + pulses_);
    pulses_ = 0;
    Digit({d, first_break_, last_make_, true}, last_make_ + kDigitGap);
  }
  // Comes after the pulse digit, which may have just moved last_digit_. With the last make at 1.0
  // s and t at 12 s, the digit is dated 1.3 s and the timeout 11.3 s, both in one call.
  if (state_ == LineState::kDialling && t > last_digit_ + kDialTimeout) {
    state_ = LineState::kBusy;
    state_since_ = last_digit_ + kDialTimeout;
  }
  // Here the far end hangs up, not this line. A hangup_at of 0 means no fault, so clearing it
  // makes the fault happen once.
  if (faults_.hangup_at && t >= faults_.hangup_at && state_ == LineState::kConnected && peer_) {
    Line* p = peer_;
    p->HangUp(faults_.hangup_at);
    faults_.hangup_at = 0;
  }
}

void Line::SetHook(bool off_hook, VirtualTime t) {
  // What fell due under the old hook state must be settled before the hook changes; a long break
  // would otherwise not end the call.
  Advance(t);
  if (off_hook == off_hook_) return;
  off_hook_ = off_hook;
  // Taken before hook_changed_ is overwritten: this is how long the previous hook state lasted.
  VirtualTime held = t - hook_changed_;
  hook_changed_ = t;
  if (!off_hook) return;  // a break: a pulse or, if it lasts, a hang-up (Advance)
  switch (state_) {
    case LineState::kIdle:
      state_ = LineState::kDialTone;
      state_since_ = t;
      digits_.clear();
      break;
    case LineState::kRinging:
      // Answering connects both ends at the same moment; a far end in another process is told by
      // an event.
      if (peer_) {
        state_ = LineState::kConnected;
        peer_->state_ = LineState::kConnected;
        state_since_ = peer_->state_since_ = t;
        if (Line* far = RemotePeer()) SendRemote(*far, RemoteEvent::Of(RemoteEvent::kAnswer, t, Current()));
      } else {
        state_ = LineState::kDialTone;
      }
      break;
    case LineState::kDialTone:
    case LineState::kDialling:
      // A break of 60 ms counts as one pulse, one of 150 ms counts as none. The first break's
      // start is kept for the digit's record.
      if (held >= kPulseMin && held <= kPulseMax) {
        if (pulses_++ == 0) first_break_ = t - held;
        last_make_ = t;
      }
      break;
    // In the other states, such as a call, a short break changes nothing.
    default: break;
  }
}

// A tone's length is known when the next signal replaces it, so a digit is decoded at its end.
// Tones sent during a call are not dialling and are passed over.
void Line::EndTone(VirtualTime t) {
  if (sent_.empty()) return;
  const Segment& last = sent_.back();
  if (last.s.kind != Signal::kTone || t < last.start + kDtmfMin) return;
  if (state_ != LineState::kDialTone && state_ != LineState::kDialling) return;
  if (char d = DtmfDigit(last.s.f1, last.s.f2)) Digit({d, last.start, t, false}, t);
}

void Line::Transmit(const Signal& s, VirtualTime t) {
  Advance(t);
  // Repeating the current signal is not a new segment, so the start time that EndTone measures
  // from stays put.
  if (!sent_.empty() && sent_.back().s == s) return;
  // Must run before Record, while the ending tone is still the last segment. The digit it finds
  // may place a call, so the remote peer is looked up afterwards.
  EndTone(t);
  Record(t, s);
  if (Line* far = RemotePeer()) SendRemote(*far, RemoteEvent::Of(RemoteEvent::kSegment, t, s));
}

void Line::Record(VirtualTime t, const Signal& s) {
  if (!sent_.empty() && sent_.back().s == s) return;
  if (sent_.size() >= kMaxHistory) sent_.erase(sent_.begin(), sent_.begin() + kMaxHistory / 2);
  sent_.push_back({t, s});
  if (observer_) observer_->OnSegment(t, s);
}

void Line::SendRemote(Line& far, RemoteEvent e) {
  if (!ex_.outbox_) return;
  e.from = id_;
  e.to = far.id_;
  // A call number already set is kept; the busy answer in Apply relies on that.
  if (!e.call) e.call = call_;
  // An event found lazily (a hang-up judged later) is sent as of the call that found it.
  if (e.at < ex_.now_) e.at = ex_.now_;
  ex_.outbox_(e);
}

void Line::SendOctet(uint8_t value, uint8_t flags, VirtualTime t) {
  Advance(t);
  if (state_ != LineState::kConnected || !peer_) return;
  if (observer_) observer_->OnOctet(t, value, flags);
  // The remote event carries the sending time, as Deliver adds the delay on arrival. The local
  // queue below stores the arrival time directly.
  if (Line* far = RemotePeer()) {
    RemoteEvent e = RemoteEvent::Of(RemoteEvent::kOctet, t, Current());
    e.value = value;
    e.flags = flags;
    SendRemote(*far, e);
    return;
  }
  // If nobody reads, the oldest octet is lost to make room for the newest.
  if (to_peer_.size() >= kMaxInFlight) to_peer_.pop_front();
  to_peer_.push_back({t + ex_.delay_, value, flags, Current()});
}

void Line::Digit(const DecodedDigit& decoded, VirtualTime t) {
  char d = decoded.digit;
  // The log takes all digits, including * and #, in whatever state the line is.
  decoded_ += d;
  decoded_log_.push_back(decoded);
  if (d < '0' || d > '9') return;  // the number plan skips non-digits
  if (state_ != LineState::kDialTone && state_ != LineState::kDialling) return;
  digits_ += d;
  state_ = LineState::kDialling;
  last_digit_ = t;
  // Routing is tried after each digit, so a call starts as soon as the number is complete.
  ex_.Route(*this, t);
}

void Line::HangUp(VirtualTime t, bool tell_remote) {
  // Either end may be the remote one (a far-end hang-up fault runs on the far line).
  Line* near = remote_ ? peer_ : this;
  Line* far = remote_ ? this : RemotePeer();
  // The event goes out before the links are cut below. tell_remote is false when the hang-up came
  // from the remote side, so that it is not sent back.
  if (tell_remote && near && far) near->SendRemote(*far, RemoteEvent::Of(RemoteEvent::kHangUp, t));
  if (Line* p = peer_) {
    p->peer_ = nullptr;
    p->to_peer_.clear();
    for (auto& w : p->words_) w.clear();
    // A phone that was still ringing falls silent; one off the hook stays cleared until it is put
    // down.
    if (p->state_ == LineState::kRinging) p->state_ = LineState::kIdle;
    else if (p->off_hook_) p->state_ = LineState::kCleared;
    else p->state_ = LineState::kIdle;
    p->state_since_ = t;
  }
  peer_ = nullptr;
  to_peer_.clear();
  for (auto& w : words_) w.clear();
  pulses_ = 0;
  digits_.clear();
  state_ = off_hook_ ? LineState::kCleared : LineState::kIdle;
  state_since_ = t;
}

Signal Line::PeerSignal(VirtualTime t, VirtualTime* since) const {
  if (!peer_ || t < ex_.delay_) return Silence();
  // What arrives now was sent one delay ago. With a delay of 10 ms, t = 100 ms looks up the
  // segment in force at 90 ms.
  VirtualTime at = t - ex_.delay_;
  const auto& h = peer_->sent_;
  for (auto it = h.rbegin(); it != h.rend(); ++it)
    if (it->start <= at) {
      VirtualTime arrived = it->start + ex_.delay_;
      // A segment may have begun before the call did, but it cannot have been heard earlier than
      // the connection.
      if (since) *since = arrived < state_since_ ? state_since_ : arrived;
      return it->s;
    }
  return Silence();
}

Signal Line::Hear(VirtualTime t, VirtualTime* since) {
  Advance(t);
  if (since) *since = state_since_;
  // Injected signals come before the line's own state and are heard in any state except idle.
  for (const LineFaults::Injected& in : faults_.injected)
    if (t >= in.from && t < in.until && state_ != LineState::kIdle) {
      if (since) *since = in.from;
      return in.s;
    }
  const Cadence& c = ex_.ring_;
  switch (state_) {
    case LineState::kDialTone:
      return faults_.no_dial_tone ? Silence() : Tone(350, 440, -13);
    case LineState::kRingback:
      // The remainder is the place within one ring period: with 2 s on and 4 s off, the tone
      // sounds from 0 to 2 s, 6 to 8 s and so on.
      return (t - ring_start_) % (c.on + c.off) < c.on ? Tone(440, 480, -19) : Silence();
    case LineState::kBusy:
      return (t - state_since_) % kBusyPeriod < kBusyPeriod / 2 ? Tone(480, 620, -24)
                                                               : Silence();
    case LineState::kConnected:
      if (t >= faults_.drop_from && t < faults_.drop_until) {
        if (since) *since = faults_.drop_from;
        return Silence();
      }
      {
        Signal s = PeerSignal(t, since);
        if (since && faults_.drop_until && t >= faults_.drop_until && *since < faults_.drop_until)
          *since = faults_.drop_until;  // the carrier comes back after a drop-out
        return s;
      }
    default: return Silence();
  }
}

bool Line::Receive(VirtualTime t, Octet& out) {
  Advance(t);
  if (state_ != LineState::kConnected || !peer_) return false;
  // The sender keeps the queue, so this end reads from its peer. At most one octet is handed out
  // per call.
  auto& q = peer_->to_peer_;
  while (!q.empty() && q.front().at <= t) {
    out = q.front();
    q.pop_front();
    // Octets arriving during a drop-out are lost, and the loop goes on to the next.
    if (out.at >= faults_.drop_from && out.at < faults_.drop_until) continue;
    // An errors_until of 0 means the errors have no end.
    bool in_window = out.at >= faults_.errors_from && (!faults_.errors_until || out.at < faults_.errors_until);
    if (faults_.octet_errors_per_million && in_window) {
      // A simple generator makes the noise repeatable from the same start value. A rate of 1000
      // spoils about one octet in a thousand, by flipping a single bit.
      noise_ = noise_ * 1103515245u + 12345u;
      if ((noise_ >> 8) % 1000000u < faults_.octet_errors_per_million)
        out.value = static_cast<uint8_t>(out.value ^ (1u << ((noise_ >> 4) & 7)));
    }
    return true;
  }
  return false;
}

void Line::SendWord(int slot, uint16_t value, VirtualTime t) {
  if (slot < 0 || slot >= kWordSlots) return;
  Advance(t);
  if (state_ != LineState::kConnected || !peer_) return;
  if (Line* far = RemotePeer()) {
    RemoteEvent e = RemoteEvent::Of(RemoteEvent::kWord, t);
    e.slot = static_cast<uint8_t>(slot);
    e.word = value;
    SendRemote(*far, e);
    return;
  }
  PushWord(slot, t + ex_.delay_, value);
}

void Line::PushWord(int slot, VirtualTime at, uint16_t value) {
  auto& w = words_[slot];
  if (w.size() >= kMaxHistory) {
    w.erase(w.begin(), w.begin() + kMaxHistory / 2);
    // The count of dropped words keeps indexes steady: after 300 words, 128 are dropped and 172
    // kept, and index 130 is found at position 2.
    words_dropped_[slot] += kMaxHistory / 2;
  }
  w.push_back({at, value});
}

// Returns how many words have arrived by t, dropped ones included, and sets value to the latest
// one still kept. A rise in the count shows a new word even if its value is the same.
uint32_t Line::PeerWord(int slot, VirtualTime t, uint16_t& value) {
  value = 0;
  if (slot < 0 || slot >= kWordSlots) return 0;
  Advance(t);
  if (state_ != LineState::kConnected || !peer_) return 0;
  const auto& w = peer_->words_[slot];
  uint32_t n = 0;
  for (const Word& x : w) {
    // Words are stored in order of arrival, so the first later one ends the search.
    if (x.at > t) break;
    value = x.value;
    ++n;
  }
  return n + peer_->words_dropped_[slot];
}

bool Line::PeerWordAt(int slot, uint32_t index, VirtualTime t, uint16_t& value) {
  value = 0;
  if (slot < 0 || slot >= kWordSlots) return false;
  Advance(t);
  if (state_ != LineState::kConnected || !peer_) return false;
  uint32_t dropped = peer_->words_dropped_[slot];
  const auto& w = peer_->words_[slot];
  // Fails for a word already dropped, one not sent yet and one still under way.
  if (index < dropped || index - dropped >= w.size() || w[index - dropped].at > t) return false;
  value = w[index - dropped].value;
  return true;
}

bool Line::RingVoltage(VirtualTime t) {
  Advance(t);
  const Cadence& c = ex_.ring_;
  return state_ == LineState::kRinging && (t - ring_start_) % (c.on + c.off) < c.on;
}

// --- Exchange

Line& Exchange::AddLine(std::string number) {
  // Lines are held by pointer so that growing the vector does not move them; peers and both lookup
  // maps keep raw pointers.
  lines_.push_back(std::unique_ptr<Line>(new Line(*this, number)));
  // If the number is already taken, the first line stays the one that Find returns.
  by_number_.emplace(number, lines_.back().get());
  plan_[number] = PlanKind::kLine;
  return *lines_.back();
}

// Replaces the kind of a number already in the plan, even one that belongs to a line.
void Exchange::AddNumber(std::string number, PlanKind kind) { plan_[std::move(number)] = kind; }

Line* Exchange::Find(std::string_view number) {
  auto it = by_number_.find(std::string(number));
  return it == by_number_.end() ? nullptr : it->second;
}

void Exchange::SetLineId(Line& l, uint16_t id) {
  // Another line may have taken over this id since, and its entry must stay.
  if (auto it = by_id_.find(l.id_); it != by_id_.end() && it->second == &l) by_id_.erase(it);
  l.id_ = id;
  if (id) by_id_[id] = &l;
}

Line& Exchange::AddRemoteLine(std::string number, uint16_t id) {
  // An id now used for a different number is taken from its old remote holder, so that events are
  // not credited to the wrong line.
  if (Line* holder = ById(id); holder && holder->remote_ && holder->number_ != number)
    SetLineId(*holder, 0);
  if (Line* l = Find(number)) {
    if (l->remote_) {
      SetLineId(*l, id);
      l->gone_ = false;
      // Events queued before the line joined again carry the old count, and Apply drops them. A
      // local line with this number is returned unchanged.
      ++l->joined_;
    }
    return *l;
  }
  Line& l = AddLine(std::move(number));
  l.remote_ = true;
  SetLineId(l, id);
  return l;
}

Line* Exchange::ById(uint16_t id) {
  auto it = by_id_.find(id);
  return id == 0 || it == by_id_.end() ? nullptr : it->second;
}

void Exchange::Deliver(const RemoteEvent& e) {
  Line* far = ById(e.from);
  if (!far || !far->remote_) return;
  if (inbox_.size() < kMaxInbox)  // a flood is cut off
    inbox_.emplace(e.at + delay_, Queued{e, far, far->joined_});
}

void Exchange::ApplyDue(VirtualTime t) {
  // Keeps a nested call from applying further events in the middle of one.
  if (applying_) return;
  applying_ = true;
  while (!inbox_.empty() && inbox_.begin()->first <= t) {
    // The event is taken out before it is applied, so changes to the inbox meanwhile cannot touch
    // it.
    auto node = inbox_.extract(inbox_.begin());
    Apply(node.mapped(), node.key());
  }
  applying_ = false;
}

// An event from remote line `far` to local line `near`, taking effect at `a`.
void Exchange::Apply(const Queued& q, VirtualTime a) {
  const RemoteEvent& e = q.e;
  Line* far = q.far;
  if (far->joined_ != q.joined) return;
  if (e.kind == RemoteEvent::kGone) {
    // The other process has gone, so nobody is told. While gone_ is set, Route answers busy for
    // this line.
    if (far->peer_) far->HangUp(a, false);
    far->gone_ = true;
    return;
  }
  Line* near = ById(e.to);
  if (!near || near->remote_) return;
  // The call number matters too: a late hang-up from an earlier call between the same two lines
  // must not end the present one.
  bool ours = near->peer_ == far && far->peer_ == near && near->call_ == e.call;
  switch (e.kind) {
    case RemoteEvent::kCall:
      if (near->state_ == LineState::kIdle && !near->off_hook_ && !near->peer_ && !far->peer_) {
        near->state_ = LineState::kRinging;
        near->ring_start_ = near->state_since_ = a;
        far->state_ = LineState::kRingback;
        far->sent_.clear();
        // Recorded at its sending time because PeerSignal adds the delay itself; the states above
        // change at the arrival time.
        far->Record(e.at, e.s);
        near->peer_ = far;
        far->peer_ = near;
        near->call_ = far->call_ = e.call;
      } else {
        RemoteEvent busy = RemoteEvent::Of(RemoteEvent::kBusy, a);
        busy.call = e.call;  // the caller's call, not this line's
        near->SendRemote(*far, busy);
      }
      return;
    case RemoteEvent::kBusy:
      if (!ours || near->state_ != LineState::kRingback) return;
      // Unlinked directly, not through HangUp, as the caller is still off the hook and should now
      // hear the busy tone.
      near->peer_ = far->peer_ = nullptr;
      far->state_ = LineState::kIdle;
      near->state_ = LineState::kBusy;
      near->state_since_ = a;
      return;
    case RemoteEvent::kAnswer:
      if (!ours || near->state_ != LineState::kRingback) return;
      far->Record(e.at, e.s);
      near->state_ = far->state_ = LineState::kConnected;
      near->state_since_ = far->state_since_ = a;
      return;
    case RemoteEvent::kHangUp:
      if (ours) far->HangUp(a, false);
      return;
    case RemoteEvent::kSegment:
      if (ours) far->Record(e.at, e.s);
      return;
    case RemoteEvent::kOctet:
      if (!ours || near->state_ != LineState::kConnected) return;
      if (far->to_peer_.size() >= kMaxInFlight) far->to_peer_.pop_front();
      far->to_peer_.push_back({a, e.value, e.flags, e.s});
      if (far->observer_) far->observer_->OnOctet(e.at, e.value, e.flags);
      return;
    case RemoteEvent::kWord:
      // PushWord does not check the slot, so one out of range has to be stopped here.
      if (ours && near->state_ == LineState::kConnected && e.slot < Line::kWordSlots)
        far->PushWord(e.slot, a, e.word);
      return;
    default: return;
  }
}

// Joins two lines without dialling or ringing, whatever state they were in.
void Exchange::Connect(Line& a, Line& b, VirtualTime t) {
  for (Line* l : {&a, &b}) {
    l->off_hook_ = true;
    l->hook_changed_ = t;
    l->state_ = LineState::kConnected;
    l->state_since_ = t;
  }
  a.peer_ = &b;
  b.peer_ = &a;
}

void Exchange::Route(Line& caller, VirtualTime t) {
  auto it = plan_.find(caller.digits_);
  if (it == plan_.end()) {
    // In sorted order, a number beginning with these digits would come first here. With 101 and
    // 205 in the plan, "2" waits for more and "3" gives busy. An exact match is taken at once, so
    // 12 in the plan hides 123.
    auto next = plan_.lower_bound(caller.digits_);
    bool prefix = next != plan_.end() && next->first.starts_with(caller.digits_);
    if (!prefix) {
      caller.state_ = LineState::kBusy;
      caller.state_since_ = t;
    }
    return;
  }
  caller.state_since_ = t;
  caller.ring_start_ = t;
  if (it->second == PlanKind::kBusy) {
    caller.state_ = LineState::kBusy;
    return;
  }
  caller.state_ = LineState::kRingback;
  // Rings without a peer until the caller hangs up.
  if (it->second == PlanKind::kNoAnswer) return;
  Line* callee = Find(it->first);
  if (callee && callee->remote_) {
    // Its process answers busy if the line is not free; until then the caller hears ringback.
    if (callee->gone_ || !outbox_ || callee->peer_) {
      caller.state_ = LineState::kBusy;
      return;
    }
    callee->state_ = LineState::kRinging;
    callee->sent_.clear();
    callee->peer_ = &caller;
    caller.peer_ = callee;
    // The number must be set before sending, since SendRemote copies it into the event and the
    // replies are checked against it.
    caller.call_ = callee->call_ = next_call_++;
    caller.SendRemote(*callee, RemoteEvent::Of(RemoteEvent::kCall, t, caller.Current()));
    return;
  }
  // A line calling itself, one off the hook or one not idle all give busy.
  if (!callee || callee == &caller || callee->off_hook_ || callee->state_ != LineState::kIdle) {
    caller.state_ = LineState::kBusy;
    return;
  }
  callee->state_ = LineState::kRinging;
  callee->ring_start_ = t;
  callee->state_since_ = t;
  callee->peer_ = &caller;
  caller.peer_ = callee;
}

}  // namespace platform::line
