// Byte-level records of the LZR font modules: little-endian fields of our own files
// (soft-font files, width-table files) and big-endian fields of PCL download data, each
// read and written at explicit offsets. Calls nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lzr::rec {

inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) { return Get16(p) | (uint32_t(Get16(p + 2)) << 16); }
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  Put16(p, uint16_t(v));
  Put16(p + 2, uint16_t(v >> 16));
}
// PCL font and character descriptors carry their words big-endian.
inline uint16_t GetBE16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

}  // namespace lzr::rec
