/*
 * Runs one end of an MNP link as a state machine driven by polling: states 0 to 4 set the link up,
 * 5 and 7 carry data, 8 lets the LD leave, 11 and 12 copy bytes without MNP, and 13 is idle.
 * MnpRxFrameDone only queues frames and MnpTick only counts, so the work is done in MnpPoll:
 * received frames first, then expired timers, new LTs from the host's bytes, delivery to the host,
 * and at most one frame to the framer. Control frames wait in a priority queue that is emptied
 * before LTs are sent.
 */
#include "firmware/datamodem/mnp_link.h"

#include <algorithm>

namespace firmware::datamodem {
namespace {

constexpr uint8_t kOptParam = 8, kCompParam = 9, kC4Param = 0xC4;
// Compared with room and fill of the DTE queues: Deliver starts an LT only with 64 bytes free, and
// BuildLts queues an LT behind an unsent one only when 150 bytes are waiting.
constexpr uint16_t kDeliverRoom = 64, kQueuedForExtraLt = 150;

// The limit is in ticks of MnpTick; classes 5 to 9 add one tick per full 100 of rtd. Class 6 with
// rtd 350 gives 3 + 5 = 8.
uint16_t LrLimit(uint8_t c, uint16_t rtd) {
  const uint16_t r = static_cast<uint16_t>(rtd / 100);
  return c <= 1 ? 50 : c == 2 ? 40 : c == 3 ? 15 : c == 4 ? 9 : c == 5 ? r + 6 : c == 6 ? r + 5 : c == 7 ? r + 4
       : c <= 9 ? r + 3 : 2;
}
uint16_t LtLimit(uint8_t c) { return c <= 1 ? 255 : c == 2 ? 210 : c == 3 ? 60 : c <= 7 ? 40 : c <= 9 ? 30 : 20; }
// The table is in tens of ticks, so class 3 gives 60. MnpInit uses the result for both the LA and
// the LN timer.
uint16_t SlowLimit(uint8_t c) {
  const uint16_t s = c <= 1 ? 57 : c == 2 ? 21 : c == 3 ? 6 : c <= 7 ? 4 : c <= 9 ? 3 : 2;
  return static_cast<uint16_t>(s * 10);
}

// A parameter walk over an MNP header: from octet 2 up to the LI and the frame's end.
struct Param {
  uint8_t id = 0, length = 0;
  const uint8_t* value = nullptr;
};

// The LI in f[0] counts the octets after itself, so the header ends at f[0] + 1, or at the frame's
// end if that is nearer. Returns false when a parameter would cross that end; those before it have
// already gone to `each`.
template <typename F>
bool WalkParams(const uint8_t* f, uint16_t length, uint16_t from, F each) {
  const uint16_t end = std::min<uint16_t>(length, static_cast<uint16_t>(f[0] + 1));
  uint16_t at = from;
  while (at < end) {
    // The first test must come first: it proves that the length octet at + 1 lies inside the
    // header before it is read.
    if (at + 2 > end || at + 2 + f[at + 1] > end) return false;
    each(Param{f[at], f[at + 1], f + at + 2});
    at = static_cast<uint16_t>(at + 2 + f[at + 1]);
  }
  return true;
}

// The value of parameter `id` of a data-phase frame, or `fallback`.
uint8_t ParamValue(const uint8_t* f, uint16_t length, uint8_t id, uint8_t fallback) {
  uint8_t v = fallback;
  WalkParams(f, length, 2, [&](const Param& p) {
    // If a parameter occurs twice the last one wins, and an empty one leaves the fallback in
    // place.
    if (p.id == id && p.length >= 1) v = p.value[0];
  });
  return v;
}

void Timer(uint16_t& t) { t = 0; }
// Fires once: an expired timer switches itself off, so a caller that wants another round has to
// start it again.
bool Expired(uint16_t& t, uint16_t limit) {
  if (t == kMnpTimerOff || t < limit) return false;
  t = kMnpTimerOff;
  return true;
}

// The first octet of each list is the LI, one less than the number of octets. When the queue is
// full the frame is dropped.
void Priority(MnpLink& l, std::initializer_list<uint8_t> octets) {
  if (l.prio_count == l.prio.size()) return;
  std::copy(octets.begin(), octets.end(), l.prio[l.prio_count].begin());
  l.prio_len[l.prio_count++] = static_cast<uint8_t>(octets.size());
}

// Only the user reason carries a second parameter, which the peer's DataFrame takes as the reason
// to report.
void SendLd(MnpLink& l, uint8_t reason, uint8_t user = 0) {
  if (reason == kMnpReasonUser) Priority(l, {7, kMnpLD, 1, 1, reason, 2, 1, user});
  else Priority(l, {4, kMnpLD, 1, 1, reason});
  l.ld_sent = true;
}

// Builds the LR from l.set as it is at this moment; EstablishFrame relies on that to send the
// settled values.
void SendLr(MnpLink& l) {
  if (l.prio_count == l.prio.size()) return;
  l.prio_len[l.prio_count] = static_cast<uint8_t>(MnpBuildLr(l.prio[l.prio_count].data(), l.set));
  ++l.prio_count;
  ++l.counters.lr_sent;
  Timer(l.t_lr);
}

// Counts what is left of the window after LTs not yet delivered to the host, so a slow host lowers
// the credit down to 0.
uint8_t CreditToGive(const MnpLink& l) {
  return static_cast<uint8_t>(std::clamp<int>(kMnpMaxWindow - l.rx_count, 0, l.neg.k));
}

void SendLa(MnpLink& l) {
  const uint8_t credit = CreditToGive(l);
  if (l.neg.optimised) Priority(l, {3, kMnpLA, l.nr, credit});
  else Priority(l, {7, kMnpLA, 1, 1, l.nr, 2, 1, credit});
  ++l.counters.la_sent;
  l.credit_given = credit;
  // The next LA falls due after this many LTs, at the latest when the credit just given is used
  // up: threshold 2 and credit 1 give 1. The minimum of 1 matters because ReceiveLt decrements
  // before it tests for 0.
  l.ack_countdown = static_cast<uint8_t>(std::max<int>(1, std::min<int>(credit, l.neg.threshold)));
  l.la_due = false;
  Timer(l.t_la);
}

void Restart(uint16_t& t, bool on) { t = on ? 0 : kMnpTimerOff; }

// Normal buffered mode: 11 until the framer has been switched over, then 12.
void EnterNormal(MnpLink& l, uint8_t state) {
  l.state = state;
  l.status = kMnpNormal;
  // Control frames still queued must not go out once the line carries plain bytes.
  l.prio_count = 0;
  l.t_lr = l.t_lt = l.t_la = l.t_ln = kMnpTimerOff;
  Restart(l.t_inactivity, l.set.inactivity);
}

// A link that never reached the data phase falls back to normal mode when that is allowed.
void End(MnpLink& l, uint8_t reason) {
  l.reason = reason;
  l.t_lr = l.t_lt = l.t_la = l.t_ln = l.t_inactivity = kMnpTimerOff;
  if (!l.established && l.set.fallback && !l.no_fallback) {
    EnterNormal(l, 11);
    return;
  }
  l.state = 13;
  l.status = kMnpIdle;
}

// The link stays in state 8 until the LD has left the framer; only then does MnpPoll call End with
// the reason kept here.
void Disconnect(MnpLink& l, uint8_t reason) {
  SendLd(l, reason);
  l.reason = reason;
  l.state = 8;
  l.status = kMnpDisconnecting;
}

void EnterDataPhase(MnpLink& l) {
  l.state = 7;
  l.status = kMnpConnected;
  l.established = true;
  // Sequence numbers start at 0 on both sides, so the first LT carries 1.
  l.ns = l.acked = l.nr = 0;
  l.tx_count = l.tx_send = l.tx_sent = 0;
  l.rx_count = 0;
  l.rx_at = 0;
  l.retry = l.set.retries;
  l.lt_size = l.neg.lt_size;
  l.credit = l.neg.k;
  l.ack_countdown = l.neg.threshold;
  l.t_lr = kMnpTimerOff;
  l.t_lt = kMnpTimerOff;
  Timer(l.t_la);
  Restart(l.t_inactivity, l.set.inactivity);
  // Encoder and decoder tables adapt with each byte, so both ends have to start them from the same
  // point.
  Mnp5Init(l.mnp5);
}

// Synchronous framing (class 3 and up) takes over once nothing of the start is still to go
// out in the byte framing the peer listens with.
void SyncSwitch(MnpLink& l) {
  if (l.neg.framing == 3) l.port->SyncFraming(true);
}

// LTs sent (once or more) and not yet acknowledged; a resend does not make them fewer.
uint8_t Outstanding(const MnpLink& l) { return l.tx_sent; }

// Goes back to the oldest unacknowledged LT. tx_sent stays as it is, because the peer may still
// acknowledge any LT that was sent before.
void ResendAll(MnpLink& l) {
  l.counters.lt_resent += l.tx_sent;
  l.tx_send = 0;
}

// An LA names the last LT the peer took and how many more it will take.
void ReceiveLa(MnpLink& l, const uint8_t* f, uint16_t length) {
  uint8_t nr, credit;
  if (f[0] == 3 && length >= 4) {
    nr = f[2];
    credit = f[3];
  } else {
    // A missing number reads as nothing new acknowledged, and a missing credit as 0.
    nr = ParamValue(f, length, 1, l.acked);
    credit = ParamValue(f, length, 2, 0);
  }
  // The difference is taken modulo 256: acked 254 and nr 1 mean 3 newly acknowledged LTs. An old
  // LA gives a large value, such as 255 for one step back, which exceeds the LTs outstanding and
  // frees nothing.
  const uint8_t fresh = static_cast<uint8_t>(nr - l.acked);
  if (fresh == 0 || fresh > Outstanding(l)) {
    if (fresh == 0 && Outstanding(l)) {
      ResendAll(l);
      // The same number again while LTs are out points to a loss, so later LTs get shorter: 256
      // becomes 129. Each acknowledged step lengthens them again, 129 to 162, up to the negotiated
      // size. LTs already built keep their length.
      l.lt_size = static_cast<uint16_t>(l.lt_size / 2 + 1);
    }
    // No room at the peer: its host is not reading. The peer answers, so this is no retry.
    if (credit == 0) l.retry = l.set.retries;
  } else {
    // Keeps the oldest unacknowledged LT at tx[0], which ResendAll depends on.
    std::move(l.tx.begin() + fresh, l.tx.begin() + l.tx_count, l.tx.begin());
    l.tx_count = static_cast<uint8_t>(l.tx_count - fresh);
    l.tx_sent = static_cast<uint8_t>(l.tx_sent - fresh);
    // After a rewind tx_send can be smaller than the number acknowledged, so it stops at 0 instead
    // of wrapping.
    l.tx_send = static_cast<uint8_t>(l.tx_send > fresh ? l.tx_send - fresh : 0);
    l.acked = nr;
    l.retry = l.set.retries;
    l.lt_size = std::min<uint16_t>(static_cast<uint16_t>(l.lt_size * 5 / 4 + 1), l.neg.lt_size);
    l.t_lt = Outstanding(l) ? 0 : kMnpTimerOff;
  }
  // LTs still on their way will take part of the peer's room: credit 4 with 1 outstanding leaves 3
  // to build.
  const int room = credit - Outstanding(l);
  l.credit = static_cast<uint8_t>(std::clamp(room, 0, static_cast<int>(l.neg.k)));
}

// Takes only the LT that follows nr directly. Data starts after the header, at octet 3 when the LI
// is 2.
void ReceiveLt(MnpLink& l, const uint8_t* f, uint16_t length) {
  const uint16_t data = static_cast<uint16_t>(f[0] + 1);
  if (data > length) {
    ++l.counters.protocol_errors;
    return;
  }
  // Reading f[2] relies on the length test above. Without a number the LT counts as a duplicate
  // and is ignored.
  const uint8_t ns = f[0] == 2 ? f[2] : ParamValue(f, length, 1, static_cast<uint8_t>(l.nr));
  Restart(l.t_inactivity, l.set.inactivity);
  if (ns == static_cast<uint8_t>(l.nr + 1)) {
    if (l.rx_count == l.rx.size()) {
      l.la_due = true;  // no room: the LA tells the peer so, and it sends the LT again later
      return;
    }
    MnpBuffer& b = l.rx[l.rx_count++];
    b.length = static_cast<uint16_t>(length - data);
    std::copy(f + data, f + length, b.data.begin());
    l.nr = ns;
    if (--l.ack_countdown == 0) l.la_due = true;
    return;
  }
  // Distances above 0x80 lie behind nr: nr 5 and ns 3 give 254. No LA is made due here; the LA
  // timer repeats the number anyway.
  if (static_cast<uint8_t>(ns - l.nr) > 0x80 || ns == l.nr) return;  // a duplicate
  ++l.counters.protocol_errors;
  // With nr 5 and ns 7 only 6 is missing, so it can be asked for by number. Otherwise an LA
  // repeating 5 makes the peer send everything outstanding again. The early LT is not kept, as it
  // comes again after the missing one.
  if (l.neg.c4 && ns == static_cast<uint8_t>(l.nr + 2)) Priority(l, {4, kMnpResend, 1, 1, static_cast<uint8_t>(l.nr + 1)});
  else l.la_due = true;
}

void ReceiveLn(MnpLink& l, const uint8_t* f, uint16_t length) {
  const uint8_t seq = ParamValue(f, length, 1, 0), type = ParamValue(f, length, 2, 2);
  // A repeated LN has the same number and must not break the host twice, yet it is acknowledged
  // again below because the first LNA may have been lost.
  if (seq != l.atn_rx) {
    l.atn_rx = seq;
    if (type == 1) {
      // Kind 1 discards data in both directions. Tables and sequence numbers restart here, and the
      // sender does the same when the LNA reaches it, so both sides agree again.
      Mnp5Init(l.mnp5);
      l.port->DteFlush();
      l.rx_count = 0;
      l.rx_at = 0;
      l.tx_count = l.tx_send = l.tx_sent = 0;
      l.ns = l.acked = l.nr = 0;
      l.port->DteBreakSignal(1, l.set.break_length);
    } else if (type == 2) {
      l.port->DteBreakSignal(2, l.set.break_length);
    } else {
      l.atn_kind = 3;  // after what came before it
    }
  }
  Priority(l, {4, kMnpLNA, 1, 1, seq});
}

void DataFrame(MnpLink& l, const uint8_t* f, uint16_t length) {
  switch (f[1]) {
    case kMnpLT: ReceiveLt(l, f, length); break;
    case kMnpLA: ReceiveLa(l, f, length); break;
    case kMnpLD: {
      l.peer_reason = ParamValue(f, length, 1, 0);
      End(l, l.peer_reason == kMnpReasonUser ? ParamValue(f, length, 2, kMnpReasonUser) : l.peer_reason);
      break;
    }
    case kMnpLN: ReceiveLn(l, f, length); break;
    case kMnpLNA:
      // The default can never equal atn_seq, so an LNA without a number acknowledges nothing.
      if (ParamValue(f, length, 1, static_cast<uint8_t>(l.atn_seq + 1)) == l.atn_seq) {
        if (l.atn_kind == 1) {
          Mnp5Init(l.mnp5);
          l.tx_count = l.tx_send = l.tx_sent = 0;
          l.ns = l.acked = l.nr = 0;
        }
        l.atn_out = false;
        l.t_ln = kMnpTimerOff;
      }
      break;
    case kMnpResend: {
      const uint8_t want = ParamValue(f, length, 1, 0);
      // Sending resumes at the wanted LT and continues through those after it. A number that is
      // not among the LTs already passed changes nothing.
      for (uint8_t i = 0; i < l.tx_send; ++i) {
        if (l.tx[i].ns == want) l.tx_send = i;
      }
      break;
    }
    default: ++l.counters.protocol_errors; break;
  }
}

// Handles frames before the data phase. An LD, or a frame that does not fit the state, calls End,
// which may still lead to normal mode because the link was never established.
void EstablishFrame(MnpLink& l, const uint8_t* f, uint16_t length) {
  const uint8_t type = f[1];
  if (type == kMnpLD) {
    l.peer_reason = ParamValue(f, length, 1, 0);
    End(l, kMnpReasonSetup);
    return;
  }
  // An LR again while the answerer waits for the LA: the originator sent it again before our
  // answer reached it, so it is answered again rather than ending the link.
  if ((l.state == 1 || l.state == 3 || l.state == 4) && type == kMnpLR) {
    l.neg = MnpNegotiate(f, length, l.set, l.originator);
    if (l.neg.error) {
      Disconnect(l, l.neg.error);
      return;
    }
    if (l.originator) {
      EnterDataPhase(l);
      // Overrides the 7 set by EnterDataPhase: no LT may leave, and the framing may not change,
      // before the LA is out.
      l.state = 5;  // until the LA has left
      // Credit 0 here: the answerer's first LT waits for an LA from the data phase.
      if (l.neg.optimised) Priority(l, {3, kMnpLA, 0, 0});
      else Priority(l, {7, kMnpLA, 1, 1, 0, 2, 1, 0});
      ++l.counters.la_sent;
    } else {
      // The answer carries what was settled.
      MnpSettings answer = l.set;
      answer.level = l.neg.level;
      answer.framing = l.neg.framing;
      answer.k = l.neg.k;
      answer.max_info = l.neg.max_info;
      answer.optimise = l.neg.optimised;
      // Makes the option value in the answer say 256 or 260 according to the size just settled.
      answer.want256 = l.neg.lt_size == 256;
      answer.compression = l.neg.compression;
      answer.c4 = l.neg.c4;
      // SendLr reads l.set, so the answer is swapped in for that one call. The own settings come
      // back because a repeated LR is negotiated against them.
      MnpSettings keep = l.set;
      l.set = answer;
      SendLr(l);
      l.set = keep;
      l.state = 4;
      l.retry = l.set.retries;
    }
    return;
  }
  if (l.state == 4 && (type == kMnpLA || type == kMnpLT)) {
    // Has to come before ReceiveLa, since it sets the credit to k and would overwrite the credit 0
    // of the originator's first LA.
    EnterDataPhase(l);
    SyncSwitch(l);
    if (type == kMnpLA) ReceiveLa(l, f, length);
    return;  // an LT only tells that our LR arrived; it comes again
  }
  End(l, l.state == 4 ? kMnpReasonUnexpected : kMnpReasonSetup);
}

void BuildLts(MnpLink& l) {
  MnpPort& p = *l.port;
  while (l.credit && l.tx_count < l.tx.size() && p.DteRxCount()) {
    // While an LT still waits to be sent, a few bytes are better left in the queue, where they can
    // gather into a longer LT.
    if (l.tx_send < l.tx_count && p.DteRxCount() < kQueuedForExtraLt) break;
    MnpBuffer& b = l.tx[l.tx_count];
    const uint8_t ns = static_cast<uint8_t>(l.ns + 1);
    uint16_t at;
    if (l.neg.optimised) {
      b.data[0] = 2;
      b.data[1] = kMnpLT;
      b.data[2] = ns;
      at = 3;
    } else {
      b.data[0] = 4;
      b.data[1] = kMnpLT;
      b.data[2] = 1;
      b.data[3] = 1;
      b.data[4] = ns;
      at = 5;
    }
    const uint16_t end = static_cast<uint16_t>(at + l.lt_size);
    if (l.neg.compression) {
      // One byte and the flush write at most 4 octets each, hence the reserve of 8 in the loop.
      // With lt_size 64 a byte is encoded only up to length 56, giving at most 60, and 64 after
      // the flush. The coded LT stays in tx for resending, because encoding the bytes again would
      // move the tables on.
      OctetSink s{b.data.data() + at, static_cast<uint16_t>(l.lt_size + kMnp5MaxEncodeOctets)};
      while (p.DteRxCount() && s.length + 2 * kMnp5MaxEncodeOctets <= l.lt_size) Mnp5Encode(l.mnp5, p.DteRxGet(), s);
      Mnp5Flush(l.mnp5, s);
      at = static_cast<uint16_t>(at + s.length);
    } else {
      while (at < end && p.DteRxCount()) b.data[at++] = p.DteRxGet();
    }
    b.length = at;
    b.ns = ns;
    l.ns = ns;
    ++l.tx_count;
    --l.credit;
  }
}

void Send(MnpLink& l) {
  MnpPort& p = *l.port;
  if (!p.FramerIdle()) return;
  const uint8_t* f;
  const uint16_t n = MnpTxFrameNext(l, &f);
  if (n) p.FramerSend(f, n);
}

void Deliver(MnpLink& l) {
  MnpPort& p = *l.port;
  while (l.rx_count && p.DteTxFree() >= kDeliverRoom) {
    MnpBuffer& b = l.rx[0];
    if (l.neg.compression) {
      std::array<uint8_t, kMnp5MaxPerCall> o;
      OctetSink s{o.data(), Mnp5DteBudget(p.DteTxFree())};
      Mnp5Decode(l.mnp5, b.data.data(), b.length, l.rx_at, s);
      for (uint16_t i = 0; i < s.length; ++i) p.DteTxPut(o[i]);
      // Either input is left or a run is unfinished, even when all octets are used. The LT stays
      // at rx[0], and rx_at and the decoder carry on from there at a later poll.
      if (l.rx_at < b.length || l.mnp5.dec.run_left) break;
    } else {
      // Without compression an LT is delivered whole or not yet; there is no partial position to
      // remember.
      if (p.DteTxFree() < b.length) break;
      for (uint16_t i = 0; i < b.length; ++i) p.DteTxPut(b.data[i]);
    }
    std::move(l.rx.begin() + 1, l.rx.begin() + l.rx_count, l.rx.begin());
    --l.rx_count;
    l.rx_at = 0;
    // After a credit of 0 the peer is waiting for an LA. It goes out on the next poll, as SendLa
    // runs before Deliver.
    if (l.credit_given == 0) l.la_due = true;  // the window opens again at once
  }
  if (!l.rx_count && l.atn_kind == 3) {
    p.DteBreakSignal(3, l.set.break_length);
    l.atn_kind = 0;
  }
}

// Normal mode: the DTE queues and the line rings are copied into each other; a break in
// sequence waits until the host's bytes before it are on their way.
void NormalCopy(MnpLink& l) {
  MnpPort& p = *l.port;
  bool moved = false;
  // On hold both directions stop, and the bytes stay in their queues.
  if (!l.held) {
    for (; p.DteRxCount() && p.LineTxFree(); moved = true) p.LineTxPut(p.DteRxGet());
    for (; p.LineRxCount() && p.DteTxFree(); moved = true) p.DteTxPut(p.LineRxGet());
  }
  if (l.normal_break && !p.DteRxCount()) {
    p.LineBreakSend(3, l.normal_break_length);
    l.normal_break = false;
  }
  if (moved) Restart(l.t_inactivity, l.set.inactivity);
  if (l.set.inactivity && Expired(l.t_inactivity, l.set.inactivity)) {
    l.reason = kMnpReasonInactivity;
    l.state = 13;
    l.status = kMnpIdle;
  }
}

}  // namespace

// Settles an LR against the local settings, in general on the lower value. Parameters that are
// absent keep the defaults below, and an option holds only if both sides have it. On error the
// caller must not use the other fields.
MnpNegotiated MnpNegotiate(const uint8_t* f, uint16_t length, const MnpSettings& local, bool originator) {
  MnpNegotiated n;
  if (length < 3 || f[1] != kMnpLR) {
    n.error = kMnpNoParam1;
    return n;
  }
  const uint8_t level = f[2];
  bool p1 = false, bad = false;
  uint8_t framing = 2, k = 1, opt = 0, comp = 0, c4 = 0;
  uint16_t max_info = 64;
  const bool whole = WalkParams(f, length, 3, [&](const Param& p) {
    switch (p.id) {
      // A parameter 1 of another length counts as missing, not as a bad length.
      case 1: p1 |= p.length == 6; break;
      case 2: if (p.length != 1) bad = true; else framing = p.value[0]; break;
      case 3: if (p.length != 1) bad = true; else k = p.value[0]; break;
      // Low octet first: 4 then 1 is 260.
      case 4: if (p.length != 2) bad = true; else max_info = static_cast<uint16_t>(p.value[0] | p.value[1] << 8); break;
      case kOptParam: if (p.length != 1) bad = true; else opt = p.value[0]; break;
      case kCompParam: if (p.length != 1) bad = true; else comp = p.value[0]; break;
      case kC4Param: if (p.length != 1) bad = true; else c4 = p.value[0]; break;
      default: break;
    }
  });
  if (!p1) {
    n.error = kMnpNoParam1;
    return n;
  }
  if (bad || !whole) {
    n.error = kMnpBadLength;
    return n;
  }
  // The answerer comes down to its own level, but an originator refuses an answer above what it
  // offered. The same holds for framing.
  if (level > local.level) {
    if (originator) {
      n.error = kMnpLevelHigher;
      return n;
    }
    n.level = local.level;
  } else {
    n.level = level;
  }
  if (framing > local.framing) {
    if (originator) {
      n.error = kMnpFramingHigher;
      return n;
    }
    n.framing = local.framing;
  } else {
    n.framing = framing;
  }
  // A peer's k of 0 is raised to 1, which also keeps the threshold, (k + 1) / 2, from being 0.
  n.k = static_cast<uint8_t>(std::max<int>(1, std::min<int>(kMnpMaxWindow, std::min(k, local.k))));
  n.threshold = static_cast<uint8_t>((n.k + 1) / 2);
  n.max_info = std::min(max_info, local.max_info);
  n.fixed260 = n.max_info == 260;
  n.lt_size = n.max_info;
  n.optimised = local.optimise && opt != 0;
  // The size named by the option replaces the max_info of the LR: bit 0 with want256 gives 256,
  // otherwise 260. The local limit still caps it, so 260 becomes 256 where max_info is 256.
  if (n.optimised) n.lt_size = (opt & 1) && local.want256 ? 256 : 260;
  n.lt_size = std::min(n.lt_size, local.max_info);
  n.compression = local.compression && comp != 0;
  n.c4 = local.c4 && c4 ? c4 : 0;
  return n;
}

// The LI starts at 0x14 = 20 for the 21 fixed octets, and each option adds 3. With all three the
// frame has 30 octets, which fits the 32 of a priority slot.
uint16_t MnpBuildLr(uint8_t* out, const MnpSettings& s) {
  uint16_t at = 0;
  out[at++] = 0x14;
  out[at++] = kMnpLR;
  out[at++] = s.level;
  for (uint8_t b : {1, 6, 1, 0, 0, 0, 0, 0xFF}) out[at++] = b;
  for (uint8_t b : {uint8_t{2}, uint8_t{1}, s.framing, uint8_t{3}, uint8_t{1}, s.k}) out[at++] = b;
  out[at++] = 4;
  out[at++] = 2;
  out[at++] = static_cast<uint8_t>(s.max_info);
  out[at++] = static_cast<uint8_t>(s.max_info >> 8);
  auto optional = [&](uint8_t id, uint8_t v) {
    out[0] = static_cast<uint8_t>(out[0] + 3);
    out[at++] = id;
    out[at++] = 1;
    out[at++] = v;
  };
  // Bit 0 offers 256 and is the bit MnpNegotiate tests; any nonzero value offers the optimised
  // headers.
  if (s.optimise) optional(kOptParam, s.want256 ? 3 : 2);
  if (s.compression) optional(kCompParam, 1);
  if (s.c4) optional(kC4Param, s.c4);
  return at;
}

// Clears the whole link and brings the settings into range, so the LR never offers more than this
// code handles. The port is kept as a pointer and has to outlive the link.
void MnpInit(MnpLink& l, MnpPort* port, const MnpSettings& s) {
  l = MnpLink{};
  l.port = port;
  l.set = s;
  l.set.level = std::min<uint8_t>(s.level, 2);
  l.set.framing = std::min<uint8_t>(s.framing, 3);
  l.set.max_info = s.force260 ? 260 : std::clamp<uint16_t>(s.max_info, 64, 256);
  l.set.k = std::min<uint8_t>(s.k, kMnpMaxWindow);
  l.lr_limit = LrLimit(s.speed_class, s.rtd_ms);
  l.lt_limit = LtLimit(s.speed_class);
  l.la_limit = l.ln_limit = SlowLimit(s.speed_class);
  l.t_start = l.t_lr = l.t_lt = l.t_ln = l.t_la = l.t_inactivity = kMnpTimerOff;
  Mnp5Init(l.mnp5);
}

// Role 2 ends a hold, 0 originates, and other values answer. An answerer waits in state 3 with no
// timer running, until a frame or a call from outside moves it on.
void MnpStart(MnpLink& l, uint8_t role) {
  if (role == 2) {
    if (!l.held) return;
    l.held = false;
    // A link that ended while on hold has another status by now, which must not be turned back
    // into connected.
    if (l.status == kMnpHeld) l.status = l.state == 12 ? kMnpNormal : kMnpConnected;
    return;
  }
  if (l.set.level == 0) {
    if (l.set.fallback) EnterNormal(l, 11);
    else MnpStop(l);
    return;
  }
  l.originator = role == 0;
  l.status = kMnpEstablishing;
  l.retry = l.set.retries;
  if (l.originator) {
    l.state = 0;
    Timer(l.t_start);
  } else {
    l.state = 3;
  }
}

// In state 7 only the status changes: MNP frames, timers and delivery go on. The copying of normal
// mode is what stops.
uint8_t MnpHold(MnpLink& l) {
  if (l.state != 7 && l.state != 12) return kMnpNotHoldable;
  l.held = true;
  l.status = kMnpHeld;
  return 0;
}

void MnpFramerEvent(MnpLink& l) {
  l.held = false;
  if (l.set.fallback && !l.no_fallback) {
    // State 12 skips the NormalStart that MnpPoll would call from 11.
    EnterNormal(l, 12);  // the framer has gone over to normal mode by itself
  } else {
    l.state = 13;
    l.status = kMnpIdle;
  }
}

// A running link keeps its negotiated LT size; max_info counts from the next negotiation, and
// retries from the next time the counter is reloaded.
void MnpSetParams(MnpLink& l, uint8_t break_kind, uint8_t break_length, uint16_t inactivity, uint8_t retries,
                  uint16_t max_info) {
  l.set.break_kind = break_kind;
  l.set.break_length = break_length;
  l.set.inactivity = inactivity;
  l.set.retries = retries;
  l.set.max_info = l.set.force260 ? 260 : std::clamp<uint16_t>(max_info, 64, 256);
}

// Any nonzero reason also rules out normal mode. In states 7 to 10 an LD is sent first; elsewhere
// the link stops at once.
void MnpDisconnect(MnpLink& l, uint8_t reason) {
  if (reason) l.no_fallback = true;
  if (l.state >= 7 && l.state <= 10) {
    SendLd(l, kMnpReasonUser, reason);
    l.reason = kMnpReasonUser;
    l.state = 8;
    l.status = kMnpDisconnecting;
  } else {
    MnpStop(l);
  }
}

void MnpStop(MnpLink& l) {
  l.state = 13;
  l.status = kMnpIdle;
  l.held = false;
}

uint8_t MnpReason(const MnpLink& l) { return l.reason; }

void MnpBreakSend(MnpLink& l, uint8_t length) {
  if (l.state == 11 || l.state == 12) {
    MnpPort& p = *l.port;
    const uint8_t ticks = length ? length : l.set.break_length;
    if (l.set.break_kind == 1) p.DteFlush();
    // Kind 3 keeps its place behind bytes the host has already sent, so NormalCopy sends it when
    // the queue is empty.
    if (l.set.break_kind == 3 && p.DteRxCount()) {
      l.normal_break = true;
      l.normal_break_length = ticks;
    } else {
      p.LineBreakSend(l.set.break_kind, ticks);
    }
    return;
  }
  // One break at a time: another is ignored until the LNA arrives.
  if (l.state != 7 || l.atn_out) return;
  l.ln_retry = l.set.retries;
  // A new number lets the peer tell a new break from a repeated LN.
  l.atn_seq = static_cast<uint8_t>(l.atn_seq + 1);
  l.atn_out = true;
  l.atn_kind = l.set.break_kind;
  if (l.atn_kind == 1) l.port->DteFlush();
  Priority(l, {7, kMnpLN, 1, 1, l.atn_seq, 2, 1, l.set.break_kind});
  (void)length;
  Timer(l.t_ln);
}

void MnpTick(MnpLink& l) {
  // Counting stops one short of kMnpTimerOff, since a running timer that reached it would look
  // switched off.
  auto up = [](uint16_t& t) { if (t != kMnpTimerOff && t < kMnpTimerOff - 1) ++t; };
  up(l.t_start);
  up(l.t_lr);
  up(l.t_lt);
  up(l.t_la);
  up(l.t_ln);
  // The inactivity timer moves once in ten ticks, so its limit is in units of ten ticks.
  if (++l.tenth == 10) {
    l.tenth = 0;
    up(l.t_inactivity);
  }
}

// The frame is copied and handled at the next MnpPoll. At least 2 octets are required because the
// LI and the type are read there without a further check; frames beyond the queue's size are
// dropped.
void MnpRxFrameDone(MnpLink& l, const uint8_t* frame, uint16_t length, bool bad) {
  if (bad) {
    ++l.counters.protocol_errors;
    return;
  }
  if (l.received_count == l.received.size() || length < 2 || length > kMnpFrameSize) return;
  MnpBuffer& b = l.received[l.received_count++];
  std::copy(frame, frame + length, b.data.begin());
  b.length = length;
}

uint16_t MnpTxFrameNext(MnpLink& l, const uint8_t** frame) {
  if (l.prio_count) {
    // The slot is overwritten when the queue moves up, so the caller gets a copy, valid until the
    // next priority frame is taken on this thread.
    static thread_local std::array<uint8_t, 32> out;
    const uint8_t n = l.prio_len[0];
    out = l.prio[0];
    std::move(l.prio.begin() + 1, l.prio.begin() + l.prio_count, l.prio.begin());
    std::move(l.prio_len.begin() + 1, l.prio_len.begin() + l.prio_count, l.prio_len.begin());
    --l.prio_count;
    *frame = out.data();
    return n;
  }
  if (l.state == 7 && l.tx_send < l.tx_count) {
    MnpBuffer& b = l.tx[l.tx_send++];
    // A high-water mark: after 3 LTs and a rewind, resending the first gives tx_send 1 while
    // tx_sent stays 3.
    l.tx_sent = std::max(l.tx_sent, l.tx_send);
    ++l.counters.lt_sent;
    // Started by the first LT and left running by later ones, so it measures from the oldest.
    if (l.t_lt == kMnpTimerOff) l.t_lt = 0;
    Restart(l.t_inactivity, l.set.inactivity);
    *frame = b.data.data();
    return b.length;
  }
  return 0;
}

uint8_t MnpPoll(MnpLink& l) {
  for (uint8_t i = 0; i < l.received_count; ++i) {
    const MnpBuffer& b = l.received[i];
    const uint8_t* f = b.data.data();
    // A header longer than its frame is dropped. An LT with LI 2 passes, since ReceiveLt makes the
    // same test itself.
    if (f[0] + 1u > b.length && !(f[1] == kMnpLT && f[0] == 2)) {
      ++l.counters.protocol_errors;
      continue;
    }
    // State 5 already takes data frames, because the peer may answer before this end sees its LA
    // gone. In states 8, 11 and 12 frames are ignored.
    if (l.state == 7 || l.state == 5) DataFrame(l, f, b.length);
    else if (l.state <= 4) EstablishFrame(l, f, b.length);
    if (l.state == 13) break;
  }
  l.received_count = 0;
  switch (l.state) {
    case 0:
      if (Expired(l.t_start, 11)) {
        SendLr(l);
        l.state = 1;
      }
      break;
    case 1: case 4:
      if (Expired(l.t_lr, l.lr_limit)) {
        // The counter drops before the test, so with 4 retries an originator sends its LR four
        // times and gives up when the fourth wait ends.
        if (--l.retry == 0) End(l, kMnpReasonRetries);
        else SendLr(l);
      }
      break;
    case 7:
      if (Expired(l.t_lt, l.lt_limit)) {
        if (--l.retry == 0) {
          Disconnect(l, kMnpReasonRetries);
          break;
        }
        ResendAll(l);
        l.t_lt = 0;
      }
      if (l.set.inactivity && Expired(l.t_inactivity, l.set.inactivity)) {
        Disconnect(l, kMnpReasonInactivity);
        break;
      }
      if (l.atn_out && Expired(l.t_ln, l.ln_limit)) {
        if (--l.ln_retry == 0) {
          Disconnect(l, kMnpReasonRetries);
          break;
        }
        Priority(l, {7, kMnpLN, 1, 1, l.atn_seq, 2, 1, l.atn_kind});
        Timer(l.t_ln);
      }
      if (Expired(l.t_la, l.la_limit)) l.la_due = true;
      if (l.la_due) SendLa(l);
      // Host bytes wait in the DTE queue until the LNA is in: for kind 1 its arrival empties tx
      // and restarts the encoder, and an LT built earlier would be lost. Kind 3 keeps its place in
      // the data, so LTs go on.
      if (!l.atn_out || l.atn_kind == 3) BuildLts(l);
      Deliver(l);
      break;
    case 5:
      // The LA still has to leave in the old framing, so the switch waits until the queue is empty
      // and the framer idle.
      if (!l.prio_count && l.port->FramerIdle()) {
        SyncSwitch(l);
        l.state = 7;
      }
      break;
    case 8:
      if (!l.prio_count && l.port->FramerIdle()) {
        const uint8_t r = l.reason;
        End(l, r);
      }
      break;
    case 11:
      l.port->NormalStart();
      l.state = 12;
      [[fallthrough]];
    case 12: NormalCopy(l); break;
    default: break;
  }
  Send(l);
  return l.status;
}

}  // namespace firmware::datamodem
