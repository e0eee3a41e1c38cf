// Hostile print data through both byte loops: the first byte chooses DOTEMU or ASCII and
// the options; the rest is the print file. A PCX merge file sits beside it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "overlays/dotmatrix/frame.h"
#include "overlays/dotmatrix/fx85.h"
#include "overlays/dotmatrix/memory_port.h"
#include "overlays/dotmatrix/text_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dotmatrix;
  if (size == 0) return 0;
  uint8_t selector = data[0];
  MemoryPort port;
  port.files["IN.PRN"] = std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  // A small valid image and a truncated one for merge commands to find.
  std::string pcx(128, '\0');
  pcx[0] = 0x0A, pcx[1] = 5, pcx[2] = 1, pcx[3] = 1, pcx[8] = 15, pcx[10] = 3, pcx[65] = 1,
  pcx[66] = 2;
  port.files["A.PCX"] = pcx + std::string("\xC2\x0F\x00\x0F\xC4\xF0", 6);
  port.files["B.PCX"] = pcx.substr(0, 100);
  Emulation e = (selector & 1) ? Emulation::kAscii : Emulation::kDotemu;
  OverlayOptions o;
  o.pcx_output = (selector >> 1) & 1;
  o.skip_format_check = (selector >> 2) & 1;
  o.compressed = (selector >> 3) & 1;
  o.diagnostics = (selector >> 4) & 1;
  OverlayFrame frame(port, e, "IN.PRN", "OUT.DCX", o);
  JobResult r = frame.Run(e == Emulation::kDotemu ? RunFx85 : RunText);
  // A failed job leaves no output; every file is closed.
  if (r.status != 0 && port.files.count("OUT.DCX")) __builtin_trap();
  if (port.open_handles() != 0) __builtin_trap();
  return 0;
}
