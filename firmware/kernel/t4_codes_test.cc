/*
 * Checks the T.4 code list first, then uses it as the reference for the tables generated from it.
 * The list must hold the expected runs once per kind, and codes that can compete for the same line
 * bits must be prefix-free. Encoder words are turned back into bit strings, while decoder tables
 * are indexed with each code's own bits. Pass, horizontal, vertical and tagged EOL words are
 * compared with literal strings instead.
 */
#include "firmware/kernel/t4_codes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace firmware {
namespace {

std::vector<std::string> CodesOf(std::initializer_list<T4CodeKind> kinds) {
  std::vector<std::string> codes;
  for (uint16_t i = 0; i < T4_CODE_COUNT; ++i) {
    for (T4CodeKind kind : kinds) {
      if (T4_CODE_LIST[i].kind == kind) codes.push_back(T4_CODE_LIST[i].bits);
    }
  }
  return codes;
}

// Pairs are skipped by index, not by text, so two equal codes also fail. A shorter codes[b] cannot
// match, because compare then sees fewer characters.
void ExpectPrefixFree(const std::vector<std::string>& codes) {
  for (size_t a = 0; a < codes.size(); ++a) {
    for (size_t b = 0; b < codes.size(); ++b) {
      if (a == b) continue;
      EXPECT_NE(codes[b].compare(0, codes[a].size(), codes[a]), 0)
          << codes[a] << " is a prefix of " << codes[b];
    }
  }
}

TEST(T4CodeList, HasTheStandardsCodesOncePerRunAndMode) {
  std::map<T4CodeKind, std::set<uint16_t>> values;
  for (uint16_t i = 0; i < T4_CODE_COUNT; ++i) {
    const T4Code& c = T4_CODE_LIST[i];
    ASSERT_TRUE(values[c.kind].insert(c.value).second) << "twice: " << c.bits;
    ASSERT_EQ(std::strspn(c.bits, "01"), std::strlen(c.bits)) << c.bits;
    // The black look-up takes 13 bits, so a longer code would index past its table.
    ASSERT_LE(std::strlen(c.bits), 13u);
  }
  std::set<uint16_t> terminating, makeup, extended;
  for (uint16_t r = 0; r < 64; ++r) terminating.insert(r);
  for (uint16_t r = 64; r <= 1728; r += 64) makeup.insert(r);
  for (uint16_t r = 1792; r <= 2560; r += 64) extended.insert(r);
  EXPECT_EQ(values[T4_WHITE_TERMINATING], terminating);
  EXPECT_EQ(values[T4_BLACK_TERMINATING], terminating);
  EXPECT_EQ(values[T4_WHITE_MAKEUP], makeup);
  EXPECT_EQ(values[T4_BLACK_MAKEUP], makeup);
  EXPECT_EQ(values[T4_EXTENDED_MAKEUP], extended);
  EXPECT_EQ(values[T4_MODE].size(), 10u);  // P, H, V0, VR1-3, VL1-3, extension
  EXPECT_EQ(values[T4_END_OF_LINE].size(), 1u);
  // The white look-up relies on this shared prefix to switch to its second table.
  for (const std::string& code : CodesOf({T4_EXTENDED_MAKEUP})) {
    EXPECT_EQ(code.substr(0, 8), "00000001") << code;
  }
}

TEST(T4CodeList, EachCodeSetIsPrefixFree) {
  // Colours are tested apart because the decoder knows which one is due: black 2 is 11, which also
  // begins white 64, 11011.
  ExpectPrefixFree(
      CodesOf({T4_WHITE_TERMINATING, T4_WHITE_MAKEUP, T4_EXTENDED_MAKEUP, T4_END_OF_LINE}));
  ExpectPrefixFree(
      CodesOf({T4_BLACK_TERMINATING, T4_BLACK_MAKEUP, T4_EXTENDED_MAKEUP, T4_END_OF_LINE}));
  ExpectPrefixFree(CodesOf({T4_MODE, T4_END_OF_LINE}));
}

// For 0x8004 the length is 4 and the code 0x8000 >> 12 = 8, which reads from bit 0 up as 0001.
std::string BitsOfWord(uint16_t word) {
  std::string bits;
  for (unsigned b = 0; b < T4WordLength(word); ++b) bits += (T4WordBits(word) >> b) & 1 ? '1' : '0';
  return bits;
}

TEST(T4CodeList, EncoderWordsHoldTheListsCodes) {
  for (uint16_t i = 0; i < T4_CODE_COUNT; ++i) {
    const T4Code& c = T4_CODE_LIST[i];
    uint16_t word = 0;
    switch (c.kind) {
      case T4_WHITE_TERMINATING:
        word = T4_TERMINATING_WORDS[c.value][0];
        break;
      case T4_BLACK_TERMINATING:
        word = T4_TERMINATING_WORDS[c.value][1];
        break;
      case T4_WHITE_MAKEUP:
        word = T4_MAKEUP_WORDS[0][c.value / 64];
        break;
      case T4_BLACK_MAKEUP:
        word = T4_MAKEUP_WORDS[1][c.value / 64];
        break;
      case T4_EXTENDED_MAKEUP:
        // 1792 / 64 - 28 = 0 and 2560 / 64 - 28 = 12, the first and last entries.
        word = T4_EXTENDED_MAKEUP_WORDS[c.value / 64 - 28];
        break;
      case T4_END_OF_LINE:
        word = T4_EOL_WORD;
        break;
      case T4_MODE:
        continue;
    }
    EXPECT_EQ(BitsOfWord(word), c.bits);
  }
  EXPECT_EQ(BitsOfWord(T4_PASS_WORD), "0001");
  EXPECT_EQ(BitsOfWord(T4_HORIZONTAL_WORD), "001");
  EXPECT_EQ(BitsOfWord(T4_EOL_1D_WORD), "0000000000011");
  EXPECT_EQ(BitsOfWord(T4_EOL_2D_WORD), "0000000000010");
  const char* vertical[7] = {"0000011", "000011", "011", "1", "010", "000010", "0000010"};
  // Index 0 is b1 - a1 = -3, thus VR3; index 6 is VL3.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(BitsOfWord(T4_VERTICAL_WORDS[i]), vertical[i]);
}

TEST(T4CodeList, DecoderTablesFindEveryCode) {
  for (uint16_t i = 0; i < T4_CODE_COUNT; ++i) {
    const T4Code& c = T4_CODE_LIST[i];
    unsigned index = 0, length = std::strlen(c.bits);
    for (unsigned b = 0; b < length; ++b) index |= (c.bits[b] == '1') << b;
    // Run 2560 with 12 bits gives 40972, which still fits a 16-bit entry.
    const unsigned expected = c.value * 16 + length;
    if (c.kind == T4_WHITE_TERMINATING || c.kind == T4_WHITE_MAKEUP) {
      EXPECT_EQ(T4_WHITE_RUNS[index & 511], expected) << c.bits;
    }
    if (c.kind == T4_EXTENDED_MAKEUP) {
      // The mask keeps one bit beyond the shared prefix, so the index is 128 or 384 and both must
      // redirect.
      EXPECT_EQ(T4_WHITE_RUNS[index & 511], T4_WHITE_EXTENDED) << c.bits;
      EXPECT_EQ(T4_WHITE_EXTENDED_RUNS[index >> 8], expected) << c.bits;
    }
    if (c.kind == T4_BLACK_TERMINATING || c.kind == T4_BLACK_MAKEUP ||
        c.kind == T4_EXTENDED_MAKEUP) {
      EXPECT_EQ(T4_BLACK_RUNS[index], expected) << c.bits;
    }
    if (c.kind == T4_MODE) {
      EXPECT_EQ(T4_MODES[index], expected) << c.bits;
    }
  }
  EXPECT_EQ(T4_WHITE_RUNS[0], 0) << "an EOL is no run";
  EXPECT_EQ(T4_MODES[0], T4_MODE_EOL_CHECK * 16 + 7);
}

}  // namespace
}  // namespace firmware
