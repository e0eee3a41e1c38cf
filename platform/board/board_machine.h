// The board's processor: a second kind of execution context beside the PC. It owns the board's
// 1 MiB of RAM (its own vector table at 0000:0000, apart from the PC's), native handlers at
// thunk addresses in board RAM, the IF flag, the board's I/O space and the on-chip peripheral
// block: the interrupt controller, three timers and two DMA channels.
//
// Every hardware access (In/Out, Int, Yield) costs virtual time and is an interrupt point:
// unmasked requests of a higher priority than any in service are delivered there when IF is
// set, so a host-request handler that re-enabled interrupts is itself interrupted by timer 0.
// Devices (host interface, pump, relays) claim I/O ranges and drive interrupt sources; the
// firmware and the monitor reach them only through this class. Calls nothing above it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/memory.h"
#include "platform/machine/regs.h"
#include "platform/machine/scheduler.h"
#include "platform/machine/thunks.h"

namespace platform::board {

using platform::Handler;

constexpr uint32_t kBoardRamSize = 0x100000;
constexpr VirtualTime kBoardCallCost = 1 * kMicrosecond;
constexpr uint16_t kBoardThunkSize = kThunkSize;
// The I/O space is also seen in memory at this base (the DMA's view of the block data port).
constexpr uint32_t kIoMemoryBase = 0xFC000;

// Interrupt sources of the on-chip controller, by request-register bit.
enum IrqSource : int {
  kSrcTimer = 0,  // timers 0, 1, 2 share the timer control register
  kSrcDma0 = 2,
  kSrcDma1 = 3,
  kSrcInt0 = 4,   // host interface
  kSrcInt1 = 5,   // data pump
  kSrcInt2 = 6,   // unused
  kSrcInt3 = 7,   // ring detector
};
constexpr uint8_t kVecTimer0 = 0x08, kVecDma0 = 0x0A, kVecDma1 = 0x0B, kVecInt0 = 0x0C,
                  kVecInt1 = 0x0D, kVecInt2 = 0x0E, kVecInt3 = 0x0F, kVecTimer1 = 0x12,
                  kVecTimer2 = 0x13;

// Peripheral block registers (board I/O addresses).
constexpr uint16_t kRegEoi = 0x2422, kRegIntMask = 0x2428, kRegInService = 0x242C,
                   kRegRequest = 0x242E, kRegTimerCtl = 0x2432, kRegDma0Ctl = 0x2434,
                   kRegDma1Ctl = 0x2436, kRegInt0Ctl = 0x2438, kRegInt1Ctl = 0x243A,
                   kRegInt2Ctl = 0x243C, kRegInt3Ctl = 0x243E;
constexpr uint16_t kRegTimerBase = 0x2450;  // + 8 x timer: count, max A, max B, mode
constexpr uint16_t kRegDmaBase = 0x24C0;    // + 10h x channel: src lo/hi, dst lo/hi, count, ctl
constexpr uint16_t kIntCtlMask = 0x0008;    // bit 3 of every interrupt control register
// Timer mode word bits.
constexpr uint16_t kTimerEnable = 0x8000, kTimerInhibit = 0x4000, kTimerInt = 0x2000,
                   kTimerContinuous = 0x0001;
// One timer count, in virtual time (the timers count a 1 MHz input).
constexpr VirtualTime kTimerCount = 1 * kMicrosecond;

using BoardThunkArea = ThunkArea;

struct BoardFault {
  VirtualTime when;
  std::string what;
};

class BoardMachine {
 public:
  // I/O handlers see whether the access is a word; a byte access gives the low byte.
  using IoReader = std::function<uint16_t(uint16_t port, bool word)>;
  using IoWriter = std::function<void(uint16_t port, uint16_t value, bool word)>;
  // A DMA endpoint outside RAM (the host interface's block data port): `ready` says whether a
  // byte may move now; read/write move one.
  struct DmaPort {
    std::function<bool(bool to_port)> ready;
    std::function<uint8_t()> read;
    std::function<void(uint8_t)> write;
  };

  explicit BoardMachine(Context& ctx);
  BoardMachine(const BoardMachine&) = delete;
  BoardMachine& operator=(const BoardMachine&) = delete;

  Memory& mem() { return mem_; }
  const Memory& mem() const { return mem_; }
  Context& ctx() { return ctx_; }
  VirtualTime Now() const { return ctx_.Now(); }

  // --- vectors and native handlers (same thunk form as on the PC, in board RAM)
  FarPtr Vector(uint8_t n) const { return mem_.ReadFar(FarPtr{0, uint16_t(n * 4)}); }
  void SetVector(uint8_t n, FarPtr p) { mem_.WriteFar(FarPtr{0, uint16_t(n * 4)}, p); }
  FarPtr InstallThunk(FarPtr at, Handler h, std::string_view name) {
    return thunks_.Install(at, std::move(h), name);
  }
  FarPtr AllocThunk(BoardThunkArea& area, Handler h, std::string_view name) {
    return thunks_.Alloc(area, std::move(h), name);
  }
  std::string ThunkName(FarPtr p) const { return thunks_.Name(p); }
  // INT n (handler runs with IF clear; IF restored as IRET would).
  void Int(uint8_t n, Regs& r);
  // A hook's jump to the previous handler.
  void Chain(FarPtr previous, Regs& r) { Dispatch(previous, r); }

  // --- interrupt flag and delivery
  bool IF() const { return if_; }
  void Cli() { if_ = false; }
  void Sti();
  void Yield(VirtualTime cost = kBoardCallCost);
  // Idles until an interrupt is delivered or `deadline` passes.
  void Halt(VirtualTime deadline);
  // Stops delivery for good (the monitor's fatal stop).
  void Kill() { dead_ = true; if_ = false; }
  bool dead() const { return dead_; }

  // --- I/O space
  uint8_t In8(uint16_t port);
  void Out8(uint16_t port, uint8_t v);
  uint16_t In16(uint16_t port);
  void Out16(uint16_t port, uint16_t v);
  void ClaimIo(uint16_t first, uint16_t count, IoReader in, IoWriter out);
  void SetDmaPort(uint32_t linear, DmaPort port);

  // --- interrupt sources (devices)
  void RaiseEdge(int source);               // an edge: one request
  void SetLevel(int source, bool active);   // a level: requests while active
  // Wakes a halted processor (a device changed state from the other side): its halt ends at
  // the poker's time.
  void Poke() {
    poked_ = true;
    ctx_.Wake();
  }

  void RecordFault(std::string what);
  const std::vector<BoardFault>& faults() const { return faults_; }

 private:
  struct IoRange {
    uint16_t first, count;
    IoReader in;
    IoWriter out;
    bool shadowed = false;  // a later claim covers part of it
  };
  struct Timer {
    uint16_t count = 0, max_a = 0, max_b = 0, mode = 0;
    uint64_t event = 0;
    VirtualTime started = 0;
  };
  struct DmaChannel {
    uint32_t src = 0, dst = 0;
    uint16_t count = 0, ctl = 0;
    bool running = false;
    uint64_t event = 0;
  };

  void Dispatch(FarPtr target, Regs& r);
  // Delivers what may be delivered now; the test inline is the common case of every access.
  void Deliver() {
    if (if_ && !dead_ && ((edge_req_ | level_) & unmasked_ & ~in_service_)) DeliverPending();
  }
  void DeliverPending();
  int Acknowledge();  // vector, or -1
  int Priority(int source) const;
  uint16_t IoRead(uint16_t port, bool word);
  void IoWrite(uint16_t port, uint16_t v, bool word);
  const IoRange* FindIo(uint16_t port);
  uint16_t PeripheralRead(uint16_t port);
  void PeripheralWrite(uint16_t port, uint16_t v);
  void Eoi();
  void SetIntCtl(int source, uint16_t v);
  void TimerWrite(int n, int reg, uint16_t v);
  void TimerArm(int n);
  void TimerExpired(int n);
  uint16_t TimerCount(int n) const;
  void DmaWrite(int n, int reg, uint16_t v);
  void DmaRun(int n);
  uint8_t DmaRead8(uint32_t linear);
  void DmaWrite8(uint32_t linear, uint8_t v);
  DmaPort* FindDmaPort(uint32_t linear);

  Context& ctx_;
  Memory mem_;
  ThunkTable thunks_{mem_, kBoardRamSize - 1};
  std::vector<IoRange> io_;
  size_t last_io_ = 0;  // 1 + the range found last, 0 none
  std::vector<std::pair<uint32_t, DmaPort>> dma_ports_;
  std::vector<BoardFault> faults_;
  bool if_ = false;
  bool dead_ = false;
  bool poked_ = false;
  int depth_ = 0;
  uint16_t cs_ = 0;
  // interrupt controller
  uint8_t edge_req_ = 0, level_ = 0, in_service_ = 0;
  uint8_t timer_pending_ = 0;  // which timers requested (bit n = timer n)
  uint8_t timer_in_service_ = 0;
  uint16_t int_ctl_[8] = {};
  uint8_t unmasked_ = 0;  // sources whose mask bit is clear
  uint16_t int_mask_ = 0;
  Timer timer_[3];
  DmaChannel dma_[2];
};

}  // namespace platform::board
