// Native DOS programs and the processes EXEC makes of them.
//
// A program is a native entry registered with Dos under its DOS file name ("QSERVE.EXE").
// EXEC (4B00h) finds the file on a drive, builds the environment (with the program's DOS path
// behind it), allocates the largest free block (or less, as the program's maximum allocation
// asks), builds the PSP there with the command tail at
// 80h and the inherited handle table, and calls `main` synchronously with the child as the
// current process; the parent's EXEC call returns when main has returned.
//
// Native code cannot "not return" from INT 21h 4Ch, 31h, 00h or INT 20h/27h. The rule:
//  - such a call marks the process ended (with its code and kind) and returns to the program;
//    the program should then return from main at once. Calls it still makes run normally.
//  - when main returns without one of them, that is an exit with main's value as the code.
//  - the clean-up happens after main returns: INT 22h/23h/24h are restored from the PSP; on
//    exit the handles are closed and every block the PSP owns is freed; on 31h the PSP's block
//    shrinks to DX paragraphs (at least 6) and everything else stays: vectors, other blocks,
//    open handles and the native resident state.
// A Ctrl-C abort (INT 23h answering with carry) and an INT 24h Abort end the process the same
// way; the DOS call that saw them returns at once.
//
// Layout: the PSP is the first 100h bytes of the block, the image follows at PSP+10h and
// spans image_paragraphs; the rest of the block up to PSP+02h is the program's to use. The
// first KB of the image (the whole image if smaller) is the ThunkArea for its handlers.
//
// Native resident state: KeepAlive ties objects to the PSP's block. They live until that
// block is freed (49h, or the exit clean-up), and are destroyed only when the foreground
// program that freed it ends, so a handler that frees its own block may go on running.
// The Process object itself is kept with the block when the program goes resident, so
// resident handlers may hold on to it. Handlers should capture state by pointer: a thunk that
// owns a shared_ptr keeps it for ever.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/machine.h"

namespace platform::dos {

class Dos;
class Kernel;
class Process;

struct ProgramInfo {
  std::string name;               // DOS file name, "QSERVE.EXE"
  uint16_t image_paragraphs = 0;  // the load image behind the PSP
  std::function<uint16_t(Process&)> main;
  // Paragraphs wanted behind the image, as an EXE header's maximum allocation: FFFFh takes
  // the largest free block, 0 a block of just the PSP and the image.
  uint16_t max_paragraphs = 0xFFFF;
};

// An overlay's entry (4B03h): the symbol TelverineOverlayEntry of a shared object, or an
// entry registered under the overlay's file name. It is placed as a thunk at load-segment:0
// and reached by FarCall.
using OverlayEntry = void (*)(Machine&, Regs&);
constexpr const char* kOverlaySymbol = "TelverineOverlayEntry";

class Process {
 public:
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  Machine& machine() const { return m_; }
  Dos& dos() const { return dos_; }
  uint16_t psp() const { return psp_; }
  uint16_t image_segment() const { return static_cast<uint16_t>(psp_ + 0x10); }
  ThunkArea& thunks() { return thunks_; }
  // The DOS path it was started from ("C:\FAX\QSERVE.EXE").
  const std::string& path() const { return path_; }
  void KeepAlive(std::shared_ptr<void> state);
  // After 4Ch, 31h, INT 20h, a Ctrl-C or critical-error abort.
  bool ended() const { return ended_; }

 private:
  friend class Kernel;
  Process(Machine& m, Dos& dos, Kernel& k, uint16_t psp, uint16_t image_paragraphs,
          std::string path);

  Machine& m_;
  Dos& dos_;
  Kernel& k_;
  uint16_t psp_;
  ThunkArea thunks_;
  std::string path_;
  bool ended_ = false;
};

}  // namespace platform::dos
