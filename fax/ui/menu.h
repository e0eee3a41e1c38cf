// The menu framework: every FAX screen is a menu with a title bar (row 0), a bar of items
// (row 1), a help line naming the highlighted item (row 2), a work area and a two-row key-help
// line at the bottom. The framework owns the table of all 32 menus (one for each board model),
// runs one menu at a time, moves between menus by the index an item handler returns and keeps
// the back stack. The screens themselves are the handlers of the other FAX modules; until
// they land, items run the shared handlers (stay, back, main menu) or their fixed next menu.
// Calls fax/ui/screen.h, fax/ui/input.h and fax/ui/boxes.h.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fax/ui/ui.h"

namespace fax::ui {

constexpr int MENU_BACK = -1, MENU_QUIT = -2, MENU_HOME = -3;
// A Ctrl-Break ended the menu: the program ends without the result bookkeeping.
constexpr int kMenuBreak = -4;
// The state went to the image viewer's hand-over: the program ends with its exit code.
constexpr int kMenuExit = -5;
constexpr int kMenus = 32;
constexpr int kBackStackSize = 20;

struct MenuItem {
  std::string label, help;
  std::function<int()> handler;  // null: the shared "stay" handler
  uint8_t width = 0, column = 0, hot_key = 0, hidden = 0;
};

// What the framework needs of a menu's pick list.
struct MenuList {
  std::function<void(bool on)> show_highlight;
  // Processes one key; true when an entry was chosen.
  std::function<bool(int key)> key;
  int first_row = 3;
  // Enter on the list runs the bar's item of this hot key (0: none).
  uint8_t enter_hot_key = 0;
};

struct MenuRecord {
  std::string title;
  int key_help_kind = 1;
  std::function<int()> status_routine;
  std::function<void()> on_enter;
  std::function<int(int key)> on_key;  // 0 used, non-zero beeps
  std::function<void()> on_leave;
  std::vector<MenuItem> items;
  uint8_t list_flag = 0, nested_flag = 0;
  MenuList* list = nullptr;
  int count() const { return static_cast<int>(items.size()); }
};

using MenuTable = std::array<MenuRecord, kMenus>;
MenuTable FullMenuTable();
MenuTable FaxOnlyMenuTable();

// The key-help texts by kind 0-11.
const std::string& KeyHelpText(int kind);

struct BackStack {
  std::array<int16_t, kBackStackSize> entries{};
  int pointer = kBackStackSize;  // 20 = empty
  void Push(int m);
  int Pop();
};

struct Menus {
  Ui& ui;
  MenuTable table;
  BackStack back;
  int current = 0;
  bool cas_installed = false;
  bool forward_mode = false;
  bool forced_enter = false;
  int title_first = 0, title_last = 0;
  // The send state's own reset (files, destinations, cover text, retry and forward modes).
  std::function<void()> reset_send_state;

  explicit Menus(Ui& u);
  void Select(bool fax_only);
};

void DrawKeyHelpLine(Menus& menus, const std::string& text);
int MenuDrawHeader(Menus& menus, int m, bool redraw);
void MenuDrawItem(Menus& menus, const MenuItem& item, bool selected);
void MenuLayoutAll(Menus& menus);
void MenuLayoutItems(Menus& menus, int m);
void MenuSetItemHidden(Menus& menus, int m, int item, bool hidden);
void MenuRemoveItem(Menus& menus, int m, int item);
void MenuSetTitle(Menus& menus, int m, std::string title);
int MenuItemCount(const Menus& menus, int m);
int MenuItemAtMouse(const Menus& menus, const MenuRecord& menu);
void MenuLeaveCurrent(Menus& menus);
int MenuDispatch(Menus& menus, int m);
int MenuLoop(Menus& menus, int m);
void ResetSendState(Menus& menus);

}  // namespace fax::ui
