// The host serial-port emulation: what the PC's COM port (or the pty bridge) reaches on the
// board. In command mode the host's bytes go to a 128-byte command ring and answers come back
// through another; in data mode they go through two 1024-byte DTE queues, with flow control
// toward the host (none, XON/XOFF, CTS only, RTS/CTS), the escape sequence's guard times and
// breaks toward the host. A full ring or queue never loses a host byte: the byte stays in the
// UART until there is room. Also the modem part's small kernel services: the event log, the
// millisecond delay, the host port's speed index, the modem-control and modem-status
// accessors and the relay latch. docs/firmware.md tells the design.
// Calls the kernel data and services and platform/board (the host interface's registers).
#pragma once

#include <cstdint>

#include "firmware/kernel/kernel_data.h"

namespace firmware::kernel {

// Start-up: rings empty, command mode, the host-interface handler hooked and the port's
// interrupts enabled.
void HostPortInit(Kernel& k);
void HostIrqHook(Kernel& k);
void HostPortIrqEnable(Kernel& k);

void HostPortCommandMode(Kernel& k);
void HostPortDataMode(Kernel& k);
void HostPortNoOp1(Kernel& k);
void HostPortNoOp2(Kernel& k);
void HostPortNoOp3(Kernel& k, uint8_t rate);

// Command-mode rings.
uint16_t CmdRxCount(Kernel& k);
uint8_t CmdRxGet(Kernel& k);  // 0 when empty
void CmdRxFlush(Kernel& k);
void CmdRxDiscard(Kernel& k);
void CmdTxPut(Kernel& k, uint8_t b);  // dropped when full: the caller checks CmdTxFree
uint16_t CmdTxCount(Kernel& k);
uint16_t CmdTxFree(Kernel& k);        // 127 - count
bool CmdTxEmpty(Kernel& k);           // the ring is empty and the host took the last byte
void CmdTxFlush(Kernel& k);

// The DTE side of the data path, the settings in the modem part's order.
void DtePortOpen(Kernel& k, uint8_t speed, uint8_t space, uint8_t mark, uint8_t parity,
                 uint8_t flow, uint8_t host_xon, uint8_t host_xoff, uint8_t flow_class,
                 uint8_t line_xon, uint8_t line_xoff, uint8_t pass_through, uint8_t escape,
                 uint8_t guard, uint8_t threshold);
void DtePortSetup(Kernel& k, uint8_t speed, uint8_t space, uint8_t mark, uint8_t parity,
                  uint8_t flow, uint8_t host_xon, uint8_t host_xoff, uint8_t flow_class,
                  uint8_t line_xon, uint8_t line_xoff, uint8_t pass_through, uint8_t escape,
                  uint8_t guard);
void DteTick(Kernel& k);
void DteBreakSignal(Kernel& k, uint8_t kind, uint8_t length);
void DteRxFlush(Kernel& k);
uint16_t DteRxCount(Kernel& k);
uint8_t DteRxGet(Kernel& k);  // 0 when empty
void DteTxFlush(Kernel& k);
uint16_t DteTxFree(Kernel& k);  // 1023 - count
void DteTxPut(Kernel& k, uint8_t b);  // dropped when full: the caller checks DteTxFree

// The count at which the host is held and the one at which it is let go again.
uint16_t DteHighWater(const Kernel& k);
uint16_t DteLowWater(const Kernel& k);

// Host-interface events (the handler calls them; tests may too).
void DteRxInterrupt(Kernel& k);
void DteTxInterrupt(Kernel& k);
void HostLcrState(Kernel& k);
void HostMcrState(Kernel& k);

// The divisor the host programmed as an index: 0-11 by the table, 12 unknown, 13 for
// divisor 1 or an option byte of 30h and more.
uint8_t HostPortSpeed(Kernel& k);
uint8_t HostMcrTest(Kernel& k, uint8_t bits);
void HostMsrSet(Kernel& k, uint8_t on, uint8_t bits);
void RelayOn(Kernel& k, uint8_t n);
void RelayOff(Kernel& k, uint8_t n);
void EventLogPut(Kernel& k, uint8_t b);
void DelayMillisecond(Kernel& k);

}  // namespace firmware::kernel
