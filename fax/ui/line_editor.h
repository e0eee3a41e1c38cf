// The line editor every typed free-text field goes through: one line edited in place on the
// screen, ending with the key that ended it so that the caller moves between fields or lines.
// Mode 0 single field (Esc restores), 1 field of a form (Tab leaves), 2 line of a multi-line
// text (Enter splits, typing at the end wraps, Del at the end joins), with a carry buffer for
// text cut off the line. Kinds filter what may be typed.
// Calls fax/ui/input.h (keys) and fax/ui/screen.h.
#pragma once

#include <string>

#include "fax/ui/ui.h"

namespace fax::ui {

constexpr int kEditJoin = -300, kEditWrapStay = -301, kEditNextLine = -302;
constexpr int kKindAny = 1, kKindUpper = 2, kKindDigits = 3, kKindYesNo = 5;

struct EditState {
  std::string text;
  std::string saved;
  int cursor = 0, scroll = 0;
  int row = 0, column = 0, width = 1, maximum = 0;
  int mode = 0, kind = 1;
  uint8_t attribute = 0x70;
};

// Returns the key that ended the edit (or -300/-301/-302); `cursor` is read and handed back.
int EditLine(Ui& ui, std::string& text, int width, int buffer_size, int row, int column,
             int mode, int kind, int& cursor, uint8_t attribute);
// One key: 0 to go on, else the key or result code that ends the edit.
int EditKey(Ui& ui, EditState& e, bool first_key, int k);

}  // namespace fax::ui
