/*
 * Drives two simulated boards from one clock context in virtual time. Start boots the boards and
 * attaches the hosts, and Run joins the lines and executes the test body. That body reaches a
 * kernel by queueing functions which the board's next main pass takes up. Frames travel through
 * fixed slots in board RAM, while each host polls its serial port from its own board's context.
 * The remaining helpers put a kernel into a data mode or write out line traffic for the Python
 * checker.
 */
#include "firmware/kernel/data_path_testing.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "firmware/kernel/kernel_testing.h"

#include "firmware/kernel/pump_driver.h"

namespace firmware::kernel {

namespace pb = platform::board;
using platform::kMillisecond;
using platform::kSecond;

namespace {
constexpr uint32_t kFrameArea = 0x80000, kFrameAreaEnd = 0x9B000, kFrameSlot = 0x200;
constexpr platform::VirtualTime kHostPoll = 1 * kMillisecond;
constexpr uint32_t kBitsPerChar = 10;

pb::BoardConfig Named(const char* name, const std::string& nv_path) {
  pb::BoardConfig c;
  c.name = name;
  c.nv_path = nv_path;
  return c;
}
}  // namespace

// Hands out 512-byte slots in rotation: 0x1B000 / 0x200 gives 216, after which the oldest is
// overwritten, so a frame must be finished with by then. next_buffer_ starts at 0, below the area,
// which sends the first call to its start. Set lapm beforehand, as it decides where the data
// begins.
uint32_t TestModem::MakeFrame(const Bytes& octets) {
  if (next_buffer_ < kFrameArea || next_buffer_ + kFrameSlot > kFrameAreaEnd) next_buffer_ = kFrameArea;
  uint32_t at = next_buffer_;
  next_buffer_ += kFrameSlot;
  Memory& mem = k->mem;
  mem.Write16(at + kFrameLength, static_cast<uint16_t>(octets.size()));
  uint32_t data = at + (lapm ? kLapmData : kMnpData);
  for (size_t i = 0; i < octets.size(); ++i) mem.Write8(static_cast<uint32_t>(data + i), octets[i]);
  return at;
}

void TestModem::GiveRxBuffers(int n) {
  (void)n;  // one buffer serves: every frame is copied out when it completes
  current_rx_ = MakeFrame(Bytes(kFrameSlot - 8, 0));
  FramerRxBufferSet(*k, current_rx_);
}

// Only the first frame of a burst starts the framer; later ones wait for NextTx to fetch them. The
// flag is set before the framer call so that a NextTx running during that call can still clear it.
void TestModem::Send(const Bytes& octets) {
  uint32_t f = MakeFrame(octets);
  if (sending_) {
    tx_queue.push_back(f);
    return;
  }
  sending_ = true;
  FramerSendFrame(*k, f);
}

uint32_t TestModem::NextTx() {
  if (tx_queue.empty()) {
    // Clearing the flag here makes the next Send start the framer again.
    sending_ = false;
    return 0;
  }
  uint32_t f = tx_queue.front();
  tx_queue.pop_front();
  return f;
}

// Copies the finished frame out and returns the same buffer for the next one. rx_times gets one
// entry per frame, so its indexes match rx_frames.
uint32_t TestModem::Received() {
  uint32_t buf = k->data.framer.rx_buffer;
  TestFrame f;
  f.status = k->mem.Read8(buf + (lapm ? kLapmStatus : kMnpStatus));
  uint16_t len = k->mem.Read16(buf + kFrameLength);
  uint16_t limit = lapm ? kLapmRxLimit : kMnpRxLimit;
  uint32_t data = buf + (lapm ? kLapmData : kMnpData);
  // The length field may exceed what the framer stores, so the copy stops at the layout's limit.
  for (uint16_t i = 0; i < std::min(len, limit); ++i) f.data.push_back(k->mem.Read8(data + i));
  rx_frames.push_back(std::move(f));
  rx_times.push_back(k->cpu.Now());
  return buf;
}

// The divisor is programmed once, 1 for 115200 or 12 for 9600, so baud must be set before this
// runs. Flow and to_send are read at each poll and can change later.
void TestHost::Attach(pb::Board& b) {
  pb::HostInterface& h = b.host();
  h.HostSetFifo(true);
  h.HostSetDivisor(static_cast<uint16_t>(115200 / baud));
  h.HostSetMcr(pb::kMcrDtr | pb::kMcrRts | pb::kMcrOut2);
  b.cpu().ctx().At(b.cpu().Now() + kHostPoll, [this, &b] { Poll(b, b.cpu().Now()); });
}

void TestHost::Poll(pb::Board& b, platform::VirtualTime at) {
  pb::HostInterface& h = b.host();
  uint8_t c;
  while (reading && h.HostRead(c)) {
    // Under XON/XOFF these two characters are consumed here and do not appear in received.
    if (flow == Flow::kXonXoff && (c == 0x11 || c == 0x13)) xoff = c == 0x13;
    else received.push_back(c);
  }
  // Credit counts bit times: 115200 baud earns 115 per 1 ms poll, enough for 11 characters of 10
  // bits, with 5 carried over.
  credit_ += uint64_t{baud} * kHostPoll / kSecond;
  bool allowed = flow == Flow::kCts ? (h.board_msr() & pb::kMsrCts) != 0
                 : flow == Flow::kXonXoff ? !xoff : true;
  while (allowed && credit_ >= kBitsPerChar && sent < to_send.size() && h.HostCanWrite()) {
    h.HostWrite(to_send[sent++]);
    credit_ -= kBitsPerChar;
  }
  // Without this cap, a host held off by flow control would save up credit and then send a long
  // burst above its line speed.
  credit_ = std::min<uint64_t>(credit_, 4 * kBitsPerChar);
  // Scheduling from the nominal time, not from Now, keeps late polls from adding up to drift.
  b.cpu().ctx().At(at + kHostPoll, [this, &b, at] { Poll(b, at + kHostPoll); });
}

DataBoard::DataBoard(platform::Scheduler& s, const char* name, const std::string& nv_path)
    : board(s, Named(name, nv_path)) {}

DataRig::DataRig(const std::string& nv_a, const std::string& nv_b)
    : clock(sched.Add("clock")), a(sched, "a", nv_a), b(sched, "b", nv_b) {}

void DataRig::Start(bool doubles) {
  a.board.ConnectLine(&exchange.AddLine("5551001"));
  b.board.ConnectLine(&exchange.AddLine("5551002"));
  for (DataBoard* d : {&a, &b}) {
    d->board.Load([d, doubles](pb::Board& bd) {
      // The kernel pointers are filled in by this callback; until then ControllerStep finds k null
      // and does nothing.
      DownloadEntry(bd, [d, doubles](Kernel& k) {
        d->k = &k;
        d->modem.k = &k;
        d->modem.command_side = !doubles;
        k.modem.side = &d->modem;
      });
    });
    d->host.Attach(d->board);
  }
}

void DataRig::Run(std::function<void()> body) {
  clock.SetBody([this, body] {
    if (connect_lines) exchange.Connect(*a.board.line(), *b.board.line(), clock.Now());
    Idle(50 * kMillisecond);  // start-up
    body();
  });
  sched.Run();
}

void DataRig::Idle(platform::VirtualTime d) { clock.WaitUntil(clock.Now() + d); }

// Tests the condition before the deadline, so success on the last look still counts. Looks are 10
// ms apart: a 25 ms limit gives up at 30 ms.
bool DataRig::IdleUntil(const std::function<bool()>& done, platform::VirtualTime limit) {
  platform::VirtualTime until = clock.Now() + limit;
  while (!done()) {
    if (clock.Now() >= until) return false;
    clock.WaitUntil(clock.Now() + 10 * kMillisecond);
  }
  return true;
}

void DataRig::OnBoard(DataBoard& d, std::function<void(Kernel&)> fn) {
  d.modem.once.push_back(std::move(fn));
  // ControllerStep removes an entry only after calling it, so an empty queue means fn has
  // returned. The wait ends after 10 virtual seconds in either case.
  IdleUntil([&d] { return d.modem.once.empty(); }, 10 * kSecond);
}

void PumpCarrierOn(Kernel& k, uint8_t code, bool originate) {
  PumpRegWrite(k, pb::kPrMode, code);
  PumpRegWrite(k, pb::kPrTransmit, static_cast<uint8_t>(pb::kTxOn | (originate ? pb::kTxOriginate : 0)));
  // The run bit comes last, once mode and direction are in place.
  PumpRegOr(k, pb::kPrControl, pb::kCtlRun);
}

void NormalConnect(Kernel& k, uint8_t code, uint8_t rate) {
  PumpCarrierOn(k, code, false);
  FramerCharFormat(k, rate, 1, 0, 0, 0, 0);
  DataModeSelect(k, kDataNormal);
  k.modem.pump_supervisor_state = 7;
}

void DataConnect(Kernel& k, uint8_t code, uint8_t rate, uint8_t mode, bool originate) {
  PumpCarrierOn(k, code, originate);
  FramerCharFormat(k, rate, 1, 0, 0, 0, 0);
  DataModeSelect(k, mode);
  k.modem.pump_supervisor_state = 7;
}

// As 13 is odd, the pattern (1, 14, 27, ...) passes through all 256 values before repeating. It
// therefore includes 0x11 and 0x13, which matter under XON/XOFF.
Bytes Counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + 1);
  return b;
}

void DteDataMode(Kernel& k, uint8_t flow, uint8_t guard, uint8_t threshold) {
  DtePortOpen(k, 0, 0, 0, 0, flow, 0x11, 0x13, 0, 0x11, 0x13, 0, '+', guard, threshold);
  HostPortDataMode(k);
}

void NormalPump(Kernel& k) {
  while (DteRxCount(k) && NormalTxFree(k)) NormalTxPut(k, DteRxGet(k));
  while (NormalRxCount(k) && DteTxFree(k)) DteTxPut(k, NormalRxGet(k));
}

// Segment boundaries are not kept. The stream closes on return, so the caller finds the file
// complete.
std::string LineOctets(const platform::line::LineTap& tap, const std::string& what) {
  std::string path = TempPath(what + ".octets");
  std::ofstream out(path);
  char line[16];
  for (const auto& seg : tap.segments())
    for (const auto& o : seg.octets) {
      std::snprintf(line, sizeof line, "%02X %02X\n", o.value, o.flags);
      out << line;
    }
  return path;
}

std::string LineFrames(const std::vector<Bytes>& frames, const std::string& what) {
  std::string path = TempPath(what + ".frames");
  std::ofstream out(path);
  char hex[3];
  for (const Bytes& f : frames) {
    // An empty frame still yields a line, a blank one, so line numbers match frame indexes.
    for (uint8_t b : f) {
      std::snprintf(hex, sizeof hex, "%02x", b);
      out << hex;
    }
    out << "\n";
  }
  return path;
}

// The first value is pclose's wait status, not the bare exit code: on Linux a script exiting with
// 1 gives 256. It is -1 when the variable is unset or the pipe cannot be opened.
std::pair<int, std::string> LineBytesCheck(const std::string& args) {
  const char* source = std::getenv("TELVERINE_SOURCE_DIR");
  if (!source) return {-1, "TELVERINE_SOURCE_DIR is not set (run the test through ctest)"};
  std::string cmd = std::string("/usr/bin/python3 ") + source +
                    "/firmware/kernel/line_bytes_check.py " + args + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  std::array<char, 256> buf{};
  while (p && std::fgets(buf.data(), buf.size(), p.get())) out += buf.data();
  // Output is read to its end before closing, and release keeps the unique_ptr from closing the
  // pipe a second time.
  int status = p ? pclose(p.release()) : -1;
  return {status, out};
}

}  // namespace firmware::kernel
