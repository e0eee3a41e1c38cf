// The board driver stand-in: the DOS character device "$TELVDRV" ("$PELICAN" for the older
// board model) through which the PC reaches the board. IOCTL write takes one command packet
// {length word, command word, payload}; IOCTL read hands back up to 128 bytes of its reply.
// Commands 0Ah-43h go to the firmware through the monitor's mailbox and are answered with the
// message the firmware posted for that command; 2, 32h, 56, 57, 58, 59 and 62 are answered
// here. The driver's interrupt handler on the board's PC IRQ calls CAS function 80h (INT 2Fh,
// AH = the multiplex number) once for every message the monitor queued.
// Calls Board, Machine (ports, PIC, INT 2Fh) and the CharDevice interface of platform/dos.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/board/board.h"
#include "platform/dos/filesystem.h"
#include "platform/machine/machine.h"

namespace platform::board {

// PC memory the driver needs at its load address for its interrupt handler.
constexpr uint16_t kBoardDriverBytes = 16;
constexpr uint16_t kMaxReadData = 1514;  // the most one CMD_READ_DATA moves
constexpr size_t kMaxDialText = 63;
// How long the driver waits for the board to take a request or a transfer.
constexpr VirtualTime kBoardRequestTimeout = 120 * kSecond;

// Driver commands (the ones answered here).
enum DriverCommand : uint16_t {
  kCmdMonitorId = 2,
  kCmdOriginate = 0x0D,
  kCmdPoolFillStart = 0x21,
  kCmdPoolDrainStart = 0x22,
  kCmdMemorySize = 0x32,
  kCmdWriteData = 56,
  kCmdReadData = 57,
  kCmdDriverOption = 58,
  kCmdGetEvent = 59,
  kCmdDialText = 62,
};

struct DriverOptions {
  uint8_t mux = 0xCB;        // CAS multiplex number for the function 80h wake
  bool older_model = false;  // "$PELICAN"
};

// CONFIG.SYS arguments: "/M:xx" the CAS multiplex number in hex, "/P" the older model.
// Unknown words are ignored.
DriverOptions ParseDriverArgs(std::string_view args);

// Installs the driver for `board` on `pc`: its interrupt handler at `resident` (at least
// kBoardDriverBytes of PC memory), the vector and PIC mask of the board's IRQ, the monitor's
// wake; starts the staged firmware when `image_exists` (null: always) finds its image.
// Returns the device for the DOS stand-in's device list.
std::shared_ptr<dos::CharDevice> InstallBoardDriver(
    Machine& pc, Board& board, std::string_view args, FarPtr resident,
    std::function<bool(std::string_view image)> image_exists = nullptr);

}  // namespace platform::board
