// SETUP, the installation and configuration program: its command line, PRINTERS.DAT, the
// start-up and detection sequence, the unattended run and the exit with its reboot. The
// program as the launcher registers it is SetupProgram(); the readers are public for the
// tests and the fuzz target.
// Calls setup/ (ui, dos, probe, eeprom, checks, state), records/ and platform/dos.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/process.h"
#include "setup/state.h"

namespace setup {

platform::dos::ProgramInfo SetupProgram();

// The keywords in comparison order.
extern const char* const kKeywordNames[kKeywords];

// The command tail into the State's flags and values; the messages to show, in order.
// `micro_channel`: the P... values are refused with the machine-type message.
std::vector<std::string> ParseCommandLine(std::string_view tail, bool micro_channel, State& s);

// PRINTERS.DAT: at most 116 lines of up to 99 characters, fields cut at their widths; bytes
// beyond a line's 99 characters are skipped to its end, control bytes read as blanks.
std::vector<Printer> ParsePrinters(std::string_view bytes, bool* all_lines_used = nullptr);

// IMGTOOL.CNF's temp file drive: on a line (read up to 256 characters, the rest of a longer
// line skipped) whose first four characters after leading blanks are "temp", the first
// non-blank character after its '='; 0 when there is none.
char ImgtoolTempDrive(std::string_view bytes);

class DosCalls;
// IMGTOOL.CNF of the current directory, opened read-only and read up to 64 KB: its temp file
// drive, or 0 when the file or the line is not there.
char ReadImgtoolTempDrive(DosCalls& dos);

}  // namespace setup
