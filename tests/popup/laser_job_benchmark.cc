// A captured LaserJet page (a word processor's letter, tests/laser/testdata/letter.pcl) from
// the close of the printer port to the task QSERVE holds: HOTSEND's job end, the pop-up, the
// LZR conversion in the 256 KB arena and the submission, with the form filled at the job's
// open. Beside it, in the same run, PRTCONV /H converting the same job on the same PC. Host
// time per page; the virtual time from the close to the submission as a counter.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "convert/prtconv.h"
#include "manager/install.h"
#include "overlays/laser/lzr.h"
#include "platform/console/headless.h"
#include "platform/pc/pc.h"
#include "popup/app.h"
#include "popup/hotsend.h"
#include "records/fax_config.h"
#include "records/manager_config.h"

namespace popup {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using platform::VirtualTime;

// The board driver's device, answering nothing (the stub board does the board's part).
class NoDriver : public platform::dos::CharDevice {
 public:
  std::string name() const override { return "$TELVDRV"; }
};

std::string HostFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// C:\FAX with QSERVE, HOTSEND, PRTCONV, the LZR overlay and its fonts; the job in C:\JOB.PCL.
struct LaserPc {
  fs::path root;
  std::unique_ptr<platform::Pc> pc;
  std::unique_ptr<platform::console::HeadlessConsole> con;
  std::string job;

  explicit LaserPc(const std::string& tag) {
    root = fs::temp_directory_path() / ("telverine-laser-bench-" + tag + "-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::path fax = root / "C" / "FAX";
    fs::create_directories(fax / "QUEUE");
    records::FaxConfig cfg = records::DefaultFaxConfig();
    cfg.VersionText.Assign("1.41");
    cfg.Emulation = 0x12;
    cfg.SenderName.Assign("Office");
    auto fb = records::SerializeRecord(cfg);
    Put(fax / "FAX.CFG", std::string(fb.begin(), fb.end()));
    auto mb = records::SerializeRecord(records::DefaultManagerConfig());
    Put(fax / "QSERVE.CFG", std::string(mb.begin(), mb.end()));
    Put(fax / "QSERVE.ERR", HostFile(QSERVE_ERR_FILE));
    for (const char* exe : {"QSERVE.EXE", "HOTSEND.EXE", "PRTCONV.EXE"}) Put(fax / exe, "MZ");
    Put(fax / "LZR.OVL", HostFile(LZR_OVL));
    for (const auto& e : fs::directory_iterator(LZR_FONTS_DIR)) {
      std::string name = e.path().filename().string();
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      Put(fax / "LZRFONTS" / name, HostFile(e.path()));
    }
    job = HostFile(LETTER_PCL);
    Put(root / "C" / "JOB.PCL", job);
    Put(root / "C" / "FG.EXE", "MZ");
    platform::PcConfig c;
    c.root = root;
    pc = std::make_unique<platform::Pc>(c);
    pc->fs().AddDevice(std::make_shared<NoDriver>());
    pc->RegisterProgram(manager::QserveProgram(nullptr, nullptr));
    pc->RegisterProgram(HotsendProgram());
    pc->RegisterProgram(convert::PrtconvProgram());
    pc->dos().RegisterOverlay("lzr.ovl", &lzr::LzrConvert);
    con = std::make_unique<platform::console::HeadlessConsole>(pc->machine(), pc->bios());
  }
  ~LaserPc() {
    con.reset();
    pc.reset();
    fs::remove_all(root);
  }
  bool Shows(const std::string& text) const {
    platform::console::Screen s = con->screen();
    for (int r = 0; r < s.rows; ++r)
      if (s.RowText(r).find(text) != std::string::npos) return true;
    return false;
  }
};

// One DOS call from the foreground program; false when it failed.
bool Dos(platform::Machine& m, platform::Regs& r) {
  m.Int(0x21, r);
  return !r.cf();
}

void CapturedLaserJetPageToTask(benchmark::State& state) {
  LaserPc t("capture");
  platform::Machine& m = t.pc->machine();
  bool submitted = false, form_done = false, typed = false;
  Clock::time_point done_at;
  VirtualTime done_virtual = 0;
  // The form at each job's open, and the box that says the fax was submitted.
  std::function<void()> watch = [&] {
    t.con->WhenIdle([&] {
      // The boxes first: the form stays under them.
      if (t.Shows("HOTSEND will now capture your print")) {
        form_done = true;
        t.con->Press("Enter");
      } else if (t.Shows("Your faxmodem now has your fax")) {
        if (!submitted) done_at = Clock::now(), done_virtual = m.Now();
        submitted = true;
        t.con->Press("Enter");
      } else if (t.Shows("Capturing data on LPT1") && !typed) {
        typed = true;
        t.con->Type("Smith\t555 1234");
        t.con->Press("F10");
      }
      watch();
    });
  };
  watch();
  double virtual_ms = 0;
  t.pc->RegisterProgram({"FG.EXE", 0x100, [&](platform::dos::Process& p) -> uint16_t {
    const uint16_t seg = p.image_segment();
    auto idle = [&] {
      m.Yield(10 * platform::kMillisecond);
      platform::Regs k;
      k.ax = 0x0100;
      m.Int(0x16, k);
    };
    for (auto _ : state) {
      submitted = form_done = typed = false;
      m.mem().WriteString(platform::FarPtr{seg, 0x200}, "LPT1", true);
      platform::Regs o;
      o.ax = 0x3D01;
      o.ds = seg;
      o.dx = 0x200;
      if (!Dos(m, o)) return 1;
      const uint16_t handle = o.ax;
      while (!form_done) idle();
      for (size_t at = 0; at < t.job.size(); at += 0x400) {
        std::string part = t.job.substr(at, 0x400);
        m.mem().Write(platform::FarPtr{seg, 0x400},
                      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(part.data()), part.size()));
        platform::Regs w;
        w.ax = 0x4000;
        w.bx = handle;
        w.cx = static_cast<uint16_t>(part.size());
        w.ds = seg;
        w.dx = 0x400;
        if (!Dos(m, w)) return 1;
      }
      // The job may end, and its pop-up run, inside the close itself.
      const Clock::time_point closed = Clock::now();
      const VirtualTime closed_virtual = m.Now();
      platform::Regs c;
      c.ax = 0x3E00;
      c.bx = handle;
      Dos(m, c);
      while (!submitted) idle();
      state.SetIterationTime(std::chrono::duration<double>(done_at - closed).count());
      virtual_ms += double(done_virtual - closed_virtual) / double(platform::kMillisecond);
      while (t.Shows("Your faxmodem now has your fax")) idle();
    }
    return 0;
  }});
  if (t.pc->Run("C:\\FAX\\QSERVE") != 0 || t.pc->Run("C:\\FAX\\HOTSEND /LPT1") != 0) {
    state.SkipWithError("QSERVE or HOTSEND did not install");
    return;
  }
  if (t.pc->Run("C:\\FG") != 0) state.SkipWithError("the job could not be printed");
  if (!m.faults().empty()) state.SkipWithError(m.faults().front().what.c_str());
  int64_t tasks = 0;
  for (const auto& e : fs::directory_iterator(t.root / "C" / "FAX" / "QUEUE"))
    tasks += e.path().extension() == ".TSK" || e.path().extension() == ".CVT";
  if (tasks != state.iterations()) state.SkipWithError("a job was not queued");
  state.counters["close_to_task_virtual_ms"] = virtual_ms / double(state.iterations());
}

void PrtconvLaserJetPage(benchmark::State& state) {
  LaserPc t("prtconv");
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    if (t.pc->Run("C:\\FAX\\PRTCONV C:\\JOB.PCL /H") != 0) state.SkipWithError("PRTCONV failed");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  if (HostFile(t.root / "C" / "JOB.DCX").substr(0, 4) != "\xB1\x68\xDE\x3A") state.SkipWithError("no DCX");
  if (!t.pc->machine().faults().empty()) state.SkipWithError(t.pc->machine().faults().front().what.c_str());
}

// Each job also costs the form at its open and the idle time-out at its end, which the
// manual time leaves out: a fixed count keeps the run short.
BENCHMARK(CapturedLaserJetPageToTask)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(PrtconvLaserJetPage)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace popup
