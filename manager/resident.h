// QSERVE's resident interrupt layer: the hooks on INT 1Ch (countdown and the gate), INT 28h
// (DOS idle), INT 21h (safe entry points, console line reads), INT 13h (disk busy), INT 2Fh
// (the CAS entry), the INT 23h/24h routines used while QSERVE works, and the switch between
// the interrupted program's context and QSERVE's (PSP, DTA, INT 21h/23h/24h, EMS page map).
// The engine runs only when DOS, the BIOS disk service, other interrupts and CAS are idle.
// Calls platform/machine (vectors, PIC ports), INT 21h and INT 67h, the CAS dispatcher and
// the engine entry.
#pragma once

#include <cstdint>

#include "manager/qserve.h"

namespace platform::dos {
class Process;
}

namespace manager {

// Places the handlers' thunks in the program's thunk area (not hooked yet). False when full.
bool CreateHandlers(Qserve& q, platform::dos::Process& p);
// Hooks INT 1Ch, 21h, 28h (unless off), 13h and 2Fh in that order, keeping the old vectors.
void HookVectors(Qserve& q);
// Whether every hooked vector still points into QSERVE's handlers' segment.
bool VectorsStillOurs(const Qserve& q);
// Restores the vectors from the chaining targets (INT 21h through the saved vector when a
// call is in progress).
void UnhookVectors(Qserve& q);
// Install-time critical-error and Ctrl-Break routines (they are also the working ones).
void InstallFileLayerHandlers(Qserve& q);

// The context switch around a run or a CAS call. Enter fails when the EMS pages will not map.
bool EnterContext(Qserve& q);
void LeaveContext(Qserve& q);
// One engine step in QSERVE's context.
void RunEngine(Qserve& q);
// The gate: may the engine run now? Also re-arms the countdown.
bool Gate(Qserve& q);

// The handlers (public for the tests that call them directly).
void Int1C(Qserve& q, Regs& r);
void Int28(Qserve& q, Regs& r);
void Int21(Qserve& q, Regs& r);
void Int13(Qserve& q, Regs& r);
void CasEntry(Qserve& q, Regs& r);

}  // namespace manager
