// The ASCII overlay's entry.
#include "overlays/dotmatrix/dos_port.h"

TELVERINE_OVERLAY_IMAGE(0x200);

namespace dotmatrix {

[[gnu::used]] static const char kVersionMarker[] = "ASCII.OVL-VERSION=1.40";

void ascii_entry(platform::Machine& m, platform::Regs& r) {
  RunOverlayEntry(m, r, Emulation::kAscii);
}

}  // namespace dotmatrix
