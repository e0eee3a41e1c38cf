// Test data in the PCL bitmap soft-font download format (big-endian descriptors).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lzr::testing {

// Builds download records byte by byte: FontDescriptor lays out a FontSpec, and CharDescriptor
// puts a 16-byte header before the image data. Pitch and height count quarter dots at 300 per
// inch, so the defaults mean 1200 / 120 = 10 characters per inch and 200 x 72 / 1200 = 12 points.
struct FontSpec {
  uint8_t orientation = 0, spacing = 0, type = 0;
  uint16_t symbol_set = 277, pitch = 120, height = 200, style = 0;
  int8_t weight = 0;
  uint16_t typeface = 3;
  uint16_t cell_width = 30, cell_height = 50;
  std::string name = "Test Font 10    ";
};

inline void BE(std::vector<uint8_t>& d, size_t at, uint16_t v) {
  d[at] = uint8_t(v >> 8);
  d[at + 1] = uint8_t(v);
}

// A 64-byte font descriptor of header format 0.
inline std::vector<uint8_t> FontDescriptor(const FontSpec& s) {
  std::vector<uint8_t> d(64, 0);
  BE(d, 0, 64);
  d[3] = s.type;
  d[4] = uint8_t(s.style >> 8);
  BE(d, 8, s.cell_width);
  BE(d, 10, s.cell_height);
  d[12] = s.orientation;
  d[13] = s.spacing;
  BE(d, 14, s.symbol_set);
  BE(d, 16, s.pitch);
  BE(d, 18, s.height);
  d[23] = uint8_t(s.style);
  d[24] = uint8_t(s.weight);
  // The typeface goes low byte first, unlike the words written by BE: 4099 becomes 03h, 10h.
  d[25] = uint8_t(s.typeface);
  d[26] = uint8_t(s.typeface >> 8);
  // Sixteen characters end exactly at byte 64; a shorter name leaves zeros.
  for (size_t i = 0; i < 16 && i < s.name.size(); ++i) d[48 + i] = uint8_t(s.name[i]);
  return d;
}

// A character descriptor (format 4) followed by `data`.
inline std::vector<uint8_t> CharDescriptor(uint8_t cls, uint16_t width, uint16_t height,
                                           const std::vector<uint8_t>& data, int16_t left = 0,
                                           int16_t top = 0, int16_t delta_x = 0) {
  std::vector<uint8_t> d(16, 0);
  d[0] = 4;
  // Counts the header bytes from this one to the end, without the data.
  d[2] = 14;
  d[3] = cls;
  BE(d, 6, uint16_t(left));
  BE(d, 8, uint16_t(top));
  BE(d, 10, width);
  BE(d, 12, height);
  BE(d, 14, uint16_t(delta_x));
  d.insert(d.end(), data.begin(), data.end());
  return d;
}

}  // namespace lzr::testing
