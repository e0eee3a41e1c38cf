/*
 * Stores one attribute per call and leaves the request untouched for an unknown letter.
 */
#include "overlays/laser/fonts/request.h"

namespace lzr {

bool SetFontAttribute(PCLfont& f, char letter, Value v) {
  // 2160/180 gives 12; fractions are cut off, and a zero unit takes the amount as it is.
  int32_t whole = v.unit > 0 ? v.amount / v.unit : v.amount;
  switch (letter) {
    case 'P': f.spacing = v.amount != 0 ? 1 : 0; return true;
    case 'H': f.pitch = v; return true;
    case 'V': f.height = v; return true;
    case 'S': f.style = uint8_t(whole); return true;
    case 'B': f.weight = int8_t(whole); return true;
    case 'T': f.typeface = uint16_t(whole); return true;
    default: return false;
  }
}

}  // namespace lzr
