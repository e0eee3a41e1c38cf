/*
 * Edits one line of text on the screen, a key at a time. EditLine copies the caller's text into an
 * EditState, feeds keys from ReadKey to EditKey until one gives a nonzero result, then writes text
 * and cursor back. Insert mode and the carry live in Ui and so outlast a single edit. EditKey puts
 * what it cuts off a line into ui.carry and sets ui.carry_pending; while that flag stands it
 * refuses to cut again, and nothing here clears it, so the caller must take the carry and reset
 * the flag.
 */
#include "fax/ui/line_editor.h"

#include <algorithm>

#include "fax/ui/input.h"

namespace fax::ui {

namespace {

void Draw(Ui& ui, const EditState& e) {
  std::string shown = e.scroll < static_cast<int>(e.text.size()) ? e.text.substr(e.scroll) : "";
  shown.resize(e.width, ' ');
  ui.scr.ScrSetColor(e.attribute);
  ui.scr.ScrPutStringN(shown, e.row, e.column, e.width);
  ui.scr.VidSetCursorPos(e.row, e.column + e.cursor - e.scroll);
}

void Shape(Ui& ui) {
  if (ui.editor_insert) ui.scr.VidCursorInsert();
  else ui.scr.VidCursorNormal();
}

// Filters k by kind and may change it: kinds 2 and 5 write the upper-cased letter back, so 'y' is
// stored as 'Y'.
bool Accepts(Ui& ui, int kind, int& k) {
  if (k < 0x20 || k > 0xFF || k == 0x7F) return false;
  switch (kind) {
    case kKindUpper:
      k = ui.dos.UpperChar(static_cast<uint8_t>(k));
      return true;
    case kKindDigits:
      return k >= '0' && k <= '9';
    case kKindYesNo:
      k = ui.dos.UpperChar(static_cast<uint8_t>(k));
      return k == 'Y' || k == 'N';
    default:
      return true;
  }
}

bool TabsLeave(const Ui& ui, const EditState& e) { return e.mode == 1 && !ui.in_cover_text; }

}  // namespace

int EditKey(Ui& ui, EditState& e, bool first_key, int k) {
  std::string& t = e.text;
  int len = static_cast<int>(t.size());
  switch (k) {
    case key::kCtrlHome: case key::kCtrlEnd: case key::kPgDn: case key::kDown:
    case key::kPgUp: case key::kUp: case key::kF10:
      if (e.mode == 0) {
        ui.Beep();
        return 0;
      }
      return k;
    case key::kDel:
      if (e.cursor >= len) {
        if (e.mode == 2) return kEditJoin;
      } else {
        t.erase(e.cursor, 1);
      }
      break;
    case key::kIns:
      ui.editor_insert = !ui.editor_insert;
      Shape(ui);
      break;
    case key::kEnd: {
      size_t last = t.find_last_not_of(' ');
      int pos = last == std::string::npos ? 0 : static_cast<int>(last) + 1;
      // One past the last non-blank, held to maximum - 1: with maximum 4, "abcd" puts the cursor
      // on 3, not 4.
      e.cursor = std::min(pos, std::max(e.maximum - 1, 0));
      break;
    }
    case key::kHome:
      e.cursor = 0;
      e.scroll = 0;
      break;
    case key::kRight:
      if (e.cursor < e.maximum - 1) {
        ++e.cursor;
        // Stepping past the end adds a blank so that the text reaches the cursor; the trim after
        // the switch stops there and keeps it.
        if (e.cursor > len) t.push_back(' ');
      }
      break;
    case key::kLeft:
      if (e.cursor > 0) --e.cursor;
      break;
    case key::kBackspace:
      if (e.cursor > 0) {
        if (e.cursor <= len) t.erase(e.cursor - 1, 1);
        --e.cursor;
      }
      break;
    case key::kTab:
    case key::kShiftTab: {
      if (TabsLeave(ui, e)) return k;
      if (e.mode == 0) {
        ui.Beep();
        return 0;
      }
      if (k == key::kShiftTab) {
        e.cursor = e.cursor == 0 ? 0 : (e.cursor - 1) / 8 * 8;
        break;
      }
      // Stops are 8 columns apart: from column 2 the target is 8. Insert mode pushes in blanks as
      // far as there is room, overwrite mode moves across the text and pads it if it is shorter.
      int to = std::min((e.cursor / 8 + 1) * 8, e.maximum - 1);
      if (ui.editor_insert) {
        int room = e.maximum - len;
        int n = std::min(to - e.cursor, room);
        if (n > 0) t.insert(std::min(e.cursor, len), std::string(n, ' '));
        e.cursor += std::max(n, 0);
      } else {
        if (static_cast<int>(t.size()) < to) t.resize(to, ' ');
        e.cursor = to;
      }
      break;
    }
    case key::kEnter:
      if (e.mode == 2 && ui.editor_insert) {
        if (ui.carry_pending) {
          ui.Beep();
          return 0;
        }
        // With the cursor on 5, "hello world" keeps "hello" and carries " world".
        ui.carry = e.cursor < len ? t.substr(e.cursor) : "";
        ui.carry_pending = true;
        t.resize(std::min(e.cursor, len));
        e.cursor = 0;
        return kEditNextLine;
      }
      return key::kEnter;
    case key::kEsc:
      // In modes 1 and 2 the changed text stays, and EditLine hands it back.
      if (e.mode == 0) {
        t = e.saved;
        e.cursor = 0;
        e.scroll = 0;
        Draw(ui, e);
      }
      return key::kEsc;
    default: {
      if (k < 0x20) return 0;
      int c = k;
      if (!Accepts(ui, e.kind, c)) {
        if (k > 0) ui.Beep();
        return 0;
      }
      // A character typed as the very first key replaces the old text; after a move first_key is
      // false and "hello" becomes "hxello".
      if (first_key && e.cursor == 0 && !ui.in_cover_text) {
        t.clear();
        len = 0;
      }
      char ch = static_cast<char>(c);
      if (!ui.editor_insert) {
        if (e.cursor < len) t[e.cursor] = ch;
        else {
          t.resize(e.cursor, ' ');
          t.push_back(ch);
        }
        e.cursor = std::min(e.cursor + 1, std::max(e.maximum - 1, 0));
        break;
      }
      if (len < e.maximum) {
        t.insert(std::min(e.cursor, len), 1, ch);
        // A text line's cursor may stand after its last character, where typing wraps.
        e.cursor = std::min(e.cursor + 1, e.mode == 2 ? e.maximum : e.maximum - 1);
        break;
      }
      if (e.mode != 2 || ui.carry_pending) {
        ui.Beep();
        return 0;
      }
      // A full line of a text: insert, then carry the last word (or the overflow) down.
      t.insert(std::min(e.cursor, len), 1, ch);
      ++e.cursor;
      size_t blank = t.find_last_of(' ');
      // With maximum 9, "aaaa bbbb" plus "c" at the end has its last blank at 4, so cut is 5 and
      // "bbbbc" goes down. Without a usable blank just the one character over the maximum is
      // carried.
      size_t cut = blank == std::string::npos || blank == 0 ? static_cast<size_t>(e.maximum) : blank + 1;
      ui.carry = t.substr(cut);
      ui.carry_pending = true;
      t.resize(cut);
      while (!t.empty() && t.back() == ' ') t.pop_back();
      // The cursor stays if its place is still in the shortened line; otherwise it is counted from
      // the start of the carried text.
      if (e.cursor <= static_cast<int>(cut) && e.cursor <= static_cast<int>(t.size())) {
        return kEditWrapStay;
      }
      e.cursor -= static_cast<int>(cut);
      return kEditNextLine;
    }
  }
  // Blanks after the cursor at the end of the text go.
  while (static_cast<int>(t.size()) > e.cursor && !t.empty() && t.back() == ' ') t.pop_back();
  if (e.cursor < e.scroll) e.scroll = e.cursor;
  if (e.cursor >= e.scroll + e.width) e.scroll = e.cursor - e.width + 1;
  Draw(ui, e);
  return 0;
}

int EditLine(Ui& ui, std::string& text, int width, int buffer_size, int row, int column,
             int mode, int kind, int& cursor, uint8_t attribute) {
  EditState e;
  // One position of buffer_size is kept back, so a buffer of 11 holds 10 characters.
  e.maximum = std::max(buffer_size - 1, 1);
  if (static_cast<int>(text.size()) > e.maximum) text.resize(e.maximum);
  e.text = text;
  e.saved = text;
  e.row = row;
  e.column = column;
  e.width = std::max(width, 1);
  e.mode = mode;
  e.kind = kind;
  e.attribute = attribute;
  // Fields one column wide overwrite, wider ones insert; a text line keeps the mode left by the
  // line before unless editor_insert_flag forces insert.
  if (mode == 0 || mode == 1) ui.editor_insert = width >= 2;
  else if (ui.editor_insert_flag) ui.editor_insert = true;
  e.cursor = std::clamp(cursor, 0, e.width - 1);
  if (static_cast<int>(e.text.size()) < e.cursor) e.text.resize(e.cursor, ' ');
  std::string previous_help = ui.key_help.current;
  ui.DrawKeyHelp("");
  Draw(ui, e);
  Shape(ui);
  int result = 0;
  bool first = true;
  while (result == 0) {
    int k = ReadKey(ui);
    // Skipped before first is cleared, so a click or refresh does not use up the
    // replace-on-first-key rule.
    if (k == key::kClick || k == key::kRefresh) continue;
    result = EditKey(ui, e, first, k);
    first = false;
  }
  ui.scr.VidCursorHide();
  ui.DrawKeyHelp(previous_help);
  text = e.text;
  cursor = e.cursor;
  return result;
}

}  // namespace fax::ui
