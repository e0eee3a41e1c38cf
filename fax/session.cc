/*
 * Ties the session to the screens that share it. One part builds callback bundles for the pick
 * lists, the submission and the print job; their lambdas hold the session by reference, so it must
 * outlive every bundle. Another part runs modal boxes that save the screen beneath, loop on keys
 * and put the screen back on return. The last part finds menu items by label, to hook handlers in
 * or hide them.
 */
#include "fax/session.h"

#include <algorithm>

#include "fax/file_browser.h"
#include "fax/pick_view.h"
#include "fax/ui/boxes.h"
#include "fax/ui/errors.h"
#include "fax/ui/input.h"
#include "fax/ui/line_editor.h"

namespace fax {

namespace key = ui::key;
using records::GetText;

// An empty name becomes a null pointer, so callers without a file name pass "" rather than a
// pointer of their own.
void ShowError(Session& s, int16_t code, const std::string& name) {
  ui::ReportError(s.ui, code, name.empty() ? nullptr : name.c_str());
}

PickContext MakePickContext(Session& s) {
  PickContext c;
  c.ui.report_error = [&s](int16_t code) { ShowError(s, code, ""); };
  // Notices share the error path: the number is narrowed to 16 bits and reported as an error code
  // without a name.
  c.ui.notice = [&s](int n) { ShowError(s, static_cast<int16_t>(n), ""); };
  c.ui.message = [&s](const std::string& t) { ui::MessageBox(s.ui, "%s", {t}); };
  c.ui.ask_yes_no = [&s](const std::string& m, const std::string& q) {
    return ui::AskYesNo(s.ui, m + "  " + q, 'N');
  };
  c.data_modem = s.data_modem;
  c.fax_only = s.fax_only();
  c.long_names = kHardwareNames;
  c.header = s.header();
  return c;
}

SubmitUi MakeSubmitUi(Session& s) {
  SubmitUi u;
  u.report_error = [&s](int16_t code, const std::string& name) { ShowError(s, code, name); };
  u.ask_yes_no = [&s](const std::string& m, const std::string& q) {
    return ui::AskYesNo(s.ui, m + "  " + q, 'N');
  };
  u.message = [&s](const std::string& t) { ui::MessageBox(s.ui, "%s", {t}); };
  u.working = [&s](const std::string& t) {
    // Empty text is the signal to take the working box down; any other text shows it.
    if (t.empty()) ui::HideWorkingBox(s.ui);
    else ui::ShowWorkingBox(s.ui, t, false);
  };
  return u;
}

PrintJob MakePrintJob(Session& s) {
  PrintHooks h;
  h.report_error = [&s](int16_t code, const std::string& name) { ShowError(s, code, name); };
  h.working = [&s](const std::string& t) {
    if (t.empty()) ui::HideWorkingBox(s.ui);
    else ui::ShowWorkingBox(s.ui, t, false);
  };
  // Only Esc is taken while printing; keys typed ahead wait for the screen after the job.
  h.poll_key = [&s] {
    platform::Regs r;
    // Int 16h with AH=1 only peeks: ZF set means no key is waiting, otherwise AL holds its
    // character. The key stays in the buffer, so a key other than Esc is left there, and Esc is
    // removed by the ReadKey below.
    r.set_ah(0x01);
    s.ui.machine.Int(0x16, r);
    if (r.zf() || r.al() != 0x1B) return 0;
    return ui::ReadKey(s.ui);
  };
  h.discard_keys = [&s] { ui::DiscardKeys(s.ui); };
  h.brief = [&s](const std::string& t) { ui::ShowWorkingBox(s.ui, t, false); };
  PrintJob job(s.dos, std::move(h));
  job.Configure(s.port_letter, s.port_digit, s.postscript);
  return job;
}

void PutCenteredIn(ui::Ui& u, const std::string& text, int row, int left, int width) {
  // Text of 5 in a width of 20 starts 7 columns in. Text wider than the area starts at its left
  // edge and is not cut here.
  int col = left + std::max(0, (width - static_cast<int>(text.size())) / 2);
  u.scr.ScrPutString(text, row, col);
}

namespace {

// The screen under a modal box, put back when it ends.
struct SavedArea {
  ui::Ui& ui;
  int top, left, height, width;
  std::vector<uint8_t> cells;
  SavedArea(ui::Ui& u, int t, int l, int h, int w) : ui(u), top(t), left(l), height(h), width(w) {
    // Two bytes per text cell, character and attribute. The object must be made before the box is
    // drawn, or the box itself would be saved; the destructor then restores the area on every way
    // out.
    cells.resize(size_t(h) * size_t(w) * 2);
    ui.scr.ScrSaveRect(top, left, height, width, cells);
  }
  ~SavedArea() { ui.scr.ScrRestoreRect(top, left, height, width, cells); }
};

}  // namespace

// Returns the index of the chosen value, or -1 for Esc, a break or an empty list.
int ChooseBox(Session& s, const std::string& title, const std::vector<std::string>& values,
              int start, int row, int column) {
  if (values.empty()) return -1;
  ui::Ui& u = s.ui;
  int width = static_cast<int>(title.size());
  for (const std::string& v : values) width = std::max(width, static_cast<int>(v.size()));
  width += 4;
  // The three extra rows are the two borders and the title, so 3 values make a box 6 high.
  int height = static_cast<int>(values.size()) + 3;
  // The inner max keeps the upper limit from falling below the lower one, which std::clamp
  // requires. With 25 rows and a height of 6, the row may run from 3 to 17.
  row = std::clamp(row, 3, std::max(3, u.rows - 2 - height));
  column = std::clamp(column, 0, std::max(0, u.columns - width));
  SavedArea area(u, row, column, height, width);
  u.scr.ScrSetColor(u.colours.box);
  u.scr.ScrDrawBox(row, column, height, width, kStyleSingle, ' ');
  u.scr.ScrPutString(title, row + 1, column + 2);
  int n = static_cast<int>(values.size());
  int at = std::clamp(start, 0, n - 1);
  auto draw = [&] {
    for (int i = 0; i < n; ++i) {
      std::string v = values[static_cast<size_t>(i)];
      // Padding each value to the full inner width makes the bar equally long on every row and
      // overwrites the old colour.
      v.resize(static_cast<size_t>(width - 4), ' ');
      u.scr.ScrSetColor(i == at ? u.colours.bar : u.colours.box);
      u.scr.ScrPutString(v, row + 2 + i, column + 2);
    }
  };
  // Every return from the loop must lower this again, or the depth would stay raised after the box
  // is gone.
  u.dialog_depth++;
  for (;;) {
    draw();
    int k = ui::ReadKey(u);
    if (u.break_pending || k == key::kEsc) {
      u.dialog_depth--;
      return -1;
    }
    if (k == key::kEnter || k == key::kF10) {
      u.dialog_depth--;
      return at;
    }
    // Both directions wrap. Adding n before subtracting avoids a negative remainder: with 3
    // values, up from 0 gives (0 + 3 - 1) % 3 = 2.
    if (k == ' ' || k == key::kDown || k == key::kRight || k == key::kTab) at = (at + 1) % n;
    else if (k == key::kUp || k == key::kLeft || k == key::kShiftTab) at = (at + n - 1) % n;
    else if (k == key::kClick && u.mouse_row >= row + 2 && u.mouse_row < row + 2 + n &&
             u.mouse_col > column && u.mouse_col < column + width - 1) {
      // A click on another value only moves the bar; a click on the value already highlighted
      // accepts it. Values start two rows below the box top, and the column test leaves out the
      // borders.
      bool again = at == u.mouse_row - row - 2;
      at = u.mouse_row - row - 2;
      if (again) {
        u.dialog_depth--;
        return at;
      }
    } else {
      u.Beep();
    }
  }
}

// Returns 1 when the edit ends with Esc and 0 for any other ending key.
int AskLine(Session& s, const std::string& message, std::string& text, int shown, int maximum) {
  ui::Ui& u = s.ui;
  int w = std::min(static_cast<int>(message.size()) + shown + 4, u.columns);
  // The field gives way when the box meets the screen width: on 80 columns, a message of 20 and a
  // field of 70 give w = 80 and a field of 56.
  shown = std::max(1, w - 4 - static_cast<int>(message.size()));
  int left = (u.columns - w) / 2, top = 4;
  SavedArea area(u, top, left, 3, w);
  u.scr.ScrSetColor(u.colours.box);
  u.scr.ScrDrawBox(top, left, 3, w, kStyleSingle, ' ');
  u.scr.ScrPutString(message, top + 1, left + 2);
  u.dialog_depth++;
  int cursor = 0;
  int k = ui::EditLine(u, text, shown, maximum + 1, top + 1, left + 2 + static_cast<int>(message.size()), 0,
                       ui::kKindAny, cursor, u.colours.field);
  u.dialog_depth--;
  return k == key::kEsc ? 1 : 0;
}

// Returns the index into the names, or -1 if cancelled. The third name is offered only with a data
// modem, so the index 2 cannot come back without one.
int ChooseRemoteHardware(Session& s) {
  std::vector<std::string> names = {std::string(kHardwareNames[0]), std::string(kHardwareNames[1])};
  if (s.data_modem) names.emplace_back(kHardwareNames[2]);
  int start = s.state.header[1] == 2 ? 1 : 0;
  int saved = s.ui.help_topic;
  s.ui.help_topic = 5;  // the destinations' help tells the kinds apart
  int r = ChooseBox(s, "Remote hardware: ", names, start, 8, (s.ui.columns - 24) / 2);
  // Restored before returning, on a cancel too, so the caller's help topic comes back.
  s.ui.help_topic = saved;
  return r;
}

// Returns the directory of the current pattern joined with the chosen name, or "" if the first
// listing fails or the user cancels. Choosing a directory relists in place instead of ending the
// loop.
std::string PickFileModal(Session& s, const std::string& pattern, int mode, int row, int column,
                          int rows, int width) {
  ui::Ui& u = s.ui;
  PickView v;
  v.list.kind = kPickFiles;
  v.choose_only = true;
  int r = BuildFileList(s.dos, pattern, mode, {}, 0, v.list.entries);
  if (r) {
    ShowError(s, static_cast<int16_t>(r), pattern);
    return "";
  }
  // Leaves room for the borders: with 25 screen rows and row 8, at most 13 list rows fit.
  rows = std::clamp(rows, 1, std::max(1, u.rows - 4 - row));
  column = std::clamp(column, 0, std::max(0, u.columns - width - 2));
  SavedArea area(u, row, column, rows + 2, width + 2);
  u.scr.ScrSetColor(u.colours.box);
  u.scr.ScrDrawBox(row, column, rows + 2, width + 2, kStyleSingle, ' ');
  v.top = row + 1;
  // This is the row of the lower border, one past the last list row.
  v.bottom = row + 1 + rows;
  v.left = column + 1;
  v.width = width;
  v.row_text = [&v](int i) {
    const ListEntry& e = v.list.entries[static_cast<size_t>(i)];
    std::string name = GetText(e, file_entry::kName, file_entry::kNameWidth);
    return " " + name + ((e[file_entry::kAttribute] & file_entry::kDirectory) ? "\\" : "");
  };
  std::string current = pattern;
  // Captures locals by reference, which holds because the view never leaves this function. It
  // changes the pattern that the final path is built from.
  v.enter = [&](int i) {
    const ListEntry& e = v.list.entries[static_cast<size_t>(i)];
    if (!(e[file_entry::kAttribute] & file_entry::kDirectory)) return kEnterChosen;
    std::string name = GetText(e, file_entry::kName, file_entry::kNameWidth);
    int error = 0;
    std::string next = ChangedPattern(s.dos, current, name + "\\" + std::string(FileNamePart(current)), error);
    // The pattern advances only once the new listing has succeeded. Otherwise the old directory is
    // listed again, since the entries must match the pattern whose directory is put before the
    // chosen name.
    if (error == 0 && BuildFileList(s.dos, next, mode, {}, 0, v.list.entries) == 0) current = next;
    else BuildFileList(s.dos, current, mode, {}, 0, v.list.entries);
    // The old cursor could lie beyond the end of the new list.
    v.list.cursor = 0;
    PickListDraw(u, v);
    return kEnterHandled;
  };
  PickContext c = MakePickContext(s);
  PickListDraw(u, v);
  for (;;) {
    PickListHighlight(u, v, true);
    int k = ui::ReadKey(u);
    if (u.break_pending || k == key::kEsc) return "";
    int chosen = PickListKey(u, v, c, k);
    if (chosen >= 0) {
      const ListEntry& e = v.list.entries[static_cast<size_t>(chosen)];
      std::string name = GetText(e, file_entry::kName, file_entry::kNameWidth);
      // The entry "none" is returned bare, without a directory, so callers can tell it from a
      // path.
      return name == "none" ? name : PatternDirectory(current) + name;
    }
  }
}

// Compares the whole label exactly and gives the first match, or -1.
int MenuItemIndex(const ui::MenuRecord& r, const std::string& label) {
  for (int i = 0; i < r.count(); ++i)
    if (r.items[static_cast<size_t>(i)].label == label) return i;
  return -1;
}

// A label that is not in the menu is silently passed over, so a changed label leaves its item
// without this handler. The menu number m is not checked and must be a valid index into the table.
void SetItemHandler(Session& s, int m, const std::string& label, std::function<int()> handler) {
  ui::MenuRecord& r = s.menus.table[static_cast<size_t>(m)];
  int i = MenuItemIndex(r, label);
  if (i >= 0) r.items[static_cast<size_t>(i)].handler = std::move(handler);
}

void SetItemHidden(Session& s, int m, const std::string& label, bool hidden) {
  int i = MenuItemIndex(s.menus.table[static_cast<size_t>(m)], label);
  if (i >= 0) ui::MenuSetItemHidden(s.menus, m, i, hidden);
}

}  // namespace fax
