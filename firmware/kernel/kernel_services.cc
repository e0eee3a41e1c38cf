/*
 * Wraps the resident monitor's INT 20h services and builds the kernel's waits on the board
 * processor. Each monitor call puts its service number in AH and its operands in registers, and
 * takes the answer from a register or the carry flag. WaitTicks counts kernel ticks and needs the
 * tick interrupt; KernelDelay goes by processor time and leaves the interrupt flag alone.
 */
#include "firmware/kernel/kernel_services.h"

#include "platform/board/monitor.h"

namespace firmware::kernel {

namespace pb = platform::board;

namespace {
constexpr uint8_t kFirmwareStopCode = 3;
constexpr platform::VirtualTime kDelayUnit = 10 * platform::kMicrosecond;
}  // namespace

bool MonitorPost(Kernel& k, FarPtr block) {
  Regs r;
  r.set_ah(pb::kSvcPost);
  r.es = block.seg;
  r.di = block.off;
  k.cpu.Int(0x20, r);
  return !r.cf();
}

uint16_t MonitorTopOfRam(Kernel& k) {
  Regs r;
  r.set_ah(pb::kSvcTopOfRam);
  k.cpu.Int(0x20, r);
  return r.ax;
}

void FatalStop(Kernel& k, uint16_t where) {
  Regs r;
  r.ax = static_cast<uint16_t>((pb::kSvcFatal << 8) | kFirmwareStopCode);
  r.dx = where;
  k.cpu.Int(0x20, r);
  for (;;) k.cpu.Halt(k.cpu.Now() + platform::kSecond);  // the monitor does not come back
}

uint8_t NvReadByte(Kernel& k, uint8_t index) {
  Regs r;
  r.set_ah(pb::kSvcNvRead);
  r.bx = index;
  r.di = index;
  k.cpu.Int(0x20, r);
  return r.cl();
}

void NvWriteByte(Kernel& k, uint8_t index, uint8_t value) {
  Regs r;
  r.set_ah(pb::kSvcNvWrite);
  r.bx = index;
  r.di = index;
  r.set_cl(value);
  k.cpu.Int(0x20, r);
}

void WaitTicks(Kernel& k, uint16_t ticks) {
  WaitUntil(k, ticks, [] { return false; }, Recheck::kEvent);
}

void KernelDelay(Kernel& k, uint16_t units) {
  platform::VirtualTime until = k.cpu.Now() + units * kDelayUnit;
  while (k.cpu.Now() < until) k.cpu.Halt(until);  // interrupts as they are, taken when due
}

// Shifts right and applies the mask when the bit shifted out is 0, so a state of 0 moves on: 0
// gives DA9Dh, which is odd and gives 6D4Eh.
uint16_t RandomStep(Kernel& k) {
  bool out = k.random & 1;
  k.random = static_cast<uint16_t>(k.random >> 1);
  if (!out) k.random ^= 0xDA9D;
  return k.random;
}

}  // namespace firmware::kernel
