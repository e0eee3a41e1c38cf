// What a link (LAPM or MNP) reaches on the DTE side: the bytes the host typed, room and
// delivery toward the host, emptying both queues for a destructive break, and breaks
// signalled to the host. The kernel's serial-port emulation stands behind it on the board.
// Calls nothing.
#pragma once

#include <cstdint>

namespace firmware::datamodem {

class LinkDte {
 public:
  virtual ~LinkDte() = default;
  virtual uint16_t DteRxCount() = 0;
  virtual uint8_t DteRxGet() = 0;
  virtual uint16_t DteTxFree() = 0;
  virtual void DteTxPut(uint8_t b) = 0;
  virtual void DteFlush() = 0;
  virtual void DteBreakSignal(uint8_t kind, uint8_t length) = 0;
};

}  // namespace firmware::datamodem
