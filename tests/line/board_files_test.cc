// Files between two boards in block-transfer mode: the boards driven through the driver as
// QSERVE drives them (transfer mode, size, name, data; names, sizes and data read back at the
// receiving end), on a clean line and on one that damages frames; the bursts on the tap
// checked by python3-crcmod's XMODEM CRC; a far end of another kind refused; and a scripted
// sender for the cases no healthy board produces.
#include <gtest/gtest.h>
#include <unistd.h>

#include <spandsp.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "firmware/kernel/block_mode.h"
#include "firmware/kernel/fax_call_testing.h"
#include "firmware/kernel/kernel_testing.h"
#include "firmware/kernel/pool.h"
#include "platform/line/tap.h"
#include "tests/line/scripted_peer.h"
#include "tests/line/t30_machine.h"

namespace platform::line::testing {
namespace {

namespace fk = firmware::kernel;
using fk::Transfer;

std::string Temp(const std::string& name) {
  return ::testing::TempDir() + "boardfiles_" + std::to_string(::getpid()) + "_" + name;
}

std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(g());
  return v;
}

uint16_t StatusWord(const std::vector<uint8_t>& st, size_t at) {
  return st.size() >= at + 2 ? static_cast<uint16_t>(st[at] | (st[at + 1] << 8)) : 0;
}

// Two boards on one exchange: `a` sends its files to `b`.
struct TwoBoards {
  Scheduler sched;
  Exchange exchange;
  fk::KernelRig a{sched, exchange, "5551001", "a"}, b{sched, exchange, "5551002", "b"};
  LineTap tap_a{*a.board.line()};
  fk::CallOutcome sent, received;
  std::vector<Transfer> got;
  std::vector<uint8_t> a_after, b_after;
  uint16_t b_pool_paragraphs = 0;  // 0: the whole of free RAM
  bool b_pool_reset = false;       // the receiver's pool was reset during the call

  void Call(const std::vector<Transfer>& files, uint8_t mask = 0x3F) {
    bool b_done = false;
    a.Start([&] {
      a.Event();
      a.Command(0x1C, {mask});
      fk::HostWriteTransfers(a, files);
      sent = fk::HostOriginate(a, "5551002", 1800 * kSecond);
      while (!b_done) a.Idle(100 * kMillisecond);
      a_after = a.Status();
    });
    b.Start(
        [&] {
          b.Event();
          b.Command(0x1C, {mask});
          b.Command(0x14, {1});
          uint8_t resets = b.kernel->pool.reset_count;
          received = fk::HostAwaitCall(b, 1800 * kSecond);
          b_pool_reset = b.kernel->pool.reset_count != resets;
          b_after = b.Status();
          got = fk::HostReadTransfers(b);
          b_done = true;
        },
        [&](fk::Kernel& k) {
          if (b_pool_paragraphs) fk::PoolInit(k, static_cast<uint16_t>(k.pool.top - b_pool_paragraphs), k.pool.top);
        });
    sched.Run();
  }
};

// A frame of a burst as the tap saw it: the header and payload the CRC covers, and the CRC.
struct BurstFrame {
  uint8_t type = 0;
  uint16_t number = 0;
  std::vector<uint8_t> covered;
  uint16_t crc = 0, crc_complement = 0;
};

// The frames of every burst the tap saw (00h, FFh..., 00h, then 8 frames).
std::vector<BurstFrame> BurstFrames(const LineTap& tap) {
  std::vector<BurstFrame> out;
  for (const TapSegment* seg : tap.Pages()) {
    std::vector<uint8_t> d = seg->Bytes();
    size_t at = 0;
    while (at < d.size() && d[at] != 0xFF) ++at;
    while (at < d.size() && d[at] == 0xFF) ++at;
    if (at >= d.size() || d[at] != 0) continue;
    ++at;
    for (int f = 0; f < 8 && at + 12 <= d.size(); ++f) {
      BurstFrame bf;
      bf.type = d[at];
      bf.number = static_cast<uint16_t>(d[at + 2] | (d[at + 3] << 8));
      const size_t len = 8 + (bf.type == 0x85 ? 0 : 1024);
      if (at + len + 4 > d.size()) break;
      bf.covered.assign(d.begin() + at, d.begin() + at + len);
      at += len;
      bf.crc = static_cast<uint16_t>(d[at] | (d[at + 1] << 8));
      bf.crc_complement = static_cast<uint16_t>(d[at + 2] | (d[at + 3] << 8));
      at += 4;
      out.push_back(std::move(bf));
    }
  }
  return out;
}

// Every frame's CRC is python3-crcmod's XMODEM CRC of its header and payload, and its
// complement follows it.
void FramesPassXmodem(const std::vector<BurstFrame>& frames) {
  ASSERT_FALSE(frames.empty());
  const std::string list = Temp("bursts.txt");
  {
    std::ofstream out(list);
    for (const BurstFrame& f : frames) {
      EXPECT_EQ(f.crc_complement, static_cast<uint16_t>(~f.crc));
      char hex[8];
      std::snprintf(hex, sizeof hex, "%04x ", f.crc);
      out << hex;
      for (uint8_t x : f.covered) {
        std::snprintf(hex, sizeof hex, "%02x", x);
        out << hex;
      }
      out << '\n';
    }
  }
  const std::string check =
      "/usr/bin/python3 -c \"import sys, crcmod.predefined as p\n"
      "crc = p.mkPredefinedCrcFun('xmodem')\n"
      "for line in open(sys.argv[1]):\n"
      "    want, data = line.split()\n"
      "    assert crc(bytes.fromhex(data)) == int(want, 16), want\" " + list;
  EXPECT_EQ(std::system(check.c_str()), 0) << check;
  std::remove(list.c_str());
}

TEST(BoardFiles, FilesOfEverySizeArriveExact) {
  std::vector<Transfer> files;
  uint32_t seed = 1;
  for (size_t n : {0u, 1u, 1023u, 1024u, 1025u, 1500u, 65536u, 300000u})
    files.push_back({"FILE" + std::to_string(n) + ".BIN", Bytes(n, seed++)});
  TwoBoards t;
  t.Call(files);
  EXPECT_EQ(t.sent.result, 0);
  EXPECT_EQ(t.received.result, 0);
  EXPECT_TRUE(t.sent.ended && t.received.ended);
  ASSERT_EQ(t.got.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(t.got[i].name, files[i].name);
    EXPECT_TRUE(t.got[i].bytes == files[i].bytes) << files[i].name << " " << t.got[i].bytes.size();
  }
  EXPECT_EQ(StatusWord(t.a_after, 8), 0);  // a clean line: nothing sent twice
  // The sender's NSS offers block mode with the tag; no V.17 rate in block mode.
  bool nss = false;
  for (const TapFrame& f : t.tap_a.Frames()) {
    if (f.Fcf() == 0x22 && f.bytes.size() >= 11) {
      nss = true;
      EXPECT_EQ(std::string(f.bytes.begin() + 3, f.bytes.begin() + 7), "TLVR");
      EXPECT_EQ(f.bytes[7] & 1, 1);
    }
    if (f.Fcf() == 0x82 && f.bytes.size() >= 5) {
      EXPECT_EQ(f.bytes[4] & 0x3C, 0x04);  // 9600 V.29
    }
  }
  EXPECT_TRUE(nss);
  std::vector<BurstFrame> frames = BurstFrames(t.tap_a);
  FramesPassXmodem(frames);
  // A transfer of no bytes is its descriptor, then nothing: 85h frames of FFF9h.
  ASSERT_GE(frames.size(), 8u);
  EXPECT_EQ(frames[0].type, 0x81);
  EXPECT_EQ(frames[0].number, 0xFFFE);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(frames[i].number, 0xFFF9) << i;
  // The descriptor's copies: the name and the size, four times.
  const BurstFrame& d = frames[0];
  for (int c = 0; c < 4; ++c) EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.covered.data() + 8 + 68 * c)), "FILE0.BIN");
}

TEST(BoardFiles, ANoisyLineAsksForDamagedFramesAgain) {
  const std::vector<Transfer> files = {{"NOISY.DAT", Bytes(65536, 7)}, {"SMALL.DAT", Bytes(1500, 8)}};
  TwoBoards t;
  // About one frame in ten damaged, from after the first training on.
  t.b.board.line()->faults().octet_errors_per_million = 100;
  t.b.board.line()->faults().errors_from = 20 * kSecond;
  t.Call(files);
  EXPECT_EQ(t.sent.result, 0);
  EXPECT_EQ(t.received.result, 0);
  ASSERT_EQ(t.got.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_TRUE(t.got[i] == files[i]) << files[i].name;
  }
  EXPECT_GT(StatusWord(t.a_after, 8), 0);
  EXPECT_GT(StatusWord(t.b_after, 8), 0);
  FramesPassXmodem(BurstFrames(t.tap_a));
}

TEST(BoardFiles, AReceiverWithoutRoomEndsTheCall) {
  TwoBoards t;
  t.b_pool_paragraphs = 0x300;  // 12 KB, and its host reads nothing during the call
  t.Call({{"BIG.DAT", Bytes(20000, 3)}});
  EXPECT_EQ(t.received.result, 92);
  EXPECT_TRUE(t.b_pool_reset);
  EXPECT_NE(t.sent.result, 0);
  EXPECT_TRUE(t.sent.ended && t.received.ended);
}

// A board in block mode calling a fax machine of another kind ends the call with 4.
TEST(BoardFiles, AFarEndWithoutTheTagIsRefused) {
  fk::KernelRig rig;
  Line& far = rig.exchange.AddLine("5550100");
  T30MachineConfig cfg;
  cfg.name = "far";
  cfg.ident = "FAR END 77";
  cfg.receive_tiff = Temp("rx.tif");
  T30Machine fax(rig.sched, far, cfg);
  fk::CallOutcome out;
  rig.Run([&] {
    rig.Event();
    fk::HostWriteTransfers(rig, {{"ANY.TXT", Bytes(100, 1)}});
    out = fk::HostOriginate(rig, "5550100", 300 * kSecond);
    for (int i = 0; i < 100 && !fax.done(); ++i) rig.Idle(100 * kMillisecond);
  });
  EXPECT_EQ(out.result, 4);
  EXPECT_TRUE(out.ended);
  EXPECT_FALSE(rig.board.line()->off_hook());
  EXPECT_TRUE(fax.done());
  std::remove(cfg.receive_tiff.c_str());
}

}  // namespace
}  // namespace platform::line::testing
