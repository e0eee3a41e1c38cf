/*
 * Checks the T.4 encoder and decoder against each other, against bit strings written out by hand,
 * and on damaged streams. Streams are handled as text of 0s and 1s in line order: LineBits turns
 * coded bytes into such text, StreamOf turns text into a stream, and EolEnds gives the index of
 * the closing 1 of each EOL, from which the tests measure line lengths, tags and alignment.
 * Expected outcomes are sequences with one result per line, closed by the result that ended the
 * page.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "firmware/kernel/t4_decode.h"
#include "firmware/kernel/t4_encode.h"
#include "firmware/kernel/t4_test_pages.h"

namespace firmware {
namespace {

using testing::EOL;
using testing::EolEnds;
using testing::LineBits;
using testing::StreamOf;

std::vector<uint16_t> Results(std::initializer_list<std::pair<uint16_t, int>> runs) {
  std::vector<uint16_t> results;
  for (auto [result, count] : runs) results.insert(results.end(), count, result);
  return results;
}

struct RoundTripCase {
  const char* name;
  PageImage page;
};

// The run lists begin with a white run, so a row that starts black begins with 0. The lengths sit
// where the coding changes: 63 and 64 on either side of the first make-up code, 1728 the last
// ordinary make-up, 2560 the last extended one, and 4864 = 2560 + 2304, which needs two make-ups.
// Rows of 27 bytes end in a partial word of 3 bytes in T4RowToChanges and T4ChangesToRow.
std::vector<RoundTripCase> RoundTripPages() {
  return {
      {"text", testing::TextPage(216, 300, 7)},
      {"halftone", testing::HalftonePage(216, 120)},
      {"random", testing::RandomPage(216, 60, 3, 30)},
      {"random_narrow_rows", testing::RandomPage(27, 40, 5, 50)},
      {"all_white", BlankPage(216, 20, false)},
      {"all_black", BlankPage(216, 20, true)},
      {"alternating_pels", testing::AlternatingPage(216, 20)},
      {"runs_63_64_1728", testing::RunsPage(216, {{63, 64, 63, 64, 63},
                                                  {0, 63, 64, 1},
                                                  {64, 63},
                                                  {1728},
                                                  {0, 1728},
                                                  {1727, 1},
                                                  {0, 1, 1727},
                                                  {1664, 64}})},
      {"runs_2560", testing::RunsPage(320, {{2560}, {0, 2560}, {1, 2559}, {2559, 1}, {1792, 768}})},
      {"runs_past_2560",
       testing::RunsPage(608, {{4864}, {0, 4864}, {2624, 2240}, {2623, 2241}, {0, 3000, 1864}})},
      {"every_run_length", testing::EveryRunPage(608, 2700)},
  };
}

TEST(T4RoundTrip, PagesComeBackBitForBitIn1DAnd2D) {
  // Fields in order: 2D, K, EOLs, EOL alignment, closing EOLs, minimum line bits. The last mode
  // joins alignment with 200-bit lines, so that both kinds of fill meet.
  const std::vector<T4PageOptions> modes = {{false, 1, true, false, 7, 0},
                                            {true, 2, true, false, 7, 0},
                                            {true, 4, true, false, 7, 0},
                                            {true, 4, true, true, 7, 200}};
  for (const RoundTripCase& c : RoundTripPages()) {
    for (const T4PageOptions& mode : modes) {
      SCOPED_TRACE(std::string(c.name) + (mode.twoD ? " 2D K=" + std::to_string(mode.k) : " 1D") +
                   (mode.eolAlign ? " aligned" : ""));
      std::vector<uint8_t> stream = EncodeT4Page(c.page, mode);
      // The short stretch of 5 makes codes and EOLs straddle the joins between pieces of input.
      for (uint16_t stretch : {uint16_t{432}, uint16_t{5}}) {
        auto decoded = DecodeT4Page(stream, c.page.rowBytes, mode.twoD, true, 4, stretch);
        EXPECT_EQ(decoded.results, Results({{T4_LINE_DECODED, c.page.rows}, {T4_PAGE_END, 1}}));
        EXPECT_TRUE(decoded.page == c.page);
      }
    }
  }
}

TEST(T4RoundTrip, LinesWithoutEolCodesDecodeBackToBack) {
  // With no EOLs in the stream only the row width, 1728 pels, marks where a line ends, so one
  // misread run would also throw off the rows after it.
  PageImage page = testing::TextPage(216, 150, 11);
  auto decoded =
      DecodeT4Page(EncodeT4Page(page, {false, 1, false, false, 7, 0}), 216, false, false);
  EXPECT_EQ(decoded.results, Results({{T4_LINE_DECODED, page.rows}, {T4_PAGE_END, 1}}));
  EXPECT_TRUE(decoded.page == page);
}

// White 1728 (make-up 1728, terminating 0); black 1728 (white 0 first).
const std::string WHITE_LINE = std::string("010011011") + "00110101";
// 31 bits in three codes. The black terminating 0 at the end is needed although nothing is left
// after 1728: a make-up code does not close a run.
const std::string BLACK_LINE = std::string("00110101") + "0000001100101" + "0000110111";

TEST(T4Encoder, AllWhiteAndAllBlackRowsCodeAsTheStandardSays) {
  std::string bits =
      LineBits(EncodeT4Page(BlankPage(216, 1, false), {false, 1, true, false, 2, 0}));
  EXPECT_EQ(bits.substr(0, 12 + WHITE_LINE.size() + 12), EOL + WHITE_LINE + EOL);
  bits = LineBits(EncodeT4Page(BlankPage(216, 1, true), {false, 1, true, false, 2, 0}));
  EXPECT_EQ(bits.substr(0, 12 + BLACK_LINE.size() + 12), EOL + BLACK_LINE + EOL);
}

TEST(T4Encoder, FillsShortLinesWithZerosBeforeTheNextEol) {
  // White 1719 and black 9 code in 20 bits: EOL + 20 bits, then 64 fill bits.
  PageImage page = testing::RunsPage(216, {{1719, 9}, {1719, 9}, {1728}});
  std::string bits = LineBits(EncodeT4Page(page, {false, 1, true, false, 7, 96}));
  EXPECT_EQ(bits.substr(12 + 20, 64), std::string(64, '0'));
  EXPECT_EQ(bits.substr(96, 12), EOL);
  std::vector<size_t> ends = EolEnds(bits);
  ASSERT_GE(ends.size(), 4u);
  // From one EOL end to the next lie the line's data, its fill and the next EOL: 20 + 64 + 12 =
  // 96.
  EXPECT_EQ(ends[1] - ends[0], 96u);
  EXPECT_EQ(ends[2] - ends[1], 96u);
  EXPECT_EQ(ends[3] - ends[2], 96u) << "the all-white line is 29 bits";
}

TEST(T4Encoder, ANewMinimumLineLengthHoldsFromTheNextLineAndIsCapped) {
  MemorySink sink;
  auto encoder = std::make_unique<T4Encoder>();
  std::vector<uint8_t> row(216, 0xFF);
  T4EncoderInit(*encoder, sink.Callbacks(), row.data(), 216, false, true, 2, 0, 1, false);
  T4EncodeRow(*encoder);
  // Set after the first row was coded, so that row keeps its 17 bits and a 12-bit EOL, 29 in all;
  // the second row is the first to grow to 96.
  T4SetMinLineBits(*encoder, 96);
  T4EncodeRow(*encoder);
  T4SetMinLineBits(*encoder, 100000);
  T4EncodeRow(*encoder);
  T4FinishPage(*encoder);
  std::vector<size_t> ends = EolEnds(LineBits(sink.bytes));
  ASSERT_EQ(ends.size(), 5u);
  EXPECT_EQ(ends[1] - ends[0], 12 + WHITE_LINE.size());
  EXPECT_EQ(ends[2] - ends[1], 96u);
  EXPECT_EQ(ends[3] - ends[2], T4_MAX_MIN_LINE_BITS);
}

TEST(T4Encoder, TagsEveryKthLineOneDimensionalAndEndsWithAnAlignedRtc) {
  PageImage page = testing::TextPage(216, 10, 5);
  for (uint16_t k : {uint16_t{2}, uint16_t{4}}) {
    for (bool align : {false, true}) {
      std::string bits = LineBits(EncodeT4Page(page, {true, k, true, align, 7, 0}));
      std::vector<size_t> ends = EolEnds(bits);
      ASSERT_EQ(ends.size(), page.rows + 7u);
      std::string tags, expected;
      for (size_t i = 0; i < ends.size(); ++i) {
        tags += bits[ends[i] + 1];
        // For K = 4 the ten lines give 1000100010, and the seven closing EOLs add 1111111.
        expected += i >= page.rows || i % k == 0 ? '1' : '0';
        if (align) {
          // The tag follows the EOL's last bit, so ends[i] + 2 is the first bit of the line's
          // data, and that bit must start a byte.
          EXPECT_EQ((ends[i] + 2) % 8, 0u) << "EOL " << i;
        }
      }
      EXPECT_EQ(tags, expected);
      EXPECT_EQ(ends.back() + 2, bits.size()) << "the stream ends with the last EOL";
      if (!align) {
        EXPECT_EQ(ends[page.rows + 5] - ends[page.rows], 5 * 13u) << "RTC EOLs back to back";
      }
    }
  }
}

TEST(T4Encoder, DropsTheRestOnceTheSinkEnds) {
  MemorySink sink;
  sink.stretch = 3;
  sink.limit = 100;
  auto encoder = std::make_unique<T4Encoder>();
  PageImage page = testing::TextPage(216, 200, 2);
  std::vector<uint8_t> row(216);
  ASSERT_EQ(T4EncoderInit(*encoder, sink.Callbacks(), row.data(), 216, true, true, 7, 0, 4, false),
            T4_RESULT_OK);
  for (unsigned r = 0; r < page.rows; ++r) {
    std::copy_n(page.Row(r), 216, row.begin());
    // The encoder goes on accepting rows after the sink has ended, so its return value does not
    // show that output is being dropped.
    EXPECT_EQ(T4EncodeRow(*encoder), T4_RESULT_OK);
  }
  T4FinishPage(*encoder);
  EXPECT_EQ(sink.bytes.size(), 100u);
  std::vector<uint8_t> whole = EncodeT4Page(page, {true, 4, true, false, 7, 0});
  EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.end(), whole.begin()));
}

TEST(T4Encoder, RefusesRowsItCannotHold) {
  auto encoder = std::make_unique<T4Encoder>();
  MemorySink sink;
  std::vector<uint8_t> row(T4_MAX_ROW_BYTES + 1);
  EXPECT_EQ(T4EncoderInit(*encoder, sink.Callbacks(), row.data(), T4_MAX_ROW_BYTES + 1, false, true,
                          7, 0, 1, false),
            T4_RESULT_BAD_SETUP);
  // Here the width fits, but two-dimensional coding with K = 0 is refused.
  EXPECT_EQ(T4EncoderInit(*encoder, sink.Callbacks(), row.data(), 216, true, true, 7, 0, 0, false),
            T4_RESULT_BAD_SETUP);
}

TEST(T4Decoder, CountsConsecutiveEolsForTheRtc) {
  // Two EOLs, with fill between them, then a line: no RTC yet. Four EOLs end the page.
  std::string bits =
      "1011" + EOL + "0000000" + EOL + BLACK_LINE + EOL + EOL + EOL + EOL + WHITE_LINE;
  // The stray 1011 before the first EOL gives no result of its own, and the white line after the
  // fourth EOL in a row is not decoded.
  auto decoded = DecodeT4Page(StreamOf(bits), 216, false);
  EXPECT_EQ(decoded.results, Results({{T4_LINE_DECODED, 1}, {T4_PAGE_END, 1}}));
  EXPECT_TRUE(decoded.page == BlankPage(216, 1, true));
}

struct CorruptCase {
  const char* name;
  std::string bits;
  bool twoD;
  // One entry per line reported, good or bad, plus a last one that ends the page. blackRows is
  // therefore one shorter: a bad line still adds a row.
  std::vector<uint16_t> results;
  std::vector<bool> blackRows;  // rows kept, as the receive driver keeps them
};

TEST(T4Decoder, ReportsCorruptLinesAndKeepsTheLastGoodRow) {
  const std::string RTC = EOL + EOL + EOL + EOL;
  // In 2D a tag bit follows each EOL: 1 if the next line is coded one-dimensionally, 0 if it is
  // coded against the line above.
  const std::string E1 = EOL + "1", E0 = EOL + "0", RTC2 = E1 + E1 + E1 + E1;
  // Puts a change exactly under the reference line's. Over a white line a single V0 reaches pel
  // 1728 and completes the row; over a black line it reaches only pel 0, so the line is still open
  // and an EOL there is an error.
  const std::string V0 = "1";
  const std::vector<CorruptCase> cases = {
      {"invalid code",
       EOL + BLACK_LINE + EOL + "00000000111" + EOL + WHITE_LINE + RTC,
       false,
       Results({{0, 1}, {4, 1}, {0, 1}, {1, 1}}),
       {true, true, false}},
      {"line too short",
       EOL + BLACK_LINE + EOL + "10011" + EOL + WHITE_LINE + RTC,
       false,
       Results({{0, 1}, {4, 1}, {0, 1}, {1, 1}}),
       {true, true, false}},
      {"line too long",
       EOL + BLACK_LINE + EOL + "010011011" + "1000" + EOL + WHITE_LINE + RTC,  // 1728 + 3
       false,
       Results({{0, 1}, {4, 1}, {0, 1}, {1, 1}}),
       {true, true, false}},
      {"missing EOL",
       EOL + BLACK_LINE + WHITE_LINE + EOL + WHITE_LINE + RTC,
       false,
       Results({{0, 1}, {4, 1}, {0, 1}, {1, 1}}),
       {true, true, false}},
      {"truncated line",
       EOL + BLACK_LINE + EOL + "0100110",
       false,
       Results({{0, 1}, {2, 1}}),
       {true}},
      {"no EOL at all", "1111" + BLACK_LINE, false, Results({{2, 1}}), {}},
      // Two-dimensional: after a bad line, lines coded against it are skipped until a tag 1.
      {"2D bad line",
       E1 + BLACK_LINE + E0 + V0 + "0000001" + E0 + V0 + E1 + WHITE_LINE + E0 + V0 + RTC2,
       true,
       Results({{0, 1}, {4, 2}, {0, 2}, {1, 1}}),
       {true, true, true, false, false}},
      {"2D EOL inside a line",
       E1 + BLACK_LINE + E0 + V0 + E1 + WHITE_LINE + RTC2,
       true,
       Results({{0, 1}, {4, 1}, {0, 1}, {1, 1}}),
       {true, true, false}},
      {"2D vertical past the line end",
       E1 + WHITE_LINE + E0 + "011" + E1 + BLACK_LINE + RTC2,
       true,
       Results({{0, 1}, {4, 1}, {0, 1}, {1, 1}}),
       {false, false, true}},
  };
  for (const CorruptCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = DecodeT4Page(StreamOf(c.bits), 216, c.twoD);
    EXPECT_EQ(decoded.results, c.results);
    ASSERT_EQ(decoded.page.rows, c.blackRows.size());
    for (unsigned r = 0; r < decoded.page.rows; ++r) {
      // Every row here is wholly black or wholly white, so one byte stands for the row.
      EXPECT_EQ(decoded.page.Row(r)[100], c.blackRows[r] ? 0x00 : 0xFF) << "row " << r;
    }
  }
}

TEST(T4Decoder, WithoutEolCodesABadLineIsReportedAndDecodingMovesOn) {
  auto decoded = DecodeT4Page(StreamOf(BLACK_LINE + "00000000" + WHITE_LINE), 216, false, false);
  // The number of results in between is left open: without EOLs there is no mark from which the
  // decoder could find the next line's start.
  ASSERT_GE(decoded.results.size(), 3u);
  EXPECT_EQ(decoded.results[0], T4_LINE_DECODED);
  EXPECT_EQ(decoded.results[1], T4_BAD_LINE_NO_EOL);
  EXPECT_EQ(decoded.results.back(), T4_NO_MORE_DATA);
}

TEST(T4Decoder, ACorruptedLineOfARealPageKeepsTheRowCount) {
  // Bit errors inside one line: that line repeats the row above; in 2D so do the lines coded
  // against it, up to the next one-dimensional line.
  PageImage page = testing::TextPage(216, 200, 9);
  for (bool twoD : {false, true}) {
    SCOPED_TRACE(twoD ? "2D" : "1D");
    std::vector<uint8_t> stream = EncodeT4Page(page, {twoD, 4, true, false, 7, 0});
    std::string bits = LineBits(stream);
    const unsigned line = 101;  // a line of text, coded 2D in 2D
    size_t at = EolEnds(bits)[line] + 2 + 5;
    for (size_t flip : {at, at + 3, at + 4}) bits[flip] = bits[flip] == '0' ? '1' : '0';
    auto decoded = DecodeT4Page(StreamOf(bits), 216, twoD);
    ASSERT_EQ(decoded.page.rows, page.rows);
    EXPECT_EQ(decoded.results.back(), T4_PAGE_END);
    for (unsigned r = 0; r < page.rows; ++r) {
      bool lost = r >= line && r < (twoD ? 104u : line + 1);
      const uint8_t* expected = page.Row(lost ? line - 1 : r);
      EXPECT_EQ(decoded.results[r], lost ? T4_BAD_LINE : T4_LINE_DECODED) << r;
      EXPECT_TRUE(std::equal(expected, expected + 216, decoded.page.Row(r))) << r;
    }
  }
}

}  // namespace
}  // namespace firmware
