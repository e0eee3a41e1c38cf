/*
 * Fills the main menu's panel of counts, the faxmodem status box below it and the current-event
 * screen, and cancels the event in progress. InstallStatusScreens hangs these routines on the
 * menus; afterwards the menus' enter, status and key hooks drive everything. A status call reads
 * the hardware block and the current event through the DOS scratch block, turns them into text and
 * repaints what changed. StatusScreens keeps what was last drawn and counted, while the counts of
 * new entries live in Session, where building a list clears them. A changed queue makes the main
 * menu's status routine return a refresh key, which its key hook answers by redrawing the panel.
 */
#include "fax/status_screens.h"

#include <algorithm>

#include "fax/task_submit.h"
#include "fax/ui/boxes.h"
#include "fax/ui/errors.h"
#include "fax/ui/input.h"
#include "records/task_control.h"

namespace fax {

namespace tcf = records::tcf;
using records::GetText;
using records::GetU16;
using records::GetU32;

namespace {

constexpr int kMenuMain = 0, kMenuEvents = 1, kMenuCurrent = 2, kMenuDestinations = 5, kMenuLog = 24;
constexpr int16_t kErrNothingToCancel = 290, kErrNewErrors = 272;
// CAS results arrive as int16_t, where this value reads as -514, so the code casts a result to
// uint16_t before comparing it.
constexpr uint16_t kCasNoEvent = 0xFDFE;
constexpr uint16_t kAnyNegative = 0x8001;
constexpr uint8_t kQueueTask = 0, kQueueReceive = 1, kQueueLog = 2;
constexpr uint8_t kNewestFirst = 3;  // CAS 18h selectors 3-5 list a queue newest first
constexpr uint8_t kSendKindReceive = 1;

// Hardware status block: the board's status bytes at +0 (docs/firmware.md), the model at +20.
constexpr size_t kHwMode = 0, kHwPhase = 1, kHwRetriesLeft = 7, kHwPageErrors = 12, kHwRings = 13,
                 kHwModel = 20;
// The phase byte is shared: bits 0-2 pick one of the eight kActions, bit 6 marks a voice call, and
// BitsPerSecond takes the line rate from bits 3-5 and 7.
constexpr uint8_t kModeDataModem = 0x01, kPhaseMask = 0x07, kPhaseVoice = 0x40;
// The status block's file record follows the header.
constexpr size_t kRecord = tcf::kHeaderSize;
// Zero in this word means the event belongs to no group; otherwise it is the handle under which
// the whole group can be deleted from the task queue.
constexpr size_t kGroupHandle = tcf::kEngineWord, kRemoteKind = 143;

constexpr int kPanelColumn = 20, kPanelWidth = 39, kPanelRows = 5, kCountColumn = 53;
constexpr const char* kPanelLabels[3] = {"New receives............... ", "New errors................. ",
                                         "Pending events............. "};
constexpr const char* kActions[8] = {"idle",      "dialing",     "answering",    "sending",
                                     "receiving", "pre-message", "post-message", "disconnecting"};
// Indexed by Type(), so both name tables need exactly its seven results, 0 to 6, in the same
// order.
constexpr const char* kShortKinds[7] = {"Send", "Recv", "Send(P)", "Recv(P)", "Send-Grp", "Recv(P)", "Unknown"};
constexpr const char* kLongKinds[7] = {"Send",          "Receive", "Polled send", "Polled receive",
                                       "Send to group", "Polled receive from group", "Unknown type"};
// EventValues fills its array by these positions, so a row moved here must move there too. The
// empty labels are spacer rows, drawn without a colon.
constexpr const char* kEventLabels[kEventRows] = {
    "To", "Phone #", "", "From", "Event", "# of pages/files", "", "Action", "Auto answer state",
    "Sending/receiving", "Bits per second", "File name", "File length", "Connect time",
    "Dialing retries left", "Errors in page", "Remote ID", "Sender Tag"};
constexpr int kEventTop = 4, kEventValueColumn = 23;

using Block = std::array<uint8_t, kEventStatusBytes>;
using Hardware = std::array<uint8_t, kHardwareStatusBytes>;

// Folds a type byte with its high bit set, or one above 6, into 6 (unknown), which keeps the
// result a valid index: 4 stays 4, while 9 and 80h both become 6.
uint8_t Type(const Block& b) { return b[tcf::kEventType] & 0x80 ? 6 : std::min<uint8_t>(b[tcf::kEventType], 6); }
bool GroupEvent(const Block& b) { return Type(b) == 4 || Type(b) == 5; }
bool ReceiveType(const Block& b) { return Type(b) == 1 || Type(b) == 3 || Type(b) == 5; }
bool SendType(const Block& b) { return Type(b) == 0 || Type(b) == 2 || Type(b) == 4; }

std::string TwoDigits(int v) { return {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)}; }

// Hours appear only when nonzero: 0 h 3 min 7 s gives "03:07", 1 h 3 min 7 s gives "1:03:07".
std::string ConnectTime(const Block& b) {
  int hours = b[tcf::kConnectHours];
  return (hours ? std::to_string(hours) + ":" : "") + TwoDigits(b[tcf::kConnectMinutes]) + ":" +
         TwoDigits(b[tcf::kConnectSeconds]);
}

// "Fine", "Std", "FTr", "Modem" or "??" (short), or the long names of the variant.
std::string ModeName(const Session& s, const Block& b, bool long_name) {
  // Transfer type 2 is a file transfer, refined by the remote kind; type 1 is standard resolution,
  // and every other value falls through to fine.
  uint8_t tt = b[tcf::kTransferType];
  if (tt == 2) {
    if (b[kRemoteKind] == 1) return "Modem";
    if (b[kRemoteKind] != 0) return "??";
    if (long_name) return s.fax_only() ? "Fax" : "File transfer";
    return s.fax_only() ? "Fax" : "FTr";
  }
  if (tt == 1) return long_name ? "Fax, standard resolution" : "Std";
  return long_name ? "Fax, fine resolution" : "Fine";
}

std::string EventName(const Session& s, const Block& b, bool long_name) {
  uint8_t t = Type(b);
  std::string name = long_name ? kLongKinds[t] : kShortKinds[t];
  // Transfer type 3 gets no mode suffix, nor does an unknown event in the short form. A plain send
  // of type 1 gives "Send, Std" in short and "Send, Fax, standard resolution" in full.
  if (b[tcf::kTransferType] != 3 && (long_name || t != 6)) name += ", " + ModeName(s, b, long_name);
  return name;
}

// Sets the text to exactly `width` cells, cutting a longer one and filling a shorter one with
// blanks, so that it wipes an earlier value of that width. A negative width counts as 0.
void PutPadded(ui::Ui& u, std::string text, int width, int row, int col) {
  text.resize(static_cast<size_t>(std::max(width, 0)), ' ');
  u.scr.ScrPutString(text, row, col);
}

// Centres the panel alone; the status box hangs from its lower edge. With 25 rows the panel starts
// at row 10 and the box at row 15.
int PanelTop(const ui::Ui& u) { return (u.rows - kPanelRows) / 2; }

// --- the panel

// The handles of a queue, newest first; false with the error shown.
bool ListNewestFirst(StatusScreens& x, uint8_t queue, uint16_t filter, std::vector<uint16_t>& out,
                     int16_t& error) {
  // The handles lie in the scratch block as 16-bit words, two bytes apart, and are copied into
  // `out`. The CAS code goes back through `error`; displaying it is left to the callers further
  // up.
  Session& s = x.s;
  platform::FarPtr at = s.dos.ScratchBlock();
  int count = 0;
  error = s.cas.CasListEventHandles(static_cast<uint8_t>(kNewestFirst + queue), filter, at, count);
  out.clear();
  // The scratch block holds 1024 handles; the client stops at 999.
  for (int i = 0; i < count && i < static_cast<int>(DosLibrary::kBlock / 2); ++i)
    out.push_back(s.ui.machine.mem().Read16(at + static_cast<uint16_t>(2 * i)));
  return error == 0;
}

// Every entry of the received list counts as new, but in the log only those the error filter
// returns. The log therefore needs two listings: the full one gives the position of the last seen
// handle, the filtered one says which entries before it count.
int16_t CountQueue(StatusScreens& x, uint8_t queue) {
  Session& s = x.s;
  std::vector<uint16_t> all, errors;
  int16_t e = 0;
  if (!ListNewestFirst(x, queue, 0xFFFF, all, e)) return e;
  if (queue == kQueueLog && !ListNewestFirst(x, queue, kAnyNegative, errors, e)) return e;
  auto when = [&s, queue](uint16_t h, uint32_t& t) { return s.cas.CasGetEventDateTime(queue, h, t) == 0; };
  if (queue == kQueueLog)
    s.new_errors = CountNewEntries(all, errors, s.last_seen_log, x.log_marker, when);
  else
    s.new_receives = CountNewEntries(all, all, s.last_seen_receive, x.receive_marker, when);
  return 0;
}

// Looks at the three queues' change counters and recounts what changed; 0 or a CAS code.
int16_t UpdatePanelCounts(StatusScreens& x, bool* changed = nullptr) {
  // The change counters spare the costly part: a queue whose counter equals the remembered one is
  // not listed again. A negative status result ends the loop at once, leaving the remaining queues
  // as they were.
  Session& s = x.s;
  for (uint8_t q : {kQueueTask, kQueueLog, kQueueReceive}) {
    uint16_t ax = 0, bx = 0, cx = 0;
    int16_t r = s.cas.CasGetQueueStatus(q, ax, bx, cx);
    if (r < 0) return r;
    if (static_cast<int32_t>(ax) == x.changes[q]) continue;
    x.changes[q] = ax;
    if (changed) *changed = true;
    // The task queue needs no listing, because its status call already delivers the number of
    // pending events.
    if (q == kQueueTask) x.pending = bx;
    else if (int16_t e = CountQueue(x, q)) return e;
  }
  return 0;
}

int16_t DrawStatusPanel(StatusScreens& x) {
  Session& s = x.s;
  ui::Ui& u = s.ui;
  // Counts are brought up to date before drawing. On a failure the frame still appears, but
  // without labels or numbers, and the code goes to the caller to show.
  int16_t r = UpdatePanelCounts(x);
  int top = PanelTop(u);
  u.scr.ScrSetColor(u.colours.box);
  u.scr.ScrDrawBox(top, kPanelColumn, kPanelRows, kPanelWidth, kStyleSingle, ' ');
  if (r != 0) return r;
  const int counts[3] = {s.new_receives, s.new_errors, x.pending};
  for (int i = 0; i < 3; ++i) {
    std::string label = kPanelLabels[i];
    u.scr.ScrPutString(label, top + 1 + i, kCountColumn - static_cast<int>(label.size()));
    // The width is 20 + 39 - 1 - 53 = 5 cells, which ends just before the right border and blanks
    // the leftover digits of a longer number.
    PutPadded(u, std::to_string(counts[i]), kPanelColumn + kPanelWidth - 1 - kCountColumn, top + 1 + i, kCountColumn);
  }
  return 0;
}

// --- the status box

void DrawStatusBox(StatusScreens& x, bool active, const Block& b, const Hardware& hw) {
  ui::Ui& u = x.s.ui;
  int top = PanelTop(u) + kPanelRows;
  int rows = active ? 7 : 3;
  // The frame is repainted when the state or size changes or redraw_box asks for it; other polls
  // overwrite just the texts. An active box takes seven rows: two borders, the status line and
  // four values. An idle one takes three.
  if (x.redraw_box || active != x.was_active || rows != x.box_rows) {
    u.scr.ScrSetColor(u.colours.normal);
    // A shrinking box leaves nothing of the larger one behind.
    for (int r = 0; r < std::max(rows, x.box_rows); ++r) u.scr.ScrFillChars(' ', kPanelWidth, top + r, kPanelColumn);
    u.scr.ScrSetColor(u.colours.box);
    u.scr.ScrDrawBox(top, kPanelColumn, rows, kPanelWidth, kStyleSingle, ' ');
    x.box_rows = rows;
    x.redraw_box = false;
  }
  x.was_active = active;
  const std::string head = "Current faxmodem status: ";
  int col = kPanelColumn + 2;
  u.scr.ScrSetColor(u.colours.box);
  u.scr.ScrPutString(head, top + 1, col);
  u.scr.ScrSetColor(u.colours.message);
  PutPadded(u, active ? "active" : "idle", 6, top + 1, col + static_cast<int>(head.size()));
  if (!active) return;
  bool send = SendType(b);
  const std::string values[4] = {
      EventName(x.s, b, false),
      GetText(b, send ? tcf::kDestName : tcf::kSenderName, tcf::kNameWidth),
      kActions[hw[kHwPhase] & kPhaseMask],
      ConnectTime(b),
  };
  const char* labels[4] = {"Event", send ? "To" : "From", "Action", "Connect time"};
  for (int i = 0; i < 4; ++i) {
    u.scr.ScrSetColor(u.colours.box);
    PutPadded(u, labels[i], 15, top + 2 + i, col);
    u.scr.ScrPutString(":", top + 2 + i, col + 15);
    u.scr.ScrSetColor(u.colours.message);
    PutPadded(u, values[i].substr(0, 14), 14, top + 2 + i, col + 17);
  }
}

// The status routine of menus 0 and 1; -258 on the main menu when a queue changed.
int MainMenuStatus(StatusScreens& x) {
  Session& s = x.s;
  // A dialog over the box keeps it as it is until the dialog ends.
  if (s.ui.dialog_depth > 0) return 0;
  Hardware hw{};
  // After a failed read the error box may have covered the status box, so both marks are reset and
  // the next good read paints the frame again.
  if (int16_t r = ReadHardwareStatus(s, hw)) {
    ShowError(s, r, "");
    x.redraw_box = true;
    x.was_active = false;
    return 0;
  }
  Block b{};
  // A group event itself is shown as idle.
  bool active = ReadCurrentEvent(s, b) == 0 && !GroupEvent(b);
  DrawStatusBox(x, active, b, hw);
  // The Events menu shares this routine for the box but has no panel, so the queue counters are
  // left alone there. That way the main menu still finds the change later.
  if (s.menus.current != kMenuMain) return 0;
  bool changed = false;
  UpdatePanelCounts(x, &changed);
  return changed ? ui::key::kRefresh : 0;
}

void MainMenuEnter(StatusScreens& x) {
  Session& s = x.s;
  x.redraw_box = true;
  ui::ResetSendState(s.menus);
  // Without the manager there is nothing to count, so the panel, the start-up notice and the
  // history check are all passed over; startup_notice stays set for a later visit.
  if (!s.cas_installed) {
    ShowError(s, kCasNoManager, "");
    return;
  }
  int16_t r = DrawStatusPanel(x);
  // A failure or new errors are announced once, when FAX starts.
  if (x.startup_notice) {
    x.startup_notice = false;
    if (r != 0) ShowError(s, r, "");
    else if (s.new_errors > 0) ShowError(s, kErrNewErrors, "");
  }
  // The history warning comes at most three times between two visits of the main menu.
  if (!s.restarted) s.ui.history_warnings = 0;
  if (s.history_in_use) ui::CheckHistorySize(s.ui);
}

// --- the current-event screen

std::string Plural(uint32_t n, const char* one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); }

std::array<std::string, kEventRows> EventValues(Session& s, const Block& b, const Hardware& hw) {
  std::array<std::string, kEventRows> v{};
  bool file_transfer = b[tcf::kTransferType] == 2;
  // These models use bit 7 of the phase byte as an extra bit of the rate code; see BitsPerSecond.
  bool newer = hw[kHwModel] == 'D' || hw[kHwModel] == 'E';
  uint16_t files = GetU16(b, tcf::kFileCount);
  uint32_t total = GetU32(b, tcf::kTotalPages), done = GetU32(b, tcf::kPagesDone);
  uint16_t files_done = GetU16(b, tcf::kFilesDone);
  v[0] = GetText(b, tcf::kDestName, tcf::kNameWidth);
  v[1] = ReceiveType(b) ? "" : GetText(b, tcf::kPhone, tcf::kPhoneWidth);
  v[3] = GetText(b, tcf::kSenderName, tcf::kNameWidth);
  v[4] = EventName(s, b, true);
  if (file_transfer) v[5] = Plural(files, "file");
  else if (ReceiveType(b) && total == 0) v[5] = "(receiving fax, see Log for # of pages when complete)";
  else v[5] = Plural(total, "page");
  // The first match wins: data modem, then voice call, then ringing, and only then the action from
  // the phase bits.
  uint8_t rings = hw[kHwRings];
  if (hw[kHwMode] & kModeDataModem) v[7] = "Data modem in use";
  else if (hw[kHwPhase] & kPhaseVoice) v[7] = "Voice call in progress";
  else if (rings) v[7] = "Ringing";
  else v[7] = kActions[hw[kHwPhase] & kPhaseMask];
  int16_t answer = s.cas.CasGetSetAutoreceive(0, 0);
  v[8] = answer < 0 ? "Auto answer error" : answer == 0 ? "Auto answer is off" : "Auto answer is on";
  if (rings == 1) v[8] += " (1 ring detected)";
  else if (rings > 1) v[8] += " (" + std::to_string(rings) + " rings detected)";
  if (file_transfer) {
    // Shows the file in progress, one past those done, held to the file count and to at least 1.
    // With 3 files, 2 done gives "3" and 3 done still gives "3"; a count of 0 gives "1".
    v[9] = std::to_string(std::min<uint32_t>(files_done + 1u, std::max<uint16_t>(files, 1)));
    if (SendType(b) && files_done > files) v[9] += ", (retransmitting)";
  } else {
    // A total of 0 means the number of pages is not known, as while receiving, so the page number
    // then runs on without a cap. With a total of 5, 2 done gives "3" and 5 done gives "5".
    v[9] = std::to_string(total ? std::min(done + 1, total) : done + 1);
    if (SendType(b) && done > total) v[9] += ", (retransmitting)";
  }
  v[10] = BitsPerSecond(hw[kHwPhase], newer);
  if (!s.fax_only()) {
    // With several files to send, no single name or length is given; the length row stays blank.
    if (SendType(b) && files >= 2) v[11] = "Sending multiple files";
    else v[11] = GetText(b, kRecord + tcf::kPath, tcf::kPathWidth);
    if (ReceiveType(b) || files == 1) v[12] = std::to_string(GetU32(b, kRecord + tcf::kFileSize));
  }
  v[13] = ConnectTime(b);
  v[14] = std::to_string(hw[kHwRetriesLeft]);
  v[15] = std::to_string(hw[kHwPageErrors]);
  v[16] = GetText(b, tcf::kRemoteId, tcf::kRemoteIdWidth);
  v[17] = GetText(b, tcf::kAppTag, 64);
  return v;
}

void DrawEventLabels(StatusScreens& x) {
  ui::Ui& u = x.s.ui;
  u.scr.ScrSetColor(u.colours.normal);
  for (int i = 0; i < kEventRows; ++i) {
    PutPadded(u, kEventLabels[i], 20, kEventTop + i, 1);
    if (*kEventLabels[i]) u.scr.ScrPutString(":", kEventTop + i, 21);
    u.scr.ScrFillChars(' ', u.columns - kEventValueColumn, kEventTop + i, kEventValueColumn);
  }
  // The value column has just been blanked, so the remembered texts must be emptied with it;
  // otherwise DrawEventValues would take unchanged values for still visible and skip them.
  x.shown.fill("");
}

void DrawEventValues(StatusScreens& x, const std::array<std::string, kEventRows>& v) {
  ui::Ui& u = x.s.ui;
  int room = u.columns - kEventValueColumn;
  u.scr.ScrSetColor(u.colours.message);
  for (int i = 0; i < kEventRows; ++i) {
    if (v[i] == x.shown[i]) continue;
    std::string text = v[i].substr(0, static_cast<size_t>(room));
    // Pads to the longer of the old and new text, so a shorter value leaves no tail: "Ringing"
    // followed by "idle" is written 7 cells wide. The remembered text is uncut, hence the limit to
    // the room on the row.
    int blank = static_cast<int>(std::min(x.shown[i].size(), static_cast<size_t>(room)));
    PutPadded(u, text, std::max(blank, static_cast<int>(text.size())), kEventTop + i, kEventValueColumn);
    x.shown[i] = v[i];
  }
}

void CurrentEventEnter(StatusScreens& x) {
  ui::ResetSendState(x.s.menus);
  // Makes the first active poll count as a fresh start, with its wait and second read.
  x.was_active = false;
  DrawEventLabels(x);
}

int CurrentEventStatus(StatusScreens& x) {
  Session& s = x.s;
  if (s.ui.dialog_depth > 0) return 0;
  Hardware hw{};
  Block b{};
  auto read = [&] {
    int16_t r = ReadHardwareStatus(s, hw);
    if (r) {
      ShowError(s, r, "");
      return false;
    }
    return true;
  };
  if (!read()) return 0;
  bool active = ReadCurrentEvent(s, b) == 0 && !GroupEvent(b);
  if (active && !x.was_active) {
    // A block read as the event starts may be half filled.
    s.ui.machine.Halt(s.ui.machine.Now() + 55 * platform::kMillisecond);
    // Both blocks are read again after the wait, so that they describe the same moment. If this
    // read fails, was_active is still false and the next poll repeats the whole start.
    if (!read()) return 0;
    active = ReadCurrentEvent(s, b) == 0 && !GroupEvent(b);
  }
  if (!active) {
    if (x.was_active) DrawEventLabels(x);  // the event ended: the rows start afresh
    x.was_active = false;
    return 0;
  }
  x.was_active = true;
  DrawEventValues(x, EventValues(s, b, hw));
  return 0;
}

// --- Cancel

void CancelCurrentEvent(StatusScreens& x) {
  Session& s = x.s;
  Block b{};
  int16_t r = ReadCurrentEvent(s, b);
  if (r != 0) {
    ShowError(s, static_cast<uint16_t>(r) == kCasNoEvent ? kErrNothingToCancel : r, "");
    return;
  }
  // A group member needs a three-way choice. "Whole group" deletes the group's event from the task
  // queue first and then goes on to abort the member in progress; "This member only" goes straight
  // to the abort. Esc counts as "None".
  uint16_t group = GetU16(b, kGroupHandle);
  if (group != 0) {
    int choice = ui::ButtonBox(s.ui, "The current event is a member of a group event.  Cancel which?  ", 2,
                               {"Whole group", "This member only", "None"});
    if (choice < 0 || choice == 2) return;
    if (choice == 0) {
      int16_t d = s.cas.CasDeleteEventFile(kQueueTask, group, 0);
      if (d < 0) {
        ShowError(s, static_cast<uint16_t>(d) == kCasNoEvent ? kErrNothingToCancel : d, "");
        return;
      }
    }
  } else if (ui::AskYesNo(s.ui, " Cancel the event in progress:   Are you sure? ", 'N') != 'Y') {
    return;
  }
  int16_t a = s.cas.CasAbortCurrentEvent();
  // The event may end while the question is on screen, so an abort that finds none, or returns 0,
  // is reported as nothing to cancel. A positive result is success and shows no box.
  if (a == 0 || static_cast<uint16_t>(a) == kCasNoEvent) ShowError(s, kErrNothingToCancel, "");
  else if (a < 0) ShowError(s, a, "");
}

ui::MenuRecord& Menu(StatusScreens& x, int m) { return x.s.menus.table[static_cast<size_t>(m)]; }

// Finds items by their exact label, because the menus differ between models; a label that is
// absent leaves the menu unchanged.
void SetHandler(StatusScreens& x, int m, const std::string& label, std::function<int()> h) {
  for (ui::MenuItem& it : Menu(x, m).items)
    if (it.label == label) it.handler = h;
}

}  // namespace

// Counts the entries of `counted` newer than the last seen one, `all` being newest first. Normally
// the position of `seen` decides: with all = {9, 7, 5, 3}, counted = {9, 5} and seen = 5, the
// entries before 5 are 9 and 7, and only 9 counts, giving 1. The marker holds the time of the seen
// entry, for when its handle is gone or reused. `seen` and `marker` are updated in place.
int CountNewEntries(std::span<const uint16_t> all, std::span<const uint16_t> counted, uint16_t& seen,
                    SeenMarker& marker, const std::function<bool(uint16_t, uint32_t&)>& when) {
  // binary_search needs ascending handles, while the lists come in time order, so a sorted copy is
  // used.
  std::vector<uint16_t> chosen(counted.begin(), counted.end());
  std::sort(chosen.begin(), chosen.end());
  auto count_before = [&](size_t end) {
    return static_cast<int>(std::count_if(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(end), [&](uint16_t h) {
      return std::binary_search(chosen.begin(), chosen.end(), h);
    }));
  };
  // FFFFh means nothing has been seen yet, so all counted entries are new.
  if (seen == 0xFFFF) return count_before(all.size());
  auto at = std::find(all.begin(), all.end(), seen);
  bool timed = marker.timed == seen;
  if (at != all.end()) {
    uint32_t t = 0;
    bool known = when(seen, t);
    // A handle found with a time other than the remembered one now belongs to a different event,
    // so its position says nothing and the count by time below takes over. Without a remembered or
    // readable time, the position is accepted.
    if (!timed || !known || t == marker.when) {
      if (known) {
        marker.timed = seen;
        marker.when = t;
      }
      return count_before(static_cast<size_t>(at - all.begin()));
    }
  }
  if (timed) {
    // Gone: what was logged after the remembered time is new (the queue is in time order).
    int n = 0;
    for (uint16_t h : counted) {
      uint32_t t = 0;
      // Stops at the first entry not later than the remembered time, as the rest are older still.
      // An entry with the same time is not counted, and an unreadable time ends the count as well.
      if (!when(h, t) || t <= marker.when) break;
      ++n;
    }
    return n;
  }
  // The seen entry is gone and its time was not known, so there is nothing to measure from. The
  // newest entry becomes the new starting point and the count restarts at 0; an empty list sets
  // FFFFh, after which every arrival counts.
  seen = all.empty() ? 0xFFFF : all.front();
  marker.timed = 0xFFFF;
  uint32_t t = 0;
  if (!all.empty() && when(seen, t)) {
    marker.timed = seen;
    marker.when = t;
  }
  return 0;
}

std::string BitsPerSecond(uint8_t status1, bool newer_board) {
  static constexpr const char* kRates[10] = {"300", "", "", "", "2400", "4800", "7200", "9600", "12000", "14400"};
  int code = (status1 >> 3 & 7) + (newer_board && (status1 & 0x80) ? 8 : 0);
  return code < 10 ? kRates[code] : "??";
}

int16_t ReadHardwareStatus(Session& s, std::array<uint8_t, kHardwareStatusBytes>& block) {
  platform::FarPtr at = s.dos.ScratchBlock();
  int16_t r = s.cas.CasGetHardwareStatus(at);
  // On a failure the caller's block stays untouched, so callers pass one they have zeroed.
  if (r == 0) s.ui.machine.mem().Read(at, block);
  return r;
}

int16_t ReadCurrentEvent(Session& s, std::array<uint8_t, kEventStatusBytes>& block) {
  platform::FarPtr at = s.dos.ScratchBlock();
  // Clearing the scratch area first means that bytes the call does not write read as 0 and not as
  // remains of earlier use.
  s.ui.machine.mem().Fill(at.Linear(), 0, kEventStatusBytes);
  int16_t r = s.cas.CasGetCurrentEventStatus(at);
  if (r == 0) s.ui.machine.mem().Read(at, block);
  else block.fill(0);
  return r;
}

// Aborts the current event only if it belongs to `group`; no current event, or one of another
// group, is a success with nothing done. `group` must not be 0, since an event outside any group
// carries 0 in that word and would match.
int16_t AbortGroupMember(Session& s, uint16_t group) {
  Block b{};
  int16_t r = ReadCurrentEvent(s, b);
  if (static_cast<uint16_t>(r) == kCasNoEvent) return 0;
  if (r != 0) return r;
  if (GetU16(b, kGroupHandle) != group) return 0;
  int16_t a = s.cas.CasAbortCurrentEvent();
  // An event that ended between the read and the abort is not an error.
  return a < 0 && static_cast<uint16_t>(a) != kCasNoEvent ? a : 0;
}

// The handlers installed here keep references to `x` and its session, so both must outlive the
// menus' use of them.
void InstallStatusScreens(StatusScreens& x) {
  Session& s = x.s;
  ui::MenuRecord& main = Menu(x, kMenuMain);
  main.on_enter = [&x] { MainMenuEnter(x); };
  main.status_routine = [&x] { return MainMenuStatus(x); };
  main.on_key = [&x](int k) {
    // The refresh key is the one MainMenuStatus returns after a queue change. It and a click are
    // used up here with 0; other keys yield 1.
    if (k != ui::key::kRefresh) return k == ui::key::kClick ? 0 : 1;
    if (int16_t r = DrawStatusPanel(x)) ShowError(x.s, r, "");
    return 0;
  };
  // A send from the main menu starts afresh as a plain send, on the full destination screen.
  SetHandler(x, kMenuMain, "Send", [&s] {
    ui::ResetSendState(s.menus);
    s.state.send_kind = kSendKindSend;
    ui::MenuSetTitle(s.menus, kMenuDestinations, "Select Destinations");
    ui::MenuRecord& d = s.menus.table[kMenuDestinations];
    // Brings back items that another way into this screen may have hidden; polling stays as it is
    // on a fax-only model.
    for (int i = 0; i < d.count(); ++i) {
      const std::string& label = d.items[static_cast<size_t>(i)].label;
      if (label == "Current connection" || (label == "Use polling" && !s.fax_only()))
        ui::MenuSetItemHidden(s.menus, kMenuDestinations, i, false);
    }
    return kMenuDestinations;
  });
  SetHandler(x, kMenuMain, "Receive", [&s] {
    s.state.send_kind = kSendKindReceive;
    return 19;
  });
  SetHandler(x, kMenuMain, "Cancel", [&x] {
    CancelCurrentEvent(x);
    return kMenuMain;
  });

  ui::MenuRecord& events = Menu(x, kMenuEvents);
  events.on_enter = [&x] { x.redraw_box = true; };
  events.status_routine = [&x] { return MainMenuStatus(x); };
  auto needs_manager = [&s](int next) {
    // `next` is captured by value because the returned handler runs long after this call has
    // ended. Without the manager, the handler shows the error and stays on the Events menu.
    return [&s, next] {
      if (!s.cas_installed) {
        ShowError(s, kCasNoManager, "");
        return kMenuEvents;
      }
      if (next == kMenuLog) {
        ui::MenuRecord& log = s.menus.table[kMenuLog];
        for (int i = 0; i < log.count(); ++i)
          if (log.items[static_cast<size_t>(i)].label == "History")
            ui::MenuSetItemHidden(s.menus, kMenuLog, i, !s.history_in_use);
      }
      return next;
    };
  };
  SetHandler(x, kMenuEvents, "Current event", needs_manager(kMenuCurrent));
  SetHandler(x, kMenuEvents, "Pending events", needs_manager(25));
  SetHandler(x, kMenuEvents, "Logged events", needs_manager(kMenuLog));

  ui::MenuRecord& current = Menu(x, kMenuCurrent);
  current.on_enter = [&x] { CurrentEventEnter(x); };
  current.status_routine = [&x] { return CurrentEventStatus(x); };
  // was_active is shared with the status box of the other menus, so it is cleared on leaving to
  // keep this screen's state from passing for theirs.
  current.on_leave = [&x] { x.was_active = false; };
  SetHandler(x, kMenuCurrent, "Cancel", [&x] {
    CancelCurrentEvent(x);
    return kMenuCurrent;
  });
}

}  // namespace fax
