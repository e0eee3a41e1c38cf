// The page writer: PcxRunCoding of 216-byte rows, PCX page headers, the DCX header.
#include <algorithm>

#include "convert/pcx_runs.h"
#include "overlays/dotmatrix/frame.h"

namespace dotmatrix {

namespace {

// PCX page header offsets.
constexpr int kPcxManufacturer = 0, kPcxVersion = 1, kPcxEncoding = 2, kPcxBits = 3;
constexpr int kPcxXmax = 8, kPcxHres = 12, kPcxVres = 14, kPcxPlanes = 65, kPcxBytesPerLine = 66;
// Ymax is patched into finished headers by EndJob, so its offset must match this layout.
static_assert(kPcxYmax == 10 && kPcxBytesPerLine + 2 <= kPcxHeaderBytes);

// Low byte first, whatever the host's order: 640 (0x0280) becomes 80 02.
void Put16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* at, uint32_t v) {
  Put16(at, static_cast<uint16_t>(v));
  Put16(at + 2, static_cast<uint16_t>(v >> 16));
}

}  // namespace

void PageWriter::JobInit(bool pcx_output) {
  pcx_ = pcx_output;
  buffer_.fill(0);
  // DCX output begins with zeros that hold the header's place until EndJob knows the page offsets.
  fill_ = pcx_ ? 0 : kDcxHeaderBytes;
  offsets_.fill(0);
  heights_.fill(0);
  pages_ = 0;
  page_rows_ = job_rows_ = 0;
}

void PageWriter::WriteOut(std::span<const uint8_t> bytes) {
  uint16_t written = 0;
  if (f_.port().Write(f_.output_handle(), bytes, written) != 0) f_.Fail(kStatusWriteOutput);
  if (written < bytes.size()) f_.Fail(kStatusDiskFull);
}

void PageWriter::SeekOutput(uint32_t position) {
  uint32_t at = 0;
  if (f_.port().Seek(f_.output_handle(), 0, static_cast<int32_t>(position), at) != 0)
    f_.Fail(kStatusSeekOutput);
}

// Writes out as soon as the buffer is full, so fill_ is below kOutputBufferBytes on return.
void PageWriter::Append(std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes) {
    buffer_[fill_++] = b;
    if (fill_ == kOutputBufferBytes) {
      WriteOut(std::span(buffer_).first(kOutputBufferBytes));
      fill_ = 0;
    }
  }
}

void PageWriter::StartPage() {
  // Closes the page before, as last row number: 2112 rows give 2111. On the first call this lands
  // in slot 0, which EndJob does not read.
  heights_[pages_] = static_cast<uint16_t>(page_rows_ - 1);
  page_rows_ = 0;
  ++pages_;
  if (pages_ > kMaxPages) {
    f_.ReportProgress();
    f_.Fail(kStatusTooManyPages);
  }
  if (f_.Chatty()) f_.Diag("Begin page" + Field5(pages_) + "\r\n");
  uint32_t position = 0;
  // A seek by 0 from the current position only asks where the file stands. Adding the bytes still
  // buffered gives the page's offset, so this must come before Append(h).
  if (f_.port().Seek(f_.output_handle(), 1, 0, position) != 0) f_.Fail(kStatusSeekOutput);
  offsets_[pages_] = position + static_cast<uint32_t>(fill_);
  std::array<uint8_t, kPcxHeaderBytes> h{};
  h[kPcxManufacturer] = 0x0A;
  h[kPcxVersion] = 2;
  h[kPcxEncoding] = 1;
  h[kPcxBits] = 1;
  Put16(&h[kPcxXmax], kRowDots - 1);
  Put16(&h[kPcxHres], 640);
  Put16(&h[kPcxVres], 200);
  h[kPcxPlanes] = 1;
  Put16(&h[kPcxBytesPerLine], kRowBytes);
  Append(h);
}

size_t PcxRunCode(const uint8_t* row, uint8_t* out) {
  return convert::PcxCodeRow<kRowBytes>(row, 0, convert::PcxRunRest::kPair, out);
}

void PageWriter::EncodeRow(const uint8_t* row) {
  // Codes straight into the buffer, which therefore needs room for a coded row beyond
  // kOutputBufferBytes. The overrun then moves to the front: 10 bytes over leave fill_ at 10.
  fill_ += PcxRunCode(row, buffer_.data() + fill_);
  if (fill_ >= kOutputBufferBytes) {
    WriteOut(std::span(buffer_).first(kOutputBufferBytes));
    std::copy(buffer_.begin() + kOutputBufferBytes, buffer_.begin() + fill_, buffer_.begin());
    fill_ -= kOutputBufferBytes;
  }
  ++job_rows_;
  ++page_rows_;
  if (f_.Chatty() && job_rows_ % 100 == 0) f_.Diag("\b\b\b\b\b" + Field5(job_rows_));
}

void PageWriter::Flush() {
  if (fill_ > 0) WriteOut(std::span(buffer_).first(fill_));
  fill_ = 0;
}

// Flush has to run first, since the seeks here would send buffered rows to the wrong place.
void PageWriter::EndJob() {
  if (pages_ == 0) f_.Fail(kStatusNoOutput);
  uint8_t word[2];
  if (pcx_) {
    SeekOutput(kPcxYmax);
    if (job_rows_ != 0) {
      // ymax is 16 bits: a longer image says the most it can.
      Put16(word, static_cast<uint16_t>(std::min<uint32_t>(job_rows_ - 1, 0xFFFF)));
      WriteOut(word);
    }
    return;
  }
  // No later StartPage closes the last page, so its height is stored here.
  heights_[pages_] = static_cast<uint16_t>(page_rows_ - 1);
  std::array<uint8_t, kDcxHeaderBytes> header{};
  Put32(&header[0], kDcxMagic);
  // The magic takes the first four bytes, so page n sits at 4 * n; unused slots stay 0, which also
  // ends the loop below.
  for (int n = 1; n <= kDcxSlots; ++n) Put32(&header[4 * n], offsets_[n]);
  SeekOutput(0);
  WriteOut(header);
  for (int n = 1; n <= kDcxSlots && offsets_[n] != 0; ++n) {
    SeekOutput(offsets_[n] + kPcxYmax);
    Put16(word, heights_[n]);
    WriteOut(word);
  }
}

}  // namespace dotmatrix
