// Layouts of the typeface library's records, written once for the reader and the builder
// (tools/fontlib): field offsets and sizes of the index entries, symbol set records, first
// blocks, key directories and character data. docs/typeface-library.md describes them.
// Calls nothing.
#pragma once
#include <cstdint>

namespace cgif::fmt {

// if.fnt
constexpr uint32_t kIndexHeader = 2;  // entry count
constexpr uint32_t kIndexEntry = 14;
constexpr uint32_t kIeTypeface = 0;   // 32 bits
constexpr uint32_t kIeName = 4;       // 16 bits, offset in the names area
constexpr uint32_t kIeFirstBlock = 6; // 32 bits
constexpr uint32_t kIeFirstLen = 10;  // 16 bits
constexpr uint32_t kIeSelector = 12;  // 8 bits
constexpr uint32_t kIeFormat = 13;    // 8 bits
static_assert(kIeFormat + 1 == kIndexEntry);
constexpr uint8_t kShortDirForm = 2;  // format bits 4-5 = 2: 6-byte directory entries
inline uint32_t DirEntrySize(uint8_t format) { return ((format >> 4) & 3) == kShortDirForm ? 6 : 8; }

// if.ss
constexpr uint32_t kSymHeader = 2;
constexpr uint32_t kSymRecord = 16;
constexpr uint32_t kSrNumber = 0;
constexpr uint32_t kSrPclCode = 2;
constexpr uint32_t kSrType = 4;
constexpr uint32_t kSrReserved = 6;
constexpr uint32_t kSrFirst = 8;
constexpr uint32_t kSrCount = 10;
constexpr uint32_t kSrTable = 12;  // 32 bits
static_assert(kSrTable + 4 == kSymRecord);
constexpr uint32_t kSymEntry = 4;  // character number, Unicode
constexpr uint32_t kSymTableMax = 1024;

// Library first block and face segment.
constexpr uint32_t kFbFaceOffset = 0;  // 32 bits
constexpr uint32_t kFbFaceLen = 4;     // 16 bits
constexpr uint32_t kFbDir = 6;
constexpr uint32_t kDeChar = 0;    // 16 bits
constexpr uint32_t kDeOffset = 2;  // 32 bits
constexpr uint32_t kDeLen = 6;     // 16 bits, 8-byte form only
constexpr uint32_t kFaceHeader = 6;
constexpr uint32_t kKeyEntry = 8;  // key, offset (32), length (16)
constexpr uint32_t kKeKey = 0;
constexpr uint32_t kKeOffset = 2;
constexpr uint32_t kKeLen = 6;
static_assert(kKeLen + 2 == kKeyEntry);
constexpr uint32_t kWidthEntry = 4;  // escapement, flags, 0
constexpr uint32_t kCompoundPart = 6;
constexpr uint32_t kClassSize = 16;  // key 110 after its header

// Character data.
constexpr uint32_t kCdChar = 0;
constexpr uint32_t kCdMetrics = 2;
constexpr uint32_t kCdHints = 4;
constexpr uint32_t kCdContour = 6;
constexpr uint32_t kCdScaling = 8;
constexpr uint32_t kCdHeader = 10;
constexpr uint32_t kMetricsSize = 16;
constexpr uint32_t kContourHeader = 4;  // loop count, flags
constexpr uint32_t kLoopEntry = 8;      // data offset, 0, direction, 4 x 0
constexpr uint32_t kLeOffset = 0;
constexpr uint32_t kLeDirection = 3;
constexpr uint32_t kLoopHeader = 4;     // point count, correction count

// IF.DSC
constexpr uint32_t kDscRecord = 144;
constexpr uint32_t kDscTypeface = 0;
constexpr uint32_t kDscFamily = 4;
constexpr uint32_t kDscPosture = 6;
constexpr uint32_t kDscWeight = 7;
constexpr uint32_t kDscSpacing = 8;
constexpr uint32_t kDscPitch = 10;
constexpr uint32_t kDscName = 12;
constexpr uint32_t kDscNameSize = 32;
static_assert(kDscName + kDscNameSize <= kDscRecord);

inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  Put16(p, uint16_t(v));
  Put16(p + 2, uint16_t(v >> 16));
}

}  // namespace cgif::fmt
