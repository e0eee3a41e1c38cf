/*
 * Maps CP437 codes to UTF-8 by table and back by searching the same table, so the two directions
 * cannot drift apart. The search decodes each glyph with DecodeUtf8, which also reports malformed
 * or cut-off input.
 */
#include "platform/console/cp437.h"

#include <array>

namespace platform::console {

namespace {
// clang-format off
constexpr std::array<const char*, 256> kGlyphs = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",
    "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",
    "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", " ",
};
// clang-format on
}  // namespace

std::string_view Cp437ToUtf8(uint8_t ch) { return kGlyphs[ch]; }

size_t DecodeUtf8(std::string_view s, char32_t* cp) {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t c = b(0);
  // The lead byte gives the length; a stray continuation byte gives 0 and is consumed alone as
  // U+FFFD.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0) {
    *cp = 0xFFFD;
    return 1;
  }
  // A sequence cut short returns 0 and leaves *cp untouched.
  if (s.size() < n) return 0;
  // Keeps the payload bits of the lead byte. For E2 95 90 that is 2, then 0x95, then 0x2550, which
  // is '═'.
  char32_t v = n == 1 ? c : c & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) {
      *cp = 0xFFFD;
      // Consumes only the bytes before the bad one, so decoding can resume at that byte.
      return i;
    }
    v = (v << 6) | (b(i) & 0x3F);
  }
  *cp = v;
  return n;
}

int UnicodeToCp437(char32_t cp) {
  // 7Fh is left out because its glyph is '⌂'; U+007F itself and control characters give -1.
  if (cp >= 0x20 && cp < 0x7F) return static_cast<int>(cp);
  for (int i = 1; i < 256; ++i) {
    if (i >= 0x20 && i < 0x7F) continue;
    char32_t g;
    std::string_view s = kGlyphs[i];
    // The space test keeps the blank at FFh from ever being a match.
    if (DecodeUtf8(s, &g) == s.size() && g == cp && g != U' ') return i;
  }
  return -1;
}

}  // namespace platform::console
