// Code page 437, the character set inside the machine, and its conversion to and from UTF-8
// for the terminal and for screen snapshots. Cells of video memory show 00h-1Fh and 7Fh as
// the PC's glyphs (smileys, arrows), so they are converted as glyphs, not as controls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::console {

// The UTF-8 text of one CP437 cell (00h shows as a space).
std::string_view Cp437ToUtf8(uint8_t ch);
// The CP437 code of a Unicode character, or -1 when the code page has none.
int UnicodeToCp437(char32_t cp);
// Decodes one UTF-8 sequence at the start of `s`; returns its length (0 when incomplete),
// and U+FFFD for a malformed one.
size_t DecodeUtf8(std::string_view s, char32_t* cp);

}  // namespace platform::console
