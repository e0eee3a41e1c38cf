/*
 * Carries out the file calls on strings held in a map by path, so a test can seed input beforehand
 * and inspect output afterwards. Open and Create hand out a numbered handle that records a name
 * and a position; Read, Write and Seek find the handle and reach the string through that name.
 * Success returns 0, while a failure returns a code that is also kept for ExtendedError.
 */
#include "overlays/dotmatrix/memory_port.h"

#include <algorithm>

namespace dotmatrix {

namespace {
constexpr uint8_t kFileNotFound = 2, kInvalidHandle = 6, kSeekError = 25;
}

uint16_t MemoryPort::Open(std::string_view path, uint8_t, uint16_t& handle) {
  if (!files.count(std::string(path))) return Failed(kFileNotFound);
  handle = next_handle_++;
  open_[handle] = {std::string(path), 0};
  return 0;
}

uint16_t MemoryPort::Create(std::string_view path, uint16_t& handle) {
  files[std::string(path)].clear();
  handle = next_handle_++;
  open_[handle] = {std::string(path), 0};
  return 0;
}

uint16_t MemoryPort::Close(uint16_t handle) {
  if (!open_.erase(handle)) return Failed(kInvalidHandle);
  return 0;
}

uint16_t MemoryPort::Read(uint16_t handle, std::span<uint8_t> out, uint16_t& got) {
  got = 0;
  auto it = open_.find(handle);
  if (it == open_.end()) return Failed(kInvalidHandle);
  const std::string& data = files[it->second.name];
  // The inner min keeps the subtraction from wrapping once Seek has gone past the end: size 10 at
  // position 8 gives 2 bytes, at position 12 none.
  size_t n = std::min(out.size(), data.size() - std::min(data.size(), it->second.position));
  std::copy_n(data.begin() + static_cast<long>(it->second.position), n, out.begin());
  it->second.position += n;
  got = static_cast<uint16_t>(n);
  return 0;
}

uint16_t MemoryPort::Write(uint16_t handle, std::span<const uint8_t> data, uint16_t& written) {
  written = 0;
  auto it = open_.find(handle);
  if (it == open_.end()) return Failed(kInvalidHandle);
  std::string& file = files[it->second.name];
  size_t n = data.size();
  // A full disk shows as a short count, not an error: with 100 bytes left, a write of 128 stores
  // 100 and still returns 0.
  if (disk_space) {
    n = std::min(n, *disk_space);
    *disk_space -= n;
  }
  size_t at = it->second.position;
  // Grows the file only when needed, zero-filling a gap left by Seek; a write inside it keeps the
  // bytes that follow.
  if (file.size() < at + n) file.resize(at + n);
  std::copy_n(data.begin(), n, file.begin() + static_cast<long>(at));
  it->second.position += n;
  written = static_cast<uint16_t>(n);
  return 0;
}

uint16_t MemoryPort::Seek(uint16_t handle, uint8_t mode, int32_t offset, uint32_t& position) {
  auto it = open_.find(handle);
  if (it == open_.end()) return Failed(kInvalidHandle);
  int64_t base = mode == 0 ? 0
                 : mode == 1 ? static_cast<int64_t>(it->second.position)
                             : static_cast<int64_t>(files[it->second.name].size());
  // Signed 64-bit arithmetic lets a target before the start show as negative, and the old position
  // then stays.
  int64_t at = base + offset;
  if (at < 0) return Failed(kSeekError);
  it->second.position = static_cast<size_t>(at);
  position = static_cast<uint32_t>(at);
  return 0;
}

uint16_t MemoryPort::Delete(std::string_view path) {
  if (!files.erase(std::string(path))) return Failed(kFileNotFound);
  return 0;
}

bool MemoryPort::Progress(uint16_t word) {
  progress.push_back(word);
  return stop ? stop(word) : false;
}

std::optional<std::string> MemoryPort::TranslatePath(std::string_view path) {
  if (!lookup) return std::nullopt;
  return lookup(path);
}

}  // namespace dotmatrix
