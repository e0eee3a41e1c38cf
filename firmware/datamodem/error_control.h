// The error-control manager's entries the call controller uses: the data path set-up, the
// link's start, poll, hold, release and stop, the retrain hold, the link information, and
// the host port's command and data modes. With -J1 a connection starts in the V.42
// detection phase, whose outcome picks LAPM, MNP or normal buffered mode; without it \N3
// and \N4 above 300 bit/s run LAPM, \N2 (and \N3, \N4 at 300 bit/s) MNP, \N0 normal
// mode. Normal mode falls back only where the settings allow it (\N0, \N3).
// Calls the kernel entries of `ModemData` and the links (ec_links.h).
#pragma once

#include <cstdint>

namespace firmware::datamodem {

struct ModemData;
struct CommandState;

// `EcState`.
constexpr uint8_t kEcStateNone = 0, kEcStateMnp = 1, kEcStateNormal = 2, kEcStateLapm = 3,
                  kEcStateDetect = 100;
// Link statuses the controller reacts to.
enum LinkStatusCode : uint8_t {
  kLinkIdle = 0, kLinkEstablishing = 1, kLinkHeld = 2, kLinkMnp = 3, kLinkDisconnecting = 4,
  kLinkNormal = 5, kLinkLapm = 6, kLinkNone = 0xFF,
};
// `EcLinkStart` results.
constexpr uint8_t kLinkStarted = 0, kLinkNotWanted = 1, kLinkBusy = 2;
// Kernel data modes.
constexpr uint8_t kDataModeNormal = 2, kDataModeDirect = 4, kDataModeSync = 5;

// The link parameters the choice rests on, from the AT settings.
bool EcRequested(const CommandState& c);         // error control asked for (\N2-\N4)
bool EcFallbackAllowed(const CommandState& c);   // normal mode acceptable (\N0, \N3)
bool EcAutoReliable(const CommandState& c);      // LAPM first
bool EcReliableRequired(const CommandState& c);  // MNP at least
bool EcDetectionWanted(const CommandState& c);   // -J1, and \N3 or \N4

void EcDataPathStart(ModemData& m);
uint8_t EcLinkStart(ModemData& m, uint8_t role);
uint8_t EcPoll(ModemData& m);
void EcParamsUpdate(ModemData& m);
void EcStop(ModemData& m);
void EcDisconnect(ModemData& m, uint8_t reason);
// A retrain holds the link's ticks (and stops a detection phase) / resumes them (and starts
// the interrupted detection phase again).
void EcRetrainStart(ModemData& m);
void EcRetrainEnd(ModemData& m);
void EcBreakSend(ModemData& m, uint8_t length);
void EcLongSpaceSend(ModemData& m);
void EcHold(ModemData& m);
void EcTick(ModemData& m);
// The running link for the connect text: 0 none, 1 MNP, 2 MNP with class 5, 3 LAPM, 4 LAPM
// with V.42bis.
uint8_t EcLinkKind(const ModemData& m);
// The link information block: synchronous framing, compression, the link event counter
// (cleared by the read), the kind (0 none or normal mode, 1 MNP, 3 LAPM).
struct EcLinkInfoBytes {
  uint8_t sync_framing = 0, compression = 0, events = 0, kind = 0;
};
EcLinkInfoBytes EcLinkInfo(ModemData& m);
// The links count an event (stops at FFh).
void EcLinkEvent(ModemData& m);
void HostCommandMode(ModemData& m);
void HostDataMode(ModemData& m);
// Direct mode's data: what the host sent goes on the line as it is and back.
void DirectCopy(ModemData& m);

}  // namespace firmware::datamodem
