/*
 * Keeps character bitmaps for reuse, grouped by font context, and gives up the least recently used
 * when room is needed. CACfont selects or creates a font entry, CACinsert files a record under it,
 * and CACaccess finds it again by code. Fonts and characters hang on two circular lists whose
 * heads are allocated by CACinit, so that call has to come first. Freeing works in both
 * directions: a font takes its characters along, and the last character of an unselected font
 * takes the font entry.
 */
#include "overlays/laser/cgif/cache.h"

#include <cstring>

namespace cgif {
namespace {

// font entry layout
constexpr uint32_t kFontCount = 8;
// The 8 bytes of list links come first, then the 16-bit count, the 48 context bytes at 10 and the
// handle slots at 58.
constexpr uint32_t kFontCtx = 10;
constexpr uint32_t kFontSlots = 58;

bool entered = false;
mhandle font_list = 0;  // sentinels
mhandle char_list = 0;
mhandle hfontCur = 0;
mhandle oversized = 0;
// The last requested context outlives its font entry, so a lookup or insertion can select it again
// after the entry was freed.
bool have_last_ctx = false;
uint8_t last_ctx[kFontContextSize];
uint16_t max_char_size = 512;

mhandle Slot(mhandle font, uint16_t code) { return MEMget32(font, kFontSlots + 4u * code); }
void SetSlot(mhandle font, uint16_t code, mhandle h) {
  MEMset32(font, kFontSlots + 4u * code, h);
}

void FreeFont(mhandle font);

// Unlinks the record from its font before freeing it. The selected font stays even with no
// characters left, because CACinsert may be about to file one under it.
void FreeChar(mhandle h) {
  if (h == oversized) oversized = 0;
  mhandle owner = MEMget32(h, chr::kOwner);
  uint16_t code = MEMget16(h, chr::kCode);
  if (owner != 0) {
    if (code < kCacheCodes && Slot(owner, code) == h) SetSlot(owner, code, 0);
    uint16_t count = uint16_t(MEMget16(owner, kFontCount) - 1);
    MEMset16(owner, kFontCount, count);
    if (count == 0 && owner != hfontCur) FreeFont(owner);
  }
  dll_remove(h);
  CHARfree(h);
}

void FreeFont(mhandle font) {
  if (font == hfontCur) hfontCur = 0;
  // one extra count so that freeing its characters cannot free it a second time
  MEMset16(font, kFontCount, uint16_t(MEMget16(font, kFontCount) + 1));
  for (uint16_t c = 0; c < kCacheCodes; ++c) {
    mhandle h = Slot(font, c);
    if (h != 0) FreeChar(h);
  }
  dll_remove(font);
  CHARfree(font);
}

bool SameContext(mhandle font, const uint8_t* ctx) {
  const uint8_t* p = MEMptr(font);
  return p && std::memcmp(p + kFontCtx, ctx, kFontContextSize) == 0;
}

}  // namespace

void CACset_max_char_size(uint16_t bytes) { max_char_size = bytes; }
bool CACentered() { return entered; }

uint16_t CACinit() {
  if (entered) return kErrCacheEntered;
  font_list = MEMalloc(kCharPool, 8);
  // Both heads are needed; if the second fails, the first is given back and the cache stays
  // unentered.
  char_list = font_list ? MEMalloc(kCharPool, 8) : 0;
  if (char_list == 0) {
    MEMfree(kCharPool, font_list);
    font_list = 0;
    return kErrCacheEntered;
  }
  dll_null(font_list);
  dll_null(char_list);
  hfontCur = 0;
  oversized = 0;
  have_last_ctx = false;
  entered = true;
  return 0;
}

// Fonts go first and take their characters with them; the second loop is for records without an
// owner. The list heads go last because unlinking needs them.
void CACexit() {
  if (!entered) return;
  while (!dll_empty(font_list)) FreeFont(dll_next(font_list));
  while (!dll_empty(char_list)) FreeChar(dll_next(char_list));
  MEMfree(kCharPool, char_list);
  MEMfree(kCharPool, font_list);
  font_list = char_list = hfontCur = oversized = 0;
  entered = false;
}

uint16_t CACfont(const uint8_t ctx[kFontContextSize]) {
  if (!entered) return kErrNoFontRoom;
  // FreeChar spares the selected font, so one that has become empty is freed here, when the
  // selection changes.
  if (hfontCur != 0 && MEMget16(hfontCur, kFontCount) == 0) FreeFont(hfontCur);
  hfontCur = 0;
  std::memcpy(last_ctx, ctx, kFontContextSize);
  have_last_ctx = true;
  mhandle found = 0;
  for (mhandle f = dll_next(font_list); f != font_list; f = dll_next(f)) {
    if (SameContext(f, ctx)) {
      found = f;
      break;
    }
  }
  if (found != 0) {
    dll_remove(found);
  } else {
    // A failure here leaves no font selected, but last_ctx is already stored for a later retry.
    found = CHARalloc(kFontEntrySize);
    if (found == 0) return kErrNoFontRoom;
    std::memset(MEMptr(found), 0, kFontEntrySize);
    std::memcpy(MEMptr(found) + kFontCtx, ctx, kFontContextSize);
  }
  dll_after(font_list, found);
  // Flag 0 means used since the last font change. Such records all sit at the front, as insertion
  // and first use both put them there, so the walk can end at the first 1.
  for (mhandle c = dll_next(char_list); c != char_list; c = dll_next(c)) {
    if (MEMget16(c, chr::kTouch) == 1) break;
    MEMset16(c, chr::kTouch, 1);
  }
  hfontCur = found;
  return 0;
}

// Returns 0 for codes without a slot. If no font is selected, the last context is selected again,
// which may create an empty entry.
mhandle CAChandle(uint16_t code) {
  if (!entered || code >= kCacheCodes) return 0;
  if (hfontCur == 0 && (!have_last_ctx || CACfont(last_ctx) != 0)) return 0;
  return Slot(hfontCur, code);
}

uint8_t* CACaccess(uint16_t code) {
  mhandle h = CAChandle(code);
  if (h == 0) return nullptr;
  if (MEMget16(h, chr::kTouch) != 0) {
    MEMset16(h, chr::kTouch, 0);
    dll_remove(h);
    dll_after(char_list, h);
  }
  return MEMptr(h);
}

uint16_t CACinsert(mhandle h, uint16_t code) {
  if (!entered) return kErrNoFontRoom;
  if (hfontCur == 0 && (!have_last_ctx || CACfont(last_ctx) != 0)) return kErrNoFontRoom;
  uint32_t bytes = uint32_t(MEMget16(h, chr::kRowBytes)) * MEMget16(h, chr::kRows);
  // a code beyond the 256 slots is kept only as the oversized character
  bool keep = bytes <= max_char_size && code < kCacheCodes;
  // Only one record that is too large or has no slot exists at a time; the next one pushes it out.
  // If its code is below 256 it still gets a slot and can be found.
  if (!keep) {
    CACdrop_oversized();
    oversized = h;
  }
  MEMset16(h, chr::kTouch, 0);
  dll_after(char_list, h);
  MEMset16(h, chr::kCode, code);
  if (code < kCacheCodes) {
    mhandle old = Slot(hfontCur, code);
    // Replacing a character may take the count to 0 for a moment; the entry survives because it is
    // the selected one.
    if (old != 0 && old != h) FreeChar(old);
    MEMset32(h, chr::kOwner, hfontCur);
    MEMset16(hfontCur, kFontCount, uint16_t(MEMget16(hfontCur, kFontCount) + 1));
    SetSlot(hfontCur, code, h);
  } else {
    MEMset32(h, chr::kOwner, 0);
  }
  return 0;
}

uint16_t CACpurge(const uint8_t ctx[kFontContextSize]) {
  uint16_t r = CACfont(ctx);
  if (r != 0) return r;
  // Selecting first gives FreeFont an entry in either case, found or newly made. Afterwards no
  // font is selected.
  FreeFont(hfontCur);
  return 0;
}

// Clears one memory block of cache data. If a list head lies in it, the whole cache is shut down
// and true is returned; otherwise only the fonts and characters stored in that block go.
bool CACdefund(uint16_t slot) {
  if (!entered) return false;
  if (HandleBlock(font_list) == slot || HandleBlock(char_list) == slot) {
    CACexit();
    return true;
  }
  for (mhandle f = dll_next(font_list); f != font_list;) {
    mhandle next = dll_next(f);
    if (HandleBlock(f) == slot) {
      FreeFont(f);
      next = dll_next(font_list);  // freeing may have unlinked the next entry too
    }
    f = next;
  }
  // Covers records in this block whose font entry lies in another one.
  for (mhandle c = dll_next(char_list); c != char_list;) {
    mhandle next = dll_next(c);
    if (HandleBlock(c) == slot) {
      FreeChar(c);
      next = dll_next(char_list);
    }
    c = next;
  }
  return false;
}

void CACdrop_oversized() {
  if (oversized != 0) FreeChar(oversized);
}

// False means that there is nothing left to give up. The back of the list is the least recently
// used record.
bool CACfree_lru_char() {
  if (!entered || dll_empty(char_list)) return false;
  FreeChar(dll_prev(char_list));
  return true;
}

}  // namespace cgif
