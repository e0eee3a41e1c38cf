// The cover page text of a send: up to 36 lines edited on the screen, stored as one
// NUL-terminated text with CR LF line ends in the send state's 2,880-byte buffer (which a wide
// screen's lines never overrun), read from a text file in pieces of the screen's width, and
// saved to one up to its last line with text. Line splits and joins keep a line's indentation.
// Calls fax/dos_library.h for the file reads and writes; the editor screen drives these.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "fax/dos_library.h"

namespace fax {

constexpr int kCoverLines = 36;
constexpr size_t kCoverLineMax = 128;

// The stored text split into lines: LF ends a line, CR is dropped, a line ends after 128
// characters; at most 36 lines.
std::vector<std::string> SplitCoverText(std::span<const uint8_t> text);
// The lines stored back: each followed by CR LF, the trailing CR and LF removed, NUL-ended;
// false when the buffer could not hold it all (the text is cut at a line end).
bool StoreCoverText(const std::vector<std::string>& lines, std::span<uint8_t> buffer);
// A text file's lines as the cover text: tabs to the next multiple of 8, CR dropped, lines of
// at most 512 characters cut into pieces of `width`, each piece followed by LF, at most 36.
// `more` tells that text was left out.
std::string CoverTextFromFile(std::span<const uint8_t> file, int width, bool& more);
// The bytes "Save text" writes: every line up to the last one with text, each with CR LF.
std::string CoverSaveBytes(const std::vector<std::string>& lines);
bool CoverHasText(const std::vector<std::string>& lines);

// "Save text" to `path`: 0, or the DOS error (8 for a full disk), and then no file is left.
int SaveCoverFile(DosLibrary& dos, const std::string& path, const std::vector<std::string>& lines);
// "Insert file": the cover text read from `path` into `buffer` (NUL-terminated, inside it);
// 0 or the DOS error, which empties the cover text.
int LoadCoverFile(DosLibrary& dos, const std::string& path, int width, std::span<uint8_t> buffer,
                  bool& more);

// Line editing: the lines vector always holds 36 lines.
// Enter in insert mode at `column`: the rest of the line becomes the next line, indented as
// the current one; the lines below move down and the 36th is lost. False on the last line.
bool SplitCoverLine(std::vector<std::string>& lines, int row, size_t column);
// A wrap while typing: `carried` (the text the editor pushed out) becomes the next line,
// indented as the current one.
bool WrapCoverLine(std::vector<std::string>& lines, int row, const std::string& carried);
// Delete at the end of a line: the next line, without its leading blanks, is appended after
// a blank; when that passes `width` the join is cut at the last blank before it and the rest
// stays in the next line.
void JoinCoverLines(std::vector<std::string>& lines, int row, size_t width);

}  // namespace fax
