// Two spandsp fax machines call each other over the exchange: the machine adapter, the tap and
// the exchange's carriers and frames, checked end to end and by outside tools (python3-crcmod
// for the FCS, fax2tiff and g3topbm for the page data).
#include <gtest/gtest.h>

#include <spandsp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "firmware/kernel/t4_decode.h"
#include "firmware/kernel/t4_page_image.h"
#include "firmware/kernel/t4_test_pages.h"
#include "platform/line/tap.h"
#include "tests/line/fax_tiff.h"
#include "tests/line/scripted_peer.h"
#include "tests/line/t30_machine.h"
#include "tests/support/drive_root.h"

namespace platform::line::testing {
namespace {

using firmware::PageImage;

std::string TempPath(const std::string& name) { return (telverine_test::TestScratch("t30") / name).string(); }

struct CallSetup {
  int modems = T30_SUPPORT_V27TER | T30_SUPPORT_V29;
  int compressions = T30_SUPPORT_T4_1D_COMPRESSION | T30_SUPPORT_T4_2D_COMPRESSION;
  bool fine = false;
  // Bit errors on the receiving line.
  uint32_t errors_per_million = 0;
  VirtualTime errors_from = 0, errors_until = 0;
  VirtualTime receiver_hangs_up = 0;
};

// A sender dials a receiver; both lines tapped; the receiver stores what it gets.
struct FaxCall {
  std::vector<PageImage> pages = {firmware::testing::TextPage(216, 300, 5),
                                  firmware::testing::TextPage(216, 250, 9)};
  std::string src = TempPath("src.tif"), dst = TempPath("dst.tif");
  Scheduler sched;
  Context& clock = sched.Add("clock");
  Exchange ex;
  Line& a = ex.AddLine("5551001");
  Line& b = ex.AddLine("5551002");
  LineTap tap_a{a}, tap_b{b};
  std::unique_ptr<T30Machine> sender, receiver;

  explicit FaxCall(const CallSetup& s) {
    EXPECT_TRUE(WriteFaxTiff(src, pages, s.fine));
    std::remove(dst.c_str());
    b.faults().octet_errors_per_million = s.errors_per_million;
    b.faults().errors_from = s.errors_from;
    b.faults().errors_until = s.errors_until;
    a.faults().hangup_at = s.receiver_hangs_up;
    T30MachineConfig tx;
    tx.name = "sender";
    tx.ident = "SENDER 1";
    tx.dial = "5551002";
    tx.send_tiff = src;
    tx.modems = s.modems;
    tx.compressions = s.compressions;
    T30MachineConfig rx = tx;
    rx.name = "receiver";
    rx.ident = "RECEIVER 2";
    rx.dial.clear();
    rx.send_tiff.clear();
    rx.receive_tiff = dst;
    sender = std::make_unique<T30Machine>(sched, a, tx);
    receiver = std::make_unique<T30Machine>(sched, b, rx);
    clock.SetBody([this] {
      while (!(sender->done() && receiver->done()) && clock.Now() < 400 * kSecond)
        clock.WaitUntil(clock.Now() + 100 * kMillisecond);
    });
    sched.Run();
  }
  ~FaxCall() {
    std::remove(src.c_str());
    std::remove(dst.c_str());
  }
};

// The FCF octets (X bit included) of the frames on a tap.
std::vector<uint8_t> Fcfs(const LineTap& tap) {
  std::vector<uint8_t> v;
  for (const TapFrame& f : tap.Frames()) v.push_back(f.bytes.size() >= 3 ? f.bytes[2] : 0);
  return v;
}

bool Contains(const std::vector<uint8_t>& v, uint8_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

TEST(T30Machine, TwoMachinesSendATwoPageTiff) {
  struct Case {
    const char* name;
    CallSetup setup;
    int bit_rate;
  } cases[] = {
      {"V.29 9600, 2D", {}, 9600},
      {"V.27ter 4800, 1D, fine",
       {T30_SUPPORT_V27TER, T30_SUPPORT_T4_1D_COMPRESSION, true}, 4800},
      {"V.17 14400, 2D", {T30_SUPPORT_V27TER | T30_SUPPORT_V29 | T30_SUPPORT_V17}, 14400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaxCall call(c.setup);
    EXPECT_EQ(call.sender->result(), T30_ERR_OK);
    EXPECT_EQ(call.receiver->result(), T30_ERR_OK);
    EXPECT_EQ(call.sender->remote_ident(), "RECEIVER 2");
    EXPECT_EQ(call.receiver->remote_ident(), "SENDER 1");
    EXPECT_EQ(call.sender->pages_sent(), 2);
    EXPECT_EQ(call.receiver->pages_received(), 2);
    std::vector<PageImage> got = ReadFaxTiff(call.dst);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0] == call.pages[0]);
    EXPECT_TRUE(got[1] == call.pages[1]);
    // The pages went at the rate asked, both on one carrier each.
    std::vector<const TapSegment*> pages = call.tap_a.Pages();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0]->s.rate, c.bit_rate);
    // Both machines hung up (the exchange judges a hang-up after 300 ms on hook).
    const VirtualTime later = std::max(call.sender->done_at(), call.receiver->done_at()) + kSecond;
    EXPECT_EQ(call.a.Hear(later), Silence());
    EXPECT_EQ(call.a.state(), LineState::kIdle);
    EXPECT_EQ(call.b.state(), LineState::kIdle);
  }
}

TEST(LineTap, RecordsTheCallsFramesTrainingAndPages) {
  FaxCall call(CallSetup{T30_SUPPORT_V29, T30_SUPPORT_T4_1D_COMPRESSION});
  ASSERT_EQ(call.receiver->result(), T30_ERR_OK);
  // Caller's frames carry the X bit, the answerer's do not.
  EXPECT_EQ(Fcfs(call.tap_a), (std::vector<uint8_t>{T30_TSI | 1, T30_DCS | 1, T30_MPS | 1,
                                                    T30_EOP | 1, T30_DCN | 1}));
  EXPECT_EQ(Fcfs(call.tap_b), (std::vector<uint8_t>{T30_CSI, T30_DIS, T30_CFR, T30_MCF, T30_MCF}));
  // The tap holds what the machine handed to the line, with the FCS the adapter added.
  std::vector<std::string> sent;
  for (const std::string& f : call.sender->frame_log())
    if (f[0] == '>') sent.push_back(f.substr(1));
  std::vector<TapFrame> frames = call.tap_a.Frames();
  ASSERT_EQ(frames.size(), sent.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    std::string hex;
    char h[4];
    for (size_t k = 0; k + 2 < frames[i].bytes.size(); ++k) {
      std::snprintf(h, sizeof h, " %02X", frames[i].bytes[k]);
      hex += h;
    }
    EXPECT_EQ(hex, sent[i]);
    EXPECT_TRUE(frames[i].FcsGood());
  }

  // Every V.21 frame of both directions passes an outside x-25 check.
  const std::string list = TempPath("frames.txt");
  {
    std::ofstream out(list);
    for (const LineTap* tap : {&call.tap_a, &call.tap_b})
      for (const TapFrame& f : tap->Frames()) {
        for (uint8_t x : f.bytes) out << std::hex << int(x) << ' ';
        out << '\n';
      }
  }
  const std::string check =
      "/usr/bin/python3 -c \"import sys, crcmod.predefined as p\n"
      "crc = p.mkPredefinedCrcFun('x-25')\n"
      "n = 0\n"
      "for line in open(sys.argv[1]):\n"
      "    b = bytes(int(x, 16) for x in line.split())\n"
      "    assert crc(b[:-2]) == b[-2] | b[-1] << 8, line\n"
      "    n += 1\n"
      "assert n == 10, n\" " + list;
  EXPECT_EQ(std::system(check.c_str()), 0) << check;
  std::remove(list.c_str());

  // The training check: 1.5 s of zeros at 9600 bit/s, after the V.29 training.
  std::vector<const TapSegment*> v29 = call.tap_a.Carriers(Modulation::kV29, 9600);
  ASSERT_EQ(v29.size(), 3u);  // TCF, page 1, page 2
  std::vector<uint8_t> tcf = v29[0]->Bytes();
  EXPECT_NEAR(double(tcf.size()), 1800.0, 10.0);
  EXPECT_EQ(std::count(tcf.begin(), tcf.end(), 0), std::ptrdiff_t(tcf.size()));
  EXPECT_GE(v29[0]->octets.front().at - v29[0]->start, 253 * kMillisecond);

  // Each page's data, written as raw G3 (least significant bit first), decodes to the page.
  std::vector<const TapSegment*> pages = call.tap_a.Pages();
  ASSERT_EQ(pages.size(), 2u);
  const std::string raw = TempPath("page.g3"), pbm = TempPath("page.pbm"), tif = TempPath("page.tif");
  for (size_t p = 0; p < 2; ++p) {
    SCOPED_TRACE(p);
    const PageImage& want = call.pages[p];
    ASSERT_TRUE(WriteBytes(raw, pages[p]->Bytes()));
    std::string g3topbm = "g3topbm -reversebits -stop_error " + raw + " > " + pbm;
    ASSERT_EQ(std::system(g3topbm.c_str()), 0) << g3topbm;
    std::ifstream in(pbm, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    PageImage read;
    std::string error;
    ASSERT_TRUE(firmware::ReadPbm(file, read, error)) << error;
    EXPECT_TRUE(read == want);
    std::string fax2tiff = "fax2tiff -1 -o " + tif + " " + raw + " 2>/dev/null";
    ASSERT_EQ(std::system(fax2tiff.c_str()), 0) << fax2tiff;
    std::vector<PageImage> decoded = ReadFaxTiff(tif);
    ASSERT_EQ(decoded.size(), 1u);
    // fax2tiff takes the EOLs of the RTC after the first for white lines.
    ASSERT_GE(decoded[0].rows, want.rows);
    ASSERT_LE(decoded[0].rows, want.rows + 6);
    decoded[0].rows = want.rows;
    decoded[0].pels.resize(want.pels.size());
    EXPECT_TRUE(decoded[0] == want);
  }
  std::remove(raw.c_str());
  std::remove(pbm.c_str());
  std::remove(tif.c_str());
}

// Bit errors within a window: in the training check they give FTT; in the first page they
// give RTN while the training before it passed. The times come from a clean run (runs are
// reproducible to the nanosecond).
TEST(LineTap, ErrorsInAWindowSpoilTheTrainingOrThePage) {
  CallSetup clean{T30_SUPPORT_V29, T30_SUPPORT_T4_1D_COMPRESSION};
  VirtualTime delay = 0;
  std::vector<std::pair<VirtualTime, VirtualTime>> tcf, page;
  {
    FaxCall call(clean);
    ASSERT_EQ(call.receiver->result(), T30_ERR_OK);
    delay = call.ex.path_delay();
    std::vector<const TapSegment*> v29 = call.tap_a.Carriers(Modulation::kV29, 9600);
    ASSERT_EQ(v29.size(), 3u);
    tcf.push_back({v29[0]->start + delay, v29[0]->end + delay});
    page.push_back({v29[1]->start + delay, v29[1]->end + delay});
  }
  struct Case {
    const char* name;
    VirtualTime from, until;
    uint8_t seen, not_seen;
  } cases[] = {
      {"training", tcf[0].first, tcf[0].second, T30_FTT, T30_RTN},
      {"page", page[0].first, page[0].second, T30_RTN, T30_FTT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallSetup s = clean;
    s.errors_per_million = 50000;
    s.errors_from = c.from;
    s.errors_until = c.until;
    FaxCall call(s);
    std::vector<uint8_t> answers = Fcfs(call.tap_b);
    EXPECT_TRUE(Contains(answers, c.seen));
    EXPECT_FALSE(Contains(answers, c.not_seen));
    // Spoiled once, the call still ends well: a retrain, or a second try of the page.
    EXPECT_EQ(call.sender->result(), T30_ERR_OK);
  }
}

TEST(T30Machine, AHangUpMidPageEndsBothMachines) {
  CallSetup s;
  s.receiver_hangs_up = 20 * kSecond;
  FaxCall call(s);
  EXPECT_EQ(call.sender->result(), T30_ERR_CALLDROPPED);
  EXPECT_EQ(call.receiver->result(), T30_ERR_CALLDROPPED);
  EXPECT_LT(call.sender->done_at(), 21 * kSecond);
  EXPECT_LT(call.receiver->done_at(), 21 * kSecond);
  EXPECT_EQ(call.receiver->pages_received(), 0);
  // The hang-up cut the first page short: its carrier began before and its data stopped there.
  std::vector<const TapSegment*> pages = call.tap_a.Pages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_LT(pages[0]->start, 20 * kSecond);
  EXPECT_LT(pages[0]->octets.back().at, 20 * kSecond + 10 * kMillisecond);
  EXPECT_GT(pages[0]->octets.back().at, 20 * kSecond - 10 * kMillisecond);
}

// The capability bits of DIS and DCS that matter here, bit 1 the first octet's lowest:
// bit 10 receiving, bits 11-14 the modem (V.27ter 4800: 0100, V.29 9600: 1000, both
// offered: 1100), bit 16 two-dimensional coding, bits 21-23 the scan time (000: 20 ms).
constexpr uint8_t kReceiving = 0x02, kV27ter4800 = 0x08, kV29At9600 = 0x04, kBothModems = 0x0C,
                  kTwoD = 0x80;

Signal CarrierOfDcs(uint8_t bits9to16) {
  switch (bits9to16 & 0x3C) {
    case kV29At9600: return Carrier(Modulation::kV29, 9600);
    case kV27ter4800: return Carrier(Modulation::kV27ter, 4800);
    default: return Silence();
  }
}

struct PeerCall {
  std::vector<PageImage> pages = {firmware::testing::TextPage(216, 300, 5),
                                  firmware::testing::TextPage(216, 250, 9)};
  std::string tiff = TempPath("peer.tif");
  Scheduler sched;
  Context& clock = sched.Add("clock");
  Exchange ex;
  Line& peer_line = ex.AddLine("5552001");
  Line& machine_line = ex.AddLine("5552002");
  LineTap tap{machine_line};
  Context& peer_ctx = sched.Add("peer");
  ScriptedPeer peer{peer_ctx, peer_line};
  std::unique_ptr<T30Machine> machine;
  bool peer_done = false;

  void Run(T30MachineConfig cfg, std::function<void()> script) {
    machine = std::make_unique<T30Machine>(sched, machine_line, std::move(cfg));
    peer_ctx.SetBody([this, script] {
      script();
      peer_line.Transmit(Silence(), peer_ctx.Now());
      peer_line.SetHook(false, peer_ctx.Now());
      peer_done = true;
    });
    clock.SetBody([this] {
      while (!(machine->done() && peer_done) && clock.Now() < 300 * kSecond)
        clock.WaitUntil(clock.Now() + 100 * kMillisecond);
    });
    sched.Run();
  }
  ~PeerCall() { std::remove(tiff.c_str()); }
};

// The scripted peer dials and sends two pages, 1D at V.29 9600 as its DCS says, with the
// scan-line fill of 20 ms; spandsp answers and stores them.
TEST(T30Machine, StoresTwoPagesAScriptedSenderPutsOnTheLine) {
  PeerCall call;
  T30MachineConfig cfg;
  cfg.name = "receiver";
  cfg.ident = "SPANDSP RX";
  cfg.receive_tiff = call.tiff;
  std::remove(call.tiff.c_str());
  std::vector<std::vector<uint8_t>> dis, answers;
  call.Run(cfg, [&] {
    ScriptedPeer& p = call.peer;
    ASSERT_TRUE(DialOut(call.peer_ctx, call.peer_line, "5552002", 60 * kSecond));
    dis = p.ReceiveFrames(10 * kSecond);
    ASSERT_FALSE(dis.empty());
    p.Wait(75 * kMillisecond);
    p.SendFrames({IdFrame(T30_TSI | 1, "SCRIPTED 7"),
                  Frame(true, T30_DCS | 1, {0x00, kReceiving | kV29At9600, 0x00})});
    p.Wait(75 * kMillisecond);
    const Signal v29 = Carrier(Modulation::kV29, 9600);
    p.SendCarrier(v29, std::vector<uint8_t>(1800, 0));  // the training check, 1.5 s
    answers.push_back(p.ReceiveFrame(5 * kSecond));
    for (size_t i = 0; i < call.pages.size(); ++i) {
      p.Wait(75 * kMillisecond);
      p.SendCarrier(v29, firmware::EncodeT4Page(call.pages[i], {false, 1, true, false, 7, 192}));
      p.Wait(75 * kMillisecond);
      p.SendFrames({Frame(true, (i + 1 == call.pages.size() ? T30_EOP : T30_MPS) | 1)});
      answers.push_back(p.ReceiveFrame(5 * kSecond));
    }
    p.Wait(75 * kMillisecond);
    p.SendFrames({Frame(true, T30_DCN | 1)});
  });
  // spandsp's DIS offers V.29 and receiving, as its DCS decoding assumes.
  ASSERT_FALSE(dis.empty());
  const std::vector<uint8_t>& fields = dis.back();
  ASSERT_GE(fields.size(), 5u);
  EXPECT_EQ(fields[2], T30_DIS);
  EXPECT_EQ(fields[4] & (kReceiving | kBothModems), kReceiving | kBothModems);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], Frame(true, T30_CFR));
  EXPECT_EQ(answers[1], Frame(true, T30_MCF));
  EXPECT_EQ(answers[2], Frame(true, T30_MCF));
  EXPECT_EQ(call.machine->result(), T30_ERR_OK);
  EXPECT_EQ(call.machine->remote_ident(), "SCRIPTED 7");
  EXPECT_EQ(call.machine->pages_received(), 2);
  std::vector<PageImage> got = ReadFaxTiff(call.tiff);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0] == call.pages[0]);
  EXPECT_TRUE(got[1] == call.pages[1]);
}

// spandsp dials the scripted peer and sends a two-page TIFF; the peer answers with CED and a
// DIS that offers V.27ter and V.29 and 2D, takes the rate and coding from the DCS, checks the
// training and decodes the pages with the board's own decoder.
TEST(T30Machine, SendsATwoPageTiffToAScriptedReceiver) {
  PeerCall call;
  ASSERT_TRUE(WriteFaxTiff(call.tiff, call.pages, false));
  T30MachineConfig cfg;
  cfg.name = "sender";
  cfg.ident = "SPANDSP TX";
  cfg.dial = "5552001";
  cfg.send_tiff = call.tiff;
  std::vector<std::vector<uint8_t>> commands;
  std::vector<uint8_t> tcf;
  std::vector<std::vector<uint8_t>> received;
  uint8_t dcs = 0;
  call.Run(cfg, [&] {
    ScriptedPeer& p = call.peer;
    ASSERT_TRUE(AnswerAfter(call.peer_ctx, call.peer_line, 1, 60 * kSecond));
    call.peer_line.Transmit(Tone(2100), call.peer_ctx.Now());
    p.Wait(3 * kSecond);
    call.peer_line.Transmit(Silence(), call.peer_ctx.Now());
    p.Wait(75 * kMillisecond);
    p.SendFrames({IdFrame(T30_CSI, "SCRIPTED 8"),
                  Frame(true, T30_DIS, {0x00, kReceiving | kBothModems | kTwoD, 0x00})});
    commands = p.ReceiveFrames(10 * kSecond);
    ASSERT_GE(commands.size(), 2u);
    ASSERT_GE(commands.back().size(), 5u);
    dcs = commands.back()[4];
    const Signal s = CarrierOfDcs(dcs);
    ASSERT_EQ(s.kind, Signal::kCarrier);
    tcf = p.ReceiveCarrier(s, 5 * kSecond);
    p.Wait(75 * kMillisecond);
    p.SendFrames({Frame(true, T30_CFR)});
    for (;;) {
      received.push_back(p.ReceiveCarrier(s, 10 * kSecond));
      std::vector<uint8_t> post = p.ReceiveFrame(10 * kSecond);
      ASSERT_GE(post.size(), 3u);
      commands.push_back(post);
      p.Wait(75 * kMillisecond);
      p.SendFrames({Frame(true, T30_MCF)});
      if ((post[2] & 0xFE) != T30_MPS) break;
    }
    commands.push_back(p.ReceiveFrame(10 * kSecond));
  });
  ASSERT_EQ(commands.size(), 5u);
  EXPECT_EQ(commands[0][2], T30_TSI | 1);
  EXPECT_EQ(commands[1][2], T30_DCS | 1);
  EXPECT_EQ(commands[2], Frame(true, T30_MPS | 1));
  EXPECT_EQ(commands[3], Frame(true, T30_EOP | 1));
  EXPECT_EQ(commands[4], Frame(true, T30_DCN | 1));
  // The best offer taken: V.29 9600, 2D.
  EXPECT_EQ(dcs & 0x3C, kV29At9600);
  EXPECT_EQ(dcs & kTwoD, kTwoD);
  EXPECT_NEAR(double(tcf.size()), 1800.0, 10.0);
  EXPECT_EQ(std::count(tcf.begin(), tcf.end(), 0), std::ptrdiff_t(tcf.size()));
  ASSERT_EQ(received.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    firmware::DecodedPage d = firmware::DecodeT4Page(received[i], 216, true);
    ASSERT_FALSE(d.results.empty());
    EXPECT_EQ(d.results.back(), firmware::T4_PAGE_END);
    EXPECT_TRUE(d.page == call.pages[i]);
  }
  EXPECT_EQ(call.machine->result(), T30_ERR_OK);
  EXPECT_EQ(call.machine->remote_ident(), "SCRIPTED 8");
  EXPECT_EQ(call.machine->pages_sent(), 2);
}

}  // namespace
}  // namespace platform::line::testing
