// A board running DOWNLOAD behind a pty, with a test double as its modem part, paced to the
// wall clock: the serial-port emulation's black-box test drives it with pyserial.
// The double echoes command-mode bytes back through the command rings; the line "DATA"
// switches the port to data mode with RTS/CTS, where it reads nothing for 2 s and then echoes
// the DTE queue; DCD follows DTR as the double sees it (`HostMcrTest`), and DTR's drop puts
// the port back in command mode.
// With a third argument "modem" the board runs its own modem part (the AT command side)
// instead of the double.
// Usage: kernel_pty_double LINK [SECONDS [modem]]. Ends 500 ms after a program has opened and
// closed the port, or after SECONDS (default 30).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "firmware/kernel/data_path_testing.h"
#include "firmware/kernel/host_port.h"
#include "platform/board/pty_bridge.h"

namespace {

namespace pb = platform::board;
namespace fk = firmware::kernel;

class EchoDouble : public firmware::datamodem::ModemSide {
 public:
  fk::Kernel* k = nullptr;

  void ControllerStep(firmware::datamodem::ModemData&) override {
    if (!k) return;
    uint8_t dtr = fk::HostMcrTest(*k, pb::kMcrDtr);
    fk::HostMsrSet(*k, dtr, pb::kMsrDcd);
    if (data_ && !dtr) {
      data_ = false;
      fk::HostPortCommandMode(*k);
    }
    if (!data_) {
      while (fk::CmdRxCount(*k) && fk::CmdTxFree(*k)) {
        uint8_t c = fk::CmdRxGet(*k);
        fk::CmdTxPut(*k, c);
        if (c != '\r') {
          if (line_.size() < 16) line_ += static_cast<char>(c);
          continue;
        }
        if (line_ == "DATA") {
          fk::DteDataMode(*k, 3);
          data_ = true;
          reading_from_ = k->cpu.Now() + 2 * platform::kSecond;
        }
        line_.clear();
      }
      return;
    }
    if (k->cpu.Now() < reading_from_) return;
    while (fk::DteRxCount(*k) && fk::DteTxFree(*k)) fk::DteTxPut(*k, fk::DteRxGet(*k));
  }

 private:
  bool data_ = false;
  std::string line_;
  platform::VirtualTime reading_from_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace platform;
  if (argc < 2) {
    std::fprintf(stderr, "usage: kernel_pty_double LINK [SECONDS]\n");
    return 2;
  }
  VirtualTime limit = (argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 30) * kSecond;
  Scheduler sched;
  Context& clock = sched.Add("clock");
  pb::Board board(sched, pb::BoardConfig{});
  EchoDouble modem;
  bool own_modem = argc > 3 && std::string(argv[3]) == "modem";
  board.Load([&modem, own_modem](pb::Board& bd) {
    fk::DownloadEntry(bd, [&modem, own_modem](fk::Kernel& k) {
      modem.k = &k;
      if (!own_modem) k.modem.side = &modem;
    });
  });
  std::string error;
  auto bridge = pb::PtyBridge::Open(board, argv[1], &error);
  if (!bridge) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", bridge->slave_name().c_str());
  std::fflush(stdout);
  clock.SetBody([&] {
    while (clock.Now() < limit && !bridge->session_ended()) clock.WaitUntil(clock.Now() + 10 * kMillisecond);
    clock.WaitUntil(clock.Now() + 500 * kMillisecond);  // the double sees DTR gone
  });
  sched.SetPaced(true);
  sched.Run();
  return bridge->session_ended() ? 0 : 3;
}
