#include "platform/pc/board_setup.h"

#include <cstdio>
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
  if (board_ || !config_.present) return;
  board::BoardConfig bc;
  bc.name = "board";
  bc.signature = config_.signature ? config_.signature : board::ModelSignature(config_.model);
  bc.memory_kb = config_.memory_kb;
  bc.nv_path = config_.store_path;
  board_ = std::make_unique<board::Board>(pc.scheduler(), bc);
  if (config_.registers) board_->isa().SetRegisters(*config_.registers);
  board_->ConnectLine(&exchange_.AddLine(config_.number));
  if (!config_.exchange_socket.empty()) {
    std::string error;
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

bool BoardSetup::Init(Pc& pc, std::string_view args) {
  if (!board_ || driver_) return false;  // one board, one driver
  constexpr uint16_t kDriverParagraphs = (board::kBoardDriverBytes + 15) / 16;
  uint16_t seg = pc.dos().ReserveLowMemory(kDriverParagraphs);
  if (!seg) return false;
  driver_ = true;
  if (firmware_) board_->Stage(image_name_, firmware_);
  // The image sits beside the driver, where SETUP installs both.
  std::string dir = pc.loading_device();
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
