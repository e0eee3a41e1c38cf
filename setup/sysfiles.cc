/*
 * Rewrites the two start-up files line by line. The driver, scanner and manager lines are replaced
 * where the first of each stands, further copies are dropped, and missing ones are added. Matching
 * is done on an upper-cased copy, while lines of no concern go out as they were written.
 * EditConfigSys needs one pass. EditAutoexec runs AutoexecPass once to replace an existing manager
 * line and, if there was none, again to put it before the first shell; the pass object carries the
 * PATH answer from one run to the next.
 */
#include "setup/sysfiles.h"

#include <algorithm>
#include <array>

namespace setup {

namespace {

// The programs after which nothing further in AUTOEXEC.BAT runs until they end.
constexpr std::array<const char*, 14> kShells = {"DOSSHELL", "HDM",     "PCSHELL",   "WIN",   "MENU",
                                                 "PCMENU",   "SHELL",   "AUTOMENU",  "NC",    "WINWORD",
                                                 "PBSTARTUP", "DTREE",  "MAIN",      "EXEC"};
constexpr size_t kLongPath = 125;

// Only a-z change and the length stays the same; Run relies on that to turn a position in the copy
// into one in the line.
std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return u;
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// The line's first word is `key`, possibly continued by `longer` (DEVICE, DEVICEHIGH).
bool StartsWord(const std::string& upper, std::string_view key) {
  // The key must be followed by a blank, a tab, '=' or the end, so DEVICE does not match
  // "DEVICEHIGH="; EditConfigSys therefore tests for both.
  if (!upper.starts_with(key)) return false;
  if (upper.size() == key.size()) return true;
  char c = upper[key.size()];
  return c == ' ' || c == '\t' || c == '=';
}

bool IsComment(const std::string& upper) { return StartsWord(upper, "REM") || upper.starts_with("::"); }

// "BUFFERS=n": the line with n raised to at least `least`, whatever follows n kept (",0").
std::string RaisedSetting(std::string_view line, std::string_view key, uint32_t least) {
  // The caller has already found the key at the start of the line. With least 15, "buffers = 5,0"
  // becomes "BUFFERS=15,0" and "BUFFERS=30" keeps its 30; a missing number counts as 0 and is
  // raised.
  std::string_view t = Trimmed(line);
  size_t i = key.size();
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '=')) ++i;
  uint64_t value = 0;
  size_t digits = i;
  while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9' && digits - i < 9)
    value = value * 10 + static_cast<uint64_t>(t[digits++] - '0');
  if (value >= least) return std::string(key) + "=" + std::to_string(value) + std::string(t.substr(digits));
  return std::string(key) + "=" + std::to_string(least) + std::string(t.substr(digits));
}

std::string WithoutSlash(const std::string& dir) {
  // A root such as "C:\" keeps its backslash, since "C:" alone means the drive's current
  // directory.
  if (dir.size() > 3 && dir.back() == '\\') return dir.substr(0, dir.size() - 1);
  return dir;
}

// Where a PATH line's value starts, or npos for other lines.
size_t PathValue(const std::string& upper) {
  // For "PATH = C:\DOS" the value starts at the '='; PathHolds strips it from the entry.
  for (const char* key : {"SET PATH=", "PATH=", "PATH "})
    if (upper.starts_with(key)) return std::string_view(key).size();
  return std::string::npos;
}

// The directory is on the PATH only as a whole entry: "C:\FAX\BIN" does not hold "C:\FAX".
bool PathHolds(std::string_view value, const std::string& dir) {
  std::string want = Upper(WithoutSlash(dir));
  if (want.size() > 3 && want.back() == '\\') want.pop_back();
  size_t i = 0;
  while (i <= value.size()) {
    size_t j = value.find(';', i);
    if (j == std::string_view::npos) j = value.size();
    std::string entry = Upper(value.substr(i, j - i));
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t' || entry.front() == '=')) entry.erase(0, 1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.pop_back();
    if (entry.size() > 3 && entry.back() == '\\') entry.pop_back();
    if (entry == want || (entry.size() == 2 && want.size() == 3 && entry + "\\" == want)) return true;
    i = j + 1;
  }
  return false;
}

bool StartsShell(const std::string& upper) {
  if (IsComment(upper)) return false;
  for (const char* name : kShells) {
    std::string_view n(name);
    // The search goes on after a miss: in "C:\WINDOWS\WIN" the first WIN is followed by D and
    // fails, the second ends the line and counts. The name may stand anywhere in the line, so
    // "CALL MENU" is found too.
    for (size_t at = upper.find(n); at != std::string::npos; at = upper.find(n, at + 1)) {
      char before = at ? upper[at - 1] : ' ';
      size_t end = at + n.size();
      char after = end < upper.size() ? upper[end] : ' ';
      bool left = before == ' ' || before == '\t' || before == '\\' || before == ':';
      bool right = after == ' ' || after == '\t' || after == '.' || after == 0x1A;
      if (left && right) return true;
    }
  }
  return false;
}

// One object serves both passes. Run clears out and has_path, while asked, manager_placed and
// popup_written carry over. That works because a second pass is made only while manager_placed is
// false, and a pass sets popup_written only after it. The two references must outlive the object.
struct AutoexecPass {
  const SystemLines& lines;
  const std::function<bool()>& long_path;
  int asked = -1;  // the PATH question's answer, once asked
  bool manager_placed = false, popup_written = false, has_path = false;
  std::string out;

  void Path(const std::string& line, size_t value) {
    has_path = true;
    if (PathHolds(std::string_view(line).substr(value), lines.fax_directory)) {
      out += line + "\n";
      return;
    }
    std::string grown = line;
    while (!grown.empty() && (grown.back() == ' ' || grown.back() == '\t')) grown.pop_back();
    std::string_view existing = Trimmed(std::string_view(grown).substr(std::min(grown.size(), value)));
    // "PATH C:\DOS" gets a ';' before the directory, "PATH C:\DOS;" gets no second one, and
    // "PATH=" gets none.
    if (!existing.empty() && grown.back() != ';') grown += ';';
    grown += WithoutSlash(lines.fax_directory);
    if (grown.size() >= kLongPath) {
      // Without a callback the answer counts as yes; later long lines reuse the stored answer.
      if (asked < 0) asked = long_path ? long_path() : 1;
      if (!asked) {
        out += line + "\n";
        return;
      }
    }
    out += grown + "\n";
  }
  void Manager() {
    if (manager_placed || lines.manager.empty()) return;
    out += lines.manager + "\n";
    manager_placed = true;
    if (!lines.popup.empty() && !popup_written) {
      out += lines.popup + "\n";
      popup_written = true;
    }
  }
  void Run(const std::vector<std::string>& text, int pass) {
    out.clear();
    has_path = false;
    for (const std::string& line : text) {
      std::string upper = Upper(Trimmed(line));
      size_t value = IsComment(upper) ? std::string::npos : PathValue(upper);
      if (value != std::string::npos) {
        // The size difference is the indentation Trimmed removed: for "  PATH=C:\DOS" it is 2, and
        // the value starts at 2 + 5 = 7.
        Path(line, line.size() - upper.size() + value);
        continue;
      }
      // With an empty manager line Manager() writes nothing, so these lines simply disappear.
      // Unload lines do not match and are copied below.
      if (RunsProgram(line, "QSERVE")) {
        if (pass == 1) Manager();  // the first run line becomes the manager line; later ones go
        continue;
      }
      if (RunsProgram(line, "HOTSEND")) continue;  // the pop-up line follows the manager line
      if (pass == 2 && StartsShell(upper)) Manager();
      out += line + "\n";
    }
  }
};

}  // namespace

std::vector<std::string> SystemFileLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  bool open = false;
  for (char c : text) {
    if (c == 0x1A) break;
    if (c == '\r') continue;
    if (c == '\n') {
      lines.push_back(std::move(line));
      line.clear();
      open = false;
      continue;
    }
    line += c;
    open = true;
  }
  // Only a last line without a line feed is still open here: "A\n" gives one line, not two.
  if (open) lines.push_back(std::move(line));
  return lines;
}

// "LH /L:1 C:\FAX\QSERVE.EXE" gives three words; k skips LH and /L:1, and the third is cut down to
// QSERVE. name must be in upper case, because the line is compared that way.
bool RunsProgram(std::string_view line, std::string_view name) {
  std::string upper = Upper(Trimmed(line));
  if (!upper.empty() && upper[0] == '@') upper.erase(0, 1);
  std::vector<std::string> words;
  for (size_t i = 0; i < upper.size();) {
    while (i < upper.size() && (upper[i] == ' ' || upper[i] == '\t')) ++i;
    size_t end = i;
    while (end < upper.size() && upper[end] != ' ' && upper[end] != '\t') ++end;
    if (end > i) words.push_back(upper.substr(i, end - i));
    i = end;
  }
  size_t k = 0;
  if (!words.empty() && (words[0] == "LH" || words[0] == "LOADHIGH"))
    for (k = 1; k < words.size() && words[k][0] == '/';) ++k;  // LH's own switches
  if (k >= words.size()) return false;
  std::string program = words[k];
  // Switches may follow the name without a blank ("QSERVE/U").
  std::string switches = program.find('/') == std::string::npos ? "" : program.substr(program.find('/'));
  program = program.substr(0, program.find('/'));
  // The path goes before the extension is cut, as a directory may hold a dot itself:
  // "C:\FAX.DIR\QSERVE.EXE".
  size_t cut = program.find_last_of("\\:");
  if (cut != std::string::npos) program.erase(0, cut + 1);
  program = program.substr(0, program.find('.'));
  if (program != name) return false;
  // An unload line is the user's own: it stays.
  for (size_t w = k + 1; w < words.size(); ++w) switches += " " + words[w];
  // "/U" counts only if the end, a blank or another switch follows, so "/UNUSED" is not an unload.
  for (size_t at = switches.find("/U"); at != std::string::npos; at = switches.find("/U", at + 1))
    if (at + 2 == switches.size() || switches[at + 2] == '/' || switches[at + 2] == ' ') return false;
  return true;
}

std::string EditConfigSys(std::string_view old, const SystemLines& lines) {
  std::string out;
  bool driver = false, scanner = false, buffers = false, files = false;
  for (const std::string& line : SystemFileLines(old)) {
    std::string upper = Upper(Trimmed(line));
    bool high = StartsWord(upper, "DEVICEHIGH");
    if (high || StartsWord(upper, "DEVICE")) {
      // lines.driver must begin with "DEVICE": for a line loaded high, its first 6 characters are
      // exchanged for "DEVICEHIGH". Further driver lines are dropped.
      if (upper.find("TELVERIN.SYS") != std::string::npos) {
        // A driver loaded high stays high.
        if (!driver) out += (high ? "DEVICEHIGH" + lines.driver.substr(6) : lines.driver) + "\n";
        driver = true;
        continue;
      }
      if (upper.find("GLIDRVR.SYS") != std::string::npos) {
        if (!lines.scanner.empty() && !scanner) out += lines.scanner + "\n";
        scanner = true;
        continue;
      }
    } else if (!lines.modem_only && !buffers && StartsWord(upper, "BUFFERS")) {
      out += RaisedSetting(line, "BUFFERS", 15) + "\n";
      buffers = true;
      continue;
    } else if (!lines.modem_only && !files && StartsWord(upper, "FILES")) {
      out += RaisedSetting(line, "FILES", 20) + "\n";
      files = true;
      continue;
    }
    out += line + "\n";
  }
  if (!driver) out += lines.driver + "\n";
  if (!lines.scanner.empty() && !scanner) out += lines.scanner + "\n";
  if (!lines.modem_only) {
    if (!buffers) out += "BUFFERS=15\n";
    if (!files) out += "FILES=20\n";
  }
  return out;
}

std::string EditAutoexec(std::string_view old, const SystemLines& lines, const std::function<bool()>& long_path) {
  std::vector<std::string> text = SystemFileLines(old);
  AutoexecPass p{lines, long_path, -1, false, false, false, {}};
  p.Run(text, 1);
  // No manager line to replace: it goes before the first shell, if there is one. With the
  // fax interrupt off there is nothing to place, and the first pass stands.
  if (!p.manager_placed && !lines.manager.empty()) p.Run(text, 2);
  p.Manager();
  // Writes the pop-up when there is no manager line; otherwise Manager() has already put out both.
  if (!lines.popup.empty() && !p.popup_written) p.out += lines.popup + "\n";
  // The backslash and ';' stay on here; PathHolds discounts both, so a later edit finds the entry.
  if (!p.has_path) p.out += "PATH " + lines.fax_directory + ";\n";
  return p.out;
}

}  // namespace setup
