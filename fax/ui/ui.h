// The state every FAX screen shares: the screen library and the DOS layer it draws and reads
// through, the twelve attributes, the screen size, the mouse, the key reader's status routine,
// the model variant's texts and help files, the current error and help topic, and the
// key-help line. The key-help line is an interface of its own (KeyHelp) so that the dialogs
// and the line editor switch it without knowing the menu framework that draws it.
// HOTSEND builds the same state over its own DOS layer. Calls fax/ui/screen.h and
// fax/dos_library.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fax/dos_library.h"
#include "fax/ui/screen.h"

namespace fax::ui {

// The twelve attributes derived from FAX.CFG's five colours.
struct ColourSet {
  uint8_t normal = 0x07, list = 0x07, box = 0x0F, message = 0x0F, field = 0x70, bar = 0x70,
          bar_alt = 0x70, bar_hot = 0x70, key_name = 0x70, status = 0x70, title = 0x70,
          rule = 0x07;
};
// Colours c0-c4 (background, foreground, lists, select, messages); mode decides derived or fixed.
ColourSet MakeColourSet(uint8_t mode, const uint16_t colours[5]);

// Draws the two bottom rows with a key-help text; the menu framework provides it.
struct KeyHelp {
  std::function<void(const std::string& text)> draw;
  std::string current;
};

enum class Variant : uint8_t { kFull, kFaxOnly };

// Help kinds and their files.
constexpr int kHelpGeneral = 0, kHelpOnHelp = 1, kHelpKeys = 2, kHelpErrors = 3;

struct Ui {
  Ui(Machine& m, DosLibrary& d) : machine(m), dos(d), scr(m) {}
  Machine& machine;
  DosLibrary& dos;
  ScreenLib scr;
  ColourSet colours;
  int rows = 25, columns = 80;
  std::string blank_line;
  uint8_t mode = 3;

  // FAX.CFG settings the UI reads.
  uint8_t snow_flag_setting = 0;   // +193
  uint8_t mouse_setting = 0;       // +200
  char mouse_speed = 'm';          // +80
  uint16_t status_ticks = 18;      // +177, also the double-click interval
  uint16_t cfg_colours[5] = {1, 15, 7, 4, 14};

  // Mouse.
  bool mouse_present = false;
  int mouse_row = -1, mouse_col = -1;  // of the last event
  bool double_click = false;
  bool click_pending = false;  // a second press counted with the first
  bool left_down = false;
  uint16_t last_click_tick = 0;
  int last_click_row = -1, last_click_col = -1;

  // Key reader.
  std::function<int()> status_routine;  // returns -258 when a watched queue changed
  uint16_t last_status_tick = 0;
  bool break_pending = false;   // set by the Ctrl-Break routine; the key reader gives Esc
  // Dialogs waiting for a value: the key reader shows the accept and help hints.
  int dialog_depth = 0;
  bool hints_shown = false;
  int help_topic = 0;           // F1 in the key reader opens kind 0 at this topic

  // Variant.
  Variant variant = Variant::kFull;
  std::string help_files[4] = {"MA.HLP", "MAHELP.HLP", "MAKEYS.HLP", "MAERR.HLP"};
  std::string version_text = "1.40";
  std::string help_directory;  // where the help files are looked for (the program's folder)

  // Errors and boxes.
  int16_t current_error = 0;
  uint16_t working_tick = 0;
  bool working_shown = false;
  int working_row = 0, working_col = 0, working_width = 0;
  std::vector<uint8_t> working_saved;
  std::string history_path;
  int history_warnings = 0;

  // Line editor state kept between edits: the text editor's carry and insert mode.
  std::string carry;
  bool carry_pending = false;
  bool editor_insert = true;
  bool editor_insert_flag = false;  // mode 2 starts in insert mode
  bool in_cover_text = false;       // menus 12 and 14: Tab moves between tab stops

  KeyHelp key_help;
  int current_menu = 0;

  // Test hook: the boxes' save areas cannot be allocated.
  bool fail_allocations = false;

  void Beep();
  bool fax_only() const { return variant == Variant::kFaxOnly; }
  void DrawKeyHelp(const std::string& text) {
    if (key_help.draw) key_help.draw(text);
    key_help.current = text;
  }
};

}  // namespace fax::ui
