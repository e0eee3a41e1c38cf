/*
 * Gives the kernel its modem entry points. Most of them count the call or record its value in
 * `ModemData`, then pass control to the object in `m.side` if one is set, else to the controller,
 * pump or error-control code. Initialisation comes in two stages: one clears the data, the other
 * brings up the parts.
 */
#include "firmware/datamodem/modem_stubs.h"

#include <utility>

#include "firmware/datamodem/command_side.h"
#include "firmware/datamodem/ec_links.h"
#include "firmware/datamodem/error_control.h"

namespace firmware::datamodem {

// Assigning a fresh `ModemData` clears every field, so the side, kernel entries and links are
// taken out first and put back after; without that the hooks and link state would be lost. `inits`
// survives too, and counts up across calls.
void ModemInit(ModemData& m) {
  ModemSide* side = m.side;
  KernelEntries kernel = std::move(m.kernel);
  std::shared_ptr<EcLinks> links = std::move(m.links);
  uint32_t inits = m.inits;
  m = ModemData{};
  m.side = side;
  m.links = std::move(links);
  m.kernel = std::move(kernel);
  m.poll_request = 0;  // the initialisation runs on the kernel's first pass
  m.inits = inits + 1;
}

void ModemPartInit(ModemData& m) {
  // A reset in a call gives the line back first.
  if (m.off_hook) {
    m.off_hook = 0;
    m.line_released = 1;
  }
  m.busy_a = m.busy_b = 0;
  EcStop(m);
  HostCommandMode(m);
  ModemPumpInit(m);
  ControllerInit(m);
}

void ModemDeferredStart(ModemData& m) { ++m.deferred_starts; }

void ModemReset(ModemData& m) {
  m.modem_state = kModemCommand;
  ++m.resets;
}

void ModemTick(ModemData& m) {
  ++m.ticks;
  if (m.kernel.dte_tick) m.kernel.dte_tick();
  if (m.kernel.framer_tick) m.kernel.framer_tick();
  if (m.side) m.side->Tick(m);
  else ControllerTick(m);
}

void ModemBackgroundPoll(ModemData& m) {
  ++m.background_polls;
  // With no side, this poll is the initialisation itself: each call gives up an off-hook line,
  // stops error control and returns to command mode.
  if (m.side) m.side->BackgroundPoll(m);
  else ModemPartInit(m);
}

void ControllerHostRequest(ModemData& m) {
  if (m.side) m.side->HostRequest(m);
}

void ModemControllerStep(ModemData& m) {
  ++m.controller_steps;
  if (m.side) m.side->ControllerStep(m);
  else ControllerStep(m);
}

void PumpSupervisorStep(ModemData& m) {
  ++m.supervisor_steps;
  if (m.side) m.side->SupervisorStep(m);
  else PumpSupervise(m);
}

void ResultCodeSend(ModemData& m, uint16_t code) {
  m.last_result_code = code;
  if (m.side) m.side->ResultCode(m, code);
  else ResultSend(m, static_cast<uint8_t>(code));
}

void PollHookNoOp(ModemData&) {}

uint32_t MnpTxFrameNext(ModemData& m) { return m.side ? m.side->MnpTxFrameNext(m) : EcMnpTxFrameNext(m); }
uint32_t MnpRxFrameDone(ModemData& m) { return m.side ? m.side->MnpRxFrameDone(m) : EcMnpRxFrameDone(m); }
uint32_t LapmTxFrameNext(ModemData& m) { return m.side ? m.side->LapmTxFrameNext(m) : EcLapmTxFrameNext(m); }
uint32_t LapmRxFrameDone(ModemData& m) { return m.side ? m.side->LapmRxFrameDone(m) : EcLapmRxFrameDone(m); }

void EcSetSyncFraming(ModemData& m, uint8_t flag) { m.sync_framing = flag; }

// With no side the reason is only recorded.
void EcFramerEvent(ModemData& m, uint8_t reason) {
  m.last_framer_event = reason;
  if (m.side) m.side->FramerEvent(m, reason);
}

void EcDetectResult(ModemData& m, uint8_t kind, uint8_t result) {
  // The byte framer's block ends stay only where MNP or a time-out may still use them.
  if (((kind == 0 && result == 0) || kind == 2 || kind > 3) && m.kernel.block_end_clear) m.kernel.block_end_clear();
  switch (kind) {
    // Kind 0 keeps results 0 to 2 and folds larger ones into 3, so 4 to 7 stay free for the other
    // kinds: kind 0 with result 9 gives 3, kind 2 gives 5 whatever its result.
    case 0: m.detect_outcome = result <= 2 ? result : 3; break;
    case 1: m.detect_outcome = 4; break;
    case 2: m.detect_outcome = 5; break;
    case 3: m.detect_outcome = 6; break;
    default: m.detect_outcome = 7; break;
  }
  // Set after the outcome and before the side is called, so the side finds both in place.
  m.detect_done = 1;
  if (m.side) m.side->DetectResult(m, kind, result);
}

void NormalWaitExpired(ModemData& m) {
  m.wait_expired = 1;
  if (m.side) m.side->WaitExpired(m);
}

}  // namespace firmware::datamodem
