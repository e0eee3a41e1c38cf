#include "overlays/laser/dcx_read.h"

namespace lzr_test {

namespace {
uint32_t U32(const std::string& b, size_t at) {
  if (at + 4 > b.size()) return 0;
  return uint8_t(b[at]) | uint8_t(b[at + 1]) << 8 | uint8_t(b[at + 2]) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}
uint16_t U16(const std::string& b, size_t at) {
  return at + 2 > b.size() ? 0 : uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}
}  // namespace

std::vector<Bitmap> ReadDcx(const std::string& b) {
  std::vector<Bitmap> pages;
  if (U32(b, 0) != 987654321) return {};
  for (size_t slot = 1; slot < 256; ++slot) {
    uint32_t at = U32(b, slot * 4);
    if (at == 0) break;
    if (at + 128 > b.size() || uint8_t(b[at]) != 10) return {};
    Bitmap p;
    p.width = U16(b, at + 8) - U16(b, at + 4) + 1;
    p.height = U16(b, at + 10) - U16(b, at + 6) + 1;
    int bpl = U16(b, at + 66);
    p.dots.assign(size_t(p.width) * p.height, 0);
    size_t i = at + 128;
    for (int y = 0; y < p.height; ++y) {
      int x = 0;
      while (x < bpl && i < b.size()) {
        uint8_t c = uint8_t(b[i++]);
        int n = 1;
        if (c >= 0xC0 && i < b.size()) n = c & 0x3F, c = uint8_t(b[i++]);
        for (int k = 0; k < n && x < bpl; ++k, ++x)
          for (int bit = 0; bit < 8; ++bit)
            if (x * 8 + bit < p.width && !(c & (0x80 >> bit)))
              p.dots[size_t(y) * p.width + x * 8 + bit] = 1;
      }
    }
    pages.push_back(std::move(p));
  }
  return pages;
}

}  // namespace lzr_test
