// FAX's text viewer: the lines of a text file of any size shown through one 4,096-byte read
// buffer, at most 10,000 lines, an index of the file offset of every 100th line and a cache
// of at most 100 lines. Both the counting pass and the display cut lines at one limit, the
// screen width, so the index and the shown line numbers always agree: a TAB fills to the
// next multiple of 8, CR is dropped, LF or 1Ah ends a line, and a line cut at the limit
// swallows the CR LF right after the cut so it makes no empty line.
// Calls nothing: the file is reached through the caller's TextSource.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace fax {

constexpr int kViewerBufferBytes = 4096;
constexpr int kViewerMaxLines = 10000;
constexpr int kViewerIndexStep = 100;
constexpr int kViewerIndexEntries = kViewerMaxLines / kViewerIndexStep;
constexpr int kViewerCacheLines = 100;

// The viewed file: `read` fills from the current position (bytes read, 0 at the end,
// negative on an error); `seek` goes to an offset from the start (false on an error).
struct TextSource {
  std::function<int(std::span<uint8_t> into)> read;
  std::function<bool(uint32_t offset)> seek;
};

constexpr int kLineRead = 0, kLineEnd = 1, kLineError = -1;

class TextViewer {
 public:
  // The counting pass over `source` with lines of `width` characters; kLineError when a read
  // failed (the lines counted so far stay viewable).
  int Open(TextSource source, int width, int visible_rows);
  void Close();
  bool open() const { return static_cast<bool>(source_.read); }
  int line_count() const { return lines_; }
  int width() const { return width_; }
  // Line n padded with blanks to the width (blank past the end, or when a re-read failed).
  std::string Line(int n);
  // The next line of at most the width and at most `length` - 1 characters.
  int ReadTextLine(std::string& out, int length);
  // The file offset of the next byte ReadTextLine takes.
  uint32_t offset() const { return buffer_offset_ + position_; }
  uint32_t index_entry(int k) const { return index_[static_cast<size_t>(k)]; }
  // Reads since the last cache fill (what the benchmark and tests watch).
  int cache_fills() const { return cache_fills_; }

 private:
  int Refill();             // kLineRead, kLineEnd or kLineError
  int Next(uint8_t& byte);  // the same
  bool Peek(uint8_t& byte);
  bool SeekTo(uint32_t offset);
  void FillCache(int n);

  TextSource source_;
  std::array<uint8_t, kViewerBufferBytes> buffer_{};
  int fill_ = 0, position_ = 0;
  uint32_t buffer_offset_ = 0;
  bool at_end_ = false;
  int lines_ = 0, width_ = 80, rows_ = 20;
  std::array<uint32_t, kViewerIndexEntries> index_{};
  std::vector<std::string> cache_;
  int first_cached_ = 0;
  int cache_fills_ = 0;
};

}  // namespace fax
