// Test rig for the board's data path: two boards running DOWNLOAD on one exchange line, each
// with a test double of the modem part (it runs the test's step on every main pass and keeps
// the frames the framers hand it) and a host on its serial port (paced at the speed of its
// divisor, obeying CTS or XON/XOFF, reading everything the board sends).
// Calls the kernel image, the framers, the serial-port emulation and platform/board.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "firmware/datamodem/command_side.h"
#include "firmware/datamodem/ec_links.h"
#include "firmware/kernel/framer.h"
#include "firmware/kernel/host_port.h"
#include "firmware/kernel/kernel_image.h"
#include "platform/board/board.h"
#include "platform/line/line.h"
#include "platform/line/tap.h"

namespace firmware::kernel {

using Bytes = std::vector<uint8_t>;

// A frame as the modem part sees it.
struct TestFrame {
  uint8_t status = 0;
  Bytes data;
};

class TestModem : public datamodem::ModemSide {
 public:
  Kernel* k = nullptr;
  std::function<void(Kernel&)> step;  // every main pass
  std::deque<std::function<void(Kernel&)>> once;  // run on the next pass, in order
  // frames to send (board RAM addresses of filled buffers) and those received
  std::deque<uint32_t> tx_queue;
  std::vector<TestFrame> rx_frames;
  std::vector<platform::VirtualTime> rx_times;
  std::vector<uint32_t> rx_free;      // buffers for the framers
  bool lapm = false;
  std::vector<std::pair<uint8_t, uint8_t>> detect_results;
  std::vector<uint8_t> framer_events;
  int wait_expired = 0;

  // Places a frame in board RAM (in the layout of the current framer) and queues it.
  uint32_t MakeFrame(const Bytes& octets);
  // Gives the framer `n` fresh receive buffers (the first at once).
  void GiveRxBuffers(int n);
  void Send(const Bytes& octets);  // FramerSendFrame, or queued behind the one going out

  uint32_t MnpTxFrameNext(datamodem::ModemData& m) override {
    return command_side ? datamodem::EcMnpTxFrameNext(m) : NextTx();
  }
  // With the board's own command side, its links take the framers' frames.
  uint32_t LapmTxFrameNext(datamodem::ModemData& m) override {
    return command_side ? datamodem::EcLapmTxFrameNext(m) : NextTx();
  }
  uint32_t MnpRxFrameDone(datamodem::ModemData& m) override {
    return command_side ? datamodem::EcMnpRxFrameDone(m) : Received();
  }
  uint32_t LapmRxFrameDone(datamodem::ModemData& m) override {
    return command_side ? datamodem::EcLapmRxFrameDone(m) : Received();
  }
  void DetectResult(datamodem::ModemData&, uint8_t kind, uint8_t result) override {
    detect_results.push_back({kind, result});
  }
  void FramerEvent(datamodem::ModemData&, uint8_t reason) override { framer_events.push_back(reason); }
  void WaitExpired(datamodem::ModemData&) override { ++wait_expired; }
  void ControllerStep(datamodem::ModemData& m) override {
    if (!k) return;
    while (!once.empty()) {
      auto fn = std::move(once.front());
      fn(*k);
      once.pop_front();
    }
    if (step) step(*k);
    if (command_side) datamodem::ControllerStep(m);
  }
  // With `command_side` the board's own command side runs behind the double, which then only
  // adds the test's steps.
  bool command_side = false;
  void Tick(datamodem::ModemData& m) override {
    if (command_side) datamodem::ControllerTick(m);
  }
  void BackgroundPoll(datamodem::ModemData& m) override {
    if (command_side) datamodem::ModemPartInit(m);
  }
  void SupervisorStep(datamodem::ModemData& m) override {
    if (command_side) datamodem::PumpSupervise(m);
  }
  void ResultCode(datamodem::ModemData& m, uint16_t code) override {
    if (command_side) datamodem::ResultSend(m, static_cast<uint8_t>(code));
  }

 private:
  uint32_t NextTx();
  uint32_t Received();
  uint32_t next_buffer_ = 0;
  bool sending_ = false;
  uint32_t current_rx_ = 0;
};

// The host at the PC end of a board's serial port.
struct TestHost {
  enum class Flow { kNone, kCts, kXonXoff };
  Flow flow = Flow::kNone;
  Bytes to_send;
  size_t sent = 0;
  Bytes received;
  bool reading = true;
  bool xoff = false;  // the board asked it to stop
  uint32_t baud = 115200;

  void Attach(platform::board::Board& b);

 private:
  void Poll(platform::board::Board& b, platform::VirtualTime at);
  uint64_t credit_ = 0;
};

struct DataBoard {
  DataBoard(platform::Scheduler& s, const char* name, const std::string& nv_path = "");
  platform::board::Board board;
  TestModem modem;
  TestHost host;
  Kernel* k = nullptr;
};

class DataRig {
 public:
  // `nv_a`, `nv_b`: the boards' NV store files (empty: not kept).
  explicit DataRig(const std::string& nv_a = "", const std::string& nv_b = "");
  // Boots both boards; their lines are joined directly. With `doubles` false the boards run
  // their own modem part behind the test double (which then only runs the test's steps).
  void Start(bool doubles = true);
  // Runs the clock body: both boards go on meanwhile.
  void Run(std::function<void()> body);
  void Idle(platform::VirtualTime d);
  // Idles until `done` or `limit` passed; true when done.
  bool IdleUntil(const std::function<bool()>& done, platform::VirtualTime limit);
  // Runs `fn` on the board (in its next main pass) and waits until it has run.
  void OnBoard(DataBoard& d, std::function<void(Kernel&)> fn);

  platform::Scheduler sched;
  platform::Context& clock;
  platform::line::Exchange exchange;
  DataBoard a, b;
  bool connect_lines = true;  // false: the lines stay idle, for calls made through the exchange
};

// The pump on a data carrier: configuration code, transmitter and run bits.
void PumpCarrierOn(Kernel& k, uint8_t code, bool originate);
// A normal-mode connection: carrier, character format, mode 2, pump supervisor in data.
void NormalConnect(Kernel& k, uint8_t code, uint8_t rate);
// A data connection in framer mode `mode` at `rate`, the pump supervisor in data.
void DataConnect(Kernel& k, uint8_t code, uint8_t rate, uint8_t mode, bool originate);
// n bytes of a counting pattern.
Bytes Counting(size_t n);
// The DTE side in data mode with host flow control `flow` (0-3).
void DteDataMode(Kernel& k, uint8_t flow, uint8_t guard = 50, uint8_t threshold = 255);
// The stack's data loop of normal mode: DTE queue to the line ring and back.
void NormalPump(Kernel& k);

// What a tapped line carried, checked from outside by line_bytes_check.py (crcmod's CRC-16
// ARC and X.25 FCS, its own UART decoder): every octet as "VV FF" lines in a file, frames as
// hex lines in a file, and the script run with `args` (its exit status and what it printed).
std::string LineOctets(const platform::line::LineTap& tap, const std::string& what);
std::string LineFrames(const std::vector<Bytes>& frames, const std::string& what);
std::pair<int, std::string> LineBytesCheck(const std::string& args);

}  // namespace firmware::kernel
