// QSERVE's DOS file layer: thin wrappers over INT 21h that turn every failure into one
// remembered DOS error and a -1 return, never the abort-retry-fail prompt. A critical-error
// flag, set by QSERVE's INT 24h routines, is tested after every call: a call that returns
// while it is set has failed, whatever DOS answered (an Ignore is not a success).
// Paths and data pass through a scratch area in QSERVE's data segment (simulated memory).
// Calls only platform/machine (INT 21h through the vector table).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/machine.h"

namespace manager {

using platform::FarPtr;
using platform::Machine;
using platform::Regs;

// Open mode word: low byte the DOS access and sharing mode, high byte the flags.
constexpr uint16_t kOpenCreate = 0x0100;
constexpr uint16_t kOpenTruncate = 0x0200;

// The modes QSERVE uses, set for the DOS version at install.
struct OpenModes {
  uint16_t control = 0x22;   // read/write, deny write
  uint16_t index = 0x12;     // read/write, deny all
  uint16_t caller = 0x40;    // read-only, deny none
  uint16_t rebuild = 0x20;   // read-only, deny write
  uint16_t write_only = 0x41;
  uint16_t read_only = 0x20;
  void ForVersion(uint8_t major);
};

// A DOS find result (the 43-byte DTA, decoded).
struct FoundFile {
  uint8_t attributes = 0;
  uint16_t time = 0, date = 0;
  uint32_t size = 0;
  std::string name;
};

class DosFiles {
 public:
  static constexpr uint16_t kIoChunk = 2048;

  explicit DosFiles(Machine& m) : m_(m) {}
  // The scratch area: at least kScratchSize bytes at `scratch`.
  static constexpr uint16_t kScratchSize = 0x100 + 0x80 + kIoChunk;
  void SetScratch(FarPtr scratch) { scratch_ = scratch; }
  FarPtr scratch() const { return scratch_; }
  void SetDosVersion(uint8_t major, uint8_t minor) {
    dos_major_ = major;
    dos_minor_ = minor;
    modes.ForVersion(major);
  }

  int Open(std::string_view path, uint16_t mode);
  // Opens in the caller's process: the handle lands in the caller's table.
  int OpenAsCaller(std::string_view path, uint16_t mode, uint16_t caller_psp, uint16_t own_psp);
  int Close(int h);
  // Bytes moved; a short transfer records error 13 (read) or 8 (write); -1 on failure.
  int Read(int h, std::span<uint8_t> out);
  int Write(int h, std::span<const uint8_t> in);
  // Reads exactly out.size() bytes: 0, or -1 (a short read counts as failure here).
  int ReadExact(int h, std::span<uint8_t> out);
  int WriteExact(int h, std::span<const uint8_t> in);
  int64_t Seek(int h, int32_t offset, uint8_t method);  // -1 on failure
  int64_t FileTime(int h);                                // date:time or -1
  int SetFileTime(int h, uint32_t date_time);
  int CopyFileTime(int from, int to);
  int Commit(int h, std::string_view path, uint16_t mode);  // the (new) handle or -1
  int FindFirst(std::string_view pattern, uint16_t attributes, FoundFile& out);
  int FindNext(FoundFile& out);
  // The names matching a pattern, collected first so that work on them cannot disturb the search.
  std::vector<std::string> FindAll(std::string_view pattern);
  int Attributes(std::string_view path);  // attributes or -1
  int Exists(std::string_view path) { return Attributes(path) >= 0 ? 0 : -1; }
  int Rename(std::string_view from, std::string_view to);
  int Delete(std::string_view path);

  // Country data: on DOS 3.30 and later the file-name upper-case table (AX=6504h).
  void LoadCountry();
  // a-z to A-Z; from 80h through the file-name table when it is known.
  void UpperCase(std::string& text) const;

  uint8_t last_error = 0;
  OpenModes modes;

  // The critical-error flag and number the INT 24h routines set.
  uint8_t critical_flag = 0;
  uint8_t critical_number = 0;

  // Test hook: the number of DOS calls still allowed; at 0 every further call fails, as if
  // the machine had stopped there. -1 = no limit.
  int calls_left = -1;
  bool stopped() const { return calls_left == 0; }
  uint32_t calls_made = 0;

 private:
  // One INT 21h call: 0, or the DOS error (recorded).
  uint16_t Call(Regs& r);
  FarPtr PathBuffer(int n) const { return scratch_ + static_cast<uint16_t>(n * 0x80); }
  FarPtr Dta() const { return scratch_ + 0x100; }
  FarPtr Io() const { return scratch_ + 0x180; }
  bool PutPath(int n, std::string_view path);
  FoundFile DecodeDta() const;
  int FindWithOwnDta(Regs& r, FoundFile& out);

  Machine& m_;
  FarPtr scratch_;
  uint8_t dos_major_ = 3;
  uint8_t dos_minor_ = 30;
  bool have_upper_ = false;
  uint8_t upper_[128] = {};
};

// FD00h minus a DOS error, the code of a failed file operation.
constexpr uint16_t DosErrorCode(uint8_t e) { return static_cast<uint16_t>(0xFD00 - e); }

}  // namespace manager
