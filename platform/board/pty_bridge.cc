/*
 * Couples a pty master to a board's serial port: Open makes the pty and its symlink, and from then
 * on Poll does all the work, scheduling itself again every kPtyPoll. A poll first learns whether a
 * slave is open and at what speed, since modem control, divisor and both byte directions depend on
 * it. It then empties the board toward the program, feeds program bytes to the board within a bit
 * budget, and publishes the status file last, so the file shows this poll's DTR.
 */
#include "platform/board/pty_bridge.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::board {

namespace {
struct Speed {
  speed_t code;
  uint32_t baud;
};
// Poll looks a slave's speed up here; one that is missing, B0 included, leaves baud at 0, which
// counts as DTR off.
constexpr Speed kSpeeds[] = {{B300, 300},     {B600, 600},     {B1200, 1200},   {B2400, 2400},
                             {B4800, 4800},   {B9600, 9600},   {B19200, 19200}, {B38400, 38400},
                             {B57600, 57600}, {B115200, 115200}};
constexpr uint32_t kUartClock = 115200;
constexpr uint32_t kBitsPerChar = 10;
}  // namespace

std::unique_ptr<PtyBridge> PtyBridge::Open(Board& board, const std::string& link_path,
                                           std::string* error) {
  // Non-blocking, because Poll reads and writes inside a board event and must not stall there.
  int m = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
    if (error) *error = std::string("pty: ") + std::strerror(errno);
    if (m >= 0) close(m);
    return nullptr;
  }
  char name[128];
  if (ptsname_r(m, name, sizeof name) != 0) {
    if (error) *error = "pty: no slave name";
    close(m);
    return nullptr;
  }
  // A link left by an earlier run would make symlink fail, as it does not replace an existing
  // name.
  unlink(link_path.c_str());
  if (symlink(name, link_path.c_str()) != 0) {
    if (error) *error = std::string("pty link: ") + std::strerror(errno);
    close(m);
    return nullptr;
  }
  return std::unique_ptr<PtyBridge>(new PtyBridge(board, m, name, link_path));
}

PtyBridge::PtyBridge(Board& board, int master, std::string slave, std::string link)
    : board_(board), master_(master), slave_(std::move(slave)), link_(std::move(link)) {
  board_.host().HostSetFifo(true);  // the bridge reads as a 16550 with its FIFO on
  board_.cpu().ctx().At(board_.cpu().Now() + kPtyPoll, [this] { Poll(board_.cpu().Now()); });
}

PtyBridge::~PtyBridge() {
  stopped_ = true;
  unlink(link_.c_str());
  unlink((link_ + ".status").c_str());
  close(master_);
}

void PtyBridge::PublishStatus() {
  uint8_t msr = board_.host().board_msr();
  int now = msr | (dtr_ ? 1 : 0);
  std::string extra = extra_ ? extra_() : std::string();
  if (now == published_ && extra == published_extra_) return;
  published_ = now;
  published_extra_ = extra;
  // The rename swaps the whole line in, so a reader does not meet a half-written one.
  std::string tmp = link_ + ".status.new";
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) return;
  std::fprintf(f, "CTS=%d DSR=%d RI=%d DCD=%d DTR=%d%s%s\n", (msr & kMsrCts) != 0, (msr & kMsrDsr) != 0,
               (msr & kMsrRi) != 0, (msr & kMsrDcd) != 0, dtr_ ? 1 : 0, extra.empty() ? "" : " ", extra.c_str());
  std::fclose(f);
  std::rename(tmp.c_str(), (link_ + ".status").c_str());
}

void PtyBridge::Poll(VirtualTime at) {
  if (stopped_) return;
  HostInterface& host = board_.host();
  // A master with no slave open reports a hang-up; the slave's termios give its speed.
  pollfd p{master_, POLLIN | POLLOUT, 0};
  ::poll(&p, 1, 0);
  open_ = !(p.revents & POLLHUP);
  if (open_) was_open_ = true;
  termios t{};
  uint32_t baud = 0;
  if (open_ && tcgetattr(master_, &t) == 0) {
    speed_t s = cfgetospeed(&t);
    for (const Speed& sp : kSpeeds)
      if (sp.code == s) baud = sp.baud;
  }
  bool dtr = open_ && baud != 0;
  if (dtr != dtr_) {
    dtr_ = dtr;
    host.HostSetMcr(dtr ? (kMcrDtr | kMcrRts | kMcrOut2) : 0);
  }
  // The divisor is sent only when it changes; 9600 baud gives 115200 / 9600 = 12.
  if (baud && kUartClock / baud != divisor_) {
    divisor_ = static_cast<uint16_t>(kUartClock / baud);
    host.HostSetDivisor(divisor_);
  }
  // To the program; a full pty keeps the byte for the next poll.
  for (;;) {
    if (pending_ < 0) {
      uint8_t b;
      if (!host.HostRead(b)) break;
      pending_ = b;
    }
    uint8_t b = static_cast<uint8_t>(pending_);
    // With no slave open the byte is dropped, so the board's output keeps draining.
    if (!open_ || write(master_, &b, 1) == 1) pending_ = -1;
    else break;
  }
  // From the program, at the character rate of its speed; nothing while the board holds
  // CTS off (the program's data wait in the pty).
  if (open_ && (p.revents & POLLIN) && baud && (host.board_msr() & kMsrCts)) {
    // At 115200 a poll adds 115 bits: up to eleven characters may pass and 5 bits carry over.
    credit_ += static_cast<uint32_t>(baud * kPtyPoll / kSecond);
    while (credit_ >= kBitsPerChar && host.HostCanWrite()) {
      uint8_t b;
      if (read(master_, &b, 1) != 1) break;
      host.HostWrite(b);
      credit_ -= kBitsPerChar;
    }
    // Unused credit is cut to four characters, so a pause does not turn into a long burst.
    if (credit_ > 4 * kBitsPerChar) credit_ = 4 * kBitsPerChar;
  } else {
    credit_ = 0;
  }
  PublishStatus();
  // Counted from the scheduled time, which keeps the period from drifting.
  VirtualTime next = at + kPtyPoll;
  board_.cpu().ctx().At(next, [this, next] { Poll(next); });
}

}  // namespace platform::board
