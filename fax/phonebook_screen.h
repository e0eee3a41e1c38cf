// The Phonebook Entry Menu's list: the current phonebook's entries in list order, in the wide
// row format with the column headings, drawn when the menu is entered.
// Calls fax/ui (menus, screen), records/phonebook.h and fax/phonebook_files.h.
#pragma once

#include <string>
#include <vector>

#include "fax/phonebook_files.h"
#include "fax/pick_list.h"
#include "fax/ui/menu.h"

namespace fax {

struct PhonebookScreen {
  std::string fax_directory;  // with its backslash
  std::string phonebook = "DEFAULT.PB";
  std::vector<ListEntry> entries;
  std::vector<std::string> phones;
};

// Hooks the entry menu of the current menu table; called again after the table is chosen.
void InstallPhonebookScreen(ui::Menus& menus, DosLibrary& dos, PhonebookScreen& screen);

}  // namespace fax
