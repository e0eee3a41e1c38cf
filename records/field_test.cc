/*
 * Checks the byte-level helpers on small local arrays: number order, bounds, text cutting and
 * padding, and the round trip of a FixedText. The cases share no state and can run in any order.
 */
#include "records/field.h"

#include <array>
#include <cstdint>

#include <gtest/gtest.h>

namespace records {
namespace {

TEST(Field, NumbersAreLittleEndianAtTheirOffset) {
  std::array<uint8_t, 8> b{};
  PutU16(b, 1, 0xA1B2);
  PutU32(b, 3, 0x01020304);
  PutU8(b, 7, 0xEE);
  EXPECT_EQ(b, (std::array<uint8_t, 8>{0x00, 0xB2, 0xA1, 0x04, 0x03, 0x02, 0x01, 0xEE}));
  EXPECT_EQ(GetU16(b, 1), 0xA1B2);
  EXPECT_EQ(GetU32(b, 3), 0x01020304u);
  EXPECT_EQ(GetU8(b, 7), 0xEE);
}

TEST(Field, NothingOutsideTheBufferIsReadOrWritten) {
  std::array<uint8_t, 6> b{1, 2, 3, 4, 5, 6};
  // The span covers four of the six bytes, so a stray write would show up in the last two.
  std::span<uint8_t> first4(b.data(), 4);
  PutU16(first4, 3, 0xFFFF);             // would cross the end
  PutU32(first4, 1, 0xFFFFFFFF);
  PutText(first4, 2, 3, "xyz");
  PutU8(first4, SIZE_MAX, 0xFF);         // offset + width overflows
  EXPECT_EQ(b, (std::array<uint8_t, 6>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(GetU16(first4, 3), 0);
  // Fits compares the offset with the size before subtracting, so a huge offset cannot wrap round
  // into range.
  EXPECT_EQ(GetU32(first4, SIZE_MAX - 1), 0u);
  EXPECT_EQ(GetText(first4, 2, 3), "");
}

TEST(Field, TextIsCutToLeaveItsTerminatorAndZeroPadded) {
  struct Case { const char* text; std::array<uint8_t, 5> bytes; };
  const Case cases[] = {
      {"", {0, 0, 0, 0, 0}},
      {"ab", {'a', 'b', 0, 0, 0}},
      {"abcd", {'a', 'b', 'c', 'd', 0}},
      {"abcdefg", {'a', 'b', 'c', 'd', 0}},
  };
  for (const Case& c : cases) {
    std::array<uint8_t, 5> b;
    // A non-zero fill proves that PutText writes the padding itself.
    b.fill(0x55);
    PutText(b, 0, 5, c.text);
    EXPECT_EQ(b, c.bytes) << c.text;
  }
}

TEST(Field, FixedTextKeepsEveryByteAsRead) {
  const std::array<uint8_t, 6> file{'C', ':', 0, 'x', 0, 'y'};
  FixedText<6> t;
  ReadField(file, 0, t);
  EXPECT_EQ(t.Text(), "C:");
  EXPECT_TRUE(t.HasTrailingBytes());
  std::array<uint8_t, 6> back{};
  WriteField(back, 0, t);
  EXPECT_EQ(back, file);

  // With no NUL there is nothing after it, so Text returns the full width and HasTrailingBytes is
  // false.
  const std::array<uint8_t, 3> full{'a', 'b', 'c'};  // no NUL within the width
  FixedText<3> u;
  ReadField(full, 0, u);
  EXPECT_EQ(u.Text(), "abc");
  EXPECT_FALSE(u.HasTrailingBytes());
}

}  // namespace
}  // namespace records
