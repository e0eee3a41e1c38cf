#include "launcher/programs.h"

#include <array>
#include <string_view>

#include "convert/prtconv.h"
#include "fax/fax.h"
#include "firmware/datamodem/ec_links.h"
#include "firmware/kernel/kernel_data.h"
#include "firmware/kernel/kernel_image.h"
#include "manager/install.h"
#include "popup/hotsend.h"
#include "records/fax_config.h"
#include "records/manager_config.h"
#include "setup/setup.h"

namespace platform {

// Each program of the system adds its line here as it lands.
void RegisterPrograms(Pc& pc) {
  pc.RegisterProgram(convert::PrtconvProgram());
  pc.RegisterProgram(manager::QserveProgram());
  pc.RegisterProgram(fax::FaxProgram());
  pc.RegisterProgram(popup::HotsendProgram());
  pc.RegisterProgram(setup::SetupProgram());
}

namespace {

// What a new drive C: finds in its root, for a first conversion ("PRTCONV LETTER.TXT /A").
constexpr std::string_view kSampleLetter =
    "Telverine Office Supplies\r\n"
    "12 Harbour Road\r\n"
    "\r\n"
    "1 June 1993\r\n"
    "\r\n"
    "Dear Customer,\r\n"
    "\r\n"
    "Thank you for your order of the fax/modem board. This letter was\r\n"
    "converted to a fax page by PRTCONV and can be sent by QSERVE.\r\n"
    "\r\n"
    "Yours faithfully,\r\n"
    "\r\n"
    "The Sales Office\r\n";

}  // namespace

void PrepareSystem(Pc& pc, const std::filesystem::path& fax_files, bool new_drive) {
  // The overlays SETUP copies into C:\FAX are the build's: EXEC's overlay call finds them by
  // their file names.
  std::error_code ec;
  if (!fax_files.empty())
    for (const auto& e : std::filesystem::directory_iterator(fax_files, ec))
      if (e.path().extension() == ".ovl") pc.dos().RegisterOverlayFile(e.path().filename().string(), e.path());
  // No scanner is modelled: its driver's line loads and installs nothing.
  pc.RegisterDeviceDriver("GLIDRVR.SYS", [](Pc&, std::string_view) { return true; });
  if (new_drive) pc.ProvideFile("C:\\LETTER.TXT", kSampleLetter, Pc::Refresh::kWhenMissing);
  // The outside programs' stand-ins (the image viewer, the graphics printing driver) are on
  // the PATH of every boot.
  pc.ProvideFile("C:\\VIEWER.EXE", "MZ", Pc::Refresh::kWhenMissing);
  pc.ProvideFile("C:\\FRIEZE.COM", "MZ", Pc::Refresh::kWhenMissing);
}

namespace {
// The kernel of this boot's board, once its firmware has started.
firmware::kernel::Kernel* running_kernel = nullptr;
}  // namespace

// DOWNLOAD, the board's firmware: the driver starts it when its image is beside TELVERIN.SYS.
void RegisterFirmware(BoardSetup& board) {
  running_kernel = nullptr;  // a new boot: the last board's kernel is gone
  board.SetFirmware(firmware::kernel::kDownloadImage, [](board::Board& b) {
    firmware::kernel::DownloadEntry(b, [](firmware::kernel::Kernel& k) { running_kernel = &k; });
  });
}

std::string FirmwareStatus() {
  if (!running_kernel) return {};
  return "RESENT=" + std::to_string(firmware::datamodem::EcFramesResent(running_kernel->modem));
}

}  // namespace platform
