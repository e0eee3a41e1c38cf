/*
 * Builds a PC's fax/modem board from its configuration and later binds the DOS driver to it.
 * Register does the first part at once, with the EEPROM, line, exchange link and serial bridge,
 * and leaves a callback that runs when CONFIG.SYS names the driver. Both parts work on the same
 * board_, and the callback declines if there is none. Firmware has to be set before Register to be
 * staged at power-on; Init stages it again for the driver.
 */
#include "platform/pc/board_setup.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <filesystem>

#include "platform/board/driver.h"

namespace platform {

void BoardSetup::SetFirmware(std::string image_name, board::FirmwareEntry entry) {
  image_name_ = std::move(image_name);
  firmware_ = std::move(entry);
}

void BoardSetup::Register(Pc& pc) {
  PowerOn(pc);
  pc.RegisterDeviceDriver("TELVERIN.SYS", [this](Pc& p, std::string_view args) { return Init(p, args); });
}

void BoardSetup::PowerOn(Pc& pc) {
  // A second call, or a PC configured without a board, changes nothing; board_ then tells Init
  // whether there is something to drive.
  if (board_ || !config_.present) return;
  board::BoardConfig bc;
  bc.name = "board";
  bc.signature = config_.signature ? config_.signature : board::ModelSignature(config_.model);
  bc.memory_kb = config_.memory_kb;
  bc.reported_kb = config_.reported_kb;
  bc.nv_path = config_.store_path;
  std::error_code ec;
  // Asked before the board is made, because the board is given the same store path.
  bool fresh = config_.store_path.empty() || !std::filesystem::exists(config_.store_path, ec);
  board_ = std::make_unique<board::Board>(pc.scheduler(), bc);
  // An existing store is kept even when `erased` is set. LoadConfig makes the registers follow the
  // words just written.
  if (config_.erased && fresh) {
    for (size_t w = 0; w < board::kEepromWords; ++w) board_->isa().set_eeprom(w, 0xFFFF);
    board_->isa().LoadConfig();
  }
  // Comes after LoadConfig, which would otherwise replace these registers with the EEPROM's.
  if (config_.registers) board_->isa().SetRegisters(*config_.registers);
  line::Line& line = exchange_.AddLine(config_.number);
  line.faults().octet_errors_per_million = config_.line_octet_errors;
  board_->ConnectLine(&line);
  if (!config_.exchange_socket.empty()) {
    std::string error;
    // The line is already in the exchange here, so a number that is taken elsewhere shows up as
    // this call's error. The error is recorded and the setup goes on.
    link_ = line::Link::Join(exchange_, pc.scheduler(), config_.exchange_socket, &error);
    if (!link_) errors_.push_back(error);
  }
  if (!config_.modem_pty.empty()) {
    std::string error;
    bridge_ = board::PtyBridge::Open(*board_, config_.modem_pty, &error);
    if (!bridge_) errors_.push_back(error);
  }
  if (firmware_) board_->Stage(image_name_, firmware_);
  board_->AttachPc(pc.machine());
}

namespace {

// IOADDR=hex among the driver's arguments, as SETUP writes it; -1 when there is none.
int IoAddressArgument(std::string_view args) {
  std::string u(args);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  size_t at = u.find("IOADDR=");
  if (at == std::string::npos) return -1;
  // "ioaddr=2a0" gives 2A0h. At most four digits are read, which keeps the value to 16 bits, and
  // no digit at all counts as no argument.
  int v = 0, digits = 0;
  for (size_t i = at + 7; i < u.size() && std::isxdigit(static_cast<unsigned char>(u[i])) && digits < 4; ++i, ++digits)
    v = v * 16 + (std::isdigit(static_cast<unsigned char>(u[i])) ? u[i] - '0' : u[i] - 'A' + 10);
  return digits ? v : -1;
}

// INT 29h is also where Pc taps the console, so the text reaches console_output.
void Say(Pc& pc, const std::string& text) {
  for (char c : text) {
    Regs r;
    r.set_al(static_cast<uint8_t>(c));
    pc.machine().Int(0x29, r);
  }
}

}  // namespace

bool BoardSetup::Init(Pc& pc, std::string_view args) {
  if (!board_ || driver_) return false;  // one board, one driver
  // The driver looks for its board at the address SETUP gave it, and only there.
  int base = IoAddressArgument(args);
  if (base >= 0 && base != board_->isa().base()) {
    char text[96];
    std::snprintf(text, sizeof text, "Telverine faxmodem not found at I/O address %X: driver not installed.\r\n", base);
    Say(pc, text);
    // The driver is not installed, yet the answer is true: the message above has told the user,
    // and false would make ProcessConfigSys add its own error line.
    return true;
  }
  constexpr uint16_t kDriverParagraphs = (board::kBoardDriverBytes + 15) / 16;
  uint16_t seg = pc.dos().ReserveLowMemory(kDriverParagraphs);
  if (!seg) return false;
  driver_ = true;
  if (firmware_) board_->Stage(image_name_, firmware_);
  // The image sits beside the driver, where SETUP installs both.
  std::string dir = pc.loading_device();
  // Keeps the separator: "C:\FAX\TELVERIN.SYS" gives "C:\FAX\". The lambda below holds its own
  // copy, as Pc clears loading_device once Init returns.
  dir = dir.substr(0, dir.find_last_of("\\:") + 1);
  auto image_exists = [&pc, dir](std::string_view image) {
    std::filesystem::path host;
    std::error_code ec;
    return pc.fs().HostPath(dir + std::string(image), host).ok() &&
           std::filesystem::is_regular_file(host, ec);
  };
  pc.fs().AddDevice(board::InstallBoardDriver(pc.machine(), *board_, args, FarPtr{seg, 0}, image_exists));
  return true;
}

}  // namespace platform
