#include "firmware/datamodem/modem_stubs.h"

namespace firmware::datamodem {

void ModemInit(ModemData& m) {
  m = ModemData{};
  m.poll_request = 1;  // the stub never asks for a background pass of its own
  ++m.inits;
}

void ModemDeferredStart(ModemData& m) { ++m.deferred_starts; }

void ModemReset(ModemData& m) {
  m.modem_state = kModemCommand;
  ++m.resets;
}

void ModemTick(ModemData& m) { ++m.ticks; }

void ModemBackgroundPoll(ModemData& m) { ++m.background_polls; }

void ControllerHostRequest(ModemData&) {}

void ModemControllerStep(ModemData& m) { ++m.controller_steps; }

void PumpSupervisorStep(ModemData& m) { ++m.supervisor_steps; }

void ResultCodeSend(ModemData& m, uint16_t code) { m.last_result_code = code; }

}  // namespace firmware::datamodem
