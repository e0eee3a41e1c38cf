// The FramePort of the loaded overlays: DOS files and console through INT 21h with a scratch
// buffer in the overlay's image, the ProgressCallback through the convention, and the
// resident file-name lookup service on INT 2Fh. Calls convert/overlay_abi.h and the machine.
#pragma once

#include "convert/overlay_abi.h"
#include "overlays/dotmatrix/frame.h"

namespace dotmatrix {

// Scratch the port needs in the overlay's image: a path and the largest block moved at once.
constexpr uint16_t kPortPathBytes = 128;
constexpr uint16_t kPortDataBytes = 4096;
constexpr uint16_t kLookupBufferBytes = 84;

// Runs one job of an overlay entry: reads the arguments, converts, returns the result.
void RunOverlayEntry(platform::Machine& m, platform::Regs& r, Emulation e);

}  // namespace dotmatrix
