/*
 * Copies the software from diskettes or a directory to the hard disk and records where it went.
 * Prepare reads the catalogue into catalogue_, remembers the drive and the source path and builds
 * the choice list; CopyPrepared depends on those three, so it must come second, and Copy runs both
 * in order. CopyPrepared does its catalogue and disk-space checks before it creates directories,
 * sets the user's phonebook aside, has ExtractAll loop over the diskettes, and then puts the
 * phonebook back. LocateSoftware handles software already on disk, and both routes end in
 * FillDirectories.
 */
#include "setup/install.h"

#include <algorithm>

#include "records/setup_config.h"
#include "setup/ui.h"

namespace setup {

namespace zip = platform::zip;

namespace {

// An entry without advice holds an empty string, not null, because KitMessage reads its first
// character.
struct KitText {
  uint16_t code;
  const char* text;
  const char* advice;
};
constexpr KitText kKitTexts[] = {
    {151, "No files found.", ""},
    {152, "Too many open files.", "Possible action: add or modify the 'FILES=' command in your CONFIG.SYS file."},
    {153, "Invalid source path.", ""},
    {154, "Couldn't make directory.", ""},
    {155, "Disk label not found.  Incorrect source disk.", ""},
    {156, "File LIBRARY.FIL not found.",
     "Make sure diskette #1 is in the correct drive.  Run SETUP from the directory that contains your Telverine "
     "software or from diskette #1."},
    {157, "Library name was a directory.", ""},
    {158, "File LIBRARY.FIL is corrupt.",
     "The diskette may be damaged.  Copy it again from a good diskette, or ask your dealer for a new set."},
    {159, "Invalid compression type used.", ""},
    {160, "CRC mismatch in archive file.", ""},
    {161, "Target disk full.", ""},
    {162, "User aborted procedure.", ""},
    {163, "Access denied.", "Possible cause: file may be write-protected or password-protected."},
    {164, "Invalid destination path.", ""},
};

// The patterns of the LaserJet emulation's typeface files, moved into LZRFONTS\.
constexpr const char* kFontPatterns[] = {"*.SFT", "*.TYP", "PLUGIN.TYQ", "IF.*", "*.LIB"};
// Work buffers: the sizes tried when memory is short.
constexpr uint32_t kBufferSizes[] = {10000, 5000, 2500, 500};

// The extension that separates the two software sets: the compatibility test looks for
// DOWNLOAD.MDB on model 3 and DOWNLOAD.MDA otherwise.
std::string Suffix(const State& s) { return s.model() == 3 ? "MDB" : "MDA"; }

// A prompt with a one-line field under it; false on Esc.
bool AskText(Ui& ui, std::string_view prompt, std::string& text, int width) {
  Window w{8, 10, 14, 70, ui.attr().box, ui.attr().box};
  if (!ui.OpenWindow(w)) return false;
  ui.FormatText(w, prompt);
  bool ok = ui.EditLine(w.top + 4, w.left + 2, text, width, FilterPath);
  ui.CloseWindow(w);
  return ok;
}

// A diskette prompt: Y or N, Esc counting as N (the copy stops).
char AskDiskette(Ui& ui, std::string_view message, const Args& args) {
  for (;;) {
    uint16_t key = ui.MessageBox("Y = yes  N = no  Abort = Esc  ", ui.attr().box, message, args);
    if (key == kKeyEsc) return 'N';
    // Clearing bit 5 folds lower case to upper, 'y' (0x79) to 'Y' (0x59). Keys other than Y, N and
    // Esc show the box again.
    char c = static_cast<char>(KeyChar(key) & ~0x20);
    if (c == 'Y' || c == 'N') return c;
  }
}

}  // namespace

uint16_t DosFiles::Read(uint16_t handle, std::span<uint8_t> out, uint16_t& done) { return dos_.Read(handle, out, done); }

uint16_t DosFiles::Write(uint16_t handle, std::span<const uint8_t> data, uint16_t& done) {
  return dos_.Write(handle, {reinterpret_cast<const char*>(data.data()), data.size()}, done);
}

uint16_t DosFiles::Size(uint16_t handle, uint32_t& size) {
  if (uint16_t e = dos_.FileSize(handle, size)) return e;
  // Leaves the file positioned at its start, whatever the position was before. A failed seek is
  // returned as the error even though the size is already set.
  return dos_.Seek(handle, 0);
}

// Returns 1 for a directory, 0 for a file and -1 when the attributes can't be read. "C:\FAX\" is
// looked up as "C:\FAX"; "C:\" keeps its backslash and is answered without a DOS call.
int DosFiles::Kind(const std::string& path) {
  std::string p = path;
  if (p.size() > 3 && p.back() == '\\') p.pop_back();
  if (p.size() == 3 && p[1] == ':') return 1;  // a drive's root
  uint8_t attr = 0;
  if (dos_.Attributes(p, attr)) return -1;
  return (attr & 0x10) ? 1 : 0;
}

// Gives an empty string for a code outside the table; ExtractAll takes that as the sign of a plain
// DOS error.
std::string KitMessage(uint16_t code) {
  for (const KitText& t : kKitTexts)
    if (t.code == code) return std::string("ERROR: ") + t.text + (*t.advice ? "\r\n\n" + std::string(t.advice) : "");
  return {};
}

bool Installer::ReadCatalogue(char drive, bool unattended) {
  DosFiles files(dos_);
  uint8_t unit = static_cast<uint8_t>(drive - 'A');
  // Units 0 and 1 (A and B) are tested for a readable diskette. From C, unit 2, onwards and in
  // unattended runs the catalogue is opened straight away.
  while (!unattended && unit < 2 && !dos_.DiskReadable(unit))
    if (ui_.MessageBox("Abort = Esc  ", ui_.attr().box,
                       "ERROR: DRIVE NOT READY.\r\n\nInsert Kavor diskette #1 into drive \xFF\x01 and press a key.",
                       {std::string(1, drive)}) == kKeyEsc)
      return false;
  uint16_t groups = 0;
  uint32_t needed = 0;
  source_ = std::string(1, drive) + ":\\";
  uint16_t code = zip::OpenCatalogue(files, source_, {}, groups, needed);
  // The fallback applies when the drive has no catalogue; other errors are reported as they are.
  // source_ keeps the place that was tried last, and ExtractAll copies from there.
  if (code == zip::kKitNoCatalogue && !s_.source_directory.empty()) {
    source_ = s_.source_directory;  // a copy of the diskettes on the hard disk
    code = zip::OpenCatalogue(files, source_, {}, groups, needed);
  }
  if (!code) {
    // OpenCatalogue reported the size in needed, so the buffer has to be sized before
    // ReadCatalogue fills it.
    catalogue_.assign(needed, 0);
    code = zip::ReadCatalogue(files, source_, catalogue_);
  }
  if (code) {
    if (!unattended) ui_.Message(KitMessage(code));
    return false;
  }
  zip::Catalogue c;
  zip::ParseCatalogue(std::string_view(reinterpret_cast<const char*>(catalogue_.data()), needed - 1), c);
  // The position is the copy choice: 0 everything, 1 modem files, and group n at 2 + n.
  // CopyPrepared looks the group name up by this index, so the order must hold.
  choices_ = {"ALL FILES", "ONLY MODEM FILES (NO FAX)"};
  for (const zip::CatalogueGroup& g : c.groups) choices_.push_back(g.name);
  return true;
}

bool Installer::ExtractAll(char drive, const std::string& target, const zip::Selection& selection,
                           const std::string& single, bool unattended) {
  DosFiles files(dos_);
  // Three work buffers; the two large ones shrink when memory is short.
  uint16_t seg = 0;
  uint32_t size = 0;
  // Takes the first size DOS can supply. With a 3000-byte catalogue it asks for 23000, 13000, 8000
  // and then 4000 bytes. The block stays reserved until the end of the method, while the data
  // itself passes through the two vectors.
  for (uint32_t s : kBufferSizes)
    if ((seg = dos_.Allocate(2 * s + static_cast<uint32_t>(catalogue_.size())))) {
      size = s;
      break;
    }
  if (!seg) {
    ui_.AllocationMessage("the copy routine");
    throw SetupExit{};
  }
  std::vector<uint8_t> in(size), out(size);
  bool done = false, copied = false;
  // Runs until the kit reports the last diskette. Leaving by break keeps copied false but still
  // reaches the Free below.
  for (int n = 1; !done; ++n) {
    if (!unattended) {
      std::string ask = n == 1 ? "Be sure Kavor diskette #\xFF\x05 is still inserted into drive \xFF\x01"
                               : "Insert diskette #\xFF\x05 into drive \xFF\x01";
      if (AskDiskette(ui_, ask + ".  Ready to begin copying?\r\n\n'Y' = yes, 'N' = no\r\n\n",
                       {static_cast<uint32_t>(n), std::string(1, drive)}) == 'N')
        break;
    }
    Window w{7, 10, 15, 70, ui_.attr().box, ui_.attr().box};
    bool shown = !unattended && ui_.OpenWindow(w);
    if (shown) {
      // \xFF\x01 stands for a text argument and \xFF\x05 for a number, filled from the list in
      // order, so the two wordings need different argument lists.
      std::string text = single.empty() ? "SETUP is currently copying files from disk #\xFF\x05.\r\n\nPlease stand by...."
                                        : "SETUP is currently copying file \xFF\x01 from disk #\xFF\x05.\r\n\nPlease stand by....";
      if (single.empty()) ui_.FormatText(w, text, {static_cast<uint32_t>(n)});
      else ui_.FormatText(w, text, {single, static_cast<uint32_t>(n)});
      ui_.FormatText(w, "\r\n0%                  50%                  100%\r\n");
    }
    auto progress = [&](int percent) {
      // The bar covers 40 columns under the scale: 50 percent reaches 20 columns to the right of
      // its start.
      if (shown) ui_.Fill(w.top + 6, w.left + 2, w.top + 6, w.left + 2 + percent * 40 / 100, 0xDB, ui_.attr().box);
      // Polls the keyboard without waiting. A key other than Esc is consumed and dropped.
      if (!unattended && ui_.KeyAvailable() && ui_.ReadKey() == kKeyEsc) return 1;
      return 0;
    };
    bool last = false;
    uint16_t code = zip::ExtractDiskette(files, n, source_, selection, target, 0, catalogue_, in, out, progress, last);
    if (shown) ui_.CloseWindow(w);
    if (code == zip::kKitWrongDiskette && !unattended) {
      uint16_t key = ui_.MessageBox("Abort = Esc  ", ui_.attr().box,
                                    "ERROR: INCORRECT SOURCE DISK.\r\n\nYou inserted the wrong diskette -- insert Kavor "
                                    "diskette #\xFF\x05 into drive \xFF\x01.  Press \x11\xD9 (Enter) when ready:",
                                    {static_cast<uint32_t>(n), std::string(1, drive)});
      if (key == kKeyEsc) break;
      // The loop's own ++n cancels this, so diskette 2 is asked for again rather than 3.
      --n;  // the same diskette again
      continue;
    }
    // The user chose to stop, so no error box is shown.
    if (code == zip::kKitAborted) break;
    if (code) {
      std::string text = KitMessage(code);
      if (text.empty()) ui_.DosErrorBox(code, "Copy Files", "");
      else if (!unattended) ui_.Message(text);
      break;
    }
    done = last;
    copied = last;
  }
  dos_.Free(seg);
  return copied;
}

// Expects target to end in a backslash and LZRFONTS to exist already; CopyPrepared sees to both.
void Installer::MoveFonts(const std::string& target) {
  std::string fonts = target + "LZRFONTS\\";
  for (const char* pattern : kFontPatterns)
    for (const FindRecord& f : dos_.ListFiles(target + pattern)) {
      if (f.attributes & 0x10) continue;
      if (dos_.Rename(target + f.name, fonts + f.name)) {
        // The rename can fail because an earlier installation left the same file there. That one
        // is deleted and the move tried once more; a second failure is reported and the loop goes
        // on.
        dos_.Delete(fonts + f.name);
        if (uint16_t e = dos_.Rename(target + f.name, fonts + f.name)) ui_.DosErrorBox(e, "Rename File", f.name);
      }
    }
  // Zero-length .FNT files are removed, directories excepted.
  for (const FindRecord& f : dos_.ListFiles(target + "*.FNT"))
    if (f.size == 0 && !(f.attributes & 0x10)) dos_.Delete(target + f.name);
}

// Settles the values being edited and the ones in force alike, so the two agree on the directory,
// and marks the configuration as changed.
void Installer::FillDirectories(const std::string& target) {
  records::SettleFaxDirectory(s_.fax_edit, s_.manager_edit, target);
  records::SettleFaxDirectory(s_.fax, s_.manager, target);
  s_.config_changed = true;
}

bool Installer::Copy(char drive, const std::string& target, int choice, bool unattended) {
  return Prepare(drive, unattended) && CopyPrepared(target, choice, unattended);
}

bool Installer::Prepare(char drive, bool unattended) {
  drive_ = drive;
  if (!unattended && AskDiskette(ui_, "Insert Kavor diskette #1 into drive \xFF\x01:.\r\n\nIs it in the drive?\r\n\n"
                                      "'Y' = yes, 'N' = no\r\n\n",
                                 {std::string(1, drive)}) == 'N')
    return false;
  return ReadCatalogue(drive, unattended);
}

bool Installer::CopyPrepared(const std::string& target_in, int choice, bool unattended) {
  char drive = drive_;
  std::string target = target_in;
  // The joins below rely on this backslash. It also makes a drive's root three characters long,
  // "C:\", which the length test further down uses to skip creating it; "C:\FAX\" has seven.
  if (target.empty() || target.back() != '\\') target += '\\';
  // Empty until a catalogue has been read, so calling this without Prepare just fails.
  if (catalogue_.empty()) return false;
  std::span<const uint8_t> cat(catalogue_);
  zip::CatalogueFile found;
  // 5
  if (!zip::FindInCatalogue("DOWNLOAD." + Suffix(s_), cat, found)) {
    if (unattended ||
        ui_.AskYesNo("ERROR: SOFTWARE IS NOT COMPATIBLE WITH BOARD.\r\n\nSETUP has determined that the Telverine "
                     "software on the floppy disk(s) is not the correct software for the board that is in your "
                     "system.  Make sure you are using the diskettes that came with the board that is in your "
                     "system.\r\n\nContinue with installation?") == 'N')
      return false;
  }
  // 6
  std::string group, single;
  if (choice == 1) {
    // Each modem file must be in the catalogue before the first one is copied, so an incomplete
    // set is refused while the target is still untouched.
    for (const std::string& name : zip::ModemFiles(Suffix(s_)))
      if (!zip::FindInCatalogue(name, cat, found)) {
        if (!unattended) ui_.Message("ERROR: FILE NOT FOUND. \r\n\nThe file \xFF\x01 is not on the diskettes.", {name});
        return false;
      }
  } else if (choice >= 2) {
    // With three groups the list has five entries, so choices 2 to 4 pass and 5 is refused.
    if (static_cast<size_t>(choice) >= choices_.size()) return false;
    group = choices_[static_cast<size_t>(choice)];
    zip::Catalogue c;
    zip::ParseCatalogue(std::string_view(reinterpret_cast<const char*>(catalogue_.data()), catalogue_.size() - 1), c);
    for (const zip::CatalogueGroup& g : c.groups)
      if (g.name == group) single = g.display_file;
    // The group's display file stands for the group: it must be in the catalogue, and its name
    // appears in the progress window.
    if (!zip::FindInCatalogue(single, cat, found)) {
      if (!unattended) ui_.Message("ERROR: FILE NOT FOUND. \r\n\nThe file \xFF\x01 is not on the diskettes.", {single});
      return false;
    }
  }
  zip::Selection selection = zip::MakeSelection(static_cast<uint16_t>(choice), Suffix(s_), group);
  // 7: each file rounded up to the target's clusters.
  uint32_t free_bytes = 0, cluster = 0, need = 0;
  // If the free space or the total can't be found out, the test is skipped and the copy goes on.
  if (dos_.FreeSpace(target[0], free_bytes, cluster) && !zip::SumSizes(selection, cat, cluster, need) &&
      need > free_bytes) {
    // N cancels this copy only: what menus accepted before is still written at exit.
    if (unattended ||
        ui_.AskYesNo("ERROR: NOT ENOUGH ROOM ON HARD DRIVE.\r\n\nThere is less than \xFF\x09 bytes free on the "
                     "drive you are installing the Telverine software.  Exit SETUP and free up some space before "
                     "installing the software.\r\n\nContinue with installation?\r\n\n",
                     {need}) == 'N')
      return false;
  }
  // 8
  if (target.size() >= 4 && !dos_.MakeDirectoryPath(target.substr(0, target.size() - 1))) return false;
  // The full copy needs these before extraction; MoveFonts later renames files into LZRFONTS.
  if (choice == 0)
    for (const char* sub : {"OUTBOX", "INBOX", "QUEUE", "LZRFONTS"})
      if (!dos_.MakeDirectoryPath(target + sub)) return false;
  // 9: the user's phonebook is kept; the set's empty one is only for a new installation.
  std::string book = target + "DEFAULT.PB", kept = target + "DEFAULT.$PB";
  // True only when the rename worked. Otherwise nothing was set aside and the restore below must
  // not delete DEFAULT.PB.
  bool keep_book = dos_.FileExists(book, false) && dos_.Rename(book, kept) == 0;
  bool copied = ExtractAll(drive, target, selection, single, unattended);
  // Runs before the result is tested, so the user's phonebook returns after a stopped copy too.
  // The copy from the diskettes, if there is one, is deleted first to free the name.
  if (keep_book) {
    dos_.Delete(book);
    if (uint16_t e = dos_.Rename(kept, book)) ui_.DosErrorBox(e, "Rename File", "DEFAULT.PB");
  }
  if (!copied) return false;
  // 10
  if (choice == 0) {
    dos_.ChangeDirectory(target, false);
    Window w{8, 12, 13, 68, ui_.attr().box, ui_.attr().box};
    bool shown = !unattended && ui_.OpenWindow(w);
    if (shown) ui_.FormatText(w, "SETUP is currently setting up LZR LaserJet fonts.\r\n\nPlease stand by....");
    MoveFonts(target);
    if (shown) ui_.CloseWindow(w);
  }
  // Set after a successful copy; a full or group copy clears it again.
  s_.modem_only = choice == 1;
  // 11
  dos_.ChangeDirectory(target, false);
  FillDirectories(target);
  return true;
}

bool Installer::LocateSoftware() {
  for (;;) {
    // Read afresh on each pass, so after an error the field shows the stored directory, not the
    // rejected entry.
    std::string dir = s_.fax_edit.FaxDirectory.Text();
    if (!AskText(ui_, "Enter the name of the directory where the Telverine software is located:\r\n\n", dir, 42))
      return false;
    dir = Trim(dir);
    if (!dir.empty() && dir.back() != '\\') dir += '\\';
    PathProblem p = CheckPathRules(dir, false, true);
    if (dir.empty() || p != PathProblem::kNone) {
      ui_.Message("ERROR: DIRECTORY NAME IS BLANK OR INVALID.\r\n\nYou must specify a valid directory name, like "
                  "C:\\FAX.");
      continue;
    }
    // TELVERIN.SYS is the file whose presence marks a software directory, here and in
    // CheckSoftwareDirectory.
    if (!dos_.FileExists(dir + "TELVERIN.SYS", false)) {
      ui_.Message("ERROR: SOFTWARE NOT FOUND IN SPECIFIED DIRECTORY.\r\n\nSETUP could not find the Telverine "
                  "software in the '\xFF\x01' directory.  Give the directory you copied the software into, or "
                  "copy the software first.",
                  {dir});
      continue;
    }
    if (!dos_.ChangeDirectory(dir, true)) continue;
    FillDirectories(dir);
    return true;
  }
}

bool Installer::CheckSoftwareDirectory() {
  // When SETUP still runs in a start directory on A or B, finding TELVERIN.SYS there would mean
  // the diskette's copy, so the user is asked for the installed directory instead.
  bool on_diskette = s_.in_start_directory && !s_.start_directory.empty() &&
                     (s_.start_directory[0] == 'A' || s_.start_directory[0] == 'B');
  if (!on_diskette && dos_.FileExists("TELVERIN.SYS", false)) return true;
  return LocateSoftware();
}

}  // namespace setup
