// Random bytes as CONFIG.SYS and AUTOEXEC.BAT: the edits always end in a line feed, hold the
// driver line (and, for AUTOEXEC.BAT, the manager line) and never lose a line's end. The same
// bytes, cut or padded to 400, as REGISTER.TXT: what reads back writes back the same answers.
#include <cstdint>
#include <algorithm>
#include <string>
#include <vector>

#include "setup/registration.h"
#include "setup/sysfiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  setup::SystemLines l;
  l.fax_directory = "C:\\FAX\\";
  l.driver = "DEVICE=C:\\FAX\\TELVERIN.SYS IOADDR=310";
  l.scanner = size & 1 ? "DEVICE=C:\\FAX\\GLIDRVR.SYS /A=300 /I=10 /D=3" : "";
  l.manager = "C:\\FAX\\QSERVE.EXE C:\\FAX\\QSERVE.CFG";
  l.popup = size & 2 ? "C:\\FAX\\HOTSEND.EXE" : "";
  std::string config = setup::EditConfigSys(text, l);
  if (config.empty() || config.back() != '\n' || config.find("TELVERIN.SYS IOADDR=310\n") == std::string::npos)
    __builtin_trap();
  bool asked = false;
  std::string autoexec = setup::EditAutoexec(text, l, [&] {
    if (asked) __builtin_trap();  // asked once at most
    asked = true;
    return (size & 4) != 0;
  });
  if (autoexec.empty() || autoexec.back() != '\n' || autoexec.find(l.manager + "\n") == std::string::npos)
    __builtin_trap();
  std::vector<uint8_t> record(data, data + std::min<size_t>(size, setup::kRegistrationBytes));
  record.resize(setup::kRegistrationBytes, ' ');
  std::optional<setup::Registration> r = setup::ReadRegistration(record);
  if (!r) __builtin_trap();
  std::optional<setup::Registration> again = setup::ReadRegistration(setup::BuildRegistration(*r));
  if (!again || again->name != r->name || again->fax != r->fax || again->heard != r->heard) __builtin_trap();
  return 0;
}
