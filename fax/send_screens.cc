/*
 * Runs the screens that lead from picking destinations and files through the options and cover
 * editor to the submission. Each screen is a menu record whose enter, key and leave hooks and item
 * handlers are filled in here; a handler returns the number of the menu to show next. The usual
 * path is menu 5, menu 3, then one of the options menus, with polls and forwards skipping the
 * files. Picks, cover text and resolution live in the session's SendState, which the hooks read
 * afresh on entry, while the lists and edited lines belong to SendScreens and are dropped on
 * leaving.
 */
#include "fax/send_screens.h"

#include <algorithm>
#include <cstring>

#include "fax/cover_page.h"
#include "fax/file_browser.h"
#include "fax/phonebook_screen.h"
#include "fax/send_options.h"
#include "fax/task_submit.h"
#include "fax/ui/boxes.h"
#include "fax/ui/errors.h"
#include "fax/ui/input.h"
#include "fax/ui/line_editor.h"
#include "records/task_control.h"

namespace fax {

namespace pb = records::pb;
namespace tcf = records::tcf;
namespace key = ui::key;
using records::GetText;
using records::GetU16;
using records::PutText;

namespace {

constexpr int kMenuFiles = 3, kMenuDestinations = 5, kMenuViewFiles = 8, kMenuInsertFile = 15;
constexpr int kMenuIndividualView = 10, kMenuIndividualEdit = 11, kMenuGroupView = 22;
constexpr int16_t kErrNoDestination = 262, kErrNoPollDestination = 288, kErrAutoAnswerOff = 286,
                  kErrBadDateTime = 260, kErrNotPcx = 279;
constexpr uint8_t kSingleH = 0xC4, kSingleV = 0xB3, kTeeDown = 0xC2, kTeeUp = 0xC1,
                  kTeeRight = 0xC3, kTeeLeft = 0xB4, kCross = 0xC5;

// Gives a reference into the live table, so hooks set through it take effect; the number must be a
// valid index, as it is not checked.
ui::MenuRecord& Menu(SendScreens& x, int m) { return x.s.menus.table[static_cast<size_t>(m)]; }

// Items are found by their exact label, so a label changed in the menu table must be changed in
// the calls here too.
int ItemIndex(const ui::MenuRecord& r, const std::string& label) {
  for (int i = 0; i < r.count(); ++i)
    if (r.items[static_cast<size_t>(i)].label == label) return i;
  return -1;
}

// A label the menu does not have is passed over silently. That lets one loop offer the same
// handlers to several menus, but a misspelt label gives no sign either.
void SetHandler(SendScreens& x, int m, const std::string& label, std::function<int()> h) {
  ui::MenuRecord& r = Menu(x, m);
  int i = ItemIndex(r, label);
  if (i >= 0) r.items[static_cast<size_t>(i)].handler = std::move(h);
}

void SetHidden(SendScreens& x, int m, const std::string& label, bool hidden) {
  int i = ItemIndex(Menu(x, m), label);
  if (i >= 0) ui::MenuSetItemHidden(x.s.menus, m, i, hidden);
}

// Blanks rows 3 to rows - 3, which is 3 to 22 on a 25-row screen, and leaves the normal colour
// set.
void ClearWork(ui::Ui& u) {
  u.scr.ScrSetColor(u.colours.normal);
  for (int r = 3; r < u.rows - 2; ++r) u.scr.ScrFillChars(' ', u.columns, r, 0);
}

// Built anew for each action, so fax_only() is asked at that moment rather than when the menus
// were installed.
SubmitContext Submit(SendScreens& x) {
  return SubmitContext{x.s.dos, x.s.cas, x.book, MakeSubmitUi(x.s), x.s.fax_directory, x.s.fax_only()};
}

// The empty phonebook field matters as much as the name: a person picked from a phonebook who
// happens to be called "Current connection" is not taken for the special entry.
bool IsSpecialDestination(std::span<const uint8_t> d, const char* name) {
  return GetText(d, sel::kPhonebook, sel::kPhonebookWidth).empty() &&
         GetText(d, sel::kName, sel::kNameWidth) == name;
}

// A pattern that names a directory lists all its files.
std::string AsPattern(std::string p) {
  // "C:\FAX\" becomes "C:\FAX\*.*" and "A:" becomes "A:*.*". "C:\FAX" has no closing separator and
  // stays as it is, as does an empty pattern.
  if (!p.empty() && (p.back() == '\\' || p.back() == ':')) p += "*.*";
  return p;
}

// ---------------------------------------------------------------- destinations (menu 5)

void BuildDestinationList(SendScreens& x) {
  PickView& v = x.destinations;
  v.list.entries.clear();
  std::string path = x.s.fax_directory + v.list.phonebook;
  // The list is built only after a successful open, and the phonebook is closed on both outcomes
  // before the error is shown. A failure empties the list, so a half-built one is never displayed.
  int r = x.book.OpenPhonebook(path);
  if (r == 0) r = x.book.BuildPhonebookList(v.list.entries, false, [&x](uint8_t c) { return x.s.dos.UpperChar(c); });
  x.book.ClosePhonebook();
  if (r) {
    v.list.entries.clear();
    ShowError(x.s, static_cast<int16_t>(r), path);
  }
  // Destinations picked from this phonebook before are marked again.
  SendState& st = x.s.state;
  for (int i = 0; i < st.destination_count; ++i) {
    auto d = Selected(st.destinations, i);
    // Record ids are compared only within the phonebook the pick names; the same id in another
    // phonebook must not be marked.
    if (GetText(d, sel::kPhonebook, sel::kPhonebookWidth) != v.list.phonebook) continue;
    uint16_t id = GetU16(d, sel::kRecordId);
    // The mark is the pick's index in the state's destinations, so the first pick marks its row
    // with 0, not with a plain yes or no.
    for (ListEntry& e : v.list.entries)
      if (GetU16(e, pb::kListId) == id) e[pb::kListOrder] = static_cast<uint8_t>(i);
  }
}

void DrawDestinations(SendScreens& x) {
  ui::Ui& u = x.s.ui;
  PickView& v = x.destinations;
  ClearWork(u);
  u.scr.ScrSetColor(u.colours.title);
  u.scr.ScrPutString(" Phonebook: " + v.list.phonebook + " ", 3, 1);
  u.scr.ScrSetColor(u.colours.normal);
  u.scr.ScrPutString("Name", 4, 2);
  u.scr.ScrPutString("Selected Destinations", 4, v.selected_left + 1);
  PickListDraw(u, v);
}

void SwitchDestinationPhonebook(SendScreens& x) {
  Session& s = x.s;
  // The cursor goes back to 0 because it indexes the old list. A retry or forward uses the chosen
  // phonebook just for itself and leaves the session's setting alone. The redraw is done after a
  // cancel as well.
  std::string chosen = PickFileModal(s, s.fax_directory + "*.PB", kBrowsePhonebooks, 5, 14,
                                     s.ui.rows - 10, 16);
  if (!chosen.empty()) {
    std::string name(FileNamePart(chosen));
    x.destinations.list.phonebook = name;
    if (!s.retry_or_forward()) {
      s.phonebook = name;
      s.MarkChanged(kRowPhonebook);
    }
    x.destinations.list.cursor = 0;
    BuildDestinationList(x);
  }
  DrawDestinations(x);
}

// Decides the menu after the destinations. The send kind is settled first, because the poll exit,
// the resolution and the title of the files menu depend on it.
int DestinationsDone(SendScreens& x) {
  Session& s = x.s;
  SendState& st = s.state;
  if (st.destination_count == 0) {
    ShowError(s, st.send_kind != kSendKindSend ? kErrNoPollDestination : kErrNoDestination, "");
    return kMenuDestinations;
  }
  // A polled send holds only while its special entry stands alone. If the user has picked someone
  // else since, it turns back into an ordinary send.
  if (st.send_kind == kSendKindPolled) {
    auto d = Selected(st.destinations, 0);
    bool alone = st.destination_count == 1 && (IsSpecialDestination(d, "Caller will poll") ||
                                               IsSpecialDestination(d, "Current connection"));
    if (!alone) st.send_kind = kSendKindSend;
  }
  // A poll fetches documents, so it needs no files and leaves here with the resolution untouched.
  if (st.send_kind == kSendKindPoll) return kMenuPollOptions;
  st.resolution = ResolutionAfterDestinations(st.destinations, st.destination_count,
                                              s.default_resolution, st.forward_mode != 0, st.resolution);
  // A forward already has its document: it skips the files menu and gets the "View" item, which is
  // hidden again for other sends.
  if (st.forward_mode) {
    SetHidden(x, kMenuSendOptions, "View", false);
    return kMenuSendOptions;
  }
  SetHidden(x, kMenuSendOptions, "View", true);
  ui::MenuSetTitle(s.menus, kMenuFiles,
                   st.send_kind == kSendKindPolled ? "Select Files to be Polled" : "Select Files to Send");
  return kMenuFiles;
}

// Only one destination that is not from a phonebook stands alone.
int16_t AloneRefusal(const SendState& st) {
  // Returns 0 when another destination may be added, otherwise the error to show. Only the first
  // record is looked at, and only when it is the sole one.
  if (st.destination_count != 1) return 0;
  auto d = std::span<const uint8_t>(st.destinations).subspan(0, sel::kSize);
  if (IsSpecialDestination(d, "Caller will poll")) return kErrPolledAlone;
  if (IsSpecialDestination(d, "Current connection")) return kErrConnectionAlone;
  return 0;
}

// Takes a destination typed by hand. The refusals come before any box opens, so nothing is typed
// in vain; cancelling redraws the list and stays in this menu.
int PhoneNumberItem(SendScreens& x) {
  Session& s = x.s;
  SendState& st = s.state;
  if (int16_t refusal = AloneRefusal(st)) {
    ShowError(s, refusal, "");
    return kMenuDestinations;
  }
  if (st.destination_count >= kMaxSelected) {
    ShowError(s, kErrTooManyItems, "");
    return kMenuDestinations;
  }
  records::PhonebookEntry typed;
  if (st.send_kind == kSendKindPoll) {
    // Declared outside the loop so that a refused number is still there to correct on the next
    // round.
    std::string phone;
    for (;;) {
      if (AskLine(s, " Fax phone number: ", phone, 46, 46) || TrimTrailingSpaces(phone).empty()) {
        DrawDestinations(x);
        return kMenuDestinations;
      }
      if (records::IsDialString(TrimTrailingSpaces(phone))) break;
      ShowError(s, 261, "");
    }
    typed.set_phone(phone);
  } else {
    typed.fixed[pb::kEntryType] = pb::kIndividual;
    typed.set_id(pb::kUnsavedId);
    typed.set_hardware(s.fax_only() ? 0 : 0);
    int r = EditIndividualBox(s, typed, 6);
    if (r != 0) {
      DrawDestinations(x);
      return kMenuDestinations;
    }
  }
  // On yes the entry is not added as a destination here. Its name, number and hardware travel
  // through the session to the individual editor as a new record, and keep_destination_list
  // preserves the list for the return.
  if (ui::AskYesNo(s.ui, " Add this person to phonebook? ", 'Y') == 'Y') {
    s.from_destinations = true;
    s.record_id = pb::kNewIndividual;
    s.typed_name = typed.name();
    s.typed_phone = typed.phone();
    s.typed_hardware = typed.hardware();
    s.keep_destination_list = true;
    return kMenuIndividualEdit;
  }
  // A poll never asked for the hardware, so 0xFF is passed in its place. Only a positive result is
  // shown as an error; a negative one just returns to the list.
  int r = AddSpecialDestination(st, typed.name(), typed.phone(),
                                st.send_kind == kSendKindPoll ? 0xFF : typed.hardware(), s.fax_only(),
                                [&s] { return ChooseRemoteHardware(s); });
  if (r > 0) ShowError(s, static_cast<int16_t>(r), "");
  DrawDestinations(x);
  return kMenuDestinations;
}

// Count, row marks and the scroll position of the right pane must be reset together, or rows would
// keep order numbers of picks that no longer exist.
void UnselectAll(SendScreens& x) {
  x.s.state.destination_count = 0;
  for (ListEntry& e : x.destinations.list.entries) e[pb::kListOrder] = pb::kNotSelected;
  x.destinations.list.first_selected = 0;
}

// Any answer but 'Y', Esc included, keeps the earlier picks. A successful add goes straight on to
// DestinationsDone, since nothing can be selected beside this entry.
int CurrentConnectionItem(SendScreens& x) {
  Session& s = x.s;
  if (s.state.destination_count > 0) {
    if (ui::AskYesNo(s.ui, "Selecting the current connection will cause your other chosen destinations "
                           "to be unselected.  Continue anyway? ", 'Y') != 'Y')
      return kMenuDestinations;
    UnselectAll(x);
  }
  int r = AddSpecialDestination(s.state, "Current connection", "", 0xFF, s.fax_only(),
                                [&s] { return ChooseRemoteHardware(s); });
  DrawDestinations(x);
  if (r != 0) return kMenuDestinations;
  return DestinationsDone(x);
}

int UsePollingItem(SendScreens& x) {
  Session& s = x.s;
  // A negative result is an error code and 0 means that auto-answer is off; without it the caller
  // who is to poll would not be answered, so the item is refused.
  int16_t rings = s.cas.CasGetSetAutoreceive(0, 0);
  if (rings < 0) {
    ShowError(s, rings, "");
    return kMenuDestinations;
  }
  if (rings == 0) {
    ShowError(s, kErrAutoAnswerOff, "");
    return kMenuDestinations;
  }
  SendState& st = s.state;
  // Already set up for polling: go on to the files without asking again or adding a second entry.
  if (st.destination_count > 0 && IsSpecialDestination(Selected(st.destinations, 0), "Caller will poll"))
    return kMenuFiles;
  if (st.destination_count > 0) {
    if (ui::AskYesNo(s.ui, "Selecting to be polled will cause your other chosen destinations to be "
                           "unselected.  Continue anyway? ", 'Y') != 'Y')
      return kMenuDestinations;
    UnselectAll(x);
  }
  int r = AddSpecialDestination(st, "Caller will poll", "", 0xFF, s.fax_only(),
                                [&s] { return ChooseRemoteHardware(s); });
  DrawDestinations(x);
  if (r != 0) return kMenuDestinations;
  // Must be set before DestinationsDone, which picks the title of the files menu by it and keeps
  // the polled kind because the entry is alone.
  st.send_kind = kSendKindPolled;
  return DestinationsDone(x);
}

void InstallDestinations(SendScreens& x) {
  Session& s = x.s;
  ui::Ui& u = s.ui;
  PickView& v = x.destinations;
  ui::MenuRecord& m = Menu(x, kMenuDestinations);
  // Ties the view to the session's state each time the menu opens. The count is passed by address,
  // so a change made by an item handler shows in the list at once.
  m.on_enter = [&x, &s, &u, &v] {
    v.list.kind = kPickDestinations;
    v.list.selected = s.state.destinations;
    v.list.selected_count = &s.state.destination_count;
    SetPhonebookPickLayout(u, v, 5, kHardwareShort);
    // A destination typed without a name is shown by its phone number.
    v.selected_text = [](std::span<const uint8_t> d) {
      std::string name = GetText(d, sel::kName, sel::kNameWidth);
      return name.empty() ? GetText(d, sel::kPhone, sel::kPhoneWidth) : name;
    };
    x.pick = MakePickContext(s);
    // A retry or forward keeps the phonebook it was last switched to; an ordinary send returns to
    // the session's one.
    if (!s.retry_or_forward() || v.list.phonebook.empty()) v.list.phonebook = s.phonebook;
    // The list survives a trip to the details or the individual editor. The flag is cleared at
    // once, so the next ordinary visit builds the list again.
    if (!s.keep_destination_list || v.list.entries.empty()) BuildDestinationList(x);
    s.keep_destination_list = false;
    DrawDestinations(x);
  };
  AttachPickView(u, v, x.pick, m);
  m.on_key = [&x, &u, &v](int k) {
    // The title starts at column 1 with 12 characters before the name, so a name of 6 characters
    // makes columns 1 to 18 clickable. A click there acts like "Switch phonebook".
    if (k == key::kClick && u.mouse_row == v.top - 2 && u.mouse_col >= 1 &&
        u.mouse_col < 13 + static_cast<int>(v.list.phonebook.size())) {
      SwitchDestinationPhonebook(x);
      return 0;
    }
    if (k == key::kClick || k == key::kRefresh) return 0;
    return 1;
  };
  // The entries are released unless a details screen is to come back to them; a phonebook still
  // open is closed in either case.
  m.on_leave = [&x, &s] {
    if (!s.keep_destination_list) x.destinations.list.entries.clear();
    if (x.book.is_open()) x.book.ClosePhonebook();
  };
  SetHandler(x, kMenuDestinations, "Details", [&x, &s, &v] {
    // An empty list has no entry under the cursor to read.
    if (v.list.entries.empty()) return kMenuDestinations;
    const ListEntry& e = v.list.entries[static_cast<size_t>(v.list.cursor)];
    s.record_id = static_cast<int16_t>(GetU16(e, pb::kListId));
    s.keep_destination_list = true;
    return e[pb::kListType] == pb::kGroup ? kMenuGroupView : kMenuIndividualView;
  });
  SetHandler(x, kMenuDestinations, "Switch phonebook", [&x] {
    SwitchDestinationPhonebook(x);
    return kMenuDestinations;
  });
  SetHandler(x, kMenuDestinations, "Phone number", [&x] { return PhoneNumberItem(x); });
  SetHandler(x, kMenuDestinations, "Current connection", [&x] { return CurrentConnectionItem(x); });
  SetHandler(x, kMenuDestinations, "Use polling", [&x] { return UsePollingItem(x); });
  SetHandler(x, kMenuDestinations, "Done", [&x] { return DestinationsDone(x); });
}

// ---------------------------------------------------------------- file browsers (3, 15, 8)

struct Browser {
  SendScreens& x;
  int menu, mode;
  PickView& v;
  std::string& pattern;
};

// The directory is stored even when listing fails, so a caller that falls back must build again
// with its old pattern. Without `selections` an empty span and a count of 0 are passed, and no row
// is marked as picked.
int RebuildFiles(SendScreens& x, PickView& v, const std::string& pattern, int mode, bool selections) {
  SendState& st = x.s.state;
  v.list.directory = PatternDirectory(pattern);
  return BuildFileList(x.s.dos, pattern, mode, selections ? std::span<const uint8_t>(st.files) : std::span<const uint8_t>(),
                       selections ? st.file_count : 0, v.list.entries);
}

void DrawFiles(SendScreens& x, PickView& v, const std::string& pattern) {
  ui::Ui& u = x.s.ui;
  ClearWork(u);
  u.scr.ScrSetColor(u.colours.normal);
  u.scr.ScrPutString("Directory: " + pattern, v.top - 2, 1);
  u.scr.ScrPutString("Name          Size    Date", v.top - 1, 2);
  if (v.selected_width > 0) u.scr.ScrPutString("Selected Files", v.top - 1, v.selected_left + 1);
  PickListDraw(u, v);
}

// Builds the list of `pattern`; one that cannot be listed is shown and the current
// directory's files come instead.
void LoadFiles(SendScreens& x, PickView& v, std::string& pattern, int mode, bool selections) {
  int r = RebuildFiles(x, v, pattern, mode, selections);
  if (r == 0) return;
  ShowError(x.s, static_cast<int16_t>(r), pattern);
  std::string here = "*.*";
  // The caller's pattern is replaced only when the current directory could be both resolved and
  // listed.
  if (x.s.dos.CheckPathName(here) == 0 && RebuildFiles(x, v, here, mode, selections) == 0) pattern = here;
}

// Edits the pattern in place of the directory line. Whatever ends the edit, the list is loaded and
// drawn again, because the prompt has overwritten two rows.
int ChangeDirectoryItem(SendScreens& x, PickView& v, std::string& pattern, int mode, bool selections) {
  Session& s = x.s;
  ui::Ui& u = s.ui;
  std::string old = pattern;
  u.scr.ScrSetColor(u.colours.normal);
  u.scr.ScrFillChars(' ', u.columns, v.top - 3, 0);
  u.scr.ScrPutString(" Enter pathname of new directory:", v.top - 3, 0);
  u.scr.ScrFillChars(' ', u.columns, v.top - 2, 0);
  u.scr.ScrPutString("Directory: ", v.top - 2, 1);
  std::string typed = pattern;
  int cursor = 0;
  // The 12 columns before the field are taken off. On an 80-column screen the send browser gets 38
  // + 39 + 2 - 12 = 67, and a browser without the right pane 26.
  int width = std::max(10, v.width + (v.selected_width > 0 ? v.selected_width + 2 : 0) - 12);
  int k = ui::EditLine(u, typed, width, 81, v.top - 2, 12, 0, ui::kKindAny, cursor, u.colours.field);
  // Only Enter and F10 accept the text; any other ending key brings back the old pattern.
  if (k == key::kEnter || k == key::kF10) {
    v.list.cursor = 0;
    v.list.first_visible = 0;
    int error = 0;
    // The new pattern is worked out from the old one and the typed text. On an error the message
    // shows what was typed, and the old pattern stays in force.
    std::string next = ChangedPattern(s.dos, old, TrimTrailingSpaces(typed), error);
    // Kept in full form, so the picks' directories compare alike whatever was typed.
    if (!error) {
      std::string full = next;
      if (s.dos.CheckPathName(full) == 0) next = full;
    }
    if (error) {
      ShowError(s, static_cast<int16_t>(error), typed);
      next = old;
    }
    pattern = next;
  } else {
    pattern = old;
  }
  LoadFiles(x, v, pattern, mode, selections);
  DrawFiles(x, v, pattern);
  return -1;
}

// A width of 0 for the right pane means there is none, and the view then only chooses and does not
// collect. The row function holds the view by reference, so the view must outlive its menu hooks.
void SetUpBrowser(SendScreens& x, PickView& v, int mode, bool selected_pane) {
  ui::Ui& u = x.s.ui;
  v.list.kind = kPickFiles;
  v.top = 6;
  v.bottom = u.rows - 2;
  v.left = 0;
  v.width = 38;
  v.selected_left = selected_pane ? 40 : 0;
  v.selected_width = selected_pane ? u.columns - 41 : 0;
  v.choose_only = !selected_pane;
  v.row_text = [&x, &v, mode](int i) { return FormatFileRow(x.s.dos, v.list.entries[static_cast<size_t>(i)], mode); };
  v.selected_text = [](std::span<const uint8_t> f) {
    return GetText(f, sel::kDirectory, sel::kDirectoryWidth) + GetText(f, sel::kName, sel::kFileNameWidth);
  };
}

// Enter on a directory entry changes into it (the old one stays when it cannot be listed).
std::function<int(int)> DirectoryEnter(SendScreens& x, PickView& v, std::string& pattern, int mode,
                                       bool selections, std::function<int(int)> on_file) {
  // Without an `on_file` function, Enter on a file toggles its selection. The pattern is captured
  // by reference, so a change of directory is seen by the browser's other hooks.
  return [&x, &v, &pattern, mode, selections, on_file](int i) {
    const ListEntry& e = v.list.entries[static_cast<size_t>(i)];
    if (!(e[file_entry::kAttribute] & file_entry::kDirectory))
      return on_file ? on_file(i) : kEnterToggle;
    // The name is copied into the new pattern before the rebuild, which replaces the entries that
    // `e` refers to.
    std::string next = EnteredPattern(pattern, GetText(e, file_entry::kName, file_entry::kNameWidth));
    // A failed listing may have disturbed the entries and the stored directory, so the old pattern
    // is listed again.
    if (RebuildFiles(x, v, next, mode, selections) == 0) pattern = next;
    else RebuildFiles(x, v, pattern, mode, selections);
    v.list.cursor = 0;
    v.list.first_visible = 0;
    DrawFiles(x, v, pattern);
    return kEnterHandled;
  };
}

// Adds the file handed over by a restart to the picks. The flag is cleared before the checks, so
// the handover is used once even when it adds nothing.
void AddRestartFile(SendScreens& x) {
  Session& s = x.s;
  SendState& st = s.state;
  std::string path = s.handover_path;
  s.restarted = false;
  if (path.empty() || st.file_count >= kMaxSelected) return;
  FindRecord f;
  if (s.dos.DosFindFirst(f, path, 0) < 0) {
    // A file that has gone is skipped quietly; the error is cleared so that it does not turn up
    // later as someone else's.
    s.dos.last_error = 0;
    return;
  }
  // Claims the next slot and zeroes it first, because a removed pick may have left bytes there.
  // The type is marked as unprobed since nothing has looked inside the file yet.
  auto d = Selected(st.files, st.file_count++);
  std::fill(d.begin(), d.end(), uint8_t{0});
  PutText(d, sel::kName, sel::kFileNameWidth, f.name());
  PutText(d, sel::kDirectory, sel::kDirectoryWidth, PatternDirectory(path));
  d[sel::kFileType] = sel::kUnprobed;
}

// Back from the image viewer: the browser shows the file it handed over where it was.
void TakeRestartCursor(SendScreens& x, PickView& v) {
  Session& s = x.s;
  // Other restart codes are left for the hook that wants them. Here browser_display holds the
  // cursor and browser_directory the first visible row; both are clamped because the directory may
  // list fewer files than before.
  if (!s.restarted || s.restart_code != kRestartPath) return;
  s.restarted = false;
  v.list.cursor = s.state.browser_display;
  v.list.first_visible = s.state.browser_directory;
  PickListClampCursor(v);
}

// Result 1 keeps the user in the browser, redrawn because the check may have removed picks through
// the callback. Any other result moves on to the options.
int FilesDone(SendScreens& x) {
  Session& s = x.s;
  SendState& st = s.state;
  SubmitContext c = Submit(x);
  int r = CheckSelectedFiles(c, st, st.resolution == 2,
                             [&x](int order) { PickRemoveSelection(x.files.list, order); });
  if (r == 1) {
    DrawFiles(x, x.files, x.files_pattern);
    return kMenuFiles;
  }
  int next = OptionsMenuAfterFiles(st.send_kind, st.resolution);
  // With no file picked there is no cover to offer. "When" is set just for menus 9 and 13, so a
  // hand-dialled destination hides it there, while the polled menus are left alone.
  SetHidden(x, next, "Include cover", st.file_count == 0);
  if (next == kMenuSendOptions || next == kMenuFileTransferOptions)
    SetHidden(x, next, "When", WhenHidden(st.destinations, st.destination_count));
  return next;
}

void InstallBrowsers(SendScreens& x) {
  Session& s = x.s;
  ui::Ui& u = s.ui;
  // Menu 3: the files to send.
  {
    ui::MenuRecord& m = Menu(x, kMenuFiles);
    PickView& v = x.files;
    m.on_enter = [&x, &s, &u, &v] {
      SetUpBrowser(x, v, kBrowseSend, true);
      v.list.selected = s.state.files;
      v.list.selected_count = &s.state.file_count;
      v.enter = DirectoryEnter(x, v, x.files_pattern, kBrowseSend, true, nullptr);
      x.pick = MakePickContext(s);
      // The saved pattern is taken on the first visit, and again for an ordinary send whose list
      // is empty. Otherwise the directory the user moved to is kept.
      if (x.files_pattern.empty() || (s.state.send_kind == kSendKindSend && !s.retry_or_forward() &&
                                      !s.browse_pattern.empty() && v.list.entries.empty()))
        x.files_pattern = AsPattern(s.browse_pattern.empty() ? "*.*" : s.browse_pattern);
      // Comes before the list is loaded, so that the added file already counts as picked when the
      // rows are marked.
      if (s.state.send_kind == kSendKindPolled && s.restarted &&
          (s.restart_code == kRestartAddPath || s.restart_code == kRestartAddReceived))
        AddRestartFile(x);
      if (v.list.entries.empty()) LoadFiles(x, v, x.files_pattern, kBrowseSend, true);
      // Has to follow the load: the cursor is clamped against the entries.
      TakeRestartCursor(x, v);
      DrawFiles(x, v, x.files_pattern);
      (void)u;
    };
    AttachPickView(u, v, x.pick, m);
    m.on_key = [](int k) { return k == key::kClick || k == key::kRefresh ? 0 : 1; };
    m.on_leave = [&x, &s, &v] {
      // The directory becomes the new default only if files were picked from this menu; looking
      // around, a retry or a forward does not change the setting.
      if (s.state.file_count > 0 && !s.retry_or_forward() && x.files_pattern != s.browse_pattern) {
        s.browse_pattern = x.files_pattern;
        s.MarkChanged(kRowSendDirectory);
      }
      v.list.entries.clear();
    };
    SetHandler(x, kMenuFiles, "Change directory", [&x, &v] {
      ChangeDirectoryItem(x, v, x.files_pattern, kBrowseSend, true);
      return kMenuFiles;
    });
    SetHandler(x, kMenuFiles, "Done", [&x] { return FilesDone(x); });
  }
  // Menu 15: the cover text file.
  {
    ui::MenuRecord& m = Menu(x, kMenuInsertFile);
    PickView& v = x.insert;
    m.on_enter = [&x, &s, &v] {
      SetUpBrowser(x, v, kBrowseCover, false);
      // Cleared on entry, so leaving without choosing a file loads nothing.
      x.insert_chosen.clear();
      v.enter = DirectoryEnter(x, v, x.insert_pattern, kBrowseCover, false, [&x, &v](int i) {
        x.insert_chosen = v.list.directory +
                          GetText(v.list.entries[static_cast<size_t>(i)], file_entry::kName, file_entry::kNameWidth);
        return kEnterChosen;
      });
      x.insert_pattern = AsPattern(s.browse_pattern.empty() ? "*.*" : s.browse_pattern);
      LoadFiles(x, v, x.insert_pattern, kBrowseCover, false);
      DrawFiles(x, v, x.insert_pattern);
    };
    AttachPickView(u, v, x.pick, m);
    m.on_key = [](int k) { return k == key::kClick || k == key::kRefresh ? 0 : 1; };
    // The chosen file is read on the way out, before the cover editor opens and splits the stored
    // text into lines. The width passed is the editor's own, two columns less than the screen.
    m.on_leave = [&x, &s, &u, &v] {
      if (!x.insert_chosen.empty()) {
        bool more = false;
        int r = LoadCoverFile(s.dos, x.insert_chosen, u.columns - 2, s.state.cover_text, more);
        if (r) ShowError(s, static_cast<int16_t>(r), x.insert_chosen);
        else if (more)
          ui::MessageBox(u, "%s", {"There was more text in the disk file than could fit on the cover page.  "
                                   "Some text from the end of the file was not included in the cover page."});
      }
      // Compared in the same completed form that on_enter used, so "C:\" and "C:\*.*" do not count
      // as a change.
      if (x.insert_pattern != AsPattern(s.browse_pattern) && !s.retry_or_forward()) {
        s.browse_pattern = x.insert_pattern;
        s.MarkChanged(kRowSendDirectory);
      }
      v.list.entries.clear();
    };
    SetHandler(x, kMenuInsertFile, "Change directory", [&x, &v] {
      ChangeDirectoryItem(x, v, x.insert_pattern, kBrowseCover, false);
      return kMenuInsertFile;
    });
  }
  // Menu 8: the files to view (its Read and Print belong to the file viewer).
  {
    ui::MenuRecord& m = Menu(x, kMenuViewFiles);
    PickView& v = x.view;
    m.on_enter = [&x, &s, &v] {
      SetUpBrowser(x, v, kBrowseView, false);
      v.enter = DirectoryEnter(x, v, x.view_pattern, kBrowseView, false, [](int) { return kEnterChosen; });
      if (x.view_pattern.empty()) x.view_pattern = AsPattern(s.save_pattern.empty() ? "*.*" : s.save_pattern);
      int cursor = v.list.cursor;
      LoadFiles(x, v, x.view_pattern, kBrowseView, false);
      v.list.cursor = cursor;
      // Runs after the list is loaded and the cursor put back, so a return from the viewer
      // overrides both.
      TakeRestartCursor(x, v);
      DrawFiles(x, v, x.view_pattern);
    };
    AttachPickView(u, v, x.pick, m);
    m.on_key = [](int k) { return k == key::kClick || k == key::kRefresh ? 0 : 1; };
    // This browser remembers its directory in the save pattern, not in the one that the send and
    // cover browsers share.
    m.on_leave = [&x, &s, &v] {
      if (x.view_pattern != AsPattern(s.save_pattern)) {
        s.save_pattern = x.view_pattern;
        s.MarkChanged(kRowSaveDirectory);
      }
      v.list.entries.clear();
    };
    SetHandler(x, kMenuViewFiles, "Change directory", [&x, &v] {
      ChangeDirectoryItem(x, v, x.view_pattern, kBrowseView, false);
      return kMenuViewFiles;
    });
  }
}

// ---------------------------------------------------------------- send options (9, 13, 16-18)

const std::vector<std::string> kResolutionTexts = {" Fine    ", " Standard"};
// The index is the stored value, and all texts of a set have the same width, so a redraw leaves no
// tail of the longer one.
const std::vector<std::string> kTextSizeTexts = {" Normal    ", " Compressed"};
// Here the index runs against the stored flag: 0 is yes, which is kept as 1.
const std::vector<std::string> kCoverTexts = {" Yes", " No "};

// Right-aligns a label so that it ends just before a column: "Cover: " with an end of 12 starts at
// column 5.
void PutRight(ui::Ui& u, const std::string& text, int row, int end_before) {
  u.scr.ScrPutString(text, row, end_before - static_cast<int>(text.size()));
}

void ShowWhen(SendScreens& x) {
  Session& s = x.s;
  ui::Ui& u = s.ui;
  DosDateTime now;
  s.dos.GetDosDateTime(now);
  std::string text = WhenText(s.dos, s.scheduled, now);
  DosDateTime when{static_cast<uint16_t>(s.scheduled), static_cast<uint16_t>(s.scheduled >> 16)};
  // Blanks the width of the full date text even when "Immediately" is shown, so that nothing of a
  // longer earlier text remains.
  size_t longest = s.dos.FormatTime(when).size() + 3 + s.dos.FormatDate(when).size();
  u.scr.ScrSetColor(u.colours.normal);
  u.scr.ScrFillChars(' ', static_cast<int>(std::max(longest, text.size())), 5, 13);
  u.scr.ScrSetColor(u.colours.message);
  u.scr.ScrPutString(text, 5, 13);
}

// Fills downwards, then across. With 11 rows, name 12 (counted from 0) lands on row 11 of the
// second column, 20 further right. Names are cut to 18 characters to keep columns apart, and those
// beyond the capacity are not shown.
void DrawNames(ui::Ui& u, const std::vector<std::string>& names, int column, int rows, int columns_of_names) {
  int capacity = rows * columns_of_names;
  for (int i = 0; i < static_cast<int>(names.size()) && i < capacity; ++i) {
    std::string n = names[static_cast<size_t>(i)].substr(0, 18);
    u.scr.ScrPutString(n, 10 + i % rows, column + 20 * (i / rows));
  }
}

// Draws the options screen for all five menus from the session's state. Outside a retry or forward
// the defaults are loaded again, so choices belonging to an earlier job do not carry over.
void SendOptionsEnter(SendScreens& x, int menu) {
  Session& s = x.s;
  ui::Ui& u = s.ui;
  SendState& st = s.state;
  auto& h = s.header();
  if (!s.retry_or_forward()) st.text_size = s.default_text_size;
  int rows = u.rows, cols = u.columns;
  bool poll_menus = menu == kMenuPollOptions || menu == kMenuPolledFaxOptions || menu == kMenuPolledFileOptions;
  u.scr.ScrSetColor(u.colours.box);
  u.scr.ScrDrawBox(4, 0, rows - 7, cols, kStyleSingle, ' ');
  int bottom = 4 + rows - 8;
  for (int r : {7, 9}) {
    u.scr.ScrFillChars(kSingleH, cols - 2, r, 1);
    u.scr.ScrPutChar(kTeeRight, r, 0);
    u.scr.ScrPutChar(kTeeLeft, r, cols - 1);
  }
  // On 25 rows this is 11, rows 10 to 20, just above the bottom border at 21.
  int list_rows = rows - 14;
  for (int r = 8; r < bottom; ++r) u.scr.ScrPutChar(kSingleV, r, 40);
  u.scr.ScrPutChar(kTeeDown, 7, 40);
  u.scr.ScrPutChar(kCross, 9, 40);
  u.scr.ScrPutChar(kTeeUp, bottom, 40);
  if (!poll_menus) {
    for (int c : {20, 59}) {
      for (int r = 10; r < bottom; ++r) u.scr.ScrPutChar(kSingleV, r, c);
      u.scr.ScrPutChar(kTeeDown, 9, c);
      u.scr.ScrPutChar(kTeeUp, bottom, c);
    }
  }
  // The poll menus show one list instead of two, so its names may spread over four columns rather
  // than two.
  int per_list = poll_menus ? 2 : 1;
  u.scr.ScrSetColor(u.colours.normal);
  if (menu != kMenuPollOptions) {
    PutCenteredIn(u, "Selected Files", 8, 1, 39);
    if (st.forward_mode) {
      u.scr.ScrPutString("Forwarded fax", 10, 2);
    } else {
      std::vector<std::string> names;
      for (int i = 0; i < st.file_count; ++i)
        names.push_back(GetText(Selected(st.files, i), sel::kName, sel::kFileNameWidth));
      DrawNames(u, names, 2, list_rows, 2 * per_list);
    }
  }
  if (menu != kMenuPolledFaxOptions && menu != kMenuPolledFileOptions) {
    bool left = menu == kMenuPollOptions;
    PutCenteredIn(u, "Selected Destinations", 8, left ? 1 : 41, left ? 39 : cols - 42);
    std::vector<std::string> names;
    for (int i = 0; i < st.destination_count; ++i) {
      auto d = Selected(st.destinations, i);
      std::string n = GetText(d, sel::kName, sel::kNameWidth);
      names.push_back(n.empty() ? GetText(d, sel::kPhone, sel::kPhoneWidth) : n);
    }
    DrawNames(u, names, left ? 2 : 41, list_rows, 2 * per_list);
  }
  // A schedule of 0 means none was set. It becomes the present moment, which reads as
  // "Immediately" and gives the editor a real date to start from.
  if (s.scheduled == 0) {
    DosDateTime now;
    s.dos.GetDosDateTime(now);
    s.scheduled = static_cast<uint32_t>(now.date) << 16 | now.time;
  }
  if (menu != kMenuPolledFaxOptions && menu != kMenuPolledFileOptions) {
    u.scr.ScrSetColor(u.colours.normal);
    PutRight(u, "When: ", 5, 12);
    ShowWhen(x);
  }
  if (menu == kMenuPollOptions) return;
  if (menu != kMenuFileTransferOptions && menu != kMenuPolledFileOptions) {
    u.scr.ScrSetColor(u.colours.normal);
    PutRight(u, "Resolution: ", 5, 55);
    PutRight(u, "Text size: ", 6, 55);
    if (!s.retry_or_forward()) st.resolution = s.default_resolution;
    u.scr.ScrSetColor(u.colours.message);
    u.scr.ScrPutString(kResolutionTexts[st.resolution == 1 ? 1 : 0], 5, 56);
    u.scr.ScrPutString(kTextSizeTexts[st.text_size == 1 ? 1 : 0], 6, 56);
  }
  u.scr.ScrSetColor(u.colours.normal);
  PutRight(u, "Cover: ", 6, 12);
  u.scr.ScrSetColor(u.colours.message);
  u.scr.ScrPutString(kCoverTexts[h[tcf::kCoverFlag] ? 0 : 1], 6, 12);
}

void WhenItem(SendScreens& x) {
  Session& s = x.s;
  std::string time_codes = TemplateCodes(s.dos.TimeTemplate(), true);
  // The codes and the text must line up character by character, so both are time, three blanks,
  // date. With a time of 5 characters the date starts at 8, and the same offsets split the edited
  // text below.
  std::string codes = time_codes + "   " + TemplateCodes(s.dos.DateTemplate(), false);
  for (;;) {
    DosDateTime when{static_cast<uint16_t>(s.scheduled), static_cast<uint16_t>(s.scheduled >> 16)};
    std::string text = s.dos.FormatTime(when) + "   " + s.dos.FormatDate(when);
    if (ui::EditField(s.ui, 5, 13, codes, text) < 0) break;
    std::string t = text.substr(0, time_codes.size()), d = text.substr(time_codes.size() + 3);
    DosDateTime parsed;
    // The schedule changes only when both parts parse. After an error the loop starts again from
    // the stored time, not from the rejected text.
    if (s.dos.ParseTime(parsed.time, t) == 0 && s.dos.ParseDate(parsed, d) == 0) {
      s.scheduled = static_cast<uint32_t>(parsed.date) << 16 | parsed.time;
      break;
    }
    ShowError(s, kErrBadDateTime, "");
  }
  ShowWhen(x);
}

void IncludeCoverItem(SendScreens& x) {
  Session& s = x.s;
  auto& h = s.header();
  // Turns the flag into the position in the yes/no list; the same inversion is undone when the
  // choice is stored.
  int start = h[tcf::kCoverFlag] ? 0 : 1;
  int chosen = ChooseBox(s, "Include cover", kCoverTexts, start, 6, 6);
  if (chosen < 0) return;
  h[tcf::kCoverFlag] = chosen == 0 ? 1 : 0;
  s.ui.scr.ScrSetColor(s.ui.colours.message);
  s.ui.scr.ScrPutString(kCoverTexts[static_cast<size_t>(chosen)], 6, 12);
  if (!s.retry_or_forward()) s.MarkChanged(kRowCover);
}

// The chosen index is stored as the resolution itself, so only 0 or 1 can come from here; 2 is set
// by the destinations. Outside a retry or forward the choice also becomes the default, which the
// options screen loads again on its next entry.
void ResolutionItem(SendScreens& x) {
  Session& s = x.s;
  int chosen = ChooseBox(s, "Resolution", kResolutionTexts, s.state.resolution == 1 ? 1 : 0, 6, 50);
  if (chosen < 0) return;
  s.state.resolution = static_cast<uint8_t>(chosen);
  s.ui.scr.ScrSetColor(s.ui.colours.message);
  s.ui.scr.ScrPutString(kResolutionTexts[static_cast<size_t>(chosen)], 5, 56);
  if (!s.retry_or_forward()) {
    s.default_resolution = static_cast<uint8_t>(chosen);
    s.MarkChanged(kRowResolution);
  }
}

// Works like ResolutionItem: the index is the stored value and, except in a retry or forward, the
// new default.
void TextSizeItem(SendScreens& x) {
  Session& s = x.s;
  int chosen = ChooseBox(s, "Text size", kTextSizeTexts, s.state.text_size == 1 ? 1 : 0, 7, 50);
  if (chosen < 0) return;
  s.state.text_size = static_cast<uint8_t>(chosen);
  s.ui.scr.ScrSetColor(s.ui.colours.message);
  s.ui.scr.ScrPutString(kTextSizeTexts[static_cast<size_t>(chosen)], 6, 56);
  if (!s.retry_or_forward()) {
    s.default_text_size = static_cast<uint8_t>(chosen);
    s.MarkChanged(kRowTextSize);
  }
}

// A refused submission stays in its menu with all picks intact. The state is reset only after
// success.
int Submitted(SendScreens& x, int r, int next, int stay) {
  if (r != 0) return stay;
  ui::ResetSendState(x.s.menus);
  return next;
}

void InstallSendOptions(SendScreens& x) {
  Session& s = x.s;
  for (int m : {kMenuSendOptions, kMenuFileTransferOptions, kMenuPollOptions, kMenuPolledFaxOptions,
                kMenuPolledFileOptions}) {
    ui::MenuRecord& r = Menu(x, m);
    // The menu number is captured by value, since the loop variable is gone by the time the hook
    // runs.
    r.on_enter = [&x, m] { SendOptionsEnter(x, m); };
    r.on_leave = nullptr;
    r.on_key = [&x, &s, m](int k) {
      if (k != key::kClick) return -1;
      ui::Ui& u = s.ui;
      bool left = u.mouse_col < 40;
      // Clicking a field does the same as its menu item, but only in menus that draw that field.
      // Other clicks on rows 5 and 6 are swallowed with 0, and clicks elsewhere return -1 like
      // unused keys.
      if (u.mouse_row == 5 && left && m != kMenuPolledFaxOptions && m != kMenuPolledFileOptions) WhenItem(x);
      else if (u.mouse_row == 5 && !left && (m == kMenuSendOptions || m == kMenuPolledFaxOptions)) ResolutionItem(x);
      else if (u.mouse_row == 6 && left && m != kMenuPollOptions && s.state.file_count > 0) IncludeCoverItem(x);
      else if (u.mouse_row == 6 && !left && (m == kMenuSendOptions || m == kMenuPolledFaxOptions)) TextSizeItem(x);
      else return u.mouse_row == 5 || u.mouse_row == 6 ? 0 : -1;
      return 0;
    };
    SetHandler(x, m, "When", [&x, m] {
      WhenItem(x);
      return m;
    });
    SetHandler(x, m, "Include cover", [&x, m] {
      IncludeCoverItem(x);
      return m;
    });
    SetHandler(x, m, "Edit cover", [&s] { return CoverEditorMenu(s.state.resolution); });
    SetHandler(x, m, "Resolution", [&x, m] {
      ResolutionItem(x);
      return m;
    });
    SetHandler(x, m, "Text size", [&x, m] {
      TextSizeItem(x);
      return m;
    });
    SetHandler(x, m, "Send!", [&x, &s, m] {
      SubmitContext c = Submit(x);
      int r = StartSubmission(c, s.state, SendResolution(m, s.fax_only(), s.state.resolution), s.scheduled);
      return Submitted(x, r, 0, m);
    });
    SetHandler(x, m, "Poll!", [&x, &s, m] {
      // The events go to the CAS manager, so its absence is reported before the submission context
      // is even built.
      if (!s.cas.CasIsInstalled()) {
        ShowError(s, kCasNoManager, "");
        return m;
      }
      SubmitContext c = Submit(x);
      int r = AddEvents(c, s.state, 0, s.scheduled);
      return Submitted(x, r, s.state.forward_mode ? 30 : 0, m);
    });
    SetHandler(x, m, "Submit!", [&x, &s, m] {
      if (!s.cas.CasIsInstalled()) {
        ShowError(s, kCasNoManager, "");
        return m;
      }
      // File transfer is kept only where the session is not fax-only; otherwise the default
      // resolution is used. A choice of 2 in a fax-only session therefore submits with the
      // default.
      uint8_t res = s.state.resolution == 2 && !s.fax_only() ? 2 : s.default_resolution;
      SubmitContext c = Submit(x);
      int r = AddEvents(c, s.state, res, s.scheduled);
      return Submitted(x, r, 0, m);
    });
  }
  SetHidden(x, kMenuSendOptions, "View", true);
}

// ---------------------------------------------------------------- cover editor (12, 14)

bool FileTransferCover(const SendScreens& x) { return x.s.state.resolution == 2; }

// Every visible row is written at full width, with blanks past the end of the text, so scrolling
// leaves nothing behind.
void DrawCoverText(SendScreens& x) {
  ui::Ui& u = x.s.ui;
  u.scr.ScrSetColor(u.colours.normal);
  for (int r = 0; r < x.cover_rows; ++r) {
    int i = x.cover_top + r;
    std::string line = i < static_cast<int>(x.lines.size()) ? x.lines[static_cast<size_t>(i)] : "";
    line.resize(static_cast<size_t>(u.columns - 2), ' ');
    u.scr.ScrPutStringN(line, 7 + r, 1, u.columns - 2);
  }
}

void CoverEditorEnter(SendScreens& x) {
  Session& s = x.s;
  ui::Ui& u = s.ui;
  auto& h = s.header();
  // On 25 rows the text window has 14 lines, screen rows 7 to 20. Both box layouts leave these
  // rows free, so drawing and editing need not know which one is shown.
  x.cover_rows = u.rows - 11;
  x.cover_top = 0;
  u.scr.ScrSetColor(u.colours.box);
  if (FileTransferCover(x)) {
    u.scr.ScrDrawBox(6, 0, u.rows - 9, u.columns, kStyleSingle, ' ');
    u.scr.ScrDrawBox(4, 0, 3, 35, kStyleSingle, ' ');
  } else {
    u.scr.ScrDrawBox(4, 0, u.rows - 7, u.columns, kStyleSingle, ' ');
    u.scr.ScrFillChars(kSingleH, u.columns - 2, 6, 1);
    u.scr.ScrPutChar(kTeeRight, 6, 0);
    u.scr.ScrPutChar(kTeeLeft, 6, u.columns - 1);
    u.scr.ScrPutChar(kTeeDown, 4, 34);
    u.scr.ScrPutChar(kSingleV, 5, 34);
    u.scr.ScrPutChar(kTeeUp, 6, 34);
    u.scr.ScrSetColor(u.colours.normal);
    u.scr.ScrFillChars(' ', u.columns - 36, 5, 35);
    std::string logo = GetText(h, tcf::kLogoPath, tcf::kLogoWidth);
    u.scr.ScrPutString(" Logo file: " + (logo.empty() ? std::string("none") : std::string(FileNamePart(logo))), 5, 35);
  }
  u.scr.ScrSetColor(u.colours.normal);
  u.scr.ScrPutString(" From: " + GetText(h, tcf::kSenderName, tcf::kNameWidth).substr(0, 26), 5, 1);
  x.lines = SplitCoverText(s.state.cover_text);
  // Padded to the full number of lines, so that each row the editor can reach has a string behind
  // it.
  x.lines.resize(kCoverLines);
  DrawCoverText(x);
}

// The last page ends at the last line. If the window is taller than the text, the inner maximum
// keeps the upper limit from going below 0.
int ClampTop(const SendScreens& x, int top) {
  return std::clamp(top, 0, std::max(0, kCoverLines - x.cover_rows));
}

// Scrolling keys of the screen and of the editor; false for any other key.
bool CoverScroll(SendScreens& x, int k) {
  // Shared by the menu, where arrow keys scroll the window, and the editor, which moves the cursor
  // row itself and passes on only paging keys.
  int top = x.cover_top;
  switch (k) {
    case key::kCtrlHome: top = 0; break;
    case key::kCtrlEnd: top = kCoverLines - x.cover_rows; break;
    case key::kPgDn: top += x.cover_rows; break;
    case key::kPgUp: top -= x.cover_rows; break;
    case key::kDown: ++top; break;
    case key::kUp: --top; break;
    default: return false;
  }
  x.cover_top = ClampTop(x, top);
  DrawCoverText(x);
  return true;
}

// Edits x.lines one row at a time. The session's text changes only on F10, so Esc can restore the
// lines from it.
void EditCoverText(SendScreens& x) {
  Session& s = x.s;
  ui::Ui& u = s.ui;
  int width = u.columns - 2;
  int row = x.cover_top, cursor = 0;
  u.in_cover_text = true;
  u.editor_insert_flag = true;
  std::string previous_help = u.key_help.current;
  u.DrawKeyHelp("edit = keys   scroll = PgUp/PgDn   done = F10   cancel = Esc");
  for (;;) {
    // The window follows the row by the smallest shift. With 14 rows and the top at 0, moving to
    // row 14 makes the top 1.
    int old_top = x.cover_top;
    if (row < x.cover_top) x.cover_top = row;
    if (row >= x.cover_top + x.cover_rows) x.cover_top = row - x.cover_rows + 1;
    if (x.cover_top != old_top) DrawCoverText(x);
    std::string& line = x.lines[static_cast<size_t>(row)];
    int mode = row == kCoverLines - 1 ? 1 : 2;
    int k = ui::EditLine(u, line, width, width + 1, 7 + row - x.cover_top, 1, mode, ui::kKindAny, cursor,
                         u.colours.field);
    u.scr.ScrSetColor(u.colours.normal);
    // The line editor leaves its field colour on the row, so the row is painted again as plain
    // text before the cursor moves on.
    std::string shown = line;
    shown.resize(static_cast<size_t>(width), ' ');
    u.scr.ScrPutStringN(shown, 7 + row - x.cover_top, 1, width);
    if (u.break_pending) break;
    // The overflow is taken out of the shared carry and the carry cleared before wrapping, so that
    // it is not inserted again at the next edit. The cursor moves down only if the wrap succeeded,
    // shifted by the indent of the line it came from.
    if (k == ui::kEditNextLine || k == ui::kEditWrapStay) {
      std::string carried = u.carry;
      u.carry.clear();
      u.carry_pending = false;
      size_t indent = line.find_first_not_of(' ');
      if (indent == std::string::npos) indent = 0;
      if (WrapCoverLine(x.lines, row, carried) && k == ui::kEditNextLine) {
        ++row;
        cursor = static_cast<int>(indent) + cursor;
      }
      DrawCoverText(x);
      continue;
    }
    if (k == ui::kEditJoin) {
      JoinCoverLines(x.lines, row, static_cast<size_t>(width));
      DrawCoverText(x);
      continue;
    }
    // Enter reported while the left button is down ends the edit as F10 would.
    if (k == key::kEnter && u.left_down) k = key::kF10;
    // Must stand before the test for the down key, which then does the move; the cursor goes to
    // the start of the line.
    if (k == key::kEnter) {
      cursor = 0;
      k = key::kDown;
    }
    if (k == key::kDown) {
      if (row < kCoverLines - 1) ++row;
      continue;
    }
    if (k == key::kUp) {
      if (row > 0) --row;
      continue;
    }
    if (k == key::kPgDn || k == key::kPgUp || k == key::kCtrlHome || k == key::kCtrlEnd) {
      // Paging keeps the cursor at the same height in the window: row 10 with the top at 5 stays
      // five lines below the new top.
      int on_screen = row - x.cover_top;
      CoverScroll(x, k);
      row = std::clamp(x.cover_top + on_screen, 0, kCoverLines - 1);
      continue;
    }
    if (k == key::kEsc) {
      // With no text there is nothing to lose, so Esc leaves without a question. Otherwise only
      // 'Y' discards the edits, and the lines are split anew from the stored text.
      if (!CoverHasText(x.lines)) break;
      int a = ui::AskYesNo(u, "If you have made any text changes, they will be lost when you leave the cover "
                              "page text editor.  Are you sure you want to exit? ", 'N');
      if (a != 'Y') continue;
      x.lines = SplitCoverText(s.state.cover_text);
      x.lines.resize(kCoverLines);
      DrawCoverText(x);
      break;
    }
    if (k == key::kF10) {
      StoreCoverText(x.lines, s.state.cover_text);
      break;
    }
  }
  // Each way out of the loop passes here, so the flag and the key help are restored after a break
  // too.
  u.in_cover_text = false;
  u.DrawKeyHelp(previous_help);
}

void FromItem(SendScreens& x) {
  Session& s = x.s;
  ui::Ui& u = s.ui;
  auto& h = s.header();
  std::string name = GetText(h, tcf::kSenderName, tcf::kNameWidth);
  std::string old = name;
  int cursor = 0;
  // The field shows 26 columns, from 8 up to the divider at 34, but holds a name as long as the
  // header allows. The ending key is not examined: whatever the editor leaves in the name is
  // stored.
  ui::EditLine(u, name, 34 - 8, static_cast<int>(tcf::kNameWidth), 5, 8, 0, ui::kKindAny, cursor, u.colours.field);
  name = TrimTrailingSpaces(name);
  PutText(h, tcf::kSenderName, tcf::kNameWidth, name);
  u.scr.ScrSetColor(u.colours.normal);
  u.scr.ScrFillChars(' ', 26, 5, 8);
  u.scr.ScrPutString(name.substr(0, 26), 5, 8);
  if (name != old && !s.retry_or_forward()) s.MarkChanged(kRowSenderName);
}

void LogoItem(SendScreens& x) {
  Session& s = x.s;
  ui::Ui& u = s.ui;
  std::string dir = s.logo_directory.empty() ? s.fax_directory : s.logo_directory;
  AppendBackslash(dir);
  std::string chosen = PickFileModal(s, dir + "*.PCX", kBrowseLogos, 7, 47, u.rows - 12, 13);
  if (chosen.empty()) return;
  auto& h = s.header();
  std::string before = GetText(h, tcf::kLogoPath, tcf::kLogoWidth);
  // The picker returns "none" for no logo, and this clears the path without opening a file.
  if (chosen == "none") {
    PutText(h, tcf::kLogoPath, tcf::kLogoWidth, "");
  } else {
    SubmitContext c = Submit(x);
    int handle = s.dos.DosOpen(chosen, kOpenRead);
    if (handle < 0) {
      // A failed open that left no error code is reported as 2.
      ShowError(s, s.dos.last_error ? s.dos.last_error : 2, chosen);
      s.dos.last_error = 0;
      return;
    }
    uint16_t p66 = 0, p88 = 0, ff = 0;
    int type = ProbeFileType(c, handle, false, chosen, p66, p88, ff);
    s.dos.DosClose(handle);
    // Only type 1 is accepted as a logo. A negative result is a refusal by the probe and gets no
    // second message here; in both cases the old logo stays.
    if (type != 1) {
      if (type >= 0) ShowError(s, kErrNotPcx, std::string(FileNamePart(chosen)));
      return;
    }
    PutText(h, tcf::kLogoPath, tcf::kLogoWidth, chosen);
  }
  if (GetText(h, tcf::kLogoPath, tcf::kLogoWidth) != before && !s.retry_or_forward()) s.MarkChanged(kRowLogo);
  ClearWork(u);
  CoverEditorEnter(x);
}

// Only asks for leave to overwrite, with no as the default. The file itself is read when the
// browser menu is left.
int InsertFileItem(SendScreens& x, int menu) {
  if (CoverHasText(x.lines) &&
      ui::AskYesNo(x.s.ui, "You have already entered some cover page text.  When you read cover page text "
                           "from a disk file into the editor, all the cover page text that you have already "
                           "entered will be overwritten.  Are you sure you want to overwrite the existing text? ",
                   'N') != 'Y')
    return menu;
  return kMenuInsertFile;
}

void SaveTextItem(SendScreens& x) {
  Session& s = x.s;
  ui::Ui& u = s.ui;
  if (!CoverHasText(x.lines)) {
    ui::MessageBox(u, "%s", {"There is no cover page text to save."});
    return;
  }
  std::string dir = PatternDirectory(s.browse_pattern);
  // Offers the last browsed directory, or the current one if that cannot be resolved. Only the
  // directory part is put in the prompt, and errors from these attempts are cleared so they are
  // not blamed on the save.
  std::string probe = AsPattern(dir.empty() ? std::string("*.*") : dir);
  if (s.dos.CheckPathName(probe) != 0) {
    probe = "*.*";
    s.dos.CheckPathName(probe);
  }
  std::string name = PatternDirectory(probe);
  s.dos.last_error = 0;
  for (;;) {
    if (AskLine(s, " Enter file name: ", name, 40, 80)) return;
    name = TrimTrailingSpaces(name);
    if (name.empty()) return;
    std::string part(FileNamePart(name));
    // A bare directory, a malformed name and a wildcard are all refused, with the typed text kept
    // for correction.
    if (part.empty() || !IsValidFileName(part) || HasWildcards(part)) {
      ShowError(s, kErrInvalidFileName, name);
      continue;
    }
    if (s.dos.FileExists(name) == 1) {
      int a = ui::AskYesNo(u, " The file \"" + name + "\" already exists.  Overwrite it? ", 'N');
      s.dos.last_error = 0;
      // Esc at the overwrite question gives up the save, while a no returns to the name prompt.
      if (a == key::kEsc) return;
      if (a != 'Y') continue;
    }
    s.dos.last_error = 0;
    break;
  }
  if (int r = SaveCoverFile(s.dos, name, x.lines)) {
    ShowError(s, static_cast<int16_t>(r), name);
    return;
  }
  std::string saved_dir = PatternDirectory(name);
  if (!saved_dir.empty() && !s.retry_or_forward()) {
    // Only the directory follows the saved file and the wildcard part is kept: saving to
    // "C:\T\A.TXT" with a pattern of "C:\X\*.TXT" gives "C:\T\*.TXT".
    std::string pattern = saved_dir + std::string(FileNamePart(AsPattern(s.browse_pattern.empty() ? "*.*" : s.browse_pattern)));
    if (pattern != s.browse_pattern) {
      s.browse_pattern = pattern;
      s.MarkChanged(kRowSendDirectory);
    }
  }
}

void InstallCoverEditor(SendScreens& x) {
  Session& s = x.s;
  for (int m : {kMenuCoverEditor, kMenuCoverEditorNoLogo}) {
    ui::MenuRecord& r = Menu(x, m);
    r.on_enter = [&x] { CoverEditorEnter(x); };
    // Only the working lines are dropped; text stored with F10 lives in the session and is split
    // again on the next entry.
    r.on_leave = [&x] { x.lines.clear(); };
    r.on_key = [&x, &s, m](int k) {
      // Scroll keys are tried first, so what follows deals with clicks and the remaining keys. A
      // click on row 5 edits the sender or, in menu 12, the logo; one below row 6 starts the text
      // editor.
      if (CoverScroll(x, k)) return 0;
      if (k != key::kClick) return k == key::kRefresh ? 0 : 1;
      ui::Ui& u = s.ui;
      if (u.mouse_row == 5 && u.mouse_col >= 1 && u.mouse_col <= 34) FromItem(x);
      else if (u.mouse_row == 5 && u.mouse_col >= 35 && m == kMenuCoverEditor) LogoItem(x);
      else if (u.mouse_row > 6) EditCoverText(x);
      return 0;
    };
    SetHandler(x, m, "Edit text", [&x, m] {
      EditCoverText(x);
      return m;
    });
    SetHandler(x, m, "Save text", [&x, m] {
      SaveTextItem(x);
      return m;
    });
    SetHandler(x, m, "Insert file", [&x, m] { return InsertFileItem(x, m); });
    SetHandler(x, m, "From", [&x, m] {
      FromItem(x);
      return m;
    });
    SetHandler(x, m, "Logo", [&x, m] {
      LogoItem(x);
      return m;
    });
  }
}

}  // namespace

// Call it once the menu table is filled, because the handlers are attached to items found by
// label. The hooks keep references to `x` and its session, so both must outlive the menus.
void InstallSendScreens(SendScreens& x) {
  InstallDestinations(x);
  InstallBrowsers(x);
  InstallSendOptions(x);
  InstallCoverEditor(x);
}

}  // namespace fax
