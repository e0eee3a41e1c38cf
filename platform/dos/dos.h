// The DOS stand-in of the simulated PC: the kernel that programs reach only through INT 21h
// with registers, over the file system of platform/dos/filesystem.h. It owns the kernel
// segment (0070h-00FFh: its thunks, InDOS with the critical-error flag at InDOS-1, country
// tables, the system PSP and the root environment), the MCB chain of conventional memory,
// the processes (PSP, handle tables, EXEC, terminate, TSR), the console and the character
// devices CON, PRN, LPT1-4, AUX, COM1-4 and NUL, and the default INT 20h, 22h-24h, 27h-29h and
// 2Fh handlers. It calls only platform/machine (through vectors: INT 10h, 13h, 14h, 16h, 17h,
// 1Ah of whatever BIOS is installed) and the FileSystem.
//
//   Dos dos(machine, fs);          // installs its vectors
//   dos.RegisterProgram({"COMMAND.COM", 0x40, &ShellMain});
//   uint16_t exit_word;
//   dos.Exec("C:\\COMMAND.COM", "", exit_word);   // from outside any program
//
// InDOS counts every INT 21h call except 25h, 33h, 35h, 50h, 51h and 62h (as on DOS, those
// run without it). During EXEC's child, INT 23h and INT 24h it is lowered again, as DOS does.
// The console input functions (01h, 07h, 08h, 0Ah and reads of CON) wait by polling INT 16h
// and issuing INT 28h; calls above 0Ch made from that INT 28h are allowed. State of a call
// lives on the host stack, so nested calls never share it. Calls DOS would not allow
// (re-entered while busy, anything but 01h-0Ch, 30h, 59h during INT 24h) still run, and are
// recorded as machine faults.
//
// File data moves through the FileSystem in 512-byte sectors; before each sector (and each
// open and directory update) DOS issues INT 13h (AH=02h/03h, AL=1; the BIOS takes the time,
// moves no data) so that resident hooks see the disk busy. Ctrl-Break is the BIOS break flag (0040:0071 bit 7, which DOS clears when
// it takes it) or a ^C key at console input; it is checked at console calls, and at every call
// with 3301h DL=1.
// Default handlers: INT 23h ends the program (a Ctrl-C exit), INT 24h answers Fail, INT 28h
// and INT 2Fh do nothing (AL comes back unchanged), INT 29h writes through INT 10h AH=0Eh.
// Functions not provided: from 2Fh up, carry with AX=1; below (the CP/M-era calls), AL=0,
// or AL=FFh for the file-control-block calls, which report failure that way.
// The critical-error flag is also mirrored at InDOS+1 and InDOS-1AAh, where DOS 2.x and 3.00
// kept it, whatever version is reported.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/filesystem.h"
#include "platform/dos/process.h"
#include "platform/machine/machine.h"

namespace platform::dos {

constexpr uint16_t kKernelSegment = 0x0070;
constexpr uint16_t kTopOfMemory = 0xA000;  // 640 KB

// The country DOS reports (38h, 65h): the date order (0 month-day-year, 1 day-month-year,
// 2 year-month-day), the separators, the clock (time format bit 0: 24-hour) and the code
// page, 437 or 850, whose upper-case and collating tables DOS hands out.
struct CountryConfig {
  uint16_t country = 1;
  uint8_t date_order = 0;
  char date_separator = '-';
  char time_separator = ':';
  uint8_t time_format = 0;
  uint16_t code_page = 437;
};

class Dos {
 public:
  Dos(Machine& m, FileSystem& fs);
  ~Dos();
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;

  // --- settings, before the first program runs
  void SetVersion(uint8_t major, uint8_t minor);  // 3.30 by default
  void SetOem(uint8_t oem);                       // 30h BH; 0 by default
  // False (nothing changed) for a code page without tables.
  bool SetCountry(const CountryConfig& country);
  // DOS's date, and the BIOS tick count set through INT 1Ah AH=01h to the time of day. When
  // never called, the date is read from the RTC (INT 1Ah AH=04h) at the first call.
  bool SetBootDateTime(uint16_t year, uint8_t month, uint8_t day, uint32_t seconds_of_day);
  // The root environment ("NAME=value" strings) that the first program inherits; false when
  // it does not fit in its 256 bytes.
  bool SetEnvironment(const std::vector<std::string>& vars);
  // Memory for device drivers below the arena; 0 when too late (a program has run) or too
  // large.
  uint16_t ReserveLowMemory(uint16_t paragraphs);

  // --- registries
  void RegisterProgram(ProgramInfo info);
  void RegisterOverlay(std::string file_name, OverlayEntry entry);
  // An overlay of the build, the shared object `built`: 4B03h of a file of this name maps
  // `built` itself, once the file on the drive is found to hold the same bytes. Native code
  // comes only from these and the linked-in entries; any other file is refused (11).
  void RegisterOverlayFile(std::string file_name, std::filesystem::path built);

  // EXEC from outside any program (the launcher): the tail is the text after the program's
  // name, with its leading blank. Returns a DOS error (kOk when the program ran); exit_word
  // is what 4Dh gives (AH 0 exit, 1 Ctrl-C, 2 critical error, 3 resident; AL the code).
  uint16_t Exec(std::string_view path, std::string_view tail, uint16_t& exit_word);

  // --- observation
  FarPtr InDosPtr() const;
  uint8_t InDos() const;
  uint8_t CriticalFlag() const;
  uint16_t current_psp() const;
  uint16_t first_mcb() const;
  // DOS date (high word) and time (low word) now, for the FileSystem's clock; reads the
  // BIOS data area, calls nothing.
  uint32_t PackedDateTime() const;

 private:
  std::unique_ptr<Kernel> k_;
};

}  // namespace platform::dos
