/*
 * Makes one character's bitmap record by finding its parts, setting the scaling, rasterising each
 * part and uniting them when there are several. makechar drives the stages in that order, and a
 * non-zero code from any stage ends the work and leaves the output handle 0. The stages
 * communicate through g_scale and g_outline, so face set-up must come before character set-up, and
 * fitting before transformation. The outline of the last part is kept between calls and used again
 * while part and scaling stay the same. Because of this shared state, only one character can be in
 * the making at a time.
 */
#include "overlays/laser/cgif/makechar.h"

#include <algorithm>
#include <cstring>

#include "overlays/laser/cgif/cache.h"
#include "overlays/laser/cgif/outline.h"
#include "overlays/laser/cgif/raster.h"
#include "overlays/laser/cgif/scale.h"

namespace cgif {
namespace {

CharDef chardef;  // one decoded part; large, so kept out of the stack
// Together these three say what g_outline holds: the part it was made from and the scaling
// generation it was made under. They mean nothing while last_valid is false.
CharPart last_part;
uint32_t last_generation = 0;
bool last_valid = false;

// A rasterised part placed relative to the character origin (device sub-pixels).
struct Placed {
  // The handle is owned by whoever holds the Placed until it is freed or passed on.
  PartBitmap bm;
  int64_t left = 0, top = 0;  // bitmap's left and top edges minus the origin
};

// With b = 16, 24 gives 2 and -24 gives -2, while 23 gives 1. Plain division would cut towards
// zero and shift positions left of or below the origin differently from the others.
int64_t RoundDiv(int64_t a, int64_t b) {  // b > 0, halves away from zero
  return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b);
}

// comp_pix runs only once if_init_glob has accepted the face, since the scaling is worked out for
// that face.
uint16_t SetUpFace(const FaceData& face, const FontContext& ctx) {
  uint16_t r = if_init_glob(face);
  return r ? r : comp_pix(ctx);
}

// Produces one part's bitmap and its place. An error return owns no record, because nothing after
// a successful raster_part can fail.
uint16_t MakePart(const CharSource& src, const CharPart& part, const FontContext& ctx,
                  uint16_t alignment, Placed* out) {
  if (!(last_valid && part == last_part && last_generation == g_scale.generation)) {
    // Cleared before the work starts, as the steps below overwrite the shared outline; a failure
    // halfway must not leave the old key matching a half-built one.
    last_valid = false;
    FaceData face;
    uint16_t r = src.read(part, &chardef, &face);
    if (r == 0) r = SetUpFace(face, ctx);
    if (r == 0 && !chardef.has_outline) r = kErrNoBitmap;
    if (r == 0) r = if_init_char(chardef);
    if (r == 0) r = Kavor_char();
    if (r) return r;
    manipulate();
    last_part = part;
    // Taken after SetUpFace, which may have moved the generation on for this part's face.
    last_generation = g_scale.generation;
    last_valid = true;
  }
  const Outline& o = g_outline;
  if (o.npoints == 0) return kErrNoBitmap;
  uint16_t r = raster_part(o, alignment, &out->bm);
  if (r) return r;
  int64_t S = int64_t{1} << g_scale.e, half = S >> 1;
  out->left = 0 - int64_t(o.origin_x);
  // In sub-pixels, with y upwards: for e = 4, 13 rows and origin_y 0 this is 12 * 16 + 8 = 200.
  out->top = int64_t(out->bm.rows - 1) * S + half - o.origin_y;
  if (part.xoff != 0 || part.yoff != 0) {
    int32_t dx, dy;
    // The offset is aligned along the design axes first and turned into device space afterwards,
    // so it follows the same rotation as the outline.
    des2bm(pixel_align(part.xoff, g_scale.ax, 0), pixel_align(part.yoff, g_scale.ay, 0), &dx,
           &dy);
    out->left += dx;
    out->top += dy;
  }
  return 0;
}

// ORs the ink in, so overlapping parts stay inked and clear source bits erase nothing; the target
// must start blank. Bits run from the high end: column 10 is mask 0x20 of byte 1.
void merge_part(mhandle whole, uint32_t whole_rb, const PartBitmap& p, int col, int row) {
  uint8_t* dst = MEMptr(whole) + chr::kBits;
  const uint8_t* src = MEMptr(p.rec) + chr::kBits;
  for (int y = 0; y < p.rows; ++y) {
    for (int x = 0; x < p.width; ++x) {
      if (!(src[size_t(y) * p.row_bytes + (x >> 3)] & (0x80 >> (x & 7)))) continue;
      int c = col + x;
      dst[size_t(row + y) * whole_rb + (c >> 3)] |= uint8_t(0x80 >> (c & 7));
    }
  }
}

// Unites the parts in one record; the first part fixes the pixel grid.
uint16_t merge(Placed* parts, int n, uint16_t alignment, mhandle* whole, Placed* geom) {
  int64_t S = int64_t{1} << g_scale.e;
  int64_t px[kMaxParts], py[kMaxParts];
  int64_t left = 0, right = 0, top = 0, bottom = 0;
  for (int j = 0; j < n; ++j) {
    px[j] = RoundDiv(parts[j].left - parts[0].left, S);
    py[j] = RoundDiv(parts[j].top - parts[0].top, S);
    // Rows count upwards here, so the bottom is exclusive. A 10 x 10 base at (0, 0) and a 3 x 3
    // accent at (-6, 6) span columns -6 to 10 and rows 6 to -10: a 16 x 16 record with the base at
    // column 6, row 6.
    int64_t r = px[j] + parts[j].bm.width, b = py[j] - parts[j].bm.rows;
    if (j == 0 || px[j] < left) left = px[j];
    if (j == 0 || r > right) right = r;
    if (j == 0 || py[j] > top) top = py[j];
    if (j == 0 || b < bottom) bottom = b;
  }
  uint32_t width = uint32_t(right - left), rows = uint32_t(top - bottom);
  uint32_t rb = RowBytes(width, alignment);
  uint16_t err = AllocRecord(rb, rows, kErrMergeRoom, whole);
  // Gives lack of room during assembly its own code, distinct from the same lack while a single
  // part is made.
  if (err == kErrNoCacheRoom) err = kErrMergeRoom;
  if (err) return err;
  for (int j = 0; j < n; ++j) merge_part(*whole, rb, parts[j].bm, int(px[j] - left), int(top - py[j]));
  MEMset16(*whole, chr::kInkW, uint16_t(width));
  MEMset16(*whole, chr::kInkH, uint16_t(rows));
  geom->bm.rec = *whole;
  geom->bm.width = uint16_t(width);
  geom->bm.rows = uint16_t(rows);
  geom->bm.row_bytes = uint16_t(rb);
  geom->left = parts[0].left + left * S;
  geom->top = parts[0].top + top * S;
  return 0;
}

void metrics(const Placed& whole, const CharParts& parts, uint16_t width_value) {
  const Scaling& s = g_scale;
  int64_t S = int64_t{1} << s.e;
  int64_t left = whole.left, top = whole.top;
  uint16_t esc = parts.escapement;
  if (width_value > 0) {
    // centre the ink in the given width: the origin moves left by half the difference
    int32_t d = (int32_t(width_value) - int32_t(esc)) / 2, dx, dy;
    des2bm(-d, 0, &dx, &dy);
    left -= dx;
    top -= dy;
    esc = width_value;
  }
  if (g_outline.contour_flags & kCfAlignOrigin) {
    left = RoundDiv(left, S) * S;
    top = RoundDiv(top, S) * S;
  }
  mhandle h = whole.bm.rec;
  // Stored as signed sixteenths of a dot: with S = 64, a left of 200 becomes 50.
  MEMset32(h, chr::kLeft, uint32_t(int32_t(RoundDiv(left * 16, S))));
  MEMset32(h, chr::kTop, uint32_t(int32_t(RoundDiv(top * 16, S))));
  MEMset16(h, chr::kEscapement, esc);
}

// Finds the character and sets up the scaling for the context and the face of its first
// part, with the character's own exceptions (never emboldened, never slanted).
uint16_t map_and_set_scale(const CharSource& src, const uint8_t ctx48[48], uint16_t code,
                           FontContext* ctx, CharParts* parts) {
  *ctx = ParseFontContext(ctx48);
  if (ctx->options & 0x000F) return kErrOptionBits;
  if (ctx->typeface == 0) return kErrNoTypefaceCtx;
  mhandle bucket = 0;
  uint16_t r = src.lookup(code, parts, &bucket);
  if (r) return r;
  if (parts->count == 0 || parts->part[0].char_num == kSpaceChar) return kErrSpace;
  // bitmap() keeps its parts in a fixed array of kMaxParts, so a larger count must stop here.
  if (parts->count > kMaxParts) return kErrNoBitmap;
  // These exceptions must change the context before SetUpFace derives the scaling from it.
  if (parts->width_flags & kWfNoBold) ctx->xbold = ctx->ybold = 0;
  if (parts->width_flags & kWfNoSlant) {
    ctx->slant_sin = 0;
    ctx->slant_cos = 65536;
  }
  FaceData face;
  r = src.face(parts->part[0].lib, &face);
  return r ? r : SetUpFace(face, *ctx);
}

// All parts rasterised and, for a compound, united in one record; nothing is kept on failure.
uint16_t bitmap(const CharSource& src, const CharParts& parts, const FontContext& ctx,
                uint16_t alignment, Placed* whole) {
  Placed placed[kMaxParts];
  int made = 0;
  uint16_t r = 0;
  for (; made < parts.count; ++made) {
    r = MakePart(src, parts.part[made], ctx, alignment, &placed[made]);
    if (r) break;
  }
  mhandle merged = 0;
  if (r == 0) {
    if (made == 1) {
      *whole = placed[0];
      // Clearing the handle keeps the loop below from freeing the record just handed out.
      placed[0].bm.rec = 0;  // the part's record is the character's
    } else {
      r = merge(placed, made, alignment, &merged, whole);
    }
  }
  // made counts only the parts that succeeded, so after a failure exactly their records are
  // released; after a merge the parts are released too, as their ink is now in the united record.
  for (int j = 0; j < made; ++j) CHARfree(placed[j].bm.rec);
  return r;
}

}  // namespace

// Dropping the key is enough: the next MakePart reads the part again and rebuilds the outline.
void makechar_forget() { last_valid = false; }

uint16_t makechar(const CharSource& src, const uint8_t ctx48[48], uint16_t code,
                  uint16_t width_value, uint16_t alignment, mhandle* out) {
  *out = 0;
  FontContext ctx;
  CharParts parts;
  uint16_t r = map_and_set_scale(src, ctx48, code, &ctx, &parts);
  if (r) return r;
  Placed whole;
  r = bitmap(src, parts, ctx, alignment, &whole);
  if (r) return r;
  metrics(whole, parts, width_value);
  *out = whole.bm.rec;
  return 0;
}

}  // namespace cgif
