// The links behind the error-control manager on the board: the LAPM link with its frame
// buffers in board RAM, the port that joins it to the kernel's LAPM framer and DTE queues,
// and the link settings taken from the AT settings by name.
// Calls the kernel entries of `ModemData` and the LAPM link.
#pragma once

#include <cstdint>

namespace firmware::datamodem {

struct ModemData;
struct LapmSettings;

// Board RAM of the link frame buffers (free between the kernel's buffers and its rings).
constexpr uint32_t kLinkTxA = 0x01400, kLinkTxB = 0x014A0, kLinkRx = 0x01540;
constexpr uint16_t kLinkBufferBytes = 0xA0;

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
// The kernel's LAPM framer, from the pump interrupt.
uint32_t EcLapmTxFrameNext(ModemData& m);
uint32_t EcLapmRxFrameDone(ModemData& m);
struct LapmLink;
// The running LAPM link, for tests.
LapmLink& EcLapmLink(ModemData& m);

}  // namespace firmware::datamodem
