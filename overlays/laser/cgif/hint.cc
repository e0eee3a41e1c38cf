// Hint data are read within the hint block's length; anything out of range fails the
// character with the direction's skeleton code rather than reading past the block.
#include "overlays/laser/cgif/hint.h"

#include <algorithm>

#include "overlays/laser/cgif/math.h"
#include "overlays/laser/cgif/scale.h"

namespace cgif {
namespace {

constexpr uint8_t kTypeMode = 0x03;
constexpr uint8_t kTypeFollow = 0x04;   // moves by the parent's movement, unrounded
constexpr uint8_t kTypeOwn = 0x08;      // aligned on its own, like a root
constexpr uint8_t kTypeKeepMin = 0x10;  // below the minimum: keeps the parent's position
constexpr uint8_t kStdKeepZero = 0x01;
constexpr uint8_t kStdMinZero = 0x02;

struct Reader {
  const uint8_t* p;
  uint32_t len, at = 0;
  bool ok = true;
  uint8_t U8() {
    if (at + 1 > len) return Fail();
    return p[at++];
  }
  uint16_t U16() {
    if (at + 2 > len) return Fail();
    at += 2;
    return uint16_t(p[at - 2] | p[at - 1] << 8);
  }
  const uint8_t* Bytes(uint32_t n) {
    if (at + n > len) {
      Fail();
      return nullptr;
    }
    at += n;
    return p + at - n;
  }
  void Even() { at += at & 1; }
  uint8_t Fail() {
    ok = false;
    at = len;
    return 0;
  }
};

struct HintRecord {
  int points = 0;
  int ntree = 0;
  const uint8_t* tree_pt = nullptr;
  const uint8_t* tree_type = nullptr;
  int ngroups = 0;
  const uint8_t* g_first = nullptr;
  const uint8_t* g_second = nullptr;
  const uint8_t* g_count = nullptr;
  int ninterp = 0;
  const uint8_t* interp = nullptr;
};

void ReadRecord(Reader& r, HintRecord* h) {
  h->points = r.U8();
  r.U8();  // a further count the fitting does not need
  h->ntree = r.U8();
  h->tree_pt = r.Bytes(h->ntree);
  h->tree_type = r.Bytes(h->ntree);
  h->ngroups = r.U8();
  h->g_first = r.Bytes(h->ngroups);
  h->g_second = r.Bytes(h->ngroups);
  h->g_count = r.Bytes(h->ngroups);
  h->ninterp = r.U8();
  h->interp = r.Bytes(h->ninterp);
  r.Even();
}

int16_t Word(const uint8_t* p, int i) { return int16_t(p[2 * i] | p[2 * i + 1] << 8); }

// Distance to the parent in whole pixels; a stem near the standard width takes its pixels.
int32_t sd_pixel_align(int32_t d, const AxisScale& a, int mode, const uint8_t* std_w, int nstd,
                      int which) {
  if (std_w != nullptr && which < nstd) {
    int32_t sw = Word(std_w, which);
    uint8_t flags = std_w[2 * nstd + which];
    int32_t mag = d < 0 ? -d : d;
    if (sw > 0 && mag - sw <= a.std_window && sw - mag <= a.std_window) {
      int32_t aligned = pixel_align(sw, a, 0);
      if (aligned == 0 && !(flags & kStdKeepZero))
        aligned = (flags & kStdMinZero) ? 0 : pixel_align(a.pixel, a, 0);
      return d < 0 ? -aligned : aligned;
    }
  }
  int32_t aligned = pixel_align(d, a, mode);
  if (aligned == 0 && d != 0) aligned = d < 0 ? -a.pixel : a.pixel;  // never vanish
  return aligned;
}

// Walks the trees (preorder, each entry followed by its children) and aligns every point.
bool skel_proc(Outline& o, int dir, const HintRecord& h, int32_t origin_design,
              int32_t origin_aligned, const uint8_t* std_w, int nstd, int which) {
  const AxisScale& a = dir == 0 ? g_scale.ax : g_scale.ay;
  HintPoint* hp = o.hp[dir];
  int n = o.nhp[dir];
  int stack[256], left[256], depth = 0;
  for (int i = 0; i < h.ntree; ++i) {
    int pt = h.tree_pt[i];
    uint8_t type = h.tree_type[i];
    if (pt >= n) return false;
    HintPoint& p = hp[pt];
    p.mode = type & kTypeMode;
    p.type = type;
    while (depth > 0 && left[depth - 1] == 0) --depth;
    int parent = depth > 0 ? stack[depth - 1] : -1;
    if (depth > 0) --left[depth - 1];
    if (parent < 0 || (type & kTypeOwn)) {
      if (!p.done)
        p.adjusted = int16_t(origin_aligned + pixel_align(p.design - origin_design, a, p.mode));
    } else {
      const HintPoint& q = hp[parent];
      int32_t d = p.design - q.design;
      p.parent = uint8_t(parent);
      if (type & kTypeFollow) {
        p.adjusted = int16_t(p.design + (q.adjusted - q.design));
      } else if ((type & kTypeKeepMin) && (d < 0 ? -d : d) < a.pixel / 2) {
        p.adjusted = q.adjusted;
      } else {
        p.adjusted = int16_t(q.adjusted + sd_pixel_align(d, a, p.mode, std_w, nstd, which));
      }
    }
    p.done = true;
    int children = type >> 5;
    if (children > 0) {
      if (depth == 256) return false;
      stack[depth] = pt;
      left[depth] = children;
      ++depth;
    }
  }
  // interpolation groups: points between two fitted points follow them linearly
  int used = 0;
  for (int g = 0; g < h.ngroups; ++g) {
    int fa = h.g_first[g], fb = h.g_second[g], cnt = h.g_count[g];
    if (fa >= n || fb >= n || used + cnt > h.ninterp) return false;
    const HintPoint& A = hp[fa];
    const HintPoint& B = hp[fb];
    for (int k = 0; k < cnt; ++k) {
      int pt = h.interp[used++];
      if (pt >= n) return false;
      HintPoint& p = hp[pt];
      p.adjusted = int16_t(nxy(p.design, A.design, A.adjusted, B.design - A.design,
                               B.adjusted - A.adjusted));
      p.done = true;
    }
  }
  return true;
}

// Moves the y hint points of the character's classes with the pixel-aligned reference
// heights of the face (or the character's own).
bool yclass(Outline& o, Reader& r, int16_t yoffset) {
  const FaceHints& fh = g_scale.hints;
  int nclass = r.U8();
  const uint8_t* sizes = r.Bytes(nclass);
  int members_n = o.nhp[1];
  const uint8_t* members = r.Bytes(members_n);
  const uint8_t* face_no = r.Bytes(nclass);
  int nref = r.U8();
  const uint8_t* up = r.Bytes(nref);
  const uint8_t* lo = r.Bytes(nref);
  r.Even();
  int nheights = r.U16();
  const uint8_t* heights = r.Bytes(2u * nheights);
  if (!r.ok) return false;
  if (!fh.yclass_on && nheights == 0) return true;  // nothing to take heights from
  const AxisScale& a = g_scale.ay;
  int32_t yoff_aligned = pixel_align(yoffset, a, 0);
  int used = 0;
  for (int c = 0; c < nclass; ++c) {
    int fc = face_no[c];
    const uint8_t* ut = nref ? up : fh.upper;
    const uint8_t* lt = nref ? lo : fh.lower;
    int ntab = nref ? nref : fh.nclasses;
    if (ut == nullptr || fc >= ntab) return false;
    int ui = ut[fc], li = lt[fc];
    const uint8_t* hv = nheights ? heights : fh.values;
    int nh = nheights ? nheights : fh.nvalues;
    if (hv == nullptr || ui >= nh || li >= nh) return false;
    int32_t g = Word(hv, ui) - yoffset, f = Word(hv, li) - yoffset;
    int32_t mg = pixel_align(g, a, 0) - g, mf = pixel_align(f, a, 0) - f;
    for (int k = 0; k < sizes[c]; ++k) {
      if (used >= members_n || members[used] >= o.nhp[1]) return false;
      HintPoint& p = o.hp[1][members[used++]];
      int32_t v = p.design - yoffset, m;
      if (v >= g) m = mg;
      else if (v <= f) m = mf;
      else m = mf + scale_iii(int16_t(mg - mf), int16_t(v - f), int16_t(g - f));
      p.adjusted = int16_t(yoff_aligned + v + m);
      p.done = true;
    }
  }
  return true;
}

// Slanted: x hint points are fitted where the shear will put them, at their fitted height;
// the shift is taken off again after the fitting.
void italic(Outline& o, int32_t shear[kMaxHintPoints]) {
  const FontContext& c = g_scale.ctx;
  if (c.slant_sin == 0 || c.slant_cos == 0) return;
  int64_t tan16 = (int64_t(c.slant_sin) << 16) / c.slant_cos;
  for (int i = 0; i < o.nhp[0]; ++i) {
    HintPoint& p = o.hp[0][i];
    int32_t y = o.y[p.point];
    for (int j = 0; j < o.nhp[1]; ++j)
      if (o.hp[1][j].point == p.point) y = o.hp[1][j].adjusted;
    shear[i] = int32_t((int64_t(y) * tan16) >> 16);
    p.design = int16_t(p.design + shear[i]);
    p.adjusted = p.design;
  }
}

}  // namespace

uint16_t hint_char(Outline& o) {
  Reader r{o.hint, o.hint_len};
  HintRecord yh, xh;
  ReadRecord(r, &yh);
  int16_t yoffset = int16_t(r.U16());
  if (yoffset == 0) yoffset = g_scale.yclass_offset;
  if (!r.ok || !yclass(o, r, yoffset)) return kErrSkelY;
  ReadRecord(r, &xh);
  r.U16();  // slant value: the context's slant is what the matrix applies
  r.U16();  // slant mode
  int xstd = r.U8(), ystd = r.U8();
  if (!r.ok) return kErrSkelX;
  const FaceHints& fh = g_scale.hints;
  if (!skel_proc(o, 1, yh, 0, 0, fh.std_w[1], fh.nstd[1], ystd)) return kErrSkelY;

  // the horizontal origin goes to whole pixels; x roots are aligned relative to it
  int32_t ox = o.metrics[kMxOriginX];
  int32_t ox_aligned = pixel_align(ox, g_scale.ax, 0);
  o.metrics[kMxOriginX] = int16_t(ox_aligned);
  int32_t shear[kMaxHintPoints] = {};
  italic(o, shear);
  bool ok = skel_proc(o, 0, xh, ox, ox_aligned, fh.std_w[0], fh.nstd[0], xstd);
  for (int i = 0; i < o.nhp[0]; ++i) {
    o.hp[0][i].design = int16_t(o.hp[0][i].design - shear[i]);
    o.hp[0][i].adjusted = int16_t(o.hp[0][i].adjusted - shear[i]);
  }
  return ok ? 0 : kErrSkelX;
}

void hint_map_loops(Outline& o) {
  for (int l = 0; l < o.nloops; ++l) {
    const WorkLoop& lp = o.loop[l];
    int first = lp.first, end = lp.first + lp.count;
    HintPoint sorted[2][kMaxHintPoints];
    int n[2] = {0, 0};
    for (int d = 0; d < 2; ++d) {
      for (int i = 0; i < o.nhp[d]; ++i)
        if (o.hp[d][i].point >= first && o.hp[d][i].point < end) sorted[d][n[d]++] = o.hp[d][i];
      std::sort(sorted[d], sorted[d] + n[d],
                [](const HintPoint& a, const HintPoint& b) { return a.design < b.design; });
    }
    if (n[1] < 2) continue;
    for (int d = 0; d < 2; ++d) {
      if (n[d] < 2) continue;
      int32_t* v = d == 0 ? o.x : o.y;
      const HintPoint* h = sorted[d];
      for (int i = first; i < end; ++i) {
        int32_t p = v[i];
        if (p <= h[0].design) {
          v[i] = p + h[0].adjusted - h[0].design;
        } else if (p >= h[n[d] - 1].design) {
          v[i] = p + h[n[d] - 1].adjusted - h[n[d] - 1].design;
        } else {
          int k = 1;
          while (h[k].design < p) ++k;
          const HintPoint& a = h[k - 1];
          const HintPoint& b = h[k];
          v[i] = nxy(p, a.design, a.adjusted, b.design - a.design, b.adjusted - a.adjusted);
        }
      }
    }
  }
}

}  // namespace cgif
