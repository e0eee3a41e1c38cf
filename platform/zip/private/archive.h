// Reading an archive's directory and members through random reads, shared by the in-memory
// calls and the kit's extraction from files.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/zip/zip.h"

namespace platform::zip {

constexpr size_t kLocalHeaderBytes = 30, kCentralHeaderBytes = 46, kEndBytes = 22;
constexpr size_t kMaxMembers = 1000;
constexpr size_t kMaxNameBytes = 64;

struct RandomReader {
  virtual ~RandomReader() = default;
  virtual uint32_t Size() const = 0;
  // Exactly n bytes at pos, else false.
  virtual bool ReadAt(uint32_t pos, uint8_t* out, size_t n) = 0;
};

inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The central directory: 0, kKitBadCrc for a damaged or truncated archive, kKitTooManyFiles.
// `scratch` is the caller's read buffer, used to find the end record.
uint16_t ReadCentral(RandomReader& r, std::span<uint8_t> scratch, std::vector<Member>& out);
// Where a member's data starts, after its local header; 0 or kKitBadCrc.
uint16_t DataStart(RandomReader& r, const Member& m, uint32_t& start);

}  // namespace platform::zip
