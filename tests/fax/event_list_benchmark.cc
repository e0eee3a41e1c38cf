// How long FAX's Received list of 999 events takes beside the real QSERVE on the simulated PC:
// the build (queue status, the handle list, the first window of control files read through
// the manager) and End (the window that ends with the 999th). Each reports the host time per
// run, the virtual time the user waits (counter user_wait_ms) and how many times faster than
// that wait the host does it (counter virtual_per_host).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "fax/event_screens.h"
#include "fax/ui/input.h"
#include "manager/install.h"
#include "manager/queue_store.h"
#include "platform/pc/pc.h"
#include "records/field.h"
#include "records/manager_config.h"
#include "records/task_control.h"
#include "tests/fax/pc_benchmark.h"
#include "tests/support/scoped_folder.h"

namespace {

namespace fs = std::filesystem;
namespace tcf = records::tcf;

// QSERVE opens the board's device at install; nothing answers it here.
class SilentDriver : public platform::dos::CharDevice {
 public:
  std::string name() const override { return "$TELVDRV"; }
};

void WriteFile(const fs::path& p, const std::vector<uint8_t>& b) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// 999 unread faxes planted in the queue folder before QSERVE installs.
void PlantReceived(const fs::path& queue, int events) {
  for (int i = 1; i <= events; ++i) {
    std::vector<uint8_t> b(tcf::kHeaderSize + tcf::kRecordSize, 0);
    b[tcf::kEventType] = 1;
    records::PutU16(b, tcf::kFileCount, 1);
    records::PutU16(b, tcf::kRecordOffset, tcf::kHeaderSize);
    records::PutU16(b, tcf::kTime, static_cast<uint16_t>(((i / 60 % 24) << 11) | ((i % 60) << 5)));
    records::PutU16(b, tcf::kDate, static_cast<uint16_t>((15 << 9) | (3 << 5) | (1 + i / 1440)));
    records::PutU32(b, tcf::kTotalPages, 2);
    records::PutText(b, tcf::kSenderName, tcf::kNameWidth, "Station " + std::to_string(i));
    std::string h = manager::HexDigits4(static_cast<uint16_t>(i));
    records::PutText(b, tcf::kHeaderSize + tcf::kPath, tcf::kPathWidth, "C:\\FAX\\QUEUE\\" + h + "0001.RCV");
    WriteFile(queue / (h + "0000.RCV"), b);
  }
}

enum class Step { kBuild, kEnd };

void MeasureReceivedList(benchmark::State& state, Step step) {
  telverine_test::ScopedFolder folder(telverine_test::ProcessTempPath("lists-bench"));
  const fs::path& root = folder.path;
  fs::path c = root / "C";
  auto cfg = records::SerializeRecord(records::DefaultManagerConfig());
  WriteFile(c / "FAX" / "QSERVE.CFG", std::vector<uint8_t>(cfg.begin(), cfg.end()));
  WriteFile(c / "FAX" / "QSERVE.EXE", {'M', 'Z'});
  fs::create_directories(c / "FAX");
  fs::copy_file(QSERVE_ERR_FILE, c / "FAX" / "QSERVE.ERR");
  WriteFile(c / "LIST.EXE", {'M', 'Z'});
  PlantReceived(c / "FAX" / "QUEUE", 999);
  platform::PcConfig config;
  config.root = root;
  config.run_autoexec = false;
  platform::Pc pc(config);
  pc.fs().AddDevice(std::make_shared<SilentDriver>());
  pc.RegisterProgram(manager::QserveProgram([](manager::Qserve&) {}, nullptr));
  if (pc.Run("C:\\FAX\\QSERVE") != manager::kExitInstalled) {
    state.SkipWithError("QSERVE did not install");
    return;
  }
  int shown = 0, last = 0;
  platform::VirtualTime waited = 0;
  pc.RegisterProgram({"LIST.EXE", 0x400, [&](platform::dos::Process& p) -> uint16_t {
    platform::Machine& m = p.machine();
    uint16_t seg = p.image_segment();
    fax::DosLibrary dos(m, platform::FarPtr{static_cast<uint16_t>(seg + 0x80), 0});
    fax::ui::Ui ui(m, dos);
    fax::ui::Menus menus(ui);
    fax::CasClient cas(m, platform::FarPtr{static_cast<uint16_t>(seg + 0x120), 0});
    fax::SendState st;
    fax::Session s(menus, dos, cas, st);
    fax::EventScreens x(s);
    x.handle_buffer = platform::FarPtr{static_cast<uint16_t>(seg + 0x140), 0};
    x.scratch = platform::FarPtr{static_cast<uint16_t>(seg + 0x1C0), 0};
    platform::VirtualTime start = m.Now();
    fax::EventListBuild(x, fax::kQueueReceived);
    if (step == Step::kEnd) {
      start = m.Now();
      fax::EventListMove(x, fax::ui::key::kEnd);
    }
    waited = m.Now() - start;
    shown = x.window.count();
    last = x.window.count() ? x.window.entries.back().queue_index + 1 : 0;
    return 0;
  }});
  telverine_test::RunAndReportWait(state, pc, "C:\\LIST", waited);
  state.counters["loaded"] = shown;
  state.counters["last_event"] = last;
}

void BM_ReceivedListBuild(benchmark::State& state) { MeasureReceivedList(state, Step::kBuild); }
BENCHMARK(BM_ReceivedListBuild)->Unit(benchmark::kMillisecond);

void BM_ReceivedListEnd(benchmark::State& state) { MeasureReceivedList(state, Step::kEnd); }
BENCHMARK(BM_ReceivedListEnd)->Unit(benchmark::kMillisecond);

}  // namespace
