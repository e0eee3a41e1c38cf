/*
 * Hands out one outlined box for every character code. GetFont turns a pitch into a cell width,
 * and GetChar draws the box for that width into a heap bitmap shared by all characters, so a new
 * cell size overwrites the image returned earlier.
 */
#include "overlays/laser/stub_font.h"

#include <algorithm>

namespace lzr {

StubFont::StubFont(Job& job) : job_(job) {
  bitmap_ = job_.host.MemAlloc(kStubGlyphMaxBytes * kStubGlyphHeight);
}

StubFont::~StubFont() { job_.host.MemFree(bitmap_); }

int StubFont::GetFont(const PCLfont& request) {
  Page& page = *job_.pag;
  // A pitch of 0 (or less) keeps 10 characters per inch rather than dividing by it.
  Value hmi{3600, 180};
  if (request.pitch.amount > 0) {
    // At 200 dots per inch, a pitch of 10 gives 20 dots; the clamp stops at one inch.
    int64_t sub = int64_t(200) * kSub * request.pitch.unit / request.pitch.amount;
    hmi = Value{int32_t(std::clamp<int64_t>(sub, 1, 200 * kSub)), kSub};
  }
  if (!(page.flags & kPageHmiLocked)) page.cur.hmi = hmi;
  // At most 64 dots, so that a row fits its 8 bytes in the bitmap.
  cell_dots_ = uint16_t(std::clamp<int32_t>(RoundDots(hmi), 1, kStubGlyphMaxBytes * 8));
  return 1;
}

int StubFont::GetChar(uint8_t c, PCLchar& out, Value escapement) {
  Memory& mem = job_.host.mem();
  // A 20-dot cell gets a 16-dot box, which with left at 2 leaves two blank dots on either side.
  uint16_t w = cell_dots_ > 4 ? uint16_t(cell_dots_ - 4) : 1;
  uint16_t bytes = uint16_t((w + 7) / 8);
  // Every character has the same image: draw it once per cell size.
  for (uint16_t r = built_cell_ == cell_dots_ ? kStubGlyphHeight : 0; r < kStubGlyphHeight; ++r) {
    for (uint16_t b = 0; b < bytes; ++b) {
      uint8_t v = 0;
      for (int bit = 0; bit < 8; ++bit) {
        uint16_t x = uint16_t(b * 8 + bit);
        bool edge = x == 0 || x + 1 == w || r == 0 || r + 1 == kStubGlyphHeight;
        if (x < w && edge) v = uint8_t(v | (0x80 >> bit));
      }
      mem.Write8(bitmap_ + uint16_t(r * bytes + b), v);
    }
  }
  built_cell_ = cell_dots_;
  out.code = c;
  out.width_bytes = bytes;
  out.height = kStubGlyphHeight;
  out.left = 2;
  out.top = kStubGlyphHeight;
  out.escapement = escapement;
  out.bitmap = bitmap_;
  return 1;
}

}  // namespace lzr
