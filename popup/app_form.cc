// The addressing screen: frame, instruction panel, key bar, the seven fields, the list box,
// the date and time box and its parsers.
#include <algorithm>
#include <array>

#include "popup/app_session.h"

namespace popup {

namespace {

// Turns typed times and dates into packed DOS words and back, and runs the seven-field form in
// which a fax is addressed. ResetSendForm fills the session state from the configuration, and
// RunAddressingForm draws that state, edits it in place and returns the key that the caller has to
// act on. The form opens ChooseFromList and SpecifyTimeBox for the fields that are chosen rather
// than typed, and both put back the screen they covered. SpecifyTimeBox depends on FormatTime and
// FormatDate giving text of fixed width, because it edits by column and hands the same columns to
// ParseTime and ParseDate.
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A blank counts as zero so that padded numbers such as " 7" parse; -1 marks any other character
// that is not a digit.
int DigitOrBlank(char c) { return c == ' ' ? 0 : (c >= '0' && c <= '9') ? c - '0' : -1; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

}  // namespace

// Takes "hh:mm" followed by a or p in either case. The seventh character must be present, but its
// value isn't checked. The result is 0 or -1, and dos_time is written only on success. " 1:30pm"
// becomes hour 13, minute 30, so 13 << 11 | 30 << 5 = 27584.
int ParseTime(std::string_view t, uint16_t& dos_time) {
  if (t.size() < 7 || t[2] != ':') return -1;
  if (t[0] != ' ' && t[0] != '0' && t[0] != '1' && t[0] != '2') return -1;
  int h1 = DigitOrBlank(t[0]), h2 = DigitOrBlank(t[1]);
  // A blank minute digit reads as zero in its own place, so "3 " means 30 and " 3" means 3.
  char m1 = t[3] == ' ' ? '0' : t[3], m2 = t[4] == ' ' ? '0' : t[4];
  if (h1 < 0 || h2 < 0 || m1 < '0' || m1 > '9' || m2 < '0' || m2 > '9') return -1;
  int hour = h1 * 10 + h2, minute = (m1 - '0') * 10 + (m2 - '0');
  if (hour < 1 || hour > 12 || minute > 59) return -1;
  char ap = Upper(t[5]);
  if (ap != 'A' && ap != 'P') return -1;
  // On a 12-hour clock 12 comes before 1, so it has to become 0 before the afternoon's 12 is
  // added: 12:05am gives hour 0 and 12:05pm gives hour 12.
  if (hour == 12) hour = 0;
  if (ap == 'P') hour += 12;
  dos_time = static_cast<uint16_t>(hour << 11 | minute << 5);
  return 0;
}

// Works by fixed columns: month at 0 to 2, day at 4 and 5, year at 8 to 11. The separators between
// them aren't checked. dos_date is written only when every part is valid. "Mar  5, 2024" gives 44
// << 9 | 3 << 5 | 5 = 22629.
int ParseDate(std::string_view t, uint16_t& dos_date) {
  // "mmm dd, yyyy"
  if (t.size() < 12) return -1;
  int month = 0;
  // A leading digit means a month number instead of a name. It is one or two digits from the left,
  // so "3  " is March and "12 " is December.
  if (t[0] >= '0' && t[0] <= '9') {
    int a = DigitOrBlank(t[0]), b = DigitOrBlank(t[1]);
    if (b < 0) return -1;
    month = t[1] == ' ' ? a : a * 10 + b;
  } else {
    // A name must match in all three letters, whatever their case. Without a match month stays 0,
    // and the range check below rejects it.
    for (int i = 0; i < 12; ++i)
      if (Upper(t[0]) == Upper(kMonths[i][0]) && Upper(t[1]) == Upper(kMonths[i][1]) &&
          Upper(t[2]) == Upper(kMonths[i][2]))
        month = i + 1;
  }
  if (month < 1 || month > 12) return -1;
  int d1 = DigitOrBlank(t[4]), d2 = DigitOrBlank(t[5]);
  if (d1 < 0 || d2 < 0) return -1;
  int day = d1 * 10 + d2;
  int year = 0;
  for (int i = 8; i < 12; ++i) {
    // Blanks and an apostrophe count as zeros, so a short year must stand at the right of its four
    // columns: " '95" reads as 0095, which then becomes 1995.
    char c = t[i] == ' ' || t[i] == '\'' ? '0' : t[i];
    if (c < '0' || c > '9') return -1;
    year = year * 10 + (c - '0');
  }
  // Years 0 to 79 fall in 2000 to 2079, and 80 to 99 in 1980 to 1999.
  if (year < 100) year += year < 80 ? 2000 : 1900;
  if (year < 1980 || year > 2099) return -1;
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Dividing by four is enough of a leap year test here, because the range check above admits only
  // 1980 to 2099 and 2000 is a leap year.
  int last = kDays[month - 1] + (month == 2 && year % 4 == 0 ? 1 : 0);
  if (day < 1 || day > last) return -1;
  dos_date = static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
  return 0;
}

// Always gives seven characters, which the time box's column table relies on. The hour is padded
// with a blank and the low five bits of the word, the seconds, are dropped. The case of
// layout_letter picks "PM" or "pm"; ParseTime reads both.
std::string FormatTime(uint16_t dos_time, char layout_letter) {
  int hour = dos_time >> 11, minute = (dos_time >> 5) & 63;
  bool pm = hour >= 12;
  // Hours 0 and 12 both show as 12; the suffix tells them apart.
  int h12 = hour % 12 == 0 ? 12 : hour % 12;
  std::string s;
  s += h12 >= 10 ? static_cast<char>('0' + h12 / 10) : ' ';
  s += static_cast<char>('0' + h12 % 10);
  s += ':';
  s += static_cast<char>('0' + minute / 10);
  s += static_cast<char>('0' + minute % 10);
  bool upper = layout_letter >= 'A' && layout_letter <= 'Z';
  s += upper ? (pm ? "PM" : "AM") : (pm ? "pm" : "am");
  return s;
}

std::string FormatDate(uint16_t dos_date) {
  int day = dos_date & 31, month = (dos_date >> 5) & 15, year = 1980 + (dos_date >> 9);
  std::string s = month >= 1 && month <= 12 ? kMonths[month - 1] : "???";
  s += ' ';
  s += day >= 10 ? static_cast<char>('0' + day / 10) : ' ';
  s += static_cast<char>('0' + day % 10);
  s += ", " + std::to_string(year);
  return s;
}

namespace app {

namespace {

// The instruction panel's texts, by number (lines end at LF).
constexpr const char* kInstructionHead = "       Instructions\n\n";
// The first seven texts are indexed by the form's field number, so their order must follow
// kFields. The later ones are picked by the form's variant.
constexpr const char* kInstructions[14] = {
    "Press Enter to send the fax\nat another time.",
    "Type the sender's name.",
    "Type the name of the person\nthe fax goes to, or press F9\nto choose from a phonebook.",
    "Type the fax phone number,\nor press F9 to choose from a\nphonebook.",
    "Type the name of the file to\nfax, or leave it blank to\nsend a cover page only.",
    "Press Enter to change or\nremove the cover page.",
    "Press Enter to edit the\ncover page text.",
    "",
    "",
    "The fax of this print was\nalready canceled while the\napplication is still\nprinting.  Press ESC to exit.",
    "To cancel this fax press F3.\nTo prepare a new fax, press\nF4.  To exit, press ESC.",
    "To prepare a new fax, press\nF4.  To exit, press ESC.",
    "An error has occurred.",
    "HOTSEND was started from an\nunknown state.",
};

struct FieldDef {
  const char* label;  // '&' marks the key letter
  int row, width, jump;
  bool text;
};
// The position in this table is the field number used throughout RunAddressingForm, where code
// tests for 2, 3 or 4 directly. Reordering the rows means changing those tests, the value lambda
// and the instruction texts as well.
constexpr FieldDef kFields[7] = {
    {"&When:", 7, 0, key::kAltW, false},  {"&From:", 8, 31, key::kAltF, true},
    {"&To:", 10, 31, key::kAltT, true},   {"&Phone:", 11, 46, key::kAltP, true},
    {"F&ile:", 12, 79, key::kAltI, true}, {"&Cover:", 13, 0, key::kAltC, false},
    {"Te&xt:", 14, 0, key::kAltX, false},
};
constexpr int kValueCol = 11;

}  // namespace

// The panel is cleared before the number is checked, so a number out of range leaves it blank.
void Session::ShowInstruction(int number) {
  for (int r = 7; r <= 14; ++r) Fill(r, 48, 29, ' ', at.normal);
  if (number < 0 || number > 13) return;
  // Texts 12 and 13 go without the heading and start on the panel's top row.
  std::string text = number <= 11 ? std::string(kInstructionHead) + kInstructions[number]
                                  : kInstructions[number];
  int row = 7;
  size_t p = 0;
  // Splits at LF and stops at row 14, so a longer text can't run over the rule on row 15.
  while (p <= text.size() && row <= 14) {
    size_t e = text.find('\n', p);
    std::string line = text.substr(p, e == std::string::npos ? std::string::npos : e - p);
    Put(row++, 49, line.substr(0, 29), at.normal);
    if (e == std::string::npos) break;
    p = e + 1;
  }
}

void Session::DrawScreenFrame(int variant) {
  scr.ScrSetColor(at.normal);
  scr.ScrDrawBox(4, 2, 15, 76, fax::kStyleDouble, ' ');
  // The box covers rows 4 to 18 and columns 2 to 77. These two rules join its double sides, and
  // the divider in column 47 then gets its tees on both rules, which must be drawn first or they
  // would overwrite the tees.
  for (int r : {6, 15}) {
    Put(r, 2, "\xC7", at.normal);
    Fill(r, 3, 74, 0xC4, at.normal);
    Put(r, 77, "\xB6", at.normal);
  }
  for (int r = 7; r <= 14; ++r) Put(r, 47, "\xB3", at.normal);
  Put(6, 47, "\xC2", at.normal);
  Put(15, 47, "\xC1", at.normal);
  Put(5, 6, "Kavor Fax Pop-up for your Telverine", at.highlight);
  std::string header;
  switch (variant) {
    case 0: header = st.user_file_mode ? "HOTSEND hot key pressed" : "Capturing data on " + PortText(); break;
    case 1: case 2: header = "HOTSEND hot key pressed"; break;
    case 3: header = "IN PROGRESS"; break;
    case 4: header = "CANNOT COMPLETE"; break;
    default: header = "UNDEFINED STATE"; break;
  }
  Put(5, 52, header, at.highlight);
}

// Both rows are blanked first, so a call with show false just removes the labels, as the form does
// while a list or the cover editor has the keyboard.
void Session::DrawKeyBar(bool show, int variant) {
  Fill(16, 3, 74, ' ', at.normal);
  Fill(17, 3, 74, ' ', at.normal);
  if (!show) return;
  std::vector<KeyLabel> top;
  if (variant == 0) top = {{key::kEsc, "Cancel="}, {key::kF10, "Send fax="}, {key::kF9, "Phonebook="}};
  else if (variant == 1) top = {{key::kF3, "Cancel="}, {key::kEsc, "Exit="}, {key::kF4, "Prepare new fax="}};
  else top = {{key::kEsc, "Exit="}, {key::kF4, "Prepare new fax="}};
  const KeyLabel bottom[3] = {{key::kF1, "Help="}, {key::kF5, "Status="}, {key::kF6, "Options="}};
  for (size_t i = 0; i < top.size(); ++i) DrawKeyLabel(top[i], 16, 5 + 24 * static_cast<int>(i));
  for (int i = 0; i < 3; ++i) DrawKeyLabel(bottom[i], 17, 5 + 24 * i);
}

// Entry 0 is "none", and callers treat index 0 as no logo. The rest are the base names of the PCX
// files in the fax directory, up to 25 entries in all, "none" included.
std::vector<std::string> Session::LogoList() {
  std::vector<std::string> out{"none"};
  fax::FindRecord f;
  int r = dos.DosFindFirst(f, FaxDir() + "*.PCX", 0);
  while (r == 0 && out.size() < 25) {
    std::string n = f.name();
    out.push_back(n.substr(0, n.find('.')));
    r = dos.DosFindNext(f);
  }
  return out;
}

void Session::ResetSendForm() {
  st.when = 0;
  st.scheduled = 0;
  SetText(st.to, "");
  SetText(st.phone, "");
  SetText(st.file, "");
  SetText(st.cover_text, "");
  st.dest_kind = 2;
  st.sel_count = 0;
  std::memset(st.sel, 0, sizeof st.sel);
  std::string sender(reinterpret_cast<const char*>(&st.cfg[cfg::kSender]), 32);
  // The stored sender may fill all 32 bytes without a NUL; find then gives npos and substr keeps
  // the whole field.
  SetText(st.from, sender.substr(0, sender.find('\0')));
  st.cover = st.cfg[cfg::kCover] != 0;
  std::string logo(reinterpret_cast<const char*>(&st.cfg[cfg::kLogo]), 13);
  logo = logo.substr(0, logo.find('\0'));
  // The configuration holds a file name with its extension, while the form and LogoList use the
  // bare name, so the extension must go before the comparison.
  logo = logo.substr(0, logo.find('.'));
  std::string found;
  for (const std::string& l : LogoList()) {
    std::string a = l, b = logo;
    dos.UpperString(a);
    dos.UpperString(b);
    // The comparison ignores case and keeps the name as the directory spells it. If the configured
    // file is gone, found stays empty and the form shows no logo.
    if (a == b && l != "none") found = l;
  }
  SetText(st.logo, found);
  st.file_enabled = st.user_file_mode;
  st.pending = 0;
  st.form_ready = 0;
  SetText(st.last_tested, "");
}

// Shows up to six choices at a time and scrolls for more. The result stays -1 unless PickEnds sets
// it when it ends the loop.
int Session::ChooseFromList(std::string_view title, const std::vector<std::string>& choices,
                            int current) {
  int n = static_cast<int>(choices.size());
  if (current >= n || current < 0) current = 0;
  int shown = std::min(n, 6);
  int w = 29, h = shown + 5;
  int top = (rows - h) / 2, left = (80 - w) / 2;
  auto saved = SaveRect(top, left, h, w);
  scr.ScrSetColor(at.normal);
  scr.ScrDrawBox(top, left, h, w, fax::kStyleDouble, ' ');
  Put(top + 1, left + (w - static_cast<int>(title.size())) / 2, title, at.normal);
  Put(top + h - 3, left, "\xC7", at.normal);
  Fill(top + h - 3, left + 1, w - 2, 0xC4, at.normal);
  Put(top + h - 3, left + w - 1, "\xB6", at.normal);
  DrawKeyLabel({key::kEsc, "Cancel="}, top + h - 2, left + 2);
  DrawKeyLabel({key::kEnter, "Select="}, top + h - 2, left + 14);
  scr.VidCursorHide();
  int first = 0, result = -1;
  for (;;) {
    // Moves the window just far enough to keep the current choice visible. With six rows shown,
    // going to choice 7 sets first to 2, which shows 2 to 7.
    if (current < first) first = current;
    if (current >= first + shown) first = current - shown + 1;
    for (int i = 0; i < shown; ++i) {
      std::string t = choices[first + i];
      // Padding to 24 columns wipes what a longer entry left on the row while scrolling, and makes
      // the selection bar equally wide for each choice.
      t.resize(24, ' ');
      Put(top + 2 + i, left + 2, t, first + i == current ? at.selected : at.normal);
      if (n > 6) Put(top + 2 + i, left + w - 2, i == 0 ? "\x18" : i == shown - 1 ? "\x19" : "\xB2", at.normal);
    }
    int k = ReadKey();
    if (PickEnds(k, current, result)) break;
    if (k == key::kDown || k == key::kTab || k == key::kSpace) current = std::min(n - 1, current + 1);
    else if (k == key::kUp || k == key::kShiftTab) current = std::max(0, current - 1);
    else if (k == key::kPgDn) current = std::min(n - 1, current + shown);
    else if (k == key::kPgUp) current = std::max(0, current - shown);
    else if (k == key::kHome) current = 0;
    else if (k == key::kEnd) current = n - 1;
    else Beep();
  }
  RestoreRect(top, left, h, w, saved);
  return result;
}

// Edits the packed moment in when, with the date in the high word and the time in the low word.
// Returns 0 with when replaced, or -1 with when untouched after Esc.
int Session::SpecifyTimeBox(uint32_t& when) {
  int h = 13, w = 41, top = (rows - h) / 2, left = (80 - w) / 2;
  auto saved = SaveRect(top, left, h, w);
  scr.ScrSetColor(at.normal);
  scr.ScrDrawBox(top, left, h, w, fax::kStyleDouble, ' ');
  Put(top + 1, left + (w - 24) / 2, "Specify Time to Send Fax", at.highlight);
  const char* guide[4] = {"TIME OF DAY      MONTH      DAY, YEAR", " 12-hour    Jan Feb Mar Apr",
                          " Format     May Jun Jul Aug", "            Sep Oct Nov Dec"};
  for (int i = 0; i < 4; ++i) Put(top + 3 + i, left + 2, guide[i], at.normal);
  DrawKeyLabel({key::kEsc, "Cancel="}, top + h - 2, left + 2);
  DrawKeyLabel({key::kF10, "Done="}, top + h - 2, left + 28);
  // Seven characters of time, three blanks and twelve of date make 22, so the date starts at
  // offset 10. The position table, the centering and the substr calls below all rest on these
  // numbers.
  std::string text = FormatTime(static_cast<uint16_t>(when & 0xFFFF)) + "   " +
                     FormatDate(static_cast<uint16_t>(when >> 16));
  const std::string old = text;
  // Editable positions and their groups: hh mm a / mmm dd yyyy.
  const int pos[] = {0, 1, 3, 4, 5, 10, 11, 12, 14, 15, 18, 19, 20, 21};
  // Runs parallel to pos. The colon, the comma and the gaps are in neither table, so the cursor
  // can't reach them and typing can't damage the layout the parsers expect.
  const int group[] = {0, 0, 1, 1, 2, 3, 3, 3, 4, 4, 5, 5, 5, 5};
  const int n = 14;
  int i = 0, result = -1;
  int row = top + 9, col = left + (w - 22) / 2;
  for (;;) {
    Put(row, col, text, at.field);
    scr.VidSetCursorPos(row, col + pos[i]);
    scr.VidCursorNormal();
    int k = ReadKey();
    if (k >= 32 && k < 127) {
      // The am/pm place and the month take any printable character, since a month may be typed as
      // a name or a number; the parsers judge them at the end.
      bool digit_place = group[i] != 2 && group[i] != 3;
      if (digit_place && k != ' ' && !(k >= '0' && k <= '9')) {
        Beep();
        continue;
      }
      // Typing at the start of a group clears the whole group first, so that digits or letters of
      // the old value don't mix with the new one.
      if (i == 0 || group[i - 1] != group[i])
        for (int j = i; j < n && group[j] == group[i]; ++j) text[pos[j]] = ' ';
      text[pos[i]] = static_cast<char>(k);
      if (i < n - 1) ++i;
    } else if (k == key::kLeft) {
      i = std::max(0, i - 1);
    } else if (k == key::kRight) {
      i = std::min(n - 1, i + 1);
    } else if (k == key::kHome) {
      i = 0;
    } else if (k == key::kEnd) {
      i = n - 1;
    } else if (k == key::kBackspace) {
      if (i > 0) --i;
      text[pos[i]] = ' ';
    } else if (k == key::kDelete) {
      text[pos[i]] = ' ';
    } else if (k == key::kTab) {
      // Goes to the first place of the next group. In the year, the last group, the loop runs out
      // at the final place and the cursor wraps to the hour.
      int g = group[i];
      while (i < n - 1 && group[i] == g) ++i;
      if (group[i] == g) i = 0;
    } else if (k == key::kEsc) {
      text = old;
      break;
    } else if (k == key::kEnter || k == key::kF10) {
      uint16_t t = 0, d = 0;
      // Both parts must parse before when changes. Otherwise the message appears and the loop goes
      // on with the text as typed, ready to be corrected.
      if (ParseTime(text.substr(0, 7), t) == 0 && ParseDate(text.substr(10), d) == 0) {
        when = uint32_t{d} << 16 | t;
        result = 0;
        break;
      }
      Message({"HOTSEND doesn't understand the date and time you entered.",
               "Please enter a valid date and time."});
    } else {
      Beep();
    }
  }
  RestoreRect(top, left, h, w, saved);
  return result;
}

namespace {

std::string WhenText(const AppState& s) {
  if (!s.when || !s.scheduled) return "Immediately";
  return FormatTime(static_cast<uint16_t>(s.scheduled)) + "   " +
         FormatDate(static_cast<uint16_t>(s.scheduled >> 16));
}

std::string CoverText(const AppState& s) {
  if (!s.cover) return "No cover page";
  std::string logo = Str(s.logo);
  if (logo.empty()) return "Attach cover page, no logo";
  return "Attach cover page, use " + logo + " logo";
}

// Counts up to the last line that holds something, so blank lines in between count and trailing
// ones don't: "A\n\nB\n" is 3 lines.
std::string CoverLinesText(const AppState& s) {
  std::string t = Str(s.cover_text);
  int lines = 0, n = 0;
  size_t p = 0;
  while (p <= t.size()) {
    size_t e = t.find('\n', p);
    std::string line = t.substr(p, e == std::string::npos ? std::string::npos : e - p);
    ++n;
    if (line.find_first_not_of(" \r") != std::string::npos) lines = n;
    if (e == std::string::npos) break;
    p = e + 1;
  }
  if (lines == 0) return "No cover text";
  return lines == 1 ? "1 line of cover text" : std::to_string(lines) + " lines of cover text";
}

}  // namespace

// Returns the function key or Esc that ended the editing, with the fields already stored in st.
// The field reference carries the current field in and out, so a caller can come back to the same
// place. With start set, the form is drawn once and F10 is returned without waiting for a key.
int Session::RunAddressingForm(int variant, int& field, bool start) {
  form_variant = variant;
  DrawScreenFrame(variant);
  DrawKeyBar(true, variant);
  auto value = [&](int f) -> std::string {
    switch (f) {
      case 0: return WhenText(st);
      case 1: return Str(st.from);
      case 2: return Str(st.to);
      case 3: return Str(st.phone);
      case 4: return Str(st.file);
      case 5: return CoverText(st);
      default: return CoverLinesText(st);
    }
  };
  // The cover text is the last field and exists only with a cover page, so the count alone hides
  // it from the cursor.
  int count = st.cover ? 7 : 6;
  auto draw_field = [&](int f, bool current) {
    const FieldDef& d = kFields[f];
    std::string label = d.label;
    size_t amp = label.find('&');
    std::string shown = label.substr(0, amp) + label.substr(amp + 1);
    // Labels are right-aligned to end in column 9, next to the values in column 11. For "F&ile:"
    // the shown label has five characters and starts in column 5, and its key letter lands in
    // column 6.
    int lcol = kValueCol - 1 - static_cast<int>(shown.size());
    Put(d.row, lcol, shown, at.normal);
    Put(d.row, lcol + static_cast<int>(amp), shown.substr(amp, 1), at.key);
    std::string v = value(f);
    if (d.text) {
      std::string t = v.substr(0, 31);
      Put(d.row, kValueCol, t, at.field);
      Fill(d.row, kValueCol + static_cast<int>(t.size()), 31 - static_cast<int>(t.size()), 0xFA, at.field);
    } else {
      Fill(d.row, kValueCol, 36, ' ', at.normal);
      Put(d.row, kValueCol, v.substr(0, 35), current ? at.selected : at.field);
    }
  };
  auto draw_all = [&] {
    count = st.cover ? 7 : 6;
    for (int f = 0; f < 7; ++f) {
      if (f == 6 && !st.cover) {
        Fill(14, 3, 44, ' ', at.normal);
        continue;
      }
      draw_field(f, false);
    }
  };
  draw_all();
  if (start) return key::kF10;
  // Variants other than 0 have nothing to edit: the form shows one instruction and passes on the
  // first key pressed.
  if (variant != 0) {
    ShowInstruction(variant == 1 ? 10 : variant == 2 ? 11 : variant == 4 ? 12 : 13);
    scr.VidCursorHide();
    return ReadKey();
  }
  // Field 0 passes this test in every state, which is what lets the search in step below come to
  // an end.
  auto enabled = [&](int f) { return f < count && (f != 4 || st.file_enabled); };
  if (!enabled(field)) field = 0;
  int shown_instruction = -1;
  for (;;) {
    if (field != shown_instruction) {
      ShowInstruction(field);
      shown_instruction = field;
    }
    const FieldDef& d = kFields[field];
    int k;
    if (d.text) {
      std::string text = value(field), before = text;
      int cursor = static_cast<int>(text.size());
      k = EditField(text, 31, d.width, d.row, kValueCol, 1, 0, 0xFA, cursor);
      // Outer blanks are dropped before storing. For text of blanks only, the erase below gets
      // npos + 1, which is 0, and leaves the empty string alone.
      size_t b = text.find_first_not_of(' ');
      text = b == std::string::npos ? "" : text.substr(b);
      text.erase(text.find_last_not_of(' ') + 1);
      if (field == 1) SetText(st.from, text);
      if (field == 2) SetText(st.to, text);
      if (field == 3) SetText(st.phone, text);
      if (field == 4) SetText(st.file, text);
      // With kind 1 the number and the name belong to the selection in st.sel. Changing either one
      // by hand drops the selection and blanks the other field, so that a new name doesn't keep
      // the old number.
      if ((field == 2 || field == 3) && text != before && st.dest_kind == 1) {
        st.sel_count = 0;
        std::memset(st.sel, 0, sizeof st.sel);
        st.dest_kind = 2;
        if (field == 2) SetText(st.phone, "");
        else SetText(st.to, "");
        draw_field(field == 2 ? 3 : 2, false);
      }
      if (field == 3) {
        std::string up = text;
        dos.UpperString(up);
        st.dest_kind = up == "GROUP" ? 0 : 2;
      }
      draw_field(field, false);
      // A file name is tested on leaving the field, and a name that fails keeps the cursor here.
      // Esc skips the test, so the form can be left with an unusable name.
      if (field == 4 && !text.empty() && k != key::kEsc) {
        std::string name = text;
        if (!TestSendFileName(name)) continue;
        SetText(st.file, name);
        draw_field(field, false);
      }
    } else {
      draw_field(field, true);
      scr.VidCursorHide();
      k = ReadKey();
      if (k == key::kEnter) {
        if (field == 0) {
          DrawKeyBar(false, variant);
          int c = ChooseFromList(" Select Time to Send ", {"Immediately", "Specify time"}, st.when);
          if (c == 1) {
            uint32_t t = st.scheduled;
            Regs d;
            // DOS functions 2Ah and 2Ch give the date in CX, DH and DL and the time in CH and CL.
            // Packed with the date above the time, two moments compare as plain integers.
            d.ax = 0x2A00;
            m.Int(0x21, d);
            Regs tm;
            tm.ax = 0x2C00;
            m.Int(0x21, tm);
            uint16_t now_date = static_cast<uint16_t>((d.cx - 1980) << 9 | d.dh() << 5 | d.dl());
            uint16_t now_time = static_cast<uint16_t>(tm.ch() << 11 | tm.cl() << 5);
            uint32_t now = uint32_t{now_date} << 16 | now_time;
            if (!t) t = now;
            if (SpecifyTimeBox(t) == 0) {
              // Seconds aren't kept, so the current minute is not later than now. Such a time, or
              // an earlier one, turns the choice back to sending immediately.
              if (t > now) {
                st.when = 1;
                st.scheduled = t;
              } else {
                st.when = 0;
                st.scheduled = 0;
              }
            }
          } else if (c == 0) {
            st.when = 0;
            st.scheduled = 0;
          }
          DrawKeyBar(true, variant);
        } else if (field == 5) {
          int yes = AskYesNo({}, "Do you want to attach a cover page? ", st.cover != 0);
          if (yes == 1) {
            auto logos = LogoList();
            int cur = 0;
            for (size_t i = 0; i < logos.size(); ++i)
              if (logos[i] == Str(st.logo)) cur = static_cast<int>(i);
            int c = ChooseFromList(" Select Cover Page Logo ", logos, cur);
            // Leaving the logo list without a choice changes nothing, even after a yes to the
            // cover page.
            if (c >= 0) {
              st.cover = 1;
              SetText(st.logo, c == 0 ? "" : logos[c]);
            }
          } else if (yes == 0) {
            st.cover = 0;
          }
          // The cover text row may have appeared or gone, so the whole form is redrawn and count
          // is worked out again.
          draw_all();
        } else {
          DrawKeyBar(false, variant);
          CoverEditor();
          DrawKeyBar(true, variant);
        }
        k = key::kEnter;
        draw_field(field, false);
        if (field != 0 && field != 5) continue;
        draw_field(field, true);
        continue;
      }
      draw_field(field, false);
    }
    auto step = [&](int dir) {
      // Adding count keeps the remainder from going negative when stepping back: from field 0 of
      // 7, (0 - 1 + 7) % 7 is 6. Fields that aren't enabled are passed over.
      do field = (field + dir + count) % count;
      while (!enabled(field));
    };
    if (k == key::kTab || k == key::kEnter || k == key::kSpace || k == key::kDown) step(1);
    else if (k == key::kUp || k == key::kShiftTab) step(-1);
    else if (k == key::kF10 || k == key::kF9 || k == key::kF6 || k == key::kF5 ||
             k == key::kF4 || k == key::kF3 || k == key::kEsc)
      return k;
    else {
      bool jumped = false;
      for (int f = 0; f < 7; ++f)
        if (kFields[f].jump == k && enabled(f)) {
          field = f;
          jumped = true;
        }
      if (!jumped) Beep();
    }
  }
}

}  // namespace app

}  // namespace popup
