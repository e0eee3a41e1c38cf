// The T.4 code words (modified Huffman runs, the extended make-up codes, the modified READ
// mode codes and EOL), kept as one list; every encoder and decoder table is generated from
// it at compile time. Used by the T.4 encoder and decoder only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace firmware {

enum T4CodeKind : uint8_t {
  T4_WHITE_TERMINATING,  // white runs 0-63
  T4_BLACK_TERMINATING,  // black runs 0-63
  T4_WHITE_MAKEUP,       // white runs 64-1728
  T4_BLACK_MAKEUP,       // black runs 64-1728
  T4_EXTENDED_MAKEUP,    // runs 1792-2560 of either colour
  T4_MODE,               // two-dimensional modes (value: T4Mode)
  T4_END_OF_LINE,
};

enum T4Mode : uint8_t {
  T4_MODE_EOL_CHECK,  // seven zeros: an EOL, which is never inside a line
  T4_MODE_PASS,
  T4_MODE_HORIZONTAL,
  T4_MODE_V0,
  T4_MODE_VR1,
  T4_MODE_VR2,
  T4_MODE_VR3,
  T4_MODE_VL1,
  T4_MODE_VL2,
  T4_MODE_VL3,
  T4_MODE_EXTENSION,  // 0000001: uncompressed mode and the like, not accepted
};

struct T4Code {
  T4CodeKind kind;
  uint16_t value;    // run length, or the T4Mode
  const char* bits;  // as printed in T.4, first bit on the line first
};

inline constexpr uint16_t T4_MAX_RUN_CODE = 2560;  // longest make-up code
inline constexpr uint16_t T4_MAX_WIDTH = 4864;     // widest T.4 line (A3 at 400 pel/25.4 mm)
inline constexpr uint16_t T4_MAX_ROW_BYTES = T4_MAX_WIDTH / 8;

extern const T4Code T4_CODE_LIST[];
extern const uint16_t T4_CODE_COUNT;

// Encoder tables. Each code is one 16-bit word: the low byte is the code length n, the top
// n bits hold the code with its first line bit in the lowest of them. Every code longer than
// 8 bits begins with at least n - 8 zeros, so the length byte never overlaps a one bit.
// Terminating codes by run and colour (0 white, 1 black); make-up codes by colour and
// run / 64 (1-27); the extended make-up codes of either colour by run / 64 - 28 (lines wider
// than 1728 pels); vertical codes by b1 - a1 + 3.
extern const std::array<std::array<uint16_t, 2>, 64> T4_TERMINATING_WORDS;
extern const std::array<std::array<uint16_t, 28>, 2> T4_MAKEUP_WORDS;
extern const std::array<uint16_t, 13> T4_EXTENDED_MAKEUP_WORDS;
extern const std::array<uint16_t, 7> T4_VERTICAL_WORDS;
inline constexpr uint16_t T4_EOL_WORD = 0x800C;
inline constexpr uint16_t T4_EOL_1D_WORD = 0xC00D;  // EOL, then tag bit 1
inline constexpr uint16_t T4_EOL_2D_WORD = 0x400D;  // EOL, then tag bit 0
inline constexpr uint16_t T4_PASS_WORD = 0x8004;
inline constexpr uint16_t T4_HORIZONTAL_WORD = 0x8003;

// The code of a word, its first line bit in bit 0.
constexpr uint32_t T4WordBits(uint16_t word) {
  return static_cast<uint32_t>(word & 0xFF00) >> (16 - (word & 0xFF));
}
constexpr unsigned T4WordLength(uint16_t word) { return word & 0xFF; }

// Decoder tables, indexed by the next line bits (first bit in bit 0). A run entry is
// run length * 16 + code length, 0 = no code. White runs by the next 9 bits, where the two
// patterns 00000001x hold T4_WHITE_EXTENDED and send the look-up to a second table indexed
// by the 4 bits after those 8; black runs by the next 13 bits, one look-up for every code.
// A mode entry is T4Mode * 16 + code length.
inline constexpr unsigned T4_WHITE_LOOKUP_BITS = 9;
inline constexpr unsigned T4_BLACK_LOOKUP_BITS = 13;
inline constexpr unsigned T4_MODE_LOOKUP_BITS = 7;
inline constexpr uint16_t T4_WHITE_EXTENDED = 0xFFF0;
extern const std::array<uint16_t, 1u << T4_WHITE_LOOKUP_BITS> T4_WHITE_RUNS;
extern const std::array<uint16_t, 16> T4_WHITE_EXTENDED_RUNS;
extern const std::array<uint16_t, 1u << T4_BLACK_LOOKUP_BITS> T4_BLACK_RUNS;
extern const std::array<uint8_t, 1u << T4_MODE_LOOKUP_BITS> T4_MODES;

}  // namespace firmware
