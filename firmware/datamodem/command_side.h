// The data modem's command side: the call controller's command states (0, 1, 2, 3, 14), the
// AT line with its commands, the result codes, the S-registers, the stored profiles in the
// nonvolatile store and the displays. It reaches the host port, the store and the pump only
// through the kernel entries of its `ModemData`.
// Calls the kernel entries only.
#pragma once

#include <cstdint>
#include <string_view>

#include "firmware/datamodem/modem_stubs.h"

namespace firmware::datamodem {

// Result codes by name.
enum ResultCode : uint8_t {
  kResultOk = 0, kResultConnect = 1, kResultRing = 2, kResultNoCarrier = 3, kResultError = 4,
  kResultNoDialtone = 6, kResultBusy = 7, kResultNoAnswer = 8, kResultNone = 13,
  kResultConnected = 14,
};

// Nonvolatile store layout of the modem part.
constexpr uint8_t kNvSignature = 0x23, kNvProfile0 = 0x30, kNvProfileSize = 20, kNvPowerUpProfile = 0x58,
                  kNvHostOption = 0x59, kNvNumber = 0x5A, kNvChecksum = 0x7F;
constexpr uint8_t kNvFirst = 0x23;  // the modem part's bytes: 23h-7Fh

// Registers with bits the commands own: a write above 255 answers ERROR.
constexpr uint8_t kS14 = 14, kS16 = 16, kS21 = 21, kS22 = 22, kS23 = 23, kS27 = 27;

// The controller (controller.cc).
void ControllerInit(ModemData& m);
void ControllerTick(ModemData& m);
void ControllerStep(ModemData& m);
// The check before every character of states 1-3: false when the line must be abandoned (a
// soft reset on a DTR drop with &D3, or a ring that started the answer).
bool CommandSupervise(ModemData& m);
// Waits one millisecond with time passing; false when no kernel can wait.
bool WaitMs(ModemData& m);
// One character toward the host, waiting at most 10 s for room.
void HostPut(ModemData& m, uint8_t c);
void HostText(ModemData& m, std::string_view t);
void CommandEchoIndicator(ModemData& m, bool on);
void DiscardHostInput(ModemData& m);
void MsrSet(ModemData& m, bool on, uint8_t bits);
// &D3's reset: the kernel runs the modem part's initialisation again on its next pass.
void ModemSoftReset(ModemData& m);

// The line states (online.cc): 4-13 and 16-18.
void ControllerLineStep(ModemData& m);
bool OnlineSupervise(ModemData& m);
void LinkStatusReact(ModemData& m, uint8_t status);
void LineRelease(ModemData& m, uint8_t code);
// The modulation a call asks for: S31 first, else the host's speed (a mode index 1-11).
uint8_t HandshakeModulation(const CommandState& c);

// The &T loop tests (self_test.cc): &T1 and &T8 start the local analog loop (with the 55h
// pattern for &T8); states 15 and 16; the supervision while a test runs in command mode.
void AnalogLoopTestStart(ModemData& m, uint8_t n, bool answer);
// &T3 loops the far end's data back to it; &T6 asks the far end to loop ours (with the 55h
// pattern counted for &T7). Each needs a held connection.
void LocalDigitalLoop(ModemData& m);
void RemoteLoopTestStart(ModemData& m, uint8_t n);
// Ends the running test; `report` false when a release ends it (no text of its own).
void TestEnd(ModemData& m, bool report = true);
// State 0 and the line's supervision while `TestMode` is set; true when it ended the step.
bool TestSupervise(ModemData& m);
void StateLoopWait(ModemData& m);
void StateTestOnline(ModemData& m);

// The AT line (at_line.cc): states 2 and 3.
void CommandLineCollect(ModemData& m);
void CommandLineExecute(ModemData& m);
char CommandNextChar(ModemData& m);
char CommandPeek(const ModemData& m);
uint8_t CommandNumber(ModemData& m);
// The host's character format and speed from the "AT" that began the line.
void FormatFromAt(ModemData& m, uint8_t a, uint8_t t);
void DteSpeedFromHost(ModemData& m);

// Commands (commands.cc): a letter, or a prefix with the character after it.
void BasicCommand(ModemData& m, char c);
void AmpCommand(ModemData& m);
void ExtendedCommand(ModemData& m, char prefix);

// Results, S-registers, profiles and the store (results.cc).
void ResultSend(ModemData& m, uint8_t code);
void TextLineSend(ModemData& m, std::string_view text);
// The selected register as read by "?" (S46 derived), and its write by "=".
uint8_t RegisterRead(ModemData& m, uint8_t reg);
void RegisterWrite(ModemData& m, uint8_t reg, uint16_t value);
void FactorySettings(ModemData& m);
void ProfileSave(ModemData& m, uint8_t n);
void ProfileRecall(ModemData& m, uint8_t n, bool power_up);
void NvPowerUpCheck(ModemData& m);
void NvFactoryReset(ModemData& m);
void NvChecksumWrite(ModemData& m);
uint8_t NvRead(ModemData& m, uint8_t addr);
void NvWrite(ModemData& m, uint8_t addr, uint8_t v);
void ProfileDisplay(ModemData& m);
void RegisterDump(ModemData& m);
void MemoryDump(ModemData& m, bool with_number, uint8_t n);

}  // namespace firmware::datamodem
