/*
 * Shows, prints, copies or hands over a file, choosing the way by a probe of its first bytes. The
 * read paths open the file, probe it and close it; a text is then recorded in the session's viewer
 * record and the menu index returned leads to the viewer screen, whose enter routine opens the
 * file afresh. An image has its name written to VFNAME.TMP instead, and kMenuExit comes back when
 * the restart exit accepts. From entry to leave the viewer record owns the DOS handle, and
 * printing and copying borrow it. The install functions must first place the handlers in the menu
 * table. Error codes travel through the shared dos.last_error, so it is cleared before a call
 * whose code matters and again once a failure is dealt with.
 */
#include "fax/viewer_screens.h"

#include <algorithm>
#include <array>
#include <vector>

#include "fax/send_screens.h"
#include "fax/task_submit.h"
#include "fax/ui/boxes.h"
#include "fax/ui/errors.h"
#include "fax/ui/input.h"
#include "records/field.h"

namespace fax {

namespace {

namespace key = ui::key;

constexpr int kMenuFiles = 3, kMenuViewFiles = 8, kMenuSendOptions = 9, kMenuLog = 24,
              kMenuReceivedList = 19;
// First screen row of the text. VisibleRows subtracts this and the two bottom rows of the key
// help, so 25 rows leave 20 lines, on rows 3 to 22.
constexpr int kViewerTop = 3;
// As int16_t this is -770, so it also passes the h < 0 tests and compares equal to the signed
// result of CasOpenEventFile.
constexpr int16_t kCasFileNotFound = static_cast<int16_t>(0xFCFE);
// Reported when a read or write fell short but left last_error at 0, as a short write can.
constexpr int16_t kErrReadFault = 30, kErrWriteFault = 29;
// Largest chunk CopyViewedFile moves at once. With full reads, 100000 bytes go as 65534 and then
// 34466.
constexpr size_t kCopyBuffer = 65534;
// Items of "Read a File": the file's Print, the cover's Print, the file's Save, the cover's Save.
constexpr int kItemPrintFile = 0, kItemPrintCover = 1, kItemSaveFile = 2, kItemSaveCover = 3;

const char* const kHandOverMouse =
    "When reading graphic files, F1 help will not be available.  Use arrow keys or PgUp and PgDn "
    "to scroll the screen.  Use your mouse to move the arrow and access the menus.  A quick way "
    "to exit, (without saving your changes), is Alt-X.      Press any key to continue...";
const char* const kHandOverKeys =
    "When reading graphic files, F1 help will not be available.  Use PgUp and PgDn to scroll "
    "the screen.  Use the arrow keys to move the cursor, and F10 to select an option.  A quick "
    "way to exit, (without saving your changes), is Alt-X.             Press any key to continue...";

// Gives a meaningful code only if last_error was cleared before the failing call, and if it is
// read before another DOS call, such as the closing of the file, can change it.
int16_t DosCode(DosLibrary& dos, int16_t otherwise) { return dos.last_error ? dos.last_error : otherwise; }

ui::MenuRecord& Menu(Session& s, int m) { return s.menus.table[static_cast<size_t>(m)]; }

// Labels must match exactly, spaces and case included; the first of two equal labels wins.
int ItemIndex(Session& s, int m, const std::string& label) {
  ui::MenuRecord& r = Menu(s, m);
  for (int i = 0; i < r.count(); ++i)
    if (r.items[static_cast<size_t>(i)].label == label) return i;
  return -1;
}

// A label the menu does not have is passed over silently, so a renamed item simply ends up without
// its handler.
void SetHandler(Session& s, int m, const std::string& label, std::function<int()> h) {
  int i = ItemIndex(s, m, label);
  if (i >= 0) Menu(s, m).items[static_cast<size_t>(i)].handler = std::move(h);
}

// A DOS handle for the file: a path read-only, or a received file through CAS 07h. -1 after
// showing the failure.
int OpenViewed(Session& s, const ViewedFile& f) {
  s.dos.last_error = 0;
  if (!f.received()) {
    int h = s.dos.DosOpen(f.path, kOpenRead);
    if (h < 0) ShowError(s, DosCode(s.dos, 2), f.path);
    return h;
  }
  // The notice must be down again before ShowError puts up its own message, hence the hide
  // directly after the open.
  if (s.fax_only()) ui::ShowWorkingBox(s.ui, "Processing fax, please wait...", false);
  int16_t h = s.cas.CasOpenEventFile(f.kind, f.handle, static_cast<uint16_t>(f.file_number));
  if (s.fax_only()) ui::HideWorkingBox(s.ui);
  // CAS failures arrive as the negative return value itself, whereas DosOpen leaves its code in
  // last_error.
  if (h < 0) {
    ShowError(s, h, f.name());
    return -1;
  }
  return h;
}

// 0 text, 1 PCX, 2 DCX, or -1 when the file cannot be read (the file stays open, at 0).
int ProbeOpen(Session& s, int handle) {
  std::array<uint8_t, 128> head{};
  s.dos.last_error = 0;
  if (s.dos.DosSeek(handle, 0, 0) < 0) return -1;
  int got = s.dos.DosRead(handle, head);
  // Rewinding is part of the probe: the caller may go on to print from the same handle and needs
  // it at the first byte.
  if (got < 0 || s.dos.DosSeek(handle, 0, 0) < 0) return -1;
  // Just the bytes really read are judged, so a file shorter than 128 bytes is not typed by the
  // zero padding behind it.
  return ProbeHeaderType(std::span<const uint8_t>(head).first(static_cast<size_t>(got)));
}

// Needed when a hand-over fails after the current menu was already left: running on_enter again
// lets the menu rebuild what its leave routine gave up.
void RedrawCurrent(Session& s) {
  int m = s.menus.current;
  ui::MenuDrawHeader(s.menus, m, false);
  if (Menu(s, m).on_enter) Menu(s, m).on_enter();
}

// Steps 3 to 5 of the hand-over: VFNAME.TMP, the current menu left, the notice, the restart
// exit. kMenuExit, or -1 when FAX stays where it was (the failure shown).
int HandOverName(Session& s, const ViewedFile& f) {
  std::string name = f.name();
  s.dos.last_error = 0;
  int h = s.dos.DosOpen("VFNAME.TMP", kOpenWrite | kOpenCreate | kOpenTruncate);
  if (h < 0) {
    ShowError(s, DosCode(s.dos, 5), "VFNAME.TMP");
    return -1;
  }
  // The name goes out with a terminating zero byte: handle 12 and file 1 give "12_1" and a file of
  // 5 bytes.
  std::vector<uint8_t> bytes(name.begin(), name.end());
  bytes.push_back(0);
  bool whole = s.dos.DosWrite(h, bytes) == static_cast<int>(bytes.size());
  // Picked up before DosClose can replace it. If the write was fine and the close alone fails,
  // this already holds the write fault as the default.
  int16_t code = DosCode(s.dos, kErrWriteFault);
  // DosClose stands first in the condition so that the file is closed even after a failed write.
  whole = s.dos.DosClose(h) == 0 && whole;
  if (!whole) {
    s.dos.DosDelete("VFNAME.TMP");
    ShowError(s, code, "VFNAME.TMP");
    return -1;
  }
  SendState& st = s.state;
  records::PutText(st.received_path, 0, st.received_path.size(), name);
  // For a path these two fields keep their earlier values; the exit code chosen below tells the
  // two cases apart.
  if (f.received()) {
    st.selected_handle = f.handle;
    st.file_number = static_cast<uint16_t>(f.file_number);
  }
  ui::MenuLeaveCurrent(s.menus);
  ui::MessageBox(s.ui, "%s", {s.ui.mouse_present ? kHandOverMouse : kHandOverKeys});
  // A result of 0 means the exit goes ahead. Any other result, or no routine set, undoes the
  // hand-over: the name file is deleted and the menu that was left is drawn again.
  if (s.restart_exit && s.restart_exit(f.received() ? kRestartReceived : kRestartPath) == 0)
    return ui::kMenuExit;
  s.dos.DosDelete("VFNAME.TMP");
  s.dos.last_error = 0;
  RedrawCurrent(s);
  return -1;
}

// The hand-over of an image (HandOverToViewer): kMenuExit, 0 for a text (the caller shows the
// text viewer), or -1 after a failure (shown).
int HandOverToViewer(Session& s, const ViewedFile& f) {
  int h = OpenViewed(s, f);
  if (h < 0) return -1;
  int type = ProbeOpen(s, h);
  // Saved here because the close and the reset below would lose the reason for a failed probe.
  int16_t code = DosCode(s.dos, kErrReadFault);
  s.dos.DosClose(h);
  s.dos.last_error = 0;
  if (type < 0) {
    ShowError(s, code, f.name());
    return -1;
  }
  if (type == 0) return 0;
  return HandOverName(s, f);
}

// The probe's handle is closed by now, so a text is opened a second time on entering the viewer
// screen. A failure, or a session without a viewer record, keeps the user on the menu given as
// stay.
int ReadFile(Session& s, const ViewedFile& f, int stay) {
  int r = HandOverToViewer(s, f);
  if (r == ui::kMenuExit) return r;
  if (r < 0 || !s.viewer) return stay;
  s.viewer->file = f;
  return kMenuReadFile;
}

// --- the text viewer screen

int VisibleRows(const ui::Ui& u) { return u.rows - kViewerTop - 2; }

void DrawViewer(ViewerScreens& x) {
  ui::Ui& u = x.s.ui;
  u.scr.ScrSetColor(u.colours.normal);
  for (int r = 0; r < VisibleRows(u); ++r) {
    std::string line = x.viewer.open() ? x.viewer.Line(x.top + r) : std::string(static_cast<size_t>(u.columns), ' ');
    // Short lines are padded so that the previous page is overwritten to the right edge, and long
    // ones cut because ScrPutString would run on into the next row.
    line.resize(static_cast<size_t>(u.columns), ' ');
    u.scr.ScrPutString(line, kViewerTop + r, 0);
  }
}

void TextViewerEnter(ViewerScreens& x, int menu) {
  Session& s = x.s;
  ui::Ui& u = s.ui;
  x.top = 0;
  x.viewer.Close();
  // The items depend on the kind of file: a cover text shows its own Print and Save, a received
  // file the ordinary Print and Save, and a path just Print. This has to be settled before the
  // header is drawn.
  if (menu == kMenuReadFile) {
    ui::MenuSetItemHidden(s.menus, menu, kItemPrintCover, !x.cover);
    ui::MenuSetItemHidden(s.menus, menu, kItemSaveCover, !x.cover);
    ui::MenuSetItemHidden(s.menus, menu, kItemPrintFile, x.cover);
    ui::MenuSetItemHidden(s.menus, menu, kItemSaveFile, x.cover || !x.file.received());
    ui::MenuSetTitle(s.menus, menu, x.cover ? "View Event Cover" : "Read a File");
    ui::MenuDrawHeader(s.menus, menu, true);
  }
  // ViewHistory arrives with the file already open, and that handle is taken over. If the open
  // fails here, handle stays -1 and the screen is drawn blank.
  if (x.handle < 0) x.handle = OpenViewed(s, x.file);
  if (x.handle >= 0) {
    DosLibrary& dos = s.dos;
    // The source keeps this copy of the handle number and does not follow later changes of
    // x.handle, so another file needs a new Open.
    int h = x.handle;
    TextSource src{[&dos, h](std::span<uint8_t> into) { return dos.DosRead(h, into); },
                   [&dos, h](uint32_t offset) { return dos.DosSeek(h, static_cast<int32_t>(offset), 0) >= 0; }};
    dos.last_error = 0;
    if (x.viewer.Open(std::move(src), u.columns, VisibleRows(u)) == kLineError)
      ShowError(s, DosCode(dos, kErrReadFault), x.file.name());
  }
  DrawViewer(x);
}

// May run twice in a row, as when ClearHistory calls it and the menu is then left: after the first
// run handle is -1 and nothing is closed again. The cover flag is dropped here, so ViewCoverText
// has to set it for each showing. The file record stays, and ClearHistory still reads its path
// afterwards.
void TextViewerLeave(ViewerScreens& x) {
  x.cover = false;
  if (x.handle >= 0) x.s.dos.DosClose(x.handle);
  x.s.dos.last_error = 0;
  x.handle = -1;
  x.viewer.Close();
}

// Returns 0 for a key dealt with here and 1 for one left to the menu.
int TextViewerKey(ViewerScreens& x, int k) {
  int rows = VisibleRows(x.s.ui);
  // Highest first line that still fills the screen: 100 lines on 20 rows give 80, and a file
  // shorter than the screen gives 0.
  int last = std::max(0, x.viewer.line_count() - rows);
  int top = x.top;
  switch (k) {
    case key::kUp: --top; break;
    case key::kDown: ++top; break;
    case key::kPgUp: top -= rows; break;
    case key::kPgDn: top += rows; break;
    case key::kHome: top = 0; break;
    case key::kEnd: top = last; break;
    // Swallowed without a redraw, since the position does not change.
    case key::kClick:
    case key::kRefresh: return 0;
    default: return 1;
  }
  x.top = std::clamp(top, 0, last);
  DrawViewer(x);
  return 0;
}

// Borrows the viewer's handle and leaves it open, unlike PrintOpenFile. With no file open it
// returns 0 without printing.
int PrintViewedFile(ViewerScreens& x) {
  if (x.handle < 0) return 0;
  PrintJob job = MakePrintJob(x.s);
  int r = job.PrintFile(x.handle, x.file.name());
  return r;
}

// --- History

int ClearHistory(ViewerScreens& x) {
  Session& s = x.s;
  // Esc counts as No here, because anything but Y goes back to the History screen.
  if (ui::AskYesNo(s.ui, " Clear history file:  Are you sure? ", 'N') != 'Y') return kMenuHistory;
  // The viewer's own handle must be given up before the same file is opened again for truncation.
  TextViewerLeave(x);
  s.dos.last_error = 0;
  // The file is emptied, not deleted. A later ViewHistory finds size 0 and reports
  // kErrHistoryEmpty.
  int h = s.dos.DosOpen(x.file.path, kOpenWrite | kOpenCreate | kOpenTruncate);
  if (h < 0) ShowError(s, DosCode(s.dos, 5), x.file.path);
  else s.dos.DosClose(h);
  s.dos.last_error = 0;
  return ui::MENU_BACK;
}

// The viewed file copied to `target`: 0, or the code (a partial copy is removed).
int CopyViewedFile(ViewerScreens& x, const std::string& target) {
  DosLibrary& dos = x.s.dos;
  dos.last_error = 0;
  // Seeking to the end yields the size. The seek back is needed since the viewer may have left the
  // position anywhere.
  int64_t size = dos.DosSeek(x.handle, 0, 2);
  if (size < 0 || dos.DosSeek(x.handle, 0, 0) < 0) return DosCode(dos, kErrReadFault);
  int out = dos.DosOpen(target, kOpenWrite | kOpenCreate | kOpenTruncate);
  if (out < 0) return DosCode(dos, 5);
  // Between 1 and 65534 bytes. An empty source gets a 1-byte buffer, skips the loop and ends as an
  // empty copy with result 0.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(size, 1), kCopyBuffer)));
  int result = 0;
  for (int64_t done = 0; done < size && result == 0;) {
    size_t want = static_cast<size_t>(std::min<int64_t>(size - done, static_cast<int64_t>(buffer.size())));
    dos.last_error = 0;
    int n = dos.DosRead(x.handle, std::span<uint8_t>(buffer.data(), want));
    // A read of 0 bytes before the measured size is reached is also a failure, kErrHistoryCopy;
    // without that case the loop would not end. A write that takes fewer bytes than were read
    // counts as a write fault.
    if (n < 0) result = DosCode(dos, kErrReadFault);
    else if (n == 0) result = kErrHistoryCopy;
    else if (dos.DosWrite(out, std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n))) != n)
      result = DosCode(dos, kErrWriteFault);
    else done += n;
  }
  // The close can fail too, for example when the last data cannot be stored, but an earlier error
  // keeps precedence over it.
  int16_t close_code = 0;
  if (dos.DosClose(out) != 0) close_code = DosCode(dos, kErrWriteFault);
  if (result == 0) result = close_code;
  if (result) {
    // A copy that stopped half way is no copy: the history stays where it was, whole.
    dos.DosDelete(target);
  }
  dos.last_error = 0;
  return result;
}

// A target file name typed in answer to `prompt`: an invalid name is refused with 285 and
// asked again, an existing file is asked about (No asks again) and deleted for Yes. False
// when the user left with Esc or an empty name.
bool AskTarget(Session& s, const std::string& prompt, std::string& name) {
  for (;;) {
    if (AskLine(s, prompt, name, 40, 80)) return false;
    name = TrimTrailingSpaces(name);
    if (name.empty()) return false;
    // The name rules apply to the last part; the whole path is checked by CheckPathName, which
    // gets a copy so that name keeps what was typed for the message.
    std::string part(FileNamePart(name));
    std::string checked = name;
    if (part.empty() || !IsValidFileName(part) || HasWildcards(part) ||
        s.dos.CheckPathName(checked) == kErrInvalidFileName) {
      s.dos.last_error = 0;
      ShowError(s, kErrInvalidFileName, name);
      continue;
    }
    s.dos.last_error = 0;
    if (s.dos.FileExists(name) == 1) {
      int a = ui::AskYesNo(s.ui, " The file \"" + name + "\" already exists.  Overwrite it? ", 'N');
      s.dos.last_error = 0;
      if (a == key::kEsc) return false;
      if (a != 'Y') continue;
      // A file that cannot be deleted leads back to the question, so true is returned only when
      // the old file is out of the way.
      if (s.dos.DosDelete(name) < 0) {
        ShowError(s, DosCode(s.dos, 5), name);
        continue;
      }
    }
    return true;
  }
}

int MoveHistory(ViewerScreens& x) {
  Session& s = x.s;
  std::string name;
  if (!AskTarget(s, " Enter file path and name: ", name)) return kMenuHistory;
  // Copying comes first, so a failure leaves the history as it was. After a good copy ClearHistory
  // still asks its own question, and answering No there keeps both the history and the copy.
  if (int r = CopyViewedFile(x, name)) {
    ShowError(s, static_cast<int16_t>(r), name);
    TextViewerLeave(x);
    return ui::MENU_BACK;
  }
  return ClearHistory(x);
}

// "Save" of the cover text shown: a copy under a typed name.
int SaveCover(ViewerScreens& x) {
  std::string name;
  // The return value is the same whether the copy was made, failed or was given up, so the cover
  // text stays the current screen.
  if (!AskTarget(x.s, " Enter file name: ", name)) return kMenuReadFile;
  if (int r = CopyViewedFile(x, name)) ShowError(x.s, static_cast<int16_t>(r), name);
  return kMenuReadFile;
}

// --- the file browsers

// The highlighted file of a browser (empty for none or a directory).
std::string BrowserFile(const PickView& v) {
  const PickList& l = v.list;
  // An empty list or a cursor outside it yields an empty name, which callers take as nothing to
  // open.
  if (l.entries.empty() || l.cursor < 0 || l.cursor >= static_cast<int>(l.entries.size())) return {};
  const ListEntry& e = l.entries[static_cast<size_t>(l.cursor)];
  if (e[file_entry::kAttribute] & file_entry::kDirectory) return {};
  // The parts are joined without a separator, so a directory that is not empty must end in its
  // own.
  return l.directory + records::GetText(e, file_entry::kName, file_entry::kNameWidth);
}

// The highlighted file, opened: its handle, or -1 (nothing to open, or the failure shown).
int OpenBrowserFile(Session& s, const PickView& v, ViewedFile& f) {
  // Resetting the record puts file_number back to -1, which is what makes OpenViewed treat it as a
  // path.
  f = ViewedFile{};
  f.path = BrowserFile(v);
  return f.path.empty() ? -1 : OpenViewed(s, f);
}

int BrowseRead(Session& s, const PickView& v, int stay) {
  ViewedFile f;
  int h = OpenBrowserFile(s, v, f);
  if (h < 0) return stay;
  int type = ProbeOpen(s, h);
  s.dos.DosClose(h);
  s.dos.last_error = 0;
  if (type < 0) {
    ShowError(s, kErrNotPcx, std::string(FileNamePart(f.path)));
    return stay;
  }
  if (type == 0) {
    s.viewer->file = f;
    return kMenuReadFile;
  }
  // The handle is closed by this point; the outside viewer gets just the name.
  int r = HandOverName(s, f);
  return r == ui::kMenuExit ? r : stay;
}

int BrowsePrint(Session& s, const PickView& v, int stay) {
  ViewedFile f;
  int h = OpenBrowserFile(s, v, f);
  if (h < 0) return stay;
  // A fresh mode for each call, so the Draft or Quality question comes up for each image printed
  // from a browser. PrintOpenFile closes the handle.
  int mode = kPrintModeAsk;
  PrintOpenFile(s, h, f.path, mode);
  return stay;
}

}  // namespace

std::string ViewedFile::name() const {
  return received() ? std::to_string(handle) + "_" + std::to_string(file_number) : path;
}

// Since file_number is unsigned here, even 0 makes received() true, and the path can stay empty.
int ReadEventFile(Session& s, uint8_t kind, uint16_t handle, uint16_t file_number, int stay) {
  ViewedFile f;
  f.kind = kind;
  f.handle = handle;
  f.file_number = file_number;
  return ReadFile(s, f, stay);
}

int ReadPath(Session& s, const std::string& path, int stay) {
  ViewedFile f;
  f.path = path;
  return ReadFile(s, f, stay);
}

// Takes ownership of the handle: each return closes it, including the cancelled question and a
// failed printer connection.
int PrintOpenFile(Session& s, int handle, const std::string& name, int& mode) {
  int type = ProbeOpen(s, handle);
  if (type < 0) {
    s.dos.DosClose(handle);
    ShowError(s, kErrNotPcx, std::string(FileNamePart(name)));
    return kErrNotPcx;
  }
  PrintJob job = MakePrintJob(s);
  if (type == 0) {
    int r = job.PrintFile(handle, name);
    s.dos.DosClose(handle);
    s.dos.last_error = 0;
    return r;
  }
  if (mode == kPrintModeAsk) {
    int c = ChooseBox(s, "Print Mode: ", {" Draft  ", " Quality"}, 0, 8, (s.ui.columns - 14) / 2);
    // Esc leaves mode at kPrintModeAsk, so a caller that goes on to another image is asked again.
    if (c < 0) {
      s.dos.DosClose(handle);
      return -1;
    }
    // The index of the choice is the mode itself, 0 for Draft and 1 for Quality, so the order of
    // the labels must match the mode constants.
    mode = c;
  }
  // Stays -1 if ConnectPrinter opens no handle; the close after printing tests for that.
  int printer = -1;
  if (int r = job.ConnectPrinter(printer)) {
    s.dos.DosClose(handle);
    return r;
  }
  ImagePrintHooks hooks;
  // An empty text is the signal to take the box down. The hooks refer to the session, which
  // outlives the printer object local to this call.
  hooks.working = [&s](const std::string& t) {
    if (t.empty()) ui::HideWorkingBox(s.ui);
    else ui::ShowWorkingBox(s.ui, t, false);
  };
  hooks.discard_keys = [&s] { ui::DiscardKeys(s.ui); };
  ImagePrinter printing(s.dos, s.driver_area, std::move(hooks));
  int r = printing.PrintImage(handle, mode);
  if (printer >= 0) s.dos.DosClose(printer);
  s.dos.DosClose(handle);
  s.dos.last_error = 0;
  if (r == 1) {
    // The 16-bit difference of the tick counts survives a wrap of the counter: from 65530 to 12 is
    // still 18 ticks, about a second. The keyboard is polled meanwhile and its result ignored.
    ui::ShowWorkingBox(s.ui, "Print of fax cancelled.", false);
    // Shown for a second, then the screen is the caller's again.
    uint16_t start = s.dos.GetTickCount();
    while (static_cast<uint16_t>(s.dos.GetTickCount() - start) < 18) ui::KeyAvailable(s.ui);
    ui::HideWorkingBox(s.ui);
  } else if (r) {
    ShowError(s, static_cast<int16_t>(r), name);
  }
  return r;
}

int PrintEventFile(Session& s, uint8_t kind, uint16_t handle, uint16_t file_number, int& mode) {
  ViewedFile f;
  f.kind = kind;
  f.handle = handle;
  f.file_number = file_number;
  int16_t h = s.cas.CasOpenEventFile(kind, handle, file_number);
  if (h < 0) {
    if (h == kCasFileNotFound && s.menus.current != kMenuReceivedList) ShowError(s, h, f.name());
    return h;
  }
  return PrintOpenFile(s, h, f.name(), mode);
}

// Just records what to show; the file is opened when the returned menu is entered. Without a
// viewer record the current menu stays.
int ViewCoverText(Session& s, const std::string& path) {
  if (!s.viewer) return s.menus.current;
  s.viewer->file = ViewedFile{};
  s.viewer->file.path = path;
  s.viewer->cover = true;
  return kMenuReadFile;
}

int ViewHistory(Session& s, int stay) {
  const std::string& path = s.ui.history_path;
  if (path.empty() || !s.viewer) return stay;
  s.dos.last_error = 0;
  int h = s.dos.DosOpen(path, kOpenRead);
  if (h < 0) {
    ShowError(s, DosCode(s.dos, 2), path);
    return stay;
  }
  // Zero is an empty history and a negative value a failed seek; both are shown as an empty
  // history.
  if (s.dos.DosSeek(h, 0, 2) <= 0) {
    s.dos.DosClose(h);
    s.dos.last_error = 0;
    ShowError(s, kErrHistoryEmpty, "");
    return stay;
  }
  ViewerScreens& x = *s.viewer;
  x.file = ViewedFile{};
  x.file.path = path;
  // The open handle passes to the viewer screen, which therefore skips its own open and closes
  // this one on leaving.
  x.handle = h;
  return kMenuHistory;
}

// The handlers and Session::viewer refer to x itself, so x must live as long as the menus can call
// them.
void InstallViewerScreens(ViewerScreens& x) {
  Session& s = x.s;
  s.viewer = &x;
  for (int m : {kMenuReadFile, kMenuHistory}) {
    ui::MenuRecord& r = Menu(s, m);
    r.on_enter = [&x, m] { TextViewerEnter(x, m); };
    r.on_key = [&x](int k) { return TextViewerKey(x, k); };
    r.on_leave = [&x] { TextViewerLeave(x); };
  }
  ui::MenuRecord& read = Menu(s, kMenuReadFile);
  if (read.count() > kItemSaveFile) {
    read.items[kItemPrintFile].handler = [&x] {
      PrintViewedFile(x);
      return kMenuReadFile;
    };
    // The hook is looked up when the item is chosen, so it may be set after installation; while it
    // is empty, Save does nothing.
    read.items[kItemSaveFile].handler = [&x] {
      if (x.save_received) x.save_received();
      return kMenuReadFile;
    };
    read.items[kItemPrintCover].handler = [&x] {
      PrintViewedFile(x);
      return kMenuReadFile;
    };
    // A hook set by the event screens takes precedence over the plain copy of SaveCover.
    read.items[kItemSaveCover].handler = [&x] { return x.save_cover ? x.save_cover() : SaveCover(x); };
  }
  SetHandler(s, kMenuHistory, "Print", [&x] {
    PrintViewedFile(x);
    return kMenuHistory;
  });
  SetHandler(s, kMenuHistory, "Clear", [&x] { return ClearHistory(x); });
  SetHandler(s, kMenuHistory, "Move", [&x] { return MoveHistory(x); });
  SetHandler(s, kMenuLog, "History", [&s] { return ViewHistory(s, kMenuLog); });
}

void InstallBrowserViewing(Session& s, SendScreens& x) {
  // What the browser shows goes with the state, so that it shows the same after the restart.
  auto keep = [&s](const PickView& v) {
    // browser_display takes the cursor's index and browser_directory the index of the first
    // visible entry.
    s.state.browser_display = static_cast<uint16_t>(v.list.cursor);
    s.state.browser_directory = static_cast<uint16_t>(v.list.first_visible);
  };
  SetHandler(s, kMenuFiles, "Read", [&s, &x, keep] {
    // Saved before the read, because an image may end the program through the restart exit and
    // leave no later chance.
    keep(x.files);
    records::PutText(s.state.browse_pattern, 0, s.state.browse_pattern.size(), x.files_pattern);
    return BrowseRead(s, x.files, kMenuFiles);
  });
  SetHandler(s, kMenuViewFiles, "Read", [&s, &x, keep] {
    keep(x.view);
    return BrowseRead(s, x.view, kMenuViewFiles);
  });
  SetHandler(s, kMenuViewFiles, "Print", [&s, &x] { return BrowsePrint(s, x.view, kMenuViewFiles); });
  // The forward copy is the send's one file.
  SetHandler(s, kMenuSendOptions, "View", [&s] {
    SendState& st = s.state;
    // With no file in the send there is nothing to view, and entry 0 must not be read.
    if (st.file_count == 0) return kMenuSendOptions;
    auto e = Selected(st.files, 0);
    std::string path = records::GetText(e, sel::kDirectory, sel::kDirectoryWidth) +
                       records::GetText(e, sel::kName, sel::kFileNameWidth);
    return ReadPath(s, path, kMenuSendOptions);
  });
}

}  // namespace fax
