#include "platform/board/nv_store.h"

#include <cstdio>

namespace platform::board {

NvStore::NvStore(std::string path) : path_(std::move(path)) {
  bytes_.fill(0xFF);
  if (path_.empty()) return;
  std::FILE* f = std::fopen(path_.c_str(), "rb");
  if (!f) return;
  size_t n = std::fread(bytes_.data(), 1, bytes_.size(), f);
  (void)n;  // a short file leaves the rest erased
  std::fclose(f);
  fresh_ = false;
}

void NvStore::Write(uint8_t index, uint8_t v) {
  if (bytes_[index] == v) return;
  bytes_[index] = v;
  Save();
}

uint16_t NvStore::Word(size_t w) const {
  w &= 63;
  return static_cast<uint16_t>(bytes_[2 * w] | (bytes_[2 * w + 1] << 8));
}

void NvStore::SetWord(size_t w, uint16_t v) {
  w &= 63;
  if (Word(w) == v) return;
  bytes_[2 * w] = static_cast<uint8_t>(v);
  bytes_[2 * w + 1] = static_cast<uint8_t>(v >> 8);
  Save();
}

void NvStore::Save() const {
  if (path_.empty()) return;
  // Written under another name and renamed, so that a stop in the middle leaves the old store.
  std::string tmp = path_ + ".new";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return;
  bool ok = std::fwrite(bytes_.data(), 1, bytes_.size(), f) == bytes_.size();
  ok = std::fclose(f) == 0 && ok;
  if (ok) std::rename(tmp.c_str(), path_.c_str());
  else std::remove(tmp.c_str());
}

}  // namespace platform::board
