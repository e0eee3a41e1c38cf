// FAX's DOS and BIOS layer (`DosLibrary`): file calls with create and truncate flags, find
// first/next into the caller's buffer, country information with the upper-case and
// collating tables, the frame-character table with its code-page substitution, the speaker,
// the Ctrl-Break and critical-error service routines, a reader that buffers four open files
// in 2048-byte blocks, dates and times in the country's order, paths and file names, the
// printer status and a heap sort. Every failing wrapper sets `last_error` and returns -1.
// Paths and data pass through a scratch area in the program's own memory.
// HOTSEND carries the same layer. Calls only platform/machine (INT 10h, 16h, 17h, 1Ah, 21h,
// 33h and the speaker ports).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/machine.h"

namespace fax {

using platform::FarPtr;
using platform::Machine;
using platform::Regs;

// FAX's own codes (256-299); DOS codes are 1-36.
constexpr int16_t kErrOutOfMemory = 256;
constexpr int16_t kErrInvalidFileName = 285;
constexpr int kListKindFiles = 4, kListKindDirectories = 5;
constexpr size_t kListEntrySize = 46;

// Open mode word: low byte the DOS access mode; these flags above it.
constexpr uint16_t kOpenCreate = 0x0100;
constexpr uint16_t kOpenTruncate = 0x0200;
constexpr uint16_t kOpenRead = 0x0000, kOpenWrite = 0x0001, kOpenReadWrite = 0x0002;

// A DOS time word and date word, as in directory entries.
struct DosDateTime {
  uint16_t time = 0;
  uint16_t date = 0;
};

// A decoded find record (the 43-byte DTA).
struct FindRecord {
  std::array<uint8_t, 43> raw{};
  uint8_t attributes() const { return raw[21]; }
  uint16_t time() const { return static_cast<uint16_t>(raw[22] | raw[23] << 8); }
  uint16_t date() const { return static_cast<uint16_t>(raw[24] | raw[25] << 8); }
  uint32_t size() const {
    return uint32_t{raw[26]} | uint32_t{raw[27]} << 8 | uint32_t{raw[28]} << 16 |
           uint32_t{raw[29]} << 24;
  }
  std::string name() const;
};

// Frame-character table entries the screens name.
namespace frame {
constexpr int kCross = 0, kHorizontal = 1, kSingleTeeDown = 31, kSingleVertical = 35,
              kSingleTeeUp = 34, kSingleTeeLeft = 32, kSingleTeeRight = 33;
constexpr int kEntries = 36;
}  // namespace frame
constexpr int kStyleSingle = -1, kStyleDouble = -2;

struct CountrySettings {
  uint8_t date_order = 0;  // 0 m-d-y, 1 d-m-y, 2 y-m-d
  uint8_t clock = 0;       // 0 12-hour, 1 24-hour
  char date_separator = '/';
  char time_separator = ':';
  uint16_t code_page = 0;
  // Entries for 80h-FFh; empty when DOS has none.
  std::vector<uint8_t> upper, file_upper, collate;
  FarPtr case_map;  // DOS 3.0-3.29
};

class DosLibrary {
 public:
  static constexpr int kSlots = 4;
  static constexpr uint16_t kBlock = 2048;
  // Bytes the scratch area must hold: two paths, a DTA, one I/O block.
  static constexpr uint16_t kScratchSize = 0x100 + 0x80 + kBlock;

  DosLibrary(Machine& m, FarPtr scratch);

  Machine& machine() { return m_; }
  void SetDosVersion(uint8_t major, uint8_t minor) {
    dos_major_ = major;
    dos_minor_ = minor;
  }
  uint8_t dos_major() const { return dos_major_; }
  uint8_t dos_minor() const { return dos_minor_; }
  // The block-sized I/O buffer of the scratch area, for calls that take a reply buffer.
  FarPtr ScratchBlock() const { return Io(); }

  // --- file calls
  int DosOpen(std::string_view path, uint16_t mode);
  int DosClose(int handle);
  int DosRead(int handle, std::span<uint8_t> out);
  int DosWrite(int handle, std::span<const uint8_t> in);
  int64_t DosSeek(int handle, int32_t offset, uint8_t origin);
  int DosDelete(std::string_view path);
  int DosRename(std::string_view from, std::string_view to);
  int DosFindFirst(FindRecord& out, std::string_view pattern, uint16_t attributes);
  int DosFindNext(FindRecord& out);
  // INT 21h with the failure rule; the flag word is 1 when the call failed.
  uint16_t DosCall(Regs& r, uint16_t* failed = nullptr);
  // The same with the segment registers in and out (a Regs carries them both ways).
  uint16_t DosCallX(Regs& r, uint16_t* failed = nullptr) { return DosCall(r, failed); }

  // --- country
  // Fills `settings` (tables copied) for the current country; the country code or -1.
  int GetCountryInfo(CountrySettings& out, std::array<uint8_t, 34>& info);
  void LoadCountrySettings();
  const CountrySettings& country() const { return country_; }
  int CollateCompare(std::string_view a, std::string_view b) const;
  uint8_t UpperChar(uint8_t c) const;
  uint8_t UpperFileChar(uint8_t c) const;
  std::string& UpperString(std::string& s) const;
  std::string& UpperFileName(std::string& s) const;

  // --- frames
  uint8_t Frame(int entry) const { return frames_[entry]; }
  int version_style() const { return version_style_; }

  // --- speaker, mouse, break handlers
  void Beep(uint16_t divisor, uint16_t ticks);
  void MouseCall(uint16_t& ax, uint16_t& bx, uint16_t& cx, uint16_t& dx);
  // kind 2 Ctrl-Break (routine gets kind 2, returns non-zero to ignore) or 4 critical error
  // (fixed answer 1 ignore, 2 retry, 3 abort, 4 fail). Installs the routines in `thunks`.
  using BreakRoutine = std::function<int(int kind)>;
  bool SetBreakHandler(int kind, platform::ThunkArea& thunks, BreakRoutine routine, int value);
  // Puts the two vectors back (program exit).
  void RestoreBreakVectors();

  // --- reader
  int BufOpen(std::string_view path, uint16_t mode);
  int BufAttach(int handle);
  int BufRead(int slot, std::span<uint8_t> out);
  int BufGetc(int slot);
  int64_t BufSeek(int slot, int32_t offset, uint8_t origin);
  int BufClose(int slot);
  void BufRelease(int slot);
  int BufCheckSlot(int slot);

  // --- dates and times
  std::string FormatDate(DosDateTime dt) const;
  std::string FormatTime(DosDateTime dt) const;
  int ParseDate(DosDateTime& dt, std::string& text) const;
  int ParseTime(uint16_t& time, std::string& text) const;
  std::string DateTemplate() const;
  std::string TimeTemplate() const;
  uint32_t GetDosDateTime(DosDateTime& out);
  uint16_t GetTickCount();

  // --- paths, files, printer
  int FileExists(std::string_view path);
  // 0, 15 (drive not A-Z or not selectable) or 3 (directory not entered); the previous drive
  // is selected again on failure. The path ends in a backslash afterwards.
  int ChangeDirectory(std::string& path);
  // The path becomes the full directory it names (drive and path, no trailing backslash but
  // for a root); the current directory is entered again afterwards. 0 or a DOS code.
  int NormaliseDirectory(std::string& path);
  // A typed path made full: 0 (a pattern, an existing file, or a directory as "dir\*.*"),
  // 3 (nothing there) or 285 (not a valid path); the path is emptied on failure.
  int CheckPathName(std::string& path);
  // The entries of a pick list over `pattern` (files and directories), each 46 bytes: the
  // find record and, last, the selection byte FFh. A directory list (kind 5) reserves a
  // first entry; a kind 4 list skips the entry named `current_name`. The count, or -1 when
  // there is none or the array would not fit in 64 KB (then `last_error` is 256).
  int BuildDirectoryList(std::vector<std::array<uint8_t, kListEntrySize>>& entries, std::string_view pattern,
                         int list_kind, std::string_view current_name = {});
  int PrinterStatus(char port_letter, char port_digit);

  int16_t last_error = 0;
  // Set by the critical-error routine on DOS 2 (and by "fail" answers).
  uint8_t critical_flag = 0;
  uint8_t critical_code = 0;

 private:
  bool PutPath(int n, std::string_view path);
  FarPtr Path(int n) const { return scratch_ + static_cast<uint16_t>(n * 0x80); }
  FarPtr Dta() const { return scratch_ + 0x100; }
  FarPtr Io() const { return scratch_ + 0x180; }
  int Fail(Regs& r);
  // One INT 21h with the critical-error flag cleared first; false when it failed either way.
  bool Issue21(Regs& r);
  int PathCall(uint8_t function, std::string_view path, std::string_view second);
  int FindWithOwnDta(FindRecord& out, Regs& r);
  uint8_t MapThrough(const std::vector<uint8_t>& table, uint8_t c) const;
  int CurrentDrive();
  bool SelectDrive(int drive);
  // "X:\dir" of the current drive, or empty when DOS does not say.
  std::string CurrentDirectory();

  struct Slot {
    std::vector<uint8_t> buffer;
    uint16_t position = 0, count = 0;
    int handle = -1;
  };

  Machine& m_;
  FarPtr scratch_;
  uint8_t dos_major_ = 3, dos_minor_ = 30;
  CountrySettings country_;
  std::array<uint8_t, frame::kEntries> frames_;
  int version_style_ = kStyleDouble;
  std::array<Slot, kSlots> slots_;
  FarPtr old_int23_, old_int24_;
  bool have_int23_ = false, have_int24_ = false;
  BreakRoutine break_routine_;
  int break_value_ = 0, critical_value_ = 0;
};

// Path helpers (no DOS).
std::string_view FileNamePart(std::string_view path);
bool HasWildcards(std::string_view name);
void AppendBackslash(std::string& path);
bool IsValidFileName(std::string_view name);
std::string TrimTrailingSpaces(std::string_view s);
// Moves the trailing blanks of a fixed-width field to its front.
std::string RightAlignField(std::string_view field);

// Sorts `count` records of `size` bytes in place, ascending by `compare`.
void HeapSort(std::span<uint8_t> array, size_t count, size_t size,
              const std::function<int(const uint8_t*, const uint8_t*)>& compare);

}  // namespace fax
