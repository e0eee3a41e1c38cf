// Whole fax pages in host memory, for the host tools, the tests and the benchmark: a page
// image in the coders' row form (leftmost pel in bit 7, a set bit is white), block callbacks
// over memory, and page-at-a-time T.4 coding done the way the page conversion drivers do it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "firmware/kernel/coder_blocks.h"

namespace firmware {

struct PageImage {
  uint16_t rowBytes = 216;
  uint16_t rows = 0;
  std::vector<uint8_t> pels;  // rows * rowBytes

  uint8_t* Row(unsigned r) { return pels.data() + r * rowBytes; }
  const uint8_t* Row(unsigned r) const { return pels.data() + r * rowBytes; }
  void SetBlack(unsigned r, unsigned x) {
    Row(r)[x / 8] &= static_cast<uint8_t>(~(0x80u >> (x % 8)));
  }
  friend bool operator==(const PageImage&, const PageImage&) = default;
};

PageImage BlankPage(uint16_t rowBytes, uint16_t rows, bool black);

// A sink that appends to `bytes`, handing out stretches of at most `stretch` bytes and
// saying BLOCK_END once `limit` bytes were written.
struct MemorySink {
  std::vector<uint8_t> bytes;
  uint16_t stretch = CODER_STRETCH_BYTES;
  std::size_t limit = std::numeric_limits<std::size_t>::max();
  std::vector<uint8_t> space;
  BlockCallbacks Callbacks();
};

// A source over `data`, in stretches of at most `stretch` bytes, then BLOCK_END.
struct MemorySource {
  const uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t at = 0;
  uint16_t stretch = CODER_STRETCH_BYTES;
  std::size_t handedOut = 0;
  BlockCallbacks Callbacks();
};

struct T4PageOptions {
  bool twoD = false;
  uint16_t k = 2;
  bool eolOn = true;
  bool eolAlign = false;
  uint16_t rtcCount = 7;
  uint32_t minLineBits = 0;
};

std::vector<uint8_t> EncodeT4Page(const PageImage& page, const T4PageOptions& options);

struct DecodedPage {
  PageImage page;
  std::vector<uint16_t> results;  // every T4DecodeLine result, the last one included
};

// Decodes until the page ends, keeping a row per line as the receive driver does (a bad
// line repeats the last good row); stops after maxLines calls.
DecodedPage DecodeT4Page(const std::vector<uint8_t>& stream, uint16_t rowBytes, bool twoD,
                         bool eolOn = true, uint16_t rtcCount = 4, uint16_t stretch = 432,
                         unsigned maxLines = 100000);

// PCX-coded rows, the host's form of page data, as the send driver reads them: result
// PCX_NO_MORE_ROWS at the end, or PCX_ROW_BROKEN with the partial row kept as the last row.
struct PcxRowsPage {
  PageImage page;
  uint16_t result;
};
PcxRowsPage DecodePcxRows(const std::vector<uint8_t>& coded, uint16_t rowBytes);
std::vector<uint8_t> EncodePcxRows(const PageImage& page);

// A raw PBM page ("P4", width, height, comments allowed; a set bit is black there). The
// width must be a multiple of 8 within the widest T.4 line.
bool ReadPbm(const std::vector<uint8_t>& file, PageImage& page, std::string& error);
std::vector<uint8_t> PbmOf(const PageImage& page);

}  // namespace firmware
