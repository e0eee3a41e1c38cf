// Fuzz target: a character built from the input (a few loops of points, their flags and
// corrections, then a hint block) made at a size, slant and weight the input chooses. The
// stages must never read or write out of bounds, whatever the outline and hint data say.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "overlays/laser/cgif/makechar.h"
#include "overlays/laser/cgif/mem.h"

namespace {

using namespace cgif;

// Filled by the entry point and handed out by Read. Its hint pointer borrows the fuzzer's input,
// so the contents serve a single run.
CharDef def;
std::vector<uint8_t> metrics(2 * 29, 0), globals(2 * 30, 0);

// Every code maps to the same single part, so the assembly of compounds is not reached from here.
uint16_t Lookup(uint16_t, CharParts* parts, mhandle*) {
  *parts = CharParts{};
  parts->count = 1;
  parts->escapement = 4000;
  parts->part[0].char_num = 1;
  return 0;
}
// Segments are indexed by key number less kKeyFirst; those not set here stay as FaceData{} leaves
// them.
void Face(FaceData* f) {
  *f = FaceData{};
  f->seg[kKeyGlobals - kKeyFirst] = globals.data();
  f->len[kKeyGlobals - kKeyFirst] = uint16_t(globals.size());
  f->seg[kKeyMetrics - kKeyFirst] = metrics.data();
  f->len[kKeyMetrics - kKeyFirst] = uint16_t(metrics.size());
}
uint16_t Read(const CharPart&, CharDef* cd, FaceData* f) {
  *cd = def;
  Face(f);
  return 0;
}
uint16_t FaceOnly(uint16_t, FaceData* f) {
  Face(f);
  return 0;
}

// Stores the low n bytes of v, lowest first: 0x1234 with n = 2 becomes 34 12.
void Put(uint8_t* c, int at, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) c[at + i] = uint8_t(v >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static std::vector<uint8_t> pool(65000);
  MEMinit();
  uint16_t slot;
  MEMfund(kCharPool, pool.data(), uint32_t(pool.size()), &slot);
  Put(metrics.data(), 2 * 23, 8819, 2);
  Put(metrics.data(), 2 * 27, 576, 2);
  Put(metrics.data(), 2 * 28, 576, 2);

  size_t at = 0;
  uint8_t size_sel = data[at++], style = data[at++], nloops = data[at++] % 5;
  def = CharDef{};
  def.char_num = 1;
  def.has_outline = true;
  def.contour_flags = uint16_t((kContourFormat << 1) | ((style & 0x40) ? kCfAlignOrigin : 0));
  // At most 4 loops of 39 points each, 156 points in all, however long the input is.
  for (int l = 0; l < nloops && at < size; ++l) {
    int count = data[at++] % 40;
    ChrLoop& lp = def.loop[def.nloops++];
    lp.first = def.npoints;
    lp.first_corr = def.ncorr;
    // Only the second loop can run the other way, as the inside edge of a ring would.
    lp.direction = uint8_t(l == 1 && (style & 0x20));
    for (int i = 0; i < count && at + 5 <= size; ++i) {
      def.x[def.npoints] = uint16_t((data[at] | data[at + 1] << 8) & kCoordMask);
      def.y[def.npoints] = uint16_t((data[at + 2] | data[at + 3] << 8) & kCoordMask);
      uint8_t flags = data[at + 4] & 0x0F;
      at += 5;
      def.flags[def.npoints++] = flags;
      ++lp.count;
      // A curve point takes 7 bytes instead of 5. If the input ends before its correction, the
      // point stays without one, so the stages also meet loops with fewer corrections than curve
      // points.
      if (!(flags & kPtLine) && at + 2 <= size) {
        def.corr_x[def.ncorr] = int8_t(data[at]);
        def.corr_y[def.ncorr] = int8_t(data[at + 1]);
        at += 2;
        ++def.ncorr;
        ++lp.ncorr;
      }
    }
  }
  // What the points left over becomes the hint block, unparsed; the test on at means its length is
  // at least 1.
  if (at < size && (style & 0x80)) {
    def.hint = data + at;
    def.hint_len = uint16_t(size - at > 4096 ? 4096 : size - at);
  }

  uint8_t ctx[48] = {};
  Put(ctx, 0, 93950, 4);
  int points = 8 + size_sel * 2;  // 1 to 64 points
  // Sizes are in eighths of a point: a size_sel of 36 gives 80, which is 10 points.
  Put(ctx, 4, uint32_t(points), 2);
  Put(ctx, 6, uint32_t(points), 2);
  // Sine and cosine are scaled by 65536, so this pair is a slant of 15 degrees.
  Put(ctx, 8, (style & 1) ? 16961 : 0, 4);
  Put(ctx, 12, (style & 1) ? 63302 : 65536, 4);
  // Swapping cosine and sine between 0 and 1 gives a quarter turn.
  Put(ctx, 16, (style & 2) ? 0 : 65536, 4);
  Put(ctx, 20, (style & 2) ? 65536 : 0, 4);
  Put(ctx, 24, 7874, 4);
  Put(ctx, 28, 7874, 4);
  Put(ctx, 32, 32768, 4);
  Put(ctx, 36, 32768, 4);
  Put(ctx, 40, (style & 4) ? 350 : 0, 2);
  Put(ctx, 42, (style & 4) ? 300 : 0, 2);
  // The two bits also choose the width value and the row alignment below: with both set, level 3
  // goes with width 5000 and alignment 2.
  Put(ctx, 46, uint32_t((style & 0x18) << 11), 2);  // curve level 0-3 in bits 14-15

  static const CharSource src = {Lookup, Read, FaceOnly};
  // Every input uses the same part key, so an outline kept from the previous run could otherwise
  // stand in for the new definition.
  makechar_forget();
  mhandle h = 0;
  // The record belongs to the caller only on success; a failed call leaves h at 0 and nothing to
  // free.
  if (makechar(src, ctx, 'A', (style & 8) ? 5000 : 0, 1 + (style >> 4 & 1), &h) == 0)
    CHARfree(h);
  return 0;
}
