/*
 * Open reads the source once from its start to count the lines, notes the offset of each hundredth
 * one and seeks back. Line answers from a window of cached lines; on a miss FillCache seeks to the
 * index entry at or before the new window and reads forward to it. Both use ReadTextLine, which
 * takes bytes through Next and Peek from the buffer Refill loads. They share one read position, so
 * a cache fill also moves the place where a direct ReadTextLine call goes on.
 */
#include "fax/text_viewer.h"

#include <algorithm>

namespace fax {

namespace {
constexpr uint8_t kTab = 0x09, kCr = 0x0D, kLf = 0x0A, kEndMark = 0x1A;
}  // namespace

int TextViewer::Open(TextSource source, int width, int visible_rows) {
  Close();
  source_ = std::move(source);
  width_ = std::max(width, 1);
  rows_ = std::max(visible_rows, 1);
  index_.fill(0);
  lines_ = 0;
  std::string line;
  int r = kLineRead;
  while (lines_ < kViewerMaxLines) {
    r = ReadTextLine(line, width_ + 1);
    if (r != kLineRead) break;
    ++lines_;
    if (lines_ % kViewerIndexStep == 0 && lines_ / kViewerIndexStep < kViewerIndexEntries)
      index_[static_cast<size_t>(lines_ / kViewerIndexStep)] = offset();
  }
  bool back = SeekTo(0);
  return r == kLineError || !back ? kLineError : 0;
}

void TextViewer::Close() {
  source_ = TextSource{};
  cache_.clear();
  first_cached_ = 0;
  fill_ = position_ = 0;
  buffer_offset_ = 0;
  at_end_ = false;
  lines_ = 0;
}

bool TextViewer::SeekTo(uint32_t offset) {
  fill_ = position_ = 0;
  at_end_ = false;
  buffer_offset_ = offset;
  return source_.seek && source_.seek(offset);
}

int TextViewer::Refill() {
  if (at_end_ || !source_.read) return kLineEnd;
  // The old fill_ is added before it is zeroed: after a full first buffer the offset becomes 4096,
  // and offset() stays right.
  buffer_offset_ += static_cast<uint32_t>(fill_);
  position_ = fill_ = 0;
  int n = source_.read(buffer_);
  if (n < 0) return kLineError;
  if (n == 0) {
    at_end_ = true;
    return kLineEnd;
  }
  fill_ = std::min(n, kViewerBufferBytes);
  return kLineRead;
}

// An error shows as the end here; the Next() after it reads again and reports it.
bool TextViewer::Peek(uint8_t& byte) {
  if (position_ == fill_ && Refill() != kLineRead) return false;
  byte = buffer_[static_cast<size_t>(position_)];
  return true;
}

int TextViewer::Next(uint8_t& byte) {
  if (position_ == fill_) {
    if (int r = Refill(); r != kLineRead) return r;
  }
  byte = buffer_[static_cast<size_t>(position_++)];
  return kLineRead;
}

int TextViewer::ReadTextLine(std::string& out, int length) {
  size_t limit = static_cast<size_t>(std::max(1, std::min(width_, length - 1)));
  out.clear();
  bool any = false;
  for (;;) {
    if (out.size() >= limit) {
      uint8_t b = 0;
      if (Peek(b) && b == kCr) {
        ++position_;
      }
      if (Peek(b) && (b == kLf || b == kEndMark)) ++position_;
      return kLineRead;
    }
    uint8_t b = 0;
    int r = Next(b);
    if (r == kLineError) return r;
    // The end inside a line acts as the 1Ah mark a last line without its line end gets.
    if (r == kLineEnd) return any ? kLineRead : kLineEnd;
    // A CR counts too, so a file holding just a CR has one empty line.
    any = true;
    if (b == kTab) {
      // With 3 characters out, the next stop is 8 and 5 blanks go in.
      size_t to = std::min(limit, (out.size() / 8 + 1) * 8);
      out.append(to - out.size(), ' ');
    } else if (b == kCr) {
      continue;
    } else if (b == kLf || b == kEndMark) {
      return kLineRead;
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
}

void TextViewer::FillCache(int n) {
  bool before = !cache_.empty() && n < first_cached_;
  // Going back, with 20 rows and n 500, the window starts at 460 instead of 480, so further steps
  // up find their lines cached.
  int first = std::max(0, n - (before ? 2 * rows_ : rows_));
  cache_.clear();
  first_cached_ = first;
  ++cache_fills_;
  int k = first / kViewerIndexStep;
  if (!SeekTo(index_[static_cast<size_t>(k)])) return;
  std::string line;
  for (int at = k * kViewerIndexStep; at < first; ++at)
    if (ReadTextLine(line, width_ + 1) != kLineRead) return;
  for (int at = first; at < lines_ && static_cast<int>(cache_.size()) < kViewerCacheLines; ++at) {
    if (ReadTextLine(line, width_ + 1) != kLineRead) break;
    cache_.push_back(line);
  }
}

std::string TextViewer::Line(int n) {
  std::string blank(static_cast<size_t>(width_), ' ');
  if (n < 0 || n >= lines_) return blank;
  auto cached = [&] { return n >= first_cached_ && n < first_cached_ + static_cast<int>(cache_.size()); };
  if (!cached()) FillCache(n);
  if (!cached()) return blank;
  std::string line = cache_[static_cast<size_t>(n - first_cached_)];
  line.resize(static_cast<size_t>(width_), ' ');
  return line;
}

}  // namespace fax
