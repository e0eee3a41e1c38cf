// PRTCONV, the command-line print-file converter: parses its command line, draws the banner
// and the progress box, lets Ctrl-Break stop the conversion, loads one emulation overlay
// through convert/loader.h and maps the conversion status to its exit code for batch use.
// All conversion work is the overlay's. It calls DOS (INT 21h), the BIOS video (INT 10h)
// and the loader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/process.h"

namespace convert {

// The program as the launcher registers it ("PRTCONV.EXE").
platform::dos::ProgramInfo PrtconvProgram();

// Command-line statuses (ConversionMessage numbers 0-7).
constexpr uint16_t kStatusNoInput = 0x8000;
constexpr uint16_t kStatusSameFile = 0x8001;
constexpr uint16_t kStatusSyntax = 0x8002;
constexpr uint16_t kStatusNoEmulation = 0x8003;
constexpr uint16_t kStatusTwoEmulations = 0x8004;
constexpr uint16_t kStatusTooManyOptions = 0x8005;
constexpr uint16_t kStatusTooManyFiles = 0x8006;
constexpr uint16_t kStatusHelp = 0x8007;

constexpr int kMaxOptions = 10;

enum class Emulation : uint8_t { kNone, kAscii, kCompressed, kDotMatrix, kLaser, kPreview };

// The parsed command line; option strings in the order the overlay gets them.
struct CommandLine {
  uint16_t status = 0;
  Emulation emulation = Emulation::kNone;
  bool silent = false, timing = false, override_errors = false, pcx = false;
  std::string input, output;
  std::vector<std::string> options;
};

// Parses the command tail; the same-file check is not part of it (it needs DOS).
CommandLine ParseCommandLine(std::string_view tail);

// The message cut into lines of at most 79 characters at blanks.
std::vector<std::string> WrapMessage(std::string_view message);

// Elapsed time in hundredths of a second as the timing line shows it ("12.34").
std::string ElapsedField(uint32_t hundredths);

}  // namespace convert
