// The kernel's side of the bridge to the modem part: the start-up of the data path (the host
// serial-port emulation, the data-mode pump handler and the framers) and the bridge routines
// the kernel calls by name beside the polls of kernel_main.h. The polls themselves, with the
// order `KernelPollModemA` keeps, are in kernel_main.cc.
// Calls the serial-port emulation, the framers and the kernel's ring state.
#pragma once

#include <cstdint>

#include "firmware/kernel/kernel_data.h"

namespace firmware::kernel {

// Start-up step 2, after the modem part's own initialisation.
void DataPathStart(Kernel& k);
void KernelCmdRingsFlush(Kernel& k);
uint16_t KernelCmdRxCount(Kernel& k);
// The modem part's way to the kernel's ring state: 1 while a ring cadence is in progress.
uint8_t KernelRingActive(Kernel& k);

}  // namespace firmware::kernel
