// The send driver: PopupMain, the menu, the addressing loop, the destination and file-type
// checks, conversion through an overlay with its progress box, the task control file and
// its submission, the pending task's queries, and the capture-failure screens.
#include <algorithm>
#include <array>

#include "popup/app_session.h"
#include "records/field.h"
#include "records/task_control.h"

namespace popup {

namespace {

constexpr const char* kCanceled = "HOTSEND has canceled your fax.";
constexpr const char* kReallyCancel = "Do you really want to cancel this fax? ";

}  // namespace

// Lays out a task file in memory: a fixed header, then the cover text with a terminating zero if
// there is a cover, then one file record if there is a file. WriteTaskFile cuts the result at the
// same boundaries, so the two must change together.
std::vector<uint8_t> TaskFileBytes(const TaskFields& t) {
  namespace f = records::tcf;
  std::vector<uint8_t> b(f::kHeaderSize, 0);
  b[f::kEventType] = t.event_type;
  b[f::kTransferType] = t.resolution;
  records::PutU16(b, f::kTime, t.time);
  records::PutU16(b, f::kDate, t.date);
  records::PutU16(b, f::kFileCount, t.has_file ? 1 : 0);
  // Offset of the file record. A ten-character cover text gives 394, one byte beyond the text for
  // its terminating zero; without a cover it is 383. It has to agree with where the record is
  // placed below.
  uint16_t record_at = t.cover ? static_cast<uint16_t>(384 + t.cover_text.size()) : 383;
  records::PutU16(b, f::kRecordOffset, record_at);
  records::PutText(b, f::kPhone, f::kPhoneWidth, t.phone);
  records::PutText(b, f::kAppTag, 64, kAppTag);
  b[f::kCoverFlag] = t.cover ? 1 : 0;
  static constexpr uint8_t kDelete[3] = {2, 0, 1};
  // Maps keep_copy 0, 1 and 2 to file values 2, 0 and 1; anything larger is treated as 2 so the
  // table isn't overrun.
  b[f::kDeleteAfterSend] = kDelete[std::min<uint8_t>(t.keep_copy, 2)];
  records::PutText(b, f::kDestName, f::kNameWidth, t.to);
  records::PutText(b, f::kSenderName, f::kNameWidth, t.from);
  size_t cover = t.cover ? t.cover_text.size() + 1 : 0;
  b.resize(f::kHeaderSize + cover + (t.has_file ? f::kRecordSize : 0), 0);
  if (t.cover) {
    records::PutText(b, f::kLogoPath, f::kLogoWidth, t.logo_path);
    std::copy(t.cover_text.begin(), t.cover_text.end(), b.begin() + f::kHeaderSize);
  }
  if (t.has_file) {
    // Taken after the resize, because growing the vector may move its storage and leave an earlier
    // span dangling.
    std::span<uint8_t> r = std::span<uint8_t>(b).subspan(f::kHeaderSize + cover);
    r[f::kFileType] = t.file_type;
    r[f::kTextSize] = t.text_size;
    records::PutText(r, f::kPath, f::kPathWidth, t.file_path);
    r[f::kPageInches] = t.file_type != 0 && !t.printed_screen ? 0xFF : 0;
  }
  return b;
}

// Steps a two-character file name prefix: "AD" gives "AE" and "AZ" gives "BA". An empty result
// after "ZZ", or for a prefix of the wrong length, is what ends the search in MakeWorkFileName.
std::string NextWorkPrefix(std::string_view p) {
  if (p.size() != 2) return "";
  char a = p[0], b = p[1];
  if (b < 'Z') return std::string{a, static_cast<char>(b < 'A' ? 'A' : b + 1)};
  if (a >= 'Z') return "";
  char next = static_cast<char>(a + 1);
  // Jumps over the characters from '*' to '@', which include the DOS wildcards and separators. So
  // ")Z" is followed by "AA".
  if (next >= '*' && next < 'A') next = 'A';
  return std::string{next, 'A'};
}

namespace app {

// port_index counts from 0, so 0 reads "LPT1"; 4 means that no port is captured.
std::string Session::PortText() const {
  return st.port_index < 4 ? "LPT" + std::to_string(st.port_index + 1) : "No Fax Capture";
}

// Routes one pop-up by its code. Codes 0, 5 and 6 open the menu, 1 to 3 address a fax before it is
// captured, 4 sends a finished capture, and the rest report a failure. Bit 4 of flags turns codes
// 1 to 3 into a menu call. Returns 1 when the user gave the job up or canceled a fax, otherwise 0.
uint16_t Session::PopupMain(int16_t code, FarPtr path, uint16_t flags, FarPtr port_byte) {
  popup_flags = flags;
  std::string captured = m.mem().ReadString(path, 80);
  PreparePopup(code, flags);
  st.user_file_mode = 0;
  // The emulation must be one the overlays know; SETUP's "not chosen yet" is resolved here.
  uint8_t emu = st.cfg[cfg::kEmulation];
  bool lzr = st.lzr_present != 0;
  // Accepts 0 and 0x11, and 0x12 only when the LZR overlay is present. Any other value is replaced
  // and written back, so a setting saved while that overlay existed doesn't select a converter
  // that is gone.
  if ((lzr && emu != 0 && emu != 0x11 && emu != 0x12) || (!lzr && emu != 0 && emu != 0x11)) {
    st.cfg[cfg::kEmulation] = lzr ? 0x12 : 0x11;
    std::string name = lzr ? "LZR LaserJet" : "DOTEMU dot-matrix printer";
    Message({"",
             "  HOTSEND is setting the printer emulation mode to " + name + ".  You  ",
             "  can change this selection on the Options screen, which can be",
             "  accessed by pressing F6 after this message is erased.  The other",
             lzr ? "  available options are DOTEMU, ASCII, and ASCII Compressed."
                 : "  available options are ASCII and ASCII Compressed."},
            30);
    WriteFaxConfig();
  }
  uint8_t port = m.mem().Read8(port_byte);
  // 0xFF stands for no port; it and every value above 4 become 4, which PortText shows as "No Fax
  // Capture".
  st.port_index = port == 0xFF ? 4 : std::min<uint8_t>(port, 4);
  uint16_t serial = m.mem().Read16(Capture(cb::kSerial));
  int result;
  for (;;) {
    if (code == 0 || code == 5 || code == 6 || ((flags & 4) && code >= 1 && code <= 3)) {
      result = PopupMenu();
    } else if (code >= 1 && code <= 3) {
      ResetSendForm();
      result = AddressingLoop(code, captured, flags);
      // Ties the validated form to the current job. When the finished job arrives with code 4, the
      // serial is compared and a form made for a different one is not sent automatically.
      if (st.form_ready) st.form_serial = serial;
    } else if (code == 4) {
      // A form validated for another job never sends this one.
      if (st.form_ready && st.form_serial != serial && !st.user_file_mode) st.form_ready = 0;
      result = AddressingLoop(4, captured, flags);
      // A finished job the user gave up is deleted here: the kernel has let go of it.
      if (result == 1 && !st.user_file_mode && !captured.empty()) dos.DosDelete(captured);
    } else {
      result = ShowCaptureFailure(code);
    }
    // F4 comes back from the menu when the user wants to send an existing file. The loop then runs
    // once more as code 4 in user file mode, where the captured path and the serial check play no
    // part.
    if (result != key::kF4) break;
    st.user_file_mode = 1;
    code = 4;
    ResetSendForm();
  }
  scr.VidSetCursorShape(static_cast<uint8_t>(saved_shape), static_cast<uint8_t>(saved_shape >> 8));
  return result == 1 ? 1 : 0;
}

// Prepares state for one pop-up: saves the cursor shape for PopupMain to restore, refreshes the
// settings unless a form is waiting to be sent, detects the fax manager on the first call, and
// then sets up the screen.
void Session::PreparePopup(int16_t code, uint16_t flags) {
  Regs c;
  c.ax = 0x0300;
  m.Int(0x10, c);
  saved_shape = c.cx;
  Regs v;
  v.ax = 0x0F00;
  m.Int(0x10, v);
  if ((v.al() & 0x7F) == 7 && saved_shape == 0x0607) saved_shape = 0x0B0C;
  bool sticky = st.pending && st.form_ready && !st.first_popup;
  // A form that is ready while an earlier fax is pending keeps its settings, so the configuration
  // isn't read over it. Menu calls and the first pop-up always read it.
  if ((flags & 4) || code == 0 || code == 5 || code == 6 || !sticky) {
    ReadFaxConfig();
    ApplyPopupOptions();
  }
  if (st.first_popup) {
    cas.CasSetMultiplexId(0xCB);
    st.manager_present = cas.CasIsInstalled() == 1;
    // The hardware status is asked for only when the manager answered the installation check. The
    // resulting datalink flag decides how IsEventPending reads an event file.
    if (st.manager_present && cas.CasGetHardwareStatus(Data(ds::kCasReply)) == 0)
      st.datalink = m.mem().Read8(Data(ds::kCasReply + 20)) == 'E';
    ResetSendForm();
    st.first_popup = 0;
  }
  InitPopupScreen();
}

// Offers status, options, sending a file and, if something can be canceled, canceling it. Returns
// 0 on Esc or a declined cancel, 1 after a confirmed cancel even if the fax had already gone, and
// the F4 key code to make PopupMain switch to user file mode.
int Session::PopupMenu() {
  help_context = 2;
  // Variant 1 is the form with something to cancel: a submitted task still pending or a form
  // waiting for its print job. F3 is ignored in variant 2.
  int variant = ((st.pending && IsEventPending(st.pending)) || st.form_ready) ? 1 : 2;
  int field = 0;
  for (;;) {
    int k = RunAddressingForm(variant, field, false);
    if (k == key::kF5) ShowEventStatus();
    else if (k == key::kF6) RunOptions();
    else if (k == key::kF3 && variant == 1) {
      if (AskYesNo({}, kReallyCancel, true) != 1) return 0;
      // The submitted task is tried first. If there is none, or it can't be canceled any more, a
      // waiting form is dropped instead; with neither, the fax has already gone out.
      if (st.pending && CancelEvent(st.pending)) {
        ResetSendForm();
        st.pending = 0;
        Message({kCanceled});
      } else if (st.form_ready) {
        ResetSendForm();
        Message({kCanceled});
      } else {
        Message({"The fax you tried to cancel has already been sent."});
      }
      return 1;
    } else if (k == key::kF4) {
      return key::kF4;
    } else if (k == key::kEsc) {
      return 0;
    }
  }
}

// Returns 1 for a usable destination, 0 for an empty phone, -1 for a phone without a digit and -2
// for a group that isn't among the selections. Any other dest_kind passes untested. It also sets
// form_ready, which later lets a finished capture be sent without showing the form.
int Session::CheckDestination() {
  int r = 1;
  if (st.dest_kind == 0) {
    // Stays at -2 unless a selection matches. Both names are upper-cased, so retyping the group in
    // another case still counts.
    r = -2;
    std::string to = Str(st.to);
    dos.UpperString(to);
    for (int i = 0; i < st.sel_count && i < kMaxSelections; ++i) {
      std::string n = Str(st.sel[i].name);
      dos.UpperString(n);
      if (n == to) r = 1;
    }
  } else if (st.dest_kind == 2) {
    // As the manager checks it: a digit anywhere, or manual dialling with a leading M.
    std::string p = Str(st.phone);
    bool digit = std::any_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; });
    // "555-1234" and "Manual" give 1, "CALL" gives -1 and an empty field 0.
    r = p.empty() ? 0 : (digit || p[0] == 'M' || p[0] == 'm') ? 1 : -1;
  }
  if (r == 0 || r == -1) {
    Message({"You must enter a phone number to send a fax.  Please",
             "complete the \"Phone\" field."});
  } else if (r == -2) {
    Message({"The group entered hasn't been selected from the",
             "phonebook, or was edited after it was selected.",
             "Please use the phonebook for group selections."});
  }
  st.form_ready = r == 1;
  return r;
}

// Copies the configured emulation, text size and keep setting into the state for this job, then
// adjusts them for the file at hand. The changes apply to this send and don't touch the
// configuration. Returns -1 when the caller should go back to the form.
int Session::DetectSendFileType(uint16_t flags) {
  st.emulation = st.cfg[cfg::kEmulation];
  st.text_size = st.cfg[cfg::kTextSize];
  st.keep_copy = std::min<uint8_t>(st.cfg[cfg::kKeepCopy], 2);
  std::string file = Str(st.file);
  if (st.user_file_mode && !file.empty()) {
    if (!TestSendFileName(file)) return -1;
    SetText(st.file, file);
    int type = DetectFileType(file);
    if (type < 0) return -1;
    if (type == 32 && st.emulation == kEmuAscii) {
      std::vector<std::string> choices;
      if (st.lzr_present) choices.push_back("LZR LaserJet");
      for (const char* c : {"DOTEMU", "ASCII", "ASCII Compressed"}) choices.push_back(c);
      int base = st.lzr_present ? 0 : 1;
      int current = 2 + st.text_size - base;
      int c = ChoiceBox(file + " contains non-standard characters, indicating that it may be a "
                               "printer output file.  Select one of the printer types listed "
                               "below and press Return, or press Escape to cancel this "
                               "transmission.",
                        "File type: ", current, choices);
      // 27 is the Esc key, not a list position, so it must be tested before base is added.
      if (c == 27) return -1;
      c += base;
      st.emulation = c == 0 ? kEmuLaser : c == 1 ? kEmuDotMatrix : kEmuAscii;
      st.text_size = c == 3 ? 1 : 0;
    } else if (type == 1 || type == 2) {
      st.emulation = static_cast<uint16_t>(type);
      // These types are sent as they are, so the task names the user's own file. keep_copy 1
      // becomes 0 in the delete-after-send byte, whatever the configured setting says.
      st.keep_copy = 1;
    }
    return 0;
  }
  if (flags & 2) {
    // Bit 2 of flags marks a printed screen, which is plain text whatever printer emulation is
    // configured.
    st.emulation = kEmuAscii;
    st.text_size = 0;
  }
  return 0;
}

// Shows the form until the fax is accepted or given up. For codes 1 to 3 acceptance just leaves
// form_ready set for the coming print; for code 4 it converts and submits at once. Returns 0 when
// accepted and 1 when given up; any failure leads back to the form.
int Session::AddressingLoop(int16_t code, std::string_view captured, uint16_t flags) {
  help_context = st.user_file_mode ? 1 : 0;
  st.file_enabled = st.user_file_mode;
  // A form completed before printing makes the finished job go out without waiting for the user.
  bool automatic = code == 4 && st.form_ready;
  if (code == 4 && !st.form_ready && !st.user_file_mode) ResetSendForm();
  int field = 2;
  for (;;) {
    int k = RunAddressingForm(0, field, automatic);
    bool was_automatic = automatic;
    // Automatic mode lasts for one pass, so after a failed check the next pass waits for a key.
    automatic = false;
    if (k == key::kF9) {
      Message({"The phonebook isn't available in this version of HOTSEND."});
      continue;
    }
    if (k == key::kF6) {
      RunOptions();
      continue;
    }
    if (k == key::kF5) {
      ShowEventStatus();
      continue;
    }
    if (k == key::kEsc) {
      bool empty = Str(st.to).empty() && Str(st.phone).empty() && Str(st.file).empty() &&
                   Str(st.cover_text).empty();
      // With nothing typed there is nothing to lose, so Esc leaves without asking.
      if (st.user_file_mode && empty) return 1;
      if (AskYesNo({}, kReallyCancel, true) == 1) {
        Message({kCanceled});
        st.form_ready = 0;
        return 1;
      }
      continue;
    }
    if (k != key::kF10 && k != key::kF3 && k != key::kF4) continue;
    // A failed check of an automatic send shows the form instead of repeating itself.
    if (CheckDestination() != 1) {
      field = Str(st.phone).empty() || st.dest_kind == 2 ? 3 : 2;
      continue;
    }
    if (st.user_file_mode && Str(st.file).empty()) {
      if (!st.cover) {
        Message({"You must select a file, a cover page, or both in order to",
                 "send a fax.  If you want to exit HOTSEND without sending a",
                 "fax, press Escape."});
        continue;
      }
      if (Str(st.cover_text).empty() &&
          AskYesNo({"You have asked to send a cover-page only, but you haven't",
                    "entered any cover text.  This will result in sending only",
                    "the logo, if any."},
                   "Continue anyway? ", false) != 1)
        continue;
    }
    if (DetectSendFileType(flags) != 0) {
      // CheckDestination has just set form_ready, so it is cleared here to keep a rejected
      // automatic send from counting as ready.
      if (was_automatic) st.form_ready = 0;
      continue;
    }
    int r;
    if (code == 4) {
      r = ConvertAndSubmit(code, std::string(captured), flags);
    } else {
      int box = Message({"HOTSEND will now capture your print", "to " + PortText() + " as a fax."}, 30);
      // Esc in the announcement returns to the form, while any other end of the box, including its
      // timeout, accepts. form_ready then stays set, and PopupMain stamps it with the job's
      // serial.
      r = box == key::kEsc ? 2 : 0;
    }
    if (r == 0 || r == 1) return r;
    // ConvertAndSubmit failed or the capture was declined, so the form has to be confirmed again
    // before it may be sent.
    st.form_ready = 0;
  }
}

// Finds an unused eight-character name in the fax directory: a prefix chosen by keep_copy plus six
// random characters. After 36 taken names it moves on to the next prefix, and returns an empty
// string when the prefixes run out. The file isn't created here, so the caller should use the name
// promptly.
std::string Session::MakeWorkFileName() {
  static constexpr const char* kPrefixes[3] = {"AD", "ND", "&A"};
  std::string prefix = kPrefixes[std::min<uint16_t>(st.keep_copy, 2)];
  // Our own unique-name routine: six characters from a generator seeded by the clock.
  uint32_t seed = SecondsOfDay() * 2654435761u ^ m.mem().Read16(FarPtr{0x40, 0x6C});
  while (!prefix.empty()) {
    for (int attempt = 0; attempt < 36; ++attempt) {
      std::string name = prefix;
      for (int i = 0; i < 6; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Uses the upper half of the seed because the low bits of such a generator repeat after
        // short cycles. Values 0 to 9 become digits and 10 to 35 the letters A to Z.
        int v = static_cast<int>((seed >> 16) % 36);
        name += static_cast<char>(v < 10 ? '0' + v : 'A' + v - 10);
      }
      std::string path = FaxDir() + name;
      if (FileExists(path) == 0) return path;
    }
    prefix = NextWorkPrefix(prefix);
  }
  return "";
}

// Turns the job into a file the manager can send, then builds and submits the task. Returns 0 when
// submitted and 2 on failure, after resetting the form. Depending on the job the file is
// converted, a capture renamed, the user's own file used in place, or absent for a cover page
// alone.
int Session::ConvertAndSubmit(int16_t, std::string captured, uint16_t flags) {
  bool convert = st.emulation == kEmuAscii || st.emulation == kEmuDotMatrix ||
                 st.emulation == kEmuLaser;
  std::string input = st.user_file_mode ? Str(st.file) : captured;
  bool cover_only = st.user_file_mode && input.empty();
  if (cover_only) convert = false;
  std::string output = cover_only ? "" : MakeWorkFileName();
  if (!cover_only && output.empty()) {
    Message({"HOTSEND couldn't submit your fax to your faxmodem.",
             "Check your hardware and software installation.", "You may be out of disk space."});
    ResetSendForm();
    return 2;
  }
  int dummy = 2;
  RunAddressingForm(0, dummy, true);
  DrawKeyBar(false, 0);
  bool user_file = false;
  if (convert) {
    ShowProgressBox(static_cast<uint16_t>(st.emulation + 256 * st.text_size));
    // The converter code packs the emulation in the low byte and the text size in the high byte;
    // RunConversion takes it apart again.
    Conversion c = RunConversion(input, output, static_cast<uint16_t>(st.emulation + 256 * st.text_size));
    // The capture is no longer needed once conversion has run, whether it worked or not. A file
    // the user chose is left alone.
    if (!st.user_file_mode) dos.DosDelete(input);
    // A document without a page is no fax.
    if (c.status == 0) {
      int h = dos.DosOpen(output, fax::kOpenRead);
      std::array<uint8_t, 8> head{};
      int n = h >= 0 ? dos.DosRead(h, head) : -1;
      if (h >= 0) dos.DosClose(h);
      // Checks for a DCX file by the first two bytes of its signature. The page table starts at
      // byte 4 and a zero offset ends it, so a zero first entry means no pages.
      bool page = n == 8 && head[0] == 0xB1 && head[1] == 0x68 && (head[4] | head[5] | head[6] | head[7]) != 0;
      if (!page) {
        c.status = convert::kStatusNoOutput;
        c.message = "The print job gave no page to fax.";
        dos.DosDelete(output);
      }
    }
    if (c.status != 0) {
      WrappedMessageBox(c.message.empty() ? "Conversion failed (" + std::to_string(c.status) + ")." : c.message);
      ResetSendForm();
      return 2;
    }
    // From here on the job is a DCX file, whatever it was converted from; this gives file type 2
    // in the task below.
    st.emulation = kEmuDcx;
    if (WaitProgressBox() != 0) {
      dos.DosDelete(output);
      Message({"Program terminated by ESC."});
      ResetSendForm();
      return 2;
    }
  } else if (!cover_only) {
    if (st.user_file_mode) {
      output = input;
      // Marks output as the user's own file, so that a failed submission doesn't delete it.
      user_file = true;
    } else if (dos.DosRename(captured, output) != 0) {
      ShowDosError(dos.last_error, captured);
      ResetSendForm();
      return 2;
    }
  }
  TaskFields t;
  t.resolution = st.cfg[cfg::kResolution];
  // scheduled holds the date in its upper 16 bits and the time in its lower 16, so 0x5A216000
  // gives date 0x5A21 and time 0x6000. Both are 0 when no time was set.
  t.time = st.when ? static_cast<uint16_t>(st.scheduled) : 0;
  t.date = st.when ? static_cast<uint16_t>(st.scheduled >> 16) : 0;
  t.phone = Str(st.phone);
  t.to = Str(st.to);
  t.from = Str(st.from);
  t.cover = st.cover != 0;
  if (t.cover) {
    t.cover_text = Str(st.cover_text);
    if (!Str(st.logo).empty()) t.logo_path = FaxDir() + Str(st.logo) + ".pcx";
  }
  t.has_file = !cover_only;
  t.file_type = static_cast<uint8_t>(st.emulation == kEmuPcx ? 1 : 2);
  t.text_size = static_cast<uint8_t>(st.text_size);
  t.file_path = output;
  t.keep_copy = static_cast<uint8_t>(st.keep_copy);
  t.printed_screen = (flags & 2) != 0;
  int16_t r = st.sel_count > 0 ? WriteGroupFile(t) : WriteTaskFile(t);
  if (r < 0) {
    Message({"HOTSEND couldn't submit your fax to your faxmodem.",
             "Check your hardware and software installation.", "You may be out of disk space."});
    // Nothing was submitted, so the work file would be left behind without a task to use it.
    if (!user_file && !output.empty()) dos.DosDelete(output);
    ResetSendForm();
    return 2;
  }
  // Negative results were handled above, so r is a task handle. The menu uses it later to query or
  // cancel this fax.
  st.pending = static_cast<uint16_t>(r);
  if (!st.preview_present)
    Message({convert ? "      Conversion is complete." : "        Fax submission is complete.",
             "Your faxmodem now has your fax and ", "will transmit it in the background."},
            30);
  // The form has been used up; left ready, it could count as a prepared form for a later job.
  st.form_ready = 0;
  return 0;
}

// Writes the task file in three parts and hands it to the fax manager. Returns the manager's
// result, or a negative code if the file can't be created or written in full. The path is fixed,
// so each call replaces the previous file.
int16_t Session::WriteTaskFile(TaskFields t) {
  std::string path = FaxDir() + "KPTCF1.TMP";
  int h = dos.DosOpen(path, fax::kOpenWrite | fax::kOpenCreate | fax::kOpenTruncate);
  if (h < 0) return static_cast<int16_t>(0xFCAE);
  std::vector<uint8_t> b = TaskFileBytes(t);
  int items = 0;
  size_t header = records::tcf::kHeaderSize;
  size_t cover = t.cover ? t.cover_text.size() + 1 : 0;
  auto write = [&](size_t from, size_t n) {
    // An empty part counts as written, so a complete file scores 3 items with or without a cover
    // or file record. One failed or short write leaves 2 and stops the submission.
    if (n == 0) return ++items, void();
    if (dos.DosWrite(h, std::span<const uint8_t>(b).subspan(from, n)) == static_cast<int>(n)) ++items;
  };
  write(0, header);
  write(header, cover);
  write(header + cover, t.has_file ? records::tcf::kRecordSize : 0);
  // Closed before submission, so that the manager finds the complete file on disk.
  dos.DosClose(h);
  if (items < 3) return static_cast<int16_t>(0xFCF8);
  return cas.CasSubmitTask(path);
}

int16_t Session::WriteGroupFile(TaskFields t) { return WriteTaskFile(std::move(t)); }

// Tells whether a submitted task is still waiting or running. It tries the task's event file
// first, and if that can't be opened, asks the manager whether this handle is the current event.
bool Session::IsEventPending(uint16_t handle) {
  int16_t h = cas.CasOpenEventFile(0, handle, 0);
  if (h >= 0) {
    // Being able to open the event file is enough by default. Only a datalink installation checks
    // the status word, and a short read leaves the answer at true.
    bool pending = true;
    if (st.datalink) {
      std::array<uint8_t, 4> b{};
      // The status is a 16-bit signed word: only 1-4 mean the task still waits or runs.
      if (dos.DosRead(h, b) == 4) {
        int16_t status = static_cast<int16_t>(b[2] | b[3] << 8);
        pending = status >= 1 && status <= 4;
      }
    }
    dos.DosClose(h);
    return pending;
  }
  Regs r;
  r.ax = 0xCB10;
  r.ds = seg;
  r.dx = ds::kCasReply;
  m.Int(0x2F, r);
  return r.ax == 0 && r.bx == handle;
}

// Cancels in two steps, because a task may be waiting or already being sent: first it deletes the
// event by handle, then it aborts the current event if that is the same one. Returns true if
// either step worked.
bool Session::CancelEvent(uint16_t handle) {
  Regs d;
  d.ax = 0xCB08;
  d.dx = 0;
  d.bx = handle;
  d.cx = 0;
  m.Int(0x2F, d);
  bool canceled = d.ax == 0;
  Regs r;
  r.ax = 0xCB10;
  r.ds = seg;
  r.dx = ds::kCasReply;
  m.Int(0x2F, r);
  uint16_t word = m.mem().Read16(Data(ds::kCasReply + 141));
  // The abort call takes no handle and stops whatever is running, so it must be made only after
  // the current event is known to be this one.
  if (r.ax == 0 && (r.bx == handle || word == handle)) {
    Regs a;
    a.ax = 0xCB02;
    m.Int(0x2F, a);
    if (a.ax == handle) canceled = true;
  }
  return canceled;
}

// Explains why a print job couldn't be captured and discards the form, so that it can't be applied
// to a later job. Codes -1 and -3 mean a full disk and -2 an application whose output can't be
// captured; other codes get the cancel message. Returns 0.
int Session::ShowCaptureFailure(int16_t code) {
  help_context = -1;
  int field = 0;
  ResetSendForm();
  RunAddressingForm(code < 0 ? 4 : 5, field, true);
  DrawKeyBar(false, 0);
  ShowInstruction(code < 0 ? 12 : 13);
  std::string drive = FaxDir().substr(0, 1);
  if (code == -1 || code == -3)
    Message({"Your hard disk (" + drive + ":) is full.", "HOTSEND can't capture your print.",
             "Please remove any unnecessary files", "from your hard disk, then retry the fax."});
  else if (code == -2)
    Message({"HOTSEND can't capture your print from this application.",
             "Try printing to a file and then faxing from DOS using", "the following command:",
             "COPY filename " + PortText(), "where filename is the name of the file to be faxed."});
  else
    Message({kCanceled});
  return 0;
}

// --- conversion

void Session::ShowProgressBox(uint16_t code) {
  uint8_t emu = code & 0xFF;
  scr.ScrSetColor(at.normal);
  scr.ScrDrawBox(16, 13, 7, 54, fax::kStyleDouble, ' ');
  const char* title = emu == kEmuLaser ? "   LZR conversion in progress. Converting page:"
                      : emu == kEmuDotMatrix ? "DOTEMU conversion in progress. Converting page:"
                                             : "ASCII conversion in progress. Converting page:";
  Put(17, 15, title, at.normal);
  // Draws two single rules whose end characters, 0xC7 and 0xB6, join them to the double frame.
  for (int r : {18, 20}) {
    Put(r, 13, "\xC7", at.normal);
    Fill(r, 14, 52, 0xC4, at.normal);
    Put(r, 66, "\xB6", at.normal);
  }
  Fill(19, 15, 50, 176, at.normal);
  Put(21, 34, "Cancel=", at.normal);
  Put(21, 41, "ESC", at.key);
  scr.VidCursorHide();
  // Starts the clock that WaitProgressBox uses to keep the box up for a minimum time.
  progress_start = SecondsOfDay();
}

// Called by the running overlay with percent in the high byte and page in the low byte. 0x3203
// means 50 percent on page 3 and fills 25 of the 50 cells. Returns 0xFFFF when Esc was pressed,
// else 0; other keys are read and dropped.
uint16_t Session::ConversionProgress(uint16_t word) {
  int percent = word >= 0x6500 ? 100 : word >> 8;
  int page = std::min(word & 0xFF, 100);
  // Page 0 leaves the number on screen unchanged.
  if (page != 0) Put(17, 63, std::to_string(page) + " ", at.normal);
  Fill(19, 15, percent / 2, 178, at.normal);
  if (KeyWaiting()) return (ReadKeyRaw() & 0xFF) == 27 ? 0xFFFF : 0;
  return 0;
}

// Keeps the box up until five seconds after it was drawn, giving a last chance to cancel a quick
// conversion. Returns 0xFFFF on Esc, otherwise 0.
int Session::WaitProgressBox() {
  int result = 0;
  // Adding a day before the remainder handles midnight: a start at 86398 and a present time of 1
  // give 3 seconds, not a negative number.
  while ((SecondsOfDay() + 86400 - progress_start) % 86400 < 5) {
    if (KeyWaiting() && (ReadKeyRaw() & 0xFF) == 27) {
      result = 0xFFFF;
      break;
    }
    m.Halt(m.Now() + 20 * platform::kMillisecond);
  }
  Fill(21, 34, 11, ' ', at.normal);
  return result;
}

// Loads the overlay that fits the emulation, runs it on the input and output paths, and returns
// its status with an optional message. If the setup fails, the status is kStatusLoadFailed and the
// message is empty, so the caller makes up its own text.
Session::Conversion Session::RunConversion(std::string_view input, std::string_view output,
                                           uint16_t code) {
  uint8_t emu = code & 0xFF;
  convert::OverlayRequestText text;
  text.overlay_name = emu == kEmuLaser ? "lzr.ovl" : emu == kEmuDotMatrix ? "dotemu.ovl"
                      : emu == kEmuPreview ? "preview.ovl" : "ascii.ovl";
  text.home = FaxDir();
  text.input = std::string(input);
  text.output = std::string(output);
  // 256 is emulation 0 with text size 1, which is compressed ASCII.
  if (code == 256) text.options.push_back("/C");
  if (emu == kEmuPreview) text.options.push_back(std::string("/V") + static_cast<char>('0' + video_mode));
  FarPtr request = convert::BuildOverlayRequest(m, Data(ds::kRequest), ds::kRequestBytes, text,
                                                2 + convert::kSpareSlots + 6);
  convert::OverlayLoader loader;
  platform::ThunkArea area{FarPtr{st.kernel_segment, k::kAppThunks}, 0x20, 0};
  // The progress entry is placed 0x20 bytes into the thunk area, directly after the part given to
  // the loader, so the two must not grow into each other.
  FarPtr progress = m.InstallThunk(FarPtr{st.kernel_segment, static_cast<uint16_t>(k::kAppThunks + 0x20)},
                                   [this](Regs& r) {
                                     // The overlay passes the progress word on the stack, where
                                     // SS:SP points on entry, and takes the answer from AX.
                                     uint16_t w = m.mem().Read16(FarPtr{r.ss, r.sp});
                                     r.ax = ConversionProgress(w);
                                   },
                                   "HOTSEND conversion progress");
  Conversion out;
  if (request.IsNull() ||
      !convert::InitOverlayLoader(loader, m, area, Data(ds::kLoader), convert::kLoaderScratchBytes)) {
    out.status = convert::kStatusLoadFailed;
    return out;
  }
  convert::LoadRequest req;
  req.request = request;
  // These are segment values, counted in paragraphs of 16 bytes, so the arena's end is its start
  // plus its length in paragraphs.
  req.load_segment = static_cast<uint16_t>(st.kernel_segment + k::kArenaParagraph);
  req.arena_end = static_cast<uint16_t>(req.load_segment + k::kArenaParagraphs);
  req.progress = progress;
  req.host.ds = seg;
  req.host.ss = st.kernel_segment;
  req.host.sp = k::kAppStackTop;
  convert::LoadResult r = convert::LoadOverlay(loader, m, req);
  // The overlay is forgotten with the pop-up: its image goes out with the swap.
  convert::UnloadOverlay(loader);
  out.status = r.status;
  if (r.message) out.message = *r.message;
  return out;
}

}  // namespace app

namespace {

uint16_t KernelSegmentOf(uint16_t data_segment) {
  // The data area lies at a fixed byte offset inside the kernel segment. Dividing by 16 turns that
  // offset into paragraphs that can be subtracted from a segment.
  return static_cast<uint16_t>(data_segment - k::kAppDataOffset / 16);
}

}  // namespace

// Builds the callbacks through which the kernel enters the application. Each one creates a Session
// on the data segment for a single call and must call Store before it returns, since the Session
// ends there and its state changes would be lost.
Application PopupApplication() {
  Application app;
  app.main = [](AppContext& c, int16_t code, FarPtr path, uint16_t flags, FarPtr port) -> uint16_t {
    app::Session s(c.m, c.data_segment);
    uint16_t r = s.PopupMain(code, path, flags, port);
    s.Store();
    return r;
  };
  app.alert = [](AppContext& c, uint16_t failed, uint16_t faxes, uint16_t files) -> uint8_t {
    app::Session s(c.m, c.data_segment);
    uint8_t r = s.FaxAlert(failed, faxes, files);
    s.Store();
    return r;
  };
  app.take_alert_baseline = [](AppContext& c) {
    app::Session s(c.m, c.data_segment);
    // Starts from an empty state, so everything that matters later has to be set below.
    // first_popup makes PreparePopup look for the fax manager when the first pop-up opens.
    s.st = app::AppState{};
    s.st.installed = 1;
    s.st.first_popup = 1;
    s.st.kernel_segment = KernelSegmentOf(c.data_segment);
    s.st.port_index = 4;
    // The root of C: is the fallback; the directory reported by the manager replaces it if there
    // is one.
    app::SetText(s.st.fax_dir, "C:\\");
    s.cas.CasSetMultiplexId(0xCB);
    if (s.cas.CasIsInstalled() == 1 && s.cas.CasGetExternalDataBlock(s.Data(app::ds::kCasReply)) >= 0) {
      std::string dir = c.m.mem().ReadString(s.Data(app::ds::kCasReply + 2), 67);
      if (!dir.empty()) {
        // FaxDir() is joined to file names by plain concatenation, so "C:\FAX" has to be stored as
        // "C:\FAX\".
        if (dir.back() != '\\') dir += '\\';
        app::SetText(s.st.fax_dir, dir);
      }
    }
    // Looked up after the directory is settled, because the overlays are expected in the fax
    // directory.
    s.st.lzr_present = s.FileExists(s.FaxDir() + "LZR.OVL") == 1;
    s.st.preview_present = s.FileExists(s.FaxDir() + "PREVIEW.OVL") == 1;
    s.ReadFaxConfig();
    s.TakeAlertBaseline();
    s.Store();
  };
  return app;
}

}  // namespace popup
