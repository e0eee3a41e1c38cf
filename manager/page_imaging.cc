/*
 * Turns text and PCX images into run-coded fax rows of 216 bytes, in which a set bit is white, and
 * queues them in blocks for the board. A page is opened with StartPcxPage or StartTextPage;
 * Produce is then called repeatedly to add rows up to a budget, while BlockQueue::Flush hands
 * finished blocks to a sink. Text passes through ReadTextLine, TextPagination and DrawTextLine,
 * and CountTextPages uses the first two alone to count pages without drawing. Page length is kept
 * in fine lines, so a row in standard resolution counts as two.
 */
#include "manager/page_imaging.h"

#include <algorithm>
#include <cstring>

#include "manager/fonts.h"
#include "manager/result_codes.h"

namespace manager {

// This is what CodeLine gives for an empty row: three runs of 63 white bytes and one of 27,
// together 216.
const std::array<uint8_t, 8> kBlankRow = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xDB, 0xFF};

namespace {

constexpr int kMarginUnits = 12;  // 48 dots
// Subtracting a DOS error number gives a class 3 code for QsErrorText: error 2 becomes 0xFCFE.
constexpr uint16_t kDosErrorBase = 0xFD00;

// Horizontal values are in units of 4 dots, two to a byte. The line end is the margin plus a full
// line of cells: 12 + 80 * 5 = 412 for the normal font and 12 + 132 * 3 = 408 for the compressed
// one.
struct FontInfo {
  const uint8_t* table;
  size_t bytes;
  int cell_units, rows, row_bytes, line_end, tab_units, tab_cap, width;
};
FontInfo Info(Font f) {
  if (f == Font::kCompressed) return {kCompressedFont, kCompressedFontBytes, 3, 12, 2, 408, 24, 393, 132};
  return {kNormalFont, kNormalFontBytes, 5, 16, 3, 412, 40, 395, 80};
}

uint16_t U16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

}  // namespace

int MemorySource::Read(uint32_t offset, std::span<uint8_t> out) {
  // Zero tells the readers that the data has ended. The test also keeps the subtraction below from
  // wrapping.
  if (offset >= data_.size()) return 0;
  size_t n = std::min(out.size(), data_.size() - offset);
  std::memcpy(out.data(), data_.data() + offset, n);
  return static_cast<int>(n);
}

// ---- text lines

int ReadTextLine(ByteSource& src, TextCursor& at, int width, TextLine& line) {
  line = TextLine{};
  if (at.ended) {
    line.end = true;
    return 0;
  }
  std::array<uint8_t, 2> two{};
  auto peek = [&](uint32_t off, uint8_t& c) -> int {
    int n = src.Read(off, std::span<uint8_t>(two).first(1));
    if (n < 0) return n;
    c = two[0];
    return n;
  };
  // Counts printed cells rather than stored bytes: an escape pair is one cell, while a backspace
  // or a lone carriage return is none.
  int chars = 0;
  for (;;) {
    uint8_t c;
    int n = peek(at.offset, c);
    if (n < 0) return n;
    if (n == 0 || c == 0x1A) {
      at.ended = line.end = true;
      return 0;
    }
    // The width is tested before the next character is consumed. A line of exactly 80 characters
    // therefore takes in its own line end, and no blank line appears after it.
    if (chars >= width) {
      // A full line: its own end follows, or the text goes on in the next line.
      if (c == '\n' || c == '\f') {
        ++at.offset;
        line.form_feed = c == '\f';
        line.has_content = true;
      } else if (c == '\r') {
        uint8_t d = 0;
        int m = peek(at.offset + 1, d);
        if (m < 0) return m;
        if (m == 1 && d == '\n') at.offset += 2;
      }
      line.has_content = true;
      return 0;
    }
    ++at.offset;
    switch (c) {
      case '\n':
        // An empty line has content in this sense, because it takes up a line on the page; a form
        // feed alone does not.
        line.has_content = true;
        return 0;
      case '\f':
        line.form_feed = true;
        return 0;
      case '\r': {
        uint8_t d = 0;
        int m = peek(at.offset, d);
        if (m < 0) return m;
        if (m == 1 && d == '\n') {
          ++at.offset;
          line.has_content = true;
          return 0;
        }
        line.bytes[line.length++] = c;  // a carriage return alone overstrikes
        break;
      }
      // Escape makes the next byte a literal glyph, so a control code can be printed. At the end
      // of the text a blank takes that byte's place, and the end mark is left for the next read.
      case 0x1B: {
        uint8_t d = ' ';
        int m = peek(at.offset, d);
        if (m < 0) return m;
        if (m == 1 && d != 0x1A) ++at.offset;
        else d = ' ';
        line.bytes[line.length++] = 0x1B;
        line.bytes[line.length++] = d;
        line.has_content = true;
        ++chars;
        break;
      }
      default:
        line.bytes[line.length++] = c;
        if (c >= 0x20) line.has_content = true;
        if (c != '\b') ++chars;
    }
    // Room for two more bytes is needed on each pass because an escape stores a pair. Backspaces
    // and lone carriage returns don't count towards the width, so the width test alone would not
    // bound the buffer.
    if (static_cast<size_t>(line.length) + 2 > kTextLineMax) {
      line.has_content = true;
      return 0;
    }
  }
}

// Returns 1 when this line begins a new page. A break only becomes a page once content follows, so
// a form feed at the end of the text adds no empty page.
int TextPagination::Take(const TextLine& l) {
  int began = 0;
  if (l.has_content && page_break) {
    ++pages;
    page_break = false;
    began = 1;
  }
  if (l.form_feed) {
    if (page_break && by_form_feed) {
      ++pages;  // an empty page between two form feeds
      began = 1;
    }
    page_break = true;
    by_form_feed = true;
    line = 0;
  } else if (l.has_content && !l.end) {
    // With no positive page length only form feeds break pages. Clearing by_form_feed lets a form
    // feed right after a full page merge with that break instead of adding an empty page.
    if (lines_per_page > 0 && ++line >= lines_per_page) {
      line = 0;
      page_break = true;
      by_form_feed = false;
    }
  }
  return began;
}

// A negative length gives 0, which means no automatic breaks, and 0 inches stands for 11. With 11
// inches and 4 eighths the normal font gets 66 + 3 = 69 lines and the compressed one 88 + 4 = 92.
int TextLinesPerPage(int8_t inches, uint8_t eighths, bool compressed) {
  int lpi = compressed ? 8 : 6;
  if (inches < 0) return 0;
  if (inches == 0) inches = 11;
  return inches * lpi + eighths * lpi / 8;
}

int CountTextPages(ByteSource& src, int lines_per_page, bool compressed) {
  TextCursor at;
  TextPagination p;
  p.lines_per_page = lines_per_page;
  TextLine l;
  // Every call moves on or ends the text, so the file's size bounds the walk.
  for (uint32_t guard = 0; guard <= src.Size() + 1; ++guard) {
    // The widths must match those in Info, or lines would wrap differently here than in Produce
    // and the page count would be off.
    if (int e = ReadTextLine(src, at, compressed ? 132 : 80, l)) return e;
    p.Take(l);
    if (l.end) break;
  }
  return p.pages;
}

// ---- run coding

void CodeLine(std::span<const uint8_t> line, size_t used, std::vector<uint8_t>& out) {
  // Bytes from `used` on are not read from the row; they are coded as white below.
  used = std::min({used, line.size(), kFaxRowBytes});
  size_t i = 0;
  while (i < used) {
    uint8_t v = line[i];
    size_t n = 1;
    while (i + n < used && line[i + n] == v && n < 63) ++n;
    // A byte with both top bits set would read as a run count, so even a single one needs a count
    // before it: one 0xFF becomes C1 FF, and five zero bytes become C5 00.
    if (n == 1 && v < 0xC0) {
      out.push_back(v);
    } else {
      out.push_back(static_cast<uint8_t>(0xC0 | n));
      out.push_back(v);
    }
    i += n;
  }
  // With 16 bytes used, the other 200 become three runs of 63 and one of 11.
  size_t rest = kFaxRowBytes - used;
  for (; rest >= 63; rest -= 63) {
    out.push_back(0xFF);
    out.push_back(0xFF);
  }
  if (rest) {
    out.push_back(static_cast<uint8_t>(0xC0 | rest));
    out.push_back(0xFF);
  }
}

void BlockQueue::Append(const uint8_t* codes, size_t n) {
  // The bytes of one call stay together: if they don't fit, the current block is closed first and
  // they open the next one.
  if (current.size() + n > kBlockHandOver) {
    ready.push_back(std::move(current));
    current.clear();
  }
  current.insert(current.end(), codes, codes + n);
  if (current.size() >= kBlockHandOver) {
    ready.push_back(std::move(current));
    current.clear();
  }
}

void BlockQueue::AppendCodes(std::span<const uint8_t> codes) {
  size_t i = 0;
  while (i < codes.size()) {
    // A count and its value are appended as a pair, so a block never ends between them.
    size_t n = codes[i] >= 0xC0 && i + 1 < codes.size() ? 2 : 1;
    Append(codes.data() + i, n);
    i += n;
  }
}

size_t BlockQueue::Pending() const {
  size_t n = current.size();
  for (const auto& b : ready) n += b.size();
  return n;
}

// Returns 0 when no finished block is left, 1 when some must wait and -1 when the sink fails.
// `tries` limits the sink calls in one run, and without `all` the block still being filled stays
// behind.
int BlockQueue::Flush(const BlockSink& sink, bool all, int tries) {
  if (all && !current.empty()) {
    ready.push_back(std::move(current));
    current.clear();
  }
  while (!ready.empty()) {
    if (tries-- <= 0) return 1;
    std::vector<uint8_t>& b = ready.front();
    int taken = sink(b);
    if (taken < 0) return -1;
    if (taken == 0) return 1;  // the board's pool is full: try again on a later run
    // The sink may take just part of a block; the rest stays at the front, so the order of the
    // bytes is kept.
    size_t t = std::min(static_cast<size_t>(taken), b.size());
    bytes_sent += static_cast<uint32_t>(t);
    b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(t));
    if (b.empty()) ready.pop_front();
  }
  return 0;
}

void BlockQueue::Clear() {
  ready.clear();
  current.clear();
}

// ---- PCX

uint16_t PcxPageCheck(std::span<const uint8_t> h, PcxHeader* out) {
  if (h.size() < kPcxHeaderBytes) return kCasBadImage;
  PcxHeader p{U16(h, 4), U16(h, 6), U16(h, 8), U16(h, 10), U16(h, 66)};
  // Only run-length coded images with one plane and one bit per pixel pass. The corners are
  // compared here because the unsigned width below would wrap if they were reversed.
  if (h[0] != 0x0A || h[1] < 2 || h[2] != 1 || h[3] != 1 || h[65] != 1 || p.xmax >= 1728 ||
      p.xmax < p.xmin || p.ymax < p.ymin)
    return kCasBadImage;
  unsigned width = p.xmax - p.xmin + 1u;
  // PcxRow writes into its row without a bounds check and depends on these limits. With xmin 16
  // and xmax 815 the image needs 100 bytes and starts at byte 2, so 100 to 214 bytes per line are
  // accepted.
  if (p.bytes_per_line < (width + 7) / 8 || p.bytes_per_line > kFaxRowBytes ||
      p.xmin / 8u + p.bytes_per_line > kFaxRowBytes)
    return kCasBadImage;
  if (out) *out = p;
  return 0;
}

uint16_t PageImager::StartPcxPage(ByteSource* src, uint32_t offset, uint32_t end) {
  std::array<uint8_t, kPcxHeaderBytes> h{};
  int n = src->Read(offset, h);
  if (n < 0) return static_cast<uint16_t>(kDosErrorBase - static_cast<uint16_t>(-n));
  // The imager's state changes only once the header has passed, so a rejected page leaves the
  // previous state in place.
  if (n < static_cast<int>(h.size()) || PcxPageCheck(h, &pcx_)) return kCasBadImage;
  kind_ = Kind::kPcx;
  src_ = src;
  pcx_at_ = offset + kPcxHeaderBytes;
  // An end of zero, or one not beyond the start, means the page runs to the end of the source.
  pcx_end_ = end && end > offset ? end : src->Size();
  rows_left_ = pcx_.ymax - pcx_.ymin + 1u;
  // A run or cached chunk left from an earlier page must not carry over, as the source may be a
  // different one.
  run_count_ = 0;
  chunk_len_ = 0;
  page_lines = 0;
  bytes_source = 0;
  return 0;
}

// Returns 1 with a byte, 0 at the end of the page's data or a negative source error. Bytes come
// from a cached chunk, which is refilled when the position leaves it and never reaches past the
// page's end.
int PageImager::NextPcxByte(uint8_t& b) {
  if (pcx_at_ >= pcx_end_) return 0;
  if (pcx_at_ < chunk_at_ || pcx_at_ >= chunk_at_ + chunk_len_) {
    size_t want = std::min<size_t>(chunk_.size(), pcx_end_ - pcx_at_);
    int n = src_->Read(pcx_at_, std::span<uint8_t>(chunk_).first(want));
    if (n <= 0) return n;
    chunk_at_ = pcx_at_;
    chunk_len_ = static_cast<uint32_t>(n);
  }
  b = chunk_[pcx_at_ - chunk_at_];
  ++pcx_at_;
  ++bytes_source;
  return 1;
}

// One row: the left offset white, the image's bytes with every bit past xmax white, and the
// bytes per line beyond the image dropped, so no row passes 216 bytes.
uint16_t PageImager::PcxRow(std::array<uint8_t, kFaxRowBytes>& row) {
  row.fill(0xFF);
  unsigned width = pcx_.xmax - pcx_.xmin + 1u;
  unsigned image_bytes = (width + 7) / 8, left = pcx_.xmin / 8u;
  for (unsigned i = 0; i < pcx_.bytes_per_line; ++i) {
    // The run is kept in members because it may continue from one row into the next.
    if (run_count_ == 0) {
      uint8_t c;
      int n = NextPcxByte(c);
      if (n < 0) return static_cast<uint16_t>(kDosErrorBase - static_cast<uint16_t>(-n));
      if (n == 0) return kCasBadImage;  // the data ends before the rows the header promised
      if (c >= 0xC0) {
        run_count_ = c & 0x3F;
        n = NextPcxByte(run_value_);
        if (n < 0) return static_cast<uint16_t>(kDosErrorBase - static_cast<uint16_t>(-n));
        if (n == 0) return kCasBadImage;
        if (run_count_ == 0) {
          // At i = 0 the unsigned index wraps, and the loop's increment brings it back to 0.
          --i;  // a zero-count run stands for nothing
          continue;
        }
      } else {
        run_count_ = 1;
        run_value_ = c;
      }
    }
    --run_count_;
    if (i < image_bytes) {
      uint8_t v = run_value_;
      // The padding bits of the last byte are forced to white: a width of 13 uses 5 bits there,
      // and 0x07 sets the other three.
      if (i == image_bytes - 1 && width % 8) v |= static_cast<uint8_t>(0xFF >> (width % 8));
      row[left + i] = v;
    }
  }
  return 0;
}

// ---- text

void PageImager::EmitRow(std::span<const uint8_t> row, size_t used, int copies) {
  std::vector<uint8_t> codes;
  codes.reserve(2 * kFaxRowBytes);
  CodeLine(row, used, codes);
  for (int i = 0; i < copies; ++i) out.AppendCodes(codes);
}

void PageImager::EmitBlankLines(uint32_t fine_lines) {
  // In standard resolution one row stands for two fine lines, so an odd request is rounded down:
  // 25 gives 12 rows and adds 24 to the page.
  if (fine) {
    for (uint32_t i = 0; i < fine_lines; ++i) out.AppendCodes(kBlankRow);
    page_lines += fine_lines;
  } else {
    for (uint32_t i = 0; i < fine_lines / 2; ++i) out.AppendCodes(kBlankRow);
    page_lines += fine_lines / 2 * 2;
  }
}

void PageImager::PadPage(uint32_t fine_lines) {
  if (page_lines < fine_lines) EmitBlankLines(fine_lines - page_lines);
}

uint16_t PageImager::DrawTextLine(std::span<const uint8_t> text, Font font) {
  FontInfo f = Info(font);
  if (text.empty()) {
    EmitBlankLines(2u * static_cast<uint32_t>(f.rows));
    return 0;
  }
  std::array<uint8_t, kFaxRowBytes> row;
  size_t consumed = 0;
  // Rows are coded from top to bottom, so the whole text is walked again for each pixel row of the
  // font.
  for (int r = 0; r < f.rows; ++r) {
    row.fill(0xFF);
    // `furthest` remembers the right edge reached, as backspaces and carriage returns move `pos`
    // to the left. One normal character ends at unit 17, so 9 bytes are coded from the row and the
    // rest as white.
    int pos = kMarginUnits, furthest = kMarginUnits;
    size_t i = 0;
    while (i < text.size() && pos < f.line_end) {
      uint8_t c = text[i++];
      switch (c) {
        case '\b':
          furthest = std::max(furthest, pos);
          pos = std::max(kMarginUnits, pos - f.cell_units);
          continue;
        case '\t': {
          int t = f.tab_units;
          // Tab stops are measured from the margin: in the normal font, position 60 moves to 92.
          // The cap keeps a tab from going beyond its last column.
          pos = std::min(kMarginUnits + ((pos - kMarginUnits) / t + 1) * t, f.tab_cap);
          furthest = std::max(furthest, pos);
          continue;
        }
        case '\r':
          furthest = std::max(furthest, pos);
          pos = kMarginUnits;
          continue;
        case 0x1B:
          c = i < text.size() ? text[i++] : ' ';
          break;
        default:
          break;
      }
      // An index entry holds the glyph's first and last pixel row in two nibbles, then a 16-bit
      // offset to its bitmap. Only the rows between those two are stored, hence the `r - first`
      // below; 0xF0 marks a glyph without any.
      const uint8_t* e = f.table + 3 * c;
      int first = e[0] >> 4, last = e[0] & 0x0F;
      if (e[0] != 0xF0 && r >= first && r <= last) {
        size_t off = kFontIndexBytes + (e[1] | e[2] << 8) + static_cast<size_t>((r - first) * f.row_bytes);
        if (off + static_cast<size_t>(f.row_bytes) <= f.bytes) {
          for (int d = 0; d < f.cell_units * 4; ++d) {
            if (!(f.table[off + d / 8] & (0x80 >> (d % 8)))) continue;
            int x = pos * 4 + d;
            // Bits are only ever cleared, so overstruck characters combine instead of replacing
            // each other.
            if (x < 1728) row[static_cast<size_t>(x / 8)] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
          }
        }
      }
      pos += f.cell_units;
      furthest = std::max(furthest, pos);
    }
    consumed = i;
    size_t used = std::min<size_t>(static_cast<size_t>(furthest + 1) / 2, kFaxRowBytes);
    EmitRow(row, used, fine ? 2 : 1);
  }
  page_lines += 2u * static_cast<uint32_t>(f.rows);
  return static_cast<uint16_t>(consumed);
}

// The text cursor and the pending page break are left alone, so the next page of a text goes on
// where the last one stopped.
void PageImager::StartTextPage(ByteSource* src, Font font, int lines_per_page) {
  kind_ = Kind::kText;
  src_ = src;
  font_ = font;
  width_ = Info(font).width;
  pagination.lines_per_page = lines_per_page;
  lines_on_page_ = 0;
  page_lines = 0;
}

uint16_t PageImager::Produce(size_t budget, Produced& outcome) {
  outcome = Produced::kMore;
  if (kind_ == Kind::kPcx) {
    std::array<uint8_t, kFaxRowBytes> row;
    // The budget is tested before each row, so the queue can end up somewhat above it.
    while (rows_left_ > 0 && out.Pending() < budget) {
      if (uint16_t e = PcxRow(row)) return e;
      --rows_left_;
      EmitRow(row, kFaxRowBytes, 1);
      page_lines += fine ? 1 : 2;
    }
    if (rows_left_ == 0) outcome = Produced::kPageEnd;
    return 0;
  }
  if (kind_ != Kind::kText) {
    outcome = Produced::kTextEnd;
    return 0;
  }
  TextLine l;
  while (out.Pending() < budget) {
    // Whether a line opens a new page is known only after reading it. Cursor and pagination are
    // saved so that both can be put back and the line read again as the first of the next page.
    TextCursor before = text_cursor;
    TextPagination held = pagination;
    if (int e = ReadTextLine(*src_, text_cursor, width_, l))
      return static_cast<uint16_t>(kDosErrorBase - static_cast<uint16_t>(-e));
    // On a page with no lines yet, the line that begins it must be let through, or the page would
    // end at once without moving on.
    if (pagination.Take(l) && lines_on_page_ > 0) {
      text_cursor = before;  // the line belongs to the next page
      pagination = held;
      outcome = Produced::kPageEnd;
      return 0;
    }
    ++lines_on_page_;
    if (l.has_content || l.length) {
      std::span<const uint8_t> text(l.bytes.data(), l.length);
      DrawTextLine(text, font_);
    }
    if (l.end) {
      outcome = Produced::kTextEnd;
      return 0;
    }
  }
  return 0;
}

// ---- cover and header

namespace {
std::string Padded(std::string s, size_t n) {
  if (s.size() < n) s.append(n - s.size(), ' ');
  return s;
}
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
}  // namespace

void PageImager::TextOfCover(std::string_view text) {
  MemorySource src({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  TextCursor at;
  TextLine l;
  // Each pass moves on or ends the text, so its length bounds the loop. A form feed merely ends a
  // line here, as the pagination is not used and the cover stays one page.
  for (size_t guard = 0; guard <= text.size() + 1; ++guard) {
    if (ReadTextLine(src, at, 80, l) < 0) return;
    if (l.length) DrawTextLine({l.bytes.data(), l.length}, Font::kNormal);
    else if (l.has_content) DrawTextLine({}, Font::kNormal);
    if (l.end) return;
  }
}

void PageImager::CoverPage(const Cover& c) {
  page_lines = 0;
  for (int i = 0; i < 3; ++i) DrawTextLine({}, Font::kNormal);
  // Padding to 58 columns lines up the date with the page count two lines further down; a longer
  // name pushes them to the right.
  DrawTextLine(Bytes(Padded("     To: " + c.to, 58) + "Date: " + c.when.date), Font::kNormal);
  for (int i = 0; i < 2; ++i) DrawTextLine({}, Font::kNormal);
  DrawTextLine(Bytes(Padded("   From: " + c.from, 58) + "Page 1 of " + std::to_string(c.total_pages)),
               Font::kNormal);
  for (int i = 0; i < 3; ++i) DrawTextLine({}, Font::kNormal);
  DrawTextLine(Bytes(std::string(80, '\xCD')), Font::kNormal);
  for (int i = 0; i < 2; ++i) DrawTextLine({}, Font::kNormal);
  TextOfCover(c.cover_text);
}

void PageImager::HeaderLine(std::string_view to, std::string_view from, const DateTimeText& when,
                            uint32_t page, uint32_t total) {
  // With its blank space the header takes 16 + 24 + 24 = 64 fine lines in either resolution.
  EmitBlankLines(16);
  std::string left = "To: " + std::string(to) + "  From: " + std::string(from) + "  " + when.date +
                     "  " + when.time;
  std::string right = "p. " + std::to_string(page) + " of " + std::to_string(total);
  // The left part is cut so that a blank remains before the page number: "p. 2 of 15" has 10
  // characters, which leaves 121 of the 132 columns for the names and the time.
  if (left.size() + right.size() + 1 > 132) left.resize(131 - std::min<size_t>(right.size(), 131));
  DrawTextLine(Bytes(Padded(left, 132 - right.size()) + right), Font::kCompressed);
  EmitBlankLines(24);
}

}  // namespace manager
