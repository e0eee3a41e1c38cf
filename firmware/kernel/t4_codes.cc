/*
 * Holds the T.4 codes once, as text, and derives from that list all the tables for writing and
 * reading them. For writing, WordOf packs a code and its length into one 16-bit word, and the word
 * tables are indexed by run length or vertical offset. For reading, Enter spreads each code over a
 * table indexed directly by line bits, whose entries give the value and the number of bits it
 * took. All of this runs in the compiler, and a list with a missing code or a clash stops the
 * build. In both forms a code's first line bit is its lowest bit.
 */
#include "firmware/kernel/t4_codes.h"

namespace firmware {

// ITU-T T.4, tables 1, 2 and 3 and the extended make-up codes, and table 4 (modes).
// clang-format off
constexpr T4Code T4_CODE_LIST[] = {
    {T4_WHITE_TERMINATING, 0, "00110101"}, {T4_WHITE_TERMINATING, 1, "000111"},
    {T4_WHITE_TERMINATING, 2, "0111"},     {T4_WHITE_TERMINATING, 3, "1000"},
    {T4_WHITE_TERMINATING, 4, "1011"},     {T4_WHITE_TERMINATING, 5, "1100"},
    {T4_WHITE_TERMINATING, 6, "1110"},     {T4_WHITE_TERMINATING, 7, "1111"},
    {T4_WHITE_TERMINATING, 8, "10011"},    {T4_WHITE_TERMINATING, 9, "10100"},
    {T4_WHITE_TERMINATING, 10, "00111"},   {T4_WHITE_TERMINATING, 11, "01000"},
    {T4_WHITE_TERMINATING, 12, "001000"},  {T4_WHITE_TERMINATING, 13, "000011"},
    {T4_WHITE_TERMINATING, 14, "110100"},  {T4_WHITE_TERMINATING, 15, "110101"},
    {T4_WHITE_TERMINATING, 16, "101010"},  {T4_WHITE_TERMINATING, 17, "101011"},
    {T4_WHITE_TERMINATING, 18, "0100111"}, {T4_WHITE_TERMINATING, 19, "0001100"},
    {T4_WHITE_TERMINATING, 20, "0001000"}, {T4_WHITE_TERMINATING, 21, "0010111"},
    {T4_WHITE_TERMINATING, 22, "0000011"}, {T4_WHITE_TERMINATING, 23, "0000100"},
    {T4_WHITE_TERMINATING, 24, "0101000"}, {T4_WHITE_TERMINATING, 25, "0101011"},
    {T4_WHITE_TERMINATING, 26, "0010011"}, {T4_WHITE_TERMINATING, 27, "0100100"},
    {T4_WHITE_TERMINATING, 28, "0011000"}, {T4_WHITE_TERMINATING, 29, "00000010"},
    {T4_WHITE_TERMINATING, 30, "00000011"}, {T4_WHITE_TERMINATING, 31, "00011010"},
    {T4_WHITE_TERMINATING, 32, "00011011"}, {T4_WHITE_TERMINATING, 33, "00010010"},
    {T4_WHITE_TERMINATING, 34, "00010011"}, {T4_WHITE_TERMINATING, 35, "00010100"},
    {T4_WHITE_TERMINATING, 36, "00010101"}, {T4_WHITE_TERMINATING, 37, "00010110"},
    {T4_WHITE_TERMINATING, 38, "00010111"}, {T4_WHITE_TERMINATING, 39, "00101000"},
    {T4_WHITE_TERMINATING, 40, "00101001"}, {T4_WHITE_TERMINATING, 41, "00101010"},
    {T4_WHITE_TERMINATING, 42, "00101011"}, {T4_WHITE_TERMINATING, 43, "00101100"},
    {T4_WHITE_TERMINATING, 44, "00101101"}, {T4_WHITE_TERMINATING, 45, "00000100"},
    {T4_WHITE_TERMINATING, 46, "00000101"}, {T4_WHITE_TERMINATING, 47, "00001010"},
    {T4_WHITE_TERMINATING, 48, "00001011"}, {T4_WHITE_TERMINATING, 49, "01010010"},
    {T4_WHITE_TERMINATING, 50, "01010011"}, {T4_WHITE_TERMINATING, 51, "01010100"},
    {T4_WHITE_TERMINATING, 52, "01010101"}, {T4_WHITE_TERMINATING, 53, "00100100"},
    {T4_WHITE_TERMINATING, 54, "00100101"}, {T4_WHITE_TERMINATING, 55, "01011000"},
    {T4_WHITE_TERMINATING, 56, "01011001"}, {T4_WHITE_TERMINATING, 57, "01011010"},
    {T4_WHITE_TERMINATING, 58, "01011011"}, {T4_WHITE_TERMINATING, 59, "01001010"},
    {T4_WHITE_TERMINATING, 60, "01001011"}, {T4_WHITE_TERMINATING, 61, "00110010"},
    {T4_WHITE_TERMINATING, 62, "00110011"}, {T4_WHITE_TERMINATING, 63, "00110100"},

    {T4_BLACK_TERMINATING, 0, "0000110111"},   {T4_BLACK_TERMINATING, 1, "010"},
    {T4_BLACK_TERMINATING, 2, "11"},           {T4_BLACK_TERMINATING, 3, "10"},
    {T4_BLACK_TERMINATING, 4, "011"},          {T4_BLACK_TERMINATING, 5, "0011"},
    {T4_BLACK_TERMINATING, 6, "0010"},         {T4_BLACK_TERMINATING, 7, "00011"},
    {T4_BLACK_TERMINATING, 8, "000101"},       {T4_BLACK_TERMINATING, 9, "000100"},
    {T4_BLACK_TERMINATING, 10, "0000100"},     {T4_BLACK_TERMINATING, 11, "0000101"},
    {T4_BLACK_TERMINATING, 12, "0000111"},     {T4_BLACK_TERMINATING, 13, "00000100"},
    {T4_BLACK_TERMINATING, 14, "00000111"},    {T4_BLACK_TERMINATING, 15, "000011000"},
    {T4_BLACK_TERMINATING, 16, "0000010111"},  {T4_BLACK_TERMINATING, 17, "0000011000"},
    {T4_BLACK_TERMINATING, 18, "0000001000"},  {T4_BLACK_TERMINATING, 19, "00001100111"},
    {T4_BLACK_TERMINATING, 20, "00001101000"}, {T4_BLACK_TERMINATING, 21, "00001101100"},
    {T4_BLACK_TERMINATING, 22, "00000110111"}, {T4_BLACK_TERMINATING, 23, "00000101000"},
    {T4_BLACK_TERMINATING, 24, "00000010111"}, {T4_BLACK_TERMINATING, 25, "00000011000"},
    {T4_BLACK_TERMINATING, 26, "000011001010"}, {T4_BLACK_TERMINATING, 27, "000011001011"},
    {T4_BLACK_TERMINATING, 28, "000011001100"}, {T4_BLACK_TERMINATING, 29, "000011001101"},
    {T4_BLACK_TERMINATING, 30, "000001101000"}, {T4_BLACK_TERMINATING, 31, "000001101001"},
    {T4_BLACK_TERMINATING, 32, "000001101010"}, {T4_BLACK_TERMINATING, 33, "000001101011"},
    {T4_BLACK_TERMINATING, 34, "000011010010"}, {T4_BLACK_TERMINATING, 35, "000011010011"},
    {T4_BLACK_TERMINATING, 36, "000011010100"}, {T4_BLACK_TERMINATING, 37, "000011010101"},
    {T4_BLACK_TERMINATING, 38, "000011010110"}, {T4_BLACK_TERMINATING, 39, "000011010111"},
    {T4_BLACK_TERMINATING, 40, "000001101100"}, {T4_BLACK_TERMINATING, 41, "000001101101"},
    {T4_BLACK_TERMINATING, 42, "000011011010"}, {T4_BLACK_TERMINATING, 43, "000011011011"},
    {T4_BLACK_TERMINATING, 44, "000001010100"}, {T4_BLACK_TERMINATING, 45, "000001010101"},
    {T4_BLACK_TERMINATING, 46, "000001010110"}, {T4_BLACK_TERMINATING, 47, "000001010111"},
    {T4_BLACK_TERMINATING, 48, "000001100100"}, {T4_BLACK_TERMINATING, 49, "000001100101"},
    {T4_BLACK_TERMINATING, 50, "000001010010"}, {T4_BLACK_TERMINATING, 51, "000001010011"},
    {T4_BLACK_TERMINATING, 52, "000000100100"}, {T4_BLACK_TERMINATING, 53, "000000110111"},
    {T4_BLACK_TERMINATING, 54, "000000111000"}, {T4_BLACK_TERMINATING, 55, "000000100111"},
    {T4_BLACK_TERMINATING, 56, "000000101000"}, {T4_BLACK_TERMINATING, 57, "000001011000"},
    {T4_BLACK_TERMINATING, 58, "000001011001"}, {T4_BLACK_TERMINATING, 59, "000000101011"},
    {T4_BLACK_TERMINATING, 60, "000000101100"}, {T4_BLACK_TERMINATING, 61, "000001011010"},
    {T4_BLACK_TERMINATING, 62, "000001100110"}, {T4_BLACK_TERMINATING, 63, "000001100111"},

    {T4_WHITE_MAKEUP, 64, "11011"},       {T4_WHITE_MAKEUP, 128, "10010"},
    {T4_WHITE_MAKEUP, 192, "010111"},     {T4_WHITE_MAKEUP, 256, "0110111"},
    {T4_WHITE_MAKEUP, 320, "00110110"},   {T4_WHITE_MAKEUP, 384, "00110111"},
    {T4_WHITE_MAKEUP, 448, "01100100"},   {T4_WHITE_MAKEUP, 512, "01100101"},
    {T4_WHITE_MAKEUP, 576, "01101000"},   {T4_WHITE_MAKEUP, 640, "01100111"},
    {T4_WHITE_MAKEUP, 704, "011001100"},  {T4_WHITE_MAKEUP, 768, "011001101"},
    {T4_WHITE_MAKEUP, 832, "011010010"},  {T4_WHITE_MAKEUP, 896, "011010011"},
    {T4_WHITE_MAKEUP, 960, "011010100"},  {T4_WHITE_MAKEUP, 1024, "011010101"},
    {T4_WHITE_MAKEUP, 1088, "011010110"}, {T4_WHITE_MAKEUP, 1152, "011010111"},
    {T4_WHITE_MAKEUP, 1216, "011011000"}, {T4_WHITE_MAKEUP, 1280, "011011001"},
    {T4_WHITE_MAKEUP, 1344, "011011010"}, {T4_WHITE_MAKEUP, 1408, "011011011"},
    {T4_WHITE_MAKEUP, 1472, "010011000"}, {T4_WHITE_MAKEUP, 1536, "010011001"},
    {T4_WHITE_MAKEUP, 1600, "010011010"}, {T4_WHITE_MAKEUP, 1664, "011000"},
    {T4_WHITE_MAKEUP, 1728, "010011011"},

    {T4_BLACK_MAKEUP, 64, "0000001111"},       {T4_BLACK_MAKEUP, 128, "000011001000"},
    {T4_BLACK_MAKEUP, 192, "000011001001"},    {T4_BLACK_MAKEUP, 256, "000001011011"},
    {T4_BLACK_MAKEUP, 320, "000000110011"},    {T4_BLACK_MAKEUP, 384, "000000110100"},
    {T4_BLACK_MAKEUP, 448, "000000110101"},    {T4_BLACK_MAKEUP, 512, "0000001101100"},
    {T4_BLACK_MAKEUP, 576, "0000001101101"},   {T4_BLACK_MAKEUP, 640, "0000001001010"},
    {T4_BLACK_MAKEUP, 704, "0000001001011"},   {T4_BLACK_MAKEUP, 768, "0000001001100"},
    {T4_BLACK_MAKEUP, 832, "0000001001101"},   {T4_BLACK_MAKEUP, 896, "0000001110010"},
    {T4_BLACK_MAKEUP, 960, "0000001110011"},   {T4_BLACK_MAKEUP, 1024, "0000001110100"},
    {T4_BLACK_MAKEUP, 1088, "0000001110101"},  {T4_BLACK_MAKEUP, 1152, "0000001110110"},
    {T4_BLACK_MAKEUP, 1216, "0000001110111"},  {T4_BLACK_MAKEUP, 1280, "0000001010010"},
    {T4_BLACK_MAKEUP, 1344, "0000001010011"},  {T4_BLACK_MAKEUP, 1408, "0000001010100"},
    {T4_BLACK_MAKEUP, 1472, "0000001010101"},  {T4_BLACK_MAKEUP, 1536, "0000001011010"},
    {T4_BLACK_MAKEUP, 1600, "0000001011011"},  {T4_BLACK_MAKEUP, 1664, "0000001100100"},
    {T4_BLACK_MAKEUP, 1728, "0000001100101"},

    {T4_EXTENDED_MAKEUP, 1792, "00000001000"},  {T4_EXTENDED_MAKEUP, 1856, "00000001100"},
    {T4_EXTENDED_MAKEUP, 1920, "00000001101"},  {T4_EXTENDED_MAKEUP, 1984, "000000010010"},
    {T4_EXTENDED_MAKEUP, 2048, "000000010011"}, {T4_EXTENDED_MAKEUP, 2112, "000000010100"},
    {T4_EXTENDED_MAKEUP, 2176, "000000010101"}, {T4_EXTENDED_MAKEUP, 2240, "000000010110"},
    {T4_EXTENDED_MAKEUP, 2304, "000000010111"}, {T4_EXTENDED_MAKEUP, 2368, "000000011100"},
    {T4_EXTENDED_MAKEUP, 2432, "000000011101"}, {T4_EXTENDED_MAKEUP, 2496, "000000011110"},
    {T4_EXTENDED_MAKEUP, 2560, "000000011111"},

    {T4_MODE, T4_MODE_PASS, "0001"},      {T4_MODE, T4_MODE_HORIZONTAL, "001"},
    {T4_MODE, T4_MODE_V0, "1"},           {T4_MODE, T4_MODE_VR1, "011"},
    {T4_MODE, T4_MODE_VR2, "000011"},     {T4_MODE, T4_MODE_VR3, "0000011"},
    {T4_MODE, T4_MODE_VL1, "010"},        {T4_MODE, T4_MODE_VL2, "000010"},
    {T4_MODE, T4_MODE_VL3, "0000010"},    {T4_MODE, T4_MODE_EXTENSION, "0000001"},

    {T4_END_OF_LINE, 0, "000000000001"},
};
// clang-format on
constexpr uint16_t T4_CODE_COUNT = sizeof(T4_CODE_LIST) / sizeof(T4_CODE_LIST[0]);

namespace {

// A code in the form in which it indexes a table. White 2, "0111", is bits 14 (2 + 4 + 8), length
// 4.
struct LineCode {
  uint16_t bits;  // first line bit in bit 0
  uint8_t length;
};

// Stops at the string's terminator, so `length` is both the index and the result. The text may
// have at most 16 characters, or later ones would be lost from the 16-bit field; the longest used
// here has 13.
constexpr LineCode CodeOf(const char* text) {
  LineCode code{0, 0};
  for (; text[code.length] != 0; ++code.length) {
    if (text[code.length] == '1') code.bits |= static_cast<uint16_t>(1u << code.length);
  }
  return code;
}

// Shifts the code up against the top of the word and puts the length in the low byte. Pass mode,
// "0001", has bits 8; shifted by 12 that is 0x8000, and the word is 0x8004.
constexpr uint16_t WordOf(const char* text) {
  const LineCode code = CodeOf(text);
  const uint16_t top = static_cast<uint16_t>(code.bits << (16 - code.length));
  // A code longer than 8 bits reaches down into the length byte, which works only if its first
  // length - 8 line bits are zeros. Black 1728, "0000001100101", has 13 bits and begins at bit 3;
  // its first five zeros fall on bits 3 to 7 and leave the length intact.
  if ((top & 0xFF) != 0) throw "a long code would overlap its length byte";
  return static_cast<uint16_t>(top | code.length);
}

constexpr const char* BitsOf(T4CodeKind kind, uint16_t value) {
  for (const T4Code& c : T4_CODE_LIST) {
    if (c.kind == kind && c.value == value) return c.bits;
  }
  // Reached while a table is being computed, this throw stops the build, so no table can be made
  // with a code left out.
  throw "code missing from the list";
}

constexpr bool IsRunOf(const T4Code& c, int colour) {
  if (c.kind == T4_EXTENDED_MAKEUP) return true;
  return colour == 0 ? (c.kind == T4_WHITE_TERMINATING || c.kind == T4_WHITE_MAKEUP)
                     : (c.kind == T4_BLACK_TERMINATING || c.kind == T4_BLACK_MAKEUP);
}

// Fills every index whose low bits are the code; a clash (a code that is a prefix of
// another) stops the build.
template <typename Entry, std::size_t N>
constexpr void Enter(std::array<Entry, N>& table, LineCode code, Entry entry) {
  // `high` runs through the values of the index bits above the code, so a lookup need not know
  // beforehand where the code ends. In a 16-entry table the 3-bit code 000 takes indexes 0 and 8,
  // a 4-bit code just one. The code must not be longer than the index.
  for (std::size_t high = 0; (high << code.length) < N; ++high) {
    std::size_t index = code.bits | (high << code.length);
    // Zero marks a free index, so no entry may itself be 0. The length in the low bits sees to
    // that, even for a run of 0.
    if (table[index] != 0) throw "T.4 code list is not prefix-free";
    table[index] = entry;
  }
}

// The run goes in the upper 12 bits and the code length in the lower 4. White 1728 with its 9 bits
// gives 1728 * 16 + 9 = 27657; the largest, 2560 with 12 bits, gives 40972 and still fits.
constexpr uint16_t RunEntry(const T4Code& c) {
  return static_cast<uint16_t>(c.value * 16 + CodeOf(c.bits).length);
}

constexpr auto WhiteRuns() {
  std::array<uint16_t, 1u << T4_WHITE_LOOKUP_BITS> table{};
  for (const T4Code& c : T4_CODE_LIST) {
    if (IsRunOf(c, 0) && c.kind != T4_EXTENDED_MAKEUP) Enter(table, CodeOf(c.bits), RunEntry(c));
  }
  // The extended make-ups, 11 or 12 bits long, all begin with these eight bits. One marker stands
  // for them here and T4_WHITE_EXTENDED_RUNS tells them apart, so this table needs index bits only
  // for the ordinary white codes, at most 9 long.
  Enter(table, CodeOf("00000001"), T4_WHITE_EXTENDED);
  return table;
}

constexpr auto WhiteExtendedRuns() {
  std::array<uint16_t, 16> table{};
  for (const T4Code& c : T4_CODE_LIST) {
    if (c.kind != T4_EXTENDED_MAKEUP) continue;
    const LineCode code = CodeOf(c.bits);
    // The first line bits are the low ones, so the shift by 8 drops the common prefix and leaves 3
    // or 4 bits as the index. The three 11-bit codes fill two entries each and the ten 12-bit
    // codes one, 16 in all, so none stays empty. The entry keeps the length of the whole code:
    // 1792 is entered at 0 and 8 with length 11, not 3.
    Enter(table,
          LineCode{static_cast<uint16_t>(code.bits >> 8), static_cast<uint8_t>(code.length - 8)},
          RunEntry(c));
  }
  return table;
}

constexpr auto BlackRuns() {
  std::array<uint16_t, 1u << T4_BLACK_LOOKUP_BITS> table{};
  for (const T4Code& c : T4_CODE_LIST) {
    // The extended make-ups go in directly, with no second table: ordinary black make-ups already
    // take up to 13 bits, more than the 12 of the longest extended code.
    if (IsRunOf(c, 1)) Enter(table, CodeOf(c.bits), RunEntry(c));
  }
  return table;
}

constexpr auto Modes() {
  std::array<uint8_t, 1u << T4_MODE_LOOKUP_BITS> table{};
  for (const T4Code& c : T4_CODE_LIST) {
    if (c.kind != T4_MODE) continue;
    const LineCode code = CodeOf(c.bits);
    Enter(table, code, static_cast<uint8_t>(c.value * 16 + code.length));
  }
  // The mode codes account for every pattern of seven bits except seven zeros, so index 0 is still
  // free here. An EOL begins with eleven zeros, hence an entry that asks for an EOL check instead
  // of naming a mode.
  table[0] = T4_MODE_EOL_CHECK * 16 + 7;
  return table;
}

constexpr auto TerminatingWords() {
  std::array<std::array<uint16_t, 2>, 64> table{};
  for (uint16_t run = 0; run < 64; ++run) {
    // Indexed by run, then colour, the reverse of T4_MAKEUP_WORDS. Run 0 needs its code too, since
    // it closes a run that is a multiple of 64.
    table[run][0] = WordOf(BitsOf(T4_WHITE_TERMINATING, run));
    table[run][1] = WordOf(BitsOf(T4_BLACK_TERMINATING, run));
  }
  return table;
}

constexpr auto MakeupWords() {
  std::array<std::array<uint16_t, 28>, 2> table{};
  // The index is run / 64. White 1719 = 26 * 64 + 55 takes step 26 here, then terminating code 55.
  // Step 0 has no code and stays 0, a word of length 0.
  for (uint16_t step = 1; step < 28; ++step) {
    table[0][step] = WordOf(BitsOf(T4_WHITE_MAKEUP, static_cast<uint16_t>(step * 64)));
    table[1][step] = WordOf(BitsOf(T4_BLACK_MAKEUP, static_cast<uint16_t>(step * 64)));
  }
  return table;
}

constexpr auto ExtendedMakeupWords() {
  std::array<uint16_t, 13> table{};
  for (uint16_t step = 0; step < 13; ++step) {
    // The index is run / 64 - 28, from 0 for 1792 to 12 for 2560; 2304 = 36 * 64 is at 8. One row
    // of words serves both colours.
    table[step] = WordOf(BitsOf(T4_EXTENDED_MAKEUP, static_cast<uint16_t>((step + 28) * 64)));
  }
  return table;
}

constexpr auto VerticalWords() {
  // The index is b1 - a1 + 3: a1 three pels to the right of b1 gives VR3 at 0, a1 under b1 gives
  // V0 at 3, and three to the left gives VL3 at 6. The order of this list is all that ties an
  // offset to its code.
  constexpr T4Mode BY_B1_MINUS_A1[7] = {T4_MODE_VR3, T4_MODE_VR2, T4_MODE_VR1, T4_MODE_V0,
                                        T4_MODE_VL1, T4_MODE_VL2, T4_MODE_VL3};
  std::array<uint16_t, 7> table{};
  for (int i = 0; i < 7; ++i) table[i] = WordOf(BitsOf(T4_MODE, BY_B1_MINUS_A1[i]));
  return table;
}

}  // namespace

// Being constexpr, these arrays must be computed by the compiler, which is what turns the throws
// above into build errors.
constexpr std::array<std::array<uint16_t, 2>, 64> T4_TERMINATING_WORDS = TerminatingWords();
constexpr std::array<std::array<uint16_t, 28>, 2> T4_MAKEUP_WORDS = MakeupWords();
constexpr std::array<uint16_t, 13> T4_EXTENDED_MAKEUP_WORDS = ExtendedMakeupWords();
constexpr std::array<uint16_t, 7> T4_VERTICAL_WORDS = VerticalWords();
constexpr std::array<uint16_t, 1u << T4_WHITE_LOOKUP_BITS> T4_WHITE_RUNS = WhiteRuns();
constexpr std::array<uint16_t, 16> T4_WHITE_EXTENDED_RUNS = WhiteExtendedRuns();
constexpr std::array<uint16_t, 1u << T4_BLACK_LOOKUP_BITS> T4_BLACK_RUNS = BlackRuns();
constexpr std::array<uint8_t, 1u << T4_MODE_LOOKUP_BITS> T4_MODES = Modes();

// The fixed words are the list's codes.
static_assert(WordOf(BitsOf(T4_END_OF_LINE, 0)) == T4_EOL_WORD);
// The tagged EOLs are not in the list, so their 13 bits are spelled out: the EOL, then 1 before a
// one-dimensional line (word 0xC00D) or 0 before a two-dimensional one (0x400D).
static_assert(WordOf("0000000000011") == T4_EOL_1D_WORD);
static_assert(WordOf("0000000000010") == T4_EOL_2D_WORD);
static_assert(WordOf(BitsOf(T4_MODE, T4_MODE_PASS)) == T4_PASS_WORD);
static_assert(WordOf(BitsOf(T4_MODE, T4_MODE_HORIZONTAL)) == T4_HORIZONTAL_WORD);

}  // namespace firmware
