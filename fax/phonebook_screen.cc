/*
 * Connects the phonebook menus to the store: the entry list, the menu of phonebooks, and the
 * screens that show or edit one individual or group. A list action puts a record id in the session
 * and returns the number of the next menu, whose enter handler opens the phonebook and reads that
 * record. The phonebook then stays open until the leave handler closes it, while list actions open
 * and close it around their own work. PhonebookScreens carries the state between handlers: the
 * list, the record being edited, its old hardware type and the picked members. Saving clears
 * `loaded`, which makes the list read the phonebook again when it is next entered.
 */
#include "fax/phonebook_screen.h"

#include <algorithm>

#include "fax/file_browser.h"
#include "fax/phonebook_ops.h"
#include "fax/ui/boxes.h"
#include "fax/ui/errors.h"
#include "fax/ui/input.h"
#include "fax/ui/line_editor.h"

namespace fax {

namespace pb = records::pb;
namespace key = ui::key;
using records::GetText;
using records::GetU16;
using records::PhonebookEntry;
using records::PutText;
using records::PutU16;

namespace {

// These are positions in the menu table, and a handler returns one of them to say which menu comes
// next.
constexpr int kMenuEntries = 20, kMenuPhonebooks = 21, kMenuIndividualView = 10,
              kMenuIndividualEdit = 11, kMenuGroupView = 22, kMenuGroupEdit = 23;
constexpr int kFirstRow = 5;
constexpr int kLabelColumn = 2, kValueColumn = 26;
constexpr int kNameChars = 31, kPhoneChars = 46, kFieldChars = 59;

ui::MenuRecord& Menu(PhonebookScreens& x, int m) { return x.s.menus.table[static_cast<size_t>(m)]; }

// Items are found by their label, so the text must match the menu table exactly; a label that is
// not found leaves the menu as it was, without an error. Labels should be unique within a menu,
// because the handler is moved into the first match.
void SetHandler(PhonebookScreens& x, int m, const std::string& label, std::function<int()> h) {
  for (ui::MenuItem& it : Menu(x, m).items)
    if (it.label == label) it.handler = std::move(h);
}

// Leaves the top three and the bottom two rows alone: with 25 rows it blanks rows 3 to 22.
void ClearWork(ui::Ui& u) {
  u.scr.ScrSetColor(u.colours.normal);
  for (int r = 3; r < u.rows - 2; ++r) u.scr.ScrFillChars(' ', u.columns, r, 0);
}

// The parts are joined as they are, so the fax directory must end with its backslash and the
// session's phonebook must be a bare file name.
std::string BookPath(const Session& s) { return s.fax_directory + s.phonebook; }

// The function holds a reference to the session and must not outlive it.
UpperFn Upper(Session& s) {
  return [&s](uint8_t c) { return s.dos.UpperChar(c); };
}

// A stored type of 3 or more has no entry in the name table, so it is shown as "other" and never
// used as an index.
std::string HardwareName(uint8_t h) { return h < 3 ? std::string(kHardwareNames[h]) : "other"; }

// ---------------------------------------------------------------- the individual form

struct FormRows {
  int name, phone, hardware, optional_first;
  bool optional;
};

// The board's answer to a chosen hardware type: a type it cannot reach is confirmed first;
// No gives the type it can.
uint8_t CheckedHardware(Session& s, uint8_t chosen) {
  bool files = !s.fax_only();
  bool modem = s.data_modem;
  if (!((!files && chosen != 2) || (!modem && chosen == 2))) return chosen;
  std::string own = files ? std::string(kHardwareNames[1]) : std::string(kHardwareNames[2]);
  std::string text = "Your " + own + " can't communicate with a " + HardwareName(chosen) +
                     ".  Do you want to select this hardware type anyway? ";
  if (ui::AskYesNo(s.ui, text, 'N') == 'Y') return chosen;
  return files ? 0 : 2;
}

// Padding to the full width wipes what a longer earlier value left on the row; a value longer than
// the width is cut on screen only.
void DrawValue(Session& s, int row, const std::string& value, int width) {
  std::string v = value;
  v.resize(static_cast<size_t>(width), ' ');
  s.ui.scr.ScrSetColor(s.ui.colours.list);
  s.ui.scr.ScrPutStringN(v, row, kValueColumn, width);
}

// 0 finished with F10, 1 left with Esc; `changed` tells whether anything was typed.
int RunIndividualForm(Session& s, PhonebookEntry& e, const FormRows& rows, int width, bool& changed) {
  ui::Ui& u = s.ui;
  // Field numbers are 0 name, 1 phone, 2 hardware and 3 + i for optional field i. `at` is a
  // position in this vector and not a field number: on a fax-only board with optional fields the
  // vector is 0, 1, 3, 4 and so on, so position 2 is field 3, the first optional one, drawn at row
  // optional_first.
  std::vector<int> fields = {0, 1};
  if (!s.fax_only()) fields.push_back(2);
  if (rows.optional)
    for (size_t i = 0; i < e.fields.size(); ++i) fields.push_back(3 + static_cast<int>(i));
  int at = 0;
  changed = false;
  u.help_topic = kMenuIndividualEdit;
  for (;;) {
    int f = fields[static_cast<size_t>(at)];
    int k;
    if (f == 2) {
      u.scr.ScrSetColor(u.colours.field);
      std::string v = HardwareName(e.hardware());
      v.resize(static_cast<size_t>(width), ' ');
      u.scr.ScrPutStringN(v, rows.hardware, kValueColumn, width);
      // The hardware field has its own key help while it waits for a key; the earlier text is kept
      // and put back afterwards.
      std::string previous = u.key_help.current;
      u.DrawKeyHelp(ui::KeyHelpText(9));
      k = ui::ReadKey(u);
      u.DrawKeyHelp(previous);
      if (k == key::kEnter) {
        std::vector<std::string> names = {std::string(kHardwareNames[0]), std::string(kHardwareNames[1])};
        if (s.data_modem) names.emplace_back(kHardwareNames[2]);
        // The highlighted choice is limited to the names offered. An entry of type 2 on a machine
        // without a data modem has two names to choose from, so the highlight starts on 1.
        int chosen = ChooseBox(s, "Hardware type: ", names, std::min<int>(e.hardware(), static_cast<int>(names.size()) - 1),
                               rows.hardware + 1, kValueColumn);
        // A negative answer means nothing was chosen and the type stays.
        if (chosen >= 0) {
          uint8_t h = CheckedHardware(s, static_cast<uint8_t>(chosen));
          if (h != e.hardware()) changed = true;
          e.set_hardware(h);
        }
        // Enter was used up by the box, so it goes on as Tab and the form moves to the next field
        // whether or not a type was chosen.
        k = key::kTab;
      }
      DrawValue(s, rows.hardware, HardwareName(e.hardware()), width);
      // A pending break ends the form the same way as Esc.
      if (u.break_pending) return 1;
    } else {
      std::string text = f == 0 ? e.name() : f == 1 ? e.phone() : e.fields[static_cast<size_t>(f - 3)];
      int chars = f == 0 ? kNameChars : f == 1 ? kPhoneChars : kFieldChars;
      int row = f == 0 ? rows.name : f == 1 ? rows.phone : rows.optional_first + f - 3;
      int cursor = 0;
      std::string before = text;
      k = ui::EditLine(u, text, std::min(width, u.columns - kValueColumn - 1), chars + 1, row, kValueColumn, 1,
                       ui::kKindAny, cursor, u.colours.field);
      text = TrimTrailingSpaces(text);
      if (text != before) changed = true;
      // The entry takes the text before the key is looked at, so Esc does not undo what the entry
      // already holds. A caller that gets 1 must drop the entry itself.
      if (f == 0) e.set_name(text);
      else if (f == 1) e.set_phone(text);
      else e.fields[static_cast<size_t>(f - 3)] = text;
      DrawValue(s, row, text, std::min(width, u.columns - kValueColumn - 1));
    }
    int n = static_cast<int>(fields.size());
    if (k == key::kEsc) return 1;
    if (k == key::kF10) return 0;
    // Both directions wrap round. With three fields, Up on the first gives (0 + 3 - 1) % 3 = 2,
    // the last one; adding n keeps the value from going negative.
    if (k == key::kEnter || k == key::kTab || k == key::kDown) at = (at + 1) % n;
    else if (k == key::kUp || k == key::kShiftTab) at = (at + n - 1) % n;
  }
}

void DrawIndividual(Session& s, const PhonebookEntry& e, const FormRows& rows, int width,
                    records::PhonebookStore* labels) {
  ui::Ui& u = s.ui;
  u.scr.ScrSetColor(u.colours.normal);
  u.scr.ScrPutString("Name", rows.name, kLabelColumn);
  u.scr.ScrPutString("Fax phone #", rows.phone, kLabelColumn);
  u.scr.ScrPutString("Hardware type", rows.hardware, kLabelColumn);
  DrawValue(s, rows.name, e.name(), width);
  DrawValue(s, rows.phone, e.phone(), width);
  DrawValue(s, rows.hardware, HardwareName(e.hardware()), width);
  // Without a store there are no labels to ask for, so the optional part is left out.
  if (!rows.optional || !labels) return;
  u.scr.ScrSetColor(u.colours.normal);
  ui::PutCentered(u, "Optional Information", rows.optional_first - 1);
  // Stops above the bottom rows: with 25 rows and the first optional field at row 13, at most nine
  // fields are drawn, on rows 13 to 21.
  for (size_t i = 0; i < e.fields.size() && rows.optional_first + static_cast<int>(i) < u.rows - 3; ++i) {
    u.scr.ScrSetColor(u.colours.normal);
    u.scr.ScrPutString(labels->OptionalFieldLabel(static_cast<int>(i)), rows.optional_first + static_cast<int>(i),
                       kLabelColumn);
    DrawValue(s, rows.optional_first + static_cast<int>(i), e.fields[i], u.columns - kValueColumn - 1);
  }
}

// ---------------------------------------------------------------- the entry list (20)

void LoadList(PhonebookScreens& x) {
  Session& s = x.s;
  x.entries.list.entries.clear();
  x.phones.clear();
  std::string path = BookPath(s);
  int r = x.book.OpenPhonebook(path);
  if (r == 0) r = x.book.BuildPhonebookList(x.entries.list.entries, false, Upper(s));
  // One phone string is kept for each list entry, at the same index, because the row text takes
  // both by row number. A record that cannot be read gets an empty string, so the rows after it
  // keep their own numbers.
  for (const ListEntry& e : x.entries.list.entries) {
    PhonebookEntry rec;
    x.phones.push_back(x.book.ReadPhonebookRecord(GetU16(e, pb::kListId), rec) == 0 ? rec.phone() : "");
  }
  if (x.book.is_open()) x.book.ClosePhonebook();
  // Set even when reading failed, so that entering the menu again does not repeat the error;
  // leaving the list clears it.
  x.loaded = true;
  if (r) {
    // A list may be partly built when the error comes, so both halves are emptied together.
    x.entries.list.entries.clear();
    x.phones.clear();
    ShowError(s, static_cast<int16_t>(r), path);
  }
}

void DrawList(PhonebookScreens& x) {
  ui::Ui& u = x.s.ui;
  ClearWork(u);
  u.scr.ScrSetColor(u.colours.title);
  u.scr.ScrPutString(" Phonebook: " + x.s.phonebook + " ", 3, 1);
  u.scr.ScrSetColor(u.colours.normal);
  u.scr.ScrPutString("Name", 4, 2);
  u.scr.ScrPutString("Fax phone #", 4, 35);
  u.scr.ScrPutString("Hardware type", 4, 59);
  u.scr.ScrPutString("Type", 4, 74);
  x.entries.top = kFirstRow;
  x.entries.bottom = u.rows - 2;
  x.entries.width = u.columns - 1;
  PickListDraw(u, x.entries);
}

void Reload(PhonebookScreens& x) {
  LoadList(x);
  DrawList(x);
}

void SwitchPhonebook(PhonebookScreens& x) {
  Session& s = x.s;
  // An empty result means no file was picked, and the current phonebook stays. Otherwise only the
  // file name is kept, because BookPath adds the directory again.
  std::string chosen = PickFileModal(s, s.fax_directory + "*.PB", kBrowsePhonebooks, 5, 14, s.ui.rows - 10, 16);
  if (chosen.empty()) return;
  s.phonebook = std::string(FileNamePart(chosen));
  s.MarkChanged(kRowPhonebook);
  // The other phonebook may have fewer entries than the old cursor position.
  x.entries.list.cursor = 0;
  Reload(x);
}

void MakePhonebookItem(PhonebookScreens& x) {
  Session& s = x.s;
  std::string typed;
  if (AskLine(s, " Enter new Phonebook name: ", typed, 12, 12) || TrimTrailingSpaces(typed).empty()) return;
  std::string name;
  int r = MakePhonebook(x.book, s.fax_directory, typed, name);
  // A successful Make leaves the new phonebook open, and the list opens it again for itself.
  if (x.book.is_open()) x.book.ClosePhonebook();
  if (r) {
    // When the typed name was refused there is no file name to show, so the message quotes what
    // was typed; other errors name the full path.
    ShowError(s, static_cast<int16_t>(r), r == kErrOnlyInFaxDirectory || r == kErrInvalidFileName ? typed : s.fax_directory + name);
    return;
  }
  s.phonebook = name;
  s.MarkChanged(kRowPhonebook);
  x.entries.list.cursor = 0;
  Reload(x);
}

void ErasePhonebookItem(PhonebookScreens& x) {
  Session& s = x.s;
  std::string chosen = PickFileModal(s, s.fax_directory + "*.PB", kBrowsePhonebooks, 5, 14, s.ui.rows - 10, 16);
  if (chosen.empty()) return;
  std::string name(FileNamePart(chosen));
  // Any answer but Y keeps the phonebook.
  if (ui::AskYesNo(s.ui, " Erase " + name + " " + " Are you sure? ", 'N') != 'Y') return;
  std::string path = s.fax_directory + name;
  // Cleared first so that an old code is not reported for this delete; if the delete fails without
  // leaving a code, 2 is shown.
  s.dos.last_error = 0;
  if (s.dos.DosDelete(path) < 0) {
    ShowError(s, s.dos.last_error ? s.dos.last_error : 2, name);
    s.dos.last_error = 0;
    return;
  }
  // The index goes after the phonebook, and only if it exists. Failing to delete it is reported
  // but does not bring the phonebook back.
  std::string index = records::PhonebookIndexPath(path);
  if (s.dos.FileExists(index) == 1 && s.dos.DosDelete(index) < 0)
    ShowError(s, s.dos.last_error ? s.dos.last_error : 5, std::string(FileNamePart(index)));
  s.dos.last_error = 0;
  if (name == s.phonebook) Reload(x);
}

void PrintPhonebookItem(PhonebookScreens& x) {
  Session& s = x.s;
  PrintJob job = MakePrintJob(s);
  std::string path = BookPath(s);
  if (int r = x.book.OpenPhonebook(path)) {
    ShowError(s, static_cast<int16_t>(r), path);
    return;
  }
  // Prints the entries of the list on screen, so that list must belong to the current phonebook;
  // Switch and Make reload it for this reason.
  PrintPhonebook(job, x.book, s.phonebook, x.entries.list.entries, kHardwareNames);
  x.book.ClosePhonebook();
}

int OpenEntry(PhonebookScreens& x, bool edit) {
  PickView& v = x.entries;
  if (v.list.entries.empty()) return kMenuEntries;
  const ListEntry& e = v.list.entries[static_cast<size_t>(v.list.cursor)];
  x.s.record_id = static_cast<int16_t>(GetU16(e, pb::kListId));
  x.s.from_destinations = false;
  // Tells the list's leave handler that the user is only going into an entry, so the entries are
  // kept for the way back.
  x.opening_entry = true;
  bool group = e[pb::kListType] == pb::kGroup;
  // Adding and editing share one menu, so the title is set each time before it opens.
  if (edit) ui::MenuSetTitle(x.s.menus, group ? kMenuGroupEdit : kMenuIndividualEdit,
                             group ? "Edit Group Entry" : "Edit Individual Entry");
  if (group) return edit ? kMenuGroupEdit : kMenuGroupView;
  return edit ? kMenuIndividualEdit : kMenuIndividualView;
}

int RemoveEntry(PhonebookScreens& x) {
  Session& s = x.s;
  PickView& v = x.entries;
  if (v.list.entries.empty()) return kMenuEntries;
  if (ui::AskYesNo(s.ui, " Delete this entry:  Are you sure? ", 'N') != 'Y') return kMenuEntries;
  std::string path = BookPath(s);
  int r = x.book.OpenPhonebook(path);
  PhonebookEntry e;
  // The list row holds only the id and a few columns, while deleting needs the whole record, so it
  // is read first.
  if (r == 0) r = x.book.ReadPhonebookRecord(GetU16(v.list.entries[static_cast<size_t>(v.list.cursor)], pb::kListId), e);
  if (r == 0) r = x.book.DeletePhonebookRecord(e);
  if (x.book.is_open()) {
    int c = x.book.ClosePhonebook();
    // An error from closing counts only if nothing failed before it, so the first cause is the one
    // shown.
    if (r == 0) r = c;
  }
  if (r) ShowError(s, static_cast<int16_t>(r), s.phonebook);
  // Done after a failure too, so the list shows what the phonebook really holds.
  Reload(x);
  return kMenuEntries;
}

int NewEntry(PhonebookScreens& x, bool group) {
  Session& s = x.s;
  std::string path = BookPath(s);
  int r = x.book.OpenPhonebook(path);
  uint16_t count = r == 0 ? x.book.PhonebookEntryCount() : 0;
  if (x.book.is_open()) x.book.ClosePhonebook();
  if (r) {
    ShowError(s, static_cast<int16_t>(r), path);
    return kMenuEntries;
  }
  // Checked before the form opens, so nobody fills in an entry that cannot be stored.
  if (count >= pb::kMaxRecords) {
    ShowError(s, records::kPbFull, "");
    return kMenuEntries;
  }
  // An empty phonebook has nobody to put in a group, so the list simply stays.
  if (group && count == 0) return kMenuEntries;
  // These reserved ids make the later read return a blank record, whose own id is negative until
  // it is saved.
  s.record_id = group ? pb::kNewGroup : pb::kNewIndividual;
  s.from_destinations = false;
  x.opening_entry = true;
  ui::MenuSetTitle(s.menus, group ? kMenuGroupEdit : kMenuIndividualEdit,
                   group ? "Make Group Entry" : "Add Individual Entry");
  return group ? kMenuGroupEdit : kMenuIndividualEdit;
}

void InstallEntryMenu(PhonebookScreens& x) {
  Session& s = x.s;
  ui::Ui& u = s.ui;
  ui::MenuRecord& m = Menu(x, kMenuEntries);
  PickView& v = x.entries;
  v.choose_only = true;
  v.list.kind = kPickDestinations;
  v.row_text = [&x, &u](int i) {
    return records::FormatPhonebookRow(x.entries.list.entries[static_cast<size_t>(i)],
                                       x.phones[static_cast<size_t>(i)], true, u.columns - 1, kHardwareNames);
  };
  x.pick = MakePickContext(s);
  AttachPickView(u, v, x.pick, m);
  // After the nested Phonebooks menu the framework redraws only the bar: the list comes back
  // with the highlight.
  v.menu_list.show_highlight = [&x, &u](bool on) {
    // Set when the Phonebooks menu opens and cleared here, so the list is redrawn once and
    // ordinary highlight moves stay cheap.
    if (on && x.redraw_list) {
      x.redraw_list = false;
      DrawList(x);
    }
    PickListHighlight(u, x.entries, on);
  };
  m.on_enter = [&x, &s] {
    if (s.phonebook.empty()) s.phonebook = "DEFAULT.PB";
    if (!x.loaded) LoadList(x);
    x.opening_entry = false;
    DrawList(x);
  };
  m.on_key = [&x, &u](int k) {
    // The title " Phonebook: name " starts at column 1 and takes 13 characters besides the name.
    // For WORK.PB that is 20 characters, columns 1 to 20, and the test is column < 14 + 7.
    if (k == key::kClick && u.mouse_row == 3 && u.mouse_col >= 1 && u.mouse_col < 14 + static_cast<int>(x.s.phonebook.size())) {
      SwitchPhonebook(x);
      return 0;
    }
    return k == key::kClick || k == key::kRefresh ? 0 : 1;
  };
  // Leaving for good drops the list, so the next visit reads the phonebook again. Leaving for an
  // entry keeps it unless that screen clears `loaded`.
  m.on_leave = [&x] {
    if (!x.opening_entry) {
      x.entries.list.entries.clear();
      x.loaded = false;
    }
  };
  SetHandler(x, kMenuEntries, "Details", [&x] { return OpenEntry(x, false); });
  SetHandler(x, kMenuEntries, "Edit", [&x] { return OpenEntry(x, true); });
  SetHandler(x, kMenuEntries, "Remove", [&x] { return RemoveEntry(x); });
  SetHandler(x, kMenuEntries, "Make group", [&x] { return NewEntry(x, true); });
  SetHandler(x, kMenuEntries, "Add individual", [&x] { return NewEntry(x, false); });
  SetHandler(x, kMenuEntries, "Done", [] { return ui::MENU_BACK; });

  ui::MenuRecord& p = Menu(x, kMenuPhonebooks);
  p.on_enter = [&x] {
    x.redraw_list = true;
    DrawList(x);
  };
  // Wraps an action without a result so that the Phonebooks menu stays up after it.
  auto stay = [](std::function<void()> f) {
    return [f] {
      f();
      return kMenuPhonebooks;
    };
  };
  SetHandler(x, kMenuPhonebooks, "Switch", stay([&x] { SwitchPhonebook(x); }));
  SetHandler(x, kMenuPhonebooks, "Make", stay([&x] { MakePhonebookItem(x); }));
  SetHandler(x, kMenuPhonebooks, "Print", stay([&x] { PrintPhonebookItem(x); }));
  SetHandler(x, kMenuPhonebooks, "Erase", stay([&x] { ErasePhonebookItem(x); }));
}

// ---------------------------------------------------------------- individual screens (10, 11)

FormRows ScreenRows() { return FormRows{8, 9, 10, 13, true}; }

// Reads the record of the screen (a new one from the typed destination, or empty).
int ReadRecord(PhonebookScreens& x) {
  // Leaves the phonebook open on success and after a failed read alike; the screen's leave handler
  // closes it in both cases.
  Session& s = x.s;
  std::string path = BookPath(s);
  int r = x.book.OpenPhonebook(path);
  if (r == 0) r = x.book.ReadPhonebookRecord(s.record_id, x.record);
  if (r) {
    ShowError(s, static_cast<int16_t>(r), path);
    return r;
  }
  if (s.record_id == pb::kNewIndividual) {
    x.record.set_hardware(s.fax_only() ? 0 : 0);
    if (s.from_destinations) {
      x.record.set_name(s.typed_name);
      x.record.set_phone(s.typed_phone);
      x.record.set_hardware(s.typed_hardware);
    }
  }
  // Taken after the typed values are filled in. SaveIndividual compares it with the type at saving
  // time to see whether the groups' flags need work, so it must be the type from before the form.
  x.old_hardware = x.record.hardware();
  return 0;
}

void DrawIndividualScreen(PhonebookScreens& x) {
  Session& s = x.s;
  ui::Ui& u = s.ui;
  ClearWork(u);
  u.scr.ScrSetColor(u.colours.box);
  u.scr.ScrDrawBox(4, 0, u.rows - 6, u.columns, kStyleSingle, ' ');
  u.scr.ScrSetColor(u.colours.normal);
  u.scr.ScrPutString("Phonebook", 5, kLabelColumn);
  u.scr.ScrPutString(s.phonebook, 5, kValueColumn);
  DrawIndividual(s, x.record, ScreenRows(), kPhoneChars, &x.book);
}

void IndividualEdit(PhonebookScreens& x) {
  Session& s = x.s;
  if (ReadRecord(x)) return;
  DrawIndividualScreen(x);
  bool is_new = x.record.id() < 0;
  for (;;) {
    bool changed = false;
    FormRows rows = ScreenRows();
    // A new entry is asked only for the main fields; the optional ones take input once it is
    // stored.
    rows.optional = !is_new;
    if (RunIndividualForm(s, x.record, rows, kPhoneChars, changed) != 0) return;
    // An untouched stored entry is not written again. A new one goes on even without typing,
    // because the send screens may have filled it in already.
    if (!changed && !is_new) return;
    int check = CheckIndividual(x.book, x.record, Upper(s));
    if (check) {
      ShowError(s, static_cast<int16_t>(check), "");
      // The form opens again with the typed values, which are still in the record.
      continue;
    }
    int r = SaveIndividual(x.book, x.record, x.old_hardware);
    if (r) {
      ShowError(s, static_cast<int16_t>(r), BookPath(s));
      return;
    }
    // Comes after the save, because the destination refers to the entry by the id that saving
    // gives it.
    if (s.from_destinations) {
      AppendSavedDestination(s.state, x.record, s.phonebook);
      s.keep_destination_list = false;
    }
    x.loaded = false;
    return;
  }
}

void IndividualLeave(PhonebookScreens& x) {
  // A stored entry whose name was emptied is no entry.
  if (x.book.is_open() && x.record.id() >= 0 && x.record.name().empty()) x.book.DeletePhonebookRecord(x.record);
  if (x.book.is_open()) {
    int r = x.book.ClosePhonebook();
    if (r) ShowError(x.s, static_cast<int16_t>(r), BookPath(x.s));
  }
  x.s.from_destinations = false;
  x.record = PhonebookEntry{};
}

void PrintRecord(PhonebookScreens& x) {
  Session& s = x.s;
  PrintJob job = MakePrintJob(s);
  if (job.OpenPrintJob() != 0) return;
  // Works on the phonebook that the view's enter handler left open, since printing may have to
  // read other records.
  PrintEntry(job, x.book, x.record, kHardwareNames);
  job.ClosePrintJob();
}

void InstallIndividualScreens(PhonebookScreens& x) {
  ui::MenuRecord& view = Menu(x, kMenuIndividualView);
  view.on_enter = [&x] {
    if (ReadRecord(x) == 0) DrawIndividualScreen(x);
  };
  view.on_leave = [&x] { IndividualLeave(x); };
  SetHandler(x, kMenuIndividualView, "Print", [&x] {
    PrintRecord(x);
    return kMenuIndividualView;
  });
  ui::MenuRecord& edit = Menu(x, kMenuIndividualEdit);
  edit.on_enter = [&x] { IndividualEdit(x); };
  edit.on_leave = [&x] { IndividualLeave(x); };
}

// ---------------------------------------------------------------- group screens (22, 23)

void DrawGroupName(PhonebookScreens& x) {
  ui::Ui& u = x.s.ui;
  u.scr.ScrSetColor(u.colours.normal);
  u.scr.ScrFillChars(' ', u.columns, 5, 0);
  u.scr.ScrPutString("Group Name: ", 5, kLabelColumn);
  u.scr.ScrSetColor(u.colours.list);
  u.scr.ScrPutString(x.record.name(), 5, kLabelColumn + 12);
}

void GroupViewEnter(PhonebookScreens& x) {
  Session& s = x.s;
  ui::Ui& u = s.ui;
  x.members.list.entries.clear();
  std::vector<std::string> phones;
  if (ReadRecord(x)) return;
  for (uint16_t id : x.record.links) {
    PhonebookEntry m;
    // A link whose record cannot be read is left out of the view.
    if (x.book.ReadPhonebookRecord(id, m) != 0) continue;
    ListEntry e{};
    PutText(e, pb::kListName, pb::kNameWidth, m.name());
    e[pb::kListType] = m.type();
    e[pb::kListHardware] = m.hardware();
    PutU16(e, pb::kListId, id);
    e[pb::kListOrder] = pb::kNotSelected;
    x.members.list.entries.push_back(e);
  }
  std::sort(x.members.list.entries.begin(), x.members.list.entries.end(), [&s](const ListEntry& a, const ListEntry& b) {
    return s.dos.CollateCompare(GetText(a, 0, pb::kNameWidth), GetText(b, 0, pb::kNameWidth)) < 0;
  });
  ClearWork(u);
  DrawGroupName(x);
  u.scr.ScrSetColor(u.colours.normal);
  u.scr.ScrPutString("Name", 7, 2);
  u.scr.ScrPutString("Fax phone #", 7, 35);
  u.scr.ScrPutString("Hardware type", 7, 59);
  u.scr.ScrPutString("Type", 7, 74);
  PickView& v = x.members;
  v.choose_only = true;
  v.selected_width = 0;
  v.top = 8;
  v.bottom = u.rows - 2;
  v.left = 0;
  v.width = u.columns - 1;
  // Filled after the sort, so that each phone number has the index of its row.
  x.phones.clear();
  for (const ListEntry& e : v.list.entries) {
    PhonebookEntry m;
    x.phones.push_back(x.book.ReadPhonebookRecord(GetU16(e, pb::kListId), m) == 0 ? m.phone() : "");
  }
  v.row_text = [&x, &u](int i) {
    return records::FormatPhonebookRow(x.members.list.entries[static_cast<size_t>(i)],
                                       x.phones[static_cast<size_t>(i)], true, u.columns - 1, kHardwareNames);
  };
  PickListDraw(u, v);
}

void GroupEditDraw(PhonebookScreens& x) {
  ui::Ui& u = x.s.ui;
  ClearWork(u);
  DrawGroupName(x);
  u.scr.ScrSetColor(u.colours.normal);
  u.scr.ScrPutString("Phonebook entries", 7, 2);
  u.scr.ScrPutString("Group members", 7, x.members.selected_left + 1);
  PickListDraw(u, x.members);
}

bool EditGroupName(PhonebookScreens& x) {
  Session& s = x.s;
  ui::Ui& u = s.ui;
  for (;;) {
    std::string name = x.record.name();
    std::string old = name;
    int cursor = 0;
    u.scr.ScrSetColor(u.colours.normal);
    u.scr.ScrPutString("Group Name: ", 5, kLabelColumn);
    int k = ui::EditLine(u, name, kNameChars, kNameChars + 1, 5, kLabelColumn + 12, 0, ui::kKindAny, cursor,
                         u.colours.field);
    if (k == key::kEsc) {
      // The record gets its earlier name back, so Esc changes nothing; for a new group that is
      // still the empty name.
      x.record.set_name(old);
      DrawGroupName(x);
      return false;
    }
    // The check works on the record, so the typed name has to be stored there first. If it is
    // refused, the old name is put back before asking again.
    x.record.set_name(TrimTrailingSpaces(name));
    int check = CheckGroupName(x.book, x.record, Upper(s));
    if (check == 0) {
      DrawGroupName(x);
      return true;
    }
    ShowError(s, static_cast<int16_t>(check), "");
    x.record.set_name(old);
  }
}

void GroupEditEnter(PhonebookScreens& x) {
  Session& s = x.s;
  ui::Ui& u = s.ui;
  PickView& v = x.members;
  v.list.entries.clear();
  // Emptied before the read can fail, so the picks of an earlier group cannot be carried into this
  // one.
  x.member_count = 0;
  std::fill(x.member_selection.begin(), x.member_selection.end(), uint8_t{0});
  if (ReadRecord(x)) return;
  int r = x.book.BuildPhonebookList(v.list.entries, true, Upper(s));
  if (r) ShowError(s, static_cast<int16_t>(r), BookPath(s));
  v.list.kind = kPickMembers;
  // The list works directly on the screen's own selection and count, so picks made by the user are
  // there for SaveGroupItem without copying.
  v.list.selected = x.member_selection;
  v.list.selected_count = &x.member_count;
  v.list.first_selected = 0;
  v.list.cursor = 0;
  v.choose_only = false;
  SetPhonebookPickLayout(u, v, 8, kHardwareShort);
  v.selected_text = [](std::span<const uint8_t> d) { return GetText(d, sel::kName, sel::kNameWidth); };
  // The members are picked already, in the group's order.
  for (uint16_t id : x.record.links)
    for (size_t i = 0; i < v.list.entries.size(); ++i)
      if (GetU16(v.list.entries[i], pb::kListId) == id && x.member_count < kMaxSelected) {
        int order = x.member_count;
        auto d = Selected(x.member_selection, order);
        PutText(d, sel::kName, sel::kNameWidth, GetText(v.list.entries[i], pb::kListName, pb::kNameWidth));
        PutU16(d, sel::kRecordId, id);
        d[sel::kType] = pb::kIndividual;
        d[sel::kHardware] = v.list.entries[i][pb::kListHardware];
        v.list.entries[i][pb::kListOrder] = static_cast<uint8_t>(order);
        ++x.member_count;
      }
  x.pick = MakePickContext(s);
  GroupEditDraw(x);
  // A new group is asked for its name at once. Esc leaves it empty, and Done asks again.
  if (x.record.id() < 0 && !EditGroupName(x)) x.record.set_name("");
}

int SaveGroupItem(PhonebookScreens& x) {
  Session& s = x.s;
  if (x.record.name().empty() && !EditGroupName(x)) return kMenuGroupEdit;
  std::vector<uint16_t> ids;
  for (int i = 0; i < x.member_count; ++i) ids.push_back(GetU16(Selected(x.member_selection, i), sel::kRecordId));
  // A new group needs a member, so this beeps and stays. A stored group may be saved empty;
  // GroupLeave then removes it.
  if (x.record.id() < 0 && ids.empty()) {
    s.ui.Beep();
    return kMenuGroupEdit;
  }
  int r = SaveGroup(x.book, x.record, ids);
  if (r) ShowError(s, static_cast<int16_t>(r), BookPath(s));
  // Set after an error too: a group with too many members is reported and yet stored with those
  // that fit.
  x.loaded = false;
  return ui::MENU_BACK;
}

void GroupLeave(PhonebookScreens& x) {
  if (x.book.is_open()) {
    // A stored group without a name or members is no group.
    if (x.record.id() >= 0) {
      // The record is read again because x.record may hold a new name that was never saved; what
      // counts is what the phonebook holds.
      PhonebookEntry now;
      if (x.book.ReadPhonebookRecord(x.record.id(), now) == 0 && (now.name().empty() || now.links.empty()))
        x.book.DeletePhonebookRecord(now);
    }
    int r = x.book.ClosePhonebook();
    if (r) ShowError(x.s, static_cast<int16_t>(r), BookPath(x.s));
  }
  x.members.list.entries.clear();
  x.member_count = 0;
  x.record = PhonebookEntry{};
}

void PrintGroupView(PhonebookScreens& x) {
  Session& s = x.s;
  PrintJob job = MakePrintJob(s);
  if (job.OpenPrintJob() != 0) return;
  int r = job.PrintLabelledLine("Group Name", x.record.name());
  if (!r) r = job.PrintString("\r\n");
  std::string heading = "  Name";
  // Each resize pads to the next column, so the headings start at offsets 34, 58 and 73. "Fax
  // phone #" ends at 45 and gets 13 blanks; a heading longer than its column would be cut.
  heading.resize(34, ' ');
  heading += "Fax phone #";
  heading.resize(58, ' ');
  heading += "Hardware type";
  heading.resize(73, ' ');
  heading += "Type";
  if (!r) r = job.PrintString(heading + "\r\n");
  // The first error stops the printing, but the job is closed all the same. Rows come from the
  // same function as on screen, which GroupViewEnter has set.
  for (size_t i = 0; !r && i < x.members.list.entries.size(); ++i)
    r = job.PrintString(x.members.row_text(static_cast<int>(i)) + "\r\n");
  job.ClosePrintJob();
}

void InstallGroupScreens(PhonebookScreens& x) {
  ui::Ui& u = x.s.ui;
  ui::MenuRecord& view = Menu(x, kMenuGroupView);
  view.on_enter = [&x] { GroupViewEnter(x); };
  view.on_leave = [&x] { GroupLeave(x); };
  SetHandler(x, kMenuGroupView, "Print", [&x] {
    PrintGroupView(x);
    return kMenuGroupView;
  });
  ui::MenuRecord& edit = Menu(x, kMenuGroupEdit);
  edit.on_enter = [&x] { GroupEditEnter(x); };
  edit.on_leave = [&x] { GroupLeave(x); };
  AttachPickView(u, x.members, x.pick, edit);
  edit.on_key = [](int k) { return k == key::kClick || k == key::kRefresh ? 0 : 1; };
  SetHandler(x, kMenuGroupEdit, "Group name", [&x] {
    EditGroupName(x);
    return kMenuGroupEdit;
  });
  SetHandler(x, kMenuGroupEdit, "Done", [&x] { return SaveGroupItem(x); });
}

}  // namespace

// The menu table must be filled already, since handlers are attached to existing items. The
// handlers keep references to x, so it must stay in place for as long as the menus are used.
void InstallPhonebookScreens(PhonebookScreens& x) {
  InstallEntryMenu(x);
  InstallIndividualScreens(x);
  InstallGroupScreens(x);
}

// Edits an entry in a box over the current screen without touching the phonebook, so a name
// already in use is not noticed here. Returns 0 when name and phone pass and 1 on Esc; e may have
// changed either way.
int EditIndividualBox(Session& s, records::PhonebookEntry& e, int top) {
  ui::Ui& u = s.ui;
  int width = u.columns;
  // Two bytes for each cell of the seven rows, 1120 for 80 columns. The same rectangle must be
  // given to the restore at the end.
  std::vector<uint8_t> under(size_t(7) * size_t(width) * 2);
  u.scr.ScrSaveRect(top, 0, 7, width, under);
  u.scr.ScrSetColor(u.colours.box);
  u.scr.ScrDrawBox(top, 0, 7, width, kStyleSingle, ' ');
  FormRows rows{top + 2, top + 3, top + 4, 0, false};
  // On such a board the form skips the hardware field, so the type is fixed here.
  if (s.fax_only()) e.set_hardware(0);
  DrawIndividual(s, e, rows, 26, nullptr);
  int result = 1;
  for (;;) {
    bool changed = false;
    if (RunIndividualForm(s, e, rows, 26, changed) != 0) break;
    if (e.name().empty()) {
      ShowError(s, kErrNameBlank, "");
      continue;
    }
    if (!records::PhoneHasDigit(e.phone())) {
      ShowError(s, kErrPhoneNoDigit, "");
      continue;
    }
    result = 0;
    break;
  }
  u.scr.ScrRestoreRect(top, 0, 7, width, under);
  return result;
}

}  // namespace fax
