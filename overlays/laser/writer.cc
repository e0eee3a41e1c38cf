/*
 * Writes finished pages as PCX images into one DCX file. A page goes from PageOut through
 * DCXwrite, which enters its offset in the header, to PCXwrite, which codes it row by row; the
 * bytes pass through Put into a buffer and reach the file by Flush and WriteRaw. Since position_
 * is the file offset of the buffer's first byte, position_ + used_ is the end of the output so
 * far. The job's exit code decides in the destructor whether the file stays.
 */
#include "overlays/laser/writer.h"

#include <algorithm>
#include <vector>

#include "convert/pcx_runs.h"
#include "overlays/laser/menu.h"
#include "overlays/laser/page.h"
#include "overlays/laser/reader.h"

namespace lzr {

namespace {
constexpr uint16_t kMinBuffer = 2048;
// 63 KB is 64,512 bytes, which still fits the 16-bit sizes used here; 64 KB would wrap to 0.
constexpr uint16_t kMaxBufferKb = 63;
constexpr uint16_t kResolution = 200;
}  // namespace

bool WriterKeepsOutput(uint16_t exit_code) { return exit_code == 0 || exit_code == 2; }

// Only a dot after the last backslash starts an extension: OUT.PCL becomes OUT.DCX, while
// C:\A.B\OUT keeps its folder name and becomes C:\A.B\OUT.DCX.
std::string Writer::ChangeExt(const std::string& name, const std::string& ext) {
  size_t slash = name.find_last_of('\\');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = name.find_last_of('.');
  std::string base = (dot != std::string::npos && dot >= start) ? name.substr(0, dot) : name;
  return base + "." + ext;
}

// Leaves file_ at -1, and so usable() false, when the file cannot be created. The buffer is not
// allocated here but at the first output.
Writer::Writer(Job& job) : job_(job) {
  Menu& mnu = *job_.mnu;
  if (mnu.output_ext.empty()) mnu.output_ext = "DCX";
  mnu.output_file = Cut(ChangeExt(mnu.output_file, mnu.output_ext));
  path_ = mnu.output_file;
  Host& host = job_.host;
  uint16_t h = 0;
  // Append: pages go behind those of an existing DCX file, listed in its own header.
  if ((mnu.flags & kMenuAppend) && host.Open(path_, 2, h) == 0) {
    FarPtr hdr = host.MemAlloc(kDcxHeaderBytes);
    uint16_t got = 0;
    uint32_t end = 0;
    if (!hdr.IsNull() && host.Read(h, hdr, kDcxHeaderBytes, got) == 0 &&
        got == kDcxHeaderBytes && host.mem().Read32(hdr) == kDcxMagic &&
        host.Seek(h, 0, SeekFrom::kEnd, end) == 0) {
      // Slot n lies at byte 4 * n, behind the magic number, and a zero slot ends the list. The
      // page limit keeps the last read at byte 1,012, inside the header block.
      while (pages_ < kDcxMaxPages && host.mem().Read32(hdr + uint16_t(4 * (pages_ + 1))) != 0)
        ++pages_;
      // Set so that DCXwrite does not put a second header; new pages start at the old end of the
      // file.
      header_made_ = true;
      position_ = end;
      file_ = h;
    } else {
      host.Close(h);
    }
    host.MemFree(hdr);
    pages_ = header_made_ ? pages_ : 0;
    if (file_ != -1) return;
  }
  if (uint16_t err = host.Create(path_, h)) {
    job_.SetExit(51, err);
    mnu.current_file = path_;
    return;
  }
  file_ = h;
}

Writer::~Writer() {
  if (file_ != -1) {
    // Flushing comes before the exit code is looked at, because a failed last write sets one and
    // then the file has to go. The file is closed before it is deleted.
    if (!buffer_.IsNull()) Flush();
    job_.host.Close(uint16_t(file_));
    if (!WriterKeepsOutput(job_.exit_code)) job_.host.Delete(path_);
  }
  if (!buffer_.IsNull() && !borrowed_) job_.host.MemFree(buffer_);
}

int Writer::NewBuffer() {
  uint32_t kb = std::min<uint32_t>(job_.mnu->MemAvailKb(), kMaxBufferKb);
  uint32_t size = kb * 1024;
  if (size >= kMinBuffer) {
    // Halves the request until the heap can serve it: 40,960 bytes, then 20,480, 10,240, 5,120 and
    // 2,560, after which the size is too small to try.
    for (; size >= kMinBuffer + 2; size /= 2) {
      buffer_ = job_.host.MemAlloc(uint16_t(size));
      if (!buffer_.IsNull()) break;
    }
  }
  if (buffer_.IsNull()) {
    uint16_t lent = 0;
    // The heap had no room, so the Reader lends part of its buffer. borrowed_ keeps the destructor
    // from freeing memory that is not the Writer's.
    buffer_ = job_.red ? job_.red->ShareBuffer(lent) : FarPtr{};
    size = lent;
    borrowed_ = true;
  }
  if (buffer_.IsNull() || size == 0) {
    buffer_ = {};
    job_.SetExit(50, kReasonAlloc);
    return 0;
  }
  size_ = uint16_t(size);
  used_ = 0;
  return 1;
}

int Writer::WriteRaw(FarPtr from, uint16_t length) {
  uint16_t done = 0;
  uint16_t err = job_.host.Write(uint16_t(file_), from, length, done);
  // A short count without an error code is how DOS reports a full disk, so it gets an exit code of
  // its own.
  if (err != 0 || done != length) {
    job_.SetExit(err != 0 ? 52 : 58, err);
    job_.mnu->current_file = path_;
    return 0;
  }
  return 1;
}

int Writer::Flush() {
  if (used_ == 0) return 1;
  int r = WriteRaw(buffer_, used_);
  // position_ moves on by exactly what used_ loses, so their sum, the end of the output, stays the
  // same.
  position_ += used_;
  used_ = 0;
  return r;
}

int Writer::EmptyBuf() {
  if (buffer_.IsNull()) return NewBuffer();
  return Flush();
}

int Writer::Put(const uint8_t* data, uint16_t length) {
  if (buffer_.IsNull() && !NewBuffer()) return 0;
  while (length > 0) {
    // The buffer is flushed only when more bytes are waiting, so it may be left full. With 2,048
    // bytes of room and 2,040 used, 20 new bytes go in as 8, a flush, then 12.
    if (used_ == size_ && !Flush()) return 0;
    uint16_t n = std::min<uint16_t>(length, uint16_t(size_ - used_));
    job_.host.mem().Write(buffer_ + used_, std::span<const uint8_t>(data, n));
    used_ = uint16_t(used_ + n);
    data += n;
    length = uint16_t(length - n);
  }
  return 1;
}

int Writer::PutAt(uint32_t offset, const uint8_t* data, uint16_t length) {
  if (buffer_.IsNull() && !NewBuffer()) return 0;
  // While the target is still in the buffer it is patched there. For the first page of a new file
  // position_ is 0 and slot 1 lands at buffer byte 4, with used_ staying at 1,024.
  if (offset >= position_ && offset + length <= position_ + size_) {
    uint16_t at = uint16_t(offset - position_);
    job_.host.mem().Write(buffer_ + at, std::span<const uint8_t>(data, length));
    used_ = std::max<uint16_t>(used_, uint16_t(at + length));
    return 1;
  }
  // The buffer must be empty now, because it carries the patch bytes to the file. The length
  // therefore may not exceed the buffer's size.
  if (!Flush()) return 0;
  uint32_t pos = 0, end = 0;
  if (job_.host.Seek(uint16_t(file_), int32_t(offset), SeekFrom::kStart, pos) != 0) {
    job_.SetExit(53);
    return 0;
  }
  job_.host.mem().Write(buffer_, std::span<const uint8_t>(data, length));
  if (!WriteRaw(buffer_, length)) return 0;
  // Later flushes write at the current file position, so it must return to the end after the
  // patch.
  if (job_.host.Seek(uint16_t(file_), 0, SeekFrom::kEnd, end) != 0) {
    job_.SetExit(53);
    return 0;
  }
  position_ = end;
  return 1;
}

int Writer::PageOut(bool keep) {
  if (!DCXwrite()) {
    job_.SetExit(50, kReasonOwn);
    return 0;
  }
  ++job_.fax[kFaxPages];
  // The page store is reset only after its page has been written.
  job_.pag->InitPage(keep);
  return 1;
}

int Writer::DCXwrite() {
  if (!header_made_) {
    // The slots start as zeros, since a zero offset marks the end of the page list.
    std::vector<uint8_t> hdr(kDcxHeaderBytes, 0);
    for (int i = 0; i < 4; ++i) hdr[i] = uint8_t(kDcxMagic >> (8 * i));
    if (!Put(hdr.data(), kDcxHeaderBytes)) return 0;
    header_made_ = true;
  }
  if (pages_ >= kDcxMaxPages) {
    job_.SetExit(54);
    return 0;
  }
  uint16_t n = uint16_t(pages_ + 1);
  // This is where the page's first byte will land: 1,024 for the first page of a new file. The
  // slot holds it low byte first, as 00 04 00 00.
  uint32_t at = position_ + used_;
  uint8_t slot[4] = {uint8_t(at), uint8_t(at >> 8), uint8_t(at >> 16), uint8_t(at >> 24)};
  if (!PutAt(uint32_t(4) * n, slot, 4)) return 0;
  pages_ = n;
  return PCXwrite();
}

int Writer::PCXwrite() {
  Page& page = *job_.pag;
  if (!page.GetImageInit()) return 0;
  uint16_t rows = page.ImageRows();
  std::array<uint8_t, kPcxHeaderBytes> h{};
  auto put16 = [&](uint16_t at, uint16_t v) {
    h[at] = uint8_t(v);
    h[at + 1] = uint8_t(v >> 8);
  };
  h[pcx::kManufacturer] = 10;
  h[pcx::kVersion] = 5;
  h[pcx::kEncoding] = 1;
  h[pcx::kBitsPerPixel] = 1;
  put16(pcx::kXmax, kRowDots - 1);
  // The field holds the last row's number, not a count; an empty page gives 0 instead of wrapping
  // to 65,535.
  put16(pcx::kYmax, uint16_t(rows == 0 ? 0 : rows - 1));
  // The real resolution, so that viewers show the page at its size.
  put16(pcx::kHres, kResolution);
  put16(pcx::kVres, (job_.mnu->flags & kMenuStandardRes) ? kResolution / 2 : kResolution);
  // Palette entry 1 becomes white and entry 0 stays black, matching the inverted dots.
  for (int i = 0; i < 3; ++i) h[pcx::kPalette + 3 + i] = 0xFF;
  h[pcx::kPlanes] = 1;
  put16(pcx::kBytesPerLine, kRowBytes);
  if (!Put(h.data(), kPcxHeaderBytes)) return 0;
  std::array<uint8_t, kRowBytes> row{};
  // In the worst case each byte of a row needs a count byte as well, hence twice the row size.
  std::array<uint8_t, 2 * kRowBytes> coded{};
  for (;;) {
    FarPtr at;
    uint16_t len = 0;
    int r = page.GetImageLine(at, len);
    // The page answers 2 after its last row and 0 on failure; a row of length 0 is blank.
    if (r == 2) return 1;
    if (r == 0) return 0;
    if (len == 0) {
      // The ready code is three runs of 63 and one of 21 (D5h is C0h + 21) bytes FFh: 210 bytes,
      // or 1,680 white dots.
      if (!Put(kBlankRowCode.data(), uint16_t(kBlankRowCode.size()))) return 0;
      continue;
    }
    job_.host.mem().Read(at, row);
    // The row is coded whole (the page's 1 = black inverted), then put in one piece.
    size_t used = convert::PcxCodeRow<kRowBytes>(row.data(), 0xFF, convert::PcxRunRest::kLiteral,
                                                 coded.data());
    if (!Put(coded.data(), uint16_t(used))) return 0;
  }
}

uint16_t Writer::PCXencode(uint8_t value, uint16_t count, uint8_t* out) {
  // A byte with both top bits set would read as a count, so even a single one needs a run: C5h
  // becomes C1h C5h, while 3Fh stands alone. Five zeros become C5h 00h.
  if (count == 1 && (value & 0xC0) != 0xC0) {
    out[0] = value;
    return 1;
  }
  out[0] = uint8_t(0xC0 + count);
  out[1] = value;
  return 2;
}

}  // namespace lzr
