// A file of the event, open through QSERVE's DOS file layer, as the page imaging and the page
// count read it: random access with one 512-byte chunk kept.
// Calls the DOS file layer.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>

#include "manager/dos_files.h"
#include "manager/page_imaging.h"

namespace manager {

class DosFileSource : public ByteSource {
 public:
  DosFileSource(DosFiles& f, int handle) : f_(f), h_(handle) {}
  int Read(uint32_t offset, std::span<uint8_t> out) override {
    size_t done = 0;
    while (done < out.size()) {
      uint32_t at = offset + static_cast<uint32_t>(done);
      if (!(at >= chunk_at_ && at < chunk_at_ + chunk_len_)) {
        if (f_.Seek(h_, static_cast<int32_t>(at), 0) < 0) return -static_cast<int>(f_.last_error);
        int n = f_.Read(h_, chunk_);
        if (n < 0) return -static_cast<int>(f_.last_error ? f_.last_error : 30);
        chunk_at_ = at;
        chunk_len_ = static_cast<uint32_t>(n);
        if (n == 0) break;
      }
      size_t n = std::min<size_t>(out.size() - done, chunk_at_ + chunk_len_ - at);
      std::memcpy(out.data() + done, chunk_.data() + (at - chunk_at_), n);
      done += n;
    }
    return static_cast<int>(done);
  }
  uint32_t Size() override {
    if (size_ < 0) {
      int64_t end = f_.Seek(h_, 0, 2);
      size_ = end < 0 ? 0 : end;
      chunk_len_ = 0;
    }
    return static_cast<uint32_t>(size_);
  }

 private:
  DosFiles& f_;
  int h_;
  std::array<uint8_t, 512> chunk_{};
  uint32_t chunk_at_ = 0, chunk_len_ = 0;
  int64_t size_ = -1;
};

}  // namespace manager
