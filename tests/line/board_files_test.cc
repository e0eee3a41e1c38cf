// Files between two boards in block-transfer mode: the boards driven through the driver as
// QSERVE drives them (transfer mode, size, name, data; names, sizes and data read back at the
// receiving end), on a clean line and on one that damages frames; the bursts on the tap
// checked by python3-crcmod's XMODEM CRC; a far end of another kind refused; and a scripted
// sender for the cases no healthy board produces.
#include <gtest/gtest.h>

#include <spandsp.h>

#include <algorithm>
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

using fk::TempPath;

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
  const std::string list = TempPath("bursts.txt");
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
  cfg.receive_tiff = TempPath("rx.tif");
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

// --- a sender scripted at the level of the line

constexpr uint8_t kData = 0x83, kDesc = 0x81, kOther = 0x85;
// Commands with the X bit of a caller; the board's responses as the FCF without it.
constexpr uint8_t kMps = 0x4F, kEop = 0x2F, kDcn = 0xFB;
constexpr uint8_t kMcf = 0x8C, kRtp = 0xCC, kRtn = 0x4C, kDcnFcf = 0xFA, kCrp = 0x1A;

// A frame of a burst: header, complemented header, payload, CRC and its complement.
struct Spec {
  uint8_t type = kData;
  uint16_t n = 0;
  std::vector<uint8_t> payload;
  bool bad_complement = false, bad_crc = false;
};

std::vector<uint8_t> FrameBytes(const Spec& f) {
  std::vector<uint8_t> v = {f.type, 0, static_cast<uint8_t>(f.n), static_cast<uint8_t>(f.n >> 8)};
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(~v[i]));
  if (f.bad_complement) v[6] ^= 0x10;
  v.insert(v.end(), f.payload.begin(), f.payload.end());
  uint16_t crc = 0;
  for (uint8_t b : v) crc = fk::BlockCrc(crc, b);
  if (f.bad_crc) crc ^= 0x0100;
  for (uint8_t b : {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)}) v.push_back(b);
  for (uint8_t b : {static_cast<uint8_t>(~crc), static_cast<uint8_t>(~crc >> 8)}) v.push_back(b);
  return v;
}

std::vector<uint8_t> BurstBytes(const std::vector<Spec>& frames) {
  std::vector<uint8_t> v = {0};
  v.insert(v.end(), 25, 0xFF);
  v.push_back(0);
  for (const Spec& f : frames) {
    std::vector<uint8_t> b = FrameBytes(f);
    v.insert(v.end(), b.begin(), b.end());
  }
  v.insert(v.end(), 25, 0xFF);
  return v;
}

// The 68-byte descriptor: the name in 64 bytes (not terminated when it fills them), the size.
std::vector<uint8_t> Descriptor(const std::string& name, uint32_t size) {
  std::vector<uint8_t> d(name.begin(), name.end());
  d.resize(64, 0);
  for (int i = 0; i < 4; ++i) d.push_back(static_cast<uint8_t>(size >> (8 * i)));
  return d;
}

// The descriptor frame: its four copies, then fill.
Spec DescriptorFrame(const std::vector<std::vector<uint8_t>>& copies) {
  Spec f{kDesc, 0xFFFE, {}};
  for (const auto& c : copies) f.payload.insert(f.payload.end(), c.begin(), c.end());
  f.payload.resize(1024, 0);
  return f;
}

std::vector<uint8_t> Spoilt(std::vector<uint8_t> d, size_t at) {
  d[at] ^= 0x5A;
  return d;
}

Spec DataFrame(uint16_t n, const std::vector<uint8_t>& bytes) {
  Spec f{kData, n, std::vector<uint8_t>(1024, 0)};
  for (size_t i = 0; i < 1024 && n * 1024u + i < bytes.size(); ++i) f.payload[i] = bytes[n * 1024 + i];
  return f;
}

Spec None() { return {kOther, 0xFFF9, {}}; }

// A burst: `first`, then FFF9h frames to 8.
std::vector<Spec> Burst(std::vector<Spec> first) {
  while (first.size() < 8) first.push_back(None());
  return first;
}

// The board answers at the first ring; the script calls it with a DCS that offers block
// mode in its NSS, trains, then sends its bursts, each followed by MPS.
struct ScriptedSender {
  fk::KernelRig rig;
  Line& far = rig.exchange.AddLine("5550100");
  Context& ctx = rig.sched.Add("peer");
  ScriptedPeer peer{ctx, far};
  fk::CallOutcome out;
  std::vector<Transfer> got;
  std::vector<std::vector<uint8_t>> answers;  // the board's response to each MPS
  std::vector<uint8_t> after;                 // status record after the call
  VirtualTime carrier_from = 0, ended_at = 0;  // the lone carrier's start; when the host saw the end
  bool garbled_end = false;  // the command after the bursts has a bad FCS and is not repeated

  // `bursts` go out (each then MPS); `end` is the command after them (0: none), then DCN.
  // `carrier` (when not empty) goes first, as page data with no burst in it.
  void Run(const std::vector<std::vector<Spec>>& bursts, uint8_t end, const std::vector<uint8_t>& carrier = {}) {
    const Signal v29 = Carrier(Modulation::kV29, 9600);
    ctx.SetBody([&, end] {
      peer.Wait(kSecond);
      if (!DialOut(ctx, far, "5551001", 60 * kSecond)) return;
      peer.ReceiveFrames(10 * kSecond);
      auto train = [&] {
        peer.SendFrames({Frame(false, 0x23, {'T', 'L', 'V', 'R', 0x01, 0x00}),
                         Frame(true, 0x83, {0x00, 0x06, 0x00, 0x00})});
        peer.Wait(80 * kMillisecond);
        peer.SendCarrier(v29, std::vector<uint8_t>(1800, 0));
        std::vector<uint8_t> cfr = peer.ReceiveFrame(5 * kSecond);
        return cfr.size() >= 3 && (cfr[2] & 0xFE) == 0x84;
      };
      if (!train()) return;
      if (!carrier.empty()) {
        peer.Wait(80 * kMillisecond);
        carrier_from = ctx.Now();
        peer.SendCarrier(v29, carrier);
        peer.Wait(10 * kSecond);
      }
      for (const std::vector<Spec>& b : bursts) {
        peer.Wait(80 * kMillisecond);
        peer.SendCarrier(v29, BurstBytes(b));
        peer.Wait(100 * kMillisecond);
        peer.SendFrames({Frame(true, kMps)});
        answers.push_back(peer.ReceiveFrame(5 * kSecond));
        // RTN asks for a new training before the next burst.
        if (answers.back().size() >= 3 && (answers.back()[2] & 0xFE) == kRtn && !train()) return;
      }
      if (end) {
        peer.SendFrames({Frame(true, end)}, garbled_end);
        answers.push_back(peer.ReceiveFrame(5 * kSecond));
        if (garbled_end) peer.Wait(10 * kSecond);  // and never sends it again
      }
      peer.SendFrames({Frame(true, kDcn)});
      peer.Wait(2 * kSecond);
      far.SetHook(false, ctx.Now());
    });
    rig.Run([&] {
      rig.Event();
      rig.Command(0x14, {1});
      out = fk::HostAwaitCall(rig, 300 * kSecond);
      ended_at = rig.pc.Now();
      after = rig.Status();
      got = fk::HostReadTransfers(rig);
    });
  }

  // The FCFs of the answers (X bit cleared), 0 for none.
  std::vector<uint8_t> Fcfs() const {
    std::vector<uint8_t> v;
    for (const auto& a : answers) v.push_back(a.size() >= 3 ? static_cast<uint8_t>(a[2] & 0xFE) : 0);
    return v;
  }
  // Word i of an MCF's block status (0-7 received, 8-15 still needed).
  static uint16_t StatusWordOf(const std::vector<uint8_t>& mcf, size_t i) {
    return mcf.size() >= 3 + 2 * i + 2 ? static_cast<uint16_t>(mcf[3 + 2 * i] | (mcf[4 + 2 * i] << 8)) : 0;
  }
};


TEST(BoardFiles, SpecialCasesOfAScriptedSender) {
  const std::vector<uint8_t> file = Bytes(1500, 11);
  const std::vector<uint8_t> good = Descriptor("CASE.DAT", 1500);
  const Spec d = DescriptorFrame({good, good, good, good});
  struct Case {
    const char* name;
    std::vector<std::vector<Spec>> bursts;
    uint8_t end;
    int result;
    std::vector<uint8_t> fcfs;
    std::vector<uint16_t> first_received;  // the first MCF's received list (empty: not checked)
    bool file_arrives;
    uint16_t retransmissions;  // at least
    bool garbled_end = false;
  } cases[] = {
      {"descriptor copy 1 damaged, accepted",
       {Burst({DescriptorFrame({Spoilt(good, 3), good, good, good}), DataFrame(0, file), DataFrame(1, file)})},
       kEop, 0, {kRtp, kMcf}, {}, true, 0},
      // A refused descriptor weighs 40 in the error score: RTN, a new training, the burst again.
      {"descriptor copies 2 and 4 damaged: refused, sent again",
       {Burst({DescriptorFrame({good, Spoilt(good, 5), good, Spoilt(good, 9)}), DataFrame(0, file)}),
        Burst({d, DataFrame(0, file), DataFrame(1, file)})},
       kEop, 0, {kRtn, kRtp, kMcf}, {}, true, 2},
      {"all three copies different: the descriptor and the burst's data sent again",
       {Burst({DescriptorFrame({Spoilt(good, 1), Spoilt(good, 2), Spoilt(good, 3), good}), DataFrame(0, file), DataFrame(1, file)}),
        Burst({d, DataFrame(0, file), DataFrame(1, file)})},
       kEop, 0, {kRtn, kRtp, kMcf}, {}, true, 3},
      {"frame 1 damaged: resent alone",
       {Burst({d, DataFrame(0, file), [&] { Spec f = DataFrame(1, file); f.bad_crc = true; return f; }()}),
        Burst({DataFrame(1, file)})},
       kEop, 0, {kMcf, kRtp, kMcf}, {0xFFFE, 0, 0xFFFF}, true, 1},
      {"a wrong header complement counts damaged",
       {Burst({d, [&] { Spec f = DataFrame(0, file); f.bad_complement = true; return f; }(), DataFrame(1, file)}),
        Burst({DataFrame(0, file)})},
       kEop, 0, {kMcf, kRtp, kMcf}, {0xFFFE, 0xFFFF, 1}, true, 1},
      {"EOP before the transfer is through",
       {Burst({d, DataFrame(0, file)})}, kEop, 31, {kMcf, kDcnFcf}, {0xFFFE, 0}, false, 0},
      // A command lost while the transfer is not through: CRP, and when nothing follows, the end.
      {"a garbled command where a burst was due",
       {Burst({d, DataFrame(0, file)})}, kMps, 31, {kMcf, kCrp}, {0xFFFE, 0}, false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSender s;
    s.garbled_end = c.garbled_end;
    s.Run(c.bursts, c.end);
    EXPECT_EQ(s.out.result, c.result);
    EXPECT_TRUE(s.out.ended);
    EXPECT_EQ(s.Fcfs(), c.fcfs);
    for (size_t i = 0; i < c.first_received.size() && !s.answers.empty(); ++i)
      EXPECT_EQ(ScriptedSender::StatusWordOf(s.answers[0], i), c.first_received[i]) << i;
    EXPECT_GE(StatusWord(s.after, 8), c.retransmissions);
    if (c.file_arrives) {
      ASSERT_EQ(s.got.size(), 1u);
      EXPECT_EQ(s.got[0].name, "CASE.DAT");
      EXPECT_EQ(s.got[0].announced, 1500u);
      EXPECT_TRUE(s.got[0].bytes == file);
    }
  }
}

// No burst start in the page carrier: 93, the call ended; also when the carrier goes on
// with anything else for as long as it likes.
TEST(BoardFiles, NoBurstStartEndsTheCall) {
  for (const std::vector<uint8_t>& carrier : {std::vector<uint8_t>(2400, 0), std::vector<uint8_t>(60000, 0x55)}) {
    SCOPED_TRACE(carrier.size());
    ScriptedSender s;
    s.Run({}, 0, carrier);
    EXPECT_EQ(s.out.result, 93);
    EXPECT_TRUE(s.out.ended);
    // The board gives up before the carrier ends: 4 hunts of 65536 bits at 9600 bit/s, then
    // at most 6.7 s for the carrier to end.
    const VirtualTime carrier_end = s.carrier_from + carrier.size() * 8 * kSecond / 9600;
    EXPECT_EQ(s.ended_at < carrier_end, carrier.size() > 8192 * 4);
  }
}

// What a hostile sender puts in the descriptor: a name without its NUL is cut to 63
// characters; a size whose frames would need the special numbers is refused.
TEST(BoardFiles, HostileDescriptors) {
  {
    SCOPED_TRACE("64 characters, no NUL");
    const std::string long_name(64, 'N');
    const std::vector<uint8_t> desc = Descriptor(long_name, 10);
    ScriptedSender s;
    s.Run({Burst({DescriptorFrame({desc, desc, desc, desc}), DataFrame(0, Bytes(10, 2))})}, kEop);
    EXPECT_EQ(s.out.result, 0);
    ASSERT_EQ(s.got.size(), 1u);
    EXPECT_EQ(s.got[0].name, std::string(63, 'N'));
    EXPECT_TRUE(s.got[0].bytes == Bytes(10, 2));
  }
  {
    SCOPED_TRACE("a size of FFF0h frames");
    const std::vector<uint8_t> desc = Descriptor("HUGE.DAT", 0xFFF0u * 1024u + 1);
    ScriptedSender s;
    s.Run({Burst({DescriptorFrame({desc, desc, desc, desc})})}, 0);
    EXPECT_EQ(s.out.result, 92);
    EXPECT_TRUE(s.out.ended);
  }
}

// A receiver scripted at the level of the line answers the board's first burst with frame 3
// damaged: the board sends it again at the head of its next burst, and counts it.
TEST(BoardFiles, AFrameReportedDamagedIsSentAgain) {
  const std::vector<uint8_t> file = Bytes(10 * 1024, 21);
  fk::KernelRig rig;
  Line& far = rig.exchange.AddLine("5550100");
  Context& ctx = rig.sched.Add("peer");
  ScriptedPeer peer{ctx, far};
  const Signal v29 = Carrier(Modulation::kV29, 9600);
  std::vector<std::vector<uint8_t>> bursts;
  std::vector<uint8_t> commands;
  auto answer = [&](uint8_t fcf, std::vector<uint8_t> info = {}) {
    peer.Wait(100 * kMillisecond);
    peer.SendFrames({Frame(true, fcf, std::move(info))});
  };
  auto command = [&] {
    std::vector<uint8_t> f = peer.ReceiveFrame(10 * kSecond);
    commands.push_back(f.size() >= 3 ? static_cast<uint8_t>(f[2] & 0xFE) : 0);
  };
  ctx.SetBody([&] {
    if (!AnswerAfter(ctx, far, 1, 60 * kSecond)) return;
    peer.Wait(500 * kMillisecond);
    peer.SendFrames({Frame(false, 0x20, {'T', 'L', 'V', 'R', 0x00, 0x00}), Frame(true, 0x80, {0x00, 0x0E, 0x00, 0x00})});
    peer.ReceiveFrames(10 * kSecond);     // NSS, TSI, DCS
    peer.ReceiveCarrier(v29, 5 * kSecond);  // the training check
    answer(0x84);                          // CFR
    auto words = [](std::vector<uint16_t> w) {
      std::vector<uint8_t> b;
      for (uint16_t x : w) b.insert(b.end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8)});
      return b;
    };
    bursts.push_back(peer.ReceiveCarrier(v29, 10 * kSecond));
    command();
    answer(kMcf, words({0xFFFE, 0, 1, 2, 0xFFFF, 4, 5, 6, 3, 7, 8, 9, 0xFFF9, 0xFFF9, 0xFFF9, 0xFFF9}));
    bursts.push_back(peer.ReceiveCarrier(v29, 10 * kSecond));
    command();
    answer(kRtp);
    command();
    answer(kMcf);
    command();
    peer.Wait(kSecond);
    far.SetHook(false, ctx.Now());
  });
  fk::CallOutcome out;
  std::vector<uint8_t> after;
  rig.Run([&] {
    rig.Event();
    fk::HostWriteTransfers(rig, {{"TEN.DAT", file}});
    out = fk::HostOriginate(rig, "5550100", 300 * kSecond);
    after = rig.Status();
  });
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(commands, (std::vector<uint8_t>{0x4E, 0x4E, 0x2E, kDcnFcf}));  // MPS, MPS, EOP, DCN
  ASSERT_EQ(bursts.size(), 2u);
  // The second burst: 3, 7, 8, 9, then nothing; frame 3 with its bytes.
  std::vector<uint8_t> second = bursts[1];
  size_t at = 0;
  while (at < second.size() && second[at] != 0xFF) ++at;
  while (at < second.size() && second[at] == 0xFF) ++at;
  ASSERT_LT(at + 1 + 8 + 1024, second.size());
  ++at;
  std::vector<uint16_t> numbers;
  for (int f = 0; f < 8 && at + 12 <= second.size(); ++f) {
    numbers.push_back(static_cast<uint16_t>(second[at + 2] | (second[at + 3] << 8)));
    if (f == 0) {
      EXPECT_TRUE(std::equal(file.begin() + 3 * 1024, file.begin() + 4 * 1024, second.begin() + at + 8));
    }
    at += 12 + (second[at] == 0x85 ? 0 : 1024);
  }
  EXPECT_EQ(numbers, (std::vector<uint16_t>{3, 7, 8, 9, 0xFFF9, 0xFFF9, 0xFFF9, 0xFFF9}));
  EXPECT_EQ(StatusWord(after, 8), 1);  // frame 3's second sending
}

}  // namespace
}  // namespace platform::line::testing
