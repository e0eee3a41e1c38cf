// The board command channel through the driver device "$TELVDRV": every command is one IOCTL
// write (INT 21h AX=4403h) of {length word, command word, payload} from one buffer in QSERVE's
// data and, when the command has a reply, one IOCTL read (AX=4402h) into the same buffer. The
// length table for commands 0-67 checks what goes out and what comes back; the status copy and
// the posted messages of CMD_GET_EVENT are decoded here.
// Calls the DOS stand-in (INT 21h) through the machine, and QSERVE's data segment.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "manager/engine.h"

namespace manager {

// Board commands (the firmware's numbers, and the driver's own 56-62).
enum BoardCommandNumber : uint8_t {
  CMD_RESET = 11,
  CMD_ORIGINATE = 13,
  CMD_SET_PAUSE_TIME = 14,
  CMD_SET_BLIND_WAIT = 15,
  CMD_SET_DIALTONE_MODE = 16,
  CMD_SET_ORIGINATE_OPTION = 17,
  CMD_SET_CONNECT_WAIT = 18,
  CMD_SET_TONE_DURATION = 19,
  CMD_REQUEST_ACTION = 21,
  CMD_SET_TIME_LIMIT = 22,
  CMD_SET_BLOCK_FLAG = 23,
  CMD_SET_LOCAL_ID = 24,
  CMD_GET_REMOTE_ID = 25,
  CMD_ABORT = 26,
  CMD_SET_CAPABILITY_MASK = 28,
  CMD_SET_LEVEL = 29,
  CMD_SET_LEVEL_BASE = 31,
  CMD_SET_LEVEL_OFFSET = 32,
  CMD_POOL_FILL_START = 33,
  CMD_POOL_DRAIN_START = 34,
  CMD_SET_FILE_NAME = 35,
  CMD_GET_FILE_NAME = 36,
  CMD_SET_FILE_SIZE = 37,
  CMD_GET_FILE_SIZE = 38,
  CMD_SET_TRANSFER_MODE = 39,
  CMD_GET_TRANSFER_STATE = 40,
  CMD_CLEAR_TRANSFER = 41,
  CMD_CLEAR_MODE_BIT5 = 42,
  CMD_MARK_LAST_BLOCK = 43,
  CMD_WRITE_DATA = 56,
  CMD_READ_DATA = 57,
  CMD_DRIVER_OPTION = 58,
  CMD_GET_EVENT = 59,
  CMD_DIAL_TEXT = 62,
};
constexpr uint8_t kBoardCommands = 68;
constexpr uint8_t kVariable = 0x7F;
struct CommandLengths {
  uint8_t request;  // payload bytes, or kVariable
  uint8_t reply;    // 0 none, kVariable (the length word says), else the exact total length
};
extern const std::array<CommandLengths, kBoardCommands> kBoardCommandLengths;

constexpr uint16_t kCommandBufferBytes = 0x100;  // room for the longest posted message too
constexpr uint16_t kBoardNotReady = 0xFDF7;

// The status as QSERVE reads it (the firmware's record; 14 bytes on board type 3, else 10).
struct BoardStatus {
  std::array<uint8_t, 14> bytes{};
  uint8_t flags() const { return bytes[0]; }
  uint8_t phase() const { return bytes[1] & 7; }
  uint8_t free_blocks() const { return bytes[2]; }
  uint8_t blocks_pending() const { return bytes[3]; }
  uint8_t redial_pending() const { return bytes[4]; }
  uint8_t page_number() const { return bytes[5]; }
  uint16_t word() const { return static_cast<uint16_t>(bytes[8] | bytes[9] << 8); }
  bool line_in_use() const { return bytes[0] & 0x80; }
  bool ready() const { return bytes[0] & 0x40; }
  bool page_result() const { return bytes[0] & 0x20; }
  bool file_transfer() const { return bytes[0] & 0x10; }
  // A transfer is in progress: the board took a caller's DCS, so the call brings a document
  // (set until the call ends or the transfer is cleared).
  bool transfer() const { return bytes[0] & 0x04; }
  bool standard() const { return bytes[0] & 0x02; }
};
constexpr uint8_t kStatusLength(uint8_t board_type) { return board_type == 3 ? 14 : 10; }

// A posted message as CMD_GET_EVENT hands it over.
struct PostedMessage {
  uint8_t type = 0;     // the low byte of the type word: FEh result, FDh line event, 0 none
  uint16_t code = 0;    // the result code of a FEh message
};
PostedMessage DecodeEvent(std::span<const uint8_t> reply, size_t got);

// The channel through the driver. `q` gives the driver handle and the buffer.
class DriverBoard : public BoardChannel {
 public:
  explicit DriverBoard(Qserve& q) : q_(q) {}
  uint16_t Command(uint8_t command, std::span<const uint8_t> payload,
                   std::span<uint8_t> reply) override;
  uint16_t last_reply_length = 0;

 private:
  Qserve& q_;
};

}  // namespace manager
