// The DOS file system stand-in below INT 21h: drive letters mapped to host folders, DOS path
// resolution (8.3, case-insensitive, backslashes) that can never leave a drive's folder, the
// system file table of open files and devices with sharing modes, find first/next, and the
// character devices (CON, NUL, PRN, LPTn, AUX, COMn and installable ones such as the board
// driver). Media errors can be injected per path so that the critical-error path is testable.
//
// Calls answer a Status: a DOS error code, and for a media error the INT 24h error code the
// INT 21h layer passes to the critical-error handler (which then retries, ignores or fails).
// This layer knows nothing of processes, PSPs or INT 21h registers; platform/dos/dos.h does.
// It calls nothing of the simulated machine, only the host's file calls, always relative to
// a directory descriptor inside a drive's folder; the clock comes in through `now`.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/errors.h"

namespace platform::dos {

struct Status {
  uint16_t error = kOk;       // DOS error code; kOk on success
  bool critical = false;      // a media error: raise INT 24h before reporting `error`
  uint8_t critical_code = 0;  // INT 24h error code in DI (0 write-protect, 2 not ready, 8 sector not found, ...)
  bool writing = false;       // for INT 24h AH bit 0
  char drive = 'C';
  bool ok() const { return error == kOk && !critical; }
};

// File attribute bits.
constexpr uint8_t kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrSystem = 0x04,
                  kAttrVolume = 0x08, kAttrDirectory = 0x10, kAttrArchive = 0x20;

// Open mode byte of 3Dh: bits 0-2 access (0 read, 1 write, 2 both), bits 4-6 sharing
// (0 compatibility, 1 deny all, 2 deny write, 3 deny read, 4 deny none), bit 7 no-inherit.
constexpr uint8_t kAccessRead = 0, kAccessWrite = 1, kAccessReadWrite = 2;

// IOCTL device information word bits (4400h).
constexpr uint16_t kDevIsDevice = 0x0080, kDevConsoleIn = 0x0001, kDevConsoleOut = 0x0002,
                   kDevNul = 0x0004, kDevClock = 0x0008, kDevEof = 0x0040, kDevIoctl = 0x4000;

class CharDevice {
 public:
  virtual ~CharDevice() = default;
  // Upper case, at most 8 characters ("CON", "$TELVDRV").
  virtual std::string name() const = 0;
  virtual uint16_t Info() const { return kDevIsDevice; }
  virtual Status Read(std::span<uint8_t> buf, uint16_t& done) { done = 0; (void)buf; return {}; }
  virtual Status Write(std::span<const uint8_t> buf, uint16_t& done) {
    done = static_cast<uint16_t>(buf.size());
    return {};
  }
  // IOCTL 4402h/4403h: the bytes at DS:DX, CX of them; `done` is AX.
  virtual Status IoctlRead(std::span<uint8_t> buf, uint16_t& done) {
    (void)buf; done = 0; return {kErrInvalidFunction};
  }
  virtual Status IoctlWrite(std::span<const uint8_t> buf, uint16_t& done) {
    (void)buf; done = 0; return {kErrInvalidFunction};
  }
  // IOCTL 4406h/4407h.
  virtual bool InputReady() { return true; }
  virtual bool OutputReady() { return true; }
};

struct FindResult {
  uint8_t attr = 0;
  uint16_t time = 0, date = 0;  // DOS packed
  uint32_t size = 0;
  std::string name;             // 8.3, upper case, "NAME.EXT"
};

// What a search keeps between find first and find next (the DTA's reserved 21 bytes).
using FindState = std::array<uint8_t, 21>;

// A media error planted on a path (or, with an empty path, on the whole drive).
struct MediaError {
  uint8_t critical_code = 2;  // drive not ready
  bool on_read = true;
  bool on_write = true;
  bool on_open = false;
  int count = -1;             // how many times it strikes; -1 for ever
};

class FileSystem {
 public:
  // `now` gives the DOS date (high word) and time (low word) from the virtual clock; files
  // written are stamped with it, so runs are reproducible.
  explicit FileSystem(std::function<uint32_t()> now);
  ~FileSystem();

  static constexpr uint16_t kDefaultFiles = 40;
  // FILES= (1-255): entries of the system file table; opening beyond them fails with 4. A
  // limit that would drop an entry in use is refused.
  void SetFilesLimit(uint16_t files);
  // Called before each transfer, open, directory update and search step, so that the INT 21h
  // layer can pass the disk activity through INT 13h hooks. It may make file calls itself.
  void SetDiskHook(std::function<void(char drive, bool writing)> hook);

  // The host's zone for file times: a DOS time stands for UTC plus `seconds_east`. 0 (UTC)
  // unless set, so that tests never see the host's zone; a PC whose clock starts at the
  // host's local time sets its offset, so that the files it writes sort with the host's.
  void SetHostZone(int64_t seconds_east);

  // --- drives and directories
  uint16_t MapDrive(char letter, const std::filesystem::path& host_dir);
  bool HasDrive(char letter) const;
  char current_drive() const { return current_drive_; }
  uint16_t SetCurrentDrive(char letter);
  // "\FAX" form, without drive and without trailing backslash ("" for the root).
  std::string CurrentDir(char letter) const;
  Status ChDir(std::string_view path);
  Status MkDir(std::string_view path);
  Status RmDir(std::string_view path);
  // Canonical "C:\DIR\NAME.EXT", or a device name; error 3 or 5 for what cannot be resolved.
  Status Canonical(std::string_view path, std::string& out) const;
  // The host path behind a DOS file path (for loaders that must hand a host path to dlopen).
  Status HostPath(std::string_view path, std::filesystem::path& out) const;
  Status FreeSpace(char letter, uint16_t& sectors_per_cluster, uint16_t& free_clusters,
                   uint16_t& bytes_per_sector, uint16_t& total_clusters) const;
  // Tests: "disk full". With a value, writes are held to it (a short count when it runs out)
  // and 36h reports it; without, 36h reports a fixed size and only the host limits writes.
  void SetFreeBytes(char letter, std::optional<uint64_t> bytes);
  // The root's volume label (up to 11 characters; find first with attribute 08h finds it).
  void SetVolumeLabel(char letter, std::string_view label);

  // --- files; `sft` is an index into the system file table
  Status Open(std::string_view path, uint8_t mode, uint16_t& sft);
  // Create or truncate (3Ch); with `must_not_exist`, fail with 80 when it exists (5Bh).
  Status Create(std::string_view path, uint8_t attr, bool must_not_exist, uint16_t& sft);
  // Creates a uniquely named file in directory `dir` (5Ah); `name` receives "NAME" part.
  Status CreateUnique(std::string_view dir, uint8_t attr, std::string& name, uint16_t& sft);
  Status Close(uint16_t sft);
  // A second reference to the same open file (inherited or duplicated handles).
  Status AddRef(uint16_t sft);
  Status Read(uint16_t sft, std::span<uint8_t> buf, uint16_t& done);
  // A zero-length write truncates (or extends) the file at its position. A full disk gives
  // a short count, not an error, as on DOS.
  Status Write(uint16_t sft, std::span<const uint8_t> buf, uint16_t& done);
  // A Write in transfers of `sector` bytes: each has the checks and the disk activity of a
  // Write of its own, and the bytes of all go to the host at once. It ends before a sector
  // whose check fails, answering that status with `done` at the sector's start.
  Status WriteSectors(uint16_t sft, std::span<const uint8_t> buf, uint16_t sector,
                      uint16_t& done);
  Status Seek(uint16_t sft, uint8_t method, int32_t offset, uint32_t& position);
  Status GetTime(uint16_t sft, uint16_t& time, uint16_t& date);
  Status SetTime(uint16_t sft, uint16_t time, uint16_t date);
  Status Commit(uint16_t sft);
  Status DeviceInfo(uint16_t sft, uint16_t& info);
  CharDevice* Device(uint16_t sft);  // null for a disk file
  // The open mode byte the entry was opened with (bit 7 no-inherit); 0 for a free entry.
  uint8_t OpenMode(uint16_t sft) const;
  Status Delete(std::string_view path);
  Status Rename(std::string_view from, std::string_view to);
  Status GetAttr(std::string_view path, uint8_t& attr);
  Status SetAttr(std::string_view path, uint8_t attr);
  Status FindFirst(std::string_view pattern, uint8_t attr, FindState& state, FindResult& out);
  Status FindNext(FindState& state, FindResult& out);

  // --- whole files for the host side (the launcher's installation, the overlay check), by
  // the rule of DOS's own calls: nothing outside the drive, no link followed. What stands in
  // the way (a link, a device node, a file where a directory should be) is refused with 5,
  // and its host path is put in `in_the_way`.
  // Writes `bytes` as the file `path`: into a new file of a name DOS does not show, renamed
  // over `path` once complete, so that a full disk (kErrDiskFull) or a failed write leaves
  // the old file as it was, or none, never a part.
  Status WriteWholeFile(std::string_view path, std::span<const uint8_t> bytes,
                        std::string* in_the_way = nullptr);
  // Makes the directory `path` and those above it that are missing.
  Status MakeDirs(std::string_view path, std::string* in_the_way = nullptr);
  // The whole of the plain file `path`.
  Status ReadWholeFile(std::string_view path, std::string& bytes,
                       std::string* in_the_way = nullptr);

  // --- devices: found by name in any directory, with any extension
  void AddDevice(std::shared_ptr<CharDevice> dev);
  // `name` may be a whole path: its last component decides, extension and ':' ignored.
  // Whether the directories exist is not looked at (Open does).
  CharDevice* FindDevice(std::string_view name) const;

  // --- tests
  // `dos_path` is a file, a directory and all below it ("C:\FAX"), or a drive alone ("A:",
  // or "" for the current drive), which needs no mapping: "drive not ready" on A:. Opens, finds,
  // attribute reads and directory changes strike when `on_open`; reads when `on_read`;
  // writes, truncations, creates and directory updates (delete, rename, attributes, mkdir,
  // rmdir) when `on_write`; creates also when `on_open`.
  void InjectMediaError(std::string_view dos_path, const MediaError& e);
  void ClearMediaErrors();
  // Takes back the error planted on the drive as a whole ("A:"), the others stay.
  void ClearDriveMediaError(char letter);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  char current_drive_ = 'C';
};

}  // namespace platform::dos
