// Pixel centres sit at x = c*S + S/2 and y = k*S (S = 2^e sub-pixels): a row crossing at x
// marks boundary (x + S/2) >> e, so a span inks the columns whose centres it covers; a row
// counts as crossed when it lies in [low y, high y) of the edge.
#include "overlays/laser/cgif/raster.h"

#include <algorithm>
#include <cstring>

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
Crossing row_cross[kMaxCrossings];
Crossing col_cross[kMaxCrossings];

int64_t FloorDiv(int64_t a, int64_t b) {  // b > 0
  int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}
int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }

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

void Count(Raster& r, int row, int b, int dir) {
  size_t at = size_t(row) * r.rb + (b >> 3);
  uint8_t m = kBitMask[b & 7];
  if (r.c1 == nullptr) {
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

void Edge(Raster& r, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (y0 != y1) {
    int dir = (y1 < y0 ? 1 : -1) * r.sense;
    int64_t xa = x0, ya = y0, xb = x1, yb = y1;
    if (y1 < y0) {
      xa = x1, ya = y1, xb = x0, yb = y0;
    }
    int64_t kfirst = std::max<int64_t>(CeilDiv(ya, r.S), 0);
    int64_t klast = std::min<int64_t>(CeilDiv(yb, r.S) - 1, r.rows - 1);
    if (kfirst <= klast) {
      int64_t dy = yb - ya, dx = xb - xa, den = r.S * dy;
      int64_t num = xa * dy + (kfirst * r.S - ya) * dx + r.half * dy;
      int64_t q = FloorDiv(num, den), rem = num - q * den;
      int64_t step = r.S * dx;
      int64_t sq = FloorDiv(step, den), sr = step - sq * den;
      for (int64_t k = kfirst; k <= klast; ++k) {
        int b = int(std::clamp<int64_t>(q, 0, r.width));
        Count(r, int(r.rows - 1 - k), b, dir);
        if (r.drop && r.nrow == kMaxCrossings) r.row_full = true;
        if (r.drop && !r.row_full) {
          int64_t exact = FloorDiv(xa * dy + (k * r.S - ya) * dx, dy);
          row_cross[r.nrow++] = Crossing{int32_t(k), int32_t(exact), int8_t(dir)};
        }
        q += sq;
        rem += sr;
        if (rem >= den) {
          rem -= den;
          ++q;
        }
      }
    }
  }
  if (r.drop && x0 != x1) {
    int dir = (x1 > x0 ? 1 : -1) * r.sense;
    int64_t xa = x0, ya = y0, xb = x1, yb = y1;
    if (x1 < x0) {
      xa = x1, ya = y1, xb = x0, yb = y0;
    }
    int64_t cfirst = std::max<int64_t>(CeilDiv(xa - r.half, r.S), 0);
    int64_t clast = std::min<int64_t>(CeilDiv(xb - r.half, r.S) - 1, r.width - 1);
    int64_t dx = xb - xa, dy = yb - ya;
    for (int64_t c = cfirst; c <= clast && !r.col_full; ++c) {
      if (r.ncol == kMaxCrossings) {
        r.col_full = true;
        break;
      }
      int64_t y = ya + FloorDiv((c * r.S + r.half - xa) * dy, dx);
      col_cross[r.ncol++] = Crossing{int32_t(c), int32_t(y), int8_t(dir)};
    }
  }
}

void q3(const Raster& r, int64_t* x, int64_t* y) {
  *x = std::clamp<int64_t>(*x, r.bx0, r.bx1);
  *y = std::clamp<int64_t>(*y, r.by0, r.by1);
}

// Quadratic arc from (x0,y0) over control (cx,cy) to (x1,y1), flattened into 2^i segments.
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
    qx = FloorDiv(qx, nn);
    qy = FloorDiv(qy, nn);
    if (j == n) {
      qx = x1;
      qy = y1;
    }
    q3(r, &qx, &qy);
    Edge(r, int32_t(px), int32_t(py), int32_t(qx), int32_t(qy));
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

void Curve(Raster& r, int64_t ax, int64_t ay, int64_t mx, int64_t my, int64_t bx, int64_t by) {
  int64_t chx = bx - ax, chy = by - ay;
  int64_t c1x, c1y, c2x, c2y;
  if (!Control(mx - ax, my - ay, mx, my, chx, chy, -1, &c1x, &c1y) ||
      !Control(bx - mx, by - my, mx, my, chx, chy, 1, &c2x, &c2y)) {
    Edge(r, int32_t(ax), int32_t(ay), int32_t(mx), int32_t(my));
    Edge(r, int32_t(mx), int32_t(my), int32_t(bx), int32_t(by));
    return;
  }
  q3(r, &c1x, &c1y);
  q3(r, &c2x, &c2y);
  Arc(r, ax, ay, c1x, c1y, mx, my);
  Arc(r, mx, my, c2x, c2y, bx, by);
}

void raster(Raster& r, const Outline& o, const WorkLoop& l, bool curves) {
  int n = l.count;
  if (n < 2) return;
  auto X = [&](int i) { return o.x[l.first + i % n]; };
  auto Y = [&](int i) { return o.y[l.first + i % n]; };
  for (int i = 0; i < n;) {
    bool curve = curves && !(o.flags[l.first + i] & kPtLine) && n >= 3;
    if (curve) {
      Curve(r, X(i), Y(i), X(i + 1), Y(i + 1), X(i + 2), Y(i + 2));
      i += 2;
    } else {
      Edge(r, X(i), Y(i), X(i + 1), Y(i + 1));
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

// Inside spans of one scan line that cover no pixel centre get the pixel nearest their
// middle, so features thinner than a pixel stay visible.
template <typename Mark>
void DropSpans(const Crossing* cr, int n, bool winding, Mark mark) {
  for (int i = 0; i < n;) {
    int j = i;
    int sum = 0;
    int32_t start = 0;
    for (; j < n && cr[j].line == cr[i].line; ++j) {
      bool was = winding ? sum > 0 : (sum & 1);
      sum += winding ? cr[j].dir : 1;
      bool now = winding ? sum > 0 : (sum & 1);
      if (!was && now) start = cr[j].pos;
      if (was && !now) mark(cr[i].line, start, cr[j].pos);
    }
    i = j;
  }
}

void DropOut(Raster& r, bool winding) {
  if (r.row_full) r.nrow = 0;
  if (r.col_full) r.ncol = 0;
  std::sort(row_cross, row_cross + r.nrow);
  std::sort(col_cross, col_cross + r.ncol);
  int S = r.S, half = r.half, e = r.e;
  DropSpans(row_cross, r.nrow, winding, [&](int32_t k, int32_t xa, int32_t xb) {
    if (((xa + half) >> e) != ((xb + half) >> e)) return;
    DropPixel(r, r.rows - k, int(FloorDiv(int64_t(xa) + xb, 2 * int64_t(S))));
  });
  DropSpans(col_cross, r.ncol, winding, [&](int32_t c, int32_t ya, int32_t yb) {
    if (CeilDiv(ya, S) != CeilDiv(yb, S)) return;
    int64_t k = FloorDiv(int64_t(ya) + yb + S, 2 * int64_t(S));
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
  uint32_t rows = uint32_t(std::max<int32_t>(int32_t(CeilDiv(o.ymax, r.S)), 1));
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
    raster(r, o, o.loop[l], curves);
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
