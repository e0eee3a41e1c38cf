// Keys from a host file (standard input in `telverine run`): when a program blocks for a key
// and none is queued, the next bytes are read from the file, blocking, and typed on the
// keyboard, a few at a time so that the BIOS buffer never overflows. LF and CR LF are Enter.
// At the end of the file the keyboard types Ctrl-Z and Enter, and again at every later wait,
// so that a line read ends as at the end of a file and a program's own end-of-file handling
// takes over; a wait never spins.
#pragma once

#include <string>

#include "platform/bios/bios.h"

namespace platform::console {

class HostKeyboard {
 public:
  // Keys typed per wait: below the BIOS buffer's 15.
  static constexpr size_t kKeysPerWait = 8;

  HostKeyboard(Bios& bios, int fd);

 private:
  void Block();

  Bios& bios_;
  int fd_;
  std::string unread_;
  bool ended_ = false;
  bool after_cr_ = false;
};

}  // namespace platform::console
