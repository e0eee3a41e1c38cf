// Fuzz target: soft-font download data. The first byte picks the font header or the
// character reader; a usable character is then converted to 200 dpi as the store would.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "overlays/laser/fonts/download.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::span<const uint8_t> d(data + 1, size - 1);
  if (data[0] & 1) {
    lzr::KMTfonthdr h;
    lzr::ParseFontHeader(d, h);
    return 0;
  }
  lzr::KMTcharhdr h;
  std::vector<uint8_t> bits;
  if (!lzr::DecodeCharacter(d, h, bits)) return 0;
  if (bits.size() != size_t(h.bytes_per_row) * h.rows) __builtin_trap();
  lzr::ScaleChar(bits, h);
  if (size_t(h.bytes_per_row) * h.rows > bits.size()) __builtin_trap();
  return 0;
}
