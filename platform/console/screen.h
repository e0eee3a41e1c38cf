// The text screen as the programs left it: characters and attributes read from video memory
// (the visible page, 80x25/43/50 or 132x25), the cursor position and shape from the BIOS
// data area. Snapshot() writes it as text plus attribute runs, the form golden files use.
// Reads only; it calls platform/bios for the page layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bios/video.h"
#include "platform/machine/machine.h"

namespace platform::console {

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  friend bool operator==(Cell, Cell) = default;
};

struct Screen {
  uint8_t mode = 3;
  bool text = true;
  int columns = 80, rows = 25;
  int cursor_row = 0, cursor_col = 0;
  uint16_t cursor_shape = 0x0607;  // start line high, end line low
  std::vector<Cell> cells;         // rows * columns

  const Cell& at(int row, int col) const { return cells[size_t(row) * columns + col]; }
  bool cursor_hidden() const { return (cursor_shape & 0x2000) != 0; }
  // One row in UTF-8, trailing blanks kept.
  std::string RowText(int row) const;
};

Screen ReadScreen(const Machine& m, const Video& video);

// Text form:
//   screen 80x25 mode 03 cursor 01,05 shape 0607
//    0|text of row 0 (UTF-8, trailing blanks dropped)
//   ...
//   attributes
//    0|07x80
//    1|1Fx5 07x75
std::string Snapshot(const Screen& s);

}  // namespace platform::console
