// V.42 LAPM links: the 14-state by 47-event engine, its frames, pools, sequence numbers and
// windows, the transmit scheduler the framer calls after each frame, reception checks,
// delivery to the DTE (through V.42bis when negotiated), the four timers, breaks over UI
// frames, TEST and the XID exchange (lapm_xid.h).
// The engine keeps its frames in its own fixed pools; a `LapmPort` moves them to and from
// the framer and reaches the DTE queues, so the same engine runs over the board's LAPM
// framer or over a test's frame pipe.
// Calls the port, the XID field and the V.42bis codec.
#pragma once

#include <array>
#include <cstdint>

#include "firmware/datamodem/link_dte.h"
#include "firmware/datamodem/lapm_xid.h"
#include "firmware/datamodem/v42bis.h"

namespace firmware::datamodem {

// Link status as the error-control manager reads it.
enum LapmStatus : uint8_t { kLapmIdle = 0, kLapmEstablishing = 1, kLapmHeld = 2,
                            kLapmDisconnecting = 4, kLapmConnected = 6 };
// Disconnect reasons.
enum LapmReasonCode : uint8_t { kLapmReasonLocal = 0, kLapmReasonRetries = 4,
                                kLapmReasonInactivity = 5, kLapmReasonCompression = 250,
                                kLapmReasonSabmeDisconnecting = 254, kLapmReasonRemote = 255 };
// Break kinds (0: breaks are not sent).
enum LapmBreakKind : uint8_t { kBreakNone = 0, kBreakDestructive = 1, kBreakExpedited = 2,
                               kBreakInSequence = 3 };
// `LapmTestResult`.
constexpr uint8_t kTestEqual = 0, kTestDifferent = 1, kTestNotPossible = 4, kTestPending = 0xFF;

constexpr uint16_t kLapmFrameSize = 140;
constexpr uint8_t kLapmRxBuffers = 16, kLapmTxBuffers = 14, kLapmControlBuffers = 14,
                  kLapmEventRecords = 19, kLapmRing = 16;
constexpr uint8_t kLapmStates = 14, kLapmEvents = 47;
constexpr uint16_t kTimerStopped = 0xFFFF;

// A frame from its address octet on; `errors` holds this engine's flags, never the framer's.
struct LapmFrame {
  uint16_t length = 0;
  uint8_t errors = 0;
  bool complete = false;
  std::array<uint8_t, kLapmFrameSize> data{};
};
constexpr uint8_t kFrameUndefinedControl = 0x01, kFrameBadFromFramer = 0x02, kFrameBadNr = 0x08;

// What the engine reaches outside itself.
class LapmPort : public LinkDte {
 public:
  // The framer: idle means it can take a frame now.
  virtual bool FramerIdle() = 0;
  virtual void FramerSend(const LapmFrame& f) = 0;
  virtual void EventLogPut(uint8_t) {}
};

// `LapmInit`'s settings, by name.
struct LapmSettings {
  uint8_t speed_class = 12;
  uint8_t break_kind = kBreakExpedited;
  uint8_t break_length = 0;
  uint16_t inactivity = 0;  // seconds, 0 off
  uint8_t n400 = 8;         // 0 unlimited
  uint16_t n401 = kLapmMaxN401;
  bool srej = false, test = false;
  uint8_t p0 = 3;
  uint16_t p1 = 2048;
  uint8_t p2 = 250;
  uint16_t rtd_ms = 0;      // loop delay the pump reported
};

struct LapmEvent {
  uint8_t code = 0;
  LapmFrame* frame = nullptr;
};

template <typename T, uint8_t N>
struct FixedQueue {
  std::array<T, N> items{};
  uint8_t count = 0;
  bool Full() const { return count == N; }
  bool Empty() const { return count == 0; }
  void Push(T v) { if (count < N) items[count++] = v; }
  void Insert(uint8_t at, T v) {
    if (count == N) return;
    if (at > count) at = count;
    for (uint8_t i = count; i > at; --i) items[i] = items[i - 1];
    items[at] = v;
    ++count;
  }
  T Take(uint8_t at = 0) {
    T v = items[at];
    for (uint8_t i = at; i + 1 < count; ++i) items[i] = items[i + 1];
    --count;
    return v;
  }
  void Clear() { count = 0; }
};

struct LapmTimers {
  uint16_t start = kTimerStopped, t401 = kTimerStopped, t403 = kTimerStopped,
           inactivity = kTimerStopped;
  uint16_t start_limit = 2, t401_limit = 3, t403_limit = 2;
  bool t401_disconnect = false;  // running with the disconnect value
  uint8_t tenth = 0;
};

struct LapmCounters {
  uint32_t received = 0, bad_length = 0, bad_address = 0, too_short = 0, dropped_no_buffer = 0;
  uint32_t i_sent = 0, i_resent = 0, protocol_errors = 0;  // i_resent: sent again (go-back or SREJ)
};

struct LapmLink {
  LapmPort* port = nullptr;
  LapmSettings set;
  LapmParams local, negotiated;
  uint8_t state = 0, next_state = 0, prev_state = 0, prev_event = 0;
  uint8_t status = kLapmIdle, reason = 0;
  bool responder = false;
  uint8_t cmd_addr = 0x03, rsp_addr = 0x01;
  // sequence variables, modulo 128
  uint8_t vs = 0, vr = 0, va = 0, deliver_ns = 0, held_expect = 0;
  uint8_t k = kLapmMaxTxWindow;
  uint8_t retry = 0;
  bool local_busy = false, peer_busy = false, checkpoint = false, reject_out = false,
       srej_out = false, xid_out = false, disc_sent = false, held = false,
       dropped_while_busy = false, renegotiate = false, vbis_answer = false;
  // breaks
  uint8_t brk_out = 0;          // kind of our outstanding break, 0 none
  bool brk_waiting = false;
  uint16_t brk_bytes_left = 0;  // in-sequence break: DTE bytes still before it
  uint8_t brk_tx_bit = 0, brk_rx_expect = 0;
  uint8_t brk_pending_kind = 0, brk_pending_length = 0;  // toward the DTE
  // TEST
  bool test_out = false;
  uint8_t test_result = kTestNotPossible;
  // pools and queues
  std::array<LapmFrame, kLapmRxBuffers> rx_pool;
  std::array<LapmFrame, kLapmTxBuffers> tx_pool;
  std::array<LapmFrame, kLapmControlBuffers> ctl_pool;
  LapmFrame xid_frame, test_frame, brk_frame, brk_ack_frame;
  FixedQueue<LapmFrame*, kLapmRxBuffers> rx_free;
  FixedQueue<LapmFrame*, kLapmTxBuffers> tx_free;
  FixedQueue<LapmFrame*, kLapmControlBuffers> ctl_free;
  FixedQueue<LapmFrame*, kLapmRxBuffers + 1> received;  // from the framer
  FixedQueue<LapmFrame*, kLapmRxBuffers> delivery, held_frames;
  FixedQueue<LapmFrame*, kLapmControlBuffers + 4> control;  // waiting for the framer
  LapmFrame* parked = nullptr;
  LapmFrame* building = nullptr;       // I frame being filled
  bool brk_in_build = false;           // the break UI follows the frame being built
  std::array<LapmFrame*, kLapmRing> tx_ring{};
  // write, next to send, end of sent, oldest unacknowledged; after a go-back the next to send
  // lies behind the end of sent until the frames between have gone again
  uint8_t tx_write = 0, tx_next = 0, tx_sent = 0, tx_oldest = 0;
  FixedQueue<uint8_t, kLapmRing> srej_list;  // transmit-ring slots to resend
  std::array<uint8_t, kVbisMaxEncodeOctets> carry{};  // coded octets for the next I frame
  uint8_t carry_length = 0;
  FixedQueue<LapmEvent, kLapmEventRecords> events;
  LapmEvent current{};
  bool has_current = false;
  const LapmFrame* keep = nullptr;  // the action kept the current frame
  bool control_handed = false;
  uint16_t delivering_at = 0;       // information octets of the head frame already decoded
  LapmTimers timers;
  LapmCounters counters;
  VbisState vbis;
};

void LapmInit(LapmLink& l, LapmPort* port, const LapmSettings& s);
// Role 0 initiator, 1 responder, 2 resume a held link.
void LapmStart(LapmLink& l, uint8_t role);
void LapmHold(LapmLink& l);
void LapmDisconnect(LapmLink& l, bool with_reason);
void LapmStop(LapmLink& l);
uint8_t LapmReason(const LapmLink& l);
void LapmSetParams(LapmLink& l, const LapmSettings& s);
uint8_t LapmTestSend(LapmLink& l, const uint8_t* data, uint8_t length);
uint8_t LapmTestResult(const LapmLink& l);
void LapmBreakSend(LapmLink& l, uint8_t length);
void LapmTick(LapmLink& l);  // every 100 ms
uint8_t LapmPoll(LapmLink& l);
void LapmCompressionError(LapmLink& l);
// The framer: a frame was received (`bad` when its check failed); the frame just sent is done
// and the next one to send is asked for.
void LapmRxFrameDone(LapmLink& l, const uint8_t* frame, uint16_t length, bool bad);
const LapmFrame* LapmTxFrameNext(LapmLink& l);

}  // namespace firmware::datamodem
