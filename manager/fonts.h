// QSERVE's two built-in text fonts (generated into font_data.cc by tools/dotfont from the
// glyphs the ASCII overlay uses, so a text page looks alike from both). Each is 256 entries of
// 3 bytes {row range, 16-bit offset} followed by the glyph rows: the range has the first inked
// row in the high nibble and the last in the low one (F0h: no ink); rows run from the first to
// the last inked one, most significant bit leftmost, a set bit is ink.
// Calls nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace manager {

extern const uint8_t kNormalFont[];      // 20-dot cell, 16 rows, 3 bytes a row
extern const uint8_t kCompressedFont[];  // 12-dot cell, 12 rows, 2 bytes a row
extern const size_t kNormalFontBytes;
extern const size_t kCompressedFontBytes;
constexpr size_t kFontIndexBytes = 256 * 3;

}  // namespace manager
