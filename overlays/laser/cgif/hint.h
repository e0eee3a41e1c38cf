// Grid fitting of hinted characters: y classes, the hint-point skeletons per direction with
// pixel alignment and standard widths, the slant of x hint points, emboldening of hinted
// loops, and the piecewise-linear mapping of every loop point between its hint points.
// Calls scale and math.
#pragma once
#include <cstdint>

#include "overlays/laser/cgif/outline.h"

namespace cgif {

uint16_t hint_char(Outline& o);  // parses the hint block and moves the hint points
void hint_map_loops(Outline& o);  // moves the other points of loops with hint points

}  // namespace cgif
