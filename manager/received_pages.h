// The received fax file: one DCX per received fax (the magic, a 4096-byte page table rewritten
// at the end, then each page as a PCX page of 216-byte rows). The board delivers the rows
// already run coded in pieces that end anywhere; `RowSplitWrite` cuts them back into whole
// rows, splitting a run that crosses a row end, and holds an unfinished row for the next
// delivery. A write that moves fewer bytes than asked is a failure.
// Calls nothing of the machine: the file is reached through a PageFile.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "manager/page_imaging.h"

namespace manager {

constexpr uint16_t kMaxReceivedPages = 1022;
constexpr uint32_t kMinPageRows = 200;
constexpr uint16_t kWarnRowMismatch = 0xFFFE;

// The received file: writes at its end or at an offset. 0 or a negative DOS error (a short
// write included).
class PageFile {
 public:
  virtual ~PageFile() = default;
  virtual int Append(std::span<const uint8_t> bytes) = 0;
  virtual int WriteAt(uint32_t offset, std::span<const uint8_t> bytes) = 0;
  virtual uint32_t End() = 0;
  virtual int Truncate(uint32_t size) = 0;
};

// The 128-byte header of a received page with `rows` rows.
std::array<uint8_t, kPcxHeaderBytes> ReceivedPageHeader(uint32_t rows);

struct ReceivedFax {
  std::array<uint32_t, kDcxTableEntries> table{};
  uint16_t pages = 0;    // pages started
  bool fine = true;      // standard-resolution rows are stored twice
  bool file_transfer = false;
  std::vector<uint8_t> kept;  // codes of the unfinished row
  uint32_t row_bytes = 0;     // bytes the kept codes stand for
  uint32_t page_rows = 0;     // rows stored on the page
  uint32_t page_bytes = 0;    // bytes stored on the page (header not counted)
  uint32_t page_start = 0;    // file offset of the page in progress

  int DcxStart(PageFile& f);
  int PageStart(PageFile& f);
  int RowSplitWrite(PageFile& f, std::span<const uint8_t> data);
  // Ends the page: pads to 200 rows and rewrites ymax. 0, FFFEh when a row was incomplete,
  // or a negative DOS error.
  int PageEnd(PageFile& f, uint16_t& warning);
  int TableWrite(PageFile& f);
  // After a failed receive: the page in progress is cut off and its table entry cleared.
  int CutPageInProgress(PageFile& f);
};

}  // namespace manager
