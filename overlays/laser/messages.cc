/*
 * Turns an exit code and word 7 into a status and a readable message. BuildStatus looks the code
 * up in kMapTable, lets kGenMapTable refine the general codes by their reason, and then takes the
 * text, the operation and the kind of file from the bits of the resulting status. The tables are
 * constant and no state is kept between calls.
 */
#include "overlays/laser/messages.h"

#include <array>
#include <string_view>

#include "convert/overlay_dos_errors.h"

namespace lzr {

namespace {

// In a status, bit 15 selects a text of kMsgTable by the low seven bits; without it the low byte
// receives the DOS error. Bits 8 to 10 index kFileType and bits 11 to 13 kOpName. A60Fh is thus
// text 15, operation 4 and file 6: "Disk full during write on soft font file".
struct ExitRow {
  uint8_t code;
  uint16_t status;
};
// Exit codes with their statuses; every other code up to 121 gives 8018h.
constexpr ExitRow kMapTable[] = {
    {0, 0},         {2, 0},         {1, 0x8016},    {3, 0x8008},    {9, 0x8017},
    {10, 0x8019},   {11, 0x801A},   {12, 0x801B},   {13, 0x801C},   {14, 0x801D},
    {15, 0x801E},   {20, 0x8039},   {21, 0x801F},   {22, 0x8020},   {23, 0x8021},
    {24, 0x8022},   {25, 0x8023},   {30, 0x8024},   {31, 0x8025},   {32, 0x8026},
    {33, 0x3600},   {34, 0x0E00},   {35, 0x1E00},   {36, 0x2600},   {37, 0x2E00},
    {38, 0xA60F},   {40, 0x8027},   {41, 0x0900},   {42, 0x1900},   {43, 0x2900},
    {44, 0x8028},   {50, 0x8029},   {51, 0x0A00},   {52, 0x2200},   {53, 0x2A00},
    {54, 0x802A},   {58, 0xA20F},   {60, 0x802B},   {61, 0x0D00},   {62, 0x1D00},
    {63, 0x2500},   {64, 0x802C},   {65, 0x802D},   {66, 0x802E},   {67, 0x0300},
    {68, 0xA50F},   {100, 0x802F},  {101, 0x8030},  {102, 0x8031},  {103, 0x8032},
    {104, 0x8033},  {105, 0x8034},  {106, 0x8035},  {107, 0x8036},  {108, 0x8037},
    {109, 0x830D},  {110, 0x8B3B},  {111, 0x9B3B},  {112, 0xA33B},  {113, 0xAB3B},
    {114, 0x8038},  {115, 0x8F3B},  {116, 0x9F3B},  {117, 0xA73B},  {118, 0xAF3B},
    {119, 0x8009},  {120, 0x8014},  {121, 0x803A},
};

// Replaces a general code by a more precise one, indexed by word 7, with values above 6 using the
// last entry. Code 67 with reason 2 becomes 110, a failed open of the PCX merge file.
struct GenRow {
  uint8_t code;
  std::array<uint8_t, 7> by_reason;
};
constexpr GenRow kGenMapTable[] = {
    {30, {101, 30, 100, 101, 101, 101, 101}},
    {40, {103, 40, 102, 103, 103, 103, 103}},
    {50, {105, 50, 104, 105, 105, 105, 105}},
    {60, {107, 60, 106, 107, 107, 107, 107}},
    {67, {109, 108, 110, 111, 112, 113, 108}},
    {44, {114, 115, 115, 116, 117, 118, 114}},
};

constexpr std::string_view kUnknown = "Unknown error:~.";
constexpr std::array<std::string_view, 60> kMsgTable = [] {
  std::array<std::string_view, 60> t{};
  // Gives unassigned slots a text too. Status 8018h selects slot 24, which is one of them, so exit
  // code 242 reads "Unknown error:  242."
  for (auto& s : t) s = kUnknown;
  t[8] = "Conversion terminated by ESC.";
  t[9] = "Limit of 99 pages exceeded.  Output file not created.";
  t[13] = "Format error";
  t[15] = "Disk full during ";
  t[16] = "";
  t[20] = "Input file does not appear to be in LZR-PCL format.  Please verify that correct "
          "printer driver is installed.";
  t[22] = "Invalid emulation option specified.";
  t[23] = "!Processing failure.";
  t[25] = "!Menu object memory allocation failure.";
  t[26] = "!Reader object memory allocation failure.";
  t[27] = "!Writer object memory allocation failure.";
  t[28] = "!Page object memory allocation failure.";
  t[29] = "!SftFnt object memory allocation failure.";
  t[30] = "!Font object memory allocation failure.";
  t[31] = "!Vellamor FontList memory allocation failure^";
  t[32] = "!Vellamor font index file not found^  Try running the \"Copy Telverine Software\" "
          "option in SETUP to re-install the IF.FNT, IF.SS, and IF.DSC files.";
  t[33] = "!Vellamor typeface file not found^  Try running the \"Copy Telverine Software\" "
          "option in SETUP to re-install the files with an extension of .TYP (11 files) and "
          "the PLUGIN.TYQ file.";
  t[34] = "!Vellamor insufficient buffer memory^";
  t[35] = "!Vellamor insufficient cache memory^  Can be caused by scalable characters that are "
          "too large for the font buffer.  (The largest allowable size is about 360 points, but "
          "can be less depending on how much memory is available).";
  t[36] = "!Soft font general failure.";
  t[37] = "!Soft font FontList memory allocation failure.";
  t[38] = "!Soft font buffer memory allocation failure.";
  t[39] = "!Reader general failure.";
  t[40] = "PCL redirection failure.";
  t[41] = "!Writer general failure.";
  t[42] = "!Output file encode failure.";
  t[43] = "!Page image file general failure.";
  t[44] = "!XMS read/write failure.";
  t[45] = "!EMS read/write failure.";
  t[46] = "!Page cursor stack overflow.";
  t[47] = "!Soft font general allocation error.";
  t[48] = "!Soft font unknown error\\.";
  t[49] = "!Reader general allocation error.";
  t[50] = "!Reader unknown error\\.";
  t[51] = "!Writer general allocation error.";
  t[52] = "!Writer unknown error\\.";
  t[53] = "!Page image file general allocation error.";
  t[54] = "!Page image file unknown error:\\.";
  t[55] = "PCX merge unknown error: \\.";
  t[56] = "PCL redirection unknown error\\.";
  t[57] = "!Vellamor general failure^";
  t[58] = "The input file contains LZR-GL/2 commands that are not supported by the emulator.  "
          "Try setting your application to use a LaserJet Series II printer driver.";
  t[59] = "DOS error during ";
  return t;
}();

// A hint is found by the complete status and carries no final period, because BuildStatus adds it.
struct ExtraRow {
  uint16_t status;
  std::string_view hint;
};
constexpr ExtraRow kExtraMapTable[] = {
    {0xA50F,
     "600K bytes of free space are needed for this file on the indicated disk drive, or on the "
     "current drive if no drive is indicated"},
    {0x8B3B, "Check that the filename in the +PCX command is valid"},
    {0x8F3B, "Check that the filename in the redirection command is valid"},
};

// The three operation bits could hold 7, which lies past this array; a status added to kMapTable
// must keep to 0 through 6.
constexpr std::array<std::string_view, 7> kOpName = {"",      "open",  "close", "read",
                                                     "write", "seek",  "create"};
constexpr std::array<std::string_view, 8> kFileType = {
    "file",      "input file",           "output file",     "PCX merge file",
    "emulator overlay file", "page image temporary file", "soft font file",
    "PCL redirection file"};

constexpr std::string_view kInternalMsg = "Emulator internal error: ";

uint16_t MapTable(uint16_t code) {
  if (code > kMaxExitCode) return kStatusUnknown;
  for (const ExitRow& r : kMapTable)
    if (r.code == code) return r.status;
  return kStatusUnknown;
}

}  // namespace

// 42 is padded with three blanks, while 123456 keeps only its last five characters, 23456.
std::string Field5(int32_t n) {
  std::string s = std::to_string(n);
  if (s.size() > 5) s = s.substr(s.size() - 5);
  return std::string(5 - s.size(), ' ') + s;
}

// For example, exit code 42 with word 7 = 5 maps to 1900h and returns 1905h, with a message ending
// in "( 5) during read on input file" and the input name.
StatusAndMessage BuildStatus(const MessageInput& in) {
  StatusAndMessage out;
  // Exit code 2 counts as success, like 0: status 0 and no message.
  uint16_t code = in.exit_code == 2 ? 0 : in.exit_code;
  if (code == 0) return out;
  uint16_t status = MapTable(code);
  for (const GenRow& g : kGenMapTable)
    if (g.code == code) status = MapTable(g.by_reason[in.word7 > 6 ? 6 : in.word7]);
  std::string_view hint;
  for (const ExtraRow& e : kExtraMapTable)
    if (e.status == status) hint = e.hint;

  std::string msg;
  bool own = status & 0x8000;
  if (own) {
    std::string_view t = kMsgTable[status & 0x7F];
    for (char c : t) {
      switch (c) {
        case '!': msg += kInternalMsg; break;
        case '^': msg += ", internal code" + Field5(in.word7) + "."; break;
        case '\\': msg += Field5(in.word7); break;
        case '~': msg += Field5(code); break;
        default: msg += c;
      }
    }
  } else {
    // Only the low byte changes, so the operation and file bits are still there for the code
    // below.
    status = uint16_t((status & 0xFF00) | (in.word7 & 0xFF));
    msg = "DOS error: ";
    if (const convert::OverlayDosError* d = convert::FindOverlayDosError(uint8_t(in.word7))) {
      msg += "'" + std::string(convert::OverlayDosErrorText(*d, false)) + "' ";
      if (d->hint != 0) hint = convert::kOverlayDosHints[d->hint];
    }
    // Takes the last two of Field5's five characters, so error 5 prints as "( 5)".
    msg += "(" + Field5(in.word7 & 0xFF).substr(3) + ") during ";
  }
  uint8_t file = (status >> 8) & 7;
  uint8_t number = status & 0x7F;
  if (file != 0) {
    msg += kOpName[(status >> 11) & 7];
    // DOS errors and texts 15 and 59 name an operation, which reads "on" a file; others, such as
    // "Format error", read "in" it.
    msg += (!own || number == 15 || number == 59) ? " on " : " in ";
    msg += kFileType[file];
    std::string name = file == 1 ? in.input_name : file == 2 ? in.output_name : in.other_name;
    if (!name.empty()) msg += " '" + name + "'";
    msg += ".";
  }
  if (!hint.empty()) msg += "  " + std::string(hint) + ".";
  // Done last, as the wording above depends on the top bit: 8B3Bh is returned as 0B3Bh.
  if (own && number == 59) status = uint16_t(status & 0x7FFF);
  out.status = status;
  out.message = msg;
  return out;
}

}  // namespace lzr
