/*
 * Sets a byte stream as fixed-pitch text and passes the page on as dot rows. Glyphs are drawn into
 * a buffer that holds one text line; a line feed sends that buffer through Emit, which starts
 * pages, merges an active PCX image and encodes the row. The column count and the dot position x_
 * move together. A page begins only when its first row is emitted, so a job that ends exactly at a
 * page end gets no extra white page.
 */
#include "overlays/dotmatrix/text_layout.h"

#include <algorithm>
#include <array>
#include <memory>

#include "overlays/dotmatrix/fonts.h"

namespace dotmatrix {

namespace {

constexpr int kLineRows = 16;

// Sizes of one font. Each font row is emitted twice, so 16 rows give 32 dot rows and 66 lines fill
// the 2112 rows of a page; 12 rows give 24 and 88 lines.
struct TextGeometry {
  int columns, cell, font_rows, row_bytes;
  const uint8_t* index;
  const uint8_t* bitmaps;
  size_t bitmap_bytes;
};

class TextInterpreter {
 public:
  explicit TextInterpreter(OverlayFrame& f) : f_(f) {
    if (f.options().compressed)
      g_ = {132, 12, 12, 2, kCompressedFontIndex, kCompressedFontBitmaps,
            kCompressedFontBitmapBytes};
    else
      g_ = {80, 20, 16, 3, kNormalFontIndex, kNormalFontBitmaps, kNormalFontBitmapBytes};
    columns_left_ = g_.columns;
    // line_ starts out zeroed, which would be solid black; white is 0xFF.
    Clear();
  }

  void MainLoop() {
    uint8_t b = 0;
    while (f_.NextByte(b)) {
      if (b == '"') {
        size_t command = 0;
        // The byte returned, a quote or a blank, is handled below like any other input. The
        // command length isn't needed, as the rest of the command comes back as blanks.
        b = f_.merge().ParseCommand(x_, command);
      }
      switch (b) {
        case 0x08: Backspace(); break;
        case 0x09: Tab(); break;
        case 0x0A: LineFeed(); break;
        case 0x0C: FormFeed(); break;
        case 0x0D: CarriageReturn(); break;
        default: Glyph(b); break;
      }
    }
    EndOfInput();
  }

 private:
  void Clear() {
    for (auto& row : line_) row.fill(0xFF);
  }

  void Glyph(uint8_t code) {
    // The wrap comes before the glyph that doesn't fit, not after the last one that does. A line
    // of exactly 80 glyphs followed by a line feed therefore leaves no empty line.
    if (--columns_left_ < 0) {
      CarriageReturn();
      LineFeed();
      --columns_left_;
    }
    GlyphEntry e = ReadGlyphEntry(g_.index, code);
    size_t bytes = size_t{e.rows} * static_cast<size_t>(g_.row_bytes);
    // A glyph with no rows, or whose bitmap would run past the font data, draws nothing but still
    // takes its cell.
    if (e.rows != 0 && e.offset + bytes <= g_.bitmap_bytes) {
      for (int i = 0; i < e.rows && e.first_row + i < kLineRows; ++i) {
        const uint8_t* src = g_.bitmaps + e.offset + static_cast<size_t>(i * g_.row_bytes);
        uint32_t bits = g_.row_bytes == 3 ? GlyphRow24(src)
                                          : uint32_t{static_cast<uint16_t>(src[0] | (src[1] << 8))} << 8;
        uint8_t* row = line_[static_cast<size_t>(e.first_row + i)].data();
        // The cell's dots (bit 23 the first) cleared into the row a byte at a time.
        uint64_t dots = uint64_t{bits & (0xFFFFFFu << (24 - g_.cell)) & 0xFFFFFFu}
                        << (40 - (x_ & 7));
        for (int b = x_ >> 3; dots != 0 && b < kRowBytes; ++b, dots <<= 8)
          row[b] &= static_cast<uint8_t>(~(dots >> 56));
      }
    }
    x_ += g_.cell;
  }

  // Stops at the left edge and erases nothing, so the next glyph overprints.
  void Backspace() {
    if (columns_left_ >= g_.columns) return;
    ++columns_left_;
    x_ -= g_.cell;
  }

  void Tab() {
    int column = g_.columns - columns_left_;
    // The next multiple of 8 beyond the current column: both 8 and 15 go to 16.
    int next = (column + 8) / 8 * 8;
    if (next > g_.columns) return;
    columns_left_ = g_.columns - next;
    x_ = next * g_.cell + kLeftEdge;
  }

  void CarriageReturn() {
    x_ = kLeftEdge;
    columns_left_ = g_.columns;
  }

  // Sends the font rows of the buffered line, then whitens the buffer for the next one.
  void LineFeed() {
    CarriageReturn();
    for (int r = 0; r < g_.font_rows; ++r) {
      Emit(line_[static_cast<size_t>(r)].data());
      Emit(line_[static_cast<size_t>(r)].data());
    }
    Clear();
  }

  // Leaves the line buffer and position alone: text not yet ended by a line feed prints on the
  // next page.
  void FormFeed() {
    std::array<uint8_t, kRowBytes> white;
    white.fill(0xFF);
    // With no page begun or the last one full, this first row opens a new page; the loop alone
    // would add nothing to a full one.
    if (page_rows_ < 0 || page_rows_ >= kTextPageRows) Emit(white.data());
    while (page_rows_ < kTextPageRows) Emit(white.data());
  }

  void Emit(const uint8_t* row) {
    if (page_rows_ < 0) {
      f_.writer().StartPage();
      page_rows_ = 1;
    } else if (++page_rows_ > kTextPageRows) {
      // An image doesn't continue past the page on which it is being merged.
      f_.merge().Close();
      // A PCX file holds one image: the rows go on in it.
      if (!f_.options().pcx_output) f_.writer().StartPage();
      page_rows_ = 1;
    }
    if (f_.merge().active()) {
      // MergeRow changes its argument, and callers emit the same buffer repeatedly. Without the
      // copy, the ink of one image row would show up again in the next.
      std::array<uint8_t, kRowBytes> copy;
      std::copy(row, row + kRowBytes, copy.begin());
      f_.merge().MergeRow(copy.data());
      f_.writer().EncodeRow(copy.data());
      return;
    }
    f_.writer().EncodeRow(row);
  }

  void EndOfInput() {
    bool ink = std::any_of(line_.begin(), line_.end(), [](const auto& row) {
      return std::any_of(row.begin(), row.end(), [](uint8_t b) { return b != 0xFF; });
    });
    if (ink) LineFeed();
    // A full page is left out, since FormFeed would answer it with another white page.
    if (page_rows_ > 0 && page_rows_ < kTextPageRows) FormFeed();
    f_.writer().Flush();
    f_.writer().EndJob();
    f_.ReportProgress();
  }

  OverlayFrame& f_;
  TextGeometry g_{};
  std::array<std::array<uint8_t, kRowBytes>, kLineRows> line_{};
  int x_ = kLeftEdge, columns_left_ = 0;
  int page_rows_ = -1;  // no page begun yet
};

}  // namespace

void RunText(OverlayFrame& frame) {
  auto text = std::make_unique<TextInterpreter>(frame);
  text->MainLoop();
}

}  // namespace dotmatrix
