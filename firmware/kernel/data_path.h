// The state of the board's data path, kept with the modem part's data: the host serial-port
// emulation (command rings, DTE queues, flow control, escape detection, breaks to the host),
// the data-mode framers and their soft-async coder, normal buffered mode's line rings and
// breaks, and the V.42 detection phase. One `DataPath` lives in each `Kernel`.
// Calls nothing.
#pragma once

#include <array>
#include <cstdint>

#include "platform/machine/memory.h"

namespace firmware::kernel {

// A ring of N bytes with its indexes and count; the owner decides how full it may get.
template <uint16_t N>
struct ByteRing {
  std::array<uint8_t, N> buf{};
  uint16_t write = 0, read = 0, count = 0;
  void Clear() { write = read = count = 0; }
  void Put(uint8_t b) {
    buf[write] = b;
    write = static_cast<uint16_t>((write + 1) % N);
    ++count;
  }
  uint8_t Get() {
    uint8_t b = buf[read];
    read = static_cast<uint16_t>((read + 1) % N);
    --count;
    return b;
  }
};

// --- host serial-port emulation
constexpr uint16_t kCmdRingSize = 128, kDteQueueSize = 1024;
enum class HostFlow : uint8_t { kNone = 0, kXonXoff = 1, kCtsOnly = 2, kRtsCts = 3 };

struct DteSettings {
  uint8_t speed = 0, space = 0, mark = 0, parity = 0;
  HostFlow flow = HostFlow::kNone;
  uint8_t host_xon = 0x11, host_xoff = 0x13;
  uint8_t flow_class = 0, line_xon = 0x11, line_xoff = 0x13;
  uint8_t pass_through = 0;
  uint8_t escape_char = '+';
  uint8_t guard = 50;          // S12, units of 20 ms
  uint16_t threshold = 2;      // S29 as taken: room kept free for a host that overruns
};

struct HostPortState {
  bool data_mode = false;
  ByteRing<kCmdRingSize> cmd_rx, cmd_tx;
  ByteRing<kDteQueueSize> dte_rx, dte_tx;
  DteSettings set;
  uint8_t option = 0;         // host-port option byte
  bool rx_held = false;       // the host is held off (XOFF sent or CTS dropped)
  bool rx_parked = false;     // a host byte waits in the UART: nothing takes it now
  bool tx_held = false;       // the host sent XOFF
  uint8_t flow_char = 0;      // XON or XOFF due to the host, 0 = none
  uint8_t mcr = 0, lcr = 0;
  // escape detection
  uint8_t guard_left = 0;     // units of 20 ms until the guard time has passed
  bool guard_tick = false;    // every second tick counts
  bool silence = false;       // a guard time passed with no host byte
  uint8_t pluses = 0;
  // breaks toward the host
  uint8_t brk_state = 0;      // 0 none, 1 waiting for its queue position, 2 sending
  uint16_t brk_position = 0, brk_left = 0;
  uint32_t breaks_sent = 0;
  // the event log
  std::array<uint8_t, 256> log{};
  uint8_t log_write = 0;
  std::array<uint8_t, 4> log_last{0xFF, 0xFF, 0xFF, 0xFF};
  uint8_t log_classes = 0x0F;
};

// --- framers
enum class FramerMode : uint8_t { kNone, kMnpSync, kMnpByte, kNormal, kLapm };

struct SoftAsyncState {
  uint8_t phase = 0, pending = 0xFF;
  // receiver
  uint8_t bits = 0;          // 0 hunting, 1-8 data bits so far + 1, 10 the stop position
  uint8_t ch = 0;
  bool space = false;        // counting the zero bits of a space
  uint8_t extra = 0;
  bool in_break = false;
};

struct FramerState {
  FramerMode mode = FramerMode::kNone;
  bool detecting = false;
  uint8_t format = 0;        // `LineCharFormat`
  uint8_t pass_flow = 0, xon_xoff = 0, xon = 0x11, xoff = 0x13;
  // transmit
  uint32_t tx_frame = 0;
  uint16_t tx_left = 0;
  uint32_t tx_next = 0;
  uint8_t tx_state = 0;
  uint16_t tx_crc = 0;
  bool eof_pending = false, tx_idle = true;
  uint8_t last_status = 0;
  // receive
  uint32_t rx_buffer = 0;
  uint16_t rx_count = 0;
  uint32_t rx_write = 0;
  uint8_t rx_state = 0;
  uint16_t rx_crc = 0;
  bool overflow = false, byte_seen = false, after_reset = false;
  SoftAsyncState soft;
  // block ends of the byte framer
  uint8_t time_limit = 0, sub_count = 100;
  uint8_t terminator = 0;
  bool terminator_on = false, fixed = false;
  uint8_t end_report = 0;    // reason + 1
  platform::FarPtr irq_handler{};  // the data-mode pump handler, once made
  platform::FarPtr fax_handler{};  // what 0Dh held before: served while no data mode runs
};

struct NormalState {
  ByteRing<512> tx, rx;
  uint8_t flow = 0x10;       // `LineFlowFlags`
  uint8_t brk_state = 0;
  uint16_t brk_position = 0;
  uint16_t brk_left = 0;
  bool rx_counting = false;
  uint16_t rx_break = 0;
};

struct DetectState {
  uint8_t role = 0, letter = 0;
  uint16_t limit = 0;
  bool sending = false;
  uint8_t index = 0;
  bool adp_started = false;
  uint8_t adp_left = 0;
  bool e_seen = false;
  uint8_t last_letter = 0xFF;
  uint8_t expected = 0x11, matches = 4;
  uint8_t flags_left = 4;
};

struct DataPath {
  HostPortState port;
  FramerState framer;
  NormalState normal;
  DetectState detect;
};

}  // namespace firmware::kernel
