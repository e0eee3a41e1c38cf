// The host request interface: the firmware's INT 21h entry, which the monitor calls for each
// host request with ES:DI at the request packet {length, command, payload}, and the command
// table for commands 0Ah-43h with each one's request and reply lengths. A refusal is FFFFh in
// AX with nothing posted; a command with a reply posts one block whose type is its number.
// Calls the kernel modules (pool, transfers, messages, pump driver, main loop state).
#pragma once

#include <cstdint>
#include <span>

#include "firmware/kernel/kernel_data.h"

namespace firmware::kernel {

constexpr uint16_t kRequestDone = 0, kRequestRefused = 0xFFFF;
constexpr uint16_t kFirstCommand = 0x0A, kLastCommand = 0x43;
constexpr uint16_t kAnyLength = 0xFFFF, kComputedLength = 0xFFFF;
constexpr uint16_t kMinRequest = 4, kMaxRequest = 128, kMaxTextRequest = 68;

using CommandHandler = uint16_t (*)(Kernel& k, FarPtr request, uint16_t length);
struct CommandEntry {
  CommandHandler handler;
  uint16_t request_length;  // total length, kAnyLength = checked by the handler
  uint16_t reply_length;    // total length, 4 = nothing posted, kComputedLength = by the handler
};
// The entry for a command number; null outside 0Ah-43h.
const CommandEntry* FindCommand(uint16_t command);
// The length checks the dispatcher makes before a handler runs.
bool RequestLengthOk(const CommandEntry& e, uint16_t length);

// Runs one request in place (the command word becomes command - 10, as the table indexes it).
uint16_t HostRequest(Kernel& k, FarPtr request);
void HostRequestInstall(Kernel& k);
// The identification record {"DOWNLOAD.MDB", "3.10"} as a block of type 0Ah.
void PostFirmwareId(Kernel& k);

// Payload rules shared with the tests and the fuzzer.
// The dial string: upper case, the last payload byte replaced by NUL.
void StoreDialString(std::span<const uint8_t> payload, std::span<char> out);
// The local identifier: up to 20 characters, last first, blank padded; the text ends at NUL.
bool StoreLocalId(std::span<const uint8_t> payload, std::span<char, 20> id);
// The remote identifier in reading order from a TSI/CSI frame (address, control, FCF, info).
void RemoteIdFromFrame(std::span<const uint8_t> frame, std::span<char, 20> id);

}  // namespace firmware::kernel
