// Test pages for the page coders' tests and benchmark: text, halftone, random, chosen runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/kernel/t4_page_image.h"

namespace firmware::testing {

// Every other pel black, shifted by one on every other row.
PageImage AlternatingPage(uint16_t rowBytes, uint16_t rows);
PageImage RandomPage(uint16_t rowBytes, uint16_t rows, uint32_t seed, unsigned blackPercent);
// Lines of made-up characters with word gaps: the run statistics of typed text.
PageImage TextPage(uint16_t rowBytes, uint16_t rows, uint32_t seed);
// An ordered dither of a diagonal grey ramp.
PageImage HalftonePage(uint16_t rowBytes, uint16_t rows);
// One row per entry, each made of the given runs (white first), the last run to the line end.
PageImage RunsPage(uint16_t rowBytes, const std::vector<std::vector<unsigned>>& rowRuns);

// White and black runs of every length from 1 to `longest`, packed into rows.
PageImage EveryRunPage(uint16_t rowBytes, unsigned longest);

// The line bits of a stream as '0'/'1', first line bit first, and back (the last byte padded
// with zeros).
std::string LineBits(const std::vector<uint8_t>& stream);
std::vector<uint8_t> StreamOf(const std::string& bits);

inline const std::string EOL = "000000000001";
// Where each EOL of a well-formed stream ends (the index of its 1 bit).
std::vector<size_t> EolEnds(const std::string& bits);

}  // namespace firmware::testing
