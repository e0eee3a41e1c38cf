/*
 * Connects the modem part to the kernel by filling the call table in `k.modem.kernel` with small
 * closures over one `Kernel`. Most closures only forward to a kernel routine, while a few adapt
 * the result, test framer state or copy board memory. `DataPathStart` sets up the framer and the
 * host port before it fills the table, so the entries appear once both initialisers have run. The
 * routines at the end go through the same kernel services in the other direction, for callers that
 * use them by name.
 */
#include "firmware/kernel/modem_bridge.h"

#include "firmware/kernel/dialer.h"
#include "firmware/kernel/framer.h"
#include "firmware/kernel/host_port.h"
#include "firmware/kernel/kernel_main.h"
#include "firmware/kernel/kernel_services.h"
#include "firmware/kernel/pump_driver.h"

namespace firmware::kernel {

namespace {

// The kernel services the modem part's command side calls.
void ModemServicesFill(Kernel& k) {
  // Each closure captures `k` by reference, so the table must not be called after this `Kernel` is
  // gone, and a copy of the table still acts on the same one.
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
  // Reads the `ring_on` flag itself, whereas `KernelRingActive` below asks `RingActive`; the two
  // are separate tests and one should not be swapped for the other.
  e.ring_on = [&k] { return static_cast<uint8_t>(k.ring_on ? 1 : 0); };
  e.tone_setup = [&k] { PumpSetupRun(k, PumpSetup::kTone); };
  e.detect_setup = [&k] { PumpSetupRun(k, PumpSetup::kDetect); };
  e.tone_off = [&k] { PumpToneOff(k); };
  // A character without a tone code returns false and leaves the pump untouched, so the caller can
  // tell a skipped digit from a loaded one.
  e.tone_digit = [&k](char c) {
    auto code = DigitCode(c);
    if (code) PumpToneLoad(k, *code);
    return code.has_value();
  };
  e.pump_reg_write = [&k](uint8_t r, uint8_t v) { PumpRegWrite(k, r, v); };
  e.pump_reg_and = [&k](uint8_t r, uint8_t mask) { return PumpRegAnd(k, r, mask); };
  e.pump_reg_or = [&k](uint8_t r, uint8_t mask) { return PumpRegOr(k, r, mask); };
  e.relay = [&k](uint8_t n, bool on) { on ? RelayOn(k, n) : RelayOff(k, n); };
  // The settings are unpacked into positional arguments, so a change to the order in `DtePortOpen`
  // must be repeated here.
  e.dte_open = [&k](const datamodem::DteSettings& d) {
    DtePortOpen(k, d.speed, d.space, d.mark, d.parity, d.flow, d.host_xon, d.host_xoff, d.flow_class,
                d.line_xon, d.line_xoff, d.pass_through, d.escape, d.guard, d.threshold);
  };
  e.host_command_mode = [&k] { HostPortCommandMode(k); };
  e.host_data_mode = [&k] { HostPortDataMode(k); };
  e.dte_rx_count = [&k] { return DteRxCount(k); };
  e.dte_rx_get = [&k] { return DteRxGet(k); };
  e.dte_rx_flush = [&k] { DteRxFlush(k); };
  e.dte_tx_free = [&k] { return DteTxFree(k); };
  e.dte_tx_put = [&k](uint8_t b) { DteTxPut(k, b); };
  e.dte_tx_flush = [&k] { DteTxFlush(k); };
  e.normal_rx_count = [&k] { return NormalRxCount(k); };
  e.normal_rx_get = [&k] { return NormalRxGet(k); };
  e.normal_rx_flush = [&k] { NormalRxFlush(k); };
  e.normal_tx_free = [&k] { return NormalTxFree(k); };
  e.normal_tx_put = [&k](uint8_t b) { NormalTxPut(k, b); };
  e.normal_tx_flush = [&k] { NormalTxFlush(k); };
  e.data_mode_select = [&k](uint8_t mode) { DataModeSelect(k, mode); };
  e.framer_stop = [&k] { FramerStop(k); };
  e.char_format = [&k](uint8_t rate, uint8_t space, uint8_t mark, uint8_t parity, uint8_t pass, uint8_t flow) {
    FramerCharFormat(k, rate, space, mark, parity, pass, flow);
  };
  e.normal_break_send = [&k](uint8_t kind, uint8_t length) { NormalBreakSend(k, kind, length); };
  e.dte_break_signal = [&k](uint8_t kind, uint8_t length) { DteBreakSignal(k, kind, length); };
  e.framer_send_frame = [&k](uint32_t frame) { FramerSendFrame(k, frame); };
  e.framer_rx_buffer_set = [&k](uint32_t buffer) { FramerRxBufferSet(k, buffer); };
  // Idle once the last frame's end has gone too, so that a new frame never cuts it short.
  e.framer_tx_idle = [&k] {
    // MNP byte mode is judged by its own pair, state 0 and no frame in hand. In the other modes
    // `tx_idle` is not enough by itself, because `eof_pending` can still be set.
    const FramerState& f = k.data.framer;
    if (f.mode == FramerMode::kMnpByte) return f.tx_state == 0 && !f.tx_frame;
    return f.tx_idle && !f.eof_pending;
  };
  // Copies byte by byte from consecutive board addresses starting at `at`; a count of 0 touches
  // neither side.
  e.mem_read = [&k](uint32_t at, uint8_t* to, uint16_t n) {
    for (uint16_t i = 0; i < n; ++i) to[i] = k.mem.Read8(at + i);
  };
  e.mem_write = [&k](uint32_t at, const uint8_t* from, uint16_t n) {
    for (uint16_t i = 0; i < n; ++i) k.mem.Write8(at + i, from[i]);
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
