// The ASCII overlay's TextInterpreter: plain text set in a fixed-pitch font, 80 columns by
// 66 lines, or Compressed 132 by 88, each font row written twice; only BS, HT, LF, FF and CR
// are control codes. Runs inside an OverlayFrame (overlays/dotmatrix/frame.h) and calls only
// the frame.
#pragma once

#include "overlays/dotmatrix/frame.h"

namespace dotmatrix {

constexpr int kTextPageRows = 2112;

// Runs a whole text job in the frame (the frame's Interpreter).
void RunText(OverlayFrame& frame);

}  // namespace dotmatrix
