// The CAS dispatcher: one handler per function 00h-18h, chosen from a table by AL, each
// reading its arguments from the caller's register frame and writing returned registers
// back into it; the result code is AX. The entry on INT 2Fh (manager/resident.h) answers
// 00h and 80h-82h itself and calls CasDispatch for the rest in QSERVE's context.
// Calls the queue store, the submit path, the engine's shared state and the board channel.
#pragma once

#include <cstdint>

#include "manager/qserve.h"

namespace manager {

// The caller's registers: AX, BX, CX, DX, SI, DI, BP, DS, ES as at the INT 2Fh. A handler
// writes what the caller is to find in BX to ES; the result replaces AX.
using CasHandler = uint16_t (*)(Qserve& q, Regs& frame);

constexpr uint8_t kCasFunctions = 0x19;
extern const CasHandler kCasTable[kCasFunctions];

// FDF6h for a function above 18h, else the table's handler.
uint16_t CasDispatch(Qserve& q, Regs& frame);

// Unload guard words of CAS 16h, shared with "QSERVE /u".
constexpr uint16_t kUnloadGuardBx = 0x5153, kUnloadGuardCx = 0x5256, kUnloadGuardDx = 0x4558;

}  // namespace manager
