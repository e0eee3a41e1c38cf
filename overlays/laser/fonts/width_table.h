// `WidthTable`: character widths for proportional fonts from the width-table file, so that
// text set for a printer's proportional font keeps its line lengths. The file (little-
// endian) holds a 20-byte header {version 3, table count, 16 bytes} and 20-byte table
// headers, each naming where its widths are and the font they are for; a width is one byte
// in quarter dots (1/800 inch), 0 for none. Calls the Host (heap, DOS files), the Job and
// the Menu (width-table option, fonts directory).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "overlays/laser/fonts/records.h"
#include "overlays/laser/fonts/request.h"
#include "overlays/laser/menu.h"

namespace lzr {

constexpr size_t kWidFileHdrSize = 20, kWidthHdrSize = 20;
constexpr uint16_t kWidVersion = 3;
// Tables one file may list: their headers are read whole into one 64 KB block.
constexpr uint16_t kMaxWidthTables = 0xFFFF / kWidthHdrSize;
constexpr uint16_t kExitWidVersion = 70, kExitWidMemory = 71, kExitWidMissing = 74,
                   kExitWidRead = 75;

// KMTwidthhdr.
struct KMTwidthhdr {
  uint32_t offset = 0;
  uint16_t layout = 0;  // low two bits: 0 codes 32-127, 1 also 160-255, 2 codes 0-255
  uint16_t symbol_set = 0;
  uint16_t hmi = 0;     // 1/1200 inch
  uint16_t height = 0;  // points x 1200 / 72
  uint16_t posture = 0;
  int16_t weight = 0;
  uint16_t family = 0;
};
namespace wid {
constexpr size_t kOffset = 0, kLayout = 4, kSymbolSet = 8, kHmi = 10, kHeight = 12,
                 kPosture = 14, kWeight = 16, kFamily = 18;
}
static_assert(wid::kFamily + 2 == kWidthHdrSize);
inline void PutWidthHdr(uint8_t* p, const KMTwidthhdr& h) {
  std::fill(p, p + kWidthHdrSize, 0);
  rec::Put32(p + wid::kOffset, h.offset);
  rec::Put16(p + wid::kLayout, h.layout);
  rec::Put16(p + wid::kSymbolSet, h.symbol_set);
  rec::Put16(p + wid::kHmi, h.hmi);
  rec::Put16(p + wid::kHeight, h.height);
  rec::Put16(p + wid::kPosture, h.posture);
  rec::Put16(p + wid::kWeight, uint16_t(h.weight));
  rec::Put16(p + wid::kFamily, h.family);
}

inline KMTwidthhdr GetWidthHdr(const uint8_t* p) {
  return {rec::Get32(p + wid::kOffset), rec::Get16(p + wid::kLayout), rec::Get16(p + wid::kSymbolSet),
          rec::Get16(p + wid::kHmi),    rec::Get16(p + wid::kHeight), rec::Get16(p + wid::kPosture),
          int16_t(rec::Get16(p + wid::kWeight)), rec::Get16(p + wid::kFamily)};
}


class WidthTable {
 public:
  WidthTable(Job& job, MotionIndex hmi);
  ~WidthTable();
  WidthTable(const WidthTable&) = delete;
  WidthTable& operator=(const WidthTable&) = delete;

  bool active() const { return active_; }
  bool found() const { return found_; }
  // 2 a table was chosen, 1 none matches, 0 a read failure.
  int GetWidthTable(const PCLfont& request);
  Value GetCharWidth(uint8_t code) const;
  uint16_t count() const { return uint16_t(headers_.size()); }

 private:
  int ReadTable(size_t k);
  // `n` bytes at `pos` through the simulated `buffer` into `to` (ExitCode 75 when they cannot
  // be had); `seek` false when the file is there already (one DOS call less).
  bool ReadVia(FarPtr buffer, uint32_t pos, uint8_t* to, uint16_t n, bool seek = true);
  bool Read(uint32_t pos, uint8_t* to, uint16_t n, bool seek = true) {
    return ReadVia(scratch_, pos, to, n, seek);
  }

  Job& job_;
  Host& host_;
  MotionIndex hmi_;
  bool active_ = false, found_ = false;
  int32_t handle_ = -1;
  int32_t current_ = -1;
  std::vector<KMTwidthhdr> headers_;
  std::array<uint8_t, 256> widths_{};
  FarPtr scratch_;
};

}  // namespace lzr
