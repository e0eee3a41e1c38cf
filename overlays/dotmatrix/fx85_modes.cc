// Print modes, pitches, margins, tabs, character tables and the printer reset.
#include <algorithm>

#include "overlays/dotmatrix/fonts.h"
#include "overlays/dotmatrix/fx85.h"

namespace dotmatrix {

// Turns the requested print mode into a pitch, a cell width and a line length, and keeps margins,
// tabs and code tables in step with them. Mode changes pass through SetPrintMode, which picks a
// row of this table; ColumnPosition then converts columns to dots at that pitch for the margins
// and user tabs. Positions are in dots, and remaining_ holds the room left on the line, so code
// that moves x_ or the right margin adjusts it too. Reset sets the plain state first and calls
// SetPrintMode last, because that reads the margins, position and NLQ flag.
const PitchRow kPitchTable[8] = {
    {20, 1250, 80, 2, 1610, 1610, 10, 10},   // pica
    {17, -2290, 96, 3, 1610, 1610, 12, 12},  // elite
    {12, -2480, 137, 4, 1551, 94, 1, 18},    // condensed
    {10, 620, 160, 4, 1610, 1610, 20, 20},   // condensed elite
    {40, 2500, 40, 1, 1610, 1610, 5, 5},     // double-width pica
    {34, -4580, 48, 2, 1610, 1610, 6, 6},    // double-width elite
    {24, -4960, 68, 2, 1551, 188, 1, 9},     // double-width condensed
    {20, 1250, 80, 2, 1610, 1610, 10, 10},   // double-width condensed elite
};

namespace {

constexpr int kRightEdge = 1666;  // right margin at reset: 56 + 8 inches

// InternationalSets: glyphs for 23h 24h 40h 5Bh 5Ch 5Dh 5Eh 60h 7Bh 7Ch 7Dh 7Eh.
constexpr uint8_t kInternationalCodes[12] = {0x23, 0x24, 0x40, 0x5B, 0x5C, 0x5D,
                                             0x5E, 0x60, 0x7B, 0x7C, 0x7D, 0x7E};
// Entries are glyph numbers in the order of kInternationalCodes, so 06h in the UK row is a glyph
// and not a control code.
constexpr uint8_t kInternationalSets[11][12] = {
    {0x23, 0x24, 0x40, 0x5B, 0x5C, 0x5D, 0x5E, 0x60, 0x7B, 0x7C, 0x7D, 0x7E},  // USA
    {0x23, 0x24, 0x00, 0x05, 0x0F, 0x10, 0x5E, 0x60, 0x1E, 0x02, 0x01, 0x16},  // France
    {0x23, 0x24, 0x10, 0x17, 0x18, 0x19, 0x5E, 0x60, 0x1A, 0x1B, 0x1C, 0x11},  // Germany
    {0x06, 0x24, 0x40, 0x5B, 0x5C, 0x5D, 0x5E, 0x60, 0x7B, 0x7C, 0x7D, 0x7E},  // UK
    {0x23, 0x24, 0x40, 0x12, 0x14, 0x0D, 0x5E, 0x60, 0x13, 0x15, 0x0E, 0x7E},  // Denmark I
    {0x23, 0x0B, 0x1D, 0x17, 0x18, 0x0D, 0x19, 0x1E, 0x1A, 0x1B, 0x0E, 0x1C},  // Sweden
    {0x23, 0x24, 0x40, 0x05, 0x5C, 0x1E, 0x5E, 0x02, 0x00, 0x03, 0x01, 0x04},  // Italy
    {0x0C, 0x24, 0x40, 0x07, 0x09, 0x08, 0x5E, 0x60, 0x16, 0x0A, 0x7D, 0x7E},  // Spain
    {0x23, 0x24, 0x40, 0x5B, 0x1F, 0x5D, 0x5E, 0x60, 0x7B, 0x7C, 0x7D, 0x7E},  // Japan
    {0x23, 0x0B, 0x1D, 0x12, 0x14, 0x0D, 0x19, 0x1E, 0x13, 0x15, 0x0E, 0x1C},  // Norway
    {0x23, 0x24, 0x1D, 0x12, 0x14, 0x0D, 0x19, 0x1E, 0x13, 0x15, 0x0E, 0x1C},  // Denmark II
};

bool IsControlCode(int c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0xFF;
}

}  // namespace

void Fx85Interpreter::SetPrintMode(uint8_t requested) {
  // The request is kept unmasked, so bits suppressed by NLQ or by another mode come back once the
  // cause is gone.
  mode_requested_ = requested;
  uint8_t eff = requested;
  if (nlq_) eff &= static_cast<uint8_t>(~(kModeElite | kModeProportional | kModeCondensed |
                                          kModeItalic));
  // Order matters: elite beats proportional, and proportional beats condensed. With all three
  // requested, proportional goes first and condensed survives, which gives condensed elite.
  if (eff & kModeElite) eff &= static_cast<uint8_t>(~kModeProportional);
  if (eff & kModeProportional) eff &= static_cast<uint8_t>(~kModeCondensed);
  mode_effective_ = eff;
  // Elite counts 1, condensed 2 and double width 4, matching the row order of kPitchTable:
  // double-width elite is row 5.
  pitch_index_ = ((eff & kModeElite) ? 1 : 0) + ((eff & kModeCondensed) ? 2 : 0) +
                 ((eff & kModeDoubleWidth) ? 4 : 0);
  const PitchRow& p = kPitchTable[pitch_index_];
  w_ = p.w;
  k_ = p.k;
  if (nlq_) w_ += inter_space_ * ((eff & kModeDoubleWidth) ? 2 : 1);
  // Default tabs count from one cell before the current position, but not from left of the margin.
  tab_origin_ = x_ - w_ < left_margin_ ? x_ : x_ - w_;
  if (!right_fixed_) {
    int margin = p.line_width + kLeftEdge;
    // The room changes by as much as the margin: going from pica to condensed moves it from 1666
    // to 1607 and takes 59 dots away.
    remaining_ += margin - right_margin_;
    right_margin_ = margin;
  }
}

void Fx85Interpreter::SetModeBit(uint8_t bit, bool on) {
  SetPrintMode(on ? static_cast<uint8_t>(mode_requested_ | bit)
                  : static_cast<uint8_t>(mode_requested_ & ~bit));
}

void Fx85Interpreter::EndOneLineDoubleWidth() {
  // ESC W and ESC ! clear this flag, so a double width they set is not ended here.
  if (!one_line_dw_) return;
  one_line_dw_ = false;
  SetModeBit(kModeDoubleWidth, false);
}

int Fx85Interpreter::ColumnPosition(int n) const {
  // w_ is whole dots and k_ a correction in ten-thousandths of a dot; 5000 rounds the sum. Twelve
  // elite columns are (2040000 - 27480 + 5000) / 10000 = 201 dots, where 12 * 17 alone would give
  // 204.
  int64_t v = (int64_t{n} * w_ * 10000 + int64_t{n} * k_ + 5000) / 10000;
  return static_cast<int>(v);
}

void Fx85Interpreter::HorizontalTab() {
  if (default_tabs_) {
    const PitchRow& p = kPitchTable[pitch_index_];
    int from = x_ - tab_origin_;
    for (int k = 1; k <= p.tab_count; ++k) {
      // Multiplied before dividing so that errors do not add up: pica stops fall at 161, 322, 483
      // and so on from tab_origin_.
      int stop = k * p.tab_num / p.tab_den;
      if (stop > from) {
        int old = x_;
        SetX(tab_origin_ + stop);  // past the right margin the row's end still holds
        remaining_ -= x_ - old;
        return;
      }
    }
    return;
  }
  int from = x_ - left_margin_;
  for (int stop : user_tabs_) {
    if (stop > from) {
      int move = stop - from;
      // Unlike a default stop, a user stop that would use up the line is refused and the position
      // stays.
      if (move >= remaining_) return;
      SetX(left_margin_ + stop);
      remaining_ -= move;
      return;
    }
  }
}

void Fx85Interpreter::MarkControlCodes() {
  for (int c = 0; c < 256; ++c)
    if (IsControlCode(c)) translation_[c] = kControlGlyph;
}

void Fx85Interpreter::ResetTranslation() {
  for (int c = 0; c < 256; ++c) {
    translation_[c] = static_cast<uint8_t>(c);
    download_slot_[c] = static_cast<uint8_t>(c);
  }
  // Has to follow the loop, which would otherwise overwrite the marks with plain glyph numbers.
  MarkControlCodes();
  control_state_ = 0;
}

void Fx85Interpreter::SetInternational(int n) {
  if (n < 0 || n > 10) return;
  for (int i = 0; i < 12; ++i) {
    uint8_t code = kInternationalCodes[i], glyph = kInternationalSets[n][i];
    // Both tables change together, so that a downloaded character is stored where its code is
    // looked up. All twelve codes are rewritten, so nothing of the previous set remains.
    translation_[code] = download_slot_[code] = glyph;
    translation_[code | 0x80] = download_slot_[code | 0x80] = static_cast<uint8_t>(glyph | 0x80);
  }
}

void Fx85Interpreter::SetLeftMargin(int n) {
  int cx = ColumnPosition(n) + kLeftEdge;
  // Refuses a margin that leaves less than the smallest span of the pitch.
  if (cx + ColumnPosition(kPitchTable[pitch_index_].smallest_span) > right_margin_) return;
  left_margin_ = cx;
  SetX(cx);
  // The space left is counted to the margin of the pitch even when the margin is then fixed
  // at the right edge.
  remaining_ = right_margin_ - cx;
  // User tab stops go out of use until the next ESC D.
  default_tabs_ = true;
  if (!right_fixed_) {
    right_fixed_ = true;
    right_margin_ = kRightEdge;
  }
}

void Fx85Interpreter::SetRightMargin(int n) {
  const PitchRow& p = kPitchTable[pitch_index_];
  if (n < p.smallest_span || n > p.column_limit) return;
  int cx = ColumnPosition(n) + kLeftEdge;
  if (cx < left_margin_ + ColumnPosition(p.smallest_span)) return;
  // Pica column 40 puts the margin at 861, so 805 dots are taken off a full line.
  remaining_ -= right_margin_ - cx;
  right_margin_ = cx;
  right_fixed_ = true;
}

void Fx85Interpreter::SetNlq(bool on) {
  if (!on) {
    if (!nlq_) return;
    // A justified line in progress is finished while NLQ is still on; switching first would end it
    // under the wrong mode.
    if (justification_ != 0 && x_ != left_margin_) {
      CarriageReturn();
      LineFeed();
    }
  }
  nlq_ = on;
  SetPrintMode(mode_requested_);
}

void Fx85Interpreter::Reset() {
  ResetTranslation();
  ram_set_ = false;
  ram_index_.fill(0);
  cache_slot_ = -1;
  vt_defined_.fill(false);
  for (auto& s : vt_stops_) s.clear();
  vt_channel_ = 0;
  left_margin_ = kLeftEdge;
  x_ = kLeftEdge;
  tab_origin_ = kLeftEdge;
  right_margin_ = kRightEdge;
  right_fixed_ = false;
  remaining_ = kRightEdge - kLeftEdge;
  // Half a dot in ten-thousandths, the starting remainder for the column steps of BitImage.
  fraction_ = 5000;
  one_line_dw_ = false;
  nlq_ = false;
  justification_ = 0;
  inter_space_ = 0;
  script_ = 0;
  default_tabs_ = true;
  user_tabs_.clear();
  bit_mask_ = 0xFF;
  bit_set_ = 0x00;
  line_spacing_ = 36;
  previous_feed_ = 36;
  // 11 inches of 216 steps, or 66 lines at the spacing of 36.
  page_length_ = 2376;
  row_in_page_ = 0;
  bottom_skip_ = 0;
  skip_pending_ = false;
  graphics_start_set_ = false;
  density_ = {0, 1, 2, 3};
  graphics_.fill(~uint64_t(0));
  graphics_pending_ = false;
  // Sets pica, whose margin of 1610 + 56 equals the one above, so remaining_ keeps its value.
  SetPrintMode(0);
}

}  // namespace dotmatrix
