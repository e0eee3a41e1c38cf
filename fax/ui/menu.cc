/*
 * Holds the menu tables and runs the menus: a bar of items on row 1, help on row 2, key hints on
 * the bottom row and, in some menus, a list below. MenuDispatch enters one menu and returns the
 * number of the next, which the caller passes in again until it gets MENU_QUIT. Inside it MenuLoop
 * reads keys, moves the highlight and runs the chosen item's handler, whose result decides between
 * staying, going on and going back. Menus left on the way forward are kept on menus.back.
 * MenuLayoutAll has to run before the first dispatch, since columns, widths and hot keys are
 * computed there and not stored in the rows.
 */
#include "fax/ui/menu.h"

#include <algorithm>

#include "fax/ui/boxes.h"
#include "fax/ui/input.h"

namespace fax::ui {

namespace {

// Such an item gets no handler in Item, and MenuLoop treats choosing it as a result equal to its
// own menu, so the menu just stays open.
constexpr int kStay = 1000;  // an item whose handler belongs to a later screen

struct ItemRow {
  const char* label;
  const char* help;
  int next = kStay;
  bool hidden = false;
};

// Picks the handler: a given next menu is returned as it is, a "Done" without one goes back along
// the stack, and other items get none until a screen sets it. A "Done" with next 0 therefore goes
// straight to the main menu.
MenuItem Item(const ItemRow& r) {
  MenuItem it;
  it.label = r.label;
  it.help = r.help;
  it.hidden = r.hidden ? 1 : 0;
  if (r.next != kStay) {
    int next = r.next;
    it.handler = [next] { return next; };
  } else if (std::string(r.label) == "Done") {
    it.handler = [] { return MENU_BACK; };
  }
  return it;
}

struct MenuRow {
  const char* title;
  int kind;
  bool list, nested;
  std::vector<ItemRow> items;
};

// A row's position is its menu number, used by the next fields here and by the numeric tests on m
// throughout the code. Inserting or moving a row means changing all of those; for example "Events
// status" leads to 1, the second row.
const std::vector<MenuRow>& FullRows() {
  static const std::vector<MenuRow> rows = {
      {"Main Menu", 0, false, false,
       {{"Send", "Send faxes or files", 5},
        {"Receive", "View, print, save or erase received faxes or files", 19},
        {"Cancel", "Cancel the current event, if any"},
        {"Events status", "Status of current, pending, or logged events", 1},
        {"Phonebook", "View or edit current phonebook", 20},
        {"Options", "Set auto answer, Run diagnostics, View s/w versions, List settings", 6},
        {"Quit", "Exit FAX and return to DOS", MENU_QUIT}}},
      {"Events Status Menu", 1, false, false,
       {{"Current event", "View the current event, if any", 2},
        {"Pending events", "View, reschedule, or cancel pending events", 25},
        {"Logged events", "View, clear, or print the log", 24},
        {"Done", "Return to Main menu", 0}}},
      {"Current Event Status", 1, false, false,
       {{"Cancel", "Cancel the current event"}, {"Done", "Return to Events Status menu"}}},
      {"Select Files to Send", 3, true, false,
       {{"Change directory", "Change the displayed directory"},
        {"Read", "View the highlighted file"},
        {"Done", "Finished selecting files to send"}}},
      {"Read a File", 6, false, false,
       {{"Print", "Print the file"},
        {"Print", "Print the cover"},
        {"Save", "Save received file"},
        {"Save", "Save cover as a file"},
        {"Done", "Return to previous menu"}}},
      {"Select Destinations", 3, true, false,
       {{"Details", "View or print details of the highlighted entry"},
        {"Switch phonebook", "Change the displayed phonebook"},
        {"Phone number", "Enter a phone number directly"},
        {"Current connection", "Use the current phone connection"},
        {"Use polling", "Set up to be polled from other locations"},
        {"Done", "Finished selecting the destinations"}}},
      {"Options Menu", 1, false, false,
       {{"View file", "View a file or saved fax", 8},
        {"Set auto answer", "Turn auto answer on or off"},
        {"Run diagnostics", "Run fax board diagnostics"},
        {"Display versions", "View DOS and Telverine version numbers"},
        {"List settings", "Show list of settings"},
        {"Done", "Return to Main menu", 0}}},
      {"List Field Settings", 1, false, false,
       {{"Save changes", "Save new values of highlighted settings"},
        {"Done", "Press ESC to return to Options menu"}}},
      {"View File Menu", 5, true, false,
       {{"Change directory", "Change the displayed directory"},
        {"Read", "View the highlighted file"},
        {"Print", "Print the highlighted file"},
        {"Done", "Press ESC to return to Options menu"}}},
      {"Select Send Options", 1, false, false,
       {{"When", "Specify time to send"},
        {"Include cover", "Choose whether to send a cover page"},
        {"Edit cover", "Edit cover page fields"},
        {"Resolution", "Choose resolution for fax destinations"},
        {"Text size", "Choose text size for ASCII files going to fax destinations"},
        {"View", "Read or edit your fax before forwarding it"},
        {"Send!", "Submit fax to send and return to Main menu"}}},
      {"View Individual Entry", 1, false, false,
       {{"Print", "Print phonebook entry"}, {"Done", "Finished viewing entry"}}},
      {"Edit Individual Entry", 8, false, false, {}},
      {"Edit Cover Page", 1, false, false,
       {{"Edit text", "Edit the text portion of the cover page"},
        {"Save text", "Save the text portion of the cover page to a disk file"},
        {"Insert file", "Use cover page text from a disk file"},
        {"From", "Change who the send is from"},
        {"Logo", "Select the logo file to use for fax destinations"},
        {"Done", "Done editing the cover page"}}},
      {"Select Send Options", 1, false, false,
       {{"When", "Specify time to send"},
        {"Include cover", "Choose whether to send a cover page"},
        {"Edit cover", "Edit cover page fields"},
        {"Send!", "Submit file(s) to send and return to Main menu"}}},
      {"Edit Cover Page", 1, false, false,
       {{"Edit text", "Edit the text portion of the cover page"},
        {"Save text", "Save the text portion of the cover page to a disk file"},
        {"Insert file", "Use cover page text from a disk file"},
        {"From", "Change who the send is from"},
        {"Done", "Done editing the cover page"}}},
      {"Insert Cover Page File", 4, true, false,
       {{"Change directory", "Change the displayed directory"},
        {"Done", "Done editing the cover page"}}},
      {"Select Poll Options", 1, false, false,
       {{"When", "Specify time to poll"}, {"Poll!", "Submit poll event and return to Main menu"}}},
      {"Select Polled Fax Options", 1, false, false,
       {{"Include cover", "Choose whether to send a cover page"},
        {"Edit cover", "Edit cover page fields"},
        {"Resolution", "Choose resolution for fax destinations"},
        {"Text size", "Choose text size for ASCII files going to fax destinations"},
        {"Submit!", "Begin waiting for poll and return to Main menu"}}},
      {"Select Polled File Options", 1, false, false,
       {{"Include cover", "Choose whether to send a cover page"},
        {"Edit cover", "Edit cover page fields"},
        {"Submit!", "Begin waiting for poll and return to Main menu"}}},
      {"Received Faxes and Files", 2, true, false,
       {{"Details", "View detailed status of the highlighted received event"},
        {"Erase", "Erase highlighted received event"},
        {"Print all", "Print all received faxes and files"},
        {"Remove all", "Remove all received faxes and files"},
        {"Current connection", "Receive from current connection"},
        {"Use polling", "Poll other locations"},
        {"Done", "Return to Main menu"}}},
      {"Phonebook Entry Menu", 2, true, false,
       {{"Details", "View or print details of the highlighted entry"},
        {"Edit", "Edit the highlighted entry"},
        {"Remove", "Remove the highlighted entry"},
        {"Phonebooks", "Switch, make, print, or erase phonebooks", 21},
        {"Make group", "Add a group to the phonebook", 23},
        {"Add individual", "Add an individual to the phonebook", 11},
        {"Done", "Return to Main menu"}}},
      {"Phonebooks Menu", 1, false, true,
       {{"Switch", "Switch to a different phonebook"},
        {"Make", "Create a new phonebook"},
        {"Print", "Print the current phonebook"},
        {"Erase", "Delete a phonebook"},
        {"Done", "Return to Phonebook Entry menu"}}},
      {"View Group Entry", 1, false, false,
       {{"Print", "Print phonebook entry"}, {"Done", "Finished viewing entry"}}},
      {"Edit Group Entry", 3, true, false,
       {{"Group name", "Change the group name"}, {"Done", "Finished editing group"}}},
      {"Log", 2, true, false,
       {{"Details", "View details of highlighted log entry"},
        {"Erase", "Erase highlighted log entry"},
        {"Remove all", "Remove entire log"},
        {"Print log", "Print the log"},
        {"History", "View History file"},
        {"Done", "Return to Events Status menu"}}},
      {"Pending Events", 2, true, false,
       {{"Details", "View details of highlighted event"},
        {"Cancel", "Cancel highlighted event"},
        {"Reschedule", "Change the time of highlighted event"},
        {"Done", "Return to Events Status menu"}}},
      {"View Event", 1, false, false,
       {{"View Group", "List individual member events"},
        {"Cover", "View cover page text"},
        {"Detailed status", "Displays the detailed status for this event"},
        {"Done", "Press ESC to return to previous menu"}}},
      {"View Group Event", 6, false, false, {{"Done", "Press ESC to return to previous menu"}}},
      {"View Log Entry", 1, false, false,
       {{"Cover", "View cover page text"},
        {"Retry", "Retry this event"},
        {"Detailed status", "Displays the detailed status for this event"},
        {"Done", "Press ESC to return to Log menu"}}},
      {"View Log Entry", 1, false, false,
       {{"Retry", "Retry this event"},
        {"Detailed status", "Displays the detailed status for this event"},
        {"Done", "Press ESC to return to Log menu"}}},
      {"View Receive Event", 1, false, false,
       {{"Cover", "View cover page text", kStay, true},
        {"Read", "View received message"},
        {"Print", "Print this received message"},
        {"Print all", "Print these received files", kStay, true},
        {"Save", "Save this received message"},
        {"Save all", "Save these received files", kStay, true},
        {"Erase", "Erase received message"},
        {"Erase all", "Erase these received files", kStay, true},
        {"Detailed status", "Displays the detailed status for this event"},
        {"Fax forward", "Forward this received fax"},
        {"Done", "Return to Received Faxes and Files menu"}}},
      {"History", 6, false, false,
       {{"Print", "Print the History"},
        {"Clear", "Clear all entries in History"},
        {"Move", "Move History to another file and clear"},
        {"Done", "Finished viewing the History"}}},
  };
  return rows;
}

// Reads kMenus rows without checking the size, so the row list must have at least that many.
MenuTable Build(const std::vector<MenuRow>& rows) {
  MenuTable t;
  for (int m = 0; m < kMenus; ++m) {
    const MenuRow& r = rows[m];
    t[m].title = r.title;
    t[m].key_help_kind = r.kind;
    t[m].list_flag = r.list;
    t[m].nested_flag = r.nested;
    for (const ItemRow& i : r.items) t[m].items.push_back(Item(i));
  }
  return t;
}

// Finds the first item with exactly this label, hidden or not, or gives -1. In menu 4, which has
// two "Print" items, it would find index 0.
int FindItem(const MenuRecord& r, const std::string& label) {
  for (int i = 0; i < r.count(); ++i)
    if (r.items[i].label == label) return i;
  return -1;
}

const std::string kEnter = "\x11\xC4\xC4\xD9";

}  // namespace

MenuTable FullMenuTable() { return Build(FullRows()); }

// Starts from the full table and changes it by label, because each drop shifts the items behind
// it: without "Run diagnostics", "Display versions" in menu 6 moves from index 3 to 2. Menu
// numbers stay the same. The labels named must exist in their menus, as FindItem's result is used
// unchecked.
MenuTable FaxOnlyMenuTable() {
  MenuTable t = Build(FullRows());
  auto help = [&](int m, const char* label, const char* text) {
    t[m].items[FindItem(t[m], label)].help = text;
  };
  auto drop = [&](int m, const char* label) {
    t[m].items.erase(t[m].items.begin() + FindItem(t[m], label));
  };
  help(0, "Send", "Send faxes");
  help(0, "Receive", "View, print, save or erase received faxes");
  help(0, "Options", "Set auto answer, View s/w versions, List settings");
  drop(5, "Use polling");
  drop(6, "Run diagnostics");
  help(6, "View file", "View a saved fax");
  t[19].title = "Received Faxes";
  drop(19, "Use polling");
  help(19, "Print all", "Print all received faxes");
  help(19, "Remove all", "Remove all received faxes");
  return t;
}

// Both the texts and the empty fallback are static, so the returned reference stays valid. A kind
// outside 0 to 11 gives the empty text.
const std::string& KeyHelpText(int kind) {
  static const std::string kTexts[12] = {
      "select = arrow keys          execute = " + kEnter + " (or first Letter)",
      "select = arrow keys   execute = " + kEnter + "(or first Letter)",
      "select = arrow keys  execute = first Letter  use menu = /",
      "select/unselect = \x11\xC4\xD9(or Ctrl-backspace)   use menu = /",
      "choose = arrow keys, " + kEnter + "        use menu = /",
      "move highlight = arrow keys      use menu = /",
      " scroll=\x18\x19/PgUp/PgDn/Home/End  execute=" + kEnter + "(or 1st letter)",
      "toggle = Space bar        select =  " + kEnter,
      "",
      "display choices =  " + kEnter,
      "",
      "switch field = Tab, Shft-Tab    accept = " + kEnter + " or F10",
  };
  static const std::string kNone;
  return kind >= 0 && kind < 12 ? kTexts[kind] : kNone;
}

// The stack grows downwards: pointer is the index of the newest entry and kBackStackSize means
// empty. With 20 places the first push lands in entry 19 and the 20th in entry 0; a 21st replaces
// the 20th, so the oldest entries survive an overflow.
void BackStack::Push(int m) {
  if (pointer == 0) {
    entries[0] = static_cast<int16_t>(m);  // full: the newest overwrites entry 0
    return;
  }
  entries[--pointer] = static_cast<int16_t>(m);
}

// An empty stack yields 0, the main menu, so going back too often ends there.
int BackStack::Pop() {
  if (pointer >= kBackStackSize) return 0;
  return entries[pointer++];
}

// The callback captures this, so the Menus object must stay at its address and outlive any drawing
// through ui.key_help.
Menus::Menus(Ui& u) : ui(u), table(FullMenuTable()) {
  ui.key_help.draw = [this](const std::string& text) { DrawKeyHelpLine(*this, text); };
}

// Replaces the whole table, and with it handlers, hooks, lists and hidden flags set so far. Call
// it before those are attached, and lay the menus out again afterwards.
void Menus::Select(bool fax_only) { table = fax_only ? FaxOnlyMenuTable() : FullMenuTable(); }

// Paints the two bottom rows. The right-hand hint depends on menus.current, not on the text, so
// current must be set before the call, as MenuDispatch does.
void DrawKeyHelpLine(Menus& menus, const std::string& text) {
  Ui& ui = menus.ui;
  ScreenLib& s = ui.scr;
  int last = ui.rows - 1;
  s.ScrSetColor(ui.colours.rule);
  s.ScrFillChars(0xDC, ui.columns, last - 1, 0);
  s.ScrSetColor(ui.colours.list);
  s.ScrFillChars(' ', ui.columns, last, 0);
  const std::string left = " Help=F1 ";
  std::string right;
  int m = menus.current;
  if (m == 0) right = "";
  else if (m == 3 || m == 5 || m == 11 || m == 12 || m == 14 || m == 23) right = " Accept=F10 ";
  else if (m == 9 || m == 13 || (m >= 16 && m <= 18)) right = " Go back=ESC ";
  else right = " Done=F10 ";
  s.ScrSetColor(ui.colours.key_name);
  s.ScrPutString(left, last, 0);
  if (!right.empty()) s.ScrPutString(right, last, ui.columns - static_cast<int>(right.size()));
  // Centres the text between the two hints. At 80 columns with " Help=F1 " (9), " Done=F10 " (10)
  // and a text of 40, room is 19 and the text starts at 9 + 9 = 18. If it does not fit, room
  // counts as 0 and it starts right after the left hint.
  int room = ui.columns - static_cast<int>(left.size() + right.size()) - 2 -
             static_cast<int>(text.size());
  int col = static_cast<int>(left.size()) + std::max(room, 0) / 2;
  s.ScrSetColor(ui.colours.list);
  s.ScrPutString(text, last, col);
  PaintKeyStretches(ui, text, last, col, ui.colours.normal);
  // Remembered so that an editor which blanks the line can put the same text back.
  ui.key_help.current = text;
}

// Draws title and bar. With redraw set, the rows from 2 down and the hint line are left as they
// are; otherwise they are cleared first, which is why the hint line is drawn last. The count
// returned includes hidden items.
int MenuDrawHeader(Menus& menus, int m, bool redraw) {
  Ui& ui = menus.ui;
  ScreenLib& s = ui.scr;
  MenuRecord& rec = menus.table[m];
  s.ScrSetColor(ui.colours.title);
  s.ScrFillChars(0xDF, ui.columns, 0, 0);
  std::string title = " " + rec.title + " ";
  // " Main Menu " is 11 wide, so at 80 columns it runs from 34 to 44.
  int first = (ui.columns - static_cast<int>(title.size())) / 2;
  s.ScrPutString(title, 0, first);
  menus.title_first = first;
  menus.title_last = first + static_cast<int>(title.size()) - 1;
  bool first_draw = !redraw;
  s.ScrSetColor(ui.colours.normal);
  if (first_draw) {
    for (int r = 1; r < ui.rows; ++r) s.ScrFillChars(' ', ui.columns, r, 0);
    if (rec.count() > 0) s.ScrFillChars(ui.dos.Frame(frame::kHorizontal), ui.columns, 2, 0);
  }
  s.ScrFillChars(' ', ui.columns, 1, 0);
  for (const MenuItem& it : rec.items) {
    if (it.hidden) continue;
    s.ScrPutString(it.label, 1, it.column);
    s.ScrPaintAttribute(1, 1, it.column, ui.colours.message);
  }
  if (first_draw) DrawKeyHelpLine(menus, KeyHelpText(rec.key_help_kind));
  return rec.count();
}

// Changes colours alone; the label must already be on the screen from MenuDrawHeader.
void MenuDrawItem(Menus& menus, const MenuItem& item, bool selected) {
  if (item.hidden) return;
  Ui& ui = menus.ui;
  int col = item.column > 0 ? item.column - 1 : 0;
  // The bar covers one cell on either side of the label: "Send" at column 2 is painted from 1 to
  // 6. The first letter comes second because this wider stretch would cover its own colour.
  ui.scr.ScrPaintAttribute(item.width + 2, 1, col, selected ? ui.colours.bar : ui.colours.normal);
  ui.scr.ScrPaintAttribute(1, 1, item.column, selected ? ui.colours.bar_hot : ui.colours.message);
}

// Sets column, width and hot key of the visible items from their labels, so it must run again
// after a label or hidden flag changes. In the main menu "Send" gets column 2, "Receive" 2 + 4 + 3
// = 9, and "Options" ends up at 56.
void MenuLayoutItems(Menus& menus, int m) {
  MenuRecord& rec = menus.table[m];
  if (rec.count() <= 0) return;
  int c = 2;
  for (int i = 0; i < rec.count(); ++i) {
    MenuItem& it = rec.items[i];
    if (it.hidden) {
      // A hot key of 0 keeps the item out of key matches, and skipping the rest lets the next
      // label close the gap.
      it.hot_key = 0;
      continue;
    }
    // Menus 5 and 6 use a gap of two columns instead of three by taking one off per item: "Switch
    // phonebook" in menu 5 stands at 11, not 12.
    it.column = static_cast<uint8_t>((m == 5 || m == 6) ? c - i : c);
    it.hot_key = static_cast<uint8_t>(it.label.empty() ? 0 : it.label[0]);
    it.width = static_cast<uint8_t>(it.label.size());
    c += it.width + 3;
  }
  MenuItem& last = rec.items.back();
  // A visible last item starting with D or Q goes to the right edge: "Quit" at 80 columns gets 80
  // - 4 - 2 = 74. A hidden one has hot key 0 and is left alone.
  if (last.hot_key == 'D' || last.hot_key == 'Q')
    last.column = static_cast<uint8_t>(menus.ui.columns - last.width - 2);
}

void MenuLayoutAll(Menus& menus) {
  for (int m = 0; m < kMenus; ++m) {
    MenuRecord& rec = menus.table[m];
    if (rec.count() <= 0) continue;
    // These menus end in an item such as "Quit" or "Send!" that must be seen and chosen on
    // purpose. Elsewhere the last item is hidden but stays in the list, because F10 in MenuLoop
    // picks the last item by position. The same set of menus makes F10 beep there and must be kept
    // in step.
    bool keep = m == 0 || m == 9 || m == 13 || (m >= 16 && m <= 18);
    if (!keep) rec.items.back().hidden = 1;
    MenuLayoutItems(menus, m);
  }
}

// Lays out the whole menu again, since the columns of the items behind it change. Nothing is
// drawn, and an unknown menu or item is ignored.
void MenuSetItemHidden(Menus& menus, int m, int item, bool hidden) {
  if (m < 0 || m >= kMenus || item < 0 || item >= menus.table[m].count()) return;
  menus.table[m].items[item].hidden = hidden ? 1 : 0;
  MenuLayoutItems(menus, m);
}

// Unlike hiding, removal shifts the indexes of the items behind it and leaves their columns as
// they were until the menu is laid out again.
void MenuRemoveItem(Menus& menus, int m, int item) {
  if (m < 0 || m >= kMenus || item < 0 || item >= menus.table[m].count()) return;
  menus.table[m].items.erase(menus.table[m].items.begin() + item);
}

void MenuSetTitle(Menus& menus, int m, std::string title) {
  if (m >= 0 && m < kMenus) menus.table[m].title = std::move(title);
}

int MenuItemCount(const Menus& menus, int m) {
  return m >= 0 && m < kMenus ? menus.table[m].count() : 0;
}

// Gives the index of the visible item under the mouse, or -1. Just the label's own cells count:
// "Options" at 56 with width 7 answers to columns 56 to 62.
int MenuItemAtMouse(const Menus& menus, const MenuRecord& menu) {
  const Ui& ui = menus.ui;
  if (ui.mouse_row != 1) return -1;
  for (int i = 0; i < menu.count(); ++i) {
    const MenuItem& it = menu.items[i];
    if (!it.hidden && ui.mouse_col >= it.column && ui.mouse_col < it.column + it.width) return i;
  }
  return -1;
}

void MenuLeaveCurrent(Menus& menus) {
  if (menus.current >= 0 && menus.current < kMenus && menus.table[menus.current].on_leave)
    menus.table[menus.current].on_leave();
}

namespace {

// Walks round the bar in either direction past hidden items. The second modulo brings negative
// values back into range: from 0 with step -1 and 7 items, -1 becomes 6. If all are hidden it
// returns from.
int NextVisible(const MenuRecord& rec, int from, int step) {
  int n = rec.count();
  for (int k = 1; k <= n; ++k) {
    int i = ((from + step * k) % n + n) % n;
    if (!rec.items[i].hidden) return i;
  }
  return from;
}

}  // namespace

// Runs one menu until it has a result other than its own number: another menu or one of the
// special codes. In a menu with a list, list_mode tells whether keys go to the list or to the bar;
// without a list it stays false. The references to the table entry live across handler calls, so
// flags changed by a handler show on the next pass.
int MenuLoop(Menus& menus, int m) {
  Ui& ui = menus.ui;
  MenuRecord& rec = menus.table[m];
  MenuList* list = rec.list_flag ? rec.list : nullptr;
  int current = rec.count() - 1;
  for (int i = 0; i < rec.count(); ++i)
    if (!rec.items[i].hidden) {
      current = i;
      break;
    }
  // A mouse resting on an item takes precedence over the first visible one.
  if (ui.mouse_present) {
    int at = MenuItemAtMouse(menus, rec);
    if (at >= 0) current = at;
  }
  bool list_mode = list != nullptr;
  bool shown_list_mode = list_mode;
  ui.help_topic = m;
  for (;;) {
    // The hint line is redrawn just when the focus changes: the menu's own text for the list, text
    // 1 for the bar.
    if (list && list_mode != shown_list_mode) {
      DrawKeyHelpLine(menus, KeyHelpText(list_mode ? rec.key_help_kind : 1));
      shown_list_mode = list_mode;
    }
    ui.scr.ScrSetColor(ui.colours.normal);
    if (rec.count() > 0) ui.scr.ScrFillChars(ui.dos.Frame(frame::kHorizontal), ui.columns, 2, 0);
    if (!list_mode && current >= 0 && current < rec.count())
      ui.scr.ScrPutString(rec.items[current].help + " ", 2, 0);
    for (int i = 0; i < rec.count(); ++i)
      MenuDrawItem(menus, rec.items[i], !list_mode && i == current);

    int k;
    // Stands in for one Enter without waiting for a key; the flag is cleared first so that it
    // works once.
    if (menus.forced_enter) {
      menus.forced_enter = false;
      k = key::kEnter;
    } else {
      // The list's highlight is shown just while waiting, so that screens drawn by handlers do not
      // start with it lit.
      if (list) list->show_highlight(true);
      k = ReadKey(ui);
      if (list) list->show_highlight(false);
    }
    // Checked before the key is used, so a break cannot also trigger an item. The flag is left set
    // for the caller.
    if (ui.break_pending) return kMenuBreak;

    bool to_bar = !list_mode;
    // Sorts keys while the list has the focus: letters, F10 and refresh go on to the switch below,
    // '/' or a click on row 1 moves to the bar, Esc leaves the menu, and the rest is offered to
    // the list. A letter does not end list_mode by itself, so an unmatched one leaves the focus on
    // the list.
    if (list_mode) {
      if (k > 0 && k < 0x100) k = ui.dos.UpperChar(static_cast<uint8_t>(k));
      if (k >= 'A' && k <= 'Z') to_bar = true;
      else if (k == key::kF10 && m == 15) k = key::kEnter, to_bar = true;
      else if (k == key::kF10 && m != 0) to_bar = true;
      else if (k == key::kRefresh) to_bar = true;
      else if (k == key::kEsc) return MENU_BACK;
      else if (k == '/' || (k == key::kClick && ui.mouse_row == 1)) {
        list_mode = false;
        int at = MenuItemAtMouse(menus, rec);
        if (k == key::kClick && at >= 0) current = at;
        continue;
      } else if (k == key::kClick && ui.mouse_row < list->first_row) {
        if (rec.on_key) rec.on_key(k);
        continue;
      } else {
        // A true result from the list means the entry is chosen. Menu 15 then acts as if F10 were
        // pressed and takes its last item, while F10 itself acts as Enter there; menu 8 and lists
        // with an enter_hot_key turn the choice into Enter.
        if (list->key(k)) {
          if (m == 15) k = key::kF10, to_bar = true;
          else if (m == 8 || list->enter_hot_key) k = key::kEnter, to_bar = true;
        }
        if (!to_bar) continue;
      }
    }
    if (!to_bar) continue;

    int choose = -1;
    switch (k) {
      case key::kTab: case ' ': case key::kRight:
        current = NextVisible(rec, current, 1);
        break;
      case key::kLeft: case key::kShiftTab:
        current = NextVisible(rec, current, -1);
        break;
      case key::kEsc:
        // Reached with the bar in focus: in a menu with a list Esc returns to the list first, and
        // a second Esc leaves. The main menu has nowhere to go back to and beeps.
        if (list_mode || !list) {
          if (m == 0) ui.Beep();
          else return MENU_BACK;
        } else {
          list_mode = true;
        }
        break;
      case key::kClick: {
        int at = MenuItemAtMouse(menus, rec);
        if (at >= 0) {
          // Compared before current is changed, so a double click chooses an item just when it was
          // already the highlighted one; clicking a different item merely moves the bar.
          bool again = at == current && !list_mode;
          list_mode = false;
          current = at;
          if (again && ui.double_click) choose = at;
        } else if (ui.mouse_row >= 2) {
          list_mode = list != nullptr;
          if (rec.on_key) rec.on_key(k);
        }
        break;
      }
      case key::kF10:
        if (m == 0 || m == 9 || m == 13 || (m >= 16 && m <= 18)) ui.Beep();
        else choose = rec.count() - 1;
        break;
      case key::kEnter:
        // Enter from the list runs a fixed item found by hot key, "Read" in menu 8, whatever the
        // bar last stood on. If no item has that key, choose stays -1 and nothing happens.
        if ((m == 8 || (list && list->enter_hot_key)) && list_mode) {
          uint8_t wanted = m == 8 ? 'R' : list->enter_hot_key;
          for (int i = 0; i < rec.count(); ++i)
            if (choose < 0 && rec.items[i].hot_key == wanted) choose = i;
        } else {
          choose = current;
        }
        break;
      default: {
        // Both sides are upper-cased and the first visible match wins, so P in menu 4 takes the
        // first "Print" that is not hidden.
        int u = k > 0 && k < 0x100 ? ui.dos.UpperChar(static_cast<uint8_t>(k)) : k;
        for (int i = 0; i < rec.count() && choose < 0; ++i)
          if (!rec.items[i].hidden && rec.items[i].hot_key &&
              ui.dos.UpperChar(rec.items[i].hot_key) == u)
            choose = i;
        if (choose >= 0) {
          current = choose;
        } else {
          // An on_key hook answers 0 for a key it has dealt with, anything else beeps. Without a
          // hook a refresh passes silently, since no one pressed a key.
          int answer = rec.on_key ? rec.on_key(k) : (k == key::kRefresh ? 0 : 1);
          if (answer != 0) ui.Beep();
        }
      }
    }
    if (choose < 0 || choose >= rec.count()) continue;

    MenuItem& it = rec.items[choose];
    for (const MenuItem& other : rec.items) MenuDrawItem(menus, other, false);
    // While the handler runs, the chosen item is marked by its first letter with the intensity bit
    // of the normal colour flipped; the letters get their usual colour back if the menu stays
    // open.
    ui.scr.ScrPaintAttribute(1, 1, it.column, ui.colours.normal ^ 0x08);
    int result = it.handler ? it.handler() : m;
    if (ui.break_pending) return kMenuBreak;
    // A handler stays in the menu by returning the menu's own number. That does not pass through
    // MenuDispatch, so neither the header nor on_enter runs again.
    if (result != m) return result;
    list_mode = list != nullptr;
    for (const MenuItem& other : rec.items)
      if (!other.hidden) ui.scr.ScrPaintAttribute(1, 1, other.column, ui.colours.message);
    // The mouse may have moved while the handler ran, so the highlight follows it again.
    if (ui.mouse_present) {
      int at = MenuItemAtMouse(menus, rec);
      if (at >= 0) current = at;
    }
  }
}

// Enters menu m, runs it and works out which menu comes next, keeping the back stack. A number out
// of range becomes the main menu.
int MenuDispatch(Menus& menus, int m) {
  Ui& ui = menus.ui;
  if (m < 0 || m >= kMenus) m = 0;
  menus.current = m;
  ui.current_menu = m;
  // The main menu is the root, so entering it forgets the way so far; leaving it then puts 0 in
  // the oldest entry, where MENU_HOME looks.
  if (m == 0) menus.back.pointer = kBackStackSize;
  MenuDrawHeader(menus, m, false);
  MenuRecord& rec = menus.table[m];
  ui.status_routine = menus.cas_installed ? rec.status_routine : nullptr;
  if (rec.on_enter) rec.on_enter();
  int result;
  // A menu without items, such as 11, does its work in on_enter and then goes back.
  if (rec.count() <= 0) {
    result = MENU_BACK;
  } else {
    // Here e is the menu being run and m the one dispatched; they differ while a nested menu is
    // open inside its caller.
    int e = m;
    for (;;) {
      result = MenuLoop(menus, e);
      // Break and exit leave at once, with on_leave not run and the back stack untouched.
      if (result == kMenuBreak || result == kMenuExit) return result;
      if (result == MENU_QUIT || result == MENU_HOME) break;
      if (result == MENU_BACK) {
        // Back from a nested menu redraws the caller and goes on with it, without a second
        // on_enter and without a pop.
        if (e == m) break;
        e = m;
        menus.current = ui.current_menu = m;
        MenuDrawHeader(menus, m, false);
        continue;
      }
      if (result >= 0 && result < kMenus && menus.table[result].nested_flag) {
        // A nested menu is not pushed and does not change ui.status_routine, so the caller's
        // routine keeps running. Its on_enter is called, but on leaving it just the caller's
        // on_leave runs.
        e = result;
        menus.current = ui.current_menu = e;
        MenuDrawHeader(menus, e, false);
        if (menus.table[e].on_enter) menus.table[e].on_enter();
        continue;
      }
      break;
    }
  }
  // The loop may have ended inside a nested menu, so current is set back before the caller's
  // on_leave looks at it.
  menus.current = ui.current_menu = m;
  if (rec.on_leave) rec.on_leave();
  BackStack& b = menus.back;
  // Going forward to a menu 30 that is already on the stack returns to it instead of stacking it
  // twice. The newest 30 is dropped along with what lies above it: found at 17, pointer becomes
  // 18. If there is none, the normal push below applies.
  if (result == 30 && menus.forward_mode) {
    for (int i = b.pointer; i < kBackStackSize; ++i)
      if (b.entries[i] == 30) {
        b.pointer = i + 1;
        return 30;
      }
  }
  if (result == MENU_HOME) {
    // The oldest entry is the first menu pushed, normally 0. From 0, 1, 24 a MENU_HOME therefore
    // leads straight to 0.
    b.pointer = kBackStackSize - 1;
    return b.entries[kBackStackSize - 1];
  }
  // Going back does not push m, so repeated Esc walks up the path and does not swing between two
  // menus.
  if (result == MENU_BACK) return b.Pop();
  // What is pushed is the dispatched menu, even if the choice was made in a nested one. MENU_QUIT
  // comes through here too, so quitting from the main menu leaves one entry.
  b.Push(m);
  return result;
}

void ResetSendState(Menus& menus) {
  if (menus.reset_send_state) menus.reset_send_state();
}

}  // namespace fax::ui
