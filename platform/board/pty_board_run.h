// The frame of the pty black-box test programs: a board with a given firmware behind a pty,
// paced to the wall clock, until a program has opened and closed the port or a time limit.
// Usage of such a program: NAME LINK [SECONDS] (default 30 s); prints the slave's name.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/board/pty_bridge.h"

namespace platform::board {

// `load` puts the firmware on the board; `linger` is how long the run goes on after the
// session ended (so a firmware sees DTR gone). Returns the program's exit code.
inline int RunBoardBehindPty(int argc, char** argv, const char* usage,
                             const std::function<void(Board&)>& load, VirtualTime linger = 0) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s\n", usage);
    return 2;
  }
  VirtualTime limit = (argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 30) * kSecond;
  Scheduler sched;
  Context& clock = sched.Add("clock");
  Board b(sched, BoardConfig{});
  load(b);
  std::string error;
  auto bridge = PtyBridge::Open(b, argv[1], &error);
  if (!bridge) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", bridge->slave_name().c_str());
  std::fflush(stdout);
  clock.SetBody([&] {
    while (clock.Now() < limit && !bridge->session_ended()) clock.WaitUntil(clock.Now() + 10 * kMillisecond);
    if (linger) clock.WaitUntil(clock.Now() + linger);
  });
  sched.SetPaced(true);
  sched.Run();
  return bridge->session_ended() ? 0 : 3;
}

}  // namespace platform::board
