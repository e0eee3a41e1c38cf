/*
 * Draws text, boxes and attributes by writing character and attribute bytes straight into
 * text-mode video memory, and goes to the BIOS through interrupt 10h for the mode, the cursor and
 * clearing. ScrInit has to run first: it fills mode_ and desc_, on which the cell addresses,
 * cursor calls and clearing depend. A drawing call opens a bracket with ScrBeginWrite, writes its
 * cells, records the touched byte range in write_start_ and write_end_, and closes with
 * ScrEndWrite2. Closing passes that range on when the screen is really a shadow buffer, either at
 * once or held back until ScrFlushShadow.
 */
#include "fax/ui/screen.h"

#include <algorithm>

namespace fax::ui {

namespace {

// Rows are picked by box styles -1 to -5; the columns follow the order of BoxPart, so the two must
// change together.
constexpr uint8_t kStyles[5][8] = {
    {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xC4, 0xB3, 0xB3},
    {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xCD, 0xBA, 0xBA},
    {0xDC, 0xDC, 0xDF, 0xDF, 0xDC, 0xDF, 0xDB, 0xDB},
    {0xDB, 0xDB, 0xDB, 0xDB, 0xDF, 0xDC, 0xDB, 0xDB},
    {0xDF, 0xDF, 0xDC, 0xDC, 0xDF, 0xDC, 0x20, 0x20},
};
enum BoxPart { kTopLeft, kTopRight, kBottomLeft, kBottomRight, kTop, kBottom, kRight, kLeft };

constexpr uint16_t kCgaMode = 0x3D8, kCgaStatus = 0x3DA;
constexpr uint8_t kRetrace = 0x08, kVideoEnable = 0x08;
constexpr uint16_t kPageBytes = 4096;
constexpr uint32_t kBdaPageStart = 0x44E, kBdaEgaInfo = 0x487;

Regs Video(uint8_t ah) {
  Regs r;
  r.set_ah(ah);
  return r;
}

}  // namespace

uint8_t ScreenLib::VidGetMode() {
  Regs r = Video(0x0F);
  m_.Int(0x10, r);
  // Bit 7 is masked off because some BIOSes keep the "do not clear" flag of the mode set there.
  return r.al() & 0x7F;
}

uint16_t ScreenLib::VidGetColumns() {
  Regs r = Video(0x0F);
  m_.Int(0x10, r);
  return r.ah();
}

void ScreenLib::VidSetMode(uint8_t mode) {
  Regs r = Video(0x00);
  r.set_al(mode);
  m_.Int(0x10, r);
}

// AL comes back as 1Ah when the BIOS knows this call; without that echo BX means nothing, hence
// -1.
int ScreenLib::VidGetDisplayCombination() {
  Regs r;
  r.ax = 0x1A00;
  m_.Int(0x10, r);
  return r.al() == 0x1A ? r.bx : -1;
}

void ScreenLib::VidSetCursorShape(uint8_t end_line, uint8_t start_line) {
  Regs r = Video(0x01);
  r.set_ch(start_line);
  r.set_cl(end_line);
  m_.Int(0x10, r);
}

void ScreenLib::VidGetCursorShape(uint8_t& end_line, uint8_t& start_line) {
  Regs r = Video(0x03);
  r.set_bh(desc_.page);
  m_.Int(0x10, r);
  end_line = r.cl();
  start_line = r.ch();
}

void ScreenLib::VidCursorNormal() {
  if (mode_ == 7) VidSetCursorShape(0x0C, 0x0B);
  else VidSetCursorShape(0x07, 0x06);
}

void ScreenLib::VidCursorInsert() {
  if (mode_ == 7) VidSetCursorShape(0x0D, 0x0A);
  else VidSetCursorShape(0x07, 0x04);
}

// Bit 5 of the start line (20h) switches the cursor off.
void ScreenLib::VidCursorHide() { VidSetCursorShape(0x00, 0x20); }

void ScreenLib::VidSetCursorPos(int row, int column) {
  Regs r = Video(0x02);
  r.set_bh(desc_.page);
  r.set_dh(static_cast<uint8_t>(row));
  r.set_dl(static_cast<uint8_t>(column));
  m_.Int(0x10, r);
}

// A scroll by 0 lines blanks the whole window in attr_. The corners are inclusive, so 25 rows by
// 80 columns give 24 and 79.
void ScreenLib::VidClearScreen() {
  Regs r = Video(0x07);
  r.set_al(0);
  r.set_bh(attr_);
  r.cx = 0;
  r.set_dh(static_cast<uint8_t>(desc_.rows - 1));
  r.set_dl(static_cast<uint8_t>(desc_.columns - 1));
  m_.Int(0x10, r);
}

// The count is in cells, not bytes, so callers holding a byte range halve it first.
void ScreenLib::VidUpdateFromShadow(FarPtr start, uint16_t cells) {
  Regs r = Video(0xFF);
  r.es = start.seg;
  r.di = start.off;
  r.cx = cells;
  m_.Int(0x10, r);
}

// Returns the last row number, for example 24 on a 25-row screen, or 0 when no EGA or better
// drives the display. CX is cleared beforehand because a BIOS without this call leaves it alone;
// bit 3 of the BIOS data byte marks the EGA as inactive.
int ScreenLib::ScrGetEgaRows() {
  Regs r = Video(0x12);
  r.set_bl(0x10);
  r.cx = 0;
  m_.Int(0x10, r);
  if (r.cx == 0 || (m_.mem().Read8(kBdaEgaInfo) & 0x08)) return 0;
  Regs f;
  f.ax = 0x1130;
  f.set_bh(0);
  m_.Int(0x10, f);
  return f.dl();
}

int ScreenLib::ScrInit(int shadow_request) {
  mode_ = VidGetMode();
  desc_ = ScreenDescription{};
  desc_.segment = mode_ == 7 ? 0xB000 : 0xB800;
  desc_.offset = 0;
  desc_.columns = VidGetColumns();
  Regs p = Video(0x0F);
  m_.Int(0x10, p);
  desc_.page = p.bh();
  int ega = ScrGetEgaRows();
  desc_.rows = static_cast<uint16_t>(ega ? ega + 1 : 25);
  if (!ega && (mode_ == 2 || mode_ == 3)) {
    desc_.snow = 1;
    snow_on_ = true;
  } else {
    desc_.snow = 0;
    snow_on_ = false;
  }
  // A multitasker such as TopView answers this call by changing ES:DI to its own buffer. If the
  // address comes back unchanged, writes go to real video memory.
  Regs s = Video(0xFE);
  s.es = desc_.segment;
  s.di = desc_.offset;
  m_.Int(0x10, s);
  if (s.es != desc_.segment || s.di != desc_.offset) {
    desc_.segment = s.es;
    desc_.offset = s.di;
    desc_.snow = 0;
    snow_on_ = false;
    desc_.shadow_mode = static_cast<int8_t>(shadow_request);
  } else {
    // The page start is in bytes and a segment step is 16 bytes: a page starting at 4096 moves
    // B800h to B900h.
    desc_.segment = static_cast<uint16_t>(desc_.segment + m_.mem().Read16(kBdaPageStart) / 16);
    desc_.shadow_mode = -1;
  }
  ScrClearPending();
  // The segment already points at the active page in the direct case, so cells are addressed as
  // page 0, while BIOS cursor calls still use desc_.page.
  ScrSelectTarget(0);
  return desc_.rows;
}

void ScreenLib::ScrSelectTarget(uint8_t page) {
  target_segment_ = desc_.segment;
  target_offset_ = desc_.offset;
  target_columns_ = desc_.columns;
  target_page_ = page;
  if (desc_.snow) snow_on_ = true;
}

// Two bytes a cell: row 1, column 2 on 80 columns of page 0 is (80 + 2) * 2 = 164 bytes past
// target_offset_.
uint16_t ScreenLib::CellOffset(int row, int column) const {
  return static_cast<uint16_t>(target_page_ * kPageBytes +
                               (row * target_columns_ + column) * 2 + target_offset_);
}

uint16_t ScreenLib::CellAt(int row, int column) const {
  return m_.mem().Read16(Target(CellOffset(row, column)));
}

// Brackets must not nest, since an inner one would reset the range gathered so far; FFFFh means
// nothing written yet. With snow_on_ set, the picture is blanked during access, starting in
// vertical retrace. The wait gives up after 100000 polls, so a status bit that never comes cannot
// hang the program.
void ScreenLib::ScrBeginWrite() {
  write_start_ = write_end_ = 0xFFFF;
  if (!snow_on_) return;
  for (int tries = 0; tries < 100000 && !(m_.In8(kCgaStatus) & kRetrace); ++tries) {
  }
  m_.Out8(kCgaMode, mode_control_ & ~kVideoEnable);
}

void ScreenLib::ScrEndWrite2() {
  if (snow_on_) m_.Out8(kCgaMode, mode_control_);
  if (write_start_ != 0xFFFF) ScrNoteShadowChange(write_start_, write_end_);
}

void ScreenLib::ScrEndWrite() {
  if (snow_on_) m_.Out8(kCgaMode, mode_control_);
  else if (write_start_ != 0xFFFF) ScrNoteShadowChange(write_start_, write_end_);
}

// Shadow mode above 0 reports at once, 0 collects, and below 0 there is no shadow buffer to
// report.
void ScreenLib::ScrNoteShadowChange(uint16_t start, uint16_t end) {
  if (!TargetIsScreen() || desc_.shadow_mode < 0 || end <= start) return;
  if (desc_.shadow_mode > 0) {
    VidUpdateFromShadow(FarPtr{desc_.segment, start}, static_cast<uint16_t>((end - start) / 2));
    return;
  }
  if (desc_.pending_length == 0) {
    desc_.pending_start = start;
    desc_.pending_length = static_cast<uint16_t>(end - start);
    return;
  }
  // One range covers all pending changes, gap included: bytes 160-170 joined with 320-330 become
  // start 160, length 170, sent later as 85 cells.
  uint16_t lo = std::min(desc_.pending_start, start);
  uint16_t hi = std::max<uint16_t>(desc_.pending_start + desc_.pending_length, end);
  desc_.pending_start = lo;
  desc_.pending_length = static_cast<uint16_t>(hi - lo);
}

// Sends right away even in collecting mode and leaves the pending range as it is.
void ScreenLib::ScrUpdateShadowRange(int row, int column, int cells) {
  if (!TargetIsScreen() || desc_.shadow_mode < 0) return;
  VidUpdateFromShadow(FarPtr{desc_.segment, CellOffset(row, column)},
                      static_cast<uint16_t>(cells));
}

void ScreenLib::ScrFlushShadow() {
  if (desc_.pending_length)
    VidUpdateFromShadow(FarPtr{desc_.segment, desc_.pending_start},
                        static_cast<uint16_t>(desc_.pending_length / 2));
  ScrClearPending();
}

// One run of cells written inside the current bracket.
namespace {
// Holds references, so Add widens the bracket's own write_start_ and write_end_.
struct Span {
  uint16_t& start;
  uint16_t& end;
  void Add(uint16_t from, uint16_t to) {
    if (start == 0xFFFF || from < start) start = from;
    if (end == 0xFFFF || to > end) end = to;
  }
};
}  // namespace

// Stops at a NUL, at n cells or at the end of the text. Nothing clips at the right edge: a long
// text runs on into the next row.
void ScreenLib::ScrPutStringN(std::string_view text, int row, int column, int n) {
  ScrBeginWrite();
  uint16_t at = CellOffset(row, column);
  uint16_t from = at;
  int count = 0;
  for (char c : text) {
    if (c == '\0' || count >= n || count >= 32767) break;
    m_.mem().Write8(Target(at), static_cast<uint8_t>(c));
    m_.mem().Write8(Target(static_cast<uint16_t>(at + 1)), attr_);
    at = static_cast<uint16_t>(at + 2);
    ++count;
  }
  if (count) Span{write_start_, write_end_}.Add(from, at);
  ScrEndWrite2();
}

void ScreenLib::ScrPutString(std::string_view text, int row, int column) {
  ScrPutStringN(text, row, column, 32767);
}

// Unlike the string calls, this one can write character 0 as a cell.
void ScreenLib::ScrPutChar(uint8_t ch, int row, int column) {
  char c = static_cast<char>(ch);
  ScrBeginWrite();
  uint16_t at = CellOffset(row, column);
  m_.mem().Write8(Target(at), static_cast<uint8_t>(c));
  m_.mem().Write8(Target(static_cast<uint16_t>(at + 1)), attr_);
  Span{write_start_, write_end_}.Add(at, static_cast<uint16_t>(at + 2));
  ScrEndWrite2();
}

void ScreenLib::ScrFillChars(uint8_t ch, int count, int row, int column) {
  if (count <= 0) return;
  ScrBeginWrite();
  uint16_t at = CellOffset(row, column), from = at;
  for (int i = 0; i < count; ++i, at = static_cast<uint16_t>(at + 2)) {
    m_.mem().Write8(Target(at), ch);
    m_.mem().Write8(Target(static_cast<uint16_t>(at + 1)), attr_);
  }
  Span{write_start_, write_end_}.Add(from, at);
  ScrEndWrite2();
}

// Style -3 copies kStyles[2]; a value outside -1 to -5 is taken as one character, cut to a byte,
// for all eight parts.
void ScreenLib::ScrSetBoxStyle(int style) {
  if (style <= -1 && style >= -5) {
    std::copy(std::begin(kStyles[-style - 1]), std::end(kStyles[-style - 1]), box_.begin());
    return;
  }
  box_.fill(static_cast<uint8_t>(style));
}

// With height 1 the top line replaces the corners. A fill of 0 leaves the inside untouched;
// otherwise a box 5 high and 10 wide fills 3 rows of 8 cells.
void ScreenLib::ScrDrawBox(int row, int column, int height, int width, int style, uint8_t fill) {
  ScrSetBoxStyle(style);
  ScrBeginWrite();
  auto put = [&](int r, int c, uint8_t ch) {
    uint16_t at = CellOffset(r, c);
    m_.mem().Write8(Target(at), ch);
    m_.mem().Write8(Target(static_cast<uint16_t>(at + 1)), attr_);
    Span{write_start_, write_end_}.Add(at, static_cast<uint16_t>(at + 2));
  };
  if (width < 2) {
    put(row, column, box_[kLeft]);
  } else {
    uint8_t tl = height < 2 ? box_[kTop] : box_[kTopLeft];
    uint8_t tr = height < 2 ? box_[kTop] : box_[kTopRight];
    put(row, column, tl);
    for (int c = 1; c < width - 1; ++c) put(row, column + c, box_[kTop]);
    put(row, column + width - 1, tr);
    if (height >= 2) {
      for (int r = 1; r < height - 1; ++r) {
        put(row + r, column, box_[kLeft]);
        if (fill)
          for (int c = 1; c < width - 1; ++c) put(row + r, column + c, fill);
        put(row + r, column + width - 1, box_[kRight]);
      }
      put(row + height - 1, column, box_[kBottomLeft]);
      for (int c = 1; c < width - 1; ++c) put(row + height - 1, column + c, box_[kBottom]);
      put(row + height - 1, column + width - 1, box_[kBottomRight]);
    }
  }
  ScrEndWrite2();
}

// Changes the odd bytes alone, so the characters stay; the range still spans whole cells because
// updates are counted in cells.
void ScreenLib::ScrPaintAttribute(int count, int row, int column, uint8_t attribute) {
  if (count <= 0) return;
  ScrBeginWrite();
  uint16_t at = CellOffset(row, column), from = at;
  for (int i = 0; i < count; ++i, at = static_cast<uint16_t>(at + 2))
    m_.mem().Write8(Target(static_cast<uint16_t>(at + 1)), attribute);
  Span{write_start_, write_end_}.Add(from, at);
  ScrEndWrite2();
}

// The buffer takes rows back to back, two bytes a cell: 3 by 10 needs 60 bytes. A smaller one is
// left unfilled without notice. The bracket is needed for reading too, as any access to the video
// memory can cause snow; no range is recorded, so nothing is reported.
void ScreenLib::ScrSaveRect(int row, int column, int height, int width, std::span<uint8_t> buffer) {
  if (buffer.size() < size_t(height) * width * 2) return;
  ScrBeginWrite();
  size_t k = 0;
  for (int r = 0; r < height; ++r) {
    m_.mem().Read(Target(CellOffset(row + r, column)), buffer.subspan(k, size_t(width) * 2));
    k += size_t(width) * 2;
  }
  ScrEndWrite();
}

// Expects the layout ScrSaveRect produces and brings back the saved attributes, not attr_. A
// buffer that is too small draws nothing.
void ScreenLib::ScrRestoreRect(int row, int column, int height, int width,
                               std::span<const uint8_t> buffer) {
  if (buffer.size() < size_t(height) * width * 2) return;
  ScrBeginWrite();
  size_t k = 0;
  for (int r = 0; r < height; ++r) {
    uint16_t at = CellOffset(row + r, column);
    m_.mem().Write(Target(at), buffer.subspan(k, size_t(width) * 2));
    Span{write_start_, write_end_}.Add(at, static_cast<uint16_t>(at + width * 2));
    k += size_t(width) * 2;
  }
  ScrEndWrite2();
}

}  // namespace fax::ui
