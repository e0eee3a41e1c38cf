/*
 * Fills in the Options menu and the settings list: handlers hooked into the session's menu table
 * run a dialog in the screen area under the menus and return the number of the menu to show next.
 * The auto answer and diagnostics dialogs talk to the board through the session's CAS client and
 * clear the shared area when they finish. The settings list, the save step and the highlighting
 * all read one set of changed marks in the session state. A change therefore has to be marked
 * there to be highlighted, offered for saving and written, and the marks are cleared only after
 * the write succeeds.
 */
#include "fax/options_screen.h"

#include <algorithm>

#include "fax/status_screens.h"
#include "fax/ui/boxes.h"
#include "fax/ui/errors.h"
#include "fax/ui/input.h"
#include "records/task_control.h"

namespace fax {

namespace tcf = records::tcf;
using records::GetText;

namespace {

// These numbers index the menu table and are also what the handlers return to choose the next
// menu.
constexpr int kMenuOptions = 6, kMenuSettings = 7;
// The dialogs share screen rows 8 to 17; a box drawn there has its borders on rows 8 and 17 and
// its text on rows 9 to 16.
constexpr int kAreaTop = 8, kAreaRows = 10;
constexpr int16_t kDiagnosticsBusy = 0x40;

// FAX.CFG offsets of the settings.
constexpr size_t kCfgPhonebook = 164, kCfgCover = 194, kCfgResolution = 195, kCfgTextSize = 196,
                 kCfgSender = 203, kCfgLogoDirectory = 235, kCfgLogoName = 303, kCfgSendDirectory = 316,
                 kCfgSaveDirectory = 396;

// Hardware status block: the board's mode byte, the identification texts and the manager.
constexpr size_t kHwMode = 0, kHwFirmware = 21, kHwFirmwareVersion = 34, kHwMonitor = 39,
                 kHwMonitorVersion = 52, kHwManager = 78, kHwManagerWidth = 10;
// While either bit is set in the mode byte, a refused diagnostics start is tried again instead of
// ending the wait.
constexpr uint8_t kModeLineInUse = 0x80, kModeDataModem = 0x01;

ui::MenuRecord& Menu(Session& s, int m) { return s.menus.table[static_cast<size_t>(m)]; }

// Gives the handler to each item whose label matches exactly. A label that matches nothing leaves
// the menu as it was, with no error, so the strings used here have to follow the menu table's
// wording.
void SetHandler(Session& s, int m, const std::string& label, std::function<int()> h) {
  for (ui::MenuItem& it : Menu(s, m).items)
    if (it.label == label) it.handler = h;
}

// Position of the first item with this label, or -1 when there is none.
int ItemIndex(Session& s, int m, const std::string& label) {
  const ui::MenuRecord& r = Menu(s, m);
  for (int i = 0; i < r.count(); ++i)
    if (r.items[static_cast<size_t>(i)].label == label) return i;
  return -1;
}

void BlankArea(ui::Ui& u) {
  u.scr.ScrSetColor(u.colours.normal);
  // Stops short of the last two screen rows, so on a display with few rows the clearing ends
  // before row 17.
  for (int r = kAreaTop; r < kAreaTop + kAreaRows && r < u.rows - 2; ++r) u.scr.ScrFillChars(' ', u.columns, r, 0);
}

// The logo path and sender name live in the task control header of the session state. The list and
// the saved patches both read them through these two functions, so they agree on the value.
std::string LogoPath(const Session& s) { return GetText(s.state.header, tcf::kLogoPath, tcf::kLogoWidth); }
std::string Sender(const Session& s) { return GetText(s.state.header, tcf::kSenderName, tcf::kNameWidth); }

// --- auto answer

void SetAutoAnswer(Session& s) {
  // A first argument of 0 reads the current setting and 1 stores a new one. A negative result is
  // an error code, and a nonzero one means calls are being answered, which makes Y the preset
  // reply.
  int16_t rings = s.cas.CasGetSetAutoreceive(0, 0);
  if (rings < 0) {
    ShowError(s, rings, "");
    return;
  }
  int answer = ui::AskYesNo(s.ui, " Answer incoming calls? ", rings != 0 ? 'Y' : 'N');
  // Any other reply, such as leaving the box, keeps the setting as it is.
  if (answer != 'Y' && answer != 'N') return;
  int16_t r = s.cas.CasGetSetAutoreceive(1, answer == 'Y' ? 1 : 0);
  if (r < 0) ShowError(s, r, "");
  BlankArea(s.ui);
}

// --- diagnostics

void DrawAreaBox(ui::Ui& u) {
  u.scr.ScrSetColor(u.colours.box);
  u.scr.ScrDrawBox(kAreaTop, 0, kAreaRows, u.columns, kStyleSingle, ' ');
}

void AreaText(ui::Ui& u, const std::string& text) {
  // Row 12, near the middle of the box. The fill on the next lines runs from column 1 to the
  // column before the right border, so a shorter text leaves nothing of a longer one and the frame
  // stays whole.
  int row = kAreaTop + kAreaRows / 2 - 1;
  u.scr.ScrSetColor(u.colours.box);
  u.scr.ScrFillChars(' ', u.columns - 2, row, 1);
  PutCenteredIn(u, text, row, 0, u.columns);
}

// Waits a little for a key: true when one came (it is taken).
bool KeyWithin(Session& s, platform::VirtualTime span) {
  platform::Machine& m = s.ui.machine;
  platform::VirtualTime end = m.Now() + span;
  while (m.Now() < end) {
    if (ui::KeyAvailable(s.ui)) {
      ui::ReadKey(s.ui);
      return true;
    }
    // Halts in slices of at most 55 ms so that a key is noticed soon. The smaller of the two times
    // keeps the last slice from passing the end: in a one-second wait 18 slices make 990 ms and
    // the last asks for 10 ms.
    m.Halt(std::min(end, m.Now() + 55 * platform::kMillisecond));
  }
  return false;
}

// Runs in two stages: argument 1 asks the board to start the test and argument 0 fetches its
// result. Each stage polls about once a second, and a key press leaves the screen without sending
// the board anything further.
void RunDiagnostics(Session& s) {
  ui::Ui& u = s.ui;
  DrawAreaBox(u);
  std::array<uint8_t, 128> hw{};
  if (int16_t r = ReadHardwareStatus(s, hw)) {
    ShowError(s, r, "");
    BlankArea(u);
    return;
  }
  int16_t r = s.cas.CasRunDiagnostics(1);
  // The board takes the test only while its line is free.
  bool waited = false;
  while (r != 0 && (hw[kHwMode] & (kModeLineInUse | kModeDataModem))) {
    std::string why = hw[kHwMode] & kModeDataModem ? "(data modem in use)." : "(fax or file transfer in progress).";
    ui::ShowWorkingBox(u, "Waiting to run diagnostics... " + why, false);
    waited = true;
    if (KeyWithin(s, platform::kSecond)) {
      ui::HideWorkingBox(u);
      BlankArea(u);
      return;
    }
    // The status is read again before each retry, so both the loop condition and the reason in the
    // box follow the line's present state. If the data modem bit is set, its text is shown even
    // when the other bit is set too.
    if (ReadHardwareStatus(s, hw) != 0) break;
    r = s.cas.CasRunDiagnostics(1);
  }
  if (waited) ui::HideWorkingBox(u);
  if (r < 0) {
    ShowError(s, r, "");
    BlankArea(u);
    return;
  }
  AreaText(u, "Running Telverine diagnostics...");
  int16_t result = s.cas.CasRunDiagnostics(0);
  while (result == kDiagnosticsBusy) {
    if (KeyWithin(s, platform::kSecond)) {
      BlankArea(u);
      return;
    }
    s.cas.CasRunDiagnostics(1);
    result = s.cas.CasRunDiagnostics(0);
  }
  // The board's result byte names the failing data pump parts in bits 0 and 1; it comes
  // back positive from the manager, so those bits count as a failure either way.
  bool failed = (result & 0x03) && (result < 0 || result < kDiagnosticsBusy);
  if (failed) {
    std::string parts;
    if (result & 0x01) parts += ", RC2424DP/DS";
    if (result & 0x02) parts += ", R96DFX";
    // The text starts with the comma of the first part, which becomes a space: a result of 3 gives
    // "RC2424DP/DS, R96DFX failed". The string cannot be empty here, because a failure needs at
    // least one of the two bits.
    parts[0] = ' ';
    AreaText(u, parts + " failed  ");
  } else if (result >= 0) {
    AreaText(u, "Telverine passed diagnostics.");
  } else {
    ShowError(s, result, "");
    BlankArea(u);
    return;
  }
  // Copied before another help text is drawn, so that the earlier one can be put back after the
  // key press.
  std::string saved = u.key_help.current;
  u.DrawKeyHelp("Press any key to continue");
  ui::ReadKey(u);
  u.DrawKeyHelp(saved);
  BlankArea(u);
}

// --- versions

void DisplayVersions(Session& s) {
  ui::Ui& u = s.ui;
  std::array<uint8_t, 128> hw{};
  if (int16_t r = ReadHardwareStatus(s, hw)) {
    ShowError(s, r, "");
    return;
  }
  std::string dos_version = std::to_string(s.dos.dos_major()) + "." + std::to_string(s.dos.dos_minor());
  // The manager's name stands in exactly 10 bytes, without a terminator.
  std::string manager = s.fax_only() ? "DATALINK.EXE" : GetText(std::span(hw).subspan(kHwManager, kHwManagerWidth), 0, kHwManagerWidth);
  std::vector<std::pair<std::string, std::string>> rows = {
      {"DOS version", dos_version},
      {"FAX.EXE version", u.version_text},
      {manager + " version", s.manager_version},
  };
  if (!s.fax_only()) {
    rows.push_back({GetText(hw, kHwFirmware, 13) + " version", GetText(hw, kHwFirmwareVersion, 5)});
    rows.push_back({GetText(hw, kHwMonitor, 13) + " version", GetText(hw, kHwMonitorVersion, 5)});
  }
  // With the data-modem program the box keeps three rows for it.
  if (s.data_modem) rows.insert(rows.end(), 3, {"", ""});
  int height = static_cast<int>(rows.size()) + 2;
  int top = (u.rows - height) / 2;
  // Two bytes for each screen cell: seven rows of 80 columns take 1,120 bytes. The rectangle has
  // to be saved before the box is drawn and restored with the same position and size.
  std::vector<uint8_t> under(size_t(height) * size_t(u.columns) * 2);
  u.scr.ScrSaveRect(top, 0, height, u.columns, under);
  u.scr.ScrSetColor(u.colours.box);
  u.scr.ScrDrawBox(top, 0, height, u.columns, kStyleSingle, ' ');
  for (size_t i = 0; i < rows.size(); ++i) {
    int row = top + 1 + static_cast<int>(i);
    u.scr.ScrPutString(rows[i].first, row, 3);
    // The filler rows have no label and so get no colon.
    if (!rows[i].first.empty()) u.scr.ScrPutString(":", row, 28);
    u.scr.ScrPutString(rows[i].second, row, 30);
  }
  std::string saved = u.key_help.current;
  u.DrawKeyHelp("Press any key to continue");
  ui::ReadKey(u);
  u.DrawKeyHelp(saved);
  u.scr.ScrRestoreRect(top, 0, height, u.columns, under);
}

// --- the settings list

bool AnyChanged(const Session& s) {
  // Decides both whether the note above the list appears and whether "Save changes" is visible.
  return std::any_of(s.state.changed_marks.begin(), s.state.changed_marks.end(), [](uint8_t m) { return m != 0; });
}

void ListSettingsEnter(Session& s) {
  ui::Ui& u = s.ui;
  if (AnyChanged(s)) {
    u.scr.ScrSetColor(u.colours.box);
    u.scr.ScrDrawBox(4, 0, 4, u.columns, kStyleSingle, ' ');
    PutCenteredIn(u, "Note:  The highlighted fields below are those you have changed.", 5, 0, u.columns);
    PutCenteredIn(u, "(To exit list without saving changes, press <ESC>.)", 6, 0, u.columns);
  }
  std::vector<SettingsLine> lines = SettingsLines(s);
  size_t longest = 0;
  for (const SettingsLine& l : lines) longest = std::max(longest, l.label.size());
  // Values line up two columns after the colon. The longest label has 17 characters, so the colon
  // stands in column 20 and values start in column 22.
  int colon = 2 + static_cast<int>(longest) + 1, value_col = colon + 2;
  u.scr.ScrSetColor(u.colours.box);
  u.scr.ScrDrawBox(kAreaTop, 0, kAreaRows, u.columns, kStyleSingle, ' ');
  int row = kAreaTop + 1;
  for (const SettingsLine& l : lines) {
    if (row >= kAreaTop + kAreaRows - 1) break;
    u.scr.ScrSetColor(u.colours.box);
    u.scr.ScrPutString(l.label, row, 2);
    u.scr.ScrPutString(":", row, colon);
    int col = value_col;
    // On an 80-column screen a value of more than 56 characters does not fit beside its label. It
    // moves down only if the next row is still inside the box; otherwise it stays and is cut by
    // the substr below.
    if (value_col + static_cast<int>(l.value.size()) > u.columns - 2 && row + 1 < kAreaTop + kAreaRows - 1) {
      ++row;  // too long beside its label: on the next row
      col = 2;
    }
    u.scr.ScrSetColor(l.changed ? u.colours.message : u.colours.box);
    u.scr.ScrPutString(l.value.substr(0, static_cast<size_t>(std::max(0, u.columns - 2 - col))), row, col);
    ++row;
  }
}

// Returning the settings menu's own number keeps the user on the list after a refusal or an error;
// only a finished save goes back.
int SaveSettings(Session& s) {
  if (ui::AskYesNo(s.ui, "Overwrite old settings with new? ", 'Y') != 'Y') return kMenuSettings;
  std::vector<ConfigPatch> patches = SettingsPatches(s);
  if (int e = PatchFaxConfig(s.dos, s.config_path, patches, s.config)) {
    // Nothing was saved: the changes stay marked.
    ShowError(s, static_cast<int16_t>(e), s.config_path);
    return kMenuSettings;
  }
  s.state.changed_marks.fill(0);
  return ui::MENU_BACK;
}

}  // namespace

// Builds the rows from the live session values, not from the file, so unsaved changes show. Empty
// texts read "none", and the two choices of a flag are padded to equal length so that the
// highlighted field keeps its width.
std::vector<SettingsLine> SettingsLines(const Session& s) {
  auto text = [](const std::string& v) { return v.empty() ? std::string("none") : v; };
  uint8_t cover = s.state.header[tcf::kCoverFlag], resolution = s.default_resolution, size = s.default_text_size;
  std::vector<SettingsLine> lines = {
      {"Current logo file", text(std::string(FileNamePart(LogoPath(s)))), s.Changed(kRowLogo)},
      {"Use cover page", cover ? " Yes" : " No ", s.Changed(kRowCover)},
      {"Fax resolution", resolution == 1 ? " Standard" : " Fine    ", s.Changed(kRowResolution)},
      {"Fax text size", size == 1 ? " Compressed" : " Normal    ", s.Changed(kRowTextSize)},
      {"Current phonebook", text(s.phonebook), s.Changed(kRowPhonebook)},
      {"Sender name", text(Sender(s)), s.Changed(kRowSenderName)},
      {"Send directory", text(s.browse_pattern), s.Changed(kRowSendDirectory)},
      {"Save directory", text(s.save_pattern), s.Changed(kRowSaveDirectory)},
  };
  return lines;
}

// Builds patches for changed settings only, so the other bytes of the configuration are not part
// of the write. The widths must agree with the offsets, as the text fields adjoin: sender 203 + 32
// = 235, logo directory 235 + 68 = 303, logo name 303 + 13 = 316, send directory 316 + 80 = 396.
std::vector<ConfigPatch> SettingsPatches(const Session& s) {
  std::vector<ConfigPatch> p;
  if (s.Changed(kRowPhonebook)) p.push_back(TextPatch(kCfgPhonebook, 13, s.phonebook));
  if (s.Changed(kRowSendDirectory)) p.push_back(TextPatch(kCfgSendDirectory, 80, s.browse_pattern));
  if (s.Changed(kRowSaveDirectory)) p.push_back(TextPatch(kCfgSaveDirectory, 68, s.save_pattern));
  if (s.Changed(kRowLogo)) {
    // The directory goes too, so that a logo outside the fax directory is found again.
    std::string path = LogoPath(s);
    std::string_view name = FileNamePart(path);
    // The directory is what remains before the name and keeps its final separator: C:\FAX\LOGO.PCX
    // has 15 characters, the name takes 8, and the first 7, C:\FAX\, are stored. The name is a
    // view into the path, which must stay alive until both patches are made.
    p.push_back(TextPatch(kCfgLogoDirectory, 68, path.substr(0, path.size() - name.size())));
    p.push_back(TextPatch(kCfgLogoName, 13, std::string(name)));
  }
  if (s.Changed(kRowSenderName)) p.push_back(TextPatch(kCfgSender, 32, Sender(s)));
  if (s.Changed(kRowCover)) p.push_back({kCfgCover, {s.state.header[tcf::kCoverFlag]}});
  if (s.Changed(kRowResolution)) p.push_back({kCfgResolution, {s.default_resolution}});
  if (s.Changed(kRowTextSize)) p.push_back({kCfgTextSize, {s.default_text_size}});
  return p;
}

// The handlers hold the session by reference, so it has to outlive the menu table's use of them.
void InstallOptionsScreens(Session& s) {
  ui::MenuRecord& options = Menu(s, kMenuOptions);
  options.on_leave = [&s] { BlankArea(s.ui); };
  SetHandler(s, kMenuOptions, "Set auto answer", [&s] {
    SetAutoAnswer(s);
    return kMenuOptions;
  });
  SetHandler(s, kMenuOptions, "Run diagnostics", [&s] {
    RunDiagnostics(s);
    return kMenuOptions;
  });
  SetHandler(s, kMenuOptions, "Display versions", [&s] {
    DisplayVersions(s);
    return kMenuOptions;
  });
  SetHandler(s, kMenuOptions, "List settings", [&s] {
    // Set each time the list is opened, since settings may have been changed or saved since the
    // last visit.
    ui::MenuSetItemHidden(s.menus, kMenuSettings, ItemIndex(s, kMenuSettings, "Save changes"), !AnyChanged(s));
    return kMenuSettings;
  });
  Menu(s, kMenuSettings).on_enter = [&s] { ListSettingsEnter(s); };
  SetHandler(s, kMenuSettings, "Save changes", [&s] { return SaveSettings(s); });
}

}  // namespace fax
