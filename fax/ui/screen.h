// The screen library of FAX and HOTSEND: all text output goes cell by cell (character and
// attribute) straight into the text-mode video buffer, with the BIOS used only for modes,
// the cursor and clearing. It finds the buffer and the screen size (EGA/VGA rows), writes
// strings, characters, framed boxes and attributes at row and column, saves and restores
// rectangles, writes only while the display is blanked on a CGA (snow), and cooperates with
// a multitasker's shadow buffer (INT 10h FEh/FFh), immediately or deferred.
// Every write is bracketed once by ScrBeginWrite/ScrEndWrite2, so a whole string or box costs
// one blanking and one shadow update. Calls only platform/machine (memory, INT 10h, ports).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/machine/machine.h"

namespace fax::ui {

using platform::FarPtr;
using platform::Machine;
using platform::Regs;

struct ScreenDescription {
  uint16_t segment = 0xB800, offset = 0;
  uint16_t columns = 80, rows = 25;
  uint8_t page = 0;
  uint8_t snow = 0;
  int8_t shadow_mode = -1;  // -1 none, 0 deferred, above 0 immediate
  uint16_t pending_start = 0, pending_length = 0;
};

class ScreenLib {
 public:
  explicit ScreenLib(Machine& m) : m_(m) {}

  int ScrInit(int shadow_request);
  void ScrSelectTarget(uint8_t page);
  void ScrSetSnowFlag(uint8_t on) { desc_.snow = on; }
  void ScrSetColor(uint8_t attribute) { attr_ = attribute; }
  uint8_t color() const { return attr_; }
  void ScrPutString(std::string_view text, int row, int column);
  void ScrPutStringN(std::string_view text, int row, int column, int n);
  void ScrPutChar(uint8_t ch, int row, int column);
  void ScrSetBoxStyle(int style);
  void ScrDrawBox(int row, int column, int height, int width, int style, uint8_t fill);
  void ScrPaintAttribute(int count, int row, int column, uint8_t attribute);
  // Cells are 2 bytes each (character, attribute), row after row.
  void ScrSaveRect(int row, int column, int height, int width, std::span<uint8_t> buffer);
  void ScrRestoreRect(int row, int column, int height, int width, std::span<const uint8_t> buffer);
  // Fills count cells with one character in the current attribute (a line or a blank run).
  void ScrFillChars(uint8_t ch, int count, int row, int column);

  uint8_t VidGetMode();
  uint16_t VidGetColumns();
  void VidSetMode(uint8_t mode);
  int VidGetDisplayCombination();
  void VidSetCursorShape(uint8_t end_line, uint8_t start_line);
  void VidGetCursorShape(uint8_t& end_line, uint8_t& start_line);
  void VidCursorNormal();
  void VidCursorInsert();
  void VidCursorHide();
  void VidSetCursorPos(int row, int column);
  // Clears the whole screen (all rows and columns of the description) in the current attribute.
  void VidClearScreen();
  void VidUpdateFromShadow(FarPtr start, uint16_t cells);

  void ScrNoteShadowChange(uint16_t start, uint16_t end);
  void ScrUpdateShadowRange(int row, int column, int cells);
  void ScrFlushShadow();
  void ScrClearPending() { desc_.pending_start = desc_.pending_length = 0; }
  void ScrSnowOn() { snow_on_ = true; }
  void ScrSnowOff() { snow_on_ = false; }
  void ScrSetModeControl(uint8_t value) { mode_control_ = value; }
  void ScrBeginWrite();
  void ScrEndWrite();
  void ScrEndWrite2();
  int ScrGetEgaRows();

  const ScreenDescription& description() const { return desc_; }
  bool snow_on() const { return snow_on_; }
  // The character and attribute at a cell of the target (for tests and the mouse).
  uint16_t CellAt(int row, int column) const;

 private:
  uint16_t CellOffset(int row, int column) const;
  FarPtr Target(uint16_t offset) const { return FarPtr{target_segment_, offset}; }
  bool TargetIsScreen() const { return target_segment_ == desc_.segment; }

  Machine& m_;
  ScreenDescription desc_;
  uint16_t target_segment_ = 0xB800, target_offset_ = 0, target_columns_ = 80;
  uint8_t target_page_ = 0;
  uint8_t attr_ = 0x07;
  std::array<uint8_t, 8> box_{};
  bool snow_on_ = false;
  uint8_t mode_control_ = 0x29;
  uint16_t write_start_ = 0, write_end_ = 0;
  uint8_t mode_ = 3;
};

}  // namespace fax::ui
