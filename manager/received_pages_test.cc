/*
 * Feeds run-coded rows to ReceivedFax and inspects the bytes that reach a MemoryPageFile, along
 * with the counters and kept codes. The small tests each pin one rule of row splitting or page
 * ending. The last one builds a three-page DCX and has outside image tools decode it, which checks
 * the format independently of the code that wrote it.
 */
#include "manager/received_pages.h"

#include <gtest/gtest.h>

#include "manager/page_test_support.h"
#include "records/field.h"

namespace manager {
namespace {

using testing::Bytes;
using testing::MemoryPageFile;

// Rows of the page in progress, as written to the file after its header.
Bytes PageRows(const MemoryPageFile& f, const ReceivedFax& rx) {
  return Bytes(f.data.begin() + rx.page_start + kPcxHeaderBytes, f.data.end());
}

TEST(RowSplitWrite, RunsCrossingARowEndAreSplit) {
  MemoryPageFile f;
  ReceivedFax rx;
  ASSERT_EQ(rx.DcxStart(f), 0);
  ASSERT_EQ(rx.PageStart(f), 0);
  // 196 single bytes, then a run of 40 white that starts 20 bytes before the row end.
  Bytes d(196, 0x11);
  // E8h is a run of 40. The 20 that complete the row become D4h, and the other 20 wait in the kept
  // codes as another D4h.
  d.insert(d.end(), {0xE8, 0xFF});
  ASSERT_EQ(rx.RowSplitWrite(f, d), 0);
  EXPECT_EQ(rx.page_rows, 1u);
  Bytes want(196, 0x11);
  want.insert(want.end(), {0xD4, 0xFF});
  EXPECT_EQ(PageRows(f, rx), want);
  EXPECT_EQ(rx.kept, (Bytes{0xD4, 0xFF}));
}

TEST(RowSplitWrite, ADeliveryCutBetweenCodeAndValueIsCompleted) {
  MemoryPageFile f;
  ReceivedFax rx;
  rx.DcxStart(f);
  rx.PageStart(f);
  // Three runs of 63 and one of 27 (DBh) make 216 bytes, exactly one row. The cut after five bytes
  // leaves the third run code without its value.
  Bytes row = {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xDB, 0x00};
  ASSERT_EQ(rx.RowSplitWrite(f, Bytes(row.begin(), row.begin() + 5)), 0);
  EXPECT_EQ(rx.page_rows, 0u);
  ASSERT_EQ(rx.RowSplitWrite(f, Bytes(row.begin() + 5, row.end())), 0);
  EXPECT_EQ(rx.page_rows, 1u);
  EXPECT_EQ(PageRows(f, rx), row);
  EXPECT_TRUE(rx.kept.empty());
  // A delivery of nothing changes nothing.
  size_t size = f.data.size();
  EXPECT_EQ(rx.RowSplitWrite(f, {}), 0);
  EXPECT_EQ(f.data.size(), size);
}

TEST(RowSplitWrite, StandardRowsAreStoredTwiceAndNeedNoPadding) {
  MemoryPageFile f;
  ReceivedFax rx;
  rx.fine = false;
  rx.DcxStart(f);
  rx.PageStart(f);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(rx.RowSplitWrite(f, kBlankRow), 0);
  // Starts nonzero to show that PageEnd itself clears it.
  uint16_t warning = 1;
  ASSERT_EQ(rx.PageEnd(f, warning), 0);
  EXPECT_EQ(warning, 0);
  EXPECT_EQ(rx.page_rows, 200u);
  EXPECT_EQ(records::GetU16(f.data, rx.page_start + 10), 199);
  EXPECT_EQ(PageRows(f, rx).size(), 200 * kBlankRow.size());
}

TEST(RowSplitWrite, AShortWriteIsAFailureAndAnIncompleteRowAWarning) {
  MemoryPageFile f;
  ReceivedFax rx;
  rx.DcxStart(f);
  rx.PageStart(f);
  // Set only after the header has been written, so the failure falls on the row.
  f.fail_after = 0;
  EXPECT_LT(rx.RowSplitWrite(f, kBlankRow), 0);
  MemoryPageFile g;
  ReceivedFax ry;
  ry.DcxStart(g);
  ry.PageStart(g);
  // Five bytes of a 216-byte row: PageEnd drops them, warns, and fills the page with blank rows.
  ASSERT_EQ(ry.RowSplitWrite(g, Bytes{0xC5, 0xFF}), 0);
  uint16_t warning = 0;
  ASSERT_EQ(ry.PageEnd(g, warning), 0);
  EXPECT_EQ(warning, kWarnRowMismatch);
  EXPECT_EQ(ry.page_rows, kMinPageRows);
}

TEST(ReceivedDcx, ToolsReadItPageByPage) {
  if (!testing::HaveTool("identify") || !testing::HaveTool("pcxtoppm")) GTEST_SKIP() << "tools missing";
  testing::ToolDir d;
  MemoryPageFile f;
  ReceivedFax rx;
  rx.DcxStart(f);
  const int kPages = 3;
  for (int page = 0; page < kPages; ++page) {
    rx.PageStart(f);
    Bytes stream;
    for (int r = 0; r < 250 + 10 * page; ++r) {
      Bytes row(216, 0xFF);
      // The one black byte shifts with both row and page, so a lost, repeated or misplaced row
      // shows up in the picture.
      row[(r + page * 7) % 216] = 0x00;
      CodeLine(row, row.size(), stream);
    }
    // Deliveries of 1514 bytes or less, cut anywhere.
    for (size_t at = 0; at < stream.size(); at += 777)
      ASSERT_EQ(rx.RowSplitWrite(f, std::span<const uint8_t>(stream).subspan(at, std::min<size_t>(777, stream.size() - at))), 0);
    uint16_t warning = 0;
    ASSERT_EQ(rx.PageEnd(f, warning), 0);
    EXPECT_EQ(warning, 0);
  }
  // Until this call the table in the file is all zero and readers would find no pages.
  ASSERT_EQ(rx.TableWrite(f), 0);
  d.Write("fax.dcx", f.data);
  ASSERT_EQ(d.Run("identify -format '%w %h %x %y\\n' " + d.File("fax.dcx") + " > " + d.File("id.txt") + " 2>/dev/null"), 0);
  std::string id = d.Read("id.txt");
  int lines = 0;
  for (char c : id) lines += c == '\n';
  EXPECT_EQ(lines, kPages) << id;
  EXPECT_NE(id.find("1728 250"), std::string::npos) << id;
  // Each page on its own, through netpbm.
  for (int page = 0; page < kPages; ++page) {
    // The last page has no following table entry, so it runs to the end of the file.
    uint32_t from = rx.table[page], to = page + 1 < kPages ? rx.table[page + 1] : static_cast<uint32_t>(f.data.size());
    d.Write("p.pcx", Bytes(f.data.begin() + from, f.data.begin() + to));
    testing::Picture p = testing::PcxToPicture(d, "p.pcx");
    ASSERT_EQ(p.width, 1728);
    ASSERT_EQ(p.height, 250 + 10 * page);
    for (int r = 0; r < p.height; ++r) {
      int black = 0;
      for (int x = 0; x < 1728; ++x) black += p.At(x, r);
      // One zero byte gives eight black pixels, the first of them at the byte index times 8.
      ASSERT_EQ(black, 8) << "page " << page << " row " << r;
      ASSERT_EQ(p.At((r + page * 7) % 216 * 8, r), 1);
    }
  }
}

}  // namespace
}  // namespace manager
