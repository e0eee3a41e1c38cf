#include "firmware/datamodem/ec_links.h"

#include <array>

#include "firmware/datamodem/command_side.h"
#include "firmware/datamodem/error_control.h"
#include "firmware/datamodem/lapm.h"

namespace firmware::datamodem {

// Frame buffer fields the kernel's LAPM framer reads and writes.
constexpr uint16_t kLength = 2, kStatus = 4, kData = 6, kRxLimit = 133;

// The LAPM link on the board: frames go to the framer through two transmit buffers used in
// turn (one is on the line while the other is filled), and come from one receive buffer
// that is copied out as soon as the framer hands it over.
struct BoardLapm : LapmPort {
  ModemData* m = nullptr;
  LapmLink link;
  bool next_is_b = false;

  KernelEntries& K() { return m->kernel; }
  uint32_t Put(const LapmFrame& f) {
    const uint32_t at = next_is_b ? kLinkTxB : kLinkTxA;
    next_is_b = !next_is_b;
    const uint8_t head[kData] = {0, 0, static_cast<uint8_t>(f.length), static_cast<uint8_t>(f.length >> 8), 0, 0};
    K().mem_write(at, head, kData);
    K().mem_write(at + kData, f.data.data(), f.length);
    return at;
  }
  bool FramerIdle() override { return K().framer_tx_idle && K().framer_tx_idle(); }
  void FramerSend(const LapmFrame& f) override {
    if (K().framer_send_frame) K().framer_send_frame(Put(f));
  }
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
  void EventLogPut(uint8_t e) override {
    if (K().event_log_put) K().event_log_put(e);
  }
};

struct EcLinks {
  BoardLapm lapm;
};

namespace {

BoardLapm& Lapm(ModemData& m) {
  if (!m.links) m.links = std::make_shared<EcLinks>();
  BoardLapm& l = m.links->lapm;
  l.m = &m;
  return l;
}

}  // namespace

// By name: the retry limit from S28 (0 counts as 8), the block from \A held to LAPM's 128,
// selective reject and TEST from link option 12, the string length from quote-O; the speed
// class follows the line rate, so that the slow rates get the long timers.
LapmSettings EcLapmSettings(const ModemData& m) {
  const CommandState& c = m.cmd;
  LapmSettings s;
  s.speed_class = c.line_rate;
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
  BoardLapm& l = Lapm(m);
  uint8_t head[kData];
  m.kernel.mem_read(kLinkRx, head, kData);
  uint16_t length = static_cast<uint16_t>(head[kLength] | head[kLength + 1] << 8);
  if (length > kRxLimit) length = kRxLimit;
  std::array<uint8_t, kRxLimit> frame;
  m.kernel.mem_read(kLinkRx + kData, frame.data(), length);
  LapmRxFrameDone(l.link, frame.data(), length, head[kStatus] != 0);
  return kLinkRx;
}

}  // namespace firmware::datamodem
