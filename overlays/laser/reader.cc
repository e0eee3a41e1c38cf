// The Reader's buffer and file side: one buffer for all input, look-ahead, numeric
// parameters and redirection.
#include <algorithm>

#include "overlays/laser/macro.h"
#include "overlays/laser/menu.h"
#include "overlays/laser/reader.h"
#include "overlays/laser/writer.h"

namespace lzr {

// A failed open returns before handle_ and step_ are set, so usable() stays false and the exit
// code carries the reason. No buffer is allocated here; the first look-ahead or fill does that.
Reader::Reader(Job& job) : job_(job) {
  uint16_t h = 0;
  const std::string& name = job_.mnu->input_file;
  if (uint16_t err = job_.host.Open(name, 0, h)) {
    job_.SetExit(41, err);
    job_.mnu->current_file = name;
    return;
  }
  handle_ = h;
  uint32_t end = 0, start = 0;
  if (job_.host.Seek(h, 0, SeekFrom::kEnd, end) != 0) end = 0;
  job_.host.Seek(h, 0, SeekFrom::kStart, start);
  // An empty file, or one whose end cannot be found, counts as one byte, so the length set here is
  // never zero.
  job_.SetLength(end == 0 ? 1 : end);
  step_ = &Reader::PCLSetup;
  char_data_.code = -1;
}

Reader::~Reader() {
  if (!buffer_.IsNull()) job_.host.MemFree(buffer_);
  CloseInput();
}

// Handles are reset to -1 as they are closed, so a second call, such as the destructor's, closes
// nothing twice.
void Reader::CloseInput() {
  if (handle_ != -1) job_.host.Close(uint16_t(handle_));
  handle_ = -1;
  for (int32_t& s : saved_)
    if (s != -1) job_.host.Close(uint16_t(s)), s = -1;
}

// Asks for half the free memory, capped at 63 KB so that the byte count fits 16 bits, and halves
// the request until it succeeds: with 100 KB free it tries 50, 25, 12, 6, 3 and 1.
int Reader::NewBuffer() {
  uint16_t kb = job_.mnu->MemAvailKb();
  kb = kb > 125 ? kMaxReaderBufferKb : uint16_t(kb / 2);
  for (; kb > 0; kb /= 2) {
    buffer_ = job_.host.MemAlloc(uint16_t(kb * 1024));
    if (!buffer_.IsNull()) break;
  }
  if (buffer_.IsNull()) {
    job_.SetExit(40, kReasonAlloc);
    return 0;
  }
  size_ = uint16_t(kb * 1024);
  left_ = pos_ = 0;
  return 1;
}

// Appends behind left_ unread bytes that must already start at offset 0, so callers reset pos_
// first. False means end of file, a full buffer or an error; only an error sets the exit code.
bool Reader::Refill() {
  uint16_t done = 0;
  uint16_t err = job_.host.Read(uint16_t(handle_), buffer_ + left_, uint16_t(size_ - left_), done);
  if (err != 0) {
    job_.SetExit(42, err);
    job_.mnu->current_file = job_.mnu->input_file;
    return false;
  }
  left_ = uint16_t(left_ + done);
  return done > 0;
}

// Drops whatever is buffered and reads afresh. When the current file is exhausted, it resumes the
// innermost suspended one and loops until some file yields bytes.
int Reader::FillBuf() {
  if (buffer_.IsNull() && !NewBuffer()) return 0;
  for (;;) {
    left_ = pos_ = 0;
    if (Refill()) return 1;
    if (job_.exit_code != 0 && job_.exit_code != 2) return 0;
    int inner = -1;
    // ReDirectInput takes the lowest free slot, so the highest used one holds the file suspended
    // last.
    for (int i = kSavedFiles - 1; i >= 0; --i)
      if (saved_[i] != -1) {
        inner = i;
        break;
      }
    if (inner < 0) {
      // End of the main input: the last page, after its overlay macro when there is one.
      if (!(job_.pag->marked() || job_.wrt->pages() == 0)) return 0;
      if (!WritePageOut(true)) return 0;
      // WritePageOut sets this flag only when it has switched to an overlay file. Without it the
      // page is already written and the input is over.
      if (!(flags & kReaderPageOutAtEnd)) return 0;
      flags &= uint16_t(~kReaderRestoreAtEnd);
      continue;
    }
    // The page waits until here so that the overlay's marks are on it, and it goes out before the
    // saved PCL state comes back.
    if (flags & kReaderPageOutAtEnd) {
      flags &= uint16_t(~kReaderPageOutAtEnd);
      if (!job_.wrt->PageOut(!(flags & kReaderRestoreAtEnd) ? true : false)) return 0;
    }
    if (flags & kReaderRestoreAtEnd) {
      flags &= uint16_t(~kReaderRestoreAtEnd);
      RestorePCLState();
    }
    job_.host.Close(uint16_t(handle_));
    handle_ = saved_[inner];
    saved_[inner] = -1;
    if (current_control_) --control_depth_;
    current_control_ = saved_control_[inner];
    if (flags & kReaderResumeMacro) {
      // After a lower-case x: the step that met the macro's end takes a BEL, which prints
      // nothing, and the group then reads its remaining parameters from the outer input.
      flags &= uint16_t(~kReaderResumeMacro);
      step_ = &Reader::PCLMacros;
      job_.host.mem().Write8(buffer_, 7);
      left_ = 1;
      return 1;
    }
  }
}

// Moves the unread bytes to the front and reads more behind them. It does not switch files at an
// end of file while bytes remain, so look-ahead stops at a file's last byte.
int Reader::RePositionBuffer() {
  if (buffer_.IsNull()) return FillBuf();
  if (pos_ != 0 && left_ != 0)
    job_.host.mem().Move(buffer_.Linear(), (buffer_ + pos_).Linear(), left_);
  pos_ = 0;
  uint16_t before = left_;
  Refill();
  if (job_.exit_code != 0 && job_.exit_code != 2 && left_ == before) return 0;
  return left_ > 0 ? 1 : 0;
}

int Reader::Look(uint16_t n) {
  if (buffer_.IsNull() && !NewBuffer()) return -1;
  if (n >= size_) {
    job_.SetExit(40, kReasonOwn);
    return -1;
  }
  if (n >= left_) {
    if (left_ == 0) {
      if (!FillBuf()) return -1;
    } else {
      RePositionBuffer();
    }
    if (n >= left_) return -1;
  }
  return LookAt(buffer_ + uint16_t(pos_ + n));
}

uint8_t Reader::LookAt(FarPtr p) {
  // Conventional memory's windows are never mapped elsewhere: there the input buffer's bytes
  // are read through the span of the window last looked at.
  const uint32_t linear = p.Linear();
  if (linear >= Memory::kConventionalEnd) return job_.host.mem().Read8(p);
  // The subtraction is unsigned: an address below the span wraps to a huge offset, so one
  // comparison covers both ends, and the initially empty span always fails it.
  if (linear - look_linear_ >= look_.size()) {
    look_linear_ = linear;
    look_ = job_.host.mem().Contiguous(linear, Memory::kWindowSize);
    if (look_.empty()) return job_.host.mem().Read8(p);
  }
  return look_[linear - look_linear_];
}

// Only bytes really present are counted as consumed: asking for 10 with 4 left before the end
// advances by 4.
void Reader::Next(uint16_t n) {
  if (n > left_) {
    Look(n - 1);
    n = std::min(n, left_);
  }
  pos_ = uint16_t(pos_ + n);
  left_ = uint16_t(left_ - n);
  job_.AddConsumed(n);
}

// Look(0) refills between chunks and may resume a suspended file, so one call can gather bytes
// from several files.
uint16_t Reader::Take(uint8_t* out, uint16_t n) {
  uint16_t got = 0;
  while (got < n && Look(0) >= 0) {
    uint16_t k = std::min<uint16_t>(uint16_t(n - got), left_);
    ReadWrapped(job_.host.mem(), buffer_ + pos_, out + got, k);
    Next(k);
    got = uint16_t(got + k);
  }
  return got;
}

// The caller sets v.unit first. With a unit of 1000, "-2.5" gives whole -2 and amount -2500: 2 *
// 1000 plus 5 * 1000 / 10, then negated. Spaces between digits are skipped, fraction digits past
// the third are read but ignored, and the terminating character stays unread.
void Reader::GetValue(int16_t& whole, Value& v) {
  whole = 0;
  v.amount = 0;
  sign_seen_ = false;
  int c = Look(0);
  if (c < 0) return;
  while (c == ' ') Next(1), c = Look(0);
  bool negative = false;
  if (c == '+' || c == '-') {
    sign_seen_ = true;
    negative = c == '-';
    Next(1);
    c = Look(0);
  }
  int32_t divisor = 0, fraction_digits = 0;
  int64_t amount = 0;
  while (c >= 0 && ((c >= '0' && c <= '9') || c == '.' || c == ' ')) {
    if (c == '.') {
      divisor = 10;
      fraction_digits = 0;
    } else if (c != ' ') {
      int d = c - '0';
      if (divisor == 0) {
        whole = int16_t(uint16_t(whole) * 10 + d);
      } else if (fraction_digits < 3) {
        amount += int64_t(d) * v.unit / divisor;
        divisor *= 10;
        ++fraction_digits;
      }
    }
    Next(1);
    c = Look(0);
  }
  amount += int64_t(whole) * v.unit;
  if (negative) whole = int16_t(-whole), amount = -amount;
  v.amount = int32_t(std::clamp<int64_t>(amount, INT32_MIN, INT32_MAX));
}

int Reader::ReDirectInput(const std::string& path, bool control_file) {
  uint16_t h = 0;
  int slot = -1;
  for (int i = 0; i < kSavedFiles; ++i)
    if (saved_[i] == -1) {
      slot = i;
      break;
    }
  // The free slot is found first so that a refused level leaks no handle.
  if (slot < 0) {
    if (flags & kReaderMacroCall) job_.SetExit(80, kReasonOwn);
    else job_.SetExit(44, kReasonNone);
    return 0;
  }
  if (uint16_t err = job_.host.OpenDataFile(path, h)) {
    // The reason, not the DOS error: the message names the operation that failed.
    (void)err;
    job_.SetExit((flags & kReaderMacroCall) ? 84 : 44, kReasonOwn);
    job_.mnu->current_file = Cut(path);
    return 0;
  }
  // Cleared once the file is open, so a later redirection that is no macro call reports its own
  // exit code.
  flags &= uint16_t(~kReaderMacroCall);
  uint32_t pos = 0;
  // The new file will overwrite the shared buffer, so unread bytes are handed back by seeking:
  // with 500 left the file moves back 500, and FillBuf reads them again on resuming.
  if (left_ != 0) job_.host.Seek(uint16_t(handle_), -int32_t(left_), SeekFrom::kCurrent, pos);
  saved_[slot] = handle_;
  saved_control_[slot] = current_control_;
  current_control_ = control_file;
  if (control_file) ++control_depth_;
  handle_ = h;
  left_ = pos_ = 0;
  uint32_t end = 0, start = 0;
  if (job_.host.Seek(h, 0, SeekFrom::kEnd, end) == 0) job_.SetLength(job_.Length() + end);
  job_.host.Seek(h, 0, SeekFrom::kStart, start);
  return 1;
}

// Lends the upper half of the buffer and keeps reading into the lower: 64512 bytes become two
// halves of 32256. Unread input is given back to the file first, and size_ stays halved
// afterwards.
FarPtr Reader::ShareBuffer(uint16_t& size) {
  if (buffer_.IsNull()) {
    size = 0;
    return {};
  }
  uint32_t pos = 0;
  if (left_ != 0) job_.host.Seek(uint16_t(handle_), -int32_t(left_), SeekFrom::kCurrent, pos);
  left_ = pos_ = 0;
  size_ = uint16_t(size_ / 2);
  flags |= kReaderBufferLent;
  size = size_;
  return buffer_ + size_;
}

// A return of 1 may mean only that the overlay file was opened; FillBuf then writes the page at
// that file's end, without using keep.
int Reader::WritePageOut(bool keep, bool overlay) {
  Macro* mac = job_.mac;
  // The overlay runs once per page: a page end inside it goes straight to the Writer.
  std::string path = overlay && mac && mac->overlay >= 0 && !(flags & kReaderPageOutAtEnd)
                         ? mac->GetMacro(uint16_t(mac->overlay))
                         : std::string();
  if (path.empty()) return job_.wrt->PageOut(keep);
  SavePCLState();
  // Set before the call because ReDirectInput picks its exit code by the macro flag; on failure
  // all three are withdrawn, so no later file end acts on them.
  flags |= kReaderMacroCall | kReaderPageOutAtEnd | kReaderRestoreAtEnd;
  if (ReDirectInput(path)) return 1;
  flags &= uint16_t(~(kReaderMacroCall | kReaderPageOutAtEnd | kReaderRestoreAtEnd));
  return 0;
}

}  // namespace lzr
