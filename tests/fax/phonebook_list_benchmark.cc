// How long the destination list of a full phonebook (1,000 records) takes to build through
// FAX's DOS layer on the simulated PC: host time per build, and the virtual time the user
// waits for it (counter user_wait_ms).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "fax/dos_library.h"
#include "fax/phonebook_files.h"
#include "platform/pc/pc.h"
#include "records/memory_files.h"
#include "records/phonebook.h"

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

void BM_PhonebookDestinationList(benchmark::State& state) {
  fs::path root = fs::temp_directory_path() / ("telverine-pb-bench-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "C" / "FAX");
  std::vector<uint8_t> book = FullPhonebook();
  std::ofstream(root / "C" / "FAX" / "DEFAULT.PB", std::ios::binary)
      .write(reinterpret_cast<const char*>(book.data()), static_cast<std::streamsize>(book.size()));
  std::ofstream(root / "C" / "LIST.EXE") << "MZ";
  platform::PcConfig c;
  c.root = root;
  c.run_autoexec = false;
  platform::Pc pc(c);
  size_t entries = 0;
  platform::VirtualTime waited = 0;
  pc.RegisterProgram({"LIST.EXE", 0x200, [&](platform::dos::Process& p) -> uint16_t {
    fax::DosLibrary dos(p.machine(), platform::FarPtr{static_cast<uint16_t>(p.image_segment() + 0x80), 0});
    fax::DosPhonebookFiles files(dos);
    records::PhonebookStore store(files);
    platform::VirtualTime start = p.machine().Now();
    std::vector<std::array<uint8_t, pb::kListEntrySize>> list;
    if (store.OpenPhonebook("C:\\FAX\\DEFAULT.PB") == 0)
      store.BuildPhonebookList(list, false, [&](uint8_t ch) { return dos.UpperChar(ch); });
    store.ClosePhonebook();
    waited = p.machine().Now() - start;
    entries = list.size();
    return 0;
  }});
  for (auto _ : state) pc.Run("C:\\LIST");
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["user_wait_ms"] = static_cast<double>(waited) / 1e6;
  fs::remove_all(root);
}
BENCHMARK(BM_PhonebookDestinationList)->Unit(benchmark::kMillisecond);

}  // namespace
