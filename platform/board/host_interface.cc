/*
 * Models the link between the PC and the board as seen from both ends: a serial port with a byte
 * queue each way, a separate pair of stream queues for DMA, and direct block copies between the
 * two memories. Actions on the PC side set bits in status_, from which UpdateLine derives the
 * board's interrupt level; the board clears them by reading or acknowledging. Toward the PC,
 * ComPending picks the most urgent serial cause and ComCheckIrq raises an interrupt when one
 * appears. A change to status_ or irq_enable_ therefore has to be followed by UpdateLine, and a
 * change to a serial cause by ComCheckIrq.
 */
#include "platform/board/host_interface.h"

#include <vector>

namespace platform::board {

// The callbacks capture this, so the object must stay at its address while the CPU can call them.
HostInterface::HostInterface(BoardMachine& cpu) : cpu_(cpu) {
  cpu_.ClaimIo(kHostData, 0x30, [this](uint16_t p, bool w) { return BoardRead(p, w); },
               [this](uint16_t p, uint16_t v, bool w) { BoardWrite(p, v, w); });
  BoardMachine::DmaPort port;
  // Bit 2 of the port control must be set before anything moves. After that, ready paces the
  // channel: with 50 bytes queued and a count of 80, it turns false after 50 and the transfer
  // stalls with 30 left.
  port.ready = [this](bool to_port) {
    if (!(port_ctl_ & 0x04)) return false;
    return to_port ? stream_to_host_.size() < kStreamFifo : !stream_to_board_.empty();
  };
  port.read = [this]() -> uint8_t {
    if (stream_to_board_.empty()) return 0xFF;
    uint8_t b = stream_to_board_.front();
    stream_to_board_.pop_front();
    return b;
  };
  port.write = [this](uint8_t b) {
    if (stream_to_host_.size() < kStreamFifo) stream_to_host_.push_back(b);
  };
  cpu_.SetDmaPort(kIoMemoryBase + kHostBlockData, std::move(port));
}

void HostInterface::UpdateLine() {
  // The low four status bits count only if enabled in irq_enable_; the request and transfer-done
  // bits bypass that mask. The line stays active while any such bit remains, so a handler that
  // serves one cause does not lose the others.
  bool active = (status_ & irq_enable_ & 0x0F) || (status_ & (kStatusRequest | kStatusTransferDone));
  cpu_.SetLevel(kSrcInt0, active);
  if (active) cpu_.Poke();
}

bool HostInterface::BlockTransfer(Memory& pc_mem, uint32_t pc_linear, uint32_t board_addr,
                                  uint16_t count, bool to_board) {
  // The address is tested first so that the subtraction cannot wrap, and comparing with the
  // remainder avoids overflow in address plus count. A block ending exactly at the end of RAM is
  // accepted.
  if (board_addr >= kBoardRamSize || count > kBoardRamSize - board_addr) return false;
  std::vector<uint8_t> buf(count);
  if (to_board) {
    // A failed PC access returns before the done bit is set, so the board is not told of a
    // transfer that did not happen.
    if (!pc_mem.Read(pc_linear, buf)) return false;
    cpu_.mem().Write(board_addr, buf);
  } else {
    cpu_.mem().Read(board_addr, buf);
    if (!pc_mem.Write(pc_linear, buf)) return false;
  }
  status_ |= kStatusTransferDone;
  UpdateLine();
  return true;
}

// The bit stays set until the board writes kHostAckRequest.
void HostInterface::RaiseRequest() {
  status_ |= kStatusRequest;
  UpdateLine();
}

// Returns how many bytes fitted; the caller must offer the rest again once the board has drained
// the queue.
size_t HostInterface::StreamHostWrite(std::span<const uint8_t> in) {
  size_t n = 0;
  while (n < in.size() && stream_to_board_.size() < kStreamFifo) stream_to_board_.push_back(in[n++]);
  cpu_.Poke();
  return n;
}

size_t HostInterface::StreamHostRead(std::span<uint8_t> out) {
  size_t n = 0;
  while (n < out.size() && !stream_to_host_.empty()) {
    out[n++] = stream_to_host_.front();
    stream_to_host_.pop_front();
  }
  return n;
}

// --- board side

uint16_t HostInterface::BoardRead(uint16_t port, bool word) {
  switch (port) {
    case kHostData: {
      if (to_board_.empty()) return 0;
      uint8_t b = to_board_.front();
      to_board_.pop_front();
      // Taking the last byte ends the receive cause on the board and at the same time makes the
      // transmitter empty for the PC, which may raise its interrupt.
      if (to_board_.empty()) {
        status_ &= ~kStatusHostWrote;
        thre_pending_ = true;
        ComCheckIrq();
      }
      UpdateLine();
      return b;
    }
    case kHostLcr: return lcr_;
    case kHostMcr: return mcr_;
    case kHostMsr: return msr_;
    case kHostDivisor: return word ? divisor_ : static_cast<uint8_t>(divisor_);
    case kHostDivisor + 1: return static_cast<uint8_t>(divisor_ >> 8);
    case kHostFcr: return fcr_;
    case kHostIrqEnable: return irq_enable_;
    case kHostBlockData: {
      if (stream_to_board_.empty()) return 0xFF;
      uint8_t b = stream_to_board_.front();
      stream_to_board_.pop_front();
      return b;
    }
    case kHostStatus: {
      uint16_t s = status_;
      // Reading the status acknowledges these three bits. The host-wrote bit stays until the queue
      // is drained, and the request and transfer bits until their own ports are written.
      status_ &= ~(kStatusHostRead | kStatusLcr | kStatusMcr);
      UpdateLine();
      return word ? s : static_cast<uint8_t>(s);
    }
    // Reading the high byte alone acknowledges nothing.
    case kHostStatus + 1: return static_cast<uint8_t>(status_ >> 8);
    case kHostTxRoom:
      // The comparison keeps the subtraction from wrapping if the queue is ever longer than the
      // current capacity.
      return static_cast<uint16_t>((to_host_.size() < Capacity() ? Capacity() - to_host_.size() : 0) |
                                   (to_host_.empty() ? kTxRoomEmpty : 0));
    case kHostPortCtl: return port_ctl_;
    default: return word ? 0xFFFF : 0xFF;
  }
}

void HostInterface::BoardWrite(uint16_t port, uint16_t v, bool) {
  switch (port) {
    case kHostData:
      status_ &= ~kStatusHostRead;
      // A byte that finds the queue full is dropped and marks an overrun, which the PC sees in its
      // line status.
      if (to_host_.size() < Capacity()) to_host_.push_back(static_cast<uint8_t>(v));
      else overrun_ = true;
      UpdateLine();
      ComCheckIrq();
      return;
    case kHostMsr: {
      uint8_t old = msr_;
      msr_ = static_cast<uint8_t>(v & 0xF0);
      // Changes add up in msr_delta_ until the PC reads the register. Going from 80h to 10h
      // changes bits 7 and 4, giving a delta of 09h.
      uint8_t changed = static_cast<uint8_t>(old ^ msr_);
      // DCTS, DDSR, DDCD on any change; TERI when RI ends.
      msr_delta_ |= static_cast<uint8_t>(((changed & 0x30) >> 4) | ((changed & 0x80) >> 4) |
                                         ((old & ~msr_ & kMsrRi) >> 4));
      ComCheckIrq();
      return;
    }
    case kHostIrqEnable: irq_enable_ = static_cast<uint8_t>(v & 0x0F); UpdateLine(); return;
    case kHostBlockData:
      if (stream_to_host_.size() < kStreamFifo) stream_to_host_.push_back(static_cast<uint8_t>(v));
      return;
    case kHostPortCtl: port_ctl_ = static_cast<uint8_t>(v); return;
    case kHostAckTransfer:
      status_ &= ~kStatusTransferDone;
      UpdateLine();
      // The driver may be waiting for this bit to fall before it goes on with its next block.
      WakeHost();
      return;
    case kHostAckRequest: status_ &= ~kStatusRequest; UpdateLine(); return;
    default: return;
  }
}

// --- the host's view of the serial port

void HostInterface::HostWrite(uint8_t b) {
  if (to_board_.size() >= Capacity()) {
    overrun_ = true;
    return;
  }
  to_board_.push_back(b);
  // A byte is on its way again, so an unserved transmitter-empty cause no longer holds.
  thre_pending_ = false;
  status_ |= kStatusHostWrote;
  UpdateLine();
}

// Leaves b untouched when nothing is queued. After a successful read, the status bit tells the
// board that the PC has taken a byte.
bool HostInterface::HostRead(uint8_t& b) {
  if (to_host_.empty()) return false;
  b = to_host_.front();
  to_host_.pop_front();
  status_ |= kStatusHostRead;
  UpdateLine();
  return true;
}

void HostInterface::HostSetLcr(uint8_t v) {
  lcr_ = v;
  status_ |= kStatusLcr;
  UpdateLine();
}

void HostInterface::HostSetMcr(uint8_t v) {
  mcr_ = v;
  status_ |= kStatusMcr;
  UpdateLine();
  ComCheckIrq();
}

void HostInterface::HostSetDivisor(uint16_t d) {
  divisor_ = d;
  // A new divisor is reported through the same bit as a line control change, so the board has to
  // read both registers to tell which it was.
  status_ |= kStatusLcr;
  UpdateLine();
}

void HostInterface::AttachComPort(PortBus& bus, uint16_t base, std::function<void()> raise_irq) {
  raise_irq_ = std::move(raise_irq);
  bus.Claim(base, 8, [this, base](uint16_t p) { return ComRead(static_cast<uint16_t>(p - base)); },
            [this, base](uint16_t p, uint8_t v) { ComWrite(static_cast<uint16_t>(p - base), v); });
}

// The tests run in order of priority, overrun first. The result is the cause code of the interrupt
// identification register; 0 is a real cause, modem status, so "none" has to be -1.
int HostInterface::ComPending() const {
  if ((ier_ & 0x04) && overrun_) return 0x06;
  if ((ier_ & 0x01) && !to_host_.empty()) return 0x04;
  if ((ier_ & 0x02) && thre_pending_ && to_board_.empty()) return 0x02;
  if ((ier_ & 0x08) && msr_delta_) return 0x00;
  return -1;
}

void HostInterface::ComCheckIrq() {
  bool level = (mcr_ & kMcrOut2) && ComPending() >= 0;
  // Raises only on the step from inactive to active. While one cause remains pending, a further
  // one brings no new interrupt, so the PC's handler must serve causes until none is left.
  if (level && !com_irq_level_ && raise_irq_) raise_irq_();
  com_irq_level_ = level;
}

uint8_t HostInterface::ComRead(uint16_t reg) {
  bool dlab = lcr_ & 0x80;
  uint8_t v = 0xFF;
  switch (reg) {
    case 0:
      if (dlab) { v = static_cast<uint8_t>(divisor_); break; }
      // HostRead leaves v alone on an empty queue, so the PC then reads 0.
      v = 0;
      HostRead(v);
      break;
    case 1: v = dlab ? static_cast<uint8_t>(divisor_ >> 8) : ier_; break;
    case 2: {
      int p = ComPending();
      // Bit 0 set means nothing is pending. Received data with the FIFOs enabled reads as C4h.
      v = static_cast<uint8_t>((p < 0 ? 0x01 : p) | ((fcr_ & 1) ? 0xC0 : 0));
      if (p == 0x02) thre_pending_ = false;  // reading IIR clears a THRE interrupt
      break;
    }
    case 3: v = lcr_; break;
    case 4: v = mcr_; break;
    case 5:
      v = static_cast<uint8_t>((to_host_.empty() ? 0 : 0x01) | (overrun_ ? 0x02 : 0) |
                               (to_board_.empty() ? 0x60 : 0));
      // Reading the line status clears the overrun, and with it that interrupt cause.
      overrun_ = false;
      break;
    case 6:
      v = static_cast<uint8_t>(msr_ | msr_delta_);
      msr_delta_ = 0;
      break;
    default: v = scr_; break;
  }
  // The read may have removed the pending cause; letting the level fall here allows the next cause
  // to raise an interrupt again.
  ComCheckIrq();
  return v;
}

void HostInterface::ComWrite(uint16_t reg, uint8_t v) {
  bool dlab = lcr_ & 0x80;
  switch (reg) {
    case 0:
      // The divisor arrives in two byte writes; each keeps the other half and is reported to the
      // board separately.
      if (dlab) HostSetDivisor(static_cast<uint16_t>((divisor_ & 0xFF00) | v));
      else HostWrite(v);
      break;
    case 1:
      if (dlab) HostSetDivisor(static_cast<uint16_t>((divisor_ & 0x00FF) | (v << 8)));
      else {
        ier_ = static_cast<uint8_t>(v & 0x0F);
        thre_pending_ = to_board_.empty();  // enabling THRE raises it at once, as on the chip
      }
      break;
    case 2:
      // Bits 1 and 2 are commands that act at once and are not stored, so the board does not see
      // them when it reads this register.
      fcr_ = static_cast<uint8_t>(v & 0xC9);
      if (v & 0x02) to_host_.clear();
      if (v & 0x04) to_board_.clear();
      break;
    case 3: HostSetLcr(v); break;
    case 4: HostSetMcr(static_cast<uint8_t>(v & 0x1F)); break;
    case 7: scr_ = v; break;
    default: break;
  }
  ComCheckIrq();
}

}  // namespace platform::board
