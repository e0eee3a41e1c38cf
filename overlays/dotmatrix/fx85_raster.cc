// Character rasterisation: the drawing chain, the pitch plotters, user-defined characters
// and half-height scripts. Drawing clears band bits (a band bit of 1 is white).
#include <algorithm>
#include <vector>

#include "overlays/dotmatrix/fonts.h"
#include "overlays/dotmatrix/fx85.h"

namespace dotmatrix {

namespace {

// Draws one character into the band by clearing bits. DrawChain repeats DrawGlyph for double
// strike and emphasis and adds the underline. DrawGlyph fetches the source rows from the ROM
// bitmaps or from a downloaded character, places them vertically and hands each to PlotRow, which
// fits its 20 dots to the pitch through a plotter, a list of source dots in output order. Since
// bits are only cleared, overlapping strikes merge and their order does not matter. The position
// x_ is read here but not moved.
constexpr int kSourceDots = 20;
constexpr int kUnderlineRow = 24;
constexpr int kSuperscriptBase = 2, kSubscriptBase = 13;
constexpr int kUserRows = 22;

// Left offset of a glyph of proportional width w (8 to 18) in a fixed-pitch cell.
constexpr uint8_t kCentringTable[11][8] = {
    {6, 5, 3, 3, 12, 10, 7, 6}, {6, 5, 3, 3, 11, 9, 7, 6}, {5, 4, 3, 2, 10, 8, 6, 5},
    {5, 3, 3, 2, 9, 7, 5, 5},   {5, 3, 3, 2, 8, 7, 5, 5},  {4, 4, 2, 2, 9, 7, 5, 5},
    {3, 2, 1, 1, 6, 5, 3, 2},   {2, 2, 1, 1, 5, 4, 3, 2},  {1, 1, 1, 1, 4, 3, 2, 1},
    {1, 1, 1, 1, 3, 3, 2, 1},   {1, 1, 0, 0, 2, 2, 1, 1},
};
static_assert(sizeof kCentringTable == 88);

// Columns 1 to 11 of a nine-pin character: the dots of a 20-dot row each covers.
constexpr uint8_t kUserColumnDots[11][2] = {{0, 1},   {1, 3},   {3, 5},   {5, 7},
                                            {7, 9},   {9, 10},  {10, 12}, {12, 14},
                                            {14, 16}, {16, 18}, {18, 19}};
// The eight pins cover 22 rows in all, which must equal kUserRows and the size of the cached
// glyph.
constexpr uint8_t kPinRows[8] = {3, 3, 2, 3, 3, 2, 3, 3};

using Plotter = std::vector<uint8_t>;  // source dots in output order

Plotter Dropping(std::initializer_list<int> dropped) {
  Plotter p;
  for (int d = 0; d < kSourceDots; ++d)
    if (std::find(dropped.begin(), dropped.end(), d) == dropped.end())
      p.push_back(static_cast<uint8_t>(d));
  return p;
}
Plotter Keeping(std::initializer_list<int> kept) {
  Plotter p;
  for (int d : kept) p.push_back(static_cast<uint8_t>(d));
  return p;
}
// With listed_once true, the listed dots appear once and the rest twice; with false it is the
// other way round. Six dots listed once give 40 - 6 = 34 output dots, the double-width elite cell.
Plotter Doubling(std::initializer_list<int> once_or_twice, bool listed_once) {
  Plotter p;
  for (int d = 0; d < kSourceDots; ++d) {
    bool listed = std::find(once_or_twice.begin(), once_or_twice.end(), d) != once_or_twice.end();
    p.push_back(static_cast<uint8_t>(d));
    if (listed != listed_once) p.push_back(static_cast<uint8_t>(d));
  }
  return p;
}

// The PitchPlotter patterns by PitchIndex and pattern.
struct PlotterTable {
  Plotter p[8][4];
  PlotterTable() {
    Plotter all = Dropping({});
    // These pitches use one pattern throughout, so they match the 0 that PatternFor returns for
    // them.
    for (int pattern = 0; pattern < 4; ++pattern) {
      p[0][pattern] = p[7][pattern] = all;
      p[4][pattern] = Doubling({}, true);
      p[5][pattern] = Doubling({0, 4, 8, 12, 16, 19}, true);
    }
    // Three dots dropped leave 17, the elite cell width; the fourth pattern drops four and leaves
    // 16.
    p[1][0] = Dropping({0, 6, 10});
    p[1][1] = Dropping({3, 9, 14});
    p[1][2] = Dropping({6, 10, 17});
    p[1][3] = Dropping({6, 7, 13, 14});
    p[2][0] = Dropping({0, 3, 5, 7, 9, 12, 14, 17});
    p[2][1] = Dropping({2, 4, 6, 8, 10, 12, 14, 17});
    p[2][2] = Dropping({1, 3, 5, 8, 10, 13, 15, 17});
    p[2][3] = Dropping({0, 3, 6, 7, 10, 14, 17, 19});
    p[3][0] = Keeping({0, 2, 4, 6, 8, 10, 12, 14, 16, 18});
    p[3][1] = Keeping({1, 3, 5, 7, 9, 11, 13, 15, 17, 19});
    p[3][2] = Keeping({0, 2, 4, 6, 9, 11, 13, 15, 17, 19});
    p[3][3] = Keeping({2, 4, 6, 8, 10, 12, 14, 16, 17, 19});
    p[6][0] = Doubling({5, 9, 12, 19}, false);
    p[6][1] = Doubling({6, 10, 15, 19}, false);
    p[6][2] = Doubling({6, 13}, false);
    p[6][3] = Doubling({2, 12, 14, 19}, false);
  }
};
const PlotterTable& Plotters() {
  // Built on the first call and shared from then on.
  static const PlotterTable table;
  return table;
}

// The pattern of a glyph for a pitch, from its PlotterSelector byte.
uint8_t PatternFor(uint8_t selector, int pitch) {
  // One byte packs four two-bit choices: B4h means pattern 2 for elite, 3 for condensed, 1 for
  // condensed elite and 0 for double-width condensed.
  switch (pitch) {
    case 1: return (selector >> 6) & 3;
    case 2: return (selector >> 4) & 3;
    case 3: return (selector >> 2) & 3;
    case 6: return selector & 3;
    default: return 0;
  }
}

void BlackenDots(uint8_t* row, int from, int to) {
  // The range excludes its end and is cut to the row, so a character hanging over an edge writes
  // nothing outside it.
  from = std::max(from, 0);
  to = std::min(to, kRowDots);
  for (int d = from; d < to; ++d) row[d >> 3] &= static_cast<uint8_t>(~(0x80 >> (d & 7)));
}

}  // namespace

void Fx85Interpreter::DrawChain(uint8_t glyph, int advance) {
  graphics_start_set_ = false;
  int passes = (mode_effective_ & kModeDoubleStrike) ? 2 : 1;
  // The second strike of double strike lies one row lower and is drawn first.
  for (int pass = passes - 1; pass >= 0; --pass) {
    if (mode_effective_ & kModeUnderline) {
      for (int r = kUnderlineRow; r <= kUnderlineRow + 1; ++r)
        if (pass + r <= kRowsAhead) BlackenDots(Band(pass + r), x_, x_ + advance);
    }
    // Emphasis is the same glyph once more, one dot to the right.
    if (mode_effective_ & kModeEmphasized) DrawGlyph(glyph, x_ + 1, pass);
    DrawGlyph(glyph, x_, pass);
  }
}

const std::array<uint32_t, 22>& Fx85Interpreter::UserGlyph(uint8_t slot) {
  // A single glyph is cached, and the returned reference points at it, so a call for another slot
  // overwrites the rows. Code that changes user_chars_ has to set cache_slot_ to -1.
  if (cache_slot_ == slot) return cache_rows_;
  cache_rows_.fill(0);
  const std::array<uint8_t, 12>& rec = user_chars_[slot];
  int row = 0;
  for (int pin = 0; pin < 8; ++pin) {
    uint32_t bits = 0;
    for (int col = 0; col < 11; ++col) {
      // Byte 0 of the record is the attribute, so the columns start at byte 1; bit 7 is the top
      // pin.
      if (!(rec[1 + col] & (0x80 >> pin))) continue;
      // Dot 0 is bit 23, the layout PlotRow expects. Neighbouring columns may share a dot: the
      // first two together blacken dots 0 to 3, F00000h.
      for (int d = kUserColumnDots[col][0]; d <= kUserColumnDots[col][1]; ++d)
        bits |= 1u << (23 - d);
    }
    for (int r = 0; r < kPinRows[pin]; ++r) cache_rows_[row++] = bits;
  }
  cache_slot_ = slot;
  return cache_rows_;
}

void Fx85Interpreter::PlotRow(int k, int at_x, uint32_t bits24, uint8_t pattern) {
  if (k < 0 || k > kRowsAhead || bits24 == 0) return;
  uint8_t* row = Band(k);
  const Plotter& p = Plotters().p[pitch_index_][pattern];
  for (size_t i = 0; i < p.size(); ++i) {
    // Output dot i shows source dot p[i]. Elite pattern 0 drops dots 0, 6 and 10, so output dot 0
    // shows source dot 1 and output dot 5 shows source dot 7.
    if (!(bits24 & (1u << (23 - p[i])))) continue;
    int d = at_x + static_cast<int>(i);
    if (d >= 0 && d < kRowDots) row[d >> 3] &= static_cast<uint8_t>(~(0x80 >> (d & 7)));
  }
}

void Fx85Interpreter::DrawGlyph(uint8_t glyph, int at_x, int row) {
  if (suppress_ > 0) return;  // a merge command's own text draws nothing
  // Source rows as 24-bit values, the first row and the pattern.
  uint32_t rows[32] = {};
  int count = 0, first = 0;
  uint8_t pattern = 0;
  if (UserDefined(glyph)) {
    const auto& user = UserGlyph(glyph);
    std::copy(user.begin(), user.end(), rows);
    count = kUserRows;
    // Bit 7 of the attribute chooses the upper position; the other bits are proportional
    // columns, not a position.
    first = (user_chars_[glyph][0] & 0x80) ? 5 : 8;
  } else {
    // While the RAM set is selected its index is used, but the bitmaps still come from ROM.
    GlyphEntry e = ReadGlyphEntry(ram_set_ ? ram_index_.data() : kFx85GlyphIndex, glyph);
    if (e.rows == 0) return;
    count = std::min<int>(e.rows, 31);
    first = e.first_row;
    // Keeps the glyph within 31 rows and the reads within the bitmap table; an entry that breaks
    // either limit draws nothing.
    if (first + count > 31 || e.offset + count * 3u > kFx85GlyphBitmapBytes) return;
    for (int i = 0; i < count; ++i) rows[i] = GlyphRow24(&kFx85GlyphBitmaps[e.offset + i * 3]);
    pattern = PatternFor(kFx85PlotterSelector[glyph], pitch_index_);
    int w = kFx85ProportionalWidth[glyph];
    // Narrow glyphs are centred in the fixed cell: width 8 in pica moves 6 dots right. The range
    // check also guards the table index.
    if (!(mode_effective_ & kModeProportional) && w >= 8 && w <= 18)
      at_x += kCentringTable[w - 8][pitch_index_];
  }
  int start = first, step = 1, from = 0;
  if (script_ != 0) {
    int base = script_ == 1 ? kSuperscriptBase : kSubscriptBase;
    step = 2;
    // Scripts keep the even rows of the cell, and row r lands at base + r / 2. A glyph starting at
    // row 8 begins at base + 4; one starting at row 5 skips its first row, so row 6 lands at base
    // + 3.
    if (first % 2 == 0) {
      start = base + first / 2;
      from = 0;
    } else {
      start = base + (first + 1) / 2;
      from = 1;
    }
  }
  // i walks the source rows and out the output rows, so a script squeezes 22 rows into 11 without
  // gaps.
  for (int i = from, out = 0; i < count; i += step, ++out)
    PlotRow(row + start + out, at_x, rows[i], pattern);
}

}  // namespace dotmatrix
