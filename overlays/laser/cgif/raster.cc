// Pixel centres sit at x = c*S + S/2 and y = k*S (S = 2^e sub-pixels): a row crossing at x
// marks boundary (x + S/2) >> e, so a span inks the columns whose centres it covers; a row
// counts as crossed when it lies in [low y, high y) of the edge.
#include "overlays/laser/cgif/raster.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "overlays/laser/cgif/cache.h"
#include "overlays/laser/cgif/scale.h"

namespace cgif {
namespace {

struct Tables {
  uint8_t inv_gray[256];
  uint8_t parity[256];
  constexpr Tables() : inv_gray(), parity() {
    for (int b = 0; b < 256; ++b) {
      int acc = 0, out = 0;
      for (int k = 7; k >= 0; --k) {
        acc ^= (b >> k) & 1;
        out |= acc << k;
      }
      inv_gray[b] = uint8_t(out);
      parity[b] = uint8_t(acc);
    }
  }
};
constexpr Tables kTables;
constexpr uint8_t kBitMask[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

constexpr int kMaxCrossings = 16384;
struct Crossing {
  int32_t line;  // row k, or column c
  int32_t pos;   // sub-pixel x, or y
  int8_t dir;
  bool operator<(const Crossing& o) const {
    return line != o.line ? line < o.line : pos < o.pos;
  }
};
Crossing row_cross[kMaxCrossings];  // in the order the edges made them
Crossing col_cross[kMaxCrossings];

inline int64_t FloorDiv(int64_t a, int64_t b) {  // b > 0
  if (uint64_t(a) + 0x80000000u <= 0xFFFFFFFFu && b <= 0x7FFFFFFF) {
    int32_t a32 = int32_t(a), b32 = int32_t(b);  // the narrow division is several times faster
    int32_t q = a32 / b32;
    return (a32 % b32 != 0 && a32 < 0) ? q - 1 : q;
  }
  int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}
// The same by 2^e.
int64_t FloorShift(int64_t a, int e) { return a >> e; }
int64_t CeilShift(int64_t a, int e) { return -(-a >> e); }

// floor(num / den) for `count` values of num growing by step, without a division a step
// (den > 0).
struct Stepper {
  int64_t q, rem, den, sq = 0, sr = 0;
  Stepper(int64_t num, int64_t step, int64_t d, int64_t count) : den(d) {
    q = FloorDiv(num, den);
    rem = num - q * den;
    if (count < 2) return;
    sq = FloorDiv(step, den);
    sr = step - sq * den;
  }
  void Next() {
    q += sq;
    rem += sr;
    if (rem >= den) {
      rem -= den;
      ++q;
    }
  }
};

struct Raster {
  uint8_t* main = nullptr;
  uint8_t* c1 = nullptr;  // counter bits of weight 2 and -4 (emboldening)
  uint8_t* c2 = nullptr;
  uint8_t* drop = nullptr;  // rows + 2 rows: one above, one below
  int rb = 0, rows = 0, width = 0;
  int e = 0, S = 1, half = 0;
  int sense = 1;
  int32_t bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;  // device box for clamping curve points
  int nrow = 0, ncol = 0;
  bool row_full = false, col_full = false;  // lists overflowed: that pass is left out
};

template <bool kBold>
void Count(Raster& r, int row, int b, int dir) {
  size_t at = size_t(row) * r.rb + (b >> 3);
  uint8_t m = kBitMask[b & 7];
  if (!kBold) {
    r.main[at] ^= m;
    return;
  }
  // 3-bit two's complement counter across main (1), c1 (2) and c2 (-4)
  bool b0 = r.main[at] & m;
  r.main[at] ^= m;
  if (dir > 0 ? !b0 : b0) return;
  bool b1 = r.c1[at] & m;
  r.c1[at] ^= m;
  if (dir > 0 ? !b1 : b1) return;
  r.c2[at] ^= m;
}

// kBold: winding counters; kDrop: the crossings are kept for the drop-out pass.
template <bool kBold, bool kDrop>
void Edge(Raster& r, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (y0 != y1) {
    int dir = (y1 < y0 ? 1 : -1) * r.sense;
    int64_t xa = x0, ya = y0, xb = x1, yb = y1;
    if (y1 < y0) {
      xa = x1, ya = y1, xb = x0, yb = y0;
    }
    int64_t kfirst = std::max<int64_t>(CeilShift(ya, r.e), 0);
    int64_t klast = std::min<int64_t>(CeilShift(yb, r.e) - 1, r.rows - 1);
    if (kfirst <= klast) {
      // x on row k exactly (floored); the column boundary it marks is (x + S/2) >> e
      int64_t dy = yb - ya, dx = xb - xa;
      Stepper x(xa * dy + (kfirst * r.S - ya) * dx, r.S * dx, dy, klast - kfirst + 1);
      int row = int(r.rows - 1 - kfirst);
      int keep = 0;
      if (kDrop && !r.row_full) {
        int64_t room = kMaxCrossings - r.nrow, want = klast - kfirst + 1;
        keep = int(std::min(room, want));
        r.row_full = want > room;
      }
      Crossing* out = row_cross + r.nrow;
      r.nrow += keep;
      for (int64_t k = kfirst; k <= klast; ++k, --row) {
        int b = int(std::clamp<int64_t>((x.q + r.half) >> r.e, 0, r.width));
        Count<kBold>(r, row, b, dir);
        if (kDrop && keep > 0) {
          *out++ = Crossing{int32_t(k), int32_t(x.q), int8_t(dir)};
          --keep;
        }
        x.Next();
      }
    }
  }
  if (kDrop && x0 != x1 && !r.col_full) {
    int dir = (x1 > x0 ? 1 : -1) * r.sense;
    int64_t xa = x0, ya = y0, xb = x1, yb = y1;
    if (x1 < x0) {
      xa = x1, ya = y1, xb = x0, yb = y0;
    }
    int64_t cfirst = std::max<int64_t>(CeilShift(xa - r.half, r.e), 0);
    int64_t clast = std::min<int64_t>(CeilShift(xb - r.half, r.e) - 1, r.width - 1);
    if (cfirst > clast) return;
    int64_t room = kMaxCrossings - r.ncol, want = clast - cfirst + 1;
    if (want > room) {
      r.col_full = true;
      clast = cfirst + room - 1;
    }
    int64_t dx = xb - xa, dy = yb - ya;
    Stepper y((cfirst * r.S + r.half - xa) * dy, r.S * dy, dx, clast - cfirst + 1);
    for (int64_t c = cfirst; c <= clast; ++c) {
      col_cross[r.ncol++] = Crossing{int32_t(c), int32_t(ya + y.q), int8_t(dir)};
      y.Next();
    }
  }
}

void q3(const Raster& r, int64_t* x, int64_t* y) {
  *x = std::clamp<int64_t>(*x, r.bx0, r.bx1);
  *y = std::clamp<int64_t>(*y, r.by0, r.by1);
}

// Quadratic arc from (x0,y0) over control (cx,cy) to (x1,y1), flattened into 2^i segments.
template <bool kBold, bool kDrop>
void Arc(Raster& r, int64_t x0, int64_t y0, int64_t cx, int64_t cy, int64_t x1, int64_t y1) {
  int64_t cross = (x1 - x0) * (cy - y0) - (y1 - y0) * (cx - x0);
  if (cross < 0) cross = -cross;
  int64_t dev = (2 * cross) >> (r.e + 5);
  int i = 0;
  for (int64_t t : {1, 8, 64, 512})
    if (dev > t) ++i;
  int64_t n = int64_t{1} << i, nn = n * n;
  int64_t px = x0, py = y0;
  for (int64_t j = 1; j <= n; ++j) {
    int64_t a = (n - j) * (n - j), b = 2 * j * (n - j), c = j * j;
    int64_t qx = (a * x0 + b * cx + c * x1 + nn / 2), qy = (a * y0 + b * cy + c * y1 + nn / 2);
    qx = FloorShift(qx, 2 * i);  // nn = 4^i
    qy = FloorShift(qy, 2 * i);
    if (j == n) {
      qx = x1;
      qy = y1;
    }
    q3(r, &qx, &qy);
    Edge<kBold, kDrop>(r, int32_t(px), int32_t(py), int32_t(qx), int32_t(qy));
    px = qx;
    py = qy;
  }
}

// Control point of an arc of the curve a-m-b from the chord d of that arc and the whole
// chord: placed so that both arcs have equal tangent lengths and meet smoothly at m, which
// makes circular data give circular arcs. sign -1 for the arc before m, +1 after it.
bool Control(int64_t dx, int64_t dy, int64_t mx, int64_t my, int64_t chx, int64_t chy,
             int sign, int64_t* cx, int64_t* cy) {
  int64_t dot = dx * chx + dy * chy;
  if (dot <= 0) return false;
  int64_t len2 = dx * dx + dy * dy;
  *cx = mx + sign * (chx * len2) / (2 * dot);
  *cy = my + sign * (chy * len2) / (2 * dot);
  return true;
}

template <bool kBold, bool kDrop>
void Curve(Raster& r, int64_t ax, int64_t ay, int64_t mx, int64_t my, int64_t bx, int64_t by) {
  int64_t chx = bx - ax, chy = by - ay;
  int64_t c1x, c1y, c2x, c2y;
  if (!Control(mx - ax, my - ay, mx, my, chx, chy, -1, &c1x, &c1y) ||
      !Control(bx - mx, by - my, mx, my, chx, chy, 1, &c2x, &c2y)) {
    Edge<kBold, kDrop>(r, int32_t(ax), int32_t(ay), int32_t(mx), int32_t(my));
    Edge<kBold, kDrop>(r, int32_t(mx), int32_t(my), int32_t(bx), int32_t(by));
    return;
  }
  q3(r, &c1x, &c1y);
  q3(r, &c2x, &c2y);
  Arc<kBold, kDrop>(r, ax, ay, c1x, c1y, mx, my);
  Arc<kBold, kDrop>(r, mx, my, c2x, c2y, bx, by);
}

template <bool kBold, bool kDrop>
void raster(Raster& r, const Outline& o, const WorkLoop& l, bool curves) {
  int n = l.count;
  if (n < 2) return;
  // i < 2n: the points after the last are the loop's first ones again
  auto X = [&](int i) { return o.x[l.first + (i < n ? i : i - n)]; };
  auto Y = [&](int i) { return o.y[l.first + (i < n ? i : i - n)]; };
  for (int i = 0; i < n;) {
    bool curve = curves && !(o.flags[l.first + i] & kPtLine) && n >= 3;
    if (curve) {
      Curve<kBold, kDrop>(r, X(i), Y(i), X(i + 1), Y(i + 1), X(i + 2), Y(i + 2));
      i += 2;
    } else {
      Edge<kBold, kDrop>(r, X(i), Y(i), X(i + 1), Y(i + 1));
      i += 1;
    }
  }
}

void fill_even_odd(Raster& r) {
  for (int row = 0; row < r.rows; ++row) {
    uint8_t* p = r.main + size_t(row) * r.rb;
    uint8_t carry = 0;
    for (int i = 0; i < r.rb; ++i) {
      uint8_t b = p[i];
      p[i] = carry ? uint8_t(~kTables.inv_gray[b]) : kTables.inv_gray[b];
      carry ^= kTables.parity[b];
    }
  }
}

void fill_winding(Raster& r) {
  for (int row = 0; row < r.rows; ++row) {
    size_t base = size_t(row) * r.rb;
    int sum = 0;
    for (int i = 0; i < r.rb; ++i) {
      uint8_t out = 0;
      for (int k = 0; k < 8; ++k) {
        uint8_t m = kBitMask[k];
        int v = ((r.main[base + i] & m) ? 1 : 0) + ((r.c1[base + i] & m) ? 2 : 0) -
                ((r.c2[base + i] & m) ? 4 : 0);
        sum += v;
        if (sum > 0) out |= m;
      }
      r.main[base + i] = out;
    }
  }
}

void DropPixel(Raster& r, int drow, int col) {
  col = std::clamp(col, 0, r.width - 1);
  drow = std::clamp(drow, 0, r.rows + 1);
  r.drop[size_t(drow) * r.rb + (col >> 3)] |= kBitMask[col & 7];
}

// Crossings grouped by line and ordered by position within each: key = pos * 4 + dir + 1.
struct ByLine {
  std::vector<int32_t> start;  // line l holds key[start[l]] .. key[start[l + 1] - 1]
  int64_t key[kMaxCrossings];
  static int64_t Key(const Crossing& c) { return int64_t(c.pos) * 4 + c.dir + 1; }
  static int32_t Pos(int64_t key) { return int32_t(key >> 2); }
  static int Dir(int64_t key) { return int(key & 3) - 1; }
};
ByLine by_line;

// Counted out by line, then each line's few crossings ordered by position. The drop-out
// pass always took them through std::sort, which leaves crossings at the same place in no
// defined order; under the winding rule that order decides a span when their directions
// differ, so such a list still goes through it.
void Order(Crossing* cr, int n, int lines, bool winding, ByLine* out) {
  std::vector<int32_t>& start = out->start;
  start.assign(size_t(lines) + 1, 0);
  for (int i = 0; i < n; ++i) ++start[size_t(cr[i].line) + 1];
  for (int l = 0; l < lines; ++l) start[size_t(l) + 1] += start[size_t(l)];
  int64_t* key = out->key;
  for (int i = 0; i < n; ++i) key[start[size_t(cr[i].line)]++] = ByLine::Key(cr[i]);
  // each start now stands at its line's end, which is where the next line starts
  for (int l = lines; l > 0; --l) start[size_t(l)] = start[size_t(l) - 1];
  start[0] = 0;
  bool tie = false;
  for (int l = 0; l < lines; ++l) {
    int a = start[size_t(l)], b = start[size_t(l) + 1];
    if (b - a > 32) {
      std::sort(key + a, key + b);
    } else {
      for (int i = a + 1; i < b; ++i) {
        int64_t k = key[i];
        int j = i;
        for (; j > a && k < key[j - 1]; --j) key[j] = key[j - 1];
        key[j] = k;
      }
    }
    if (winding)
      for (int i = a + 1; i < b; ++i)
        tie |= key[i] != key[i - 1] && ByLine::Pos(key[i]) == ByLine::Pos(key[i - 1]);
  }
  if (!tie) return;
  std::sort(cr, cr + n);
  for (int i = 0; i < n; ++i) key[i] = ByLine::Key(cr[i]);
}

// Inside spans of one scan line that cover no pixel centre get the pixel nearest their
// middle, so features thinner than a pixel stay visible.
template <typename Mark>
void DropSpans(const ByLine& cr, int lines, bool winding, Mark mark) {
  for (int l = 0; l < lines; ++l) {
    int sum = 0;
    int32_t start = 0;
    for (int j = cr.start[size_t(l)]; j < cr.start[size_t(l) + 1]; ++j) {
      int32_t pos = ByLine::Pos(cr.key[j]);
      bool was = winding ? sum > 0 : (sum & 1);
      sum += winding ? ByLine::Dir(cr.key[j]) : 1;
      bool now = winding ? sum > 0 : (sum & 1);
      if (!was && now) start = pos;
      if (was && !now) mark(l, start, pos);
    }
  }
}

void DropOut(Raster& r, bool winding) {
  if (r.row_full) r.nrow = 0;
  if (r.col_full) r.ncol = 0;
  Order(row_cross, r.nrow, r.rows, winding, &by_line);
  int S = r.S, half = r.half, e = r.e;
  DropSpans(by_line, r.rows, winding, [&](int32_t k, int32_t xa, int32_t xb) {
    if (((xa + half) >> e) != ((xb + half) >> e)) return;
    DropPixel(r, r.rows - k, int(FloorShift(int64_t(xa) + xb, e + 1)));
  });
  Order(col_cross, r.ncol, r.width, winding, &by_line);
  DropSpans(by_line, r.width, winding, [&](int32_t c, int32_t ya, int32_t yb) {
    if (CeilShift(ya, e) != CeilShift(yb, e)) return;
    int64_t k = FloorShift(int64_t(ya) + yb + S, e + 1);
    DropPixel(r, int(r.rows - k), int(c));
  });
  // fold the rows above and below into the first and last row, then into the bitmap
  for (int i = 0; i < r.rb; ++i) {
    r.drop[size_t(r.rb) + i] |= r.drop[i];
    r.drop[size_t(r.rows) * r.rb + i] |= r.drop[size_t(r.rows + 1) * r.rb + i];
  }
  for (size_t i = 0; i < size_t(r.rows) * r.rb; ++i) r.main[i] |= r.drop[r.rb + i];
}

}  // namespace

uint16_t RowBytes(uint32_t width, uint16_t alignment) {
  if (alignment == 0) alignment = 1;
  return uint16_t((width / (8u * alignment) + 1) * alignment);
}

uint16_t AllocRecord(uint32_t row_bytes, uint32_t rows, uint16_t fail_code, mhandle* rec) {
  uint64_t bytes = uint64_t(row_bytes) * rows;
  if (bytes >= kMaxBitmapBytes || row_bytes > 0xFFFF || rows > 0xFFFF) return kErrBitmapSize;
  mhandle h = CHARalloc(chr::kBits + uint32_t(bytes));
  if (h == 0) return fail_code;
  std::memset(MEMptr(h), 0, chr::kBits + size_t(bytes));
  MEMset16(h, chr::kRowBytes, uint16_t(row_bytes));
  MEMset16(h, chr::kRows, uint16_t(rows));
  *rec = h;
  return 0;
}

uint16_t raster_part(const Outline& o, uint16_t alignment, PartBitmap* out) {
  const Scaling& s = g_scale;
  Raster r;
  r.e = s.e;
  r.S = 1 << s.e;
  r.half = r.S >> 1;
  uint32_t width = uint32_t(std::max<int32_t>((o.xmax + r.half) >> s.e, 1));
  uint32_t rows = uint32_t(std::max<int32_t>(int32_t(CeilShift(o.ymax, r.e)), 1));
  uint32_t rb = RowBytes(width, alignment);
  mhandle rec = 0, hc1 = 0, hc2 = 0, hdrop = 0;
  uint16_t err = AllocRecord(rb, rows, kErrNoCacheRoom, &rec);
  if (err) return err;
  uint32_t plane = rb * rows;
  auto work = [&](uint32_t bytes, mhandle* h) {
    *h = CHARalloc(bytes);
    if (*h) std::memset(MEMptr(*h), 0, bytes);
    return *h != 0;
  };
  bool ok = true;
  if (s.bold) ok = work(plane, &hc1) && work(plane, &hc2);
  if (ok && s.dropout) ok = work(plane + 2 * rb, &hdrop);
  if (!ok) {
    CHARfree(hdrop);
    CHARfree(hc2);
    CHARfree(hc1);
    CHARfree(rec);
    return kErrNoCacheRoom;
  }
  r.main = MEMptr(rec) + chr::kBits;
  r.c1 = hc1 ? MEMptr(hc1) : nullptr;
  r.c2 = hc2 ? MEMptr(hc2) : nullptr;
  r.drop = hdrop ? MEMptr(hdrop) : nullptr;
  r.rb = int(rb);
  r.rows = int(rows);
  r.width = int(width);
  r.bx0 = o.xmin;
  r.by0 = o.ymin;
  r.bx1 = o.xmax;
  r.by1 = o.ymax;
  bool curves = s.level >= 3;
  for (int l = 0; l < o.nloops; ++l) {
    r.sense = (o.loop[l].direction ? -1 : 1) * (s.mirror ? -1 : 1);
    if (s.bold) {
      if (r.drop) raster<true, true>(r, o, o.loop[l], curves);
      else raster<true, false>(r, o, o.loop[l], curves);
    } else {
      if (r.drop) raster<false, true>(r, o, o.loop[l], curves);
      else raster<false, false>(r, o, o.loop[l], curves);
    }
  }
  if (s.bold) {
    fill_winding(r);
  } else {
    fill_even_odd(r);
  }
  if (r.drop) DropOut(r, s.bold);
  CHARfree(hdrop);
  CHARfree(hc2);
  CHARfree(hc1);
  MEMset16(rec, chr::kInkW, uint16_t(width));
  MEMset16(rec, chr::kInkH, uint16_t(rows));
  out->rec = rec;
  out->row_bytes = uint16_t(rb);
  out->rows = uint16_t(rows);
  out->width = uint16_t(width);
  return 0;
}

}  // namespace cgif
