// The DOS error texts of the emulation overlays' messages (LZR, DOTEMU, ASCII): for each
// extended error code a text and a hint, and the hints themselves. One table serves all of
// them; the dot-matrix overlays spell error 15 out ("Invalid drive spec."). Header only, so
// that an overlay's core takes it without linking the calling convention.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace convert {

struct OverlayDosError {
  uint8_t code;
  uint8_t hint;  // index into kOverlayDosHints, 0 = none
  std::string_view text;
  std::string_view dot_matrix_text = {};  // when the dot-matrix overlays say it otherwise
};

// Ascending by code.
inline constexpr OverlayDosError kOverlayDosErrors[] = {
    {2, 0, "File not found"},          {3, 0, "Path not found"},
    {4, 1, "Too many files open"},     {5, 2, "File access denied"},
    {6, 0, "Invalid handle"},          {7, 0, "Free space corrupted"},
    {8, 0, "Not enough memory"},       {9, 0, "Bad memory block adr"},
    {10, 0, "Invalid environment"},    {11, 0, "Invalid format"},
    {12, 0, "Invalid access code"},    {13, 0, "Invalid data"},
    {15, 0, "Invalid drive", "Invalid drive spec."},
    {16, 0, "Can't delete directory"}, {17, 0, "Not the same device"},
    {18, 0, "No more files are available"},
    {19, 3, "Disk write protected"},   {20, 0, "Specified unit unknown"},
    {21, 4, "Drive not ready"},        {22, 0, "Undefined command"},
    {23, 5, "CRC error"},              {24, 0, "Invalid cmd length"},
    {25, 0, "Seek error"},             {26, 0, "Unknown disk type"},
    {27, 5, "Sector not found"},       {29, 5, "Write error"},
    {30, 5, "Read error"},             {31, 5, "General error"},
    {32, 0, "File sharing violation"}, {33, 0, "File locking violation"},
    {34, 0, "Invalid disk change"},    {35, 0, "FCB not available"},
    {36, 0, "Sharing buf overflow"},   {65, 6, "Access denied"},
    {83, 7, "DOS disk error"},
};

inline constexpr std::array<std::string_view, 8> kOverlayDosHints = {
    "",
    "If your CONFIG.SYS file does not contain a \"FILES=\" command, add a line that says "
    "\"FILES=15\".  If there already is a \"FILES=\" command, increase the number of files by 5",
    "File may be write-protected",
    "Remove write protection or use a different drive",
    "Make sure diskette is inserted correctly",
    "There is a problem with your disk hardware or the data contained on the disk.  The "
    "problem must be fixed before proceeding.  If you are unable to do this, contact a "
    "technician for help",
    "File may be write-protected or password-protected",
    "The diskette is not inserted properly or there is a problem with your disk hardware",
};

// The row of `code`, null when the table has none; the walk stops at the first larger code.
inline const OverlayDosError* FindOverlayDosError(uint8_t code) {
  for (const OverlayDosError& e : kOverlayDosErrors) {
    if (e.code > code) break;
    if (e.code == code) return &e;
  }
  return nullptr;
}

inline std::string_view OverlayDosErrorText(const OverlayDosError& e, bool dot_matrix) {
  return dot_matrix && !e.dot_matrix_text.empty() ? e.dot_matrix_text : e.text;
}

}  // namespace convert
