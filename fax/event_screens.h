// The event screens: the three lists over the manager's queues ("Received Faxes and Files",
// "Log", "Pending Events", menus 19, 24 and 25) on one windowed engine, their detail screens
// (menus 26 to 30) and what users do there: erase, cancel with the group abort, remove all,
// print the log, reschedule, cover text, group members, and on received events read, save,
// print, forward, and on logged sends retry. Each list watches its queue's change counter
// and rebuilds when the manager changed the queue.
// The text viewer and the image viewer hand-over ("Read"), and image printing ("Print"),
// belong to other screens: they are reached through the hooks below.
// Calls fax/event_list.h, fax/session.h, fax/task_submit.h, fax/phonebook_files.h,
// fax/status_screens.h (the group abort) and fax/ui.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fax/event_list.h"
#include "fax/session.h"

namespace fax {

constexpr int kMenuReceived = 19, kMenuLog = 24, kMenuPending = 25, kMenuViewEvent = 26,
              kMenuViewGroup = 27, kMenuLogEntryCover = 28, kMenuLogEntry = 29,
              kMenuReceiveEvent = 30;

struct EventScreens {
  explicit EventScreens(Session& session) : s(session) {}
  Session& s;
  EventWindow window;
  int list_menu = kMenuReceived;
  std::array<uint16_t, 3> changes{};  // CAS 11h counters as last built
  bool highlight_shown = false;
  ui::MenuList list;
  int list_top = 4;
  // FAX's memory the manager writes into: the handle list (1024 handles) and a scratch block
  // for the current-event and hardware status (512 bytes).
  platform::FarPtr handle_buffer, scratch;

  // The event of the detail screens.
  uint8_t kind = kKindReceive;
  uint16_t handle = 0;
  int from_menu = kMenuReceived;
  ControlFile event;
  bool have_event = false;
  std::vector<EventFileEntry> files;
  int file_cursor = 0;
  std::vector<GroupMember> members;
  int member_top = 0;
  bool keep_for_retry = false;

  // Forward copies: the six characters after "&" and the letter.
  std::string unique6 = "000000";

  // Neighbours' entry points. A received file handed to the viewers ("Read"): its name for
  // the viewers ("<handle>_<file>"), its type; the next menu. Image or text printing of a
  // received file ("Print"): 0, 1 cancelled, 21 printer not ready, -1 failed; `ask_mode`
  // is set for the first image of a run.
  std::function<int(const std::string& name, uint8_t file_type)> read_received;
  std::function<int(uint16_t handle, int file_number, uint8_t file_type, bool ask_mode)> print_received;
  // The cover text shown in the text viewer (MFATEXT.TMP); the next menu.
  std::function<int()> view_cover;
  // The newest handle of a list just built (the status panel counts what is newer).
  std::function<void(int queue, uint16_t newest)> seen;
  // The history file's size check when the Log is entered.
  std::function<void()> history_check;
};

// Hooks the event screens into the menu table; called again after the table is chosen.
void InstallEventScreens(EventScreens& screens);

// The actions, for the tests and the neighbours' menus.
int16_t EventListBuild(EventScreens& x, int queue);
int16_t PurgeForwardCopies(EventScreens& x);
// A movement key on the list, control files read through the manager as the window moves;
// as EventListNavigate (nothing is drawn).
int EventListMove(EventScreens& x, int key);
// The status routine of a list: kRefresh when its queue changed since it was built.
int EventListWatch(EventScreens& x);
// Save of received file `index` (from 0) of the event shown: also the text viewer's "Save".
int SaveReceivedFile(EventScreens& x, int index);

}  // namespace fax
