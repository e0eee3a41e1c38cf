// How long End takes in the text viewer over a file of 10,000 lines, read through FAX's DOS
// layer on the simulated PC: the file is counted once (as when the viewer opens it), then
// each iteration jumps to the top and to the end, as Home and End do, and reads the 20 lines
// the screen shows. Reports the host time per End, the virtual time the user waits for it
// (counter user_wait_ms) and the lines read from the file for it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "fax/dos_library.h"
#include "fax/text_viewer.h"
#include "platform/pc/pc.h"

namespace {

namespace fs = std::filesystem;

void BM_TextViewerEnd(benchmark::State& state) {
  fs::path root = fs::temp_directory_path() / ("telverine-viewer-bench-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "C");
  {
    std::ofstream text(root / "C" / "LONG.TXT", std::ios::binary);
    for (int i = 0; i < fax::kViewerMaxLines; ++i)
      text << "Line " << i << " of the long file, with some words after it to fill the row\r\n";
  }
  std::ofstream(root / "C" / "VIEW.EXE") << "MZ";
  platform::PcConfig c;
  c.root = root;
  c.run_autoexec = false;
  platform::Pc pc(c);
  constexpr int kRows = 20;
  pc.RegisterProgram({"VIEW.EXE", 0x200, [&](platform::dos::Process& p) -> uint16_t {
    platform::Machine& m = p.machine();
    fax::DosLibrary dos(m, platform::FarPtr{static_cast<uint16_t>(p.image_segment() + 0x80), 0});
    int h = dos.DosOpen("C:\\LONG.TXT", fax::kOpenRead);
    fax::TextViewer v;
    v.Open({[&](std::span<uint8_t> into) { return dos.DosRead(h, into); },
            [&](uint32_t at) { return dos.DosSeek(h, static_cast<int32_t>(at), 0) >= 0; }},
           80, kRows);
    platform::VirtualTime waited = 0;
    double host = 0;
    for (auto _ : state) {
      for (int r = 0; r < kRows; ++r) benchmark::DoNotOptimize(v.Line(r));  // Home
      auto t0 = std::chrono::steady_clock::now();
      platform::VirtualTime start = m.Now();
      int last = v.line_count() - kRows;
      for (int r = 0; r < kRows; ++r) benchmark::DoNotOptimize(v.Line(last + r));  // End
      waited += m.Now() - start;
      host += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    double n = static_cast<double>(state.iterations());
    state.counters["lines"] = v.line_count();
    state.counters["user_wait_ms"] = static_cast<double>(waited) / 1e6 / n;
    state.counters["host_us"] = host / n * 1e6;
    dos.DosClose(h);
    return 0;
  }});
  pc.Run("C:\\VIEW");
  fs::remove_all(root);
}
BENCHMARK(BM_TextViewerEnd)->Unit(benchmark::kMicrosecond);

}  // namespace

