// FRIEZE.COM: the graphics printing driver's stand-in (see outside.h).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>

#include "platform/outside/outside.h"
#include "platform/outside/private/dos_calls.h"

namespace platform::outside {

namespace {

constexpr uint16_t kPresentAx = 0x8432, kPresentEs = 0x2348;
// Image: the thunks, the function table a paragraph later, then the band bitmap's bits.
constexpr uint16_t kTableParagraph = 0x40;   // 1 KB of thunks first
constexpr uint16_t kBitmapParagraph = 0x50;
constexpr uint16_t kBitmapParagraphs = 0x1000;  // 64 KB
constexpr uint16_t kImageParagraphs = kBitmapParagraph + kBitmapParagraphs;
constexpr int kWidestBand = 4000, kBandHeight = 100, kPasses = 1;
constexpr uint8_t kEsc = 0x1B;
constexpr int kPclDpi = 100;
// PostScript points per image dot: a fax line's 1,728 dots across the page.
constexpr double kPointsPerDot = 72.0 / 204.0;

std::map<const Machine*, FriezeRecord*>& Registry() {
  static std::map<const Machine*, FriezeRecord*> all;
  return all;
}

// Resident state of the driver. Video answers the INT 10h control calls, Entry creates and frees
// the band bitmap, Transfer copies bands out of it into rows, and the free call closes the page
// and prints it. The registry and both thunks hold addresses into this object, so it must not be
// copied or moved.
struct Frieze {
  Machine& m;
  FriezeRecord record;
  FarPtr previous;
  uint16_t table = 0, bitmap = 0;
  ThunkArea entry_area;
  bool bitmap_live = false;
  uint16_t bm_width = 0, bm_planes = 1, bm_bits = 1;
  size_t plane_bytes = 0;
  // The page being rebuilt: rows of planes x plane_bytes bytes.
  bool page_open = false, stopped = false, printer_failed = false;
  int width = 0, strip = -1, strip_start = 0, cursor = 0;
  std::vector<std::vector<uint8_t>> rows;

  explicit Frieze(Machine& machine) : m(machine) { Registry()[&m] = &record; }
  ~Frieze() { Registry().erase(&m); }

  uint16_t BlockWord(const Regs& r, int n) const {
    return m.mem().Read16(FarPtr{r.es, static_cast<uint16_t>(r.bx + 2 * n)});
  }
  void SetBlockWord(const Regs& r, int n, uint16_t v) {
    m.mem().Write16(FarPtr{r.es, static_cast<uint16_t>(r.bx + 2 * n)}, v);
  }

  void Video(Regs& r);
  void Entry(Regs& r);
  void Transfer(const Regs& r);
  uint8_t Output();
  void FinishPage();
  FriezePage WhiteBits() const;
  void Print(const std::string& bytes);
  std::string Pcl(const FriezePage& p) const;
  std::string PostScript(const FriezePage& p) const;
};

void Frieze::Video(Regs& r) {
  switch (r.cl()) {
    case 0x51:
      // Answers only a caller that cleared ES; the two signature values together mean the driver
      // is resident. FriezeMain relies on this to refuse a second copy.
      if (r.es == 0) {
        r.ax = kPresentAx;
        r.es = kPresentEs;
      }
      return;
    // The caller gets only a segment; the entry's offset is that segment's first word.
    case 0x50: r.ax = table; return;
    case 0x18:
      SetBlockWord(r, 10, kWidestBand);
      SetBlockWord(r, 12, kBandHeight);
      return;
    case 0x16: SetBlockWord(r, 18, kPasses); return;
    case 0x15:
      // Word 12 equal to 1 starts a page: strip goes to -1 so that the first strip's first pass
      // raises it to 0 and keeps strip_start at 0. Other values start a pass.
      if (BlockWord(r, 12) == 1) {  // a page begins
        page_open = true;
        stopped = false;
        strip = -1;
        strip_start = cursor = 0;
        rows.clear();
        return;
      }
      width = BlockWord(r, 10);
      // A strip's first pass starts where the last strip's own rows ended: its band height
      // in half-resolution units, twice that many image rows.
      if (BlockWord(r, 9) == 0) {
        // Strip 0 starts at row 0, strip 1 at 200, strip 2 at 400. Later passes of a strip rewind
        // the cursor to the same row, so their bands replace rows already stored.
        if (++strip > 0) strip_start += 2 * kBandHeight;
      }
      cursor = strip_start;
      return;
    case 0x07: Transfer(r); return;
    case 0x00: r.set_al(Output()); return;
    default: return;
  }
}

// Copies full bitmap rows, from the rectangle's top to its bottom inclusive; its other two words
// are not read. Successive calls in a pass continue at cursor. Without an open page or a live
// bitmap the call has no effect.
void Frieze::Transfer(const Regs& r) {
  if (!page_open || !bitmap_live) return;
  FarPtr rect{r.es, r.bx};
  int top = m.mem().Read16(rect + 2), bottom = m.mem().Read16(rect + 6);
  size_t stride = plane_bytes * bm_planes;
  for (int y = top; y <= bottom; ++y, ++cursor) {
    std::vector<uint8_t> row(stride);
    m.mem().Read(FarPtr{bitmap, 0}.Linear() + static_cast<uint32_t>(stride * static_cast<size_t>(y)), row);
    if (static_cast<size_t>(cursor) >= rows.size()) rows.resize(static_cast<size_t>(cursor) + 1);
    rows[static_cast<size_t>(cursor)] = std::move(row);
  }
  ++record.bands;
}

uint8_t Frieze::Output() {
  if (printer_failed) return 1;
  Regs k;
  // AH = 01h only peeks, so a key other than Esc stays in the buffer for the program. Esc is then
  // taken out with AH = 00h, which would wait if no key were there.
  k.ax = 0x0100;
  m.Int(0x16, k);
  if (!k.zf() && k.al() == kEsc) {
    k.ax = 0x0000;
    m.Int(0x16, k);
    stopped = true;
    ++record.stops;
    return 1;
  }
  return 0;
}

// The page as one bit a dot, set for white; a dot of several bits or planes is ink when its
// colour number is 0.
FriezePage Frieze::WhiteBits() const {
  FriezePage p;
  p.width = std::max(width, static_cast<int>(bm_width));
  p.height = static_cast<int>(rows.size());
  size_t out_bytes = static_cast<size_t>(p.width + 7) / 8;
  p.bits.assign(out_bytes * static_cast<size_t>(p.height), 0);
  for (int y = 0; y < p.height; ++y) {
    const std::vector<uint8_t>& row = rows[static_cast<size_t>(y)];
    for (int x = 0; x < p.width; ++x) {
      unsigned value = 0;
      for (unsigned plane = 0; plane < bm_planes; ++plane) {
        // Dots are packed from the high bit down: with 4 bits a dot, dot 1 starts at bit 4, is
        // shifted by 8 - 4 - 4 = 0 and masked with 15. The planes then stack into one colour
        // number, plane 0 lowest.
        size_t bit = static_cast<size_t>(x) * bm_bits;
        size_t at = plane * plane_bytes + bit / 8;
        unsigned v = at < row.size() ? (row[at] >> (8 - bm_bits - bit % 8)) & ((1u << bm_bits) - 1) : 0;
        value |= v << (plane * bm_bits);
      }
      bool white = bm_bits == 1 && bm_planes == 1 ? value == 1 : value != 0;
      if (white) p.bits[out_bytes * static_cast<size_t>(y) + static_cast<size_t>(x) / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  return p;
}

bool Ink(const FriezePage& p, int x, int y) {
  // Dots beyond the page count as white, so the 2 x 2 cells at an odd right or bottom edge stay
  // valid.
  if (x >= p.width || y >= p.height) return false;
  size_t bytes = static_cast<size_t>(p.width + 7) / 8;
  return !(p.bits[bytes * static_cast<size_t>(y) + static_cast<size_t>(x) / 8] & (0x80 >> (x % 8)));
}

// Halves the page in both directions for the 100 dpi raster: a cell of 2 x 2 dots prints when one
// of them is ink, so thin lines survive. Both sizes round up; 1,728 dots give 864, sent as 108
// bytes a row.
std::string Frieze::Pcl(const FriezePage& p) const {
  std::string out = "\x1B" "E\x1B*t" + std::to_string(kPclDpi) + "R\x1B*p0x0Y\x1B*r1A";
  int w = (p.width + 1) / 2, h = (p.height + 1) / 2;
  size_t bytes = static_cast<size_t>(w + 7) / 8;
  for (int y = 0; y < h; ++y) {
    std::string row(bytes, '\0');
    for (int x = 0; x < w; ++x)
      if (Ink(p, 2 * x, 2 * y) || Ink(p, 2 * x + 1, 2 * y) || Ink(p, 2 * x, 2 * y + 1) ||
          Ink(p, 2 * x + 1, 2 * y + 1))
        row[static_cast<size_t>(x) / 8] = static_cast<char>(row[static_cast<size_t>(x) / 8] | (0x80 >> (x % 8)));
    out += "\x1B*b" + std::to_string(bytes) + "W" + row;
  }
  out += "\x1B*rB\f\x1B" "E";
  return out;
}

// The image operator takes a set bit as white, which is how WhiteBits stores them, so the bytes go
// out unchanged. Rows run top down, hence the negative height in the matrix.
std::string Frieze::PostScript(const FriezePage& p) const {
  static const char kHex[] = "0123456789abcdef";
  size_t bytes = static_cast<size_t>(p.width + 7) / 8;
  // 1,728 dots make about 610 points. On a page 595 points wide k is about 0.976, and both
  // directions shrink by it; on a wider page k stays 1.
  double w = p.width * kPointsPerDot, h = p.height * kPointsPerDot;
  // Top left on the page, narrowed to its width when the page is narrower than the fax line.
  char head[640];
  std::snprintf(head, sizeof head,
                "%%!PS-Adobe-3.0\n%%%%Creator: FRIEZE\n%%%%Pages: 1\n%%%%EndComments\n%%%%Page: 1 1\n"
                "gsave clippath pathbbox /top exch def /right exch def pop pop newpath\n"
                "/k right %.2f div dup 1 gt {pop 1} if def\n"
                "0 top %.2f k mul sub translate %.2f k mul %.2f k mul scale\n/row %zu string def\n"
                "%d %d 1 [%d 0 0 -%d 0 %d] {currentfile row readhexstring pop} image\n",
                w, h, w, h, bytes, p.width, p.height, p.width, p.height, p.height);
  std::string out = head;
  out.reserve(out.size() + p.bits.size() * 2 + p.bits.size() / 32 + 64);
  for (size_t i = 0; i < p.bits.size(); ++i) {
    out.push_back(kHex[p.bits[i] >> 4]);
    out.push_back(kHex[p.bits[i] & 15]);
    if (i % 40 == 39) out.push_back('\n');
  }
  out += "\ngrestore showpage\n%%EOF\n";
  return out;
}

void Frieze::Print(const std::string& bytes) {
  for (char c : bytes) {
    Regs r;
    r.set_ah(0x00);
    r.set_al(static_cast<uint8_t>(c));
    r.dx = 0;
    m.Int(0x17, r);
    if (r.ah() & 0x29) {  // time-out, I/O error, out of paper
      printer_failed = true;
      return;
    }
  }
}

void Frieze::FinishPage() {
  if (!page_open) return;
  page_open = false;
  if (stopped || rows.empty()) return;
  FriezePage p = WhiteBits();
  Print(record.postscript ? PostScript(p) : Pcl(p));
  // The move comes after printing because it empties p. The page is recorded even if the printer
  // failed.
  record.pages.push_back(std::move(p));
}

void Frieze::Entry(Regs& r) {
  auto arg = [&](int n) { return m.mem().Read16(FarPtr{r.ss, static_cast<uint16_t>(r.sp + 2 * n)}); };
  uint16_t function = r.ax;
  r.ax = 0;
  switch (function) {
    case 0x0E: {  // create: width, rows, planes, bits
      uint16_t w = arg(0), n = arg(1), planes = std::max<uint16_t>(arg(2), 1), bits = std::max<uint16_t>(arg(3), 1);
      size_t pb = (size_t{w} * bits + 7) / 8;
      // One bitmap at a time, 64 KB at most: 1,728 dots of one bit take 216 bytes a row, so 303
      // rows fit (65,448 bytes) and 304 do not. A refusal returns AX = 0.
      if (bitmap_live || bits > 8 || pb * planes * n > size_t{kBitmapParagraphs} * 16) return;
      bitmap_live = true;
      bm_width = w;
      bm_planes = planes;
      bm_bits = bits;
      plane_bytes = pb;
      r.ax = bitmap;
      return;
    }
    case 0x07:  // free: the page is complete
      if (arg(0) == bitmap && bitmap_live) {
        bitmap_live = false;
        FinishPage();
        r.ax = 1;
      }
      return;
    case 0x10: case 0x32: case 0x34: case 0x35: case 0x38: r.ax = 1; return;
    default: return;
  }
}

uint16_t FriezeMain(dos::Process& p) {
  Machine& m = p.machine();
  std::string tail = CommandTail(m, p.psp());
  for (char& c : tail) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Regs check;
  check.ax = 0x4B00;
  check.set_cl(0x51);
  check.es = 0;
  m.Int(0x10, check);
  if (check.ax == kPresentAx && check.es == kPresentEs) {
    WriteOut(m, p, "Frieze is already loaded.\r\n");
    return 1;
  }
  auto state = std::make_shared<Frieze>(m);
  Frieze* f = state.get();
  f->record.postscript = tail.find("/PS") != std::string::npos;
  f->previous = m.Vector(0x10);
  f->table = static_cast<uint16_t>(p.image_segment() + kTableParagraph);
  f->bitmap = static_cast<uint16_t>(p.image_segment() + kBitmapParagraph);
  // The entry sits right behind the table's first word, in the table's own segment.
  f->entry_area = ThunkArea{FarPtr{f->table, 0x10}, 0x30, 0};
  FarPtr entry = m.AllocThunk(f->entry_area, [f](Regs& r) { f->Entry(r); }, "Frieze entry");
  FarPtr video = m.AllocThunk(p.thunks(), [f](Regs& r) {
    if (r.ah() == 0x4B) f->Video(r);
    else f->m.Chain(f->previous, r);
  }, "Frieze INT 10h");
  // Both thunks are checked before the vector changes, so a failed load leaves INT 10h with its
  // earlier owner; dropping state also removes its registry entry.
  if (entry.IsNull() || video.IsNull()) return 8;
  // The table's first word: the entry's offset from the table's own segment.
  m.mem().Write16(FarPtr{f->table, 0}, entry.off);
  m.SetVector(0x10, video);
  // The thunks hold a bare pointer; this keeps the object alive after this function returns.
  p.KeepAlive(state);
  WriteOut(m, p, f->record.postscript ? "Frieze loaded: PostScript on LPT1.\r\n" : "Frieze loaded: PCL on LPT1.\r\n");
  Regs tsr;
  tsr.ax = 0x3100;
  // Paragraphs to keep, counted from the PSP, whose 256 bytes are the extra 10h: 1060h in all, so
  // the bitmap stays reserved.
  tsr.dx = static_cast<uint16_t>(0x10 + kImageParagraphs);
  m.Int(0x21, tsr);
  return 0;
}

}  // namespace

dos::ProgramInfo FriezeProgram() { return {"FRIEZE.COM", kImageParagraphs, &FriezeMain, 0}; }

// Null when no driver is loaded on m. The pointer is good only while the driver object lives.
const FriezeRecord* FindFrieze(const Machine& m) {
  auto it = Registry().find(&m);
  return it == Registry().end() ? nullptr : it->second;
}

}  // namespace platform::outside
