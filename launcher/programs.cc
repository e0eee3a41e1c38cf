#include "launcher/programs.h"

#include <fstream>

#include "convert/prtconv.h"
#include "firmware/kernel/kernel_image.h"
#include "manager/install.h"
#include "records/fax_config.h"
#include "records/manager_config.h"

namespace platform {

// Each program of the system adds its line here as it lands.
void RegisterPrograms(Pc& pc) {
  pc.RegisterProgram(convert::PrtconvProgram());
  pc.RegisterProgram(manager::QserveProgram());
}

bool InstallSystem(Pc& pc, const std::filesystem::path& fax_files) {
  if (!pc.InstallProgramFiles("C:\\FAX", fax_files,
                              {"TELVERIN.SYS", firmware::kernel::kDownloadImage}))
    return false;
  std::filesystem::path fax, config;
  pc.fs().HostPath("C:\\FAX", fax);
  std::error_code ec;
  // The configuration a new installation gets, until SETUP is run.
  auto write_new = [&](const char* name, auto bytes) {
    if (std::filesystem::exists(fax / name, ec)) return;
    std::ofstream(fax / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  write_new("QSERVE.CFG", records::SerializeRecord(records::DefaultManagerConfig()));
  write_new("FAX.CFG", records::SerializeRecord(records::DefaultFaxConfig()));
  for (const char* dir : {"C:\\FAX\\QUEUE", "C:\\FAX\\INBOX", "C:\\FAX\\OUTBOX"}) pc.fs().MkDir(dir);
  // A drive without CONFIG.SYS gets the board, as an installation would have it.
  if (!pc.fs().HostPath("C:\\CONFIG.SYS", config).ok()) {
    std::filesystem::path root;
    if (pc.fs().HostPath("C:\\", root).ok())
      std::ofstream(root / "CONFIG.SYS", std::ios::binary) << "DEVICE=C:\\FAX\\TELVERIN.SYS\r\n";
  }
  return true;
}

// DOWNLOAD, the board's firmware: the driver starts it when its image is beside TELVERIN.SYS.
void RegisterFirmware(BoardSetup& board) {
  board.SetFirmware(firmware::kernel::kDownloadImage,
                    [](board::Board& b) { firmware::kernel::DownloadEntry(b); });
}

}  // namespace platform
