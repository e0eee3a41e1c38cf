// Making one character: the scaling set-up for the font context and the character's face,
// then per part reading, character set-up, grid fitting, transformation and rasterisation,
// the assembly of compound characters and the metrics of the bitmap record. The library
// readers are reached only through the CharSource table, so the stages can run on any
// source of character definitions. Calls scale, outline, raster, mem.
#pragma once
#include <cstdint>

#include "overlays/laser/cgif/chardef.h"
#include "overlays/laser/cgif/mem.h"

namespace cgif {

constexpr uint16_t kErrNoTypefaceCtx = 53;
constexpr uint16_t kErrSpace = 607;
constexpr uint16_t kErrNoBitmap = 701;
constexpr uint16_t kErrOptionBits = 950;

struct CharSource {
  // parts of a code in the current font (count 0: the space)
  uint16_t (*lookup)(uint16_t code, CharParts* parts, mhandle* bucket);
  // one part's character definition and its library's face data
  uint16_t (*read)(const CharPart& part, CharDef* cd, FaceData* face);
  // face data of library 0..2 of the current typeface
  uint16_t (*face)(uint16_t lib, FaceData* face);
};

// Makes the bitmap record of `code` (pool 0, not yet in the cache). width_value > 0 is the
// escapement to centre the character in; 0 keeps its own.
uint16_t makechar(const CharSource& src, const uint8_t ctx[48], uint16_t code,
                  uint16_t width_value, uint16_t row_alignment, mhandle* out);
// Forgets the outline kept from the last part (the library data behind it changed).
void makechar_forget();

}  // namespace cgif
