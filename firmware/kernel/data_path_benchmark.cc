// Two boards in a normal-mode call (V.22bis 2400 soft-async and V.21 300 pump-async), both
// hosts at 115200 with RTS/CTS sending all the time, unpaced: how many seconds of virtual
// time the whole simulation (two boards, the line, both serial ports) runs per wall second.
#include <benchmark/benchmark.h>

#include <chrono>

#include "firmware/kernel/data_path_testing.h"

namespace firmware::kernel {
namespace {

using platform::kSecond;

void NormalModeTwoBoards(benchmark::State& state) {
  const uint8_t code = static_cast<uint8_t>(state.range(0)), rate = static_cast<uint8_t>(state.range(1));
  const platform::VirtualTime span = 20 * kSecond;
  double virtual_s = 0, wall_s = 0;
  size_t delivered = 0;
  for (auto _ : state) {
    DataRig rig;
    rig.Start();
    for (DataBoard* d : {&rig.a, &rig.b}) {
      d->modem.step = NormalPump;
      d->host.flow = TestHost::Flow::kCts;
      d->host.to_send = Counting(span / kSecond * 400);
    }
    auto start = std::chrono::steady_clock::now();
    rig.Run([&] {
      for (DataBoard* d : {&rig.a, &rig.b})
        rig.OnBoard(*d, [&](Kernel& k) {
          DteDataMode(k, 3);
          NormalConnect(k, code, rate);
        });
      rig.Idle(span);
    });
    wall_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    virtual_s += static_cast<double>(span) / kSecond;
    delivered += rig.a.host.received.size() + rig.b.host.received.size();
  }
  state.counters["virtual_s_per_wall_s"] = virtual_s / wall_s;
  state.counters["bytes_delivered"] = benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kAvgIterations);
}
BENCHMARK(NormalModeTwoBoards)->Args({0x84, 5})->Args({0xA0, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace firmware::kernel
