// The records of the soft-font store: the attributes of a font (`PCLattr`), the soft-font
// file header (`KMTfonthdr`) and the character header (`KMTcharhdr`), each with its
// little-endian writer and reader at explicit offsets; the store's file names and the
// conversion of a character from 300 to 200 dots per inch. Calls nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace lzr {

// PCLattr: 14 bytes, in a list entry and at offset 22 of a soft-font file.
struct PCLattr {
  uint8_t orientation = 0;
  uint8_t spacing = 0;  // 0 fixed
  uint16_t symbol_set = 0;
  uint16_t pitch = 0;   // quarter dots (1/1200 inch)
  uint16_t height = 0;  // quarter dots
  uint16_t style = 0;
  int16_t weight = 0;
  uint16_t typeface = 0;
  friend bool operator==(const PCLattr&, const PCLattr&) = default;
};
constexpr size_t kAttrSize = 14;
void PutAttr(uint8_t* at, const PCLattr& a);
PCLattr GetAttr(const uint8_t* at);

// KMTfonthdr: the first 36 bytes of a soft-font file.
struct KMTfonthdr {
  std::array<char, 16> name{};  // from the download, not terminated
  uint8_t layout = 0;           // 0 codes 32-127, 1 also 160-255, 2 codes 0-255
  uint16_t buffer_request = 0;  // largest bitmap in bytes
  PCLattr attr;
};
constexpr size_t kFontHdrSize = 36;
constexpr uint8_t kSftFormat = 3;
namespace sfh {
constexpr size_t kFormat = 0, kName = 2, kLayout = 19, kBufReq = 20, kAttr = 22;
}
static_assert(sfh::kAttr + kAttrSize == kFontHdrSize);
void PutFontHdr(uint8_t* at, const KMTfonthdr& h);
KMTfonthdr GetFontHdr(const uint8_t* at);

// KMTcharhdr: 10 bytes before each character's bitmap in a file.
struct KMTcharhdr {
  uint8_t code = 0;
  uint8_t bytes_per_row = 0;
  uint16_t rows = 0;
  int16_t top = 0;   // dots from the baseline up to the top row
  int16_t left = 0;  // dots from the reference point to the left edge
  int16_t escapement = 0;  // quarter dots
};
constexpr size_t kCharHdrSize = 10;
void PutCharHdr(uint8_t* at, const KMTcharhdr& h);
KMTcharhdr GetCharHdr(const uint8_t* at);

// The 8-character file names of the store.
std::string BuildName(const PCLattr& a);  // a digest of the attributes
// Further names for attributes whose first name is taken by another font (k from 1).
std::string AltName(const PCLattr& a, int k);
std::string BuildTmpName(uint16_t id);  // "~ID" and five digits
bool IsTmpName(const std::string& name);
// v x 2 / 3, positive values rounded, negative ones truncated.
int16_t ScaleNumber(int16_t v);
// 300 to 200 dpi in place; `h` becomes the 200-dpi header. `bits` holds B x R bytes.
void ScaleChar(std::span<uint8_t> bits, KMTcharhdr& h);

}  // namespace lzr
