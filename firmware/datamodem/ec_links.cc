#include "firmware/datamodem/ec_links.h"

#include <array>

#include "firmware/datamodem/command_side.h"
#include "firmware/datamodem/error_control.h"
#include "firmware/datamodem/lapm.h"
#include "firmware/datamodem/mnp_link.h"

namespace firmware::datamodem {

// Where the framer keeps a frame's status, length and octets in its buffer.
struct FrameLayout {
  uint16_t status, length, data;
};
constexpr FrameLayout kLapmLayout{4, 2, 6}, kMnpLayout{0, 2, 4};
constexpr uint16_t kRxLimit = 133, kMnpRxLimit = 266;

// What both links' ports do alike on the board: the framer's readiness and the DTE queues,
// through the kernel entries, and frames written for the framer into two transmit buffers
// used in turn (one is on the line while the other is filled).
template <typename Port>
struct BoardPort : Port {
  ModemData* m = nullptr;
  bool next_is_b = false;
  KernelEntries& K() { return m->kernel; }
  uint32_t Put(uint32_t a, uint32_t b, FrameLayout layout, const uint8_t* f, uint16_t n) {
    const uint32_t at = next_is_b ? b : a;
    next_is_b = !next_is_b;
    uint8_t head[8] = {};
    head[layout.length] = static_cast<uint8_t>(n);
    head[layout.length + 1] = static_cast<uint8_t>(n >> 8);
    K().mem_write(at, head, layout.data);
    K().mem_write(at + layout.data, f, n);
    return at;
  }
  bool FramerIdle() override { return K().framer_tx_idle && K().framer_tx_idle(); }
  uint16_t DteRxCount() override { return K().dte_rx_count ? K().dte_rx_count() : 0; }
  uint8_t DteRxGet() override { return K().dte_rx_get(); }
  uint16_t DteTxFree() override { return K().dte_tx_free ? K().dte_tx_free() : 0; }
  void DteTxPut(uint8_t b) override { K().dte_tx_put(b); }
  void DteFlush() override {
    if (K().dte_rx_flush) K().dte_rx_flush();
    if (K().dte_tx_flush) K().dte_tx_flush();
  }
  void DteBreakSignal(uint8_t kind, uint8_t length) override {
    if (K().dte_break_signal) K().dte_break_signal(kind, length);
  }
};

// The LAPM link on the board: frames come from one receive buffer that is copied out as
// soon as the framer hands it over.
struct BoardLapm : BoardPort<LapmPort> {
  LapmLink link;

  uint32_t Put(const LapmFrame& f) { return BoardPort::Put(kLinkTxA, kLinkTxB, kLapmLayout, f.data.data(), f.length); }
  void FramerSend(const LapmFrame& f) override {
    if (K().framer_send_frame) K().framer_send_frame(Put(f));
  }
  void EventLogPut(uint8_t e) override {
    if (K().event_log_put) K().event_log_put(e);
    EcLinkEvent(*m);
  }
};

// The MNP link on the board: the byte framer carries the start, the synchronous framer the
// data phase from class 3 on; frame buffers as for LAPM, in the MNP layout. Normal mode runs
// over the kernel's normal-mode rings.
struct BoardMnp : BoardPort<MnpPort> {
  MnpLink link;

  uint32_t Put(const uint8_t* f, uint16_t n) { return BoardPort::Put(kMnpTxA, kMnpTxB, kMnpLayout, f, n); }
  void FramerSend(const uint8_t* f, uint16_t n) override {
    if (K().framer_send_frame) K().framer_send_frame(Put(f, n));
  }
  void SyncFraming(bool on) override {
    if (!on || !K().data_mode_select) return;
    K().data_mode_select(1);
    if (K().framer_rx_buffer_set) K().framer_rx_buffer_set(kMnpRx);
  }
  void NormalStart() override {
    if (K().data_mode_select) K().data_mode_select(kDataModeNormal);
  }
  uint16_t LineRxCount() override { return K().normal_rx_count ? K().normal_rx_count() : 0; }
  uint8_t LineRxGet() override { return K().normal_rx_get(); }
  uint16_t LineTxFree() override { return K().normal_tx_free ? K().normal_tx_free() : 0; }
  void LineTxPut(uint8_t b) override { K().normal_tx_put(b); }
  void LineBreakSend(uint8_t kind, uint8_t length) override {
    if (K().normal_break_send) K().normal_break_send(kind, length);
  }
};

struct EcLinks {
  BoardLapm lapm;
  BoardMnp mnp;
};

namespace {

BoardLapm& Lapm(ModemData& m) {
  if (!m.links) m.links = std::make_shared<EcLinks>();
  BoardLapm& l = m.links->lapm;
  l.m = &m;
  return l;
}

BoardMnp& Mnp(ModemData& m) {
  if (!m.links) m.links = std::make_shared<EcLinks>();
  BoardMnp& l = m.links->mnp;
  l.m = &m;
  return l;
}

// A received frame out of its buffer in board RAM, held to the buffer's size; `bad` is the
// framer's verdict.
template <size_t kLimit>
uint16_t ReadRxFrame(ModemData& m, uint32_t at, FrameLayout layout, std::array<uint8_t, kLimit>& frame, bool& bad) {
  uint8_t head[8];
  m.kernel.mem_read(at, head, layout.data);
  uint16_t length = static_cast<uint16_t>(head[layout.length] | head[layout.length + 1] << 8);
  if (length > kLimit) length = kLimit;
  m.kernel.mem_read(at + layout.data, frame.data(), length);
  bad = head[layout.status] != 0;
  return length;
}

}  // namespace

// By name: the retry limit from S28 (0 counts as 8), the block from \A held to LAPM's 128,
// selective reject and TEST from link option 12, the string length from quote-O; the speed
// class follows the line rate, so that the slow rates get the long timers, and the pump's
// loop delay lengthens them on a long line.
LapmSettings EcLapmSettings(const ModemData& m) {
  const CommandState& c = m.cmd;
  LapmSettings s;
  s.speed_class = c.line_rate;
  s.rtd_ms = m.pump.rtd;
  s.break_kind = c.opt.bs_k > 3 ? kBreakInSequence : c.opt.bs_k >= 2 ? kBreakExpedited : kBreakDestructive;
  s.break_length = c.opt.break_length;
  s.inactivity = static_cast<uint16_t>(60 * c.opt.bs_t);
  s.n400 = c.s[28] ? c.s[28] : 8;
  constexpr uint16_t kBlocks[4] = {64, 128, 192, 256};
  s.n401 = kBlocks[c.opt.bs_a & 3];
  constexpr uint8_t kLinkOption = 12;
  s.srej = kLinkOption & 4;
  s.test = kLinkOption & 8;
  s.p0 = c.opt.q_h;
  s.p1 = 2048;
  s.p2 = c.opt.q_o;
  return s;
}

void EcLapmStart(ModemData& m, uint8_t role) {
  BoardLapm& l = Lapm(m);
  LapmStop(l.link);
  LapmInit(l.link, &l, EcLapmSettings(m));
  l.next_is_b = false;
  if (m.kernel.data_mode_select) m.kernel.data_mode_select(3);
  if (m.kernel.framer_rx_buffer_set) m.kernel.framer_rx_buffer_set(kLinkRx);
  LapmStart(l.link, role);
}

uint8_t EcLapmPoll(ModemData& m) {
  switch (LapmPoll(Lapm(m).link)) {
    case kLapmConnected: return kLinkLapm;
    case kLapmHeld: return kLinkHeld;
    case kLapmEstablishing: return kLinkEstablishing;
    case kLapmDisconnecting: return kLinkDisconnecting;
    default: return kLinkIdle;
  }
}

void EcLapmTick(ModemData& m) { LapmTick(Lapm(m).link); }
void EcLapmHold(ModemData& m) { LapmHold(Lapm(m).link); }
void EcLapmRelease(ModemData& m) { LapmStart(Lapm(m).link, 2); }
void EcLapmDisconnect(ModemData& m, uint8_t reason) { LapmDisconnect(Lapm(m).link, reason != 0); }
void EcLapmStop(ModemData& m) {
  if (m.links) LapmStop(m.links->lapm.link);
}
void EcLapmBreak(ModemData& m, uint8_t length) { LapmBreakSend(Lapm(m).link, length); }
LapmLink& EcLapmLink(ModemData& m) { return Lapm(m).link; }
bool EcLapmCompressing(const ModemData& m) { return m.links && m.links->lapm.link.negotiated.p0 != 0; }

uint32_t EcLapmTxFrameNext(ModemData& m) {
  if (!m.links || !m.kernel.mem_write) return 0;
  BoardLapm& l = Lapm(m);
  const LapmFrame* f = LapmTxFrameNext(l.link);
  return f ? l.Put(*f) : 0;
}

uint32_t EcLapmRxFrameDone(ModemData& m) {
  if (!m.links || !m.kernel.mem_read) return kLinkRx;
  std::array<uint8_t, kRxLimit> frame;
  bool bad = false;
  const uint16_t length = ReadRxFrame(m, kLinkRx, kLapmLayout, frame, bad);
  LapmRxFrameDone(Lapm(m).link, frame.data(), length, bad);
  return kLinkRx;
}

// By name, as for LAPM: synchronous framing above 300 bit/s, the \A block (above 64 asks
// for class 4, 256 for the long frames), class 5 from %C, the fall-back to normal mode as
// the manager allows it.
MnpSettings EcMnpSettings(const ModemData& m) {
  const CommandState& c = m.cmd;
  MnpSettings s;
  s.level = 2;
  s.framing = c.line_rate > 2 ? 3 : 2;
  s.inactivity = static_cast<uint16_t>(60 * c.opt.bs_t);
  s.fallback = EcFallbackAllowed(c);
  s.optimise = c.opt.bs_a >= 1;
  s.want256 = c.opt.bs_a == 3;
  s.compression = c.opt.pct_c != 0;
  s.speed_class = c.line_rate;
  s.rtd_ms = m.pump.rtd;
  s.break_length = c.opt.break_length;
  s.break_kind = c.opt.bs_k > 3 ? 3 : c.opt.bs_k >= 2 ? 2 : 1;
  s.retries = c.s[28] ? c.s[28] : 8;
  constexpr uint16_t kBlocks[4] = {64, 128, 192, 256};
  s.max_info = kBlocks[c.opt.bs_a & 3];
  return s;
}

void EcMnpPrepare(ModemData& m) {
  BoardMnp& l = Mnp(m);
  MnpInit(l.link, &l, EcMnpSettings(m));
  l.next_is_b = false;
  if (m.kernel.data_mode_select) m.kernel.data_mode_select(0);
  if (m.kernel.framer_rx_buffer_set) m.kernel.framer_rx_buffer_set(kMnpRx);
}

void EcMnpRun(ModemData& m, uint8_t role) { MnpStart(Mnp(m).link, role); }

void EcMnpStart(ModemData& m, uint8_t role) {
  EcMnpPrepare(m);
  EcMnpRun(m, role);
}

void EcMnpNormalStart(ModemData& m, bool framer_switched) {
  BoardMnp& l = Mnp(m);
  MnpSettings s = EcMnpSettings(m);
  s.level = 0;
  s.fallback = true;
  MnpInit(l.link, &l, s);
  if (framer_switched) MnpFramerEvent(l.link);
  else MnpStart(l.link, 0);
}

uint8_t EcMnpHold(ModemData& m) { return MnpHold(Mnp(m).link); }
void EcMnpRelease(ModemData& m) { MnpStart(Mnp(m).link, 2); }
void EcMnpFramerEvent(ModemData& m) { MnpFramerEvent(Mnp(m).link); }

void EcMnpParamsUpdate(ModemData& m) {
  const MnpSettings s = EcMnpSettings(m);
  MnpSetParams(Mnp(m).link, s.break_kind, s.break_length, s.inactivity, s.retries, s.max_info);
}

uint8_t EcMnpPoll(ModemData& m) {
  const uint8_t s = MnpPoll(Mnp(m).link);
  return s == kMnpConnected ? static_cast<uint8_t>(kLinkMnp) : s == kMnpIdle ? static_cast<uint8_t>(kLinkIdle) : s;
}

void EcMnpTick(ModemData& m) { MnpTick(Mnp(m).link); }
void EcMnpDisconnect(ModemData& m, uint8_t reason) { MnpDisconnect(Mnp(m).link, reason); }
void EcMnpStop(ModemData& m) {
  if (m.links) MnpStop(m.links->mnp.link);
}
void EcMnpBreak(ModemData& m, uint8_t length) { MnpBreakSend(Mnp(m).link, length); }
uint32_t EcFramesResent(const ModemData& m) {
  if (!m.links) return 0;
  return m.links->lapm.link.counters.i_resent + m.links->mnp.link.counters.lt_resent;
}

bool EcMnpCompressing(const ModemData& m) { return m.links && m.links->mnp.link.neg.compression; }
MnpLink& EcMnpLink(ModemData& m) { return Mnp(m).link; }

uint32_t EcMnpTxFrameNext(ModemData& m) {
  if (!m.links || !m.kernel.mem_write) return 0;
  BoardMnp& l = Mnp(m);
  const uint8_t* f;
  const uint16_t n = MnpTxFrameNext(l.link, &f);
  return n ? l.Put(f, n) : 0;
}

uint32_t EcMnpRxFrameDone(ModemData& m) {
  if (!m.links || !m.kernel.mem_read) return kMnpRx;
  std::array<uint8_t, kMnpRxLimit> frame;
  bool bad = false;
  const uint16_t length = ReadRxFrame(m, kMnpRx, kMnpLayout, frame, bad);
  MnpRxFrameDone(Mnp(m).link, frame.data(), length, bad);
  return kMnpRx;
}

}  // namespace firmware::datamodem
