/*
 * Turns a linear address into host memory by wrapping it for the A20 state, then splitting it into
 * an index into a table of window pointers and an offset. Block operations check the whole range
 * first, then work in chunks that stop at window borders, because neighbouring windows may point
 * at unrelated host memory. Remapping a window copies nothing; it only changes which bytes later
 * accesses reach.
 */
#include "platform/machine/memory.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform {

// Rounding up to whole windows gives 68 of them, so the RAM extends 16 bytes past kSize; the
// trailing () zeroes it.
Memory::Memory() : ram_(new uint8_t[kWindows * kWindowSize]()) {
  for (uint32_t i = 0; i < kWindows; ++i) windows_[i] = ram_.get() + i * kWindowSize;
}

std::span<uint8_t> Memory::Contiguous(uint32_t linear, uint32_t count) {
  linear = Wrap(linear);
  if (linear >= kSize) return {};
  // With linear 0x7FF0 and count 0x40, only 0x10 bytes remain in the window, so a caller must loop
  // for the rest.
  uint32_t n = std::min({count, kWindowSize - linear % kWindowSize, kSize - linear});
  return {windows_[linear / kWindowSize] + linear % kWindowSize, n};
}

std::span<const uint8_t> Memory::Contiguous(uint32_t linear, uint32_t count) const {
  return const_cast<Memory*>(this)->Contiguous(linear, count);
}

void Memory::Write16(uint32_t linear, uint16_t v) {
  Write8(linear, static_cast<uint8_t>(v));
  Write8(linear + 1, static_cast<uint8_t>(v >> 8));
}

void Memory::Write32(uint32_t linear, uint32_t v) {
  Write16(linear, static_cast<uint16_t>(v));
  Write16(linear + 2, static_cast<uint16_t>(v >> 16));
}

bool Memory::Read(uint32_t linear, std::span<uint8_t> out) const {
  if (!InRange(linear, static_cast<uint32_t>(out.size()))) return false;
  size_t done = 0;
  while (done < out.size()) {
    uint32_t at = linear + static_cast<uint32_t>(done);
    // 1 MiB is a multiple of the window size, so a wrap to 0 with A20 off falls between chunks,
    // not inside one.
    size_t chunk = std::min<size_t>(out.size() - done, kWindowSize - Wrap(at) % kWindowSize);
    const uint8_t* src = At(at);
    if (!src) return false;
    std::memcpy(out.data() + done, src, chunk);
    done += chunk;
  }
  return true;
}

bool Memory::Write(uint32_t linear, std::span<const uint8_t> in) {
  if (!InRange(linear, static_cast<uint32_t>(in.size()))) return false;
  size_t done = 0;
  while (done < in.size()) {
    uint32_t at = linear + static_cast<uint32_t>(done);
    size_t chunk = std::min<size_t>(in.size() - done, kWindowSize - Wrap(at) % kWindowSize);
    uint8_t* dst = At(at);
    if (!dst) return false;
    std::memcpy(dst, in.data() + done, chunk);
    done += chunk;
  }
  return true;
}

bool Memory::Fill(uint32_t linear, uint8_t v, uint32_t count) {
  if (!InRange(linear, count)) return false;
  // Straight into each window's bytes: page stores clear tens of kilobytes at a time.
  for (uint32_t done = 0; done < count;) {
    uint32_t at = linear + done;
    uint32_t chunk = std::min<uint32_t>(count - done, kWindowSize - Wrap(at) % kWindowSize);
    if (uint8_t* dst = At(at)) std::memset(dst, v, chunk);
    done += chunk;
  }
  return true;
}

bool Memory::Move(uint32_t dst, uint32_t src, uint32_t count) {
  if (!InRange(dst, count) || !InRange(src, count)) return false;
  // The full copy also covers overlap that the addresses do not reveal, as when two windows share
  // one backing.
  std::vector<uint8_t> tmp(count);
  return Read(src, tmp) && Write(dst, tmp);
}

std::string Memory::ReadString(FarPtr p, size_t max, bool* ok) const {
  std::string s;
  uint32_t at = p.Linear();
  for (size_t i = 0; i < max; ++i) {
    if (!InRange(at + static_cast<uint32_t>(i), 1)) break;
    uint8_t c = Read8(at + static_cast<uint32_t>(i));
    if (c == 0) {
      if (ok) *ok = true;
      return s;
    }
    s.push_back(static_cast<char>(c));
  }
  if (ok) *ok = false;
  return s;
}

bool Memory::WriteString(FarPtr p, std::string_view s, bool nul) {
  std::vector<uint8_t> bytes(s.begin(), s.end());
  if (nul) bytes.push_back(0);
  return Write(p, bytes);
}

void Memory::MapWindow(uint32_t linear, uint8_t* backing) {
  if (linear % kWindowSize != 0 || linear >= kSize) return;
  uint32_t w = linear / kWindowSize;
  // The backing must hold a full kWindowSize bytes, since offsets up to the window's end go
  // straight to it.
  windows_[w] = backing ? backing : ram_.get() + w * kWindowSize;
}

}  // namespace platform
