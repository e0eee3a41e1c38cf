// The measuring loop of FAX's benchmarks on the simulated PC: runs one command per iteration
// and reports the host time per run against the virtual time the user waits, which the
// program run sets in `waited`.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "platform/pc/pc.h"

namespace telverine_test {

inline void RunAndReportWait(benchmark::State& state, platform::Pc& pc, const std::string& command,
                             const platform::VirtualTime& waited) {
  double host_seconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    pc.Run(command);
    host_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  double per_run = host_seconds / static_cast<double>(state.iterations());
  state.counters["user_wait_ms"] = static_cast<double>(waited) / 1e6;
  state.counters["virtual_per_host"] = per_run > 0 ? static_cast<double>(waited) / 1e9 / per_run : 0;
}

}  // namespace telverine_test
