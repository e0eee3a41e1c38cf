// The error-control manager's entries the call controller uses: the data path set-up, the
// link's start, poll, hold, release and stop, and the host port's command and data modes.
// \N3 and \N4 above 300 bit/s run a LAPM link (ec_links.cc); otherwise a connection runs in
// normal buffered mode (the plain copy between the DTE queues and the line rings) when the
// settings allow a fall-back, and no link comes up when they demand one.
// Calls the kernel entries of `ModemData` only.
#pragma once

#include <cstdint>

namespace firmware::datamodem {

struct ModemData;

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

void EcDataPathStart(ModemData& m);
uint8_t EcLinkStart(ModemData& m, uint8_t role);
uint8_t EcPoll(ModemData& m);
void EcParamsUpdate(ModemData& m);
void EcStop(ModemData& m);
void EcDisconnect(ModemData& m, uint8_t reason);
void EcRetrainStart(ModemData& m);
void EcRetrainEnd(ModemData& m);
void EcBreakSend(ModemData& m, uint8_t length);
void EcLongSpaceSend(ModemData& m);
void EcHold(ModemData& m);
void EcTick(ModemData& m);
// The running link for the connect text: 0 none, 1 MNP, 2 MNP with class 5, 3 LAPM, 4 LAPM
// with V.42bis.
uint8_t EcLinkKind(const ModemData& m);
void HostCommandMode(ModemData& m);
void HostDataMode(ModemData& m);
// Direct mode's data: what the host sent goes on the line as it is and back.
void DirectCopy(ModemData& m);

}  // namespace firmware::datamodem
