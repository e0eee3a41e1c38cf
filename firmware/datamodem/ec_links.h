// The links behind the error-control manager on the board: the LAPM and MNP links with their
// frame buffers in board RAM, the ports that join them to the kernel's framers and DTE
// queues, and the link settings taken from the AT settings by name.
// Calls the kernel entries of `ModemData` and the links.
#pragma once

#include <cstdint>

namespace firmware::datamodem {

struct ModemData;
struct LapmSettings;
struct MnpSettings;

// Board RAM of the link frame buffers (free between the kernel's buffers and its rings).
constexpr uint32_t kLinkTxA = 0x01400, kLinkTxB = 0x014A0, kLinkRx = 0x01540;
constexpr uint16_t kLinkBufferBytes = 0xA0;
constexpr uint32_t kMnpTxA = 0x01C00, kMnpTxB = 0x01D20, kMnpRx = 0x01E40;

// The LAPM settings a connection takes from the AT settings.
LapmSettings EcLapmSettings(const ModemData& m);
void EcLapmStart(ModemData& m, uint8_t role);
// Link status in the controller's codes (`LinkStatusCode`).
uint8_t EcLapmPoll(ModemData& m);
void EcLapmTick(ModemData& m);
void EcLapmHold(ModemData& m);
void EcLapmRelease(ModemData& m);
void EcLapmDisconnect(ModemData& m, uint8_t reason);
void EcLapmStop(ModemData& m);
void EcLapmBreak(ModemData& m, uint8_t length);
bool EcLapmCompressing(const ModemData& m);
MnpSettings EcMnpSettings(const ModemData& m);
// The link made ready in the byte framer (for the detection phase), then run in its role.
void EcMnpPrepare(ModemData& m);
void EcMnpRun(ModemData& m, uint8_t role);
void EcMnpStart(ModemData& m, uint8_t role);
// Normal buffered mode through the MNP link; `framer_switched`: the framer is already there.
void EcMnpNormalStart(ModemData& m, bool framer_switched);
uint8_t EcMnpHold(ModemData& m);
void EcMnpRelease(ModemData& m);
void EcMnpFramerEvent(ModemData& m);
void EcMnpParamsUpdate(ModemData& m);
uint8_t EcMnpPoll(ModemData& m);
void EcMnpTick(ModemData& m);
void EcMnpDisconnect(ModemData& m, uint8_t reason);
void EcMnpStop(ModemData& m);
void EcMnpBreak(ModemData& m, uint8_t length);
bool EcMnpCompressing(const ModemData& m);
struct MnpLink;
MnpLink& EcMnpLink(ModemData& m);
// The kernel's framers, from the pump interrupt.
uint32_t EcMnpTxFrameNext(ModemData& m);
uint32_t EcMnpRxFrameDone(ModemData& m);
uint32_t EcLapmTxFrameNext(ModemData& m);
uint32_t EcLapmRxFrameDone(ModemData& m);
struct LapmLink;
// The running LAPM link, for tests.
LapmLink& EcLapmLink(ModemData& m);
// Frames the links sent again since they started (go-back and selective resends, LTs).
uint32_t EcFramesResent(const ModemData& m);

}  // namespace firmware::datamodem
