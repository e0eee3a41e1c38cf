/*
 * Copies the visible text page out of the machine's memory into a Screen, which the renderer and
 * tests then use without touching the machine. Snapshot() turns such a copy into stable text,
 * characters first and attributes after, so that two screens can be compared as strings.
 */
#include "platform/console/screen.h"

#include <cstdio>

#include "platform/console/cp437.h"
#include "platform/machine/bda.h"

namespace platform::console {

Screen ReadScreen(const Machine& m, const Video& video) {
  const Memory& mem = m.mem();
  TextLayout t = video.Layout();
  Screen s;
  s.mode = t.mode;
  s.text = t.text;
  s.columns = t.columns;
  s.rows = t.rows;
  // The BIOS keeps one cursor word per page for eight pages; the mask keeps the index within them.
  // Page 2 has its word 4 bytes in.
  uint8_t page = mem.Read8(FarPtr{bda::kSegment, bda::kActivePage}) & 7;
  uint16_t pos = mem.Read16(FarPtr{bda::kSegment, uint16_t(bda::kCursorPos + 2 * page)});
  // The row is in the high byte and the column in the low one: 0105h is row 1, column 5.
  s.cursor_row = pos >> 8;
  s.cursor_col = pos & 0xFF;
  s.cursor_shape = mem.Read16(FarPtr{bda::kSegment, bda::kCursorShape});
  s.cells.resize(size_t(s.rows) * s.columns);
  for (int r = 0; r < s.rows; ++r) {
    for (int c = 0; c < s.columns; ++c) {
      // Offsets wrap inside the 64 KB window, as the adapter's address counter does.
      uint16_t off = static_cast<uint16_t>(t.start + (r * s.columns + c) * 2);
      FarPtr p{t.segment, off};
      // A cell is two bytes, the character and then its attribute.
      s.cells[size_t(r) * s.columns + c] = {mem.Read8(p), mem.Read8(p + 1)};
    }
  }
  return s;
}

std::string Screen::RowText(int row) const {
  std::string out;
  for (int c = 0; c < columns; ++c) out += Cp437ToUtf8(at(row, c).ch);
  return out;
}

std::string Snapshot(const Screen& s) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "screen %dx%d mode %02X cursor %02d,%02d shape %04X\n",
                s.columns, s.rows, s.mode, s.cursor_row, s.cursor_col, s.cursor_shape);
  std::string out = buf;
  for (int r = 0; r < s.rows; ++r) {
    // Cells holding 00h look like spaces, so both count as blank at the end of a row.
    int last = s.columns;
    while (last > 0 && (s.at(r, last - 1).ch == ' ' || s.at(r, last - 1).ch == 0)) --last;
    std::snprintf(buf, sizeof buf, "%2d|", r);
    out += buf;
    for (int c = 0; c < last; ++c) out += Cp437ToUtf8(s.at(r, c).ch);
    out += '\n';
  }
  out += "attributes\n";
  for (int r = 0; r < s.rows; ++r) {
    std::snprintf(buf, sizeof buf, "%2d|", r);
    out += buf;
    for (int c = 0; c < s.columns;) {
      // Runs stop at the end of the row, so the counts on a line add up to the column count.
      int n = 1;
      uint8_t a = s.at(r, c).attr;
      while (c + n < s.columns && s.at(r, c + n).attr == a) ++n;
      std::snprintf(buf, sizeof buf, "%s%02Xx%d", c ? " " : "", a, n);
      out += buf;
      c += n;
    }
    out += '\n';
  }
  return out;
}

}  // namespace platform::console
