// QSERVE.EXE: installation (DOS version, driver, QSERVE.CFG, refusal of a second copy, the
// optional move of the resident data into four EMS pages, board and queue start-up, hooks,
// terminate and stay resident with the memory report), "QSERVE /u", and CAS 16h
// (`UnloadManager`) on the resident side.
// Calls every other QSERVE module and platform/dos (the Process of the program).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "manager/qserve.h"
#include "platform/dos/process.h"

namespace manager {

// Paragraphs of the load image: thunks (1 KB), data segment (4 KB), engine stack and board
// buffer (2 KB each), installation code.
constexpr uint16_t kThunkParagraphs = 0x40;
constexpr uint16_t kDataParagraphs = data::kSize / 16;
constexpr uint16_t kStackParagraphs = 0x80, kBoardBufferParagraphs = 0x80;
constexpr uint16_t kInstallParagraphs = 0x100;
constexpr uint16_t kImageParagraphs = kThunkParagraphs + kDataParagraphs + kStackParagraphs +
                                      kBoardBufferParagraphs + kInstallParagraphs;

// Exit codes.
constexpr uint16_t kExitInstalled = 0, kExitAlreadyInstalled = 2, kExitNoDriver = 3,
                   kExitFailed = 4;

// The program as the launcher registers it.
platform::dos::ProgramInfo QserveProgram();
// Same, with hooks for the tests: `made` sees the resident state once installed, `board`
// supplies the board channel (StubBoard when null; the driver's when it returns null).
platform::dos::ProgramInfo QserveProgram(std::function<void(Qserve&)> made,
                                         std::function<std::unique_ptr<BoardChannel>()> board);

uint16_t QserveMain(platform::dos::Process& p, const std::function<void(Qserve&)>& made,
                    const std::function<std::unique_ptr<BoardChannel>()>& board);

// CAS 16h.
uint16_t UnloadManager(Qserve& q, Regs& frame);

}  // namespace manager
