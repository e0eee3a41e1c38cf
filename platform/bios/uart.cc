/*
 * The PC's port accesses arrive in Read and Write, while the far end calls Receive and
 * SetModemStatus. Both sides share the receive queue and the status flags, and a change that can
 * start or end an interrupt cause is followed by UpdateIrq, which asks Identify for the current
 * one. Sending takes no time, so the transmitter always reads as empty.
 */
#include "platform/bios/uart.h"

namespace platform {

namespace {
constexpr uint8_t kDlab = 0x80;
constexpr uint8_t kLsrData = 0x01, kLsrOverrun = 0x02, kLsrThre = 0x20, kLsrTemt = 0x40;
constexpr uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut1 = 0x04, kMcrOut2 = 0x08,
                  kMcrLoop = 0x10;
constexpr uint8_t kIerRx = 0x01, kIerTx = 0x02, kIerLine = 0x04, kIerModem = 0x08;
}  // namespace

Uart::Uart(Machine& m, uint16_t base, int irq) : m_(m), base_(base), irq_(irq) {}

void Uart::AttachPorts() {
  if (base_ == 0) return;
  m_.ports().Claim(base_, 8, [this](uint16_t p) { return Read(p); },
                   [this](uint16_t p, uint8_t v) { Write(p, v); });
}

void Uart::Receive(uint8_t byte) {
  size_t room = (fcr_ & 1) ? kFifo : 1;
  // When the queue is full the new byte is dropped and the older ones stay; the flag lasts until
  // the line status register is read.
  if (rx_.size() >= room) {
    overrun_ = true;
  } else {
    rx_.push_back(byte);
  }
  UpdateIrq();
}

void Uart::SetModemStatus(uint8_t lines) {
  lines &= 0xF0;
  // Lines going from 00h to 30h give changed = 30h and deltas 03h. Deltas add up until the modem
  // status register is read.
  uint8_t changed = lines ^ lines_;
  deltas_ |= static_cast<uint8_t>((changed & 0xB0) >> 4);  // CTS, DSR, DCD changes
  if ((lines_ & kRi) && !(lines & kRi)) deltas_ |= 0x04;   // trailing edge of ring
  lines_ = lines;
  UpdateIrq();
}

uint8_t Uart::ModemStatus() const {
  if (mcr_ & kMcrLoop) {
    // Loopback: RTS->CTS, DTR->DSR, OUT1->RI, OUT2->DCD.
    return static_cast<uint8_t>(((mcr_ & kMcrRts) << 3) | ((mcr_ & kMcrDtr) << 5) |
                                ((mcr_ & kMcrOut1) << 4) | ((mcr_ & kMcrOut2) << 4));
  }
  return static_cast<uint8_t>(lines_ | deltas_);
}

// Causes are tested in priority order, and bit 0 set means none. With a byte waiting and THRE
// pending, both enabled and the FIFO off, the result is 04h, then 02h once the byte is read.
uint8_t Uart::Identify() const {
  uint8_t fifo = (fcr_ & 1) ? 0xC0 : 0x00;
  if ((ier_ & kIerLine) && overrun_) return fifo | 0x06;
  if ((ier_ & kIerRx) && !rx_.empty()) return fifo | 0x04;
  if ((ier_ & kIerTx) && thre_pending_) return fifo | 0x02;
  if ((ier_ & kIerModem) && deltas_) return fifo | 0x00;
  return fifo | 0x01;
}

void Uart::UpdateIrq() {
  bool line = (mcr_ & kMcrOut2) && !(Identify() & 0x01);
  // Only a rising edge raises the IRQ. Reading one of two queued bytes leaves the line high, so a
  // handler must go on until the IIR shows bit 0 set.
  if (line && !irq_line_) m_.pic().Raise(irq_);
  irq_line_ = line;
}

void Uart::Transmit(uint8_t v) {
  transmitted_.push_back(static_cast<char>(v));
  if (mcr_ & kMcrLoop) {
    Receive(v);
  } else if (on_transmit_) {
    on_transmit_(v);
  }
  thre_pending_ = true;
  UpdateIrq();
}

uint8_t Uart::Read(uint16_t port) {
  bool dlab = lcr_ & kDlab;
  switch (port - base_) {
    case 0: {
      if (dlab) return static_cast<uint8_t>(divisor_);
      if (rx_.empty()) return 0;
      uint8_t v = rx_.front();
      rx_.pop_front();
      UpdateIrq();
      return v;
    }
    case 1:
      return dlab ? static_cast<uint8_t>(divisor_ >> 8) : ier_;
    case 2: {
      uint8_t id = Identify();
      // If a received byte outranks it, the id is 04h and THRE stays pending for a later read.
      if ((id & 0x0F) == 0x02) thre_pending_ = false;  // reading the IIR clears THRE
      UpdateIrq();
      return id;
    }
    case 3: return lcr_;
    case 4: return mcr_;
    case 5: {
      uint8_t v = static_cast<uint8_t>(kLsrThre | kLsrTemt | (rx_.empty() ? 0 : kLsrData) |
                                       (overrun_ ? kLsrOverrun : 0));
      overrun_ = false;
      UpdateIrq();
      return v;
    }
    case 6: {
      uint8_t v = ModemStatus();
      deltas_ = 0;
      UpdateIrq();
      return v;
    }
    default: return scr_;
  }
}

void Uart::Write(uint16_t port, uint8_t v) {
  bool dlab = lcr_ & kDlab;
  switch (port - base_) {
    case 0:
      if (dlab) divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | v);
      else Transmit(v);
      return;
    case 1:
      if (dlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (v << 8));
        return;
      }
      // Enabling the transmitter interrupt with the holding register empty raises it.
      if ((v & kIerTx) && !(ier_ & kIerTx)) thre_pending_ = true;
      ier_ = v & 0x0F;
      UpdateIrq();
      return;
    case 2:
      // Bit 1 is a one-time command: it empties the queue below but is not stored.
      fcr_ = v & 0xC9;
      if (v & 0x02) rx_.clear();
      UpdateIrq();
      return;
    case 3: lcr_ = v; return;
    case 4:
      mcr_ = v & 0x1F;
      UpdateIrq();
      return;
    case 7: scr_ = v; return;
    default: return;
  }
}

}  // namespace platform
