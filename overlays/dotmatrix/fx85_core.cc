// The FX-85 byte loop, the control codes and the vertical engine.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "overlays/dotmatrix/fonts.h"
#include "overlays/dotmatrix/fx85.h"

namespace dotmatrix {

namespace {

// Reads the print file byte by byte, sorts each byte into control code or printable glyph, and
// moves the paper. Control codes change the position or mode, while printable ones go through
// PrintCharacter, which wraps the line when the cell does not fit. Forward paper motion comes down
// to AdvanceRow, called once per 1/216 inch, which turns nine steps into eight rows of the band
// ring. Finished rows stay in the ring for up to 30 more rows so that ReverseRow can go back to
// them, and only then reach the page writer. EndOfInput has to follow ReadAll, or the held rows
// would never be written.
constexpr int kFormFeedAmount = 100;
constexpr int kMaxInvalidPerPage = 5;
// The print row and the 32 rows ahead of it, as far as the ring reaches below the print row.
constexpr int kDeleteRows = 33;

std::string Hex2(uint8_t b) {
  char s[3];
  std::snprintf(s, sizeof s, "%02X", b);
  return s;
}

// Whole dots and the 1/10000-dot correction of a proportional width.
int ProportionalCorrection(int w) {
  // The true width is w + correction / 10000 dots, and a negative correction means that w was
  // rounded up: 12 with -2605 is 11.7395 dots.
  switch (w) {
    case 8: return 3854;
    case 10: return 625;
    case 12: return -2605;
    case 13: return 4166;
    case 15: return 937;
    case 17: return -2292;
    case 18: return 4479;
    case 21: return 8021;
    default: return 1250;  // 20
  }
}

}  // namespace

void RunFx85(OverlayFrame& frame) {
  // The band ring and tables are large: keep them off the caller's stack.
  auto fx = std::make_unique<Fx85Interpreter>(frame);
  fx->MainLoop();
}

Fx85Interpreter::Fx85Interpreter(OverlayFrame& frame) : f_(frame) {
  // Dots are white when set, and FFh in a mark byte means "not set". The tag is the row's index
  // modulo 8; it stays in step around the ring because 64 is a multiple of 8.
  for (int r = 0; r < kBandRows; ++r) {
    uint8_t* row = &band_[static_cast<size_t>(r) * kBandRowBytes];
    std::fill(row, row + kBandRowBytes, 0xFF);
    row[kRowTag] = static_cast<uint8_t>(r & 7);
  }
  current_ = held_ = 0;
  page_start_pending_ = true;
  current_feed_ = 0;
  Reset();
}

// The 0/1 rule of on/off parameters; false when the byte means neither.
bool Fx85Interpreter::OnOff(uint8_t b, bool& on) const {
  // The top bit is ignored, so B1h counts as '1'. When the result is false, the caller's variable
  // is left as it was.
  b &= 0x7F;
  if (b == 0x00 || b == 0x30) on = false;
  else if (b == 0x01 || b == 0x31) on = true;
  else return false;
  return true;
}

// x_ may equal kRowDots, one past the last dot. The space left on the line is kept apart in
// remaining_, which callers adjust themselves.
void Fx85Interpreter::SetX(int x) { x_ = std::clamp(x, 0, kRowDots); }

void Fx85Interpreter::MainLoop() {
  ReadAll();
  EndOfInput();
}

void Fx85Interpreter::ReadAll() {
  uint8_t b = 0;
  while (Next(b)) {
    // While suppress_ is above zero the characters belong to a command already parsed, so its
    // closing quote cannot start another one.
    if (b == '"' && suppress_ == 0) {
      size_t command = 0;
      b = f_.merge().ParseCommand(x_, command);
      suppress_ = command;
    }
    b = static_cast<uint8_t>((b & bit_mask_) | bit_set_);
    uint8_t glyph = translation_[b];
    // This test must come before the italic bit is added, which would turn the 7Fh mark into FFh.
    if (glyph == kControlGlyph) {
      Control(b);
      continue;
    }
    if (mode_effective_ & kModeItalic) glyph |= 0x80;
    // Next has already counted this byte, so playback_ is the number of bytes left after it.
    if (nlq_ && justification_ != 0 && playback_ == 0) {
      JustifyLine(b);
      continue;
    }
    int fixed = -1;
    if (playback_ > 0) fixed = (full_playback_ && b == ' ') ? -2 : w_;
    PrintCharacter(glyph, fixed);
  }
}

bool Fx85Interpreter::UserDefined(uint8_t glyph) const {
  return ram_set_ && ram_index_[glyph * kGlyphEntryBytes + kEntryFirstRow] >= 0x80;
}

// Steps 7 to 9 of a printable character. `fixed_advance` >= 0: a justified line's playback
// (W without the fraction); -2: a widened blank of full justification.
void Fx85Interpreter::PrintCharacter(uint8_t glyph, int fixed_advance) {
  int advance = 0;
  if (fixed_advance == -2) {
    // Dividing the slack anew for each blank spreads the remainder and uses it up: 10 dots over 3
    // blanks give 3, 3 and 4.
    int extra = spaces_ > 0 ? slack_ / spaces_ : 0;
    slack_ -= extra;
    if (spaces_ > 0) --spaces_;
    advance = 20 + inter_space_ + extra;
    remaining_ -= advance;
  } else if (fixed_advance >= 0) {
    advance = fixed_advance;
    remaining_ -= advance;
  } else {
    for (int attempt = 0;; ++attempt) {
      int w = w_, c = k_;
      if ((mode_effective_ & kModeProportional) && !UserDefined(glyph)) {
        w = kFx85ProportionalWidth[glyph];
        c = ProportionalCorrection(w);
        if (mode_effective_ & kModeDoubleWidth) w *= 2, c *= 2;
      }
      // Fractions add up across characters: from 5000, steps of 1250 reach 10000 at the fourth
      // character, which is then 21 dots wide instead of 20.
      int frac = fraction_ + c;
      while (frac < 0) frac += 10000, --w;
      while (frac >= 10000) frac -= 10000, ++w;
      // A cell wider than the whole line prints anyway rather than feed paper forever.
      if (remaining_ - w < 0 && attempt == 0) {
        // The second attempt works the width out afresh, because CarriageReturn resets fraction_
        // and ends one-line double width. fraction_ is stored only once the cell is accepted.
        CarriageReturn();
        LineFeed();
        continue;
      }
      fraction_ = frac;
      advance = w;
      remaining_ -= w;
      break;
    }
  }
  // Drawing comes before both updates: x_ is still the left edge of the cell, and suppress_ still
  // covers the last character of a merge command.
  DrawChain(glyph, advance);
  if (suppress_ > 0) --suppress_;
  SetX(x_ + advance);
}

void Fx85Interpreter::Invalid(uint8_t code, bool after_escape) {
  if (f_.Chatty()) {
    f_.Diag(after_escape ? "Invalid character 0x" + Hex2(code) + " following escape\r\n"
                         : "Invalid control character 0x" + Hex2(code) + " in input data\r\n");
  }
  // A plain NUL is reported but not counted; a NUL after an escape is.
  if (code == 0x00 && !after_escape) return;
  if (f_.options().skip_format_check) return;
  if (++format_count_ > kMaxInvalidPerPage) f_.Fail(kStatusWrongFormat);
}

// The handler is chosen by the byte AND 7Fh; 80h itself is invalid, unlike NUL.
void Fx85Interpreter::Control(uint8_t byte) {
  switch (byte & 0x7F) {
    case 0x08: Backspace(); break;
    case 0x09: HorizontalTab(); break;
    case 0x0A: LineFeed(); break;
    case 0x0B: VerticalTab(); break;
    case 0x0C: FormFeed(); break;
    case 0x0D: CarriageReturn(); break;
    case 0x0E:
      one_line_dw_ = true;
      SetModeBit(kModeDoubleWidth, true);
      break;
    case 0x0F: SetModeBit(kModeCondensed, true); break;
    case 0x12: SetModeBit(kModeCondensed, false); break;
    case 0x14: EndOneLineDoubleWidth(); break;
    case 0x1B: Escape(); break;
    case 0x7F: Delete(); break;
    // The unmasked byte is passed on, so that 80h is not taken for the uncounted NUL.
    default: Invalid(byte, false); break;
  }
}

void Fx85Interpreter::CarriageReturn() {
  SetX(left_margin_);
  tab_origin_ = left_margin_;
  remaining_ = right_margin_ - left_margin_;
  // Starting at half a dot makes the running fraction round to the nearest dot instead of down.
  fraction_ = 5000;
  EndOneLineDoubleWidth();
}

void Fx85Interpreter::LineFeed() {
  CarriageReturn();
  // Both feeds are recorded before the first step because AdvanceRow compares them. The default
  // spacing of 36 steps gives 32 rows.
  previous_feed_ = current_feed_;
  current_feed_ = line_spacing_;
  for (int i = 0; i < line_spacing_; ++i) AdvanceRow();
  if (bottom_skip_ != 0 && row_in_page_ >= bottom_skip_) FormFeed();
}

void Fx85Interpreter::FormFeed() {
  previous_feed_ = current_feed_;
  current_feed_ = kFormFeedAmount;
  // The first step is unconditional, so a form feed at the top of a page still passes a whole
  // page. The column is kept, as no carriage return is done.
  AdvanceRow();
  while (row_in_page_ != 0) AdvanceRow();
}

void Fx85Interpreter::VerticalTab() {
  CarriageReturn();
  if (!vt_defined_[vt_channel_]) {
    LineFeed();
    return;
  }
  const std::vector<int>& stops = vt_stops_[vt_channel_];
  if (stops.empty()) return;
  // Taking the first match as the next stop needs the stops in ascending order.
  auto stop = std::find_if(stops.begin(), stops.end(), [&](int s) { return s > row_in_page_; });
  if (stop == stops.end() || *stop >= page_length_) {
    AdvanceRow();
    while (row_in_page_ != 0) AdvanceRow();
    return;
  }
  while (row_in_page_ < *stop) AdvanceRow();
}

void Fx85Interpreter::Backspace() {
  // In proportional mode w_ does not tell how wide the last character was.
  if (mode_effective_ & kModeProportional) return;
  if (nlq_ && justification_ != 0) return;
  int tx = 0, tf = 0;
  if (graphics_start_set_) {
    tx = graphics_x_;
    tf = graphics_fraction_;
  } else {
    // W already holds the intercharacter space in NLQ: one cell back.
    tx = x_ - w_;
    tf = fraction_ - k_;
    while (tf < 0) tf += 10000, --tx;
    while (tf >= 10000) tf -= 10000, ++tx;
  }
  if (tx >= x_) return;
  int old = x_;
  if (tx <= left_margin_) {
    SetX(left_margin_);
    fraction_ = 5000;
  } else {
    SetX(tx);
    fraction_ = tf;
  }
  // Taken from the real move after clamping. Four default characters end at x 137 with fraction 0;
  // one step back gives 116 and 8750, just where the fourth began.
  remaining_ += old - x_;
}

void Fx85Interpreter::Delete() {
  if ((mode_effective_ & kModeProportional) || nlq_ || graphics_start_set_) return;
  if (x_ <= left_margin_) return;
  int start = x_ - w_;
  int frac = fraction_ - k_;
  while (frac < 0) frac += 10000, --start;
  while (frac >= 10000) frac -= 10000, ++start;
  if (start <= left_margin_) {
    start = left_margin_;
    frac = 5000;
  }
  int end = std::min(x_, kRowDots);
  for (int r = 0; r < kDeleteRows; ++r) ClearDots(r, start, end);
  remaining_ += x_ - start;
  SetX(start);
  fraction_ = frac;
}

// Sets dots [from, to) of band row k to white.
void Fx85Interpreter::ClearDots(int k, int from, int to) {
  from = std::max(from, 0);
  to = std::min(to, kRowDots);
  uint8_t* row = Band(k);
  // The leftmost dot is the top bit: dot 10 is bit 20h of byte 1.
  for (int d = from; d < to; ++d) row[d >> 3] |= static_cast<uint8_t>(0x80 >> (d & 7));
}

void Fx85Interpreter::AdvanceRow() {
  if (skip_pending_) {
    skip_pending_ = false;
  } else {
    uint8_t* row = Band(0);
    bool moves = true;
    // The first step on a row with tag 0 normally only marks it and stays, so nine steps pass
    // eight rows. When feeds of 1 and 23 follow each other, the row moves at once and the next
    // step stands still instead, so that a feed of one step does reach a new row.
    if (row[kRowTag] == 0 && row[kDropSeen] == 0xFF) {
      row[kDropSeen] = 0x00;
      bool interleave = (current_feed_ == 1 && previous_feed_ == 23) ||
                        (current_feed_ == 23 && previous_feed_ == 1);
      if (interleave) skip_pending_ = true;
      else moves = false;
    }
    if (moves) {
      if (page_start_pending_) {
        row[kPageStart] = 0x00;
        page_start_pending_ = false;
      }
      // Graphics and the merge image must go into this row before MoveBand, after which Band(0) is
      // the next row.
      if (graphics_pending_) TransferGraphics();
      if (f_.merge().active()) f_.merge().MergeRow(Band(0));
      MoveBand();
    }
  }
  // The page is counted in steps, including those that stand still: 2376 steps are 2112 rows. An
  // image still being merged is closed here and does not run on to the next page.
  if (++row_in_page_ >= page_length_) {
    row_in_page_ = 0;
    format_count_ = 0;
    f_.merge().Close();
    if (!f_.options().pcx_output) page_start_pending_ = true;
  }
}

void Fx85Interpreter::MoveBand() {
  if (held_ < kHeldRows) {
    ++held_;
  } else {
    // The row 30 behind is written before the ring moves. The one behind it, written last time, is
    // also row 33 ahead, so it is blanked with its marks and tagged again for reuse.
    WriteBandRow(-kHeldRows);
    uint8_t* row = Band(-kHeldRows - 1);
    std::fill(row, row + kRowBytes + 4, 0xFF);
    row[kRowTag] = static_cast<uint8_t>(((current_ - kHeldRows - 1) % kBandRows + kBandRows) & 7);
  }
  current_ = (current_ + 1) % kBandRows;
  ++band_moves_;
}

void Fx85Interpreter::WriteBandRow(int k) {
  uint8_t* row = Band(k);
  if (row[kPageStart] == 0x00) f_.writer().StartPage();
  f_.writer().EncodeRow(row);
}

void Fx85Interpreter::ReverseRow() {
  uint8_t* row = Band(0);
  // Gives back the standing step of a tag 0 row: only the counter goes down. If that step is still
  // pending, it is cancelled and the row moves back instead.
  if (row[kRowTag] == 0 && row[kDropSeen] == 0x00) {
    row[kDropSeen] = 0xFF;
    if (!skip_pending_) {
      --row_in_page_;
      return;
    }
    skip_pending_ = false;
  }
  // Rows already written cannot be reached again, so the step is dropped and the page position
  // stays.
  if (held_ == 0) return;
  current_ = (current_ + kBandRows - 1) % kBandRows;
  --band_moves_;
  --held_;
  --row_in_page_;
}

void Fx85Interpreter::EndOfInput() {
  if (row_in_page_ != 0) FormFeed();
  // Oldest row first, to keep the order on paper. The FormFeed before has completed the page, so
  // the current row belongs to none and is left out.
  for (int k = held_; k >= 1; --k) WriteBandRow(-k);
  held_ = 0;
  f_.writer().Flush();
  f_.writer().EndJob();
  f_.ReportProgress();
}

}  // namespace dotmatrix
