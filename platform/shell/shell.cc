#include "platform/shell/shell.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace platform::shell {

namespace {

// Layout of the work block.
constexpr uint16_t kDta = 0x0000;
constexpr uint16_t kPathA = 0x0080;
constexpr uint16_t kPathB = 0x0100;
constexpr uint16_t kTail = 0x0180;
constexpr uint16_t kExecBlock = 0x0200;
constexpr uint16_t kCwd = 0x0240;
constexpr uint16_t kOut = 0x0300;
constexpr uint16_t kOutSize = 0x0100;
constexpr uint16_t kIo = 0x0400;
constexpr uint16_t kIoSize = 0x2000;

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::vector<std::string> Words(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == ',' || c == ';' || c == '=') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

bool HasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// The directory part of a path, with its trailing backslash ("C:\FAX\" of "C:\FAX\*.PB").
std::string DirectoryPart(std::string_view path) {
  size_t cut = path.find_last_of("\\/:");
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut + 1));
}

std::string FormatDate(uint16_t date) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u-%02u-%02u", (date >> 5) & 15, date & 31,
                ((date >> 9) + 80) % 100);
  return buf;
}

std::string FormatTime(uint16_t time) {
  unsigned h = time >> 11, m = (time >> 5) & 63;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%2u:%02u%c", h % 12 == 0 ? 12 : h % 12, m, h < 12 ? 'a' : 'p');
  return buf;
}

const char* kBadCommand = "Bad command or file name";

}  // namespace

void SplitCommand(std::string_view line, std::string& name, std::string& args) {
  line = Trim(line);
  size_t i = 0;
  while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '/' &&
         line[i] != ',' && line[i] != ';' && line[i] != '=' &&
         !(i > 0 && line[i] == '.' && Upper(line.substr(0, i)) == "ECHO"))
    ++i;
  name = std::string(line.substr(0, i));
  args = std::string(line.substr(i));
}

Shell::Shell(Machine& m, uint16_t work_segment) : m_(m), work_(work_segment) {
  env_["COMSPEC"] = "C:\\COMMAND.COM";
  env_["PATH"] = "";
  env_["PROMPT"] = "$P$G";
}

void Shell::SetVariable(std::string name, std::string value) {
  name = Upper(name);
  if (value.empty()) env_.erase(name);
  else env_[name] = std::move(value);
}

bool Shell::Dos(Regs& r) {
  m_.Int(0x21, r);
  return !r.cf();
}

FarPtr Shell::PutString(uint16_t offset, std::string_view s) {
  FarPtr p{work_, offset};
  m_.mem().WriteString(p, s.substr(0, 127));
  return p;
}

void Shell::Print(std::string_view text) {
  while (!text.empty()) {
    size_t n = std::min<size_t>(text.size(), kOutSize);
    m_.mem().Write(FarPtr{work_, kOut},
                   std::span(reinterpret_cast<const uint8_t*>(text.data()), n));
    Regs r;
    r.ax = 0x4000;
    r.bx = 1;
    r.cx = static_cast<uint16_t>(n);
    r.ds = work_;
    r.dx = kOut;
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
  r.dx = static_cast<uint16_t>(drive + 1);
  r.ds = work_;
  r.si = kCwd;
  std::string dir;
  if (Dos(r)) dir = m_.mem().ReadString(FarPtr{work_, kCwd}, 64);
  return std::string(1, static_cast<char>('A' + drive)) + ":\\" + dir;
}

std::string Shell::Prompt() { return CurrentDirectory(CurrentDrive()) + ">"; }

bool Shell::Open(std::string_view path, uint16_t& handle) {
  Regs r;
  r.ax = 0x3D00;
  r.ds = work_;
  r.dx = PutString(kPathB, path).off;
  if (!Dos(r)) return false;
  handle = r.ax;
  return true;
}

bool Shell::Create(std::string_view path, uint16_t& handle) {
  Regs r;
  r.ax = 0x3C00;
  r.cx = 0;
  r.ds = work_;
  r.dx = PutString(kPathB, path).off;
  if (!Dos(r)) return false;
  handle = r.ax;
  return true;
}

bool Shell::ReadBlock(uint16_t handle, uint16_t& got) {
  Regs r;
  r.ax = 0x3F00;
  r.bx = handle;
  r.cx = kIoSize;
  r.ds = work_;
  r.dx = kIo;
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
  r.dx = kIo;
  return Dos(r) && r.ax == count;
}

void Shell::Close(uint16_t handle) {
  Regs r;
  r.ax = 0x3E00;
  r.bx = handle;
  Dos(r);
}

bool Shell::FindFirst(std::string_view pattern, uint8_t attr) {
  Regs r;
  r.ax = 0x1A00;
  r.ds = work_;
  r.dx = kDta;
  Dos(r);
  r = Regs{};
  r.ax = 0x4E00;
  r.cx = attr;
  r.ds = work_;
  r.dx = PutString(kPathA, pattern).off;
  return Dos(r);
}

bool Shell::FindNext() {
  Regs r;
  r.ax = 0x4F00;
  return Dos(r);
}

Shell::Found Shell::ReadFound() const {
  const Memory& mem = m_.mem();
  FarPtr dta{work_, kDta};
  Found f;
  f.attr = mem.Read8(dta + 0x15);
  f.time = mem.Read16(dta + 0x16);
  f.date = mem.Read16(dta + 0x18);
  f.size = mem.Read32(dta + 0x1A);
  f.name = mem.ReadString(dta + 0x1E, 13);
  return f;
}

uint8_t Shell::Execute(std::string_view raw) {
  std::string_view line = Trim(raw);
  if (!line.empty() && line.front() == '@') line = Trim(line.substr(1));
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
    if (CurrentDrive() != want) PrintLine("Invalid drive specification");
    return errorlevel_;
  }
  struct Builtin {
    const char* name;
    uint8_t (Shell::*fn)(std::string_view);
  };
  static const Builtin kBuiltins[] = {
      {"DIR", &Shell::CmdDir},   {"CD", &Shell::CmdCd},     {"CHDIR", &Shell::CmdCd},
      {"TYPE", &Shell::CmdType}, {"COPY", &Shell::CmdCopy}, {"DEL", &Shell::CmdDel},
      {"ERASE", &Shell::CmdDel}, {"ECHO", &Shell::CmdEcho}, {"SET", &Shell::CmdSet},
      {"PATH", &Shell::CmdPath}, {"EXIT", &Shell::CmdExit},
  };
  if (cmd == "REM") return errorlevel_;
  for (const Builtin& b : kBuiltins)
    if (cmd == b.name) return (this->*b.fn)(args);
  bool found = false;
  uint8_t level = RunProgram(name, args, &found);
  if (!found) {
    PrintLine(kBadCommand);
    level = 1;
  }
  errorlevel_ = level;
  return level;
}

bool Shell::RunBatch(std::string_view dos_path) {
  uint16_t handle = 0;
  if (!Open(dos_path, handle)) return false;
  std::string text;
  uint16_t got = 0;
  while (ReadBlock(handle, got) && got > 0) {
    std::string chunk(got, '\0');
    m_.mem().Read(FarPtr{work_, kIo}, std::span(reinterpret_cast<uint8_t*>(chunk.data()), got));
    text += chunk;
    if (text.size() > 1 << 20) break;  // a batch file is text, not a disk image
  }
  Close(handle);
  if (++batch_depth_ > 8) {
    --batch_depth_;
    return true;
  }
  size_t eof = text.find('\x1A');
  if (eof != std::string::npos) text.resize(eof);
  size_t pos = 0;
  while (pos < text.size() && !exit_requested_) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    std::string_view l = Trim(line);
    if (l.empty()) continue;
    if (echo_ && l.front() != '@') PrintLine(Prompt() + std::string(l));
    Execute(l);
  }
  --batch_depth_;
  return true;
}

uint8_t Shell::CmdEcho(std::string_view args) {
  if (!args.empty() && args.front() == '.') {
    PrintLine(args.substr(1));
    return errorlevel_;
  }
  std::string_view text = Trim(args);
  std::string word = Upper(text);
  if (text.empty()) PrintLine(echo_ ? "ECHO is on" : "ECHO is off");
  else if (word == "ON") echo_ = true;
  else if (word == "OFF") echo_ = false;
  else PrintLine(args.substr(args.find_first_not_of(" \t")));
  return errorlevel_;
}

uint8_t Shell::CmdCd(std::string_view args) {
  std::string path(Trim(args));
  if (path.empty()) {
    PrintLine(CurrentDirectory(CurrentDrive()));
    return errorlevel_;
  }
  if (path.size() == 2 && path[1] == ':') {
    PrintLine(CurrentDirectory(static_cast<uint8_t>(std::toupper(path[0]) - 'A')));
    return errorlevel_;
  }
  Regs r;
  r.ax = 0x3B00;
  r.ds = work_;
  r.dx = PutString(kPathA, path).off;
  if (!Dos(r)) PrintLine("Invalid directory");
  return errorlevel_;
}

uint8_t Shell::CmdDir(std::string_view args) {
  std::string pattern(Trim(args));
  for (std::string& w : Words(pattern))
    if (w.front() != '/') { pattern = w; break; }
  if (!pattern.empty() && pattern.front() == '/') pattern.clear();
  if (pattern.empty() || pattern.back() == '\\' || pattern.back() == ':') pattern += "*.*";
  else if (!HasWildcard(pattern)) {
    // A directory name lists the directory.
    Regs r;
    r.ax = 0x4300;
    r.ds = work_;
    r.dx = PutString(kPathA, pattern).off;
    if (Dos(r) && (r.cx & 0x10)) pattern += "\\*.*";
  }
  uint8_t drive = CurrentDrive();
  if (pattern.size() >= 2 && pattern[1] == ':') drive = static_cast<uint8_t>(std::toupper(pattern[0]) - 'A');
  std::string dir = DirectoryPart(pattern);
  if (dir.empty() || dir.back() == ':') dir = CurrentDirectory(drive);
  else if (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
  PrintLine(std::string(" Volume in drive ") + static_cast<char>('A' + drive) + " has no label");
  PrintLine(" Directory of  " + Upper(dir));
  PrintLine("");
  unsigned files = 0;
  uint64_t bytes = 0;
  if (FindFirst(pattern, 0x10)) {
    do {
      Found f = ReadFound();
      std::string base = f.name, ext;
      size_t dot = base.find('.');
      if (dot != std::string::npos && base != "." && base != "..") {
        ext = base.substr(dot + 1);
        base.resize(dot);
      }
      char line[80];
      if (f.attr & 0x10) {
        std::snprintf(line, sizeof line, "%-8s %-3s   <DIR>     %s  %s", base.c_str(), ext.c_str(),
                      FormatDate(f.date).c_str(), FormatTime(f.time).c_str());
      } else {
        std::snprintf(line, sizeof line, "%-8s %-3s %9u %s  %s", base.c_str(), ext.c_str(), f.size,
                      FormatDate(f.date).c_str(), FormatTime(f.time).c_str());
        bytes += f.size;
      }
      PrintLine(line);
      ++files;
    } while (FindNext());
  } else {
    PrintLine("File not found");
    return errorlevel_;
  }
  Regs r;
  r.ax = 0x3600;
  r.dx = static_cast<uint16_t>(drive + 1);
  Dos(r);
  uint64_t free_bytes = r.ax == 0xFFFF ? 0 : uint64_t{r.ax} * r.bx * r.cx;
  char line[80];
  std::snprintf(line, sizeof line, "%9u file(s) %14llu bytes", files,
                static_cast<unsigned long long>(bytes));
  PrintLine(line);
  std::snprintf(line, sizeof line, "%24llu bytes free", static_cast<unsigned long long>(free_bytes));
  PrintLine(line);
  return errorlevel_;
}

uint8_t Shell::CmdType(std::string_view args) {
  std::vector<std::string> w = Words(args);
  if (w.empty()) {
    PrintLine("Required parameter missing");
    return errorlevel_;
  }
  uint16_t h = 0;
  if (!Open(w[0], h)) {
    PrintLine("File not found - " + Upper(w[0]));
    return errorlevel_;
  }
  uint16_t got = 0;
  while (ReadBlock(h, got) && got > 0) WriteBlock(1, got);
  Close(h);
  return errorlevel_;
}

uint8_t Shell::CmdCopy(std::string_view args) {
  std::vector<std::string> w;
  for (std::string& s : Words(args))
    if (s.front() != '/') w.push_back(s);
  if (w.empty()) {
    PrintLine("Required parameter missing");
    return errorlevel_;
  }
  std::string src = w[0];
  std::string dst = w.size() > 1 ? w[1] : std::string();
  // The destination is a directory when it names one (or is empty: the current directory).
  bool dst_dir = dst.empty() || dst.back() == '\\' || dst.back() == ':';
  if (!dst_dir) {
    Regs r;
    r.ax = 0x4300;
    r.ds = work_;
    r.dx = PutString(kPathA, dst).off;
    dst_dir = Dos(r) && (r.cx & 0x10);
  }
  std::vector<std::string> names;
  if (FindFirst(src, 0)) {
    do names.push_back(ReadFound().name);
    while (FindNext());
  }
  if (names.empty()) {
    PrintLine("File not found - " + Upper(src));
    PrintLine("        0 file(s) copied");
    return errorlevel_;
  }
  if (!dst_dir && names.size() > 1) {
    // Joining files is not supported; refusing keeps all but the last from being lost.
    PrintLine("Cannot copy several files to one file");
    PrintLine("        0 file(s) copied");
    return errorlevel_;
  }
  unsigned copied = 0;
  std::string src_dir = DirectoryPart(src);
  for (const std::string& n : names) {
    std::string from = src_dir + n;
    std::string to = dst_dir ? (dst.empty() || dst.back() == '\\' || dst.back() == ':'
                                    ? dst + n
                                    : dst + "\\" + n)
                             : dst;
    uint16_t in = 0, out = 0;
    if (!Open(from, in)) continue;
    if (!Create(to, out)) {
      Close(in);
      PrintLine("File creation error - " + Upper(to));
      continue;
    }
    bool good = true;
    uint16_t got = 0;
    for (;;) {
      if (!ReadBlock(in, got)) {
        good = false;
        break;
      }
      if (got == 0) break;
      if (!WriteBlock(out, got)) {
        PrintLine("Insufficient disk space");
        good = false;
        break;
      }
    }
    Close(in);
    Close(out);
    if (good) ++copied;
  }
  char line[48];
  std::snprintf(line, sizeof line, "%9u file(s) copied", copied);
  PrintLine(line);
  return errorlevel_;
}

uint8_t Shell::CmdDel(std::string_view args) {
  std::vector<std::string> w = Words(args);
  if (w.empty()) {
    PrintLine("Required parameter missing");
    return errorlevel_;
  }
  std::vector<std::string> names;
  if (FindFirst(w[0], 0)) {
    do names.push_back(ReadFound().name);
    while (FindNext());
  }
  if (names.empty()) {
    PrintLine("File not found");
    return errorlevel_;
  }
  std::string dir = DirectoryPart(w[0]);
  for (const std::string& n : names) {
    Regs r;
    r.ax = 0x4100;
    r.ds = work_;
    r.dx = PutString(kPathA, dir + n).off;
    if (!Dos(r)) PrintLine("Access denied");
  }
  return errorlevel_;
}

uint8_t Shell::CmdSet(std::string_view args) {
  std::string_view a = Trim(args);
  if (a.empty()) {
    for (const auto& [k, v] : env_) PrintLine(k + "=" + v);
    return errorlevel_;
  }
  size_t eq = a.find('=');
  if (eq == std::string_view::npos) {
    PrintLine("Syntax error");
    return errorlevel_;
  }
  SetVariable(std::string(Trim(a.substr(0, eq))), std::string(a.substr(eq + 1)));
  return errorlevel_;
}

uint8_t Shell::CmdPath(std::string_view args) {
  std::string_view a = Trim(args);
  if (!a.empty() && a.front() == '=') a = Trim(a.substr(1));
  if (a.empty()) {
    auto it = env_.find("PATH");
    PrintLine(it == env_.end() || it->second.empty() ? "No Path" : "PATH=" + it->second);
    return errorlevel_;
  }
  env_["PATH"] = a == ";" ? std::string() : Upper(a);
  return errorlevel_;
}

uint8_t Shell::CmdExit(std::string_view args) {
  std::string_view a = Trim(args);
  exit_requested_ = true;
  if (!a.empty() && std::all_of(a.begin(), a.end(), [](char c) { return std::isdigit(c); }))
    errorlevel_ = static_cast<uint8_t>(std::stoi(std::string(a.substr(0, 3))));
  return errorlevel_;
}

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

uint8_t Shell::RunProgram(std::string_view name_in, std::string_view args, bool* found) {
  *found = false;
  std::string name = Upper(name_in);
  std::vector<std::string> candidates;
  bool has_ext = name.find('.', name.find_last_of("\\:") == std::string::npos
                                    ? 0
                                    : name.find_last_of("\\:")) != std::string::npos;
  auto add_dir = [&](const std::string& dir) {
    std::string prefix = dir;
    if (!prefix.empty() && prefix.back() != '\\' && prefix.back() != ':') prefix += '\\';
    if (has_ext) candidates.push_back(prefix + name);
    else
      for (const char* ext : {".COM", ".EXE", ".BAT"}) candidates.push_back(prefix + name + ext);
  };
  add_dir("");
  if (name.find_first_of("\\:") == std::string::npos) {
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
    Regs r;
    r.ax = 0x4300;
    r.ds = work_;
    r.dx = PutString(kPathA, c).off;
    if (!Dos(r) || (r.cx & 0x18)) continue;
    *found = true;
    if (c.size() > 4 && c.substr(c.size() - 4) == ".BAT") {
      RunBatch(c);
      return errorlevel_;
    }
    // Command tail: length, text, CR.
    std::string tail(args.substr(0, 126));
    m_.mem().Write8(FarPtr{work_, kTail}, static_cast<uint8_t>(tail.size()));
    m_.mem().Write(FarPtr{work_, uint16_t(kTail + 1)},
                   std::span(reinterpret_cast<const uint8_t*>(tail.data()), tail.size()));
    m_.mem().Write8(FarPtr{work_, uint16_t(kTail + 1 + tail.size())}, 0x0D);
    uint16_t env = 0;
    bool own_env = BuildEnvironment(env);
    FarPtr blk{work_, kExecBlock};
    m_.mem().Write16(blk, env);
    m_.mem().WriteFar(blk + 2, FarPtr{work_, kTail});
    m_.mem().WriteFar(blk + 6, FarPtr{work_, uint16_t(kExecBlock + 0x20)});
    m_.mem().WriteFar(blk + 10, FarPtr{work_, uint16_t(kExecBlock + 0x20)});
    m_.mem().Fill(FarPtr{work_, uint16_t(kExecBlock + 0x20)}.Linear(), 0, 16);
    r = Regs{};
    r.ax = 0x4B00;
    r.ds = work_;
    r.dx = kPathA;
    r.es = work_;
    r.bx = kExecBlock;
    bool ran = Dos(r);
    uint16_t exec_error = r.ax;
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
    Dos(r);
    return r.al();
  }
  return 0;
}

}  // namespace platform::shell
