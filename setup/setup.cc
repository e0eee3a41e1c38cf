/*
 * Runs SETUP from its command line to its exit. StartUp detects the machine and the board, loads
 * printers and configuration into one shared State, and then hands over to the menus or to the
 * unattended run. Any step may end the program by throwing SetupExit; Run catches it and still
 * goes through Exit, which unhooks, frees buffers and restores the screen or reboots. The steps of
 * StartUp build on each other, so their order matters. The text readers work on bytes alone, apart
 * from the wrapper that loads IMGTOOL.CNF through DOS.
 */
#include "setup/setup.h"

#include <algorithm>
#include <memory>

#include "records/setup_config.h"
#include "setup/checks.h"
#include "setup/config.h"
#include "setup/dos.h"
#include "setup/eeprom.h"
#include "setup/install.h"
#include "setup/menus.h"
#include "setup/probe.h"
#include "setup/ui.h"

namespace setup {

using platform::dos::Process;

// The order must follow the Keyword enum, because ParseCommandLine casts the index to a Keyword.
// It also carries meaning: entries from DIO on take a value, and those from PIO on are refused on
// a Micro Channel machine.
const char* const kKeywordNames[kKeywords] = {"TEAM_CREDITS", "MARIGOLD", "PELICAN", "NOREBOOT",
                                              "OVERRIDE",     "MONO",     "INSTALL", "DIO",
                                              "PIO",          "PIRQ",     "PCOM",    "PSCAN"};

namespace {

// 0x100 paragraphs of 16 bytes make 4096 bytes. With scratch starting at 0x0400, 3072 bytes are
// left for it; enlarging either part means changing these two together.
constexpr uint16_t kImageParagraphs = 0x100;  // thunks, then the scratch buffer
constexpr uint16_t kScratchOffset = 0x0400;
constexpr const char* kTitle = " SETUP for your Telverine, Version 1.41 ";
constexpr const char* kCredits =
    "SETUP for your Telverine\r\n\nWritten by the Telverine development team.\r\n\nThank you "
    "for using the Telverine faxmodem.";

// Changes ASCII letters only and keeps the length, so a position found in the result is valid in
// the original string too.
std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return u;
}

// The whole string must be hexadecimal digits: an empty value or trailing characters fail. `out`
// is written only on success.
bool ParseHexValue(const std::string& v, uint16_t& out) {
  size_t digits = 0;
  uint32_t x = ParseHex(v, &digits);
  if (digits == 0 || digits != v.size() || x > 0xFFFF) return false;
  out = static_cast<uint16_t>(x);
  return true;
}

// Position of a base address in kSearchOrder, or -1. Unattended passes the same position to
// CheckFaxIo as the menu choice, so reordering that table changes both.
int SearchIndex(uint16_t base) {
  for (size_t i = 0; i < kSearchOrder.size(); ++i)
    if (kSearchOrder[i] == base) return static_cast<int>(i);
  return -1;
}

// One keyword's value: false when it is not valid.
bool TakeValue(Keyword k, const std::string& raw, State& s) {
  // Upper case lets "off" and hexadecimal letters be typed either way. State is written only after
  // a value has passed its checks.
  std::string v = Upper(raw);
  switch (k) {
    case kDio:
    case kPio: {
      uint16_t base;
      if (!ParseHexValue(v, base) || SearchIndex(base) < 0) return false;
      (k == kDio ? s.dio : s.pio) = base;
      return true;
    }
    case kPirq: {
      // Choices 0 to 6 stand for interrupt lines and 7 for OFF, which is why the search below
      // stops before 7.
      if (v == "OFF") {
        s.pirq = 7;
        return true;
      }
      size_t digits = 0;
      uint32_t irq = ParseDec(v, &digits);
      if (digits == 0 || digits != v.size()) return false;
      // The number typed is an interrupt line, while State keeps the menu choice. Each choice is
      // translated to its code and then to its line until one equals the number; a line with no
      // choice is refused.
      for (int choice = 0; choice < 7; ++choice)
        if (kFaxIrqs[static_cast<size_t>(FaxIrqCodeOfChoice(choice))] == static_cast<int>(irq)) {
          s.pirq = choice;
          return true;
        }
      return false;
    }
    case kPcom:
      if (v == "OFF") {
        s.pcom = 4;
        return true;
      }
      if (v.size() != 1 || v[0] < '1' || v[0] > '4') return false;
      // The stored port counts from zero: "3" gives 2, and 4 is left free to mean OFF.
      s.pcom = v[0] - '1';
      return true;
    case kPscan: {
      if (v == "OFF") {
        s.pscan_dma = 0;
        s.pscan_base = 0;
        return true;
      }
      // Either separator is accepted, so "2A0,3" and "2A0/3" both give base 0x2A0 and DMA channel
      // 3.
      size_t sep = v.find_first_of(",/");
      if (sep == std::string::npos) return false;
      uint16_t base;
      std::string dma = v.substr(sep + 1);
      // The mask 0x1F demands a multiple of 0x20: 0x2A0 passes, 0x2A8 does not. Unattended divides
      // by 0x20 to get a menu choice and relies on this and on the range.
      if (!ParseHexValue(v.substr(0, sep), base) || base < 0x200 || base > 0x3E0 || (base & 0x1F) ||
          (dma != "1" && dma != "3"))
        return false;
      s.pscan_base = base;
      s.pscan_dma = dma[0] - '0';
      return true;
    }
    default: return false;
  }
}

}  // namespace

// Splits the tail at blanks and tabs up to a carriage return, then matches each word against the
// keywords. A bad word yields a message and the remaining words are still handled. The caller must
// know the machine type first, since it decides whether the P values are accepted.
std::vector<std::string> ParseCommandLine(std::string_view tail, bool micro_channel, State& s) {
  std::vector<std::string> messages;
  std::vector<std::string> args;
  size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
    size_t start = i;
    while (i < tail.size() && tail[i] != ' ' && tail[i] != '\t' && tail[i] != '\r') ++i;
    // The test drops the empty word that trailing blanks or a carriage return straight after them
    // would give.
    if (i > start) args.emplace_back(tail.substr(start, i - start));
    if (i < tail.size() && tail[i] == '\r') break;
  }
  bool machine_refused = false;
  for (const std::string& arg : args) {
    std::string up = Upper(arg);
    size_t eq = up.find('=');
    int match = -1;
    for (int k = 0; k < kKeywords && match < 0; ++k) {
      std::string_view kw = kKeywordNames[k];
      bool valued = k >= kDio;
      // Without '=' a word need only begin with the keyword, so "MONOCHROME" sets MONO. With '='
      // only valued keywords can match, so "MONO=1" is reported as unknown.
      if (eq != std::string::npos && eq >= 1) {
        // A value must name its keyword in full.
        if (valued && up.substr(0, eq) == kw) match = k;
      } else if (up.size() >= kw.size() && up.compare(0, kw.size(), kw) == 0) {
        match = k;
      }
    }
    if (match < 0) {
      messages.push_back("ERROR: UNKNOWN COMMAND LINE PARAMETER.\r\n\nParameter '" + arg +
                         "' is not recognized.");
      continue;
    }
    Keyword k = static_cast<Keyword>(match);
    s.flag[k] = true;
    // INSTALL alone selects the unattended run, with no value needed.
    if (k == kInstall) s.parameters_given = true;
    if (k < kDio) continue;
    bool p = k >= kPio;
    if (p && micro_channel) {
      s.flag[k] = false;
      // Several refused P values produce this message just once.
      if (!machine_refused)
        messages.push_back("ERROR: COMMAND LINE PARAMETER IGNORED.\r\n\nCommand line parameter was "
                           "ignored because it is not valid with this machine type.");
      machine_refused = true;
      continue;
    }
    // Taken from the word as typed, so s.value keeps its case. "DIO" without '=' gets an empty
    // value here, which TakeValue then refuses.
    std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
    s.value[k] = value;
    if (!TakeValue(k, value, s)) {
      s.flag[k] = false;
      messages.push_back("ERROR: COMMAND LINE PARAMETER IGNORED.\r\n\nCommand line parameter '" +
                         std::string(kKeywordNames[k]) + "' was ignored because the value is not valid.");
      continue;
    }
    // DIO needs the extended lists only when its address stands at index 8 or later in the search
    // order.
    if (k == kDio && SearchIndex(s.dio) >= 8) s.extended_lists = true;
    if (k == kPio || k == kPcom || k == kPscan) s.extended_lists = true;
    // Reached only by an accepted value, so a mistyped P parameter does not by itself start the
    // unattended run. DIO never does.
    if (p) s.parameters_given = true;
  }
  if (micro_channel)
    for (Keyword k : {kPio, kPirq, kPcom, kPscan}) s.flag[k] = false;
  if (s.flag[kMarigold]) s.extended_lists = true;
  return messages;
}

// Blank lines count too and give a Printer with empty fields. A newline at the very end of the
// bytes adds no further line.
std::vector<Printer> ParsePrinters(std::string_view bytes, bool* all_lines_used) {
  std::vector<Printer> out;
  size_t pos = 0, lines = 0;
  while (pos < bytes.size() && lines < kMaxPrinterLines) {
    size_t end = bytes.find('\n', pos);
    if (end == std::string_view::npos) end = bytes.size();
    std::string line(bytes.substr(pos, std::min<size_t>(end - pos, 99)));
    // Moves past the real end of the line, not past the 99 characters kept, so the cut-off rest is
    // not read as another printer.
    pos = end + 1;
    ++lines;
    // This also turns the carriage return of a CR LF ending into a blank, which Trim removes from
    // the last field.
    for (char& c : line)
      if (static_cast<uint8_t>(c) < 0x20) c = ' ';
    std::string field[3];
    size_t at = 0;
    for (int f = 0; f < 3; ++f) {
      size_t semi = line.find(';', at);
      // "A;B" gives "A", "B" and an empty option. Text after a third semicolon is dropped.
      field[f] = line.substr(std::min(at, line.size()), semi == std::string::npos ? std::string::npos : semi - at);
      if (semi == std::string::npos) {
        at = line.size() + 1;  // the remaining fields stay empty
        for (int g = f + 1; g < 3; ++g) field[g].clear();
        break;
      }
      at = semi + 1;
    }
    Printer p;
    // Trimming comes before the cut, so leading blanks do not use up the field's width.
    p.name = Trim(field[0]).substr(0, 40);
    p.driver = Trim(field[1]).substr(0, 8);
    p.option = Trim(field[2]).substr(0, 4);
    out.push_back(std::move(p));
  }
  // Set as soon as the last permitted line has been read, whether or not more bytes follow.
  if (all_lines_used) *all_lines_used = lines >= kMaxPrinterLines;
  return out;
}

char ImgtoolTempDrive(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find('\n', pos);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(pos, std::min<size_t>(end - pos, 256));
    pos = end + 1;
    size_t a = line.find_first_not_of(" \t");
    // Only the first four characters are compared, so "TempDir=" qualifies as well.
    if (a == std::string_view::npos || Upper(line.substr(a, 4)) != "TEMP") continue;
    size_t eq = line.find('=', a);
    if (eq == std::string_view::npos) continue;
    size_t c = line.find_first_not_of(" \t", eq + 1);
    // A line with nothing after its '=' does not end the search; a later one may still supply the
    // drive. The character is returned in the case it was written.
    if (c != std::string_view::npos && line[c] != '\r') return line[c];
  }
  return 0;
}

char ReadImgtoolTempDrive(DosCalls& dos) {
  constexpr size_t kMaxBytes = 65536;
  uint16_t h;
  if (!dos.FileExists("IMGTOOL.CNF", false) || dos.Open("IMGTOOL.CNF", 0, h)) return 0;
  std::string bytes;
  std::vector<uint8_t> chunk(4096);
  uint16_t done = 0;
  // Stops at a read error, at the end of the file (zero bytes read) or at the limit. Whatever
  // arrived before an error is still parsed.
  while (bytes.size() < kMaxBytes && !dos.Read(h, chunk, done) && done)
    bytes.append(reinterpret_cast<const char*>(chunk.data()), done);
  dos.Close(h);
  return ImgtoolTempDrive(bytes);
}

namespace {

// One run of SETUP.
class Setup {
 public:
  // Members are initialised in the order of their declaration, not of this list. Each one is
  // handed earlier ones, so m_ and s_ must stay declared ahead of the objects built from them.
  explicit Setup(Process& p)
      : p_(p),
        m_(p.machine()),
        ui_(m_),
        dos_(m_, ui_, FarPtr{p.image_segment(), kScratchOffset}),
        probe_(m_, dos_, p.thunks(), s_.hw),
        eeprom_(m_, ui_, dos_, s_),
        checks_(m_, ui_, probe_, s_) {
    // The lambda holds `this`, so a Setup must stay at one address for its lifetime; SetupProgram
    // creates it on the heap and does not move it.
    ui_.beep = [this](int count, uint16_t divisor) { probe_.Beep(count, divisor); };
  }

  // StartUp covers the whole session, menus included. Exit runs after it whether it returned or
  // threw SetupExit, and a second SetupExit from Exit itself is absorbed, so the caller still
  // receives the exit code.
  uint16_t Run() {
    try {
      StartUp();
    } catch (const SetupExit& e) {
      quiet_ = e.quiet;
    }
    try {
      Exit();
    } catch (const SetupExit&) {
      probe_.Unhook();  // the exit's own boxes failed: still nothing left hooked
    }
    return exit_code_;
  }

 private:
  // The exit that follows is not a quiet one, so Exit may still show its closing messages.
  [[noreturn]] void Fatal(const std::string& message, const Args& args = {}) {
    ui_.Message(message, args);
    throw SetupExit{};
  }

  void StartUp();
  void ReadConfiguration();
  void SettleInstallDirectory();
  void Unattended();
  void MenuLoop();
  void Say(const std::string& text);  // to standard output, for the unattended run
  void Exit();
  bool SavedScreen() const { return screen_ != 0; }

  Process& p_;
  Machine& m_;
  State s_;
  Ui ui_;
  DosCalls dos_;
  Probe probe_;
  Eeprom eeprom_;
  Checks checks_;
  bool quiet_ = false;
  uint16_t exit_code_ = 0;  // 1: an unattended installation failed
  // Segments of DOS memory blocks, with 0 for none. Exit restores the screen only when screen_ is
  // not 0.
  uint16_t screen_ = 0, disk_buffer_ = 0;
  uint8_t cursor_row_ = 0, cursor_col_ = 0;
  uint16_t cursor_shape_ = 0;
  bool driver_present_ = false;
};

void Setup::StartUp() {
  // Give DOS back what the program image does not use: windows and buffers come from 48h.
  Regs shrink;
  shrink.set_ah(0x4A);
  shrink.es = p_.psp();
  // The block starts at the PSP, which takes 0x10 paragraphs of its own: 0x10 + 0x100 = 0x110 are
  // kept. This has to precede the Allocate calls, because DOS normally gives a program all free
  // memory.
  shrink.bx = static_cast<uint16_t>(0x10 + kImageParagraphs);
  m_.Int(0x21, shrink);
  // 1
  uint8_t config[6] = {};
  if (dos_.SystemConfiguration(config)) s_.hw.micro_channel = config[5] & 0x02;
  // 2
  s_.hw.cpu_type = probe_.CpuClass();
  if (s_.hw.cpu_type == 386 && !s_.hw.micro_channel) s_.hw.speed_warning = probe_.SpeedTest();
  // Must come before the assignments below, which it would otherwise wipe out, and before the
  // interrupts are analysed.
  s_.hw.irq_state.fill(kIrqFree);
  if ((!s_.hw.micro_channel && s_.hw.cpu_type == 86) || s_.hw.speed_warning) {
    s_.hw.irq_state[3] = 5;
    s_.hw.irq_state[5] = 10;
    s_.hw.irq_state[6] = 11;
  }
  probe_.AnalyseInterrupts();
  // 3
  Regs r;
  r.set_ah(0x0F);
  m_.Int(0x10, r);
  // Bit 7 of the BIOS mode number is not part of the mode, so it is masked off. Modes 2, 3 and 7
  // are the 80-column text modes.
  s_.video_mode = static_cast<uint8_t>(r.al() & 0x7F);
  if (s_.video_mode != 2 && s_.video_mode != 3 && s_.video_mode != 7) {
    std::string text = "ERROR: Video mode #" + std::to_string(s_.video_mode) +
                       " is unsupported -- exiting SETUP\r\n";
    // Written through DOS because ui_ has no video mode yet. The quiet exit adds no box, and with
    // screen_ still 0 nothing is copied back.
    for (char c : text) {
      Regs o;
      o.set_ah(0x02);
      o.set_dl(static_cast<uint8_t>(c));
      m_.Int(0x21, o);
    }
    throw SetupExit{true};
  }
  ui_.SetVideo(s_.video_mode, false);
  r = {};
  r.set_ah(0x03);
  m_.Int(0x10, r);
  // Position and shape are recorded before SETUP changes the cursor, for Exit to put back.
  cursor_row_ = r.dh();
  cursor_col_ = r.dl();
  cursor_shape_ = r.cx;
  ui_.CursorShape(ui_.insert_mode());
  // 4
  screen_ = dos_.Allocate(4000);
  // 80 x 25 cells of two bytes are 4000 bytes. The copy must be made before anything is drawn.
  // Running out of memory here is not fatal: SETUP goes on and Exit leaves the screen as it is.
  if (screen_) {
    for (uint16_t k = 0; k < 4000; k += 2)
      m_.mem().Write16(FarPtr{screen_, k}, m_.mem().Read16(FarPtr{ui_.video_segment(), k}));
  } else {
    ui_.AllocationMessage("Video Memory Save");
  }
  // 5
  std::string tail = m_.mem().ReadString(FarPtr{p_.psp(), 0x81}, m_.mem().Read8(FarPtr{p_.psp(), 0x80}));
  for (const std::string& msg : ParseCommandLine(tail, s_.hw.micro_channel, s_)) ui_.Message(msg);
  // 6
  if (s_.flag[kMono]) ui_.SetVideo(s_.video_mode, true);
  // An unattended run draws no frame. The MONO switch above comes first so that the frame already
  // follows it.
  if (!s_.parameters_given) {
    ui_.ScreenFrame();
    ui_.TitleLine(kTitle);
    ui_.BottomLine("");
  }
  // 7
  dos_.Version(s_.dos_major, s_.dos_minor);
  if (s_.dos_major < 3)
    Fatal("ERROR: OLD VERSION OF DOS.\r\n\nYour computer is running DOS version \xFF\x03.\xFF\x03."
          "  You must re-start your computer with DOS version 3.0 or higher.",
          {s_.dos_major, s_.dos_minor});
  // 8
  disk_buffer_ = dos_.Allocate(4096);
  if (!disk_buffer_) {
    ui_.AllocationMessage("Disk Buffer");
    throw SetupExit{};
  }
  if (!dos_.CurrentDirectory(s_.start_directory)) {
    ui_.DosErrorBox(15, "Get Current Directory", "");
    throw SetupExit{};
  }
  const std::string& own = p_.path();
  // Clearing bit 0x20 makes the letter upper case: 'c' (0x63) becomes 'C' (0x43). A path without a
  // drive falls back to the current drive, counted from 0 for A.
  char drive = own.size() > 1 && own[1] == ':' ? static_cast<char>(own[0] & ~0x20)
                                                : static_cast<char>('A' + dos_.CurrentDrive());
  s_.diskette_drive = dos_.DriveRemovable(static_cast<uint8_t>(drive)) == 1 ? drive : 'A';
  // "A:\SETUP.EXE" gives "A:\", with the backslash kept so file names can be appended. Without a
  // backslash, npos + 1 wraps to 0 and the directory is empty.
  s_.source_directory = own.substr(0, own.find_last_of('\\') + 1);
  s_.boot_drive = dos_.BootDrive();
  // 9: the fax directory the manager reports; without its answer, the default one.
  std::string manager_dir;
  // The successful change also leaves that directory current. ReadConfiguration and
  // SettleInstallDirectory open files by bare name and depend on it.
  if (dos_.ManagerFaxDirectory(manager_dir) && dos_.ChangeDirectory(manager_dir, false))
    s_.found_by_manager = true;
  else if (dos_.ChangeDirectory("C:\\FAX\\", false)) s_.found_at_default = true;
  else {
    dos_.ChangeDirectory(s_.start_directory, false);
    s_.in_start_directory = true;
  }
  // 10
  s_.fax_defaults = records::DefaultFaxConfig();
  s_.manager_defaults = records::DefaultManagerConfig();
  if (s_.flag[kTeamCredits] && !s_.parameters_given) ui_.Message(kCredits);
  // 11
  if (!s_.parameters_given &&
      ui_.AskButtons(" e@Xit ", " @Continue ",
                     "If you've used SETUP before and your faxmodem is sending or receiving faxes "
                     "NOW, exit SETUP and wait until the fax activity is completed.") == 'X')
    throw SetupExit{};
  // 12
  s_.hw.machine_word = m_.mem().Read16(FarPtr{0xF000, 0xFFFE});
  if (s_.hw.micro_channel) {
    // Low byte first: 0x12 and 0x34 would give 0x3412, the same layout Read16 yields on other
    // machines.
    s_.hw.machine_word = static_cast<uint16_t>(config[2] | (config[3] << 8));
    probe_.ReadMicroChannelIds();
  }
  dos_.Date(s_.year, s_.month, s_.day);
  // 13
  s_.hw.ems = probe_.EmsPresent();
  s_.hw.accel_driver = probe_.DeviceExists("ACCELDV%");
  probe_.MouseIrq();
  probe_.SerialPorts();
  s_.display_choice = probe_.DisplayAdapter();
  // 14
  if (!probe_.FindBoard(s_.flag[kDio] ? s_.dio : 0xFFFF))
    Fatal("ERROR: FAXMODEM NOT FOUND.\r\n\nCould not detect a Telverine faxmodem in your system.");
  // 15
  if (!s_.parameters_given && s_.model() == 3 && !s_.hw.micro_channel &&
      (s_.hw.cpu_type == 86 || s_.hw.speed_warning) &&
      ui_.AskYesNo("WARNING: SYSTEM MAY BE TOO SLOW.\r\n\nSETUP has determined that your system "
                   "may be too slow for this product to work correctly.\r\n\nContinue?\r\n\n'N' = "
                   "no, 'Y' = yes\r\n\n") == 'N')
    throw SetupExit{};
  // 16
  eeprom_.Read();
  // 17
  const char* device = nullptr;
  // The first name found wins, so $TELVDRV is preferred when both devices exist.
  for (const char* name : {"$TELVDRV", "$PELICAN"})
    if (!device && probe_.DeviceExists(name)) device = name;
  driver_present_ = device != nullptr;
  if (s_.model() == 1) {
    uint16_t kb = device ? probe_.BoardMemoryFromDriver(device) : 0;
    if (device && kb != 128 && kb != 256 && kb != 640 && !s_.parameters_given)
      ui_.Message("ERROR: BAD MEMORY SIZE RETURNED BY DEVICE DRIVER.\r\n\nThe Telverine faxmodem "
                  "device driver, \xFF\x01, is not functioning correctly and returned a faxmodem "
                  "memory size of \xFF\x05.  SETUP will test the faxmodem memory by itself.",
                  {device, kb});
    // Without a driver kb is 0 and lands here too. An unattended run gets the same test without
    // the message about the driver.
    if (kb != 128 && kb != 256 && kb != 640) kb = probe_.BoardMemoryTest(s_.Byte(3));
    s_.hw.board_memory_kb = kb;
  } else {
    s_.hw.board_memory_kb = 512;
  }
  // 18
  checks_.ReleaseBoardLines();
  checks_.DeriveMenuValues();
  // 19
  {
    std::string path = s_.source_directory + "PRINTERS.DAT";
    uint16_t h;
    if (dos_.Open(path, 0, h))
      Fatal("ERROR: PRINTERS.DAT FILE NOT FOUND.\r\n\nThe file 'printers.dat' was not found in the "
            "directory SETUP was invoked from.  Run SETUP from the directory that contains the "
            "Telverine software.");
    std::string bytes;
    std::vector<uint8_t> chunk(4096);
    uint16_t done = 0;
    // Enough for 116 full lines; nothing beyond is read.
    while (bytes.size() < kMaxPrinterLines * 101 && !dos_.Read(h, chunk, done) && done)
      bytes.append(reinterpret_cast<const char*>(chunk.data()), done);
    dos_.Close(h);
    bool full = false;
    s_.printers = ParsePrinters(bytes, &full);
    if (full) {
      if (!s_.parameters_given)
        ui_.Message("WARNING: MORE PRINTERS AVAILABLE.\r\n\nThe printers listed at the end of the "
                    "file 'PRINTERS.DAT' cannot be displayed.  If you want to see them, remove some "
                    "of the earlier printers listed in the file.");
      // Once the line limit is reached the list keeps 115 entries, also in an unattended run that
      // showed no warning.
      s_.printers.resize(kMaxPrinterLines - 1);
    }
  }
  // 20-22
  ReadConfiguration();
  // Has to follow ReadConfiguration, which replaces both structures whole and would overwrite the
  // model. The edited and the kept copy get the same value so that they start out equal.
  records::StoreBoardModel(s_.manager_edit, s_.model());
  records::StoreBoardModel(s_.manager, s_.model());
  SettleInstallDirectory();
  // 23
  probe_.FillPortUse();
  // 24
  if (s_.parameters_given) {
    Unattended();
    return;
  }
  // 25
  MenuLoop();
}

void Setup::MenuLoop() {
  Menus menus(ui_, dos_, s_, checks_, eeprom_);
  menus.Run();
}

void Setup::ReadConfiguration() {
  // Returns one of three results: not found, found without bytes (wrong size, or it could not be
  // opened or read in full), or found with exactly `size` bytes.
  auto read = [this](std::string_view name, size_t size) {
    records::ConfigFileImage img;
    FindRecord rec;
    if (!dos_.FileExists(name, false, &rec)) return img;
    img.found = true;
    img.size = rec.size;
    if (rec.size != size) return img;
    uint16_t h;
    if (dos_.Open(name, 0, h)) return img;  // read-only: a read-only file is read and kept
    std::vector<uint8_t> buf(size);
    uint16_t done = 0;
    // A short read counts as a failure, so a partly filled buffer is never passed on.
    if (!dos_.Read(h, buf, done) && done == size) img.bytes = std::move(buf);
    dos_.Close(h);
    return img;
  };
  records::ConfigFileImage fax = read(records::kFaxConfigFileName, records::kFaxConfigSize);
  records::ConfigFileImage manager = read(records::kManagerConfigFileName, records::ManagerConfig::kSize);
  records::ExistingConfiguration existing = records::ReadExistingConfiguration(fax, manager, s_.model());
  for (const std::string& msg : existing.messages) ui_.Message(msg);
  s_.fax_edit = existing.fax;
  s_.fax = existing.fax;
  s_.manager_edit = existing.manager;
  s_.manager = existing.manager;
  s_.fax_read = existing.faxState == records::ConfigFileState::kRead;
  s_.manager_read = existing.managerState == records::ConfigFileState::kRead;
  // 0 means no drive was named, and temp_drive then keeps its earlier value.
  if (char drive = ReadImgtoolTempDrive(dos_)) s_.temp_drive = drive;
}

void Setup::SettleInstallDirectory() {
  // Once both files have been read, their own directories stand and nothing is derived here.
  if (s_.fax_read && s_.manager_read) return;
  std::string cwd;
  if (!dos_.CurrentDirectory(cwd)) return;
  // The start directory counts only when it is not on drive A or B, so running from a diskette
  // does not make that diskette the fax directory.
  bool start_ok = s_.in_start_directory && !cwd.empty() && cwd[0] != 'A' && cwd[0] != 'B';
  if (!(s_.found_at_default || s_.found_by_manager || start_ok)) return;
  if (!dos_.FileExists("TELVERIN.SYS", false)) return;
  // The result ends in one backslash: "C:\TELV" gains one, while the root "C:\" already has it.
  std::string dir = s_.found_at_default ? "C:\\FAX\\" : cwd + (cwd.back() == '\\' ? "" : "\\");
  records::SettleFaxDirectory(s_.fax_edit, s_.manager_edit, dir);
  records::SettleFaxDirectory(s_.fax, s_.manager, dir);
}

void Setup::Unattended() {
  if (s_.flag[kInstall]) {
    // Every diskette is in the drive (or beside SETUP): nothing is asked.
    std::string target = s_.manager_read ? s_.manager.FaxDirectory.Text() : "C:\\FAX\\";
    Installer installer(ui_, dos_, s_);
    // A failed copy returns before any board setting or configuration file is touched, with exit
    // code 1.
    if (!installer.Copy(s_.diskette_drive, target, 0, true)) {
      Say("SETUP: the software could not be copied into " + target + "\r\n");
      exit_code_ = 1;
      return;
    }
    // Set after a successful copy so that `installed` below comes out true.
    s_.fax_read = s_.manager_read = true;
  }
  bool installed = s_.fax_read && s_.manager_read;
  // Runs one check with the EEPROM words saved beforehand. Each setting is tried separately, so
  // refusing one leaves those accepted earlier in place.
  auto keep = [this](auto&& check) {
    EepromWords before = s_.eeprom;
    if (!check()) s_.eeprom = before;  // a rejected value restores the previous choice
  };
  if (s_.flag[kPio]) keep([&] { return checks_.CheckFaxIo(SearchIndex(s_.pio), true); });
  if (s_.flag[kPirq]) keep([&] { return checks_.CheckFaxIrq(s_.pirq, true); });
  // State uses 4 for OFF, but the check expects menu choice 8; ports 0 to 3 pass unchanged.
  if (s_.flag[kPcom]) keep([&] { return checks_.CheckModemPort(s_.pcom == 4 ? 8 : s_.pcom, true); });
  if (s_.flag[kPscan])
    keep([&] {
      // Sixteen bases for DMA 3 come first, then sixteen for DMA 1, and OFF is the last entry. 2A0
      // gives (0x2A0 - 0x200) / 0x20 = 5, so choice 5 with DMA 3 and 21 with DMA 1.
      int choice = s_.pscan_dma == 0 ? ScannerEntries(true) - 1
                                     : (s_.pscan_dma == 1 ? 16 : 0) + (s_.pscan_base - 0x200) / 0x20;
      return checks_.CheckScanner(choice, true);
    });
  checks_.DeriveMenuValues();
  // The settings not given on the command line are checked as they stand.
  eeprom_.Update([this] {
    bool automatic = s_.parameters_given;
    // Settings given on the command line are skipped, having been checked above. The chain stops
    // at the first check that fails.
    return (s_.flag[kPio] || checks_.CheckFaxIo(s_.fax_io_choice, automatic)) &&
           (s_.flag[kPirq] || checks_.CheckFaxIrq(s_.fax_irq_choice, automatic)) &&
           (s_.flag[kPcom] || checks_.CheckModemPort(s_.modem_choice, automatic)) &&
           (s_.flag[kPscan] || checks_.CheckScanner(s_.scanner_choice, automatic));
  });
  // A board moved on an installed PC: CONFIG.SYS's IOADDR= and QSERVE.CFG's BoardIoBase follow.
  if (s_.flag[kInstall] || (s_.flag[kPio] && installed)) {
    // PIO alone writes the files only if both configurations were read; PIRQ, PCOM or PSCAN alone
    // does not lead here.
    s_.config_changed = true;
    ConfigWriter(ui_, dos_, s_).Write(true);
  }
}

void Setup::Say(const std::string& text) {
  // DOS function 02h writes to standard output, so the text follows a redirection.
  for (char c : text) {
    Regs o;
    o.set_ah(0x02);
    o.set_dl(static_cast<uint8_t>(c));
    m_.Int(0x21, o);
  }
}

// Also runs after an early end, so each step must cope with a StartUp that stopped anywhere.
// Unhook can be called again further down and from Run, and therefore has to tolerate repeated
// calls.
void Setup::Exit() {
  // 1: every end of SETUP restores what it hooked, the fatal and quiet ones too.
  probe_.Unhook();
  probe_.RestoreBoardUart();
  // 2
  dos_.Free(disk_buffer_);
  disk_buffer_ = 0;
  s_.printers.clear();
  // 3
  if (!s_.eeprom_written && !s_.start_directory.empty()) dos_.ChangeDirectory(s_.start_directory, false);
  // 4
  if (!quiet_ && !s_.flag[kNoReboot]) {
    if (s_.eeprom_written) {
      // 'A' becomes 0 and 'B' becomes 1. Other letters give 2 or more and skip the diskette
      // reminder.
      uint8_t unit = static_cast<uint8_t>(s_.diskette_drive - 'A');
      if (unit < 2 && dos_.DiskReadable(unit))
        ui_.Message("Remove the diskette from drive \xFF\x01", {std::string(1, s_.diskette_drive) + ":\\"});
      if (s_.hw.accel_driver) {
        ui_.MessageBox(" ", ui_.attr().box, "Press Ctrl-Alt-Del to reboot your machine.");
      } else {
        ui_.Message("Press any key to reboot your machine.");
        // The warm boot: flag, then the reset vector. The machine's owner restarts it.
        probe_.Unhook();
        // The value 0x1234 at 0040:0072 tells the BIOS to skip its memory test. It must be in
        // place before the call to FFFF:0000.
        m_.mem().Write16(FarPtr{0x0040, 0x0072}, 0x1234);
        Regs r;
        m_.FarCall(FarPtr{0xFFFF, 0x0000}, r);
        // The machine is restarting, so the saved screen is not copied back.
        return;
      }
    } else if (s_.config_written) {
      ui_.Message("You need to reboot your machine (after SETUP has exited) for the changes you "
                  "have made to take effect.");
    }
  }
  // 5
  if (screen_) {
    for (uint16_t k = 0; k < 4000; k += 2)
      m_.mem().Write16(FarPtr{ui_.video_segment(), k}, m_.mem().Read16(FarPtr{screen_, k}));
    dos_.Free(screen_);
    screen_ = 0;
    // Cursor position and shape are restored only together with the saved screen.
    ui_.SetCursor(cursor_row_, cursor_col_);
    Regs r;
    r.set_ah(0x01);
    r.cx = cursor_shape_;
    m_.Int(0x10, r);
  }
}

}  // namespace

platform::dos::ProgramInfo SetupProgram() {
  return {"SETUP.EXE", kImageParagraphs, [](Process& p) -> uint16_t {
            auto run = std::make_unique<Setup>(p);
            uint16_t code = run->Run();
            Regs r;
            // Function 4Ch ends the program with the exit code in AL: a failed installation's 1
            // makes 0x4C01. Run has finished its clean-up by then.
            r.ax = static_cast<uint16_t>(0x4C00 | (code & 0xFF));
            p.machine().Int(0x21, r);
            return code;
          }};
}

}  // namespace setup
