// T.4 decoder: turns modified Huffman (one-dimensional) and modified READ (two-dimensional)
// lines, least significant bit first on the line, back into page rows (leftmost pel in bit 7,
// a set bit is white). It finds the EOL codes (fill of any length accepted) and the RTC,
// reports corrupt lines and resynchronises on the next EOL; the row buffer is only written
// for a good line, so a bad one leaves the last good row in place. Bytes come from the
// source's block callbacks. Plain portable code: calls only the callbacks it is given.
// Called by the receive page conversion.
#pragma once

#include <cstdint>

#include "firmware/kernel/coder_blocks.h"
#include "firmware/kernel/t4_changes.h"

namespace firmware {

// Results of T4DecodeLine.
inline constexpr uint16_t T4_LINE_DECODED = 0;
inline constexpr uint16_t T4_PAGE_END = 1;  // RTC found
inline constexpr uint16_t T4_NO_MORE_DATA = 2;
inline constexpr uint16_t T4_BAD_LINE = 4;         // skipped to the next EOL
inline constexpr uint16_t T4_BAD_LINE_NO_EOL = 6;  // no EOL codes to resynchronise on
inline constexpr uint16_t T4_DECODER_BAD_SETUP = 0x0100;

// The next line bits, the first in bit 0.
struct T4BitWindow {
  uint64_t bits;
  unsigned count;
};

struct T4Decoder {
  BlockReader source;
  uint8_t* row;
  uint16_t rowBytes;
  uint16_t width;
  bool twoD;
  bool eolOn;
  bool inStep;        // an EOL has been found since the page began
  bool errorPending;  // a bad line since the last one-dimensional tag
  uint16_t rtcCount;
  uint16_t eolCount;   // consecutive EOL codes
  uint16_t endResult;  // set once the page is over (RTC or no more data)
  T4BitWindow window;
  uint8_t reference;  // which list holds the last good line
  uint16_t lists[2][T4_LIST_ENTRIES];
};

// Sets up a page; the decoder is out of step until it finds the first EOL. rtcCount >= 2.
uint16_t T4DecoderInit(T4Decoder& decoder, const BlockCallbacks& source, uint8_t* row,
                       uint16_t rowBytes, bool twoD, bool eolOn, uint16_t rtcCount);
// Decodes the next line into the row buffer (result T4_LINE_DECODED) or reports why not.
uint16_t T4DecodeLine(T4Decoder& decoder);

}  // namespace firmware
