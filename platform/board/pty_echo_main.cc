// A board with the echoing test firmware behind a pty, paced to the wall clock: the pty
// bridge's black-box test drives it with pyserial. Usage: board_pty_echo LINK [SECONDS]
// Ends when a program has opened and closed the port again, or after SECONDS (default 30).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/board/pty_bridge.h"
#include "platform/board/test_firmware.h"

int main(int argc, char** argv) {
  using namespace platform;
  if (argc < 2) {
    std::fprintf(stderr, "usage: board_pty_echo LINK [SECONDS]\n");
    return 2;
  }
  VirtualTime limit = (argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 30) * kSecond;
  Scheduler sched;
  Context& clock = sched.Add("clock");
  board::Board b(sched, board::BoardConfig{});
  board::TestFirmware fw;
  b.Load([&fw](board::Board& bd) { fw.Run(bd); });
  std::string error;
  auto bridge = board::PtyBridge::Open(b, argv[1], &error);
  if (!bridge) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", bridge->slave_name().c_str());
  std::fflush(stdout);
  clock.SetBody([&] {
    while (clock.Now() < limit && !bridge->session_ended()) clock.WaitUntil(clock.Now() + 10 * kMillisecond);
  });
  sched.SetPaced(true);
  sched.Run();
  return bridge->session_ended() ? 0 : 3;
}
