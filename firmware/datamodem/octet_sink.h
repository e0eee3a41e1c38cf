// Where the link codecs (MNP 5, V.42bis) write their octets: a caller's buffer and how much of
// it is used. The caller sizes the buffer for the most a call may write (each codec names
// that figure); a write past the end is never made, only marked, so that a caller's fault
// shows in tests instead of as memory damage.
// Calls nothing.
#pragma once

#include <cstdint>

namespace firmware::datamodem {

struct OctetSink {
  uint8_t* data = nullptr;
  uint16_t capacity = 0;
  uint16_t length = 0;
  bool overflow = false;

  void Put(uint8_t b) {
    if (length < capacity) data[length++] = b;
    else overflow = true;
  }
  uint16_t Room() const { return static_cast<uint16_t>(capacity - length); }
};

}  // namespace firmware::datamodem
