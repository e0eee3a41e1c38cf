#include "firmware/kernel/modem_bridge.h"

#include "firmware/kernel/framer.h"
#include "firmware/kernel/host_port.h"
#include "firmware/kernel/kernel_main.h"

namespace firmware::kernel {

void DataPathStart(Kernel& k) {
  FramerInit(k);
  HostPortInit(k);
}

void KernelCmdRingsFlush(Kernel& k) {
  CmdRxFlush(k);
  CmdTxFlush(k);
}

uint16_t KernelCmdRxCount(Kernel& k) { return CmdRxCount(k); }

uint8_t KernelRingActive(Kernel& k) { return RingActive(k) ? 1 : 0; }

}  // namespace firmware::kernel
