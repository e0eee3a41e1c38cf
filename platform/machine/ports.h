// The PC's I/O port bus. Devices claim port ranges; the programs reach them only through
// Machine::In8/Out8, as the hardware does. Unclaimed ports read FFh and ignore writes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

namespace platform {

class PortBus {
 public:
  using Reader = std::function<uint8_t(uint16_t port)>;
  using Writer = std::function<void(uint16_t port, uint8_t value)>;

  // A later claim of the same port takes precedence (a device may shadow another).
  void Claim(uint16_t first, uint16_t count, Reader in, Writer out);
  // Withdraws the latest claim of exactly this range: what it shadowed answers again. Safe
  // from inside that claim's own handler (a card moving its window).
  void Release(uint16_t first, uint16_t count);
  uint8_t In(uint16_t port) const;
  void Out(uint16_t port, uint8_t value) const;

 private:
  struct Range {
    uint16_t first, count;
    Reader in;
    Writer out;
    bool released = false;
  };
  const Range* Find(uint16_t port) const;
  // A deque, and released ranges kept: a handler running from a range stays valid while it
  // claims or releases.
  std::deque<Range> ranges_;
};

}  // namespace platform
