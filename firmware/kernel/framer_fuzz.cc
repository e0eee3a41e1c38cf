// Fuzzes the data-mode framers from the pump's side. A board running DOWNLOAD sets one data
// mode up with its real pump (the MNP byte framer or normal mode at a soft-async or a
// pump-async rate, the MNP or LAPM synchronous framer, detection in either role); then a
// stand-in takes the pump's registers over and the input becomes what the pump shows the
// data-mode interrupt: received bytes, status words, transmit slots and ticks. Whatever it
// shows, no frame handed to the modem part is longer than its receive limit, nothing is
// written past a receive buffer's limit, and the line rings keep to their sizes.
//
// The clock context is added to the scheduler before the board: a run ends when its first
// context's body returns, and the board's main loop never returns, so a board added first
// would keep the run (and the checks after it) from ever ending. The real pump's interrupt
// line is masked while the stand-in serves, so that only the stand-in's interrupts come.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

#include "firmware/kernel/framer.h"
#include "firmware/kernel/kernel_image.h"
#include "firmware/kernel/pump_driver.h"
#include "platform/board/board.h"

namespace {

namespace pb = platform::board;
namespace fk = firmware::kernel;
namespace dm = firmware::datamodem;
using platform::kMillisecond;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Receive buffers sit in board RAM with a guard of known bytes behind their limit.
constexpr uint32_t kRxArea = 0x80000, kRxSlot = 0x400;
constexpr uint8_t kGuard = 0xA5;
constexpr uint16_t kGuardLen = 64;

// The pump as the data-mode interrupt sees it: a receive FIFO, the status words of one
// status interrupt (14h is read three times), a transmit slot, registers kept as written.
struct PumpStandIn {
  bool on = false;
  std::array<uint8_t, 32> regs{};
  std::deque<uint8_t> rx;
  std::array<uint8_t, 3> status{};
  int status_reads = 3;
  bool tx_slot = false;

  uint8_t Read(uint8_t r) {
    switch (r) {
      case pb::kPrRxData: {
        if (rx.empty()) return 0;
        uint8_t b = rx.front();
        rx.pop_front();
        return b;
      }
      case pb::kPrIrq: {
        uint8_t v = static_cast<uint8_t>(regs[r >> 1] & (pb::kIrqRxEnable | pb::kIrqTxEnable));
        if (!rx.empty()) v |= static_cast<uint8_t>(pb::kIrqRx | (rx.size() > 1 ? pb::kIrqMore : 0));
        else if (tx_slot) v |= pb::kIrqTx;
        return v;
      }
      case pb::kPrHandshake:
        return static_cast<uint8_t>((regs[r >> 1] & 0x3F) | (status_reads < 3 ? pb::kHsStatus : 0) |
                                    pb::kHsDone);
      case pb::kPrStatus: return status_reads < 3 ? status[status_reads++] : 0;
      case pb::kPrCarrier: return static_cast<uint8_t>(regs[r >> 1] | pb::kCarValid | pb::kCarUp);
      default: return regs[(r >> 1) & 31];
    }
  }
  void Write(uint8_t r, uint8_t v) {
    if (r == pb::kPrTxData) tx_slot = false;
    regs[(r >> 1) & 31] = v;
  }
};

class FuzzModem : public dm::ModemSide {
 public:
  fk::Kernel* k = nullptr;
  bool lapm = false;
  std::vector<uint8_t> input;
  bool done = false;

  uint32_t MnpRxFrameDone(dm::ModemData&) override { return Received(); }
  uint32_t LapmRxFrameDone(dm::ModemData&) override { return Received(); }
  uint32_t MnpTxFrameNext(dm::ModemData&) override { return NextTx(); }
  uint32_t LapmTxFrameNext(dm::ModemData&) override { return NextTx(); }
  void ControllerStep(dm::ModemData&) override {
    if (k && !done) {
      Fuzz(*k);
      done = true;
    }
  }
  PumpStandIn pump;

 private:
  uint32_t buffer_ = 0;
  int tx_frames_ = 0;

  // Where a buffer's guard starts: past its data at the limit and the check octets.
  uint32_t GuardAt(uint32_t buf) const {
    return buf + (lapm ? fk::kLapmData : fk::kMnpData) + (lapm ? fk::kLapmRxLimit : fk::kMnpRxLimit) + 2;
  }
  void SetGuards() {
    for (uint32_t buf : {kRxArea, kRxArea + kRxSlot})
      for (uint32_t a = GuardAt(buf); a < GuardAt(buf) + kGuardLen; ++a) k->mem.Write8(a, kGuard);
  }
  uint32_t NewBuffer() {
    buffer_ = buffer_ == kRxArea ? kRxArea + kRxSlot : kRxArea;
    return buffer_;
  }
  void CheckGuard(uint32_t buf) {
    for (uint32_t a = GuardAt(buf); a < GuardAt(buf) + kGuardLen; ++a) Check(k->mem.Read8(a) == kGuard);
  }
  uint32_t Received() {
    uint32_t buf = k->data.framer.rx_buffer;
    uint16_t len = k->mem.Read16(buf + fk::kFrameLength);
    uint16_t limit = lapm ? fk::kLapmRxLimit : fk::kMnpRxLimit;
    uint8_t status = k->mem.Read8(buf + (lapm ? fk::kLapmStatus : fk::kMnpStatus));
    Check(status <= 1);
    Check(len <= limit + 2);
    if (len > limit) Check(status == 1);
    CheckGuard(buf);
    return NewBuffer();
  }
  uint32_t NextTx() {
    if (++tx_frames_ > 4) return 0;
    uint32_t f = kRxArea + 4 * kRxSlot;
    k->mem.Write16(f + fk::kFrameLength, 3);
    return f;
  }

  void Setup(fk::Kernel& k, uint8_t sel) {
    static constexpr uint8_t kModes[] = {fk::kDataMnpByte, fk::kDataMnpByte, fk::kDataNormal, fk::kDataNormal,
                                         fk::kDataMnpSync, fk::kDataLapm,    fk::kDataNormal, fk::kDataNormal};
    uint8_t which = sel & 7;
    bool slow = which == 1 || which == 3;
    lapm = which == 5;
    SetGuards();
    fk::PumpRegWrite(k, pb::kPrMode, slow ? 0xA0 : 0x84);
    fk::PumpRegWrite(k, pb::kPrTransmit, pb::kTxOn);
    fk::PumpRegOr(k, pb::kPrControl, pb::kCtlRun);
    fk::FramerCharFormat(k, slow ? 0 : 5, 1, (sel >> 3) & 1, (sel >> 4) & 3, (sel >> 6) & 1, sel >> 7);
    fk::DataModeSelect(k, kModes[which]);
    k.modem.pump_supervisor_state = 7;
    fk::FramerRxBufferSet(k, NewBuffer());
    if (which >= 6) fk::DetectPhaseControl(k, which == 6 ? 0 : 1, (sel >> 3) & 3, static_cast<uint16_t>(sel >> 5));
    if (which < 6 && (sel & 0x08)) fk::FramerRxEndSet(k, sel & 0x30 ? 1 : 2, 3, '\r', (sel >> 6) & 1);
  }

  void Fuzz(fk::Kernel& k) {
    if (input.empty()) return;
    Setup(k, input[0]);
    k.cpu.Out16(pb::kRegInt1Ctl, static_cast<uint16_t>(k.cpu.In16(pb::kRegInt1Ctl) | pb::kIntCtlMask));
    pump.regs[pb::kPrIrq >> 1] = pb::kIrqRxEnable | pb::kIrqTxEnable;
    pump.on = true;
    bool was_if = k.cpu.IF();
    k.cpu.Cli();
    size_t i = 1;
    auto next = [&]() -> uint8_t { return i < input.size() ? input[i++] : 0; };
    while (i < input.size()) {
      uint8_t op = next();
      switch (op >> 5) {
        case 0: case 1: case 2: case 3:
          for (int n = 0; n <= (op & 0x1F) && i < input.size(); ++n) pump.rx.push_back(next());
          // The pump interrupts again while its FIFO holds a byte.
          for (size_t left = pump.rx.size(); left && !pump.rx.empty(); --left) Interrupt(k);
          break;
        case 4:
          pump.status = {next(), next(), 0};
          pump.status_reads = 0;
          Interrupt(k);
          pump.status_reads = 3;
          break;
        case 5:
          pump.tx_slot = true;
          Interrupt(k);
          pump.tx_slot = false;
          break;
        case 6: fk::FramerTick(k); break;
        default:
          if (op & 1) fk::FramerRestart(k);
          else fk::FramerRxBufferSet(k, NewBuffer());
          break;
      }
      pump.rx.clear();
      const fk::NormalState& n = k.data.normal;
      Check(n.rx.count <= 512 && n.tx.count <= 512);
      CheckGuard(kRxArea);
      CheckGuard(kRxArea + kRxSlot);
    }
    pump.on = false;
    if (was_if) k.cpu.Sti();
  }

  void Interrupt(fk::Kernel& k) {
    platform::Regs r{};
    k.cpu.Int(pb::kVecInt1, r);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  platform::Scheduler sched;
  platform::Context& clock = sched.Add("clock");
  pb::Board board(sched, pb::BoardConfig{});
  FuzzModem modem;
  modem.input.assign(data, data + size);
  board.cpu().ClaimIo(
      pb::kPumpBase, 0x40,
      [&](uint16_t p, bool) -> uint16_t {
        if (!modem.pump.on) return board.pump().Read(static_cast<uint8_t>(p - pb::kPumpBase));
        return (p & 1) ? 0xFF : modem.pump.Read(static_cast<uint8_t>(p - pb::kPumpBase));
      },
      [&](uint16_t p, uint16_t v, bool) {
        if (p & 1) return;
        if (!modem.pump.on) board.pump().Write(static_cast<uint8_t>(p - pb::kPumpBase), static_cast<uint8_t>(v));
        else modem.pump.Write(static_cast<uint8_t>(p - pb::kPumpBase), static_cast<uint8_t>(v));
      });
  board.Load([&](pb::Board& bd) {
    fk::DownloadEntry(bd, [&](fk::Kernel& k) {
      modem.k = &k;
      k.modem.side = &modem;
    });
  });
  clock.SetBody([&] {
    platform::VirtualTime limit = clock.Now() + 20 * platform::kSecond;
    while (!modem.done && clock.Now() < limit) clock.WaitUntil(clock.Now() + 10 * kMillisecond);
    Check(modem.done);
  });
  sched.Run();
  Check(!board.monitor().fatal().has_value());
  Check(board.cpu().faults().empty());
  return 0;
}
