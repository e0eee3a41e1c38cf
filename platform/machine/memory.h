// The PC's address space: 1 MiB of real-mode memory plus the high memory area, reached only
// through bounds-checked accessors. Far pointers handed between programs (CAS records, the
// overlay argument list, capture blocks, the IVT, MCBs, video RAM) all live here, so a bad
// pointer from a client reads or writes simulated memory, never host memory.
// 16 KB windows can be mapped onto outside backing store; the EMS driver uses this so that its
// page frame really aliases the logical pages mapped into it.
#pragma once

#include <array>
#include <memory>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

struct FarPtr {
  uint16_t seg = 0;
  uint16_t off = 0;

  constexpr uint32_t Linear() const { return (uint32_t{seg} << 4) + off; }
  constexpr bool IsNull() const { return seg == 0 && off == 0; }
  // Offset arithmetic wraps inside the segment, as the processor's does.
  constexpr FarPtr operator+(uint16_t delta) const {
    return {seg, static_cast<uint16_t>(off + delta)};
  }
  constexpr uint32_t Packed() const { return (uint32_t{seg} << 16) | off; }
  static constexpr FarPtr FromPacked(uint32_t v) {
    return {static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v)};
  }
  friend constexpr bool operator==(FarPtr, FarPtr) = default;
};

class Memory {
 public:
  static constexpr uint32_t kSize = 0x10FFF0;        // FFFF:FFFF + 1
  static constexpr uint32_t kConventionalEnd = 0xA0000;
  static constexpr uint32_t kWindowSize = 0x4000;     // EMS page size
  static constexpr uint32_t kWindows = (kSize + kWindowSize - 1) / kWindowSize;

  Memory();
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  // With the A20 line off, addresses at 1 MiB and above wrap to 0 as on an 8086.
  bool A20() const { return a20_; }
  void SetA20(bool on) { a20_ = on; }

  // Inline: every device access, vector fetch and thunk check goes through these.
  uint8_t Read8(uint32_t linear) const {
    const uint8_t* p = At(linear);
    return p ? *p : 0xFF;  // reads beyond the bus float high
  }
  uint16_t Read16(uint32_t linear) const {
    return static_cast<uint16_t>(Read8(linear) | (Read8(linear + 1) << 8));
  }
  uint32_t Read32(uint32_t linear) const {
    return Read16(linear) | (uint32_t{Read16(linear + 2)} << 16);
  }
  void Write8(uint32_t linear, uint8_t v) {
    if (uint8_t* p = At(linear)) *p = v;
  }
  void Write16(uint32_t linear, uint16_t v);
  void Write32(uint32_t linear, uint32_t v);

  uint8_t Read8(FarPtr p) const { return Read8(p.Linear()); }
  uint16_t Read16(FarPtr p) const { return Read16(p.Linear()); }
  uint32_t Read32(FarPtr p) const { return Read32(p.Linear()); }
  FarPtr ReadFar(FarPtr p) const { return FarPtr::FromPacked(Read32(p)); }
  void Write8(FarPtr p, uint8_t v) { Write8(p.Linear(), v); }
  void Write16(FarPtr p, uint16_t v) { Write16(p.Linear(), v); }
  void Write32(FarPtr p, uint32_t v) { Write32(p.Linear(), v); }
  void WriteFar(FarPtr p, FarPtr v) { Write32(p, v.Packed()); }

  // Block transfers fail (and move nothing) when the block would run past the address space.
  bool Read(uint32_t linear, std::span<uint8_t> out) const;
  bool Write(uint32_t linear, std::span<const uint8_t> in);
  bool Read(FarPtr p, std::span<uint8_t> out) const { return Read(p.Linear(), out); }
  bool Write(FarPtr p, std::span<const uint8_t> in) { return Write(p.Linear(), in); }
  bool Fill(uint32_t linear, uint8_t v, uint32_t count);
  bool Move(uint32_t dst, uint32_t src, uint32_t count);  // overlapping moves are safe
  static bool InRange(uint32_t linear, uint32_t count) {
    return linear <= kSize && count <= kSize - linear;
  }

  // Direct access for bulk work: the bytes from `linear` on, at most `count`, up to where the
  // host memory behind them stops being one run (the end of a mapped window or of the
  // address space). Empty when `linear` lies beyond the address space.
  std::span<uint8_t> Contiguous(uint32_t linear, uint32_t count);
  std::span<const uint8_t> Contiguous(uint32_t linear, uint32_t count) const;

  // ASCIZ text: at most `max` bytes are read; `ok` tells whether a NUL ended it in time.
  std::string ReadString(FarPtr p, size_t max, bool* ok = nullptr) const;
  bool WriteString(FarPtr p, std::string_view s, bool nul = true);

  // Maps the 16 KB window at `linear` (a multiple of kWindowSize) onto outside backing store,
  // or back onto its own RAM when `backing` is null. The backing must outlive the mapping.
  void MapWindow(uint32_t linear, uint8_t* backing);

 private:
  uint8_t* At(uint32_t linear) {
    linear = Wrap(linear);
    if (linear >= kSize) return nullptr;
    return windows_[linear / kWindowSize] + linear % kWindowSize;
  }
  const uint8_t* At(uint32_t linear) const { return const_cast<Memory*>(this)->At(linear); }
  uint32_t Wrap(uint32_t linear) const { return a20_ ? linear : (linear & 0xFFFFF); }

  std::array<uint8_t*, kWindows> windows_{};
  std::unique_ptr<uint8_t[]> ram_;
  bool a20_ = false;
};

}  // namespace platform
