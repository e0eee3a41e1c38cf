// Fuzz target: the document probe over any file on a simulated PC. The type is one of the
// three or a refusal, the counts of an accepted document are at least one page, and nothing
// is read outside the reader's buffers.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <unistd.h>

#include "fax/task_submit.h"
#include "platform/pc/pc.h"

namespace {

namespace fs = std::filesystem;

// Holds one simulated PC for the life of the process. The process id in the directory name keeps
// fuzzers running side by side from sharing a drive C, and the directory is emptied first in case
// an earlier run left files.
struct ProbeRig {
  fs::path root = fs::temp_directory_path() / ("telverine-probe-fuzz-" + std::to_string(getpid()));
  std::unique_ptr<platform::Pc> pc;
  int type = 0;
  uint16_t p66 = 0, p88 = 0;
  ProbeRig() {
    fs::remove_all(root);
    fs::create_directories(root / "C");
    std::ofstream(root / "C" / "PROBE.EXE") << "MZ";
    platform::PcConfig c;
    c.root = root;
    c.run_autoexec = false;
    pc = std::make_unique<platform::Pc>(c);
    // The probe has to run inside a DOS process because its library and CAS buffers lie in that
    // program's image segment. The lambda reaches the results through the captured rig.
    pc->RegisterProgram({"PROBE.EXE", 0x200, [this](platform::dos::Process& p) -> uint16_t {
      platform::Machine& m = p.machine();
      fax::DosLibrary dos(m, platform::FarPtr{static_cast<uint16_t>(p.image_segment() + 0x80), 0});
      fax::CasClient cas(m, platform::FarPtr{static_cast<uint16_t>(p.image_segment() + 0x120), 0});
      // Every operation fails, so the probe gets a phonebook store with nothing behind it.
      struct NoFiles : records::PhonebookFiles {
        int Open(std::string_view, bool) override { return -1; }
        int Create(std::string_view) override { return -1; }
        int Read(int, std::span<uint8_t>) override { return -1; }
        int Write(int, std::span<const uint8_t>) override { return -1; }
        int64_t Seek(int, int32_t, uint8_t) override { return -1; }
        int Close(int) override { return -1; }
        int Delete(std::string_view) override { return -1; }
        int Rename(std::string_view, std::string_view) override { return -1; }
        bool Exists(std::string_view) override { return false; }
      } none;
      records::PhonebookStore book(none);
      fax::SubmitContext ctx{dos, cas, book, {}, "C:\\", false};
      ctx.ui.report_error = [](int16_t, const std::string&) {};
      ctx.ui.ask_yes_no = [](const std::string&, const std::string&) { return 'Y'; };
      int h = dos.DosOpen("C:\\IN.DAT", fax::kOpenRead);
      if (h < 0) std::abort();
      uint16_t ff = 0;
      type = fax::ProbeFileType(ctx, h, true, "C:\\IN.DAT", p66, p88, ff);
      dos.DosClose(h);
      return 0;
    }});
  }
  ~ProbeRig() {
    // The PC goes first, while the directory it was given as its root still exists.
    pc.reset();
    fs::remove_all(root);
  }
};

}  // namespace

// The rig is static, so the PC is built once and each input only replaces IN.DAT.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ProbeRig rig;
  {
    std::ofstream out(rig.root / "C" / "IN.DAT", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // 99 is no probe result: if the program ends before the probe stores one, the check after the
  // run aborts.
  rig.type = 99;
  rig.pc->Run("C:\\PROBE");
  if (rig.type > 2 || rig.type == 99) std::abort();
  // Types 0 and 1 must count at least one page; type 2 may leave p66 at zero.
  if (rig.type >= 0 && (rig.p66 < 1 && rig.type != 2)) std::abort();
  if (rig.type >= 0 && rig.p88 > rig.p66) std::abort();
  return 0;
}
