// The page conversion drivers on a board: pages of PCX rows written by the host through the
// pool to T.4 lines in the transmit ring, and T.4 lines from the receive ring to rows the host
// reads back. The test stands in for the modulator and the demodulator at the rings.
#include "firmware/kernel/page_convert.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "firmware/kernel/kernel_testing.h"
#include "firmware/kernel/pcx_rows.h"
#include "firmware/kernel/pool.h"
#include "firmware/kernel/t4_decode.h"
#include "firmware/kernel/t4_test_pages.h"

namespace firmware::kernel {
namespace {

using platform::kMillisecond;
using Bytes = std::vector<uint8_t>;
using testing::EolEnds;
using testing::LineBits;
using testing::StreamOf;

// A page goes into the pool in pieces of this size; the last piece is whatever remains.
constexpr uint16_t kHostBlock = 2048;
// The rate codes in their place in the second DCS octet, ready to be ORed with the coding and
// resolution flags.
constexpr uint8_t kRate2400 = 0 << kDcsRateShift, kRate9600 = 1 << kDcsRateShift,
                  kRate14400 = 4 << kDcsRateShift;
// The limit on the one-millisecond steps of both host loops: a driver that does not return fails
// the check of `done` after a minute of idling instead of hanging the test.
constexpr int kMaxMs = 60000;

// The modulator: takes everything waiting in the transmit ring.
void DrainTx(Kernel& k, Bytes& line) {
  // Equal indexes mean an empty ring, so the loop stops once the read index has caught up with the
  // driver's write index.
  while (k.tx_read != k.tx_write) {
    line.push_back(k.mem.Read8(kTxRingAt + k.tx_read));
    // The mask takes the index from the last ring byte back to 0.
    k.tx_read = static_cast<uint16_t>((k.tx_read + 1) & (kTxRingSize - 1));
  }
}

// The demodulator: puts what fits of `line` from `at` on into the receive ring.
size_t FeedRx(Kernel& k, const Bytes& line, size_t at) {
  // Returns the index of the first byte that did not fit. The caller passes it back in on the next
  // round, so a page longer than the ring goes through in portions.
  for (; at < line.size(); ++at) {
    uint16_t next = static_cast<uint16_t>((k.rx_write + 1) & (kRxRingSize - 1));
    // One byte of the ring stays unused: filling it would make the indexes equal, which reads as
    // empty.
    if (next == k.rx_read) break;
    k.mem.Write8(kRxRingAt + k.rx_write, line[at]);
    k.rx_write = next;
  }
  return at;
}

// What a send test varies. The tests fill it by position, so {kDcsTwoD, 0, 5} sets the coding, no
// minimum line length and five earlier errors; a field added or moved in the middle changes the
// meaning of those lists.
struct SendSetup {
  uint8_t dcs2 = 0;
  uint8_t min_line_bytes = 0;
  uint16_t errors_before = 0;
  int host_ends_after_ms = 0;  // when the host moves on to the next page; 0 = before the call
  bool modulator = true;       // false: nothing ever leaves the transmit ring
  int abort_after_ms = 0;      // when the host sends CMD_ABORT; 0 = never
};

// For host_ends_after_ms: the loop counts from 1 and does not meet -1, and unlike 0 it does not
// end the page before the call either.
constexpr int kNever = -1;

// What left the ring and the page state as the driver left it. The tick values are 16 bits wide,
// so differences between them have to be cut to 16 bits as well.
struct Sent {
  Bytes line;
  uint16_t rows = 0, errors = 0;
  uint8_t stop = 0, page_step = 0;
  uint16_t ticks = 0;  // the driver's run
  uint16_t aborted_at = 0, ended_at = 0;
};

// Runs one page through the send driver. The first function given to the rig plays the host and
// the modulator; the second puts the driver in place of the kernel's originate entry, which the
// host's dial command then sets off. Both share `sent` and `done` by reference.
Sent SendPage(const Bytes& pcx, const SendSetup& setup) {
  Sent sent;
  bool done = false;
  KernelRig rig;
  rig.Run(
      [&] {
        rig.Event();
        // The whole page is in the pool before the call starts, so the driver finds all of its
        // data waiting at its first read.
        for (size_t at = 0; at < pcx.size(); at += kHostBlock) {
          Bytes block(pcx.begin() + at, pcx.begin() + std::min(pcx.size(), at + kHostBlock));
          ASSERT_EQ(rig.WriteData(block), block.size()) << at;
        }
        // Until these commands come, the driver must expect more data for the page; this is what
        // the underrun, stall and abort tests hold back.
        auto host_ends = [&rig] {
          rig.Command(0x28);  // the next page's block
          rig.Command(0x2B);  // and no more pages
        };
        if (setup.host_ends_after_ms == 0) host_ends();
        rig.Command(0x0D, {'1', 0});
        // Counting from 1 lets 0 in abort_after_ms mean no abort, and keeps the page end already
        // sent before the call from being sent twice.
        for (int ms = 1; ms < kMaxMs && !done; ++ms) {
          if (ms == setup.host_ends_after_ms) host_ends();
          if (ms == setup.abort_after_ms) {
            // The tick is taken before the command goes out, so the measured delay includes the
            // command itself.
            sent.aborted_at = rig.kernel->ticks;
            rig.Command(0x1A);
          }
          // With the modulator off the ring fills up and stays full, which is how the stall on the
          // line side is brought about.
          if (setup.modulator) DrainTx(*rig.kernel, sent.line);
          rig.Idle(kMillisecond);
        }
        // The driver can return during the last idle step with bytes still in the ring; without
        // this drain the end of the RTC would be missing from the line.
        if (setup.modulator) DrainTx(*rig.kernel, sent.line);
        EXPECT_TRUE(done);
      },
      [&](Kernel& k) {
        k.fax.originate = [&] {
          k.page.dcs2 = setup.dcs2;
          k.page.min_line_bytes = setup.min_line_bytes;
          k.page.fax_errors = setup.errors_before;
          // In this step the first request that finds no room in the ring moves the step to 3 and
          // starts the modulator. A short page does not fill the ring, and then the driver has to
          // do it at its end.
          k.page_step = 2;  // the page phase waits for the ring to fill
          const uint16_t start = k.ticks;
          SendPageConvert(k);
          sent.ticks = static_cast<uint16_t>(k.ticks - start);
          sent.ended_at = k.ticks;
          sent.rows = k.pool.page_rows;
          sent.errors = k.page.fax_errors;
          sent.stop = k.page.stop;
          sent.page_step = k.page_step;
          // Set last, since the host loop takes it as the sign that the results are filled in.
          done = true;
        };
      });
  return sent;
}

// The page as the host reads it back, next to the counts the driver kept. `rows` comes from the
// page state and `pool_rows` from the host command's reply, so the two check each other.
struct Received {
  PageImage page;
  uint16_t rows = 0, bad_lines = 0, errors = 0, pool_rows = 0;
  int quality_samples = 0;
  uint16_t quiet_ticks = 0;  // from the moment the ring ran dry for good to the driver's return
};

// Runs one line stream through the receive driver: the host side feeds the ring as room appears,
// waits for the driver to return and then reads the coded rows out of the pool.
Received ReceivePage(const Bytes& line, uint8_t dcs2) {
  Received got;
  bool done = false;
  uint16_t ended_at = 0;
  KernelRig rig;
  rig.Run(
      [&] {
        rig.Event();
        rig.Command(0x15, {1});  // answer
        Kernel& k = *rig.kernel;
        size_t at = 0;
        uint16_t dry_since = 0;
        bool dry = false;
        for (int ms = 0; ms < kMaxMs && !done; ++ms) {
          at = FeedRx(k, line, at);
          // The ring has run dry for good only when the whole stream has been fed and the driver
          // has taken it. An empty ring before that is just a gap between two feeds, and `dry`
          // keeps the first such moment.
          if (!dry && at == line.size() && k.rx_read == k.rx_write) {
            dry = true;
            dry_since = k.ticks;
          }
          rig.Idle(kMillisecond);
        }
        ASSERT_TRUE(done);
        got.quiet_ticks = static_cast<uint16_t>(ended_at - dry_since);
        Bytes coded;
        // The size need not divide the page: the pieces are joined first and decoded as one
        // stream, so a run may be split between two of them. An empty piece ends the reading.
        for (Bytes piece = rig.ReadData(1514); !piece.empty(); piece = rig.ReadData(1514))
          coded.insert(coded.end(), piece.begin(), piece.end());
        Reply r = rig.Command(0x28);  // the page's row count
        ASSERT_EQ(r.data.size(), 6u);
        // The count stands in bytes 4 and 5 of the reply, low byte first.
        got.pool_rows = static_cast<uint16_t>(r.data[4] | (r.data[5] << 8));
        PcxRowsPage rows = DecodePcxRows(coded, kFaxRowBytes);
        // This result means that the data ended exactly on a row boundary; a cut row would give
        // PCX_ROW_BROKEN.
        EXPECT_EQ(rows.result, PCX_NO_MORE_ROWS);
        got.page = rows.page;
      },
      [&](Kernel& k) {
        k.fax.line_quality = [&got] { ++got.quality_samples; };
        k.fax.answer = [&] {
          // The reset leaves the direction as it was, so it is set separately, before the driver
          // runs: the pool's calls choose the creating and the following cursor by it.
          PoolReset(k);
          k.pool.direction = PoolDirection::kReceive;
          k.page.dcs2 = dcs2;
          ReceivePageConvert(k);
          ended_at = k.ticks;
          got.rows = k.pool.page_rows;
          got.bad_lines = k.page.bad_lines;
          got.errors = k.page.fax_errors;
          // Closing the block writes the page's row count into its header and links a new block
          // behind it. It has to come before `done`, because the host then asks for that count.
          PoolLineNextBlock(k);
          done = true;
        };
      });
  return got;
}

bool SameRow(const PageImage& a, unsigned ra, const PageImage& b, unsigned rb) {
  return std::equal(a.Row(ra), a.Row(ra) + kFaxRowBytes, b.Row(rb));
}

struct Coding {
  const char* name;
  uint8_t dcs2;
  uint16_t k;  // 0: one-dimensional
};
// The receive test without an RTC picks entries 0 and 3 by index, so the order matters.
const Coding kCodings[] = {{"1D standard", 0, 0},
                           {"1D fine", kDcsFine, 0},
                           {"2D standard", kDcsTwoD, 2},
                           {"2D fine", kDcsTwoD | kDcsFine, 4}};

// 120 rows give 127 EOLs: one before each row and the seven of the RTC.
TEST(SendPageConvert, APageEndingOnARowIsCodedWholeWithSevenEolsAndTheKOfItsResolution) {
  const PageImage page = testing::TextPage(kFaxRowBytes, 120, 3);
  for (const Coding& c : kCodings) {
    SCOPED_TRACE(c.name);
    Sent sent = SendPage(EncodePcxRows(page), {c.dcs2});
    EXPECT_EQ(sent.rows, page.rows);
    EXPECT_EQ(sent.errors, 0);
    EXPECT_EQ(sent.page_step, 3);  // the modulator was started
    const std::string bits = LineBits(sent.line);
    const std::vector<size_t> ends = EolEnds(bits);
    ASSERT_EQ(ends.size(), page.rows + 7u);
    // An EOL is eleven 0 bits and a 1; two-dimensional coding adds a tag bit, which makes 13.
    const size_t eol_bits = c.k ? 13 : 12;
    // The gap before the last EOL is left out. The stream has to end on a byte boundary with that
    // EOL, so padding bits can only stand in front of it.
    for (size_t i = page.rows; i + 2 < ends.size(); ++i)
      EXPECT_EQ(ends[i + 1] - ends[i], eol_bits) << "RTC EOL " << i - page.rows;
    // EolEnds gives the index of an EOL's closing 1. The stream therefore ends one bit after it,
    // or two bits after it where a tag follows.
    EXPECT_EQ(ends.back() + eol_bits - 11, bits.size()) << "the last EOL ends the stream";
    EXPECT_EQ(bits.size() % 8, 0u);
    if (c.k) {
      std::string tags, expected;
      for (size_t i = 0; i < ends.size(); ++i) {
        tags += bits[ends[i] + 1];
        // Tag 1 announces a one-dimensional line: every k-th row from row 0 on, and all the EOLs
        // of the RTC. For k = 4 the rows read 1000 1000.
        expected += i >= page.rows || i % c.k == 0 ? '1' : '0';
      }
      EXPECT_EQ(tags, expected);
    }
    DecodedPage decoded = DecodeT4Page(sent.line, kFaxRowBytes, c.k != 0);
    EXPECT_EQ(decoded.results.back(), T4_PAGE_END);
    EXPECT_TRUE(decoded.page == page);
  }
}

// Both faults must keep the ten good rows, add the partial one as row 11 and raise the error count
// from 5 to 6.
TEST(SendPageConvert, FaultyHostDataEndsThePageAfterThePartialRowWithAnRtc) {
  const PageImage good = testing::TextPage(kFaxRowBytes, 10, 4);
  Bytes partial;
  // These values stay below C0h and neighbours differ, so each byte is its own PCX code and 200
  // coded bytes fill exactly 200 bytes of the row.
  for (int i = 0; i < 200; ++i) partial.push_back(static_cast<uint8_t>(0x40 + i % 64));
  Bytes run_past_end = partial;
  // At byte 200 the row has 216 - 200 = 16 bytes left, so the run of 20 does not fit.
  run_past_end.insert(run_past_end.end(), {0xC0 | 20, 0x00});  // 20 bytes from byte 200 on
  struct Case {
    const char* name;
    Bytes broken;
    size_t kept;  // bytes of the broken row decoded before the fault
  } cases[] = {{"a run crossing the row end", run_past_end, 200},
               {"data ending inside a row", Bytes(partial.begin(), partial.begin() + 100), 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes pcx = EncodePcxRows(good);
    pcx.insert(pcx.end(), c.broken.begin(), c.broken.end());
    // Good rows behind the broken run prove that the driver stops there and does not pick up
    // again. The other case needs the data to end, so nothing is appended to it.
    if (c.kept == 200) {
      Bytes more = EncodePcxRows(testing::TextPage(kFaxRowBytes, 5, 8));
      pcx.insert(pcx.end(), more.begin(), more.end());  // never sent
    }
    Sent sent = SendPage(pcx, {kDcsTwoD, 0, 5});
    EXPECT_EQ(sent.rows, good.rows + 1);
    EXPECT_EQ(sent.errors, 6);
    EXPECT_EQ(sent.stop, 1);
    EXPECT_EQ(EolEnds(LineBits(sent.line)).size(), good.rows + 1 + 7u);
    DecodedPage decoded = DecodeT4Page(sent.line, kFaxRowBytes, true);
    EXPECT_EQ(decoded.results.back(), T4_PAGE_END);
    ASSERT_EQ(decoded.page.rows, good.rows + 1);
    for (unsigned r = 0; r < good.rows; ++r) EXPECT_TRUE(SameRow(decoded.page, r, good, r)) << r;
    // The partial row over the rest of the row before it.
    Bytes expected(partial.begin(), partial.begin() + c.kept);
    // The row buffer is not cleared between rows, so behind the decoded bytes the previous row
    // shows through: 200 new bytes and 16 old ones, or 100 and 116.
    expected.insert(expected.end(), good.Row(good.rows - 1) + c.kept, good.Row(good.rows - 1) + kFaxRowBytes);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), decoded.page.Row(good.rows)));
  }
}

// A white row codes as EOL and 17 bits, far below every minimum here, so each line is as long
// as the minimum in force when it was coded.
TEST(SendPageConvert, UnderrunGuardStretchesLinesWhileTheHostIsBehind) {
  // 20 bytes make the normal minimum 160 bits, the length expected whenever the guard does not
  // act.
  constexpr uint8_t kMinBytes = 20;
  const uint32_t kMinBits = kMinBytes * 8;
  // While the host may still add data and fewer than 682 bytes wait, the expected line length is
  // the missing bytes times 8, times the rate as a multiple of 2400. 80 bytes at 14400 give 602 *
  // 6 * 8 = 28896 bits, and at 2400 they give 4816.
  struct Case {
    const char* name;
    uint16_t rows;
    uint8_t rate;
    int host_ends_after_ms;
    // Where the first stretch holds the whole page, later_bits is not looked at and stands as 0.
    uint32_t first_bits, later_bits;
    uint16_t first_lines;  // lines coded from the first stretch of page data
  } cases[] = {
      // 10 white rows are 80 PCX bytes. The call starts after the relays have switched, well
      // before the host moves on after a second.
      {"80 bytes waiting at 14400", 10, kRate14400, 1000, (682 - 80) * 6 * 8, 0, 10},
      {"80 bytes waiting at 2400", 10, kRate2400, 1000, (682 - 80) * 8, 0, 10},
      {"80 bytes, the host done", 10, kRate14400, 0, kMinBits, 0, 10},
      // 800 bytes: the first stretch of 432 (54 rows) is handed out with 800 waiting, the
      // second with 368.
      {"800 bytes waiting at 9600", 100, kRate9600, 1000, kMinBits, (682 - 368) * 4 * 8, 54},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes pcx = EncodePcxRows(BlankPage(kFaxRowBytes, c.rows, false));
    // A white row is 216 equal bytes, coded as runs of 63, 63, 63 and 27: four pairs, 8 bytes.
    ASSERT_EQ(pcx.size(), c.rows * 8u);
    Sent sent = SendPage(pcx, {c.rate, kMinBytes, 0, c.host_ends_after_ms});
    EXPECT_EQ(sent.rows, c.rows);
    EXPECT_EQ(sent.errors, 0);
    std::vector<size_t> ends = EolEnds(LineBits(sent.line));
    ASSERT_EQ(ends.size(), c.rows + 7u);
    for (uint16_t i = 0; i < c.rows; ++i)
      EXPECT_EQ(ends[i + 1] - ends[i], i < c.first_lines ? c.first_bits : c.later_bits) << "line " << i;
  }
}

// The same stall limit seen from both sides: a full ring that nobody empties, and a pool that gets
// neither data nor a page end.
TEST(SendPageConvert, APageTheLineOrTheHostLeavesUnfinishedEndsAfterTenSeconds) {
  const Bytes text = EncodePcxRows(testing::TextPage(kFaxRowBytes, 300, 5));
  const Bytes white = EncodePcxRows(BlankPage(kFaxRowBytes, 10, false));
  struct Case {
    const char* name;
    const Bytes& pcx;
    SendSetup setup;
    uint16_t errors;
    bool rtc;  // the page ends with an RTC on the line
  } cases[] = {
      {"the modulator never takes a byte", text, {0, 0, 0, 0, false}, 1, false},
      {"the host never moves on", white, {0, 0, 0, kNever}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sent sent = SendPage(c.pcx, c.setup);
    EXPECT_EQ(sent.errors, c.errors);
    // The whole run is timed, not only the stall; the few ticks above the limit leave room for the
    // coding before it.
    EXPECT_GE(sent.ticks, kLineStallTicks);
    EXPECT_LE(sent.ticks, kLineStallTicks + 5);
    if (c.rtc) {
      DecodedPage decoded = DecodeT4Page(sent.line, kFaxRowBytes, false);
      EXPECT_EQ(decoded.results.back(), T4_PAGE_END);
      EXPECT_EQ(decoded.page.rows, sent.rows);
    }
  }
}

// The host would leave the page open for ever, and only the abort after a second ends it. Unlike
// the stall, this does not count as an error.
TEST(SendPageConvert, AbortWhileTheHostIsBehindEndsThePageAtOnceWithAnRtc) {
  const PageImage page = BlankPage(kFaxRowBytes, 10, false);
  Sent sent = SendPage(EncodePcxRows(page), {0, 0, 0, kNever, true, 1000});
  EXPECT_EQ(sent.rows, page.rows);
  EXPECT_EQ(sent.errors, 0);
  // The field keeps its 0 when the driver returns before the abort is sent, so this shows that the
  // abort took place.
  EXPECT_GT(sent.aborted_at, 0);
  EXPECT_LE(static_cast<uint16_t>(sent.ended_at - sent.aborted_at), 1);
  DecodedPage decoded = DecodeT4Page(sent.line, kFaxRowBytes, false);
  EXPECT_EQ(decoded.results.back(), T4_PAGE_END);
  EXPECT_TRUE(decoded.page == page);
}

// Damage to one line must cost one row only: the rows after it have to come out right, and the row
// count must not change.
TEST(ReceivePageConvert, ACorruptedLineRepeatsTheRowAboveAndIsCounted) {
  const PageImage page = testing::TextPage(kFaxRowBytes, 200, 9);
  std::string bits = LineBits(EncodeT4Page(page, {false, 1, true, false, 7, 0}));
  const unsigned bad = 101;  // a line of text
  // EOL number 101 stands before row 101, counted from 0, so the flipped bits lie a few bits into
  // that row's own code and leave the EOLs alone.
  const size_t at = EolEnds(bits)[bad] + 2 + 5;
  for (size_t flip : {at, at + 3, at + 4}) bits[flip] = bits[flip] == '0' ? '1' : '0';
  Received got = ReceivePage(StreamOf(bits), 0);
  EXPECT_EQ(got.rows, page.rows);
  EXPECT_EQ(got.pool_rows, page.rows);
  EXPECT_EQ(got.bad_lines, 1);
  EXPECT_EQ(got.errors, 1);
  // One call for eight rows, rounded up: 200 rows give 25.
  EXPECT_EQ(got.quality_samples, (page.rows + 7) / 8);
  ASSERT_EQ(got.page.rows, page.rows);
  // Row 101 is expected to equal row 100; the others must match the page.
  for (unsigned r = 0; r < page.rows; ++r)
    EXPECT_TRUE(SameRow(got.page, r, page, r == bad ? bad - 1 : r)) << r;
}

// The end of the data alone must close the page, without a bad line for the missing RTC.
TEST(ReceivePageConvert, APageWithoutRtcEndsFiftyTicksAfterTheDataStops) {
  const PageImage page = testing::TextPage(kFaxRowBytes, 30, 2);
  for (const Coding& c : {kCodings[0], kCodings[3]}) {
    SCOPED_TRACE(c.name);
    std::string bits = LineBits(EncodeT4Page(page, {c.k != 0, c.k, true, false, 7, 0}));
    // Eleven bits back from the closing 1 is the first 0 of the RTC's first EOL, so the stream is
    // cut right behind the last row.
    bits.resize(EolEnds(bits)[page.rows] - 11);  // up to the RTC
    Received got = ReceivePage(StreamOf(bits), c.dcs2);
    EXPECT_EQ(got.rows, page.rows);
    EXPECT_EQ(got.bad_lines, 0);
    EXPECT_TRUE(got.page == page);
    EXPECT_GE(got.quiet_ticks, 50);
    // The ring wait runs 50 ticks; the two more allow for where in a tick the ring ran dry and for
    // the driver's way out.
    EXPECT_LE(got.quiet_ticks, 52);
  }
}

// The send driver's own output, fill bits included, is fed to the receive driver, so both must
// agree on the coding for a long text page and for a halftone with many short runs.
TEST(PageConvert, PagesGoThroughTheSendAndTheReceiveDriverUnchanged) {
  const PageImage pages[] = {testing::TextPage(kFaxRowBytes, 1143, 11),
                             testing::HalftonePage(kFaxRowBytes, 300)};
  for (const PageImage& page : pages) {
    for (const Coding& c : kCodings) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(page.rows) + " rows");
      Sent sent = SendPage(EncodePcxRows(page), {static_cast<uint8_t>(c.dcs2 | kRate9600), 12});
      ASSERT_EQ(sent.rows, page.rows);
      Received got = ReceivePage(sent.line, c.dcs2);
      EXPECT_EQ(got.rows, page.rows);
      EXPECT_EQ(got.bad_lines, 0);
      EXPECT_EQ(got.errors, 0);
      EXPECT_TRUE(got.page == page);
    }
  }
}

// Independent decoders read what the send driver puts on the line (least significant bit
// first): g3topbm the one-dimensional pages, fax2tiff both codings.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Runs a shell command that must leave a PBM file at `pbm`, and reads that file. Both checks let
// the test go on, so a failing tool is reported with its command line.
PageImage Decoded(const std::string& command, const std::string& pbm) {
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  PageImage page;
  std::string error;
  EXPECT_TRUE(ReadPbm(ReadFile(pbm), page, error)) << command << ": " << error;
  return page;
}

// Needs g3topbm, fax2tiff and tifftopnm on the search path.
TEST(SendPageConvert, OutsideDecodersReadTheLinesAsTheHostsRows) {
  const PageImage page = testing::TextPage(kFaxRowBytes, 600, 17);
  const std::string raw = TempPath("page.g3"), tif = TempPath("page.tif"), pbm = TempPath("page.pbm");
  for (const Coding& c : kCodings) {
    SCOPED_TRACE(c.name);
    Sent sent = SendPage(EncodePcxRows(page), {static_cast<uint8_t>(c.dcs2 | kRate9600), 24});
    {
      // The inner scope closes the file, so all bytes are written out before another program opens
      // it.
      std::ofstream out(raw, std::ios::binary);
      out.write(reinterpret_cast<const char*>(sent.line.data()), static_cast<std::streamsize>(sent.line.size()));
    }
    if (!c.k) {
      EXPECT_TRUE(Decoded("g3topbm -reversebits -stop_error " + raw + " > " + pbm, pbm) == page);
    }
    PageImage read = Decoded("fax2tiff " + std::string(c.k ? "-2" : "-1") + " -o " + tif + " " + raw +
                                 " && tifftopnm -quiet " + tif + " > " + pbm,
                             pbm);
    // fax2tiff takes the EOLs of the RTC after the first for white lines.
    ASSERT_GE(read.rows, page.rows);
    // Seven EOLs in the RTC less the first leave at most six extra rows.
    ASSERT_LE(read.rows, page.rows + 6);
    const PageImage white = BlankPage(kFaxRowBytes, static_cast<uint16_t>(read.rows - page.rows), false);
    EXPECT_TRUE(std::equal(white.pels.begin(), white.pels.end(), read.Row(page.rows)));
    // Once the extra rows have proved white they are cut off, so that the images can be compared
    // whole.
    read.rows = page.rows;
    read.pels.resize(page.pels.size());
    EXPECT_TRUE(read == page);
  }
  std::remove(raw.c_str());
  std::remove(tif.c_str());
  std::remove(pbm.c_str());
}

}  // namespace
}  // namespace firmware::kernel
