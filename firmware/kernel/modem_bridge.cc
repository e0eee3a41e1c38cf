#include "firmware/kernel/modem_bridge.h"

#include "firmware/kernel/framer.h"
#include "firmware/kernel/host_port.h"
#include "firmware/kernel/kernel_main.h"
#include "firmware/kernel/kernel_services.h"
#include "firmware/kernel/pump_driver.h"

namespace firmware::kernel {

namespace {

// The kernel services the modem part's command side calls.
void ModemServicesFill(Kernel& k) {
  datamodem::KernelEntries& e = k.modem.kernel;
  e.cmd_rx_count = [&k] { return CmdRxCount(k); };
  e.cmd_rx_get = [&k] { return CmdRxGet(k); };
  e.cmd_rx_discard = [&k] { CmdRxDiscard(k); };
  e.cmd_tx_put = [&k](uint8_t b) { CmdTxPut(k, b); };
  e.cmd_tx_free = [&k] { return CmdTxFree(k); };
  e.cmd_tx_empty = [&k] { return CmdTxEmpty(k); };
  e.cmd_tx_flush = [&k] { CmdTxFlush(k); };
  e.host_port_speed = [&k] { return HostPortSpeed(k); };
  e.host_mcr_test = [&k](uint8_t bits) { return HostMcrTest(k, bits); };
  e.host_msr_set = [&k](uint8_t on, uint8_t bits) { HostMsrSet(k, on, bits); };
  e.nv_read = [&k](uint8_t i) { return NvReadByte(k, i); };
  e.nv_write = [&k](uint8_t i, uint8_t v) { NvWriteByte(k, i, v); };
  e.delay_ms = [&k] { DelayMillisecond(k); };
  e.pump_reg_read = [&k](uint8_t r) { return PumpRegRead(k, r); };
  e.event_log_put = [&k](uint8_t b) { EventLogPut(k, b); };
  e.ring_on = [&k] { return static_cast<uint8_t>(k.ring_on ? 1 : 0); };
  e.tone_setup = [&k] { PumpSetupRun(k, PumpSetup::kTone); };
  e.detect_setup = [&k] { PumpSetupRun(k, PumpSetup::kDetect); };
  e.tone_off = [&k] { PumpToneOff(k); };
  e.tone_digit = [&k](char c) {
    auto code = DigitCode(c);
    if (code) PumpToneLoad(k, *code);
    return code.has_value();
  };
}

}  // namespace

void DataPathStart(Kernel& k) {
  FramerInit(k);
  HostPortInit(k);
  ModemServicesFill(k);
}

void KernelCmdRingsFlush(Kernel& k) {
  CmdRxFlush(k);
  CmdTxFlush(k);
}

uint16_t KernelCmdRxCount(Kernel& k) { return CmdRxCount(k); }

uint8_t KernelRingActive(Kernel& k) { return RingActive(k) ? 1 : 0; }

}  // namespace firmware::kernel
