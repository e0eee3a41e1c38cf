/*
 * Draws the version screen, message and working boxes, labelled fields and help pages through the
 * screen, clock and DOS services held in Ui. ScreenStartup has to run first, since it fills in the
 * rows, columns and colours the drawing routines use. A box saves the cells it covers and puts
 * them back on closing: MessageBox and ShowHelp do so within one call and take the status routine
 * out while they wait for a key, whereas ShowWorkingBox leaves the cells in Ui for HideWorkingBox.
 * ShowVersionScreen also takes two calls, one to draw and one to wait.
 */
#include "fax/ui/boxes.h"

#include <algorithm>
#include <cstdio>

#include "fax/ui/errors.h"
#include "fax/ui/input.h"

namespace fax::ui {

namespace {

constexpr char kEnterSymbol[] = "\x11\xC4\xC4\xD9";

// The version banner: nine rows of block characters, 31 columns ('#' a full block).
constexpr const char* kBanner[9] = {
    "#########  ###    ##     ##   ",
    "##        ## ##   ##     ##   ",
    "##       ##   ##   ##   ##    ",
    "#######  ##   ##    ## ##     ",
    "##       #######     ###      ",
    "##       ##   ##    ## ##     ",
    "##       ##   ##   ##   ##    ",
    "##       ##   ##  ##     ##   ",
    "##       ##   ##  ##     ##   ",
};
constexpr const char* kNotice = "Copyright (c) Telverine.  All rights reserved.";

// Set by the drawing call of ShowVersionScreen and read by the waiting call, which treats it as
// seconds since midnight.
uint32_t version_deadline_start = 0;

// Keeps the low 16 bits and adds no leading zeros: -1 gives FFFF and 10 gives A.
std::string Hex(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%X", v & 0xFFFF);
  return b;
}

}  // namespace

ColourSet MakeColourSet(uint8_t mode, const uint16_t c[5]) {
  ColourSet s;
  // For other modes the configured colours are ignored and ColourSet's own defaults stand.
  if (mode != 1 && mode != 3) return s;
  // An attribute holds the background in its high four bits and the text colour in the low four:
  // c0 1 with c1 7 gives 17h. The mask clears bit 7, the blink bit, so a background of 8 or more
  // loses its top bit.
  auto a = [](unsigned v) { return static_cast<uint8_t>(v & 0x7F); };
  unsigned c0 = c[0] & 0xFF, c1 = c[1] & 0xFF, c2 = c[2] & 0xFF, c3 = c[3] & 0xFF,
           c4 = c[4] & 0xFF;
  // With c0 at 6 or 7, c0 + 2 is 8 or 9, which the mask turns into background 0 or 1. The text
  // then takes c0 as its colour, because black would vanish on 0: c0 6 gives a field of 06h, while
  // c0 1 gives 30h.
  unsigned f = (c0 == 6 || c0 == 7) ? c0 : 0;
  s.normal = a(c0 << 4 | c1);
  s.list = a(c0 << 4 | c2);
  s.box = a(c3 << 4 | c1);
  s.message = a(c0 << 4 | c4);
  s.field = a((c0 + 2) << 4 | f);
  s.bar = s.field;
  // When the bar's background would equal the box background c3, this one moves two colours on: c0
  // 1 and c3 3 give 50h instead of 30h.
  s.bar_alt = c0 + 2 == c3 ? a((c0 + 4) << 4 | f) : s.field;
  s.bar_hot = a((c0 + 2) << 4 | c4);
  s.key_name = static_cast<uint8_t>(a(c0 << 4 | c3) | 0x08);
  s.status = static_cast<uint8_t>((c3 & 0x7F) | 0x08);
  // The text colour without its bright bit becomes the background under black text: 0Fh gives 70h.
  s.title = static_cast<uint8_t>((c1 & 0xF7) << 4);
  s.rule = a((c0 << 4) | (c1 & 0xF7));
  return s;
}

// Arguments are used up in order. One that is missing prints nothing, and so does a %s whose
// argument is not text, though that argument is still consumed. An unknown letter is copied with
// its percent sign and takes no argument.
std::string FormatMessage(std::string_view format, std::span<const FormatArg> args) {
  std::string out;
  size_t next = 0;
  auto take = [&]() -> const FormatArg* { return next < args.size() ? &args[next++] : nullptr; };
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%' || i + 1 >= format.size()) {
      out.push_back(c);
      continue;
    }
    char k = format[++i];
    const FormatArg* a = nullptr;
    switch (k) {
      case 's':
        if ((a = take()) && a->kind == FormatArg::kText) out += a->text;
        break;
      case 'd':
        // The number is cut to 16 signed bits, so 65535 prints as -1.
        if ((a = take())) out += std::to_string(static_cast<int16_t>(a->number));
        break;
      case 'x':
      case 'X':
        if ((a = take())) out += Hex(static_cast<unsigned>(a->number));
        break;
      case 'p':
        if ((a = take())) out += Hex(a->pointer.seg) + ":" + Hex(a->pointer.off);
        break;
      default:
        out.push_back('%');
        out.push_back(k);
    }
  }
  return out;
}

int ScreenStartup(Ui& ui) {
  ui.rows = ui.scr.ScrInit(1);
  ui.columns = ui.scr.VidGetColumns();
  ui.mode = ui.scr.VidGetMode();
  // A screen under 80 by 25 is refused before colours, cursor or mouse are touched, but rows,
  // columns and mode are already stored.
  if (ui.columns < 80 || ui.rows < 25) return -1;
  if (ui.columns > 128) ui.columns = 128;
  if (ui.snow_flag_setting) ui.scr.ScrSetSnowFlag(0);
  ui.colours = MakeColourSet(ui.mode, ui.cfg_colours);
  ui.scr.ScrSelectTarget(0);
  ui.scr.VidCursorHide();
  ui.blank_line.assign(ui.columns, ' ');
  ui.mouse_present = false;
  if (ui.mouse_setting) {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
    // Mouse function 0 resets the driver and leaves AX at 0 when there is none, in which case the
    // setup below is skipped.
    ui.dos.MouseCall(ax, bx, cx, dx);
    if (ax != 0) {
      ui.mouse_present = true;
      // Function 8 limits the vertical range, counted 8 to a text row: 25 rows give 0 to 199.
      ax = 8, bx = 0, cx = 0, dx = static_cast<uint16_t>(ui.rows * 8 - 1);
      ui.dos.MouseCall(ax, bx, cx, dx);
      // Function 0Ah sets the text cursor by masks: FFFFh keeps the cell whole, then 7700h flips
      // its colour bits and leaves the character alone.
      ax = 0x0A, bx = 0, cx = 0xFFFF, dx = 0x7700;
      ui.dos.MouseCall(ax, bx, cx, dx);
      bool fast = ui.mouse_speed == 'E' || ui.mouse_speed == 'e';
      // Function 0Fh takes the mouse movement needed per 8 pixels, so the halved values make the
      // pointer twice as fast.
      ax = 0x0F, bx = 0, cx = fast ? 4 : 8, dx = fast ? 8 : 16;
      ui.dos.MouseCall(ax, bx, cx, dx);
      ax = 1, bx = 0, cx = 0, dx = 0;
      ui.dos.MouseCall(ax, bx, cx, dx);
    }
  }
  return 0;
}

void PutCentered(Ui& ui, std::string_view text, int row) {
  // Text wider than the screen gives a negative column, which the max below turns into 0.
  int col = (ui.columns - static_cast<int>(text.size())) / 2;
  ui.scr.ScrPutString(text, row, std::max(col, 0));
}

void ShowVersionScreen(Ui& ui, int flag) {
  if (flag == 1) {
    ui.scr.ScrSetColor(ui.colours.normal);
    ui.scr.ScrDrawBox(0, 0, ui.rows, ui.columns, ui.dos.version_style(), ' ');
    ui.scr.ScrSetColor(ui.colours.message);
    // On 25 rows by 80 columns the banner starts at row 6, column 24, and the version line falls
    // on row 17.
    int top = (ui.rows - 9) / 2 - 2, left = (ui.columns - 31) / 2;
    for (int i = 0; i < 9; ++i) {
      std::string line = kBanner[i];
      for (char& c : line)
        if (c == '#') c = '\xDB';
      ui.scr.ScrPutString(line, top + i, left);
    }
    ui.scr.ScrSetColor(ui.colours.field);
    PutCentered(ui, " Telverine Version " + ui.version_text + " ", top + 9 + 2);
    ui.scr.ScrSetColor(ui.colours.list);
    PutCentered(ui, " Press any key to continue", ui.rows - 4);
    ui.scr.ScrSetColor(ui.colours.normal);
    PutCentered(ui, kNotice, ui.rows - 2);
    DosDateTime dt;
    version_deadline_start = ui.dos.GetDosDateTime(dt);
    return;
  }
  // The wait counts elapsed seconds across midnight, so a start just before it still ends.
  constexpr uint32_t kDay = 86400, kWait = 3;
  for (;;) {
    if (KeyAvailable(ui)) {
      int k = ReadKey(ui);
      // After p a second key is read before the screen is left.
      if (k == 'p') ReadKey(ui);
      return;
    }
    DosDateTime dt;
    uint32_t now = ui.dos.GetDosDateTime(dt);
    // The day is added before subtracting so the unsigned value cannot drop below zero. Started at
    // 86399, the wait has lasted 2 seconds at 1 and ends at 2.
    if ((now + kDay - version_deadline_start) % kDay >= kWait) return;
    ui.machine.Halt(ui.machine.Now() + 55 * platform::kMillisecond);
  }
}

// Breaks text into at most 7 lines of at most 62 characters; what is left after the seventh is
// dropped.
std::vector<std::string> WrapBoxText(std::string_view text) {
  constexpr size_t kWidth = 62, kLines = 7;
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size() && lines.size() < kLines) {
    size_t nl = text.find('\n', i);
    size_t stop = std::min(nl == std::string_view::npos ? text.size() : nl, i + kWidth);
    size_t end = stop;
    if (stop < text.size() && text[stop] != '\n' && stop == i + kWidth) {
      // Cut at the last blank before the 62nd character, when the stretch has one.
      size_t blank = text.substr(i, kWidth).find_last_of(' ');
      // A blank right after the 62nd character means the last word fits whole, so the line is not
      // cut back. A blank found only at the line's start is ignored, as cutting there would give
      // an empty line.
      if (blank != std::string_view::npos && blank > 0 && text[stop] != ' ') end = i + blank;
    }
    lines.emplace_back(text.substr(i, end - i));
    i = end;
    // Drops the blanks at the break and at most one line end, so "a\n\nb" keeps its empty middle
    // line.
    while (i < text.size() && (text[i] == ' ' || text[i] == '\n')) {
      if (text[i] == '\n') {
        ++i;
        break;
      }
      ++i;
    }
  }
  return lines;
}

void MessageBox(Ui& ui, std::string_view format, std::initializer_list<FormatArg> args) {
  std::string text = FormatMessage(format, std::span<const FormatArg>(args.begin(), args.size()));
  if (text.size() > 450) text.resize(450);
  // On 25 by 80 the text starts at row 8, column 9, and the box covers rows 7 to 15 and columns 7
  // to 72, which leaves 62 columns of text with a blank and a border on each side.
  int text_row = (ui.rows - 7) / 2 - 1, text_col = (ui.columns - 64) / 2 + 1;
  int top = text_row - 1, left = text_col - 2;
  constexpr int kHeight = 9, kWidth = 66;
  // Two bytes a cell, the character and its attribute.
  std::vector<uint8_t> saved(kHeight * kWidth * 2);
  ui.scr.ScrSaveRect(top, left, kHeight, kWidth, saved);
  // DrawKeyHelp below replaces the key help, so the bottom row and key_help.current are both kept
  // and both put back at the end.
  std::vector<uint8_t> bottom(size_t(ui.columns) * 2);
  ui.scr.ScrSaveRect(ui.rows - 1, 0, 1, ui.columns, bottom);
  std::string previous_help = ui.key_help.current;
  uint8_t previous_attr = ui.scr.color();
  ui.DrawKeyHelp(std::string("continue =  ") + kEnterSymbol);
  ui.scr.ScrSetColor(ui.colours.box);
  ui.scr.ScrDrawBox(top, left, kHeight, kWidth, kStyleSingle, ' ');
  std::vector<std::string> lines = WrapBoxText(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    int col = lines.size() == 1 ? (ui.columns - static_cast<int>(lines[i].size())) / 2 : text_col;
    ui.scr.ScrPutString(lines[i], text_row + static_cast<int>(i), col);
  }
  auto status = std::move(ui.status_routine);
  // A moved-from callable need not be empty, so it is cleared explicitly.
  ui.status_routine = nullptr;
  // Keys typed before the box appeared are thrown away, or one of them would close it unread.
  DiscardKeys(ui);
  ReadKey(ui);
  ui.status_routine = std::move(status);
  ui.scr.ScrRestoreRect(top, left, kHeight, kWidth, saved);
  ui.scr.ScrRestoreRect(ui.rows - 1, 0, 1, ui.columns, bottom);
  ui.key_help.current = previous_help;
  ui.scr.ScrSetColor(previous_attr);
}

void ShowWorkingBox(Ui& ui, std::string_view text, bool blink) {
  int width = static_cast<int>(text.size()) + 4;
  int row = ui.rows / 2 - 2, col = (ui.columns - width) / 2;
  if (ui.fail_allocations) {
    ReportError(ui, kErrOutOfMemory, nullptr);
    return;
  }
  // There is room for one box's cells, so HideWorkingBox has to run before another box is shown.
  ui.working_saved.assign(size_t(width) * 5 * 2, 0);
  ui.scr.ScrSaveRect(row, col, 5, width, ui.working_saved);
  uint8_t attr = static_cast<uint8_t>(ui.colours.normal + 0x08);
  ui.scr.ScrSetColor(attr);
  ui.scr.ScrDrawBox(row, col, 5, width, kStyleSingle, ' ');
  // The border is already drawn, so the blink bit reaches the text alone.
  if (blink) ui.scr.ScrSetColor(static_cast<uint8_t>(attr + 0x80));
  ui.scr.ScrPutString(text, row + 2, col + 2);
  ui.working_row = row;
  ui.working_col = col;
  ui.working_width = width;
  ui.working_shown = true;
  ui.working_tick = ui.dos.GetTickCount();
  // HideWorkingBox takes tick 0 to mean no minimum time, so a real count of 0 is stored as 1.
  if (ui.working_tick == 0) ui.working_tick = 1;
}

void HideWorkingBox(Ui& ui) {
  if (!ui.working_shown) return;
  // Keeps the box up for at least 19 ticks, about a second. The 16-bit difference survives the
  // counter's wrap: from 65530, a count of 10 makes 16 and waits on, and 13 makes 19 and ends it.
  while (ui.working_tick != 0 &&
         static_cast<uint16_t>(ui.dos.GetTickCount() - ui.working_tick) < 19)
    ui.machine.Halt(ui.machine.Now() + 55 * platform::kMillisecond);
  ui.scr.ScrRestoreRect(ui.working_row, ui.working_col, 5, ui.working_width, ui.working_saved);
  ui.working_saved.clear();
  ui.working_shown = false;
}

void DrawLabelledField(Ui& ui, int row, std::string_view label, std::string_view value,
                       int label_column, int value_column) {
  ui.scr.ScrSetColor(ui.colours.normal);
  ui.scr.ScrPutString(label, row, label_column);
  ui.scr.ScrPutChar(':', row, value_column - 2);
  ui.scr.ScrSetColor(ui.colours.list);
  // Leaves the last screen column free: with 80 columns and a value at 30 there is room for 49
  // characters, up to column 78.
  int room = ui.columns - 1 - value_column;
  ui.scr.ScrPutStringN(value, row, value_column, std::max(room, 0));
}

// Joins the horizontal lines directly above and below the row with a vertical, so the row needs a
// line on both sides.
void DrawDividerTick(Ui& ui, int row, int column) {
  ui.scr.ScrPutChar(ui.dos.Frame(frame::kSingleTeeDown), row - 1, column);
  ui.scr.ScrPutChar(ui.dos.Frame(frame::kSingleVertical), row, column);
  ui.scr.ScrPutChar(ui.dos.Frame(frame::kSingleTeeUp), row + 1, column);
}

// Paints what stands before each equals sign; what follows it keeps its colour up to the next
// double blank. In "Keys help = K   Exit Help = ESC" that paints "Keys help " and "Exit Help ".
// Text without any equals sign stays unpainted, but a last stretch without one, after others, is
// painted.
void PaintKeyStretches(Ui& ui, std::string_view text, int row, int column, uint8_t attr) {
  size_t s = text.find_first_not_of(' ');
  size_t lead = s;
  while (s < text.size()) {
    size_t eq = text.find('=', s);
    size_t stop = eq == std::string_view::npos ? text.size() : eq;
    if (eq != std::string_view::npos || s > lead)
      ui.scr.ScrPaintAttribute(static_cast<int>(stop - s), row, column + static_cast<int>(s), attr);
    if (eq == std::string_view::npos) return;
    size_t dbl = text.find("  ", eq);
    if (dbl == std::string_view::npos) return;
    s = text.find_first_not_of(' ', dbl);
    if (s == std::string_view::npos) return;
  }
}

// --- help

std::vector<HelpEntry> ParseHelpIndex(std::span<const uint8_t, kHelpIndexBytes> b) {
  std::vector<HelpEntry> index(kHelpEntries);
  for (int i = 0; i < kHelpEntries; ++i) {
    const uint8_t* e = b.data() + i * 6;
    // Entries are 6 bytes, low byte first: 05 00 00 02 00 00 is topic 5 at offset 200h.
    index[i].topic = static_cast<int16_t>(e[0] | e[1] << 8);
    index[i].offset = uint32_t{e[2]} | uint32_t{e[3]} << 8 | uint32_t{e[4]} << 16 |
                      uint32_t{e[5]} << 24;
  }
  return index;
}

std::vector<std::string> HelpPageLines(std::span<const uint8_t> text) {
  std::vector<std::string> lines;
  std::string line;
  bool filled = false;  // the last line ended at the width: its own line end adds no line
  for (uint8_t c : text) {
    if (lines.size() >= size_t(kHelpPageLines)) break;
    // Skipping CR before filled is reset lets a CR LF after a full-width line still count as that
    // line's own end.
    if (c == '\r') continue;
    if (c == '\n') {
      if (!filled) lines.push_back(line);
      line.clear();
      filled = false;
      continue;
    }
    filled = false;
    line.push_back(static_cast<char>(c));
    if (line.size() == size_t(kHelpLineWidth)) {
      lines.push_back(line);
      line.clear();
      filled = true;
    }
  }
  if (!line.empty() && lines.size() < size_t(kHelpPageLines)) lines.push_back(line);
  return lines;
}

int HelpFirstEntry(const std::vector<HelpEntry>& index, int kind, int topic) {
  if (kind == kHelpOnHelp || kind == kHelpKeys) return 0;
  for (size_t i = 0; i < index.size(); ++i)
    if (index[i].topic == topic) return static_cast<int>(i);
  // A topic not in the index opens the first entry.
  return 0;
}

// A topic's further pages are the entries right after it marked kTopicContinued with an offset
// other than 0. With first at 4 and entries 5 and 6 continued, End goes from 4 to 6, PgUp to 5 and
// Home to 4. Other keys leave the page as it is.
int HelpMove(const std::vector<HelpEntry>& index, int first, int shown, int k) {
  auto continued = [&](int i) {
    return i + 1 < static_cast<int>(index.size()) && index[i + 1].topic == kTopicContinued &&
           index[i + 1].offset != 0;
  };
  switch (k) {
    case key::kPgDn:
      return continued(shown) ? shown + 1 : shown;
    case key::kEnd:
      while (continued(shown)) ++shown;
      return shown;
    case key::kPgUp:
      return shown != first && shown > 0 ? shown - 1 : shown;
    case key::kHome:
      return first;
    default:
      return shown;
  }
}

void ShowHelp(Ui& ui, int kind, int topic) {
  if (kind == 4) kind = kHelpErrors;
  if (kind < 0 || kind > 3 || topic < 0 || topic >= kHelpEntries) return;
  constexpr int kRows = 18, kCols = 54;
  // On 25 by 80 the box covers rows 3 to 20 and columns 13 to 66, with the divider on row 18 and
  // the key line on row 19.
  int text_row = (ui.rows - 16) / 2, text_col = (ui.columns - 52) / 2;
  int top = text_row - 1, left = text_col - 1;
  if (ui.fail_allocations) {
    if (kind == kHelpErrors) ui.Beep();
    else ReportError(ui, kErrOutOfMemory, nullptr);
    return;
  }
  std::vector<uint8_t> saved(kRows * kCols * 2);
  ui.scr.ScrSaveRect(top, left, kRows, kCols, saved);
  uint8_t previous_attr = ui.scr.color();
  ui.scr.ScrSetColor(ui.colours.bar);
  ui.scr.ScrDrawBox(top, left, kRows, kCols, kStyleSingle, ' ');
  int divider = text_row + 14;
  ui.scr.ScrPutChar(ui.dos.Frame(frame::kSingleTeeRight), divider, left);
  ui.scr.ScrFillChars(0xC4, kCols - 2, divider, left + 1);
  ui.scr.ScrPutChar(ui.dos.Frame(frame::kSingleTeeLeft), divider, left + kCols - 1);
  static const char* kKeyLines[4] = {
      "Keys help = K   Help on Help = H   Exit Help = ESC",
      "               Return to Help = ESC",
      "               Return to Help = ESC",
      "                    Exit Help = ESC"};
  std::string key_line = kKeyLines[kind];
  ui.scr.ScrPutString(key_line, divider + 1, text_col);
  PaintKeyStretches(ui, key_line, divider + 1, text_col, ui.colours.bar_hot);

  auto close = [&] {
    ui.scr.ScrRestoreRect(top, left, kRows, kCols, saved);
    ui.scr.ScrSetColor(previous_attr);
  };
  std::string path = ui.help_directory + ui.help_files[kind];
  int slot = ui.dos.BufOpen(path, kOpenRead);
  std::array<uint8_t, kHelpIndexBytes> raw{};
  if (slot < 0 || ui.dos.BufRead(slot, raw) != kHelpIndexBytes) {
    // A short read may leave no DOS error, and then 13 is reported. The code is taken before
    // BufClose, so closing cannot change it.
    int16_t err = ui.dos.last_error ? ui.dos.last_error : 13;
    if (slot >= 0) ui.dos.BufClose(slot);
    ReportError(ui, err, ui.help_files[kind].c_str());
    close();
    return;
  }
  std::vector<HelpEntry> index = ParseHelpIndex(raw);
  int first = HelpFirstEntry(index, kind, topic);
  int shown = first;
  // From here on the status routine, current_error and the open slot are settled only after the
  // loop, so every way out has to leave by break, not return.
  auto status = std::move(ui.status_routine);
  ui.status_routine = nullptr;
  int16_t error_code = ui.current_error;
  ui.current_error = 0;
  for (;;) {
    ui.scr.ScrSetColor(ui.colours.bar);
    for (int r = 0; r < kHelpPageLines; ++r) ui.scr.ScrFillChars(' ', 52, text_row + r, text_col);
    std::vector<uint8_t> text(size_t(kHelpPageLines) * (kHelpLineWidth + 2));
    int got = 0;
    // If the seek or the read fails, got stays or becomes 0 and the page is shown empty; the keys
    // still work.
    if (ui.dos.BufSeek(slot, static_cast<int32_t>(index[shown].offset), 0) >= 0) {
      got = ui.dos.BufRead(slot, text);
      if (got < 0) got = 0;
    }
    ui.dos.last_error = 0;
    std::vector<std::string> lines =
        HelpPageLines(std::span<const uint8_t>(text.data(), static_cast<size_t>(got)));
    for (size_t r = 0; r < lines.size(); ++r)
      ui.scr.ScrPutString(lines[r], text_row + static_cast<int>(r), text_col);
    int k = ReadKey(ui);
    if (k == key::kEsc || k == key::kF10 || k == key::kClick) break;
    if (kind == kHelpGeneral && (k == 'K' || k == 'k')) {
      // The inner call opens a slot of its own while this one stays open, and restores the cells
      // it covered. The loop then draws the same page again.
      ShowHelp(ui, kHelpKeys, topic);
      continue;
    }
    if (kind == kHelpGeneral && (k == 'H' || k == 'h')) {
      ShowHelp(ui, kHelpOnHelp, topic);
      continue;
    }
    shown = HelpMove(index, first, shown, k);
  }
  ui.current_error = error_code;
  ui.status_routine = std::move(status);
  ui.dos.BufClose(slot);
  close();
}

}  // namespace fax::ui
