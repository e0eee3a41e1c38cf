// The PCX merge command: "+PCX<L|C|R|H>:path" between double quotes in the print data.
#include <algorithm>
#include <vector>

#include "overlays/dotmatrix/frame.h"

namespace dotmatrix {

namespace {

constexpr size_t kMaxPathBytes = 80;   // the path and its closing quote
constexpr size_t kMaxTranslated = 79;  // what a lookup answer may give us
constexpr uint8_t kOpenReadDenyWrite = 0x20;

// PCX header offsets.
constexpr int kHdrManufacturer = 0, kHdrVersion = 1, kHdrEncoding = 2, kHdrBits = 3;
constexpr int kHdrXmin = 4, kHdrYmin = 6, kHdrXmax = 8, kHdrYmax = 10, kHdrPlanes = 65,
              kHdrBytesPerLine = 66;
static_assert(kHdrBytesPerLine + 2 <= kPcxHeaderBytes);

// Lets a command match in either letter case. Only ASCII a to z changes, so bytes above 0x7F pass
// unaltered.
uint8_t Upper(uint8_t b) { return (b >= 'a' && b <= 'z') ? static_cast<uint8_t>(b - 32) : b; }

// ParseCommand admits four letters only, so the default case stands for R.
const char* PlacementName(char p) {
  switch (p) {
    case 'L': return " (left)";
    case 'C': return " (center)";
    case 'H': return " (here)";
    default: return " (right)";
  }
}

}  // namespace

// The caller has already consumed the opening quote. Each byte read is kept in cmd, so on a
// mismatch or at the end of input all of them go back and the quote prints as plain text, with
// command_bytes left at 0. On success command_bytes counts both quotes: +PCXL:a between its quotes
// gives 9.
uint8_t PcxMerge::ParseCommand(int position_dots, size_t& command_bytes) {
  command_bytes = 0;
  std::vector<uint8_t> cmd{'"'};
  auto take = [&](uint8_t& b) {
    if (!f_.NextByte(b)) return false;
    cmd.push_back(b);
    return true;
  };
  auto fail = [&]() -> uint8_t {
    f_.GiveBack(std::span(cmd).subspan(1));
    return '"';
  };
  uint8_t b = 0;
  if (!take(b) || b != '+') return fail();
  for (char want : {'P', 'C', 'X'})
    if (!take(b) || Upper(b) != want) return fail();
  if (!take(b)) return fail();
  char placement = static_cast<char>(Upper(b));
  if (placement != 'L' && placement != 'C' && placement != 'R' && placement != 'H')
    return fail();
  if (!take(b) || b != ':') return fail();
  size_t path_start = cmd.size();
  bool closed = false;
  // The closing quote counts toward the 80 bytes, which leaves at most 79 for the path. The high
  // bit is ignored in both tests: 0x8A is refused as a control code and 0xA2 closes the path just
  // as 0x22 does.
  for (size_t i = 0; i < kMaxPathBytes && !closed; ++i) {
    if (!take(b) || (b & 0x7F) < 0x20) return fail();
    closed = (b & 0x7F) == '"';
  }
  // An empty path names no file: the text prints as it stands.
  if (!closed || cmd.size() - path_start < 2) return fail();

  std::string path(cmd.begin() + static_cast<long>(path_start), cmd.end() - 1);
  command_bytes = cmd.size();
  uint8_t next = '"';
  // For kDotemu the command's own bytes come back, and command_bytes tells the caller how many
  // belong to it. Otherwise the command turns into as many blanks, one returned and the rest given
  // back, so a 9-byte command still takes up 9 columns.
  if (f_.emulation() == Emulation::kDotemu) {
    f_.GiveBack(std::span(cmd).subspan(1));
  } else {
    std::vector<uint8_t> blanks(cmd.size() - 1, ' ');
    f_.GiveBack(blanks);
    next = ' ';
  }
  if (f_.Chatty()) f_.Diag("Opening pcx file: " + path + PlacementName(placement) + "\r\n");
  // Ends an image that is still being merged, because Open overwrites the handle and the decoding
  // state.
  Close();
  placement_ = placement;
  path_ = path;
  Open(position_dots);
  return next;
}

void PcxMerge::Open(int position_dots) {
  bool diagnostics = f_.options().diagnostics != 0;
  if (std::optional<std::string> translated = f_.port().TranslatePath(path_)) {
    // Without a NUL, find returns npos and the minimum is the 79-byte limit.
    path_ = translated->substr(0, std::min(translated->find('\0'), kMaxTranslated));
    if (diagnostics) f_.Diag("Translated merge pathname: '" + path_ + "'\r\n");
  } else if (diagnostics) {
    f_.Diag("Look up filename process not found\r\n");
  }
  uint16_t handle = 0;
  if (f_.port().Open(path_, kOpenReadDenyWrite, handle) != 0) f_.Fail(kStatusOpenMerge);
  handle_ = handle;
  uint16_t got = 0;
  if (f_.port().Read(handle_, buf_, got) != 0) f_.Fail(kStatusReadMerge);
  got = static_cast<uint16_t>(std::min<size_t>(got, buf_.size()));
  // Little-endian words widened to 32 bits, so a maximum below its minimum shows up as a negative
  // difference.
  auto word = [&](int at) { return int32_t{static_cast<uint16_t>(buf_[at] | (buf_[at + 1] << 8))}; };
  if (got < kPcxHeaderBytes || buf_[kHdrManufacturer] != 0x0A || buf_[kHdrVersion] < 2)
    f_.Fail(kStatusBadPcxHeader);
  // One pixel wide or one row high is a valid image (w or h of 0).
  int32_t w = word(kHdrXmax) - word(kHdrXmin);
  int32_t h = word(kHdrYmax) - word(kHdrYmin);
  if (w < 0) f_.Fail(kStatusBadPcxHeader);
  if (w > kRowDots - 1) f_.Fail(kStatusBadPcxWidth);
  if (h < 0) f_.Fail(kStatusBadPcxHeader);
  if (buf_[kHdrEncoding] != 1 || buf_[kHdrBits] != 1 || buf_[kHdrPlanes] != 1)
    f_.Fail(kStatusBadPcxType);
  int32_t bpl = word(kHdrBytesPerLine);
  if (bpl == 0 || bpl > kRowBytes) f_.Fail(kStatusBadPcxWidth);
  // w is the width less one. With w = 9 the 10 pixels need 2 bytes, and the mask 0xFF >> 2 = 0x3F
  // whitens all but the first two bits of the second.
  width_bytes_ = w / 8 + 1;
  // White beyond the image's last pixel: (w mod 8) + 1 pixels of the last byte are real.
  last_mask_ = static_cast<uint8_t>(0xFF >> ((w % 8) + 1));
  // Also one less than the row count: MergeRow closes the file when this drops below 0, after h +
  // 1 rows.
  rows_left_ = h;
  bytes_per_line_ = bpl;
  pos_ = kPcxHeaderBytes;
  // The first read usually brings image data along with the header; NextByte uses that up before
  // it reads again.
  left_ = got - kPcxHeaderBytes;
  // Free bytes beside the image. In a 216-byte row, a 100-byte line leaves 116, so C starts at
  // byte 58 and R at byte 116.
  int room = kRowBytes - bpl;
  switch (placement_) {
    case 'L': offset_ = 0; break;
    case 'R': offset_ = room; break;
    case 'C': offset_ = room / 2; break;
    // Placement is by whole bytes: dot 100 gives byte 12, which is dot 96. The clamp keeps the
    // full line inside the row.
    default: offset_ = std::clamp(position_dots / 8, 0, room); break;
  }
}

// Returns false only at the end of the file; a read error goes to Fail instead.
bool PcxMerge::NextByte(uint8_t& b) {
  if (left_ == 0) {
    uint16_t got = 0;
    if (f_.port().Read(handle_, buf_, got) != 0) f_.Fail(kStatusReadMerge);
    pos_ = 0;
    left_ = std::min<size_t>(got, buf_.size());
    if (left_ == 0) return false;
  }
  b = buf_[pos_++];
  --left_;
  return true;
}

// Decodes one image line and ANDs it into the caller's row in place. A 0 bit is black, so ink from
// either source survives. Does nothing when no image is active.
void PcxMerge::MergeRow(uint8_t* row) {
  if (!active()) return;
  int done = 0;
  while (done < bytes_per_line_) {
    uint8_t b = 0, v = 0;
    if (!NextByte(b)) f_.Fail(kStatusPcxEnd);
    int count = 1;
    if (b >= 0xC0) {
      count = b - 0xC0;
      // A run has to end within its own line. A count of 0 (code 0xC0) is refused as well.
      if (count == 0 || done + count > bytes_per_line_) f_.Fail(kStatusPcxData);
      if (!NextByte(v)) f_.Fail(kStatusPcxEnd);
    } else {
      v = b;
    }
    if (v == 0xFF) {  // white changes nothing
      done += count;
      continue;
    }
    for (; count > 0; --count, ++done) {
      int at = offset_ + done;
      // Padding bytes past the image width are decoded to keep the position in the data, but never
      // drawn.
      if (done >= width_bytes_ || at >= kRowBytes) continue;
      uint8_t d = done == width_bytes_ - 1 ? static_cast<uint8_t>(v | last_mask_) : v;
      row[at] &= d;
    }
  }
  if (--rows_left_ < 0) Close();
}

void PcxMerge::Close() {
  if (handle_ == 0) return;
  uint16_t handle = handle_;
  // Cleared before the port call, so a Close reached again after a failure finds nothing to close.
  handle_ = 0;
  if (f_.port().Close(handle) != 0) f_.Fail(kStatusCloseMerge);
}

}  // namespace dotmatrix
