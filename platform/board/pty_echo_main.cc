// A board with the echoing test firmware behind a pty, paced to the wall clock: the pty
// bridge's black-box test drives it with pyserial. Usage: board_pty_echo LINK [SECONDS]
// Ends when a program has opened and closed the port again, or after SECONDS (default 30).
#include "platform/board/pty_board_run.h"
#include "platform/board/test_firmware.h"

int main(int argc, char** argv) {
  using namespace platform::board;
  TestFirmware fw;
  return RunBoardBehindPty(argc, argv, "board_pty_echo LINK [SECONDS]", [&fw](Board& b) {
    b.Load([&fw](Board& bd) { fw.Run(bd); });
  });
}
