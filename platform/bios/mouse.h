// The mouse: a driver on INT 33h (reset, show/hide with the text cursor drawn into video
// memory, position, buttons, press/release counts, ranges, motion counters, event handler,
// mickey ratio, state save/restore, version) and the BIOS pointing-device services of
// INT 15h C2h. Movements and clicks arrive from the terminal or a test script as packets on
// IRQ 12, so the driver's handler and a program's event handler run as interrupts do.
#pragma once

#include <cstdint>
#include <deque>

#include "platform/machine/machine.h"

namespace platform {

enum class MouseKind : uint8_t { kNone, kSerial, kPs2 };

class Mouse {
 public:
  // Bytes the driver's state takes in a program's save buffer (INT 33h 15h).
  static constexpr uint16_t kStateSize = 64;
  static constexpr uint8_t kIrq = 12;

  Mouse(Machine& m, MouseKind kind);
  // Installs INT 33h and the IRQ 12 handler (nothing when there is no mouse).
  void Install(ThunkArea& rom);
  void Int33(Regs& r);
  // INT 15h C2h; false when there is no PS/2 pointing device (the caller answers 86h). While
  // the device is enabled, the C207h handler is far-called for each packet with the packet's
  // words in registers instead of on the stack: AX status, BX X movement, CX Y movement, DX 0.
  bool PointingDevice(Regs& r);

  // Input, delivered through IRQ 12: an absolute position in virtual pixels and buttons
  // (bit 0 left, bit 1 right).
  void Report(uint16_t x, uint16_t y, uint8_t buttons);
  // Press and release of the left button at a text cell (x = col * 8, y = row * 8).
  void Click(uint16_t row, uint16_t col);

  MouseKind kind() const { return kind_; }
  bool cursor_shown() const { return shown_ >= 0; }
  uint16_t x() const { return x_; }
  uint16_t y() const { return y_; }
  uint8_t buttons() const { return static_cast<uint8_t>(buttons_); }

 private:
  struct Packet {
    uint16_t x, y;
    uint8_t buttons;
  };
  void Irq();
  void Reset();
  void DrawCursor();
  void EraseCursor();
  void MoveTo(uint16_t x, uint16_t y);
  template <typename Self, typename Fn>
  static void ForEachField(Self& s, Fn fn);
  void SaveState(FarPtr to) const;
  void LoadState(FarPtr from);
  uint16_t Clamp(int v, uint16_t lo, uint16_t hi) const;

  Machine& m_;
  MouseKind kind_;
  std::deque<Packet> packets_;
  // Driver state (saved by 16h, in this order).
  int16_t shown_ = -1;  // 0 shown, below 0 hidden
  uint16_t x_ = 0, y_ = 0;
  uint16_t buttons_ = 0;
  uint16_t press_count_[2] = {}, release_count_[2] = {};
  uint16_t press_x_[2] = {}, press_y_[2] = {}, release_x_[2] = {}, release_y_[2] = {};
  uint16_t min_x_ = 0, max_x_ = 639, min_y_ = 0, max_y_ = 199;
  uint16_t mickey_x_ = 8, mickey_y_ = 16;
  uint16_t motion_x_ = 0, motion_y_ = 0;  // mickeys, two's complement
  uint16_t screen_mask_ = 0x77FF, cursor_mask_ = 0x7700;
  uint16_t handler_mask_ = 0;
  FarPtr handler_;
  // The cell under the drawn text cursor.
  bool drawn_ = false;
  uint32_t drawn_at_ = 0;
  uint16_t drawn_saved_ = 0;
  // PS/2 device (INT 15h C2h).
  bool ps2_enabled_ = false;
  uint8_t ps2_rate_ = 100, ps2_resolution_ = 2, ps2_packet_ = 3;
  FarPtr ps2_handler_;
};

}  // namespace platform
