// The board's ISA side as the PC sees it on its port bus: the 16-port I/O window at the base
// chosen by configuration register 2 (identification port with counting signature nibbles,
// memory window latches and data port into board RAM, the EEPROM control register of a
// 93C46-style 64 x 16 serial EEPROM, the four configuration registers, which move the window
// at once) and, at base + 1000h, the interrupt-line test registers. The board's PC interrupt
// line is the one configuration register 2 selects. The EEPROM's words are the first half of
// the board's NV store. Test controls stand in for what a real slot may hold: a foreign
// device on IRQ lines or at another base, a board lost when it moves. Calls PortBus, Pic,
// Memory and NvStore.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "platform/board/nv_store.h"
#include "platform/machine/memory.h"
#include "platform/machine/ports.h"
#include "platform/machine/scheduler.h"

namespace platform::board {

constexpr uint16_t kIsaBases[16] = {0x300, 0x310, 0x340, 0x350, 0x3A0, 0x3B0, 0x3E0, 0x360,
                                    0x200, 0x210, 0x240, 0x250, 0x2A0, 0x2B0, 0x2E0, 0x260};
constexpr int kIsaIrqs[7] = {2, 3, 4, 5, 7, 10, 11};
constexpr size_t kEepromWords = 64;

// Window ports (base + n).
constexpr uint16_t kIsaMemAddr0 = 0x05, kIsaMemAddr1 = 0x06, kIsaMemAddr2 = 0x07,
                   kIsaEeprom = 0x08, kIsaMemData = 0x09, kIsaConfig0 = 0x0A,
                   kIsaIdent = 0x0F, kIsaIrqSelect = 0x1000, kIsaIrqStatus = 0x1001,
                   kIsaIrqTrigger = 0x1002;
// EEPROM control bits.
constexpr uint8_t kEeClk = 0x01, kEeCs = 0x02, kEeDi = 0x04, kEeStrobe = 0x08, kEeDo = 0x10;

struct EepromKnobs {
  VirtualTime busy = 2 * kMillisecond;  // after an erase or write
  bool never_ready = false;
  bool writes_stick = true;
};

class Isa {
 public:
  // `ram` is board RAM (the memory window); `backed_bytes` how much of it the board carries;
  // `store` holds the EEPROM's words.
  Isa(Memory& ram, NvStore& store, uint16_t signature, uint32_t backed_bytes);
  // Claims the window on the PC's bus; `raise` raises a PC IRQ line (0-15). EEPROM timing
  // follows the PC's clock.
  void Attach(PortBus& bus, Context& pc_ctx, std::function<void(int irq)> raise);
  // Configuration registers as they are now; the EEPROM loads them at power-on.
  uint8_t config(int n) const { return config_[n & 3]; }
  uint16_t base() const { return kIsaBases[(config_[2] >> 3) & 15]; }
  // The board's PC IRQ line, or -1 when the fax interrupt is off.
  int irq() const;

  // EEPROM word w as the chip holds it (words 0 and 1 bit-reversed).
  uint16_t eeprom(size_t w) const { return store_.Word(w); }
  void set_eeprom(size_t w, uint16_t v) { store_.SetWord(w, v); }
  EepromKnobs& eeprom_knobs() { return knobs_; }
  // Loads the configuration registers from EEPROM words 0 and 1 (stored bit-reversed): what
  // power-on does.
  void LoadConfig();
  // Stores registers 0-3 into EEPROM words 0 and 1 the way SETUP writes them, and loads them.
  void SetConfig(const std::array<uint8_t, 4>& regs);
  // Sets the registers without the EEPROM (a warm boot keeps what was written to them).
  void SetRegisters(const std::array<uint8_t, 4>& regs);
  const std::array<uint8_t, 4>& registers() const { return config_; }
  // Called after a program wrote configuration register n (0-3).
  std::function<void(int n)> on_config_write;
  // A foreign device holding IRQ lines (bit = IRQ number): the line test must fail there.
  uint16_t& foreign_irqs() { return foreign_; }
  // Moves of the window (register 2's I/O code): another card at a new base (bit = I/O code)
  // keeps the board where it is; a board lost on a move leaves the bus for the rest of the run.
  uint16_t& foreign_bases() { return foreign_bases_; }
  bool& lost_on_move() { return lost_on_move_; }

 private:
  void Claim(uint16_t base);
  uint8_t Read(uint16_t base, uint16_t port);
  void Write(uint16_t base, uint16_t port, uint8_t v);
  uint8_t EepromRead();
  void EepromWrite(uint8_t v);
  void EepromCommand();

  Context* ctx_ = nullptr;
  Memory& ram_;
  uint16_t signature_;
  uint32_t backed_;
  PortBus* bus_ = nullptr;
  std::function<void(int)> raise_;
  std::array<uint8_t, 4> config_{};
  uint8_t ident_count_ = 0;
  uint32_t mem_addr_ = 0;
  uint8_t irq_select_ = 0, irq_trigger_ = 0;
  uint16_t foreign_ = 0;
  uint16_t foreign_bases_ = 0;
  bool lost_on_move_ = false;
  // EEPROM
  NvStore& store_;
  EepromKnobs knobs_;
  uint8_t ee_ctl_ = 0;
  int ee_bits_ = 0;          // command bits after the start bit
  uint32_t ee_shift_ = 0;
  bool ee_started_ = false;
  bool ee_enabled_ = false;
  int ee_read_addr_ = -1;    // during a READ's data phase
  int ee_out_bit_ = 0;
  bool ee_do_ = true;
  VirtualTime ee_busy_until_ = 0;
};

}  // namespace platform::board
