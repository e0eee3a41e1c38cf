// Test helper: reads a DCX file of this writer back into page bitmaps (1 = black).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lzr_test {

struct Bitmap {
  int width = 0, height = 0;
  std::vector<uint8_t> dots;  // one byte a dot, 1 = black
  bool Black(int x, int y) const { return dots[size_t(y) * width + x] != 0; }
};

// Empty when the file is not a DCX of PCX pages.
std::vector<Bitmap> ReadDcx(const std::string& bytes);

}  // namespace lzr_test
