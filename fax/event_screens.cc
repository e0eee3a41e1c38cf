/*
 * Connects the received, log and pending lists, and the detail screens behind them, to the menu
 * tables, fax manager calls and DOS files. InstallEventScreens hangs handlers on the menus. A list
 * menu's on_enter fills the shared EventWindow through EventListBuild, "Details" copies the
 * highlighted handle into EventScreens, and DetailEnter reads that event before drawing it.
 * Handlers return the menu to show next, which is often the current one. Window entries are
 * replaced on each build, so handles must be copied out before a rebuild, and actions that change
 * an event reload it before drawing it again.
 */
#include "fax/event_screens.h"

#include <algorithm>

#include "fax/image_print.h"
#include "fax/phonebook_files.h"
#include "fax/send_options.h"
#include "fax/status_screens.h"
#include "fax/task_submit.h"
#include "fax/ui/boxes.h"
#include "fax/ui/errors.h"
#include "fax/ui/input.h"
#include "records/task_control.h"

namespace fax {

namespace tcf = records::tcf;
namespace pb = records::pb;
namespace key = ui::key;
using records::GetText;
using records::GetU16;
using records::GetU32;
using records::PutText;
using records::PutU16;

namespace {

constexpr int kMenuDestinations = 5, kMenuFiles = 3;
// Stands in when a read fails but the DOS layer left no error code, so the failure isn't taken for
// success.
constexpr int16_t kErrReadFault = 30;
// In bytes. MakeForwardCopy shows its copying notice for sizes strictly above this, so a fax of
// exactly 100000 bytes is copied without one.
constexpr uint32_t kBigCopy = 100000;
constexpr size_t kCopyBuffer = 32767;
// Bounds the memory ViewGroupItem takes for a group file, whatever size the file reports.
constexpr int kMaxMembers = 1000;
constexpr int kStatusBlock = 511;

// There is no range check: m has to be a valid index into the menu table.
ui::MenuRecord& Menu(EventScreens& x, int m) { return x.s.menus.table[static_cast<size_t>(m)]; }

void SetHandler(EventScreens& x, int m, const std::string& label, std::function<int()> h) {
  SetItemHandler(x.s, m, label, std::move(h));
}

void SetHidden(EventScreens& x, int m, const std::string& label, bool hidden) {
  SetItemHidden(x.s, m, label, hidden);
}

// Any menu other than the log and pending lists maps to the received queue.
int QueueOfMenu(int m) { return m == kMenuLog ? kQueueLog : m == kMenuPending ? kQueuePending : kQueueReceived; }

// `when` packs a DOS stamp with the time in the low word and the date in the high word.
// ReceiveFromConnection builds its start time the same way round.
std::string DateTime(const Session& s, uint32_t when) {
  DosDateTime dt{static_cast<uint16_t>(when), static_cast<uint16_t>(when >> 16)};
  return s.dos.FormatDate(dt) + " " + s.dos.FormatTime(dt);
}

// The returned function holds a reference to the session, so it must not outlive it.
std::function<std::string(uint32_t)> DateTimeOf(const Session& s) {
  return [&s](uint32_t when) { return DateTime(s, when); };
}

// Blanks from row `from` down and leaves the bottom two screen rows alone: on a 25-row screen,
// from 3 clears rows 3 to 22.
void ClearWork(ui::Ui& u, int from) {
  u.scr.ScrSetColor(u.colours.normal);
  for (int r = from; r < u.rows - 2; ++r) u.scr.ScrFillChars(' ', u.columns, r, 0);
}

// An event file the manager opened for FAX, read through FAX's DOS layer.
ControlSource DosSource(DosLibrary& dos, int handle) {
  // Seeks before each read, so the parser may ask for offsets in any order. The source works only
  // while the handle is open, and a failed seek gives -1 like a failed read.
  return [&dos, handle](uint32_t offset, std::span<uint8_t> out) -> int {
    if (dos.DosSeek(handle, static_cast<int32_t>(offset), 0) < 0) return -1;
    return dos.DosRead(handle, out);
  };
}

// Opens an event file through CAS 07h and reads it; 0, or the code (shown unless `quiet`).
int16_t ReadEvent(EventScreens& x, uint8_t kind, uint16_t handle, ControlRead what, bool received_scan,
                  ControlFile& f) {
  // With received_scan the header is read first, because the record limit for a received event is
  // worked out from it; the records follow in a second pass. On failure `f` keeps whatever was
  // read so far, which LoadEvent relies on.
  Session& s = x.s;
  f = ControlFile{};
  int16_t h = s.cas.CasOpenEventFile(kind, handle, 0);
  if (h < 0) {
    ShowError(s, h, "");
    return h;
  }
  // Cleared so that a code found after the read belongs to this read and not to an earlier call.
  s.dos.last_error = 0;
  ControlSource src = DosSource(s.dos, h);
  int r = ReadControlFile(src, received_scan ? ControlRead::kHeader : what,
                          what == ControlRead::kHeader ? 0 : kMaxEventFiles, f);
  if (r == 0 && received_scan) r = ReadControlRecords(src, ReceivedRecordLimit(f, s.fax_only()), f);
  // The error is taken before DosClose, and last_error is cleared after it, so neither the close
  // nor a later check can confuse the result.
  int16_t err = r == 0 ? 0 : s.dos.last_error ? s.dos.last_error : kErrReadFault;
  s.dos.DosClose(h);
  s.dos.last_error = 0;
  if (err) ShowError(s, err, "");
  return err;
}

// ---------------------------------------------------------------- the lists

EntryReader ListReader(EventScreens& x) {
  // Maps a position in w.handles to a list entry. It reads w.queue and w.handles at call time, so
  // both must be set before a load. Returning false means that handle yields no entry, which is
  // why entries can be fewer than handles.
  return [&x](int qi, EventListEntry& e) {
    EventWindow& w = x.window;
    uint16_t handle = w.handles[static_cast<size_t>(qi)];
    ControlFile f;
    if (ReadEvent(x, static_cast<uint8_t>(w.queue), handle, ControlRead::kRecords, w.queue == kQueueReceived, f))
      return false;
    if (FillListEntry(f, w.queue, x.s.fax_only(), e) == ListVerdict::kDelete) {
      // Every received file was saved or erased: the event goes, and gets no line.
      int16_t r = x.s.cas.CasDeleteEventFile(kQueueReceived, handle, 0);
      if (r < 0) ShowError(x.s, r, "");
      return false;
    }
    // Marks log and pending entries, which have no unread state. It goes into the type byte, so
    // code here that tests the event type masks it with 0x7F first.
    if (w.queue != kQueueReceived) e.type |= kNothingUnread;
    return true;
  };
}

void DrawList(EventScreens& x) {
  ui::Ui& u = x.s.ui;
  EventWindow& w = x.window;
  u.scr.ScrSetColor(u.colours.normal);
  u.scr.ScrPutStringN(EventListHeading(w.queue, u.columns), x.list_top - 1, 0, u.columns);
  u.scr.ScrSetColor(u.colours.list);
  for (int r = 0; r < w.rows; ++r) {
    // Rows past the last entry are written as spaces, so lines of a longer list drawn earlier
    // don't stay on the screen.
    int i = w.top + r;
    std::string line = i < w.count() ? EventListLine(w.entries[static_cast<size_t>(i)], u.columns, DateTimeOf(x.s))
                                     : std::string(static_cast<size_t>(u.columns), ' ');
    u.scr.ScrPutStringN(line, x.list_top + r, 0, u.columns);
  }
  // Redrawing the rows wiped the bar, so the flag has to say it's no longer shown.
  x.highlight_shown = false;
}

void ShowHighlight(EventScreens& x, bool on) {
  ui::Ui& u = x.s.ui;
  EventWindow& w = x.window;
  // Nothing is painted for an empty list or a highlight outside the visible rows; highlight_shown
  // then keeps its old value.
  if (w.count() == 0 || w.highlight < w.top || w.highlight >= w.top + w.rows) return;
  // Changes colours alone and leaves the text. With list_top 4, top 10 and highlight 12 the bar
  // lands on screen row 6.
  u.scr.ScrPaintAttribute(u.columns, x.list_top + w.highlight - w.top, 0, on ? u.colours.bar : u.colours.list);
  x.highlight_shown = on;
}

// Gives the entry under the bar, clamping a highlight that runs past the end, or nullptr for an
// empty list. The pointer goes into w.entries and dies with the next build or load, so callers
// copy what they need before rebuilding.
const EventListEntry* Highlighted(const EventScreens& x) {
  const EventWindow& w = x.window;
  if (w.count() == 0) return nullptr;
  return &w.entries[static_cast<size_t>(std::clamp(w.highlight, 0, w.count() - 1))];
}

// Rebuilds the list, keeping the highlighted event where it still is.
void Rebuild(EventScreens& x, bool keep) {
  EventWindow& w = x.window;
  const EventListEntry* e = Highlighted(x);
  // The handle is copied out now because EventListBuild clears the entries `e` points into. -1
  // means there's nothing to look for afterwards.
  int handle = keep && e ? e->handle : -1;
  int row = w.highlight - w.top;
  // Without `keep` the window starts again at the first event.
  if (!keep) w.first_index = -1, w.highlight = w.top = 0;
  EventListBuild(x, w.queue);
  if (handle >= 0)
    for (int i = 0; i < w.count(); ++i)
      if (w.entries[static_cast<size_t>(i)].handle == handle) {
        w.highlight = i;
        // Keeps the bar on the same screen row where possible. With the bar on row 2 of the window
        // and the event now at index 11, top becomes 9; at index 1 it would be -1 and is held at
        // 0.
        w.top = std::clamp(i - row, 0, std::max(0, i));
      }
  DrawList(x);
}

// Applies a key or mouse click to the list. It returns 1 just for a double click on the entry
// already highlighted, which the caller treats as Enter, and 0 otherwise.
int Navigate(EventScreens& x, int k) {
  ui::Ui& u = x.s.ui;
  EventWindow& w = x.window;
  if (k == key::kClick) {
    int row = u.mouse_row - x.list_top;
    // The row just below the list acts as PgDn and the heading row just above it as PgUp; clicks
    // elsewhere outside the entries are ignored.
    if (row == w.rows) k = key::kPgDn;
    else if (row == -1) k = key::kPgUp;
    else if (row >= 0 && row < w.rows && w.top + row < w.count()) {
      if (w.top + row == w.highlight && u.double_click) return 1;
      w.highlight = w.top + row;
      return 0;
    } else {
      return 0;
    }
  }
  // A negative result means the move wasn't possible and beeps. 0 means the visible rows changed
  // and need drawing; a positive one needs no redraw.
  int r = EventListMove(x, k);
  if (r < 0) u.Beep();
  if (r == 0) DrawList(x);
  return 0;
}

// Serves "Erase" on the received and log lists and "Cancel" on the pending list; w.queue decides
// the wording and the queue. It returns 0 when nothing was chosen or the user declined, otherwise
// the manager's result for the delete.
int16_t EraseOrCancel(EventScreens& x) {
  Session& s = x.s;
  EventWindow& w = x.window;
  const EventListEntry* e = Highlighted(x);
  if (!e) {
    if (w.queue == kQueuePending) ShowError(s, kErrNothingToCancel, "");
    return 0;
  }
  std::string ask = w.queue == kQueuePending ? " Cancel this event: " : " Erase this event: ";
  if (ui::AskYesNo(s.ui, ask + " Are you sure? ", 'N') != 'Y') return 0;
  // Handle and type are taken before the rebuild, which throws the entry away.
  uint16_t handle = e->handle;
  uint8_t type = e->type & 0x7F;
  int16_t r = s.cas.CasDeleteEventFile(static_cast<uint8_t>(w.queue), handle, 0);
  if (r < 0) ShowError(s, r, "");
  if (w.queue == kQueuePending && (type == 4 || type == 5)) {
    // A member of this group may be the call going on now.
    if (int16_t a = AbortGroupMember(s, handle)) ShowError(s, a, "");
  }
  // Rebuilds after a failed delete too, so the list shows what the queue really holds.
  Rebuild(x, true);
  // Forward copies are purged from here once the log has no event left. The signed result is cast
  // because the code is compared as an unsigned 16-bit value.
  if (w.queue == kQueueLog && static_cast<uint16_t>(s.cas.CasFindFirstEvent(kQueueLog, 0)) == kCasNoSuchBlock)
    PurgeForwardCopies(x);
  return r;
}

void RemoveAll(EventScreens& x) {
  Session& s = x.s;
  EventWindow& w = x.window;
  // An empty queue needs no question, but for the log the purge of forward copies below still
  // runs.
  if (w.total() > 0) {
    if (ui::AskYesNo(s.ui, std::string(" Remove all these events: ") + " Are you sure? ", 'N') != 'Y') return;
    int16_t r = s.cas.CasDeleteAllEventFiles(static_cast<uint8_t>(w.queue));
    if (r < 0) {
      ShowError(s, r, "");
      // Leaving here skips both the rebuild and the purge, since the events may still exist.
      return;
    }
    Rebuild(x, false);
  }
  if (w.queue == kQueueLog) PurgeForwardCopies(x);
}

void PrintLogList(EventScreens& x) {
  Session& s = x.s;
  EventWindow& w = x.window;
  PrintJob job = MakePrintJob(s);
  // The window hasn't been touched yet, so a print job that fails to open leaves the list as it
  // was.
  if (job.OpenPrintJob() != 0) return;
  int r = job.PrintString(TrimTrailingSpaces(EventListHeading(kQueueLog, s.ui.columns)) + "\r\n");
  // Printing borrows the list's own window and pages it through the whole log. The reset at the
  // end is needed because the window is then left on the last page.
  w.first_index = -1;
  w.highlight = w.top = 0;
  EventListBuild(x, kQueueLog);
  EntryReader read = ListReader(x);
  while (r == 0) {
    for (const EventListEntry& e : w.entries) {
      r = job.PrintString(TrimTrailingSpaces(EventListLine(e, s.ui.columns, DateTimeOf(s))) + "\r\n");
      if (r) break;
    }
    // Stops on a print error or after the last page. With 50 events and a span of 18 the loads
    // start at 0, 18 and 36, and 36 + 18 reaches the total. It steps by span rather than by the
    // number of entries, as a handle that couldn't be read leaves no entry.
    if (r || w.first_index < 0 || w.first_index + w.span >= w.total()) break;
    EventListLoad(w, w.first_index + w.span, read);
  }
  job.ClosePrintJob();
  w.first_index = -1;
  w.highlight = w.top = 0;
  Rebuild(x, false);
}

// ---------------------------------------------------------------- detail screens

bool IsGroupType(uint8_t type) { return type == 4 || type == 5; }

// Records which event was chosen, then sets up and returns the detail menu that suits it. Hidden
// flags stay on the menu between visits, so each item that depends on the event is set both ways
// here. An empty list returns to itself.
int DetailsItem(EventScreens& x) {
  Session& s = x.s;
  const EventListEntry* e = Highlighted(x);
  if (!e) return x.list_menu;
  x.handle = e->handle;
  x.selected = true;
  x.from_menu = x.list_menu;
  // The session state holds the handle as well: highlighted_handle puts the bar back on return,
  // and DetailEnter takes selected_handle when no event has been chosen in this run.
  s.state.highlighted_handle = e->handle;
  s.state.selected_handle = e->handle;
  uint8_t type = e->type & 0x7F;
  // The low five bits of the flags hold the transfer type, where 2 is a file transfer; the cover
  // and manual bits are tested by their own masks.
  uint8_t transfer = e->flags & 0x1F;
  bool cover = e->flags & kFlagCover;
  bool group = IsGroupType(type);
  if (x.list_menu == kMenuPending) {
    x.kind = kKindTask;
    // Pending events and some log entries share this menu, so the title and "Detailed status" must
    // be set in both branches.
    SetHidden(x, kMenuViewEvent, "Detailed status", true);
    SetHidden(x, kMenuViewEvent, "Cover", !cover);
    SetHidden(x, kMenuViewEvent, "View Group", !group);
    ui::MenuSetTitle(s.menus, kMenuViewEvent, "View Event");
    return kMenuViewEvent;
  }
  if (x.list_menu == kMenuLog) {
    x.kind = kKindLog;
    bool manual = e->flags & kFlagManual;
    // Types 0, 2 and 3 that aren't manual go to the two log entry menus, picked by whether there
    // is a cover. Other log events use the shared View Event menu.
    if ((type == 0 || type == 2 || type == 3) && !manual) return cover ? kMenuLogEntryCover : kMenuLogEntry;
    SetHidden(x, kMenuViewEvent, "Detailed status", false);
    SetHidden(x, kMenuViewEvent, "Cover", !cover);
    SetHidden(x, kMenuViewEvent, "View Group", !group);
    ui::MenuSetTitle(s.menus, kMenuViewEvent, "View Log Entry");
    return kMenuViewEvent;
  }
  x.kind = kKindReceive;
  int files = e->count;
  bool transfer_files = transfer == 2;
  // The items follow from these values. A file transfer with 3 files and a cover shows Cover, Read
  // and the three "all" items; with no files and a cover, just Cover of those set here; a fax with
  // one file shows Read, Print, Save, Erase and Fax forward.
  bool cover_only = transfer_files && files == 0 && cover;
  bool more = files > 1;
  SetHidden(x, kMenuReceiveEvent, "Cover", !(transfer_files && cover));
  SetHidden(x, kMenuReceiveEvent, "Read", cover_only);
  SetHidden(x, kMenuReceiveEvent, "Print", cover_only || more);
  SetHidden(x, kMenuReceiveEvent, "Save", cover_only || more);
  SetHidden(x, kMenuReceiveEvent, "Erase", more);
  SetHidden(x, kMenuReceiveEvent, "Print all", cover_only || !more);
  SetHidden(x, kMenuReceiveEvent, "Save all", cover_only || !more);
  SetHidden(x, kMenuReceiveEvent, "Erase all", cover_only || !more);
  SetHidden(x, kMenuReceiveEvent, "Fax forward", transfer_files || cover_only);
  if (files == 0 && !cover) {
    // Nothing in it to read: it counts as viewed at once.
    int16_t r = s.cas.CasSetCoverPageStatus(e->handle, 1);
    if (r < 0) ShowError(s, r, "");
    for (const char* item : {"Read", "Print", "Save"}) SetHidden(x, kMenuReceiveEvent, item, true);
  }
  return kMenuReceiveEvent;
}

// Text with DOS line ends, a line at a time; false when a write fell short.
bool WriteTextLines(DosLibrary& dos, int h, const std::string& text) {
  // Lone LF and CR LF both come out as CR LF: "a\nb\r\n" is written as "a\r\nb\r\n". A last line
  // without an LF gets an ending too, a final LF adds no blank line, and empty text writes nothing
  // and counts as success.
  for (size_t at = 0; at < text.size();) {
    size_t lf = text.find('\n', at);
    size_t end = lf == std::string::npos ? text.size() : lf;
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line += "\r\n";
    if (dos.DosWrite(h, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(line.data()), line.size())) !=
        static_cast<int>(line.size()))
      return false;
    at = end + 1;
  }
  return true;
}

// The cover text goes to MFATEXT.TMP, for the text viewer.
void WriteCoverFile(EventScreens& x) {
  Session& s = x.s;
  int h = s.dos.DosOpen("MFATEXT.TMP", kOpenWrite | kOpenCreate | kOpenTruncate);
  if (h < 0) {
    ShowError(s, s.dos.last_error, "MFATEXT.TMP");
    return;
  }
  bool whole = WriteTextLines(s.dos, h, x.event.cover);
  // A short write can leave last_error at 0, so a fixed code is used to make sure the user sees
  // the failure. It's read before the close can change it.
  int16_t err = whole ? 0 : (s.dos.last_error ? s.dos.last_error : 39);
  s.dos.DosClose(h);
  if (err) ShowError(s, err, "MFATEXT.TMP");
  s.dos.last_error = 0;
}

bool LoadEvent(EventScreens& x) {
  // What was read is shown, also when the records could not be.
  ReadEvent(x, x.kind, x.handle, ControlRead::kAll, false, x.event);
  x.have_event = x.event.header_read;
  x.files = x.have_event ? EventFiles(x.event) : std::vector<EventFileEntry>{};
  // The file list can shrink between loads, so the cursor is pulled back into range; with no files
  // it becomes 0.
  x.file_cursor = std::clamp(x.file_cursor, 0, std::max(0, static_cast<int>(x.files.size()) - 1));
  return x.have_event;
}

// The odd types below kTypeFaxmodemError count as receiving.
bool ReceiveType(const ControlFile& f) { return f.type() < kTypeFaxmodemError && (f.type() & 1); }

void DrawFiles(EventScreens& x) {
  ui::Ui& u = x.s.ui;
  const ControlFile& f = x.event;
  bool transfer = f.transfer() == 2;
  // The file box is drawn for sends whatever they hold, but for receive types just when it's a
  // file transfer with files. For a received fax the area stays empty.
  if (!(!ReceiveType(f) || (transfer && !x.files.empty()))) return;
  int top = 15, height = u.rows - 2 - top;
  u.scr.ScrSetColor(u.colours.box);
  u.scr.ScrDrawBox(top, 0, height, u.columns, kStyleSingle, ' ');
  u.scr.ScrSetColor(u.colours.normal);
  for (int c = 0; c < 2; ++c) {
    int left = 1 + 39 * c;
    u.scr.ScrPutString(" File Name", top + 1, left + 0);
    u.scr.ScrPutString(" Size", top + 1, left + 14);
    if (!transfer) u.scr.ScrPutString(" Pages", top + 1, left + 25);
    if (ReceiveType(f)) u.scr.ScrPutString(" Status", top + 1, left + 31);
  }
  // The box borders and the column heading take three rows. On a 25-row screen the box is 8 high,
  // which leaves 5 rows in each of two columns, or 10 files a screen.
  int rows = height - 3;
  int per_screen = 2 * std::max(rows, 1);
  // Shows the whole screenful that holds the cursor: with 10 files a screen, cursor 13 starts at
  // file 10.
  int first = x.file_cursor / per_screen * per_screen;
  for (int i = 0; i < per_screen && first + i < static_cast<int>(x.files.size()); ++i) {
    // Files run down the left column and then the right: with 5 rows, position 7 goes to the third
    // row at column 40.
    int row = top + 2 + i % rows, col = 1 + 39 * (i / rows);
    // A lone file gets no bar, because there's nothing to choose between.
    bool on = first + i == x.file_cursor && x.files.size() > 1;
    u.scr.ScrSetColor(on ? u.colours.bar : u.colours.list);
    u.scr.ScrPutString(EventFileLine(x.files[static_cast<size_t>(first + i)], ReceiveType(f), transfer), row, col);
  }
}

void DrawDetail(EventScreens& x) {
  Session& s = x.s;
  ui::Ui& u = s.ui;
  ClearWork(u, 3);
  if (!x.have_event) return;
  // The detail screen keeps an event kind while the form wants a queue, so the one is turned into
  // the other here.
  int queue = x.kind == kKindTask ? kQueuePending : x.kind == kKindLog ? kQueueLog : kQueueReceived;
  auto error_text = [&u](int16_t code) { return ui::ErrorText(u, code); };
  int row = 4;
  for (const FormRow& r : EventForm(x.event, queue, DateTimeOf(s), error_text)) {
    // The form may fill rows 4 to 14; row 15 is where DrawFiles puts the top of its box.
    if (row >= 15) break;
    u.scr.ScrSetColor(u.colours.normal);
    u.scr.ScrPutString(r.label, row, 1);
    u.scr.ScrPutString(":", row, 10);
    u.scr.ScrSetColor(u.colours.message);
    u.scr.ScrPutStringN(r.value, row, 12, u.columns - 13);
    ++row;
  }
  DrawFiles(x);
}

// Runs whenever a detail menu is entered. It makes sure there is a chosen event, reads it from the
// manager, prepares the cover text for the viewer and draws the screen.
void DetailEnter(EventScreens& x, int menu) {
  Session& s = x.s;
  // The flag has done its work once a detail screen opens again; clearing it lets on_leave drop
  // the event as usual.
  if (x.keep_for_retry) x.keep_for_retry = false;
  if (!x.selected) {
    // Started again by the viewer: the event handed over, from the list it was chosen on.
    x.selected = true;
    x.handle = s.state.selected_handle;
    // The back stack tells which list led here. That matters for kMenuViewEvent, which serves both
    // pending tasks and log entries. A pointer outside the stack counts as menu 0, so the event is
    // then read as a log entry.
    int from = s.menus.back.pointer < ui::kBackStackSize ? s.menus.back.entries[static_cast<size_t>(s.menus.back.pointer)] : 0;
    x.kind = menu == kMenuReceiveEvent ? kKindReceive
             : menu == kMenuViewEvent && from == kMenuPending ? kKindTask
                                                               : kKindLog;
  }
  if (!LoadEvent(x)) {
    DrawDetail(x);
    return;
  }
  if (x.event.has_cover_text() && !x.event.cover.empty()) WriteCoverFile(x);
  // A cover-only file transfer with nothing written on it counts as viewed when shown.
  if (x.kind == kKindReceive && x.event.transfer() == 2 && x.event.file_count == 0 &&
      x.event.has_cover_text() && x.event.cover.empty()) {
    int16_t r = s.cas.CasSetCoverPageStatus(x.handle, 1);
    if (r < 0) ShowError(s, r, "");
  }
  DrawDetail(x);
}

// Moves the cursor through the file box and returns 0 for a key it used, 1 for one it didn't. With
// one file or none there's no cursor to move, so keys other than refresh are handed back.
int FileListKey(EventScreens& x, int k) {
  int n = static_cast<int>(x.files.size());
  if (n <= 1) return k == key::kRefresh ? 0 : 1;
  // Must match the row count in DrawFiles. A page key therefore moves by one column of files, 5 on
  // a 25-row screen, and not by the whole box.
  int rows = std::max(1, x.s.ui.rows - 2 - 15 - 3);
  int c = x.file_cursor;
  switch (k) {
    case key::kDown: ++c; break;
    case key::kUp: --c; break;
    case key::kPgDn: c += rows; break;
    case key::kPgUp: c -= rows; break;
    case key::kHome: c = 0; break;
    case key::kEnd: c = n - 1; break;
    default: return k == key::kRefresh ? 0 : 1;
  }
  x.file_cursor = std::clamp(c, 0, n - 1);
  DrawFiles(x);
  return 0;
}

// Reads the group's member records into x.members and opens the group menu, whose on_enter draws
// them. If the group file can't be opened the current menu stays.
int ViewGroupItem(EventScreens& x) {
  Session& s = x.s;
  uint8_t kind = x.kind == kKindLog ? kKindGroupLog : kKindGroup;
  int16_t h = s.cas.CasOpenEventFile(kind, x.handle, 0);
  if (h < 0) {
    ShowError(s, h, GetText(x.event.header, tcf::kPhone, tcf::kPhoneWidth));
    return s.menus.current;
  }
  int64_t size = s.dos.DosSeek(h, 0, 2);
  // The size comes from seeking to the end and is held between 0 and the room for 1000 records, so
  // a failed seek gives an empty list rather than a bad allocation.
  std::vector<uint8_t> image(static_cast<size_t>(std::clamp<int64_t>(size, 0, int64_t{kMaxMembers} * tcf::kGroupRecordSize)));
  s.dos.DosSeek(h, 0, 0);
  int got = image.empty() ? 0 : s.dos.DosRead(h, image);
  s.dos.DosClose(h);
  // A short read cuts the buffer to the bytes that arrived, and a failed one empties it, so zero
  // padding isn't parsed as members.
  image.resize(static_cast<size_t>(std::max(got, 0)));
  s.dos.last_error = 0;
  x.members = GroupMembers(image, kMaxMembers);
  return kMenuViewGroup;
}

void DrawMembers(EventScreens& x, int first) {
  ui::Ui& u = x.s.ui;
  ClearWork(u, 3);
  u.scr.ScrSetColor(u.colours.normal);
  u.scr.ScrPutString("Name", 3, 1);
  u.scr.ScrPutString("Fax phone number", 3, 32);
  u.scr.ScrPutString("Mode", 3, 63);
  u.scr.ScrPutString("Status", 3, 70);
  u.scr.ScrSetColor(u.colours.list);
  // Shows u.rows - 6 members from row 4 down, 19 on a 25-row screen. The paging in the group
  // menu's on_key uses the same number.
  for (int r = 0; r < u.rows - 6 && first + r < static_cast<int>(x.members.size()); ++r)
    u.scr.ScrPutStringN(GroupMemberLine(x.members[static_cast<size_t>(first + r)]), 4 + r, 0, u.columns);
}

// Shows the cover through the view_cover hook when one is set, else in a message box. An event
// without cover text gives an error and stays on its menu.
int CoverItem(EventScreens& x) {
  Session& s = x.s;
  if (!x.have_event || !x.event.has_cover_text()) {
    ShowError(s, kErrCoverlessEvent, "");
    return s.menus.current;
  }
  if (x.kind == kKindReceive) {
    // A received cover is marked as viewed before it's shown; if the manager refuses the mark, the
    // cover isn't shown.
    int16_t r = s.cas.CasSetCoverPageStatus(x.handle, 1);
    if (r < 0) {
      ShowError(s, r, "");
      return s.menus.current;
    }
  }
  if (x.view_cover) return x.view_cover();
  ui::MessageBox(s.ui, "%s", {x.event.cover});
  return s.menus.current;
}

void DetailedStatusItem(EventScreens& x) {
  if (!x.have_event) return;
  int16_t status = x.event.status();
  // Negative status values are errors and others are notices, and the two have separate help
  // topics.
  int topic = status < 0 ? ui::ErrorHelpTopic(x.s.ui, status) : ui::NoticeHelpTopic(status);
  ui::ShowHelp(x.s.ui, ui::kHelpErrors, topic);
}

// ---------------------------------------------------------------- reschedule

void RescheduleItem(EventScreens& x) {
  // Edits the start time and date of the highlighted pending event in a small box, saving the
  // screen under it and putting it back on each way out of the edit loop. The list is rebuilt just
  // when the manager took both values.
  Session& s = x.s;
  ui::Ui& u = s.ui;
  const EventListEntry* e = Highlighted(x);
  if (!e) return;
  if ((e->type & 0x7F) == 2) {
    ShowError(s, kErrPolledSchedule, "");
    return;
  }
  std::string time_codes = TemplateCodes(s.dos.TimeTemplate(), true);
  // The order of the send options' "When": time, then date.
  std::string codes = time_codes + "   " + TemplateCodes(s.dos.DateTemplate(), false);
  std::string label = " Enter new time: ";
  int width = static_cast<int>(label.size() + codes.size()) + 4;
  int top = (u.rows - 3) / 2, left = (u.columns - width) / 2;
  // Three rows of `width` cells at two bytes a cell, the room the saved screen needs.
  std::vector<uint8_t> under(static_cast<size_t>(3 * width * 2));
  u.scr.ScrSaveRect(top, left, 3, width, under);
  u.scr.ScrSetColor(u.colours.box);
  u.scr.ScrDrawBox(top, left, 3, width, kStyleSingle, ' ');
  u.scr.ScrPutString(label, top + 1, left + 1);
  DosDateTime when{static_cast<uint16_t>(e->when), static_cast<uint16_t>(e->when >> 16)};
  uint16_t handle = e->handle;
  std::string text = s.dos.FormatTime(when) + "   " + s.dos.FormatDate(when);
  bool done = false;
  for (;;) {
    u.dialog_depth++;
    int k = ui::EditField(u, top + 1, left + 1 + static_cast<int>(label.size()), codes, text);
    u.dialog_depth--;
    // A negative key means the user left the field, and nothing is changed.
    if (k < 0) break;
    // The field has fixed positions: the time, three spaces, then the date. With a time template 8
    // characters wide the date starts at position 11, so the initial text and `codes` must keep
    // this layout.
    std::string t = text.substr(0, time_codes.size()), d = text.substr(time_codes.size() + 3);
    DosDateTime parsed;
    if (s.dos.ParseDate(parsed, d) != 0 || s.dos.ParseTime(parsed.time, t) != 0) {
      ShowError(s, 260, "");
      // The typed text is kept, so the user can correct it instead of starting over.
      continue;
    }
    // A DOS date packs the year from 1980 in the top seven bits, then four bits of month and five
    // of day: 0x58A7 gives 44 + 1980 = 2024, month 5, day 7. The time is sent just when the date
    // was accepted.
    int16_t r = s.cas.CasSetTaskDate(handle, static_cast<uint16_t>((parsed.date >> 9) + 1980),
                                     static_cast<uint8_t>((parsed.date >> 5) & 15),
                                     static_cast<uint8_t>(parsed.date & 31));
    if (r >= 0)
      r = s.cas.CasSetTaskTime(handle, static_cast<uint8_t>(parsed.time >> 11),
                               static_cast<uint8_t>((parsed.time >> 5) & 63),
                               static_cast<uint8_t>((parsed.time & 31) * 2));
    if (r < 0) ShowError(s, r, "");
    done = r >= 0;
    break;
  }
  u.scr.ScrRestoreRect(top, left, 3, width, under);
  if (done) Rebuild(x, true);
}

// ---------------------------------------------------------------- received files

// The directory part of a path, when it names a directory that exists.
std::string ExistingDirectory(Session& s, std::string_view path) {
  // Cuts the file name off the end: "C:\FAX\A.DCX" leaves "C:\FAX\". The result ends in a
  // backslash so a name can be appended directly. A path without a directory part, or with one
  // that can't be resolved, gives an empty string.
  std::string dir(path.substr(0, path.size() - FileNamePart(path).size()));
  if (dir.empty()) return {};
  if (s.dos.NormaliseDirectory(dir) != 0) {
    // A missing directory is an expected answer here, so its error must not linger for a later
    // check of last_error.
    s.dos.last_error = 0;
    return {};
  }
  AppendBackslash(dir);
  return dir;
}

// Uses the directory of the save pattern, or the current directory when that one is missing. The
// result is empty if neither can be resolved, and AskSaveName then rejects a bare file name.
std::string SaveDirectory(Session& s) {
  std::string dir = ExistingDirectory(s, s.save_pattern);
  if (dir.empty()) {
    std::string here = ".";
    if (s.dos.NormaliseDirectory(here) == 0) {
      AppendBackslash(here);
      dir = here;
    }
    s.dos.last_error = 0;
  }
  return dir;
}

void TakeSaveDirectory(Session& s, const std::string& dir) {
  std::string old = ExistingDirectory(s, s.save_pattern);
  // An unchanged directory returns early, so the settings aren't marked as changed for nothing.
  if (s.dos.CollateCompare(old, dir) == 0) return;
  s.save_pattern = dir;
  PutText(s.state.save_directory, 0, s.state.save_directory.size(), dir);
  s.MarkChanged(kRowSaveDirectory);
}

// 'Y' (the old file deleted), 'N' or Esc.
int AskOverwrite(Session& s, const std::string& path) {
  // N is the default answer. If the old file can't be deleted the error is shown and Esc is
  // returned, so callers stop rather than write over it.
  int a = ui::AskYesNo(s.ui, ui::FormatString(" The file \"%s\" already exists. ", {path}) + "Overwrite it? ", 'N');
  if (a == 'Y') {
    if (s.dos.DosDelete(path) != 0) {
      ShowError(s, s.dos.last_error, path);
      return key::kEsc;
    }
  }
  return a;
}

// The event read again; false (296 shown) when every file of it is saved or deleted.
bool ReloadWithFilesLeft(EventScreens& x) {
  LoadEvent(x);
  // One file with status 0 or 1 is enough, since higher values mean it was already saved or
  // deleted. An event with no files also ends in the error.
  for (const EventFileEntry& f : x.files)
    if (f.status <= 1) return true;
  ShowError(x.s, kErrAllSaved, "");
  return false;
}

// Asks for the name to save under, starting from `text`, until the user gives a valid one
// (an existing file only when they answer Y) or leaves; a name without a dot gets
// `extension` when one is given. The full path goes into `path` and its directory into `dir`.
bool AskSaveName(Session& s, std::string& text, const char* extension, std::string& path, std::string& dir) {
  for (;;) {
    if (AskLine(s, " Enter file name: ", text, 40, 80) || TrimTrailingSpaces(text).empty()) return false;
    path = TrimTrailingSpaces(text);
    std::string name(FileNamePart(path));
    // Both strings grow together, because the next line compares their lengths. "LETTER" with
    // ".DCX" becomes "LETTER.DCX", while a name that has a dot is left as typed.
    if (extension && name.find('.') == std::string::npos) path += extension, name += extension;
    // Equal lengths mean no directory was typed, so the save directory is used. A typed directory
    // must exist, or the name is refused and asked for again.
    dir = path.size() == name.size() ? SaveDirectory(s) : ExistingDirectory(s, path);
    if (name.empty() || !IsValidFileName(name) || dir.empty()) {
      ShowError(s, kErrInvalidFileName, "");
      continue;
    }
    s.dos.UpperFileName(name);
    path = dir + name;
    if (s.dos.FileExists(path) == 1) {
      int a = AskOverwrite(s, path);
      if (a == key::kEsc) return false;
      // Any answer but Y or Esc asks for another name, with the typed text still in the field.
      if (a != 'Y') continue;
    }
    return true;
  }
}

}  // namespace

// Moves one received file out of the fax manager under a name the user gives. The index counts
// from 0; one out of range returns without a message.
int SaveReceivedFile(EventScreens& x, int index) {
  Session& s = x.s;
  // Read again first, because the file's status may have changed since the screen was drawn.
  LoadEvent(x);
  if (index < 0 || index >= static_cast<int>(x.files.size())) return s.menus.current;
  const EventFileEntry& file = x.files[static_cast<size_t>(index)];
  if (file.status > 1) {
    ShowError(s, kErrSavedOrDeleted, "");
    return s.menus.current;
  }
  bool transfer = x.event.transfer() == 2;
  // A file transfer suggests the sender's file name after SafeDosName; a fax has no name to offer,
  // so just the directory is filled in and .DCX is added to a name without a dot.
  std::string text = SaveDirectory(s) + (transfer ? SafeDosName(file.name) : "");
  std::string path, dir;
  if (AskSaveName(s, text, transfer ? nullptr : ".DCX", path, dir)) {
    // The manager numbers received files from 1, hence index + 1. The save directory is remembered
    // just when the move worked.
    int16_t r = s.cas.CasMoveReceivedFile(x.handle, static_cast<uint16_t>(index + 1), path);
    if (r < 0) ShowError(s, r, path);
    else TakeSaveDirectory(s, dir);
  }
  // This replaces x.files, so `file` above must not be used from here on.
  LoadEvent(x);
  // From the text viewer the viewer's screen stays.
  if (s.menus.current == kMenuReceiveEvent) DrawDetail(x);
  return s.menus.current;
}

// Writes the cover of the event already held in x.event to a file the user names; it doesn't read
// the event again.
int SaveCoverText(EventScreens& x) {
  Session& s = x.s;
  std::string dir = SaveDirectory(s);
  // COVER.TXT is suggested unless the directory already has one; then just the directory is
  // offered.
  std::string text = s.dos.FileExists(dir + "COVER.TXT") == 1 ? dir : dir + "COVER.TXT";
  s.dos.last_error = 0;
  std::string path, where;
  if (AskSaveName(s, text, nullptr, path, where)) {
    s.dos.last_error = 0;
    int h = s.dos.DosOpen(path, kOpenWrite | kOpenCreate | kOpenTruncate);
    if (h < 0) {
      ShowError(s, s.dos.last_error, path);
    } else {
      bool whole = WriteTextLines(s.dos, h, x.event.cover);
      int16_t err = whole ? 0 : (s.dos.last_error ? s.dos.last_error : 39);
      // A failing close counts as a failed save too, but doesn't replace an earlier write error.
      if (s.dos.DosClose(h) != 0 && !err) err = s.dos.last_error;
      if (err) {
        // A cover file cut short is no copy of it.
        s.dos.DosDelete(path);
        ShowError(s, err, path);
      } else {
        TakeSaveDirectory(s, where);
      }
    }
  }
  s.dos.last_error = 0;
  return s.menus.current;
}

namespace {

// Moves the event's remaining files into one existing directory. Names come from the event, so
// just the directory is asked for, again and again until it resolves or the user leaves.
int SaveAllItem(EventScreens& x) {
  Session& s = x.s;
  if (!ReloadWithFilesLeft(x)) return s.menus.current;
  std::string dir = SaveDirectory(s);
  for (;;) {
    if (AskLine(s, " Enter directory name: ", dir, 40, 68)) return s.menus.current;
    std::string d = TrimTrailingSpaces(dir);
    if (s.dos.NormaliseDirectory(d) != 0) {
      ShowError(s, 3, d);
      continue;
    }
    AppendBackslash(d);
    dir = d;
    break;
  }
  for (int i = 0; i < static_cast<int>(x.files.size()); ++i) {
    const EventFileEntry& f = x.files[static_cast<size_t>(i)];
    // Files already saved or deleted are skipped but keep their place, so i + 1 stays the
    // manager's file number.
    if (f.status > 1) continue;
    x.file_cursor = i;
    DrawFiles(x);
    std::string path = dir + SafeDosName(f.name);
    if (s.dos.FileExists(path) == 1) {
      int a = AskOverwrite(s, path);
      // Esc ends the run, any other refusal skips this one file, and a failed move is shown before
      // going on. Files moved earlier stay moved.
      if (a == key::kEsc) break;
      if (a != 'Y') continue;
    }
    int16_t r = s.cas.CasMoveReceivedFile(x.handle, static_cast<uint16_t>(i + 1), path);
    if (r < 0) ShowError(s, r, path);
  }
  TakeSaveDirectory(s, dir);
  // The moves changed the file statuses, so the event is read again before the screen is drawn.
  LoadEvent(x);
  DrawDetail(x);
  return s.menus.current;
}

int ReadItem(EventScreens& x) {
  Session& s = x.s;
  if (x.files.empty()) return s.menus.current;
  int i = x.files.size() > 1 ? x.file_cursor : 0;
  const EventFileEntry& f = x.files[static_cast<size_t>(i)];
  if (f.status > 1) {
    ShowError(s, kErrSavedOrDeleted, "");
    return s.menus.current;
  }
  // Handle and 1-based file number go into the session state, in addition to being passed to the
  // hook.
  s.state.selected_handle = x.handle;
  s.state.file_number = static_cast<uint16_t>(i + 1);
  if (!x.read_received) return s.menus.current;
  return x.read_received(x.handle, i + 1);
}

int PrintItem(EventScreens& x) {
  Session& s = x.s;
  if (!ReloadWithFilesLeft(x)) return s.menus.current;
  int mode = kPrintModeAsk;
  for (int i = 0; i < static_cast<int>(x.files.size()) && x.print_received; ++i) {
    // Prints the files not yet saved or deleted, with the cursor following the file in work. The
    // first nonzero result from the hook ends the run, and without a hook nothing is printed.
    if (x.files[static_cast<size_t>(i)].status > 1) continue;
    x.file_cursor = i;
    DrawFiles(x);
    if (x.print_received(x.handle, i + 1, mode) != 0) break;
  }
  LoadEvent(x);
  DrawDetail(x);
  return s.menus.current;
}

int EraseItem(EventScreens& x) {
  Session& s = x.s;
  std::string ask = x.files.size() > 1 ? " Erase this event and all its files: " : " Erase this event: ";
  if (ui::AskYesNo(s.ui, ask + " Are you sure? ", 'N') != 'Y') return s.menus.current;
  int16_t r = s.cas.CasDeleteEventFile(kQueueReceived, x.handle, 0);
  if (r < 0) ShowError(s, r, "");
  // The detail screen is left after a yes, also when the delete failed and its error was shown.
  return ui::MENU_BACK;
}

// Pages the list window through the received queue, as PrintLogList does for the log, and prints
// the files that are still there. The print hook must not rebuild x.window, since the loop is
// walking w.entries while it runs.
void PrintAllReceived(EventScreens& x) {
  EventWindow& w = x.window;
  if (!x.print_received) return;
  w.first_index = -1;
  w.highlight = w.top = 0;
  EventListBuild(x, kQueueReceived);
  EntryReader read = ListReader(x);
  int mode = kPrintModeAsk;
  bool stop = false;
  while (!stop && w.count() > 0) {
    for (const EventListEntry& e : w.entries) {
      // A file transfer without files holds nothing to print.
      if ((e.flags & 0x1F) == 2 && e.count == 0) continue;
      ControlFile f;
      if (ReadEvent(x, kKindReceive, e.handle, ControlRead::kRecords, false, f)) continue;
      std::vector<EventFileEntry> files = EventFiles(f);
      for (int i = 0; i < static_cast<int>(files.size()) && !stop; ++i) {
        if (files[static_cast<size_t>(i)].status > 1) continue;
        int r = x.print_received(e.handle, i + 1, mode);
        // These results stop the whole run; any other error gives up just this file and goes on to
        // the next.
        stop = r == 1 || r == kErrDeviceNotReady || r == -1;
      }
      if (stop) break;
    }
    if (stop || w.first_index + w.span >= w.total()) break;
    EventListLoad(w, w.first_index + w.span, read);
  }
  w.first_index = -1;
  Rebuild(x, false);
}

// ---------------------------------------------------------------- forward

// The copy of received file 1 in the fax directory; its path, or empty (the failure shown).
std::string MakeForwardCopy(EventScreens& x) {
  Session& s = x.s;
  std::string path;
  // Tries the letters A to Z with the same unique6, so up to 26 copies can exist side by side. A
  // name is taken just when FileExists answers exactly 0, so an error isn't mistaken for a free
  // name.
  for (char letter = 'A'; letter <= 'Z' && path.empty(); ++letter) {
    std::string p = s.fax_directory + ForwardCopyName(letter, x.unique6);
    if (s.dos.FileExists(p) == 0) path = p;
  }
  s.dos.last_error = 0;
  if (path.empty()) {
    ShowError(s, kErrNoForwardCopy, "");
    return {};
  }
  int out = s.dos.DosOpen(path, kOpenWrite | kOpenCreate | kOpenTruncate);
  if (out < 0) {
    ShowError(s, s.dos.last_error, path);
    return {};
  }
  if (s.fax_only()) ui::ShowWorkingBox(s.ui, "Processing fax, please wait...", false);
  // File number 1 is the received fax itself; number 0, used elsewhere here, opens the event's
  // control file.
  int16_t in = s.cas.CasOpenEventFile(kKindReceive, x.handle, 1);
  if (s.fax_only()) ui::HideWorkingBox(s.ui);
  if (in < 0) {
    // The output was already created, so it has to be closed and removed before giving up.
    s.dos.DosClose(out);
    s.dos.DosDelete(path);
    ShowError(s, in, "");
    return {};
  }
  int64_t size = s.dos.DosSeek(in, 0, 2);
  // Seeking to the end gave the size, so the position must go back to the start or nothing would
  // be copied.
  s.dos.DosSeek(in, 0, 0);
  bool notice = size > static_cast<int64_t>(kBigCopy);
  if (notice) ui::ShowWorkingBox(s.ui, " Making temporary copy of fax, please wait... ", false);
  std::vector<uint8_t> buffer(kCopyBuffer);
  int16_t err = 0;
  for (;;) {
    int got = s.dos.DosRead(in, buffer);
    if (got < 0) {
      err = s.dos.last_error ? s.dos.last_error : kErrReadFault;
      break;
    }
    if (got == 0) break;
    // A write that takes fewer bytes than it was given counts as an error, even when DOS left no
    // code.
    if (s.dos.DosWrite(out, std::span<const uint8_t>(buffer.data(), static_cast<size_t>(got))) != got) {
      err = s.dos.last_error ? s.dos.last_error : 39;
      break;
    }
  }
  if (notice) ui::HideWorkingBox(s.ui);
  s.dos.DosClose(in);
  // The close can fail too; its error is kept unless an earlier one is already recorded.
  if (s.dos.DosClose(out) != 0 && !err) err = s.dos.last_error;
  if (err) {
    // Half a copy is of no use to anyone.
    s.dos.DosDelete(path);
    ShowError(s, err, path);
    return {};
  }
  s.dos.last_error = 0;
  return path;
}

// Fills the next free slot of the send selection and counts it. The caller must make sure a slot
// is left, as RetryItem does by checking kMaxSelected.
void SetSelectedFile(SendState& st, const std::string& path, uint8_t type, uint8_t text_size) {
  std::string name(FileNamePart(path));
  auto f = Selected(st.files, st.file_count);
  // Slots are reused between sends, so old bytes are wiped before the fields are set.
  std::fill(f.begin(), f.end(), uint8_t{0});
  PutText(f, sel::kName, sel::kFileNameWidth, name);
  PutText(f, sel::kDirectory, sel::kDirectoryWidth, path.substr(0, path.size() - name.size()));
  f[sel::kFileType] = type;
  f[sel::kHardware] = text_size;
  ++st.file_count;
}

// Copies the received fax, selects the copy as the one file of a new send and moves on to the
// destinations. PurgeForwardCopies removes the copy later, once no pending task names it.
int ForwardItem(EventScreens& x) {
  Session& s = x.s;
  std::string path = MakeForwardCopy(x);
  if (path.empty()) return s.menus.current;
  // Done after the copy succeeded, so a failed copy leaves the send state as it was. The fields
  // set below must come after the reset.
  ui::ResetSendState(s.menus);
  SendState& st = s.state;
  DosPhonebookFiles files(s.dos);
  records::PhonebookStore book(files);
  SubmitContext c{s.dos, s.cas, book, MakeSubmitUi(s), s.fax_directory, s.fax_only()};
  int h = s.dos.DosOpen(path, kOpenRead);
  // Stays 2 when the copy can't be opened or the probe gives a result outside 0 to 2.
  uint8_t type = 2;
  if (h >= 0) {
    uint16_t p66 = 0, p88 = 0, ff = 0;
    int t = ProbeFileType(c, h, false, path, p66, p88, ff);
    if (t >= 0 && t <= 2) type = static_cast<uint8_t>(t);
    s.dos.DosClose(h);
  }
  s.dos.last_error = 0;
  SetSelectedFile(st, path, type, 0);
  st.send_kind = kSendKindSend;
  st.forward_mode = 1;
  s.menus.forward_mode = true;
  st.selected_handle = x.handle;
  return kMenuDestinations;
}

// ---------------------------------------------------------------- retry

// The single destination of a retry: the phonebook entry of that name in any phonebook (the
// current one first), else a typed-in individual.
void RetryDestination(EventScreens& x, const std::string& name) {
  Session& s = x.s;
  SendState& st = s.state;
  const auto& h = x.event.header;
  DosPhonebookFiles files(s.dos);
  records::PhonebookStore book(files);
  // The current phonebook goes first so that its entry wins when the same name is in several; it's
  // left out of the directory search below so it isn't read twice.
  std::vector<std::string> books = {s.phonebook};
  FindRecord found;
  for (int r = s.dos.DosFindFirst(found, s.fax_directory + "*.PB", 0); r == 0; r = s.dos.DosFindNext(found))
    if (s.dos.CollateCompare(found.name(), s.phonebook) != 0) books.push_back(found.name());
  s.dos.last_error = 0;
  auto d = Selected(st.destinations, 0);
  std::fill(d.begin(), d.end(), uint8_t{0});
  for (const std::string& b : books) {
    std::vector<ListEntry> list;
    // A phonebook that can't be opened is passed over without a message, and the search goes on.
    if (book.OpenPhonebook(s.fax_directory + b) != 0) continue;
    book.BuildPhonebookList(list, false, [&s](uint8_t c) { return s.dos.UpperChar(c); });
    book.ClosePhonebook();
    for (const ListEntry& e : list) {
      // The name must match exactly, and the first match ends the search.
      if (GetText(e, pb::kListName, pb::kNameWidth) != name) continue;
      PutText(d, sel::kName, sel::kNameWidth, name);
      PutText(d, sel::kPhonebook, sel::kPhonebookWidth, b);
      PutU16(d, sel::kRecordId, GetU16(e, pb::kListId));
      d[sel::kType] = e[pb::kListType];
      uint8_t hw = s.fax_only() ? 0 : e[pb::kListHardware];
      d[sel::kHardware] = hw;
      if (e[pb::kListType] == pb::kGroup) {
        d[sel::kFaxCount] = e[pb::kListFaxCount];
        d[sel::kFileCount] = e[pb::kListFileCount];
        d[sel::kOtherCount] = e[pb::kListOtherCount];
        d[sel::kMembers] = e[pb::kListMembers];
      } else {
        // An individual counts by its hardware value: 0 adds to the fax count, 1 to both the fax
        // and file counts, and 2 to the other count.
        d[sel::kFaxCount] = hw == 0 || hw == 1;
        d[sel::kFileCount] = hw == 1;
        d[sel::kOtherCount] = hw == 2;
      }
      st.destination_count = 1;
      s.dos.last_error = 0;
      return;
    }
  }
  s.dos.last_error = 0;
  // No phonebook has the name, so the phone number from the event itself is used. The record id is
  // -2, stored as 0xFFFE, where a phonebook entry would have its list id.
  PutText(d, sel::kName, sel::kNameWidth, name);
  PutText(d, sel::kPhone, sel::kPhoneWidth, GetText(h, tcf::kPhone, tcf::kPhoneWidth));
  PutU16(d, sel::kRecordId, static_cast<uint16_t>(-2));
  d[sel::kType] = pb::kIndividual;
  uint8_t transfer = h[tcf::kTransferType];
  uint8_t hw = transfer <= 1 || s.fax_only() ? 0 : h[143] == 1 ? 2 : 1;
  d[sel::kHardware] = hw;
  d[sel::kFaxCount] = hw == 0;
  d[sel::kFileCount] = hw == 1;
  d[sel::kOtherCount] = hw == 2;
  st.destination_count = 1;
}

// Builds a new send or poll from an old event: its kind, transfer type, cover, files and
// destination. The retried header is kept in the send state, and the user lands on the files or
// destinations menu with those values filled in.
int RetryItem(EventScreens& x) {
  Session& s = x.s;
  ui::ResetSendState(s.menus);
  SendState& st = s.state;
  if (!LoadEvent(x)) return s.menus.current;
  const auto& h = x.event.header;
  uint8_t type = x.event.type();
  st.send_kind = type;
  st.resolution = x.event.transfer();
  st.cover_text.fill(0);
  // A cover that is too long is cut to leave one byte free, so the text still ends in a zero.
  std::copy_n(x.event.cover.begin(), std::min(x.event.cover.size(), st.cover_text.size() - 1), st.cover_text.begin());
  // Type 3 is a poll, which has no files of its own to send.
  if (type != 3) {
    for (const EventFileEntry& f : x.files) {
      // The files are sent again from where they were, so one that is gone drops the whole retry
      // and clears what was already selected.
      if (s.dos.FileExists(f.path) != 1) {
        s.dos.last_error = 0;
        ShowError(s, kErrFileGone, f.path);
        ui::ResetSendState(s.menus);
        return s.menus.current;
      }
      if (st.file_count >= kMaxSelected) break;
      SetSelectedFile(st, f.path, f.file_type, f.text_size);
    }
  }
  if (st.file_count > 0) {
    // The file browser opens in the directory of the first file selected.
    std::string first = GetText(Selected(st.files, 0), sel::kDirectory, sel::kDirectoryWidth);
    s.browse_pattern = first + "*.*";
  }
  // For a poll the other party is held as the sender, so the name comes from a different field.
  std::string name = GetText(h, type == 3 ? tcf::kSenderName : tcf::kDestName, tcf::kNameWidth);
  RetryDestination(x, name);
  std::copy(h.begin(), h.end(), st.retried_header.begin());
  st.have_retried_header = true;
  st.retry_mode = 1;
  // Leaving the detail menu would otherwise drop the event; on_leave checks this flag.
  x.keep_for_retry = true;
  if (type == 2) return kMenuFiles;
  if (type == 3) {
    ui::MenuSetTitle(s.menus, kMenuDestinations, "Select Destinations to Poll");
    SetHidden(x, kMenuDestinations, "Current connection", true);
  }
  return kMenuDestinations;
}

// ---------------------------------------------------------------- current connection, polling

int ReceiveFromConnection(EventScreens& x) {
  Session& s = x.s;
  ui::ResetSendState(s.menus);
  SendState& st = s.state;
  st.send_kind = kSendKindPoll;
  if (AddSpecialDestination(st, "Current connection", "", 0xFF, s.fax_only(),
                            [&s] { return ChooseRemoteHardware(s); }) != 0) {
    ui::ResetSendState(s.menus);
    return kMenuReceived;
  }
  // A result of 0 or more means an event is going on, so the connection can't be taken over.
  // Without a scratch buffer this check and the hardware check are skipped.
  if (x.scratch.seg && s.cas.CasGetCurrentEventStatus(x.scratch) >= 0) {
    ui::MessageBox(s.ui, "%s", {"Telverine is already sending or receiving data.Either cancel the current "
                                "event, or wait for thefaxmodem to finish before attempting to use the "
                                "current connection."});
    ui::ResetSendState(s.menus);
    return kMenuReceived;
  }
  if (x.scratch.seg) {
    int16_t r = s.cas.CasGetHardwareStatus(x.scratch);
    if (r < 0) {
      ShowError(s, r, "");
      ui::ResetSendState(s.menus);
      return kMenuReceived;
    }
  }
  int a = ui::AskYesNo(s.ui,
                       "Using the current connection will cut off voice communication during the "
                       "transmission.  Don't select 'Yes' until you have established the connection.  "
                       "Ready to receive NOW from current connection? ",
                       'Y');
  if (a != 'Y') {
    ui::ResetSendState(s.menus);
    return kMenuReceived;
  }
  if (!s.cas_installed) {
    ShowError(s, kCasNoManager, "");
    return kMenuReceived;
  }
  DosDateTime now;
  s.dos.GetDosDateTime(now);
  DosPhonebookFiles files(s.dos);
  records::PhonebookStore book(files);
  SubmitContext c{s.dos, s.cas, book, MakeSubmitUi(s), s.fax_directory, s.fax_only()};
  StartSubmission(c, st, st.resolution, static_cast<uint32_t>(now.date) << 16 | now.time);
  ui::ResetSendState(s.menus);
  // Brings the new state of the queue onto the screen while keeping the highlighted event.
  Rebuild(x, true);
  return kMenuReceived;
}

// The title and hidden items set here stay on the destinations menu; the wrapped "Send" handler in
// InstallEventScreens puts them back for an ordinary send.
int SetUpPoll(EventScreens& x) {
  Session& s = x.s;
  ui::ResetSendState(s.menus);
  s.state.send_kind = kSendKindPoll;
  ui::MenuSetTitle(s.menus, kMenuDestinations, "Select Destinations to Poll");
  SetHidden(x, kMenuDestinations, "Current connection", true);
  SetHidden(x, kMenuDestinations, "Use polling", true);
  return kMenuDestinations;
}

void InstallList(EventScreens& x, int m) {
  ui::MenuRecord& r = Menu(x, m);
  r.list = &x.list;
  r.on_enter = [&x, m] {
    // Changing to another list starts at its top. Coming back to the same one keeps first_index,
    // so the same part of a long list is loaded.
    if (QueueOfMenu(m) != x.window.queue || x.list_menu != m) {
      x.window.first_index = -1;
      x.window.highlight = x.window.top = 0;
    }
    x.list_menu = m;
    x.window.queue = QueueOfMenu(m);
    EventListBuild(x, x.window.queue);
    // Coming back from a hand-over or a detail screen: the same event highlighted.
    uint16_t want = x.s.state.highlighted_handle;
    for (int i = 0; i < x.window.count(); ++i)
      if (x.window.entries[static_cast<size_t>(i)].handle == want) {
        // An event outside the visible rows is scrolled to the last one: at index 20 with 18 rows,
        // top becomes 3 and the bar sits on the bottom row.
        if (i < x.window.top || i >= x.window.top + x.window.rows) x.window.top = std::max(0, i - x.window.rows + 1);
        x.window.highlight = i;
      }
    ClearWork(x.s.ui, 3);
    DrawList(x);
    if (m == kMenuLog && x.history_check) x.history_check();
  };
  r.on_leave = [&x] {
    // The handle must be saved before the entries are cleared; on_enter uses it to find the event
    // again.
    if (const EventListEntry* e = Highlighted(x)) x.s.state.highlighted_handle = e->handle;
    x.window.entries.clear();
  };
  r.on_key = [&x](int k) {
    // EventListWatch yields this key when the queue has changed, and the answer is to read the
    // list again.
    if (k == key::kRefresh) {
      Rebuild(x, true);
      return 0;
    }
    Navigate(x, k);
    return 0;
  };
  r.status_routine = [&x] { return EventListWatch(x); };
  SetHandler(x, m, "Details", [&x] { return DetailsItem(x); });
  SetHandler(x, m, "Done", [] { return ui::MENU_BACK; });
}

}  // namespace

// Reads the queue's handles and loads one window of entries. It doesn't draw. An empty queue
// resets the window and returns 0; a failed status call is shown and returned.
int16_t EventListBuild(EventScreens& x, int queue) {
  Session& s = x.s;
  EventWindow& w = x.window;
  // Set before the load, because ListReader looks up the queue here.
  w.queue = queue;
  // On a 25-row screen with list_top 4 this gives 18 list rows.
  w.rows = std::max(1, s.ui.rows - x.list_top - 3);
  w.entries.clear();
  w.handles.clear();
  w.span = 0;
  uint16_t changes = 0, count = 0, files = 0;
  int16_t r = s.cas.CasGetQueueStatus(static_cast<uint8_t>(queue), changes, count, files);
  if (r < 0) {
    ShowError(s, r, "");
    return r;
  }
  // EventListWatch compares against this value, so saving it here marks the list as up to date.
  x.changes[static_cast<size_t>(queue)] = changes;
  if (count == 0) {
    // The `seen` hook gets the last handle listed, or 0xFFFF for an empty queue; the pending queue
    // isn't reported.
    if (x.seen && queue != kQueuePending) x.seen(queue, 0xFFFF);
    w.first_index = -1;
    w.highlight = w.top = 0;
    return 0;
  }
  int listed = 0;
  if (!x.handle_buffer.seg) return 0;
  r = s.cas.CasListEventHandles(static_cast<uint8_t>(queue), 0xFFFF, x.handle_buffer, listed);
  if (r < 0) ShowError(s, r, "");
  // The count is held to what one call can return and what the list can take, so the loop doesn't
  // read past either limit.
  listed = std::min({listed, kCasMaxListed, kMaxListEntries});
  for (int i = 0; i < listed; ++i)
    w.handles.push_back(s.ui.machine.mem().Read16(x.handle_buffer + static_cast<uint16_t>(2 * i)));
  if (x.seen && queue != kQueuePending && !w.handles.empty()) x.seen(queue, w.handles.back());
  // Loading from the old first_index keeps the place in the list across a rebuild; -1 turns into
  // 0.
  EventListLoad(w, std::max(w.first_index, 0), ListReader(x));
  return 0;
}

int EventListMove(EventScreens& x, int key) { return EventListNavigate(x.window, key, ListReader(x)); }

// Compares the queue's change counter with the one saved at the last build. A failed status call
// reports no change and shows nothing.
int EventListWatch(EventScreens& x) {
  uint16_t changes = 0, count = 0, files = 0;
  int queue = x.window.queue;
  if (x.s.cas.CasGetQueueStatus(static_cast<uint8_t>(queue), changes, count, files) < 0) return 0;
  return changes != x.changes[static_cast<size_t>(queue)] ? key::kRefresh : 0;
}

// Deletes the copies in the fax directory that no pending task refers to. It works in three steps:
// list the copies, gather the names pending tasks use, then delete the rest.
int16_t PurgeForwardCopies(EventScreens& x) {
  Session& s = x.s;
  FindRecord found;
  std::string pattern = s.fax_directory + "&???????";
  std::vector<std::string> copies;
  // Names are collected first and deleted later, so the directory search isn't disturbed while it
  // runs.
  for (int r = s.dos.DosFindFirst(found, pattern, 0); r == 0; r = s.dos.DosFindNext(found)) {
    std::string name = found.name();
    if (IsForwardCopyName(name)) copies.push_back(name);
  }
  s.dos.last_error = 0;
  // Without copies the pending tasks needn't be opened at all.
  if (copies.empty()) return 0;
  // Every record of a pending task counts, so a multi-file task keeps all its copies.
  std::vector<std::string> named;
  for (int16_t h = s.cas.CasFindFirstEvent(kQueuePending, 0); h >= 0; h = s.cas.CasFindNextEvent(kQueuePending)) {
    ControlFile f;
    int16_t fh = s.cas.CasOpenEventFile(kKindTask, static_cast<uint16_t>(h), 0);
    if (fh < 0) continue;
    if (ReadControlFile(DosSource(s.dos, fh), ControlRead::kRecords, kMaxEventFiles, f) == 0)
      CollectForwardNames(f, s.fax_directory, named);
    s.dos.DosClose(fh);
  }
  s.dos.last_error = 0;
  for (const std::string& c : copies)
    if (std::find(named.begin(), named.end(), c) == named.end()) s.dos.DosDelete(s.fax_directory + c);
  s.dos.last_error = 0;
  return 0;
}

// Call this once the menu table holds its items. The handlers keep references to `x`, so it must
// stay in place for as long as the menus can call them.
void InstallEventScreens(EventScreens& x) {
  Session& s = x.s;
  x.list.first_row = x.list_top;
  x.list.show_highlight = [&x](bool on) { ShowHighlight(x, on); };
  x.list.key = [&x](int k) {
    if (k == key::kEnter) return true;
    // True opens the event: on Enter or on a double click. A single click has then already moved
    // the bar through this call, which is why the next line leaves clicks out.
    if (k == key::kClick && Navigate(x, k) == 1) return true;
    if (k != key::kClick) Navigate(x, k);
    return false;
  };
  x.list.enter_hot_key = 'D';
  for (int m : {kMenuReceived, kMenuLog, kMenuPending}) InstallList(x, m);

  // Actions that stay on their list.
  using Action = void (*)(EventScreens&);
  // Returning `m` keeps the user on the list the action was started from.
  auto stay = [&x](int m, const char* label, Action action) {
    SetHandler(x, m, label, [&x, m, action] {
      action(x);
      return m;
    });
  };
  // EraseOrCancel returns a code that Action has no place for, so this wrapper drops it.
  Action erase = [](EventScreens& e) { EraseOrCancel(e); };
  stay(kMenuReceived, "Erase", erase);
  stay(kMenuLog, "Erase", erase);
  stay(kMenuPending, "Cancel", erase);
  stay(kMenuReceived, "Remove all", RemoveAll);
  stay(kMenuLog, "Remove all", RemoveAll);
  stay(kMenuLog, "Print log", PrintLogList);
  stay(kMenuPending, "Reschedule", RescheduleItem);
  stay(kMenuReceived, "Print all", PrintAllReceived);
  SetHandler(x, kMenuReceived, "Current connection", [&x] { return ReceiveFromConnection(x); });
  SetHandler(x, kMenuReceived, "Use polling", [&x] { return SetUpPoll(x); });

  for (int m : {kMenuViewEvent, kMenuLogEntryCover, kMenuLogEntry, kMenuReceiveEvent}) {
    ui::MenuRecord& r = Menu(x, m);
    r.on_enter = [&x, m] { DetailEnter(x, m); };
    r.on_leave = [&x] {
      // A retry still needs the event after this menu closes; otherwise it's marked as gone. The
      // file list is dropped in both cases.
      if (!x.keep_for_retry) x.have_event = false;
      x.files.clear();
    };
    r.on_key = [&x](int k) { return FileListKey(x, k); };
    SetHandler(x, m, "Cover", [&x] { return CoverItem(x); });
    SetHandler(x, m, "Detailed status", [&x, &s] {
      DetailedStatusItem(x);
      // The help covers the screen, so the detail is drawn again afterwards.
      DrawDetail(x);
      return s.menus.current;
    });
    SetHandler(x, m, "Retry", [&x] { return RetryItem(x); });
    SetHandler(x, m, "Done", [] { return ui::MENU_BACK; });
  }
  SetHandler(x, kMenuViewEvent, "View Group", [&x] { return ViewGroupItem(x); });
  ui::MenuRecord& g = Menu(x, kMenuViewGroup);
  g.on_enter = [&x] {
    x.member_top = 0;
    DrawMembers(x, 0);
  };
  g.on_key = [&x](int k) {
    int n = static_cast<int>(x.members.size()), rows = x.s.ui.rows - 6;
    int t = x.member_top;
    if (k == key::kDown) ++t;
    else if (k == key::kUp) --t;
    else if (k == key::kPgDn) t += rows;
    else if (k == key::kPgUp) t -= rows;
    else if (k == key::kHome) t = 0;
    else if (k == key::kEnd) t = n - rows;
    else return k == key::kRefresh ? 0 : 1;
    // Scrolling stops with the last page full: 50 members in 19 rows give a highest top of 31, and
    // a group that fits on the screen stays at 0.
    x.member_top = std::clamp(t, 0, std::max(0, n - rows));
    DrawMembers(x, x.member_top);
    return 0;
  };
  g.on_leave = [&x] { x.members.clear(); };
  SetHandler(x, kMenuViewGroup, "Done", [] { return ui::MENU_BACK; });

  SetHandler(x, kMenuReceiveEvent, "Read", [&x] { return ReadItem(x); });
  // "Save" is shown for events with a single file, so the index is 0; several files go through
  // "Save all".
  SetHandler(x, kMenuReceiveEvent, "Save", [&x] { return SaveReceivedFile(x, 0); });
  SetHandler(x, kMenuReceiveEvent, "Save all", [&x] { return SaveAllItem(x); });
  for (const char* p : {"Print", "Print all"}) SetHandler(x, kMenuReceiveEvent, p, [&x] { return PrintItem(x); });
  for (const char* e : {"Erase", "Erase all"}) SetHandler(x, kMenuReceiveEvent, e, [&x] { return EraseItem(x); });
  SetHandler(x, kMenuReceiveEvent, "Fax forward", [&x] { return ForwardItem(x); });

  // A send from the main menu meets the destination screen as a send, after a poll set it up.
  ui::MenuRecord& main = Menu(x, 0);
  int send = MenuItemIndex(main, "Send");
  if (send >= 0) {
    // The earlier handler is kept and called after the menu is put right. If "Send" had none, the
    // destinations menu opens directly.
    auto before = main.items[static_cast<size_t>(send)].handler;
    main.items[static_cast<size_t>(send)].handler = [&x, before] {
      ui::MenuSetTitle(x.s.menus, kMenuDestinations, "Select Destinations");
      SetHidden(x, kMenuDestinations, "Current connection", false);
      SetHidden(x, kMenuDestinations, "Use polling", false);
      return before ? before() : kMenuDestinations;
    };
  }
}

}  // namespace fax
