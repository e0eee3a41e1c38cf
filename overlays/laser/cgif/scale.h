// Scaling set-up: from a font context and the face data of a library to the transformation
// matrix (software float), the orientation class, the per-axis integer scales, the sub-pixel
// grid, the curve detail level and the drop-out switch; and the per-point transformation
// from design units to device sub-pixels. Calls math only.
#pragma once
#include <cstdint>

#include "overlays/laser/cgif/chardef.h"
#include "overlays/laser/cgif/math.h"

namespace cgif {

constexpr uint16_t kErrTooLarge = 603;
constexpr uint16_t kErrScaleRange = 604;
constexpr uint16_t kErrFaceData = 605;
constexpr uint16_t kErrSlant = 606;
constexpr uint16_t kErrSingular = 608;

constexpr int32_t kDesignMax = 16383;  // 14-bit design coordinates
constexpr uint16_t kDefaultDropout = 210;  // design units per pixel
constexpr int kLevel3Max = 65;   // design units per pixel at or below: curve level 3
constexpr int kLevel1Min = 210;  // above: level 1
constexpr int32_t kBoldUnitsPerEm = 10000;  // emboldening amounts are in 1/10000 em

// Option word of the font context (bytes 46-47). Bits 0-3 must be 0. The curve detail
// level sits in bits 14-15 (0: chosen by size); resolutions already in dots per inch are
// flagged by bit 13, so that the flag and a forced detail level never share a bit.
constexpr int kOptEmShift = 8;       // bits 8-9 = 1: the em is doubled
constexpr int kOptLevelShift = 14;
constexpr uint16_t kOptResolutionDpi = 0x2000;

// The 48-byte font context, field by field.
struct FontContext {
  int32_t typeface = 0;
  uint16_t point = 0, set = 0;  // eighths of a point
  int32_t slant_sin = 0, slant_cos = 65536;  // 16.16
  int32_t rot_cos = 65536, rot_sin = 0;
  int32_t xres = 0, yres = 0;  // dots per metre
  int32_t xspot = 32768, yspot = 32768;
  uint16_t xbold = 0, ybold = 0;
  uint16_t symset = 0;
  uint16_t options = 0;
};
FontContext ParseFontContext(const uint8_t ctx[48]);

struct AxisScale {
  int16_t pixel = 0;   // design units per pixel
  int16_t pixel2 = 0;  // the same doubled
  kavor k;             // design units per pixel as fraction with shift
  int16_t half = 0;    // half the fraction
  int16_t std_window = 0;  // a stem this close to a standard width takes its pixels
  int cgshift = 0;     // integer scale: (|v| << 16) / k.frac >> cgshift = sub-pixels
  uint32_t cground = 0;
};

// Face data the hinting uses (key 100), kept as a view into the face segment.
struct FaceHints {
  const uint8_t* values = nullptr;  // n 16-bit reference heights
  int nvalues = 0;
  const uint8_t* upper = nullptr;  // m bytes
  const uint8_t* lower = nullptr;
  int nclasses = 0;
  const uint8_t* std_w[2] = {};   // per direction c widths, then c flag bytes
  int nstd[2] = {};
  bool yclass_on = false;
};

struct Scaling {
  FontContext ctx;
  bool valid = false;
  uint32_t generation = 0;  // raised whenever the matrix is made again
  int16_t em = 0, xdiv = 0, ydiv = 0, yclass_offset = 0;
  fpnum m00, m01, m10, m11;  // already multiplied by 2^e
  int orient = 0;
  bool mirror = false;  // negative determinant: winding senses flip
  int e = 0;  // 2^e sub-pixels per pixel
  int level = 1;
  bool dropout = false;
  bool bold = false;
  int16_t xbold_du = 0, ybold_du = 0;  // total widening in design units
  AxisScale ax, ay;
  int16_t yclass_aligned = 0;
  uint16_t dropout_threshold = kDefaultDropout;
  FaceHints hints;
};
extern Scaling g_scale;

uint16_t if_init_glob(const FaceData& face);
uint16_t comp_pix(const FontContext& ctx);
// Design to device sub-pixels (no origin offset) and back.
void des2bm(int32_t x, int32_t y, int32_t* dx, int32_t* dy);
void inv_des2bm(int32_t dx, int32_t dy, int32_t* x, int32_t* y);
void cg_scale(int32_t x, int32_t y, int32_t* dx, int32_t* dy);
// A design distance rounded to whole pixels of an axis (mode 0 nearest, 1 down, 2 up,
// 3 nearest with halves down), back in design units, sign kept.
int32_t pixel_align(int32_t distance, const AxisScale& a, int mode);
inline int32_t Pixels(int32_t design, const AxisScale& a) {  // whole pixels, rounded
  int64_t v = (int64_t(design < 0 ? -design : design) << a.k.shift) + a.half;
  int32_t p = int32_t(v / a.k.frac);
  return design < 0 ? -p : p;
}

}  // namespace cgif
