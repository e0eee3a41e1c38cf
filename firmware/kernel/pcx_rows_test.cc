/*
 * Checks the PCX row coder against memory blocks: exact codes for chosen rows, a whole page coded
 * and decoded through one shared row buffer, and rows that break off. The coder and decoder keep a
 * pointer to the row buffer, so the tests refill or read that same buffer between calls.
 */
#include "firmware/kernel/pcx_rows.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "firmware/kernel/t4_test_pages.h"

namespace firmware {
namespace {

using Bytes = std::vector<uint8_t>;

// Codes one row of any length up to the coder's limit and returns the bytes the sink received.
Bytes Encode(const Bytes& row) {
  MemorySink sink;
  sink.stretch = 7;
  auto encoder = std::make_unique<PcxEncoder>();
  EXPECT_EQ(
      PcxEncoderInit(*encoder, sink.Callbacks(), row.data(), static_cast<uint16_t>(row.size())),
      PCX_RESULT_OK);
  EXPECT_EQ(PcxEncodeRow(*encoder), PCX_RESULT_OK);
  return sink.bytes;
}

Bytes Repeat(size_t n, uint8_t byte) { return Bytes(n, byte); }
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The last case is a full fax row: 216 = 3 * 63 + 27, so three pairs with FFh and one with C0h |
// 27 = DBh. A run of 64 leaves one byte over, coded plain for 00h but as a pair for D0h.
TEST(PcxRows, CodesRunsWithinTheRow) {
  struct Case {
    Bytes row, coded;
  };
  const std::vector<Case> cases = {
      {{0x12, 0x34}, {0x12, 0x34}},        // single bytes below C0h
      {{0xC5, 0x00}, {0xC1, 0xC5, 0x00}},  // a single byte of C0h or more
      {{0xFF, 0xFF, 0x07}, {0xC2, 0xFF, 0x07}},
      {Repeat(63, 0xFF), {0xFF, 0xFF}},
      {Repeat(64, 0x00), {0xFF, 0x00, 0x00}},
      {Repeat(64, 0xD0), {0xFF, 0xD0, 0xC1, 0xD0}},
      {Repeat(216, 0xFF), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xDB, 0xFF}},
  };
  for (const Case& c : cases) EXPECT_EQ(Encode(c.row), c.coded);
}

TEST(PcxRows, RoundTripsAPageRowByRow) {
  PageImage page = testing::TextPage(216, 200, 4);
  MemorySink sink;
  auto encoder = std::make_unique<PcxEncoder>();
  Bytes row(216);
  PcxEncoderInit(*encoder, sink.Callbacks(), row.data(), 216);
  for (unsigned r = 0; r < page.rows; ++r) {
    // The encoder was given this buffer's address, so the row is copied in, not passed.
    std::copy_n(page.Row(r), 216, row.begin());
    PcxEncodeRow(*encoder);
  }
  MemorySource source{sink.bytes.data(), sink.bytes.size(), 0, 13, 0};
  PcxDecoder decoder;
  ASSERT_EQ(PcxDecoderInit(decoder, source.Callbacks(), row.data(), 216), PCX_RESULT_OK);
  for (unsigned r = 0; r < page.rows; ++r) {
    ASSERT_EQ(PcxDecodeRow(decoder), PCX_ROW_DECODED);
    ASSERT_TRUE(std::equal(row.begin(), row.end(), page.Row(r))) << r;
  }
  // One call past the last row must report the end, not a broken row.
  EXPECT_EQ(PcxDecodeRow(decoder), PCX_NO_MORE_ROWS);
}

// In the first case five bytes are filled and three are left, so the run of 5 does not fit and
// nothing of it may be written.
TEST(PcxRows, BrokenRowsKeepTheBytesNotDecoded) {
  struct Case {
    const char* name;
    Bytes data;
    uint16_t result;
  };
  // Rows of 8 bytes, the buffer holding 0xEE from before.
  const std::vector<Case> cases = {
      {"run past the row end", {0x01, 0x02, 0x03, 0x04, 0x05, 0xC5, 0x00}, PCX_ROW_BROKEN},
      {"data ends inside a row", {0x01, 0x02, 0x03, 0x04, 0x05}, PCX_ROW_BROKEN},
      {"run byte without its value", {0x01, 0x02, 0x03, 0x04, 0x05, 0xC2}, PCX_ROW_BROKEN},
      {"no data", {}, PCX_NO_MORE_ROWS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource source{c.data.data(), c.data.size(), 0, 432, 0};
    Bytes row(8, 0xEE);
    PcxDecoder decoder;
    PcxDecoderInit(decoder, source.Callbacks(), row.data(), 8);
    EXPECT_EQ(PcxDecodeRow(decoder), c.result);
    // At most the five single bytes in front of the fault are decoded; the rest keeps EEh. With no
    // data the whole row does.
    Bytes expected =
        Join({Bytes(c.data.begin(), c.data.begin() + std::min<size_t>(5, c.data.size())),
              Repeat(8 - std::min<size_t>(5, c.data.size()), 0xEE)});
    EXPECT_EQ(row, expected);
  }
}

}  // namespace
}  // namespace firmware
