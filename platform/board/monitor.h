// The board's resident monitor: the native code that owns board RAM below the firmware image.
// It installs the board's default vectors, programs the interrupt controller and timer 0 for
// the 10 ms tick, serves INT 20h for the firmware (NV bytes persisted per board in a file,
// post a message, top of RAM, fatal stop) and, at the end of the host interface's INT0 chain,
// invokes the firmware's INT 21h once per host request. Posted messages are copied at once:
// a reply to the request in progress is kept for the driver, anything else is queued oldest
// first as an event and the PC is told through `on_event`.
// Calls BoardMachine and HostInterface only; the driver (PC side) calls the "host side" part.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/board/board_machine.h"
#include "platform/board/host_interface.h"
#include "platform/board/nv_store.h"

namespace platform::board {

// Board RAM the monitor keeps for itself; the firmware image starts at kFirmwareBase.
constexpr FarPtr kMonitorThunks{0x0040, 0x0000};  // 0400h, 32 thunks
constexpr uint16_t kMonitorThunkBytes = 0x100;
constexpr FarPtr kMailbox{0x0050, 0x0000};        // 0500h: the host request being served
constexpr uint32_t kFirmwareBase = 0x01000;
constexpr uint16_t kMaxPacket = 128;              // request, reply and message blocks
constexpr size_t kMaxEvents = 256;                // held messages; the oldest is dropped beyond
constexpr uint16_t kTickCounts = 10000;           // timer 0 max count: 10 ms at 1 MHz

// INT 20h services (AH).
enum MonitorService : uint8_t {
  kSvcNvRead = 0,
  kSvcNvWrite = 1,
  kSvcPost = 4,
  kSvcTopOfRam = 5,
  kSvcFatal = 6,
};

struct FatalStop {
  VirtualTime when = 0;
  uint8_t code = 0;       // AL
  FarPtr caller;          // CS of the code that called, and its IP as passed in DX
};

class Monitor {
 public:
  Monitor(BoardMachine& cpu, HostInterface& host, NvStore& nv, uint16_t top_paragraph);

  // Board side, at power-on: vectors, interrupt controller, timer 0.
  void Install();

  // --- host side (the driver)
  // Copies a request packet into the mailbox and raises the request bit.
  bool SubmitRequest(std::span<const uint8_t> packet);
  bool request_busy() const { return busy_; }
  uint16_t request_result() const { return result_; }
  // The reply the firmware posted for the last request; empty when none.
  std::vector<uint8_t> TakeReply();
  bool TakeEvent(std::vector<uint8_t>& out);
  size_t events_held() const { return events_.size(); }
  uint64_t events_posted() const { return events_posted_; }
  std::function<void()> on_event;

  // --- NV store and status
  uint8_t NvRead(uint8_t index) const { return nv_.Read(index); }
  void NvWrite(uint8_t index, uint8_t v) { nv_.Write(index, v); }
  const std::optional<FatalStop>& fatal() const { return fatal_; }
  uint16_t top_paragraph() const { return top_; }
  uint64_t ticks() const { return ticks_; }

 private:
  void Int20(Regs& r);
  void HostIrq(Regs& r);
  void Post(FarPtr block, Regs& r);

  BoardMachine& cpu_;
  HostInterface& host_;
  NvStore& nv_;
  uint16_t top_;
  BoardThunkArea area_{kMonitorThunks, kMonitorThunkBytes, 0};
  bool busy_ = false;
  int serving_ = -1;  // the command number in progress
  uint16_t result_ = 0;
  std::vector<uint8_t> reply_;
  std::deque<std::vector<uint8_t>> events_;
  uint64_t events_posted_ = 0;
  uint64_t ticks_ = 0;
  std::optional<FatalStop> fatal_;
};

}  // namespace platform::board
