// A pick list on the screen: the entry pane (one entry a row, scrolled to keep the cursor
// shown) and, beside it, the pane of the selections in picking order, with the keys of the
// entry pane and the selected pane's scrolling keys. Which rows and columns the panes take
// and how an entry reads are the owning screen's; the toggle rules are fax/pick_list.h's.
// Calls fax/ui (screen, keys) and fax/pick_list.h.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "fax/pick_list.h"
#include "fax/ui/menu.h"

namespace fax {

constexpr int kEnterToggle = 0, kEnterHandled = 1, kEnterChosen = 2;

struct PickView {
  PickList list;
  int top = 5, bottom = 20;            // entry rows [top, bottom)
  int left = 0, width = 40;            // entry pane
  int selected_left = 0, selected_width = 0;  // 0: no selected pane
  std::function<std::string(int index)> row_text;
  std::function<std::string(std::span<const uint8_t> selected)> selected_text;
  // Enter on an entry: the owner acts on it and answers kEnterHandled (a directory entered)
  // or kEnterChosen (the entry is the choice), or kEnterToggle to let the toggle run.
  std::function<int(int index)> enter;
  bool choose_only = false;  // the owner wants a choice, not selections
  bool highlight_shown = false;
  ui::MenuList menu_list;  // what the menu framework drives
};

void PickListDraw(ui::Ui& ui, PickView& v);
void PickListHighlight(ui::Ui& ui, PickView& v, bool on);
// -1 to go on, or the index of the entry chosen (choose_only, or an owner's Enter).
int PickListKey(ui::Ui& ui, PickView& v, PickContext& c, int key);
// Wires the view into a menu record (the framework's list object and its first row).
void AttachPickView(ui::Ui& ui, PickView& v, PickContext& c, ui::MenuRecord& menu);
// Phonebook entries in narrow rows on the left (the hardware abbreviations of `names`), the
// selections on the right, from row `top` to the key-help line.
void SetPhonebookPickLayout(ui::Ui& ui, PickView& v, int top, std::span<const std::string_view> names);
// The selections as the list marks them again after a rebuild.
void PickListClampCursor(PickView& v);

}  // namespace fax
