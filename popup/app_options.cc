// FAX.CFG in the pop-up, the options and status screens, and the Fax Alert window.
#include <algorithm>
#include <array>

#include "popup/app_session.h"

namespace popup {

// Words the Fax Alert messages, keeps FAX.CFG and the running kernel in step with the chosen
// options, and shows the fax manager's current event. RunOptions edits copies of the settings; on
// F10 it stores them in the session, then ApplyPopupOptions hands them to the kernel and
// WriteFaxConfig merges them into the file. FaxAlert compares the manager's counters with the
// acknowledged ones in the session state, which TakeAlertBaseline sets, and reports the
// difference. Those acknowledged counters move up only when a key answers the window that names
// the news.
AlertLines FailedSendLines(int n, bool is_file, std::string_view destination) {
  AlertLines a;
  if (n < 2) {
    a.line1 = std::string("Your ") + (is_file ? "file transfer" : "fax");
    // For a destination of blanks only, find_last_not_of gives npos and the sum wraps to 0, so the
    // view is empty and no " to" is added.
    std::string_view d = destination.substr(0, destination.find_last_not_of(' ') + 1);
    if (!d.empty() && destination.find_first_not_of(' ') != std::string_view::npos)
      a.line1 += " to " + std::string(d);
  } else {
    a.line1 = std::to_string(n) + " sends have";
  }
  a.line1 += " failed.  For specific";
  // Past 56 characters the word "information" moves to the second line. For a fax, the fixed words
  // take 34 characters, so a name of 23 or more moves it.
  if (a.line1.size() > 56) a.line2 = "information ";
  else a.line1 += " information";
  if (n == 1 || n < 2) {
    a.line2 += "on why it";
  } else {
    a.line1 += " on why ";
    a.line2 = "they";
  }
  a.line2 += " failed, use the FAX.EXE program to check the Log.";
  return a;
}

// The sender and the fax flag matter only for a single item; from two on, the text gives just the
// count.
AlertLines ReceiveLines(int m, bool fax, std::string_view from) {
  AlertLines a;
  if (m >= 2) {
    a.line1 = "You've received " + std::to_string(m) + " new faxes or file transfers.";
    a.line2 = "Use the FAX.EXE program to view, save, or print them.";
    return a;
  }
  a.line1 = std::string("You've received a new ") + (fax ? "fax" : "file transfer");
  std::string_view f = from.substr(0, from.find_last_not_of(' ') + 1);
  if (!f.empty() && from.find_first_not_of(' ') != std::string_view::npos) a.line1 += " from " + std::string(f);
  a.line1 += ".";
  a.line2 = "Use the FAX.EXE program to view, save, or print it.";
  return a;
}

AlertLines GenericAlertLines() {
  return {"A send or receive failed.  For specific information",
          "on why it failed, use the FAX.EXE program to check the Log."};
}

namespace app {

namespace {

constexpr const char* kAlertTitle = "Kavor Fax Alert for your Telverine";

// A text field of a control file, bounded by its width.
std::string Field(Machine& m, FarPtr at, size_t width) {
  std::string s = m.mem().ReadString(at, width);
  return s;
}

}  // namespace

// --- FAX.CFG

int Session::ReadFaxConfig() {
  // The flag is cleared first, so every early return leaves the configuration marked as not valid.
  st.cfg_valid = 0;
  if (!st.first_popup && !st.manager_present) return 0;
  int h = dos.DosOpen(FaxDir() + "FAX.CFG", fax::kOpenRead);
  if (h < 0) return 0;
  std::array<uint8_t, 512> b{};
  int n = dos.DosRead(h, b);
  dos.DosClose(h);
  // Only a full 512 bytes with the expected version is accepted. The bytes went to a local buffer,
  // so a short or foreign file leaves st.cfg as it was.
  if (n != 512 || b[cfg::kVersion] != '1') return 0;
  std::memcpy(st.cfg, b.data(), 512);
  st.cfg_valid = 1;
  return 1;
}

// Reads the file again and replaces only the pop-up's own settings, so other bytes keep their
// values from disk. Returns 0 if the file can't be read as a valid configuration, which means it
// never creates a missing one.
int Session::WriteFaxConfig() {
  // ReadFaxConfig overwrites st.cfg, which holds the options about to be saved. The copy brings
  // them back after the bytes from disk have been taken into fresh.
  AppState keep = st;
  if (!ReadFaxConfig()) {
    st = keep;
    return 0;
  }
  uint8_t fresh[512];
  std::memcpy(fresh, st.cfg, 512);
  st = keep;
  std::string logo = Str(st.logo);
  std::memset(fresh + cfg::kLogo, 0, 13);
  // Puts back the extension that the form strips: "ACME" is stored as "ACME.PCX". At most 12 of
  // the 13 bytes are copied after the clearing, so a NUL always ends the name. The sender below
  // gets the same treatment with 31 of 32.
  if (!logo.empty()) std::memcpy(fresh + cfg::kLogo, (logo + ".PCX").data(), std::min<size_t>(logo.size() + 4, 12));
  fresh[cfg::kCover] = st.cover ? 1 : 0;
  fresh[cfg::kResolution] = st.cfg[cfg::kResolution];
  fresh[cfg::kTextSize] = st.cfg[cfg::kTextSize];
  std::string from = Str(st.from);
  std::memset(fresh + cfg::kSender, 0, 32);
  std::memcpy(fresh + cfg::kSender, from.data(), std::min<size_t>(from.size(), 31));
  // SETUP knows 0 and 1 here.
  fresh[cfg::kAlert] = st.cfg[cfg::kAlert] ? 1 : 0;
  for (size_t f : {cfg::kPort, cfg::kScan, cfg::kShift, cfg::kKeepCopy, cfg::kEmulation})
    fresh[f] = st.cfg[f];
  // The session takes over the merged block before the file is opened, so it holds the new
  // settings even when the write fails.
  std::memcpy(st.cfg, fresh, 512);
  int h = dos.DosOpen(FaxDir() + "FAX.CFG", fax::kOpenWrite | fax::kOpenCreate | fax::kOpenTruncate);
  if (h < 0) return 0;
  int n = dos.DosWrite(h, std::span<const uint8_t>(fresh, 512));
  int c = dos.DosClose(h);
  // A failed close counts as a failed save, even when all 512 bytes were taken by the write.
  return n == 512 ? (c < 0 ? 0 : 1) : 0;
}

void Session::ApplyPopupOptions() {
  Kernel kernel(m, st.kernel_segment, Application{});
  kernel.Set8(k::kHotKeyEntry, st.cfg[cfg::kScan]);
  kernel.Set8(k::kHotKeyEntry + 1, st.cfg[cfg::kShift]);
  uint8_t mode = kernel.Mode();
  mode = st.cfg[cfg::kAlert] ? (mode | CM_ALERT_ON) : (mode & ~CM_ALERT_ON);
  kernel.SetMode(mode);
  // Values 0 to 3 are the printer ports, and 4 means no capture; anything higher is brought down
  // to 4.
  uint8_t port = std::min<uint8_t>(st.cfg[cfg::kPort], 4);
  if (port == kernel.Cb8(cb::kConfiguredPort)) return;
  // A running capture keeps its current port. Only the configured port changes, and the printer
  // table is left alone.
  if (kernel.CaptureState() != CAPTURE_IDLE) {
    kernel.SetCb8(cb::kConfiguredPort, port);
    return;
  }
  // The order matters: the table is unpatched while the control block still names the old port,
  // and patched again once both port fields hold the new one.
  kernel.UnpatchPrinterTable();
  kernel.SetCb8(cb::kConfiguredPort, port);
  kernel.SetCb8(cb::kCurrentPort, port);
  kernel.PatchPrinterTable();
  // The mode is read again here instead of reusing the value from before the table calls, so a bit
  // they may have changed isn't written back.
  mode = kernel.Mode();
  kernel.SetMode(port < 4 ? (mode | CM_CAPTURE_ON) : (mode & ~CM_CAPTURE_ON));
}

// Changes scan and shift together and only for an accepted combination. Leaving with Esc or Enter
// keeps the old pair.
void Session::ChooseHotKey(uint8_t& scan, uint8_t& shift) {
  int h = 6, w = 45, top = (rows - h) / 2, left = (80 - w) / 2;
  auto saved = SaveRect(top, left, h, w);
  for (;;) {
    scr.ScrSetColor(at.normal);
    scr.ScrDrawBox(top, left, h, w, fax::kStyleDouble, ' ');
    Put(top + 1, left + 2, "The current hot key combination is:", at.normal);
    Put(top + 2, left + 2, HotKeyName(scan, shift), at.key);
    Put(top + 3, left + 2, "Enter the new hot key combination, or", at.normal);
    Put(top + 4, left + 2, "press ESC to exit.", at.normal);
    uint16_t raw = ReadKeyRaw();
    Regs s;
    // BIOS keyboard function 02h gives the shift state in AL; the low four bits are right Shift,
    // left Shift, Ctrl and Alt. It describes this moment, not the keystroke, so it is asked for
    // right after the key arrives.
    s.ax = 0x0200;
    m.Int(0x16, s);
    uint8_t sh = s.al() & 0x0F, sc = raw >> 8, ch = raw & 0xFF;
    if (sc == 0 || sc > 84) {
      Message({"The hot key combination you selected is invalid."});
      continue;
    }
    // Esc leaves only without a shift key, while Enter leaves with or without one, so no
    // combination with character code 13 can become the hot key.
    if ((ch == 27 && sh == 0) || (ch == 13)) break;
    // A key without Shift, Ctrl or Alt would be taken from every program that reads it.
    if (sh == 0) {
      Message({"The hot key combination you selected is invalid."});
      continue;
    }
    scan = sc;
    shift = sh;
    break;
  }
  RestoreRect(top, left, h, w, saved);
}

void Session::RunOptions() {
  int saved_help = help_context;
  help_context = 6;
  Kernel kernel(m, st.kernel_segment, Application{});
  // Port and alert are taken from the kernel, not from the stored configuration, so the screen
  // starts from what is in force. kPortAny has no entry of its own in the list and shows as LPT1.
  st.cfg[cfg::kPort] = kernel.Cb8(cb::kConfiguredPort) == kPortAny ? 0 : std::min<uint8_t>(kernel.Cb8(cb::kConfiguredPort), 4);
  st.cfg[cfg::kAlert] = (kernel.Mode() & CM_ALERT_ON) ? 1 : 0;
  uint8_t opened_port = st.cfg[cfg::kPort];
  bool lzr = st.lzr_present != 0;
  std::vector<std::string> emus = {"LZR LaserJet", "DOTEMU", "ASCII", "ASCII Compressed"};
  if (!lzr) emus.erase(emus.begin());
  struct Item {
    std::string label;
    int alt;
    std::vector<std::string> choices;
    int value;
  };
  uint8_t e = st.cfg[cfg::kEmulation];
  // Finds the list entry for the stored emulation: 0x12 is entry 0, 0x11 entry 1, and the rest are
  // the two ASCII entries, told apart by the text size. Without LZR the first entry is missing and
  // all move down by one, so 0x11 becomes 0; a stored 0x12 would give -1 and is raised to 0 below.
  int emu_item = (e == 0x12 ? 0 : e == 0x11 ? 1 : 2 + (st.cfg[cfg::kTextSize] ? 1 : 0)) - (lzr ? 0 : 1);
  uint8_t scan = st.cfg[cfg::kScan], shift = st.cfg[cfg::kShift];
  // F10 reads these items by position, and the port message tests for item 1, so the order here is
  // fixed by the code below. An empty choice list marks the hot key, which has its own dialog.
  std::vector<Item> items = {
      {"Resolution: ", key::kAltR, {"Fine", "Standard"}, st.cfg[cfg::kResolution] ? 1 : 0},
      {"Fax capture port: ", key::kAltP, {"LPT1", "LPT2", "LPT3", "LPT4", "No Fax Capture"}, opened_port},
      {"Emulation mode: ", key::kAltE, emus, std::max(0, emu_item)},
      {"Fax Alert on: ", key::kAltF, {"Yes", "No"}, st.cfg[cfg::kAlert] ? 0 : 1},
      {"Keep copy of fax: ", -0x25, {"Never", "Always", "Only if send fails"}, std::min<uint8_t>(st.cfg[cfg::kKeepCopy], 2)},
      {"Hot key: ", -0x23, {}, 0},
  };
  int top = 3, left = 2, h = 20, w = 76;
  auto saved = SaveRect(top, left, h, w);
  int cur = 0;
  for (;;) {
    scr.ScrSetColor(at.normal);
    scr.ScrDrawBox(top, left, h, w, fax::kStyleDouble, ' ');
    CenterText("HOTSEND Options", top + 1, at.highlight);
    for (size_t i = 0; i < items.size(); ++i) {
      int row = top + 3 + static_cast<int>(i) * 2;
      std::string v = items[i].choices.empty() ? HotKeyName(scan, shift)
                                               : items[i].choices[items[i].value];
      Put(row, left + 4, items[i].label, at.normal);
      Fill(row, left + 24, 30, ' ', at.normal);
      Put(row, left + 24, v, static_cast<int>(i) == cur ? at.selected : at.field);
    }
    DrawKeyLabel({key::kF10, "Accept changes="}, top + h - 2, left + 2);
    DrawKeyLabel({key::kEnter, "Change option="}, top + h - 2, left + 22);
    DrawKeyLabel({key::kF1, "Help="}, top + h - 2, left + 42);
    DrawKeyLabel({key::kEsc, "Discard changes="}, top + h - 2, left + 52);
    scr.VidCursorHide();
    int k = ReadKey();
    int n = static_cast<int>(items.size());
    if (k == key::kDown || k == key::kTab || k == key::kSpace) cur = (cur + 1) % n;
    else if (k == key::kUp || k == key::kShiftTab) cur = (cur + n - 1) % n;
    else if (k == key::kPgUp || k == key::kHome) cur = 0;
    else if (k == key::kPgDn || k == key::kEnd) cur = n - 1;
    else if (k == key::kEnter) {
      Item& it = items[cur];
      if (it.choices.empty()) {
        ChooseHotKey(scan, shift);
      } else {
        int a = QuestionBox({}, it.label, it.choices, it.value);
        if (a >= 0) {
          it.value = a;
          // Warns during a capture, because ApplyPopupOptions will then change just the configured
          // port.
          if (cur == 1 && a != opened_port && CaptureState() != CAPTURE_IDLE)
            Message({"Any changes to the Fax capture port will affect only fax captures",
                     "that have not already started.  A fax capture is in progress on",
                     PortText() + "."});
        }
      }
    } else if (k == key::kF10) {
      st.cfg[cfg::kResolution] = static_cast<uint8_t>(items[0].value);
      st.cfg[cfg::kPort] = static_cast<uint8_t>(items[1].value);
      st.cfg[cfg::kKeepCopy] = static_cast<uint8_t>(items[4].value);
      st.cfg[cfg::kScan] = scan;
      st.cfg[cfg::kShift] = shift;
      // The list has Yes first, so choice 0 stands for alert on, the reverse of the stored value.
      st.cfg[cfg::kAlert] = items[3].value == 0 ? 1 : 0;
      // Undoes the shift made for a missing LZR entry, so that the tests below work on the full
      // list: without LZR, choice 0 becomes 1 and is stored as 0x11.
      int emu = items[2].value + (lzr ? 0 : 1);
      if (st.cfg[cfg::kEmulation] == 0) st.cfg[cfg::kTextSize] = 0;
      st.cfg[cfg::kEmulation] = emu == 0 ? 0x12 : emu == 1 ? 0x11 : 0;
      if (emu >= 2) st.cfg[cfg::kTextSize] = emu == 3 ? 1 : 0;
      // The kernel is updated first and doesn't depend on the file, so the options take effect
      // even if FAX.CFG can't be written.
      ApplyPopupOptions();
      WriteFaxConfig();
    } else if (k == key::kEsc) {
      break;
    } else {
      bool jumped = false;
      for (int i = 0; i < n; ++i)
        if (items[i].alt == k) cur = i, jumped = true;
      if (!jumped) Beep();
    }
  }
  RestoreRect(top, left, h, w, saved);
  help_context = saved_help;
}

// Polls the fax manager about ten times a second as long as no key waits, and leaves on Esc. Other
// keys are read and dropped.
void Session::ShowEventStatus() {
  int saved_help = help_context;
  help_context = 5;
  int top = 3, left = 1, h = 19, w = 76;
  auto saved = SaveRect(top, left, h, w);
  scr.ScrSetColor(at.normal);
  scr.ScrDrawBox(top, left, h, w, fax::kStyleDouble, ' ');
  CenterText("Current Event Status", top + 1, at.highlight);
  for (int r : {top + 2, top + 16}) {
    Put(r, left, "\xC7", at.normal);
    Fill(r, left + 1, w - 2, 0xC4, at.normal);
    Put(r, left + w - 1, "\xB6", at.normal);
  }
  DrawKeyLabel({key::kF1, "Help="}, top + 17, left + 4);
  DrawKeyLabel({key::kEsc, "Done="}, top + 17, left + 60);
  scr.VidCursorHide();
  // Keys typed ahead are thrown away, so that an earlier Esc doesn't close the window at once.
  DropKeys();
  static constexpr const char* kPhases[8] = {"idle", "dialing", "answering", "sending",
                                             "receiving", "pre-message", "post-message",
                                             "disconnecting"};
  bool was_active = false;
  for (;;) {
    if (!KeyWaiting()) {
      FarPtr hw = Data(ds::kCasReply), ev = Data(ds::kRequest);
      // If the hardware status can't be read, this round draws nothing, and the last picture stays
      // until a later poll succeeds.
      if (cas.CasGetHardwareStatus(hw) == 0) {
        int16_t er = cas.CasGetCurrentEventStatus(ev);
        uint8_t type = m.mem().Read8(ev);
        bool active = er == 0 && type != 4 && type != 5;
        int row = top + 4;
        Put(row, left + 3, "Current faxmodem status: ", at.normal);
        Fill(row, left + 28, 10, ' ', at.normal);
        Put(row, left + 28, active ? "active" : "idle", active ? at.highlight : at.normal);
        if (active) {
          static constexpr const char* kTypes[7] = {"Send", "Recv", "Send(P)", "Recv(P)", "Send-Grp", "Recv(P)", "Unknown"};
          uint8_t transfer = m.mem().Read8(ev + 1);
          // Types above 6 are shown as "Unknown", which also keeps the index inside the table.
          std::string event = kTypes[std::min<uint8_t>(type, 6)];
          if (transfer != 3 && type != 6) {
            uint8_t b143 = m.mem().Read8(ev + 143);
            event += ", ";
            event += transfer == 0 ? "Fine" : transfer == 1 ? "Std"
                     : transfer == 2 ? (b143 == 0 ? "FTr" : b143 == 1 ? "Modem" : "??") : "";
          }
          bool send = type == 0 || type == 2 || type == 4;
          // The event record holds the destination at offset 239 and the sender at 271, so the
          // direction decides which of the two is the other party. FaxAlert takes its names from
          // the same offsets.
          std::string who = Field(m, ev + static_cast<uint16_t>(send ? 239 : 271), 32);
          int hours = m.mem().Read8(ev + 126), mins = m.mem().Read8(ev + 125), secs = m.mem().Read8(ev + 124);
          auto two = [](int v) { return std::string{static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)}; };
          // Hours appear only when there are some: 3 minutes 7 seconds is "03:07", and an hour
          // more makes it "1:03:07".
          std::string time = (hours ? std::to_string(hours) + ":" : "") + two(mins) + ":" + two(secs);
          std::string phase = kPhases[m.mem().Read8(hw + 1) & 7];
          const std::pair<std::string, std::string> rowsv[4] = {
              {"Event", event}, {send ? "To  " : "From", who}, {"Action", phase}, {"Connect time", time}};
          for (int i = 0; i < 4; ++i) {
            Put(row + 2 + i, left + 3, rowsv[i].first, at.normal);
            std::string v = rowsv[i].second;
            // Padding to 20 columns wipes the rest of a longer value from the poll before; longer
            // values are cut.
            v.resize(20, ' ');
            Put(row + 2 + i, left + 14 + 3, v, at.normal);
          }
        } else if (was_active) {
          // The rows are blanked once, on the first poll after an event ends.
          for (int i = 0; i < 4; ++i) Fill(row + 2 + i, left + 3, 40, ' ', at.normal);
        }
        was_active = active;
      }
      // Waiting between polls keeps the loop from calling the manager without a pause.
      m.Halt(m.Now() + 100 * platform::kMillisecond);
      continue;
    }
    if (ReadKey() == key::kEsc) break;
  }
  RestoreRect(top, left, h, w, saved);
  help_context = saved_help;
}

// --- Fax Alert

void Session::TakeAlertBaseline() {
  uint16_t a = 0, b = 0, c = 0;
  if (cas.CasGetQueueStatus(3, a, b, c) == 0) st.ack_failed = b;
  if (cas.CasGetQueueStatus(4, a, b, c) == 0) {
    st.ack_faxes = b;
    st.ack_files = a;
  }
}

// The parameters are running totals, not new arrivals. The result is 0 when a key answered the
// last window shown or when there was nothing to show, and 1 when that window closed without a
// key.
uint8_t Session::FaxAlert(uint16_t failed, uint16_t faxes, uint16_t files) {
  PreparePopup(CaptureState(), 0);
  uint8_t result = 0;
  auto show = [&](const AlertLines& l) {
    int k = MessageBox({kAlertTitle, {l.line1, l.line2}, 1, 60});
    return k != 0;
  };
  auto generic = [&] {
    bool key = show(GenericAlertLines());
    result = key ? 0 : 1;
  };
  // Counters below the acknowledged ones mean the manager started again: they are the new
  // baseline, and nothing is reported for them.
  if (failed < st.ack_failed) st.ack_failed = failed;
  if (faxes < st.ack_faxes || files < st.ack_files) {
    st.ack_faxes = std::min(faxes, st.ack_faxes);
    st.ack_files = std::min(files, st.ack_files);
  }
  // The baseline was lowered above if need be, so this can't be negative: with 4 acknowledged and
  // a counter now at 1, the baseline becomes 1 and nothing is reported.
  int n = failed - st.ack_failed;
  if (n != 0) {
    std::string dest;
    // From two failures on, the message gives only the number, so no event has to be looked up.
    bool is_file = false, found = n >= 2;
    if (n < 2) {
      // Goes through the events until one is a failed send. Events that can't be opened or are
      // shorter than 303 bytes are skipped.
      for (int16_t h = cas.CasFindFirstEvent(2, 1); h > 0 && !found; h = cas.CasFindNextEvent(2)) {
        int16_t fh = cas.CasOpenEventFile(2, static_cast<uint16_t>(h), 0);
        if (fh < 0) continue;
        std::array<uint8_t, 303> b{};
        int got = dos.DosRead(fh, b);
        dos.DosClose(fh);
        if (got < 303) continue;
        // A failed send has type 0 and a negative status; the status is a 16-bit word stored low
        // byte first, hence the cast before the comparison.
        if (b[0] == 0 && static_cast<int16_t>(b[2] | b[3] << 8) < 0) {
          found = true;
          is_file = b[1] >= 2;
          dest.assign(reinterpret_cast<const char*>(&b[239]), 32);
          dest = dest.substr(0, dest.find('\0'));
        }
      }
    }
    // Without a matching event the general text is shown and received items aren't looked at in
    // this call. The acknowledged count stays, so the failure still counts as news.
    if (!found) {
      generic();
      scr.VidSetCursorShape(static_cast<uint8_t>(saved_shape), static_cast<uint8_t>(saved_shape >> 8));
      return result;
    }
    if (show(FailedSendLines(n, is_file, dest))) st.ack_failed = failed;
    else result = 1;
  }
  int mcount = faxes + files - st.ack_faxes - st.ack_files;
  if (mcount != 0) {
    std::string from;
    // Used only in the text for a single item, where a changed fax counter means that the one item
    // was a fax.
    bool fax = faxes != st.ack_faxes;
    bool ok = mcount >= 2;
    if (mcount == 1) {
      // Just the first event found is tried here. If it can't be opened or read in full, ok stays
      // false and the general text is shown instead.
      int16_t h = cas.CasFindFirstEvent(1, 1);
      if (h > 0) {
        int16_t fh = cas.CasOpenEventFile(1, static_cast<uint16_t>(h), 0);
        if (fh >= 0) {
          std::array<uint8_t, 303> b{};
          int got = dos.DosRead(fh, b);
          dos.DosClose(fh);
          if (got >= 303) {
            ok = true;
            from.assign(reinterpret_cast<const char*>(&b[271]), 32);
            from = from.substr(0, from.find('\0'));
          }
        }
      }
    }
    if (!ok) {
      generic();
    } else if (show(ReceiveLines(mcount, fax, from))) {
      st.ack_faxes = faxes;
      st.ack_files = files;
      result = 0;
    } else {
      result = 1;
    }
  }
  // The cursor shape from before the pop-up is put back here and on the early return above; a new
  // way out needs the same call.
  scr.VidSetCursorShape(static_cast<uint8_t>(saved_shape), static_cast<uint8_t>(saved_shape >> 8));
  return result;
}

}  // namespace app

}  // namespace popup
