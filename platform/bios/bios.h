// The BIOS stand-in of the simulated PC: the ROM services (INT 05h, 08h, 09h, 10h, 11h, 12h,
// 13h, 14h, 15h, 16h, 17h, 1Ah, default 1Bh and 1Ch), a mouse driver on INT 33h, and the
// devices they drive (keyboard controller, video adapters, parallel printers, UARTs).
// Handlers are thunks in segment F000h; Install() plays POST: it fills the vectors and the
// BIOS data area.
// It calls only platform/machine; DOS and the programs reach it through the vectors and ports.
// One Bios per Machine, living as long as the machine: its devices stay on the port bus.
//
//   Bios bios(machine, BiosConfig{});
//   bios.Install();
//   bios.keyboard().Send({0x1E, 0x9E});  // scan codes into port 60h with IRQ 1 (keyboard.h)
//   bios.printer(0).output();       // what reached LPT1
//   bios.video().port_log();        // writes to the CGA mode port and friends, see video.h
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/bios/keyboard.h"
#include "platform/bios/mouse.h"
#include "platform/bios/printer.h"
#include "platform/bios/uart.h"
#include "platform/bios/video.h"
#include "platform/machine/machine.h"

namespace platform {

struct BiosDate {
  uint16_t year = 1993;
  uint8_t month = 6, day = 1;
};

// What kind of machine the ROM describes: the model bytes at F000:FFFE, the system
// configuration table of INT 15h C0h, and on a Micro Channel machine the adapter setup ports
// (94h system-board setup, 96h slot setup, 100h/101h the selected adapter's ID bytes).
struct SystemProfile {
  uint8_t model = 0xFC, submodel = 0x01, revision = 0x00;
  uint8_t feature1 = 0x70;   // bit 1 Micro Channel, bit 5 real-time clock, bit 6 second 8259
  bool config_table = true;  // false: INT 15h C0h is unsupported, as on older ROMs
  uint16_t system_board_id = 0xFFFF;                // Micro Channel: POS ID of the planar
  std::array<uint16_t, 8> slot_ids = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                      0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  bool micro_channel() const { return feature1 & 0x02; }
};

struct BiosConfig {
  // Time of day and date at virtual time 0.
  BiosDate boot_date;
  uint32_t boot_seconds = 8 * 3600;  // seconds since midnight
  uint16_t memory_kb = 640;
  std::array<uint16_t, 4> com_ports = {0x3F8, 0x2F8, 0, 0};
  std::array<uint16_t, 3> lpt_ports = {0x378, 0, 0};
  VideoConfig video;
  MouseKind mouse = MouseKind::kPs2;
  // Virtual time one INT 13h sector transfer takes.
  VirtualTime disk_sector_time = 200 * kMicrosecond;
  // Diskette drives (units 00h, 01h); each starts with a diskette in it.
  uint8_t diskette_drives = 1;
  SystemProfile system;
};

class Bios {
 public:
  Bios(Machine& m, const BiosConfig& config);
  ~Bios();
  Bios(const Bios&) = delete;
  Bios& operator=(const Bios&) = delete;

  // POST: every vector (the unused ones at an IRET), the BIOS data area, the devices on the
  // port bus, the initial video mode.
  void Install();

  Machine& machine() { return m_; }
  const BiosConfig& config() const { return config_; }
  KeyboardController& keyboard() { return *keyboard_; }
  Video& video() { return *video_; }
  Mouse& mouse() { return *mouse_; }
  // The virtual printer at LPT slot n (0-2) as configured; its port may be 0 (absent).
  Printer& printer(int n) { return *printers_[n]; }
  // The UART of COM slot n (0-3) as configured; its port may be 0 (absent).
  Uart& uart(int n) { return *uarts_[n]; }

  // Called whenever INT 16h finds no key (a wait or an empty poll): the headless screen runs
  // its script from here.
  void OnKeyWait(std::function<void()> fn) { key_wait_.push_back(std::move(fn)); }
  // Called when a program blocks until a key comes (INT 16h 00h/10h, or INT 15h AX=9002h,
  // "device busy: keyboard", which DOS issues while it waits) and none is there: a host
  // source of keys may wait for one here.
  void OnKeyBlock(std::function<void()> fn) { key_block_.push_back(std::move(fn)); }
  // INT 13h calls that found another one still running.
  uint32_t disk_reentries() const { return disk_reentries_; }
  uint32_t disk_calls() const { return disk_calls_; }
  // Puts a diskette into diskette drive `unit` or takes it out: without one, INT 13h reads
  // and writes on the drive time out (AH = 80h).
  void SetDiskette(int unit, bool inserted);

  // Time of day as the RTC keeps it: seconds since 1980-01-01 00:00 at `now`.
  uint64_t RtcSeconds(VirtualTime now) const;

  // The ROM segment and where the handlers sit.
  static constexpr uint16_t kRomSegment = 0xF000;

 private:
  // One file each: int05_prtsc.cc, int08_timer.cc, int09_keyboard.cc, int10_video.cc,
  // int11_12_equipment.cc, int13_disk.cc, int14_serial.cc, int15_system.cc, int16_keyboard.cc,
  // int17_printer.cc, int1a_clock.cc.
  void Int05(Regs& r);
  void Int08(Regs& r);
  void Int09(Regs& r);
  void Int11(Regs& r);
  void Int12(Regs& r);
  void Int13(Regs& r);
  void Int14(Regs& r);
  void Int15(Regs& r);
  void Int16(Regs& r);
  void Int17(Regs& r);
  void Int1A(Regs& r);

  void FillDataArea();
  void InstallSystemProfile();
  uint8_t PosRead(uint16_t port) const;
  void PosWrite(uint16_t port, uint8_t v);
  void KeyWaitHooks();
  void KeyBlockHooks();
  // Keyboard buffer in the data area.
  bool BufferPut(uint16_t word);
  bool BufferPeek(uint16_t* word) const;
  void BufferDrop();
  // INT 09h's translation of one scan code (after the E0 prefix state).
  void KeyEvent(uint8_t code, bool e0);

  Machine& m_;
  BiosConfig config_;
  ThunkArea rom_;
  std::unique_ptr<KeyboardController> keyboard_;
  std::unique_ptr<Video> video_;
  std::unique_ptr<Mouse> mouse_;
  std::array<std::unique_ptr<Printer>, 3> printers_;
  std::array<std::unique_ptr<Uart>, 4> uarts_;
  std::vector<std::function<void()>> key_wait_;
  std::vector<std::function<void()>> key_block_;
  int64_t rtc_offset_ = 0;  // RTC seconds at virtual time 0 (settable by INT 1Ah 03h/05h)
  bool disk_busy_ = false;
  std::array<bool, 2> diskette_in_ = {true, true};
  uint32_t disk_reentries_ = 0, disk_calls_ = 0;
  bool in_key_wait_ = false;
  bool in_key_block_ = false;
  uint8_t pos_system_ = 0xFF, pos_adapter_ = 0;  // what 94h and 96h select
};

}  // namespace platform
