// Programs for the launcher's own tests: RETCODE.EXE exits with the number in its command
// tail, so a test can check that an errorlevel becomes the process's exit status; WAIT.EXE
// waits the number of seconds in its tail on the timer's ticks, a process that stays.
#include <cstdlib>
#include <string>

#include "launcher/programs.h"

namespace platform {

void PrepareSystem(Pc& pc, const std::filesystem::path& fax_files, bool) {
  pc.InstallProgramFiles("C:\\FAX", fax_files);
}

void RegisterPrograms(Pc& pc) {
  pc.RegisterProgram({"RETCODE.EXE", 0x20, [](dos::Process& p) -> uint16_t {
    Machine& m = p.machine();
    uint8_t len = m.mem().Read8(FarPtr{p.psp(), 0x80});
    std::string tail = m.mem().ReadString(FarPtr{p.psp(), 0x81}, len);
    Regs r;
    r.ax = static_cast<uint16_t>(0x4C00 | (std::atoi(tail.c_str()) & 0xFF));
    m.Int(0x21, r);
    return 0;
  }});
  pc.RegisterProgram({"WAIT.EXE", 0x20, [](dos::Process& p) -> uint16_t {
    Machine& m = p.machine();
    uint8_t len = m.mem().Read8(FarPtr{p.psp(), 0x80});
    long seconds = std::atol(m.mem().ReadString(FarPtr{p.psp(), 0x81}, len).c_str());
    auto ticks = [&m] {
      Regs r;
      m.Int(0x1A, r);
      return (uint32_t{r.cx} << 16) | r.dx;
    };
    for (uint32_t start = ticks(); ticks() - start < static_cast<uint32_t>(seconds * 182 / 10);) {
    }
    return 0;
  }});
}

void RegisterFirmware(BoardSetup&) {}

std::string FirmwareStatus() { return {}; }

}  // namespace platform
