// What FAX's send and phonebook screens share for the whole run: the menus and the DOS layer
// they work through, the send being composed (SendState), the settings start-up took from
// FAX.CFG and the manager, the options of the send, the changed marks of the settings list,
// and the hand-over between the phonebook forms and the destination screen.
// Calls fax/ui (menus, errors), fax/cas_client.h and fax/fax_state.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "fax/cas_client.h"
#include "fax/config_file.h"
#include "fax/dos_library.h"
#include "fax/fax_state.h"
#include "fax/ui/menu.h"

namespace fax {

// Rows of the settings list (its changed marks, one bit each).
enum SettingsRow : int {
  kRowPhonebook = 0, kRowSendDirectory, kRowSaveDirectory, kRowSenderName, kRowLogo,
  kRowCover, kRowResolution, kRowTextSize,
};

// The viewer's restart codes; FAX itself saves 129 and 134, the send screen acts on 130 and
// 133 (a file to add to the selection).
constexpr int kRestartPath = 129, kRestartReceived = 134;
constexpr int kRestartAddPath = 130, kRestartAddReceived = 133;

constexpr std::string_view kHardwareNames[3] = {"Fax machine", "File transfer", "Modem"};
constexpr std::string_view kHardwareShort[3] = {"Fax", "FTr", "Mdm"};

struct ViewerScreens;

struct Session {
  Session(ui::Menus& m, DosLibrary& d, CasClient& c, SendState& s)
      : menus(m), ui(m.ui), dos(d), cas(c), state(s) {}
  ui::Menus& menus;
  ui::Ui& ui;
  DosLibrary& dos;
  CasClient& cas;
  SendState& state;

  // Settings: FAX.CFG as start-up read it (with what was saved since) and where it lives.
  ConfigRecord config{};
  std::string config_path;
  std::string fax_directory;          // the manager's, with its backslash
  std::string phonebook = "DEFAULT.PB";
  std::string browse_pattern;         // the send browse pattern
  std::string save_pattern;
  std::string logo_directory;
  char port_letter = 'p', port_digit = '1';
  bool postscript = false;
  bool data_modem = false;            // -M
  bool cas_installed = false;
  bool history_in_use = false;        // HISTORY.TXT exists in the fax directory
  std::string manager_version;        // from the external data block: "1.02"
  bool restarted = false;             // -R, until the restart's file is taken
  uint16_t restart_code = 0;
  std::string handover_path;          // the viewer's file of the restart

  // Options of the send.
  uint32_t scheduled = 0;             // DOS time low, date high; 0 not yet set
  uint8_t default_resolution = 0, default_text_size = 0;

  // Phonebook forms opened from the destination screen.
  int record_id = -1;                 // the entry the details or edit screens show
  bool from_destinations = false;     // a new individual goes to the destinations too
  std::string typed_phone;            // its number, typed on the destination screen
  std::string typed_name;
  uint8_t typed_hardware = 0;
  bool keep_destination_list = false;

  // The hand-over's restart exit (the state saved, FAX to end with `code`): 0 when FAX is
  // to end now, else the error, already shown.
  std::function<int(int code)> restart_exit;
  FarPtr driver_area;                 // FAX's memory for the graphics driver's calls
  ViewerScreens* viewer = nullptr;    // the text viewer, History and the hand-over

  // The status panel: the newest Log and Received handles the user has seen (FAX.CFG +191 and
  // +481; building those lists sets them) and the counts of what came after them (building
  // the lists clears them).
  uint16_t last_seen_log = 0xFFFF, last_seen_receive = 0xFFFF;
  int new_errors = 0, new_receives = 0;
  // The Log (queue 2) or Received (queue 1) list was built with `newest` its newest handle
  // (FFFFh for an empty list): nothing in it is new any more.
  void ListSeen(int queue, uint16_t newest) {
    if (queue == 2) last_seen_log = newest, new_errors = 0;
    if (queue == 1) last_seen_receive = newest, new_receives = 0;
  }

  bool fax_only() const { return ui.fax_only(); }
  bool retry_or_forward() const { return state.retry_mode || state.forward_mode; }
  // One byte per setting, as the restart file keeps them.
  void MarkChanged(SettingsRow row) { state.changed_marks[static_cast<size_t>(row)] = 1; }
  bool Changed(SettingsRow row) const { return state.changed_marks[static_cast<size_t>(row)] != 0; }
  // The header of the send: the retried event's while retrying or forwarding.
  std::array<uint8_t, kControlHeaderBytes>& header() { return state.SendHeader(); }
};

}  // namespace fax

#include <functional>
#include <vector>

#include "fax/pick_list.h"
#include "fax/print_job.h"
#include "fax/task_submit.h"

namespace fax {

// A failure shown with its name (none when empty).
void ShowError(Session& s, int16_t code, const std::string& name);
// The hooks of the pick rules and of the submission, wired to FAX's boxes.
PickContext MakePickContext(Session& s);
SubmitUi MakeSubmitUi(Session& s);
// A framed choice of `values` under a title: Space or the arrows move, Enter or F10 take it;
// the index, or -1 for Esc.
int ChooseBox(Session& s, const std::string& title, const std::vector<std::string>& values,
              int start, int row, int column);
// A file picked from the files of `pattern` (mode: fax/file_browser.h) in a framed list at
// row, column: its name ("none" for the logo picker's choice), or empty for Esc or a
// failure (shown).
std::string PickFileModal(Session& s, const std::string& pattern, int mode, int row, int column,
                          int rows, int width);
// A print job on the printer of FAX.CFG, its hooks (errors, the working box, Esc) wired to
// FAX's boxes and keys.
PrintJob MakePrintJob(Session& s);
// Text centred over columns [left, left + width).
void PutCenteredIn(ui::Ui& u, const std::string& text, int row, int left, int width);
// A line typed in a framed box at row 4: `shown` cells wide, at most `maximum` characters.
// 1 when left with Esc, else 0.
int AskLine(Session& s, const std::string& message, std::string& text, int shown, int maximum);
// The remote hardware of a typed destination: the model's choice box, -1 for Esc.
int ChooseRemoteHardware(Session& s);
// Items of menu `m` by their label (menus differ between the models, so a label may be
// missing: the index is then -1 and the setters do nothing).
int MenuItemIndex(const ui::MenuRecord& r, const std::string& label);
void SetItemHandler(Session& s, int m, const std::string& label, std::function<int()> handler);
void SetItemHidden(Session& s, int m, const std::string& label, bool hidden);

}  // namespace fax
