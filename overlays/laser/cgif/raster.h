// Rasterisation of one transformed character part into a bitmap record in the cache pool:
// crossings of the pixel rows marked by XOR (or as 3-bit winding counters when emboldened),
// curves at detail 3 flattened as pairs of quadratic arcs, the even-odd or positive-winding
// fill a byte at a time, and drop-out pixels for features thinner than a pixel. Calls mem,
// scale and outline.
#pragma once
#include <cstdint>

#include "overlays/laser/cgif/mem.h"
#include "overlays/laser/cgif/outline.h"

namespace cgif {

constexpr uint16_t kErrNoCacheRoom = 63;
constexpr uint16_t kErrBitmapSize = 600;
constexpr uint16_t kErrMergeRoom = 903;
constexpr uint32_t kMaxBitmapBytes = 65498;

struct PartBitmap {
  mhandle rec = 0;
  uint16_t row_bytes = 0, rows = 0, width = 0;
};

// Row length for a width in pixels at a row alignment in bytes.
uint16_t RowBytes(uint32_t width, uint16_t alignment);
// A record of 38 bytes plus rows x row_bytes, cleared, with row length and rows filled in.
uint16_t AllocRecord(uint32_t row_bytes, uint32_t rows, uint16_t fail_code, mhandle* rec);
uint16_t raster_part(const Outline& o, uint16_t alignment, PartBitmap* out);

}  // namespace cgif
