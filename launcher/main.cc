// telverine: boots the simulated PC from a folder of drives and gives its command prompt, or
// runs one command line ("telverine run COMMAND") and exits with its errorlevel. A DEVICE= line
// for TELVERIN.SYS in CONFIG.SYS puts the fax/modem board in it (platform/pc/board_setup.h).
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console/terminal.h"
#include "platform/pc/board_setup.h"
#include "platform/pc/pc.h"
#include "launcher/programs.h"

namespace {

void Usage() {
  std::fputs(
      "usage: telverine [options] [run \"COMMAND LINE\"]\n"
      "  --fax-files DIR   folder of the built overlays and data files to install in C:\\FAX\n"
      "  --root DIR        folder holding the drive folders (default: the current folder;\n"
      "                    C: is DIR/C)\n"
      "  --ems-pages N     expanded memory in 16 KB pages (default 256); 0: no EMS driver\n"
      "  --xms-kb N        extended memory in KB (default 4096); 0: no XMS driver\n"
      "  --dos VERSION     DOS version reported, e.g. 3.30 (default) or 5.0\n"
      "  --date YYYY-MM-DD --time HH:MM:SS   date and time at power-on\n"
      "  --no-autoexec     do not run AUTOEXEC.BAT\n"
      "  --number DIGITS   the board's line in the number plan (default 5551001)\n"
      "  --modem-pty PATH  bridge the board's serial port to a pseudo-terminal linked at PATH\n"
      "                    (the run is paced to the wall clock)\n"
      "  --exchange SOCKET share the exchange with other telverine processes through the\n"
      "                    Unix socket SOCKET (the first process serves it)\n",
      stderr);
}

bool ParseUnsigned(const char* s, unsigned long max, unsigned long& out) {
  char* end = nullptr;
  out = std::strtoul(s, &end, 10);
  return end && *end == 0 && out <= max;
}

bool IsNumber(const std::string& s) {
  if (s.empty() || s.size() > 20) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  platform::PcConfig config;
  platform::BoardSetupConfig board;
  config.root = ".";
  std::optional<std::string> command;
  // The built overlays and data files, copied into C:\FAX beside the programs' files.
  std::filesystem::path fax_files = TELVERINE_FAX_FILES;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "telverine: %s needs a value\n", name);
        std::exit(2);
      }
      return argv[++i];
    };
    unsigned long n = 0;
    if (a == "--fax-files") {
      fax_files = value("--fax-files");
    } else if (a == "--root") {
      config.root = value("--root");
    } else if (a == "--ems-pages") {
      if (!ParseUnsigned(value("--ems-pages"), 2048, n)) { Usage(); return 2; }
      config.ems.installed = n > 0;
      config.ems.total_pages = static_cast<uint16_t>(n);
    } else if (a == "--xms-kb") {
      if (!ParseUnsigned(value("--xms-kb"), 65535, n)) { Usage(); return 2; }
      config.xms.installed = n > 0;
      config.xms.extended_kb = static_cast<uint16_t>(n);
    } else if (a == "--dos") {
      unsigned major = 0, minor = 0;
      if (std::sscanf(value("--dos"), "%u.%u", &major, &minor) < 1 || major > 9 || minor > 99) {
        Usage();
        return 2;
      }
      config.dos_major = static_cast<uint8_t>(major);
      config.dos_minor = static_cast<uint8_t>(minor);
    } else if (a == "--date") {
      unsigned y = 0, mo = 0, d = 0;
      if (std::sscanf(value("--date"), "%u-%u-%u", &y, &mo, &d) != 3 || y < 1980 || y > 2099 ||
          mo < 1 || mo > 12 || d < 1 || d > 31) {
        Usage();
        return 2;
      }
      config.date = {static_cast<uint16_t>(y), static_cast<uint8_t>(mo), static_cast<uint8_t>(d)};
    } else if (a == "--time") {
      unsigned h = 0, mi = 0, s = 0;
      if (std::sscanf(value("--time"), "%u:%u:%u", &h, &mi, &s) < 2 || h > 23 || mi > 59 ||
          s > 59) {
        Usage();
        return 2;
      }
      config.seconds = h * 3600 + mi * 60 + s;
    } else if (a == "--no-autoexec") {
      config.run_autoexec = false;
    } else if (a == "--number") {
      board.number = value("--number");
      if (!IsNumber(board.number)) { Usage(); return 2; }
    } else if (a == "--modem-pty") {
      board.modem_pty = value("--modem-pty");
    } else if (a == "--exchange") {
      board.exchange_socket = value("--exchange");
    } else if (a == "run") {
      if (i + 1 >= argc) { Usage(); return 2; }
      std::string line;
      for (++i; i < argc; ++i) line += (line.empty() ? "" : " ") + std::string(argv[i]);
      command = line;
    } else if (a == "-h" || a == "--help") {
      Usage();
      return 0;
    } else {
      Usage();
      return 2;
    }
  }
  // A program on the pseudo-terminal needs wall-clock time (guard times, time-outs).
  config.paced = !command.has_value() || !board.modem_pty.empty();
  std::error_code ec;
  bool new_drive = !std::filesystem::exists(config.root / "C", ec);
  platform::Pc pc(config);
  platform::RegisterPrograms(pc);
  bool installed = platform::InstallSystem(pc, fax_files, new_drive);
  for (const std::string& problem : pc.install_problems())
    std::fprintf(stderr, "telverine: %s\n", problem.c_str());
  if (!installed) std::fputs("telverine: cannot install the programs' files in C:\\FAX\n", stderr);
  platform::BoardSetup board_setup(board);  // after the PC: it goes first
  platform::RegisterFirmware(board_setup);
  board_setup.Register(pc);
  pc.Boot();
  if ((!board.modem_pty.empty() || !board.exchange_socket.empty()) && !board_setup.board())
    std::fputs("telverine: no board: CONFIG.SYS has no DEVICE= line for TELVERIN.SYS\n", stderr);
  if (command) {
    pc.MirrorConsoleToStdout(true);
    return pc.Run(command);
  }
  // The prompt: the PC's screen painted into this terminal, its keys typed on the PC.
  platform::console::Terminal terminal(pc.machine(), pc.bios());
  if (!terminal.Open()) {
    std::fputs("telverine: the prompt needs a terminal; use: telverine run \"COMMAND\"\n", stderr);
    return 2;
  }
  terminal.Start();
  int rc = pc.Run(std::nullopt);
  terminal.Close();
  return rc;
}
