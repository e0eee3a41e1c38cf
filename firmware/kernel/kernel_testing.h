// Test rig for the kernel: one board running DOWNLOAD, reached from a PC context through the
// board driver as QSERVE reaches it, on an exchange line. A fatal stop of the firmware that
// a test did not expect is reported as its own failure.
// Calls the kernel image, platform/board (board, driver) and platform/line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "firmware/kernel/kernel_image.h"
#include "platform/board/board.h"
#include "platform/board/driver.h"
#include "platform/line/line.h"

namespace firmware::kernel {

struct Reply {
  uint16_t written = 0;       // bytes the IOCTL write took (0: refused or not ready)
  std::vector<uint8_t> data;  // the IOCTL read
};

class KernelRig {
 public:
  explicit KernelRig(std::string nv_path = "", uint16_t memory_kb = 640);
  // One of several PCs with their boards on a shared scheduler and exchange; the board's line
  // has `number`. Start each, then run the scheduler once.
  KernelRig(platform::Scheduler& shared, platform::line::Exchange& shared_exchange,
            const std::string& number, const std::string& name);
  ~KernelRig();

  // Runs `body` as the PC with the driver installed and DOWNLOAD booted; `on_start` runs on
  // the board after start-up.
  void Run(std::function<void()> body, KernelStartHook on_start = nullptr);
  // As Run, without running the scheduler.
  void Start(std::function<void()> body, KernelStartHook on_start = nullptr);

  Reply Command(uint16_t cmd, std::vector<uint8_t> payload = {});
  Reply Packet(std::vector<uint8_t> packet);
  // The oldest queued message (driver command 59), without the 59 header; empty when none.
  std::vector<uint8_t> Event();
  std::vector<uint8_t> Status();  // the 14 status bytes
  void Idle(platform::VirtualTime d);
  // Writes `data` into PC memory and moves it with driver command 56; returns the count taken.
  uint16_t WriteData(const std::vector<uint8_t>& data);
  // Driver command 57 of up to `want` bytes; returns what came.
  std::vector<uint8_t> ReadData(uint16_t want);

 private:
  platform::Scheduler own_sched_;
  platform::line::Exchange own_exchange_;

 public:
  platform::Scheduler& sched;
  platform::Context& pc_ctx;
  platform::Machine pc;
  platform::line::Exchange& exchange;
  platform::board::Board board;
  Kernel* kernel = nullptr;
  int cas_wakes = 0;
  bool fatal_expected = false;

 private:
  std::shared_ptr<platform::dos::CharDevice> dev_;
};

// A file name in this test's own scratch folder, removed with the folder when the test ends.
std::string TempPath(const std::string& what);

}  // namespace firmware::kernel
