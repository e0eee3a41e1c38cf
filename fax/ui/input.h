// Dialogs and input: the key reader under every screen (which keeps the menu's status routine
// running while FAX waits and turns mouse clicks into key codes), a one-line value chooser,
// the template field editor for dates and times, a prompt box, a row of buttons and the
// yes/no question. Free-text fields go through the line editor (fax/ui/line_editor.h).
// A double click is a second left press on the same cell within the status interval
// (FAX.CFG +177, SETUP's double-click speed) of the first.
// Calls fax/ui/screen.h, fax/ui/boxes.h (help viewer) and the BIOS (INT 16h) and mouse (INT 33h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fax/ui/ui.h"

namespace fax::ui {

// Key codes: ASCII as is, extended keys as minus their scan code.
namespace key {
constexpr int kBackspace = 0x08, kTab = 0x09, kEnter = 0x0D, kEsc = 0x1B, kCtrlBackspace = 0x7F;
constexpr int kF1 = -59, kF10 = -68, kHome = -71, kUp = -72, kPgUp = -73, kLeft = -75,
              kRight = -77, kEnd = -79, kDown = -80, kPgDn = -81, kIns = -82, kDel = -83,
              kShiftTab = -15, kCtrlLeft = -115, kCtrlRight = -116, kCtrlEnd = -117,
              kCtrlPgDn = -118, kCtrlHome = -119, kCtrlPgUp = -132;
constexpr int kClick = -257, kRefresh = -258;
}  // namespace key

// A key is waiting (INT 16h 01h).
bool KeyAvailable(Ui& ui);
// Drops every waiting key.
void DiscardKeys(Ui& ui);
int ReadKey(Ui& ui);

int ChooseValue(Ui& ui, int start, int row, int column, int width,
                const std::vector<std::string>& values, bool cycle);

// Template codes: 1-6 editable (2 upper-cased, 3 digit or blank, 4 "a"/"p"), 7 and up fixed.
int EditField(Ui& ui, int row, int column, std::string_view field_template, std::string& text);
// 1 when abandoned with Esc, else 0. An empty template edits free text with the line editor.
int PromptBox(Ui& ui, std::string_view message, std::string& text, int width,
              std::string_view field_template);
// The chosen button's index, or -1 for Esc.
int ButtonBox(Ui& ui, std::string_view message, int default_button,
              const std::vector<std::string>& labels);
// 'Y', 'N' or 27.
int AskYesNo(Ui& ui, std::string_view message, int default_answer);

}  // namespace fax::ui
