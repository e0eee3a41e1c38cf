// The DOTEMU overlay's entry.
#include "overlays/dotmatrix/dos_port.h"

TELVERINE_OVERLAY_IMAGE(0x200);

namespace dotmatrix {

// The attribute keeps the marker in the image although no code here refers to it.
[[gnu::used]] static const char kVersionMarker[] = "DOTEMU.OVL-VERSION=1.40";

void dotemu_entry(platform::Machine& m, platform::Regs& r) {
  RunOverlayEntry(m, r, Emulation::kDotemu);
}

}  // namespace dotmatrix
