// Fuzzes the host serial port from both of its ends. The first byte sets the port up
// (command or data mode, host flow control, pass-through, guard time, S29 threshold); the
// rest is a run of the host's actions (writes while the UART takes them, reads, modem-control,
// line-control and divisor changes, time passing) and the modem part's (taking bytes from
// the command ring or the DTE queue, putting bytes toward the host, breaks toward the host).
// Whatever the order, the rings and queues keep to their sizes, and once both ends drain,
// every byte the UART took from the host reaches the modem part once and in order, and every
// byte the modem part put reaches the host once and in order (flow characters aside).
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <vector>

#include "firmware/kernel/host_port.h"
#include "firmware/kernel/kernel_image.h"
#include "platform/board/board.h"

namespace {

namespace pb = platform::board;
namespace fk = firmware::kernel;
namespace dm = firmware::datamodem;
using platform::kMillisecond;

void Check(bool ok) {
  if (!ok) std::abort();
}

class FuzzModem : public dm::ModemSide {
 public:
  fk::Kernel* k = nullptr;
  std::deque<std::function<void(fk::Kernel&)>> once;
  void ControllerStep(dm::ModemData&) override {
    while (k && !once.empty()) {
      once.front()(*k);
      once.pop_front();
    }
  }
};

bool IsFlowChar(uint8_t b) { return (b & 0x7F) == 0x11 || (b & 0x7F) == 0x13; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  platform::Scheduler sched;
  platform::Context& clock = sched.Add("clock");
  pb::Board board(sched, pb::BoardConfig{});
  FuzzModem modem;
  board.Load([&](pb::Board& bd) {
    fk::DownloadEntry(bd, [&](fk::Kernel& k) {
      modem.k = &k;
      k.modem.side = &modem;
    });
  });

  const uint8_t setup = data[0];
  const bool data_mode = setup & 1;
  const uint8_t flow = (setup >> 1) & 3;
  const bool pass = setup & 0x08;
  const uint8_t guard = (setup >> 4) & 3;
  const uint8_t threshold = setup >> 6 == 3 ? 255 : static_cast<uint8_t>((setup >> 6) * 40);
  // Flow characters the port takes for itself, on either way.
  const bool xon_xoff = data_mode && flow == 1;
  std::vector<uint8_t> host_sent, board_got, board_put, host_got;
  uint8_t put_value = 0x20;

  auto on_board = [&](std::function<void(fk::Kernel&)> fn) {
    modem.once.push_back(std::move(fn));
    platform::VirtualTime limit = clock.Now() + 10 * platform::kSecond;
    while (!modem.once.empty() && clock.Now() < limit) clock.WaitUntil(clock.Now() + kMillisecond);
    Check(modem.once.empty());
  };
  auto take = [&](fk::Kernel& k, size_t n) {
    for (size_t j = 0; j < n; ++j) {
      if (fk::CmdRxCount(k)) board_got.push_back(fk::CmdRxGet(k));
      else if (fk::DteRxCount(k)) board_got.push_back(fk::DteRxGet(k));
      else break;
    }
  };
  auto check_bounds = [&](fk::Kernel& k) {
    const fk::HostPortState& p = k.data.port;
    Check(p.cmd_rx.count <= fk::kCmdRingSize - 1 && p.cmd_tx.count <= fk::kCmdRingSize - 1);
    Check(p.dte_rx.count <= fk::kDteQueueSize - 1 && p.dte_tx.count <= fk::kDteQueueSize - 1);
    Check(fk::HostPortSpeed(k) <= 13);
  };
  auto host_read = [&] {
    uint8_t c;
    while (board.host().HostRead(c))
      if (!(xon_xoff && IsFlowChar(c))) host_got.push_back(c);
  };

  clock.SetBody([&] {
    clock.WaitUntil(clock.Now() + 50 * kMillisecond);  // start-up
    Check(modem.k != nullptr);
    pb::HostInterface& h = board.host();
    h.HostSetFifo(true);
    h.HostSetMcr(pb::kMcrDtr | pb::kMcrRts | pb::kMcrOut2);
    on_board([&](fk::Kernel& k) {
      if (!data_mode) return;
      fk::DtePortOpen(k, 0, 0, 0, 0, flow, 0x11, 0x13, 0, 0x11, 0x13, pass, '+', guard, threshold);
      fk::HostPortDataMode(k);
    });
    size_t i = 1;
    auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
    while (i < size) {
      uint8_t op = next();
      uint8_t n = static_cast<uint8_t>((op & 0x1F) + 1);
      switch (op >> 5) {
        case 0:
        case 1:
          for (uint8_t j = 0; j < n && i < size && h.HostCanWrite(); ++j) {
            uint8_t b = next();
            h.HostWrite(b);
            if (!(xon_xoff && !pass && IsFlowChar(b))) host_sent.push_back(b);
          }
          break;
        case 2: host_read(); break;
        case 3:
          if (op & 0x10) h.HostSetDivisor(static_cast<uint16_t>(next() | (op & 1) << 8));
          else if (op & 0x08) h.HostSetLcr(next());
          else h.HostSetMcr(static_cast<uint8_t>((next() & 0x03) | pb::kMcrOut2));
          break;
        case 4: on_board([&](fk::Kernel& k) { take(k, size_t{n} * 8); }); break;
        case 5:
          on_board([&](fk::Kernel& k) {
            for (uint8_t j = 0; j < n; ++j) {
              uint8_t b = put_value;
              put_value = static_cast<uint8_t>(put_value == 0x7E ? 0x20 : put_value + 1);
              if (data_mode ? !fk::DteTxFree(k) : !fk::CmdTxFree(k)) break;
              if (data_mode) fk::DteTxPut(k, b);
              else fk::CmdTxPut(k, b);
              board_put.push_back(b);
            }
          });
          break;
        case 6:
          // Kind 1 empties the queues on purpose: only the others keep every byte.
          on_board([&](fk::Kernel& k) { fk::DteBreakSignal(k, (op & 1) ? 3 : (op & 2) ? 2 : 5, next() & 7); });
          break;
        default: clock.WaitUntil(clock.Now() + (op & 0x1F) * 5 * kMillisecond); break;
      }
      on_board(check_bounds);
    }
    // Both ends drain with the host free to send and willing to read.
    h.HostSetMcr(pb::kMcrDtr | pb::kMcrRts | pb::kMcrOut2);
    if (xon_xoff) {
      while (!h.HostCanWrite()) clock.WaitUntil(clock.Now() + kMillisecond);
      h.HostWrite(0x11);
      if (pass) host_sent.push_back(0x11);
    }
    for (int round = 0; round < 400; ++round) {
      on_board([&](fk::Kernel& k) { take(k, 4096); });
      host_read();
      clock.WaitUntil(clock.Now() + 5 * kMillisecond);
    }
    on_board([&](fk::Kernel& k) {
      take(k, 4096);
      check_bounds(k);
    });
    Check(board_got == host_sent);
    Check(host_got == board_put);
  });
  sched.Run();
  Check(!board.monitor().fatal().has_value());
  Check(board.cpu().faults().empty());
  return 0;
}
