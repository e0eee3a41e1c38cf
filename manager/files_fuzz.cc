// Fuzz target: a task control file through the submit check, or an index file through the
// start-up queue check and an insert and a delete. The first byte picks which.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "manager/control_file.h"
#include "manager/install.h"
#include "manager/queue_store.h"
#include "platform/pc/pc.h"

namespace {

namespace fs = std::filesystem;

// Owns a temporary directory that serves as the PC's disk, and a Pc on which one registered
// program runs the code under test. The process ID in the directory name keeps fuzzers running
// side by side apart.
struct Machine {
  fs::path root = fs::temp_directory_path() / ("telverine-qserve-fuzz-" + std::to_string(getpid()));
  std::unique_ptr<platform::Pc> pc;
  const uint8_t* data = nullptr;
  size_t size = 0;

  Machine() {
    fs::remove_all(root);
    fs::create_directories(root / "C" / "FAX" / "QUEUE");
    fs::create_directories(root / "C" / "OUT");
    std::ofstream(root / "C" / "QFUZZ.EXE") << "MZ";
    std::ofstream(root / "C" / "DOC.TXT") << "some text\r\n";
    platform::PcConfig config;
    config.root = root;
    pc = std::make_unique<platform::Pc>(config);
    // The callback captures this, so the Machine must stay at one address while pc can still run
    // the program.
    pc->RegisterProgram({"QFUZZ.EXE", manager::kImageParagraphs,
                         [this](platform::dos::Process& p) -> uint16_t { return Run(p); }});
  }
  ~Machine() {
    // The Pc is destroyed first, while its root directory still exists.
    pc.reset();
    fs::remove_all(root);
  }
  // Writes the input without its selector byte. The size must be at least 1; a size of exactly 1
  // gives an empty file. Opening truncates, so nothing of an earlier, longer input remains.
  void Put(const fs::path& p) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data + 1),
                                             static_cast<std::streamsize>(size - 1));
  }
  uint16_t Run(platform::dos::Process& p) {
    manager::Qserve q(p.machine());
    q.UseDataSegment(static_cast<uint16_t>(p.image_segment() + manager::kThunkParagraphs));
    q.res.psp = p.psp();
    manager::ClearNextTask(q.engine);
    // An even first byte goes to the submit check, where multiples of four pass 0 and the rest
    // pass 1: 4 gives 0, 6 gives 1, and 7 takes the queue branch.
    if (data[0] % 2 == 0) {
      Put(root / "C" / "OUT" / "TASK.TCF");
      records::EventRecord rec;
      std::string target;
      manager::ControlFileCheck(q, "C:\\OUT\\TASK.TCF", rec, data[0] % 4 == 0 ? 0 : 1, target);
    } else {
      Put(root / "C" / "FAX" / "QUEUE" / "TASK.Q");
      manager::QueueCheck(q, manager::kTaskQueue);
      records::EventRecord r;
      r.Handle = 0x55;
      r.DateTime = 1000;
      manager::QueueInsert(q, r, manager::kTaskQueue);
      // Deletes by the handle just inserted, after the check has seen the fuzzed index.
      manager::QueueDeleteEvent(q, 0x55, 0, manager::kTaskQueue, true);
    }
    return 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first call and kept for later inputs, so data and size must be set before each
  // Run.
  static Machine machine;
  if (size < 1) return 0;
  machine.data = data;
  machine.size = size;
  machine.pc->Run("C:\\QFUZZ");
  return 0;
}
