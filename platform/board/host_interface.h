// The board's host interface: the status register whose pending bits hold the board's INT0
// line active (level-triggered), the block-transfer engine that moves exactly the granted count
// between PC memory and board RAM and then raises "transfer done", the block data port with
// its DMA requests (the stream port), and the serial-port emulation: board-side registers for
// the firmware and, on the PC side, a 16550-style COM port on the PC's port bus (or a pty
// bridge in its place). Calls BoardMachine, the PC's Memory and PortBus, nothing else.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <span>

#include "platform/board/board_machine.h"
#include "platform/machine/memory.h"
#include "platform/machine/ports.h"

namespace platform::board {

// Board-side registers (board I/O addresses).
constexpr uint16_t kHostData = 0x2200;      // byte: read = what the host wrote, write = to host
constexpr uint16_t kHostLcr = 0x2202;       // byte, read: LCR as the host last wrote it
constexpr uint16_t kHostMcr = 0x2204;       // byte, read: MCR (bit 0 DTR, bit 1 RTS)
constexpr uint16_t kHostMsr = 0x2206;       // byte, read/write: MSR bits 4-7 shown to the host
constexpr uint16_t kHostDivisor = 0x2208;   // word, read: the divisor the host programmed
constexpr uint16_t kHostFcr = 0x220A;       // byte, read: FCR as the host last wrote it
constexpr uint16_t kHostIrqEnable = 0x220C; // byte: enables status bits 0-3 onto INT0
constexpr uint16_t kHostBlockData = 0x220D; // byte: the block data port (stream)
constexpr uint16_t kHostStatus = 0x220E;    // word, read
constexpr uint16_t kHostTxRoom = 0x2210;    // byte, read: bytes the host's receive FIFO can take,
constexpr uint8_t kTxRoomEmpty = 0x80;      //   with 80h while it is empty
constexpr uint16_t kHostPortCtl = 0x221D;   // byte: bit 2 = DMA requests from the block port
constexpr uint16_t kHostAckTransfer = 0x2226;  // any write clears status bit 9
constexpr uint16_t kHostAckRequest = 0x2228;   // any write clears status bit 8 (the monitor's)

// Status bits. 0, 2 and 3 are events cleared by reading the status register; 1 stays set
// while bytes from the host wait; 8 and 9 stay set until acknowledged.
constexpr uint16_t kStatusHostRead = 0x0001, kStatusHostWrote = 0x0002, kStatusLcr = 0x0004,
                   kStatusMcr = 0x0008, kStatusRequest = 0x0100, kStatusTransferDone = 0x0200;

constexpr uint8_t kMsrCts = 0x10, kMsrDsr = 0x20, kMsrRi = 0x40, kMsrDcd = 0x80;
constexpr uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut2 = 0x08;

constexpr size_t kUartFifo = 16;
constexpr size_t kStreamFifo = 4096;

class HostInterface {
 public:
  explicit HostInterface(BoardMachine& cpu);

  // --- block-transfer engine (PC side). Moves `count` bytes between PC memory at `pc_linear`
  // and board RAM at `board_addr`, then sets status bit 9. False (nothing moved) when either
  // range is outside its memory.
  bool BlockTransfer(Memory& pc_mem, uint32_t pc_linear, uint32_t board_addr, uint16_t count,
                     bool to_board);
  // --- host requests (the monitor's mailbox bit)
  void RaiseRequest();
  uint16_t status() const { return status_; }

  // --- stream port, PC side
  size_t StreamHostWrite(std::span<const uint8_t> in);
  size_t StreamHostRead(std::span<uint8_t> out);

  // --- the serial port as the host sees it (COM port registers and the pty bridge use these)
  bool HostCanWrite() const { return to_board_.size() < Capacity(); }
  void HostWrite(uint8_t b);
  bool HostRead(uint8_t& b);
  bool HostHasData() const { return !to_host_.empty(); }
  void HostSetLcr(uint8_t v);
  void HostSetMcr(uint8_t v);
  void HostSetDivisor(uint16_t d);
  void HostSetFifo(bool on) { fcr_ = on ? 0x01 : 0x00; }
  uint8_t host_mcr() const { return mcr_; }
  uint8_t board_msr() const { return msr_; }
  uint16_t divisor() const { return divisor_; }

  // The PC's context, poked when the board ends something the PC may wait for (a request
  // served, a transfer taken).
  void SetHostContext(Context* pc) { host_ctx_ = pc; }
  void WakeHost() {
    if (host_ctx_) host_ctx_->Wake();
  }

  // A 16550-style COM port at `base` on the PC's bus; `raise_irq` is called on each new
  // interrupt condition while OUT2 is set.
  void AttachComPort(PortBus& bus, uint16_t base, std::function<void()> raise_irq);

 private:
  size_t Capacity() const { return (fcr_ & 1) ? kUartFifo : 1; }
  void UpdateLine();
  uint16_t BoardRead(uint16_t port, bool word);
  void BoardWrite(uint16_t port, uint16_t v, bool word);
  uint8_t ComRead(uint16_t reg);
  void ComWrite(uint16_t reg, uint8_t v);
  int ComPending() const;  // IIR code of the highest pending condition, or -1
  void ComCheckIrq();

  BoardMachine& cpu_;
  uint16_t status_ = 0;
  uint8_t irq_enable_ = 0;
  uint8_t port_ctl_ = 0;
  std::deque<uint8_t> stream_to_board_, stream_to_host_;
  // serial emulation
  std::deque<uint8_t> to_board_, to_host_;
  uint8_t lcr_ = 0x03, mcr_ = 0, msr_ = 0, fcr_ = 0, ier_ = 0, scr_ = 0;
  uint8_t msr_delta_ = 0, last_msr_ = 0;
  uint16_t divisor_ = 12;
  bool thre_pending_ = true;
  bool overrun_ = false;
  bool com_irq_level_ = false;
  std::function<void()> raise_irq_;
  Context* host_ctx_ = nullptr;
};

}  // namespace platform::board
