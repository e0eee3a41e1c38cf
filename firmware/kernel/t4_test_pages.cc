/*
 * Builds pages whose pels follow from the arguments alone, so a failing case can be repeated, and
 * converts between coded streams and strings of bits. The page makers start from a white page and
 * blacken pels; EveryRunPage only plans the runs and leaves the drawing to RunsPage.
 */
#include "firmware/kernel/t4_test_pages.h"

#include <algorithm>
#include <random>

namespace firmware::testing {

PageImage AlternatingPage(uint16_t rowBytes, uint16_t rows) {
  PageImage page = BlankPage(rowBytes, rows, false);
  for (unsigned r = 0; r < rows; ++r) std::fill_n(page.Row(r), rowBytes, r % 2 ? 0x55 : 0xAA);
  return page;
}

PageImage RandomPage(uint16_t rowBytes, uint16_t rows, uint32_t seed, unsigned blackPercent) {
  PageImage page = BlankPage(rowBytes, rows, false);
  std::mt19937 rng(seed);
  for (unsigned r = 0; r < rows; ++r) {
    for (unsigned x = 0; x < rowBytes * 8u; ++x) {
      // The generator is used directly, without a library distribution, so a seed gives the same
      // page on every platform. A blackPercent of 0 leaves the page white and 100 makes it black.
      if (rng() % 100 < blackPercent) page.SetBlack(r, x);
    }
  }
  return page;
}

PageImage TextPage(uint16_t rowBytes, uint16_t rows, uint32_t seed) {
  constexpr unsigned CELL_W = 18, CELL_H = 40, SCALE_X = 3, SCALE_Y = 4;
  const unsigned MARGIN = std::min(96u, rows / 16u);
  PageImage page = BlankPage(rowBytes, rows, false);
  std::mt19937 rng(seed);
  // Sixty glyphs of 5 x 7 dots, each row of a glyph a random 5-bit pattern.
  uint8_t glyphs[60][7];
  for (auto& glyph : glyphs) {
    for (auto& line : glyph) line = static_cast<uint8_t>(rng() & 0x1F);
  }
  const unsigned width = rowBytes * 8u;
  for (unsigned top = MARGIN; top + CELL_H + MARGIN <= rows; top += CELL_H) {
    // With 800 rows of 216 bytes the margin is 50, and lines end at a random place between pel
    // 1103 and 1678.
    unsigned lineEnd = width - MARGIN - rng() % (width / 3);
    for (unsigned left = MARGIN; left + CELL_W <= lineEnd; left += CELL_W) {
      if (rng() % 6 == 0) continue;  // a word gap
      const uint8_t* glyph = glyphs[rng() % 60];
      for (unsigned gy = 0; gy < 7 * SCALE_Y; ++gy) {
        for (unsigned gx = 0; gx < 5 * SCALE_X; ++gx) {
          if (glyph[gy / SCALE_Y] & (0x10 >> (gx / SCALE_X))) page.SetBlack(top + gy, left + gx);
        }
      }
    }
  }
  return page;
}

PageImage HalftonePage(uint16_t rowBytes, uint16_t rows) {
  static constexpr uint8_t BAYER[4][4] = {
      {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  PageImage page = BlankPage(rowBytes, rows, false);
  const unsigned width = rowBytes * 8u;
  for (unsigned r = 0; r < rows; ++r) {
    for (unsigned x = 0; x < width; ++x) {
      // Grey 0 exceeds no threshold and stays white, 8 blackens half of each 4 x 4 cell, and 16
      // exceeds them all.
      unsigned grey = (x + r) * 17 / (width + rows);  // 0..16
      if (grey > BAYER[r % 4][x % 4]) page.SetBlack(r, x);
    }
  }
  return page;
}

PageImage RunsPage(uint16_t rowBytes, const std::vector<std::vector<unsigned>>& rowRuns) {
  PageImage page = BlankPage(rowBytes, static_cast<uint16_t>(rowRuns.size()), false);
  const unsigned width = rowBytes * 8u;
  for (unsigned r = 0; r < rowRuns.size(); ++r) {
    unsigned x = 0;
    bool black = false;
    for (unsigned run : rowRuns[r]) {
      for (unsigned i = 0; i < run && x < width; ++i, ++x) {
        if (black) page.SetBlack(r, x);
      }
      black = !black;
    }
    // The colour due after the last run fills the rest: {5} is 5 white pels and then black to the
    // end, while {5, 3} ends in white. A first run of 0 starts the row black.
    for (; black && x < width; ++x) page.SetBlack(r, x);
  }
  return page;
}

PageImage EveryRunPage(uint16_t rowBytes, unsigned longest) {
  std::vector<std::vector<unsigned>> rows(1);
  unsigned used = 0;
  for (unsigned run = 1; run <= longest; ++run) {
    // A pair is not split over rows. At 1728 pels the first row takes runs 1 to 41, 1722 pels, and
    // 42 opens the next.
    if (used + 2 * run > rowBytes * 8u) {
      rows.emplace_back();
      used = 0;
    }
    rows.back().insert(rows.back().end(), {run, run});
    used += 2 * run;
  }
  return RunsPage(rowBytes, rows);
}

std::string LineBits(const std::vector<uint8_t>& stream) {
  std::string bits;
  for (uint8_t byte : stream) {
    for (int b = 0; b < 8; ++b) bits += (byte >> b) & 1 ? '1' : '0';
  }
  return bits;
}

std::vector<uint8_t> StreamOf(const std::string& bits) {
  std::vector<uint8_t> stream((bits.size() + 7) / 8);
  for (size_t i = 0; i < bits.size(); ++i) {
    // Bit 0 of a byte comes first, so the 12 bits of an EOL become 0x00 0x08.
    if (bits[i] == '1') stream[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  }
  return stream;
}

std::vector<size_t> EolEnds(const std::string& bits) {
  std::vector<size_t> ends;
  // Fill zeros before an EOL do no harm: the match begins at the last 11 zeros, so three extra
  // zeros move the end from 11 to 14.
  for (size_t at = bits.find(EOL); at != std::string::npos; at = bits.find(EOL, at + 1)) {
    ends.push_back(at + 11);
  }
  return ends;
}

}  // namespace firmware::testing
