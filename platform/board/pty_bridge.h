// Bridges a board's emulated serial port to a Linux pseudo-terminal, so that a communications
// program (picocom, minicom, pyserial ...) talks to the board as to any modem. The bridge takes
// the PC side's place: bytes from the program go to the board at the character rate of the
// speed the program set, bytes from the board go to the program; DTR is on while a program
// holds the slave open with a speed other than 0. A stable symlink names the slave; the
// modem-status lines a pty cannot show (CTS, DSR, RI, DCD) and DTR are published in the file
// LINK.status as one line "CTS=1 DSR=1 RI=0 DCD=0 DTR=1", which whoever runs the board may
// extend with fields of its own.
// Runs as a periodic event on the board's context. Calls HostInterface and POSIX.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/board/board.h"

namespace platform::board {

constexpr VirtualTime kPtyPoll = 1 * kMillisecond;

class PtyBridge {
 public:
  // Opens the pty and links `link_path` to its slave; null (with `error` set) on failure.
  static std::unique_ptr<PtyBridge> Open(Board& board, const std::string& link_path,
                                         std::string* error);
  ~PtyBridge();
  PtyBridge(const PtyBridge&) = delete;
  PtyBridge& operator=(const PtyBridge&) = delete;

  const std::string& slave_name() const { return slave_; }
  // Fields appended to the status line (" " and "NAME=value ..."), asked for at every poll.
  void SetStatusExtra(std::function<std::string()> extra) { extra_ = std::move(extra); }
  bool dtr() const { return dtr_; }
  // Whether a program has opened and closed the slave again since the bridge started.
  bool session_ended() const { return was_open_ && !open_; }

 private:
  PtyBridge(Board& board, int master, std::string slave, std::string link);
  void Poll(VirtualTime at);
  void PublishStatus();

  Board& board_;
  int master_;
  std::string slave_, link_;
  bool open_ = false, was_open_ = false, dtr_ = false;
  uint16_t divisor_ = 0;
  int pending_ = -1;  // a byte for the program that did not fit yet
  uint32_t credit_ = 0;  // bits the line may still carry toward the board in this poll
  bool stopped_ = false;
  int published_ = -1;  // the status last written (MSR bits and DTR)
  std::function<std::string()> extra_;
  std::string published_extra_;
};

}  // namespace platform::board
