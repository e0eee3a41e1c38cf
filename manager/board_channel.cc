/*
 * Sends one numbered command to the board through the open driver handle and brings back its
 * reply, with the lengths checked in both directions. DriverBoard::Command looks the command up in
 * kBoardCommandLengths, builds the packet in QSERVE's data segment, writes it and, if the table
 * names a reply, reads that into the same buffer. The exchange is therefore one at a time, and a
 * reply overwrites the command that asked for it. Results come back as a code, with a finer reason
 * left in last_error.
 */
#include "manager/board_channel.h"

#include <algorithm>

#include "manager/qserve.h"
#include "manager/result_codes.h"

namespace manager {

namespace {
// Request lengths leave out the four header bytes and reply lengths include them: {0, 5} sends a
// packet of 4 bytes and expects 5 back, one of them payload. kNone and kPlain have equal values,
// so the length check treats them alike.
constexpr CommandLengths kNone{0, 0};
constexpr CommandLengths kByte{1, 0};
constexpr CommandLengths kPlain{0, 0};
constexpr CommandLengths kText{kVariable, 0};
// These go into last_error as the detail behind the returned code, which is kCasBoard or
// kBoardNotReady.
constexpr uint8_t kLogBadCommand = 1, kLogBadReply = 30, kLogNotReady = 31;
constexpr uint16_t kExtendedNotReady = 21;
}  // namespace

// Commands 0-67: the firmware's table (0Ah-43h) and the driver's own (2, 32h, 56-62).
const std::array<CommandLengths, kBoardCommands> kBoardCommandLengths = {{
    kNone, kNone, {0, 22}, kNone, kNone, kNone, kNone, kNone, kNone, kNone,  // 0-9
    {0, 22},                                                              // 10 firmware id
    kPlain,                                                               // 11 reset
    {0, 5},                                                               // 12 self test
    kText,                                                                // 13 originate
    kByte, kByte, kByte, kByte, kByte, kByte, kByte,                      // 14-20
    kByte,                                                                // 21 request action
    kByte, kByte,                                                         // 22 time limit, 23 block flag
    kText,                                                                // 24 local id
    {0, 25},                                                              // 25 remote id
    kPlain,                                                               // 26 abort
    {0, kVariable},                                                       // 27 status
    kByte, kByte, kByte, kByte, kByte,                                    // 28-32
    {2, 12}, {2, 12},                                                     // 33, 34 pool starts
    kText,                                                                // 35 set file name
    {0, kVariable},                                                       // 36 get file name
    {4, 0},                                                               // 37 set file size
    {0, 8},                                                               // 38 get file size
    {2, 0},                                                               // 39 transfer mode
    {0, 6},                                                               // 40 transfer state
    kPlain, kPlain, kPlain,                                               // 41-43
    {2, 0},                                                               // 44 trace
    {2, 6},                                                               // 45 stop with code
    kPlain,                                                               // 46 set mode bit 5
    kByte, kByte, kByte,                                                  // 47-49
    {0, 6},                                                               // 50 memory size
    {11, 0},                                                              // 51 line configuration
    kByte,                                                                // 52 stream options
    {2, 0},                                                               // 53 stream threshold
    kNone, kNone,                                                         // 54, 55
    {6, 6}, {6, 6},                                                       // 56 write, 57 read data
    kByte,                                                                // 58 driver option
    {0, kVariable},                                                       // 59 get event
    kNone, kNone,                                                         // 60, 61
    kText,                                                                // 62 dial text
    kNone, kNone,                                                         // 63, 64
    {kVariable, 5},                                                       // 65 dial now
    kByte,                                                                // 66 line option
    {0, kVariable},                                                       // 67 DTMF digits
}};

// Takes the type from byte 2 and the code from bytes 4 and 5, low byte first: 00 00 FE 00 05 01
// gives type FEh, code 0105h. Below four bytes the type stays 0, no message; with four or five the
// type is set and the code stays 0.
PostedMessage DecodeEvent(std::span<const uint8_t> reply, size_t got) {
  PostedMessage m;
  if (got < 4 || reply.size() < 4) return m;
  m.type = reply[2];
  if (got >= 6 && reply.size() >= 6) m.code = static_cast<uint16_t>(reply[4] | reply[5] << 8);
  return m;
}

uint16_t DriverBoard::Command(uint8_t command, std::span<const uint8_t> payload,
                              std::span<uint8_t> reply) {
  Machine& m = q_.machine;
  // Cleared before any check, so after a failure the caller finds zeros and not an earlier reply.
  std::fill(reply.begin(), reply.end(), uint8_t{0});
  last_reply_length = 0;
  auto fail = [&](uint16_t code, uint8_t log) {
    q_.files.last_error = log;
    return code;
  };
  if (command >= kBoardCommands) return fail(kCasBoard, kLogBadCommand);
  CommandLengths len = kBoardCommandLengths[command];
  // The header counts towards the limit of 128, which leaves at most 124 bytes of payload, also
  // for kVariable requests.
  size_t total = 4 + payload.size();
  if ((len.request != kVariable && payload.size() != len.request) || total > 128)
    return fail(kCasBoard, kLogBadCommand);
  FarPtr buf = q_.Data(data::kBoardCommand);
  std::array<uint8_t, 128> packet{};
  // The length word fits its low byte because total is at most 128. Command 37 with its 4 payload
  // bytes starts 08 00 25 00.
  packet[0] = static_cast<uint8_t>(total);
  packet[1] = 0;
  packet[2] = command;
  std::copy(payload.begin(), payload.end(), packet.begin() + 4);
  m.mem().Write(buf, std::span<const uint8_t>(packet).first(total));
  // DOS keeps the extended error of the last failed call, so this has to run before any other INT
  // 21h call.
  auto extended = [&]() -> uint16_t {
    Regs e;
    e.ax = 0x5900;
    e.bx = 0;
    m.Int(0x21, e);
    uint16_t err = e.ax;
    if (err == kExtendedNotReady) return fail(kBoardNotReady, kLogNotReady);
    return fail(kCasBoard, static_cast<uint8_t>(err));
  };
  Regs r;
  r.ax = 0x4403;
  r.bx = static_cast<uint16_t>(q_.driver_handle);
  r.cx = static_cast<uint16_t>(total);
  r.ds = buf.seg;
  r.dx = buf.off;
  m.Int(0x21, r);
  if (r.cf()) return extended();
  // With carry clear, a count of zero still means that the driver took nothing; a partial count is
  // a failure and is itself logged.
  if (r.ax == 0) return fail(kBoardNotReady, kLogNotReady);
  if (r.ax != total) return fail(kCasBoard, static_cast<uint8_t>(r.ax));
  if (len.reply == 0) return 0;
  r = Regs{};
  r.ax = 0x4402;
  r.bx = static_cast<uint16_t>(q_.driver_handle);
  // Asks for the whole buffer and not the expected length, so a reply that is too long shows up as
  // a wrong count.
  r.cx = kCommandBufferBytes;
  r.ds = buf.seg;
  r.dx = buf.off;
  m.Int(0x21, r);
  if (r.cf()) return extended();
  uint16_t got = r.ax;
  if (got == 0) return fail(kBoardNotReady, kLogNotReady);
  std::array<uint8_t, kCommandBufferBytes> in{};
  m.mem().Read(buf, std::span<uint8_t>(in).first(std::min<size_t>(got, in.size())));
  // A variable reply is measured against its own length word, a fixed one against the table.
  uint16_t expect = len.reply == kVariable ? static_cast<uint16_t>(in[0] | in[1] << 8) : len.reply;
  // The lower bound also protects the subtraction of the header below.
  if (got != expect || got < 4) return fail(kCasBoard, kLogBadReply);
  last_reply_length = got;
  // A short reply span gets just the beginning, while last_reply_length keeps the full count with
  // the header.
  size_t n = std::min<size_t>(reply.size(), got - 4u);
  std::copy_n(in.begin() + 4, n, reply.begin());
  return 0;
}

}  // namespace manager
