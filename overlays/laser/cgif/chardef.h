// Character definition record: what the typeface library reader hands the scaling and
// rasterising stages for one part of a character. The reader (ix.h) fills it from a
// library file's character data and face segment; the layout on disk is described in
// docs/typeface-library.md. Everything here is decoded and bounds-checked: the stages
// that consume it never look at file bytes except the raw hint block, which they parse
// within hint_len. Calls nothing.
#pragma once
#include <cstdint>

namespace cgif {

constexpr uint16_t kNoChar = 0;        // character number of "no character"
constexpr uint16_t kSpaceChar = 812;   // the space: no outline, escapement from key 105
constexpr uint16_t kDirEnd = 0xFFFF;   // terminator of directories and tables
constexpr uint16_t kNone16 = 0xFFFF;   // "no block" in the character data header
constexpr uint32_t kMaxCharData = 4096;
constexpr int kMaxParts = 10;          // parts of a compound character
constexpr int kLibraries = 3;          // own library, selected plug-in, plug-in 4
constexpr uint16_t kContourFormat = 2; // the contour format this scaler processes

// 4-bit point flags. Bits 14 and 15 of the stored x word give flag bits 0 and 2, bits 14
// and 15 of the stored y word give flag bits 1 and 3.
constexpr uint8_t kPtLine = 1;   // x bit 14: straight to the next point; clear: a curve starts here
constexpr uint8_t kPtSpare = 2;  // y bit 14: reserved, written 0
constexpr uint8_t kPtXHint = 4;  // x bit 15: x hint point
constexpr uint8_t kPtYHint = 8;  // y bit 15: y hint point
constexpr uint16_t kCoordMask = 0x3FFF;
constexpr uint16_t kCoordMax = 16383;

// Contour flags word.
constexpr uint16_t kCfAlignOrigin = 0x0100;  // bit 8: align the origin to whole pixels
inline uint16_t ContourFormat(uint16_t flags) { return (flags >> 1) & 3; }

// Width-table flag byte (key 104).
constexpr uint8_t kWfNoBold = 0x40;   // never emboldened
constexpr uint8_t kWfNoSlant = 0x80;  // never slanted

// Face segment keys.
constexpr uint16_t kKeyHints = 100;
constexpr uint16_t kKeyWidths = 104;
constexpr uint16_t kKeyGlobals = 105;
constexpr uint16_t kKeyDropout = 106;
constexpr uint16_t kKeyCompounds = 108;
constexpr uint16_t kKeyMetrics = 109;
constexpr uint16_t kKeyClass = 110;
constexpr uint16_t kKeyFirst = 100;
constexpr uint16_t kKeyLast = 111;
constexpr int kKeys = kKeyLast - kKeyFirst + 1;
constexpr uint16_t kSubHeader = 6;  // skipped at the start of keys 101..110

// Words of key 105 (face globals) and key 109 (face metrics), 0-based, after the header.
constexpr int kGlobSpaceEsc = 29;
constexpr int kMetYClassOffset = 16;
constexpr int kMetEm = 23;
constexpr int kMetVertDivisor = 27;  // vertical dpi / this = py
constexpr int kMetHorzDivisor = 28;  // horizontal dpi / this = px

// The face sub-segments of one library, keys 100..111: pointer into pool memory (valid
// until the next pool-1 allocation) and length; {nullptr, 0} when absent.
struct FaceData {
  const uint8_t* seg[kKeys] = {};
  uint16_t len[kKeys] = {};
  const uint8_t* Seg(uint16_t key) const { return seg[key - kKeyFirst]; }
  uint16_t Len(uint16_t key) const { return len[key - kKeyFirst]; }
  // Word w of a sub-segment, 0 when outside it.
  int16_t Word(uint16_t key, int w) const {
    const uint8_t* p = Seg(key);
    if (!p || uint32_t(w) * 2 + 2 > Len(key)) return 0;
    return int16_t(p[2 * w] | (p[2 * w + 1] << 8));
  }
};

// One part of a character as the lookup gives it.
struct CharPart {
  uint16_t char_num = 0;
  uint16_t lib = 0;      // 0, 1 or 2: which of the typeface's three libraries
  uint16_t dir_pos = 0;  // position in that library's character directory
  int16_t xoff = 0;      // design units, part origin relative to the character's origin
  int16_t yoff = 0;
  bool operator==(const CharPart&) const = default;
};

struct CharParts {
  uint16_t count = 0;        // 0 for the space
  bool compound = false;
  uint16_t escapement = 0;   // design units
  uint8_t width_flags = 0;   // key-104 flags (a compound takes its first part's)
  CharPart part[kMaxParts];
};

// Limits of a decoded character; character data of 4,096 bytes cannot hold more.
constexpr int kMaxLoops = 512;
constexpr int kMaxPoints = 1024;

struct ChrLoop {
  uint16_t first = 0;       // index of the first point in CharDef::x/y/flags
  uint16_t count = 0;       // points
  uint16_t first_corr = 0;  // index of the first correction pair in CharDef::corr_x/corr_y
  uint16_t ncorr = 0;       // correction pairs = points of the loop without kPtLine
  uint8_t direction = 0;    // 1: the loop's winding sense is reversed
};

// Metrics block: design units.
enum : int { kMxXmin, kMxYmin, kMxXmax, kMxYmax, kMxOriginX, kMxOriginY, kMxEscX, kMxEscY };

struct CharDef {
  uint16_t char_num = 0;
  int16_t metrics[8] = {};
  bool has_outline = false;   // false: the contour offset is FFFFh (no bitmap: 701)
  uint16_t contour_flags = 0;
  uint16_t nloops = 0;
  uint16_t npoints = 0;
  uint16_t ncorr = 0;
  ChrLoop loop[kMaxLoops];
  uint16_t x[kMaxPoints];       // 14-bit coordinates, flags removed
  uint16_t y[kMaxPoints];
  uint8_t flags[kMaxPoints];    // kPt* bits
  // The k-th curve point of a loop (no kPtLine) takes the loop's k-th pair: the curve from
  // point i to the next point (the first after the last) passes through
  // ((x[i] + x[next]) >> 1) + corr_x, ((y[i] + y[next]) >> 1) + corr_y.
  int8_t corr_x[kMaxPoints];
  int8_t corr_y[kMaxPoints];
  const uint8_t* hint = nullptr;  // raw hint block inside the data buffer, nullptr when none
  uint16_t hint_len = 0;          // bytes from the hint block to the end of the data
};

}  // namespace cgif
