// Two spandsp fax machines call each other over the exchange: the machine adapter, the tap and
// the exchange's carriers and frames, checked end to end and by outside tools (python3-crcmod
// for the FCS, fax2tiff and g3topbm for the page data).
#include <gtest/gtest.h>
#include <unistd.h>

#include <spandsp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "firmware/kernel/t4_test_pages.h"
#include "platform/line/tap.h"
#include "tests/line/fax_tiff.h"
#include "tests/line/t30_machine.h"

namespace platform::line::testing {
namespace {

using firmware::PageImage;

std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "t30_" + std::to_string(::getpid()) + "_" + name;
}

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

}  // namespace
}  // namespace platform::line::testing
