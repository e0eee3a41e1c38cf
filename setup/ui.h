// SETUP's text user interface: direct writes to the adapter's text memory, windows that save
// the screen under them in DOS memory, the title and key-help lines, the insertion-mark text
// printer with word wrap, message and question boxes, the DOS error box, the one-line editor
// with its character filters, the directory path rules, and the number formatting routines.
// The menu engine that drives SETUP's menus is in setup/menu.h.
// Calls platform/machine only (INT 10h, 16h, 21h memory calls and video memory).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/machine.h"

namespace setup {

using platform::FarPtr;
using platform::Machine;
using platform::Regs;

// The end of SETUP from deep inside (a fatal message, an allocation failure): caught by the
// program's entry, which then runs the exit routine. It never leaves this module.
struct SetupExit {
  bool quiet = false;  // the message box itself failed: restore, but show nothing more
};

// Insertion marks in message texts: byte FFh and a code, each taking the next argument.
constexpr char kMark = '\xFF';
enum Insert : char {
  kInsText = 1, kInsHex8 = 2, kInsDec8 = 3, kInsHex16 = 4, kInsDec16 = 5, kInsFar = 6,
  kInsAttr = 7, kInsHex32 = 8, kInsDec32 = 9, kInsTrimmed = 0x0A,
};
// One argument of a message: a text or a number.
struct Arg {
  Arg(std::string_view t) : text(t), is_text(true) {}  // NOLINT: texts and numbers alike
  Arg(const char* t) : text(t), is_text(true) {}       // NOLINT
  Arg(const std::string& t) : text(t), is_text(true) {}  // NOLINT
  Arg(uint32_t v) : value(v) {}                        // NOLINT
  Arg(int v) : value(static_cast<uint32_t>(v)) {}      // NOLINT
  std::string text;
  uint32_t value = 0;
  bool is_text = false;
};
using Args = std::vector<Arg>;
// The text with every insertion mark replaced; attribute switches stay as FFh 07h attr.
std::string ExpandText(std::string_view text, const Args& args);

// --- number routines
std::string Hex(uint32_t v, int digits);  // upper case, with leading zeros
std::string Dec(uint32_t v);              // no leading zeros
std::string Bits(uint32_t v, int bits);   // '1' and '0', most significant first
// Stops at the first character that is not a digit of its base; `digits` counts those read.
uint32_t ParseHex(std::string_view s, size_t* digits = nullptr);
uint32_t ParseDec(std::string_view s, size_t* digits = nullptr);
uint32_t ParseBits(std::string_view s);
FarPtr FarAdd(FarPtr p, uint32_t bytes);  // normalised
std::string Trim(std::string_view s);     // without leading and trailing blanks

// Screen attributes of SETUP's set.
struct Attributes {
  uint8_t normal, highlight, title, bottom, box, list, field;
};
constexpr Attributes kColourAttributes = {0x1F, 0x70, 0x4F, 0x30, 0x4F, 0x3F, 0x70};
constexpr Attributes kMonoAttributes = {0x07, 0x70, 0x70, 0x70, 0x70, 0x07, 0x70};

// Key codes as ReadKey gives them: scan code in the high byte, character in the low byte.
enum Key : uint16_t {
  kKeyEsc = 0x011B, kKeyEnter = 0x1C0D, kKeyBackspace = 0x0E08, kKeyTab = 0x0F09,
  kKeySpace = 0x3920, kKeyF1 = 0x3B00, kKeyF10 = 0x4400, kKeyUp = 0x4800, kKeyDown = 0x5000,
  kKeyLeft = 0x4B00, kKeyRight = 0x4D00, kKeyHome = 0x4700, kKeyEnd = 0x4F00,
  kKeyPgUp = 0x4900, kKeyPgDn = 0x5100, kKeyIns = 0x5200, kKeyDel = 0x5300,
};
inline uint8_t KeyChar(uint16_t key) { return static_cast<uint8_t>(key); }
inline uint8_t KeyScan(uint16_t key) { return static_cast<uint8_t>(key >> 8); }

// A window: its rectangle (frame included), attributes and the saved screen under it (two
// columns and one row larger, for the shadow).
struct Window {
  int top = 0, left = 0, bottom = 0, right = 0;
  uint8_t frame_attr = 0, text_attr = 0;
  uint16_t saved = 0;  // DOS memory segment of the copy; 0: not open
  int row = 0, col = 0;  // the text printer's position inside the frame
};

// Character filters of the line editor: the character to place (case raised where the
// filter says), or -1 to refuse it.
using Filter = int (*)(uint8_t ch);
int FilterText(uint8_t ch);    // printable 20h-7Fh
int FilterNumber(uint8_t ch);  // digits and blank
int FilterBits(uint8_t ch);    // '0', '1' and blank
int FilterDrive(uint8_t ch);   // letters and blank, raised
int FilterPath(uint8_t ch);    // printable, raised
int FilterAOrB(uint8_t ch);    // A or B, raised

// The directory path rules: the message of the first rule the path breaks (with its
// insertion marks filled), or empty. `target`: A: and B: are refused. The DOS part (drive
// exists, directory exists) is the caller's: `drive_exists` and `dir_exists` answer it.
enum class PathProblem : uint8_t { kNone, kBlankOrInvalid, kNoBackslash, kInvalidChars,
                                   kColon, kRepeated, kTooLong, kTargetDrive, kNoDrive,
                                   kMissingDirectory };
PathProblem CheckPathRules(std::string_view path, bool target, bool drive_exists);
std::string PathProblemMessage(PathProblem p, std::string_view path);

// The DOS error texts of codes 1-88 ("Undefined" beyond).
std::string_view DosErrorName(uint16_t code);

class Ui {
 public:
  explicit Ui(Machine& m) : m_(m) {}
  Machine& machine() { return m_; }

  // --- adapter and screen
  void SetVideo(uint8_t mode, bool mono);
  bool mono() const { return mono_; }
  const Attributes& attr() const { return attr_; }
  uint16_t video_segment() const { return seg_; }
  void Put(int row, int col, uint8_t ch, uint8_t attr);
  void PutText(int row, int col, std::string_view s, uint8_t attr, int max = 80);
  void Fill(int top, int left, int bottom, int right, uint8_t ch, uint8_t attr);
  uint8_t CharAt(int row, int col) const;
  void SetCursor(int row, int col);
  void HideCursor();
  // The cursor shape for insert (a block) or overwrite (a line).
  void CursorShape(bool insert);
  bool insert_mode() const { return insert_; }
  void ToggleInsert() { insert_ = !insert_; }

  // Title on row 0 with a bar of DFh under it; key help on row 24; the frame of the screen.
  void TitleLine(std::string_view text);
  void BottomLine(std::string_view text);
  void ScreenFrame();

  // --- windows
  // Opens `w` (its rectangle and attributes set by the caller) with `title` in its top frame;
  // false when the copy of the screen under it could not be had.
  bool OpenWindow(Window& w, std::string_view title = {});
  void CloseWindow(Window& w);
  // The insertion-mark printer: expands, then prints line by line inside the frame, breaking
  // long lines at their last blank and stopping at the window's last row.
  void FormatText(Window& w, std::string_view text, const Args& args = {});

  // --- keys
  uint16_t ReadKey();
  uint16_t ReadKeyWithShift(uint8_t& shift);
  bool KeyAvailable();

  // --- boxes
  // Beeps, shows the message (rows 7-19, columns 13-68) and the hint on the bottom line, waits
  // for a key and returns it. Without memory for the screen copy: the one-line message and
  // the quiet end of SETUP.
  uint16_t MessageBox(std::string_view hint, uint8_t attr, std::string_view message,
                      const Args& args = {});
  uint16_t Message(std::string_view message, const Args& args = {}) {
    return MessageBox({}, attr_.box, message, args);
  }
  // Two buttons under the message ('@' marks their key letter); the upper-case key letter
  // of the one taken.
  char AskButtons(std::string_view first, std::string_view second, std::string_view message,
                  const Args& args = {});
  // A Yes/No question answered by Y or N only.
  char AskYesNo(std::string_view message, const Args& args = {});
  void DosErrorBox(uint16_t code, std::string_view operation, std::string_view file);
  // The allocation message naming what could not be had.
  void AllocationMessage(std::string_view purpose);

  // --- the line editor
  // Edits `text` (padded to `width`) at row, col with the filter; Enter keeps, Esc cancels.
  bool EditLine(int row, int col, std::string& text, int width, Filter filter);

  // Called for every beep of the boxes (the speaker routine of the probe module).
  std::function<void(int count, uint16_t divisor)> beep;

 private:
  Machine& m_;
  uint16_t seg_ = 0xB800;
  bool mono_ = false;
  Attributes attr_ = kColourAttributes;
  bool insert_ = true;
};

}  // namespace setup
