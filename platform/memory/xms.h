// The extended memory manager of the simulated PC (XMS 2.0): found through INT 2Fh AX=4300h
// (AL=80h when present) and AX=4310h (ES:BX = the driver's far entry), called with AH =
// function: version, the high memory area, the A20 line, extended memory blocks (query,
// allocate, free, move, lock, information, reallocate) and upper memory blocks.
// It may call only the machine core (platform/machine).
//
// Extended memory blocks live in native buffers, outside the simulated address space; a
// lock reports the address a block would have above the HMA. The HMA is the Memory object's
// own area above 1 MiB, reached with the A20 line on. Upper memory blocks exist only when the
// settings name some. Answers: AX = 1 for success, AX = 0 with the XMS error code in BL for
// failure; every handle, offset, length and far pointer from a caller is checked first.
// The driver's segment (kDriverParagraphs = 2 paragraphs of low memory the PC assembly reserves)
// holds the thunks of the entry and of the INT 2Fh hook, which passes every other multiplex
// call on to the vector it found at install. The Xms object must outlive every call into it
// and be destroyed before its Machine.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/machine/machine.h"

namespace platform {

// XMS error codes (BL when AX = 0).
enum XmsError : uint8_t {
  kXmsOk = 0x00,
  kXmsNotImplemented = 0x80,
  kXmsA20Error = 0x82,
  kXmsDriverError = 0x8E,  // also: a move record that lies outside the address space
  kXmsNoHma = 0x90,
  kXmsHmaInUse = 0x91,
  kXmsHmaNotAllocated = 0x93,
  kXmsA20StillEnabled = 0x94,
  kXmsNoMemory = 0xA0,
  kXmsNoHandles = 0xA1,
  kXmsInvalidHandle = 0xA2,
  kXmsInvalidSourceHandle = 0xA3,
  kXmsInvalidSourceOffset = 0xA4,
  kXmsInvalidDestHandle = 0xA5,
  kXmsInvalidDestOffset = 0xA6,
  kXmsInvalidLength = 0xA7,
  kXmsInvalidOverlap = 0xA8,
  kXmsParityError = 0xA9,
  kXmsNotLocked = 0xAA,
  kXmsLocked = 0xAB,
  kXmsLockOverflow = 0xAC,
  kXmsSmallerUmb = 0xB0,
  kXmsNoUmbs = 0xB1,
  kXmsInvalidUmb = 0xB2,
};

struct UmbArea {
  uint16_t segment = 0;
  uint16_t paragraphs = 0;
};

struct XmsConfig {
  bool installed = true;
  uint16_t extended_kb = 4096;  // beyond the HMA
  uint16_t max_handles = 32;    // at most 255
  bool hma = true;
  bool a20_fails = false;       // the A20 gate cannot be switched on (error 82h)
  std::vector<UmbArea> umbs;    // upper memory the driver may hand out (A000h and above)
};

class Xms {
 public:
  static constexpr uint16_t kDriverParagraphs = 2;
  static constexpr uint16_t kVersion = 0x0200;
  // Where extended memory blocks start, as a lock reports it: just above the HMA.
  static constexpr uint32_t kExtendedBase = 0x110000;
  static constexpr uint32_t kMoveRecordBytes = 16;

  Xms(Machine& m, const XmsConfig& config);
  ~Xms();
  Xms(const Xms&) = delete;
  Xms& operator=(const Xms&) = delete;

  // Places the thunks in `driver_segment` and hooks INT 2Fh in front of its present owner.
  // With `installed` off nothing is touched. False when the settings or the segment are
  // unusable (nothing is installed then).
  bool Install(uint16_t driver_segment);
  bool present() const { return present_; }
  FarPtr entry() const { return entry_; }
  // Fault injection: the n-th move (0Bh) from now (1 = the next) fails with `error`.
  void FailMoveCall(uint32_t n, uint8_t error) {
    fail_move_in_ = n;
    fail_move_error_ = error;
  }

 private:
  struct Block {
    bool open = false;
    uint8_t locks = 0;
    uint32_t start_kb = 0;
    std::vector<uint8_t> data;
    uint32_t size_kb() const { return static_cast<uint32_t>(data.size() / 1024); }
  };
  struct Umb {
    uint16_t segment;
    uint16_t paragraphs;
    bool used;
  };
  enum Answer : uint8_t { kFlag, kOwn };  // AX = 1 on success, or the handler sets AX
  struct Function {
    Answer answer;
    uint8_t (Xms::*fn)(Regs&);
  };
  static const Function kFunctions[];
  // One end of a move: a block's bytes, or a linear address of the PC.
  struct MoveEnd {
    bool in_block = false;
    uint8_t* native = nullptr;
    uint32_t linear = 0;
  };

  void Multiplex(Regs& r);
  void Entry(Regs& r);
  uint8_t GetVersion(Regs& r);
  uint8_t RequestHma(Regs& r);
  uint8_t ReleaseHma(Regs& r);
  uint8_t GlobalEnableA20(Regs& r);
  uint8_t GlobalDisableA20(Regs& r);
  uint8_t LocalEnableA20(Regs& r);
  uint8_t LocalDisableA20(Regs& r);
  uint8_t QueryA20(Regs& r);
  uint8_t QueryFree(Regs& r);
  uint8_t Allocate(Regs& r);
  uint8_t Free(Regs& r);
  uint8_t Move(Regs& r);
  uint8_t Lock(Regs& r);
  uint8_t Unlock(Regs& r);
  uint8_t HandleInfo(Regs& r);
  uint8_t Reallocate(Regs& r);
  uint8_t RequestUmb(Regs& r);
  uint8_t ReleaseUmb(Regs& r);

  Block* Find(uint16_t handle);
  uint8_t EnableA20();
  uint8_t DisableA20();
  // The free stretches of the extended address range, in address order, as if block
  // `except` were not there.
  struct Gap {
    uint32_t start_kb, size_kb;
  };
  std::vector<Gap> Gaps(const Block* except) const;
  static const Gap* FirstFit(const std::vector<Gap>& gaps, uint32_t kb) {
    for (const Gap& g : gaps)
      if (g.size_kb >= kb) return &g;
    return nullptr;
  }
  uint32_t LargestFree() const;
  uint32_t TotalFree() const;
  uint8_t Resolve(uint16_t handle, uint32_t offset, uint32_t length, bool source, MoveEnd& end);

  Machine& m_;
  XmsConfig config_;
  bool present_ = false;
  uint16_t driver_segment_ = 0;
  FarPtr entry_{};
  FarPtr previous_2f_{};
  std::vector<Block> blocks_;  // handle = index + 1
  std::vector<Umb> umbs_;
  bool hma_used_ = false;
  bool global_a20_ = false;
  uint32_t local_a20_ = 0;
  uint32_t fail_move_in_ = 0;
  uint8_t fail_move_error_ = 0;
};

}  // namespace platform
