// DOTEMU's FX-85 interpreter: the byte loop over an ESC/P print file, print modes, pitches,
// margins and tabs, the escape commands (a dispatch table), character rasterisation with the
// pitch plotters, bit-image graphics, justified NLQ lines, and the vertical engine that turns
// 1/216-inch paper steps into rows of the band ring (9 steps make 8 rows, 192 rows per inch).
// Runs inside an OverlayFrame (overlays/dotmatrix/frame.h) and calls only the frame.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "overlays/dotmatrix/frame.h"

namespace dotmatrix {

// Runs a whole FX-85 job in the frame (the frame's Interpreter).
void RunFx85(OverlayFrame& frame);

// --- the band ring
constexpr int kBandRows = 64;
constexpr int kBandRowBytes = 256;
constexpr int kRowTag = 216, kDropSeen = 217, kPageStart = 218, kGraphicsEnd = 219;
constexpr int kHeldRows = 30;
constexpr int kRowsAhead = 32;
static_assert(kGraphicsEnd < kBandRowBytes && kHeldRows + 1 + kRowsAhead + 1 == kBandRows);

// --- print mode bits
constexpr uint8_t kModeElite = 0x01, kModeProportional = 0x02, kModeCondensed = 0x04,
                  kModeEmphasized = 0x08, kModeDoubleStrike = 0x10, kModeDoubleWidth = 0x20,
                  kModeItalic = 0x40, kModeUnderline = 0x80;
constexpr uint8_t kControlGlyph = 0x7F;  // TranslationTable mark of a control code

struct PitchRow {
  int w;
  int k;             // 1/10000 dot
  int column_limit;  // largest right-margin column
  int smallest_span;
  int line_width;    // default line, dots
  int tab_num, tab_den, tab_count;  // default tab k at k * num / den dots
};
extern const PitchRow kPitchTable[8];

class Fx85Interpreter {
 public:
  explicit Fx85Interpreter(OverlayFrame& frame);
  void MainLoop();  // fx85_main_loop, end work included
  // The loop alone, and the end-of-input work, for tests that look in between.
  void ReadAll();
  void EndOfInput();

  // --- observation for tests
  int x() const { return x_; }
  int fraction() const { return fraction_; }
  int left_margin() const { return left_margin_; }
  int right_margin() const { return right_margin_; }
  int remaining() const { return remaining_; }
  int cell_w() const { return w_; }
  int pitch_index() const { return pitch_index_; }
  int line_spacing() const { return line_spacing_; }
  int page_length() const { return page_length_; }
  int row_in_page() const { return row_in_page_; }
  int bottom_skip() const { return bottom_skip_; }
  uint8_t effective_mode() const { return mode_effective_; }
  int inter_space() const { return inter_space_; }
  int justification() const { return justification_; }
  bool nlq() const { return nlq_; }
  uint8_t translation(uint8_t code) const { return translation_[code]; }
  int density(int command) const { return density_[command]; }
  const std::vector<int>& vt_stops(int channel) const { return vt_stops_[channel]; }
  const std::vector<int>& user_tabs() const { return user_tabs_; }
  bool default_tabs() const { return default_tabs_; }
  // Band row `k` rows below the current print row (negative: held rows behind it).
  const uint8_t* band_row(int k) const {
    return &band_[static_cast<size_t>(((current_ + k) % kBandRows + kBandRows) % kBandRows) *
                  kBandRowBytes];
  }
  int held() const { return held_; }
  // Rows the band has moved forward in all (reverse steps count back).
  int band_moves() const { return band_moves_; }

 private:
  friend struct Fx85Escapes;

  // --- input
  // The next input byte, counting down the justified line's playback.
  bool Next(uint8_t& b) {
    if (!f_.NextByte(b)) return false;
    if (playback_ > 0) --playback_;
    return true;
  }
  bool OnOff(uint8_t b, bool& on) const;

  // --- core (fx85_core.cc)
  void Reset();
  void Control(uint8_t byte);
  void Invalid(uint8_t code, bool after_escape);
  void PrintCharacter(uint8_t glyph, int fixed_advance);
  bool UserDefined(uint8_t glyph) const;
  void CarriageReturn();
  void LineFeed();
  void FormFeed();
  void VerticalTab();
  void Backspace();
  void Delete();
  void AdvanceRow();
  void ReverseRow();
  void MoveBand();
  void WriteBandRow(int k);
  void SetX(int x);

  // --- modes (fx85_modes.cc)
  void SetPrintMode(uint8_t requested);
  void SetModeBit(uint8_t bit, bool on);
  void EndOneLineDoubleWidth();
  int ColumnPosition(int n) const;
  void HorizontalTab();
  void ResetTranslation();
  void MarkControlCodes();
  void SetInternational(int n);
  void SetLeftMargin(int n);
  void SetRightMargin(int n);
  void SetNlq(bool on);

  // --- escapes (fx85_escape.cc)
  void Escape();
  void ReadVerticalStops(int channel);
  void ReadTabs();
  void DefineCharacters();

  // --- raster (fx85_raster.cc)
  void DrawChain(uint8_t glyph, int advance);
  void DrawGlyph(uint8_t glyph, int at_x, int row);
  void PlotRow(int row, int at_x, uint32_t bits24, uint8_t pattern);
  void ClearDots(int row, int from, int to);
  const std::array<uint32_t, 22>& UserGlyph(uint8_t slot);

  // --- graphics (fx85_graphics.cc)
  void BitImage(int density, int columns);
  void SkipBytes(uint32_t n);
  void TransferGraphics();

  // --- justification (fx85_justify.cc)
  void JustifyLine(uint8_t first);

  OverlayFrame& f_;

  // band
  std::array<uint8_t, kBandRows * kBandRowBytes> band_{};
  int current_ = 0, held_ = 0;
  int band_moves_ = 0;
  bool page_start_pending_ = true;
  uint8_t* Band(int k) {
    return &band_[static_cast<size_t>(((current_ + k) % kBandRows + kBandRows) % kBandRows) *
                  kBandRowBytes];
  }

  // horizontal
  int x_ = kLeftEdge, fraction_ = 5000;
  int w_ = 20, k_ = 1250;
  int remaining_ = 1610;
  int left_margin_ = kLeftEdge, right_margin_ = 1666;
  bool right_fixed_ = false;
  int tab_origin_ = kLeftEdge;
  bool default_tabs_ = true;
  std::vector<int> user_tabs_;

  // vertical
  int line_spacing_ = 36, current_feed_ = 0, previous_feed_ = 36;
  int page_length_ = 2376, row_in_page_ = 0, bottom_skip_ = 0;
  bool skip_pending_ = false;
  int format_count_ = 0;
  std::array<bool, 8> vt_defined_{};
  std::array<std::vector<int>, 8> vt_stops_;
  int vt_channel_ = 0;

  // modes
  uint8_t mode_requested_ = 0, mode_effective_ = 0;
  bool one_line_dw_ = false;
  bool nlq_ = false;
  int inter_space_ = 0;
  int justification_ = 0;
  int pitch_index_ = 0;
  int script_ = 0;  // 0 off, 1 superscript, 2 subscript
  uint8_t bit_mask_ = 0xFF, bit_set_ = 0x00;

  // characters
  std::array<uint8_t, 256> translation_{};
  std::array<uint8_t, 256> download_slot_{};
  int control_state_ = 0;
  bool ram_set_ = false;
  std::array<uint8_t, 1024> ram_index_{};
  std::array<std::array<uint8_t, 12>, 256> user_chars_{};
  int cache_slot_ = -1;
  std::array<uint32_t, 22> cache_rows_{};
  size_t suppress_ = 0;  // characters of a merge command: advance, draw no glyph

  // graphics
  // A word a byte position of the row, byte p of it pin p's (0 = the top pin) row byte, so
  // that a column clears all its pins at once.
  std::array<uint64_t, kRowBytes> graphics_{};
  bool graphics_pending_ = false;
  bool graphics_start_set_ = false;
  int graphics_x_ = 0, graphics_fraction_ = 0;
  std::array<int, 4> density_{0, 1, 2, 3};  // K, L, Y, Z
  int recorded_feed_ = 0;

  // justification playback
  size_t playback_ = 0;
  bool full_playback_ = false;
  int slack_ = 0, spaces_ = 0;
};

}  // namespace dotmatrix
