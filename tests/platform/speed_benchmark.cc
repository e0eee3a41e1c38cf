// How fast the simulated machine runs: virtual seconds per wall second of two boards idle on
// hook, of the two-board dial, answer and V.29 exchange, and of a 50-page raster PCL job
// through PRTCONV /H with the board idle in CONFIG.SYS against the same job without it; and
// the host cost of one hand-over between two contexts. The rates are per second of this
// (single-threaded) process's processor time, which a busy host disturbs less than the wall
// clock; the job's board_cost is given both ways.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "convert/prtconv.h"
#include "firmware/kernel/kernel_image.h"
#include "platform/board/board.h"
#include "platform/board/test_firmware.h"
#include "platform/pc/board_setup.h"
#include "platform/pc/pc.h"
#include "platform/line/line.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The run's own processor time: on a busy host it is steadier than the wall clock.
double ThreadSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

board::BoardConfig Named(const char* n) {
  board::BoardConfig c;
  c.name = n;
  return c;
}

void HandOver(benchmark::State& state) {
  uint64_t switches = 0;
  for (auto _ : state) {
    Scheduler s;
    Context& a = s.Add("a");
    Context& b = s.Add("b");
    a.SetBody([&a] {
      for (int i = 0; i < 100000; ++i) a.Spend(Scheduler::kSlice);
    });
    b.SetBody([&b] {
      for (;;) b.Spend(Scheduler::kSlice);
    });
    s.Run();
    switches += s.switches();
  }
  state.counters["handover"] = benchmark::Counter(double(switches), benchmark::Counter::kIsRate |
                                                                       benchmark::Counter::kInvert);
}
BENCHMARK(HandOver)->Unit(benchmark::kMillisecond);

// Virtual seconds per wall second, as a counter.
void VirtualRate(benchmark::State& state, double virtual_s) {
  state.counters["virtual_x"] =
      benchmark::Counter(virtual_s * double(state.iterations()), benchmark::Counter::kIsRate);
}

void TwoIdleBoards(benchmark::State& state) {
  constexpr VirtualTime kFor = 60 * kSecond;
  uint64_t ticks = 0;
  for (auto _ : state) {
    Scheduler s;
    Context& clock = s.Add("clock");
    line::Exchange ex;
    board::Board a(s, Named("a")), b(s, Named("b"));
    a.ConnectLine(&ex.AddLine("5551001"));
    b.ConnectLine(&ex.AddLine("5551002"));
    a.Load([](board::Board& bd) { firmware::kernel::DownloadEntry(bd); });
    b.Load([](board::Board& bd) { firmware::kernel::DownloadEntry(bd); });
    clock.SetBody([&clock] { clock.WaitUntil(kFor); });
    s.Run();
    ticks = std::min(a.monitor().ticks(), b.monitor().ticks());
  }
  if (ticks < kFor / (10 * kMillisecond) - 1) state.SkipWithError("a kernel did not tick");
  VirtualRate(state, double(kFor) / kSecond);
}
BENCHMARK(TwoIdleBoards)->Unit(benchmark::kMillisecond);

void DialAnswerV29(benchmark::State& state) {
  constexpr VirtualTime kFor = 16 * kSecond;
  size_t received = 0;
  for (auto _ : state) {
    Scheduler s;
    Context& clock = s.Add("clock");
    line::Exchange ex;
    board::Board a(s, Named("a")), b(s, Named("b"));
    board::V29Callee callee;
    a.ConnectLine(&ex.AddLine("5551001"));
    b.ConnectLine(&ex.AddLine("5551002"));
    a.Load([](board::Board& bd) { board::CallAndSendV29(bd.cpu(), "5551002"); });
    b.Load([&callee](board::Board& bd) { callee.Run(bd.cpu()); });
    clock.SetBody([&clock] { clock.WaitUntil(kFor); });
    s.Run();
    received = callee.rx.size();
  }
  if (received < 2000) state.SkipWithError("the V.29 data did not come through");
  VirtualRate(state, double(kFor) / kSecond);
}
BENCHMARK(DialAnswerV29)->Unit(benchmark::kMillisecond);

// A raster PCL job as a 300-dpi LaserJet driver sends it: each page a band of text-like rows
// (uncompressed transfers) and blank rows between them.
std::string RasterJob(int pages) {
  constexpr int kRows = 3200, kBytes = 300;
  std::string row(kBytes, '\0');
  for (int i = 0; i < kBytes; ++i) row[i] = static_cast<char>((i * 37) & 0x5A);
  std::string job = "\x1B" "E";
  for (int p = 0; p < pages; ++p) {
    job += "\x1B*t300R\x1B*p150x150Y\x1B*r1A";
    for (int y = 0; y < kRows; ++y) {
      if (y % 50 < 30) job += "\x1B*b" + std::to_string(kBytes) + "W" + row;
      else job += "\x1B*b0W";
    }
    job += "\x1B*rB\f";
  }
  return job + "\x1B" "E";
}

struct JobRun {
  double wall_s = 0, cpu_s = 0, virtual_s = 0, switches = 0;
};

// PRTCONV /H on a fresh installation; `with_board`: CONFIG.SYS puts the board in the PC.
JobRun ConvertJob(const fs::path& root, const std::string& job, bool with_board) {
  fs::remove_all(root);
  fs::create_directories(root / "C");
  std::ofstream(root / "C" / "JOB.PCL", std::ios::binary) << job;
  std::ofstream(root / "C" / "CONFIG.SYS", std::ios::binary)
      << (with_board ? "DEVICE=C:\\FAX\\TELVERIN.SYS\r\n" : "");
  PcConfig config;
  config.root = root;
  config.run_autoexec = false;
  Pc pc(config);
  pc.RegisterProgram(convert::PrtconvProgram());
  pc.InstallProgramFiles("C:\\FAX", TELVERINE_FAX_FILES, {"TELVERIN.SYS", firmware::kernel::kDownloadImage});
  BoardSetup board({});
  board.SetFirmware(firmware::kernel::kDownloadImage,
                    [](board::Board& b) { firmware::kernel::DownloadEntry(b); });
  board.Register(pc);
  auto start = Clock::now();
  double cpu_start = ThreadSeconds();
  int rc = pc.Run("PRTCONV /H JOB.PCL");
  JobRun r;
  r.wall_s = Seconds(Clock::now() - start);
  r.cpu_s = ThreadSeconds() - cpu_start;
  r.virtual_s = double(pc.machine().Now()) / kSecond;
  r.switches = double(pc.scheduler().switches());
  if (rc != 0 || !fs::exists(root / "C" / "JOB.DCX") || with_board != (board.board() != nullptr))
    r.wall_s = -1;
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Paired runs in alternating order; the cost of the board is the median of the pairs' ratios.
void RasterJobWithAndWithoutBoard(benchmark::State& state) {
  std::string job = RasterJob(50);
  fs::path root = fs::temp_directory_path() / ("telverine-speed-" + std::to_string(::getpid()));
  std::vector<double> wall, cpu, with_x, without_x;
  double job_virtual_s = 0, handovers = 0;
  bool board_first = true;
  for (auto _ : state) {
    JobRun w, o;
    if (board_first) {
      w = ConvertJob(root, job, true);
      o = ConvertJob(root, job, false);
    } else {
      o = ConvertJob(root, job, false);
      w = ConvertJob(root, job, true);
    }
    board_first = !board_first;
    if (w.wall_s < 0 || o.wall_s < 0) {
      state.SkipWithError("the job failed");
      break;
    }
    wall.push_back(w.wall_s / o.wall_s);
    cpu.push_back(w.cpu_s / o.cpu_s);
    with_x.push_back(w.virtual_s / w.cpu_s);
    without_x.push_back(o.virtual_s / o.cpu_s);
    job_virtual_s = w.virtual_s;
    handovers = w.switches;
  }
  fs::remove_all(root);
  if (cpu.empty()) return;
  state.counters["board_cost"] = Median(wall);
  state.counters["board_cost_cpu"] = Median(cpu);
  state.counters["with_board_x"] = Median(with_x);
  state.counters["without_board_x"] = Median(without_x);
  state.counters["job_virtual_s"] = job_virtual_s;
  state.counters["handovers"] = handovers;
}
BENCHMARK(RasterJobWithAndWithoutBoard)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

}  // namespace
}  // namespace platform
