/*
 * Runs FAX from its DOS entry to its exit code. Main calls FaxStartup, then StartScreens, then
 * feeds each menu number from MenuDispatch into the next call until a menu quits, breaks or goes
 * negative, and ends with FaxShutdown. Settings arrive in layers: built-in defaults, FAX.CFG over
 * them, then the manager's external data for what is still empty; StartScreens copies the result
 * into the Session that the screens share. A positive code to FaxShutdown stores the send state
 * and menus in MFATEMP.TMP, and a later start with -R reads them back.
 */
#include "fax/fax.h"

#include <array>
#include <cstring>
#include <memory>

#include "fax/cas_client.h"
#include "fax/dos_library.h"
#include "fax/event_screens.h"
#include "fax/fax_state.h"
#include "fax/options_screen.h"
#include "fax/phonebook_screen.h"
#include "fax/send_screens.h"
#include "fax/session.h"
#include "fax/status_screens.h"
#include "fax/viewer_screens.h"
#include "fax/ui/boxes.h"
#include "fax/ui/errors.h"
#include "fax/ui/input.h"
#include "fax/ui/menu.h"
#include "records/fax_config.h"
#include "records/task_control.h"

namespace fax {

using platform::FarPtr;
using platform::Machine;
using platform::Regs;
using platform::dos::Process;

namespace {

// --- the program's image: thunks in the first KB, then the buffers DOS and CAS reach
constexpr uint16_t kImageParagraphs = 0x200;
// Offsets into the image segment, where DOS and the manager can reach the data by real-mode
// address. The areas follow one another without overlap: the event list, for instance, takes 2
// bytes for each of 1024 handles, so 0x1100 + 0x800 ends exactly at 0x1900, where the event status
// starts.
constexpr uint16_t kDosScratch = 0x0400;
constexpr uint16_t kCasPath = 0x0E00;
constexpr uint16_t kExternalData = 0x0F00;   // 256 bytes
constexpr uint16_t kHardwareStatus = 0x1000; // 128 bytes
constexpr uint16_t kEventList = 0x1100;      // 1024 handles
constexpr uint16_t kEventStatus = 0x1900;    // 512 bytes
constexpr uint16_t kDriverArea = 0x1B00;     // the graphics printing driver's calls
static_assert(kDosScratch + DosLibrary::kScratchSize <= kCasPath);
static_assert(kEventList + 2 * kCasListCapacity <= kEventStatus);
static_assert(kEventStatus + 512 <= kDriverArea);
// The image is 0x200 paragraphs, or 0x2000 bytes. If an area grows, the ones after it must move
// and kImageParagraphs may have to rise.
static_assert(kDriverArea + kDriverAreaBytes <= kImageParagraphs * 16);

constexpr uint16_t kPspTail = 0x80;
constexpr uint16_t kStderr = 2;
constexpr int kModelLetterAt = 20;
constexpr int kExitHandover = 129;

// FAX.CFG offsets FAX patches at exit.
constexpr size_t kCfgLogged = 191, kCfgReceived = 481, kCfgResolution = 197;

std::string Text(const std::array<uint8_t, records::kFaxConfigSize>& raw, size_t off, size_t w) {
  return records::GetText(raw, off, w);
}

// Owns the services, the shared state and the screens for one run. Members are built in the order
// declared here, whatever the initialiser list says, and later ones take references to earlier
// ones: ui needs dos, menus needs ui, session needs menus, dos, cas and state, and the screens
// need session. Keep that order when adding members. The object must also stay at one address,
// because the installed callbacks capture `this`.
struct Fax {
  Process& p;
  Machine& m;
  uint16_t ds;
  DosLibrary dos;
  ui::Ui ui;
  ui::Menus menus;
  CasClient cas;
  std::array<uint8_t, records::kFaxConfigSize> cfg{};
  SendState state;
  CommandLine cl;
  std::string program_dir;
  Session session;
  SendScreens send_screens;
  PhonebookScreens phonebook_screens;
  EventScreens event_screens;
  ViewerScreens viewer_screens;
  StatusScreens status_screens;
  // True once MFATEMP.TMP is completely written and closed. It tells Main and restart_exit that
  // shutdown has already been done.
  bool handed_over = false;
  int print_mode = kPrintModeAsk;  // kept for the files after the first image of a run
  std::string save_dir, send_dir, browse_pattern, logo_path, sender, phonebook;
  std::string fax_dir, history_path, manager_version, print_device;
  bool history_exists = false, postscript = false;
  uint8_t cover = 1, resolution = 0, text_size = 0;
  // 0xFFFF stands for no handle seen yet; LoadDefaults puts the same value into the configuration.
  uint16_t newest_logged = 0xFFFF, newest_received = 0xFFFF;
  bool cas_installed = false;
  char model_letter = 0;
  uint8_t cursor_start = 6, cursor_end = 7;

  explicit Fax(Process& proc)
      : p(proc),
        m(proc.machine()),
        ds(proc.image_segment()),
        dos(m, FarPtr{ds, kDosScratch}),
        ui(m, dos),
        menus(ui),
        cas(m, FarPtr{ds, kCasPath}),
        session(menus, dos, cas, state),
        send_screens(session),
        phonebook_screens(session),
        event_screens(session),
        viewer_screens(session),
        status_screens(session) {}

  void SelectModelVariant(char letter);
  void LoadDefaults();
  void ReadConfig();
  // Returns the menu to open first, -1 when the manager reported an error, or -255 when the screen
  // mode can't be used.
  int FaxStartup();
  int FaxShutdown(int code);
  // Direction 0 writes the state to the open handle, anything else reads it. Returns 0 on success,
  // otherwise what the error box returned.
  int SaveRestoreState(int handle, int direction);
  void WriteConfig();
  void StartScreens();
  void KeepMenusForRestart();
  void ShowMenusAsSaved();
  bool menus_restored = false;
  int Main();
};

// What the screens share, from the settings start-up read; then their handlers.
void Fax::StartScreens() {
  // Must follow FaxStartup, which chooses the menu table and fills the settings copied here; the
  // Install calls below hook handlers into that chosen table.
  Session& s = session;
  s.config = cfg;
  s.config_path = program_dir + "FAX.CFG";
  s.fax_directory = fax_dir.empty() ? program_dir : fax_dir;
  s.phonebook = phonebook.empty() ? "DEFAULT.PB" : phonebook;
  s.browse_pattern = browse_pattern;
  s.save_pattern = save_dir;
  s.logo_directory = Text(cfg, 235, 68);
  s.port_letter = static_cast<char>(cfg[16]);
  s.port_digit = static_cast<char>(cfg[17]);
  s.postscript = postscript;
  s.data_modem = cl.data_modem;
  s.cas_installed = cas_installed;
  s.history_in_use = history_exists;
  s.manager_version = manager_version;
  s.last_seen_log = newest_logged;
  s.last_seen_receive = newest_received;
  s.default_resolution = resolution;
  s.default_text_size = text_size;
  // After a restart the send header, resolution and text size are those in the state, so the
  // configured defaults go in only on a fresh start.
  if (cl.restore) {
    s.restarted = true;
    s.restart_code = state.exit_code;
    s.handover_path = records::GetText(state.received_path, 0, state.received_path.size());
    std::string browse = records::GetText(state.browse_pattern, 0, state.browse_pattern.size());
    std::string saving = records::GetText(state.save_directory, 0, state.save_directory.size());
    if (!browse.empty()) s.browse_pattern = browse;
    if (!saving.empty()) s.save_pattern = saving;
    // Back from reading a received file: its event's screen shows that event again.
    if (state.selected_handle != 0xFFFF && state.exit_code == kRestartReceived) {
      event_screens.kind = kKindReceive;
      event_screens.handle = state.selected_handle;
      // The state counts files from 1 and the cursor from 0, so file 3 puts the cursor at 2; the
      // limit keeps a stored 0 from giving -1.
      event_screens.file_cursor = std::max(0, state.file_number - 1);
    }
  } else {
    state.header[records::tcf::kCoverFlag] = cover;
    records::PutText(state.header, records::tcf::kSenderName, records::tcf::kNameWidth, sender);
    records::PutText(state.header, records::tcf::kLogoPath, records::tcf::kLogoWidth, logo_path);
    state.resolution = resolution;
    state.text_size = text_size;
  }
  InstallSendScreens(send_screens);
  InstallPhonebookScreens(phonebook_screens);
  InstallViewerScreens(viewer_screens);
  InstallBrowserViewing(session, send_screens);
  s.driver_area = FarPtr{ds, kDriverArea};
  // FaxShutdown returns the positive code when the hand-over worked, so handed_over decides, not
  // the value. On failure a result of 0 becomes -1, since 0 here means the hand-over succeeded.
  s.restart_exit = [this](int code) {
    int r = FaxShutdown(code);
    return handed_over ? 0 : (r ? r : -1);
  };
  event_screens.handle_buffer = FarPtr{ds, kEventList};
  event_screens.scratch = FarPtr{ds, kEventStatus};
  // Forward copies of this run differ from another run's by the program's segment.
  std::string unique = std::to_string(p.psp());
  // Pads the decimal segment with zeros on the left to six characters: PSP 0x1234 is 4660 and
  // gives "004660". A 16-bit segment has at most five digits, so nothing is cut off.
  event_screens.unique6 = std::string(6 - std::min<size_t>(unique.size(), 6), '0') + unique.substr(0, 6);
  event_screens.seen = [this](int queue, uint16_t newest) { session.ListSeen(queue, newest); };
  event_screens.history_check = [this] {
    if (history_exists) ui::CheckHistorySize(ui);
  };
  // Read and Print of received files, the cover text: the viewing side's.
  event_screens.read_received = [this](uint16_t handle, int file_number) {
    return ReadEventFile(session, kKindReceive, handle, static_cast<uint16_t>(file_number), menus.current);
  };
  event_screens.print_received = [this](uint16_t handle, int file_number, int& mode) {
    return PrintEventFile(session, kKindReceive, handle, static_cast<uint16_t>(file_number), mode);
  };
  event_screens.view_cover = [this] {
    viewer_screens.file = ViewedFile{};
    viewer_screens.file.path = "MFATEXT.TMP";
    viewer_screens.cover = true;
    return kMenuReadFile;
  };
  viewer_screens.save_cover = [this] { return SaveCoverText(event_screens); };
  viewer_screens.save_received = [this] {
    event_screens.kind = kKindReceive;
    event_screens.handle = viewer_screens.file.handle;
    // The viewer's file number starts at 1, SaveReceivedFile's index at 0. Kind and handle are set
    // first because SaveReceivedFile works on the event held in event_screens.
    return SaveReceivedFile(event_screens, viewer_screens.file.file_number - 1);
  };
  InstallEventScreens(event_screens);
  InstallStatusScreens(status_screens);
  InstallOptionsScreens(session);
  // Done only when the saved state was read and accepted; otherwise the menus keep their own
  // titles and items.
  if (menus_restored) ShowMenusAsSaved();
}

// The menus as the hand-over left them: items hidden or shown for the send or event in hand,
// titles, the forward, the send's time.
void Fax::KeepMenusForRestart() {
  // Bit i of a menu's word stands for item i, so items 0 and 3 hidden give 0x0009. A word holds 16
  // items; later items are not recorded. ShowMenusAsSaved reads the same layout and must change
  // together with this.
  for (size_t m = 0; m < kStateMenus && m < menus.table.size(); ++m) {
    const ui::MenuRecord& r = menus.table[m];
    uint16_t bits = 0;
    for (int i = 0; i < std::min(r.count(), 16); ++i)
      if (r.items[static_cast<size_t>(i)].hidden) bits = static_cast<uint16_t>(bits | 1u << i);
    state.hidden_items[m] = bits;
    records::PutText(state.titles, m * kStateTitleBytes, kStateTitleBytes, r.title);
  }
  records::PutU32(state.scheduled, 0, session.scheduled);
}

void Fax::ShowMenusAsSaved() {
  for (size_t m = 0; m < kStateMenus && m < menus.table.size(); ++m) {
    ui::MenuRecord& r = menus.table[m];
    for (int i = 0; i < std::min(r.count(), 16); ++i)
      ui::MenuSetItemHidden(menus, static_cast<int>(m), i, state.hidden_items[m] >> i & 1);
    // An empty saved title leaves the one in the menu table.
    std::string title = records::GetText(state.titles, m * kStateTitleBytes, kStateTitleBytes);
    if (!title.empty()) ui::MenuSetTitle(menus, static_cast<int>(m), title);
  }
  menus.forward_mode = state.forward_mode != 0;
  session.scheduled = records::GetU32(state.scheduled, 0);
}

// Goes into cfg as serialized bytes, so that ReadConfig can lay the file's bytes over them. It
// must therefore run first. Model letter 0 selects the full variant when neither the board nor the
// file names another.
void Fax::LoadDefaults() {
  records::FaxConfig d = records::DefaultFaxConfig();
  records::FaxConfig c = d;
  c.NewestLoggedHandle = 0xFFFF;
  c.NewestReceivedHandle = 0xFFFF;
  c.ModelLetter = 0;
  c.ResolutionChoice = 1;
  cfg = records::SerializeRecord(c);
}

// Only 'E' selects the fax-only variant; any other letter, 0 included, gets the full one. Help
// files, version text and menu table change together. Start-up may call this twice, and the second
// call replaces the first choice.
void Fax::SelectModelVariant(char letter) {
  bool fax_only = letter == 'E';
  model_letter = letter;
  ui.variant = fax_only ? ui::Variant::kFaxOnly : ui::Variant::kFull;
  static const char* kFull[4] = {"MA.HLP", "MAHELP.HLP", "MAKEYS.HLP", "MAERR.HLP"};
  static const char* kFaxOnly[4] = {"C1MA.HLP", "C1MAHELP.HLP", "C1MAKEYS.HLP", "C1MAERR.HLP"};
  for (int i = 0; i < 4; ++i) ui.help_files[i] = fax_only ? kFaxOnly[i] : kFull[i];
  ui.version_text = fax_only ? "1.50" : "1.40";
  menus.Select(fax_only);
}

void Fax::ReadConfig() {
  int h = dos.DosOpen(program_dir + "FAX.CFG", kOpenRead);
  // A missing FAX.CFG is a normal start: the defaults stand, and last_error is cleared so that a
  // later report doesn't show this failure.
  if (h < 0) {
    dos.last_error = 0;
    return;
  }
  std::array<uint8_t, records::kFaxConfigSize> raw = cfg;
  int got = dos.DosRead(h, raw);
  dos.DosClose(h);
  // A short file keeps the defaults past its end.
  if (got > 0) std::copy(raw.begin(), raw.begin() + got, cfg.begin());
  dos.last_error = 0;
}

int Fax::SaveRestoreState(int handle, int direction) {
  // A short read or write can fail without a DOS error code; 13, DOS's "invalid data", is reported
  // then.
  auto fail = [&] {
    int16_t err = dos.last_error ? dos.last_error : 13;
    return static_cast<int>(ui::ReportError(ui, err, "MFATEMP.TMP"));
  };
  if (direction == 0) {
    std::vector<uint8_t> image = SaveToImage(state);
    // One write per field, the cover text in pieces of 512.
    size_t at = 0;
    // Takes the next n bytes of the image, so the field lists below must walk the state in the
    // order in which SaveToImage laid it out. A partial write, such as on a full disk, counts as
    // failure.
    auto put = [&](size_t n) {
      int w = dos.DosWrite(handle, std::span<const uint8_t>(image.data() + at, n));
      at += n;
      return w == static_cast<int>(n);
    };
    for (const RestartField& f : RestartFields(state)) {
      if (f.number == 22) {
        // The last piece holds the remainder: a text of 1300 bytes goes out as 512, 512 and 276.
        for (size_t done = 0; done < f.size; done += kCoverPiece)
          if (!put(std::min(kCoverPiece, f.size - done))) return fail();
        continue;
      }
      if (!put(f.size)) return fail();
    }
    if (state.retry_mode && state.current_menu == 3 && state.have_retried_header &&
        !put(RetriedHeaderField(state).size))
      return fail();
    for (const RestartField& f : ScreenFields(state))
      if (!put(f.size)) return fail();
    state.have_retried_header = false;
    return 0;
  }
  // Reading fills a separate object, and `state` is replaced only after the last field was read
  // and the checks passed, so a half-read file can't leave mixed contents.
  SendState restored;
  auto take = [&](const RestartField& f) {
    std::vector<uint8_t> b(f.size);
    size_t done = 0;
    size_t piece = f.number == 22 ? kCoverPiece : f.size;
    while (done < f.size) {
      size_t n = std::min(piece, f.size - done);
      int got = dos.DosRead(handle, std::span<uint8_t>(b.data() + done, n));
      if (got != static_cast<int>(n)) return false;
      done += n;
    }
    SetFieldBytes(f, b);
    return true;
  };
  bool ok = true;
  for (const RestartField& f : RestartFields(restored))
    if (!(ok = take(f))) break;
  // Whether a retried header follows is known only now, from the retry mode and menu number just
  // read. The fields therefore can't be read in one pass over a fixed list.
  if (ok && restored.retry_mode && restored.current_menu == 3) {
    ok = take(RetriedHeaderField(restored));
    restored.have_retried_header = ok;
  }
  if (ok)
    for (const RestartField& f : ScreenFields(restored))
      if (!(ok = take(f))) break;
  if (!ok) {
    state = SendState{};
    return fail();
  }
  if (!RestoreChecks(restored)) {
    // A planted or damaged file: nothing of it is used.
    state = SendState{};
    // The reads themselves succeeded here, so there is no DOS error to show and 13 is set
    // explicitly.
    dos.last_error = 13;
    return fail();
  }
  state = restored;
  return 0;
}

int Fax::FaxStartup() {
  ui.scr.VidGetCursorShape(cursor_end, cursor_start);
  if (ui.scr.VidGetMode() == 7 && cursor_start == 6 && cursor_end == 7) {
    cursor_start = 11;
    cursor_end = 12;
  }
  // The PSP keeps the tail's length at 0x80 and its text from 0x81. Limiting the length to 127
  // ends the read at 0xFF, the PSP's last byte.
  uint8_t tail_length = std::min<uint8_t>(m.mem().Read8(FarPtr{p.psp(), kPspTail}), 127);
  cl = ParseCommandLine(SplitTail(m.mem().ReadString(FarPtr{p.psp(), kPspTail + 1}, tail_length)));
  // The directory on the command line is a first value: non-empty save and browse entries in
  // FAX.CFG replace it below.
  if (!cl.directory.empty()) {
    save_dir = cl.directory;
    browse_pattern = cl.directory + "*.*";
  }
  LoadDefaults();
  ReadConfig();
  // Must come after ReadConfig, which supplies the number, and before CasIsInstalled, the first
  // call to the manager.
  cas.CasSetMultiplexId(records::GetU16(cfg, 179));

  // The full variant stands until the board model is known, so a start-up error is shown
  // with its tables.
  SelectModelVariant(0);
  // Kept until the screen is up, since no error box can be drawn yet. The failed status also
  // leaves the full variant in place.
  int16_t status_error = 0;
  bool select = true;
  cas_installed = cas.CasIsInstalled() == 1;
  if (cas_installed) {
    int16_t r = cas.CasGetHardwareStatus(FarPtr{ds, kHardwareStatus});
    if (r < 0) {
      status_error = r;
      select = false;
    } else {
      model_letter = static_cast<char>(m.mem().Read8(FarPtr{ds, kHardwareStatus + kModelLetterAt}));
    }
  } else {
    model_letter = static_cast<char>(cfg[483]);
  }
  if (select) SelectModelVariant(model_letter);

  phonebook = Text(cfg, 164, 13);
  if (!Text(cfg, 396, 68).empty()) save_dir = Text(cfg, 396, 68);
  logo_path = Text(cfg, 303, 13).empty() ? "" : Text(cfg, 235, 68) + Text(cfg, 303, 13);
  sender = Text(cfg, 203, 32);
  if (!Text(cfg, 316, 80).empty()) send_dir = browse_pattern = Text(cfg, 316, 80);
  cover = cfg[194];
  // Only 0 and 1 are accepted; another value in the file leaves the member at 0.
  if (cfg[195] <= 1) resolution = cfg[195];
  if (cfg[196] <= 1) text_size = cfg[196];
  newest_logged = records::GetU16(cfg, 191);
  newest_received = records::GetU16(cfg, 481);
  // Setting bit 0x20 makes the port letter lower case, so 'P' and 'p' both match; with digit '2'
  // the device is "LPT2". An unlisted letter falls back to PRN.
  char port = static_cast<char>(cfg[16] | 0x20), digit = static_cast<char>(cfg[17]);
  if (port == 'd') print_device = "fax.prn";
  else if (port == 'p' || port == 'h') print_device = std::string("LPT") + digit;
  else if (port == 's') print_device = std::string("COM") + digit;
  else print_device = "PRN";
  std::string driver = Text(cfg, 0, 16);
  postscript = dos.CollateCompare(driver, "PSCRIPT") == 0 || dos.CollateCompare(driver, "PSCRIPTU") == 0;

  ui.snow_flag_setting = cfg[193];
  ui.mouse_setting = cfg[200];
  ui.mouse_speed = static_cast<char>(cfg[80]);
  ui.status_ticks = records::GetU16(cfg, 177);
  if (ui.status_ticks == 0) ui.status_ticks = 1;
  for (int i = 0; i < 5; ++i) ui.cfg_colours[i] = records::GetU16(cfg, 181 + 2 * i);
  if (ui::ScreenStartup(ui) < 0) {
    // Without a usable screen the message goes to standard error through DOS function 40h. DOS
    // needs the text in the program's memory, so the manager's path buffer is borrowed. The break
    // handlers are not installed yet, which lets Main leave on -255 without FaxShutdown.
    static const char kText[] = "Can't work with current screen mode.\n";
    m.mem().WriteString(FarPtr{ds, kCasPath}, kText, false);
    Regs w;
    w.set_ah(0x40);
    w.bx = kStderr;
    w.cx = sizeof kText - 1;
    w.ds = ds;
    w.dx = kCasPath;
    m.Int(0x21, w);
    return -255;
  }
  dos.LoadCountrySettings();
  dos.SetBreakHandler(4, p.thunks(), nullptr, 4);
  dos.SetBreakHandler(2, p.thunks(), [this](int) {
    ui.break_pending = true;
    return 1;
  }, 0);
  menus.cas_installed = cas_installed;
  ui::MenuLayoutAll(menus);
  if (status_error) return ui::ReportError(ui, status_error, nullptr) < 0 ? -1 : -1;

  if (cas_installed) {
    FarPtr block{ds, kExternalData};
    // Cleared first, so that a field the manager leaves unfilled reads as empty text.
    m.mem().Fill(block.Linear(), 0, 256);
    int16_t r = cas.CasGetExternalDataBlock(block);
    if (r < 0) {
      ui::ReportError(ui, r, nullptr);
      return -1;
    }
    std::array<uint8_t, 256> ext{};
    m.mem().Read(block, ext);
    unsigned minor = ext[1];
    // The minor number gets two digits: bytes 1 and 5 give "1.05", 1 and 20 give "1.20".
    manager_version = std::to_string(ext[0]) + "." + (minor < 10 ? "0" : "") + std::to_string(minor);
    fax_dir = records::GetText(ext, 2, 68);
    AppendBackslash(fax_dir);
    if (phonebook.empty()) phonebook = records::GetText(ext, 70, 13);
    std::string logo = records::GetText(ext, 83, 13);
    if (!logo.empty() && logo_path.empty()) logo_path = fax_dir + logo;
    // Tested after the manager's logo was taken as fallback, so the name "none" switches the logo
    // off whether it came from FAX.CFG or from the manager.
    if (FileNamePart(logo_path) == "none") logo_path.clear();
    if (sender.empty()) sender = records::GetText(ext, 96, 32);
    history_path = fax_dir + "history.txt";
    history_exists = dos.FileExists(history_path) == 1;
    ui.history_path = history_path;
  }
  if (cl.restore) {
    int h = dos.DosOpen("MFATEMP.TMP", kOpenRead);
    int menu = 0;
    if (h >= 0) {
      if (SaveRestoreState(h, 1) == 0) {
        menu = state.current_menu;
        menus_restored = true;
      }
      dos.DosClose(h);
      // Deleted whether or not it could be used, so one hand-over is restored at most once. An
      // unusable or absent file leaves a blank state and opens menu 0.
      dos.DosDelete("MFATEMP.TMP");
    } else {
      dos.last_error = 0;
      state = SendState{};
    }
    dos.last_error = 0;
    menus.back.pointer = state.back_pointer;
    for (int i = 0; i < ui::kBackStackSize; ++i)
      menus.back.entries[i] = static_cast<int16_t>(state.back_stack[i]);
    return menu;
  }
  ui::ShowVersionScreen(ui, 1);
  ui::ShowVersionScreen(ui, 0);
  return 0;
}

// FAX's three fields go into FAX.CFG as it stands now (a failure is not reported, and the
// old file stays as it was).
void Fax::WriteConfig() {
  // Low byte first: 0x1234 is stored as 34, 12.
  auto word = [](size_t off, uint16_t v) {
    return ConfigPatch{off, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}};
  };
  const ConfigPatch patches[] = {word(kCfgLogged, newest_logged), word(kCfgReceived, newest_received),
                                 ConfigPatch{kCfgResolution, {resolution}}};
  PatchFaxConfig(dos, program_dir + "FAX.CFG", patches, session.config);
}

// A code of 0 or less ends FAX, and a positive one hands over to the viewer. The hand-over returns
// that code on success; on failure it returns the error box's result and FAX can go on running.
int Fax::FaxShutdown(int code) {
  uint16_t ax = 2, bx = 0, cx = 0, dx = 0;
  if (ui.mouse_present) dos.MouseCall(ax, bx, cx, dx);
  dos.DosDelete("MFATEXT.TMP");
  dos.last_error = 0;
  // The screens update these values in the session, while WriteConfig reads this object's members,
  // so they are copied back first.
  resolution = session.default_resolution;
  newest_logged = session.last_seen_log;
  newest_received = session.last_seen_receive;
  WriteConfig();
  if (code <= 0) {
    dos.DosDelete("MFATEMP.TMP");
    dos.last_error = 0;
    ui.scr.ScrSetColor(0x07);
    ui.scr.VidClearScreen();
    ui.scr.VidSetCursorPos(0, 0);
    ui.scr.VidSetCursorShape(cursor_end, cursor_start);
    // The vectors point into this program's thunks and must be put back before its memory is
    // released; the hand-over path does the same.
    dos.RestoreBreakVectors();
    return code;
  }
  // The hand-over to the viewer: the whole state goes into MFATEMP.TMP.
  std::string text = " Loading,  please wait... ";
  int width = static_cast<int>(text.size()) + 4;
  // The text has 26 characters, so the box is 30 wide; on an 80 by 25 screen it starts at row 10,
  // column 25.
  int row = ui.rows / 2 - 2, col = (ui.columns - width) / 2;
  // Two bytes for each screen cell, character and attribute: 300 for the box, and four for each
  // column over the two bottom rows.
  std::vector<uint8_t> under(size_t(width) * 5 * 2), bottom(size_t(ui.columns) * 4);
  ui.scr.ScrSaveRect(row, col, 5, width, under);
  ui.scr.ScrSaveRect(ui.rows - 2, 0, 2, ui.columns, bottom);
  ui.scr.ScrSetColor(ui.colours.box);
  ui.scr.ScrDrawBox(row, col, 5, width, kStyleSingle, ' ');
  ui.scr.ScrPutString(text, row + 2, col + 2);
  ui.scr.VidSetCursorPos(ui.rows - 1, 0);
  // Everything up to the patterns must be in `state` before SaveRestoreState runs; the menu number
  // also decides whether the retried header is written.
  state.current_menu = static_cast<uint16_t>(menus.current);
  state.back_pointer = static_cast<uint16_t>(menus.back.pointer);
  for (int i = 0; i < ui::kBackStackSize; ++i)
    state.back_stack[i] = static_cast<uint16_t>(menus.back.entries[i]);
  state.exit_code = static_cast<uint16_t>(code);
  KeepMenusForRestart();
  // The browsers' patterns: what they show comes back with the restart.
  records::PutText(state.save_directory, 0, state.save_directory.size(), session.save_pattern);
  // A pattern already in the state is kept; the session's fills in only when there is none.
  if (records::GetText(state.browse_pattern, 0, state.browse_pattern.size()).empty())
    records::PutText(state.browse_pattern, 0, state.browse_pattern.size(), session.browse_pattern);
  // Needed on failure only: FAX then stays on the screen, and what the box and the bottom rows
  // covered must reappear.
  auto put_back = [&] {
    ui.scr.ScrRestoreRect(row, col, 5, width, under);
    ui.scr.ScrRestoreRect(ui.rows - 2, 0, 2, ui.columns, bottom);
  };
  int h = dos.DosOpen("MFATEMP.TMP", kOpenWrite | kOpenCreate | kOpenTruncate);
  if (h < 0) {
    int r = ui::ReportError(ui, dos.last_error, "MFATEMP.TMP");
    put_back();
    return r;
  }
  int r = SaveRestoreState(h, 0);
  dos.DosClose(h);
  if (r != 0) {
    // A partly written file must not remain for the next start with -R.
    dos.DosDelete("MFATEMP.TMP");
    put_back();
    return r;
  }
  ui.scr.VidSetCursorShape(cursor_end, cursor_start);
  dos.RestoreBreakVectors();
  handed_over = true;
  return code;
}

int Fax::Main() {
  Regs v;
  v.set_ah(0x30);
  m.Int(0x21, v);
  dos.SetDosVersion(v.al(), v.ah());
  // Keeps the path up to its last backslash: C:\FAX\FAX.EXE gives C:\FAX\. Without a backslash
  // npos + 1 wraps to 0, and the directory is empty.
  program_dir = p.path().substr(0, p.path().find_last_of('\\') + 1);
  ui.help_directory = program_dir;
  // Clears what belongs to one send or event, with 0xFFFF for no event selected. The header,
  // resolution and text size are not touched and carry over to the next send.
  menus.reset_send_state = [this] {
    state.file_count = state.destination_count = 0;
    state.cover_text.fill(0);
    state.selected_handle = 0xFFFF;
    state.highlighted_entry = state.second_counter = 0;
    state.have_retried_header = false;
    state.retry_mode = state.forward_mode = 0;
    menus.forward_mode = false;
  };
  int menu = FaxStartup();
  if (menu == -255) return 255;
  StartScreens();
  // A start-up error of -1 skips the loop but still reaches FaxShutdown, which restores the
  // cursor, the screen and the break vectors.
  while (menu >= 0 && menu != ui::MENU_QUIT) {
    menu = ui::MenuDispatch(menus, menu);
    // Shutdown has already run for a hand-over. Falling through to FaxShutdown(0) would delete the
    // MFATEMP.TMP just written.
    if (menu == ui::kMenuExit && handed_over) return state.exit_code;
    if (menu == ui::kMenuBreak) {
      // Ctrl-Break: the field editor already had its Esc; the menu leaves, FAX ends.
      ui::MenuLeaveCurrent(menus);
      break;
    }
  }
  return FaxShutdown(0);
}

}  // namespace

// The tail ends at the carriage return. Runs of blanks and tabs yield no empty words, which
// ParseCommandLine relies on when it looks at a word's last character.
std::vector<std::string> SplitTail(const std::string& tail) {
  std::vector<std::string> words;
  std::string w;
  for (char c : tail) {
    if (c == '\r') break;
    if (c == ' ' || c == '\t') {
      if (!w.empty()) words.push_back(w);
      w.clear();
    } else {
      w.push_back(c);
    }
  }
  if (!w.empty()) words.push_back(w);
  return words;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() >= 2 && a[0] == '-') {
      // Clearing bit 0x20 makes the letter upper case, so -r and -R are the same. Only the first
      // letter counts, and unknown options are ignored.
      char o = static_cast<char>(a[1] & ~0x20);
      if (o == 'R') cl.restore = true;
      if (o == 'M') cl.data_modem = true;
      continue;
    }
    // A directory counts only as the first word; after an option it is ignored. "C:\IN" becomes
    // "C:\IN\", while "D:" stays as it is and means that drive's current directory.
    if (i == 0) {
      cl.directory = a;
      if (a.back() != '\\' && a.back() != ':') cl.directory.push_back('\\');
    }
  }
  return cl;
}

platform::dos::ProgramInfo FaxProgram() {
  return {"FAX.EXE", kImageParagraphs, [](Process& p) -> uint16_t {
            auto run = std::make_unique<Fax>(p);
            // DOS exit codes are one byte, so Main's result is cut to its low 8 bits before
            // function 4Ch receives it in AL.
            uint8_t code = static_cast<uint8_t>(run->Main());
            Regs r;
            r.ax = static_cast<uint16_t>(0x4C00 | code);
            p.machine().Int(0x21, r);
            return code;
          }};
}

}  // namespace fax
