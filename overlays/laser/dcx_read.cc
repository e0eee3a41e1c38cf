/*
 * Turns DCX and PBM file bytes into page bitmaps, and bitmaps back into PBM bytes, all in memory.
 * ReadDcx follows the file's table of page offsets and expands each page's run-length rows;
 * ReadPbm and PbmBytes unpack and pack one bit a dot. The decoders check positions against the
 * size of the string before they index it and give back an empty result for a file they refuse.
 */
#include "overlays/laser/dcx_read.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace lzr_test {

namespace {
// Little-endian. A read past the end gives 0, which ReadDcx takes as a wrong signature or as the
// end of its page table.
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
    // The corners are inclusive: 0 to 1727 is 1728 dots.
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
        // A byte with both top bits set is a run: 0xC5 0xFF stands for five bytes of 0xFF.
        if (c >= 0xC0 && i < b.size()) n = c & 0x3F, c = uint8_t(b[i++]);
        // Here x counts bytes, not dots. A run stops at the row's end, clear bits are black, and
        // padding bits beyond the width are dropped.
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

Bitmap ReadPbm(const std::string& b) {
  Bitmap m;
  size_t at = 0;
  auto token = [&]() {
    for (;;) {
      while (at < b.size() && std::isspace(uint8_t(b[at]))) ++at;
      if (at < b.size() && b[at] == '#') {
        while (at < b.size() && b[at] != '\n') ++at;
        continue;
      }
      break;
    }
    size_t from = at;
    while (at < b.size() && !std::isspace(uint8_t(b[at]))) ++at;
    return b.substr(from, at - from);
  };
  if (token() != "P4") return {};
  m.width = std::atoi(token().c_str());
  m.height = std::atoi(token().c_str());
  // A single separator byte follows the height; skipping more could eat bitmap bytes that look
  // like spaces.
  ++at;
  const size_t row = (size_t(m.width) + 7) / 8;
  if (m.width <= 0 || m.height <= 0 || at + row * m.height > b.size()) return {};
  m.dots.resize(size_t(m.width) * m.height);
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x)
      m.dots[size_t(y) * m.width + x] = (uint8_t(b[at + y * row + x / 8]) >> (7 - x % 8)) & 1;
  return m;
}

std::string PbmBytes(const Bitmap& page) {
  const size_t row = (size_t(page.width) + 7) / 8;
  std::string bits(row * size_t(page.height), '\0');
  for (int y = 0; y < page.height; ++y)
    for (int x = 0; x < page.width; ++x)
      if (page.Black(x, y)) bits[size_t(y) * row + size_t(x / 8)] |= char(0x80 >> (x % 8));
  return "P4\n" + std::to_string(page.width) + " " + std::to_string(page.height) + "\n" + bits;
}

std::string ReadHostFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace lzr_test
