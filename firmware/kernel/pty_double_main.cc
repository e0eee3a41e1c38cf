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
#include <string>

#include "firmware/kernel/data_path_testing.h"
#include "firmware/kernel/host_port.h"
#include "platform/board/pty_board_run.h"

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
  EchoDouble modem;
  bool own_modem = argc > 3 && std::string(argv[3]) == "modem";
  return pb::RunBoardBehindPty(
      argc, argv, "kernel_pty_double LINK [SECONDS [modem]]",
      [&modem, own_modem](pb::Board& board) {
        board.Load([&modem, own_modem](pb::Board& bd) {
          fk::DownloadEntry(bd, [&modem, own_modem](fk::Kernel& k) {
            modem.k = &k;
            if (!own_modem) k.modem.side = &modem;
          });
        });
      },
      500 * platform::kMillisecond);  // the double sees DTR gone
}
