// The MNP link (classes 2 to 4, with class 5 compression): LR/LA establishment with its
// negotiation, the data phase with LT frames, LA acknowledgements and credits and an LT size
// that adapts to the line, attention with LN/LNA, disconnection with LD, and the type-8
// resend request; and the normal buffered mode a connection runs without error control, or
// falls back to when MNP cannot be established. Frames are kept here and handed whole to the
// framer through an `MnpPort`, which also reaches the DTE queues and the normal-mode line
// rings; the kernel's framers, or a test's frame pipe, stand behind it.
// Every length a peer sends is held to the LI and to the frame it came in.
// Calls the port and MNP 5.
#pragma once

#include <array>
#include <cstdint>

#include "firmware/datamodem/link_dte.h"
#include "firmware/datamodem/mnp5.h"

namespace firmware::datamodem {

enum MnpStatus : uint8_t { kMnpIdle = 0, kMnpEstablishing = 1, kMnpHeld = 2, kMnpConnected = 3,
                           kMnpDisconnecting = 4, kMnpNormal = 5 };
enum MnpFrameType : uint8_t { kMnpLR = 1, kMnpLD = 2, kMnpLT = 4, kMnpLA = 5, kMnpLN = 6,
                              kMnpLNA = 7, kMnpResend = 8 };
// Refusal codes of the negotiation, and disconnect reasons.
constexpr uint8_t kMnpNoParam1 = 0xE4, kMnpBadLength = 0xE5, kMnpLevelHigher = 0xD1,
                  kMnpFramingHigher = 0xD5;
constexpr uint8_t kMnpReasonSetup = 1, kMnpReasonRetries = 4, kMnpReasonInactivity = 5,
                  kMnpReasonUnexpected = 0xFE, kMnpReasonUser = 0xFF;
// `MnpHold` outside the data phase and normal mode.
constexpr uint8_t kMnpNotHoldable = 0x91;
constexpr uint8_t kMnpMaxWindow = 8, kMnpBuffers = 9;
constexpr uint16_t kMnpFrameSize = 271;

class MnpPort : public LinkDte {
 public:
  virtual bool FramerIdle() = 0;
  virtual void FramerSend(const uint8_t* frame, uint16_t length) = 0;
  virtual void SyncFraming(bool) {}
  // Normal buffered mode: the framer switched over (its rings emptied), then the rings.
  virtual void NormalStart() {}
  virtual uint16_t LineRxCount() { return 0; }
  virtual uint8_t LineRxGet() { return 0; }
  virtual uint16_t LineTxFree() { return 0; }
  virtual void LineTxPut(uint8_t) {}
  // 1 destructive, 2 expedited, 3 in sequence; length in 10 ms ticks.
  virtual void LineBreakSend(uint8_t /*kind*/, uint8_t /*length*/) {}
};

struct MnpSettings {
  uint8_t level = 2;       // 0: no MNP, normal buffered mode only
  uint8_t framing = 3;     // 2 asynchronous, 3 synchronous
  bool force260 = false;
  uint16_t inactivity = 0;
  bool fallback = false;   // normal mode when MNP cannot be established
  uint8_t c4 = 0;          // parameter C4h option, 0 off
  bool optimise = true, want256 = true, compression = true;
  uint8_t speed_class = 12;
  uint8_t break_length = 0;
  uint8_t break_kind = 2;  // 1 destructive, 2 expedited, 3 in sequence
  uint8_t retries = 8;
  uint16_t max_info = 256;
  uint8_t k = kMnpMaxWindow;
  uint16_t rtd_ms = 0;
};

// What a received LR settles; `error` is a refusal code, 0 when accepted.
struct MnpNegotiated {
  uint8_t error = 0;
  uint8_t level = 2, framing = 2, k = 1, threshold = 1;
  uint16_t max_info = 64, lt_size = 64;
  bool fixed260 = false, optimised = false, compression = false;
  uint8_t c4 = 0;
};

// Negotiates from a received LR of `length` octets.
MnpNegotiated MnpNegotiate(const uint8_t* frame, uint16_t length, const MnpSettings& local,
                           bool originator);
// Builds the LR for `s` (what this side wants, or what it settled as answerer).
uint16_t MnpBuildLr(uint8_t* out, const MnpSettings& s);

struct MnpBuffer {
  uint16_t length = 0;
  uint8_t ns = 0;
  bool used = false;
  std::array<uint8_t, kMnpFrameSize> data{};
};

struct MnpCounters {
  uint32_t lt_sent = 0, lt_resent = 0, protocol_errors = 0, lr_sent = 0, la_sent = 0;
};

struct MnpLink {
  MnpPort* port = nullptr;
  MnpSettings set;
  MnpNegotiated neg;
  uint8_t state = 13, status = kMnpIdle, reason = 0, peer_reason = 0;
  bool originator = false;
  bool established = false, no_fallback = false;
  bool held = false;
  uint8_t retry = 0, ln_retry = 0;
  // sequence numbers
  uint8_t ns = 0, acked = 0, nr = 0, credit = 0, atn_seq = 0, atn_rx = 0xFF;
  uint8_t ack_countdown = 1;
  uint8_t credit_given = 0;  // in the last LA sent
  uint16_t lt_size = 64;
  bool la_due = false, la_in_flight = false;
  // outstanding LTs, oldest first
  std::array<MnpBuffer, kMnpBuffers> tx;
  // frames kept; index of the next to send; how many were sent at least once
  uint8_t tx_count = 0, tx_send = 0, tx_sent = 0;
  // received LTs waiting for delivery, in order
  std::array<MnpBuffer, kMnpBuffers> rx;
  uint8_t rx_count = 0;
  uint16_t rx_at = 0;  // data octets of the first already decoded
  // priority frames (LA, LN, LNA, LD, LR, type 8)
  std::array<std::array<uint8_t, 32>, 6> prio{};
  std::array<uint8_t, 6> prio_len{};
  uint8_t prio_count = 0;
  bool atn_out = false;
  uint8_t atn_kind = 0;
  bool ld_sent = false;
  // a break in sequence in normal mode, waiting for the host's bytes before it
  bool normal_break = false;
  uint8_t normal_break_length = 0;
  // received frames from the framer
  std::array<MnpBuffer, 10> received;
  uint8_t received_count = 0;
  // timers, 100 ms ticks; kMnpTimerOff stopped
  uint16_t t_start = 0, t_lr = 0, t_lt = 0, t_ln = 0, t_la = 0, t_inactivity = 0;
  uint16_t lr_limit = 2, lt_limit = 20, la_limit = 20, ln_limit = 20;
  uint8_t tenth = 0;
  MnpCounters counters;
  Mnp5State mnp5;
};
constexpr uint16_t kMnpTimerOff = 0xFFFF;

void MnpInit(MnpLink& l, MnpPort* port, const MnpSettings& s);
// Role 0 originator, 1 answerer, 2 releases a held link.
void MnpStart(MnpLink& l, uint8_t role);
// Holds the data phase or normal mode (status 2); 0, or `kMnpNotHoldable`.
uint8_t MnpHold(MnpLink& l);
// The framer ended the byte framing (a block end, a restart): normal mode when the fall-back
// is allowed, else idle.
void MnpFramerEvent(MnpLink& l);
// New values for a running link, taken from its next use.
void MnpSetParams(MnpLink& l, uint8_t break_kind, uint8_t break_length, uint16_t inactivity,
                  uint8_t retries, uint16_t max_info);
void MnpDisconnect(MnpLink& l, uint8_t reason);
void MnpStop(MnpLink& l);
uint8_t MnpReason(const MnpLink& l);
void MnpBreakSend(MnpLink& l, uint8_t length);
void MnpTick(MnpLink& l);
uint8_t MnpPoll(MnpLink& l);
void MnpRxFrameDone(MnpLink& l, const uint8_t* frame, uint16_t length, bool bad);
// The next frame for the framer, or 0 length.
uint16_t MnpTxFrameNext(MnpLink& l, const uint8_t** frame);

}  // namespace firmware::datamodem
