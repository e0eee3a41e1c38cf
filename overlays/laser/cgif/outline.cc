#include "overlays/laser/cgif/outline.h"

#include <algorithm>

#include "overlays/laser/cgif/hint.h"
#include "overlays/laser/cgif/math.h"
#include "overlays/laser/cgif/scale.h"

namespace cgif {

Outline g_outline;

namespace {

// Records points that stand at the same place in two loops (the corners that emboldening
// moves along both loops' lines).
uint16_t FindDuplicates(Outline& o) {
  o.ndup = 0;
  for (int a = 0; a < o.nloops; ++a) {
    const WorkLoop& la = o.loop[a];
    for (int b = a + 1; b < o.nloops; ++b) {
      const WorkLoop& lb = o.loop[b];
      for (int i = la.first; i < la.first + la.count; ++i) {
        for (int j = lb.first; j < lb.first + lb.count; ++j) {
          if (o.x[i] != o.x[j] || o.y[i] != o.y[j]) continue;
          if (o.ndup == kMaxDuplicates) return kErrDuplicates;
          o.dup[o.ndup][0] = uint16_t(i);
          o.dup[o.ndup][1] = uint16_t(j);
          ++o.ndup;
        }
      }
    }
  }
  return 0;
}

uint32_t Isqrt(uint64_t v) {
  uint64_t r = 0, bit = uint64_t{1} << 62;
  while (bit > v) bit >>= 2;
  while (bit) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return uint32_t(r);
}

// Widens every loop by half the emboldening on each side: a point moves along each axis in
// which the outward normals of its two edges point (outward is right of the direction of
// travel for the face's counter-clockwise outer loops), so holes shrink as strokes grow.
void bold(Outline& o, int32_t bx, int32_t by) {
  static int32_t nx[kMaxWorkPoints], ny[kMaxWorkPoints];
  constexpr int32_t kUnit = 1024, kAxisShare = 392;  // sin 22.5 degrees of the unit
  for (int l = 0; l < o.nloops; ++l) {
    const WorkLoop& lp = o.loop[l];
    int n = lp.count;
    if (n < 3) continue;
    int sense = lp.direction ? -1 : 1;
    // a counter narrower than the widening closes: drop it rather than let it turn over
    int64_t area = 0;
    int32_t x0 = INT32_MAX, x1 = INT32_MIN, y0 = INT32_MAX, y1 = INT32_MIN;
    for (int i = 0; i < n; ++i) {
      int p = lp.first + i, q = lp.first + (i + 1) % n;
      area += int64_t(o.x[p]) * o.y[q] - int64_t(o.x[q]) * o.y[p];
      x0 = std::min(x0, o.x[p]);
      x1 = std::max(x1, o.x[p]);
      y0 = std::min(y0, o.y[p]);
      y1 = std::max(y1, o.y[p]);
    }
    if (area * sense < 0 && (x1 - x0 <= bx || y1 - y0 <= by)) {
      o.loop[l].count = 0;
      continue;
    }
    for (int i = 0; i < n; ++i) {
      int p = lp.first + i, q = lp.first + (i + 1) % n;
      int64_t dx = o.x[q] - o.x[p], dy = o.y[q] - o.y[p];
      uint32_t len = Isqrt(uint64_t(dx * dx + dy * dy));
      // outward normal of the edge from p to q, unit length kUnit
      nx[p] = len ? int32_t(sense * dy * kUnit / len) : 0;
      ny[p] = len ? int32_t(-sense * dx * kUnit / len) : 0;
    }
    for (int i = 0; i < n; ++i) {
      int p = lp.first + i, prev = lp.first + (i + n - 1) % n;
      int32_t sx = nx[prev] + nx[p], sy = ny[prev] + ny[p];
      int32_t mag = int32_t(Isqrt(uint64_t(int64_t(sx) * sx + int64_t(sy) * sy)));
      int32_t lim = mag * kAxisShare / kUnit;
      int32_t ddx = sx > lim ? bx / 2 : sx < -lim ? -(bx / 2) : 0;
      int32_t ddy = sy > lim ? by / 2 : sy < -lim ? -(by / 2) : 0;
      o.x[p] += ddx;  // the normals were all taken before any point moved
      o.y[p] += ddy;
    }
  }
  // a corner shared by two loops stays one point: halfway between its two moves
  for (int k = 0; k < o.ndup; ++k) {
    int a = o.dup[k][0], b = o.dup[k][1];
    int32_t x = (o.x[a] + o.x[b]) / 2, y = (o.y[a] + o.y[b]) / 2;
    o.x[a] = o.x[b] = x;
    o.y[a] = o.y[b] = y;
  }
}

}  // namespace

uint16_t if_init_char(const CharDef& def) {
  Outline& o = g_outline;
  if (ContourFormat(def.contour_flags) != kContourFormat) return kErrFormat;
  o.char_num = def.char_num;
  for (int i = 0; i < 8; ++i) o.metrics[i] = def.metrics[i];
  o.contour_flags = def.contour_flags;
  o.nloops = 0;
  o.npoints = 0;
  o.nhp[0] = o.nhp[1] = 0;
  o.ndup = 0;
  o.hint = def.hint;
  o.hint_len = def.hint_len;
  bool midpoints = g_scale.level >= 2;
  if (def.nloops > kMaxLoops) return kErrWorkFull;
  for (int l = 0; l < def.nloops; ++l) {
    const ChrLoop& src = def.loop[l];
    if (uint32_t(src.first) + src.count > def.npoints) return kErrWorkFull;
    WorkLoop& dst = o.loop[o.nloops++];
    dst.first = o.npoints;
    dst.direction = src.direction;
    int curve = 0;
    for (int i = 0; i < src.count; ++i) {
      int p = src.first + i;
      if (o.npoints >= kMaxWorkPoints) return kErrWorkFull;
      int at = o.npoints++;
      o.x[at] = def.x[p] & kCoordMask;
      o.y[at] = def.y[p] & kCoordMask;
      o.flags[at] = def.flags[p];
      for (int d = 0; d < 2; ++d) {
        if (!(def.flags[p] & (d == 0 ? kPtXHint : kPtYHint))) continue;
        if (o.nhp[d] == kMaxHintPoints) return kErrHintCount;
        HintPoint& h = o.hp[d][o.nhp[d]++];
        h = HintPoint{};
        h.point = uint16_t(at);
        h.design = int16_t(d == 0 ? o.x[at] : o.y[at]);
        h.adjusted = h.design;
      }
      if (def.flags[p] & kPtLine) continue;
      int c = src.first_corr + curve++;
      if (!midpoints) continue;
      if (o.npoints >= kMaxWorkPoints) return kErrWorkFull;
      int q = src.first + (i + 1) % src.count;
      int mid = o.npoints++;
      int8_t cx = c < def.ncorr && curve <= src.ncorr ? def.corr_x[c] : 0;
      int8_t cy = c < def.ncorr && curve <= src.ncorr ? def.corr_y[c] : 0;
      o.x[mid] = ((def.x[p] & kCoordMask) + (def.x[q] & kCoordMask)) / 2 + cx;
      o.y[mid] = ((def.y[p] & kCoordMask) + (def.y[q] & kCoordMask)) / 2 + cy;
      o.flags[mid] = kPtLine;
    }
    dst.count = uint16_t(o.npoints - dst.first);
  }
  if (o.hint != nullptr && g_scale.bold) return FindDuplicates(o);
  return 0;
}

uint16_t Kavor_char() {
  if (g_outline.hint == nullptr) return 0;
  return hint_char(g_outline);
}

void manipulate() {
  Outline& o = g_outline;
  const Scaling& s = g_scale;
  if (o.hint != nullptr) hint_map_loops(o);
  if (s.xbold_du != 0 || s.ybold_du != 0) bold(o, s.xbold_du, s.ybold_du);
  // Points are taken relative to the character origin, and the rows' centres sit half a
  // pixel above it: the origin is then a pixel corner, as the baseline of a text line is,
  // so every character of a size has the same grid phase and whole-dot offsets.
  int32_t one = int32_t{1} << s.e, half = one >> 1;
  int32_t ox = o.metrics[kMxOriginX], oy = o.metrics[kMxOriginY];
  int32_t xmin = INT32_MAX, ymin = INT32_MAX, xmax = INT32_MIN, ymax = INT32_MIN;
  for (int i = 0; i < o.npoints; ++i) {
    int32_t dx, dy;
    des2bm(o.x[i] - ox, o.y[i] - oy, &dx, &dy);
    dy -= half;
    o.x[i] = dx;
    o.y[i] = dy;
    if (dx < xmin) xmin = dx;
    if (dx > xmax) xmax = dx;
    if (dy < ymin) ymin = dy;
    if (dy > ymax) ymax = dy;
  }
  o.origin_x = 0;
  o.origin_y = -half;
  if (o.npoints == 0) xmin = ymin = xmax = ymax = 0;
  // lower-left corner rounded to whole pixels lands on 0: columns have their centres at
  // half a pixel, rows at whole pixels, so y rounds up to keep row 0 inside the ink
  o.shift_x = -((xmin + half) & -one);
  o.shift_y = -((ymin + one - 1) & -one);
  for (int i = 0; i < o.npoints; ++i) {
    o.x[i] += o.shift_x;
    o.y[i] += o.shift_y;
  }
  o.origin_x += o.shift_x;
  o.origin_y += o.shift_y;
  o.xmin = xmin + o.shift_x;
  o.ymin = ymin + o.shift_y;
  o.xmax = xmax + o.shift_x;
  o.ymax = ymax + o.shift_y;
}

}  // namespace cgif
