// One HOTSEND pop-up round trip per swap medium (disk, EMS, XMS) over a foreground program:
// the request, the idle point, the swap in, the application, the swap out. Reported in host
// time per pop-up, with the virtual time the "swapping" message stands for each way.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/pc/pc.h"
#include "popup/hotsend.h"
#include "records/fax_config.h"

namespace popup {
namespace {

namespace fs = std::filesystem;
using platform::VirtualTime;

void PopupRoundTrip(benchmark::State& state) {
  int medium = static_cast<int>(state.range(0));
  fs::path root = fs::temp_directory_path() /
                  ("telverine-popup-bench-" + std::to_string(getpid()) + "-" + std::to_string(medium));
  fs::remove_all(root);
  fs::create_directories(root / "C" / "FAX");
  records::FaxConfig cfg = records::DefaultFaxConfig();
  cfg.VersionText.Assign("1.41");
  auto bytes = records::SerializeRecord(cfg);
  std::ofstream(root / "C" / "FAX" / "FAX.CFG", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  std::ofstream(root / "C" / "FAX" / "HOTSEND.EXE") << "MZ";
  std::ofstream(root / "C" / "FG.EXE") << "MZ";
  platform::PcConfig pc_cfg;
  pc_cfg.root = root;
  pc_cfg.ems.installed = medium == kMediumEms;
  pc_cfg.xms.installed = medium == kMediumXms;
  {
    platform::Pc pc(pc_cfg);
    VirtualTime entered = 0, left = 0, swap_in = 0, swap_out = 0;
    int64_t calls = 0;
    Application app;
    app.main = [&](AppContext& c, int16_t, FarPtr, uint16_t, FarPtr) -> uint16_t {
      ++calls;
      entered = c.m.Now();
      left = c.m.Now();
      return 0;
    };
    pc.RegisterProgram(HotsendProgram(app));
    pc.RegisterProgram({"FG.EXE", 0x40, [&](platform::dos::Process& p) -> uint16_t {
      Machine& m = p.machine();
      for (auto _ : state) {
        Regs req;
        req.ax = 0x5453;
        req.bx = 0x22;  // a pop-up asked for by a program
        m.Int(0x2F, req);
        VirtualTime t0 = m.Now();
        Regs idle;
        m.Int(0x28, idle);
        swap_in += entered - t0;
        swap_out += m.Now() - left;
      }
      return 0;
    }});
    if (pc.Run("C:\\FAX\\HOTSEND /LPT1 /F") != 0) state.SkipWithError("HOTSEND did not install");
    else pc.Run("C:\\FG");
    if (!pc.machine().faults().empty()) state.SkipWithError(pc.machine().faults().front().what.c_str());
    if (calls != int64_t(state.iterations())) state.SkipWithError("a request brought no pop-up");
    double n = double(state.iterations());
    state.counters["swap_in_virtual_ms"] = double(swap_in) / double(platform::kMillisecond) / n;
    state.counters["swap_out_virtual_ms"] = double(swap_out) / double(platform::kMillisecond) / n;
  }
  fs::remove_all(root);
}

BENCHMARK(PopupRoundTrip)
    ->ArgName("medium")
    ->Arg(kMediumDisk)
    ->Arg(kMediumEms)
    ->Arg(kMediumXms)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace popup
