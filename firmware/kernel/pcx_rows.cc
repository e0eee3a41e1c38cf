/*
 * Turns page rows into PCX run codes and back, one row per call, in a row buffer that belongs to
 * the caller. An init call ties the coder to that buffer and to block callbacks; after it,
 * decoding pulls bytes through the block reader, which keeps its place between rows, and encoding
 * builds the whole row in memory before passing it on.
 */
#include "firmware/kernel/pcx_rows.h"

#include <cstring>

namespace firmware {

namespace {

constexpr uint8_t RUN_FLAG = 0xC0;
constexpr uint16_t LONGEST_RUN = 63;

bool NextByte(BlockReader& reader, uint8_t& byte) {
  if (reader.left == 0 && !BlockReaderNext(reader)) return false;
  byte = *reader.next++;
  --reader.left;
  return true;
}

}  // namespace

uint16_t PcxDecoderInit(PcxDecoder& d, const BlockCallbacks& source, uint8_t* row,
                        uint16_t rowBytes) {
  if (row == nullptr || rowBytes == 0 || rowBytes > PCX_MAX_ROW_BYTES) return PCX_BAD_SETUP;
  BlockReaderInit(d.source, source);
  d.row = row;
  d.rowBytes = rowBytes;
  return PCX_RESULT_OK;
}

uint16_t PcxDecodeRow(PcxDecoder& d) {
  uint16_t filled = 0;
  while (filled < d.rowBytes) {
    uint8_t byte;
    // Running out of data is a normal end only before a row's first byte.
    if (!NextByte(d.source, byte)) return filled == 0 ? PCX_NO_MORE_ROWS : PCX_ROW_BROKEN;
    if (byte < RUN_FLAG) {
      d.row[filled++] = byte;
      continue;
    }
    uint16_t run = byte & 0x3F;
    if (!NextByte(d.source, byte)) return PCX_ROW_BROKEN;
    // The value byte is already taken here, so a run that does not fit is used up whole.
    if (run > d.rowBytes - filled) return PCX_ROW_BROKEN;
    std::memset(d.row + filled, byte, run);
    filled = static_cast<uint16_t>(filled + run);
  }
  return PCX_ROW_DECODED;
}

uint16_t PcxEncoderInit(PcxEncoder& e, const BlockCallbacks& sink, const uint8_t* row,
                        uint16_t rowBytes) {
  if (row == nullptr || rowBytes == 0 || rowBytes > PCX_MAX_ROW_BYTES) return PCX_BAD_SETUP;
  e.sink = sink;
  e.row = row;
  e.rowBytes = rowBytes;
  e.sinkEnded = false;
  return PCX_RESULT_OK;
}

uint16_t PcxEncodeRow(PcxEncoder& e) {
  uint32_t out = 0;
  for (uint16_t at = 0; at < e.rowBytes;) {
    const uint8_t byte = e.row[at];
    uint16_t run = 1;
    while (at + run < e.rowBytes && run < LONGEST_RUN && e.row[at + run] == byte) ++run;
    // A lone byte from C0h up needs the pair form too, or it would read as a run. At worst each
    // byte becomes two, which `coded` has room for.
    if (run == 1 && byte < RUN_FLAG) {
      e.coded[out++] = byte;
    } else {
      e.coded[out++] = static_cast<uint8_t>(RUN_FLAG | run);
      e.coded[out++] = byte;
    }
    at = static_cast<uint16_t>(at + run);
  }
  BlockWrite(e.sink, e.sinkEnded, e.coded, out);
  return PCX_RESULT_OK;
}

}  // namespace firmware
