// SETUP's edits of CONFIG.SYS and AUTOEXEC.BAT as text to text: the driver and scanner lines,
// BUFFERS and FILES, the manager and pop-up lines, the fax directory on the PATH. The files
// themselves are written by setup/config.cc through CONFIG.NEW and AUTOEXEC.NEW.
// Calls nothing outside the standard library.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace setup {

struct SystemLines {
  std::string driver;   // "DEVICE=...TELVERIN.SYS ..." without the line feed
  std::string scanner;  // empty when the scanner is off
  std::string manager;  // empty when the fax interrupt is off
  std::string popup;    // empty when the pop-up sender is not wanted
  std::string fax_directory;  // with its trailing backslash
  bool modem_only = false;     // CONFIG.SYS's driver and scanner lines only
};

// The lines of a system file as SETUP reads them: carriage returns dropped, each line ending
// at its line feed, the text ending at an end-of-file mark (1Ah); a line of any length is
// kept whole.
std::vector<std::string> SystemFileLines(std::string_view text);

// The new CONFIG.SYS (line feeds only).
std::string EditConfigSys(std::string_view old, const SystemLines& lines);

// The new AUTOEXEC.BAT. `long_path` is asked (once) whether a PATH line may grow to 125
// characters or more; false leaves that line as it is.
std::string EditAutoexec(std::string_view old, const SystemLines& lines, const std::function<bool()>& long_path);

// True when the line runs the program `name` (its first word after an optional "@", "LH" or
// "LOADHIGH", with any path and extension) and is not its unload ("/U").
bool RunsProgram(std::string_view line, std::string_view name);

}  // namespace setup
