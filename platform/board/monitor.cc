#include "platform/board/monitor.h"

#include <utility>

namespace platform::board {

namespace {
constexpr uint32_t kIretByte = 0x00600;  // a lone IRET for unused software vectors
constexpr uint8_t kHardwareVectors[] = {kVecTimer0, kVecDma0, kVecDma1, kVecInt1,
                                        kVecInt2,   kVecInt3, kVecTimer1, kVecTimer2};
}  // namespace

Monitor::Monitor(BoardMachine& cpu, HostInterface& host, NvStore& nv, uint16_t top_paragraph)
    : cpu_(cpu), host_(host), nv_(nv), top_(top_paragraph) {}

void Monitor::Install() {
  Memory& m = cpu_.mem();
  m.Write8(kIretByte, 0xCF);
  for (int v = 0; v < 256; ++v) cpu_.SetVector(static_cast<uint8_t>(v), FarPtr{0x0060, 0});
  // Hardware vectors end their interrupt; timer 0's also counts the tick for tests.
  for (uint8_t v : kHardwareVectors) {
    cpu_.SetVector(v, cpu_.AllocThunk(area_, [this, v](Regs&) {
      if (v == kVecTimer0) ++ticks_;
      cpu_.Out16(kRegEoi, 0x8000);
    }, "monitor eoi"));
  }
  cpu_.SetVector(kVecInt0, cpu_.AllocThunk(area_, [this](Regs& r) { HostIrq(r); }, "monitor host"));
  cpu_.SetVector(0x20, cpu_.AllocThunk(area_, [this](Regs& r) { Int20(r); }, "monitor int 20h"));
  cpu_.SetVector(0x21, cpu_.AllocThunk(area_, [](Regs& r) { r.ax = 0xFFFF; }, "no firmware"));
  // Priorities: timer 0 highest, then DMA, host interface, pump, ring. DMA and the ring stay
  // masked until the firmware unmasks them.
  cpu_.Out16(kRegTimerCtl, 0);
  cpu_.Out16(kRegDma0Ctl, kIntCtlMask | 1);
  cpu_.Out16(kRegDma1Ctl, kIntCtlMask | 1);
  cpu_.Out16(kRegInt0Ctl, 2);
  cpu_.Out16(kRegInt1Ctl, 3);
  cpu_.Out16(kRegInt2Ctl, kIntCtlMask | 7);
  cpu_.Out16(kRegInt3Ctl, kIntCtlMask | 4);
  cpu_.Out16(kRegTimerBase + 2, kTickCounts);
  cpu_.Out16(kRegTimerBase + 6, kTimerEnable | kTimerInhibit | kTimerInt | kTimerContinuous);
}

void Monitor::Int20(Regs& r) {
  r.set_cf(false);
  switch (r.ah()) {
    case kSvcNvRead: r.set_cl(nv_.Read(r.bl())); return;
    case kSvcNvWrite: NvWrite(r.bl(), r.cl()); return;
    case kSvcPost: Post(FarPtr{r.es, r.di}, r); return;
    case kSvcTopOfRam: r.ax = top_; return;
    case kSvcFatal:
      fatal_ = FatalStop{cpu_.Now(), r.al(), FarPtr{r.cs, r.dx}};
      cpu_.Kill();
      host_.WakeHost();  // a driver waiting for a reply gives up now
      for (;;) cpu_.ctx().WaitUntil(cpu_.Now() + kSecond);  // dead until the run ends
    default: r.set_cf(true); return;
  }
}

void Monitor::Post(FarPtr block, Regs& r) {
  uint16_t len = cpu_.mem().Read16(block);
  if (len < 4 || len > kMaxPacket) {
    r.set_cf(true);
    return;
  }
  std::vector<uint8_t> msg(len);
  cpu_.mem().Read(block, msg);
  uint16_t type = static_cast<uint16_t>(msg[2] | (msg[3] << 8));
  bool reply = serving_ >= 0 && reply_.empty() &&
               (type == serving_ || (serving_ == 0x2D && type == 0xFFF8));
  if (reply) {
    reply_ = std::move(msg);
    return;
  }
  if (events_.size() >= kMaxEvents) events_.pop_front();
  events_.push_back(std::move(msg));
  ++events_posted_;
  if (on_event) on_event();
}

void Monitor::HostIrq(Regs&) {
  uint16_t st = cpu_.In16(kHostStatus);
  if (st & kStatusTransferDone) cpu_.Out16(kHostAckTransfer, 0);  // nobody else took it
  if (!(st & kStatusRequest)) {
    cpu_.Out16(kRegEoi, 0x8000);
    return;
  }
  cpu_.Out16(kHostAckRequest, 0);
  // End the interrupt first: the request may run for seconds (dialling) and needs the tick.
  cpu_.Out16(kRegEoi, 0x8000);
  serving_ = cpu_.mem().Read16(kMailbox + 2);
  Regs q;
  q.es = kMailbox.seg;
  q.di = kMailbox.off;
  cpu_.Sti();
  cpu_.Int(0x21, q);
  cpu_.Cli();
  result_ = q.ax;
  serving_ = -1;
  busy_ = false;
  host_.WakeHost();  // the driver waits for this
}

bool Monitor::SubmitRequest(std::span<const uint8_t> packet) {
  if (busy_ || packet.size() < 4 || packet.size() > kMaxPacket) return false;
  cpu_.mem().Write(kMailbox, packet);
  reply_.clear();
  busy_ = true;
  result_ = 0xFFFF;
  host_.RaiseRequest();
  return true;
}

std::vector<uint8_t> Monitor::TakeReply() { return std::exchange(reply_, {}); }

bool Monitor::TakeEvent(std::vector<uint8_t>& out) {
  if (events_.empty()) return false;
  out = std::move(events_.front());
  events_.pop_front();
  return true;
}

}  // namespace platform::board
