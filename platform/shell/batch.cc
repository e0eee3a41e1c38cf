// Batch files: reading them, %-expansion, and the commands of the batch language.
#include <algorithm>

#include "platform/shell/private/text.h"
#include "platform/shell/shell.h"

namespace platform::shell {

namespace {

// Batch files are read whole into memory and run line by line. RunBatch loads a file into a Batch
// and hands it to RunBatchFrame, which pushes it on batches_, expands each line and passes it to
// Execute. Commands reach back into that loop through shared state: GOTO sets the top frame's pos
// and SHIFT its shift, while chain_, batch_abort_ and exit_requested_ end the loop. A chained file
// then takes over the same RunBatch call, so it adds no depth.
constexpr int kMaxCallDepth = 32;
constexpr size_t kMaxBatchBytes = 1 << 20;  // a batch file is text, not a disk image

// A label's name as GOTO compares it: up to a blank or separator, eight characters, any case.
std::string LabelName(std::string_view s) {
  s = Trim(s);
  while (!s.empty() && s.front() == ':') s.remove_prefix(1);
  size_t end = s.find_first_of(" \t,;=+");
  // Without a separator `end` is npos, so the minimum is 8: the label :INSTALLATION is compared as
  // INSTALLA.
  return Upper(s.substr(0, std::min<size_t>(end, 8)));
}

}  // namespace

// False means that the first file could not be opened and nothing has run; a refusal for depth
// answers true, as its message is already out. args[0] becomes %0.
bool Shell::RunBatch(std::string_view dos_path, std::vector<std::string> args) {
  if (static_cast<int>(batches_.size()) >= kMaxCallDepth) {
    PrintLine("Insufficient memory");
    return true;
  }
  Batch b;
  b.path = std::string(dos_path);
  b.params = args.empty() ? std::vector<std::string>{b.path} : std::move(args);
  for (bool first = true;; first = false) {
    uint16_t handle = 0;
    if (!Open(b.path, handle)) {
      if (first) return false;
      PrintLine("Batch file missing");
      break;
    }
    uint16_t got = 0;
    // The limit is tested before each block, so the text may pass it by less than one block. Each
    // block is copied out of the work buffer before the next read fills it again.
    while (ReadBlock(handle, got) && got > 0 && b.text.size() < kMaxBatchBytes) {
      std::string chunk(got, '\0');
      m_.mem().Read(FarPtr{work_, work::kIo},
                    std::span(reinterpret_cast<uint8_t*>(chunk.data()), got));
      b.text += chunk;
    }
    // The handle is released before any line runs. The run uses the copy in memory, so a command
    // that changes the file does not change this run.
    Close(handle);
    size_t eof = b.text.find('\x1A');
    if (eof != std::string::npos) b.text.resize(eof);
    RunBatchFrame(b);
    if (!chain_) break;
    b = std::move(*chain_);
    // Left set, chain_ would end the next frame's loop before its first line.
    chain_.reset();
  }
  // The abort has to outlast the inner frames so that the calling batch files stop too; only the
  // outermost one clears it.
  if (batches_.empty()) batch_abort_ = false;
  return true;
}

void Shell::RunBatchFrame(Batch& b) {
  batches_.push_back(&b);
  while (b.pos < b.text.size() && !exit_requested_ && !batch_abort_ && !chain_) {
    size_t nl = b.text.find('\n', b.pos);
    std::string raw = b.text.substr(b.pos, nl == std::string::npos ? std::string::npos : nl - b.pos);
    // pos moves past the line before Execute, so that a GOTO in the line can overwrite it.
    b.pos = nl == std::string::npos ? b.text.size() : nl + 1;
    std::string_view l = Trim(raw);
    if (l.empty() || l.front() == ':') continue;
    std::string line = Expand(l, b);
    std::string_view shown = Trim(line);
    if (echo_ && !shown.empty() && shown.front() != '@') PrintLine("\r\n" + Prompt() + std::string(shown));
    break_ = false;
    Execute(line);
    if (break_ && AskTerminate()) batch_abort_ = true;
  }
  batches_.pop_back();
}

// %0-%9 are the parameters (after SHIFT), %% is one %, %NAME% the variable; a lone % goes.
std::string Shell::Expand(std::string_view line, const Batch& b) const {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '%') {
      out += line[i];
      continue;
    }
    if (i + 1 >= line.size()) break;
    char c = line[i + 1];
    if (c == '%') {
      out += '%';
      ++i;
    } else if (c >= '0' && c <= '9') {
      // SHIFT moves %0 as well: with shift 1, %0 is params[1] and %2 is params[3]. Past the last
      // parameter nothing is added.
      size_t n = b.shift + static_cast<size_t>(c - '0');
      if (n < b.params.size()) out += b.params[n];
      ++i;
    } else {
      size_t end = line.find('%', i + 1);
      // Without a closing % only the sign goes: %ABC leaves ABC.
      if (end == std::string_view::npos) continue;
      auto it = env_.find(Upper(line.substr(i + 1, end - i - 1)));
      if (it != env_.end()) out += it->second;
      i = end;
    }
  }
  return out;
}

// After a Ctrl-C in a batch file. The end of the input answers yes.
bool Shell::AskTerminate() {
  break_ = false;
  for (;;) {
    Print("Terminate batch job (Y/N)? ");
    Regs r;
    r.ax = 0x0100;
    Dos(r);
    char c = static_cast<char>(std::toupper(r.al()));
    PrintLine("");
    if (c == 'Y' || c == '\x1A') return true;
    if (c == 'N') return false;
  }
}

uint8_t Shell::CmdIf(std::string_view args) {
  std::string_view a = Trim(args);
  auto word = [&] {
    size_t end = a.find_first_of(" \t");
    std::string w(a.substr(0, end));
    a = end == std::string_view::npos ? std::string_view() : Trim(a.substr(end));
    return w;
  };
  bool negate = false;
  if (Upper(a.substr(0, 4)) == "NOT " || Upper(a.substr(0, 4)) == "NOT\t") {
    negate = true;
    a = Trim(a.substr(4));
  }
  bool truth = false;
  size_t eq = a.find("==");
  std::string first = Upper(a.substr(0, a.find_first_of(" \t")));
  // A == further on belongs to the command, as in IF ERRORLEVEL 1 IF A==A ECHO X, so the keyword
  // is looked at first.
  if (first == "ERRORLEVEL" && (eq == std::string_view::npos || eq > 10)) {
    word();
    std::string n = word();
    if (n.empty() || !std::all_of(n.begin(), n.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      PrintLine("Syntax error");
      return errorlevel_;
    }
    // True from n upwards, so a batch file has to test the highest value first. Four digits at
    // most keep stoi in range.
    truth = errorlevel_ >= std::stoi(n.substr(0, 4));
  } else if (first == "EXIST" && (eq == std::string_view::npos || eq > 5)) {
    word();
    std::string file = word();
    if (file.empty()) {
      PrintLine("Syntax error");
      return errorlevel_;
    }
    uint16_t h = 0;
    truth = FindFirst(file, 0x06);
    if (!truth && !HasWildcard(file) && Open(file, h)) {  // a device, as in DIR\NUL
      Close(h);
      truth = true;
    }
  } else if (eq != std::string_view::npos) {
    std::string left(Trim(a.substr(0, eq)));
    a = Trim(a.substr(eq + 2));
    std::string right = word();
    if (left.empty() || right.empty() || left.find_first_of(" \t") != std::string::npos) {
      PrintLine("Syntax error");
      return errorlevel_;
    }
    // Case counts here, and quotes are part of the text: "%1"=="" becomes ""=="" when there is no
    // parameter, where a bare %1 would leave the left side empty and fail.
    truth = left == right;
  } else {
    PrintLine("Syntax error");
    return errorlevel_;
  }
  if (a.empty()) {
    PrintLine("Syntax error");
    return errorlevel_;
  }
  if (truth != negate) return Execute(a);
  return errorlevel_;
}

uint8_t Shell::CmdGoto(std::string_view args) {
  if (batches_.empty()) return errorlevel_;
  Batch& b = *batches_.back();
  std::string want = LabelName(args);
  // The search starts at the top of the file, so jumps back work and the first of two equal labels
  // wins.
  for (size_t pos = 0; pos < b.text.size();) {
    size_t nl = b.text.find('\n', pos);
    std::string_view l = Trim(std::string_view(b.text).substr(
        pos, nl == std::string::npos ? std::string::npos : nl - pos));
    pos = nl == std::string::npos ? b.text.size() : nl + 1;
    if (!l.empty() && l.front() == ':' && LabelName(l) == want) {
      b.pos = pos;
      return errorlevel_;
    }
  }
  PrintLine("Label not found");
  // Setting pos to the end stops this frame; a calling batch file goes on.
  b.pos = b.text.size();
  return errorlevel_;
}

uint8_t Shell::CmdCall(std::string_view args) {
  calling_ = true;
  Execute(args);
  calling_ = false;
  return errorlevel_;
}

uint8_t Shell::CmdShift(std::string_view) {
  if (!batches_.empty()) ++batches_.back()->shift;
  return errorlevel_;
}

// FOR %V IN (set) DO command: the command once per item, a wildcard item once per file it
// matches. In a batch file %%V has become %V by the expansion.
uint8_t Shell::CmdFor(std::string_view args) {
  std::string_view a = Trim(args);
  auto syntax = [&] {
    PrintLine("Syntax error");
    return errorlevel_;
  };
  if (a.size() < 2 || a[0] != '%' || a[1] == '%') return syntax();
  std::string var(a.substr(0, 2));
  a = Trim(a.substr(2));
  if (Upper(a.substr(0, 2)) != "IN") return syntax();
  a = Trim(a.substr(2));
  if (a.empty() || a.front() != '(') return syntax();
  size_t close = a.find(')');
  if (close == std::string_view::npos) return syntax();
  std::vector<std::string> set = Words(a.substr(1, close - 1));
  a = Trim(a.substr(close + 1));
  if (Upper(a.substr(0, 2)) != "DO" || (a.size() > 2 && a[2] != ' ' && a[2] != '\t'))
    return syntax();
  std::string command(Trim(a.substr(2)));
  if (command.empty()) return syntax();
  if (in_for_) {
    PrintLine("FOR cannot be nested");
    return errorlevel_;
  }
  // The items are gathered before the first command runs, so files that the commands create or
  // delete do not change the list. Matches gives bare names, so the item's directory is put back
  // in front.
  std::vector<std::string> items;
  for (const std::string& item : set) {
    if (!HasWildcard(item)) {
      items.push_back(item);
      continue;
    }
    for (const std::string& n : Matches(item, 0)) items.push_back(DirectoryPart(item) + n);
  }
  in_for_ = true;
  for (const std::string& item : items) {
    // break_ is not cleared here, so RunBatchFrame can still ask whether to end the batch file.
    if (break_ || batch_abort_ || exit_requested_) break;
    std::string line;
    for (size_t i = 0; i < command.size(); ++i) {
      // The comparison minds case, so %a and %A differ. The inserted item is not searched again
      // for the variable.
      if (command.compare(i, var.size(), var) == 0) {
        line += item;
        i += var.size() - 1;
      } else {
        line += command[i];
      }
    }
    Execute(line);
  }
  in_for_ = false;
  return errorlevel_;
}

uint8_t Shell::CmdPause(std::string_view) {
  Print("Press any key to continue . . .");
  ReadKey();
  PrintLine("");
  return errorlevel_;
}

}  // namespace platform::shell
