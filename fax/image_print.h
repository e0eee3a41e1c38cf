// FAX's fax image printing: a PCX file, or each page of a DCX file up to its first zero
// table entry, decoded by FAX itself band by band into a bitmap that the resident graphics
// printing driver owns (INT 10h AH = 4Bh and the driver's far entry) and handed over in
// strips of twice the driver's band height. A DCX whose table is shorter than 4,096 bytes
// prints the entries it has, as the file probe accepts it.
// The driver's far entry takes AX = the function and its word arguments at SS:SP, first
// argument lowest; a band bitmap's handle is the segment of its bits: rows one after
// another, each the planes in turn, a plane (width x bits + 7) / 8 bytes.
// Calls fax/dos_library.h (the buffered reader) and the machine (INT 10h, far calls).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "fax/dos_library.h"

namespace fax {

constexpr int16_t kErrFriezeMissing = 267, kErrNotPicture = 270, kErrNotPcx = 279;
constexpr int kPrintModeAsk = -1, kPrintDraft = 0, kPrintQuality = 1;
constexpr uint32_t kDcxMagic = 0x3ADE68B1u;
constexpr int kPageTableEntries = 1024;
constexpr size_t kDriverBlockBytes = 80;
// FAX's memory the driver calls use: the information block, the rectangle, an empty name
// and a stack for the far entry's arguments.
constexpr uint16_t kDriverAreaBytes = 0x100;

// The fields of a PCX page header FAX uses.
struct PcxHeader {
  uint8_t version = 0, bits = 0, planes = 0;
  uint16_t xmin = 0, ymin = 0, xmax = 0, ymax = 0, bytes_per_line = 0;
  int width() const { return xmax - xmin + 1; }
  int height() const { return ymax - ymin + 1; }
  size_t row_bytes() const { return size_t{bytes_per_line} * planes; }
};
// 0, or kErrNotPicture for a header FAX cannot print.
int ReadPcxHeader(std::span<const uint8_t, 128> raw, PcxHeader& out);
// Band rows: 64, or 24 when 64 rows would need 64 KB or more, or as many as 64 KB holds
// when even 24 would not fit.
int BandRows(const PcxHeader& h);
// The bytes of one plane of a bitmap row.
size_t BitmapPlaneBytes(const PcxHeader& h);

// The run in progress between two calls (PCX runs may go on across rows).
struct PcxRun {
  uint8_t value = 0;
  int left = 0;
};
// The reader position and run at a row, to start a later strip there.
struct PcxMark {
  int64_t position = -1;
  PcxRun run;
};
struct PcxBytes {
  std::function<int()> next;        // a byte, or -1 at the end or on an error
  std::function<int64_t()> tell;    // the position of the next byte
};
// Decodes `rows` rows of `row_bytes` into `out` (which holds them), run by run. When the
// row `mark_row` of this call is reached (rows counts as reached at the end), `mark` gets
// the position and the run. 0, or -1 when the data ends first.
int DecodeRows(const PcxBytes& in, PcxRun& run, std::span<uint8_t> out, size_t row_bytes, int rows,
               int mark_row, PcxMark* mark);

struct ImagePrintHooks {
  std::function<void(const std::string& text)> working;  // empty text removes the box
  std::function<void()> discard_keys;
};

class ImagePrinter {
 public:
  // `area`: kDriverAreaBytes of FAX's memory.
  ImagePrinter(DosLibrary& dos, FarPtr area, ImagePrintHooks hooks)
      : dos_(dos), m_(dos.machine()), area_(area), hooks_(std::move(hooks)) {}
  bool DriverPresent();
  // Every page of the open file: 0, 1 when the driver asked to stop, or an error code.
  int PrintImage(int handle, int mode);
  int pages_printed() const { return pages_; }

 private:
  struct Strip {
    int rows = 0, mark_row = 0;
    bool last = false;
  };
  Regs Driver(uint8_t function, uint8_t al, FarPtr es_bx);
  uint16_t Entry(uint16_t function, std::initializer_list<uint16_t> args);
  void ClearBlock();
  uint16_t BlockWord(int n);
  void SetBlockWord(int n, uint16_t v);
  int PrintPage(int mode, bool first_page);
  int SetUpBand(const PcxHeader& h);
  void FreeBand();
  int PrintBand(const PcxHeader& h, const Strip& strip, int64_t start, PcxRun start_run,
                PcxMark& mark);
  int64_t Tell();

  DosLibrary& dos_;
  Machine& m_;
  FarPtr area_;
  ImagePrintHooks hooks_;
  FarPtr entry_;
  int slot_ = -1;
  uint16_t bitmap_ = 0;
  int band_rows_ = 64, band_height_ = 0, passes_ = 1, max_width_ = 0;
  PcxRun run_;
  bool stopped_ = false;
  int pages_ = 0;
};

}  // namespace fax
