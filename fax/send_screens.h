// The screens of composing a send: the destinations (menu 5), the file browsers (menus 3,
// 15 and 8), the send options (menus 9, 13, 16, 17, 18) and the cover-page editor (menus 12
// and 14). They fill the send state's selections, header image and cover text and hand the
// send to the submission of fax/task_submit.h.
// Calls fax/session.h, fax/pick_view.h, fax/file_browser.h, fax/send_options.h,
// fax/cover_page.h, fax/task_submit.h, fax/phonebook_screen.h (the individual form) and fax/ui.
#pragma once

#include <string>
#include <vector>

#include "fax/phonebook_files.h"
#include "fax/pick_view.h"
#include "fax/session.h"

namespace fax {

struct SendScreens {
  explicit SendScreens(Session& session) : s(session), files_io(session.dos), book(files_io) {}
  Session& s;
  DosPhonebookFiles files_io;
  records::PhonebookStore book;
  PickContext pick;
  PickView destinations, files, insert, view;
  std::string files_pattern, insert_pattern, view_pattern;
  std::string insert_chosen;
  // Cover editor.
  std::vector<std::string> lines;
  int cover_top = 0, cover_rows = 14;
};

// Hooks the send screens into the menu table; called again after the table is chosen.
void InstallSendScreens(SendScreens& screens);

}  // namespace fax
