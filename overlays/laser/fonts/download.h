// The PCL bitmap soft-font download formats: the font descriptor of ESC )s#W and the
// character descriptor with its bitmap (class 1 rows, class 2 run-length rows) of
// ESC (s#W, read from the data bytes of the command into the store's records, and the two
// calls the interpreter makes for them. PCL descriptors are big-endian. Every count and
// size from the data is checked before use: malformed data is skipped, never fatal.
// Calls SoftFont.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "overlays/laser/fonts/sft_records.h"

namespace lzr {

constexpr size_t kShortDescriptor = 26, kLongDescriptor = 64;
constexpr size_t kCharDescriptor = 16;
constexpr uint8_t kCharFormat = 4;
// Largest 300-dpi character accepted: a row must fit the 8-bit bytes-per-row field, the
// whole bitmap what one download command can carry.
constexpr uint16_t kMaxCharWidth = 2040;
constexpr uint32_t kMaxCharBitmap = 32767;

// A font descriptor: true for a bitmap font header of a known layout (`h` filled).
bool ParseFontHeader(std::span<const uint8_t> data, KMTfonthdr& h);
// A character descriptor and its bitmap at 300 dpi: true when usable (`h` and `bits`
// filled, `bits` holding bytes per row x rows bytes).
bool DecodeCharacter(std::span<const uint8_t> data, KMTcharhdr& h, std::vector<uint8_t>& bits);

}  // namespace lzr
