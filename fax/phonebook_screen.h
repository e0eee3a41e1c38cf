// The phonebook screens: the Phonebook Entry Menu (the current phonebook's entries in list
// order, with the column headings), the Phonebooks menu (switch, make, print, erase), the
// individual entry screens (view, edit, add) and the group entry screens (view, edit, make).
// The individual form is shared with the destination screen's typed numbers.
// Calls fax/session.h, fax/pick_view.h, fax/phonebook_ops.h, records/phonebook.h and fax/ui.
#pragma once

#include <string>
#include <vector>

#include "fax/phonebook_files.h"
#include "fax/pick_view.h"
#include "fax/session.h"

namespace fax {

struct PhonebookScreens {
  explicit PhonebookScreens(Session& session) : s(session), files_io(session.dos), book(files_io) {}
  Session& s;
  DosPhonebookFiles files_io;
  records::PhonebookStore book;
  PickContext pick;
  PickView entries;            // menu 20
  std::vector<std::string> phones;
  bool loaded = false, opening_entry = false, redraw_list = false;
  // The entry screens.
  records::PhonebookEntry record;
  uint8_t old_hardware = 0;
  PickView members;            // menus 22 and 23
  std::vector<uint8_t> member_selection = std::vector<uint8_t>(kSelectionBytes);
  uint16_t member_count = 0;
};

// Hooks the phonebook screens into the menu table; called again after the table is chosen.
void InstallPhonebookScreens(PhonebookScreens& screens);

// The individual form in a framed box of 7 rows from `top` (Name, Fax phone #, Hardware
// type) for a number typed on the destination screen: 0 when accepted with F10 and the name
// and number pass their checks, 1 when left with Esc. The screen under it comes back.
int EditIndividualBox(Session& s, records::PhonebookEntry& e, int top);

}  // namespace fax
