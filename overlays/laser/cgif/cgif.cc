// CGIF interface.
#include "overlays/laser/cgif/cgif.h"

#include <cstring>

#include "overlays/laser/cgif/cache.h"
#include "overlays/laser/cgif/makechar.h"
#include "overlays/laser/cgif/mem.h"

namespace cgif {

// The kStateNoIndex and kStateNoCache bits tell what is missing: each is cleared once its part has
// been entered and set again when it is left.
uint16_t CGIFinitstate = kStateLoaded | kStateNoIndex | kStateNoCache;

namespace {

constexpr uint16_t kMaxRowAlignment = 4;

struct Interface {
  uint16_t row_alignment = 1;
  uint8_t* cc_buf = nullptr;
  uint16_t cc_size = 0;
  uint8_t ctx[kFontContextSize] = {};  // the current font context
  int32_t made_typeface = 0;           // typeface of the last character made
};
Interface cg;

const CharSource kSource = {IXsetup_chr_def, DArd_char, IXface_data};

// The state bit changes only on success, so ExitIndex won't undo an entry that failed.
uint16_t EnterIndex() {
  uint16_t r = IXinit();
  if (r == 0) CGIFinitstate &= uint16_t(~kStateNoIndex);
  return r;
}
// Does nothing when the index isn't entered. makechar's part records go too, since they point into
// the index being closed.
void ExitIndex() {
  if (CGIFinitstate & kStateNoIndex) return;
  IXexit();
  makechar_forget();
  CGIFinitstate |= kStateNoIndex;
}
uint16_t EnterCache() {
  uint16_t r = CACinit();
  if (r == 0) CGIFinitstate &= uint16_t(~kStateNoCache);
  return r;
}
void ExitCache() {
  if (CGIFinitstate & kStateNoCache) return;
  CACexit();
  CGIFinitstate |= kStateNoCache;
}

// The current context's typeface as the reader's current one.
uint16_t CurrentTypeface() {
  uint16_t r = IXget_fnt_index(cg.ctx);
  // Forgetting happens only when the typeface really changes, so characters made in a row from one
  // typeface can share part records.
  if (r == 0 && IXcurrent_typeface() != cg.made_typeface) {
    makechar_forget();  // part records name directory positions of another typeface
    cg.made_typeface = IXcurrent_typeface();
  }
  return r;
}

constexpr CgifError kErrors[] = {
    {1, "row alignment above 4"},
    {3, "font index file cannot be opened"},
    {4, "font index file cannot be read or kept in memory"},
    {5, "the font index lacks the plug-in typefaces"},
    {6, "symbol set file cannot be opened"},
    {7, "symbol set file cannot be read"},
    {21, "pool number other than 0 or 1"},
    {32, "cache already entered, or its list heads do not fit in pool 0"},
    {33, "index already entered"},
    {53, "no typeface in the context, or no room for the font's cache entry"},
    {54, "symbol set not found"},
    {63, "no room in the cache pool for the character's bitmap"},
    {64, "code not in the symbol set"},
    {65, "typeface not in the font index"},
    {66, "library file cannot be opened"},
    {67, "character directory of the library cannot be read"},
    {68, "face segment of the library cannot be read"},
    {69, "character in none of the three libraries of the typeface, or no compound table"},
    {70, "character data cannot be read"},
    {71, "width buffer too small"},
    {91, "segment key outside the table"},
    {92, "no room for the open-file list head"},
    {600, "character bitmap of 65,498 bytes or more"},
    {602, "no room for the 4,096-byte index work buffer"},
    {603, "more than one pixel per design unit (character too large)"},
    {604, "scale factor outside the representable range"},
    {605, "face data of the library cannot be set up"},
    {606, "slant tangent outside -1..1"},
    {607, "the character has no outline (the space character)"},
    {608, "singular transformation (zero determinant)"},
    {610, "too many x hint points"},
    {611, "y hint points beyond the limits"},
    {612, "x hint points beyond the limits"},
    {701, "no bitmap for the character"},
    {702, "character data refers to the second index and cannot be found there"},
    {703, "character data larger than 4,096 bytes"},
    {800, "all eight block slots are in use"},
    {801, "block number not one of the funded blocks 1 to 8"},
    {802, "block not wholly free"},
    {803, "too many open files and none can be closed"},
    {804, "no room for an open-file bucket"},
    {805, "compound character with more than 10 parts"},
    {806, "part of a compound character not in the directory"},
    {807, "block not found in its pool's free list"},
    {903, "no room for the whole bitmap of a compound character"},
    {904, "more than 47 duplicate points in a character"},
    {950, "option bits 0-3 of the font context not 0"},
    {9000, "arithmetic: conversion does not fit"},
    {9001, "arithmetic: addition overflow"},
    {9003, "arithmetic: multiplication overflow"},
    {9005, "arithmetic: division by zero"},
    {9006, "arithmetic: division overflow"},
};

}  // namespace

// Returns the first match and never null. Code 0 isn't in the table and so gives the unknown text.
const char* CGIFerror_text(uint16_t code) {
  for (const CgifError& e : kErrors)
    if (e.code == code) return e.meaning;
  return "unknown error code";
}

// Brings everything back to the state before entering. The cache has to be left before MEMinit,
// because CACexit walks lists that live in the pool memory. Row alignment returns to 1 and the
// font context to zeros.
uint16_t CGIFinit() {
  if (!(CGIFinitstate & kStateNoCache)) CACexit();
  IXreset();
  MEMinit();
  cg = Interface{};
  CGIFinitstate = kStateLoaded | kStateNoIndex | kStateNoCache;
  return 0;
}

// Alignment is checked before anything is stored, so a refused configuration leaves the earlier
// one in place.
uint16_t CGIFconfig(const CgifConfig* cfg) {
  // Alignment 0 would divide by zero in the row length.
  if (cfg->row_alignment > kMaxRowAlignment || cfg->row_alignment == 0) return kErrRowAlignment;
  cg.row_alignment = cfg->row_alignment;
  cg.cc_buf = cfg->cc_buf;
  cg.cc_size = cfg->cc_size;
  CACset_max_char_size(cfg->max_char_size);
  IXconfig(cfg->max_open_files, cfg->bulletPath, cfg->typePath);
  return 0;
}

uint16_t CGIFfund(uint16_t pool, uint8_t* block, uint32_t size, uint16_t* slot) {
  return MEMfund(pool, block, size, slot);
}

// Empties a block so that it can be withdrawn, then restarts what had to be shut down. The cache
// can clear a single block and is entered again only if it lost a list head; the index is always
// closed completely. Re-entry is tried even if the withdrawal failed, and the withdrawal's error
// is the one reported first.
uint16_t CGIFdefund(uint16_t slot) {
  int pool = MEMslot_pool(slot);
  if (pool < 0) return kErrBadSlot;
  bool cache_again = false, index_again = false;
  if (pool == kCharPool) {
    if (!(CGIFinitstate & kStateNoCache)) {
      cache_again = CACdefund(slot);
      // CACdefund has already left the cache, so only the state bit needs to follow.
      if (cache_again) CGIFinitstate |= kStateNoCache;
    }
  } else {
    // Noted before ExitIndex, which sets the very bit tested here.
    index_again = !(CGIFinitstate & kStateNoIndex);
    ExitIndex();
  }
  uint16_t r = MEMwithdraw(slot);
  uint16_t again = 0;
  if (index_again) again = EnterIndex();
  if (cache_again) again = EnterCache();
  return r ? r : again;
}

uint16_t CGIFmove_block(uint16_t slot, uint8_t* block) { return MEMmove_block(slot, block); }

// Enters both parts or neither: if the cache fails, the index is closed again.
uint16_t CGIFenter() {
  uint16_t r = EnterIndex();
  if (r) return r;
  r = EnterCache();
  if (r) ExitIndex();
  return r;
}

// Can be called in any state, since each part is skipped when it isn't entered.
uint16_t CGIFexit() {
  if (CGIFinitstate != 0) {
    ExitCache();
    ExitIndex();
  }
  return 0;
}

// Selects the font in the cache and its symbol set, but leaves the typeface to CurrentTypeface,
// which runs when a character or width is needed. The context is stored only after the cache
// accepted it.
uint16_t CGIFfont(const uint8_t ctx[48]) {
  if (CGIFinitstate & (kStateNoIndex | kStateNoCache)) return kErrNoTypeface;
  uint16_t r = CACfont(ctx);
  if (r) return r;
  std::memcpy(cg.ctx, ctx, kFontContextSize);
  // Bytes 44 and 45 hold the symbol set, low byte first: 0x15, 0x01 gives 0x0115.
  return SYMnew(uint16_t(ctx[44] | (ctx[45] << 8))) ? kErrSymSet : 0;
}

// Hands out a cached record or makes a new one. width_value counts only when the character is
// made; a hit returns the record as it stands. The record belongs to the cache, and a later call
// may free it, as an oversized one is freed when the next arrives.
uint16_t CGIFchar(uint16_t code, uint8_t** record, uint16_t width_value) {
  *record = nullptr;
  if (CGIFinitstate & (kStateNoIndex | kStateNoCache)) return kErrNoTypeface;
  if (uint8_t* cached = CACaccess(code)) {
    *record = cached;
    return 0;
  }
  // A hit never gets this far, so the index reader has to be set to this context's typeface only
  // on a miss.
  uint16_t r = CurrentTypeface();
  if (r) return r;
  mhandle h = 0;
  r = makechar(kSource, cg.ctx, code, width_value, cg.row_alignment, &h);
  if (r) return r;
  r = CACinsert(h, code);
  if (r) {
    // CACinsert fails only before it links the record, so the record still belongs to this
    // function.
    CHARfree(h);
    return r;
  }
  *record = MEMptr(h);
  return 0;
}

// buf_size is in bytes, two for each code: 256 widths need 512. Only the index has to be entered,
// as widths don't pass through the cache.
uint16_t CGIFwidth(uint16_t first, uint16_t count, uint16_t buf_size, uint16_t* buf) {
  // Computed in 32 bits because 16 would wrap: a count of 40000 needs 80000 bytes, more than
  // buf_size can express, and is refused.
  if (uint32_t(buf_size) < uint32_t(count) * 2) return kErrWidthBuffer;
  if (CGIFinitstate & kStateNoIndex) return kErrNoTypeface;
  uint16_t r = CurrentTypeface();
  if (r) return r;
  for (uint32_t i = 0; i < count; ++i) buf[i] = chwidth(uint16_t(first + i));
  return 0;
}

// Reports the segment's full length even when less is copied. With 100 bytes of data and a 64-byte
// buffer, 64 are copied and size is 100; a null buf just asks for the length.
uint16_t CGIFsegments(int32_t, uint16_t key, uint16_t* size, uint8_t* buf, uint16_t buf_size) {
  if (CGIFinitstate & kStateNoIndex) return kErrNoTypeface;
  uint16_t r = CurrentTypeface();
  if (r) return r;
  const uint8_t* data = nullptr;
  uint16_t len = 0;
  r = IXsegment(key, &data, &len);
  if (r) return r;
  *size = len;
  if (buf && len) std::memcpy(buf, data, len < buf_size ? len : buf_size);
  return 0;
}

// Needs the cache alone; a context not yet cached gets a new entry that is freed at once.
uint16_t CGIFcache_purge(const uint8_t ctx[48]) {
  if (CGIFinitstate & kStateNoCache) return kErrNoTypeface;
  return CACpurge(ctx);
}

}  // namespace cgif
