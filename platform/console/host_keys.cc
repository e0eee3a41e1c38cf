/*
 * Answers blocking key waits from a file descriptor: a wait with keys still pending does nothing,
 * otherwise a small batch of the buffered bytes goes out as scan codes, after a read when the
 * buffer is empty.
 */
#include "platform/console/host_keys.h"

#include <cerrno>
#include <unistd.h>

#include <vector>

#include "platform/console/keys.h"

namespace platform::console {

HostKeyboard::HostKeyboard(Bios& bios, int fd) : bios_(bios), fd_(fd) {
  bios_.OnKeyBlock([this] { Block(); });
}

void HostKeyboard::Block() {
  KeyboardController& kbd = bios_.keyboard();
  if (kbd.pending() > 0) return;
  if (unread_.empty() && !ended_) {
    char buf[256];
    ssize_t n;
    do n = ::read(fd_, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    // End of file and any error but EINTR both end the input for good.
    if (n > 0) unread_.assign(buf, static_cast<size_t>(n));
    else ended_ = true;
  }
  std::vector<uint8_t> codes;
  if (unread_.empty()) {
    CharScanCodes(0x1A, &codes);
    KeyScanCodes("Enter", &codes);
    kbd.Send(codes);
    return;
  }
  size_t typed = 0, used = 0;
  for (; used < unread_.size() && typed < kKeysPerWait; ++used) {
    uint8_t c = static_cast<uint8_t>(unread_[used]);
    bool cr_lf = after_cr_ && c == '\n';
    // Kept across calls, since a CR and its LF may fall in different waits.
    after_cr_ = c == '\r';
    if (cr_lf) continue;
    bool ok = c == '\r' || c == '\n' ? KeyScanCodes("Enter", &codes) : CharScanCodes(c, &codes);
    if (ok) ++typed;
  }
  unread_.erase(0, used);
  kbd.Send(codes);
}

}  // namespace platform::console
