/*
 * Derives the driver, scanner, manager and popup lines from the EEPROM image and the committed
 * records, then takes the configuration to disk in a fixed order: directories, screen font, record
 * files, CONFIG.SYS, AUTOEXEC.BAT. ConfigWriter::Write drives the chain, and from the font on a
 * step that cannot write its file ends it. A modem-only setup, or a fax directory without the
 * manager program, leaves out the font and AUTOEXEC.BAT.
 */
#include "setup/config.h"

#include <vector>

#include "records/setup_config.h"
#include "setup/checks.h"
#include "setup/probe.h"

namespace setup {

namespace {

constexpr const char* kScreenFonts[5] = {"BIT8x14.FNT", "BIT8x14.FNT", "BIT8x8.FNT", "BIT8x14.FNT", "BIT8x16.FNT"};
constexpr const char* kScannerIrqs[7] = {"9", "3", "4", "5", "7", "10", "11"};
constexpr size_t kMaxSystemFile = 0xFFF0;  // what one read of a system file takes
constexpr size_t kManagerLineLimit = 127;  // a DOS command line

// With no backslash or colon the search gives npos, and npos + 1 wraps to 0, so a bare name comes
// back whole.
std::string FileName(const std::string& path) { return path.substr(path.find_last_of("\\:") + 1); }

// The view does not own the bytes: a temporary array lasts to the end of the full expression that
// makes it, so the view must be used up within that same call.
template <size_t N>
std::string_view Bytes(const std::array<uint8_t, N>& a) {
  return {reinterpret_cast<const char*>(a.data()), N};
}

}  // namespace

SystemLines BuildSystemLines(const State& s, bool hotsend) {
  SystemLines l;
  std::string dir = s.manager.FaxDirectory.Text();
  l.fax_directory = dir;
  // Bits 3-6 hold the I/O code and bits 0-2 the interrupt code: 2Bh gives I/O code 5 and interrupt
  // code 3.
  uint16_t base = kIoCodeBases[static_cast<size_t>((s.Byte(kByteFax) >> 3) & 15)];
  l.driver = "DEVICE=" + dir + "TELVERIN.SYS" + (s.hw.micro_channel ? "" : " IOADDR=" + Hex(base, 3));
  uint8_t scan = s.Byte(kByteScanner);
  bool fax_on = (s.Byte(kByteFax) & 7) != kCodeOff;
  // A scanner byte of 1Ah splits into interrupt code 2, which the table turns into "4", and base
  // index 3, so 200h + 20h x 3 = 260h. The DMA channel is kept apart in bit 7 of the modem byte:
  // set is 1, clear is 3.
  if ((scan & 7) != kCodeOff)
    l.scanner = "DEVICE=" + dir + "GLIDRVR.SYS /A=" + Hex(0x200 + 0x20 * ((scan >> 3) & 15), 3) + " /I=" +
                kScannerIrqs[scan & 7] + " /D=" + ((s.Byte(kByteModem) & 0x80) ? "1" : "3");
  if (fax_on) {
    l.manager = dir + "QSERVE.EXE " + dir + "QSERVE.CFG";
    if (hotsend && (s.fax.CapturePort < 4 || s.fax.FaxAlert == 1)) l.popup = dir + "HOTSEND.EXE";
  }
  return l;
}

// The search for a space starts at `keep`, so the file name ends at the first space from there on
// and the arguments behind it are dropped; with no space it runs to the end of the line.
std::string ShortLine(const std::string& line, size_t keep) {
  if (line.size() < 57) return line;
  return line.substr(0, keep) + "...\\" + FileName(line.substr(0, line.find(' ', keep)));
}

bool ConfigWriter::ReadText(const std::string& path, std::string& out) {
  out.clear();
  uint16_t h;
  if (dos_.Open(path, 0, h)) return false;  // no such file: an empty one
  std::vector<uint8_t> buf(kMaxSystemFile);
  uint16_t done = 0;
  bool ok = dos_.ReadFile(h, FileName(path), buf, done);
  dos_.CloseFile(h, FileName(path));
  out.assign(reinterpret_cast<const char*>(buf.data()), done);
  return ok;
}

bool ConfigWriter::ReplaceFile(const std::string& path, const std::string& work, const std::string& backup,
                               const std::string& text) {
  uint16_t h;
  if (!dos_.CreateFile(work, h)) return false;
  bool written = dos_.WriteFile(h, FileName(work), text);
  // The close comes first in the test so that the handle is released after a failed write too.
  if (!dos_.CloseFile(h, FileName(work)) || !written) return false;  // the .NEW file stays
  uint8_t attr = 0;
  bool exists = dos_.Attributes(path, attr) == 0;
  if (exists) {
    // DOS refuses to rename onto an existing name, so an earlier backup has to go first; having
    // none is no error, hence the ignored result.
    dos_.Delete(backup);
    if (uint16_t e = dos_.Rename(path, backup)) {
      ui_.DosErrorBox(e, "Rename File", FileName(path));
      return false;
    }
  }
  // When an old file existed, nothing bears the name `path` at this point, so a failure here has
  // to bring the backup back.
  if (uint16_t e = dos_.Rename(work, path)) {
    ui_.DosErrorBox(e, "Rename File", FileName(work));
    if (exists) dos_.Rename(backup, path);  // the old file back in its place
    return false;
  }
  return true;
}

bool ConfigWriter::CopyScreenFont() {
  std::string dir = s_.manager.FaxDirectory.Text();
  const char* font = kScreenFonts[s_.fax.DisplayIndex < 5 ? s_.fax.DisplayIndex : 4];
  auto copy = [&](const std::string& from) {
    uint16_t in, out = 0;
    if (dos_.Open(from, 0, in)) return false;
    // `created` is kept apart from `ok` so that the output is closed after a failed read or write,
    // but not when it could not be created.
    bool created = dos_.CreateFile(dir + "SYS.FNT", out), ok = created;
    std::vector<uint8_t> buf(4096);
    while (ok) {
      uint16_t done = 0;
      if (!dos_.ReadFile(in, FileName(from), buf, done)) ok = false;
      if (!ok || done == 0) break;
      ok = dos_.WriteFile(out, "SYS.FNT", {reinterpret_cast<const char*>(buf.data()), done});
    }
    dos_.Close(in);
    if (created) ok = dos_.CloseFile(out, "SYS.FNT") && ok;
    return ok;
  };
  if (copy(dir + font)) return true;
  return copy(dir + "FONTS\\" + font);
}

bool ConfigWriter::WriteRecords() {
  std::string dir = s_.manager.FaxDirectory.Text();
  auto write = [&](const std::string& name, std::string_view bytes) {
    uint16_t h;
    if (!dos_.CreateFile(dir + name, h)) return false;
    bool ok = dos_.WriteFile(h, name, bytes);
    return dos_.CloseFile(h, name) && ok;
  };
  if (!write("FAX.CFG", Bytes(records::SerializeRecord(s_.fax)))) return false;
  if (!write("QSERVE.CFG", Bytes(records::SerializeRecord(s_.manager)))) return false;
  std::string font = s_.manager.FontDirectory.Text();
  if (font.size() > 3 && font.back() == '\\') font.pop_back();
  return write("IMGTOOL.CNF", "font=" + font + "\ntemp=" + std::string(1, s_.temp_drive) + ":\\\naspect=1.0\n");
}

// The manager line goes into AUTOEXEC.BAT: its directory must pass the path rules and the
// line fit a DOS command line.
bool ConfigWriter::FaxDirectoryFits(const SystemLines& lines) {
  std::string dir = lines.fax_directory;
  bool drive = dir.size() > 1 && dir[1] == ':';
  // The manager line holds the directory twice plus 21 characters of file names and space: a
  // directory of 53 characters gives 2 x 53 + 21 = 127 and just fits, one of 54 gives 129 and
  // fails.
  return drive && CheckPathRules(dir, true, true) == PathProblem::kNone &&
         lines.manager.size() <= kManagerLineLimit;
}

void ConfigWriter::Write(bool unattended) {
  if (!s_.config_changed) return;
  std::string dir = s_.manager.FaxDirectory.Text();
  Window w{7, 10, 12, 70, ui_.attr().box, ui_.attr().box};
  bool shown = !unattended && ui_.OpenWindow(w);
  if (shown) {
    ui_.FormatText(w, "Updating the Telverine software configuration files FAX.CFG and QSERVE.CFG.\r\n\n");
    dos_.WaitTicks(18);
    ui_.CloseWindow(w);
  }
  dos_.MakeDirectoryPath(s_.fax.SendDirectory.Text());
  dos_.MakeDirectoryPath(s_.fax.SaveDirectory.Text());
  bool manager_installed = dos_.FileExists(dir + "QSERVE.EXE", false);
  bool limited = s_.modem_only || !manager_installed;
  if (!limited && !CopyScreenFont()) {
    // Nothing at all is written, and nothing is said of a reboot.
    ui_.Message("ERROR: SCREEN FONT NOT COPIED.\r\n\nSETUP could not copy the screen font to SYS.FNT in "
                "\xFF\x01.  Nothing was written: the configuration is as it was.",
                {dir});
    return;
  }
  s_.config_written = true;
  // The stamp changes the records in memory, so it must come before WriteRecords serializes them.
  records::StampForWrite(s_.fax, s_.manager, kIoCodeBases[static_cast<size_t>((s_.Byte(kByteFax) >> 3) & 15)]);
  if (!WriteRecords()) return;
  SystemLines lines = BuildSystemLines(s_, dos_.FileExists(dir + "HOTSEND.EXE", false));
  // A missing manager is passed on to the edits as if the setup were modem-only.
  lines.modem_only = limited;
  if (!limited && !FaxDirectoryFits(lines)) {
    ui_.Message("ERROR: FAX DIRECTORY TOO LONG.\r\n\nThe fax directory '\xFF\x01' cannot be started from "
                "AUTOEXEC.BAT: it must be a valid path and the manager line must fit in 127 characters.  "
                "CONFIG.SYS and AUTOEXEC.BAT were not changed.",
                {dir});
    return;
  }
  bool fax_on = !lines.manager.empty();
  if (!unattended) {
    std::string box;
    if (limited) {
      box = "The following line(s) must be in CONFIG.SYS in order for the data modem to work:\r\n" +
            ShortLine(lines.driver, 28) + "\r\n" + (lines.scanner.empty() ? "" : ShortLine(lines.scanner, 22) + "\r\n") +
            "\r\n\nChoose UPDATE to update CONFIG.SYS automatically.  Choose QUIT to quit without updating (you "
            "must update manually).\r\n\n";
    } else {
      box = "The following line(s) must be in AUTOEXEC.BAT:\r\n";
      if (fax_on) {
        // The two halves of a long manager line are shortened separately. A 30-character directory
        // makes an 81-character line, but each path is 40 characters, under the limit of 57, so
        // both still appear whole.
        std::string m = lines.manager.size() < 57 ? lines.manager
                                                  : ShortLine(dir + "QSERVE.EXE", 13) + " " + ShortLine(dir + "QSERVE.CFG", 15);
        box += m + "\r\n" + (lines.popup.empty() ? "" : ShortLine(lines.popup, 42) + "\r\n");
      }
      box += "\r\nThe following line(s) must be in CONFIG.SYS:\r\n" + ShortLine(lines.driver, 28) + "\r\n" +
             (lines.scanner.empty() ? "" : ShortLine(lines.scanner, 22) + "\r\n") +
             "BUFFERS=15 and FILES=20.\r\n\nChoose UPDATE to update the files automatically.  Choose QUIT to quit "
             "without updating (you must update manually).\r\n\n";
    }
    // QUIT leaves the two system files alone, but FAX.CFG, QSERVE.CFG and IMGTOOL.CNF are already
    // written by now.
    if (ui_.AskButtons(" @Update ", "@Quit ", box) == 'Q') return;
  }
  std::string root = std::string(1, s_.boot_drive) + ":\\";
  std::string text;
  ReadText(root + "CONFIG.SYS", text);
  if (!ReplaceFile(root + "CONFIG.SYS", root + "CONFIG.NEW", root + "CONFIG.BAK", EditConfigSys(text, lines)))
    return;
  if (limited) return;
  ReadText(root + "AUTOEXEC.BAT", text);
  auto long_path = [&] {
    return unattended ||
           ui_.AskYesNo("WARNING: PATH GREATER THAN 128 BYTES.\r\n\nYour path line in \xFF\x01 will be greater "
                        "than 128 bytes after updating.\r\n\nUpdate anyway?\r\n\n'Y' = yes, 'N' = no\r\n\n",
                        {"AUTOEXEC.BAT"}) != 'N';
  };
  ReplaceFile(root + "AUTOEXEC.BAT", root + "AUTOEXEC.NEW", root + "AUTOEXEC.BAK", EditAutoexec(text, lines, long_path));
}

}  // namespace setup
