// The shared PCX row coder against the coding done a byte at a time.
#include "convert/pcx_runs.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Runs of equal bytes, longest first; full counts of 63, the rest by the rule.
template <size_t N>
std::vector<uint8_t> Plain(const uint8_t* row, uint8_t invert, convert::PcxRunRest rest) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < N;) {
    size_t run = 1;
    while (i + run < N && row[i + run] == row[i]) ++run;
    uint8_t v = uint8_t(row[i] ^ invert);
    i += run;
    bool split = run > 63;
    for (; run > 63; run -= 63) out.insert(out.end(), {0xFF, v});
    if (run == 1 && v < 0xC0 && !(split && rest == convert::PcxRunRest::kPair)) {
      out.push_back(v);
    } else {
      out.insert(out.end(), {uint8_t(0xC0 + run), v});
    }
  }
  return out;
}

template <size_t N>
void Check(const std::vector<uint8_t>& row, uint8_t invert, convert::PcxRunRest rest) {
  std::vector<uint8_t> out(2 * N);
  size_t n = convert::PcxCodeRow<N>(row.data(), invert, rest, out.data());
  out.resize(n);
  EXPECT_EQ(out, Plain<N>(row.data(), invert, rest));
}

TEST(PcxRuns, CodesLikeTheBytewiseCoding) {
  std::mt19937 rng(19);
  // Rows of runs whose lengths cross the word edges and the 63-byte count: short ink runs,
  // long white, 64 and 127 (one byte after full counts), values on both sides of C0h.
  const size_t lengths[] = {1, 1, 2, 3, 7, 8, 9, 62, 63, 64, 65, 126, 127, 128};
  const uint8_t values[] = {0x00, 0xFF, 0x3F, 0x40, 0xC0, 0x12, 0xBF};
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> row;
    while (row.size() < 216) {
      size_t len = lengths[rng() % std::size(lengths)];
      uint8_t v = round % 3 == 0 ? uint8_t(rng()) : values[rng() % std::size(values)];
      row.insert(row.end(), len, v);
    }
    for (auto rest : {convert::PcxRunRest::kLiteral, convert::PcxRunRest::kPair}) {
      Check<216>(std::vector<uint8_t>(row.begin(), row.begin() + 216), 0, rest);
      Check<210>(std::vector<uint8_t>(row.begin(), row.begin() + 210), 0xFF, rest);
    }
  }
}

}  // namespace
