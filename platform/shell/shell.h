// COMMAND.COM, the command interpreter of the simulated PC: the prompt, command lines and batch
// files (AUTOEXEC.BAT) with their language (%0-%9, SHIFT, %NAME%, IF, GOTO, CALL, FOR, PAUSE),
// redirection (<, >, >>) and pipes through temporary files, the built-ins (DIR, CD, MD, RD,
// TYPE, COPY, DEL, REN, ECHO, REM, SET, PATH, PROMPT, CLS, VER, VOL, DATE, TIME, LH, EXIT),
// drive changes, and programs found on the current directory or the PATH, through EXEC.
// It is a DOS program like any other: everything it does goes through INT 21h (CLS through
// INT 10h), with its buffers and its Ctrl-C handler in a block of simulated memory it is
// given. A line longer than DOS's 127 characters is refused whole, never cut.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/machine.h"

namespace platform::shell {

// The longest command line DOS holds (its input buffer, without the CR).
constexpr size_t kMaxLine = 127;
constexpr const char* kLineTooLong = "Command line too long";

class Shell {
 public:
  // Size of the work block the shell needs for its DOS call buffers.
  static constexpr uint16_t kWorkParagraphs = 0x250;

  // Takes INT 23h (Ctrl-C) for as long as it lives.
  Shell(Machine& m, uint16_t work_segment);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs one command line and returns the errorlevel it leaves. A command that is neither a
  // built-in nor a program found on disk says "Bad command or file name" and leaves 1. A
  // reset of the machine during it ends the shell (as EXIT does).
  uint8_t Execute(std::string_view line);
  // Runs a batch file with its parameters (%1...); false when it cannot be opened.
  bool RunBatch(std::string_view dos_path, std::vector<std::string> args = {});
  // The prompt: reads and runs lines until EXIT.
  void Interact();
  std::string Prompt();

  bool exit_requested() const { return exit_requested_; }
  uint8_t errorlevel() const { return errorlevel_; }
  // The environment handed to programs (SET); PATH among it.
  const std::map<std::string, std::string>& environment() const { return env_; }
  void SetVariable(std::string name, std::string value);
  bool echo() const { return echo_; }

 private:
  struct Batch {
    std::string path;
    std::string text;
    size_t pos = 0;
    std::vector<std::string> params;  // %0 first
    size_t shift = 0;
  };
  struct Found {
    std::string name;
    uint8_t attr;
    uint32_t size;
    uint16_t time, date;
  };

  bool Dos(Regs& r);  // INT 21h; false on carry
  void Print(std::string_view text);
  void PrintLine(std::string_view text) { Print(std::string(text) + "\r\n"); }
  // A NUL-terminated string in the work block; one too long for its buffer is written empty,
  // so that the call fails rather than acting on a cut name.
  FarPtr PutString(uint16_t offset, std::string_view s);
  // File calls on the work block's I/O buffer; handles as DOS gives them.
  bool Open(std::string_view path, uint16_t& handle, uint8_t mode = 0);
  bool Create(std::string_view path, uint16_t& handle);
  bool ReadBlock(uint16_t handle, uint16_t& got);
  bool WriteBlock(uint16_t handle, uint16_t count);
  void Close(uint16_t handle);
  bool Delete(std::string_view path);
  bool FindFirst(std::string_view pattern, uint8_t attr);
  bool FindNext();
  Found ReadFound() const;
  std::vector<std::string> Matches(std::string_view pattern, uint8_t attr);
  std::string CurrentDirectory(uint8_t drive);  // "C:\FAX"
  uint8_t CurrentDrive();
  // "C:\FAX\X.TXT" for a path relative to the current drive and directory; "." and ".."
  // resolved, upper case. Empty for a drive that does not exist.
  std::string AbsolutePath(std::string_view path);
  bool IsDirectory(std::string_view path);
  uint8_t ReadKey();  // INT 21h 08h
  bool BreakSeen();   // polls for Ctrl-C (INT 21h 0Bh); true once one was pressed

  // A line: pipes, then redirection, then the command.
  uint8_t ExecuteLine(std::string_view line);
  uint8_t ExecuteCommand(std::string_view line);
  uint8_t RunSimple(std::string_view line);
  bool Redirect(std::string& line, int& saved_in, int& saved_out);
  void Restore(int saved_in, int saved_out);
  std::string TempFileIn(std::string_view dir);

  // Batch files (batch.cc).
  void RunBatchFrame(Batch& b);
  std::string Expand(std::string_view line, const Batch& b) const;
  bool AskTerminate();
  uint8_t CmdIf(std::string_view args);
  uint8_t CmdGoto(std::string_view args);
  uint8_t CmdCall(std::string_view args);
  uint8_t CmdShift(std::string_view args);
  uint8_t CmdFor(std::string_view args);
  uint8_t CmdPause(std::string_view args);

  // Built-ins (commands.cc): answer the errorlevel to leave.
  uint8_t CmdDir(std::string_view args);
  uint8_t CmdCd(std::string_view args);
  uint8_t CmdMd(std::string_view args);
  uint8_t CmdRd(std::string_view args);
  uint8_t CmdType(std::string_view args);
  uint8_t CmdCopy(std::string_view args);
  uint8_t CmdDel(std::string_view args);
  uint8_t CmdRen(std::string_view args);
  uint8_t CmdEcho(std::string_view args);
  uint8_t CmdSet(std::string_view args);
  uint8_t CmdPath(std::string_view args);
  uint8_t CmdPrompt(std::string_view args);
  uint8_t CmdCls(std::string_view args);
  uint8_t CmdVer(std::string_view args);
  uint8_t CmdVol(std::string_view args);
  uint8_t CmdDate(std::string_view args);
  uint8_t CmdTime(std::string_view args);
  uint8_t CmdLoadHigh(std::string_view args);
  uint8_t CmdExit(std::string_view args);
  // COPY of one file through a temporary name in the target's directory.
  bool CopyFile(const std::string& from, const std::string& to);
  bool Replace(const std::string& temp, const std::string& to);
  bool Rename(std::string_view from, std::string_view to);
  // Reads a line through INT 21h 0Ah (at most kMaxLine characters).
  std::string ReadLine();

  uint8_t RunProgram(std::string_view name, std::string_view args, bool* found);
  bool BuildEnvironment(uint16_t& segment);
  void OnCtrlC(Regs& r);

  Machine& m_;
  uint16_t work_;
  FarPtr previous_int23_;
  std::map<std::string, std::string> env_;
  uint8_t errorlevel_ = 0;
  bool exit_requested_ = false;
  bool echo_ = true;
  std::vector<Batch*> batches_;  // the running batch files, innermost last
  std::optional<Batch> chain_;   // a batch started from a batch without CALL replaces it
  bool calling_ = false;         // CALL: a batch runs and returns
  bool in_for_ = false;
  bool batch_abort_ = false;     // Ctrl-C answered Y: every batch file ends
  bool break_ = false;           // Ctrl-C pressed since the command began
  bool at_prompt_ = false;
  bool child_running_ = false;
};

// Splits "NAME ARGS" the way COMMAND.COM does: the name ends at a blank, a switch character or
// a separator, and the rest is the argument text with its leading blank.
void SplitCommand(std::string_view line, std::string& name, std::string& args);

}  // namespace platform::shell
