// The simulated PC: its address space, the interrupt vector table with native handlers
// ("thunks") that live at real addresses inside their owner's memory, interrupt delivery with
// the IF flag, the I/O port bus with the interrupt controllers and the timer, and the clock.
//
// Every platform call (Int, FarCall, In/Out, Yield) costs a little virtual time and is a point
// where due hardware interrupts are delivered when IF is set, so busy-waits advance time and
// end. Programs, DOS and the BIOS are all clients of this class; it calls none of them.
//
// Handlers are thunks in simulated memory (platform/machine/thunks.h); a vector or far call
// that reaches an address without an intact thunk is recorded as a fault.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/memory.h"
#include "platform/machine/pic.h"
#include "platform/machine/pit.h"
#include "platform/machine/ports.h"
#include "platform/machine/regs.h"
#include "platform/machine/scheduler.h"
#include "platform/machine/thunks.h"

namespace platform {

// Cost of one platform call in virtual time.
constexpr VirtualTime kCallCost = 1 * kMicrosecond;

// The processor class a program can tell by the FLAGS register's fixed bits.
enum class CpuClass : uint8_t { k8086, k286, k386 };

struct Fault {
  VirtualTime when;
  std::string what;
};

class Machine {
 public:
  explicit Machine(Context& ctx);
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  Memory& mem() { return mem_; }
  const Memory& mem() const { return mem_; }
  Context& ctx() { return ctx_; }
  PortBus& ports() { return ports_; }
  Pic& pic() { return pic_; }
  Pit& pit() { return pit_; }
  VirtualTime Now() const { return ctx_.Now(); }

  // --- vectors and handlers
  FarPtr Vector(uint8_t n) const { return mem_.ReadFar(FarPtr{0, uint16_t(n * 4)}); }
  void SetVector(uint8_t n, FarPtr p) { mem_.WriteFar(FarPtr{0, uint16_t(n * 4)}, p); }
  // Places a thunk for `h` at `at` (kThunkSize bytes are written there).
  FarPtr InstallThunk(FarPtr at, Handler h, std::string_view name) {
    return thunks_.Install(at, std::move(h), name);
  }
  // Places it at the next free slot of `area`; a null pointer when the area is full.
  FarPtr AllocThunk(ThunkArea& area, Handler h, std::string_view name) {
    return thunks_.Alloc(area, std::move(h), name);
  }
  // Whether an intact thunk sits at `p`.
  bool IsThunk(FarPtr p) const { return thunks_.IsThunk(p); }
  std::string ThunkName(FarPtr p) const { return thunks_.Name(p); }

  // INT n: the handler sees the caller's CS in regs.cs, runs with IF clear, and its answer
  // (registers and CF/ZF) comes back in `r`; IF is restored as IRET would.
  void Int(uint8_t n, Regs& r);
  // CALL FAR: IF is left as it is.
  void FarCall(FarPtr target, Regs& r);
  // Passes `r` on to a previous handler unchanged (a hook's JMP FAR to the old vector).
  void Chain(FarPtr previous, Regs& r) { Dispatch(previous, r); }

  // --- interrupt flag and delivery
  bool IF() const { return if_; }
  void Cli() { if_ = false; }
  void Sti();
  // An interrupt window: spends `cost` of virtual time, then delivers what is due.
  void Yield(VirtualTime cost = kCallCost);
  // Idles (HLT) until the next event of this context, a poke from another context (an
  // interrupt request, a reply) or `deadline`, then delivers.
  void Halt(VirtualTime deadline);
  // An interrupt request from a device of another context: raised, and a halt ends.
  void RaiseIrq(int irq);
  // The code segment currently executing (the innermost handler's, else the program's).
  uint16_t cs() const { return cs_; }
  void set_cs(uint16_t cs) { cs_ = cs; }
  int interrupt_depth() const { return hw_depth_; }

  // --- the processor
  CpuClass cpu_class() const { return cpu_; }
  void set_cpu_class(CpuClass c) { cpu_ = c; }
  // What PUSHF reads after POPF loaded `flags` (native code has no FLAGS register of its own):
  // an 8086 keeps bits 12-15 set, a 286 in real mode keeps them clear, a 386 keeps 12-14 as
  // loaded and bit 15 clear.
  uint16_t FlagsRoundTrip(uint16_t flags) const;
  // A slower processor: every platform call costs `factor` times its time (1: full speed).
  void SetSlowdown(unsigned factor) { slowdown_ = factor ? factor : 1; }

  // --- restart
  // The processor was sent to the reset vector (a jump to FFFF:0000, Ctrl-Alt-Del): the
  // running program should end; the machine's owner boots it again. `warm` when the BIOS data
  // area held 1234h at 0040:0072.
  void RequestReset(bool warm);
  bool reset_requested() const { return reset_; }
  bool reset_warm() const { return reset_warm_; }

  // --- ports
  uint8_t In8(uint16_t port);
  void Out8(uint16_t port, uint8_t v);
  uint16_t In16(uint16_t port);
  void Out16(uint16_t port, uint16_t v);

  // --- diagnostics
  void RecordFault(std::string what);
  const std::vector<Fault>& faults() const { return faults_; }
  // Stress mode: every window with IF set gets a timer interrupt.
  void SetStress(bool on) { stress_ = on; }

 private:
  void Dispatch(FarPtr target, Regs& r);
  void DeliverInterrupts();

  Context& ctx_;
  Memory mem_;
  PortBus ports_;
  Pic pic_;
  Pit pit_;
  ThunkTable thunks_{mem_};
  std::vector<Fault> faults_;
  bool if_ = true;
  bool stress_ = false;
  CpuClass cpu_ = CpuClass::k386;
  unsigned slowdown_ = 1;
  bool reset_ = false, reset_warm_ = false;
  uint16_t cs_ = 0;
  int hw_depth_ = 0;
};

}  // namespace platform
