// One board of a call between two processes joined by the exchange socket: "call" dials
// 5551002 from 5551001 and sends a counting sequence at V.29 9600; "answer" is 5551002, answers
// the first ring with an answer tone and listens at V.29 9600. The test script runs both.
// Usage: board_link_peer SOCKET call|answer
// The answerer prints "received N in order, R in the second second" and exits 0 when it took
// at least 3000 bytes in order at 1200 bytes per virtual second; the caller exits 0 when its
// call was connected.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/board/test_firmware.h"
#include "platform/line/link.h"

namespace {

using namespace platform;
using namespace platform::board;

constexpr VirtualTime ms = kMillisecond;
constexpr size_t kWant = 3000;

struct Received {
  uint8_t value;
  VirtualTime at;
};

void Answer(BoardMachine& cpu, std::vector<Received>& rx) {
  BoardThunkArea area{kTestThunks, 0x80, 0};
  bool rang = false;
  cpu.SetVector(kVecInt3, cpu.AllocThunk(area, [&cpu, &rang](Regs&) {
    rang = true;
    cpu.Out16(kRegEoi, 0x8000);
  }, "answer ring"));
  cpu.SetVector(kVecInt1, cpu.AllocThunk(area, [&cpu, &rx](Regs&) {
    while (cpu.In8(PumpPort(kPrIrq)) & kIrqRx) rx.push_back({cpu.In8(PumpPort(kPrRxData)), cpu.Now()});
    cpu.Out16(kRegEoi, 0x8000);
  }, "answer pump"));
  cpu.Out16(kRegInt3Ctl, 4);  // unmask the ring interrupt
  cpu.Sti();
  while (!rang) WaitFor(cpu, 10 * ms);
  cpu.Out8(kRelayLatch, 0x80 | kOutLineRelay);
  PumpTone(cpu, 2100, 0, 500 * ms);
  cpu.Out8(PumpPort(kPrMode), 0x04);  // V.29 9600
  cpu.Out8(PumpPort(kPrIrq), kIrqRxEnable);
  cpu.Out8(PumpPort(kPrControl), kCtlRun);
  for (;;) WaitFor(cpu, kSecond);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[2], "call") && std::strcmp(argv[2], "answer"))) {
    std::fprintf(stderr, "usage: board_link_peer SOCKET call|answer\n");
    return 2;
  }
  bool caller = std::strcmp(argv[2], "call") == 0;
  constexpr VirtualTime kLimit = 60 * kSecond;
  Scheduler sched;
  Context& clock = sched.Add("clock");
  line::Exchange ex;
  BoardConfig cfg;
  cfg.name = argv[2];
  Board b(sched, cfg);
  line::Line& l = ex.AddLine(caller ? "5551001" : "5551002");
  b.ConnectLine(&l);
  std::string error;
  auto link = line::Link::Join(ex, sched, argv[1], &error);
  if (!link) {
    std::fprintf(stderr, "%s: %s\n", argv[2], error.c_str());
    return 1;
  }
  std::vector<Received> rx;
  bool connected = false;
  if (caller) {
    // The callee's number must be in the plan before the caller dials.
    if (!link->AwaitNumber("5551002", 20000)) {
      std::fprintf(stderr, "call: 5551002 never joined\n");
      return 1;
    }
    b.Load([](Board& bd) { CallAndSendV29(bd.cpu(), "5551002"); });
  } else {
    b.Load([&rx](Board& bd) { Answer(bd.cpu(), rx); });
  }
  clock.SetBody([&] {
    while (clock.Now() < kLimit) {
      clock.WaitUntil(clock.Now() + 10 * ms);
      if (l.state() == line::LineState::kConnected) connected = true;
      if (caller ? connected && l.state() != line::LineState::kConnected : rx.size() >= kWant) break;
    }
  });
  sched.Run();
  if (caller) {
    std::printf("call: %s\n", connected ? "connected" : "not connected");
    return connected ? 0 : 1;
  }
  size_t in_order = rx.empty() ? 0 : 1;
  while (in_order < rx.size() && uint8_t(rx[in_order - 1].value + 1) == rx[in_order].value) ++in_order;
  size_t second = 0;
  if (!rx.empty())
    for (const Received& r : rx)
      if (r.at >= rx[0].at + kSecond && r.at < rx[0].at + 2 * kSecond) ++second;
  std::printf("received %zu in order of %zu, %zu in the second second\n", in_order, rx.size(), second);
  bool ok = rx.size() >= kWant && in_order == rx.size() && rx[0].value == 0 && second >= 1199 &&
            second <= 1201;
  return ok ? 0 : 1;
}
