#include "launcher/programs.h"

#include <array>
#include <string_view>

#include "convert/prtconv.h"
#include "fax/fax.h"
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

template <size_t N>
std::string_view Bytes(const std::array<uint8_t, N>& record) {
  return {reinterpret_cast<const char*>(record.data()), N};
}

}  // namespace

bool InstallSystem(Pc& pc, const std::filesystem::path& fax_files, bool new_drive) {
  if (!pc.InstallProgramFiles("C:\\FAX", fax_files,
                              {"TELVERIN.SYS", firmware::kernel::kDownloadImage}))
    return false;
  // The configuration a new installation gets, until SETUP is run; a file of another size
  // (left empty by a full disk) is no configuration and is written again.
  using Refresh = Pc::Refresh;
  pc.ProvideFile("C:\\FAX\\QSERVE.CFG",
                 Bytes(records::SerializeRecord(records::DefaultManagerConfig())),
                 Refresh::kWhenOtherSize);
  // SETUP stamps its version into FAX.CFG; HOTSEND takes the file only with it.
  records::FaxConfig fax = records::DefaultFaxConfig();
  fax.VersionText.Assign("1.41");
  pc.ProvideFile("C:\\FAX\\FAX.CFG", Bytes(records::SerializeRecord(fax)), Refresh::kWhenOtherSize);
  for (const char* dir : {"C:\\FAX\\QUEUE", "C:\\FAX\\INBOX", "C:\\FAX\\OUTBOX"})
    pc.ProvideDirectory(dir);
  // A drive without CONFIG.SYS gets the board, as an installation would have it.
  pc.ProvideFile("C:\\CONFIG.SYS", "DEVICE=C:\\FAX\\TELVERIN.SYS\r\n", Refresh::kWhenMissing);
  // and the manager started, as SETUP writes it.
  pc.ProvideFile("C:\\AUTOEXEC.BAT", "C:\\FAX\\QSERVE\r\n", Refresh::kWhenMissing);
  if (new_drive) pc.ProvideFile("C:\\LETTER.TXT", kSampleLetter, Refresh::kWhenMissing);
  return true;
}

// DOWNLOAD, the board's firmware: the driver starts it when its image is beside TELVERIN.SYS.
void RegisterFirmware(BoardSetup& board) {
  board.SetFirmware(firmware::kernel::kDownloadImage,
                    [](board::Board& b) { firmware::kernel::DownloadEntry(b); });
}

}  // namespace platform
