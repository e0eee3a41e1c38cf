/*
 * Draws SETUP's text-mode screens directly into video memory and talks to the BIOS and DOS through
 * software interrupts. Drawing goes through Put, which clips to the screen, while saving and
 * restoring copy cells straight between video memory and DOS blocks. SetVideo picks the segment
 * and attributes that the later calls share, so it belongs before the first drawing. A box runs
 * through OpenWindow, FormatText (which calls ExpandText), a key wait and CloseWindow; overlapping
 * windows have to close in reverse order, since each one restores what it found. The number,
 * filter and path routines need no screen.
 */
#include "setup/ui.h"

#include <algorithm>
#include <array>

namespace setup {

namespace {

// Put and the window copies also use a literal 160 bytes per row, and MessageBox a literal 4000
// bytes per screen, so these two constants cannot be changed on their own.
constexpr int kRows = 25, kColumns = 80;
constexpr uint8_t kFrameH = 0xCD, kFrameV = 0xBA, kFrameTl = 0xC9, kFrameTr = 0xBB,
                  kFrameBl = 0xC8, kFrameBr = 0xBC, kShadowAttr = 0x08;

void Int(Machine& m, uint8_t n, Regs& r) { m.Int(n, r); }

}  // namespace

// --- numbers

std::string Hex(uint32_t v, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s(static_cast<size_t>(digits), '0');
  // Fills from the right, four bits a step. Bits above the requested width are dropped and missing
  // ones show as zeros: Hex(0x1234, 2) gives "34", Hex(0xA, 4) gives "000A".
  for (int i = digits - 1; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = kDigits[v & 15];
  return s;
}

std::string Dec(uint32_t v) { return std::to_string(v); }

std::string Bits(uint32_t v, int bits) {
  std::string s;
  for (int i = bits - 1; i >= 0; --i) s.push_back(((v >> i) & 1) ? '1' : '0');
  return s;
}

// Reads at most eight digits, so the value cannot overflow 32 bits; a ninth digit stays unread and
// `digits` reports 8. A count of 0 is how a caller tells "no number" from a real zero.
uint32_t ParseHex(std::string_view s, size_t* digits) {
  uint32_t v = 0;
  size_t i = 0;
  for (; i < s.size() && i < 8; ++i) {
    char c = s[i];
    int d = c >= '0' && c <= '9' ? c - '0'
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
            : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) break;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  if (digits) *digits = i;
  return v;
}

// Too large a number sticks at FFFFFFFFh instead of wrapping, yet its digits are still consumed:
// "4294967296" returns 4294967295 with `digits` 10. The 64-bit accumulator leaves room for the
// multiplication before the clamp.
uint32_t ParseDec(std::string_view s, size_t* digits) {
  uint64_t v = 0;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
    v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(s[i] - '0'), 0xFFFFFFFFu);
  if (digits) *digits = i;
  return static_cast<uint32_t>(v);
}

// A blank ends the number too, so "101 " gives 5 and a leading blank gives 0. Beyond 32 digits the
// earliest ones are shifted out.
uint32_t ParseBits(std::string_view s) {
  uint32_t v = 0;
  for (char c : s) {
    if (c != '0' && c != '1') break;
    v = v << 1 | static_cast<uint32_t>(c == '1');
  }
  return v;
}

FarPtr FarAdd(FarPtr p, uint32_t bytes) {
  // The sum wraps at 1 MB like a 20-bit address, and the result keeps its offset in 0-15.
  // B800:0FA0 plus 0 becomes B8FA:0000, so a caller can step through a block without its offset
  // running over.
  uint32_t lin = (p.Linear() + bytes) & 0xFFFFF;
  return FarPtr{static_cast<uint16_t>(lin >> 4), static_cast<uint16_t>(lin & 15)};
}

std::string Trim(std::string_view s) {
  size_t a = s.find_first_not_of(' ');
  // An all-blank string has no first character to cut from, so it returns empty here before the
  // length is computed. Blanks alone are trimmed; tabs stay.
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(' ');
  return std::string(s.substr(a, b - a + 1));
}

std::string ExpandText(std::string_view text, const Args& args) {
  std::string out;
  size_t next = 0;
  auto arg = [&]() -> const Arg& {
    // Stands in once the arguments run out: number 0 and empty text. It is static because the
    // lambda returns a reference.
    static const Arg kNone(0u);
    return next < args.size() ? args[next++] : kNone;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    // A mark that is the very last byte has no code after it and is copied like any other
    // character.
    if (text[i] != kMark || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    char code = text[++i];
    // The argument is taken before the code is looked at, so an unknown code uses one up as well
    // and the following marks keep their places in the list.
    const Arg& a = arg();
    switch (code) {
      case kInsText: out += a.text; break;
      case kInsHex8: out += Hex(a.value & 0xFF, 2); break;
      case kInsDec8: out += Dec(a.value & 0xFF); break;
      case kInsHex16: out += Hex(a.value & 0xFFFF, 4); break;
      case kInsDec16: out += Dec(a.value & 0xFFFF); break;
      // High word is the segment, low word the offset: B8000FA0h prints as "B800:0FA0".
      case kInsFar: out += Hex(a.value >> 16, 4) + ":" + Hex(a.value & 0xFFFF, 4); break;
      // The switch goes out again as three bytes, with the attribute filled in from the argument,
      // because FormatText is what acts on it while printing.
      case kInsAttr:
        out.push_back(kMark);
        out.push_back(kInsAttr);
        out.push_back(static_cast<char>(a.value));
        break;
      case kInsHex32: out += Hex(a.value, 8); break;
      case kInsDec32: out += Dec(a.value); break;
      case kInsTrimmed: out += Trim(a.text).substr(0, 80); break;
      default: break;  // an unknown code inserts nothing
    }
  }
  return out;
}

// --- filters

int FilterText(uint8_t ch) { return ch >= 0x20 && ch <= 0x7F ? ch : -1; }
int FilterNumber(uint8_t ch) { return (ch >= '0' && ch <= '9') || ch == ' ' ? ch : -1; }
int FilterBits(uint8_t ch) { return ch == '0' || ch == '1' || ch == ' ' ? ch : -1; }
// Lower-case letters are raised before the range test, so the editor stores the returned character
// and not the one typed. The blank is let through so that a field can be cleared by overtyping.
int FilterDrive(uint8_t ch) {
  if (ch >= 'a' && ch <= 'z') ch = static_cast<uint8_t>(ch - 32);
  return (ch >= 'A' && ch <= 'Z') || ch == ' ' ? ch : -1;
}
int FilterPath(uint8_t ch) {
  if (ch >= 'a' && ch <= 'z') ch = static_cast<uint8_t>(ch - 32);
  return ch >= 0x20 && ch <= 0x7F ? ch : -1;
}
int FilterAOrB(uint8_t ch) {
  if (ch == 'a' || ch == 'b') ch = static_cast<uint8_t>(ch - 32);
  return ch == 'A' || ch == 'B' ? ch : -1;
}

// --- path rules

PathProblem CheckPathRules(std::string_view path, bool target, bool drive_exists) {
  // The order of the rules decides which message the user sees: "FAX" fails for its missing
  // backslash, while "FAX\" gets past that and fails as invalid for want of a drive. Later rules
  // also rely on earlier ones for their indexing.
  if (path.size() < 2) return PathProblem::kBlankOrInvalid;
  if (path.back() != '\\') return PathProblem::kNoBackslash;
  if (path.size() < 3 || !((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) ||
      path[1] != ':' || path[2] != '\\')
    return PathProblem::kBlankOrInvalid;
  for (char c : path)
    if (std::string_view("*?/[]|<>+=;, \"").find(c) != std::string_view::npos)
      return PathProblem::kInvalidChars;
  // The drive's own colon at index 1 has already been checked, so what this catches is a second
  // one, as in "C:\A:B\".
  for (size_t i = 0; i < path.size(); ++i)
    if (path[i] == ':' && (i != 1 || i + 1 >= path.size() || path[i + 1] != '\\'))
      return PathProblem::kColon;
  if (path.find("\\\\") != std::string_view::npos) return PathProblem::kRepeated;
  // Walks the names after "C:\". The path is known to end in a backslash, so find succeeds each
  // time, and doubled backslashes are already refused, so no name is empty. In "C:\FAX\" start is
  // 3 and end 6, giving "FAX"; for the bare root "C:\" the loop does not run.
  size_t start = 3;
  while (start < path.size()) {
    size_t end = path.find('\\', start);
    std::string_view name = path.substr(start, end - start);
    // 12 is eight characters, a dot and three more. Just the total length is compared, not the
    // parts on each side of the dot.
    size_t limit = name.find('.') != std::string_view::npos ? 12 : 8;
    if (name.size() > limit) return PathProblem::kTooLong;
    start = end + 1;
  }
  // Clearing bit 20h raises the letter ('a' 61h becomes 'A' 41h), which works because the first
  // character is known to be a letter by now.
  char drive = static_cast<char>(path[0] & ~0x20);
  if (target && (drive == 'A' || drive == 'B')) return PathProblem::kTargetDrive;
  if (!drive_exists) return PathProblem::kNoDrive;
  return PathProblem::kNone;
}

std::string PathProblemMessage(PathProblem p, std::string_view path) {
  std::string q(path);
  switch (p) {
    case PathProblem::kNone: return {};
    case PathProblem::kBlankOrInvalid:
      return "ERROR: DIRECTORY NAME IS BLANK OR INVALID.\r\n\nYou must specify a valid directory "
             "name, like C:\\FAX\\.  If the directory you specify doesn't exist, SETUP will "
             "create it for you.";
    case PathProblem::kNoBackslash:
      return "WARNING: NO TRAILING BACKSLASH.\r\n\n'" + q +
             "' does not end with a '\\'.  Please add a backslash.";
    case PathProblem::kInvalidChars:
      return "ERROR: INVALID CHARACTERS.\r\n\n'" + q + "' contains invalid characters.";
    case PathProblem::kColon:
      return "ERROR: IMPROPER USE OF COLON\r\n\n'" + q +
             "' contains an improperly placed ':' or the ':' is not followed by '\\'.";
    case PathProblem::kRepeated:
      return "ERROR: SPECIAL CHARACTERS REPEATED.\r\n\n'" + q +
             "' contains multiple '\\' characters.";
    case PathProblem::kTooLong: return "ERROR: PATH TOO LONG.\r\n\n'" + q + "' path is too long.";
    case PathProblem::kTargetDrive:
      return "ERROR: INVALID TARGET DRIVE.\r\n\nDrive letter '" + q.substr(0, 1) +
             "' is invalid.  Specify drive 'C' or higher.  Select another drive letter.";
    case PathProblem::kNoDrive:
      return "ERROR: DRIVE DOESN'T EXIST.\r\n\nDrive '" + q.substr(0, 1) +
             "' doesn't exist.  Specify an existing drive letter.";
    // CheckPathRules does not return this value; it is for a caller that has looked for the
    // directory itself. The text asks a question, so it suits AskYesNo and not a plain message.
    case PathProblem::kMissingDirectory:
      return "WARNING: DIRECTORY DOESN'T EXIST.\r\n\n'" + q +
             "' doesn't exist.\r\n\nDo you want SETUP to create it for you?\r\n\n'Y' = yes, "
             "'N' = no\r\n\n";
  }
  return {};
}

// --- DOS error names

std::string_view DosErrorName(uint16_t code) {
  // The index is the DOS error code, so the "Reserved" entries must stay to keep later names in
  // place; "File exists", for instance, has to be entry 80. Entry 0 doubles as the answer for
  // codes past the end.
  static constexpr std::array<std::string_view, 89> kNames = {
      "Undefined",
      "Invalid function number", "File not found", "Path not found", "Too many open files",
      "Access denied", "Invalid handle", "Memory control blocks destroyed",
      "Insufficient memory", "Invalid memory block address", "Invalid environment",
      "Invalid format", "Invalid access code", "Invalid data", "Reserved", "Invalid drive",
      "Attempt to remove the current directory", "Not same device", "No more files",
      "Disk write-protected", "Unknown unit", "Drive not ready", "Unknown command",
      "Data error (CRC)", "Bad request structure length", "Seek error", "Unknown media type",
      "Sector not found", "Printer out of paper", "Write fault", "Read fault",
      "General failure", "Sharing violation", "Lock violation", "Invalid disk change",
      "FCB unavailable", "Sharing buffer overflow", "Code page mismatch", "Handle EOF",
      "Handle disk full", "Reserved", "Reserved", "Reserved", "Reserved", "Reserved",
      "Reserved", "Reserved", "Reserved", "Reserved", "Reserved",
      "Network request not supported", "Remote computer not listening",
      "Duplicate name on network", "Network name not found", "Network busy",
      "Network device no longer exists", "Network BIOS command limit exceeded",
      "Network adapter hardware error", "Incorrect response from network",
      "Unexpected network error", "Incompatible remote adapter", "Print queue full",
      "Not enough space for print file", "Print file deleted", "Network name deleted",
      "Network access denied", "Network device type incorrect", "Network name not found",
      "Network name limit exceeded", "Network BIOS session limit exceeded",
      "Temporarily paused", "Network request not accepted",
      "Print or disk redirection paused", "Reserved", "Reserved", "Reserved", "Reserved",
      "Reserved", "Reserved", "Reserved", "File exists", "Reserved",
      "Cannot make directory entry", "Fail on INT 24h", "Too many redirections",
      "Duplicate redirection", "Invalid password", "Invalid parameter", "Network data fault"};
  return code < kNames.size() ? kNames[code] : kNames[0];
}

namespace {
// Advice by error, ours; the common ones only.
std::string_view DosErrorAdvice(uint16_t code) {
  switch (code) {
    case 2: case 3: return "Check that the file or directory exists.";
    case 4: return "Possible action: add or modify the 'FILES=' command in your CONFIG.SYS file.";
    case 5: return "Possible cause: file may be write-protected or read-only.";
    case 8: return "Possible action: remove TSRs or device drivers from memory and restart SETUP.";
    case 15: return "Specify an existing drive letter.";
    case 19: return "Remove the write protection from the diskette and try again.";
    case 21: return "Make sure a diskette is in the drive and the drive door is closed.";
    case 39: return "Free up some space on the disk and try again.";
    // Empty advice is normal: DosErrorBox inserts it as its last argument and the message simply
    // ends earlier.
    default: return "";
  }
}
}  // namespace

// --- the screen

void Ui::SetVideo(uint8_t mode, bool mono) {
  // Mode 7 is the monochrome text mode, whose memory is at B000h. `mono` can also be set in a
  // colour mode, which then keeps segment B800h but takes the monochrome attributes.
  seg_ = mode == 7 ? 0xB000 : 0xB800;
  mono_ = mono || mode == 7;
  attr_ = mono_ ? kMonoAttributes : kColourAttributes;
}

void Ui::Put(int row, int col, uint8_t ch, uint8_t attr) {
  // Without this test a column past 79 would land at the start of the next row. Windows and their
  // shadows may therefore reach over the edge.
  if (row < 0 || row >= kRows || col < 0 || col >= kColumns) return;
  // Each cell is a character byte followed by its attribute byte. The last cell, row 24 column 79,
  // is at 3998 and 3999.
  uint32_t off = static_cast<uint32_t>(row * 160 + col * 2);
  m_.mem().Write8(FarPtr{seg_, static_cast<uint16_t>(off)}, ch);
  m_.mem().Write8(FarPtr{seg_, static_cast<uint16_t>(off + 1)}, attr);
}

void Ui::PutText(int row, int col, std::string_view s, uint8_t attr, int max) {
  for (size_t i = 0; i < s.size() && static_cast<int>(i) < max; ++i)
    Put(row, col + static_cast<int>(i), static_cast<uint8_t>(s[i]), attr);
}

void Ui::Fill(int top, int left, int bottom, int right, uint8_t ch, uint8_t attr) {
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) Put(r, c, ch, attr);
}

uint8_t Ui::CharAt(int row, int col) const {
  // No bounds check here, unlike Put; the caller keeps row and column on the screen.
  return m_.mem().Read8(FarPtr{seg_, static_cast<uint16_t>(row * 160 + col * 2)});
}

void Ui::SetCursor(int row, int col) {
  Regs r;
  r.set_ah(0x02);
  r.set_bh(0);
  r.set_dh(static_cast<uint8_t>(row));
  r.set_dl(static_cast<uint8_t>(col));
  Int(m_, 0x10, r);
}

// Row 25 is one below the last row, so the cursor is parked out of sight. It stays there until the
// next SetCursor, which EditLine does before each key.
void Ui::HideCursor() { SetCursor(25, 0); }

void Ui::CursorShape(bool insert) {
  Regs r;
  r.set_ah(0x01);
  bool mono = seg_ == 0xB000;
  uint8_t last = mono ? 13 : 7;
  r.set_ch(insert ? 0 : static_cast<uint8_t>(last - 1));
  r.set_cl(last);
  Int(m_, 0x10, r);
}

void Ui::TitleLine(std::string_view text) {
  Fill(0, 0, 0, kColumns - 1, ' ', attr_.title);
  // A 20-character title starts at column 30. One longer than the row gives a negative column,
  // which the next line raises to 0 so that the beginning is what remains visible.
  int col = (kColumns - static_cast<int>(text.size())) / 2;
  PutText(0, std::max(col, 0), text, attr_.title);
  Fill(1, 0, 1, kColumns - 1, 0xDF, attr_.normal);
}

void Ui::BottomLine(std::string_view text) {
  Fill(24, 0, 24, kColumns - 1, ' ', attr_.bottom);
  PutText(24, 1, text, attr_.bottom, kColumns - 2);
}

void Ui::ScreenFrame() { Fill(2, 0, 23, kColumns - 1, mono_ ? 0xB0 : ' ', attr_.normal); }

// --- windows

bool Ui::OpenWindow(Window& w, std::string_view title) {
  // One row and two columns more than the frame, for the shadow. MessageBox's window (rows 7-19,
  // columns 13-68) needs 14 x 58 cells, or 1624 bytes, which rounds up to 102 paragraphs below.
  int rows = w.bottom - w.top + 2, cols = w.right - w.left + 3;
  uint32_t bytes = static_cast<uint32_t>(rows * cols * 2);
  Regs r;
  r.set_ah(0x48);
  r.bx = static_cast<uint16_t>((bytes + 15) / 16);
  Int(m_, 0x21, r);
  // DOS sets carry when it cannot supply the block. Nothing has been drawn and w.saved is
  // untouched, so the caller can give up without closing the window.
  if (r.cf()) return false;
  w.saved = r.ax;
  uint32_t k = 0;
  for (int row = w.top; row < w.top + rows; ++row)
    for (int col = w.left; col < w.left + cols; ++col, k += 2) {
      // Cells off the screen are stored as 0 instead of being skipped, so that k advances exactly
      // as it does in CloseWindow.
      uint16_t cell = (row < kRows && col < kColumns)
                          ? m_.mem().Read16(FarPtr{seg_, static_cast<uint16_t>(row * 160 + col * 2)})
                          : 0;
      m_.mem().Write16(FarAdd(FarPtr{w.saved, 0}, k), cell);
    }
  // Frame, inside, shadow.
  Fill(w.top + 1, w.left + 1, w.bottom - 1, w.right - 1, ' ', w.text_attr);
  for (int c = w.left + 1; c < w.right; ++c) {
    Put(w.top, c, kFrameH, w.frame_attr);
    Put(w.bottom, c, kFrameH, w.frame_attr);
  }
  for (int rr = w.top + 1; rr < w.bottom; ++rr) {
    Put(rr, w.left, kFrameV, w.frame_attr);
    Put(rr, w.right, kFrameV, w.frame_attr);
  }
  Put(w.top, w.left, kFrameTl, w.frame_attr);
  Put(w.top, w.right, kFrameTr, w.frame_attr);
  Put(w.bottom, w.left, kFrameBl, w.frame_attr);
  Put(w.bottom, w.right, kFrameBr, w.frame_attr);
  // The shadow keeps the characters already there and changes just their attribute. It starts one
  // row down and two columns in, and has to come after the copy, or the darkened cells would be
  // saved as the background.
  for (int rr = w.top + 1; rr <= w.bottom + 1; ++rr)
    for (int c = w.right + 1; c <= w.right + 2; ++c)
      if (rr < kRows && c < kColumns) Put(rr, c, CharAt(rr, c), kShadowAttr);
  for (int c = w.left + 2; c <= w.right + 2; ++c)
    if (w.bottom + 1 < kRows && c < kColumns) Put(w.bottom + 1, c, CharAt(w.bottom + 1, c), kShadowAttr);
  if (!title.empty()) {
    // Centred between the corners: with a frame from 13 to 68 the width is 54, so a 10-character
    // title starts at column 36. A longer title is cut before the right corner.
    int width = w.right - w.left - 1;
    int col = w.left + 1 + std::max(0, (width - static_cast<int>(title.size())) / 2);
    PutText(w.top, col, title, w.frame_attr, width);
  }
  w.row = w.top + 1;
  w.col = w.left + 2;
  return true;
}

void Ui::CloseWindow(Window& w) {
  // Closing a window that is not open does nothing, and clearing `saved` at the end makes a second
  // close harmless. The rectangle must be the one used at opening, since the block holds bare
  // cells without their positions.
  if (!w.saved) return;
  int rows = w.bottom - w.top + 2, cols = w.right - w.left + 3;
  uint32_t k = 0;
  for (int row = w.top; row < w.top + rows; ++row)
    for (int col = w.left; col < w.left + cols; ++col, k += 2)
      if (row < kRows && col < kColumns)
        m_.mem().Write16(FarPtr{seg_, static_cast<uint16_t>(row * 160 + col * 2)},
                         m_.mem().Read16(FarAdd(FarPtr{w.saved, 0}, k)));
  Regs r;
  r.set_ah(0x49);
  r.es = w.saved;
  Int(m_, 0x21, r);
  w.saved = 0;
}

void Ui::FormatText(Window& w, std::string_view text, const Args& args) {
  std::string s = ExpandText(text, args);
  // One blank column is kept inside each side of the frame. In MessageBox's window the text runs
  // over columns 15 to 66, so a line holds 52 characters.
  int left = w.left + 2, right = w.right - 2, last = w.bottom - 1;
  int width = right - left + 1;
  uint8_t attr = w.text_attr;
  // Cut into printed lines: CR returns, LF moves down, a long line breaks at its last blank.
  struct Cell {
    char ch;
    uint8_t attr;
  };
  std::vector<Cell> line;
  // Prints the pending cells and moves the position past them. Rows below the last one are not
  // drawn, but the position still advances, and that is what ends the main loop.
  auto flush = [&](bool newline) {
    if (w.row <= last)
      for (size_t i = 0; i < line.size(); ++i)
        Put(w.row, w.col + static_cast<int>(i), static_cast<uint8_t>(line[i].ch), line[i].attr);
    w.col += static_cast<int>(line.size());
    line.clear();
    if (newline) {
      ++w.row;
      w.col = left;
    }
  };
  bool wrapped = false;
  for (size_t i = 0; i < s.size() && w.row <= last; ++i) {
    char c = s[i];
    if (c == kMark && i + 2 < s.size() && s[i + 1] == kInsAttr) {
      attr = static_cast<uint8_t>(s[i + 2]);
      i += 2;
      continue;
    }
    if (c == '\r') {
      flush(false);
      w.col = left;
      wrapped = false;
      continue;
    }
    // LF also returns to the left edge, so "\r\n\n" in a message leaves exactly one empty line.
    if (c == '\n') {
      flush(true);
      wrapped = false;
      continue;
    }
    if (wrapped && c == ' ' && line.empty() && w.col == left) continue;  // dropped at a wrap
    // Each cell carries its own attribute, so a word moved to the next line keeps its colour even
    // when the attribute has switched since.
    line.push_back({c, attr});
    // True once the pending text is one cell too long. At the left edge of a 52-column line that
    // is the 53rd character; if it is a blank, the first 52 stay and nothing is carried over.
    if (w.col + static_cast<int>(line.size()) > right + 1) {
      // Break at the last blank of the pending text, or hard when there is none.
      size_t cut = line.size();
      for (size_t k = line.size(); k-- > 0;)
        if (line[k].ch == ' ') {
          cut = k;
          break;
        }
      std::vector<Cell> rest;
      if (cut < line.size()) {
        rest.assign(line.begin() + static_cast<long>(cut) + 1, line.end());
        line.resize(cut);
      } else if (w.col > left) {
        rest = line;  // the word starts the next line
        line.clear();
      } else {
        rest.assign(line.begin() + width, line.end());
        line.resize(static_cast<size_t>(width));
      }
      flush(true);
      wrapped = true;
      while (!rest.empty() && rest.front().ch == ' ') rest.erase(rest.begin());
      line = std::move(rest);
    }
  }
  // The last line is printed without a line feed, leaving row and col just after it, so another
  // call can continue the same line, perhaps in a different attribute.
  if (w.row <= last) flush(false);
}

// --- keys

uint16_t Ui::ReadKey() {
  Regs r;
  r.set_ah(0x00);
  Int(m_, 0x16, r);
  return r.ax;
}

uint16_t Ui::ReadKeyWithShift(uint8_t& shift) {
  // The shift state is read after the key has arrived, so it shows what is held down at that
  // moment and not when the key was pressed.
  uint16_t key = ReadKey();
  Regs r;
  r.set_ah(0x02);
  Int(m_, 0x16, r);
  shift = r.al();
  return key;
}

bool Ui::KeyAvailable() {
  Regs r;
  r.set_ah(0x01);
  Int(m_, 0x16, r);
  // The BIOS reports an empty buffer through the zero flag. A waiting key is not removed, so
  // ReadKey still returns it.
  return !r.zf();
}

// --- boxes

uint16_t Ui::MessageBox(std::string_view hint, uint8_t attr, std::string_view message,
                        const Args& args) {
  // The whole screen is saved, as the box and its help line cover parts of it.
  Window full{0, 0, 24, 77, 0, 0};
  Window w{7, 13, 19, 68, attr, attr};
  Regs r;
  r.set_ah(0x48);
  // 80 x 25 cells of two bytes are 4000 bytes, exactly 250 paragraphs.
  r.bx = 4000 / 16;
  Int(m_, 0x21, r);
  if (r.cf()) {
    // With no memory for a box the text goes out through DOS, one character at a time, and the
    // quiet exit tells the program's entry to show nothing further.
    for (char c : std::string_view("SETUP - unable to allocate memory for error message box.\r\n")) {
      Regs o;
      o.set_ah(0x02);
      o.set_dl(static_cast<uint8_t>(c));
      Int(m_, 0x21, o);
    }
    throw SetupExit{true};
  }
  uint16_t screen = r.ax;
  for (uint16_t k = 0; k < 4000; k += 2)
    m_.mem().Write16(FarPtr{screen, k}, m_.mem().Read16(FarPtr{seg_, k}));
  (void)full;
  if (!OpenWindow(w)) {
    Regs f;
    f.set_ah(0x49);
    f.es = screen;
    Int(m_, 0x21, f);
    AllocationMessage("Video Memory Save");
    throw SetupExit{};
  }
  w.row = w.top + 2;
  FormatText(w, message, args);
  if (beep) beep(10, 185);
  BottomLine(hint.empty() ? "Press any key to continue" : hint);
  HideCursor();
  uint16_t key = ReadKey();
  // The window closes first, then the full copy goes back, which also restores the help line that
  // BottomLine overwrote. The cursor stays hidden.
  CloseWindow(w);
  for (uint16_t k = 0; k < 4000; k += 2)
    m_.mem().Write16(FarPtr{seg_, k}, m_.mem().Read16(FarPtr{screen, k}));
  Regs f;
  f.set_ah(0x49);
  f.es = screen;
  Int(m_, 0x21, f);
  return key;
}

namespace {
char ButtonLetter(std::string_view b) {
  size_t at = b.find('@');
  // 0 means the label has no key letter. "@Yes" gives 'Y' and "E@xit" gives 'X'.
  if (at == std::string_view::npos || at + 1 >= b.size()) return 0;
  char c = b[at + 1];
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}
}  // namespace

char Ui::AskButtons(std::string_view first, std::string_view second, std::string_view message,
                    const Args& args) {
  Window w{6, 9, 20, 70, attr_.box, attr_.box};
  if (!OpenWindow(w)) {
    AllocationMessage("Video Memory Save");
    throw SetupExit{};
  }
  w.row = w.top + 2;
  FormatText(w, message, args);
  char keys[2] = {ButtonLetter(first), ButtonLetter(second)};
  std::string_view labels[2] = {first, second};
  int chosen = 0;
  auto draw = [&] {
    // Both buttons are on row 18, starting at columns 19 and 43. Redrawing the two of them each
    // time removes the highlight from the one left behind.
    int col = w.left + 10;
    for (int i = 0; i < 2; ++i) {
      uint8_t a = i == chosen ? attr_.highlight : attr_.box;
      int c = col;
      for (char ch : labels[i]) {
        if (ch == '@') continue;
        Put(w.bottom - 2, c++, static_cast<uint8_t>(ch), a);
      }
      col += 24;
    }
  };
  draw();
  if (beep) beep(60, 30);
  HideCursor();
  char result = 0;
  while (!result) {
    uint16_t key = ReadKey();
    if (key == kKeyLeft || key == kKeyRight || KeyChar(key) == ' ') {
      chosen ^= 1;
      draw();
      continue;
    }
    if (KeyChar(key) == '\r') {
      result = keys[chosen];
      // Leaves the loop directly instead of through its condition, because the letter of a label
      // without '@' is 0 and would keep the loop waiting.
      break;
    }
    char c = static_cast<char>(KeyChar(key));
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    for (char k : keys)
      if (c && c == k) result = k;
  }
  CloseWindow(w);
  return result;
}

char Ui::AskYesNo(std::string_view message, const Args& args) {
  // Any other key, Esc and Enter included, closes the box and shows it again, beep and all, so
  // callers get 'Y' or 'N' and need no third case.
  for (;;) {
    uint16_t key = MessageBox("Y = yes  N = no", attr_.box, message, args);
    char c = static_cast<char>(KeyChar(key));
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c == 'Y' || c == 'N') return c;
  }
}

void Ui::DosErrorBox(uint16_t code, std::string_view operation, std::string_view file) {
  // The arguments must follow the order of the marks. Code 2 reads "DOS error 'File not found'
  // (code: 2)", then the operation, the file and the advice.
  Message("ERROR: DOS error '\xFF\x01' (code: \xFF\x05), occurred during \xFF\x01 on \xFF\x01.  \xFF\x01",
          {DosErrorName(code), static_cast<uint32_t>(code), operation, file, DosErrorAdvice(code)});
}

void Ui::AllocationMessage(std::string_view purpose) {
  Message("ERROR: MEMORY ALLOCATION.\r\n\nCould not allocate enough memory for \xFF\x01.\r\n\n"
          "Possible action: remove TSRs or device drivers from memory and restart SETUP.",
          {purpose});
}

// --- the line editor

bool Ui::EditLine(int row, int col, std::string& text, int width, Filter filter) {
  // Works on a copy of exactly `width` characters, so Esc leaves `text` untouched. After Enter it
  // holds the padding too, and a caller wanting the bare value has to trim it.
  std::string line = text.substr(0, static_cast<size_t>(width));
  line.resize(static_cast<size_t>(width), ' ');
  int cur = 0;
  bool edited = false;
  for (;;) {
    PutText(row, col, line, attr_.field, width);
    // `cur` runs from 0 to `width`, where `width` means behind the last cell. The visible cursor
    // then stays on the last cell, and typing is refused until it moves back.
    SetCursor(row, col + std::min(cur, width - 1));
    CursorShape(insert_);
    uint16_t key = ReadKey();
    switch (key) {
      case kKeyEnter: text = line; return true;
      case kKeyEsc: return false;
      case kKeyLeft: if (cur > 0) --cur; edited = true; continue;
      case kKeyRight: if (cur < width) ++cur; edited = true; continue;
      case kKeyHome: cur = 0; edited = true; continue;
      case kKeyEnd: {
        size_t e = line.find_last_not_of(' ');
        cur = e == std::string::npos ? 0 : std::min(static_cast<int>(e) + 1, width);
        edited = true;
        continue;
      }
      // The mode is a member of Ui, so it carries over to the next field edited.
      case kKeyIns: ToggleInsert(); edited = true; continue;
      case kKeyDel:
        if (cur < width) {
          line.erase(static_cast<size_t>(cur), 1);
          line.push_back(' ');
        }
        edited = true;
        continue;
      case kKeyBackspace:
        if (cur > 0) {
          line.erase(static_cast<size_t>(--cur), 1);
          line.push_back(' ');
        }
        edited = true;
        continue;
      default: break;
    }
    // Cursor and function keys carry character 0 and do not reach the filter. A refused key leaves
    // `edited` alone, so it does not spoil the replace-on-first-key rule.
    int ch = KeyChar(key) ? filter(KeyChar(key)) : -1;
    if (ch < 0 || cur >= width) continue;
    // Typing straight away clears the old value, while moving or deleting first keeps it for
    // editing. `cur` is still 0 here, because every key that moves it sets `edited`.
    if (!edited) line.assign(static_cast<size_t>(width), ' ');  // the first key replaces
    edited = true;
    if (insert_) {
      line.insert(line.begin() + cur, static_cast<char>(ch));
      // Inserting pushes the last character out of the field, so the length stays at `width`.
      line.resize(static_cast<size_t>(width));
    } else {
      line[static_cast<size_t>(cur)] = static_cast<char>(ch);
    }
    ++cur;
  }
}

}  // namespace setup
