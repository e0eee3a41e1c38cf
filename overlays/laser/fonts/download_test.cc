/*
 * Checks the soft-font readers against descriptors built in memory, and the letters that set a
 * font request's attributes. The builders give a valid descriptor, and each refusal test then
 * spoils one field or cuts the data, so that a single rule is at work. Expected bitmaps are
 * written out as packed bytes, with the leftmost dot in the top bit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "overlays/laser/fonts/download.h"
#include "overlays/laser/fonts/pcl_data.h"
#include "overlays/laser/fonts/request.h"

namespace lzr {
namespace {

using testing::CharDescriptor;
using testing::FontDescriptor;

// 4101 is 0x1005, so both typeface bytes must be read to get it back. The symbol set, pitch and
// height expected here come from FontDescriptor's defaults and must change with them.
TEST(FontHeader, LongDescriptorCarriesNameAndTypefaceHighByte) {
  std::vector<uint8_t> d = FontDescriptor({.typeface = 4101, .name = "Courier Test 10 "});
  KMTfonthdr h;
  ASSERT_TRUE(ParseFontHeader(d, h));
  EXPECT_EQ(std::string(h.name.data(), 16), "Courier Test 10 ");
  EXPECT_EQ(h.attr.typeface, 4101);
  EXPECT_EQ(h.attr.symbol_set, 277);
  EXPECT_EQ(h.attr.pitch, 120);
  EXPECT_EQ(h.attr.height, 200);
  EXPECT_EQ(h.buffer_request, 4 * 50);  // (30 + 7) / 8 bytes x 50 rows
}

TEST(FontHeader, ShortDescriptorHasBlankNameAndLowTypefaceByte) {
  std::vector<uint8_t> d = FontDescriptor({.typeface = 4101});
  d.resize(26);
  // The low byte of the big-endian size field. At 26 bytes the high typeface byte at offset 26 is
  // outside, which leaves 4101 & 0xFF = 5.
  d[1] = 26;
  KMTfonthdr h;
  ASSERT_TRUE(ParseFontHeader(d, h));
  EXPECT_EQ(std::string(h.name.data(), 16), std::string(16, ' '));
  EXPECT_EQ(h.attr.typeface, 4101 & 0xFF);
}

TEST(FontHeader, OtherFormatsAndShortDataAreNotBitmapFonts) {
  KMTfonthdr h;
  std::vector<uint8_t> scalable = FontDescriptor({});
  // Offset 2 holds the format, which must be 0; offset 3, changed below, holds the layout, where 2
  // is the highest accepted.
  scalable[2] = 10;
  EXPECT_FALSE(ParseFontHeader(scalable, h));
  std::vector<uint8_t> layout = FontDescriptor({});
  layout[3] = 3;  // no offset table of ours fits it
  EXPECT_FALSE(ParseFontHeader(layout, h));
  std::vector<uint8_t> cut = FontDescriptor({});
  // One byte less than kShortDescriptor.
  cut.resize(25);
  EXPECT_FALSE(ParseFontHeader(cut, h));
}

TEST(CharacterDownload, Class1CopiesRowsAndLeavesMissingRowsBlank) {
  // Width 12, height 1: two bitmap bytes; data with two bytes too many are not read.
  std::vector<uint8_t> d = CharDescriptor(1, 12, 1, {0xAB, 0xC0, 0x11, 0x22});
  KMTcharhdr h;
  std::vector<uint8_t> bits;
  ASSERT_TRUE(DecodeCharacter(d, h, bits));
  EXPECT_EQ(h.bytes_per_row, 2);
  EXPECT_EQ(h.rows, 1);
  EXPECT_EQ(bits, (std::vector<uint8_t>{0xAB, 0xC0}));
  // One data byte for three rows. h and bits still hold the first character, so this also shows
  // that a decode clears what was there.
  d = CharDescriptor(1, 8, 3, {0xFF});
  ASSERT_TRUE(DecodeCharacter(d, h, bits));
  EXPECT_EQ(bits, (std::vector<uint8_t>{0xFF, 0, 0}));
}

TEST(CharacterDownload, Class2RepeatsDecodedRows) {
  // Repeat 2, runs 3 white, 5 black, 4 white: three rows of 000111110000.
  std::vector<uint8_t> d = CharDescriptor(2, 12, 3, {2, 3, 5, 4});
  KMTcharhdr h;
  std::vector<uint8_t> bits;
  ASSERT_TRUE(DecodeCharacter(d, h, bits));
  // Bits 00011111 0000 and four of padding pack to 0x1F 0x00.
  EXPECT_EQ(bits, (std::vector<uint8_t>{0x1F, 0x00, 0x1F, 0x00, 0x1F, 0x00}));
}

TEST(CharacterDownload, Class2NeverWritesPastTheBitmap) {
  // Runs far beyond the width and repeats beyond the height stay inside the character.
  std::vector<uint8_t> d = CharDescriptor(2, 10, 2, {200, 0, 255, 255, 9, 1, 255});
  KMTcharhdr h;
  std::vector<uint8_t> bits;
  ASSERT_TRUE(DecodeCharacter(d, h, bits));
  EXPECT_EQ(bits, (std::vector<uint8_t>{0xFF, 0xC0, 0xFF, 0xC0}));
}

TEST(CharacterDownload, RefusesWhatTheRecordsCannotHold) {
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
  };
  // Offset 0 is the format and offset 1 the continuation flag; each copy is valid but for that
  // byte.
  std::vector<uint8_t> wrong_format = CharDescriptor(1, 8, 1, {1});
  wrong_format[0] = 5;
  std::vector<uint8_t> continuation = CharDescriptor(1, 8, 1, {1});
  continuation[1] = 1;
  // The sizes sit just past the limits: 2040 dots are 255 bytes a row, so 129 rows make 32895
  // bytes, where 128 rows would make 32640 and fit. The cut descriptor is one byte short of 16.
  const Case cases[] = {
      {"wider than 2040 dots", CharDescriptor(1, 2041, 1, {})},
      {"bitmap above 32767 bytes", CharDescriptor(2, 2040, 129, {})},
      {"class 3", CharDescriptor(3, 8, 1, {})},
      {"format 5", wrong_format},
      {"continuation", continuation},
      {"descriptor cut", std::vector<uint8_t>(15, 4)},
  };
  for (const Case& c : cases) {
    KMTcharhdr h;
    std::vector<uint8_t> bits;
    EXPECT_FALSE(DecodeCharacter(c.data, h, bits)) << c.what;
  }
}

}  // namespace
}  // namespace lzr

namespace lzr {
namespace {

// Values are an amount over a unit, so {165, 10} is 16.5; pitch keeps both numbers as given.
TEST(FontSelectCommand, AttributeLettersSetTheAddressedRequest) {
  PCLfont f;
  EXPECT_TRUE(SetFontAttribute(f, 'P', {1, 1}));
  EXPECT_EQ(f.spacing, 1);
  EXPECT_TRUE(SetFontAttribute(f, 'P', {0, 1}));
  EXPECT_EQ(f.spacing, 0);
  EXPECT_TRUE(SetFontAttribute(f, 'H', {165, 10}));  // 16.5 per inch
  EXPECT_EQ(f.pitch.amount, 165);
  EXPECT_EQ(f.pitch.unit, 10);
  EXPECT_TRUE(SetFontAttribute(f, 'V', {75, 10}));
  EXPECT_EQ(f.height.amount, 75);
  EXPECT_TRUE(SetFontAttribute(f, 'S', {1, 1}));
  EXPECT_EQ(f.style, 1);
  EXPECT_TRUE(SetFontAttribute(f, 'B', {-3, 1}));
  EXPECT_EQ(f.weight, -3);
  EXPECT_TRUE(SetFontAttribute(f, 'T', {41010, 10}));  // the whole part
  EXPECT_EQ(f.typeface, 4101);
  // An unknown letter must return false and leave the request alone; the typeface stands in for
  // the other fields here.
  PCLfont before = f;
  EXPECT_FALSE(SetFontAttribute(f, 'Q', {9, 1}));
  EXPECT_EQ(f.typeface, before.typeface);
}

}  // namespace
}  // namespace lzr
