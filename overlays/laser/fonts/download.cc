/*
 * Reads soft-font descriptors and character bitmaps out of raw command data into the store's
 * records. ParseFontHeader fills a font header, and DecodeCharacter fills a character record and
 * its bits, either copied row by row or expanded from runs. Both check before they write, so a
 * refused descriptor leaves the caller's records as they were.
 */
#include "overlays/laser/fonts/download.h"

#include <algorithm>
#include <cstring>

#include "overlays/laser/fonts/records.h"

namespace lzr {

namespace {
using rec::GetBE16;

// Font descriptor offsets.
constexpr size_t kFdFormat = 2, kFdType = 3, kFdStyleHi = 4, kFdCellW = 8, kFdCellH = 10,
                 kFdOrient = 12, kFdSpacing = 13, kFdSymbolSet = 14, kFdPitch = 16,
                 kFdHeight = 18, kFdStyleLo = 23, kFdWeight = 24, kFdTypefaceLo = 25,
                 kFdTypefaceHi = 26, kFdName = 48;
// Character descriptor offsets.
constexpr size_t kCdFormat = 0, kCdContinuation = 1, kCdClass = 3, kCdLeft = 6, kCdTop = 8,
                 kCdWidth = 10, kCdHeight = 12, kCdDeltaX = 14;
constexpr uint8_t kClassBitmap = 1, kClassCompressed = 2;
}  // namespace

bool ParseFontHeader(std::span<const uint8_t> d, KMTfonthdr& h) {
  if (d.size() < kShortDescriptor) return false;
  // The declared size may be larger than the data that came; the smaller one decides which
  // optional fields exist.
  size_t size = std::min<size_t>(GetBE16(d.data()), d.size());
  if (size < kShortDescriptor || d[kFdFormat] != 0 || d[kFdType] > 2) return false;
  h = KMTfonthdr{};
  h.layout = d[kFdType];
  // Bytes for one full cell: 25 dots wide and 40 high is 4 x 40 = 160. The sum is held at 0xFFFF
  // to fit the field.
  uint32_t req = uint32_t((GetBE16(&d[kFdCellW]) + 7) / 8) * GetBE16(&d[kFdCellH]);
  h.buffer_request = uint16_t(std::min<uint32_t>(req, 0xFFFF));
  h.attr.orientation = d[kFdOrient];
  h.attr.spacing = d[kFdSpacing];
  h.attr.symbol_set = GetBE16(&d[kFdSymbolSet]);
  h.attr.pitch = GetBE16(&d[kFdPitch]);
  h.attr.height = GetBE16(&d[kFdHeight]);
  h.attr.style = uint16_t((d[kFdStyleHi] << 8) | d[kFdStyleLo]);
  h.attr.weight = int8_t(d[kFdWeight]);
  h.attr.typeface = d[kFdTypefaceLo];
  // A 26-byte descriptor ends at offset 25, so this byte exists only in longer ones.
  if (size > kFdTypefaceHi) h.attr.typeface |= uint16_t(d[kFdTypefaceHi] << 8);
  if (size >= kLongDescriptor)
    std::memcpy(h.name.data(), &d[kFdName], h.name.size());
  else
    h.name.fill(' ');
  return true;
}

bool DecodeCharacter(std::span<const uint8_t> d, KMTcharhdr& h, std::vector<uint8_t>& bits) {
  if (d.size() < kCharDescriptor || d[kCdFormat] != kCharFormat || d[kCdContinuation] != 0)
    return false;
  uint8_t cls = d[kCdClass];
  uint16_t width = GetBE16(&d[kCdWidth]), height = GetBE16(&d[kCdHeight]);
  if ((cls != kClassBitmap && cls != kClassCompressed) || width > kMaxCharWidth) return false;
  uint32_t row = (uint32_t(width) + 7) / 8;
  if (row * height > kMaxCharBitmap) return false;
  h = KMTcharhdr{};
  h.bytes_per_row = uint8_t(row);
  h.rows = height;
  h.left = int16_t(GetBE16(&d[kCdLeft]));
  h.top = int16_t(GetBE16(&d[kCdTop]));
  h.escapement = int16_t(GetBE16(&d[kCdDeltaX]));
  // Zero is white, so rows the data does not reach stay blank.
  bits.assign(row * height, 0);
  std::span<const uint8_t> data = d.subspan(kCharDescriptor);
  if (cls == kClassBitmap) {
    std::copy_n(data.begin(), std::min(data.size(), bits.size()), bits.begin());
    return true;
  }
  // Class 2: per row a repeat count, then white and black runs until the width is covered.
  size_t at = 0;
  for (uint32_t y = 0; y < height && at < data.size();) {
    uint32_t repeat = data[at++];
    uint8_t* line = bits.data() + y * row;
    uint32_t x = 0;
    // Colours alternate from white, so a row that starts black begins with a run of 0. Each run is
    // cut to the dots left, which keeps the writes inside the row.
    for (bool black = false; x < width && at < data.size(); black = !black) {
      uint32_t run = std::min<uint32_t>(data[at++], width - x);
      if (black)
        for (uint32_t i = x; i < x + run; ++i) line[i / 8] |= uint8_t(0x80 >> (i % 8));
      x += run;
    }
    for (uint32_t k = 1; k <= repeat && y + k < height; ++k)
      std::copy_n(line, row, line + k * row);
    // A repeat count of 2 fills three rows: the decoded one and two copies.
    y += 1 + repeat;
  }
  return true;
}

}  // namespace lzr
