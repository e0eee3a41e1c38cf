// Conversion of a FreeType outline (font units) into the library's loops: on-curve
// points with straight and curved pieces, each curve close to a circular arc through its
// start, its corrected midpoint and its end. Calls FreeType.
#pragma once
#include <ft2build.h>
#include FT_FREETYPE_H

#include <vector>

#include "tools/fontlib/libwriter.h"

namespace fontlib {

// Tolerances in design units.
constexpr double kMaxSagitta = 40;  // stored points alone: within this of the outline
constexpr double kArcTolerance = 1.5;  // arcs rebuilt from three points: within this
constexpr int kMaxCorrection = 100;

// Appends the loops of an outline scaled by scale and moved by (x0, y0): outer loops
// counter-clockwise, holes clockwise. False when a coordinate leaves 0..16383.
bool ConvertOutline(const FT_Outline& outline, double scale, int x0, int y0, std::vector<Loop>* loops);

}  // namespace fontlib
