// One fax/modem board: its processor context with the peripheral block, the resident monitor,
// the host interface, the data pump, the relay latch with the ring and handset inputs, and
// the ISA side (I/O window, EEPROM, interrupt-line test). A board is built on a scheduler
// (it adds its own context), joined to a line of the exchange and attached to the PC whose
// slot it sits in. The firmware image is a native entry that the monitor runs once it is
// loaded; it reaches the hardware only through cpu() and the monitor's INT 20h.
// Calls the modules of this folder, platform/machine and platform/line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/board/board_machine.h"
#include "platform/board/host_interface.h"
#include "platform/board/isa.h"
#include "platform/board/monitor.h"
#include "platform/board/nv_store.h"
#include "platform/board/pump.h"
#include "platform/line/line.h"
#include "platform/machine/machine.h"

namespace platform::board {

// Relay latch and inputs (board I/O).
constexpr uint16_t kRelayLatch = 0x2280;  // write 80h + n: output n on; n: off. Read: outputs.
constexpr uint16_t kBoardInputs = 0x2282; // read: bit 0 ring detector, bit 1 handset off hook
constexpr uint8_t kInRing = 0x01, kInHandset = 0x02;
// Latch outputs with a fixed wiring.
constexpr int kOutSpeaker0 = 4, kOutSpeaker1 = 5, kOutLoopBreak = 0x0A, kOutLevel80 = 0x0B,
              kOutLevel40 = 0x0C, kOutLineRelay = 0x0D, kOutPumpReset = 0x0F;
// The ring detector's output follows the 20 Hz ring voltage: active half of each cycle.
constexpr VirtualTime kRingCycle = 50 * kMillisecond;

struct BoardConfig {
  std::string name = "board";
  std::string nv_path;         // the NV store file; empty: not persisted
  uint16_t memory_kb = 640;    // 128, 256 or 640
  uint16_t reported_kb = 0;    // what the driver's memory query answers; 0 = memory_kb
  uint16_t signature = 0x8886; // the identification port's word (model 2)
  // A new store's EEPROM words 0 and 1 (an existing store's own words are kept):
  uint8_t io_code = 3;         // configuration register 2 bits 3-6: 350h
  uint8_t irq_code = 3;        // bits 0-2: IRQ 5
  uint8_t modem_code = 1;      // configuration register 1 bits 0-2: COM2 (2F8h, IRQ 3)
  bool modem_off = false;      // bit 3
};

// The identification word of board models 1, 2 and 3 (the first of each model's words).
uint16_t ModelSignature(int model);

class Board;
using FirmwareEntry = std::function<void(Board&)>;

struct RelayWrite {
  VirtualTime when;
  uint8_t value;
};

class Board {
 public:
  Board(Scheduler& sched, BoardConfig cfg);
  // Stops the board's context first: its firmware runs on this object.
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  const BoardConfig& config() const { return cfg_; }
  BoardMachine& cpu() { return cpu_; }
  Monitor& monitor() { return monitor_; }
  HostInterface& host() { return host_; }
  Pump& pump() { return pump_; }
  Isa& isa() { return isa_; }
  NvStore& nv() { return nv_; }
  line::Line* line() const { return line_; }
  Machine* pc() const { return pc_; }

  // The image the driver looks for and the entry it starts; Load runs it at once.
  void Stage(std::string image_name, FirmwareEntry fw);
  const std::string& staged_image() const { return image_name_; }
  bool LoadStaged();
  void Load(FirmwareEntry fw);
  bool loaded() const { return static_cast<bool>(fw_); }

  void ConnectLine(line::Line* l);
  // Claims the ISA window and the COM port on the PC's bus; the COM port follows
  // configuration register 1 from then on. Once only.
  void AttachPc(Machine& pc);
  // The board's interrupt line to the PC (the one configuration register 2 selects).
  void RaisePcIrq();

  // --- relays and inputs
  bool relay(int n) const { return (outputs_ >> (n & 15)) & 1; }
  const std::vector<RelayWrite>& relay_log() const { return relay_log_; }
  bool line_off_hook() const { return relay(kOutLineRelay) && !relay(kOutLoopBreak); }
  void SetHandsetOffHook(bool off) { handset_ = off; }

 private:
  void Body();
  void LatchWrite(uint8_t v);
  uint8_t Inputs();
  void RingTick(VirtualTime at);
  void PlaceComPort();

  BoardConfig cfg_;
  NvStore nv_;
  Context& ctx_;
  BoardMachine cpu_;
  HostInterface host_;
  Monitor monitor_;
  Pump pump_;
  Isa isa_;
  line::Line* line_ = nullptr;
  Machine* pc_ = nullptr;
  std::string image_name_;
  FirmwareEntry staged_;
  FirmwareEntry fw_;
  uint16_t com_base_ = 0;  // where the COM port is claimed; 0: none
  uint16_t outputs_ = 0;
  std::vector<RelayWrite> relay_log_;
  bool handset_ = false;
};

// The COM port base and IRQ of a modem code (configuration register 1 bits 0-2).
void ModemPort(uint8_t code, uint16_t& base, int& irq);

}  // namespace platform::board
