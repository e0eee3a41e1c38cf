// The kernel's start-up and main loop: vectors (host requests, the 10 ms tick with its 15
// software timers, timer 2, the host interface, DMA 0, the pump, the ring detector), the
// layout of free RAM, and the main pass: line requests, relays, ring counting, the local
// telephone's hook input, DTMF collection, the data-modem polls, line supervision, redial and
// the fax sessions. Also the status record the host reads and the routines the fax path uses
// to publish its phase and page results.
// Calls every kernel module and the data-modem side's entries.
#pragma once

#include <cstdint>

#include "firmware/kernel/kernel_data.h"

namespace firmware::kernel {

// Relay levels 0-6: the line relay (output 0Dh) is closed from level 2.
constexpr uint8_t kRelayLevels[7] = {0x00, 0x40, 0x60, 0x60, 0x60, 0xA0, 0xE0};
constexpr uint16_t kRelaySwitchTicks = 7;  // 70 ms between latch switches
constexpr uint16_t kHookDebounceTicks = 100, kGToneTicks = 30;
constexpr uint16_t kDataBusyTicks = 2500, kCommandLineTicks = 12000, kCommandLineReset = 6000;
constexpr uint16_t kRingOnTicks = 11, kRingCadenceTicks = 550, kRingGapTicks = 250;

// Start-up steps up to the main loop (vectors, modem side, RAM, pool, pump).
void KernelStart(Kernel& k);
// One pass of the main loop; it idles until the next interrupt at its end.
void KernelMainPass(Kernel& k);
[[noreturn]] void KernelRun(Kernel& k);

// What the main pass keeps doing while a fax session holds it (the phase engine calls this
// from its waits): ring bookkeeping, the local telephone and DTMF digits.
void KernelSessionPoll(Kernel& k);

// `CMD_RESET` and `CMD_CLEAR_TRANSFER`.
void KernelReset(Kernel& k);
void KernelClearTransfer(Kernel& k);
// Brings the status record up to date: pool state, line in use (80h while the line relay is
// closed), the hook state, the redial byte, the redials left and the rings of a call that
// rings now.
void KernelStatusRefresh(Kernel& k);
// The speed code of the page rate in force (status byte 1); 0 when no page rate is chosen.
void KernelSetSpeed(Kernel& k, uint16_t bps);
// The phase byte (status byte 1, low three bits), and a page result for the host (mode bit
// 20h with the page number in byte 5).
void KernelSetPhase(Kernel& k, uint8_t phase);
void KernelPageResult(Kernel& k, uint8_t page);
void RelaySetLevel(Kernel& k, int level);
bool RingActive(const Kernel& k);
// `CMD_DIAL_NOW`: the dialler's result, 0 = dialled.
uint8_t KernelDialNow(Kernel& k);

// Bridge routines to the data-modem side.
void KernelPollModemA(Kernel& k);
void KernelPollController(Kernel& k);
void KernelPollPump(Kernel& k);
void KernelResultCode(Kernel& k, uint8_t code);

}  // namespace firmware::kernel
