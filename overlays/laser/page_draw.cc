// The page's cursor, units and margins, and the drawing of marks into the store.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "overlays/laser/menu.h"
#include "overlays/laser/page.h"
#include "overlays/laser/pcx_remap.h"
#include "overlays/laser/reader.h"

namespace lzr {

int32_t RoundDots(Value v) {
  int64_t d = v.unit <= 0 ? 1 : v.unit;
  int64_t a = int64_t(v.amount) * 2 + d;  // (2a + d) / 2d, floored: half up
  int64_t q = a / (2 * d);
  if (a % (2 * d) < 0) --q;
  return int32_t(std::clamp<int64_t>(q, INT32_MIN, INT32_MAX));
}

Value Scale(Value v, int32_t num, int32_t den) {
  if (den == 0) den = 1;
  int64_t a = int64_t(v.amount) * num / den;
  return {int32_t(std::clamp<int64_t>(a, INT32_MIN / 2, INT32_MAX / 2)), v.unit};
}

int32_t ToSub(Value v) {
  int64_t d = v.unit <= 0 ? 1 : v.unit;
  if (d == kSub) return v.amount;
  int64_t s = int64_t(v.amount) * kSub / d;
  // Far off the page is far enough; keeps the arithmetic inside 32 bits.
  return int32_t(std::clamp<int64_t>(s, -(int64_t(1) << 28), int64_t(1) << 28));
}

namespace {
int32_t Clamp28(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, -(int64_t(1) << 28), int64_t(1) << 28));
}
}  // namespace

uint16_t Page::PixelLength() const {
  if (flags & kPageLegal) return 2772;
  if (flags & kPageA4) return 2340;
  return 2168;
}

namespace {
// Where a logical axis lies on the paper: across (x) or down (y), and whether it runs back
// from the far edge (the row's end or the page's length). Reverse portrait is portrait
// turned half a turn, reverse landscape landscape turned half a turn.
struct Axis {
  bool down, reversed;
};
constexpr Axis kLogicalX[4] = {{false, false}, {true, true}, {false, true}, {true, false}};
constexpr Axis kLogicalY[4] = {{true, false}, {false, false}, {true, true}, {false, true}};

Axis LogicalAxis(const Page& p, bool y) {
  return (y ? kLogicalY : kLogicalX)[p.cur.orientation & 3];
}
int32_t FarEdge(const Page& p, Axis a) {
  return a.down ? int32_t(p.PixelLength()) : int32_t(kRowDots);
}
int32_t& Physical(Page& p, Axis a) { return a.down ? p.stack.cy : p.stack.cx; }

void SetAlong(Page& p, bool y, Value v) {
  Axis a = LogicalAxis(p, y);
  Physical(p, a) = a.reversed ? Clamp28(int64_t(FarEdge(p, a)) * kSub - ToSub(v)) : ToSub(v);
}
void IncAlong(Page& p, bool y, Value v) {
  Axis a = LogicalAxis(p, y);
  int32_t& c = Physical(p, a);
  c = Clamp28(a.reversed ? int64_t(c) - ToSub(v) : int64_t(c) + ToSub(v));
}
// The logical coordinate in 1/180 dot, or rounded to dots.
int32_t SubAlong(const Page& p, bool y) {
  Axis a = LogicalAxis(p, y);
  int32_t c = a.down ? p.stack.cy : p.stack.cx;
  return a.reversed ? FarEdge(p, a) * kSub - c : c;
}
int32_t DotsAlong(const Page& p, bool y) {
  Axis a = LogicalAxis(p, y);
  int32_t d = SubToDots(a.down ? p.stack.cy : p.stack.cx);
  return a.reversed ? FarEdge(p, a) - d : d;
}
// Where absolute x = 0 lies: 40 dots into the portrait pages, 10 into the landscape ones.
int64_t AbsoluteXOffset(const Page& p) { return ((p.cur.orientation & 1) == 0 ? 40 : 10) * kSub; }
}  // namespace

void Page::SetX(Value v) { SetAlong(*this, false, v); }
void Page::SetY(Value v) { SetAlong(*this, true, v); }
void Page::IncX(Value v) { IncAlong(*this, false, v); }
void Page::IncY(Value v) { IncAlong(*this, true, v); }
int32_t Page::GetX() const { return DotsAlong(*this, false); }
int32_t Page::GetY() const { return DotsAlong(*this, true); }
Value Page::GetCursorXvalue() const { return {SubAlong(*this, false), kSub}; }

uint16_t Page::Limit(Margin which) const {
  bool across = which == kLeft || which == kRight;
  bool portrait = cur.orientation == 0 || cur.orientation == 2;
  return (across == portrait) ? kRowDots : kPageRows;
}

void Page::SetMargin() {
  cur.top = dflt.top, cur.left = dflt.left, cur.right = dflt.right, cur.bottom = dflt.bottom;
  NormalizeCursor();
}

void Page::SetMargin(Margin which) {
  const uint16_t d[4] = {dflt.top, dflt.left, dflt.right, dflt.bottom};
  SetMargin(which, d[which]);
}

void Page::SetMargin(Margin which, uint16_t dots) {
  uint16_t v = std::min(dots, Limit(which));
  uint16_t* m[4] = {&cur.top, &cur.left, &cur.right, &cur.bottom};
  *m[which] = v;
  NormalizeCursor();
}

void Page::SetMargin(uint16_t top, uint16_t left, uint16_t right, uint16_t bottom) {
  cur.top = std::min(top, Limit(kTop));
  cur.left = std::min(left, Limit(kLeft));
  cur.right = std::min(right, Limit(kRight));
  cur.bottom = std::min(bottom, Limit(kBottom));
  NormalizeCursor();
}

void Page::NormalizeCursor() {
  int32_t x = GetX();
  if (!marked()) SetY(int32_t(cur.top) + RoundDots(Scale(cur.vmi, 3, 4)));
  if (x < cur.left) SetX(int32_t(cur.left));
  else if (x > cur.right) SetX(int32_t(cur.right));
}

int Page::MoveCursor(MoveMode mode, uint16_t count) {
  Value d;
  switch (mode) {
    case kMoveCr:
      SetX(int32_t(cur.left));
      return 1;
    case kMoveLf:
    case kMoveReverseLf:
      d = Scale(cur.vmi, count, 1);
      break;
    case kMoveHalfLf:
      d = Scale(cur.vmi, count, 2);
      break;
    case kMoveSpace:
    case kMoveBackspace:
      d = Scale(cur.hmi, count, 1);
      break;
    case kMoveTab:
      d = Scale(cur.hmi, int32_t(count) * cur.tab_factor, 1);
      break;
    default:
      return 1;
  }
  if ((flags & kPageUnderline) && (mode == kMoveSpace || mode == kMoveTab)) Underline(d);
  switch (mode) {
    case kMoveLf:
    case kMoveHalfLf:
      IncY(d);
      break;
    case kMoveReverseLf:
      IncY(Negate(d));
      break;
    case kMoveSpace:
    case kMoveTab:
      IncX(d);
      break;
    case kMoveBackspace:
      IncX(Negate(d));
      break;
    default:
      break;
  }
  if (mode == kMoveLf || mode == kMoveReverseLf || mode == kMoveHalfLf) {
    int32_t y = GetY();
    if ((flags & kPagePerfSkip) && (y < cur.top || y >= cur.bottom))
      return job_.red->WritePageOut(false);
  }
  return 1;
}

int Page::MoveCursor(MoveMode mode, Value v) {
  if (flags & kPageUnderline) {
    if (mode == kMoveAbsX) {
      Value target{int32_t(std::clamp<int64_t>(int64_t(ToSub(v)) + AbsoluteXOffset(*this),
                                               INT32_MIN, INT32_MAX)),
                   kSub};
      Value now = GetCursorXvalue();
      Underline(Value{target.amount - now.amount, kSub});
    } else if (mode == kMoveRelX) {
      Underline(v);
    }
  }
  switch (mode) {
    case kMoveAbsX:
      SetX(Value{Clamp28(int64_t(ToSub(v)) + AbsoluteXOffset(*this)), kSub});
      break;
    case kMoveAbsY:
      SetY(Value{Clamp28(int64_t(ToSub(v)) + int64_t(cur.top) * kSub), kSub});
      break;
    case kMoveRelX:
      IncX(v);
      break;
    case kMoveRelY:
      IncY(v);
      break;
    default:
      break;
  }
  if (GetCursorXvalue().amount < 0) SetX(0);
  if (GetY() < 0) SetY(0);
  return 1;
}

int Page::Push() {
  if (stack.count + 1 >= CoordStack::kDepth) {
    job_.SetExit(66);
    return 0;
  }
  stack.x[stack.count] = stack.cx;
  stack.y[stack.count] = stack.cy;
  ++stack.count;
  return 1;
}

int Page::Pop() {
  if (stack.count == 0) return 0;
  --stack.count;
  stack.cx = stack.x[stack.count];
  stack.cy = stack.y[stack.count];
  return 1;
}

int Page::PrintMode(int32_t width, int32_t height) {
  if (width == 0 && height == 0) return 0;
  int32_t x0 = SubToDots(stack.cx), y0 = SubToDots(stack.cy);
  int32_t x1 = x0 + (width > 0 ? width - 1 : width < 0 ? width + 1 : 0);
  int32_t y1 = y0 + (height > 0 ? height - 1 : height < 0 ? height + 1 : 0);
  int32_t lx = std::min(x0, x1), hx = std::max(x0, x1);
  int32_t ly = std::min(y0, y1), hy = std::max(y0, y1);
  if (hx < 0 || lx >= kRowDots || hy < 0 || ly >= kPageRows) return 0;
  if (lx < 0 || hx >= kRowDots || ly < 0 || hy >= kPageRows) return 3;
  return ly / kFrameRows == hy / kFrameRows ? 1 : 2;
}

int Page::OrRun(int32_t row, int32_t byte_x, const uint8_t* bytes, int32_t n, bool clear) {
  if (row < 0 || row >= kPageRows) return 1;
  if (byte_x < 0) bytes -= byte_x, n += byte_x, byte_x = 0;
  n = std::min<int32_t>(n, int32_t(kRowBytes) - byte_x);
  // Bytes without ink change nothing: only whether there is any decides that the frame is
  // touched (no test a byte, which glyph rows would make unforeseeable).
  uint8_t ink = 0;
  for (int32_t i = 0; i < n; ++i) ink |= bytes[i];
  if (ink == 0) return 1;
  FarPtr at = RowPtr(row, byte_x);
  if (at.IsNull()) return job_.exit_code == 0 ? 1 : 0;
  // A row lies inside its slot, so its bytes are consecutive in the address space; they
  // may still be split between two mapped windows.
  uint32_t linear = at.Linear();
  while (n > 0) {
    if (linear - reach_linear_ >= reach_.size()) {
      reach_linear_ = linear;
      reach_ = job_.host.mem().Contiguous(linear, Memory::kWindowSize);
      if (reach_.empty()) break;
    }
    uint8_t* d = reach_.data() + (linear - reach_linear_);
    int32_t k = std::min<int32_t>(n, int32_t(reach_.size() - (linear - reach_linear_)));
    if (clear) {
      for (int32_t i = 0; i < k; ++i) d[i] = uint8_t(d[i] & ~bytes[i]);
    } else {
      for (int32_t i = 0; i < k; ++i) d[i] = uint8_t(d[i] | bytes[i]);
    }
    linear += uint32_t(k), bytes += k, n -= k;
  }
  return 1;
}

int Page::DrawRows(FarPtr src, uint16_t width_bytes, uint16_t height, uint16_t stride) {
  int32_t x = SubToDots(stack.cx), y = SubToDots(stack.cy);
  int32_t s = ((x % 8) + 8) % 8;
  int32_t first = (x - s) / 8;
  if (height == 0 || width_bytes == 0) return 1;
  reach_ = {};
  Memory& mem = job_.host.mem();
  // The source in one block transfer when it lies in its segment, else row by row. Eight
  // zero bytes behind it let a row be taken as a word.
  const size_t total = size_t(height - 1) * stride + width_bytes;
  bool whole = src.off + total <= 0x10000;
  if (whole) {
    draw_in_.resize(total + 8);
    std::fill_n(draw_in_.begin() + ptrdiff_t(total), 8, uint8_t(0));
    whole = mem.Read(src, std::span(draw_in_).first(total));
  }
  if (!whole) draw_in_.resize(width_bytes);
  draw_out_.resize(std::max<size_t>(size_t(width_bytes) + 1, 8));
  uint8_t* out = draw_out_.data();
  // Narrow rows (glyphs of up to seven bytes) go as a word, the first byte on top: the row
  // shifted, cut to the bytes on the page, ORed into it eight bytes at a time where the
  // window's host bytes run on that far (the bytes past the row's take zeros).
  const int32_t lo = std::max(0, -first);
  const int32_t hi = std::min<int32_t>(int32_t(width_bytes) + 1, int32_t(kRowBytes) - first);
  const bool narrow = whole && width_bytes <= 7 && lo < hi;
  const uint64_t on_page = narrow ? (~0ull >> (8 * lo)) & (~0ull << (64 - 8 * hi)) : 0;
  const uint64_t in_row = ~0ull << (64 - 8 * std::min<int>(width_bytes, 7));
  // The last row that RowPtr gave, with its frame: later rows of that frame lie whole rows
  // after it, their frame already swapped in and marked (a swap would have cleared reach_).
  int32_t known_row = 0;
  uint32_t known_linear = 0;
  int32_t known_frame = -1;
  for (uint16_t r = 0; r < height; ++r) {
    int32_t row = y + r;
    if (row < 0 || row >= kPageRows) continue;
    const uint8_t* in = draw_in_.data();
    if (whole) in += size_t(r) * stride;
    else ReadWrapped(mem, src + uint16_t(r * stride), draw_in_.data(), width_bytes);
    if (narrow) {
      uint64_t w;
      std::memcpy(&w, in, 8);
      if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
      w = ((w & in_row) >> s & on_page) << (8 * lo);
      if (w == 0) continue;
      uint32_t linear;
      if (row / kFrameRows == known_frame && !reach_.empty()) {
        linear = known_linear + uint32_t(row - known_row) * kRowBytes;
      } else {
        FarPtr at = RowPtr(row, first + lo);
        if (at.IsNull()) {
          if (job_.exit_code != 0) return 0;
          continue;
        }
        linear = at.Linear();
        known_row = row, known_linear = linear, known_frame = row / kFrameRows;
      }
      if (linear - reach_linear_ >= reach_.size()) {
        reach_linear_ = linear;
        reach_ = mem.Contiguous(linear, Memory::kWindowSize);
      }
      const uint32_t in_reach = linear - reach_linear_;
      if (in_reach < reach_.size() && reach_.size() - in_reach >= 8) {
        uint8_t* d = reach_.data() + in_reach;
        uint64_t page;
        std::memcpy(&page, d, 8);
        if constexpr (std::endian::native == std::endian::little) page |= __builtin_bswap64(w);
        else page |= w;
        std::memcpy(d, &page, 8);
        continue;
      }
      // At the end of a mapped window: a byte at a time.
      for (int i = 0; i < 8; ++i) out[i] = uint8_t(w >> (56 - 8 * i));
      if (!OrRun(row, first + lo, out, hi - lo, false)) return 0;
      continue;
    }
    // The row shifted to the dot it starts at: each byte spills into the next (written
    // without a carry from byte to byte, so that wide rows go many bytes a step).
    out[0] = uint8_t(in[0] >> s);
    for (uint16_t i = 1; i < width_bytes; ++i)
      out[i] = uint8_t(in[i] >> s | (unsigned(in[i - 1]) << 8 >> s));
    out[width_bytes] = uint8_t(unsigned(in[width_bytes - 1]) << 8 >> s);
    if (!OrRun(row, first, out, int32_t(width_bytes) + 1, false)) return 0;
  }
  return 1;
}

namespace {
bool IsLineDrawing(uint8_t c) {
  bool in = (c >= 0xB0 && c <= 0xBB) || c == 0xBF || (c >= 0xC2 && c <= 0xDE);
  switch (c) {
    case 0xC4: case 0xC8: case 0xCA: case 0xCD: case 0xCF: case 0xD0: case 0xD3: case 0xD4:
    case 0xD9:
      return false;
    default:
      return in;
  }
}
}  // namespace

int Page::PutChar(const PCLchar& c) {
  int32_t x = GetX();
  if (x < cur.left || x >= cur.right) {
    if (!(flags & kPageWrap)) return 1;
    MoveCursor(kMoveCr, 1);
    if (!MoveCursor(kMoveLf, 1)) return 0;
  }
  if (c.width_bytes != 0 && c.height != 0) {
    int32_t sx = stack.cx, sy = stack.cy;
    stack.cx = Clamp28(int64_t(stack.cx) + int64_t(c.left) * kSub);
    stack.cy = Clamp28(int64_t(stack.cy) - int64_t(c.top) * kSub);
    if (PrintMode(int32_t(c.width_bytes) * 8, c.height) != 0) {
      if (!DrawRows(c.bitmap, c.width_bytes, c.height, c.width_bytes)) return 0;
      if ((cur.orientation & 1) == 0 && IsLineDrawing(uint8_t(c.code))) {
        // The row that joins the next line: the bitmap's last, or its first one higher on
        // a page turned half a turn (its glyphs are upside down).
        bool turned = cur.orientation == 2;
        stack.cy += turned ? -kSub : int32_t(c.height) * kSub;
        if (!DrawRows(c.bitmap + uint16_t(turned ? 0 : (c.height - 1) * c.width_bytes),
                      c.width_bytes, 1, c.width_bytes))
          return 0;
      }
    }
    stack.cx = sx, stack.cy = sy;
  }
  if (flags & kPageUnderline) Underline(c.escapement);
  IncX(c.escapement);
  return 1;
}

int Page::PutData(FarPtr row, uint16_t bytes) {
  if (bytes == 0) return 1;
  if (cur.orientation == 0) {
    if (PrintMode(int32_t(bytes) * 8, 1) == 0) return 1;
    return DrawRows(row, bytes, 1, bytes);
  }
  // Turned pages: the row runs from the cursor along the logical x, a dot at a time: up the
  // page in landscape from the cursor's row; on the half-turned pages from the dot that is
  // the half turn of the portrait or landscape row's first.
  struct Walk {
    int8_t x, y, dx, dy;
  };
  constexpr Walk kWalks[4] = {{0, 0, 1, 0}, {0, 0, 0, -1}, {-1, -1, -1, 0}, {-1, -1, 0, 1}};
  const Walk& w = kWalks[cur.orientation & 3];
  if (cur.orientation == 1 && PrintMode(1, -int32_t(bytes) * 8) == 0) return 1;
  int32_t x = SubToDots(stack.cx) + w.x, y = SubToDots(stack.cy) + w.y;
  std::vector<uint8_t> in(bytes);
  ReadWrapped(job_.host.mem(), row, in.data(), bytes);
  reach_ = {};
  for (uint16_t i = 0; i < bytes; ++i) {
    uint8_t b = in[i];
    for (int bit = 0; bit < 8; ++bit, x += w.dx, y += w.dy) {
      if (!(b & (0x80 >> bit))) continue;
      if (x < 0 || x >= kRowDots) continue;
      uint8_t dot = uint8_t(0x80 >> (x % 8));
      if (!OrRun(y, x / 8, &dot, 1, false)) return 0;
    }
  }
  return 1;
}

int Page::Rectangle(int32_t width, int32_t height, uint8_t pattern) {
  if (width == 0 || height == 0) return 1;
  // The rule's logical width and height on the paper.
  int32_t w = width, h = height;
  switch (cur.orientation & 3) {
    case 1: width = h, height = -w; break;
    case 2: width = -w, height = -h; break;
    case 3: width = -h, height = w; break;
    default: break;
  }
  if (PrintMode(width, height) == 0) return 1;
  int32_t x = SubToDots(stack.cx), y = SubToDots(stack.cy);
  if (width < 0) x += width, width = -width;
  if (height < 0) y += height, height = -height;
  bool white = pattern == 0;
  int shift = 0;
  switch (pattern) {
    case 0x00: pattern = 0xFF; break;
    case 0x80: shift = 4; break;
    case 0x88: shift = 2; break;
    case 0xAA: shift = 1; break;
    default: pattern = 0xFF; break;
  }
  auto advance = [&] {
    if (shift == 0) return;
    pattern = uint8_t(pattern << shift);
    if (!(pattern & 0x80)) pattern = uint8_t(pattern | (1 << (shift - 1)));
  };
  if (((y % 2) + 2) % 2 == 1) advance();
  // Only the part on the page is walked.
  int32_t x0 = std::max(x, 0), x1 = std::min(x + width, int32_t(kRowDots));
  std::array<uint8_t, kRowBytes> run;
  const int32_t b0 = x0 / 8, b1 = (x1 - 1) / 8;
  reach_ = {};
  for (int32_t r = 0; r < height; ++r, advance()) {
    int32_t row = y + r;
    if (row < 0 || row >= kPageRows || x0 >= x1) continue;
    for (int32_t b = b0; b <= b1; ++b) {
      int32_t lo = std::max(x0, b * 8) - b * 8, hi = std::min(x1, b * 8 + 8) - b * 8;
      uint8_t mask = uint8_t((0xFF >> lo) & (0xFF << (8 - hi)));
      run[size_t(b - b0)] = uint8_t(mask & pattern);
    }
    if (!OrRun(row, b0, run.data(), b1 - b0 + 1, white)) return 0;
    if (y + r > kPageRows) break;
  }
  return 1;
}

int Page::Underline(Value length) {
  int32_t n = RoundDots(length);
  if (n == 0) return 1;
  // The rule is drawn in logical units: down 2 dots, (n + 1) x 2 dots, back up; a move to
  // the left draws leftwards from the cursor.
  IncY(Value{2, 1});
  int r = Rectangle(n + 1, 2, 0xFF);
  IncY(Value{-2, 1});
  return r;
}

namespace {
constexpr uint16_t kPcxHeaderBytes = 128;
constexpr uint16_t kPcxBlockBytes = 512;
constexpr uint16_t kPcxMaxLineBytes = 216;
// Reasons of a merge failure (word 7): the operation, not the DOS error.
constexpr uint16_t kMergeOpen = 2, kMergeRead = 3;
}  // namespace

int Page::DoPcxMerge(std::string_view path_in, char placement) {
  Host& host = job_.host;
  Memory& mem = host.mem();
  auto fail = [&](uint16_t word7, const std::string& name) {
    job_.SetExit(67, word7);
    job_.mnu->current_file = Cut(name);
    return 0;
  };
  std::string path = PCXremap(job_, path_in);
  if (path.empty()) return fail(0, std::string(path_in));
  uint16_t h = 0;
  if (host.OpenDataFile(path, h) != 0) return fail(kMergeOpen, path);
  FarPtr buf = host.MemAlloc(kPcxBlockBytes + kPcxMaxLineBytes);
  if (buf.IsNull()) {
    host.Close(h);
    job_.SetExit(67, kReasonNone);
    return 0;
  }
  FarPtr line = buf + kPcxBlockBytes;
  auto done_with = [&](int result) {
    host.MemFree(buf);
    host.Close(h);
    return result;
  };
  uint16_t got = 0;
  uint16_t err = host.Read(h, buf, kPcxHeaderBytes, got);
  if (err != 0) return done_with(fail(kMergeRead, path));
  if (got != kPcxHeaderBytes) return done_with(fail(0, path));
  auto u16 = [&](uint16_t at) { return mem.Read16(buf + at); };
  uint16_t bpl = u16(66);
  int32_t w = int32_t(int16_t(u16(8))) - int16_t(u16(4)) + 1;
  int32_t rows = int32_t(int16_t(u16(10))) - int16_t(u16(6)) + 1;
  if (mem.Read8(buf) != 10 || mem.Read8(buf + 3) != 1 || mem.Read8(buf + 65) != 1 || bpl == 0 ||
      bpl > kPcxMaxLineBytes || w <= 0 || rows <= 0)
    return done_with(fail(0, path));
  int32_t sx = stack.cx, sy = stack.cy;
  int32_t x = 0;
  switch (placement) {
    case 'L': x = cur.left; break;
    case 'R': x = std::max<int32_t>(int32_t(cur.right) - w, 0); break;
    case 'C': x = std::max<int32_t>(int32_t(cur.left) + cur.right - w, 0) / 2; break;
    case 'H': x = GetX(); break;
    case 'T': x = 0; SetY(0); break;
    default: break;
  }
  x = (x % 8) >= 5 ? x + (8 - x % 8) : x - x % 8;
  SetX(x);
  uint16_t row_bytes = uint16_t(std::min<int32_t>((w + 7) / 8, kPcxMaxLineBytes));
  uint8_t last_mask = (w % 8) ? uint8_t(~(0xFF >> (w % 8))) : 0xFF;
  mem.Fill(line.Linear(), 0, kPcxMaxLineBytes);
  uint16_t pos = 0, last = 0;
  int32_t row = 0;
  uint16_t in_block = 0, at_block = 0;
  int pending = -1;  // a count byte whose value is in the next block
  int result = 1;
  while (row < rows && result) {
    if (at_block == in_block) {
      err = host.Read(h, buf, kPcxBlockBytes, in_block);
      at_block = 0;
      if (err != 0) {
        result = fail(kMergeRead, path);
        break;
      }
      if (in_block == 0) break;
    }
    uint8_t b = mem.Read8(buf + at_block++);
    int count = 1;
    uint8_t value = b;
    if (pending >= 0) {
      count = pending;
      pending = -1;
    } else if (b >= 0xC0) {
      if (at_block == in_block) {
        pending = b & 0x3F;
        continue;
      }
      count = b & 0x3F;
      value = mem.Read8(buf + at_block++);
    }
    for (int i = 0; i < count && row < rows; ++i) {
      if (pos < bpl) {
        if (value != 0xFF && pos < kPcxMaxLineBytes) {
          mem.Write8(line + pos, uint8_t(~value));
          last = uint16_t(pos + 1);
        }
        ++pos;
      }
      if (pos >= bpl) {
        uint16_t len = std::min(last, row_bytes);
        if (len == row_bytes && len > 0)
          mem.Write8(line + uint16_t(len - 1), uint8_t(mem.Read8(line + uint16_t(len - 1)) & last_mask));
        if (len > 0 && !PutData(line, len)) {
          result = 0;
          break;
        }
        if (last > 0) mem.Fill(line.Linear(), 0, kPcxMaxLineBytes);
        pos = last = 0;
        ++row;
        IncY(Value{1, 1});
      }
    }
  }
  stack.cx = sx, stack.cy = sy;
  return done_with(result);
}

}  // namespace lzr
