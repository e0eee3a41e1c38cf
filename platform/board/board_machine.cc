#include "platform/board/board_machine.h"

#include <bit>

namespace platform::board {

namespace {
constexpr int kMaxNesting = 16;
// One DMA byte in virtual time.
constexpr VirtualTime kDmaByte = 1 * kMicrosecond;
constexpr uint8_t kTimerVector[3] = {kVecTimer0, kVecTimer1, kVecTimer2};
constexpr uint16_t kDmaStart = 0x0002, kDmaChange = 0x0004, kDmaTc = 0x0200, kDmaIrq = 0x0100;
}  // namespace

BoardMachine::BoardMachine(Context& ctx) : ctx_(ctx) {
  for (auto& c : int_ctl_) c = kIntCtlMask | 7;
}

void BoardMachine::Dispatch(FarPtr target, Regs& r) {
  std::string fault;
  if (!thunks_.Dispatch(target, r, cs_, fault)) RecordFault(std::move(fault));
}

void BoardMachine::Int(uint8_t n, Regs& r) {
  Yield();
  r.cs = cs_;
  bool saved = if_;
  if_ = false;
  Dispatch(Vector(n), r);
  if_ = saved;
  Deliver();
}

void BoardMachine::Sti() {
  if_ = true;
  Deliver();
}

void BoardMachine::Yield(VirtualTime cost) {
  ctx_.Spend(cost);
  Deliver();
}

void BoardMachine::Halt(VirtualTime deadline) {
  poked_ = false;
  while (ctx_.Now() < deadline) {
    ctx_.Idle(deadline);  // until an own event, a poke or the deadline
    if (poked_ || (if_ && !dead_ && Acknowledge() >= 0)) break;
  }
  Deliver();
}

void BoardMachine::RecordFault(std::string what) { faults_.push_back({Now(), std::move(what)}); }

// --- interrupt controller

void BoardMachine::SetIntCtl(int source, uint16_t v) {
  int_ctl_[source] = v;
  if (v & kIntCtlMask) unmasked_ = static_cast<uint8_t>(unmasked_ & ~(1u << source));
  else unmasked_ = static_cast<uint8_t>(unmasked_ | (1u << source));
}

int BoardMachine::Priority(int source) const { return int_ctl_[source] & 7; }

void BoardMachine::RaiseEdge(int source) {
  edge_req_ = static_cast<uint8_t>(edge_req_ | (1u << source));
  Poke();
}

void BoardMachine::SetLevel(int source, bool active) {
  uint8_t bit = static_cast<uint8_t>(1u << source);
  level_ = active ? static_cast<uint8_t>(level_ | bit) : static_cast<uint8_t>(level_ & ~bit);
  if (active) Poke();
}

int BoardMachine::Acknowledge() {
  uint8_t pending = static_cast<uint8_t>((edge_req_ | level_) & ~in_service_ & unmasked_);
  if (!pending) return -1;  // the common case at every access: nothing asks
  int best = -1;
  for (unsigned p = pending; p; p &= p - 1) {
    int s = std::countr_zero(p);
    if (best < 0 || Priority(s) < Priority(best)) best = s;
  }
  // Only a higher priority than everything in service nests.
  for (unsigned p = in_service_; p; p &= p - 1)
    if (Priority(std::countr_zero(p)) <= Priority(best)) return -1;
  return best;
}

void BoardMachine::DeliverPending() {
  while (if_ && !dead_ && depth_ < kMaxNesting) {
    int src = Acknowledge();
    if (src < 0) return;
    uint8_t vec;
    if (src == kSrcTimer) {
      int n = 0;
      while (n < 3 && !(timer_pending_ & (1u << n))) ++n;
      if (n == 3) {  // stale request
        edge_req_ = static_cast<uint8_t>(edge_req_ & ~1u);
        continue;
      }
      timer_pending_ = static_cast<uint8_t>(timer_pending_ & ~(1u << n));
      if (!timer_pending_) edge_req_ = static_cast<uint8_t>(edge_req_ & ~1u);
      vec = kTimerVector[n];
    } else {
      edge_req_ = static_cast<uint8_t>(edge_req_ & ~(1u << src));
      static constexpr uint8_t kVec[8] = {kVecTimer0, 0, kVecDma0, kVecDma1,
                                          kVecInt0,   kVecInt1, kVecInt2, kVecInt3};
      vec = kVec[src];
    }
    in_service_ = static_cast<uint8_t>(in_service_ | (1u << src));
    Regs r;
    r.cs = cs_;
    ++depth_;
    if_ = false;
    Dispatch(Vector(vec), r);
    if_ = true;
    --depth_;
  }
}

void BoardMachine::Eoi() {
  // Non-specific: the in-service source of the highest priority.
  int best = -1;
  for (unsigned p = in_service_; p; p &= p - 1) {
    int s = std::countr_zero(p);
    if (best < 0 || Priority(s) < Priority(best)) best = s;
  }
  if (best >= 0) in_service_ = static_cast<uint8_t>(in_service_ & ~(1u << best));
}

// --- I/O space

void BoardMachine::ClaimIo(uint16_t first, uint16_t count, IoReader in, IoWriter out) {
  // A later claim wins where it overlaps an earlier one.
  for (IoRange& r : io_)
    if (first < r.first + r.count && r.first < first + count) r.shadowed = true;
  io_.push_back({first, count, std::move(in), std::move(out)});
  last_io_ = 0;
}

const BoardMachine::IoRange* BoardMachine::FindIo(uint16_t port) {
  // Devices are reached in runs (the pump's registers above all): the last range first.
  if (last_io_) {
    const IoRange& r = io_[last_io_ - 1];
    if (!r.shadowed && port >= r.first && port - r.first < r.count) return &r;
  }
  for (size_t i = io_.size(); i-- > 0;) {
    const IoRange& r = io_[i];
    if (port >= r.first && port - r.first < r.count) {
      last_io_ = i + 1;
      return &r;
    }
  }
  return nullptr;
}

uint16_t BoardMachine::IoRead(uint16_t port, bool word) {
  if (port >= 0x2400 && port < 0x2500) return PeripheralRead(port & 0xFFFE);
  const IoRange* r = FindIo(port);
  if (r && r->in) return r->in(port, word);
  return word ? 0xFFFF : 0xFF;
}

void BoardMachine::IoWrite(uint16_t port, uint16_t v, bool word) {
  if (port >= 0x2400 && port < 0x2500) {
    PeripheralWrite(port & 0xFFFE, v);
    return;
  }
  const IoRange* r = FindIo(port);
  if (r && r->out) r->out(port, v, word);
}

uint8_t BoardMachine::In8(uint16_t port) {
  Yield();
  return static_cast<uint8_t>(IoRead(port, false));
}

void BoardMachine::Out8(uint16_t port, uint8_t v) {
  Yield();
  IoWrite(port, v, false);
  Deliver();
}

uint16_t BoardMachine::In16(uint16_t port) {
  Yield();
  return IoRead(port, true);
}

void BoardMachine::Out16(uint16_t port, uint16_t v) {
  Yield();
  IoWrite(port, v, true);
  Deliver();  // an EOI or unmask takes effect at the next instruction
}

uint16_t BoardMachine::PeripheralRead(uint16_t port) {
  if (port >= kRegTimerBase && port < kRegTimerBase + 0x18) {
    int n = (port - kRegTimerBase) / 8, reg = ((port - kRegTimerBase) % 8) / 2;
    const Timer& t = timer_[n];
    switch (reg) {
      case 0: return TimerCount(n);
      case 1: return t.max_a;
      case 2: return t.max_b;
      default: return t.mode;
    }
  }
  if (port >= kRegDmaBase && port < kRegDmaBase + 0x20) {
    int n = (port - kRegDmaBase) / 0x10, reg = ((port - kRegDmaBase) % 0x10) / 2;
    const DmaChannel& d = dma_[n];
    switch (reg) {
      case 0: return static_cast<uint16_t>(d.src);
      case 1: return static_cast<uint16_t>(d.src >> 16);
      case 2: return static_cast<uint16_t>(d.dst);
      case 3: return static_cast<uint16_t>(d.dst >> 16);
      case 4: return d.count;
      case 5: return static_cast<uint16_t>(d.ctl | (d.running ? kDmaStart : 0));
      default: return 0xFFFF;
    }
  }
  switch (port) {
    case kRegIntMask: {
      uint16_t m = 0;
      for (int s = 0; s < 8; ++s)
        if (int_ctl_[s] & kIntCtlMask) m = static_cast<uint16_t>(m | (1u << s));
      return m;
    }
    case kRegInService: return in_service_;
    case kRegRequest: return static_cast<uint16_t>(edge_req_ | level_);
    case kRegTimerCtl: return int_ctl_[kSrcTimer];
    case kRegDma0Ctl: return int_ctl_[kSrcDma0];
    case kRegDma1Ctl: return int_ctl_[kSrcDma1];
    case kRegInt0Ctl: return int_ctl_[kSrcInt0];
    case kRegInt1Ctl: return int_ctl_[kSrcInt1];
    case kRegInt2Ctl: return int_ctl_[kSrcInt2];
    case kRegInt3Ctl: return int_ctl_[kSrcInt3];
    default: return 0xFFFF;
  }
}

void BoardMachine::PeripheralWrite(uint16_t port, uint16_t v) {
  if (port >= kRegTimerBase && port < kRegTimerBase + 0x18) {
    TimerWrite((port - kRegTimerBase) / 8, ((port - kRegTimerBase) % 8) / 2, v);
    return;
  }
  if (port >= kRegDmaBase && port < kRegDmaBase + 0x20) {
    DmaWrite((port - kRegDmaBase) / 0x10, ((port - kRegDmaBase) % 0x10) / 2, v);
    return;
  }
  switch (port) {
    case kRegEoi: if (v & 0x8000) Eoi(); return;
    case kRegIntMask:
      for (int s = 0; s < 8; ++s)
        SetIntCtl(s, static_cast<uint16_t>((int_ctl_[s] & ~kIntCtlMask) |
                                           ((v >> s) & 1 ? kIntCtlMask : 0)));
      return;
    case kRegRequest:  // writing clears edge requests whose bit is 0
      edge_req_ = static_cast<uint8_t>(edge_req_ & v);
      return;
    case kRegTimerCtl: SetIntCtl(kSrcTimer, v & 0x0F); return;
    case kRegDma0Ctl: SetIntCtl(kSrcDma0, v & 0x0F); return;
    case kRegDma1Ctl: SetIntCtl(kSrcDma1, v & 0x0F); return;
    case kRegInt0Ctl: SetIntCtl(kSrcInt0, v & 0x0F); return;
    case kRegInt1Ctl: SetIntCtl(kSrcInt1, v & 0x0F); return;
    case kRegInt2Ctl: SetIntCtl(kSrcInt2, v & 0x0F); return;
    case kRegInt3Ctl: SetIntCtl(kSrcInt3, v & 0x0F); return;
    default: return;
  }
}

// --- timers: count a 1 MHz input up to max count A, then restart (continuous) or stop.

uint16_t BoardMachine::TimerCount(int n) const {
  const Timer& t = timer_[n];
  if (!(t.mode & kTimerEnable) || t.max_a == 0) return t.count;
  return static_cast<uint16_t>(((ctx_.Now() - t.started) / kTimerCount) % t.max_a);
}

void BoardMachine::TimerWrite(int n, int reg, uint16_t v) {
  Timer& t = timer_[n];
  switch (reg) {
    case 0: t.count = v; break;
    case 1: t.max_a = v; break;
    case 2: t.max_b = v; break;
    default: {
      // The enable bit changes only together with the inhibit bit, as on the chip.
      uint16_t en = (v & kTimerInhibit) ? (v & kTimerEnable) : (t.mode & kTimerEnable);
      t.mode = static_cast<uint16_t>((v & ~(kTimerEnable | kTimerInhibit)) | en);
      break;
    }
  }
  TimerArm(n);
}

void BoardMachine::TimerArm(int n) {
  Timer& t = timer_[n];
  if (t.event) ctx_.Cancel(t.event);
  t.event = 0;
  if (!(t.mode & kTimerEnable) || t.max_a == 0) return;
  t.started = ctx_.Now() - t.count * kTimerCount;
  VirtualTime due = t.started + t.max_a * kTimerCount;
  t.event = ctx_.At(due, [this, n] { TimerExpired(n); });
}

void BoardMachine::TimerExpired(int n) {
  Timer& t = timer_[n];
  t.event = 0;
  if (dead_) return;
  if (t.mode & kTimerInt) {
    timer_pending_ = static_cast<uint8_t>(timer_pending_ | (1u << n));
    RaiseEdge(kSrcTimer);
  }
  if (t.mode & kTimerContinuous) {
    t.started += t.max_a * kTimerCount;
    t.event = ctx_.At(t.started + t.max_a * kTimerCount, [this, n] { TimerExpired(n); });
  } else {
    t.mode = static_cast<uint16_t>(t.mode & ~kTimerEnable);
    t.count = 0;
  }
}

// --- DMA. Control word: 15/12 destination/source in memory space, 14+13 both = destination
// fixed, 13 alone = incremented, 14 alone = decremented (11/10 the same for the source),
// 9 stop at terminal count, 8 interrupt at terminal count, 7-6 synchronisation (00 none,
// 01 source requests, 10 destination requests), 2 start bit may change, 1 start, 0 words.

void BoardMachine::SetDmaPort(uint32_t linear, DmaPort port) {
  dma_ports_.emplace_back(linear, std::move(port));
}

BoardMachine::DmaPort* BoardMachine::FindDmaPort(uint32_t linear) {
  for (auto& [at, p] : dma_ports_)
    if (at == linear) return &p;
  return nullptr;
}

uint8_t BoardMachine::DmaRead8(uint32_t linear) {
  if (DmaPort* p = FindDmaPort(linear)) return p->read();
  return mem_.Read8(linear & (kBoardRamSize - 1));
}

void BoardMachine::DmaWrite8(uint32_t linear, uint8_t v) {
  if (DmaPort* p = FindDmaPort(linear)) {
    p->write(v);
    return;
  }
  mem_.Write8(linear & (kBoardRamSize - 1), v);
}

void BoardMachine::DmaWrite(int n, int reg, uint16_t v) {
  DmaChannel& d = dma_[n];
  switch (reg) {
    case 0: d.src = (d.src & 0xF0000) | v; return;
    case 1: d.src = (d.src & 0xFFFF) | (uint32_t{v & 0xFu} << 16); return;
    case 2: d.dst = (d.dst & 0xF0000) | v; return;
    case 3: d.dst = (d.dst & 0xFFFF) | (uint32_t{v & 0xFu} << 16); return;
    case 4: d.count = v; return;
    case 5: {
      d.ctl = static_cast<uint16_t>(v & ~kDmaStart);
      if (v & kDmaChange) d.running = (v & kDmaStart) != 0;
      if (d.event) ctx_.Cancel(d.event);
      d.event = 0;
      if (d.running) d.event = ctx_.At(ctx_.Now() + kDmaByte, [this, n] { DmaRun(n); });
      return;
    }
    default: return;
  }
}

void BoardMachine::DmaRun(int n) {
  DmaChannel& d = dma_[n];
  d.event = 0;
  if (!d.running || dead_) return;
  unsigned sync = (d.ctl >> 6) & 3;
  // Moves what the synchronising side allows now, then looks again a little later.
  for (int burst = 0; burst < 64 && d.count > 0; ++burst) {
    if (sync == 1) {
      DmaPort* p = FindDmaPort(d.src);
      if (p && !p->ready(false)) break;
    } else if (sync == 2) {
      DmaPort* p = FindDmaPort(d.dst);
      if (p && !p->ready(true)) break;
    }
    DmaWrite8(d.dst, DmaRead8(d.src));
    auto step = [](uint32_t a, unsigned bits) -> uint32_t {
      if (bits == 1) return (a + 1) & 0xFFFFF;  // incremented
      if (bits == 2) return (a - 1) & 0xFFFFF;  // decremented
      return a;                                 // fixed (both or neither)
    };
    d.src = step(d.src, (d.ctl >> 10) & 3);
    d.dst = step(d.dst, (d.ctl >> 13) & 3);
    --d.count;
  }
  if (d.count == 0 && (d.ctl & kDmaTc)) {
    d.running = false;
    if (d.ctl & kDmaIrq) RaiseEdge(n == 0 ? kSrcDma0 : kSrcDma1);
    return;
  }
  d.event = ctx_.At(ctx_.Now() + 64 * kDmaByte, [this, n] { DmaRun(n); });
}

}  // namespace platform::board
