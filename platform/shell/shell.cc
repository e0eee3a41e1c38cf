/*
 * Runs DOS command lines on an emulated machine, doing its file, console and process work through
 * INT 21h calls with registers and buffers in the work block at work_. A line passes from Interact
 * through Execute to ExecuteLine, which splits pipes, then to ExecuteCommand, which sets up
 * redirection, and to RunSimple, which picks a drive change, a built-in or RunProgram. The buffers
 * are shared, so a path slot or the DTA holds its contents only until the next call that uses it.
 * OnCtrlC is entered from inside DOS calls and reports through break_, while errorlevel_ carries
 * the last result from line to line.
 */
#include "platform/shell/shell.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/shell/private/text.h"

namespace platform::shell {

namespace {

const char* kBadCommand = "Bad command or file name";

// Finds the next `c` outside double quotes.
size_t FindUnquoted(std::string_view s, char c, size_t from = 0) {
  // The quote state starts closed on entry, so `from` must lie outside quotes. ExecuteLine meets
  // this by resuming just after a bar found here.
  bool quoted = false;
  for (size_t i = from; i < s.size(); ++i) {
    if (s[i] == '"') quoted = !quoted;
    else if (!quoted && s[i] == c) return i;
  }
  // An opening quote with no partner hides the rest of the line, so a `c` after it is not found.
  return std::string_view::npos;
}

}  // namespace

// The character that ends the name stays at the front of args: "DIR/W" gives "DIR" and "/W",
// "CD.." gives "CD" and "..". The name keeps its typed case, and a line that starts with a
// separator gives an empty name.
void SplitCommand(std::string_view line, std::string& name, std::string& args) {
  // Built-ins whose name may run into a path or a dot: "CD\", "CD..", "ECHO.".
  auto joined = [&](size_t i) {
    // These names end at a dot or backslash, ECHO at a dot only. For other names both characters
    // belong to the name, so "FOO.BAT" and "C:\DOS\X" stay whole.
    static const char* const kJoin[] = {"CD", "CHDIR", "MD", "MKDIR", "RD", "RMDIR", "DIR"};
    std::string head = Upper(line.substr(0, i));
    if (line[i] == '.' && head == "ECHO") return true;
    if (line[i] != '.' && line[i] != '\\') return false;
    return std::find(std::begin(kJoin), std::end(kJoin), head) != std::end(kJoin);
  };
  // `joined` captures `line` by reference and indexes it with `i`, so the trimming has to come
  // before the scan.
  line = Trim(line);
  size_t i = 0;
  while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '/' &&
         line[i] != ',' && line[i] != ';' && line[i] != '=' && line[i] != '+' &&
         !(i > 0 && joined(i)))
    ++i;
  name = std::string(line.substr(0, i));
  args = std::string(line.substr(i));
}

Shell::Shell(Machine& m, uint16_t work_segment) : m_(m), work_(work_segment) {
  env_["COMSPEC"] = "C:\\COMMAND.COM";
  env_["PATH"] = "";
  env_["PROMPT"] = "$P$G";
  ThunkArea area{FarPtr{work_, work::kThunks}, work::kThunksSize, 0};
  FarPtr handler = m_.AllocThunk(area, [this](Regs& r) { OnCtrlC(r); }, "COMMAND.COM Ctrl-C");
  // The old vector has to be read before the new one is set, since the destructor puts it back. If
  // no thunk could be allocated the vector is left as it was.
  previous_int23_ = m_.Vector(0x23);
  if (!handler.IsNull()) m_.SetVector(0x23, handler);
}

// The thunk calls into this object, so the vector must not point at it once the object is gone.
Shell::~Shell() { m_.SetVector(0x23, previous_int23_); }

// Ctrl-C: a program running from here ends (carry set makes DOS end it); the shell's own work
// stops at its next check, and at the prompt the line starts again under a new prompt.
void Shell::OnCtrlC(Regs& r) {
  // Set on both paths, because loops such as the pipe loop in ExecuteLine look only at this flag.
  break_ = true;
  if (child_running_) {
    r.set_cf(true);
    return;
  }
  // Print and Prompt issue nested DOS calls with their own Regs, so the interrupted call's
  // registers in `r` are changed only by the carry flag.
  if (at_prompt_) Print("\r\n" + Prompt());
  r.set_cf(false);
}

// An empty value removes the variable. Names are stored in upper case, which lookups with literal
// keys such as "TEMP" and "PROMPT" depend on.
void Shell::SetVariable(std::string name, std::string value) {
  name = Upper(name);
  if (value.empty()) env_.erase(name);
  else env_[name] = std::move(value);
}

// True means carry came back clear. On failure the DOS error code is left in r.ax, where
// RunProgram reads it after EXEC.
bool Shell::Dos(Regs& r) {
  m_.Int(0x21, r);
  return !r.cf();
}

// A string of 128 characters or more is written as an empty one, so DOS sees an empty path and not
// a shortened path that might name another file. The longest that fits is 127, which leaves a byte
// for the terminator. The text lasts until the next PutString at the same offset.
FarPtr Shell::PutString(uint16_t offset, std::string_view s) {
  FarPtr p{work_, offset};
  m_.mem().WriteString(p, s.size() < work::kPathSize ? s : std::string_view());
  return p;
}

// Sends text in pieces of at most 256 bytes, the size of the kOut buffer: 600 characters go out as
// 256, 256 and 88. Writing to handle 1 makes the output follow any redirection in force.
void Shell::Print(std::string_view text) {
  while (!text.empty()) {
    size_t n = std::min<size_t>(text.size(), work::kOutSize);
    m_.mem().Write(FarPtr{work_, work::kOut},
                   std::span(reinterpret_cast<const uint8_t*>(text.data()), n));
    Regs r;
    r.ax = 0x4000;
    r.bx = 1;
    r.cx = static_cast<uint16_t>(n);
    r.ds = work_;
    r.dx = work::kOut;
    Dos(r);
    text.remove_prefix(n);
  }
}

uint8_t Shell::CurrentDrive() {
  Regs r;
  r.ax = 0x1900;
  Dos(r);
  return r.al();
}

std::string Shell::CurrentDirectory(uint8_t drive) {
  Regs r;
  r.ax = 0x4700;
  // This call counts drives from 1 and takes 0 as the default drive, while `drive` counts from 0.
  // The path it returns has no drive or leading backslash, so both are added below; if the call
  // fails the root is reported.
  r.dx = static_cast<uint16_t>(drive + 1);
  r.ds = work_;
  r.si = work::kCwd;
  std::string dir;
  if (Dos(r)) dir = m_.mem().ReadString(FarPtr{work_, work::kCwd}, 64);
  return std::string(1, static_cast<char>('A' + drive)) + ":\\" + dir;
}

// Resolves a path against the current directory of its drive: "..\bin" from C:\FAX\OLD becomes
// "C:\FAX\BIN". An unusable drive gives an empty string; the path itself need not exist.
std::string Shell::AbsolutePath(std::string_view path) {
  std::string p = Upper(Unquote(Trim(path)));
  uint8_t drive = CurrentDrive();
  if (p.size() >= 2 && p[1] == ':') {
    // A character below 'A' wraps to a large value, for example '1' to 240, so the single test
    // against 26 rejects it too.
    drive = static_cast<uint8_t>(p[0] - 'A');
    p.erase(0, 2);
  }
  if (drive >= 26) return "";
  Regs r;
  r.ax = 0x4700;
  r.dx = static_cast<uint16_t>(drive + 1);
  r.ds = work_;
  r.si = work::kCwd;
  // The directory is asked for even when the path starts at the root, because this call is also
  // the check that the drive exists.
  if (!Dos(r)) return "";
  std::string base = p.empty() || (p[0] != '\\' && p[0] != '/')
                         ? m_.mem().ReadString(FarPtr{work_, work::kCwd}, 64) + "\\"
                         : "";
  std::vector<std::string> parts;
  std::string cur;
  for (char c : base + p) {
    if (c != '\\' && c != '/') {
      cur += c;
      continue;
    }
    if (cur == "..") {
      // A ".." with nothing left to remove is ignored, so the path cannot climb above the root.
      if (!parts.empty()) parts.pop_back();
    } else if (!cur.empty() && cur != ".") {
      parts.push_back(cur);
    }
    cur.clear();
  }
  // The loop closes a component only at a separator, so the last one is still in `cur` and gets
  // the same treatment here.
  if (cur == "..") {
    if (!parts.empty()) parts.pop_back();
  } else if (!cur.empty() && cur != ".") {
    while (!cur.empty() && cur.back() == '.') cur.pop_back();  // "NAME." is NAME
    if (!cur.empty()) parts.push_back(cur);
  }
  std::string out(1, static_cast<char>('A' + drive));
  out += ":\\";
  // With no parts the result is just "C:\", the three-character form that IsDirectory takes to be
  // a root.
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "\\" : "") + parts[i];
  return out;
}

bool Shell::IsDirectory(std::string_view path) {
  std::string abs = AbsolutePath(path);
  if (abs.empty()) return false;
  if (abs.size() == 3) return true;  // a drive's root (AbsolutePath checked the drive)
  Regs r;
  r.ax = 0x4300;
  r.ds = work_;
  r.dx = PutString(work::kPathA, abs).off;
  // Bit 10h of the returned attributes marks a directory. A name that DOS can't find gives false.
  return Dos(r) && (r.cx & 0x10);
}

// Expands the `$` codes: "$P$G" in C:\FAX gives "C:\FAX>". A `$` at the very end is copied as it
// is, and an unknown code adds nothing. Without a PROMPT variable "$N$G" applies, giving "C>".
std::string Shell::Prompt() {
  auto it = env_.find("PROMPT");
  std::string spec = it == env_.end() ? "$N$G" : it->second;
  std::string out;
  for (size_t i = 0; i < spec.size(); ++i) {
    if (spec[i] != '$' || i + 1 >= spec.size()) {
      out += spec[i];
      continue;
    }
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(spec[++i])));
    switch (c) {
      case 'P': out += CurrentDirectory(CurrentDrive()); break;
      case 'N': out += static_cast<char>('A' + CurrentDrive()); break;
      case 'G': out += '>'; break;
      case 'L': out += '<'; break;
      case 'B': out += '|'; break;
      case 'Q': out += '='; break;
      case '$': out += '$'; break;
      case '_': out += "\r\n"; break;
      case 'E': out += '\x1B'; break;
      case 'H': out += '\b'; break;
      case 'D': {
        Regs r;
        r.ax = 0x2A00;
        Dos(r);
        out += DateText(r.cx, r.dh(), r.dl(), r.al());
        break;
      }
      case 'T': {
        Regs r;
        r.ax = 0x2C00;
        Dos(r);
        out += TimeText(r.ch(), r.cl(), r.dh(), r.dl());
        break;
      }
      case 'V': {
        Regs r;
        r.ax = 0x3000;
        Dos(r);
        out += VersionText(r.al(), r.ah());
        break;
      }
      default: break;
    }
  }
  return out;
}

// The name goes to kPathB, so a path another method left in kPathA survives the call. `handle` is
// written only on success.
bool Shell::Open(std::string_view path, uint16_t& handle, uint8_t mode) {
  Regs r;
  r.ax = static_cast<uint16_t>(0x3D00 | mode);
  r.ds = work_;
  r.dx = PutString(work::kPathB, path).off;
  if (!Dos(r)) return false;
  handle = r.ax;
  return true;
}

// An existing file of this name is cut to zero length.
bool Shell::Create(std::string_view path, uint16_t& handle) {
  Regs r;
  r.ax = 0x3C00;
  r.cx = 0;
  r.ds = work_;
  r.dx = PutString(work::kPathB, path).off;
  if (!Dos(r)) return false;
  handle = r.ax;
  return true;
}

// End of file is a true result with `got` at 0; false means a DOS error. The data lands in kIo,
// the buffer WriteBlock sends from, so a block must be written out before the next is read.
bool Shell::ReadBlock(uint16_t handle, uint16_t& got) {
  Regs r;
  r.ax = 0x3F00;
  r.bx = handle;
  r.cx = work::kIoSize;
  r.ds = work_;
  r.dx = work::kIo;
  got = 0;
  if (!Dos(r)) return false;
  got = r.ax;
  return true;
}

bool Shell::WriteBlock(uint16_t handle, uint16_t count) {
  Regs r;
  r.ax = 0x4000;
  r.bx = handle;
  r.cx = count;
  r.ds = work_;
  r.dx = work::kIo;
  // On a full disk DOS writes fewer bytes without setting carry, so the count has to be compared
  // as well.
  return Dos(r) && r.ax == count;
}

void Shell::Close(uint16_t handle) {
  Regs r;
  r.ax = 0x3E00;
  r.bx = handle;
  Dos(r);
}

bool Shell::Delete(std::string_view path) {
  Regs r;
  r.ax = 0x4100;
  r.ds = work_;
  r.dx = PutString(work::kPathA, path).off;
  return Dos(r);
}

bool Shell::FindFirst(std::string_view pattern, uint8_t attr) {
  Regs r;
  // DOS keeps the state of a search in the DTA, so its address must be set before the search
  // starts.
  r.ax = 0x1A00;
  r.ds = work_;
  r.dx = work::kDta;
  Dos(r);
  r = Regs{};
  r.ax = 0x4E00;
  r.cx = attr;
  r.ds = work_;
  r.dx = PutString(work::kPathA, pattern).off;
  return Dos(r);
}

// Continues from the state FindFirst left in the DTA. Another FindFirst in between replaces that
// state.
bool Shell::FindNext() {
  Regs r;
  r.ax = 0x4F00;
  return Dos(r);
}

Shell::Found Shell::ReadFound() const {
  const Memory& mem = m_.mem();
  FarPtr dta{work_, work::kDta};
  Found f;
  f.attr = mem.Read8(dta + 0x15);
  f.time = mem.Read16(dta + 0x16);
  f.date = mem.Read16(dta + 0x18);
  f.size = mem.Read32(dta + 0x1A);
  // The field holds an 8.3 name, at most 12 characters, and its terminating zero.
  f.name = mem.ReadString(dta + 0x1E, 13);
  return f;
}

// Gathers the whole list before returning, so callers can start other searches while working
// through it. The names come without their directory, and no match gives an empty list.
std::vector<std::string> Shell::Matches(std::string_view pattern, uint8_t attr) {
  std::vector<std::string> names;
  if (FindFirst(pattern, attr)) {
    do {
      Found f = ReadFound();
      if (f.name != "." && f.name != "..") names.push_back(f.name);
    } while (FindNext());
  }
  return names;
}

// Reads without echo. An extended key arrives as 0, with its scan code on the next call.
uint8_t Shell::ReadKey() {
  Regs r;
  r.ax = 0x0800;
  Dos(r);
  return r.al();
}

// The input status is ignored. The call is made because DOS checks for Ctrl-C during it and then
// raises INT 23h, which lets OnCtrlC set break_ while the shell is busy with its own work.
bool Shell::BreakSeen() {
  Regs r;
  r.ax = 0x0B00;
  Dos(r);
  return break_;
}

std::string Shell::ReadLine() {
  FarPtr buf{work_, work::kLine};
  // DOS counts the closing carriage return in this size, hence one more than kMaxLine. The count
  // it stores in the next byte leaves the return out.
  m_.mem().Write8(buf, static_cast<uint8_t>(kMaxLine + 1));
  m_.mem().Write8(buf + 1, 0);
  Regs r;
  r.ax = 0x0A00;
  r.ds = work_;
  r.dx = work::kLine;
  Dos(r);
  uint8_t n = std::min<uint8_t>(m_.mem().Read8(buf + 1), kMaxLine);
  std::string line = m_.mem().ReadString(buf + 2, n);
  line.resize(std::min<size_t>(line.size(), n));
  // DOS echoes only the carriage return that ends the input, so the line feed is added here.
  Print("\n");
  return line;
}

void Shell::Interact() {
  while (!exit_requested_ && !m_.reset_requested()) {
    Print("\r\n" + Prompt());
    // Set only once the prompt is out, so that OnCtrlC prints a fresh prompt just while a line is
    // being typed.
    at_prompt_ = true;
    std::string line = ReadLine();
    at_prompt_ = false;
    // Cleared after the read, so a Ctrl-C typed at the prompt does not stop the command entered
    // after it.
    break_ = false;
    Execute(line);
  }
}

uint8_t Shell::Execute(std::string_view raw) {
  uint8_t level = ExecuteLine(raw);
  // The machine was sent to its reset vector: nothing more runs; its owner boots it again.
  if (m_.reset_requested()) exit_requested_ = true;
  return level;
}

uint8_t Shell::ExecuteLine(std::string_view raw) {
  std::string_view line = Trim(raw);
  if (line.size() > kMaxLine) {
    PrintLine(kLineTooLong);
    return errorlevel_ = 1;
  }
  if (!line.empty() && line.front() == '@') line = Trim(line.substr(1));
  // Empty lines and batch labels do nothing and leave errorlevel_ unchanged.
  if (line.empty() || line.front() == ':') return errorlevel_;
  std::string name, args;
  SplitCommand(line, name, args);
  if (Upper(name) == "REM") return errorlevel_;  // before pipes: remarks may hold '|' and '>'
  // A pipe runs each side in turn, through temporary files.
  size_t bar = FindUnquoted(line, '|');
  if (bar == std::string_view::npos) return ExecuteCommand(line);
  std::vector<std::string> stages;
  size_t from = 0;
  for (; bar != std::string_view::npos; bar = FindUnquoted(line, '|', from)) {
    stages.emplace_back(Trim(line.substr(from, bar - from)));
    from = bar + 1;
  }
  stages.emplace_back(Trim(line.substr(from)));
  // The stages are all checked before the first one runs, so "A||B" prints the message and
  // executes nothing.
  for (const std::string& s : stages)
    if (s.empty()) {
      PrintLine("Syntax error");
      return errorlevel_;
    }
  // Uses TEMP if it names an existing directory, otherwise the current drive's root. The path is
  // made absolute once, so a stage that changes drive or directory does not affect where later
  // files go.
  auto temp_dir = [&] {
    auto it = env_.find("TEMP");
    if (it != env_.end() && IsDirectory(it->second)) return AbsolutePath(it->second);
    return AbsolutePath("\\");
  }();
  std::string input;
  // For "A|B|C" this runs "A >T1", "B <T1 >T2" and "C <T2", one after the other. A break stops the
  // loop before the next stage.
  for (size_t i = 0; i < stages.size() && !break_; ++i) {
    std::string output = i + 1 < stages.size() ? TempFileIn(temp_dir) : "";
    if (i + 1 < stages.size() && output.empty()) {
      PrintLine("Intermediate file error during pipe");
      break;
    }
    std::string cmd = stages[i];
    if (!input.empty()) cmd += " <" + input;
    // Redirect keeps the last output name it meets, so the pipe's file, added at the end,
    // overrides a ">" in the stage itself.
    if (!output.empty()) cmd += " >" + output;
    ExecuteCommand(cmd);
    // By now ExecuteCommand has restored handle 0, so the stage's input file is no longer held
    // open by the redirection.
    if (!input.empty()) Delete(input);
    input = output;
  }
  // After a full run `input` is empty; it still names a file only when the loop ended early.
  if (!input.empty()) Delete(input);
  return errorlevel_;
}

std::string Shell::TempFileIn(std::string_view dir) {
  std::string d(dir);
  if (d.back() != '\\') d += '\\';
  Regs r;
  r.ax = 0x5A00;
  r.cx = 0;
  r.ds = work_;
  r.dx = PutString(work::kPathA, d).off;
  if (!Dos(r)) return "";
  Close(r.ax);
  // DOS appends the name it made to the path in the buffer, so kPathA must be read back before
  // anything else writes there. The file is closed at once because the pipe stages open it by
  // name.
  return m_.mem().ReadString(FarPtr{work_, work::kPathA}, work::kPathSize);
}

// Takes "<file", ">file" and ">>file" out of `line` and points handles 0 and 1 there; the
// saved handles (or -1) are for Restore. False, with the message said, when a file fails.
bool Shell::Redirect(std::string& line, int& saved_in, int& saved_out) {
  saved_in = saved_out = -1;
  std::string in_name, out_name;
  bool append = false;
  std::string rest;
  for (size_t i = 0; i < line.size();) {
    char c = line[i];
    if (c == '"') {
      // Quoted text is copied with its quotes, so a ">" inside it is no redirection. An unclosed
      // quote runs to the end of the line.
      size_t end = line.find('"', i + 1);
      end = end == std::string::npos ? line.size() : end + 1;
      rest += line.substr(i, end - i);
      i = end;
      continue;
    }
    if (c != '<' && c != '>') {
      rest += c;
      ++i;
      continue;
    }
    bool twice = c == '>' && i + 1 < line.size() && line[i + 1] == '>';
    i += twice ? 2 : 1;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '<' &&
           line[i] != '>')
      ++i;
    std::string name = line.substr(start, i - start);
    // Also catches "<<", since the name scan stops at the second "<". Files are opened only after
    // the whole line is scanned, so this exit leaves the handles untouched.
    if (name.empty()) {
      PrintLine("Syntax error");
      return false;
    }
    if (c == '<') {
      in_name = name;
    } else {
      out_name = name;
      append = twice;
    }
  }
  line = rest;
  // Keeps a duplicate of `target`, then makes `target` refer to the newly opened file. The
  // original handle can then be closed, because `target` holds the file open.
  auto swap_in = [&](uint16_t handle, uint16_t target, int& saved) {
    Regs r;
    r.ax = 0x4500;
    r.bx = target;
    saved = Dos(r) ? r.ax : -1;
    r = Regs{};
    r.ax = 0x4600;
    r.bx = handle;
    r.cx = target;
    Dos(r);
    Close(handle);
  };
  if (!in_name.empty()) {
    uint16_t h = 0;
    if (!Open(in_name, h)) {
      PrintLine("File not found");
      return false;
    }
    swap_in(h, 0, saved_in);
  }
  if (!out_name.empty()) {
    uint16_t h = 0;
    // ">>" opens an existing file for writing and moves to its end. If it can't be opened, Create
    // is tried, so appending to a missing file makes it.
    bool opened = append && Open(out_name, h, 0x01);
    if (opened) {
      Regs r;
      r.ax = 0x4202;
      r.bx = h;
      Dos(r);
    } else if (!Create(out_name, h)) {
      // ExecuteCommand does not call Restore when this method fails, so input already redirected
      // has to be put back here.
      Restore(saved_in, -1);
      saved_in = -1;
      PrintLine("File creation error");
      return false;
    }
    swap_in(h, 1, saved_out);
  }
  return true;
}

void Shell::Restore(int saved_in, int saved_out) {
  for (auto [saved, target] : {std::pair{saved_in, 0}, std::pair{saved_out, 1}}) {
    if (saved < 0) continue;
    Regs r;
    // Forcing the duplicate back onto the standard handle also closes the file it was redirected
    // to. The duplicate itself is then closed, or each redirection would use up a handle.
    r.ax = 0x4600;
    r.bx = static_cast<uint16_t>(saved);
    r.cx = static_cast<uint16_t>(target);
    Dos(r);
    Close(static_cast<uint16_t>(saved));
  }
}

uint8_t Shell::ExecuteCommand(std::string_view text) {
  std::string line(text);
  int saved_in = -1, saved_out = -1;
  if (line.find_first_of("<>") != std::string::npos && !Redirect(line, saved_in, saved_out))
    return errorlevel_;
  // Messages printed in here go to handle 1, so they land in the redirected file too.
  uint8_t level = RunSimple(line);
  Restore(saved_in, saved_out);
  return level;
}

uint8_t Shell::RunSimple(std::string_view text) {
  std::string_view line = Trim(text);
  if (line.size() > kMaxLine) {
    PrintLine(kLineTooLong);
    return errorlevel_ = 1;
  }
  if (line.empty()) return errorlevel_;
  std::string name, args;
  SplitCommand(line, name, args);
  std::string cmd = Upper(name);
  if (cmd.size() == 2 && cmd[1] == ':' && std::isalpha(static_cast<unsigned char>(cmd[0])) &&
      Trim(args).empty()) {
    uint8_t want = static_cast<uint8_t>(cmd[0] - 'A');
    Regs r;
    r.ax = 0x0E00;
    r.dx = want;
    Dos(r);
    // Selecting a drive reports no error, so the current drive is read back to see whether the
    // change took effect.
    if (CurrentDrive() != want) PrintLine("Invalid drive specification");
    return errorlevel_;
  }
  // Handlers get the text after the name with its leading separator still on it, such as " A.TXT"
  // or "/W".
  struct Builtin {
    const char* name;
    uint8_t (Shell::*fn)(std::string_view);
  };
  static const Builtin kBuiltins[] = {
      {"DIR", &Shell::CmdDir},        {"CD", &Shell::CmdCd},         {"CHDIR", &Shell::CmdCd},
      {"MD", &Shell::CmdMd},          {"MKDIR", &Shell::CmdMd},      {"RD", &Shell::CmdRd},
      {"RMDIR", &Shell::CmdRd},       {"TYPE", &Shell::CmdType},     {"COPY", &Shell::CmdCopy},
      {"DEL", &Shell::CmdDel},        {"ERASE", &Shell::CmdDel},     {"REN", &Shell::CmdRen},
      {"RENAME", &Shell::CmdRen},     {"ECHO", &Shell::CmdEcho},     {"SET", &Shell::CmdSet},
      {"PATH", &Shell::CmdPath},      {"PROMPT", &Shell::CmdPrompt}, {"CLS", &Shell::CmdCls},
      {"VER", &Shell::CmdVer},        {"VOL", &Shell::CmdVol},       {"DATE", &Shell::CmdDate},
      {"TIME", &Shell::CmdTime},      {"LH", &Shell::CmdLoadHigh},   {"LOADHIGH", &Shell::CmdLoadHigh},
      {"EXIT", &Shell::CmdExit},      {"IF", &Shell::CmdIf},         {"GOTO", &Shell::CmdGoto},
      {"CALL", &Shell::CmdCall},      {"SHIFT", &Shell::CmdShift},   {"FOR", &Shell::CmdFor},
      {"PAUSE", &Shell::CmdPause},
  };
  // A built-in wins over a program of the same name. Its result is returned directly, without the
  // errorlevel_ assignment made below for programs.
  for (const Builtin& b : kBuiltins)
    if (cmd == b.name) return (this->*b.fn)(args);
  // A separate flag is needed because a program that was found may itself return 1.
  bool found = false;
  uint8_t level = RunProgram(name, args, &found);
  if (!found) {
    PrintLine(kBadCommand);
    level = 1;
  }
  errorlevel_ = level;
  return level;
}

// Builds "NAME=value" strings, each ended by a zero, with one more zero closing the block. The
// constructor's three variables take 42 bytes, and (42 + 15) / 16 + 1 gives 4 paragraphs. On
// success the caller owns the segment and must free it.
bool Shell::BuildEnvironment(uint16_t& segment) {
  std::string block;
  for (const auto& [k, v] : env_) block += k + "=" + v + '\0';
  block += '\0';
  Regs r;
  r.ax = 0x4800;
  r.bx = static_cast<uint16_t>((block.size() + 15) / 16 + 1);
  if (!Dos(r)) return false;
  segment = r.ax;
  m_.mem().Write(FarPtr{segment, 0},
                 std::span(reinterpret_cast<const uint8_t*>(block.data()), block.size()));
  return true;
}

// Tries the name as typed first, then the PATH directories in order, with .COM before .EXE before
// .BAT in each when no extension was given. The first usable file is taken. A name with a drive or
// directory is not looked up along PATH.
uint8_t Shell::RunProgram(std::string_view name_in, std::string_view args, bool* found) {
  *found = false;
  std::string name = Upper(name_in);
  size_t last_sep = name.find_last_of("\\:");
  // The dot is looked for only after the last separator, so "C:\V1.0\RUN" counts as having no
  // extension.
  bool has_ext = name.find('.', last_sep == std::string::npos ? 0 : last_sep) != std::string::npos;
  std::vector<std::string> candidates;
  auto add_dir = [&](const std::string& dir) {
    std::string prefix = dir;
    if (!prefix.empty() && prefix.back() != '\\' && prefix.back() != ':') prefix += '\\';
    if (has_ext) candidates.push_back(prefix + name);
    else
      for (const char* ext : {".COM", ".EXE", ".BAT"}) candidates.push_back(prefix + name + ext);
  };
  add_dir("");
  if (last_sep == std::string::npos) {
    std::string path = env_.count("PATH") ? env_["PATH"] : "";
    size_t pos = 0;
    while (pos < path.size()) {
      size_t semi = path.find(';', pos);
      std::string dir = path.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
      if (!dir.empty()) add_dir(dir);
      if (semi == std::string::npos) break;
      pos = semi + 1;
    }
  }
  for (const std::string& c : candidates) {
    // PutString would turn a name this long into an empty path.
    if (c.size() >= work::kPathSize) continue;
    Regs r;
    r.ax = 0x4300;
    r.ds = work_;
    r.dx = PutString(work::kPathA, c).off;
    // Bits 08h and 10h mark a volume label and a directory, neither of which can be run.
    if (!Dos(r) || (r.cx & 0x18)) continue;
    *found = true;
    if (c.size() > 4 && c.substr(c.size() - 4) == ".BAT") {
      std::vector<std::string> params = {std::string(name_in)};
      for (std::string& w : Words(args)) params.push_back(w);
      // The new batch is only recorded in chain_ here, not run, so the running one is not nested
      // inside it.
      if (!batches_.empty() && !calling_) {
        // Started from a batch file without CALL: it takes the caller's place.
        chain_ = Batch{c, "", 0, std::move(params), 0};
        return errorlevel_;
      }
      // Cleared before the batch runs; otherwise a batch started from inside it without CALL would
      // look called as well.
      calling_ = false;
      RunBatch(c, std::move(params));
      return errorlevel_;
    }
    // Command tail: length, text, CR. The line limit keeps it within DOS's 126 characters.
    std::string tail(args);
    // At 126 characters the length byte, text and carriage return fill exactly the 128 bytes
    // between kTail and kExecBlock.
    if (tail.size() > 126) {
      PrintLine(kLineTooLong);
      return 1;
    }
    // The count leaves out the carriage return: " /S" is stored as 3, the three characters, then
    // 0Dh.
    m_.mem().Write8(FarPtr{work_, work::kTail}, static_cast<uint8_t>(tail.size()));
    m_.mem().Write(FarPtr{work_, uint16_t(work::kTail + 1)},
                   std::span(reinterpret_cast<const uint8_t*>(tail.data()), tail.size()));
    m_.mem().Write8(FarPtr{work_, uint16_t(work::kTail + 1 + tail.size())}, 0x0D);
    uint16_t env = 0;
    bool own_env = BuildEnvironment(env);
    FarPtr blk{work_, work::kExecBlock};
    // If no block could be allocated this is 0, which tells DOS to pass on the caller's own
    // environment, so the program still starts.
    m_.mem().Write16(blk, env);
    m_.mem().WriteFar(blk + 2, FarPtr{work_, work::kTail});
    // Both FCB pointers share 16 zeroed bytes placed beyond the parameter block, since the shell
    // parses no FCBs from the arguments.
    m_.mem().WriteFar(blk + 6, FarPtr{work_, uint16_t(work::kExecBlock + 0x20)});
    m_.mem().WriteFar(blk + 10, FarPtr{work_, uint16_t(work::kExecBlock + 0x20)});
    m_.mem().Fill(FarPtr{work_, uint16_t(work::kExecBlock + 0x20)}.Linear(), 0, 16);
    r = Regs{};
    r.ax = 0x4B00;
    r.ds = work_;
    // kPathA still holds the candidate from the attribute check, so nothing between there and here
    // may write to that slot.
    r.dx = work::kPathA;
    r.es = work_;
    r.bx = work::kExecBlock;
    // Raised only around EXEC, so that OnCtrlC answers with carry set, and DOS ends the program,
    // just while one is running.
    child_running_ = true;
    bool ran = Dos(r);
    child_running_ = false;
    uint16_t exec_error = r.ax;
    // DOS gives the program its own copy of the environment, so this block is freed whether or not
    // the start worked.
    if (own_env) {
      Regs f;
      f.ax = 0x4900;
      f.es = env;
      Dos(f);
    }
    if (!ran) {
      PrintLine(exec_error == 8 ? "Insufficient memory"
                                : (exec_error == 11 ? "Bad format" : kBadCommand));
      return 1;
    }
    r = Regs{};
    r.ax = 0x4D00;
    // DOS hands out this result only once: AL is the exit code and AH the way the program ended.
    Dos(r);
    if (r.ah() == 1) break_ = true;  // ended by Ctrl-C
    return r.al();
  }
  // No candidate matched. `*found` is still false, and RunSimple then reports the error and
  // replaces this 0 with 1.
  return 0;
}

}  // namespace platform::shell
