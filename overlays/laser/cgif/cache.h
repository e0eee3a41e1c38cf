// Character cache: per font context (48 bytes) an entry of 256 handles of cached bitmap
// records, a font list (most recently selected first) and a character list (most recently
// used first), all in pool 0. A touch flag per character saves relinking on every hit: a
// character moves to the front only on its first use after a font change. Calls mem only.
#pragma once
#include <cstdint>

#include "overlays/laser/cgif/mem.h"

namespace cgif {

constexpr int kFontContextSize = 48;
constexpr int kCacheCodes = 256;
constexpr uint32_t kFontEntrySize = 8 + 2 + kFontContextSize + kCacheCodes * 4;  // 1,082
static_assert(kFontEntrySize == 1082);

// Bitmap record = cached character entry (the record CGIFchar hands out).
namespace chr {
constexpr uint32_t kTouch = 8;      // 16 bits
constexpr uint32_t kOwner = 10;     // 32 bits, font entry handle
constexpr uint32_t kCode = 14;      // 16 bits
constexpr uint32_t kRowBytes = 16;  // 16 bits
constexpr uint32_t kRows = 18;
constexpr uint32_t kInkX = 20;
constexpr uint32_t kInkY = 22;
constexpr uint32_t kInkW = 24;
constexpr uint32_t kInkH = 26;
constexpr uint32_t kLeft = 28;  // 32 bits, 1/16 dot
constexpr uint32_t kTop = 32;   // 32 bits, 1/16 dot
constexpr uint32_t kEscapement = 36;
constexpr uint32_t kBits = 38;
}  // namespace chr

constexpr uint16_t kErrCacheEntered = 32;
constexpr uint16_t kErrNoFontRoom = 53;

void CACset_max_char_size(uint16_t bytes);
uint16_t CACinit();
void CACexit();
bool CACentered();
uint16_t CACfont(const uint8_t ctx[kFontContextSize]);
uint8_t* CACaccess(uint16_t code);  // nullptr: not cached
uint16_t CACinsert(mhandle hchar, uint16_t code);
uint16_t CACpurge(const uint8_t ctx[kFontContextSize]);
bool CACdefund(uint16_t slot);  // true: a list head was in the block, enter the cache again
mhandle CAChandle(uint16_t code);  // the cached record's handle, 0 when none

// Used by CHARalloc.
void CACdrop_oversized();
bool CACfree_lru_char();

}  // namespace cgif
