// The LZR overlay's link to the simulated PC: the heap it keeps in the host's arena
// (memalloc, memfree, memavail over 8-byte block headers), the DOS file calls it makes
// through INT 21h with paths and data in simulated memory, the console trace (09h), the
// environment of the host process and the two host callbacks. Every other part of the
// emulation reaches the machine only through this class. It calls platform/machine (INT 21h).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/machine/machine.h"

namespace lzr {

using platform::FarPtr;
using platform::Machine;
using platform::Memory;
using platform::Regs;

// DOS errors the emulation names itself.
constexpr uint16_t kDosFileNotFound = 2;
constexpr uint16_t kDosPathNotFound = 3;
constexpr uint16_t kDosAccessDenied = 5;
constexpr uint16_t kDosInvalidData = 13;
constexpr uint16_t kDosInvalidDrive = 15;
constexpr uint16_t kDosFileExists = 80;

// Origins of a DOS seek.
enum class SeekFrom : uint8_t { kStart = 0, kCurrent = 1, kEnd = 2 };

class Host {
 public:
  // The arena runs from `arena_start` up to, not including, `arena_end` (paragraphs).
  Host(Machine& m, uint16_t arena_start, uint16_t arena_end);

  Machine& machine() { return m_; }
  Memory& mem() { return m_.mem(); }

  // --- heap: a block starts at offset 0 of the paragraph behind its header; 0:0 = none.
  FarPtr MemAlloc(uint16_t bytes);
  void MemFree(FarPtr block);
  uint32_t MemAvail() const;

  // --- DOS; each answers the DOS error, 0 on success.
  uint16_t Open(std::string_view path, uint8_t mode, uint16_t& handle);
  // Paths that print data names: read-only, and never a DOS device.
  uint16_t OpenDataFile(std::string_view path, uint16_t& handle);
  uint16_t Create(std::string_view path, uint16_t& handle);
  // Creates a file that must not exist yet (DOS 5Bh): 80 when it does.
  uint16_t CreateNew(std::string_view path, uint16_t& handle);
  uint16_t Close(uint16_t handle);
  uint16_t Delete(std::string_view path);
  uint16_t Rename(std::string_view from, std::string_view to);
  // A short count without an error is not a DOS error; `done` tells.
  uint16_t Read(uint16_t handle, FarPtr buffer, uint16_t count, uint16_t& done);
  uint16_t Write(uint16_t handle, FarPtr buffer, uint16_t count, uint16_t& done);
  uint16_t Seek(uint16_t handle, int32_t offset, SeekFrom from, uint32_t& position);
  // `path` with its drive and, when relative, the drive's current directory in front.
  std::string FullPath(std::string_view path);
  // The value of an environment variable of the host process; empty when missing.
  std::string Environment(std::string_view name);
  // DOS 09h output of `text` (the "$" is added).
  void Print(std::string_view text);

  // ProgressCallback (answers true to stop) and ServiceCallback registration of a hook.
  std::function<bool(uint16_t word)> progress;
  std::function<void(FarPtr hook)> register_hook;
  // The list of the job's temporary files (temp_files.h); empty: none is kept.
  std::string temp_list;

 private:
  struct Block {
    uint16_t size, next, used, prev;
  };
  Block ReadBlock(uint16_t header) const;
  void WriteBlock(uint16_t header, const Block& b);
  void Absorb(uint16_t header, Block& b);
  bool PutPath(std::string_view path, FarPtr at);
  uint16_t Dos(Regs& r);
  uint16_t Transfer(uint8_t function, uint16_t handle, FarPtr buffer, uint16_t count,
                    uint16_t& done);

  Machine& m_;
  uint16_t arena_start_, arena_end_;
  FarPtr scratch_;  // two path buffers, heap memory
};

constexpr uint16_t kPathScratchBytes = 128;

// `n` bytes from `p` on into `out`, the offset wrapping inside the segment as the
// processor's does; in one block transfer when it does not wrap.
inline void ReadWrapped(const Memory& mem, FarPtr p, uint8_t* out, uint16_t n) {
  if (uint32_t(p.off) + n <= 0x10000 && mem.Read(p, std::span<uint8_t>(out, n))) return;
  for (uint16_t i = 0; i < n; ++i) out[i] = mem.Read8(p + i);
}

// True for the DOS device names (CON, PRN, NUL, COM1...) in the last part of a path.
bool IsDeviceName(std::string_view path);

}  // namespace lzr
