// The 8042 keyboard controller with its keyboard: scan codes (set 1, E0 prefixes) wait in a
// queue with the virtual time they are due, and are delivered one at a time into port 60h
// with IRQ 1, as the keyboard would send them. The next byte comes only after port 60h was
// read (or bit 7 of port 61h pulsed) and while the keyboard is enabled (64h commands
// ADh/AEh), so an INT 09h hook and the BIOS both read the same byte, and a hook that
// swallows a key with EOI and AEh gets the next one as the BIOS would.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "platform/machine/machine.h"

namespace platform {

class KeyboardController {
 public:
  // Minimum spacing of two bytes from the keyboard.
  static constexpr VirtualTime kByteGap = 500 * kMicrosecond;

  explicit KeyboardController(Machine& m);
  void AttachPorts();

  // Queues scan codes due at virtual time `at` (or as soon as the ones before are sent).
  void Send(VirtualTime at, const std::vector<uint8_t>& codes);
  void Send(const std::vector<uint8_t>& codes) { Send(m_.Now(), codes); }
  // Bytes not yet delivered to port 60h.
  size_t pending() const { return queue_.size(); }
  bool enabled() const { return enabled_; }

 private:
  struct Byte {
    VirtualTime due;
    uint8_t code;
  };
  uint8_t Read(uint16_t port);
  void Write(uint16_t port, uint8_t v);
  void Pump();
  void SchedulePump(VirtualTime at);

  Machine& m_;
  std::deque<Byte> queue_;
  uint8_t data_ = 0;
  bool full_ = false;       // output buffer full (status bit 0)
  bool enabled_ = true;
  VirtualTime last_sent_ = 0;
  bool sent_any_ = false;
  uint64_t pump_event_ = 0;
  VirtualTime pump_at_ = 0;
};

}  // namespace platform
