#include "platform/machine/machine.h"

#include <cstdio>

namespace platform {

namespace {
constexpr uint8_t kThunkOp0 = 0x0F, kThunkOp1 = 0xFF, kIret = 0xCF;
constexpr int kMaxHardwareNesting = 16;
}  // namespace

Machine::Machine(Context& ctx) : ctx_(ctx), pit_(ctx, pic_) {
  pic_.AttachPorts(ports_);
  pit_.AttachPorts(ports_);
}

FarPtr Machine::InstallThunk(FarPtr at, Handler h, std::string_view name) {
  uint32_t lin = at.Linear();
  uint16_t id = 0xFFFF;
  for (size_t i = 0; i < thunks_.size(); ++i)
    if (thunks_[i].linear == lin) id = static_cast<uint16_t>(i);
  if (id == 0xFFFF) {
    id = static_cast<uint16_t>(thunks_.size());
    thunks_.push_back({lin, std::move(h), std::string(name)});
  } else {
    thunks_[id] = {lin, std::move(h), std::string(name)};
  }
  const uint8_t code[kThunkSize] = {kThunkOp0, kThunkOp1, uint8_t(id), uint8_t(id >> 8), kIret,
                                    0x90, 0x90, 0x90};
  mem_.Write(lin, code);
  return at;
}

FarPtr Machine::AllocThunk(ThunkArea& area, Handler h, std::string_view name) {
  if (area.used + kThunkSize > area.size) return {};
  FarPtr at = area.base + area.used;
  area.used = static_cast<uint16_t>(area.used + kThunkSize);
  return InstallThunk(at, std::move(h), name);
}

const Machine::Thunk* Machine::FindThunk(FarPtr p) const {
  uint32_t lin = p.Linear();
  if (mem_.Read8(lin) != kThunkOp0 || mem_.Read8(lin + 1) != kThunkOp1) return nullptr;
  uint16_t id = mem_.Read16(lin + 2);
  if (id >= thunks_.size() || thunks_[id].linear != lin) return nullptr;
  return &thunks_[id];
}

bool Machine::IsThunk(FarPtr p) const { return FindThunk(p) != nullptr; }

std::string Machine::ThunkName(FarPtr p) const {
  const Thunk* t = FindThunk(p);
  return t ? t->name : std::string();
}

void Machine::Dispatch(FarPtr target, Regs& r) {
  const Thunk* t = FindThunk(target);
  if (!t) {
    if (mem_.Read8(target) == kIret) return;
    char buf[64];
    std::snprintf(buf, sizeof buf, "no code at %04X:%04X", target.seg, target.off);
    RecordFault(buf);
    return;
  }
  // Copy: the handler may install or replace thunks, which can move the table.
  Handler fn = t->fn;
  uint16_t saved_cs = cs_;
  cs_ = target.seg;
  fn(r);
  cs_ = saved_cs;
}

void Machine::Int(uint8_t n, Regs& r) {
  Yield();
  r.cs = cs_;
  bool saved_if = if_;
  if_ = false;
  Dispatch(Vector(n), r);
  if_ = saved_if;
}

void Machine::FarCall(FarPtr target, Regs& r) {
  Yield();
  r.cs = cs_;
  Dispatch(target, r);
}

void Machine::Sti() {
  if_ = true;
  DeliverInterrupts();
}

void Machine::Yield(VirtualTime cost) {
  ctx_.Spend(cost);
  if (stress_ && if_) pic_.Raise(0);
  DeliverInterrupts();
}

void Machine::Halt(VirtualTime deadline) {
  VirtualTime next = ctx_.NextEvent();
  if (next > deadline) next = deadline;
  ctx_.WaitUntil(next);
  DeliverInterrupts();
}

void Machine::DeliverInterrupts() {
  while (if_ && hw_depth_ < kMaxHardwareNesting) {
    int vec = pic_.Acknowledge();
    if (vec < 0) return;
    Regs r;
    r.cs = cs_;
    ++hw_depth_;
    if_ = false;
    Dispatch(Vector(static_cast<uint8_t>(vec)), r);
    if_ = true;
    --hw_depth_;
  }
}

uint8_t Machine::In8(uint16_t port) {
  Yield();
  return ports_.In(port);
}

void Machine::Out8(uint16_t port, uint8_t v) {
  Yield();
  ports_.Out(port, v);
  DeliverInterrupts();  // an EOI or unmask takes effect at the next instruction
}

uint16_t Machine::In16(uint16_t port) {
  uint8_t lo = In8(port);
  return static_cast<uint16_t>(lo | (In8(static_cast<uint16_t>(port + 1)) << 8));
}

void Machine::Out16(uint16_t port, uint16_t v) {
  Out8(port, static_cast<uint8_t>(v));
  Out8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(v >> 8));
}

void Machine::RecordFault(std::string what) { faults_.push_back({Now(), std::move(what)}); }

}  // namespace platform
