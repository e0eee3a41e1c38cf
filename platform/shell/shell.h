// COMMAND.COM, the command interpreter of the simulated PC: runs command lines and batch files
// (AUTOEXEC.BAT), the built-ins DIR, CD, TYPE, COPY, DEL, ECHO, REM, SET, PATH and EXIT, drive
// changes, and programs found on the current directory or the PATH, through EXEC.
// It is a DOS program like any other: everything it does goes through INT 21h, with its
// buffers in a block of simulated memory it is given.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/machine.h"

namespace platform::shell {

class Shell {
 public:
  // Size of the work block the shell needs for its DOS call buffers.
  static constexpr uint16_t kWorkParagraphs = 0x240;

  Shell(Machine& m, uint16_t work_segment);

  // Runs one command line and returns the errorlevel it leaves. A command that is neither a
  // built-in nor a program found on disk says "Bad command or file name" and leaves 1.
  uint8_t Execute(std::string_view line);
  // Runs a batch file; false when it cannot be opened.
  bool RunBatch(std::string_view dos_path);
  std::string Prompt();

  bool exit_requested() const { return exit_requested_; }
  uint8_t errorlevel() const { return errorlevel_; }
  // The environment handed to programs (SET); PATH among it.
  const std::map<std::string, std::string>& environment() const { return env_; }
  void SetVariable(std::string name, std::string value);
  bool echo() const { return echo_; }

 private:
  bool Dos(Regs& r);  // INT 21h; false on carry
  void Print(std::string_view text);
  void PrintLine(std::string_view text) { Print(std::string(text) + "\r\n"); }
  FarPtr PutString(uint16_t offset, std::string_view s);
  // File calls on the work block's I/O buffer; handles as DOS gives them.
  bool Open(std::string_view path, uint16_t& handle);
  bool Create(std::string_view path, uint16_t& handle);
  bool ReadBlock(uint16_t handle, uint16_t& got);
  bool WriteBlock(uint16_t handle, uint16_t count);
  void Close(uint16_t handle);
  bool FindFirst(std::string_view pattern, uint8_t attr);
  bool FindNext();
  struct Found {
    std::string name;
    uint8_t attr;
    uint32_t size;
    uint16_t time, date;
  };
  Found ReadFound() const;
  std::string CurrentDirectory(uint8_t drive);  // "C:\FAX"
  uint8_t CurrentDrive();

  // Built-ins: answer the errorlevel to leave.
  uint8_t CmdDir(std::string_view args);
  uint8_t CmdCd(std::string_view args);
  uint8_t CmdType(std::string_view args);
  uint8_t CmdCopy(std::string_view args);
  uint8_t CmdDel(std::string_view args);
  uint8_t CmdEcho(std::string_view args);
  uint8_t CmdSet(std::string_view args);
  uint8_t CmdPath(std::string_view args);
  uint8_t CmdExit(std::string_view args);
  uint8_t RunProgram(std::string_view name, std::string_view args, bool* found);
  bool BuildEnvironment(uint16_t& segment);

  Machine& m_;
  uint16_t work_;
  std::map<std::string, std::string> env_;
  uint8_t errorlevel_ = 0;
  bool exit_requested_ = false;
  bool echo_ = true;
  int batch_depth_ = 0;
};

// Splits "NAME ARGS" the way COMMAND.COM does: the name ends at a blank, a switch character or
// a separator, and the rest is the argument text with its leading blank.
void SplitCommand(std::string_view line, std::string& name, std::string& args);

}  // namespace platform::shell
