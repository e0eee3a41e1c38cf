// Kernel services over the board: the resident monitor's INT 20h (post a message block, top of
// RAM, the nonvolatile store, fatal stop), masking of processor interrupts, and the waits the
// kernel makes on its 10 ms tick.
// Calls platform/board (the processor) and the kernel data.
#pragma once

#include <cstdint>

#include "firmware/kernel/kernel_data.h"

namespace firmware::kernel {

// Monitor service 4: the block at `block` is copied at once. False for a bad length.
bool MonitorPost(Kernel& k, FarPtr block);
uint16_t MonitorTopOfRam(Kernel& k);
// Monitor service 6 with code 3; never returns. `where` tells the stop apart in the record.
[[noreturn]] void FatalStop(Kernel& k, uint16_t where);
uint8_t NvReadByte(Kernel& k, uint8_t index);
void NvWriteByte(Kernel& k, uint8_t index, uint8_t value);

// Masks processor interrupts for its lifetime and restores the previous state.
class Masked {
 public:
  explicit Masked(Kernel& k) : cpu_(k.cpu), was_(k.cpu.IF()) { cpu_.Cli(); }
  ~Masked() {
    if (was_) cpu_.Sti();
  }
  Masked(const Masked&) = delete;
  Masked& operator=(const Masked&) = delete;

 private:
  BoardMachine& cpu_;
  bool was_;
};

// How often a wait looks again.
constexpr platform::VirtualTime kWaitStep = 50 * platform::kMicrosecond;

// How a wait looks again: kPoll every kWaitStep (what it waits for shows in a register as time
// passes: the pump's handshake, the line's signals); kEvent at the board's next event or poke
// (it changes only in an interrupt handler or on a tick), so idle time costs nothing.
enum class Recheck { kPoll, kEvent };

// Waits for `ticks` kernel ticks with interrupts enabled (the tick must come), then restores
// the interrupt flag.
void WaitTicks(Kernel& k, uint16_t ticks);
// Waits until `done` is true or `ticks` ticks have passed; true when done.
template <typename F>
bool WaitUntil(Kernel& k, uint16_t ticks, F done, Recheck recheck = Recheck::kPoll) {
  bool was = k.cpu.IF();
  k.cpu.Sti();
  uint16_t start = k.ticks;
  bool ok = false;
  for (;;) {
    if (done()) {
      ok = true;
      break;
    }
    if (static_cast<uint16_t>(k.ticks - start) >= ticks) break;
    if (recheck == Recheck::kEvent) k.cpu.Halt(platform::kNever);
    else k.cpu.Yield(kWaitStep);
  }
  if (!was) k.cpu.Cli();
  return ok;
}
// The kernel's short delay loop: `units` of 10 us, interrupts as they are.
void KernelDelay(Kernel& k, uint16_t units);

}  // namespace firmware::kernel
