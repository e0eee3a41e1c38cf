// The page-data pool between the host and the line: pages of run-coded rows in 2048-byte
// blocks, the read-back in pieces of at most 1514 bytes, reset cycles, the stream ring.
#include "firmware/kernel/pool.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "firmware/kernel/kernel_main.h"
#include "firmware/kernel/kernel_services.h"
#include "firmware/kernel/kernel_testing.h"
#include "firmware/kernel/messages.h"
#include "firmware/kernel/pcx_rows.h"
#include "firmware/kernel/stream.h"

namespace firmware::kernel {
namespace {

using platform::kMillisecond;
using platform::kSecond;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kRowBytes = 216;
constexpr uint16_t kHostBlock = 2048;

struct VectorSink {
  Bytes out;
  uint8_t buf[CODER_STRETCH_BYTES];
};

// A page of `rows` PCX-coded rows: bars and text-like runs that change from row to row.
Bytes CodedPage(int rows) {
  VectorSink sink;
  BlockCallbacks cb{[](void* c, uint16_t limit) {
                      auto* s = static_cast<VectorSink*>(c);
                      return BlockStretch{s->buf, std::min<uint16_t>(limit, sizeof s->buf)};
                    },
                    [](void* c, uint16_t n) {
                      auto* s = static_cast<VectorSink*>(c);
                      s->out.insert(s->out.end(), s->buf, s->buf + n);
                    },
                    &sink};
  uint8_t row[kRowBytes] = {};
  PcxEncoder enc;
  EXPECT_EQ(PcxEncoderInit(enc, cb, row, kRowBytes), PCX_RESULT_OK);
  std::mt19937 rng(7);
  for (int r = 0; r < rows; ++r) {
    for (int i = 0; i < kRowBytes; ++i)
      row[i] = (r / 12 + i / 9) % 5 == 0 ? static_cast<uint8_t>(rng()) : (i % 40 < 3 ? 0x00 : 0xFF);
    EXPECT_EQ(PcxEncodeRow(enc), PCX_RESULT_OK);
  }
  return sink.out;
}

// The line side of a send: everything the pool gives until page data ends.
Bytes ReadPageFromPool(Kernel& k) {
  Bytes got;
  for (int idle = 0; idle < 100;) {
    RingPiece p = PoolReadGet(k, 700);
    if (p.count == kPageDataEnded) break;
    if (p.count == 0) {
      ++idle;
      WaitTicks(k, 1);
      continue;
    }
    Bytes piece(p.count);
    k.mem.Read(uint32_t{p.paragraph} * 16 + p.offset, piece);
    got.insert(got.end(), piece.begin(), piece.end());
    PoolReadDone(k, p.count);
  }
  return got;
}

TEST(PagePool, SentPageArrivesInOrderInTwoKilobyteBlocks) {
  const Bytes page = CodedPage(1143);
  ASSERT_GT(page.size(), 10u * kHostBlock);
  Bytes received;
  bool ended = false;
  KernelRig rig;
  rig.Run(
      [&] {
        rig.Event();
        rig.Command(0x17, {1});  // standard resolution
        for (size_t at = 0; at < page.size(); at += kHostBlock) {
          Bytes block(page.begin() + at, page.begin() + std::min(page.size(), at + kHostBlock));
          ASSERT_EQ(rig.WriteData(block), block.size()) << at;
        }
        Bytes st = rig.Status();
        EXPECT_EQ(st[kStBlocks], 1);
        EXPECT_EQ(st[0] & kModeBlockFlag, kModeBlockFlag);
        EXPECT_EQ(rig.Command(0x28).data.size(), 6u);  // the next page's block
        EXPECT_EQ(rig.Command(0x2B).written, 4);       // no more pages: marks both
        EXPECT_EQ(rig.Status()[kStSequence], 2);
        rig.Command(0x0D, {'1', 0});
        rig.Idle(2 * kSecond);
        EXPECT_TRUE(ended);
      },
      [&](Kernel& k) {
        k.fax.originate = [&k, &received, &ended] {
          received = ReadPageFromPool(k);
          PoolLineNextBlock(k);
          ended = PoolReadGet(k, 100).count == kPageDataEnded;  // the marked empty block
        };
      });
  EXPECT_EQ(received, page);
}

TEST(PagePool, ReceivedPageIsReadBackInPiecesOfAtMost1514Bytes) {
  const Bytes page = CodedPage(2287);
  const uint16_t rows = 2287;
  KernelRig rig;
  rig.Run(
      [&] {
        rig.Event();
        rig.Command(0x15, {1});
        rig.Idle(kSecond);
        Bytes back;
        for (int guard = 0; guard < 1000; ++guard) {
          Bytes piece = rig.ReadData(2048);
          ASSERT_LE(piece.size(), 1514u);
          if (piece.empty()) break;
          back.insert(back.end(), piece.begin(), piece.end());
        }
        EXPECT_EQ(back, page);
        Reply r = rig.Command(0x28);  // the page's row count, and on to the next block
        ASSERT_EQ(r.data.size(), 6u);
        EXPECT_EQ(r.data[4] | (r.data[5] << 8), rows);
        EXPECT_TRUE(rig.ReadData(1514).empty());
      },
      [&](Kernel& k) {
        k.fax.answer = [&k, &page, rows] {
          PoolReset(k);
          k.pool.direction = PoolDirection::kReceive;
          for (size_t at = 0; at < page.size();) {
            RingPiece p = PoolWriteGet(k, 999);
            ASSERT_GT(p.count, 0);
            k.mem.Write(uint32_t{p.paragraph} * 16 + p.offset,
                        std::span<const uint8_t>(page.data() + at, std::min<size_t>(p.count, page.size() - at)));
            uint16_t n = static_cast<uint16_t>(std::min<size_t>(p.count, page.size() - at));
            PoolWriteDone(k, n);
            at += n;
          }
          k.pool.page_rows = rows;
          PoolLineNextBlock(k);
        };
      });
}

// The reset count must never reach the last-block mark: after a thousand resets a block is
// still only "page data ended" when the host said so.
TEST(PagePool, ThousandResetCyclesNeverMarkBlocksLast) {
  KernelRig rig;
  uint16_t underrun = 0xEEEE, after_mark = 0;
  rig.Run(
      [&] {
        rig.Event();
        Kernel& k = *rig.kernel;
        for (int i = 0; i < 1000; ++i) {
          ASSERT_EQ(rig.Command(i % 2 ? 0x0B : 0x29).written, 4);
          ASSERT_EQ(rig.WriteData(Bytes(300, static_cast<uint8_t>(i))), 300);
          ASSERT_EQ(rig.Command(0x28).data.size(), 6u);
          ASSERT_EQ(HeaderByte(k, k.pool.host.block, kHdFlags) & kFlagLast, 0) << i;
          ASSERT_EQ(HeaderByte(k, k.pool.line.block, kHdFlags) & kFlagLast, 0) << i;
        }
        EXPECT_EQ(rig.Command(0x0B).written, 4);
        EXPECT_EQ(rig.WriteData(Bytes(300, 1)), 300);
        rig.Command(0x0D, {'1', 0});
        rig.Idle(kSecond);
      },
      [&](Kernel& k) {
        k.fax.originate = [&k, &underrun, &after_mark] {
          RingPiece p = PoolReadGet(k, 1000);
          PoolReadDone(k, p.count);
          underrun = PoolReadGet(k, 1000).count;  // drained, not marked: wait, not the end
          PoolMarkLast(k);
          after_mark = PoolReadGet(k, 1000).count;
        };
      });
  EXPECT_EQ(underrun, 0);
  EXPECT_EQ(after_mark, kPageDataEnded);
}

TEST(PagePool, CorruptChainIsAFatalStop) {
  KernelRig rig;
  rig.fatal_expected = true;
  rig.Run([&] {
    rig.Event();
    Kernel& k = *rig.kernel;
    rig.Command(0x22, {0, 4});  // receive direction
    SetHeaderWord(k, k.pool.host.block, kHdNext, 0x0010);  // below the pool
    EXPECT_EQ(rig.Command(0x28).written, 0);
    rig.Idle(100 * kMillisecond);
  });
  ASSERT_TRUE(rig.board.monitor().fatal().has_value());
  EXPECT_EQ(rig.board.monitor().fatal()->code, 3);
  EXPECT_EQ(rig.board.monitor().fatal()->caller.off, kStopSegment);
  EXPECT_TRUE(rig.board.cpu().dead());
}

TEST(PagePool, FreeSpaceInTheHostsBlocks) {
  struct Case {
    uint16_t kb;
    int free_blocks;
  } cases[] = {{128, (128 * 64 - 0x300 - kHeaderParagraphs) / 64 / 2}, {640, 255}};
  for (const Case& c : cases) {
    KernelRig rig("", c.kb);
    rig.Run([&] {
      rig.Event();
      EXPECT_EQ(rig.Status()[kStFree], c.free_blocks) << c.kb;
      rig.WriteData(Bytes(8 * 1024, 0x55));
      if (c.kb == 128) {
        EXPECT_EQ(rig.Status()[kStFree], c.free_blocks - 4);
      }
    });
  }
}

TEST(PagePool, HostWriteEndingAtTheTopWrapsToTheBase) {
  KernelRig rig("", 128);
  rig.Run([&] {
    rig.Event();
    Kernel& k = *rig.kernel;
    rig.Command(0x21, {0, 0});  // send direction
    PoolState& p = k.pool;
    p.line.block = 0x1000;  // the line side well below the host's pointer
    p.host.ptr = Addr20::FromLinear(uint32_t{p.top} * 16 - 1000);
    EXPECT_EQ(PoolHostWritable(k), 1000u);
    EXPECT_EQ(rig.WriteData(Bytes(1000, 0x33)), 1000);
    EXPECT_EQ(p.host.ptr.Linear(), uint32_t{p.base} * 16);
    EXPECT_EQ(DataEnd(k, p.host.block), p.host.ptr);
    EXPECT_EQ(rig.board.cpu().mem().Read8(uint32_t{p.top} * 16 - 1), 0x33);
    // The data goes on at the base, up to the line side's header.
    EXPECT_EQ(rig.WriteData(Bytes(500, 0x44)), 500);
    EXPECT_EQ(rig.board.cpu().mem().Read8(uint32_t{p.base} * 16), 0x44);
    EXPECT_EQ(PoolHostWritable(k), 0x1000u * 16 - p.host.ptr.Linear());
  });
}

// --- stream ring

StreamState Ring(uint16_t read, uint16_t fill) {
  StreamState s;
  s.read = read;
  s.fill = fill;
  return s;
}

TEST(StreamRing, GrantsNeverReachUnreadData) {
  struct Case {
    uint16_t read, fill;
    bool fill_dir;
    uint16_t want_at, want_count;
  } cases[] = {
      {100, kStreamSize, true, 100, 0},        // full, read index above 0: nothing
      {0, kStreamSize, true, 0, 0},
      {100, kStreamSize - 100, true, 0, 100},  // write position at the ring end: the start
      {0, 0, true, 0, kStreamSize},
      {16380, 100, false, 16380, 4},           // the last 4 bytes first
      {5000, 0, false, 5000, 0},
  };
  for (const Case& c : cases) {
    StreamState s = Ring(c.read, c.fill);
    uint16_t at = 0xFFFF;
    uint16_t n = c.fill_dir ? StreamFillSpace(s, at) : StreamDrainBytes(s, at);
    EXPECT_EQ(n, c.want_count) << c.read << " " << c.fill;
    if (n) {
      EXPECT_EQ(at, c.want_at) << c.read << " " << c.fill;
    }
  }
  // Against a reference: random grants and completions never write over an unread byte.
  std::mt19937 rng(11);
  StreamState s;
  std::vector<bool> unread(kStreamSize, false);
  for (int step = 0; step < 20000; ++step) {
    uint16_t at, want = static_cast<uint16_t>(rng() % 3000);
    if (rng() & 1) {
      uint16_t n = std::min(want, StreamFillSpace(s, at));
      for (uint16_t i = 0; i < n; ++i) {
        ASSERT_FALSE(unread[at + i]) << step;
        unread[at + i] = true;
      }
      s.fill = static_cast<uint16_t>(s.fill + n);
    } else {
      uint16_t n = std::min(want, StreamDrainBytes(s, at));
      for (uint16_t i = 0; i < n; ++i) {
        ASSERT_TRUE(unread[at + i]) << step;
        unread[at + i] = false;
      }
      s.fill = static_cast<uint16_t>(s.fill - n);
      s.read = static_cast<uint16_t>((s.read + n) % kStreamSize);
    }
  }
}

TEST(StreamRing, HostTransfersThroughTheRingKeepOrder) {
  Bytes data(40000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + i / 251);
  KernelRig rig;
  rig.Run([&] {
    rig.Event();
    ASSERT_EQ(rig.Command(0x27, {2}).written, 5);
    Bytes back;
    size_t sent = 0;
    while (back.size() < data.size()) {
      Bytes chunk(data.begin() + sent, data.begin() + std::min(data.size(), sent + 5000));
      uint16_t taken = rig.WriteData(chunk);
      ASSERT_LE(sent + taken, data.size());
      ASSERT_LE(rig.kernel->stream.fill, kStreamSize);
      sent += taken;
      for (int i = 0; i < 3; ++i) {
        Bytes piece = rig.ReadData(1514);
        back.insert(back.end(), piece.begin(), piece.end());
      }
      ASSERT_LT(back.size(), 100000u);
    }
    EXPECT_EQ(back, data);
  });
}

TEST(StreamRing, DmaToTheHostStopsOnceAtTheThreshold) {
  Bytes data(10000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ (i >> 8));
  KernelRig rig;
  rig.Run([&] {
    rig.Event();
    rig.Command(0x27, {2});
    ASSERT_EQ(rig.WriteData(data), data.size());
    EXPECT_EQ(rig.kernel->stream.read, 0);
    rig.Command(0x35, {4, 0});
    EXPECT_TRUE(rig.Event().empty());
    rig.Command(0x34, {1});
    Bytes got;
    std::vector<Bytes> events;
    for (int i = 0; i < 200 && got.size() < data.size(); ++i) {
      rig.Idle(10 * kMillisecond);
      uint8_t buf[1000];
      size_t n = rig.board.host().StreamHostRead(buf);
      got.insert(got.end(), buf, buf + n);
      for (Bytes e = rig.Event(); !e.empty(); e = rig.Event()) events.push_back(e);
      if (events.empty()) {
        ASSERT_LE(got.size(), 5904u);
      }
    }
    EXPECT_EQ(got, data);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (Bytes{6, 0, 0xFB, 0xFF, 4, 0}));
    EXPECT_EQ(rig.kernel->stream.fill, 0);
  });
}

}  // namespace
}  // namespace firmware::kernel
