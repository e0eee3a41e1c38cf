// Fuzz target: the page decoders (T.4 lines and PCX rows) on any bytes, with the set-up,
// row width and source stretch size taken from the first bytes. The row buffer is exactly
// one row, so any write past it is caught by the sanitizer. The rows a T.4 stream decodes
// to are coded again and must decode to the same rows: that puts the encoder on any row.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "firmware/kernel/pcx_rows.h"
#include "firmware/kernel/t4_decode.h"
#include "firmware/kernel/t4_page_image.h"

namespace {

constexpr uint16_t ROW_BYTES[] = {1, 27, 216, 256, 320, 608};
constexpr unsigned MAX_LINES = 20000;
constexpr unsigned MAX_RECODED_ROWS = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace firmware;
  if (size < 3) return 0;
  const uint8_t flags = data[0];
  const uint16_t rowBytes = ROW_BYTES[(flags >> 4) % 6];
  MemorySource source{data + 3, size - 3, 0, static_cast<uint16_t>(1 + data[2] * 2), 0};
  std::vector<uint8_t> row(rowBytes, 0xA5);
  if (flags & 8) {
    PcxDecoder decoder;
    PcxDecoderInit(decoder, source.Callbacks(), row.data(), rowBytes);
    for (unsigned i = 0; i < MAX_LINES; ++i) {
      if (PcxDecodeRow(decoder) != PCX_ROW_DECODED) break;
    }
    return 0;
  }
  static auto decoder = std::make_unique<T4Decoder>();
  const uint16_t rtcCount = static_cast<uint16_t>(2 + data[1] % 7);
  const bool twoD = flags & 1;
  T4DecoderInit(*decoder, source.Callbacks(), row.data(), rowBytes, twoD, flags & 2, rtcCount);
  PageImage good = BlankPage(rowBytes, 0, false);
  for (unsigned i = 0; i < MAX_LINES; ++i) {
    uint16_t result = T4DecodeLine(*decoder);
    if (result == T4_PAGE_END || result == T4_NO_MORE_DATA) break;
    if (result == T4_LINE_DECODED && good.rows < MAX_RECODED_ROWS) {
      good.pels.insert(good.pels.end(), row.begin(), row.end());
      ++good.rows;
    } else if (result != T4_LINE_DECODED && result != T4_BAD_LINE && result != T4_BAD_LINE_NO_EOL) {
      __builtin_trap();
    }
  }
  const T4PageOptions options{
      twoD, static_cast<uint16_t>(1 + data[1] % 5), true, (flags & 4) != 0, 7, data[1] * 8u};
  DecodedPage again = DecodeT4Page(EncodeT4Page(good, options), rowBytes, twoD);
  if (!(again.page == good) || again.results.back() != T4_PAGE_END) __builtin_trap();
  return 0;
}
