// The scaling set-up runs once per font context and face; everything per point after it is
// integer arithmetic on the results kept in g_scale.
#include "overlays/laser/cgif/scale.h"

namespace cgif {

// Holds the one scaling state and the code that fills and applies it. if_init_glob must run first
// for a face, because comp_pix builds the matrix and axis scales from the metrics and drop-out
// threshold it stores. After that des2bm and its relatives only read the state, so their results
// belong to whichever face and context were set up last. A repeated context costs just a
// comparison while the state is marked valid.
Scaling g_scale;

namespace {

// Assembled low byte first, so neither alignment nor host byte order matters; the unsigned casts
// keep the shift by 24 from overflowing an int.
int32_t Get32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                 uint32_t(p[3]) << 24);
}
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

fpnum Fixed(int32_t v) { return fplongexp(v, 16); }

// Number of significant bits: 163 gives 8 and 0 gives 0.
int Bits(uint32_t v) {
  int n = 0;
  while (v) {
    ++n;
    v >>= 1;
  }
  return n;
}

// The sum is pixels per design unit, so its reciprocal w is design units per pixel, kept as frac /
// 2^shift. The shift for ScaleAxis folds in both that exponent and the 2^e sub-pixels: for 100
// units per pixel held as 25600 / 2^8 and e = 2, cgshift is 16 - 8 - 2 = 6 and cground is 32.
uint16_t AxisSetUp(fpnum sum, int e, int32_t spot, AxisScale* a) {
  fpnum w = fpdiv(fplongexp(1, 0), sum);
  kavor k = fp2kavor(w);
  if (k.shift < 0 || k.shift > 14) return kErrScaleRange;
  a->k = k;
  a->pixel = fp2word(w);
  a->pixel2 = int16_t(a->pixel * 2);
  a->half = int16_t(k.frac / 2);
  // a stem within this much of a standard width takes the standard's pixels: a quarter
  // pixel for the usual half-dot spot
  int32_t term = int32_t((int64_t(a->pixel) * spot) >> 17);
  a->std_window = int16_t(term < 0 ? 0 : term);
  a->cgshift = 16 - k.shift - e;
  if (a->cgshift < 0) return kErrScaleRange;
  a->cground = a->cgshift > 0 ? uint32_t{1} << (a->cgshift - 1) : 0;
  return 0;
}

// Compares every field of the context. A field added to FontContext must be added here as well, or
// comp_pix would keep a matrix made for another value.
bool SameContext(const FontContext& a, const FontContext& b) {
  return a.typeface == b.typeface && a.point == b.point && a.set == b.set &&
         a.slant_sin == b.slant_sin && a.slant_cos == b.slant_cos && a.rot_cos == b.rot_cos &&
         a.rot_sin == b.rot_sin && a.xres == b.xres && a.yres == b.yres &&
         a.xspot == b.xspot && a.yspot == b.yspot && a.xbold == b.xbold &&
         a.ybold == b.ybold && a.symset == b.symset && a.options == b.options;
}

// Works on the magnitude so that v and -v land symmetrically. With 25600 / 2^8 and e = 2, 250
// units give 16384000 / 25600 = 640, then (640 + 32) >> 6 = 10 quarter-pixels. The magnitude must
// stay below 65536 for the 32-bit shift.
int32_t ScaleAxis(int32_t v, const AxisScale& a) {
  uint32_t mag = uint32_t(v < 0 ? -v : v);
  uint32_t q = ((mag << 16) / uint32_t(a.k.frac) + a.cground) >> a.cgshift;
  return v < 0 ? -int32_t(q) : int32_t(q);
}

// The reverse step: 10 quarter-pixels on the same axis give (256000 + 512) >> 10 = 250 units.
int32_t UnscaleAxis(int32_t v, const AxisScale& a, int e) {
  int64_t mag = v < 0 ? -int64_t(v) : int64_t(v);
  int sh = a.k.shift + e;
  int64_t q = (mag * a.k.frac + (int64_t{1} << (sh - 1))) >> sh;
  return v < 0 ? -int32_t(q) : int32_t(q);
}

}  // namespace

FontContext ParseFontContext(const uint8_t c[48]) {
  FontContext f;
  f.typeface = Get32(c + 0);
  f.point = Get16(c + 4);
  f.set = Get16(c + 6);
  f.slant_sin = Get32(c + 8);
  f.slant_cos = Get32(c + 12);
  f.rot_cos = Get32(c + 16);
  f.rot_sin = Get32(c + 20);
  f.xres = Get32(c + 24);
  f.yres = Get32(c + 28);
  f.xspot = Get32(c + 32);
  f.yspot = Get32(c + 36);
  f.xbold = Get16(c + 40);
  f.ybold = Get16(c + 42);
  f.symset = Get16(c + 44);
  f.options = Get16(c + 46);
  return f;
}

uint16_t if_init_glob(const FaceData& face) {
  // The length test makes sure that the horizontal divisor word lies inside the metrics segment.
  if (face.Seg(kKeyGlobals) == nullptr || face.Seg(kKeyMetrics) == nullptr ||
      face.Len(kKeyMetrics) < 2 * (kMetHorzDivisor + 1))
    return kErrFaceData;
  Scaling& s = g_scale;
  int16_t em = int16_t(face.Word(kKeyMetrics, kMetEm));
  int16_t ydiv = int16_t(face.Word(kKeyMetrics, kMetVertDivisor));
  int16_t xdiv = int16_t(face.Word(kKeyMetrics, kMetHorzDivisor));
  if (em <= 0 || ydiv <= 0 || xdiv <= 0) return kErrFaceData;
  int16_t yoff = int16_t(face.Word(kKeyMetrics, kMetYClassOffset));
  if (em != s.em || xdiv != s.xdiv || ydiv != s.ydiv || yoff != s.yclass_offset)
    s.valid = false;  // face metrics changed: the matrix must be made again
  s.em = em;
  s.xdiv = xdiv;
  s.ydiv = ydiv;
  s.yclass_offset = yoff;

  // face hint data: reference heights, class index tables, standard widths, trailing values
  FaceHints h;
  uint16_t trailing_dropout = 0;
  const uint8_t* p = face.Seg(kKeyHints);
  uint32_t len = face.Len(kKeyHints);
  if (p != nullptr && len > 0) {
    uint32_t at = 0;
    // Each read below is preceded by this bounds test, so a truncated segment ends in ok = false
    // rather than a read past its end.
    auto have = [&](uint32_t n) { return at + n <= len; };
    bool ok = have(2);
    if (ok) {
      h.nvalues = Get16(p);
      at = 2;
      ok = have(2u * h.nvalues + 1);
    }
    if (ok) {
      h.values = p + at;
      at += 2u * h.nvalues;
      h.nclasses = p[at++];
      ok = have(2u * h.nclasses);
    }
    if (ok) {
      h.upper = p + at;
      // The two class tables lie back to back, one byte per class in each.
      h.lower = p + at + h.nclasses;
      at += 2u * h.nclasses;
      for (int d = 0; d < 2 && ok; ++d) {
        ok = have(2);
        if (!ok) break;
        int c = Get16(p + at);
        at += 2;
        // Two bytes of width and one flag byte for each standard width.
        ok = have(3u * c);
        if (!ok) break;
        h.std_w[d] = p + at;
        h.nstd[d] = c;
        at += 3u * c;
        // Skips a pad byte to return to an even offset: a table ending at 21 is followed by data
        // at 22.
        at += at & 1;
      }
    }
    // This last word is optional; its absence does not count as damage.
    if (ok && have(2)) trailing_dropout = Get16(p + at);
    if (ok) {
      h.yclass_on = true;
    } else {
      h = FaceHints{};  // damaged hint data: the face is drawn unhinted
    }
  }
  s.hints = h;
  // Zero means not given: the face's own word comes first, then the one trailing the hints, then
  // the default.
  uint16_t thr = uint16_t(face.Word(kKeyDropout, 0));
  if (thr == 0) thr = trailing_dropout;
  if (thr == 0) thr = kDefaultDropout;
  s.dropout_threshold = thr;
  return 0;
}

uint16_t comp_pix(const FontContext& c) {
  Scaling& s = g_scale;
  if (s.valid && SameContext(c, s.ctx)) return 0;
  // Cleared before any work, so an error return part way through cannot leave half-made results
  // that a later call would reuse.
  s.valid = false;
  // Reset so that the checks below report only errors from this set-up.
  fpmath_error = 0;
  fpnum em = fplongexp(s.em, 0);
  if (((c.options >> kOptEmShift) & 3) == 1) em = fpadd(em, em);
  fpnum xres = fplongexp(c.xres, 0), yres = fplongexp(c.yres, 0);
  if (!(c.options & kOptResolutionDpi)) {
    // Metres to inches: 7874 dots per metre times 0.0254 is about 200 dpi.
    fpnum metre = fpdiv(fplongexp(254, 0), fplongexp(10000, 0));
    xres = fpmul(xres, metre);
    yres = fpmul(yres, metre);
  }
  fpnum px = fpdiv(xres, fplongexp(s.xdiv, 0));
  fpnum py = fpdiv(yres, fplongexp(s.ydiv, 0));
  fpnum one = fplongexp(1, 0);
  if (c.slant_cos == 0) return kErrSlant;
  fpnum tan_s = fpdiv(Fixed(c.slant_sin), Fixed(c.slant_cos));
  // A slant steeper than 45 degrees is refused.
  if (fplt(one, fpabs(tan_s))) return kErrSlant;
  fpnum cr = Fixed(c.rot_cos), sr = Fixed(c.rot_sin);
  fpnum ss = fpdiv(fplongexp(c.set, 0), em);
  fpnum ps = fpdiv(fplongexp(c.point, 0), em);
  fpnum m00 = fpmul(fpmul(ss, cr), px);
  fpnum m01 = fpmul(fpmul(ss, sr), py);
  fpnum m10 = fpmul(fpmul(ps, fpsub(fpmul(tan_s, cr), sr)), px);
  fpnum m11 = fpmul(fpmul(ps, fpadd(fpmul(tan_s, sr), cr)), py);
  if (fpmath_error) return fpmath_error;
  fpnum det = fpsub(fpmul(m00, m11), fpmul(m01, m10));
  // A set size of 0, for example, zeroes m00 and m01 and so the determinant.
  if (fpzero(det)) return kErrSingular;
  if (fpmath_error) return fpmath_error;
  bool mirror = det.m < 0;

  // Classes 1 to 4 are quarter turns, negative ones are mirrored, and 0 is everything else.
  // cg_scale and inv_des2bm switch on these numbers, so the three must agree.
  int orient = 0;
  if (fpzero(m01) && fpzero(m10)) {
    if (m00.m > 0 && m11.m > 0) orient = 1;
    else if (m00.m < 0 && m11.m < 0) orient = 3;
    else orient = m00.m < 0 ? -1 : -3;
  } else if (fpzero(m00) && fpzero(m11)) {
    if (m10.m < 0 && m01.m > 0) orient = 2;
    else if (m10.m > 0 && m01.m < 0) orient = 4;
    else orient = m10.m < 0 ? -2 : -4;
  }

  // Largest pixel step one design unit can cause on each device axis. For a quarter turn one term
  // is zero, so the sum is the exact scale that cg_scale needs.
  fpnum sx = fpadd(fpabs(m00), fpabs(m10));
  fpnum sy = fpadd(fpabs(m01), fpabs(m11));
  if (fplt(one, sx) || fplt(one, sy)) return kErrTooLarge;
  int32_t ax = fp2long(fpmul(fplongexp(kDesignMax, 0), sx));
  int32_t ay = fp2long(fpmul(fplongexp(kDesignMax, 0), sy));
  int n = Bits(uint32_t(ax > ay ? ax : ay));
  // Spends half of the spare bits below 14 on sub-pixels: at 0.01 pixel per unit the largest
  // coordinate is about 163, 8 bits, so e is 3.
  int e = n >= 14 ? 0 : (14 - n) / 2;
  uint16_t r = AxisSetUp(sx, e, c.xspot, &s.ax);
  if (r == 0) r = AxisSetUp(sy, e, c.yspot, &s.ay);
  if (r != 0) return r;
  if (fpmath_error) return fpmath_error;
  // Raising the exponent by e multiplies by 2^e; zero is left as it is.
  auto up = [e](fpnum v) {
    if (!fpzero(v)) v.e = int16_t(v.e + e);
    return v;
  };
  s.m00 = up(m00);
  s.m01 = up(m01);
  s.m10 = up(m10);
  s.m11 = up(m11);
  s.orient = orient;
  s.mirror = mirror;
  s.e = e;

  int level = (c.options >> kOptLevelShift) & 3;
  if (level == 0) {
    int smaller = s.ax.pixel < s.ay.pixel ? s.ax.pixel : s.ay.pixel;
    // A forced level from the options skips this; otherwise the finer axis decides, so 100 units
    // per pixel gives level 2.
    level = smaller <= kLevel3Max ? 3 : smaller > kLevel1Min ? 1 : 2;
  }
  s.level = level;
  s.bold = c.xbold != 0 || c.ybold != 0;
  int32_t emu = s.em;
  // Taken from the undoubled em: 350 with an em of 8819 gives 308 units.
  s.xbold_du = int16_t(int32_t(c.xbold) * emu / kBoldUnitsPerEm);
  s.ybold_du = int16_t(int32_t(c.ybold) * emu / kBoldUnitsPerEm);
  s.dropout = s.bold || s.ax.pixel > s.dropout_threshold || s.ay.pixel > s.dropout_threshold;
  // Needs the y axis scale, so it has to follow AxisSetUp.
  s.yclass_aligned = int16_t(pixel_align(s.yclass_offset, s.ay, 0));
  s.ctx = c;
  s.valid = true;
  ++s.generation;
  return 0;
}

void cg_scale(int32_t x, int32_t y, int32_t* dx, int32_t* dy) {
  int32_t u, v;
  switch (g_scale.orient) {
    case 2: u = -y; v = x; break;
    case 3: u = -x; v = -y; break;
    case 4: u = y; v = -x; break;
    case -1: u = -x; v = y; break;
    case -2: u = -y; v = -x; break;
    case -3: u = x; v = -y; break;
    case -4: u = y; v = x; break;
    default: u = x; v = y; break;
  }
  *dx = ScaleAxis(u, g_scale.ax);
  *dy = ScaleAxis(v, g_scale.ay);
}

void des2bm(int32_t x, int32_t y, int32_t* dx, int32_t* dy) {
  const Scaling& s = g_scale;
  // Quarter turns and mirrors need only a swap, signs and integer scaling; slanted or freely
  // rotated text goes through the matrix, with coordinates narrowed to 16 bits.
  if (s.orient != 0) {
    cg_scale(x, y, dx, dy);
    return;
  }
  *dx = int32_t(ifpmul(int16_t(x), s.m00)) + ifpmul(int16_t(y), s.m10);
  *dy = int32_t(ifpmul(int16_t(x), s.m01)) + ifpmul(int16_t(y), s.m11);
}

void inv_des2bm(int32_t dx, int32_t dy, int32_t* x, int32_t* y) {
  const Scaling& s = g_scale;
  int32_t u = UnscaleAxis(dx, s.ax, s.e), v = UnscaleAxis(dy, s.ay, s.e);
  // Undoes the swaps of cg_scale: class 2 maps (x, y) to (-y, x), so x comes back from v and y
  // from -u.
  switch (s.orient) {
    case 2: *x = v; *y = -u; break;
    case 3: *x = -u; *y = -v; break;
    case 4: *x = -v; *y = u; break;
    case -1: *x = -u; *y = v; break;
    case -2: *x = -v; *y = -u; break;
    case -3: *x = u; *y = -v; break;
    case -4: *x = v; *y = u; break;
    default: *x = u; *y = v; break;
  }
}

int32_t pixel_align(int32_t distance, const AxisScale& a, int mode) {
  if (a.k.frac <= 0) return distance;
  int64_t mag = distance < 0 ? -int64_t(distance) : int64_t(distance);
  int64_t round;
  // At 25600 / 2^8, 250 units are 2.5 pixels: mode 0 gives 300, mode 1 gives 200, mode 2 gives 300
  // and mode 3 gives 200.
  switch (mode) {
    case 1: round = 0; break;
    case 2: round = a.k.frac - 1; break;
    case 3: round = a.half - 1; break;
    default: round = a.half; break;
  }
  int64_t pixels = ((mag << a.k.shift) + round) / a.k.frac;
  int64_t back = (pixels * a.k.frac + (a.k.shift > 0 ? int64_t{1} << (a.k.shift - 1) : 0)) >>
                 a.k.shift;
  return distance < 0 ? -int32_t(back) : int32_t(back);
}

}  // namespace cgif
