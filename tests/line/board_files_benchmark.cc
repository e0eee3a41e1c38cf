// 300000 bytes in block-transfer mode between two boards at 9600 bit/s, driven through the
// drivers as QSERVE drives them, on a clean line and with about 1 % of the frames damaged:
// payload bytes per virtual second, and how much faster than real time the machine runs it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

#include "firmware/kernel/fax_call_testing.h"

namespace {

namespace fk = firmware::kernel;
using platform::kMillisecond;
using platform::kSecond;

constexpr size_t kBytes = 300000;

void Transfer300000At9600(benchmark::State& state) {
  // Octet errors per million: 10 damages about one 1 KB frame in a hundred.
  const uint32_t errors = static_cast<uint32_t>(state.range(0));
  std::mt19937 g(5);
  fk::Transfer file{"BENCH.DAT", std::vector<uint8_t>(kBytes)};
  for (uint8_t& b : file.bytes) b = static_cast<uint8_t>(g());
  double virtual_s = 0, real_s = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    platform::Scheduler sched;
    platform::line::Exchange exchange;
    fk::KernelRig a{sched, exchange, "5551001", "a"}, b{sched, exchange, "5551002", "b"};
    b.board.line()->faults().octet_errors_per_million = errors;
    b.board.line()->faults().errors_from = 20 * kSecond;
    fk::CallOutcome sent, received;
    std::vector<fk::Transfer> got;
    bool b_done = false;
    platform::VirtualTime took = 0;
    a.Start([&] {
      a.Event();
      a.Command(0x1C, {0x0F});
      fk::HostWriteTransfers(a, {file});
      platform::VirtualTime from = a.pc.Now();
      sent = fk::HostOriginate(a, "5551002", 1800 * kSecond);
      took = a.pc.Now() - from;
      while (!b_done) a.Idle(100 * kMillisecond);
    });
    b.Start([&] {
      b.Event();
      b.Command(0x14, {1});
      received = fk::HostAwaitCall(b, 1800 * kSecond);
      got = fk::HostReadTransfers(b);
      b_done = true;
    });
    sched.Run();
    if (sent.result != 0 || received.result != 0 || got.size() != 1 || !(got[0] == file))
      state.SkipWithError("the transfer failed");
    real_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    virtual_s += double(took) / double(kSecond);
  }
  const double call_s = virtual_s / double(state.iterations());
  state.counters["call_s"] = call_s;
  state.counters["payload_bytes_per_s"] = call_s > 0 ? kBytes / call_s : 0;
  state.counters["x_real_time"] = real_s > 0 ? virtual_s / real_s : 0;
}
BENCHMARK(Transfer300000At9600)->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
