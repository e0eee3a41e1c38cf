// The built-in commands that work on files, the screen and the clock.
#include <algorithm>
#include <cstdio>

#include "platform/shell/private/text.h"
#include "platform/shell/shell.h"

namespace platform::shell {

namespace {

// Carries out the built-in commands by calling DOS and the BIOS through registers, as a program
// would. A command splits its arguments, puts paths into the shell's work segment, loads a Regs
// and makes the call; on failure it prints a message and usually returns errorlevel_ as it stands.
// COPY, DEL and REN first collect the names that match a pattern and then act on each one. COPY
// goes through CopyFile, which completes a temporary file before Replace gives it the target's
// name.
std::string FormatDate(uint16_t date) {
  char buf[16];
  // A packed date holds the years since 1980 in the top seven bits, then four bits of month and
  // five of day: 1B9Fh is 13, 12 and 31, shown as 12-31-93. The remainder makes 2000 show as 00.
  std::snprintf(buf, sizeof buf, "%02u-%02u-%02u", (date >> 5) & 15, date & 31,
                ((date >> 9) + 80) % 100);
  return buf;
}

std::string FormatTime(uint16_t time) {
  // The seconds in the low five bits are dropped. Hour 0 shows as 12 with an a, hour 13 as 1 with
  // a p.
  unsigned h = time >> 11, m = (time >> 5) & 63;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%2u:%02u%c", h % 12 == 0 ? 12 : h % 12, m, h < 12 ? 'a' : 'p');
  return buf;
}

// The name a wildcard target gives a file: '?' keeps the file's character there, '*' the rest
// of the name or extension ("*.BAK" of "LETTER.TXT" is "LETTER.BAK").
std::string MapName(const std::string& file, const std::string& pattern) {
  auto split = [](const std::string& s) {
    size_t dot = s.find('.');
    return dot == std::string::npos ? std::pair{s, std::string()}
                                    : std::pair{s.substr(0, dot), s.substr(dot + 1)};
  };
  auto map = [](const std::string& src, const std::string& pat) {
    std::string out;
    for (size_t i = 0; i < pat.size(); ++i) {
      // A * takes the rest of the source and ends the pattern; whatever follows it is ignored.
      if (pat[i] == '*') {
        if (i < src.size()) out += src.substr(i);
        break;
      }
      if (pat[i] == '?') {
        // Past the end of the source a ? adds nothing. ABC.TXT with X?.* gives XB.TXT.
        if (i < src.size()) out += src[i];
      } else {
        out += pat[i];
      }
    }
    return out;
  };
  auto [name, ext] = split(file);
  auto [pname, pext] = split(pattern);
  std::string n = map(name, pname), e = map(ext, pext);
  return e.empty() ? n : n + "." + e;
}

std::vector<std::string> NonSwitches(std::string_view args) {
  std::vector<std::string> w;
  // Switches are dropped unread, so DIR /W lists as DIR does.
  for (std::string& s : Words(args))
    if (s.front() != '/') w.push_back(Unquote(s));
  return w;
}

// "12-31-93", "12/31/1993", "12.31.93": month, day, year.
bool ParseDate(std::string_view s, unsigned& month, unsigned& day, unsigned& year) {
  unsigned v[3];
  char sep1 = 0, sep2 = 0, tail = 0;
  std::string text(Trim(s));
  // The sixth field is there to stay unread: exactly five means that nothing follows the year,
  // while 12-31-93x gives six.
  if (std::sscanf(text.c_str(), "%u%c%u%c%u%c", &v[0], &sep1, &v[1], &sep2, &v[2], &tail) != 5)
    return false;
  auto ok = [](char c) { return c == '-' || c == '/' || c == '.'; };
  if (!ok(sep1) || !ok(sep2)) return false;
  month = v[0];
  day = v[1];
  // 93 becomes 1993 and 5 becomes 2005; from 100 up the year is taken as typed. Ranges are left to
  // CmdDate and DOS.
  year = v[2] < 80 ? 2000 + v[2] : v[2] < 100 ? 1900 + v[2] : v[2];
  return true;
}

// "13:45", "1:45:30.5p", "8.05": hours, minutes, seconds, hundredths.
bool ParseTime(std::string_view s, unsigned& h, unsigned& m, unsigned& sec, unsigned& hs) {
  std::string text = Upper(Trim(s));
  bool pm = false, am = false;
  if (!text.empty() && (text.back() == 'P' || text.back() == 'A')) {
    (text.back() == 'P' ? pm : am) = true;
    text.pop_back();
  }
  unsigned parts[4] = {0, 0, 0, 0};
  int count = 0;
  std::string cur;
  // The loop runs one step past the end so that the last number is stored by the same branch as
  // the others.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ':' || text[i] == '.') {
      // An empty field, a fifth number or more than two digits fails, which also keeps stoi in
      // range.
      if (cur.empty() || count == 4 || cur.size() > 2) return false;
      parts[count++] = static_cast<unsigned>(std::stoi(cur));
      cur.clear();
    } else if (std::isdigit(static_cast<unsigned char>(text[i]))) {
      cur += text[i];
    } else {
      return false;
    }
  }
  h = parts[0];
  m = parts[1];
  sec = parts[2];
  hs = parts[3];
  // With an a or p the hour must be 1 to 12: 12a becomes 0, 12p stays 12 and 1p becomes 13.
  if ((pm || am) && (h < 1 || h > 12)) return false;
  if (pm && h < 12) h += 12;
  if (am && h == 12) h = 0;
  return true;
}

}  // namespace

uint8_t Shell::CmdEcho(std::string_view args) {
  if (!args.empty() && args.front() == '.') {
    PrintLine(args.substr(1));
    return errorlevel_;
  }
  // The trimmed copy only picks the case, and ON or OFF must be all of it, so ECHO ON THE WAY is
  // text. What is printed is cut from args, which keeps trailing blanks.
  std::string_view text = Trim(args);
  std::string word = Upper(text);
  if (text.empty()) PrintLine(echo_ ? "ECHO is on" : "ECHO is off");
  else if (word == "ON") echo_ = true;
  else if (word == "OFF") echo_ = false;
  else PrintLine(args.substr(args.find_first_not_of(" \t")));
  return errorlevel_;
}

uint8_t Shell::CmdCd(std::string_view args) {
  std::string path = Unquote(Trim(args));
  if (path.empty()) {
    PrintLine(CurrentDirectory(CurrentDrive()));
    return errorlevel_;
  }
  if (path.size() == 2 && path[1] == ':') {
    std::string abs = AbsolutePath(path);
    PrintLine(abs.empty() ? "Invalid drive specification" : abs);
    return errorlevel_;
  }
  Regs r;
  r.ax = 0x3B00;
  r.ds = work_;
  // DOS reads the path from the PC's memory at DS:DX, so the string has to be copied into the work
  // segment first.
  r.dx = PutString(work::kPathA, path).off;
  if (!Dos(r)) PrintLine("Invalid directory");
  return errorlevel_;
}

uint8_t Shell::CmdMd(std::string_view args) {
  std::vector<std::string> w = NonSwitches(args);
  if (w.empty()) {
    PrintLine("Required parameter missing");
    return errorlevel_;
  }
  Regs r;
  r.ax = 0x3900;
  r.ds = work_;
  r.dx = PutString(work::kPathA, w[0]).off;
  if (!Dos(r)) PrintLine("Unable to create directory");
  return errorlevel_;
}

uint8_t Shell::CmdRd(std::string_view args) {
  std::vector<std::string> w = NonSwitches(args);
  if (w.empty()) {
    PrintLine("Required parameter missing");
    return errorlevel_;
  }
  Regs r;
  r.ax = 0x3A00;
  r.ds = work_;
  r.dx = PutString(work::kPathA, w[0]).off;
  // DOS itself refuses a directory that is not empty; one message covers its different reasons.
  if (!Dos(r)) PrintLine("Invalid path, not directory,\r\nor directory not empty");
  return errorlevel_;
}

uint8_t Shell::CmdDir(std::string_view args) {
  std::vector<std::string> w = NonSwitches(args);
  std::string pattern = w.empty() ? "" : w[0];
  // The pattern is completed before DirectoryPart sees it: C: becomes C:*.*, and the directory
  // C:\DOS becomes C:\DOS\*.*, so that DOS is not taken for a file name.
  if (pattern.empty() || pattern.back() == '\\' || pattern.back() == ':') pattern += "*.*";
  else if (!HasWildcard(pattern) && IsDirectory(pattern)) pattern += "\\*.*";
  std::string dir = DirectoryPart(pattern);
  std::string abs = AbsolutePath(dir.empty() ? "." : dir);
  if (abs.empty()) {
    PrintLine("Invalid drive specification");
    return errorlevel_;
  }
  uint8_t drive = static_cast<uint8_t>(abs[0] - 'A');
  PrintLine(std::string(" Volume in drive ") + abs[0] + " has no label");
  PrintLine(" Directory of " + abs);
  PrintLine("");
  unsigned files = 0;
  uint64_t bytes = 0;
  if (!FindFirst(pattern, 0x10)) {
    PrintLine("File not found");
    return errorlevel_;
  }
  // FindFirst has already found one entry, so it is read before FindNext moves on. The file count
  // includes directories, the byte count does not.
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
  } while (!BreakSeen() && FindNext());
  if (break_) return errorlevel_;
  Regs r;
  r.ax = 0x3600;
  // Function 36h counts drives from 1 for A:, as 0 means the current drive.
  r.dx = static_cast<uint16_t>(drive + 1);
  Dos(r);
  // AX is FFFFh for a bad drive, otherwise the sectors per cluster, times free clusters and bytes
  // per sector. The first factor is widened so that the product has 64 bits: 4 x 10000 x 512 is
  // 20480000.
  uint64_t free_bytes = r.ax == 0xFFFF ? 0 : uint64_t{r.ax} * r.bx * r.cx;
  char line[80];
  std::snprintf(line, sizeof line, "%9u file(s) %14llu bytes", files,
                static_cast<unsigned long long>(bytes));
  PrintLine(line);
  std::snprintf(line, sizeof line, "%24llu bytes free", static_cast<unsigned long long>(free_bytes));
  PrintLine(line);
  return errorlevel_;
}

// Up to the file's end or its Ctrl-Z; Ctrl-C stops it.
uint8_t Shell::CmdType(std::string_view args) {
  std::vector<std::string> w = NonSwitches(args);
  if (w.empty()) {
    PrintLine("Required parameter missing");
    return errorlevel_;
  }
  uint16_t h = 0;
  if (HasWildcard(w[0]) || !Open(w[0], h)) {
    PrintLine("File not found - " + Upper(w[0]));
    return errorlevel_;
  }
  uint16_t got = 0;
  while (!BreakSeen() && ReadBlock(h, got) && got > 0) {
    // n counts the bytes before a Ctrl-Z, or the whole block. They are written from the same
    // buffer that ReadBlock filled, and n below got ends the listing.
    uint16_t n = 0;
    while (n < got && m_.mem().Read8(FarPtr{work_, uint16_t(work::kIo + n)}) != 0x1A) ++n;
    if (n > 0 && !WriteBlock(1, n)) break;
    if (n < got) break;
  }
  Close(h);
  return errorlevel_;
}

uint8_t Shell::CmdCopy(std::string_view args) {
  std::vector<std::string> w = NonSwitches(args);
  auto done = [&](unsigned copied) {
    char line[48];
    std::snprintf(line, sizeof line, "%9u file(s) copied", copied);
    PrintLine(line);
    return errorlevel_;
  };
  if (w.empty()) {
    PrintLine("Required parameter missing");
    return errorlevel_;
  }
  if (w.size() > 2 || args.find('+') != std::string_view::npos) {
    // Joining files is not supported; refusing keeps all but the last from being lost.
    PrintLine("Cannot copy several files to one file");
    return done(0);
  }
  std::string src = w[0];
  if (!HasWildcard(src) && IsDirectory(src))
    src += src.back() == '\\' || src.back() == ':' ? "*.*" : "\\*.*";
  std::string dst = w.size() > 1 ? w[1] : ".";
  // A directory target (the current one when none is given) takes the files by their names.
  bool dst_dir = !HasWildcard(dst) && (dst.back() == '\\' || dst.back() == ':' || IsDirectory(dst));
  // The list is complete before the first copy, so files that the copying adds to the directory
  // are not copied in turn.
  std::vector<std::string> names = Matches(src, 0);
  if (names.empty()) {
    PrintLine("File not found - " + Upper(w[0]));
    return done(0);
  }
  if (!dst_dir && !HasWildcard(dst) && names.size() > 1) {
    PrintLine("Cannot copy several files to one file");
    return done(0);
  }
  std::string src_dir = DirectoryPart(src);
  std::string dst_abs = AbsolutePath(dst_dir ? dst : DirectoryPart(dst).empty() ? "." : DirectoryPart(dst));
  if (dst_abs.empty()) {
    PrintLine("Invalid drive specification");
    return done(0);
  }
  if (dst_abs.back() != '\\') dst_abs += '\\';
  unsigned copied = 0;
  for (const std::string& n : names) {
    if (BreakSeen()) break;
    std::string from = AbsolutePath(src_dir + n);
    // COPY A.TXT *.BAK maps each name, here to A.BAK; a plain target name is used as it is, in
    // upper case.
    std::string to = dst_dir ? dst_abs + n
                             : dst_abs + (HasWildcard(dst) ? MapName(n, Upper(dst.substr(DirectoryPart(dst).size())))
                                                           : Upper(dst.substr(DirectoryPart(dst).size())));
    // Both sides are compared as absolute paths, so that COPY A.TXT . is caught too. Only this
    // file is skipped.
    if (from == AbsolutePath(to)) {
      PrintLine("File cannot be copied onto itself");
      continue;
    }
    if (CopyFile(from, to)) ++copied;
  }
  return done(copied);
}

// The data goes to a temporary file beside the target, which takes the target's name only
// when it is complete: a failed copy leaves the old target as it was and no partial file.
bool Shell::CopyFile(const std::string& from, const std::string& to) {
  uint16_t in = 0, out = 0;
  if (!Open(from, in)) {
    PrintLine("File not found - " + from);
    return false;
  }
  // A device (PRN, LPT1...) takes the data directly, as it has no directory to rename in.
  if (Open(to, out, 0x01)) {
    Regs info;
    info.ax = 0x4400;
    info.bx = out;
    // Bit 7 of DX marks a character device. A disk file is closed again unwritten, and the copy
    // goes on through the temporary file.
    bool device = Dos(info) && (info.dx & 0x80);
    if (device) {
      bool good = true;
      uint16_t got = 0;
      while (good && ReadBlock(in, got) && got != 0) good = WriteBlock(out, got);
      Close(in);
      Close(out);
      return good;
    }
    Close(out);
  }
  // Being in the target's directory lets Replace work by renaming alone, which cannot move a file
  // to another drive.
  std::string temp = TempFileIn(DirectoryPart(to));
  if (temp.empty() || !Open(temp, out, 0x01)) {
    Close(in);
    if (!temp.empty()) Delete(temp);
    PrintLine("File creation error - " + to);
    return false;
  }
  bool good = true;
  uint16_t got = 0;
  for (;;) {
    // False is a read error; success with got at 0 is the end of the file.
    if (!ReadBlock(in, got)) {
      PrintLine("Read error - " + from);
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
  if (good && !Replace(temp, to)) {
    PrintLine("File creation error - " + to);
    good = false;
  }
  // A failure in the loop or in Replace ends here, so that the temporary file is removed.
  if (!good) Delete(temp);
  return good;
}

bool Shell::Rename(std::string_view from, std::string_view to) {
  Regs r;
  r.ax = 0x5600;
  r.ds = work_;
  r.dx = PutString(work::kPathA, from).off;
  r.es = work_;
  // DOS reads both names in the one call, so the new one needs a buffer of its own; sharing kPathA
  // would overwrite the old name.
  r.di = PutString(work::kPathB, to).off;
  return Dos(r);
}

// `temp` takes the name `to`; an old `to` is moved aside first and comes back if that fails.
bool Shell::Replace(const std::string& temp, const std::string& to) {
  uint16_t h = 0;
  if (!Open(to, h)) return Rename(temp, to);
  Close(h);
  std::string aside = TempFileIn(DirectoryPart(to));
  // TempFileIn leaves a real file under the name it picked. It has to go first, since a DOS rename
  // fails when the new name exists.
  if (aside.empty() || !Delete(aside) || !Rename(to, aside)) return false;
  if (!Rename(temp, to)) {
    Rename(aside, to);
    return false;
  }
  // The old contents are deleted last, once the new file holds the name.
  Delete(aside);
  return true;
}

uint8_t Shell::CmdDel(std::string_view args) {
  std::vector<std::string> w = NonSwitches(args);
  if (w.empty()) {
    PrintLine("Required parameter missing");
    return errorlevel_;
  }
  // Search attribute 0 leaves out directories and hidden and system files.
  std::vector<std::string> names = Matches(w[0], 0);
  if (names.empty()) {
    PrintLine("File not found");
    return errorlevel_;
  }
  std::string dir = DirectoryPart(w[0]);
  // A refused file is reported and the loop goes on with the rest.
  for (const std::string& n : names)
    if (!Delete(dir + n)) PrintLine("Access denied");
  return errorlevel_;
}

uint8_t Shell::CmdRen(std::string_view args) {
  std::vector<std::string> w = NonSwitches(args);
  if (w.size() < 2) {
    PrintLine(w.empty() ? "Required parameter missing" : "Invalid number of parameters");
    return errorlevel_;
  }
  if (w.size() > 2) {
    PrintLine("Invalid number of parameters");
    return errorlevel_;
  }
  // The new name is joined to the source's directory below, so it may not carry a drive or path of
  // its own.
  if (w[1].find_first_of("\\:") != std::string::npos) {
    PrintLine("Invalid parameter");
    return errorlevel_;
  }
  // 16h adds hidden files, system files and directories, so REN works on a directory too. Listing
  // the names first keeps a file from being met again under its new name.
  std::vector<std::string> names = Matches(w[0], 0x16);
  if (names.empty()) PrintLine("Duplicate file name or file not found");
  std::string dir = DirectoryPart(w[0]);
  for (const std::string& n : names)
    if (!Rename(dir + n, dir + MapName(n, Upper(w[1]))))
      PrintLine("Duplicate file name or file not found");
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
  // The first = divides: A=B=C sets A to B=C. Blanks around the name go, those right after the =
  // stay in the value.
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
  // A lone ; empties the path, which is then shown as No Path.
  env_["PATH"] = a == ";" ? std::string() : Upper(a);
  return errorlevel_;
}

uint8_t Shell::CmdPrompt(std::string_view args) {
  std::string_view a = Trim(args);
  if (!a.empty() && a.front() == '=') a = Trim(a.substr(1));
  SetVariable("PROMPT", std::string(a));
  return errorlevel_;
}

uint8_t Shell::CmdCls(std::string_view) {
  Regs r;
  r.ax = 0x0F00;
  m_.Int(0x10, r);
  uint8_t cols = r.ah(), page = r.bh();
  // The BIOS keeps the number of the last row here, 24 for 25 rows. A 0 means that it was not
  // filled in, and 25 rows are assumed.
  uint8_t rows = m_.mem().Read8(FarPtr{0x40, 0x84});
  if (rows == 0) rows = 24;
  r = Regs{};
  r.ax = 0x0600;
  r.bx = 0x0700;
  r.cx = 0;
  // The window runs from the top left to the last cell, 184Fh for 80 columns by 25 rows. With AL
  // at 0, function 06h blanks all of it.
  r.dx = static_cast<uint16_t>(rows << 8 | static_cast<uint8_t>(cols - 1));
  m_.Int(0x10, r);
  // Clearing does not move the cursor, so a second call sends it to the top left of the page read
  // above.
  r = Regs{};
  r.ax = 0x0200;
  r.bx = static_cast<uint16_t>(page << 8);
  r.dx = 0;
  m_.Int(0x10, r);
  return errorlevel_;
}

uint8_t Shell::CmdVer(std::string_view) {
  Regs r;
  r.ax = 0x3000;
  Dos(r);
  PrintLine("");
  PrintLine(VersionText(r.al(), r.ah()));
  return errorlevel_;
}

uint8_t Shell::CmdVol(std::string_view args) {
  std::vector<std::string> w = NonSwitches(args);
  std::string abs = AbsolutePath(w.empty() ? "." : w[0].substr(0, 2));
  if (abs.empty() || (!w.empty() && (w[0].size() != 2 || w[0][1] != ':'))) {
    PrintLine("Invalid drive specification");
    return errorlevel_;
  }
  PrintLine(std::string(" Volume in drive ") + abs[0] + " has no label");
  return errorlevel_;
}

// Shows the date and asks for a new one; Enter (or the end of the input) keeps it.
uint8_t Shell::CmdDate(std::string_view args) {
  std::string text(Trim(args));
  if (text.empty()) {
    Regs r;
    r.ax = 0x2A00;
    Dos(r);
    PrintLine("Current date is " + DateText(r.cx, r.dh(), r.dl(), r.al()));
  }
  for (;;) {
    // Text from the command line is tried first; a refused date is cleared below, so the next
    // round asks for one.
    if (text.empty()) {
      Print("Enter new date (mm-dd-yy): ");
      text = std::string(Trim(ReadLine()));
      if (text.empty() || text[0] == '\x1A' || break_) return errorlevel_;
    }
    unsigned month = 0, day = 0, year = 0;
    // Month and day are left to DOS, which answers AL 0 when it accepts the date. 12-31-93 is sent
    // as CX 1993 and DX 0C1Fh.
    if (ParseDate(text, month, day, year) && year >= 1980 && year <= 2099) {
      Regs r;
      r.ax = 0x2B00;
      r.cx = static_cast<uint16_t>(year);
      r.dx = static_cast<uint16_t>(month << 8 | day);
      Dos(r);
      if (r.al() == 0) return errorlevel_;
    }
    PrintLine("Invalid date");
    text.clear();
  }
}

uint8_t Shell::CmdTime(std::string_view args) {
  std::string text(Trim(args));
  if (text.empty()) {
    Regs r;
    r.ax = 0x2C00;
    Dos(r);
    PrintLine("Current time is " + TimeText(r.ch(), r.cl(), r.dh(), r.dl()));
  }
  for (;;) {
    if (text.empty()) {
      Print("Enter new time: ");
      text = std::string(Trim(ReadLine()));
      if (text.empty() || text[0] == '\x1A' || break_) return errorlevel_;
    }
    unsigned h = 0, m = 0, s = 0, hs = 0;
    // The ranges are checked before packing because each value gets one byte of a register: 13:45
    // is sent as CX 0D2Dh.
    if (ParseTime(text, h, m, s, hs) && h < 24 && m < 60 && s < 60 && hs < 100) {
      Regs r;
      r.ax = 0x2D00;
      r.cx = static_cast<uint16_t>(h << 8 | m);
      r.dx = static_cast<uint16_t>(s << 8 | hs);
      Dos(r);
      if (r.al() == 0) return errorlevel_;
    }
    PrintLine("Invalid time");
    text.clear();
  }
}

// LOADHIGH: there is no upper memory to load into, so the program runs as usual.
uint8_t Shell::CmdLoadHigh(std::string_view args) {
  if (Trim(args).empty()) {
    PrintLine("Required parameter missing");
    return errorlevel_;
  }
  return RunSimple(args);
}

uint8_t Shell::CmdExit(std::string_view args) {
  std::string_view a = Trim(args);
  // Only a flag is set here; the loops in RunBatchFrame and CmdFor see it and end.
  exit_requested_ = true;
  // At most three digits are read and then cut to a byte, so EXIT 300 gives 44. Text that is not a
  // number leaves the errorlevel as it was.
  if (!a.empty() && std::all_of(a.begin(), a.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    errorlevel_ = static_cast<uint8_t>(std::stoi(std::string(a.substr(0, 3))));
  return errorlevel_;
}

}  // namespace platform::shell
