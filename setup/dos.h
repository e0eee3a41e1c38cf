// SETUP's DOS and BIOS calls: thin wrappers over INT 21h, 13h, 15h and 1Ah with paths and
// data passed through a scratch buffer in SETUP's own memory, and its file routines, which
// show the DOS error box (with the operation's name) when a call fails.
// Calls platform/machine (interrupts, memory) and setup/ui.h for the boxes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "setup/ui.h"

namespace setup {

constexpr uint16_t kScratchBytes = 512;

// A 43-byte find record (the DTA after find first / next).
struct FindRecord {
  uint8_t attributes = 0;
  uint32_t size = 0;
  std::string name;
};

class DosCalls {
 public:
  DosCalls(Machine& m, Ui& ui, FarPtr scratch) : m_(m), ui_(ui), scratch_(scratch) {}

  // --- raw calls: a DOS error (0 on success)
  uint16_t Open(std::string_view path, uint8_t mode, uint16_t& handle);
  uint16_t Create(std::string_view path, uint16_t& handle);
  uint16_t Read(uint16_t handle, std::span<uint8_t> out, uint16_t& done);
  uint16_t Write(uint16_t handle, std::string_view data, uint16_t& done);
  uint16_t Close(uint16_t handle);
  // 42h from the start; 4202h gives the size (and leaves the position at the end).
  uint16_t Seek(uint16_t handle, uint32_t position);
  uint16_t FileSize(uint16_t handle, uint32_t& size);
  uint16_t Rename(std::string_view from, std::string_view to);
  // 4300h: the attributes, or a DOS error.
  uint16_t Attributes(std::string_view path, uint8_t& attributes);
  // 36h: free bytes and bytes a cluster; false for a drive DOS does not have.
  bool FreeSpace(char drive_letter, uint32_t& free_bytes, uint32_t& cluster_bytes);
  // 3305h: the drive DOS booted from, 'C' when DOS does not say.
  char BootDrive();
  uint16_t Delete(std::string_view path);
  uint16_t RemoveDir(std::string_view path);
  uint16_t MakeDir(std::string_view path);
  uint16_t ChDir(std::string_view path);
  uint16_t FindFirst(std::string_view pattern, uint16_t attributes, FindRecord& out);
  uint16_t FindNext(FindRecord& out);
  // Selects the drive (0 = A); false when DOS does not have that many drives.
  bool SelectDrive(uint8_t drive);
  uint8_t CurrentDrive();
  // "C:\" + the current directory of the current drive; false when it cannot be read.
  bool CurrentDirectory(std::string& out);
  // 4408h: 1 removable, 0 fixed, -1 no such drive.
  int DriveRemovable(uint8_t drive_letter);
  // IOCTL 4400h: the device word, or -1.
  int DeviceInfo(uint16_t handle);
  uint16_t SetDeviceInfo(uint16_t handle, uint16_t word);
  uint16_t IoctlWrite(uint16_t handle, std::span<const uint8_t> data, uint16_t& done);
  uint16_t IoctlRead(uint16_t handle, std::span<uint8_t> out, uint16_t& done);
  // 48h/49h: a segment, or 0 when the memory is not there.
  uint16_t Allocate(uint32_t bytes);
  void Free(uint16_t segment);
  FarPtr GetVector(uint8_t n);
  void SetVector(uint8_t n, FarPtr p);
  void Version(uint8_t& major, uint8_t& minor);
  void Date(uint16_t& year, uint8_t& month, uint8_t& day);
  // 2Ch: hundredths of a second since midnight.
  uint32_t TimeHundredths();
  uint32_t Ticks();  // INT 1Ah 00h
  void WaitTicks(uint32_t n);
  // INT 13h: reset, then read sector 1 of diskette `unit`; false on a time-out (no diskette).
  bool DiskReadable(uint8_t unit);
  // INT 15h C0h: the first 6 bytes of the configuration table; false when unsupported.
  bool SystemConfiguration(uint8_t out[6]);
  // The running manager's fax directory (CAS install check and external data block on
  // multiplex CBh), with its trailing backslash; false when no manager answers or its text is
  // not a drive path (bounded by the field's 68 bytes, printable).
  bool ManagerFaxDirectory(std::string& out);
  // INT 23h to an empty handler of SETUP (in `area`).
  void IgnoreCtrlC(platform::ThunkArea& area);

  // --- SETUP's file routines: each shows the DOS error box when it fails.
  bool ChangeDirectory(std::string_view path, bool report);
  bool MakeDirectoryPath(std::string_view path);
  bool FileExists(std::string_view pattern, bool report, FindRecord* out = nullptr);
  // The find records of the matching files and their total size.
  std::vector<FindRecord> ListFiles(std::string_view pattern, uint32_t* total = nullptr);
  bool CreateFile(std::string_view path, uint16_t& handle);
  bool OpenFile(std::string_view path, uint8_t mode, uint16_t& handle);
  bool ReadFile(uint16_t handle, std::string_view name, std::span<uint8_t> out, uint16_t& done);
  // A short write is the insufficient-disk-space message.
  bool WriteFile(uint16_t handle, std::string_view name, std::string_view data);
  bool CloseFile(uint16_t handle, std::string_view name);
  bool DeleteFile(std::string_view path);
  bool DeleteDirectory(std::string_view path);

  // The current-directory text the file routines keep.
  const std::string& current_directory() const { return cwd_; }

 private:
  FarPtr PutPath(std::string_view path);
  void ReadDta(FindRecord& out);
  bool Issue21(Regs& r);

  Machine& m_;
  Ui& ui_;
  FarPtr scratch_;
  std::string cwd_;
};

}  // namespace setup
