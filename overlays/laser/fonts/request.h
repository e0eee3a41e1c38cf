// The font request of the LZR interpreter (`PCLfont`, primary or secondary), the page's
// horizontal motion index as the font modules set it, and the attribute letters of the
// font selection commands. Used by Font, WidthTable and SoftFont; calls nothing.
#pragma once

#include <cstdint>

#include "overlays/laser/job.h"

namespace lzr {

struct PCLfont {
  uint8_t orientation = 0;
  uint8_t spacing = 0;  // 0 fixed, 1 proportional
  uint8_t style = 0;
  int8_t weight = 0;
  uint16_t symbol_set = 277;  // PCL value x 32 + letter - 64: "8U"
  uint16_t typeface = 3;
  Value pitch{10 * 180, 180};   // characters per inch
  Value height{12 * 180, 180};  // points
};
constexpr uint16_t kRoman8 = 277;
constexpr uint16_t kLatin1 = 14;     // "0N"
constexpr uint16_t kLatin1Alt = 369;  // "11N", served as Latin 1

// The page's current horizontal motion index and the page flags, whose 1000h bit locks it.
// Part 1's Page owns both; the font modules write the index unless it is locked.
struct MotionIndex {
  Value* hmi = nullptr;
  const uint16_t* page_flags = nullptr;
  static constexpr uint16_t kLocked = 0x1000;

  Value Get() const { return hmi ? *hmi : Value{3600, 180}; }
  void Set(Value v) const {
    if (hmi && !(page_flags && (*page_flags & kLocked))) *hmi = v;
  }
};

// ESC (s / ESC )s attribute letters P, H, V, S, B, T (upper case) on the addressed request:
// true when the letter was one of them (the font must then be selected again).
bool SetFontAttribute(PCLfont& font, char letter, Value v);

}  // namespace lzr
