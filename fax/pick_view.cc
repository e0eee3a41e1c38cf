/*
 * Draws the entry pane and the pane of selections, and turns keys and mouse clicks into cursor
 * moves, scrolling or picks. PickListKey is the centre: it moves the cursor, lets Scroll bring it
 * into view and redraws a single row where it can, or the whole view when the first row changed.
 * Picks go to PickToggle, followed by a full redraw, since one toggle can alter several rows and
 * both panes. AttachPickView connects this to a menu record.
 */
#include "fax/pick_view.h"

#include <algorithm>

#include "fax/ui/input.h"

namespace fax {

namespace pb = records::pb;
namespace key = ui::key;

namespace {

// Never below 1, so the scrolling sums still work for a pane with no height.
int Rows(const PickView& v) { return std::max(1, v.bottom - v.top); }
int Count(const PickView& v) { return static_cast<int>(v.list.entries.size()); }

void DrawRow(ui::Ui& ui, PickView& v, int index, bool highlighted) {
  int row = v.top + index - v.list.first_visible;
  // A row scrolled out of the pane is skipped, so callers may pass an index that isn't on the
  // screen.
  if (row < v.top || row >= v.bottom) return;
  const ListEntry& e = v.list.entries[static_cast<size_t>(index)];
  bool picked = e[pb::kListOrder] != pb::kNotSelected;
  std::string text = v.row_text ? v.row_text(index) : std::string();
  text.resize(static_cast<size_t>(v.width), ' ');
  // A picked entry carries a mark in its first cell.
  if (picked && !v.choose_only) text[0] = static_cast<char>(0xFB);
  ui.scr.ScrSetColor(highlighted ? ui.colours.bar : picked ? ui.colours.message : ui.colours.list);
  ui.scr.ScrPutStringN(text, row, v.left, v.width);
}

void DrawSelected(ui::Ui& ui, PickView& v) {
  if (v.selected_width <= 0 || !v.list.selected_count) return;
  PickList& l = v.list;
  // Passes the pane height to PickToggle and PickRemoveSelection, which scroll the selections by
  // selected_rows.
  l.selected_rows = Rows(v);
  int count = *l.selected_count;
  ui.scr.ScrSetColor(ui.colours.list);
  for (int r = 0; r < Rows(v); ++r) {
    int i = l.first_selected + r;
    std::string text;
    if (i < count) {
      auto s = Selected(l.selected, i);
      text = v.selected_text ? v.selected_text(s) : std::string();
      text = std::to_string(i + 1) + ". " + text;
    }
    // Rows past the last selection are written as blanks, which wipes the text of a selection that
    // has been removed.
    text.resize(static_cast<size_t>(v.selected_width), ' ');
    ui.scr.ScrPutStringN(text, v.top + r, v.selected_left, v.selected_width);
  }
}

// Moves the window only as far as needed: with 15 rows from entry 0, cursor 15 makes first_visible
// 1. The final clamp matters when the list has become shorter.
void Scroll(PickView& v) {
  PickList& l = v.list;
  int rows = Rows(v);
  if (l.cursor < l.first_visible) l.first_visible = l.cursor;
  if (l.cursor >= l.first_visible + rows) l.first_visible = l.cursor - rows + 1;
  l.first_visible = std::clamp(l.first_visible, 0, std::max(0, Count(v) - rows));
}

}  // namespace

// To be used after the entries change: cursor 9 in a list cut to 4 entries becomes 3, and an empty
// list gives 0.
void PickListClampCursor(PickView& v) {
  v.list.cursor = std::clamp(v.list.cursor, 0, std::max(0, Count(v) - 1));
  Scroll(v);
}

void PickListDraw(ui::Ui& ui, PickView& v) {
  PickListClampCursor(v);
  v.list.rows = Rows(v);
  ui.scr.ScrSetColor(ui.colours.list);
  for (int r = 0; r < Rows(v); ++r) {
    int i = v.list.first_visible + r;
    if (i < Count(v)) DrawRow(ui, v, i, v.highlight_shown && i == v.list.cursor);
    else ui.scr.ScrFillChars(' ', v.width, v.top + r, v.left);
  }
  DrawSelected(ui, v);
}

void PickListHighlight(ui::Ui& ui, PickView& v, bool on) {
  // Stored even for an empty list, so a later PickListDraw shows the bar once there are entries.
  v.highlight_shown = on;
  if (Count(v) == 0) return;
  PickListClampCursor(v);
  DrawRow(ui, v, v.list.cursor, on);
}

int PickListKey(ui::Ui& ui, PickView& v, PickContext& c, int k) {
  PickList& l = v.list;
  int n = Count(v), rows = Rows(v);
  auto move_to = [&](int to) {
    // An empty list would give the clamp below an upper bound of -1, under its lower bound.
    if (n == 0) return;
    int old_first = l.first_visible;
    // The old row is redrawn without its bar before Scroll runs, while first_visible still puts it
    // at its place on the screen.
    DrawRow(ui, v, l.cursor, false);
    l.cursor = std::clamp(to, 0, n - 1);
    Scroll(v);
    if (l.first_visible != old_first) PickListDraw(ui, v);
    else DrawRow(ui, v, l.cursor, v.highlight_shown);
  };
  auto scroll_selected = [&](int to) {
    if (!l.selected_count) return;
    l.first_selected = std::clamp(to, 0, std::max(0, *l.selected_count - rows));
    DrawSelected(ui, v);
  };
  if (k == key::kClick) {
    int row = ui.mouse_row, col = ui.mouse_col;
    if (row < v.top || row >= v.bottom || col < v.left || col >= v.left + v.width) return -1;
    int at = l.first_visible + row - v.top;
    if (at >= n) return -1;
    // The first click on a row only moves the bar there; a click on the row that already has it
    // acts as Enter.
    if (at != l.cursor) {
      move_to(at);
      return -1;
    }
    k = key::kEnter;
  }
  switch (k) {
    case key::kEnter: case key::kF10: {
      if (n == 0) {
        ui.Beep();
        return -1;
      }
      // The owner's handler goes first. After kEnterHandled nothing is redrawn here, so an owner
      // that changed the list has to draw it.
      int acted = v.enter ? v.enter(l.cursor) : kEnterToggle;
      if (acted == kEnterHandled) return -1;
      if (acted == kEnterChosen || v.choose_only) return l.cursor;
      PickToggle(l, c);
      PickListDraw(ui, v);
      return -1;
    }
    case ' ': case key::kDown: case key::kRight: move_to(l.cursor + 1); return -1;
    case key::kUp: case key::kLeft: move_to(l.cursor - 1); return -1;
    case key::kHome: move_to(0); return -1;
    case key::kEnd: move_to(n - 1); return -1;
    case key::kPgDn: move_to(l.cursor + rows); return -1;
    case key::kPgUp: move_to(l.cursor - rows); return -1;
    case key::kCtrlBackspace:
      if (l.selected_count && !v.choose_only) {
        PickUnselectLast(l, c);
        PickListDraw(ui, v);
      }
      return -1;
    case key::kCtrlHome: scroll_selected(0); return -1;
    // Passing the whole count relies on the clamp: 12 selections in 5 rows end with first_selected
    // 7.
    case key::kCtrlEnd: scroll_selected(l.selected_count ? *l.selected_count : 0); return -1;
    case key::kCtrlPgUp: scroll_selected(l.first_selected - rows); return -1;
    case key::kCtrlPgDn: scroll_selected(l.first_selected + rows); return -1;
    case key::kCtrlLeft: scroll_selected(l.first_selected - 1); return -1;
    case key::kCtrlRight: scroll_selected(l.first_selected + 1); return -1;
    default:
      ui.Beep();
      return -1;
  }
}

void SetPhonebookPickLayout(ui::Ui& ui, PickView& v, int top, std::span<const std::string_view> names) {
  constexpr int kWidth = 40;
  v.top = top;
  v.bottom = ui.rows - 2;
  v.left = 0;
  v.width = kWidth;
  v.selected_left = kWidth + 2;
  v.selected_width = ui.columns - kWidth - 3;
  // The function keeps a reference to v and only a view of names, so v must stay at its address
  // and the names must outlive it. Entries are looked up at each call, so a rebuilt list needs no
  // new layout.
  v.row_text = [&v, names](int i) {
    return records::FormatPhonebookRow(v.list.entries[static_cast<size_t>(i)], "", false, kWidth, names);
  };
}

// Call it after the layout is set, because first_row is copied from v.top. The lambdas and
// menu.list refer to v, ui and c, which must all outlive the menu record. An entry index from
// PickListKey, 0 included, becomes true and -1 becomes false.
void AttachPickView(ui::Ui& ui, PickView& v, PickContext& c, ui::MenuRecord& menu) {
  v.menu_list.first_row = v.top;
  v.menu_list.show_highlight = [&ui, &v](bool on) { PickListHighlight(ui, v, on); };
  v.menu_list.key = [&ui, &v, &c](int k) { return PickListKey(ui, v, c, k) >= 0; };
  menu.list = &v.menu_list;
}

}  // namespace fax
