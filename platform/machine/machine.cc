/*
 * Runs the machine's calls, ports and interrupts on one pattern: Yield spends virtual time, then
 * DeliverInterrupts runs what the interrupt controller has due while IF is set. Software, far and
 * hardware calls all end in Dispatch, which turns a failed one into a recorded fault.
 */
#include "platform/machine/machine.h"

namespace platform {

namespace {
// Handlers that set IF again can nest. At this depth further requests are not acknowledged and
// stay with the controller.
constexpr int kMaxHardwareNesting = 16;
}  // namespace

Machine::Machine(Context& ctx) : ctx_(ctx), pit_(ctx, pic_) {
  pic_.AttachPorts(ports_);
  pit_.AttachPorts(ports_);
}

void Machine::Dispatch(FarPtr target, Regs& r) {
  std::string fault;
  if (!thunks_.Dispatch(target, r, cs_, fault)) RecordFault(std::move(fault));
}

void Machine::Int(uint8_t n, Regs& r) {
  Yield();
  r.cs = cs_;
  // Saved after Yield, so due hardware interrupts run first under the caller's IF. Restoring it
  // later also undoes an Sti or Cli made by the handler.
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

uint16_t Machine::FlagsRoundTrip(uint16_t flags) const {
  // For flags F002h the answers are F002h (8086), 0002h (286) and 7002h (386).
  switch (cpu_) {
    case CpuClass::k8086: return static_cast<uint16_t>(flags | 0xF000);
    case CpuClass::k286: return static_cast<uint16_t>(flags & 0x0FFF);
    default: return static_cast<uint16_t>(flags & 0x7FFF);
  }
}

void Machine::RequestReset(bool warm) {
  reset_ = true;
  reset_warm_ = warm;
}

void Machine::Yield(VirtualTime cost) {
  ctx_.Spend(cost * slowdown_);
  if (stress_ && if_) pic_.Raise(0);
  DeliverInterrupts();
}

void Machine::Halt(VirtualTime deadline) {
  ctx_.Idle(deadline);
  DeliverInterrupts();
}

void Machine::RaiseIrq(int irq) {
  pic_.Raise(irq);
  ctx_.Wake();
}

void Machine::DeliverInterrupts() {
  while (if_ && hw_depth_ < kMaxHardwareNesting) {
    int vec = pic_.Acknowledge();
    if (vec < 0) return;
    // The handler gets registers of its own, so it cannot disturb those of the interrupted call.
    Regs r;
    r.cs = cs_;
    ++hw_depth_;
    if_ = false;
    Dispatch(Vector(static_cast<uint8_t>(vec)), r);
    // The loop is entered only with IF set, so setting it is the restore.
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
  // Two byte accesses, low first, with an interrupt window before each; port FFFFh is followed by
  // port 0.
  return static_cast<uint16_t>(lo | (In8(static_cast<uint16_t>(port + 1)) << 8));
}

void Machine::Out16(uint16_t port, uint16_t v) {
  Out8(port, static_cast<uint8_t>(v));
  Out8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(v >> 8));
}

void Machine::RecordFault(std::string what) { faults_.push_back({Now(), std::move(what)}); }

}  // namespace platform
