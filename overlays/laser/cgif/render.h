// Host side of CGIF for tools and tests: starts the scaler over a fonts folder with pools
// of its own, builds font contexts field by field, and draws a string into a 1-bit page
// (PBM out). Calls cgif only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "overlays/laser/cgif/scale.h"

namespace cgif {

// Writes the 48-byte font context.
void CGIFcontext(const FontContext& f, uint8_t ctx[48]);

// The context the LaserJet emulation builds: points, dpi, symbol set, bold, italic.
FontContext HostContext(int32_t typeface, int points8, int dpi, uint16_t symset, bool bold, bool italic);

// CGIFinit .. CGIFenter over fonts_dir with two 63 KB pools; 0 or the first error.
uint16_t StartScaler(const std::string& fonts_dir, uint16_t max_open_files = 8);
void StopScaler();

// One character's record, decoded.
struct Glyph1 {
  int left = 0, top = 0;  // whole dots from the origin, rounded as the emulation does
  int width = 0, rows = 0, row_bytes = 0;
  uint16_t escapement = 0;
  std::vector<uint8_t> bits;  // rows x row_bytes
  bool Ink(int x, int y) const { return (bits[size_t(y * row_bytes + x / 8)] >> (7 - x % 8)) & 1; }
};
uint16_t RenderChar(uint16_t code, Glyph1* g);

struct Page {
  int width = 0, height = 0;
  std::vector<uint8_t> ink;  // one byte per pixel
};
// Draws text along a baseline with the escapements converted at dpi; the first error.
uint16_t RenderString(const std::string& text, int points8, int dpi, Page* page);
std::string Pbm(const Page& page);

}  // namespace cgif
