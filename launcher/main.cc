// telverine: boots the simulated PC from a folder of drives and gives its command prompt, or
// runs one command line ("telverine run COMMAND") and exits with its errorlevel
// (platform/pc/board_setup.h for the board).
// Exit status 2: the command line or a board option is wrong; the PC is not started then.
// Exit status 3: in run mode, the PC was reset (the warm boot's jump to the reset vector, or
// Ctrl-Alt-Del); at the prompt a reset boots the PC again (CONFIG.SYS, AUTOEXEC.BAT), the board
// keeping its configuration registers. The board sits in every PC from power-on with its NV
// store (EEPROM and monitor bytes) in board.nv beside the drive folders; CONFIG.SYS's line
// for TELVERIN.SYS binds its driver.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "launcher/pc_options.h"
#include "launcher/programs.h"
#include "platform/console/host_keys.h"
#include "platform/console/terminal.h"
#include "platform/pc/board_setup.h"
#include "platform/pc/pc.h"

namespace {

constexpr int kResetStatus = 3;

void Usage() {
  std::fputs(
      "usage: telverine [options] [run \"COMMAND LINE\"]\n"
      "  --fax-files DIR   folder of the built overlays (default: the build's)\n"
      "  --diskettes DIR   folder of the distribution diskettes DISK1, DISK2, ... for drives\n"
      "                    A: and B: (default: the build's set)\n"
      "  --new-pc          on a new machine folder: the bare PC, an empty C:, the board with\n"
      "                    an erased EEPROM at 260h, diskette 1 in A: (install with A:SETUP)\n"
      "  --install         install the software again from the diskettes (SETUP unattended)\n"
      "                    before the PC starts; a new machine folder is installed anyway\n"
      "  --root DIR        folder holding the drive folders (default: the current folder;\n"
      "                    C: is DIR/C)\n"
      "  --ems-pages N     expanded memory in 16 KB pages (default 256); 0: no EMS driver\n"
      "  --xms-kb N        extended memory in KB (default 4096); 0: no XMS driver\n"
      "  --dos VERSION     DOS version reported, e.g. 3.30 (default) or 5.0\n"
      "  --date YYYY-MM-DD --time HH:MM:SS   date and time at power-on (default: the host's\n"
      "                    local date and time; --date alone starts at 08:00:00)\n"
      "  --no-autoexec     do not run AUTOEXEC.BAT\n"
      "  --pc PROFILE      the kind of PC: at386 (default), at386slow, at286, xt (an 8086)\n"
      "                    or mca (Micro Channel)\n"
      "  --board-model N   the fax/modem board's model: 1, 2 or 3 (default)\n"
      "  --board-memory KB the board's memory: 128, 256 or 640 (default)\n"
      "  --no-board        a PC without the board\n"
      "  --number DIGITS   the board's line in the number plan (default 5551001)\n"
      "  --modem-pty PATH  bridge the board's serial port to a pseudo-terminal linked at PATH\n"
      "                    (the run is paced to the wall clock)\n"
      "  --exchange SOCKET share the exchange with other telverine processes through the\n"
      "                    Unix socket SOCKET (the first process serves it)\n"
      "  --line-errors N   N of every million octets arriving on the board's line get one\n"
      "                    bit flipped (seeded, the same each run; default 0)\n"
      "  --clock-rate N    a paced run's clock goes N times as fast as the wall clock, 1 to\n"
      "                    50 (default 1), so that long transfers through the pty end sooner\n",
      stderr);
  std::fputs(launcher::PcOptionsUsage(), stderr);
}

// A usage error: names what is wrong, then the usage. Exit status 2.
[[noreturn]] void Refuse(const std::string& what) {
  std::fprintf(stderr, "telverine: %s\n", what.c_str());
  Usage();
  std::exit(2);
}

bool ParseUnsigned(const char* s, unsigned long max, unsigned long& out) {
  char* end = nullptr;
  out = std::strtoul(s, &end, 10);
  return *s >= '0' && *s <= '9' && end && *end == 0 && out <= max;
}

bool IsNumber(const std::string& s) {
  if (s.empty() || s.size() > 20) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// --modem-pty PATH: its folder must exist, and PATH must be free or hold a pty link an
// earlier run left (the bridge replaces that and removes its own at exit).
std::string PtyPathProblem(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path folder = fs::path(path).parent_path();
  if (folder.empty()) folder = ".";
  if (!fs::is_directory(folder, ec)) return "--modem-pty " + path + ": no folder " + folder.string();
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "";
  if (S_ISLNK(st.st_mode)) {
    fs::path target = fs::read_symlink(path, ec);
    if (!ec && target.string().rfind("/dev/pts/", 0) == 0) return "";
  }
  return "--modem-pty " + path + ": exists and is not a pty link; not replaced";
}

// The clock goes on across a reboot: the date and time `elapsed` seconds after `date`,
// `seconds`.
void Advance(platform::BiosDate& date, uint32_t& seconds, uint64_t elapsed) {
  uint64_t total = seconds + elapsed;
  seconds = static_cast<uint32_t>(total % 86400);
  for (uint64_t days = total / 86400; days > 0; --days) {
    static constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = date.year % 4 == 0 && (date.year % 100 != 0 || date.year % 400 == 0);
    uint8_t in_month = static_cast<uint8_t>(kDays[date.month - 1] + (date.month == 2 && leap));
    if (++date.day > in_month) {
      date.day = 1;
      if (++date.month > 12) {
        date.month = 1;
        ++date.year;
      }
    }
  }
}

// What a signal must not leave behind: the pty link, its status file (and the new one, when the
// signal comes while it is being written) and the exchange socket this process made. Plain
// arrays, for the handler.
struct Leftovers {
  char paths[4][PATH_MAX] = {};
  int count = 0;
  struct sigaction previous[NSIG] = {};
};
Leftovers g_leftovers;

void Note(const std::string& path) {
  if (g_leftovers.count < static_cast<int>(std::size(g_leftovers.paths)) && path.size() < PATH_MAX)
    std::memcpy(g_leftovers.paths[g_leftovers.count++], path.c_str(), path.size() + 1);
}

void RemoveLeftovers(int sig) {
  for (int i = 0; i < g_leftovers.count; ++i) ::unlink(g_leftovers.paths[i]);
  // The handler that was there (the terminal's restores the screen) or the default.
  ::sigaction(sig, &g_leftovers.previous[sig], nullptr);
  ::raise(sig);
}

void RemoveLeftoversOnSignals() {
  if (g_leftovers.count == 0) return;
  struct sigaction sa = {};
  sa.sa_handler = RemoveLeftovers;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, &g_leftovers.previous[sig]);
}

}  // namespace

// The diskette folders of a set, DISK1, DISK2, ... in order.
std::vector<std::filesystem::path> DisketteSet(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> set;
  std::error_code ec;
  for (int n = 1; std::filesystem::is_directory(dir / ("DISK" + std::to_string(n)), ec); ++n)
    set.push_back(dir / ("DISK" + std::to_string(n)));
  return set;
}

// SETUP copies the software from the whole set in A: and writes the configuration, in a boot
// of its own; a new PC also gets its board moved off 260h with the fax interrupt on.
int InstallFromDiskettes(platform::PcConfig config, platform::BoardSetupConfig board,
                         const std::filesystem::path& fax_files, bool new_drive) {
  // The install's boot keeps off the outside world: a communications program that opens the
  // modem's pty, or a peer on the exchange, meets the PC that runs after it.
  board.modem_pty.clear();
  board.exchange_socket.clear();
  config.run_autoexec = false;
  config.paced = false;
  config.diskette_in_a = platform::Pc::kWholeSet;
  platform::Pc pc(config);
  platform::RegisterPrograms(pc);
  platform::PrepareSystem(pc, fax_files, new_drive);
  platform::BoardSetup board_setup(board);
  platform::RegisterFirmware(board_setup);
  board_setup.Register(pc);
  pc.Boot();
  int rc = pc.Run(new_drive ? "A:SETUP INSTALL PIO=350 PIRQ=10 NOREBOOT" : "A:SETUP INSTALL NOREBOOT");
  if (rc != 0) {
    std::fprintf(stderr, "telverine: SETUP could not install the software from the diskettes (status %d)\n", rc);
    std::fputs(pc.console_output().c_str(), stderr);
  }
  return rc;
}

int main(int argc, char** argv) {
  platform::PcConfig config;
  platform::BoardSetupConfig board;
  config.root = ".";
  std::optional<std::string> command;
  bool date_set = false, time_set = false;
  // The built overlays and data files, copied into C:\FAX beside the programs' files.
  std::filesystem::path fax_files = TELVERINE_FAX_FILES;
  std::filesystem::path diskettes = TELVERINE_DISKETTES;
  bool new_pc = false, install = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Refuse(a + " needs a value");
      return argv[++i];
    };
    auto bad = [&](const std::string& v, const char* want) {
      Refuse(a + " " + v + ": " + want);
    };
    unsigned long n = 0;
    if (a == "--fax-files") {
      fax_files = value();
    } else if (a == "--diskettes") {
      diskettes = value();
      if (DisketteSet(diskettes).empty()) bad(diskettes.string(), "no diskette folder DISK1 in it");
    } else if (a == "--new-pc") {
      new_pc = true;
    } else if (a == "--install") {
      install = true;
    } else if (a == "--root") {
      config.root = value();
    } else if (a == "--ems-pages") {
      std::string v = value();
      if (!ParseUnsigned(v.c_str(), 2048, n)) bad(v, "not a page count from 0 to 2048");
      config.ems.installed = n > 0;
      config.ems.total_pages = static_cast<uint16_t>(n);
    } else if (a == "--xms-kb") {
      std::string v = value();
      if (!ParseUnsigned(v.c_str(), 65535, n)) bad(v, "not a size in KB from 0 to 65535");
      config.xms.installed = n > 0;
      config.xms.extended_kb = static_cast<uint16_t>(n);
    } else if (a == "--dos") {
      std::string v = value();
      unsigned long major = 0, minor = 0;
      size_t dot = v.find('.');
      if (!ParseUnsigned(v.substr(0, dot).c_str(), 9, major) ||
          (dot != std::string::npos && !ParseUnsigned(v.substr(dot + 1).c_str(), 99, minor)))
        bad(v, "not a DOS version such as 3.30");
      config.dos_major = static_cast<uint8_t>(major);
      config.dos_minor = static_cast<uint8_t>(minor);
    } else if (a == "--date") {
      std::string v = value();
      unsigned y = 0, mo = 0, d = 0;
      char extra = 0;
      if (std::sscanf(v.c_str(), "%u-%u-%u%c", &y, &mo, &d, &extra) != 3 || y < 1980 ||
          y > 2099 || mo < 1 || mo > 12 || d < 1 || d > 31)
        bad(v, "not a date YYYY-MM-DD from 1980 to 2099");
      config.date = {static_cast<uint16_t>(y), static_cast<uint8_t>(mo), static_cast<uint8_t>(d)};
      date_set = true;
    } else if (a == "--time") {
      std::string v = value();
      unsigned h = 0, mi = 0, s = 0;
      char extra = 0;
      int got = std::sscanf(v.c_str(), "%u:%u:%u%c", &h, &mi, &s, &extra);
      if (got < 2 || got > 3 || h > 23 || mi > 59 || s > 59) bad(v, "not a time HH:MM:SS");
      config.seconds = h * 3600 + mi * 60 + s;
      time_set = true;
    } else if (a == "--no-autoexec") {
      config.run_autoexec = false;
    } else if (a == "--pc") {
      std::string v = value();
      if (!platform::PcProfileByName(v, config.profile)) bad(v, "not at386, at386slow, at286, xt or mca");
    } else if (a == "--board-model") {
      std::string v = value();
      if (!ParseUnsigned(v.c_str(), 3, n) || n < 1) bad(v, "not a model 1, 2 or 3");
      board.model = static_cast<int>(n);
    } else if (a == "--board-memory") {
      std::string v = value();
      if (!ParseUnsigned(v.c_str(), 640, n) || (n != 128 && n != 256 && n != 640))
        bad(v, "not 128, 256 or 640");
      board.memory_kb = static_cast<uint16_t>(n);
    } else if (a == "--no-board") {
      board.present = false;
    } else if (a == "--number") {
      board.number = value();
      if (!IsNumber(board.number)) bad(board.number, "not a number of 1 to 20 digits");
    } else if (a == "--modem-pty") {
      board.modem_pty = value();
      if (std::string problem = PtyPathProblem(board.modem_pty); !problem.empty()) {
        std::fprintf(stderr, "telverine: %s\n", problem.c_str());
        return 2;
      }
    } else if (a == "--exchange") {
      board.exchange_socket = value();
    } else if (a == "--line-errors") {
      std::string v = value();
      if (!ParseUnsigned(v.c_str(), 1000000, n)) bad(v, "not a count per million from 0 to 1000000");
      board.line_octet_errors = static_cast<uint32_t>(n);
    } else if (a == "--clock-rate") {
      std::string v = value();
      if (!ParseUnsigned(v.c_str(), 50, n) || n < 1) bad(v, "not a rate from 1 to 50");
      config.pace_rate = static_cast<uint32_t>(n);
    } else if (launcher::IsPcOption(a)) {
      std::string v = value(), problem;
      if (!launcher::ApplyPcOption(a, v, config, problem)) bad(v, problem.c_str());
    } else if (a == "run") {
      if (i + 1 >= argc) Refuse("run needs a command line");
      std::string line;
      for (++i; i < argc; ++i) line += (line.empty() ? "" : " ") + std::string(argv[i]);
      command = line;
    } else if (a == "-h" || a == "--help") {
      Usage();
      return 0;
    } else {
      Refuse("unknown option " + a);
    }
  }
  // Unpinned, the PC's clock starts at the host's local date and time, so that the files it
  // writes sort with the host's.
  std::tm local = {};
  if (!date_set) {
    std::time_t now = std::time(nullptr);
    localtime_r(&now, &local);
    if (local.tm_year + 1900 >= 1980 && local.tm_year + 1900 <= 2099)
      config.date = {static_cast<uint16_t>(local.tm_year + 1900),
                     static_cast<uint8_t>(local.tm_mon + 1), static_cast<uint8_t>(local.tm_mday)};
    if (!time_set)
      config.seconds = static_cast<uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 +
                                             std::min(local.tm_sec, 59));
  }
  // A program on the pseudo-terminal needs wall-clock time (guard times, time-outs).
  config.paced = !command.has_value() || !board.modem_pty.empty();
  std::error_code ec;
  std::filesystem::path drive_c = config.root / "C";
  bool new_drive = !std::filesystem::exists(drive_c, ec);
  if (std::filesystem::create_directories(drive_c, ec); !std::filesystem::is_directory(drive_c)) {
    std::fprintf(stderr, "telverine: cannot make the drive folder %s: %s\n", drive_c.c_str(),
                 ec ? ec.message().c_str() : "not a folder");
    return 2;
  }
  // The board's NV store (its EEPROM and the monitor's bytes) sits beside the drive folders;
  // a new one reads erased, as a new board's does.
  board.store_path = (config.root / "board.nv").string();
  if (!diskettes.empty()) config.diskettes = DisketteSet(diskettes);
  if (new_drive && new_pc) {
    config.diskette_in_a = 1;
    board.erased = true;
  } else if ((new_drive || install) && !config.diskettes.empty()) {
    InstallFromDiskettes(config, board, fax_files, new_drive);
  }
  // Each turn is one boot of the PC; a reset (the warm boot's jump, Ctrl-Alt-Del) at the
  // prompt boots it again, the board keeping its registers; in run mode it ends the run.
  for (bool first = true;; first = false) {
    platform::Pc pc(config);
    if (!date_set) pc.fs().SetHostZone(local.tm_gmtoff);
    platform::RegisterPrograms(pc);
    platform::PrepareSystem(pc, fax_files, new_drive && first && !new_pc);
    if (first)
      for (const std::string& problem : pc.install_problems())
        std::fprintf(stderr, "telverine: %s\n", problem.c_str());
    config.diskette_in_a = 0;  // a boot again finds the diskette where it was left
    platform::BoardSetup board_setup(board);  // after the PC: it goes first
    platform::RegisterFirmware(board_setup);
    board_setup.Register(pc);
    pc.Boot();
    if (!board_setup.errors().empty()) {
      for (const std::string& e : board_setup.errors()) std::fprintf(stderr, "telverine: %s\n", e.c_str());
      return 2;
    }
    if (first && (!board.modem_pty.empty() || !board.exchange_socket.empty()) && !board_setup.board())
      std::fputs("telverine: no board: --no-board was given\n", stderr);
    if (board_setup.bridge()) board_setup.bridge()->SetStatusExtra([] { return platform::FirmwareStatus(); });
    if (first && board_setup.bridge()) {
      Note(board.modem_pty);
      Note(board.modem_pty + ".status");
      Note(board.modem_pty + ".status.new");
    }
    if (first && board_setup.serves_exchange()) Note(board.exchange_socket);
    if (command) {
      RemoveLeftoversOnSignals();
      pc.MirrorConsoleToStdout(true);
      platform::console::HostKeyboard keys(pc.bios(), 0);  // standard input types the keys
      int rc = pc.Run(command);
      return pc.machine().reset_requested() ? kResetStatus : rc;
    }
    // The prompt: the PC's screen painted into this terminal, its keys typed on the PC.
    platform::console::Terminal terminal(pc.machine(), pc.bios());
    if (!terminal.Open()) {
      std::fputs("telverine: the prompt needs a terminal; use: telverine run \"COMMAND\"\n", stderr);
      return 2;
    }
    if (first) RemoveLeftoversOnSignals();  // after the terminal's own handlers, which it then calls
    // Ctrl-\ changes the diskette in A: to the next of the set, then none, then the first.
    terminal.SetHostKey([&pc] {
      if (pc.diskette_count() == 0) return;
      int next = pc.diskette_in('A') < 0 ? 1 : pc.diskette_in('A') + 1;
      pc.InsertDiskette('A', next > pc.diskette_count() ? 0 : next);
    });
    terminal.Start();
    int rc = pc.Run(std::nullopt);
    terminal.Close();
    if (!pc.machine().reset_requested()) return rc;
    if (board_setup.board()) board.registers = board_setup.board()->isa().registers();
    // Whole seconds, rounded up: the clock never goes back.
    Advance(config.date, config.seconds,
            (pc.machine().Now() + platform::kSecond - 1) / platform::kSecond);
  }
}
