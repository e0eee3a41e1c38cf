// PCX run-length coding of page rows, the host's form of page data: runs of equal bytes
// within a row, a run of 2-63 bytes or a single byte of C0h or more as C0h | n and the byte,
// longer runs split into pieces of 63, a single byte below C0h as itself. Runs never cross a
// row. Bytes come and go through block callbacks. Plain portable code: calls only the
// callbacks it is given. Called by the page conversion drivers.
#pragma once

#include <cstdint>

#include "firmware/kernel/coder_blocks.h"
#include "firmware/kernel/t4_codes.h"

namespace firmware {

// Results of PcxDecodeRow.
inline constexpr uint16_t PCX_ROW_DECODED = 0;
inline constexpr uint16_t PCX_NO_MORE_ROWS = 1;  // the data ended at a row boundary
inline constexpr uint16_t PCX_ROW_BROKEN = 3;    // a run crosses the row end, or the data ends
inline constexpr uint16_t PCX_RESULT_OK = 0;
inline constexpr uint16_t PCX_BAD_SETUP = 0x0100;

inline constexpr uint16_t PCX_MAX_ROW_BYTES = T4_MAX_ROW_BYTES;

struct PcxDecoder {
  BlockReader source;
  uint8_t* row;
  uint16_t rowBytes;
};

struct PcxEncoder {
  BlockCallbacks sink;
  const uint8_t* row;
  uint16_t rowBytes;
  bool sinkEnded;
  uint8_t coded[2 * PCX_MAX_ROW_BYTES];
};

uint16_t PcxDecoderInit(PcxDecoder& decoder, const BlockCallbacks& source, uint8_t* row,
                        uint16_t rowBytes);
// Decodes the next row into the row buffer. On PCX_ROW_BROKEN the row holds what was decoded
// before the faulty run and keeps its earlier bytes behind it.
uint16_t PcxDecodeRow(PcxDecoder& decoder);

uint16_t PcxEncoderInit(PcxEncoder& encoder, const BlockCallbacks& sink, const uint8_t* row,
                        uint16_t rowBytes);
// Codes the row buffer and hands the bytes to the sink.
uint16_t PcxEncodeRow(PcxEncoder& encoder);

}  // namespace firmware
