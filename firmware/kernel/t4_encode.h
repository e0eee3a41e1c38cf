// T.4 encoder: codes page rows (216 bytes at full width, leftmost pel in bit 7, a set bit is
// white) as modified Huffman (one-dimensional) or modified READ (two-dimensional, K factor)
// lines with EOL codes, fill to a minimum line length and the RTC at the page end. The bits
// go on the line least significant bit first. Bytes leave through the sink's block callbacks
// a line at a time, so no whole page is held. Plain portable code: calls only the callbacks
// it is given. Called by the send page conversion.
#pragma once

#include <cstdint>

#include "firmware/kernel/coder_blocks.h"
#include "firmware/kernel/t4_changes.h"
#include "firmware/kernel/t4_codes.h"

namespace firmware {

inline constexpr uint16_t T4_RESULT_OK = 0;
inline constexpr uint16_t T4_RESULT_BAD_SETUP = 0x0100;  // row size, K or RTC out of range

inline constexpr uint32_t T4_MAX_MIN_LINE_BITS = 32768;
inline constexpr uint16_t T4_MAX_RTC_COUNT = 64;
inline constexpr uint16_t T4_STAGING_BYTES = 2048;

struct T4Encoder {
  BlockCallbacks sink;
  const uint8_t* row;
  uint16_t rowBytes;
  uint16_t width;
  bool twoD;
  bool eolOn;
  bool eolAlign;
  bool sinkEnded;
  uint16_t rtcCount;
  uint16_t k;
  uint16_t countdown;  // two-dimensional lines left before the next one-dimensional line
  uint32_t minLineBits;
  uint16_t eolWord;  // the EOL of the RTC: with tag bit 1 in two-dimensional coding
  uint64_t bits;     // pending line bits, the first in bit 0
  unsigned bitCount;
  uint32_t lineStart;    // bit position in the line's output at which the line began
  uint32_t lineDrained;  // bytes of the line already handed to the sink
  uint16_t staged;
  uint8_t current;  // which list is the coding line
  uint8_t staging[T4_STAGING_BYTES];
  uint16_t lists[2][T4_LIST_ENTRIES];
};

// Sets up a page. Line width = rowBytes * 8; the first line is one-dimensional.
uint16_t T4EncoderInit(T4Encoder& encoder, const BlockCallbacks& sink, const uint8_t* row,
                       uint16_t rowBytes, bool twoD, bool eolOn, uint16_t rtcCount,
                       uint32_t minLineBits, uint16_t k, bool eolAlign);
// Minimum line length in bits, capped at T4_MAX_MIN_LINE_BITS; from the next line on.
void T4SetMinLineBits(T4Encoder& encoder, uint32_t bits);
// Codes the row buffer as the next line and hands it to the sink.
uint16_t T4EncodeRow(T4Encoder& encoder);
// Writes the RTC (the last EOL byte-aligned) and the last bits, and hands them to the sink.
uint16_t T4FinishPage(T4Encoder& encoder);

}  // namespace firmware
