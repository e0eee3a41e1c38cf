/*
 * Turns command packets written to a DOS character device into work on the board and keeps one
 * reply for the next read. IoctlWrite checks the packet, then picks a handler from a table; what
 * the table lacks goes to the firmware through Request, which waits until the monitor has served
 * it. Bulk data takes two steps: the firmware grants an address and a count, then the host
 * interface copies the bytes and the driver waits for the board's acknowledgement. In the other
 * direction, Interrupt tells the PC's multiplex handler about queued messages, which are then
 * fetched by command. InstallBoardDriver ties these together and starts the firmware last.
 */
#include "platform/board/driver.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace platform::board {

namespace {
constexpr VirtualTime kPollCost = 10 * kMicrosecond;
// The monitor's identification: 13-byte name and 5-byte version, NUL padded.
constexpr char kMonitorName[13] = "TVMON.BIN";
// Four characters and the terminating NUL fill the array exactly; a longer literal would not
// compile.
constexpr char kMonitorVersion[5] = "1.00";
constexpr uint16_t kTransferRecordLen = 12;

// Little-endian: bytes 34h 12h give 1234h. There is no bounds check, so the caller must know that
// at + 1 lies inside the span.
uint16_t Word(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
void PutWord(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// The length word counts its own four header bytes, so an empty payload gives a packet with length
// 4.
std::vector<uint8_t> Packet(uint16_t cmd, std::span<const uint8_t> payload) {
  std::vector<uint8_t> p;
  p.reserve(4 + payload.size());
  PutWord(p, static_cast<uint16_t>(4 + payload.size()));
  PutWord(p, cmd);
  for (uint8_t b : payload) p.push_back(b);
  return p;
}
// Serves for requests as well as replies: Transfer sends its wanted count in this same 6-byte
// form.
std::vector<uint8_t> WordReply(uint16_t cmd, uint16_t value) {
  const uint8_t w[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  return Packet(cmd, w);
}
}  // namespace

DriverOptions ParseDriverArgs(std::string_view args) {
  DriverOptions o;
  size_t i = 0;
  while (i < args.size()) {
    while (i < args.size() && (args[i] == ' ' || args[i] == '\t')) ++i;
    size_t j = i;
    while (j < args.size() && args[j] != ' ' && args[j] != '\t') ++j;
    std::string w(args.substr(i, j - i));
    // Upper-casing a copy of the word makes both the switches and the hex digits case-insensitive.
    for (char& c : w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (w == "/P") o.older_model = true;
    // Exactly two digits are required: "/m:c8" gives C8h, while "/M:8" has the wrong length and
    // "/M:G1" a bad digit, so both leave the number as it was. When a switch is repeated, the last
    // valid one wins.
    if (w.size() == 5 && w.starts_with("/M:")) {
      unsigned v = 0;
      bool ok = true;
      for (char c : w.substr(3)) {
        int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0) ok = false;
        v = v * 16 + static_cast<unsigned>(d < 0 ? 0 : d);
      }
      if (ok) o.mux = static_cast<uint8_t>(v);
    }
    i = j;
  }
  return o;
}

namespace {

class BoardDriver : public dos::CharDevice {
 public:
  BoardDriver(Machine& pc, Board& board, DriverOptions opt) : pc_(pc), board_(board), opt_(opt) {}

  std::string name() const override { return opt_.older_model ? "$PELICAN" : "$TELVDRV"; }
  uint16_t Info() const override { return dos::kDevIsDevice | dos::kDevIoctl; }

  dos::Status IoctlWrite(std::span<const uint8_t> buf, uint16_t& done) override;
  dos::Status IoctlRead(std::span<uint8_t> buf, uint16_t& done) override;

  void Interrupt();

 private:
  using Fn = bool (BoardDriver::*)(std::span<const uint8_t> packet);
  // Pairs a command word with the member function that answers it; the function returns false to
  // refuse the command.
  struct Entry {
    uint16_t cmd;
    Fn fn;
  };
  static const Entry kOwn[];

  bool MonitorId(std::span<const uint8_t>);
  bool MemorySize(std::span<const uint8_t>);
  bool WriteData(std::span<const uint8_t>);
  bool ReadData(std::span<const uint8_t>);
  bool Option(std::span<const uint8_t>);
  bool GetEvent(std::span<const uint8_t>);
  bool DialText(std::span<const uint8_t>);
  bool Forward(std::span<const uint8_t>);
  // Runs one request on the board; false when it failed or did not finish in time.
  bool Request(std::span<const uint8_t> packet, std::vector<uint8_t>& reply);
  bool Transfer(uint16_t cmd, FarPtr at, uint16_t want, bool to_board, uint16_t& moved);
  bool WaitTransferTaken();
  // One look at the board: the PC idles until the board pokes it (it served the request or
  // took the transfer), an own event (interrupts go on as they are) or past the deadline.
  void WaitForBoard(VirtualTime deadline) {
    pc_.Yield(kPollCost);
    // The waiting loops give up on Now() > deadline, so a halt that ended exactly at the deadline
    // would not yet count as a timeout.
    pc_.Halt(deadline + 1);
  }

  Machine& pc_;
  Board& board_;
  DriverOptions opt_;
  // The reply to the last command, held until a read takes it or the next write drops it.
  std::vector<uint8_t> pending_;
  // Number kept from the dial text command until an originate without payload uses it up.
  std::string dial_text_;
  uint8_t option_ = 0;
  // Count of monitor messages already announced by Interrupt, compared with the monitor's running
  // total.
  uint64_t notified_ = 0;
};

const BoardDriver::Entry BoardDriver::kOwn[] = {
    {kCmdMonitorId, &BoardDriver::MonitorId},   {kCmdMemorySize, &BoardDriver::MemorySize},
    {kCmdWriteData, &BoardDriver::WriteData},   {kCmdReadData, &BoardDriver::ReadData},
    {kCmdDriverOption, &BoardDriver::Option},   {kCmdGetEvent, &BoardDriver::GetEvent},
    {kCmdDialText, &BoardDriver::DialText},
};

dos::Status BoardDriver::IoctlWrite(std::span<const uint8_t> buf, uint16_t& done) {
  done = 0;
  // Cleared before the checks, so that after a rejected packet a read returns nothing rather than
  // the previous command's answer.
  pending_.clear();
  if (buf.size() < 4 || buf.size() > kMaxPacket || Word(buf, 0) != buf.size())
    return {dos::kErrInvalidData};
  uint16_t cmd = Word(buf, 2);
  // Forward is the default and stays in place unless the table names the command.
  Fn fn = &BoardDriver::Forward;
  for (const Entry& e : kOwn)
    if (e.cmd == cmd) fn = e.fn;
  // A refused or unfinished command writes nothing, which the manager reads as "not ready".
  if ((this->*fn)(buf)) done = static_cast<uint16_t>(buf.size());
  return {};
}

// A reply can be read once: whatever does not fit in buf is dropped with the rest, and a second
// read returns 0 bytes.
dos::Status BoardDriver::IoctlRead(std::span<uint8_t> buf, uint16_t& done) {
  size_t n = std::min(buf.size(), pending_.size());
  std::copy_n(pending_.begin(), n, buf.begin());
  done = static_cast<uint16_t>(n);
  pending_.clear();
  return {};
}

bool BoardDriver::MonitorId(std::span<const uint8_t>) {
  uint8_t id[18] = {};
  std::memcpy(id, kMonitorName, sizeof kMonitorName);
  std::memcpy(id + 13, kMonitorVersion, sizeof kMonitorVersion);
  pending_ = Packet(kCmdMonitorId, id);
  return true;
}

bool BoardDriver::MemorySize(std::span<const uint8_t>) {
  const BoardConfig& c = board_.config();
  // A nonzero reported_kb overrides the real memory size in the answer.
  pending_ = WordReply(kCmdMemorySize, c.reported_kb ? c.reported_kb : c.memory_kb);
  return true;
}

bool BoardDriver::Option(std::span<const uint8_t> p) {
  if (p.size() > 4) option_ = p[4];
  return true;
}

// Replaces the stored text each time, so an empty payload erases an earlier number. Copying stops
// at a NUL, at the end of the packet or at kMaxDialText characters.
bool BoardDriver::DialText(std::span<const uint8_t> p) {
  std::string text;
  for (size_t i = 4; i < p.size() && p[i] != 0 && text.size() < kMaxDialText; ++i)
    text += static_cast<char>(p[i]);
  // A manual number ("M...") must reach the board as an empty originate: nothing is dialled.
  if (!text.empty() && (text[0] == 'M' || text[0] == 'm')) text.clear();
  dial_text_ = text;
  return true;
}

bool BoardDriver::GetEvent(std::span<const uint8_t>) {
  std::vector<uint8_t> msg;
  // Having no message is still a success: the reply is then a bare 4-byte header.
  if (!board_.monitor().TakeEvent(msg)) msg.clear();
  pending_ = Packet(kCmdGetEvent, msg);
  return true;
}

bool BoardDriver::Forward(std::span<const uint8_t> p) {
  std::vector<uint8_t> packet(p.begin(), p.end());
  // The manager sends the dial text first, then an originate without payload.
  if (Word(p, 2) == kCmdOriginate && p.size() == 4 && !dial_text_.empty()) {
    std::vector<uint8_t> text(dial_text_.begin(), dial_text_.end());
    // The firmware dials tone unless told otherwise: option bit 0 asks for pulse.
    if ((option_ & 1) && text[0] != 'P' && text[0] != 'p' && text[0] != 'T' && text[0] != 't')
      text.insert(text.begin(), 'P');
    text.push_back(0);
    packet = Packet(kCmdOriginate, text);
    // Cleared before the request runs, so a failed originate uses up the number too.
    dial_text_.clear();
  }
  return Request(packet, pending_);
}

bool BoardDriver::Request(std::span<const uint8_t> packet, std::vector<uint8_t>& reply) {
  Monitor& mon = board_.monitor();
  reply.clear();
  if (!board_.loaded() || !mon.SubmitRequest(packet)) return false;
  VirtualTime deadline = pc_.Now() + kBoardRequestTimeout;
  while (mon.request_busy()) {
    // Checked on each pass, because a board whose CPU has died would otherwise hold the caller for
    // the whole timeout.
    if (pc_.Now() > deadline || board_.cpu().dead()) return false;
    WaitForBoard(deadline);
  }
  if (mon.request_result() == 0xFFFF) return false;
  reply = mon.TakeReply();
  return true;
}

// The done bit is set by BlockTransfer and falls when the board writes its acknowledge port. Being
// a single bit, it could not tell two blocks apart, so each must be taken before the next is
// started.
bool BoardDriver::WaitTransferTaken() {
  VirtualTime deadline = pc_.Now() + kBoardRequestTimeout;
  while (board_.host().status() & kStatusTransferDone) {
    if (pc_.Now() > deadline || board_.cpu().dead()) return false;
    WaitForBoard(deadline);
  }
  return true;
}

// One transfer request of the firmware's (21h into the board, 22h out of it) and the move
// of exactly the granted count.
bool BoardDriver::Transfer(uint16_t cmd, FarPtr at, uint16_t want, bool to_board, uint16_t& moved) {
  moved = 0;
  std::vector<uint8_t> rec;
  // The record goes to a local buffer, leaving pending_ free for the final answer of ReadData or
  // WriteData.
  if (!Request(WordReply(cmd, want), rec)) return false;
  if (rec.size() != kTransferRecordLen || Word(rec, 2) != cmd) return false;
  // A 20-bit board address: low word 1234h and high word 3 give 31234h; the upper bits of the high
  // word are ignored.
  uint32_t addr = Word(rec, 4) | (uint32_t{Word(rec, 6) & 0xFu} << 16);
  // Capped at want, so a larger grant cannot run past the caller's buffer.
  uint16_t granted = std::min(Word(rec, 8), want);
  // A grant of zero is a success with nothing moved, which WriteData takes as the signal to stop.
  if (granted == 0) return true;
  if (!board_.host().BlockTransfer(pc_.mem(), at.Linear(), addr, granted, to_board)) return false;
  if (!WaitTransferTaken()) return false;
  moved = granted;
  return true;
}

// Loops because the firmware may grant less than asked. If it stops granting, the reply carries
// the partial count; a failed transfer fails the whole command.
bool BoardDriver::WriteData(std::span<const uint8_t> p) {
  if (p.size() < 10) return false;
  FarPtr from{Word(p, 6), Word(p, 4)};
  uint16_t count = Word(p, 8), taken = 0;
  while (taken < count) {
    uint16_t moved;
    uint32_t lin = from.Linear() + taken;
    // Rebuilds the pointer with an offset below 16 for each piece: linear 22350h becomes
    // 2235:0000.
    FarPtr at{static_cast<uint16_t>(lin >> 4), static_cast<uint16_t>(lin & 15)};
    if (!Transfer(kCmdPoolFillStart, at, static_cast<uint16_t>(count - taken), true, moved))
      return false;
    if (moved == 0) break;
    taken = static_cast<uint16_t>(taken + moved);
  }
  pending_ = WordReply(kCmdWriteData, taken);
  return true;
}

bool BoardDriver::ReadData(std::span<const uint8_t> p) {
  if (p.size() < 10) return false;
  FarPtr to{Word(p, 6), Word(p, 4)};
  // Makes a single transfer, so a request for 4000 bytes yields at most 1514 and the reply states
  // what was moved. A count of zero is answered without asking the firmware.
  uint16_t want = std::min(Word(p, 8), kMaxReadData), moved = 0;
  if (want && !Transfer(kCmdPoolDrainStart, to, want, false, moved)) return false;
  pending_ = WordReply(kCmdReadData, moved);
  return true;
}

void BoardDriver::Interrupt() {
  uint64_t posted = board_.monitor().events_posted();
  while (notified_ < posted) {
    // Counted before the call, so a nested run of this handler would not announce the same message
    // again.
    ++notified_;
    Regs r;
    // The multiplex number goes in AH and the function in AL: CBh gives CB80h.
    r.ax = static_cast<uint16_t>((opt_.mux << 8) | 0x80);
    pc_.Int(0x2F, r);
  }
  int irq = board_.isa().irq();
  if (irq == 2 || irq >= 8) pc_.Out8(0xA0, 0x20);
  pc_.Out8(0x20, 0x20);
}

}  // namespace

std::shared_ptr<dos::CharDevice> InstallBoardDriver(Machine& pc, Board& board, std::string_view args,
                                                    FarPtr resident,
                                                    std::function<bool(std::string_view)> image_exists) {
  auto drv = std::make_shared<BoardDriver>(pc, board, ParseDriverArgs(args));
  board.AttachPc(pc);
  board.monitor().on_event = [&board] { board.RaisePcIrq(); };
  int irq = board.isa().irq();
  if (irq >= 0) {
    int line = irq == 2 ? 9 : irq;
    uint8_t vec = static_cast<uint8_t>(line < 8 ? 0x08 + line : 0x70 + line - 8);
    // The thunk holds a plain pointer, so the returned device must live as long as the vector can
    // fire.
    BoardDriver* d = drv.get();
    pc.SetVector(vec, pc.InstallThunk(resident, [d](Regs&) { d->Interrupt(); }, "board driver"));
    if (line >= 8) {
      pc.Out8(0xA1, static_cast<uint8_t>(pc.In8(0xA1) & ~(1u << (line - 8))));
      // Bit 2 is the cascade input; while it is masked, nothing from the second controller gets
      // through.
      pc.Out8(0x21, static_cast<uint8_t>(pc.In8(0x21) & ~0x04u));
    } else {
      pc.Out8(0x21, static_cast<uint8_t>(pc.In8(0x21) & ~(1u << line)));
    }
  }
  // Done last, so that messages from the starting firmware find the wake, the vector and the mask
  // already set up.
  if (!board.staged_image().empty() && (!image_exists || image_exists(board.staged_image())))
    board.LoadStaged();
  return drv;
}

}  // namespace platform::board
