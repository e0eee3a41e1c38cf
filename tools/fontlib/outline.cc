// Outline conversion.
#include "tools/fontlib/outline.h"

#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>

#include "overlays/laser/cgif/chardef.h"

namespace fontlib {
namespace {

// Turns a FreeType outline into loops of whole-number points. FreeType's callbacks first collect
// each contour as a list of segments, which are reversed where the winding calls for it. An
// Emitter then scales them and appends points to one loop per contour, splitting curves until
// three rounded points describe each piece closely enough. A piece stores just its start, since
// the next point, wrapping at the end of the loop, is its end. A last pass removes pieces that
// rounding reduced to nothing.
struct Vec {
  double x = 0, y = 0;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(Vec a, double s) { return {a.x * s, a.y * s}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }

// Only p[0] to p[order] hold points.
struct Segment {
  int order = 1;  // 1 line, 2 quadratic, 3 cubic
  Vec p[4];
};
using Contour = std::vector<Segment>;

// FreeType passes a callback the new end point but not the old one, so `at` carries the pen
// position from call to call.
struct Decomposer {
  std::vector<Contour> contours;
  Vec at;
};

Vec V(const FT_Vector* v) { return {double(v->x), double(v->y)}; }

// Opens the contour the other callbacks append to; they rely on a move having come first.
// Returning 0 lets FreeType carry on.
int MoveTo(const FT_Vector* to, void* user) {
  auto* d = static_cast<Decomposer*>(user);
  d->contours.emplace_back();
  d->at = V(to);
  return 0;
}
int LineTo(const FT_Vector* to, void* user) {
  auto* d = static_cast<Decomposer*>(user);
  d->contours.back().push_back({1, {d->at, V(to)}});
  d->at = V(to);
  return 0;
}
int ConicTo(const FT_Vector* c, const FT_Vector* to, void* user) {
  auto* d = static_cast<Decomposer*>(user);
  d->contours.back().push_back({2, {d->at, V(c), V(to)}});
  d->at = V(to);
  return 0;
}
int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* d = static_cast<Decomposer*>(user);
  d->contours.back().push_back({3, {d->at, V(c1), V(c2), V(to)}});
  d->at = V(to);
  return 0;
}

Vec Eval(const Segment& s, double t) {
  double u = 1 - t;
  switch (s.order) {
    case 1: return s.p[0] * u + s.p[1] * t;
    case 2: return s.p[0] * (u * u) + s.p[1] * (2 * u * t) + s.p[2] * (t * t);
    default:
      return s.p[0] * (u * u * u) + s.p[1] * (3 * u * u * t) + s.p[2] * (3 * u * t * t) + s.p[3] * (t * t * t);
  }
}

double SegDist(Vec p, Vec a, Vec b) {
  Vec ab = b - a;
  double l = Dot(ab, ab);
  // Clamping measures to the nearer end when p projects outside the segment; a zero-length segment
  // counts as the point a.
  double t = l > 0 ? std::clamp(Dot(p - a, ab) / l, 0.0, 1.0) : 0;
  Vec q = a + ab * t - p;
  return std::sqrt(Dot(q, q));
}

double PolyDist(Vec p, const std::vector<Vec>& poly) {
  // A polyline of fewer than two points gives this huge distance, so it can't pass a tolerance
  // test.
  double best = 1e300;
  for (size_t i = 0; i + 1 < poly.size(); ++i) best = std::min(best, SegDist(p, poly[i], poly[i + 1]));
  return best;
}

// Points of the two quadratic arcs the scaler rebuilds from start, middle and end; false
// when the three points do not make such arcs.
bool Rebuild(Vec s, Vec m, Vec e, std::vector<Vec>* out) {
  Vec chord = e - s, d1 = m - s, d2 = e - m;
  double k1 = Dot(d1, chord), k2 = Dot(d2, chord);
  // The middle must lie strictly between the ends along the chord, which also keeps the divisions
  // below away from zero.
  if (k1 <= 0 || k2 <= 0) return false;
  // Each control point sits on the line through m parallel to the chord, equally far from both
  // ends of its arc. For s (0,0), m (50,10), e (100,0) the factor is 2600/10000, so c1 is (24,10),
  // 26 from both s and m.
  Vec c1 = m - chord * (Dot(d1, d1) / (2 * k1));
  Vec c2 = m + chord * (Dot(d2, d2) / (2 * k2));
  Segment a{2, {s, c1, m}}, b{2, {m, c2, e}};
  for (int i = 0; i <= 8; ++i) out->push_back(Eval(a, i / 8.0));
  for (int i = 1; i <= 8; ++i) out->push_back(Eval(b, i / 8.0));
  return true;
}

struct Emitter {
  double scale;
  int x0, y0;
  Loop* loop;
  bool ok = true;

  Vec Design(Vec p) const { return {x0 + p.x * scale, y0 + p.y * scale}; }
  static int R(double v) { return int(std::floor(v + 0.5)); }

  void Emit(Vec p, bool line, int cx, int cy) {
    int x = R(p.x), y = R(p.y);
    // An outside coordinate is stored clamped and only clears ok; conversion goes on.
    if (x < 0 || y < 0 || x > cgif::kCoordMax || y > cgif::kCoordMax) ok = false;
    Point pt;
    pt.x = uint16_t(std::clamp(x, 0, int(cgif::kCoordMax)));
    pt.y = uint16_t(std::clamp(y, 0, int(cgif::kCoordMax)));
    pt.line = line;
    loop->pts.push_back(pt);
    if (!line) {
      loop->corr.push_back(int8_t(cx));
      loop->corr.push_back(int8_t(cy));
    }
  }

  void Curve(const Segment& seg, double t0, double t1, int depth) {
    Vec s = Design(Eval(seg, t0)), e = Design(Eval(seg, t1)), m = Design(Eval(seg, (t0 + t1) / 2));
    int sx = R(s.x), sy = R(s.y), ex = R(e.x), ey = R(e.y);
    if (sx == ex && sy == ey) return;
    std::vector<Vec> truth;
    for (int k = 0; k <= 16; ++k) truth.push_back(Design(Eval(seg, t0 + (t1 - t0) * k / 16)));
    double sag = 0;
    for (const Vec& p : truth) sag = std::max(sag, SegDist(p, s, e));
    if (sag < 0.75 || depth > 14) {
      Emit(s, true, 0, 0);
      if (depth > 14 && sag >= 0.75) Emit(m, true, 0, 0);
      return;
    }
    // The correction is relative to the halved sum of the rounded ends: 100 and 141 give 120, so a
    // middle at 130 stores 10. The trial below rebuilds the middle with the same shift.
    int cx = R(m.x) - ((sx + ex) >> 1), cy = R(m.y) - ((sy + ey) >> 1);
    // The correction limit also keeps both values within the int8_t that Emit stores.
    bool fits = sag <= kMaxSagitta && std::abs(cx) <= kMaxCorrection && std::abs(cy) <= kMaxCorrection;
    if (fits) {
      Vec si{double(sx), double(sy)}, ei{double(ex), double(ey)};
      Vec mi{double(((sx + ex) >> 1) + cx), double(((sy + ey) >> 1) + cy)};
      std::vector<Vec> arcs;
      fits = Rebuild(si, mi, ei, &arcs);
      double err = 0;
      for (const Vec& p : arcs) err = std::max(err, PolyDist(p, truth));
      // Measured in both directions, so neither curve can stray where the other has no nearby
      // part.
      for (const Vec& p : truth) err = std::max(err, PolyDist(p, arcs));
      fits = fits && err <= kArcTolerance;
    }
    if (fits) {
      Emit(s, false, cx, cy);
      return;
    }
    Curve(seg, t0, (t0 + t1) / 2, depth + 1);
    Curve(seg, (t0 + t1) / 2, t1, depth + 1);
  }
};

// Drops zero-length pieces and loops without area.
void Clean(Loop* loop) {
  Loop out;
  out.direction = loop->direction;
  size_t ci = 0;
  std::vector<std::pair<int8_t, int8_t>> corr;
  for (const Point& p : loop->pts) {
    // Gives straight points a zero pair too, so corrections can be looked up by point index once
    // points are skipped.
    corr.push_back(p.line ? std::pair<int8_t, int8_t>{0, 0} : std::pair<int8_t, int8_t>{loop->corr[ci], loop->corr[ci + 1]});
    if (!p.line) ci += 2;
  }
  size_t n = loop->pts.size();
  for (size_t i = 0; i < n; ++i) {
    const Point& p = loop->pts[i];
    const Point& q = loop->pts[(i + 1) % n];
    if (p.x == q.x && p.y == q.y && n > 1) continue;
    out.pts.push_back(p);
    if (!p.line) {
      out.corr.push_back(corr[i].first);
      out.corr.push_back(corr[i].second);
    }
  }
  bool curved = out.corr.size() > 0;
  // Two points enclose an area only if a piece between them is curved.
  if (out.pts.size() < 2 || (out.pts.size() < 3 && !curved)) out.pts.clear(), out.corr.clear();
  *loop = out;
}

}  // namespace

bool ConvertOutline(const FT_Outline& outline, double scale, int x0, int y0, std::vector<Loop>* loops) {
  Decomposer d;
  FT_Outline_Funcs funcs = {MoveTo, LineTo, ConicTo, CubicTo, 0, 0};
  FT_Outline copy = outline;
  if (FT_Outline_Decompose(&copy, &funcs, &d)) return false;
  // Taken once for the whole outline, so holes keep winding opposite to outer loops.
  bool reverse = FT_Outline_Get_Orientation(&copy) == FT_ORIENTATION_TRUETYPE;
  bool ok = true;
  for (Contour& c : d.contours) {
    if (reverse) {
      std::reverse(c.begin(), c.end());
      // Control points must turn round along with the segment order, or p[0] would no longer be
      // the start.
      for (Segment& s : c) std::reverse(s.p, s.p + s.order + 1);
    }
    Loop loop;
    Emitter em{scale, x0, y0, &loop};
    for (const Segment& s : c) {
      if (s.order == 1) em.Emit(em.Design(s.p[0]), true, 0, 0);
      else em.Curve(s, 0, 1, 0);
    }
    ok = ok && em.ok;
    Clean(&loop);
    if (!loop.pts.empty()) loops->push_back(loop);
  }
  return ok;
}

}  // namespace fontlib
