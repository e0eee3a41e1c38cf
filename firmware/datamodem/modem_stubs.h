// The data-modem side as the kernel sees it: the state bytes the kernel's main loop, its
// framers and its serial-port emulation read or write, and the routines they call on
// start-up, on every tick, on every pass and from the pump interrupt. The command side (call
// controller, AT interpreter, results, S-registers and profiles: command_side.h) runs behind
// them; a test double (a `ModemSide`) can take the entries over.
// Calls nothing but what the kernel hands it in `KernelEntries`; the kernel reaches it only
// through its bridge routines.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "firmware/datamodem/command_state.h"
#include "firmware/datamodem/pump_side.h"

namespace firmware::datamodem {

// Call controller states the kernel acts on.
enum ModemStateCode : uint8_t {
  kModemCommand = 0,
  kModemCommandLine1 = 1,
  kModemCommandLine2 = 2,
  kModemAnswer = 4,
  kModemOriginate = 7,
  kModemNoDtmf = 9,
};

// Pump supervisor states in which the framers hand received bytes on.
constexpr uint8_t kPumpDataStates[] = {7, 9, 13};

struct ModemData;
struct EcLinks;

// The DTE side of the data path, in `DtePortOpen`'s order.
struct DteSettings {
  uint8_t speed = 0, space = 0, mark = 0, parity = 0, flow = 0, host_xon = 0x11, host_xoff = 0x13,
          flow_class = 0, line_xon = 0x11, line_xoff = 0x13, pass_through = 0, escape = '+',
          guard = 50, threshold = 255;
};

// The modem part's entries, overridable by a test double. Frame buffers are linear board RAM
// addresses; 0 = none.
class ModemSide {
 public:
  virtual ~ModemSide() = default;
  virtual uint32_t MnpTxFrameNext(ModemData&) { return 0; }
  virtual uint32_t MnpRxFrameDone(ModemData&) { return 0; }
  virtual uint32_t LapmTxFrameNext(ModemData&) { return 0; }
  virtual uint32_t LapmRxFrameDone(ModemData&) { return 0; }
  virtual void FramerEvent(ModemData&, uint8_t /*reason*/) {}
  virtual void DetectResult(ModemData&, uint8_t /*kind*/, uint8_t /*result*/) {}
  virtual void WaitExpired(ModemData&) {}
  virtual void Tick(ModemData&) {}
  virtual void BackgroundPoll(ModemData&) {}
  virtual void HostRequest(ModemData&) {}
  virtual void ControllerStep(ModemData&) {}
  virtual void SupervisorStep(ModemData&) {}
  virtual void ResultCode(ModemData&, uint16_t /*code*/) {}
};

// Kernel services the modem part calls (filled by the kernel at start-up).
struct KernelEntries {
  std::function<void()> framer_tick, dte_tick;
  std::function<void()> block_end_clear;  // `FramerRxEndSet` (0, 0, 0, 0)
  std::function<void()> detect_stop;      // `DetectPhaseControl` (FFh, 0, 0)
  std::function<void(uint8_t role, uint8_t letter, uint16_t ticks)> detect_start;
  // the host port's command rings and modem lines
  std::function<uint16_t()> cmd_rx_count;
  std::function<uint8_t()> cmd_rx_get;
  std::function<void()> cmd_rx_discard;
  std::function<void(uint8_t)> cmd_tx_put;
  std::function<uint16_t()> cmd_tx_free;
  std::function<bool()> cmd_tx_empty;
  std::function<void()> cmd_tx_flush;
  std::function<uint8_t()> host_port_speed;
  std::function<uint8_t(uint8_t)> host_mcr_test;
  std::function<void(uint8_t, uint8_t)> host_msr_set;
  // the nonvolatile store, the millisecond wait (time passes, interrupts come), the pump
  std::function<uint8_t(uint8_t)> nv_read;
  std::function<void(uint8_t, uint8_t)> nv_write;
  std::function<void()> delay_ms;
  std::function<uint8_t(uint8_t)> pump_reg_read;
  std::function<void(uint8_t)> event_log_put;
  std::function<uint8_t()> ring_on;  // 1 while ring voltage is seen (one ring of a cadence)
  // the pump's tone generator: set up, one dial digit's tone pair (false for a character
  // that has none), off; and back to the detectors
  std::function<void()> tone_setup, tone_off, detect_setup;
  std::function<bool(char)> tone_digit;
  // the pump's registers, the relay latch
  std::function<void(uint8_t, uint8_t)> pump_reg_write;
  std::function<uint8_t(uint8_t, uint8_t)> pump_reg_and, pump_reg_or;
  std::function<void(uint8_t, bool)> relay;
  // the data path: the host port's modes, the DTE queues, the normal-mode line rings, the
  // framers
  std::function<void(const DteSettings&)> dte_open;
  std::function<void()> host_command_mode, host_data_mode;
  std::function<uint16_t()> dte_rx_count, dte_tx_free, normal_rx_count, normal_tx_free;
  std::function<uint8_t()> dte_rx_get, normal_rx_get;
  std::function<void(uint8_t)> dte_tx_put, normal_tx_put, data_mode_select;
  std::function<void()> dte_rx_flush, dte_tx_flush, normal_rx_flush, normal_tx_flush, framer_stop;
  std::function<void(uint8_t rate, uint8_t space, uint8_t mark, uint8_t parity, uint8_t pass, uint8_t flow)>
      char_format;
  std::function<void(uint8_t kind, uint8_t length)> normal_break_send, dte_break_signal;
  // the link framers: a frame to send, the receive buffer, whether the sender can take a
  // frame now; board RAM, where the links' frame buffers live
  std::function<void(uint32_t)> framer_send_frame, framer_rx_buffer_set;
  std::function<bool()> framer_tx_idle;
  std::function<void(uint32_t, uint8_t*, uint16_t)> mem_read;
  std::function<void(uint32_t, const uint8_t*, uint16_t)> mem_write;
};

// The modem part's data segment, the bytes the kernel reads or writes.
struct ModemData {
  uint8_t modem_state = kModemCommand;  // `ModemState`
  uint8_t busy_a = 0, busy_b = 0;       // data-side busy bytes
  uint8_t line_released = 0;            // non-zero: the kernel may take the line back
  uint8_t off_hook = 0;                 // the data side holds the line (H1, a call)
  uint8_t deferred_started = 0;         // guards the deferred start
  uint8_t poll_request = 0;             // 0: the modem part wants a background pass
  uint8_t pump_supervisor_state = 0;
  uint8_t line_rate = 0;                // line-rate code 0-9 of the connection
  uint8_t escape_seen = 0;              // `EscapeSeen`, set by the serial-port emulation
  uint8_t wait_expired = 0;             // a received break lasted 160 ticks
  uint16_t break_length = 0;            // last received break, ticks
  uint8_t break_received = 0;
  uint8_t sync_framing = 0;             // `EcSetSyncFraming`
  uint8_t ec_state = 0;                 // `EcState` (error_control.h)
  uint8_t ec_idle = 1, ec_hold = 0, ec_role = 0;
  uint8_t ec_tick_held = 0;             // a retrain holds the link's ticks
  uint8_t ec_status = 0;                // reason byte, FFh after a stop
  uint8_t link_events = 0;              // the links' event counter, stops at FFh
  uint8_t detect_done = 0, detect_letter = 0, detect_resume = 0;
  uint8_t detect_outcome = 0xFF;        // 0-7, FFh before any detection ended
  uint8_t last_framer_event = 0xFF;     // a framer event for the next poll, FFh none
  ModemSide* side = nullptr;
  std::shared_ptr<EcLinks> links;       // the error-control links, made at their first start
  KernelEntries kernel;
  CommandState cmd;
  PumpSide pump;
  // What the stubs were asked to do, so that tests see the kernel's calls.
  uint32_t ticks = 0, resets = 0, background_polls = 0, controller_steps = 0,
           supervisor_steps = 0, deferred_starts = 0, inits = 0;
  uint16_t last_result_code = 0xFFFF;
};

void ModemInit(ModemData& m);  // clears the area (the side and the kernel entries stay)
void ModemDeferredStart(ModemData& m);
void ModemReset(ModemData& m);  // back to command state
void ModemTick(ModemData& m);   // the 10 ms tick: the serial port's and the framers' ticks
void ModemBackgroundPoll(ModemData& m);
// The modem part's own initialisation behind it: links and framers stopped, the pump driver,
// the controller with the stored profile.
void ModemPartInit(ModemData& m);
void ControllerHostRequest(ModemData& m);
void ModemControllerStep(ModemData& m);
void PumpSupervisorStep(ModemData& m);
void ResultCodeSend(ModemData& m, uint16_t code);
void PollHookNoOp(ModemData& m);

// Called by the framers from the pump interrupt.
uint32_t MnpTxFrameNext(ModemData& m);
uint32_t MnpRxFrameDone(ModemData& m);
uint32_t LapmTxFrameNext(ModemData& m);
uint32_t LapmRxFrameDone(ModemData& m);
void EcSetSyncFraming(ModemData& m, uint8_t flag);
// Both only record what happened; the manager's next poll acts on it.
void EcFramerEvent(ModemData& m, uint8_t reason);
// The class first, the result second: 0 with 0/1/2/other gives 0/1/2/3, 1 gives 4, 2 gives
// 5, 3 gives 6, others 7.
void EcDetectResult(ModemData& m, uint8_t kind, uint8_t result);
void NormalWaitExpired(ModemData& m);

}  // namespace firmware::datamodem
