// A 16550 UART on the port bus (COM1-4): divisor latch, line and modem control, a 16-byte
// receive FIFO, the interrupt identification with IRQ through OUT2, and loopback. The far
// end is whatever plugs in: it takes transmitted bytes through OnTransmit and delivers bytes
// and modem status lines through Receive and SetModemStatus. Nothing plugged in means the
// modem status lines are all low.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "platform/machine/machine.h"

namespace platform {

class Uart {
 public:
  static constexpr size_t kFifo = 16;
  // Modem status inputs (MSR bits 4-7).
  static constexpr uint8_t kCts = 0x10, kDsr = 0x20, kRi = 0x40, kDcd = 0x80;

  Uart(Machine& m, uint16_t base, int irq);
  void AttachPorts();

  uint16_t base() const { return base_; }
  // The far end.
  void OnTransmit(std::function<void(uint8_t)> fn) { on_transmit_ = std::move(fn); }
  void Receive(uint8_t byte);
  void SetModemStatus(uint8_t lines);
  // Bytes sent by the PC (kept for tests, also when something is plugged in).
  const std::string& transmitted() const { return transmitted_; }
  uint16_t divisor() const { return divisor_; }
  uint8_t line_control() const { return lcr_; }
  uint8_t modem_control() const { return mcr_; }

 private:
  uint8_t Read(uint16_t port);
  void Write(uint16_t port, uint8_t v);
  uint8_t Identify() const;
  uint8_t ModemStatus() const;
  void UpdateIrq();
  void Transmit(uint8_t v);

  Machine& m_;
  uint16_t base_;
  int irq_;
  std::function<void(uint8_t)> on_transmit_;
  std::string transmitted_;
  std::deque<uint8_t> rx_;
  uint16_t divisor_ = 12;  // 9600 bit/s
  uint8_t ier_ = 0, lcr_ = 0x03, mcr_ = 0, scr_ = 0, fcr_ = 0;
  uint8_t lines_ = 0, deltas_ = 0;
  bool overrun_ = false, thre_pending_ = false, irq_line_ = false;
};

}  // namespace platform
