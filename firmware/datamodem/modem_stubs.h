// The data-modem side as the kernel sees it, in its least form: the state bytes the kernel's
// main loop reads and the routines it calls on start-up, on every tick and on every pass.
// These stand in for the data-modem stack (AT interpreter, call controller, error control)
// until it is built; they keep the call controller in command state and never take the line.
// Calls nothing; the kernel reaches it only through its bridge routines.
#pragma once

#include <cstdint>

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

// The modem part's data segment, the bytes the kernel reads or writes.
struct ModemData {
  uint8_t modem_state = kModemCommand;  // `ModemState`
  uint8_t busy_a = 0, busy_b = 0;       // data-side busy bytes
  uint8_t line_released = 0;            // non-zero: the kernel may take the line back
  uint8_t deferred_started = 0;         // guards the deferred start
  uint8_t poll_request = 0;             // 0: the modem part wants a background pass
  uint8_t pump_supervisor_state = 0;
  // What the stubs were asked to do, so that tests see the kernel's calls.
  uint32_t ticks = 0, resets = 0, background_polls = 0, controller_steps = 0,
           supervisor_steps = 0, deferred_starts = 0, inits = 0;
  uint16_t last_result_code = 0xFFFF;
};

void ModemInit(ModemData& m);  // clears the area and initialises the side
void ModemDeferredStart(ModemData& m);
void ModemReset(ModemData& m);  // back to command state
void ModemTick(ModemData& m);
void ModemBackgroundPoll(ModemData& m);
void ControllerHostRequest(ModemData& m);
void ModemControllerStep(ModemData& m);
void PumpSupervisorStep(ModemData& m);
void ResultCodeSend(ModemData& m, uint16_t code);

}  // namespace firmware::datamodem
