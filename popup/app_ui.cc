// The pop-up's UI services: attributes, keys, message, question and choice boxes, the field
// editor, file-name tests, file-type detection, DOS error texts, tones, the time of day and
// the help viewer.
#include <algorithm>
#include <array>

#include "popup/app_session.h"

namespace popup {

namespace {

constexpr const char* kDevices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$", "LPT1", "LPT2",
                                    "LPT3", "LPT4", "COM1", "COM2", "COM3", "COM4"};

// The position in this table is the DOS error code, so entries must keep their places. Code 14 has
// no text; its nullptr holds the gap, which puts code 15 on "Invalid drive specified." and makes
// ShowDosError print the bare number 14.
constexpr const char* kDosErrorTexts[] = {
    "DOS Error.", "Invalid function number.", "File not found.", "Path not found.",
    "Too many open files.", "Access denied.", "Invalid handle.",
    "Memory control blocks destroyed.", "Disk full.", "Invalid memory block address.",
    "Invalid environment.", "Invalid format.", "Invalid access code.", "Invalid data.", nullptr,
    "Invalid drive specified.", "Attempt to remove current directory.", "Not same device.",
    "No more files.", "Tried to write on write-protected diskette.", "Unknown unit.",
    "Device not ready.", "Unknown command.", "Data error (CRC).",
    "Bad request structure length.", "Seek error.", "Unknown media type.", "Sector not found.",
    "Printer out of paper.", "Write fault.", "Read fault.", "General failure.",
    "Sharing violation.", "Lock violation.", "Invalid disk change.", "FCB unavailable.",
    "Sharing buffer overflow."};

constexpr const char* kAnyKey = "Press any key to continue";
constexpr const char* kPressF10 = "  Press F10 to continue";

}  // namespace

// Expects a bare file name without a folder. All from the first dot on is ignored, because DOS
// takes "con.txt" for the console too: it is cut to "con", raised to "CON" and found in the list.
// "COM10" matches nothing, as the whole name must be equal.
bool IsDeviceName(std::string_view name) {
  std::string up(name.substr(0, name.find('.')));
  for (char& c : up) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  for (const char* d : kDevices)
    if (up == d) return true;
  return false;
}

bool IsValidPopupFileName(std::string_view name) {
  // The empty test comes first because name[0] is read next. One dot at most is accepted, and not
  // in front: "A.B.C" and ".TXT" both fail here.
  if (name.empty() || name[0] == '.' || std::count(name.begin(), name.end(), '.') > 1)
    return false;
  return fax::IsValidFileName(name) && !IsDeviceName(name);
}

namespace app {

Session::Session(Machine& machine, uint16_t data_segment)
    : m(machine), seg(data_segment), dos(machine, FarPtr{data_segment, ds::kDosScratch}),
      scr(machine), cas(machine, FarPtr{data_segment, ds::kCasPath}) {
  // Needs m and seg, so it runs in the body, once the members are set.
  Load();
}

Session::~Session() = default;

// Fills st, the working copy of the state block kept in the machine's memory. The bytes are copied
// as they lie, so the layout of AppState must equal the layout of the block at ds::kState.
void Session::Load() {
  std::array<uint8_t, sizeof(AppState)> b{};
  m.mem().Read(Data(ds::kState), b);
  std::memcpy(&st, b.data(), sizeof st);
}

// Counterpart of Load. A change to st stays in the working copy until this writes the whole block
// back, and it overwrites whatever was put into the block since the last Load.
void Session::Store() {
  std::array<uint8_t, sizeof(AppState)> b{};
  std::memcpy(b.data(), &st, sizeof st);
  m.mem().Write(Data(ds::kState), b);
}

void Session::InitPopupScreen() {
  // Boxes are centred on rows, so a screen with 43 or 50 lines is treated as one of 25 and the
  // pop-up stays in its upper part.
  rows = std::min(scr.ScrInit(1), 25);
  video_mode = scr.VidGetMode();
  uint16_t c[5];
  // Five words, low byte first: background, text, field, error and highlight colour, in the order
  // the lines below use them.
  for (int i = 0; i < 5; ++i)
    c[i] = static_cast<uint16_t>(st.cfg[cfg::kColours + 2 * i] | st.cfg[cfg::kColours + 2 * i + 1] << 8);
  // Modes 1 and 3 are the colour text modes. In any other mode the configured colours are ignored
  // and the defaults of Attrs apply.
  if (video_mode == 1 || video_mode == 3) {
    // An attribute holds the background in its high half and the text colour in the low half:
    // background 1 with text 7 gives 17h. The mask clears bit 7, which would otherwise make the
    // text blink.
    auto a = [](int v) { return static_cast<uint8_t>(v & 0x7F); };
    at.normal = a(c[0] * 16 | c[1]);
    at.field = a(c[0] * 16 | c[2]);
    at.error = a(c[3] * 16 | c[1]);
    at.key = at.highlight = a(c[0] * 16 | c[4]);
    int up = c[0] + 2;
    // The selection bar gets a background two colours further on with black text: background 1
    // gives 30h. When that step would end on black (background 6) or the background is 7, the old
    // background number becomes the text colour instead: 7 gives 97h, masked to 17h.
    if (up % 8 != 0 && c[0] % 8 != 7) at.selected = static_cast<uint8_t>((up & ~8) * 16);
    else at.selected = a(up * 16 + c[0]);
    // Bit 3 is the intensity bit, so labels come out bright whatever error colour was configured.
    at.label = static_cast<uint8_t>(a(c[0] * 16 | c[3]) | 0x08);
  } else {
    at = Attrs{};
  }
}

// Leaves attr behind as the current colour of scr. Code that may run in the middle of another
// drawing, such as ShowHelp, has to save and restore that colour.
void Session::Put(int row, int col, std::string_view text, uint8_t attr) {
  scr.ScrSetColor(attr);
  scr.ScrPutString(text, row, col);
}

void Session::Fill(int row, int col, int n, uint8_t ch, uint8_t attr) {
  // Callers pass differences such as field width minus text length, which reach zero when the text
  // fills the field.
  if (n <= 0) return;
  scr.ScrSetColor(attr);
  scr.ScrFillChars(ch, n, row, col);
}

void Session::CenterText(std::string_view text, int row, uint8_t attr) {
  // Centres on 80 columns: 20 characters start at column 30. Longer text than the screen starts at
  // column 0 rather than at a negative one.
  Put(row, std::max(0, (80 - static_cast<int>(text.size())) / 2), text, attr);
}

// INT 16h function 01h only looks: the zero flag is set when no key waits, and a waiting key stays
// in the buffer for ReadKeyRaw.
bool Session::KeyWaiting() {
  Regs r;
  r.ax = 0x0100;
  m.Int(0x16, r);
  return !r.zf();
}

uint16_t Session::ReadKeyRaw() {
  Regs r;
  r.ax = 0x0000;
  m.Int(0x16, r);
  return r.ax;
}

// Folds character and scan code into one number: positive for a character, the negated scan code
// for a key without one. F1 arrives as character 0 with scan code 3Bh and becomes -59. Callers can
// therefore take 32 to 255 as text and compare the rest with the key constants.
int Session::ReadKey(bool allow_help) {
  for (;;) {
    uint16_t raw = ReadKeyRaw();
    uint8_t ch = raw & 0xFF, scan = raw >> 8;
    // Character E0h marks the separate cursor keys of an enhanced keyboard; they are folded onto
    // the same negative codes as their older twins.
    int code = ch != 0 && ch != 0xE0 ? ch : -scan;
    // These two scan codes are reported as F10, so in each box they act just as F10 does.
    if (ch == 0 && (scan == 0x45 || scan == 0x46)) code = key::kF10;
    // Help is shown from inside the read and the loop then waits for the next key, so callers
    // don't see F1 while a help context is set. A negative context turns this off and hands F1 to
    // the caller.
    if (code == key::kF1 && allow_help && help_context >= 0) {
      scr.VidCursorHide();
      ShowHelp(help_context);
      continue;
    }
    return code;
  }
}

uint32_t Session::SecondsOfDay() {
  Regs r;
  r.ax = 0x2C00;
  m.Int(0x21, r);
  // Function 2Ch returns hours in CH, minutes in CL and seconds in DH: 01:02:03 gives 3723.
  // Hundredths are dropped.
  return r.ch() * 3600u + r.cl() * 60u + r.dh();
}

// Returns the key, or 0 when the time is up. The caller passes the starting time, so a caller that
// ignores a key can call again without starting the period anew. Zero or negative seconds wait
// without limit.
int Session::ReadKeyUntil(uint32_t start, int seconds) {
  if (seconds <= 0) return ReadKey();
  for (;;) {
    if (KeyWaiting()) return ReadKey();
    // Seconds since midnight wrap, so the elapsed time is taken modulo a day.
    uint32_t now = SecondsOfDay();
    // The day is added before the subtraction because the values are unsigned. A start at 86390
    // and a clock at 5 give 15 elapsed seconds.
    if ((now + 86400 - start) % 86400 >= static_cast<uint32_t>(seconds)) return 0;
    // Rests for 20 ms between two looks at the keyboard instead of spinning.
    m.Halt(m.Now() + 20 * platform::kMillisecond);
  }
}

void Session::DropKeys() {
  while (KeyWaiting()) ReadKeyRaw();
}

void Session::Beep() { dos.Beep(4063, 2); }

void Session::PlayFourTones() {
  for (uint16_t d : {1140, 2280, 4560, 9121}) dos.Beep(d, 1);
}

// Each screen cell takes two bytes, character and attribute. RestoreRect must get the same
// rectangle, as the buffer does not record its own position or size.
std::vector<uint8_t> Session::SaveRect(int row, int col, int h, int w) {
  std::vector<uint8_t> cells(static_cast<size_t>(h * w * 2));
  scr.ScrSaveRect(row, col, h, w, cells);
  return cells;
}

void Session::RestoreRect(int row, int col, int h, int w, const std::vector<uint8_t>& cells) {
  scr.ScrRestoreRect(row, col, h, w, cells);
}

// The limit carries two things, the seconds to wait and whether a prompt is shown. 0 waits for a
// key with a prompt, 1 to 15 waits that long without one, 16 to 1000 waits with one, and above
// 1000 the excess counts without one: 30 is 30 seconds with a prompt, 1030 the same time without.
// The result is the closing key, or 0 after a time-out.
int Session::MessageBox(const MessageSpec& box) {
  // Keys typed ahead would otherwise close the box before it could be read.
  DropKeys();
  int limit = box.limit;
  // Must be decided before the 1000 is taken off, or 1030 would turn into 30 and gain a prompt.
  bool prompt = limit == 0 || (limit > 15 && limit <= 1000);
  if (limit > 1000) limit -= 1000;
  std::string prompt_text = box.style ? kPressF10 : kAnyKey;
  size_t width = box.title.size();
  for (const auto& l : box.lines) width = std::max(width, l.size());
  if (prompt) width = std::max(width, prompt_text.size());
  // Four more columns: a border and a blank on either side.
  int w = static_cast<int>(width) + 4;
  // Two border rows, plus two rows each for a title and a prompt with their separators. One line
  // with both makes 7 rows.
  int h = static_cast<int>(box.lines.size()) + 2 + (box.title.empty() ? 0 : 2) + (prompt ? 2 : 0);
  int top = (rows - h) / 2, left = (80 - w) / 2;
  uint8_t attr = box.style ? at.error : at.normal;
  // Has to come before the first drawing, since these cells are what the box covers.
  auto saved = SaveRect(top, left, h, w);
  scr.ScrSetColor(attr);
  scr.ScrDrawBox(top, left, h, w, fax::kStyleDouble, ' ');
  int row = top + 1;
  // Characters C7h, C4h and B6h join a single rule to the double frame at both sides.
  auto separator = [&](int r) {
    Put(r, left, "\xC7", attr);
    Fill(r, left + 1, w - 2, 0xC4, attr);
    Put(r, left + w - 1, "\xB6", attr);
  };
  if (!box.title.empty()) {
    Put(row, left + (w - static_cast<int>(box.title.size())) / 2, box.title, attr);
    separator(row + 1);
    row += 2;
  }
  for (const auto& l : box.lines) Put(row++, left + 2, l, attr);
  if (prompt) {
    separator(row);
    Put(row + 1, left + (w - static_cast<int>(prompt_text.size())) / 2, prompt_text, attr);
  }
  scr.VidCursorHide();
  // Taken once outside the loop, so that ignored keys do not lengthen the wait.
  uint32_t start = SecondsOfDay();
  int k = 0;
  for (;;) {
    k = ReadKeyUntil(start, limit);
    // A box with a style accepts only F10, Esc or the time-out; a plain one closes on the first
    // key.
    if (k == 0 || !box.style || k == key::kF10 || k == key::kEsc) break;
  }
  RestoreRect(top, left, h, w, saved);
  return k;
}

// Wraps text into at most ten lines of 36 characters in a box 40 wide; what does not fit in ten
// lines is dropped. F10 is the one key that closes it, so Esc has no effect here.
void Session::WrappedMessageBox(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  size_t i = 0;
  while (i < text.size() && lines.size() < 10) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t j = text.find(' ', i);
    std::string word(text.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    i = j == std::string_view::npos ? text.size() : j;
    // Reached with nothing left but blanks at the end of the text.
    if (word.empty()) break;
    // A longer word could not be wrapped and would run over the frame.
    if (word.size() > 36) word.resize(36);
    // The 1 is the blank between words: a line of 30 takes a word of 5, making 36, but a word of 6
    // starts a new line.
    if (!line.empty() && line.size() + 1 + word.size() > 36) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty() && lines.size() < 10) lines.push_back(line);
  // Two borders, the separator and the prompt row make the four extra rows.
  int h = static_cast<int>(lines.size()) + 4, w = 40;
  int top = (rows - h) / 2, left = 20;
  auto saved = SaveRect(top, left, h, w);
  scr.ScrSetColor(at.error);
  scr.ScrDrawBox(top, left, h, w, fax::kStyleDouble, ' ');
  for (size_t n = 0; n < lines.size(); ++n) Put(top + 1 + static_cast<int>(n), left + 2, lines[n], at.error);
  Put(top + h - 3, left, "\xC7", at.error);
  Fill(top + h - 3, left + 1, w - 2, 0xC4, at.error);
  Put(top + h - 3, left + w - 1, "\xB6", at.error);
  Put(top + h - 2, left + (w - 23) / 2, kPressF10, at.error);
  DropKeys();
  while (ReadKey() != key::kF10) {
  }
  RestoreRect(top, left, h, w, saved);
}

// Returns the index of the chosen answer, or -1 after Esc. There must be at least one answer,
// since the cursor is clamped and stepped by their count. A typed letter is raised to upper case
// but the answers are not, so their first letters must be capitals to be reachable by letter.
int Session::QuestionBox(const std::vector<std::string>& lines, std::string_view question,
                         const std::vector<std::string>& answers, int initial) {
  DropKeys();
  size_t width = question.size();
  // Two blanks on each side of an answer, the same spacing that draw uses.
  for (const auto& a : answers) width += a.size() + 4;
  size_t text_w = 0;
  for (const auto& l : lines) text_w = std::max(text_w, l.size());
  int w = static_cast<int>(std::max(width, text_w)) + 4;
  int h = static_cast<int>(lines.size()) + 3;
  int top = (rows - h) / 2, left = (80 - w) / 2;
  auto saved = SaveRect(top, left, h, w);
  scr.ScrSetColor(at.normal);
  scr.ScrDrawBox(top, left, h, w, fax::kStyleDouble, ' ');
  for (size_t n = 0; n < lines.size(); ++n) Put(top + 1 + static_cast<int>(n), left + 2, lines[n], at.normal);
  int qrow = top + h - 2;
  Put(qrow, left + 2, question, at.normal);
  int cur = std::clamp(initial, 0, static_cast<int>(answers.size()) - 1);
  scr.VidCursorHide();
  auto draw = [&] {
    int col = left + 2 + static_cast<int>(question.size());
    for (size_t n = 0; n < answers.size(); ++n) {
      Put(qrow, col, "  " + answers[n] + "  ", static_cast<int>(n) == cur ? at.selected : at.normal);
      col += static_cast<int>(answers[n].size()) + 4;
    }
  };
  int result = -1;
  for (;;) {
    draw();
    int k = ReadKey();
    int n = static_cast<int>(answers.size());
    // Starts above 32, so a blank is not looked up as a first letter. With "Yes" and "No", typing
    // n chooses index 1 at once, without Enter. If two answers share a letter the first one wins.
    if (k > 32 && k < 127) {
      char up = static_cast<char>(k >= 'a' && k <= 'z' ? k - 32 : k);
      auto it = std::find_if(answers.begin(), answers.end(), [&](const std::string& a) {
        return !a.empty() && a[0] == up;
      });
      if (it != answers.end()) {
        result = static_cast<int>(it - answers.begin());
        break;
      }
      Beep();
    } else if (PickEnds(k, cur, result, true)) {
      break;
    } else if (k == key::kTab || k == key::kSpace || k == key::kRight) {
      cur = (cur + 1) % n;
    } else if (k == key::kLeft || k == key::kShiftTab) {
      // Adding n first keeps the value from going negative: from 0 with two answers, (0 + 2 - 1) %
      // 2 gives 1.
      cur = (cur + n - 1) % n;
    } else {
      Beep();
    }
  }
  RestoreRect(top, left, h, w, saved);
  return result;
}

// Tells whether key k closes a box. On Esc result is left alone, so the value the caller gave it
// beforehand becomes the cancel result: -1 in QuestionBox, 27 in ChoiceBox.
bool Session::PickEnds(int k, int cur, int& result, bool f10_chooses) {
  if (k == key::kEnter || (f10_chooses && k == key::kF10)) result = cur;
  return k == key::kEnter || k == key::kEsc || (f10_chooses && k == key::kF10);
}

int Session::AskYesNo(const std::vector<std::string>& lines, std::string_view question,
                      bool default_yes) {
  int a = QuestionBox(lines, question, {"Yes", "No"}, default_yes ? 0 : 1);
  // Index 0 is "Yes", so the index is turned round: 1 for yes, 0 for no, -1 for Esc.
  return a < 0 ? -1 : a == 0 ? 1 : 0;
}

// Returns the index of the choice, or 27 after Esc. The two can be told apart only with at most 27
// choices, and there must be at least one.
int Session::ChoiceBox(std::string_view text, std::string_view title, int initial,
                       const std::vector<std::string>& choices) {
  std::vector<std::string> lines;
  std::string line;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find(' ', i);
    std::string word(text.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    // Skips a single blank. Further blanks in a row yield empty words, which are left out below,
    // so runs shrink to one blank.
    i = j == std::string_view::npos ? text.size() : j + 1;
    // 74 is the box width of 76 without its borders; this text starts right beside the frame.
    if (!line.empty() && line.size() + 1 + word.size() > 74) {
      lines.push_back(line);
      line.clear();
    }
    if (!word.empty()) line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines.push_back(line);
  int top = rows / 2 - 4, left = 2, h = 8, w = 76;
  auto saved = SaveRect(top, left, h, w);
  scr.ScrSetColor(at.error);
  scr.ScrDrawBox(top, left, h, w, fax::kStyleDouble, ' ');
  // The box has a fixed height, so lines after the fourth are not shown.
  for (size_t n = 0; n < lines.size() && n < 4; ++n) Put(top + 1 + static_cast<int>(n), left + 1, lines[n], at.error);
  int cur = std::clamp(initial, 0, static_cast<int>(choices.size()) - 1);
  scr.VidCursorHide();
  int result = 27;
  for (;;) {
    int col = left + 2;
    Put(top + h - 2, col, title, at.error);
    col += static_cast<int>(title.size());
    for (size_t n = 0; n < choices.size(); ++n) {
      Put(top + h - 2, col, " " + choices[n] + " ", static_cast<int>(n) == cur ? at.selected : at.error);
      // Two of the three are the blanks drawn round the choice, the third is a gap to the next
      // one.
      col += static_cast<int>(choices[n].size()) + 3;
    }
    int k = ReadKey();
    int n = static_cast<int>(choices.size());
    if (PickEnds(k, cur, result)) break;
    if (k == key::kLeft) cur = (cur + n - 1) % n;
    else if (k == key::kRight) cur = (cur + 1) % n;
    else Beep();
  }
  RestoreRect(top, left, h, w, saved);
  return result;
}

// Edits text in place and returns the key that ended the edit. Mode 0 takes no leaving keys and
// lets Esc bring the old text back; in mode 1 Tab and Shift-Tab end the field and are reported as
// Enter; other modes use them as tab stops. In modes 0 and 1 the first typed character replaces
// the whole text.
int Session::EditField(std::string& text, int width, int max_len, int row, int col, int mode,
                       int char_class, uint8_t fill_char, int& cursor) {
  std::string old = text;
  // A field one cell wide starts in overtype, so a new character replaces the one shown.
  bool insert = width >= 2;
  bool first = mode == 0 || mode == 1;
  int scroll = 0;
  // The caller's cursor may stem from a longer text.
  cursor = std::clamp(cursor, 0, static_cast<int>(text.size()));
  auto draw = [&] {
    if (cursor < scroll) scroll = cursor;
    // Scrolls just far enough to keep the cursor in view: width 10 with the cursor at 10 shows the
    // text from position 1.
    if (cursor >= scroll + width) scroll = cursor - width + 1;
    std::string shown = text.size() > size_t(scroll) ? text.substr(scroll, width) : "";
    Put(row, col, shown, at.field);
    // Paints the rest of the field, which also wipes characters left over from a longer text.
    Fill(row, col + static_cast<int>(shown.size()), width - static_cast<int>(shown.size()),
         fill_char, at.field);
    scr.VidSetCursorPos(row, col + cursor - scroll);
    if (insert) scr.VidCursorNormal();
    else scr.VidCursorInsert();
  };
  // Keys that mean something to the caller's screen. Mode 0 refuses them with a beep; other modes
  // trim the text and return them.
  auto leaves = [&](int k) {
    static constexpr int kLeaving[] = {key::kPgUp, key::kPgDn, key::kUp, key::kDown,
                                       key::kF5, key::kF6, key::kF7, key::kF8, key::kF9,
                                       key::kF10, key::kAltC, key::kAltX, key::kAltL,
                                       key::kAltF, key::kAltP, key::kAltI, key::kAltT,
                                       key::kAltR, key::kAltE, key::kAltW, key::kF3, key::kF4};
    return std::find(std::begin(kLeaving), std::end(kLeaving), k) != std::end(kLeaving);
  };
  for (;;) {
    draw();
    int k = ReadKey();
    if (k >= 32 && k < 256) {
      uint8_t ch = static_cast<uint8_t>(k);
      if (char_class == 2 && ch >= 'a' && ch <= 'z') ch = static_cast<uint8_t>(ch - 32);
      // Refused before the first-key rule below, so a wrong character does not wipe the text
      // already there.
      if (char_class == 3 && !(ch >= '0' && ch <= '9')) {
        Beep();
        continue;
      }
      if (first && insert) {
        text.clear();
        cursor = 0;
      }
      first = false;
      // Overtyping at the end lengthens the text like an insertion and must respect max_len;
      // overtyping inside it does not.
      if (insert || cursor >= static_cast<int>(text.size())) {
        if (static_cast<int>(text.size()) >= max_len) {
          Beep();
          continue;
        }
        text.insert(text.begin() + cursor, static_cast<char>(ch));
      } else {
        text[cursor] = static_cast<char>(ch);
      }
      ++cursor;
      continue;
    }
    // Any editing key ends the replace-all state, so pressing Right first lets the user amend the
    // old text.
    first = false;
    if (k == key::kInsert) insert = !insert;
    else if (k == key::kBackspace) {
      if (cursor > 0) text.erase(static_cast<size_t>(--cursor), 1);
    } else if (k == key::kDelete) {
      if (cursor < static_cast<int>(text.size())) text.erase(static_cast<size_t>(cursor), 1);
    } else if (k == key::kLeft) {
      cursor = std::max(0, cursor - 1);
    } else if (k == key::kRight) {
      cursor = std::min(static_cast<int>(text.size()), cursor + 1);
    } else if (k == key::kHome) {
      cursor = 0;
    } else if (k == key::kEnd) {
      // End goes behind the last character that is not a blank: position 2 in "AB" followed by two
      // blanks.
      size_t e = text.find_last_not_of(' ');
      cursor = e == std::string::npos ? 0 : static_cast<int>(e) + 1;
    } else if (k == key::kTab && mode != 1) {
      // Tab stops lie every 8 columns. From position 3 the next is 8, so inserting adds five
      // blanks, or fewer if max_len leaves less room.
      int next = std::min(max_len, (cursor / 8 + 1) * 8);
      if (insert) text.insert(static_cast<size_t>(cursor), static_cast<size_t>(std::max(0, std::min(next - cursor, max_len - static_cast<int>(text.size())))), ' ');
      cursor = std::min(next, static_cast<int>(text.size()));
    } else if (k == key::kShiftTab && mode != 1) {
      // Back to the previous stop: 9 goes to 8 and 8 goes to 0. At 0 the division truncates to
      // zero, so the cursor stays.
      cursor = std::max(0, (cursor - 1) / 8 * 8);
    } else if (k == key::kEnter || k == key::kTab || k == key::kShiftTab) {
      break;
    } else if (k == key::kEsc) {
      if (mode == 0) text = old;
      return k;
    } else if (leaves(k)) {
      if (mode == 0) {
        Beep();
        continue;
      }
      // On a text of blanks only the search gives npos, and npos + 1 is 0, so everything is
      // erased.
      text.erase(text.find_last_not_of(' ') + 1);
      return k;
    } else {
      Beep();
    }
    if (k == key::kEnter) break;
  }
  size_t end = text.find_last_not_of(' ');
  // Trailing blanks are cut only when the cursor stands before the end of the last word. With "AB"
  // and two blanks, cursor 1 loses the blanks and cursor 4 keeps them.
  if (end == std::string::npos) text.clear();
  else if (static_cast<int>(end) + 1 > cursor) text.erase(end + 1);
  return key::kEnter;
}

void Session::DrawKeyLabel(const KeyLabel& k, int row, int col) {
  static const std::pair<int, const char*> kNames[] = {
      {key::kEnter, "Enter"}, {key::kEsc, "ESC"}, {key::kF1, "F1"}, {key::kF2, "F2"},
      {key::kF3, "F3"}, {key::kF4, "F4"}, {key::kF5, "F5"}, {key::kF6, "F6"}, {key::kF7, "F7"},
      {key::kF8, "F8"}, {key::kF9, "F9"}, {key::kF10, "F10"}};
  std::string name;
  for (const auto& [code, text] : kNames)
    if (code == k.key) name = text;
  uint8_t label_attr = (k.key == key::kF1 || k.key == key::kF10) ? at.label : at.normal;
  Put(row, col, k.label, label_attr);
  Put(row, col + static_cast<int>(k.label.size()), name, at.key);
}

int Session::FileExists(std::string_view path) { return dos.FileExists(path); }

// Returns 1 when the file exists, and then name holds its full path; otherwise the reason has been
// shown, the result is 0 and name has only been shortened and trimmed.
int Session::TestSendFileName(std::string& name) {
  if (name.size() > 80) name.resize(80);
  name.erase(name.find_last_not_of(' ') + 1);
  // The name that passed last is accepted without asking DOS again. As the full path is what gets
  // remembered, a second call with the returned name ends here.
  if (name == Str(st.last_tested)) return 1;
  std::string_view part = fax::FileNamePart(name);
  std::string file(part);
  std::string dir = name.substr(0, name.size() - part.size());
  // The upper-case copy serves the validity test alone; the path is built from the name as typed.
  std::string up = file;
  dos.UpperFileName(up);
  if (!IsValidPopupFileName(up)) {
    ErrorBox({"Invalid file name."});
    return 0;
  }
  if (dir.empty()) dir = ".";
  else if (dir.size() > 1 && dir.back() == '\\' && dir[dir.size() - 2] != ':') dir.pop_back();
  std::string full = dir;
  if (dos.NormaliseDirectory(full) != 0) {
    ShowDosError(3, dir);
    return 0;
  }
  fax::AppendBackslash(full);
  full += file;
  int e = FileExists(full);
  if (e != 1) {
    // FileExists gives 0 for a missing file, shown as DOS error 2, and a negated DOS error for a
    // failure.
    ShowDosError(e == 0 ? 2 : -e, full);
    return 0;
  }
  name = full;
  SetText(st.last_tested, name);
  return 1;
}

// Judges by the first 4000 bytes: 2 or 1 for the two signatures, 32 for other binary data, 0 for
// text. If the file can't be opened the error is shown and its negated code returned.
int Session::DetectFileType(std::string_view path) {
  int h = dos.DosOpen(path, fax::kOpenRead);
  if (h < 0) {
    int code = dos.last_error;
    ShowDosError(code, path);
    return -code;
  }
  std::vector<uint8_t> b(4000);
  int n = dos.DosRead(h, b);
  dos.DosClose(h);
  // A failed read counts as an empty file, which is reported as text.
  if (n < 0) n = 0;
  b.resize(static_cast<size_t>(n));
  // Signatures go before the text scan, which would call the first kind text if its other bytes
  // allowed, and the second kind binary because of its byte 1.
  if (n >= 4 && b[0] == 0xB1 && b[1] == 0x68 && b[2] == 0xDE && b[3] == 0x3A) return 2;
  if (n >= 3 && b[0] == 10 && b[2] == 1) return 1;
  // Codes 8 to 13 cover tab and line ends, and 26 is the DOS end-of-file mark, so these may occur
  // in text. Bytes from 128 up pass as well.
  for (uint8_t c : b)
    if (c < 32 && !(c >= 8 && c <= 13) && c != 26) return 32;
  return 0;
}

void Session::ShowDosError(int code, std::string_view name) {
  std::vector<std::string> lines;
  std::string n(name);
  if (n.size() > 76) {
    size_t cut = n.size() - fax::FileNamePart(n).size();
    // Leaves at least four characters for the second line even when the name ends in a backslash.
    // Normally the cut falls between folder and file: 80 characters with a 12-character file name
    // give 68 and 12.
    cut = std::min(cut, n.size() - 4);
    lines.push_back(n.substr(0, cut));
    lines.push_back(n.substr(cut));
  } else if (!n.empty()) {
    lines.push_back(n);
  }
  // Codes outside the table, and the gap in it, are shown as numbers.
  std::string text = code >= 0 && code <= 36 && kDosErrorTexts[code] ? kDosErrorTexts[code]
                                                                       : std::to_string(code);
  lines.push_back("DOS Error:  " + text);
  ErrorBox(lines);
}

// --- help viewer

void Session::ShowHelp(int context) {
  // The index has 205 entries of 6 bytes, hence contexts up to 204 and the 1230 bytes read below.
  if (context < 0 || context > 204) return;
  // Seventeen rows: 13 of text, the separator at row 14, one more text row at 15, and the borders.
  int top = (rows - 15) / 2 - 1, left = 12, h = 17, w = 55;
  auto saved = SaveRect(top, left, h, w);
  // Help can open while another box is being drawn or edited, so its current colour is put back at
  // the end.
  uint8_t old = scr.color();
  scr.ScrSetColor(at.selected);
  scr.ScrDrawBox(top, left, h, w, fax::kStyleDouble, ' ');
  Put(top + 14, left, "\xC7", at.selected);
  Fill(top + 14, left + 1, w - 2, 0xC4, at.selected);
  Put(top + 14, left + w - 1, "\xB6", at.selected);
  int slot = dos.BufOpen(FaxDir() + "HOTSEND.HLP", fax::kOpenRead);
  std::vector<uint8_t> index(1230);
  if (slot >= 0 && dos.BufRead(slot, index) == 1230) {
    // An entry is a context word followed by a 32-bit file offset, both low byte first.
    auto ctx = [&](int e) { return index[e * 6] | index[e * 6 + 1] << 8; };
    auto off = [&](int e) {
      return static_cast<int32_t>(index[e * 6 + 2] | index[e * 6 + 3] << 8 |
                                  index[e * 6 + 4] << 16 | uint32_t(index[e * 6 + 5]) << 24);
    };
    // Stays 0 when no entry has the context, so the first page of the file is shown then.
    int first = 0;
    for (int e = 0; e < 205; ++e)
      if (ctx(e) == context) {
        first = e;
        break;
      }
    int cur = first, shown = -1;
    // Context FFFEh with an offset marks a further page of the topic before it; the run of such
    // entries is what PgDn and End can reach.
    auto cont = [&](int e) { return e < 205 && ctx(e) == 0xFFFE && off(e) != 0; };
    for (;;) {
      // The page is read and painted again only after a move; shown starts at -1 to force the
      // first painting.
      if (cur != shown) {
        if (dos.BufSeek(slot, off(cur), 0) < 0) break;
        for (int r = 0; r < 14; ++r) Fill(top + 1 + r + (r == 13 ? 1 : 0), left + 1, w - 2, ' ', at.selected);
        int row = 0;
        std::string line;
        bool end = false;
        // 14 page lines, each shown over as many rows of 52 as it needs.
        for (int pl = 0; pl < 14 && row < 14 && !end; ++pl) {
          line.clear();
          for (;;) {
            int c = dos.BufGetc(slot);
            if (c < 0) {
              end = true;
              break;
            }
            if (c == '\n') break;
            line += static_cast<char>(c);
          }
          size_t p = 0;
          do {
            std::string piece = line.substr(p, 52);
            // The fourteenth row lies below the separator, so it skips one screen row, as the
            // clearing above does.
            int screen_row = row == 13 ? top + 15 : top + 1 + row;
            if (row < 14) Put(screen_row, left + 2, piece, at.selected);
            ++row;
            p += 52;
          } while (p < line.size() && row < 14);
        }
        shown = cur;
      }
      // Help keys are off here, or F1 would open the viewer inside itself.
      int k = ReadKey(false);
      if (k == key::kEsc) break;
      if (k == key::kPgDn || k == key::kDown) {
        if (cont(cur + 1)) ++cur;
      } else if (k == key::kEnd) {
        while (cont(cur + 1)) ++cur;
      } else if (k == key::kPgUp || k == key::kUp) {
        // Stops at the topic's first page, so the reader can't back into the topic before.
        if (cur != first && ctx(cur) != context) --cur;
      } else if (k == key::kHome) {
        cur = first;
      } else {
        Beep();
      }
    }
  }
  // Also reached when the index was too short; a missing file leaves a negative slot and nothing
  // to close.
  if (slot >= 0) dos.BufClose(slot);
  RestoreRect(top, left, h, w, saved);
  scr.ScrSetColor(old);
}

}  // namespace app

}  // namespace popup
