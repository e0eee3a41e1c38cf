// How long FAX's two longest lists take to build through its DOS layer on the simulated PC:
// the destination list of a full phonebook (1,000 records) and the file list of a directory
// at the browser's limit (1,423 entries: ".." and 1,422 files). Each reports the host time
// per build, the virtual time the user waits for it (counter user_wait_ms) and how many times
// faster than that wait the host builds it (counter virtual_per_host).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "fax/dos_library.h"
#include "fax/file_browser.h"
#include "fax/phonebook_files.h"
#include "platform/pc/pc.h"
#include "records/memory_files.h"
#include "records/phonebook.h"
#include "tests/fax/pc_benchmark.h"
#include "tests/support/scoped_folder.h"

namespace {

namespace fs = std::filesystem;
namespace pb = records::pb;

std::vector<uint8_t> FullPhonebook() {
  records::testing::MemoryFiles f;
  records::PhonebookStore s(f);
  s.CreatePhonebook("DEFAULT.PB");
  for (int i = 0; i < pb::kMaxRecords; ++i) {
    records::PhonebookEntry e;
    s.ReadPhonebookRecord(i % 10 == 9 ? pb::kNewGroup : pb::kNewIndividual, e);
    e.set_name("Entry " + std::to_string((i * 7919) % 1000));
    e.set_phone("555-" + std::to_string(1000 + i));
    if (e.type() == pb::kGroup)
      for (int m = i - 9; m < i; ++m) e.links.push_back(static_cast<uint16_t>(m));
    s.AddPhonebookRecord(e);
  }
  s.ClosePhonebook();
  return f.files[records::testing::MemoryFiles::Key("DEFAULT.PB")];
}

// Runs `build` (which returns the entry count) as a program on a PC whose drive C is made by
// `fill`, once per iteration, and reports the counters.
void MeasureOnPc(benchmark::State& state, const char* tag, const std::function<void(const fs::path&)>& fill,
                 const std::function<size_t(fax::DosLibrary&)>& build) {
  telverine_test::ScopedFolder folder(telverine_test::ProcessTempPath(std::string(tag) + "-bench"));
  const fs::path& root = folder.path;
  fs::create_directories(root / "C" / "FAX");
  fill(root / "C");
  std::ofstream(root / "C" / "LIST.EXE") << "MZ";
  platform::PcConfig c;
  c.root = root;
  c.run_autoexec = false;
  platform::Pc pc(c);
  size_t entries = 0;
  platform::VirtualTime waited = 0;
  pc.RegisterProgram({"LIST.EXE", 0x200, [&](platform::dos::Process& p) -> uint16_t {
    fax::DosLibrary dos(p.machine(), platform::FarPtr{static_cast<uint16_t>(p.image_segment() + 0x80), 0});
    platform::VirtualTime start = p.machine().Now();
    entries = build(dos);
    waited = p.machine().Now() - start;
    return 0;
  }});
  telverine_test::RunAndReportWait(state, pc, "C:\\LIST", waited);
  state.counters["entries"] = static_cast<double>(entries);
}

void BM_PhonebookDestinationList(benchmark::State& state) {
  std::vector<uint8_t> book = FullPhonebook();
  MeasureOnPc(
      state, "pb",
      [&](const fs::path& c) {
        std::ofstream(c / "FAX" / "DEFAULT.PB", std::ios::binary)
            .write(reinterpret_cast<const char*>(book.data()), static_cast<std::streamsize>(book.size()));
      },
      [](fax::DosLibrary& dos) {
        fax::DosPhonebookFiles files(dos);
        records::PhonebookStore store(files);
        std::vector<std::array<uint8_t, pb::kListEntrySize>> list;
        if (store.OpenPhonebook("C:\\FAX\\DEFAULT.PB") == 0)
          store.BuildPhonebookList(list, false, [&](uint8_t ch) { return dos.UpperChar(ch); });
        store.ClosePhonebook();
        return list.size();
      });
}
BENCHMARK(BM_PhonebookDestinationList)->Unit(benchmark::kMillisecond);

void BM_DirectoryFileList(benchmark::State& state) {
  MeasureOnPc(
      state, "dir",
      [](const fs::path& c) {
        fs::create_directories(c / "DOCS");
        // Names in no order, so the sort has work to do.
        for (int i = 0; i < fax::kMaxFileEntries - 1; ++i)
          std::ofstream(c / "DOCS" / ("F" + std::to_string((i * 7919) % 100000) + ".TXT")) << "x";
      },
      [](fax::DosLibrary& dos) {
        std::vector<fax::ListEntry> list;
        fax::BuildFileList(dos, "C:\\DOCS\\*.*", fax::kBrowseSend, {}, 0, list);
        return list.size();
      });
}
BENCHMARK(BM_DirectoryFileList)->Unit(benchmark::kMillisecond);

}  // namespace
