/*
 * Prints PCX pictures, and the pages of a DCX file, through a resident driver reached by interrupt
 * 10h and by a far entry point. PrintImage finds the driver and the page offsets, PrintPage sets
 * up one page and splits it into strips, and PrintBand decodes each strip into a small bitmap that
 * it hands to the driver band by band, once for each pass. The file position and the unfinished
 * run in run_ belong together and are saved and restored as a pair. Parameters travel in one
 * shared memory area, so a block must be filled just before the call that uses it. A non-zero
 * output status sets stopped_, which ends the loops at all levels.
 */
#include "fax/image_print.h"

#include <algorithm>
#include <vector>

#include "records/field.h"

namespace fax {

namespace {

constexpr uint8_t kDriverInt = 0x10, kDriverAh = 0x4B;
constexpr uint8_t kCheck = 0x51, kTable = 0x50, kSizes = 0x18, kPasses = 0x16, kBegin = 0x15,
                  kTransfer = 0x07, kOutput = 0x00;
constexpr uint16_t kPresentAx = 0x8432, kPresentEs = 0x2348;
constexpr uint16_t kCreate = 0x0E, kSelect = 0x10, kName = 0x32, kRectangle = 0x35, kValue34 = 0x34,
                   kValue38 = 0x38, kFree = 0x07;
// The area holds the parameter block at its start, the four-word rectangle at 0x50 to 0x57, the
// name right after it, and a stack growing down from the end.
constexpr uint16_t kBlockAt = 0, kRectAt = 0x50, kNameAt = 0x58, kStackTop = kDriverAreaBytes;
constexpr int kTallestBand = 3000, kTallBandTaken = 1038;
constexpr int kStripOverlap = 40;
constexpr uint8_t kOutFlags = 0x21, kOutMoreRows = 0x40, kOutLaterBand = 0x80;
constexpr int16_t kErrReadFault = 30, kErrInvalidData = 13;
constexpr size_t kBitmapLimit = 0x10000;

}  // namespace

int ReadPcxHeader(std::span<const uint8_t, 128> raw, PcxHeader& h) {
  h.version = raw[1];
  h.bits = raw[3];
  h.xmin = records::GetU16(raw, 4);
  h.ymin = records::GetU16(raw, 6);
  h.xmax = records::GetU16(raw, 8);
  h.ymax = records::GetU16(raw, 10);
  h.planes = raw[65];
  h.bytes_per_line = records::GetU16(raw, 66);
  // A header with version and planes both zero is taken as a version 3 picture with one plane.
  if (h.version == 0 && h.planes == 0) {
    h.version = 3;
    h.planes = 1;
  }
  bool version_ok = h.version == 2 || h.version == 3 || h.version == 5;
  // The later code relies on these checks: width and height are at least 1, and planes, bits and
  // line length are never zero.
  if (raw[0] != 10 || raw[2] != 1 || !version_ok || h.xmax < h.xmin || h.ymax < h.ymin ||
      h.planes == 0 || h.bytes_per_line == 0 || h.bits == 0)
    return kErrNotPicture;
  // One row at least must fit the driver's one-segment bitmap.
  if (h.row_bytes() >= kBitmapLimit) return kErrNotPicture;
  return 0;
}

// Rows so wide that even 24 of them pass 64 KB (a 24-bit colour page) take as many as fit.
size_t BitmapPlaneBytes(const PcxHeader& h) {
  // Rounds up to whole bytes: 1,001 dots at 1 bit take 126.
  return (static_cast<size_t>(h.width()) * h.bits + 7) / 8;
}

// Keeps a band below 64 KB: a 216-byte row gives 64 rows, a 1,024-byte row (exactly 65,536 bytes
// for 64) gives 24, and a 3,000-byte row gives 21. ReadPcxHeader refuses longer rows than fit, so
// at least one row results.
int BandRows(const PcxHeader& h) {
  size_t row = std::max<size_t>(h.row_bytes(), 1);
  if (row * 64 < kBitmapLimit) return 64;
  if (row * 24 < kBitmapLimit) return 24;
  return static_cast<int>((kBitmapLimit - 1) / row);
}

// Runs may cross row ends and even calls, so the caller keeps run between calls and must reset it
// whenever it moves the file position. A return of -1 means the input ended early or out is too
// small.
int DecodeRows(const PcxBytes& in, PcxRun& run, std::span<uint8_t> out, size_t row_bytes, int rows,
               int mark_row, PcxMark* mark) {
  if (rows < 0 || out.size() < row_bytes * static_cast<size_t>(rows)) return -1;
  // The position alone is not enough to resume, because a run already read may still have bytes
  // left for the marked row.
  auto record = [&](int r) {
    if (mark && r == mark_row) {
      mark->position = in.tell();
      mark->run = run;
    }
  };
  size_t at = 0;
  for (int r = 0; r < rows; ++r) {
    record(r);
    for (size_t b = 0; b < row_bytes;) {
      if (run.left == 0) {
        int c = in.next();
        if (c < 0) return -1;
        // 0xC1 to 0xFF carry a count of 1 to 63 in the low six bits, so 0xC5, 0x00 gives five zero
        // bytes. Other values, 0xC0 included, stand for themselves, so left is at least 1 here and
        // the loop always moves on.
        if (c > 0xC0) {
          int v = in.next();
          if (v < 0) return -1;
          run.value = static_cast<uint8_t>(v);
          run.left = c & 0x3F;
        } else {
          run.value = static_cast<uint8_t>(c);
          run.left = 1;
        }
      }
      size_t n = std::min(static_cast<size_t>(run.left), row_bytes - b);
      std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(at), n, run.value);
      at += n;
      b += n;
      run.left -= static_cast<int>(n);
    }
  }
  // Catches a mark that lies just past the last row, when mark_row equals rows.
  record(rows);
  return 0;
}

Regs ImagePrinter::Driver(uint8_t function, uint8_t al, FarPtr es_bx) {
  Regs r;
  r.set_ah(kDriverAh);
  r.set_al(al);
  r.set_cl(function);
  r.es = es_bx.seg;
  r.bx = es_bx.off;
  m_.Int(kDriverInt, r);
  return r;
}

// Calls the driver's entry point on a stack inside area_. The arguments are written upward from SP
// in list order, so the first lies lowest; with four of them SP starts 8 bytes below the top.
uint16_t ImagePrinter::Entry(uint16_t function, std::initializer_list<uint16_t> args) {
  Regs r;
  r.ax = function;
  r.ss = area_.seg;
  r.sp = static_cast<uint16_t>(area_.off + kStackTop - 2 * args.size());
  uint16_t at = r.sp;
  for (uint16_t a : args) {
    m_.mem().Write16(FarPtr{r.ss, at}, a);
    at = static_cast<uint16_t>(at + 2);
  }
  r.ds = area_.seg;
  m_.FarCall(entry_, r);
  return r.ax;
}

// Fills the block with 0xFF, so words that a caller does not set reach the driver as 0xFFFF.
void ImagePrinter::ClearBlock() { m_.mem().Fill((area_ + kBlockAt).Linear(), 0xFF, kDriverBlockBytes); }
uint16_t ImagePrinter::BlockWord(int n) { return m_.mem().Read16(area_ + static_cast<uint16_t>(kBlockAt + 2 * n)); }
void ImagePrinter::SetBlockWord(int n, uint16_t v) {
  m_.mem().Write16(area_ + static_cast<uint16_t>(kBlockAt + 2 * n), v);
}

bool ImagePrinter::DriverPresent() {
  Regs r = Driver(kCheck, 0, FarPtr{0, 0});
  return r.ax == kPresentAx && r.es == kPresentEs;
}

// Seeking by 0 from the current position moves nothing and returns the position.
int64_t ImagePrinter::Tell() { return dos_.BufSeek(slot_, 0, 1); }

int ImagePrinter::PrintImage(int handle, int mode) {
  pages_ = 0;
  stopped_ = false;
  if (!DriverPresent()) return kErrFriezeMissing;
  uint16_t table_segment = Driver(kTable, 0, FarPtr{0, 0}).ax;
  // The first word of the driver's table segment is the offset of its entry point in that same
  // segment.
  entry_ = FarPtr{table_segment, m_.mem().Read16(FarPtr{table_segment, 0})};
  // All zeros suits a plain PCX file: entry 0 sends the loop to the file start, and the zero in
  // entry 1 ends it after one page.
  std::vector<uint32_t> table(kPageTableEntries, 0);
  dos_.last_error = 0;
  slot_ = dos_.BufAttach(handle);
  if (slot_ < 0) return dos_.last_error ? dos_.last_error : 4;
  int result = 0;
  std::array<uint8_t, 4> magic{};
  if (dos_.BufSeek(slot_, 0, 0) < 0 || dos_.BufRead(slot_, magic) < 0) {
    result = dos_.last_error ? dos_.last_error : kErrReadFault;
  } else if (records::GetU32(magic, 0) == kDcxMagic) {
    // As the probe takes it: a table of at least two entries, however short the file.
    std::vector<uint8_t> raw(kPageTableEntries * 4, 0);
    int n = dos_.BufRead(slot_, raw);
    // Eight bytes are two entries. The unread rest of raw stays zero, so a short table ends by
    // itself.
    if (n < 8) result = dos_.last_error ? dos_.last_error : kErrInvalidData;
    for (int i = 0; i < kPageTableEntries; ++i) table[static_cast<size_t>(i)] = records::GetU32(raw, 4 * static_cast<size_t>(i));
  }
  for (int i = 0; result == 0 && i < kPageTableEntries; ++i) {
    uint32_t at = table[static_cast<size_t>(i)];
    if (i > 0 && at == 0) break;
    dos_.last_error = 0;
    if (dos_.BufSeek(slot_, static_cast<int32_t>(at), 0) < 0) {
      result = dos_.last_error ? dos_.last_error : kErrReadFault;
      break;
    }
    result = PrintPage(mode, i == 0);
    if (stopped_) break;
  }
  if (hooks_.working) hooks_.working("");
  dos_.BufRelease(slot_);
  slot_ = -1;
  if (hooks_.discard_keys) hooks_.discard_keys();
  // Cancelling gives 1 and takes precedence over an error code.
  return stopped_ ? 1 : result;
}

// The bitmap is one band high, not one page, and is reused for all strips of the page until
// FreeBand.
int ImagePrinter::SetUpBand(const PcxHeader& h) {
  band_rows_ = BandRows(h);
  bitmap_ = Entry(kCreate, {static_cast<uint16_t>(h.width()), static_cast<uint16_t>(band_rows_), h.planes, h.bits});
  if (bitmap_ == 0) return kErrOutOfMemory;
  Entry(kSelect, {bitmap_});
  FarPtr name = area_ + kNameAt;
  m_.mem().Write8(name, 0);
  Entry(kName, {name.off, name.seg});
  return 0;
}

void ImagePrinter::FreeBand() {
  if (bitmap_ == 0) return;
  Entry(kFree, {bitmap_});
  Entry(kSelect, {0});
  bitmap_ = 0;
}

int ImagePrinter::PrintPage(int mode, bool first_page) {
  std::array<uint8_t, 128> raw{};
  dos_.last_error = 0;
  if (dos_.BufRead(slot_, raw) != static_cast<int>(raw.size()))
    return dos_.last_error ? dos_.last_error : kErrReadFault;
  PcxHeader h;
  if (int r = ReadPcxHeader(raw, h)) return r;
  if (int r = SetUpBand(h)) return r;
  ClearBlock();
  Driver(kSizes, 0, area_ + kBlockAt);
  max_width_ = BlockWord(10);
  band_height_ = BlockWord(12);
  // A height above 3,000 is replaced by 1,038, not cut to 3,000; the minimum of 1 keeps the strip
  // division below from dividing by zero.
  if (band_height_ > kTallestBand) band_height_ = kTallBandTaken;
  band_height_ = std::max(band_height_, 1);
  ClearBlock();
  Driver(kPasses, 0, area_ + kBlockAt);
  passes_ = std::clamp<int>(BlockWord(18), 1, 8);
  if (first_page && hooks_.working) hooks_.working(" Printing (Esc to Cancel) ");
  ClearBlock();
  SetBlockWord(0, 0);
  SetBlockWord(1, 0);
  SetBlockWord(2, static_cast<uint16_t>(std::min(h.width() / 2 + 1, max_width_)));
  SetBlockWord(4, static_cast<uint16_t>(mode));
  SetBlockWord(12, 1);
  Driver(kBegin, 0, area_ + kBlockAt);

  int bh = band_height_, height = h.height();
  // A strip covers two picture rows per unit of band height, and a tail under about a tenth of a
  // strip joins the last one. With bh 500 and height 2,200 this is 1,551 / 500 = 3 strips; with
  // height 2,080 it is 2, the last having 1,080 rows.
  int strips = bh + bh / 10 < height / 2 + 1 ? (bh - bh / 10 + height / 2 + 1) / bh : 1;
  run_ = PcxRun{};
  int result = 0, done = 0;
  for (int k = 0; k < strips && done < height && result == 0 && !stopped_; ++k) {
    Strip s;
    s.last = k == strips - 1;
    // A strip never reads past the page, so the next page's bytes are never taken as rows.
    s.rows = s.last ? height - done : std::min(2 * bh + kStripOverlap, height - done);
    // The next strip starts at mark_row, before the overlap: with bh 500 a strip prints 1,040
    // rows, but the next begins at row 1,000.
    s.mark_row = s.last ? s.rows : std::min(2 * bh, s.rows);
    PcxMark mark;
    int64_t start = Tell();
    if (start < 0) {
      result = dos_.last_error ? dos_.last_error : kErrReadFault;
      break;
    }
    result = PrintBand(h, s, start, run_, mark);
    if (result || stopped_ || s.last) break;
    // Decoding has run past the mark by the overlap, so both the position and the run go back to
    // it.
    if (mark.position < 0 || dos_.BufSeek(slot_, static_cast<int32_t>(mark.position), 0) < 0) {
      result = dos_.last_error ? dos_.last_error : kErrReadFault;
      break;
    }
    run_ = mark.run;
    done += s.mark_row;
  }
  // Errors inside the loop break rather than return, so the bitmap is freed on those paths too.
  FreeBand();
  if (result == 0 && !stopped_) ++pages_;
  return result;
}

int ImagePrinter::PrintBand(const PcxHeader& h, const Strip& strip, int64_t start, PcxRun start_run,
                            PcxMark& mark) {
  size_t row_bytes = h.row_bytes();
  std::vector<uint8_t> rows(row_bytes * static_cast<size_t>(band_rows_));
  size_t plane_bytes = BitmapPlaneBytes(h), stride = plane_bytes * h.planes;
  std::vector<uint8_t> packed(stride * static_cast<size_t>(band_rows_));
  PcxBytes in{[this] { return dos_.BufGetc(slot_); }, [this] { return Tell(); }};
  for (int pass = 0; pass < passes_ && !stopped_; ++pass) {
    if (pass > 0) {
      // Each pass takes the strip from its first row again.
      if (dos_.BufSeek(slot_, static_cast<int32_t>(start), 0) < 0)
        return dos_.last_error ? dos_.last_error : kErrReadFault;
      // The strip may begin in the middle of a run, so rewinding the file without restoring the
      // run would shift the rows.
      run_ = start_run;
    }
    ClearBlock();
    SetBlockWord(3, static_cast<uint16_t>(std::min(band_height_, strip.rows / 2)));
    SetBlockWord(10, static_cast<uint16_t>(h.width()));
    SetBlockWord(11, static_cast<uint16_t>(strip.rows));
    SetBlockWord(9, static_cast<uint16_t>(pass));
    Driver(kBegin, 0, area_ + kBlockAt);
    Entry(kSelect, {bitmap_});
    Entry(kRectangle, {0, 0, 63, static_cast<uint16_t>(h.width() - 1)});
    Entry(kValue34, {0});
    Entry(kValue38, {1});
    int band = 0;
    for (int done = 0; done < strip.rows && !stopped_; ++band) {
      int n = std::min(band_rows_, strip.rows - done);
      int local = strip.mark_row - done;
      // A mark on a band boundary matches two bands, and later passes meet it again; the test for
      // a negative position records it just once.
      PcxMark* want = local >= 0 && local <= n && mark.position < 0 ? &mark : nullptr;
      if (DecodeRows(in, run_, rows, row_bytes, n, local, want) < 0)
        return dos_.last_error ? dos_.last_error : kErrNotPicture;
      // The bitmap keeps each plane's dots without the file's padding to bytes per line.
      for (int y = 0; y < n; ++y)
        for (size_t plane = 0; plane < h.planes; ++plane) {
          size_t from = static_cast<size_t>(y) * row_bytes + plane * h.bytes_per_line;
          size_t to = static_cast<size_t>(y) * stride + plane * plane_bytes;
          // With 1,001 dots and 128 bytes per line, 126 bytes are copied and 2 dropped; a line
          // shorter than the plane is filled up with zeros.
          size_t take = std::min<size_t>(plane_bytes, h.bytes_per_line);
          std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>(from), take, packed.begin() + static_cast<std::ptrdiff_t>(to));
          std::fill_n(packed.begin() + static_cast<std::ptrdiff_t>(to + take), plane_bytes - take, uint8_t{0});
        }
      // The value returned by the create call serves as the segment of the bitmap's dots. Only the
      // n rows decoded now are written, and the rectangle below, with inclusive corners, keeps the
      // driver to them.
      m_.mem().Write(FarPtr{bitmap_, 0}, std::span<const uint8_t>(packed.data(), stride * static_cast<size_t>(n)));
      FarPtr rect = area_ + kRectAt;
      m_.mem().Write16(rect, 0);
      m_.mem().Write16(rect + 2, 0);
      m_.mem().Write16(rect + 4, static_cast<uint16_t>(h.width() - 1));
      m_.mem().Write16(rect + 6, static_cast<uint16_t>(n - 1));
      Driver(kTransfer, 0, rect);
      done += n;
      // A strip of 150 rows in bands of 64 sends 0x61, 0xE1 and 0xA1: more to come, more to come
      // after the first, then the last.
      uint8_t flags = kOutFlags | (done < strip.rows ? kOutMoreRows : 0) | (band > 0 ? kOutLaterBand : 0);
      if (Driver(kOutput, flags, area_ + kBlockAt).al() != 0) stopped_ = true;
    }
  }
  return 0;
}

}  // namespace fax
