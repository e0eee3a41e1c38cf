// The expanded memory manager of the simulated PC: INT 67h with the LIM 3.2 functions
// (40h-4Eh) and the LIM 4.0 ones the programs use (50h map multiple, 51h reallocate, 53h
// handle names, 54h handle directory, 58h mappable array, 59h hardware information).
// It may call only the machine core (platform/machine).
//
// The driver's segment (kDriverParagraphs = 3 paragraphs of low memory the PC assembly reserves)
// holds a character-device header named "EMMXXXX0" at offset 0Ah, which is how programs find
// the driver, and the thunks of its handlers. The page frame is four 16 KB physical pages at
// a settable segment; a mapped page really aliases its logical page (Memory::MapWindow onto
// the handle's backing store), so whatever is written through one mapping is seen through
// any other. An unmapped physical page shows the machine's own RAM at that address.
//
// Handle 0 is the system handle: open from the start with no pages, so no allocation ever
// returns 0. The results are the LIM status codes in AH (0 = success); every far pointer,
// handle and page number from a caller is checked and bad ones get a status, never a host
// fault. The Ems object must outlive every INT 67h call (its thunks refer to it) and be
// destroyed before its Machine; it unmaps the frame when it goes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/machine/machine.h"

namespace platform {

// LIM status codes (AH).
enum EmsStatus : uint8_t {
  kEmsOk = 0x00,
  kEmsSoftwareFault = 0x80,     // also: a caller's buffer that does not fit its segment
  kEmsHardwareFault = 0x81,
  kEmsInvalidHandle = 0x83,
  kEmsUndefinedFunction = 0x84,
  kEmsNoHandles = 0x85,
  kEmsSaveRestoreError = 0x86,  // 45h on a handle whose page map is saved
  kEmsNotEnoughTotal = 0x87,
  kEmsNotEnoughFree = 0x88,
  kEmsZeroPages = 0x89,
  kEmsLogicalPageRange = 0x8A,
  kEmsPhysicalPageRange = 0x8B,
  kEmsSaveAreaFull = 0x8C,
  kEmsAlreadySaved = 0x8D,
  kEmsNotSaved = 0x8E,
  kEmsInvalidSubfunction = 0x8F,
  kEmsNameNotFound = 0xA0,
  kEmsDuplicateName = 0xA1,     // 5301h; 5401h: the name searched for is all NULs
  kEmsCorruptArray = 0xA3,
  kEmsAccessDenied = 0xA4,
};

struct EmsConfig {
  bool installed = true;
  uint16_t total_pages = 256;       // 16 KB pages (4 MB)
  uint16_t frame_segment = 0xD000;  // a multiple of 400h from A000h to F000h
  uint8_t version = 0x40;           // BCD: 32h (LIM 3.2) or 40h (LIM 4.0)
  uint16_t max_handles = 64;        // including handle 0; at most 255
  uint16_t save_slots = 64;         // page maps saved with 47h at the same time
  bool refuse_duplicate_names = false;  // LIM 4.0 rule for 5301h (A1h)
};

class Ems {
 public:
  static constexpr uint16_t kDriverParagraphs = 3;
  static constexpr uint16_t kDeviceNameOffset = 0x0A;
  static constexpr uint16_t kPhysicalPages = 4;
  static constexpr uint32_t kPageSize = 0x4000;
  // Bytes of the page-map array of 4E00h-4E02h (what 4E03h reports).
  static constexpr uint8_t kMapArrayBytes = 18;

  Ems(Machine& m, const EmsConfig& config);
  ~Ems();
  Ems(const Ems&) = delete;
  Ems& operator=(const Ems&) = delete;

  // Writes the device header and thunks into `driver_segment` and hooks INT 67h. With
  // `installed` off nothing is touched and the vector stays as it is. False when the
  // settings or the segment are unusable (nothing is installed then).
  bool Install(uint16_t driver_segment);
  bool present() const { return present_; }
  // Fault injection: the n-th map call (44h) from now (1 = the next) fails with `status`.
  void FailMapCall(uint32_t n, uint8_t status) {
    fail_map_in_ = n;
    fail_map_status_ = status;
  }
  uint16_t free_pages() const { return static_cast<uint16_t>(config_.total_pages - used_pages_); }

 private:
  using Page = std::array<uint8_t, kPageSize>;
  struct Handle {
    bool open = false;
    std::vector<std::unique_ptr<Page>> pages;
    std::array<uint8_t, 8> name{};
    int save_slot = -1;
  };
  // What one physical page shows: a handle's logical page, or nothing.
  struct Mapping {
    uint16_t handle = 0xFFFF;
    uint16_t page = 0;
  };
  using PageMap = std::array<Mapping, kPhysicalPages>;
  struct Function {
    uint8_t since_version;
    uint8_t (Ems::*fn)(Regs&);
  };
  static const Function kFunctions[];

  void Interrupt(Regs& r);
  uint8_t GetStatus(Regs& r);
  uint8_t GetPageFrame(Regs& r);
  uint8_t GetPageCounts(Regs& r);
  uint8_t AllocatePages(Regs& r);
  uint8_t MapPage(Regs& r);
  uint8_t FreePages(Regs& r);
  uint8_t GetVersion(Regs& r);
  uint8_t SaveMap(Regs& r);
  uint8_t RestoreMap(Regs& r);
  uint8_t GetHandleCount(Regs& r);
  uint8_t GetHandlePages(Regs& r);
  uint8_t GetAllHandlePages(Regs& r);
  uint8_t PageMapArray(Regs& r);
  uint8_t MapMultiple(Regs& r);
  uint8_t Reallocate(Regs& r);
  uint8_t HandleName(Regs& r);
  uint8_t HandleDirectory(Regs& r);
  uint8_t MappableArray(Regs& r);
  uint8_t HardwareInfo(Regs& r);

  uint16_t OpenHandles() const;
  Handle* Find(uint16_t handle);
  const Handle* Find(uint16_t handle) const;
  // Checks that a mapping names an open handle's existing page (or is "unmapped").
  bool Valid(const Mapping& m) const;
  void Apply(int physical, Mapping m);
  void Resize(uint16_t handle, uint16_t pages);
  void WriteMap(FarPtr p) const;
  bool ReadMap(FarPtr p, PageMap& out) const;
  uint32_t FrameLinear(int physical) const {
    return (uint32_t{config_.frame_segment} << 4) + uint32_t(physical) * kPageSize;
  }

  Machine& m_;
  EmsConfig config_;
  bool present_ = false;
  uint16_t driver_segment_ = 0;
  uint32_t used_pages_ = 0;
  std::vector<Handle> handles_;
  PageMap frame_{};
  std::vector<std::optional<PageMap>> saved_;
  FarPtr device_request_{};
  uint32_t fail_map_in_ = 0;
  uint8_t fail_map_status_ = 0;
};

}  // namespace platform
