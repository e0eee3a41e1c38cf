#include "firmware/kernel/data_path_testing.h"

#include <algorithm>

#include "firmware/kernel/pump_driver.h"

namespace firmware::kernel {

namespace pb = platform::board;
using platform::kMillisecond;
using platform::kSecond;

namespace {
constexpr uint32_t kFrameArea = 0x80000, kFrameAreaEnd = 0x9B000, kFrameSlot = 0x200;
constexpr platform::VirtualTime kHostPoll = 1 * kMillisecond;
constexpr uint32_t kBitsPerChar = 10;

pb::BoardConfig Named(const char* name) {
  pb::BoardConfig c;
  c.name = name;
  return c;
}
}  // namespace

uint32_t TestModem::MakeFrame(const Bytes& octets) {
  if (next_buffer_ < kFrameArea || next_buffer_ + kFrameSlot > kFrameAreaEnd) next_buffer_ = kFrameArea;
  uint32_t at = next_buffer_;
  next_buffer_ += kFrameSlot;
  Memory& mem = k->mem;
  mem.Write16(at + kFrameLength, static_cast<uint16_t>(octets.size()));
  uint32_t data = at + (lapm ? kLapmData : kMnpData);
  for (size_t i = 0; i < octets.size(); ++i) mem.Write8(static_cast<uint32_t>(data + i), octets[i]);
  return at;
}

void TestModem::GiveRxBuffers(int n) {
  (void)n;  // one buffer serves: every frame is copied out when it completes
  current_rx_ = MakeFrame(Bytes(kFrameSlot - 8, 0));
  FramerRxBufferSet(*k, current_rx_);
}

void TestModem::Send(const Bytes& octets) {
  uint32_t f = MakeFrame(octets);
  if (sending_) {
    tx_queue.push_back(f);
    return;
  }
  sending_ = true;
  FramerSendFrame(*k, f);
}

uint32_t TestModem::NextTx() {
  if (tx_queue.empty()) {
    sending_ = false;
    return 0;
  }
  uint32_t f = tx_queue.front();
  tx_queue.pop_front();
  return f;
}

uint32_t TestModem::Received() {
  uint32_t buf = k->data.framer.rx_buffer;
  TestFrame f;
  f.status = k->mem.Read8(buf + (lapm ? kLapmStatus : kMnpStatus));
  uint16_t len = k->mem.Read16(buf + kFrameLength);
  uint16_t limit = lapm ? kLapmRxLimit : kMnpRxLimit;
  uint32_t data = buf + (lapm ? kLapmData : kMnpData);
  for (uint16_t i = 0; i < std::min(len, limit); ++i) f.data.push_back(k->mem.Read8(data + i));
  rx_frames.push_back(std::move(f));
  rx_times.push_back(k->cpu.Now());
  return buf;
}

void TestHost::Attach(pb::Board& b) {
  pb::HostInterface& h = b.host();
  h.HostSetFifo(true);
  h.HostSetDivisor(static_cast<uint16_t>(115200 / baud));
  h.HostSetMcr(pb::kMcrDtr | pb::kMcrRts | pb::kMcrOut2);
  b.cpu().ctx().At(b.cpu().Now() + kHostPoll, [this, &b] { Poll(b, b.cpu().Now()); });
}

void TestHost::Poll(pb::Board& b, platform::VirtualTime at) {
  pb::HostInterface& h = b.host();
  uint8_t c;
  while (reading && h.HostRead(c)) {
    if (flow == Flow::kXonXoff && (c == 0x11 || c == 0x13)) xoff = c == 0x13;
    else received.push_back(c);
  }
  credit_ += uint64_t{baud} * kHostPoll / kSecond;
  bool allowed = flow == Flow::kCts ? (h.board_msr() & pb::kMsrCts) != 0
                 : flow == Flow::kXonXoff ? !xoff : true;
  while (allowed && credit_ >= kBitsPerChar && sent < to_send.size() && h.HostCanWrite()) {
    h.HostWrite(to_send[sent++]);
    credit_ -= kBitsPerChar;
  }
  credit_ = std::min<uint64_t>(credit_, 4 * kBitsPerChar);
  b.cpu().ctx().At(at + kHostPoll, [this, &b, at] { Poll(b, at + kHostPoll); });
}

DataBoard::DataBoard(platform::Scheduler& s, const char* name) : board(s, Named(name)) {}

DataRig::DataRig() : clock(sched.Add("clock")), a(sched, "a"), b(sched, "b") {}

void DataRig::Start() {
  a.board.ConnectLine(&exchange.AddLine("5551001"));
  b.board.ConnectLine(&exchange.AddLine("5551002"));
  for (DataBoard* d : {&a, &b}) {
    d->board.Load([d](pb::Board& bd) {
      DownloadEntry(bd, [d](Kernel& k) {
        d->k = &k;
        d->modem.k = &k;
        k.modem.side = &d->modem;
      });
    });
    d->host.Attach(d->board);
  }
}

void DataRig::Run(std::function<void()> body) {
  clock.SetBody([this, body] {
    exchange.Connect(*a.board.line(), *b.board.line(), clock.Now());
    Idle(50 * kMillisecond);  // start-up
    body();
  });
  sched.Run();
}

void DataRig::Idle(platform::VirtualTime d) { clock.WaitUntil(clock.Now() + d); }

bool DataRig::IdleUntil(const std::function<bool()>& done, platform::VirtualTime limit) {
  platform::VirtualTime until = clock.Now() + limit;
  while (!done()) {
    if (clock.Now() >= until) return false;
    clock.WaitUntil(clock.Now() + 10 * kMillisecond);
  }
  return true;
}

void DataRig::OnBoard(DataBoard& d, std::function<void(Kernel&)> fn) {
  d.modem.once.push_back(std::move(fn));
  IdleUntil([&d] { return d.modem.once.empty(); }, 10 * kSecond);
}

void PumpCarrierOn(Kernel& k, uint8_t code, bool originate) {
  PumpRegWrite(k, pb::kPrMode, code);
  PumpRegWrite(k, pb::kPrTransmit, static_cast<uint8_t>(pb::kTxOn | (originate ? pb::kTxOriginate : 0)));
  PumpRegOr(k, pb::kPrControl, pb::kCtlRun);
}

void NormalConnect(Kernel& k, uint8_t code, uint8_t rate) {
  PumpCarrierOn(k, code, false);
  FramerCharFormat(k, rate, 1, 0, 0, 0, 0);
  DataModeSelect(k, kDataNormal);
  k.modem.pump_supervisor_state = 7;
}

void DteDataMode(Kernel& k, uint8_t flow, uint8_t guard, uint8_t threshold) {
  DtePortOpen(k, 0, 0, 0, 0, flow, 0x11, 0x13, 0, 0x11, 0x13, 0, '+', guard, threshold);
  HostPortDataMode(k);
}

void NormalPump(Kernel& k) {
  while (DteRxCount(k) && NormalTxFree(k)) NormalTxPut(k, DteRxGet(k));
  while (NormalRxCount(k) && DteTxFree(k)) DteTxPut(k, NormalRxGet(k));
}

}  // namespace firmware::kernel
