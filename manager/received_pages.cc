/*
 * Writes a received fax as a DCX file through a PageFile. The order is DcxStart, then for each
 * page PageStart, any number of RowSplitWrite calls and PageEnd, and TableWrite last. The page
 * table stays in memory until then, and a page's header is written twice because its row count is
 * known only at its end.
 */
#include "manager/received_pages.h"

#include <algorithm>

namespace manager {

namespace {
void Put16(std::span<uint8_t> b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::span<uint8_t> b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}
}  // namespace

std::array<uint8_t, kPcxHeaderBytes> ReceivedPageHeader(uint32_t rows) {
  std::array<uint8_t, kPcxHeaderBytes> h{};
  h[0] = 0x0A;
  h[1] = 2;
  h[2] = 1;
  h[3] = 1;
  Put16(h, 8, 1727);
  // PCX stores the last row's index: 250 rows give 249. Zero rows stay 0 instead of wrapping to
  // FFFFh.
  Put16(h, 10, rows ? rows - 1 : 0);
  Put16(h, 12, 640);
  Put16(h, 14, 200);
  h[65] = 1;
  Put16(h, 66, kFaxRowBytes);
  return h;
}

// The file must be empty here, since TableWrite later writes at the fixed offset 4.
int ReceivedFax::DcxStart(PageFile& f) {
  std::vector<uint8_t> start(4 + 4 * kDcxTableEntries, 0);
  Put32(start, 0, kDcxMagic);
  table.fill(0);
  pages = 0;
  return f.Append(start);
}

int ReceivedFax::PageStart(PageFile& f) {
  if (pages >= kDcxTableEntries) return -8;
  page_start = f.End();
  table[pages++] = page_start;
  kept.clear();
  row_bytes = page_rows = page_bytes = 0;
  if (file_transfer) return 0;
  return f.Append(ReceivedPageHeader(0));
}

int ReceivedFax::RowSplitWrite(PageFile& f, std::span<const uint8_t> data) {
  std::vector<uint8_t> codes;
  codes.swap(kept);
  codes.insert(codes.end(), data.begin(), data.end());
  std::vector<uint8_t> row;
  row.reserve(2 * kFaxRowBytes + 4);
  uint32_t bytes = 0;
  size_t i = 0;
  auto finish_row = [&]() -> int {
    for (int copy = 0; copy < (fine ? 1 : 2); ++copy) {
      if (int e = f.Append(row)) return e;
      ++page_rows;
      page_bytes += static_cast<uint32_t>(row.size());
    }
    row.clear();
    bytes = 0;
    return 0;
  };
  // Bytes already standing in the kept codes are re-walked from the start of the row.
  while (i < codes.size()) {
    uint8_t c = codes[i];
    if (c >= 0xC0) {
      // The index stays on the lone run code, so it is carried over into the kept codes.
      if (i + 1 >= codes.size()) break;  // a run code whose value comes next time
      uint8_t v = codes[i + 1];
      uint32_t n = c & 0x3F;
      i += 2;
      while (n > 0) {
        // With 200 bytes in the row, a run of 40 (E8h) becomes D0h for the 16 that fit and D8h for
        // the 24 that open the next row.
        uint32_t part = std::min<uint32_t>(n, kFaxRowBytes - bytes);
        row.push_back(static_cast<uint8_t>(0xC0 | part));
        row.push_back(v);
        bytes += part;
        n -= part;
        if (bytes == kFaxRowBytes)
          if (int e = finish_row()) return e;
      }
    } else {
      row.push_back(c);
      ++i;
      if (++bytes == kFaxRowBytes)
        if (int e = finish_row()) return e;
    }
  }
  // The unfinished row goes before the unread tail, so the next call walks the codes in their
  // original order.
  kept = row;
  kept.insert(kept.end(), codes.begin() + static_cast<std::ptrdiff_t>(i), codes.end());
  row_bytes = bytes;
  return 0;
}

int ReceivedFax::PageEnd(PageFile& f, uint16_t& warning) {
  warning = 0;
  if (file_transfer) return 0;
  if (!kept.empty()) warning = kWarnRowMismatch;
  kept.clear();
  row_bytes = 0;
  while (page_rows < kMinPageRows) {
    if (int e = f.Append(kBlankRow)) return e;
    ++page_rows;
    page_bytes += kBlankRow.size();
  }
  // Comes after the padding so that the header counts the blank rows.
  return f.WriteAt(page_start, ReceivedPageHeader(page_rows));
}

int ReceivedFax::TableWrite(PageFile& f) {
  std::vector<uint8_t> t(4 * kDcxTableEntries, 0);
  for (size_t i = 0; i < kDcxTableEntries; ++i) Put32(t, 4 * i, table[i]);
  return f.WriteAt(4, t);
}

int ReceivedFax::CutPageInProgress(PageFile& f) {
  if (pages == 0) return 0;
  --pages;
  table[pages] = 0;
  if (int e = f.Truncate(page_start)) return e;
  return TableWrite(f);
}

}  // namespace manager
