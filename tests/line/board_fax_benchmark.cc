// A one-page fax call between two boards at 9600 bit/s, driven through the drivers as QSERVE
// drives them: how much faster than real time the whole machine runs it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

#include "firmware/kernel/fax_call_testing.h"
#include "firmware/kernel/t4_test_pages.h"

namespace {

// The thread's processor time: the whole machine runs on this one thread, so a loaded host
// that delays it does not count.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

namespace fk = firmware::kernel;
using platform::kMillisecond;
using platform::kSecond;

void OnePageCallAt9600(benchmark::State& state) {
  const firmware::PageImage page = firmware::testing::TextPage(216, 1100, 4);
  double virtual_s = 0, real_s = 0, cpu_s = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    double cpu_start = CpuSeconds();
    platform::Scheduler sched;
    platform::line::Exchange exchange;
    fk::KernelRig a{sched, exchange, "5551001", "a"}, b{sched, exchange, "5551002", "b"};
    fk::CallOutcome sent, received;
    bool b_done = false;
    platform::VirtualTime took = 0;
    a.Start([&] {
      a.Event();
      fk::HostWritePages(a, {page}, false);
      platform::VirtualTime from = a.pc.Now();
      sent = fk::HostOriginate(a, "5551002", 200 * kSecond);
      took = a.pc.Now() - from;
      while (!b_done) a.Idle(100 * kMillisecond);
    });
    b.Start([&] {
      b.Event();
      b.Command(0x14, {1});
      received = fk::HostAwaitCall(b, 200 * kSecond);
      b_done = true;
    });
    sched.Run();
    if (sent.result != 0 || received.result != 0) state.SkipWithError("the call failed");
    real_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu_s += CpuSeconds() - cpu_start;
    virtual_s += double(took) / double(kSecond);
  }
  state.counters["call_s"] = virtual_s / double(state.iterations());
  state.counters["x_real_time"] = real_s > 0 ? virtual_s / real_s : 0;
  state.counters["x_cpu_time"] = cpu_s > 0 ? virtual_s / cpu_s : 0;
}
BENCHMARK(OnePageCallAt9600)->Unit(benchmark::kMillisecond);

}  // namespace


