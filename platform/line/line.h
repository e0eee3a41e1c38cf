// The telephone exchange: lines with a hook state, pulse and DTMF dial decoding, dial tone,
// ringback, busy, ringing with a cadence, a number plan from dialled digits to lines, and,
// once a call is answered, a full-duplex path that carries symbolic signal segments (silence,
// tones, modulated carriers) and the octets of the carriers in virtual time. Faults can be
// injected per line: no dial tone, busy, no answer, bit errors (within a time window),
// carrier drop-outs and a far-end hang-up. A tap (platform/line/tap.h) may record what a line
// sends.
//
// The exchange has no context of its own: every call carries the caller's virtual time and the
// state advances lazily from it. Lines of other processes' exchanges can join the number plan
// as remote lines (platform/line/link.h carries their events); events from them take effect
// when the local clock reaches their send time plus the path delay. Boards (platform/board)
// and the link are its only clients; it calls nothing but the standard library.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/machine/scheduler.h"

namespace platform::line {

enum class Modulation : uint8_t {
  kNone,
  kV21Ch2,   // fax low-speed HDLC channel, 300 bit/s
  kV27ter,   // 2400, 4800
  kV29,      // 7200, 9600
  kV17,      // 7200 - 14400
  kV21,      // data, 300
  kBell103,  // 300
  kV22,      // 1200
  kBell212A, // 1200
  kV22bis,   // 2400 (1200 is V.22)
  kV32,      // 4800, 9600
  kV32bis,   // 7200 - 14400
};

struct Signal {
  enum Kind : uint8_t { kSilence, kTone, kCarrier };
  Kind kind = kSilence;
  uint16_t f1 = 0, f2 = 0;    // Hz, tones (f2 = 0 for a single tone)
  int8_t level = -10;         // dBm0
  Modulation mod = Modulation::kNone;
  uint16_t rate = 0;          // bit/s, carriers
  bool coded = false;         // trellis coding (V.32 9600)
  uint8_t stage = 0;          // a data carrier's training stage; 0 = data
  friend bool operator==(const Signal&, const Signal&) = default;
};

Signal Silence();
Signal Tone(uint16_t f1, uint16_t f2 = 0, int8_t level = -10);
Signal Carrier(Modulation mod, uint16_t rate, bool coded = false, uint8_t stage = 0);
// Whether a receiver set to `want` can take data from `heard` (a carrier in training cannot
// give data).
bool CarrierMatches(const Signal& heard, const Signal& want);

// Octet flags on the line.
constexpr uint8_t kOctetFrameEnd = 0x01;  // the last octet of an HDLC frame
constexpr uint8_t kOctetAbort = 0x02;     // a frame abort (no octet value)
constexpr uint8_t kOctetBreak = 0x04;     // one byte time of a long space (break), no value
constexpr uint8_t kOctetHdlc = 0x08;      // an octet of an HDLC frame (flags and stuffing apart)
constexpr uint8_t kOctetIdleFlag = 0x10;  // a flag an idle HDLC transmitter sends (7Eh)
constexpr uint8_t kOctetBreakEnd = 0x20;  // the space of a break has ended

struct Octet {
  VirtualTime at = 0;  // when it arrives at the receiver
  uint8_t value = 0;
  uint8_t flags = 0;
  Signal carrier;      // the carrier it was sent on
};

enum class LineState : uint8_t {
  kIdle,        // on hook
  kDialTone,    // off hook, no digit yet
  kDialling,    // digits collected, no match yet
  kRingback,    // the called line rings
  kBusy,        // busy or unobtainable
  kRinging,     // called, on hook
  kConnected,
  kCleared,     // off hook after the far end hung up
};

struct LineFaults {
  bool no_dial_tone = false;
  // Bit errors: about this many octets per million get one bit flipped (seeded, repeatable),
  // among the octets arriving from `errors_from` until `errors_until` (0: no end), so that a
  // test can spoil a page and spare the training before it.
  uint32_t octet_errors_per_million = 0;
  VirtualTime errors_from = 0, errors_until = 0;
  // Receive-side carrier drop-out window (silence heard, octets lost).
  VirtualTime drop_from = 0, drop_until = 0;
  // The far end hangs up at this time (0 = never).
  VirtualTime hangup_at = 0;
  // Signals the far end sends in place of its own during a window (a '#' DTMF, a quiet
  // period), heard in any state but idle.
  struct Injected {
    VirtualTime from, until;
    Signal s;
  };
  std::vector<Injected> injected;
};

// A digit the exchange decoded: a DTMF tone from its start to its end, or a pulse train from
// its first break to its last make.
struct DecodedDigit {
  char digit = 0;
  VirtualTime start = 0, end = 0;
  bool pulse = false;
};

struct Cadence {
  VirtualTime on = 2 * kSecond;
  VirtualTime off = 4 * kSecond;
};

// An event between a line of this exchange and a remote line. Times are this process's
// virtual times; `at` is when the event was sent.
struct RemoteEvent {
  enum Kind : uint8_t { kCall, kBusy, kAnswer, kHangUp, kSegment, kOctet, kWord, kGone };
  static constexpr uint8_t kLastKind = kGone;
  Kind kind = kCall;
  uint16_t from = 0, to = 0;  // line ids of the joint number plan
  uint32_t call = 0;          // the call it belongs to (stale events are dropped)
  VirtualTime at = 0;
  Signal s;                   // kCall, kAnswer: the sender's signal; kSegment, kOctet: carrier
  uint8_t value = 0, flags = 0, slot = 0;
  uint16_t word = 0;

  static RemoteEvent Of(Kind kind, VirtualTime at, const Signal& s = {}) {
    RemoteEvent e;
    e.kind = kind;
    e.at = at;
    e.s = s;
    return e;
  }
};

class Exchange;

// Sees what a line sends: every new segment and every octet, at its send time (a remote
// line's at the time its process sent it).
class LineObserver {
 public:
  virtual ~LineObserver() = default;
  virtual void OnSegment(VirtualTime t, const Signal& s) = 0;
  virtual void OnOctet(VirtualTime t, uint8_t value, uint8_t flags) = 0;
};

class Line {
 public:
  const std::string& number() const { return number_; }
  LineState state() const { return state_; }
  // When the line entered its state: with kConnected, this names the connection.
  VirtualTime state_since() const { return state_since_; }

  // --- the board side (times are the board's virtual clock)
  void SetHook(bool off_hook, VirtualTime t);
  bool off_hook() const { return off_hook_; }
  // Starts a new transmitted segment (tone, silence, carrier).
  void Transmit(const Signal& s, VirtualTime t);
  // One octet of the current carrier, sent at `t`.
  void SendOctet(uint8_t value, uint8_t flags, VirtualTime t);
  // What the line presents at `t`: exchange tones or the far end's signal; `since` receives
  // when that signal began to arrive.
  Signal Hear(VirtualTime t, VirtualTime* since = nullptr);
  // The next octet that has arrived by `t`; false when none.
  bool Receive(VirtualTime t, Octet& out);
  // Ring voltage present (the ring detector's input) at `t`.
  bool RingVoltage(VirtualTime t);
  // Training words the pumps exchange beside the data (the rate sequences): a word sent in
  // `slot` reaches the far end after the path delay. `PeerWord` gives the far end's latest
  // word that has arrived by `t` and how many words of that slot have arrived so far.
  // Slot 2 carries the pumps' control words (retrain, renegotiation, loops).
  static constexpr int kWordSlots = 3;
  void SendWord(int slot, uint16_t value, VirtualTime t);
  uint32_t PeerWord(int slot, VirtualTime t, uint16_t& value);
  // The far end's word number `index` (counted as PeerWord counts) if it has arrived by `t`;
  // false when it has not, or is no longer kept.
  bool PeerWordAt(int slot, uint32_t index, VirtualTime t, uint16_t& value);

  // --- tests
  LineFaults& faults() { return faults_; }
  // At most one observer; nullptr removes it. It must outlive its time on the line.
  void SetObserver(LineObserver* o) { observer_ = o; }
  const std::string& digits() const { return digits_; }
  // Every digit the exchange decoded on this line, pulse or DTMF, in order.
  const std::string& decoded() const { return decoded_; }
  // The same digits with their timing.
  const std::vector<DecodedDigit>& decoded_log() const { return decoded_log_; }
  Line* peer() const { return peer_; }
  // Its id in the joint number plan (0: not joined); whether it belongs to another process.
  uint16_t id() const { return id_; }
  bool remote() const { return remote_; }

 private:
  friend class Exchange;
  struct Segment {
    VirtualTime start;
    Signal s;
  };
  Line(Exchange& ex, std::string number) : ex_(ex), number_(std::move(number)) {}
  void Advance(VirtualTime t);
  // Lazy state changes due by `t`; the test inline is the common case of a call in progress.
  void AdvanceOwn(VirtualTime t) {
    bool quiet = off_hook_ && pulses_ == 0 && state_ != LineState::kDialling && !faults_.hangup_at;
    if (!remote_ && !quiet) AdvanceLazy(t);
  }
  void AdvanceLazy(VirtualTime t);
  void Digit(const DecodedDigit& d, VirtualTime t);
  void EndTone(VirtualTime t);
  // `tell_remote`: a remote far end is told (not when the hang-up came from there).
  void HangUp(VirtualTime t, bool tell_remote = true);
  Signal PeerSignal(VirtualTime t, VirtualTime* since) const;
  void Record(VirtualTime t, const Signal& s);
  void PushWord(int slot, VirtualTime at, uint16_t value);
  // The remote line of this line's call, if the far end is in another process.
  Line* RemotePeer() const { return peer_ && peer_->remote_ ? peer_ : nullptr; }
  // Sends `e` from this line to its remote far end `far`, in this line's call unless `e`
  // names one.
  void SendRemote(Line& far, RemoteEvent e);
  Signal Current() const { return sent_.empty() ? Signal{} : sent_.back().s; }

  Exchange& ex_;
  std::string number_;
  LineState state_ = LineState::kIdle;
  bool off_hook_ = false;
  VirtualTime hook_changed_ = 0;
  int pulses_ = 0;
  VirtualTime last_make_ = 0;
  VirtualTime first_break_ = 0;  // of the pulse train being counted
  VirtualTime last_digit_ = 0;
  std::string digits_, decoded_;
  std::vector<DecodedDigit> decoded_log_;
  Line* peer_ = nullptr;
  VirtualTime ring_start_ = 0;
  VirtualTime state_since_ = 0;
  std::vector<Segment> sent_;     // what this line transmits, recent history
  std::deque<Octet> to_peer_;     // octets on their way to the peer
  struct Word {
    VirtualTime at;
    uint16_t value;
  };
  std::vector<Word> words_[kWordSlots];  // training words sent, in order
  uint32_t words_dropped_[kWordSlots] = {};
  LineFaults faults_;
  LineObserver* observer_ = nullptr;
  uint32_t noise_ = 1;            // seeded generator for bit errors
  uint16_t id_ = 0;
  bool remote_ = false, gone_ = false;
  uint32_t joined_ = 0;           // a remote line's joins: events of an earlier one are stale
  uint32_t call_ = 0;
};

enum class PlanKind : uint8_t { kLine, kBusy, kNoAnswer };

class Exchange {
 public:
  Exchange() = default;
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // A line under its directory number (digits only).
  Line& AddLine(std::string number);
  // A number that is always busy, or rings without answer.
  void AddNumber(std::string number, PlanKind kind);
  Line* Find(std::string_view number);
  // Connects two idle lines at once, both off hook (a direct line; tests skip dialling).
  void Connect(Line& a, Line& b, VirtualTime t);

  Cadence& ring_cadence() { return ring_; }
  // One-way delay of a connected path.
  VirtualTime& path_delay() { return delay_; }

  // --- joined to other processes' exchanges (platform/line/link.h)
  void SetOutbox(std::function<void(const RemoteEvent&)> out) { outbox_ = std::move(out); }
  void SetLineId(Line& l, uint16_t id);
  // A line of another process under its number; an existing remote line of that number is
  // taken over (its process joined again). An id reused from a line that left is taken from
  // it; events queued from that line still reach it.
  Line& AddRemoteLine(std::string number, uint16_t id);
  Line* ById(uint16_t id);
  const std::vector<std::unique_ptr<Line>>& lines() const { return lines_; }
  // Queues an event from a remote line; it takes effect at e.at + the path delay.
  void Deliver(const RemoteEvent& e);

 private:
  friend class Line;
  void Route(Line& caller, VirtualTime t);
  void ApplyInbox(VirtualTime t) {
    if (!inbox_.empty()) ApplyDue(t);
  }
  void ApplyDue(VirtualTime t);
  // An event with the remote line it came from, as that line was when the event arrived.
  struct Queued {
    RemoteEvent e;
    Line* far;
    uint32_t joined;
  };
  void Apply(const Queued& q, VirtualTime arrival);

  std::vector<std::unique_ptr<Line>> lines_;
  std::unordered_map<std::string, Line*> by_number_;
  std::unordered_map<uint16_t, Line*> by_id_;
  std::map<std::string, PlanKind, std::less<>> plan_;
  Cadence ring_;
  VirtualTime delay_ = 5 * kMillisecond;
  std::function<void(const RemoteEvent&)> outbox_;
  std::multimap<VirtualTime, Queued> inbox_;  // by arrival, then in order received
  bool applying_ = false;
  VirtualTime now_ = 0;  // the time of the client call in progress; remote events are not older
  uint32_t next_call_ = 1;
};

// DTMF digit for a frequency pair (either order), within 2 %; 0 when none.
char DtmfDigit(uint16_t f1, uint16_t f2);
// The row and column frequencies of a DTMF digit; false for another character.
bool DtmfPair(char digit, uint16_t& row, uint16_t& col);

}  // namespace platform::line
