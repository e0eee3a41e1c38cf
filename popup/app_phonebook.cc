// The phonebook picker, Add name, and the group control file that expands the selections.
#include <algorithm>
#include <array>

#include "fax/phonebook_files.h"
#include "popup/app_session.h"
#include "records/phonebook.h"
#include "records/task_control.h"

namespace popup::app {

namespace {

namespace pb = records::pb;

constexpr const char* kTooMany[] = {
    "HOTSEND can't accept more than 10 entries from your",
    "phonebooks for each send.  If you want to send to more",
    "than 10 destinations, use the FAX program to add a",
    "group of up to 100 individuals to your phonebook.  Then",
    "use HOTSEND to send to that group."};

// Takes the string by value, so the caller's copy keeps its case while the result is used for
// comparison.
std::string Upper(const fax::DosLibrary& dos, std::string s) {
  dos.UpperString(s);
  return s;
}

// The id whose offset-table entry is `offset`, or -1.
int IdAt(const records::PhonebookStore& store, uint32_t offset) {
  // An offset of 0 marks an unused slot in the table, so a zero offset finds no id instead of
  // matching the first empty slot.
  for (int id = 0; id < pb::kMaxRecords; ++id)
    if (offset != 0 && store.RecordOffset(id) == offset) return id;
  return -1;
}

}  // namespace

// Lists phonebooks by base name, so "SALES.PB" comes back as "SALES" and callers add the directory
// and ".PB" again. The cap of 32 applies while searching, before the sort, so with more files the
// list holds the first 32 that DOS returns.
std::vector<std::string> Session::PhonebookList() {
  std::vector<std::string> out;
  fax::FindRecord f;
  int r = dos.DosFindFirst(f, FaxDir() + "*.PB", 0);
  while (r == 0 && out.size() < 32) {
    std::string n = f.name();
    out.push_back(n.substr(0, n.find('.')));
    r = dos.DosFindNext(f);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Reads a whole phonebook into memory, opening and closing its own store on each call. A book that
// can't be opened gives an empty list, the same result as a book without entries. Each entry
// carries its record offset, which is what selections are later matched by.
std::vector<Session::BookEntry> Session::ReadEntries(std::string_view book) {
  std::vector<BookEntry> out;
  fax::DosPhonebookFiles files(dos);
  records::PhonebookStore store(files);
  std::string path = FaxDir() + std::string(book) + ".PB";
  if (store.OpenPhonebook(path) != 0) return out;
  std::vector<int> ids;
  // The index's order when the whole index reads; else the offset table's.
  int h = dos.DosOpen(records::PhonebookIndexPath(path), fax::kOpenRead);
  size_t count = std::min<size_t>(store.PhonebookEntryCount(), pb::kMaxRecords);
  if (h >= 0) {
    // The index is a run of 16-bit ids, low byte first: bytes 0x07 0x00 give id 7. A read shorter
    // than two bytes per entry leaves ids empty, which sends control to the offset-table scan
    // below.
    std::vector<uint8_t> idx(count * 2);
    int n = dos.DosRead(h, idx);
    dos.DosClose(h);
    if (n == static_cast<int>(idx.size()))
      for (size_t i = 0; i < count; ++i) ids.push_back(idx[2 * i] | idx[2 * i + 1] << 8);
  }
  if (ids.empty())
    for (int id = 0; id < pb::kMaxRecords && ids.size() < count; ++id)
      if (store.RecordOffset(id) != 0) ids.push_back(id);
  for (int id : ids) {
    records::PhonebookEntry e;
    // Ids from the index are file data, so one out of range or without a readable record is
    // skipped and the rest of the book still lists.
    if (id >= pb::kMaxRecords || store.ReadPhonebookRecord(id, e) != 0) continue;
    out.push_back({e.name(), e.phone(), store.RecordOffset(id), e.type()});
  }
  store.ClosePhonebook();
  return out;
}

// A selection is identified by book name and record offset, not by the person's name, so equal
// names in two books stay distinct. The book name is compared with case. Returns the slot, or -1.
int Session::FindSelection(std::string_view book, uint32_t offset) const {
  for (int i = 0; i < st.sel_count && i < kMaxSelections; ++i)
    if (Str(st.sel[i].book) == book && st.sel[i].offset == offset) return i;
  return -1;
}

// Appends to the selection array and returns false, with nothing changed, when it is full. It
// doesn't look for duplicates; the picker calls FindSelection first. The slot is zeroed before
// filling so no bytes of an earlier selection remain.
bool Session::AddSelection(std::string_view book, const BookEntry& e) {
  if (st.sel_count >= kMaxSelections) return false;
  Selection& s = st.sel[st.sel_count++];
  std::memset(&s, 0, sizeof s);
  SetText(s.book, book);
  s.offset = e.offset;
  s.kind = e.kind;
  SetText(s.name, e.name);
  return true;
}

// Runs the picker on the live selection array and keeps a copy of the state to roll back to.
// Leaving with F10 keeps the changes and derives the form's To, Phone and dest_kind from them;
// leaving with Esc restores the selections and leaves those fields alone.
void Session::RunPhonebookPicker() {
  int saved_help = help_context;
  help_context = 3;
  AppState before = st;
  auto saved = SaveRect(2, 0, 21, 80);
  std::vector<std::string> books = PhonebookList();
  int book = 0;
  // Reopens on the book used last, compared without regard to case; if it is gone, the first book
  // is taken.
  for (size_t i = 0; i < books.size(); ++i)
    if (Upper(dos, books[i]) == Upper(dos, Str(st.current_book))) book = static_cast<int>(i);
  std::vector<BookEntry> entries = books.empty() ? std::vector<BookEntry>{} : ReadEntries(books[book]);
  int column = 0, entry = 0, book_top = 0, entry_top = 0;
  auto draw = [&] {
    scr.ScrSetColor(at.normal);
    scr.ScrDrawBox(2, 0, 21, 80, fax::kStyleDouble, ' ');
    Put(3, 35, "Phonebook", at.highlight);
    scr.ScrDrawBox(5, 1, 15, 14, fax::kStyleSingle, ' ');
    scr.ScrDrawBox(5, 15, 15, 44, fax::kStyleSingle, ' ');
    scr.ScrDrawBox(5, 58, 15, 21, fax::kStyleSingle, ' ');
    Put(6, 2, "Phonebook", at.normal);
    Put(6, 16, "Name", at.normal);
    Put(6, 52, "Type", at.normal);
    Put(6, 59, "Selected", at.normal);
    for (int r = 0; r < 10; ++r) {
      int b = book_top + r;
      if (b < static_cast<int>(books.size()))
        Put(8 + r, 2, books[b].substr(0, 12),
            b == book ? (column == 0 ? at.selected : at.highlight) : at.normal);
      int e = entry_top + r;
      if (e < static_cast<int>(entries.size())) {
        // The name is cut to 32 characters and padded to 34, so the type lines up in one column
        // with at least two blanks before it.
        std::string name = entries[e].name.substr(0, 32);
        name.resize(34, ' ');
        name += entries[e].kind == pb::kGroup ? "Group" : "Indiv";
        // books[book] is valid here because entries can be non-empty only when a book was loaded.
        bool chosen = FindSelection(books[book], entries[e].offset) >= 0;
        uint8_t a = column == 1 && e == entry ? at.selected : chosen ? at.highlight : at.normal;
        Put(8 + r, 17, name, a);
      }
      if (r < st.sel_count) Put(8 + r, 60, Str(st.sel[r].name).substr(0, 15), at.normal);
    }
    // Character codes 0x18 and 0x19 are the up and down arrows of the PC character set. They show
    // that entries lie above or below the ten visible rows.
    if (entry_top > 0) Put(8, 57, "\x18", at.normal);
    if (entry_top + 10 < static_cast<int>(entries.size())) Put(17, 57, "\x19", at.normal);
    DrawKeyLabel({key::kF1, "Help="}, 20, 2);
    DrawKeyLabel({key::kEnter, "Select/deselect="}, 20, 14);
    DrawKeyLabel({key::kEsc, "Cancel="}, 20, 38);
    DrawKeyLabel({key::kF10, "Done="}, 20, 50);
    DrawKeyLabel({key::kF8, "Add name to phonebook="}, 21, 2);
    scr.VidCursorHide();
  };
  // Must run whenever the highlighted book or its contents change, since entries, entry and
  // entry_top all refer to the loaded book. It also records the book as current, and Esc does not
  // undo that.
  auto load = [&] {
    entries = books.empty() ? std::vector<BookEntry>{} : ReadEntries(books[book]);
    entry = entry_top = 0;
    if (!books.empty()) SetText(st.current_book, books[book]);
  };
  bool done = false;
  for (;;) {
    draw();
    int k = ReadKey();
    // These references are bound to the column that had the focus when the key was read. A Tab
    // that switches column therefore still clamps and scrolls the old column below.
    int& cur = column == 0 ? book : entry;
    int& top = column == 0 ? book_top : entry_top;
    int n = column == 0 ? static_cast<int>(books.size()) : static_cast<int>(entries.size());
    int old = cur;
    if (k == key::kTab || k == key::kLeft || k == key::kRight) {
      column = 1 - column;
    } else if (k == key::kEnter && column == 0) {
      column = 1;
    } else if (k == key::kEnter && column == 1 && n > 0) {
      int s = FindSelection(books[book], entries[entry].offset);
      if (s >= 0) {
        // Closes the gap left by a deselected entry. With five selections and s = 1, three entries
        // move down one place, and then the vacated slot 4 is zeroed as the count drops to 4.
        std::memmove(&st.sel[s], &st.sel[s + 1], sizeof(Selection) * static_cast<size_t>(st.sel_count - s - 1));
        std::memset(&st.sel[--st.sel_count], 0, sizeof(Selection));
      } else if (!AddSelection(books[book], entries[entry])) {
        Message({kTooMany[0], kTooMany[1], kTooMany[2], kTooMany[3], kTooMany[4]});
      }
    } else if (k == key::kDown) {
      cur = std::min(n - 1, cur + 1);
    } else if (k == key::kUp) {
      cur = std::max(0, cur - 1);
    } else if (k == key::kPgDn) {
      cur = std::min(n - 1, cur + 10);
    } else if (k == key::kPgUp) {
      cur = std::max(0, cur - 10);
    } else if (k == key::kHome) {
      cur = 0;
    } else if (k == key::kEnd) {
      cur = n - 1;
    } else if (k == key::kEsc) {
      break;
    } else if (k == key::kF10) {
      done = true;
      break;
    } else if (k == key::kF8) {
      if (!books.empty()) AddNameToPhonebook(books[book]);
      // A new record may change the order of the list, so the old entry position means nothing;
      // the book is read again and the focus returns to the book column.
      column = 0;
      load();
    } else {
      Beep();
    }
    // In an empty list n - 1 is -1, so the movement keys can leave cur negative; this brings it
    // back to 0 before it is used as an index.
    cur = std::max(0, cur);
    if (cur < top) top = cur;
    // Scrolls just far enough to make cur the last of ten rows: cur = 12 gives top = 9 less, which
    // is 3, showing rows 3 to 12.
    if (cur >= top + 10) top = cur - 9;
    // The key test matters because old may hold an entry position: after a Tab from the entry
    // column, book != old would compare unrelated numbers and reload for nothing.
    if (column == 0 && book != old && (k == key::kDown || k == key::kUp || k == key::kPgDn ||
                                       k == key::kPgUp || k == key::kHome || k == key::kEnd))
      load();
  }
  RestoreRect(2, 0, 21, 80, saved);
  help_context = saved_help;
  if (!done) {
    // Rolls back the selections only. A name added with F8 during this visit stays in the
    // phonebook file.
    std::memcpy(st.sel, before.sel, sizeof st.sel);
    st.sel_count = before.sel_count;
    return;
  }
  // With no selections before or after, the To and Phone fields keep what the user typed.
  // Otherwise they are cleared first, so deselecting the last entry also removes the text that
  // described it.
  if (st.sel_count != before.sel_count || st.sel_count != 0) {
    SetText(st.to, "");
    SetText(st.phone, "");
  }
  if (st.sel_count == 1) {
    const Selection& s = st.sel[0];
    SetText(st.to, Str(s.name));
    if (s.kind == pb::kGroup) {
      // Kind 0 makes CheckDestination look for the To name among the selections, so the name set
      // here has to match the selected group's name.
      st.dest_kind = 0;
      SetText(st.phone, "GROUP");
    } else {
      st.dest_kind = 2;
      std::string phone;
      // A selection holds no phone number, so the book is read again and the record found by its
      // offset. If it is gone or has no number, the phone stays empty and the tones warn the user.
      for (const BookEntry& e : ReadEntries(Str(s.book)))
        if (e.offset == s.offset) phone = e.name.empty() ? "" : e.phone;
      if (phone.empty()) PlayFourTones();
      SetText(st.phone, phone);
    }
  } else if (st.sel_count > 1) {
    int groups = 0, people = 0;
    // The conditional picks which counter to increment. One group and three people end up as "1
    // Group, 3 Individuals".
    for (int i = 0; i < st.sel_count; ++i) (st.sel[i].kind == pb::kGroup ? groups : people)++;
    st.dest_kind = 1;
    SetText(st.to, "NAMES SELECTED FROM PHONEBOOK");
    std::string p;
    if (groups) p = std::to_string(groups) + " Group" + (groups > 1 ? "s" : "");
    if (groups && people) p += ", ";
    if (people) p += std::to_string(people) + " Individual" + (people > 1 ? "s" : "");
    SetText(st.phone, p);
  }
}

// Lets the user fill in a new individual, stores it in the given book, rewrites the index and
// selects the new entry. The store stays open for the whole dialog, so each way out must close it
// and restore the help context.
void Session::AddNameToPhonebook(std::string_view book) {
  int saved_help = help_context;
  help_context = 7;
  fax::DosPhonebookFiles files(dos);
  records::PhonebookStore store(files);
  std::string path = FaxDir() + std::string(book) + ".PB";
  int open = store.OpenPhonebook(path);
  if (open != 0) {
    if (open == records::kPbCorrupted) ShowDosError(13, path);
    else Message({"The current phonebook can't be opened, so you can't ", "add a name to it."});
    help_context = saved_help;
    return;
  }
  // Tested before the form is drawn, so the user doesn't type an entry that has no free record to
  // go to.
  if (store.PhonebookEntryCount() >= pb::kMaxRecords) {
    Message({"The current phonebook is full.  It can't hold any more ",
             "entries.  If you have more than one phonebook, select ",
             "a different phonebook and try adding a name to it."});
    store.ClosePhonebook();
    help_context = saved_help;
    return;
  }
  int labels = store.OptionalFieldCount();
  // Slot 0 is the name, slot 1 the phone number, and the optional fields follow from slot 2 in
  // label order. The row, width and storing code below depends on this layout.
  std::vector<std::string> values(2 + static_cast<size_t>(labels));
  // Offers the typed To and Phone as a starting point, but only when they describe one individual
  // and didn't come from a selection, which would already be in a phonebook.
  if (st.dest_kind == 2 && st.sel_count == 0) {
    values[0] = Str(st.to).substr(0, 31);
    values[1] = Str(st.phone).substr(0, 46);
  }
  auto saved = SaveRect(2, 0, 21, 80);
  scr.ScrSetColor(at.normal);
  scr.ScrDrawBox(2, 0, 21, 80, fax::kStyleDouble, ' ');
  Put(5, 4, "Add name to phonebook", at.highlight);
  Put(5, 40, std::string(book) + ".PB", at.normal);
  Put(8, 4, "Name", at.normal);
  Put(9, 4, "Fax phone #", at.normal);
  Put(10, 4, "Fax machine", at.normal);
  CenterText("Optional Information", 12, at.normal);
  for (int i = 0; i < labels; ++i) Put(13 + i, 4, store.OptionalFieldLabel(i) + ": ", at.normal);
  DrawKeyLabel({key::kEsc, "Don't add name="}, 21, 2);
  DrawKeyLabel({key::kF10, "Add name="}, 21, 30);
  DrawKeyLabel({key::kF1, "Help="}, 21, 60);
  auto row_of = [&](int f) { return f == 0 ? 8 : f == 1 ? 9 : 13 + (f - 2); };
  auto width_of = [&](int f) { return f == 0 ? 31 : f == 1 ? 46 : 59; };
  int field = 0, n = static_cast<int>(values.size());
  for (;;) {
    for (int f = 0; f < n; ++f) {
      std::string v = values[f].substr(0, 50);
      Put(row_of(f), 26, v, at.field);
      // Pads the unused part of the field with dots. A three-letter name in the 31-wide field gets
      // 28 of them; a 59-wide optional field shows 50 cells at most.
      Fill(row_of(f), 26 + static_cast<int>(v.size()), std::min(50, width_of(f)) - static_cast<int>(v.size()), 0xFA, at.field);
    }
    int cursor = static_cast<int>(values[field].size());
    int k = EditField(values[field], std::min(50, width_of(field)), width_of(field), row_of(field), 26, 3, 0, 0xFA, cursor);
    if (k == key::kEsc) break;
    if (k == key::kEnter || k == key::kTab || k == key::kDown) {
      field = (field + 1) % n;
      continue;
    }
    if (k == key::kUp || k == key::kShiftTab) {
      // Adding n before the subtraction keeps the value from going negative, so moving up from
      // field 0 wraps to the last field.
      field = (field + n - 1) % n;
      continue;
    }
    if (k != key::kF10) continue;
    std::string name = values[0];
    // For a name of blanks alone the search returns npos, and npos + 1 wraps to 0, so the whole
    // string is erased and the blank test below catches it.
    name.erase(name.find_last_not_of(' ') + 1);
    if (name.empty()) {
      Message({"The name field can't be blank."});
      field = 0;
      continue;
    }
    if (!records::PhoneHasDigit(values[1])) {
      Message({"The phone number must have at least one digit."});
      field = 1;
      continue;
    }
    // Every entry is compared, whatever order the index keeps.
    bool duplicate = false;
    for (const BookEntry& e : ReadEntries(book))
      if (Upper(dos, e.name) == Upper(dos, name)) duplicate = true;
    if (duplicate) {
      Message({"The name you entered matches a name already in the current ",
               "phonebook.  Please enter a unique name."});
      field = 0;
      continue;
    }
    records::PhonebookEntry e;
    store.ReadPhonebookRecord(pb::kNewIndividual, e);
    e.set_name(name);
    e.set_phone(values[1]);
    e.set_hardware(0);
    for (int i = 0; i < labels; ++i) e.fields[static_cast<size_t>(i)] = values[2 + static_cast<size_t>(i)].substr(0, 59);
    int r = store.AddPhonebookRecord(e);
    if (r != 0) {
      ShowDosError(r > 36 ? 8 : r, path);
      break;
    }
    // The index in the fax program's order: groups first, then by upper-cased name.
    std::vector<std::array<uint8_t, pb::kListEntrySize>> list;
    auto up = [this](uint8_t c) { return dos.UpperChar(c); };
    // The index is rebuilt after the record is added so that it includes the new id. A failure
    // here doesn't stop the add: an index left one id short fails the length test in ReadEntries,
    // which then uses the offset table.
    if (store.BuildPhonebookList(list, false, up) == 0) store.WritePhonebookIndex(list);
    // The offset is looked up after the add, because the record has no place in the file before
    // that.
    BookEntry added{name, values[1], store.RecordOffset(e.id()), pb::kIndividual};
    if (!AddSelection(book, added))
      Message({"HOTSEND can't accept more than 10 selections from your ",
               "phonebooks.  The name you just entered has been added ",
               "to the phonebook, but is not listed as one of the ",
               "selected destinations to send to."});
    break;
  }
  store.ClosePhonebook();
  RestoreRect(2, 0, 21, 80, saved);
  help_context = saved_help;
}

// Expands the selections into a file of individual records and submits one task that refers to it.
// A single selected group still takes this path, since its members have to be written out. Returns
// what WriteTaskFile returns, or a negative error.
int16_t Session::WriteGroupFile(TaskFields t) {
  namespace tf = records::tcf;
  // One individual alone is a plain send.
  if (st.sel_count == 1 && st.sel[0].kind == pb::kIndividual) return WriteTaskFile(std::move(t));
  std::string path = FaxDir() + "KPGCF1.TMP";
  int h = dos.DosOpen(path, fax::kOpenReadWrite | fax::kOpenCreate | fax::kOpenTruncate);
  if (h < 0) return static_cast<int16_t>(-dos.last_error);
  std::vector<std::array<uint8_t, tf::kGroupRecordSize>> written;
  bool failed = false;
  auto append = [&](const records::PhonebookEntry& e) {
    std::array<uint8_t, tf::kGroupRecordSize> r{};
    r[tf::kGroupTransferType] = st.cfg[cfg::kResolution];
    records::PutText(r, tf::kGroupPhone, tf::kPhoneWidth, e.phone());
    records::PutText(r, tf::kGroupName, tf::kNameWidth, e.name());
    // Compares complete records, so a person chosen directly and again through a group is written
    // once, while the same name with another number counts as a different recipient.
    if (std::find(written.begin(), written.end(), r) != written.end()) return;
    if (dos.DosWrite(h, r) != static_cast<int>(r.size())) {
      failed = true;
      return;
    }
    written.push_back(r);
  };
  fax::DosPhonebookFiles files(dos);
  records::PhonebookStore store(files);
  std::string open_book;
  for (int i = 0; i < st.sel_count && !failed; ++i) {
    const Selection& s = st.sel[i];
    std::string book = Str(s.book);
    // Consecutive selections from one book share one open store. The name is noted before the
    // open, so a book that fails isn't tried again for its next selection.
    if (book != open_book) {
      open_book = book;
      if (store.OpenPhonebook(FaxDir() + book + ".PB") != 0) continue;
    }
    if (!store.is_open()) continue;
    records::PhonebookEntry e;
    int id = IdAt(store, s.offset);
    // The book may have been edited since the selection was made. A selection whose offset no
    // longer leads to a readable record of the same kind is dropped.
    if (id < 0 || store.ReadPhonebookRecord(id, e) != 0 || e.type() != s.kind) continue;
    if (e.type() == pb::kIndividual) {
      append(e);
      continue;
    }
    size_t members = std::min(e.links.size(), pb::kMaxLinks);
    for (size_t m = 0; m < members && !failed; ++m) {
      records::PhonebookEntry member;
      // Expansion goes one level deep: a link to another group is skipped, which also rules out
      // endless recursion between groups.
      if (store.ReadPhonebookRecord(e.links[m], member) == 0 && member.type() == pb::kIndividual)
        append(member);
    }
  }
  if (store.is_open()) store.ClosePhonebook();
  dos.DosClose(h);
  // A DOS error is returned negative: a positive result would read as a submitted handle.
  if (failed) return static_cast<int16_t>(dos.last_error ? -dos.last_error : 0xFEFD);
  t.event_type = 4;
  // For a group task the phone field carries the name of the group file, without its directory, in
  // place of a number.
  t.phone = "KPGCF1.TMP";
  return WriteTaskFile(std::move(t));
}

}  // namespace popup::app
