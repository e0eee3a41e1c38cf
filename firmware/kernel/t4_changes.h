// Conversion between a page row (leftmost pel in bit 7 of the first byte, a set bit is white)
// and its changing-element list: the pel positions at which the colour changes, in order, the
// first one ending the first (white) run, so a row that begins black starts with 0. The list
// ends with the line width, repeated T4_LIST_STOPS more times as a stop for the
// two-dimensional coders' look-ahead. Used by the T.4 encoder and decoder.
#pragma once

#include <cstdint>

#include "firmware/kernel/t4_codes.h"

namespace firmware {

inline constexpr uint16_t T4_LIST_STOPS = 3;
// Every pel may change colour, plus the closing width and the stops.
inline constexpr uint16_t T4_LIST_ENTRIES = T4_MAX_WIDTH + 1 + T4_LIST_STOPS + 4;

// Writes the list of the row into `list` (T4_LIST_ENTRIES entries); returns the number of
// entries up to and including the closing width.
uint16_t T4RowToChanges(const uint8_t* row, uint16_t rowBytes, uint16_t* list);

// Closes a list of `count` entries that ends at the width, with the stops.
void T4CloseChanges(uint16_t* list, uint16_t count, uint16_t width);

// The list of an all-white line, with which both coders start a page.
void T4WhiteLine(uint16_t* list, uint16_t width);

// Writes the runs of a closed list into the row: white as ones, black as zeros.
void T4ChangesToRow(const uint16_t* list, uint8_t* row, uint16_t rowBytes);

}  // namespace firmware
