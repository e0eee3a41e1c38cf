// The board's fax call against spandsp's T.30 as the far fax machine: the board driven through
// the driver as QSERVE drives it (block flag, page writes, dial text, originate; reads at the
// receiving end), both ways, the pages compared row for row.
#include <gtest/gtest.h>

#include <spandsp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "firmware/kernel/fax_call_testing.h"
#include "firmware/kernel/fax_phases.h"
#include "firmware/kernel/kernel_testing.h"
#include "firmware/kernel/t4_test_pages.h"
#include "platform/line/tap.h"
#include "tests/line/fax_tiff.h"
#include "firmware/kernel/t4_decode.h"
#include "tests/line/scripted_peer.h"
#include "tests/line/t30_machine.h"

namespace platform::line::testing {
namespace {

using firmware::PageImage;
namespace fk = firmware::kernel;

using fk::TempPath;

const std::vector<PageImage> kPages = {firmware::testing::TextPage(216, 400, 3),
                                       firmware::testing::TextPage(216, 300, 7)};

// g3topbm's reading of a page's raw G3 (least significant bit first).
PageImage G3ToPbm(const std::vector<uint8_t>& g3) {
  const std::string raw = TempPath("page.g3"), pbm = TempPath("page.pbm");
  EXPECT_TRUE(WriteBytes(raw, g3));
  std::string cmd = "g3topbm -reversebits -stop_error " + raw + " > " + pbm;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(pbm, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
  PageImage read;
  std::string error;
  EXPECT_TRUE(firmware::ReadPbm(file, read, error)) << error;
  std::remove(raw.c_str());
  std::remove(pbm.c_str());
  return read;
}

TEST(BoardFax, SpandspStoresTheBoardsPages) {
  for (int compressions : {int(T30_SUPPORT_T4_1D_COMPRESSION), T30_SUPPORT_T4_1D_COMPRESSION | T30_SUPPORT_T4_2D_COMPRESSION}) {
    const bool two_d = compressions & T30_SUPPORT_T4_2D_COMPRESSION;
    SCOPED_TRACE(two_d ? "2D" : "1D");
    const std::string dst = TempPath("rx.tif");
    std::remove(dst.c_str());
    fk::KernelRig rig;
    Line& far = rig.exchange.AddLine("5550100");
    LineTap tap(*rig.board.line());
    T30MachineConfig cfg;
    cfg.name = "far";
    cfg.ident = "FAR END 77";
    cfg.receive_tiff = dst;
    cfg.compressions = compressions;
    T30Machine fax(rig.sched, far, cfg);
    fk::CallOutcome out;
    rig.Run([&] {
      rig.Event();
      fk::HostLocalId(rig, "BOARD 5551001");
      fk::HostWritePages(rig, kPages, false);
      out = fk::HostOriginate(rig, "5550100", 300 * kSecond);
      for (int i = 0; i < 100 && !fax.done(); ++i) rig.Idle(100 * kMillisecond);
    });
    EXPECT_EQ(out.result, 0);
    EXPECT_TRUE(fax.done());
    EXPECT_EQ(fax.result(), T30_ERR_OK);
    EXPECT_EQ(fax.remote_ident(), "BOARD 5551001");
    EXPECT_EQ(out.remote_id, "FAR END 77");
    std::vector<PageImage> got = ReadFaxTiff(dst);
    ASSERT_EQ(got.size(), kPages.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == kPages[i]) << "page " << i;
    // The DCS follows the receiver: 2D only when it offers it.
    bool dcs_2d = false;
    for (const TapFrame& f : tap.Frames())
      if (f.Fcf() == 0x82 && f.bytes.size() >= 5) dcs_2d = f.bytes[4] & 0x80;
    EXPECT_EQ(dcs_2d, two_d);
    if (!two_d) {
      std::vector<const TapSegment*> pages = tap.Pages();
      ASSERT_EQ(pages.size(), kPages.size());
      for (size_t i = 0; i < pages.size(); ++i) EXPECT_TRUE(G3ToPbm(pages[i]->Bytes()) == kPages[i]) << "page " << i;
    }
    std::remove(dst.c_str());
  }
}

TEST(BoardFax, TheBoardReceivesSpandspsPages) {
  const std::string src = TempPath("tx.tif");
  ASSERT_TRUE(WriteFaxTiff(src, kPages, true));
  fk::KernelRig rig;
  Line& far = rig.exchange.AddLine("5550100");
  T30MachineConfig cfg;
  cfg.name = "far";
  cfg.ident = "FAR END 77";
  cfg.dial = "5551001";
  cfg.send_tiff = src;
  T30Machine fax(rig.sched, far, cfg);
  fk::CallOutcome out;
  std::vector<PageImage> got;
  rig.Run([&] {
    rig.Event();
    rig.Command(0x14, {1});  // answer at the first ring
    out = fk::HostAwaitCall(rig, 300 * kSecond);
    got = fk::HostReadPages(rig);
  });
  EXPECT_EQ(out.result, 0);
  EXPECT_TRUE(fax.done());
  EXPECT_EQ(fax.result(), T30_ERR_OK);
  EXPECT_EQ(out.remote_id, "FAR END 77");
  ASSERT_EQ(got.size(), kPages.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == kPages[i]) << "page " << i;
  std::remove(src.c_str());
}

}  // namespace
}  // namespace platform::line::testing

namespace platform::line::testing {
namespace {

// Two boards on one exchange, each with its own PC and driver.
struct TwoBoards {
  Scheduler sched;
  Exchange exchange;
  fk::KernelRig a{sched, exchange, "5551001", "a"}, b{sched, exchange, "5551002", "b"};
  LineTap tap_a{*a.board.line()}, tap_b{*b.board.line()};
  fk::CallOutcome sent, received;
  std::vector<PageImage> rows;
  std::vector<uint8_t> a_after, b_after;  // status records after the call
  int a_owner = -1, b_owner = -1;         // line-owner bytes after the call

  // `a` sends `pages` (each with its resolution) to `b`; both capability masks `mask`.
  // With `late`, the host writes the last page only once the first has gone out and 3 s
  // have passed.
  void Call(const std::vector<PageImage>& pages, const std::vector<bool>& fine, uint8_t mask,
            bool late = false) {
    bool b_done = false;
    a.Start([&] {
      a.Event();
      fk::HostLocalId(a, "BOARD A");
      a.Command(0x1C, {mask});
      const size_t now = late ? pages.size() - 1 : pages.size();
      for (size_t i = 0; i < now; ++i) fk::HostWritePage(a, pages[i], fine[i]);
      if (!late) a.Command(0x2B);
      std::vector<uint8_t> text = {'5', '5', '5', '1', '0', '0', '2', 0};
      a.Command(platform::board::kCmdDialText, text);
      a.Command(0x0D);
      bool written = !late;
      sent = fk::HostAwaitCall(a, 400 * kSecond, [&](fk::CallOutcome& o) {
        if (written || o.phases.back() != 6) return;
        a.Idle(3 * kSecond);
        fk::HostWritePage(a, pages.back(), fine.back());
        a.Command(0x2B);
        written = true;
      });
      while (!b_done) a.Idle(100 * kMillisecond);
      a_after = a.Status();
      a_owner = a.kernel->line_owner;
    });
    b.Start([&] {
      b.Event();
      fk::HostLocalId(b, "BOARD B");
      b.Command(0x1C, {mask});
      b.Command(0x14, {1});
      received = fk::HostAwaitCall(b, 400 * kSecond);
      rows = fk::HostReadPages(b);
      b_after = b.Status();
      b_owner = b.kernel->line_owner;
      b_done = true;
    });
    sched.Run();
  }
};

// The DCS frames the tap saw (FCF without the X bit 82h).
std::vector<TapFrame> Dcs(const LineTap& tap) {
  std::vector<TapFrame> v;
  for (const TapFrame& f : tap.Frames())
    if (f.Fcf() == 0x82 && f.bytes.size() >= 9) v.push_back(f);
  return v;
}

// Every frame on both taps passes python3-crcmod's x-25 check.
void FramesPassX25(const std::vector<const LineTap*>& taps) {
  const std::string list = TempPath("frames.txt");
  size_t n = 0;
  {
    std::ofstream out(list);
    for (const LineTap* tap : taps)
      for (const TapFrame& f : tap->Frames()) {
        for (uint8_t x : f.bytes) out << std::hex << int(x) << ' ';
        out << '\n';
        ++n;
      }
  }
  ASSERT_GT(n, 6u);
  const std::string check =
      "/usr/bin/python3 -c \"import sys, crcmod.predefined as p\n"
      "crc = p.mkPredefinedCrcFun('x-25')\n"
      "for line in open(sys.argv[1]):\n"
      "    b = bytes(int(x, 16) for x in line.split())\n"
      "    assert crc(b[:-2]) == b[-2] | b[-1] << 8, line\" " + list;
  EXPECT_EQ(std::system(check.c_str()), 0) << check;
  std::remove(list.c_str());
}

// A page's data from the tap, as raw G3, decoded by fax2tiff.
PageImage Fax2Tiff(const TapSegment& seg, bool two_d, uint16_t rows) {
  const std::string raw = TempPath("page.g3"), tif = TempPath("page.tif");
  EXPECT_TRUE(WriteBytes(raw, seg.Bytes()));
  std::string cmd = std::string("fax2tiff ") + (two_d ? "-2" : "-1") + " -o " + tif + " " + raw + " 2>/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<PageImage> d = ReadFaxTiff(tif);
  std::remove(raw.c_str());
  std::remove(tif.c_str());
  if (d.size() != 1) return {};
  // fax2tiff takes the EOLs of the RTC after the first for white lines.
  EXPECT_GE(d[0].rows, rows);
  EXPECT_LE(d[0].rows, rows + 6);
  d[0].rows = rows;
  d[0].pels.resize(size_t{rows} * 216);
  return d[0];
}

TEST(BoardFax, TwoBoardsSendThreePagesAtEachRate) {
  const std::vector<PageImage> pages = {firmware::testing::TextPage(216, 260, 1),
                                        firmware::testing::HalftonePage(216, 120),
                                        firmware::testing::TextPage(216, 200, 2)};
  struct Case {
    const char* name;
    uint8_t mask;
    std::vector<bool> fine;
    uint8_t rate_field;  // DCS bits 11-14
    Modulation mod;
    uint16_t bps;
  } cases[] = {
      {"14400 V.17, standard", 0x3F, {false, false, false}, 0x20, Modulation::kV17, 14400},
      {"12000 V.17, fine", 0x1F, {true, true, true}, 0x28, Modulation::kV17, 12000},
      {"9600 V.29, standard", 0x0F, {false, false, false}, 0x04, Modulation::kV29, 9600},
      {"7200 V.29, fine", 0x07, {true, true, true}, 0x0C, Modulation::kV29, 7200},
      {"4800 V.27ter, standard", 0x03, {false, false, false}, 0x08, Modulation::kV27ter, 4800},
      {"2400 V.27ter, fine", 0x01, {true, true, true}, 0x00, Modulation::kV27ter, 2400},
      {"9600, resolution changes (EOM)", 0x0F, {false, true, false}, 0x04, Modulation::kV29, 9600},
      // Mask bit 80h: both boards one-dimensional, the DIS without 2D, the DCS too.
      {"9600 V.29, 1D", 0x8F, {false, false, false}, 0x04, Modulation::kV29, 9600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoBoards t;
    t.Call(pages, c.fine, c.mask);
    EXPECT_EQ(t.sent.result, 0);
    EXPECT_EQ(t.received.result, 0);
    EXPECT_TRUE(t.sent.ended && t.received.ended);
    EXPECT_EQ(t.sent.remote_id, "BOARD B");
    EXPECT_EQ(t.received.remote_id, "BOARD A");
    ASSERT_EQ(t.rows.size(), pages.size());
    for (size_t i = 0; i < pages.size(); ++i) EXPECT_TRUE(t.rows[i] == pages[i]) << "page " << i;
    // The phase byte: dialling, negotiation, pages and post-page commands, hang-up, idle.
    EXPECT_EQ(t.sent.phases.front(), 0);
    EXPECT_EQ(t.sent.phases.back(), 0);
    for (uint8_t p : {1, 5, 3, 6, 7}) EXPECT_NE(std::find(t.sent.phases.begin(), t.sent.phases.end(), p), t.sent.phases.end()) << int(p);
    for (uint8_t p : {2, 5, 4, 6, 7}) EXPECT_NE(std::find(t.received.phases.begin(), t.received.phases.end(), p), t.received.phases.end()) << int(p);
    // Transfer in progress (04h) only where a DCS came in, and only during the call.
    EXPECT_EQ(t.sent.flags_seen & 0x04, 0);
    EXPECT_EQ(t.received.flags_seen & 0x04, 0x04);
    // After the call both lines are on hook, the phase 0.
    for (const auto* st : {&t.a_after, &t.b_after}) {
      ASSERT_GE(st->size(), 2u);
      EXPECT_EQ((*st)[0] & 0x84, 0);
      EXPECT_EQ((*st)[1] & 7, 0);
    }
    EXPECT_FALSE(t.a.board.line()->off_hook());
    EXPECT_FALSE(t.b.board.line()->off_hook());
    EXPECT_EQ(t.a_owner, 0);
    EXPECT_EQ(t.b_owner, 0);

    FramesPassX25({&t.tap_a, &t.tap_b});
    // The called board's DIS: a receiver of V.27ter, V.29 and V.17, fine, 2D (unless the mask
    // says 1D), no scan time.
    const bool two_d = !(c.mask & 0x80);
    size_t dis_seen = 0;
    for (const TapFrame& f : t.tap_b.Frames()) {
      if (f.bytes.size() < 9 || f.bytes[2] != 0x80) continue;
      ++dis_seen;
      EXPECT_EQ(f.bytes[4] & 0x02, 0x02);
      EXPECT_EQ(f.bytes[4] & 0x3C, 0x2C);
      EXPECT_EQ(f.bytes[4] & 0xC0, two_d ? 0xC0 : 0x40);
      EXPECT_EQ((f.bytes[5] & 0x70) >> 4, 7);
    }
    EXPECT_GE(dis_seen, 1u);
    std::vector<TapFrame> dcs = Dcs(t.tap_a);
    ASSERT_FALSE(dcs.empty());
    const std::vector<uint8_t>& d = dcs.back().bytes;  // FF 13 DCS b0 b1 b2 b3 FCS
    EXPECT_EQ(d[4] & 0x3C, c.rate_field);
    EXPECT_EQ(bool(d[4] & 0x40), bool(c.fine.back()));  // fine resolution (bit 15)
    EXPECT_EQ(bool(d[4] & 0x80), two_d);               // two-dimensional coding (bit 16)
    EXPECT_EQ((d[5] & 0x70) >> 4, 7);                  // the receiver asks for no scan time
    std::vector<const TapSegment*> sent_pages = t.tap_a.Pages();
    ASSERT_EQ(sent_pages.size(), pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
      EXPECT_EQ(sent_pages[i]->s.mod, c.mod);
      EXPECT_EQ(sent_pages[i]->s.rate, c.bps);
      EXPECT_TRUE(Fax2Tiff(*sent_pages[i], two_d, pages[i].rows) == pages[i]) << "page " << i;
    }
    if (c.fine[0] != c.fine[1]) {
      size_t eom = 0;
      for (const TapFrame& f : t.tap_a.Frames()) eom += f.Fcf() == 0x8E;
      EXPECT_EQ(eom, 2u);
    }
  }
}

}  // namespace
}  // namespace platform::line::testing

namespace platform::line::testing {
namespace {

// Calls that find nobody: each ends with its result code and the line back on hook.
TEST(BoardFax, CallsThatFindNobody) {
  struct Case {
    const char* name;
    const char* number;
    bool no_dial_tone;
    int result;
  } cases[] = {
      {"no answer", "5550199", false, 99},
      {"busy", "5550112", false, 12},
      {"no dial tone", "5550199", true, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fk::KernelRig rig;
    rig.exchange.AddNumber("5550199", PlanKind::kNoAnswer);
    rig.exchange.AddNumber("5550112", PlanKind::kBusy);
    rig.board.line()->faults().no_dial_tone = c.no_dial_tone;
    fk::CallOutcome out;
    std::vector<uint8_t> after;
    rig.Run([&] {
      rig.Event();
      rig.Command(0x12, {0});  // connect wait 0: one listening cycle
      rig.Command(0x11, {2});  // redial twice
      fk::HostWritePages(rig, {kPages[0]}, false);
      out = fk::HostOriginate(rig, c.number, 120 * kSecond);
      after = rig.Status();
    });
    EXPECT_EQ(out.result, c.result);
    EXPECT_TRUE(out.ended);
    EXPECT_FALSE(rig.board.line()->off_hook());
    ASSERT_GE(after.size(), 5u);
    EXPECT_EQ(after[4], 1);  // the redial stays pending
  }
}

// An answer tone shorter than 250 ms is no answer: with a connect wait of 0 the one listening
// cycle runs out, 3.5 s after the dialling.
TEST(BoardFax, AShortAnswerToneIsNoAnswer) {
  fk::KernelRig rig;
  Line& far = rig.exchange.AddLine("5550100");
  Context& ctx = rig.sched.Add("peer");
  ctx.SetBody([&] {
    if (!AnswerAfter(ctx, far, 1, 60 * kSecond)) return;
    ctx.WaitUntil(ctx.Now() + 2 * kSecond);  // the board's calling tone, then it listens
    far.Transmit(Tone(2100), ctx.Now());
    ctx.WaitUntil(ctx.Now() + 200 * kMillisecond);
    far.Transmit(Silence(), ctx.Now());
    ctx.WaitUntil(ctx.Now() + 20 * kSecond);
    far.SetHook(false, ctx.Now());
  });
  fk::CallOutcome out;
  rig.Run([&] {
    rig.Event();
    rig.Command(0x12, {0});
    fk::HostWritePages(rig, {kPages[0]}, false);
    out = fk::HostOriginate(rig, "5550100", 60 * kSecond);
  });
  EXPECT_EQ(out.result, 99);
  EXPECT_TRUE(out.ended);
}

// With a redial count of 1 the board calls a number that does not answer twice, about a
// minute apart, and then leaves it to the host.
TEST(BoardFax, RedialsWhileTheCountAllows) {
  fk::KernelRig rig;
  rig.exchange.AddNumber("5550199", PlanKind::kNoAnswer);
  std::vector<platform::VirtualTime> results;
  std::vector<uint8_t> codes;
  rig.Run([&] {
    rig.Event();
    rig.Command(0x12, {0});
    rig.Command(0x11, {1});
    fk::HostWritePages(rig, {kPages[0]}, false);
    rig.Command(platform::board::kCmdDialText, {'5', '5', '5', '0', '1', '9', '9', 0});
    rig.Command(0x0D);
    while (rig.pc.Now() < 400 * kSecond) {
      for (std::vector<uint8_t> ev = rig.Event(); ev.size() >= 6; ev = rig.Event())
        if ((ev[2] | ev[3] << 8) == 0xFFFE) results.push_back(rig.pc.Now()), codes.push_back(ev[4]);
      rig.Idle(100 * kMillisecond);
    }
  });
  ASSERT_EQ(codes, (std::vector<uint8_t>{99, 99}));
  EXPECT_GE(results[1] - results[0], 60 * kSecond);
  EXPECT_LE(results[1] - results[0], 100 * kSecond);
}

// CMD_ABORT while a page goes out: the document ends with EOP, then DCN, result 100.
TEST(BoardFax, AbortDuringAPageEndsWithEopAndDcn) {
  TwoBoards t;
  bool b_done = false;
  t.a.Start([&] {
    t.a.Event();
    t.a.Command(0x2C, {0x03, 0});  // phase and frame traces
    fk::HostWritePages(t.a, {kPages[0]}, false);
    t.a.Command(platform::board::kCmdDialText, {'5', '5', '5', '1', '0', '0', '2', 0});
    t.a.Command(0x0D);
    bool aborted = false;
    t.sent = fk::HostAwaitCall(t.a, 200 * kSecond, [&](fk::CallOutcome& o) {
      if (!aborted && o.phases.back() == 3) {
        t.a.Idle(2 * kSecond);
        t.a.Command(0x1A);
        aborted = true;
      }
    });
    while (!b_done) t.a.Idle(100 * kMillisecond);
  });
  t.b.Start([&] {
    t.b.Event();
    t.b.Command(0x14, {1});
    t.received = fk::HostAwaitCall(t.b, 200 * kSecond);
    b_done = true;
  });
  t.sched.Run();
  EXPECT_EQ(t.sent.result, 100);
  // The class 0 trace of the frames sent after the page: EOP, then DCN.
  std::vector<uint8_t> sent_fcfs;
  for (const auto& tr : t.sent.traces)
    if (tr.size() >= 4 && tr[0] == 0 && tr[3] == 1 && tr.size() >= 7) sent_fcfs.push_back(tr[6] & 0xFE);
  ASSERT_GE(sent_fcfs.size(), 2u);
  EXPECT_EQ(sent_fcfs[sent_fcfs.size() - 2], 0x2E);
  EXPECT_EQ(sent_fcfs.back(), 0xFA);
  EXPECT_EQ(t.received.result, 0);
  // The class 1 trace: the phase codes as the engine went through them, the stop turning the
  // page phases into the end of the document.
  std::vector<uint8_t> phases;
  for (const auto& tr : t.sent.traces)
    if (tr.size() == 5 && tr[0] == 1) phases.push_back(tr[3]);
  const std::vector<uint8_t> tail = {0x30, 0x64, 0x71};
  ASSERT_GE(phases.size(), 6u);
  EXPECT_EQ(phases.front(), 0x10);
  EXPECT_EQ(std::vector<uint8_t>(phases.end() - 3, phases.end()), tail);
}

// `a` sends `pages` to `b`, its host writing the first page again (marked last) once the
// board posts a page result; `each_b` runs at every poll of `b`'s host.
void CallWithResend(TwoBoards& t, const std::vector<PageImage>& pages,
                    const std::function<void()>& each_b = nullptr) {
  bool b_done = false;
  t.a.Start([&] {
    t.a.Event();
    fk::HostWritePages(t.a, pages, false);
    t.a.Command(platform::board::kCmdDialText, {'5', '5', '5', '1', '0', '0', '2', 0});
    t.a.Command(0x0D);
    bool resent = false;
    t.sent = fk::HostAwaitCall(t.a, 300 * kSecond, [&](fk::CallOutcome& o) {
      if (!resent && !o.page_results.empty()) {
        fk::HostWritePages(t.a, {pages[0]}, false);
        resent = true;
      }
    });
    while (!b_done) t.a.Idle(100 * kMillisecond);
  });
  t.b.Start([&] {
    t.b.Event();
    t.b.Command(0x14, {1});
    t.received = fk::HostAwaitCall(t.b, 300 * kSecond, [&](fk::CallOutcome&) {
      if (each_b) each_b();
    });
    t.rows = fk::HostReadPages(t.b);
    b_done = true;
  });
  t.sched.Run();
}

// Errors in the page: RTN, the page posted for resending, the host's resent page taken after
// a new training, the call ending 0.
TEST(BoardFax, ARejectedPageIsSentAgainByTheHost) {
  TwoBoards t;
  t.b.board.line()->faults().octet_errors_per_million = 300000;
  t.b.board.line()->faults().errors_from = 15 * kSecond;
  t.b.board.line()->faults().errors_until = 31 * kSecond;
  CallWithResend(t, {kPages[0]});
  EXPECT_EQ(t.sent.page_results, std::vector<uint8_t>{1});
  EXPECT_EQ(t.sent.result, 0);
  EXPECT_EQ(t.received.result, 0);
  std::vector<uint8_t> rx_fcfs;
  for (const TapFrame& f : t.tap_b.Frames()) rx_fcfs.push_back(f.Fcf());
  EXPECT_NE(std::find(rx_fcfs.begin(), rx_fcfs.end(), 0x4C), rx_fcfs.end());  // RTN
  EXPECT_EQ(std::count(rx_fcfs.begin(), rx_fcfs.end(), 0x84), 2);             // CFR twice
  ASSERT_FALSE(t.rows.empty());
  EXPECT_TRUE(t.rows.back() == kPages[0]);
}

// Errors in the first of two pages: RTN to MPS, the page posted for resending, a new training
// and the next page; the host's resent page goes behind it (MPS again), the document ends
// with EOP after it and both results are 0.
TEST(BoardFax, ARejectedPageBeforeAnotherGoesAfterIt) {
  TwoBoards t;
  LineFaults& faults = t.b.board.line()->faults();
  // Errors from the start of the first page to its end, not in the training after it.
  CallWithResend(t, kPages, [&] {
    std::vector<const TapSegment*> pages = t.tap_a.Pages();
    if (pages.empty() || faults.errors_until) return;
    faults.octet_errors_per_million = 300000;
    faults.errors_from = pages[0]->start;
    if (pages[0]->end != kNever) faults.errors_until = pages[0]->end + t.exchange.path_delay();
  });
  EXPECT_EQ(t.sent.page_results, std::vector<uint8_t>{1});
  EXPECT_EQ(t.sent.result, 0);
  EXPECT_EQ(t.received.result, 0);
  // The sender's post-page commands and the answers to them, in order.
  std::string post;
  for (const TapFrame& f : t.tap_a.Frames())
    if (f.Fcf() == 0x4E || f.Fcf() == 0x2E) post += f.Fcf() == 0x4E ? "MPS " : "EOP ";
  for (const TapFrame& f : t.tap_b.Frames())
    if (f.Fcf() == 0x4C) post += "RTN ";
  EXPECT_EQ(post, "MPS MPS EOP RTN ");

  std::vector<uint8_t> rx_fcfs;
  for (const TapFrame& f : t.tap_b.Frames()) rx_fcfs.push_back(f.Fcf());
  EXPECT_EQ(std::count(rx_fcfs.begin(), rx_fcfs.end(), 0x84), 2);  // CFR, and again after RTN
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_TRUE(t.rows[1] == kPages[1]);
  EXPECT_TRUE(t.rows[2] == kPages[0]);
}

}  // namespace
}  // namespace platform::line::testing

namespace platform::line::testing {
namespace {

// The class 0 trace as text: '<' received, '>' sent, then the FCF without the X bit.
std::string FcfTrace(const fk::CallOutcome& out) {
  std::string s;
  for (const auto& tr : out.traces) {
    if (tr.size() < 7 || tr[0] != 0) continue;
    char item[8];
    std::snprintf(item, sizeof item, "%s%c%02X", s.empty() ? "" : " ", tr[3] ? '>' : '<',
                  fk::FcfKind(tr[6]));
    s += item;
  }
  return s;
}

// A called station scripted at the level of the line: it answers the board, sends the answer
// tone and then does what the case says.
struct ScriptedCall {
  fk::KernelRig rig;
  Line& far = rig.exchange.AddLine("5550100");
  Context& ctx = rig.sched.Add("peer");
  ScriptedPeer peer{ctx, far};
  fk::CallOutcome out;

  void Run(int pages, const std::function<void(ScriptedPeer&)>& script) {
    ctx.SetBody([&, script] {
      if (!AnswerAfter(ctx, far, 1, 60 * kSecond)) return;
      far.Transmit(Tone(2100), ctx.Now());
      peer.Wait(3 * kSecond);
      far.Transmit(Silence(), ctx.Now());
      peer.Wait(75 * kMillisecond);
      script(peer);
      far.Transmit(Silence(), ctx.Now());
      peer.Wait(2 * kSecond);
      far.SetHook(false, ctx.Now());
    });
    rig.Run([&] {
      rig.Event();
      rig.Command(0x2C, {0x02, 0});  // frame traces
      fk::HostWritePages(rig, std::vector<PageImage>(kPages.begin(), kPages.begin() + pages), false);
      out = fk::HostOriginate(rig, "5550100", 200 * kSecond);
    });
  }
};

const std::vector<uint8_t> kPeerDis = Frame(true, 0x80, {0x00, 0x86, 0x70, 0x00});  // V.29, 2D

// The DIS with its FCS spoilt, as a line error would leave it.
// DIS, the board's DCS and training answered CFR, the first page and the command after it.
void ThroughFirstPage(ScriptedCall& c, const Signal& v29) {
  c.peer.SendFrames({kPeerDis});
  c.peer.ReceiveFrames(10 * kSecond);
  c.peer.ReceiveCarrier(v29, 5 * kSecond);
  c.peer.SendFrames({Frame(true, 0x84)});
  c.peer.ReceiveCarrier(v29, 10 * kSecond);
  c.peer.ReceiveFrame(10 * kSecond);
}

TEST(BoardFax, FarEndsThatMisbehave) {
  const Signal v29 = Carrier(Modulation::kV29, 9600);
  struct Case {
    const char* name;
    int pages;
    std::function<void(ScriptedCall&)> script;
    int result;
    const char* trace;
  } cases[] = {
      {"no DIS", 1, [](ScriptedCall& c) { c.peer.Wait(40 * kSecond); }, 1, ""},
      {"DCN in answer to DCS", 1,
       [](ScriptedCall& c) {
         c.peer.SendFrames({kPeerDis});
         c.peer.ReceiveFrames(10 * kSecond);
         c.peer.Wait(2 * kSecond);  // the training goes by
         c.peer.SendFrames({Frame(true, 0xFA)});
       },
       7, "<80 >22 >82 <FA"},
      {"DIS three times after DCS", 1,
       [](ScriptedCall& c) {
         for (int i = 0; i < 3; ++i) {
           c.peer.SendFrames({kPeerDis});
           c.peer.ReceiveFrames(10 * kSecond);
           c.peer.Wait(2 * kSecond);  // the training goes by
         }
         c.peer.SendFrames({kPeerDis});
         c.peer.ReceiveFrames(10 * kSecond);
       },
       5, "<80 >22 >82 <80 >22 >82 <80 >22 >82 <80 >FA"},
      {"a bad FCS is answered CRP", 1,
       [](ScriptedCall& c) {
         c.peer.SendFrames({kPeerDis}, true);
         c.peer.ReceiveFrame(5 * kSecond);
         c.peer.SendFrames({kPeerDis});
         c.peer.ReceiveFrames(10 * kSecond);
         c.peer.Wait(2 * kSecond);
         c.peer.SendFrames({Frame(true, 0xFA)});
       },
       7, "<80 >1A <80 >22 >82 <FA"},
      {"DCN in answer to MPS", 2,
       [v29](ScriptedCall& c) {
         ThroughFirstPage(c, v29);
         c.peer.SendFrames({Frame(true, 0xFA)});
       },
       11, "<80 >22 >82 <84 >4E <FA"},
      {"FTT down to 2400 and below", 1,
       [](ScriptedCall& c) {
         c.peer.SendFrames({Frame(true, 0x80, {0x00, 0x8A, 0x70, 0x00})});  // V.27ter
         for (int i = 0; i < 2; ++i) {
           c.peer.ReceiveFrames(10 * kSecond);
           c.peer.Wait(2500 * kMillisecond);
           c.peer.SendFrames({Frame(true, 0x44)});
         }
         c.peer.Wait(10 * kSecond);
       },
       6, "<80 >22 >82 <44 >22 >82 <44 >FA"},
      {"RTP to the last page ends the call well", 1,
       [v29](ScriptedCall& c) {
         ThroughFirstPage(c, v29);
         c.peer.SendFrames({Frame(true, 0xCC)});
         c.peer.ReceiveFrame(10 * kSecond);
       },
       0, "<80 >22 >82 <84 >2E <CC >FA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCall call;
    call.Run(c.pages, [&](ScriptedPeer&) { c.script(call); });
    EXPECT_EQ(call.out.result, c.result);
    EXPECT_TRUE(call.out.ended);
    EXPECT_EQ(FcfTrace(call.out), c.trace);
  }
}

}  // namespace
}  // namespace platform::line::testing

namespace platform::line::testing {
namespace {

// A calling station scripted at the level of the line: it dials the board, which answers at
// the first ring, takes the board's DIS group and does what the case says.
struct ScriptedCaller {
  fk::KernelRig rig;
  Line& far = rig.exchange.AddLine("5550100");
  Context& ctx = rig.sched.Add("peer");
  ScriptedPeer peer{ctx, far};
  fk::CallOutcome out;
  std::vector<std::vector<uint8_t>> dis;  // the board's DIS group

  void Run(int pages, const std::function<void()>& script) {
    ctx.SetBody([&, script] {
      peer.Wait(kSecond);
      if (!DialOut(ctx, far, "5551001", 60 * kSecond)) return;
      dis = peer.ReceiveFrames(10 * kSecond);
      script();
      far.Transmit(Silence(), ctx.Now());
      peer.Wait(2 * kSecond);
      far.SetHook(false, ctx.Now());
    });
    rig.Run([&] {
      rig.Event();
      rig.Command(0x2C, {0x02, 0});
      if (pages) fk::HostWritePages(rig, std::vector<PageImage>(kPages.begin(), kPages.begin() + pages), false);
      rig.Command(0x14, {1});
      out = fk::HostAwaitCall(rig, 200 * kSecond);
    });
  }
};

TEST(BoardFax, CallersThatMisbehave) {
  const Signal v29 = Carrier(Modulation::kV29, 9600);
  const std::vector<uint8_t> tcf(1800, 0);  // 1.5 s of zeros at 9600 bit/s
  // DCS: receiving, V.29 9600, scan time 20 ms.
  const std::vector<uint8_t> dcs = Frame(true, 0x83, {0x00, 0x06, 0x00, 0x00});
  {
    SCOPED_TRACE("a fourth training in a row is answered FTT");
    ScriptedCaller c;
    std::vector<uint8_t> answers;
    c.Run(0, [&] {
      for (int i = 0; i < 4; ++i) {
        c.peer.SendFrames({dcs});
        c.peer.Wait(80 * kMillisecond);
        c.peer.SendCarrier(v29, tcf);
        std::vector<uint8_t> f = c.peer.ReceiveFrame(5 * kSecond);
        answers.push_back(f.size() >= 3 ? f[2] : 0);
      }
      c.peer.SendFrames({Frame(true, 0xFB)});
    });
    EXPECT_EQ(answers, (std::vector<uint8_t>{0x84, 0x84, 0x84, 0x44}));
    EXPECT_EQ(c.out.result, 13);  // DCN where a page was due
    EXPECT_EQ(FcfTrace(c.out), ">20 >80 <82 >84 <82 >84 <82 >84 <82 >44 <FA");
  }
  {
    SCOPED_TRACE("a poll by DTC gets a DCS within the DTC");
    ScriptedCaller c;
    std::vector<std::vector<uint8_t>> command;
    c.Run(1, [&] {
      // DTC: V.27ter only, no fine resolution.
      c.peer.SendFrames({Frame(true, 0x81, {0x00, 0x0A, 0x70, 0x00})});
      command = c.peer.ReceiveFrames(10 * kSecond);
      c.peer.Wait(2 * kSecond);
      c.peer.SendFrames({Frame(true, 0xFB)});
    });
    ASSERT_FALSE(c.dis.empty());
    EXPECT_EQ(c.dis.back()[4] & 0x01, 0x01);  // DIS bit 9: a document to be polled
    ASSERT_FALSE(command.empty());
    const std::vector<uint8_t>& d = command.back();
    ASSERT_GE(d.size(), 7u);
    EXPECT_EQ(d[2] & 0xFE, 0x82);
    EXPECT_EQ(d[4] & 0x3C, 0x08);  // 4800, as the DTC offers
    EXPECT_EQ(d[4] & 0x40, 0);     // standard resolution
    EXPECT_EQ(c.out.result, 7);
    EXPECT_EQ(FcfTrace(c.out), ">20 >80 <81 >22 >82 <FA");
  }
  {
    SCOPED_TRACE("the echo of the board's own DIS is no command");
    ScriptedCaller c;
    std::vector<uint8_t> answer;
    c.Run(0, [&] {
      c.peer.SendFrames({c.dis.back()});
      c.peer.SendFrames({dcs});
      c.peer.Wait(80 * kMillisecond);
      c.peer.SendCarrier(v29, tcf);
      answer = c.peer.ReceiveFrame(5 * kSecond);
      c.peer.SendFrames({Frame(true, 0xFB)});
    });
    ASSERT_GE(answer.size(), 3u);
    EXPECT_EQ(answer[2] & 0xFE, 0x84);  // CFR
    EXPECT_EQ(FcfTrace(c.out), ">20 >80 <80 <82 >84 <FA");
  }
}

}  // namespace
}  // namespace platform::line::testing

namespace platform::line::testing {
namespace {

std::vector<uint8_t> FcfsOf(const LineTap& tap) {
  std::vector<uint8_t> v;
  for (const TapFrame& f : tap.Frames()) v.push_back(f.Fcf());
  return v;
}

TEST(BoardFax, TwoBoardsOnATroubledCall) {
  const std::vector<PageImage> two = {kPages[0], kPages[1]};
  {
    SCOPED_TRACE("errors in the training: FTT, one rate lower");
    TwoBoards t;
    t.b.board.line()->faults().octet_errors_per_million = 300000;
    t.b.board.line()->faults().errors_from = 12600 * kMillisecond;
    t.b.board.line()->faults().errors_until = 14200 * kMillisecond;
    t.Call(two, {false, false}, 0x0F);
    EXPECT_EQ(t.sent.result, 0);
    EXPECT_EQ(t.received.result, 0);
    std::vector<uint8_t> rx = FcfsOf(t.tap_b);
    EXPECT_EQ(std::count(rx.begin(), rx.end(), 0x44), 1);  // FTT
    std::vector<TapFrame> dcs = Dcs(t.tap_a);
    ASSERT_EQ(dcs.size(), 2u);
    EXPECT_EQ(dcs[0].bytes[4] & 0x3C, 0x04);  // 9600
    EXPECT_EQ(dcs[1].bytes[4] & 0x3C, 0x0C);  // 7200
    for (const TapSegment* p : t.tap_a.Pages()) EXPECT_EQ(p->s.rate, 7200);
    ASSERT_EQ(t.rows.size(), 2u);
  }
  {
    SCOPED_TRACE("a host late with its last page gets no early EOP");
    TwoBoards t;
    t.Call(two, {false, false}, 0x0F, true);
    EXPECT_EQ(t.sent.result, 0);
    EXPECT_EQ(t.received.result, 0);
    std::vector<uint8_t> tx = FcfsOf(t.tap_a);
    EXPECT_EQ(std::count(tx.begin(), tx.end(), 0x4E), 1);  // MPS after the first page
    EXPECT_EQ(std::count(tx.begin(), tx.end(), 0x2E), 1);  // EOP after the last
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_TRUE(t.rows[1] == kPages[1]);
  }
  {
    SCOPED_TRACE("the far end hangs up in the middle of a page");
    TwoBoards t;
    t.a.board.line()->faults().hangup_at = 20 * kSecond;
    t.Call(two, {false, false}, 0x0F);
    EXPECT_EQ(t.sent.result, 8);      // no answer to the post-page command
    EXPECT_EQ(t.received.result, 13);  // the page never ended with a command
    EXPECT_TRUE(t.sent.ended && t.received.ended);
  }
}

}  // namespace
}  // namespace platform::line::testing

namespace platform::line::testing {
namespace {

// Auto-answer after 2 rings: the line event at the first ring, off hook at the second; with 0
// the board never answers.
TEST(BoardFax, AutoAnswerCountsTheRings) {
  for (int rings : {2, 0}) {
    SCOPED_TRACE(rings);
    const std::string src = TempPath("aa.tif");
    ASSERT_TRUE(WriteFaxTiff(src, {kPages[1]}, false));
    fk::KernelRig rig;
    Line& far = rig.exchange.AddLine("5550100");
    T30MachineConfig cfg;
    cfg.dial = "5551001";
    cfg.send_tiff = src;
    cfg.give_up = 60 * kSecond;
    T30Machine fax(rig.sched, far, cfg);
    VirtualTime event_at = 0, off_hook_at = 0, first_ring = 0;
    int events = 0;
    rig.Run([&] {
      rig.Event();
      rig.Command(0x14, {static_cast<uint8_t>(rings)});
      while (rig.pc.Now() < 40 * kSecond) {
        if (!first_ring && rig.board.line()->RingVoltage(rig.pc.Now())) first_ring = rig.pc.Now();
        for (std::vector<uint8_t> ev = rig.Event(); ev.size() >= 4; ev = rig.Event())
          if ((ev[2] | ev[3] << 8) == 0xFFFD && !events++) event_at = rig.pc.Now();
        if (!off_hook_at && rig.board.line()->off_hook()) off_hook_at = rig.pc.Now();
        rig.Idle(10 * kMillisecond);
      }
    });
    ASSERT_NE(first_ring, 0);
    EXPECT_EQ(events, 1);
    EXPECT_LT(event_at - first_ring, 2 * kSecond);  // within the first ring burst
    if (rings == 2) {
      // The second burst begins 6 s after the first (2 s on, 4 s off), the third at 12 s.
      EXPECT_GE(off_hook_at - first_ring, 6 * kSecond);
      EXPECT_LT(off_hook_at - first_ring, 9 * kSecond);
    } else {
      EXPECT_EQ(off_hook_at, 0);
    }
    std::remove(src.c_str());
  }
}

}  // namespace
}  // namespace platform::line::testing

namespace platform::line::testing {
namespace {

// Frames and page data no sound machine sends do no harm: the fields kept are bounded, the
// call goes on or ends with its result code.
TEST(BoardFax, BadInputFromThePeer) {
  std::vector<uint8_t> long_dis = {0x00, 0x0A, 0x70, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // V.27ter
  std::vector<uint8_t> long_id(40);
  for (size_t i = 0; i < long_id.size(); ++i) long_id[i] = static_cast<uint8_t>('A' + (39 - i) % 26);
  std::vector<uint8_t> dcs_seen;
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> group;  // sent in place of the plain DIS
    bool cut_first = false;                   // a frame cut short by the carrier goes first
    int result;
    uint8_t rate;                             // of the DCS that follows; FFh none
  } cases[] = {
      {"a DIS of ten bytes", {Frame(true, 0x80, long_dis)}, false, 7, 0x08},
      {"an NSF over the frame slot", {Frame(false, 0x20, std::vector<uint8_t>(60, 0x55)), kPeerDis}, false, 7, 0x04},
      {"an NSF filling the slot", {Frame(false, 0x20, std::vector<uint8_t>(45, 0x55)), kPeerDis}, false, 7, 0x04},
      {"an ID of forty characters", {Frame(false, 0x40, long_id), kPeerDis}, false, 7, 0x04},
      {"a frame cut short", {kPeerDis}, true, 7, 0x04},
      {"an unknown FCF", {Frame(true, 0x6A, {1, 2, 3})}, false, 2, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCall call;
    std::vector<std::vector<uint8_t>> got;
    call.Run(1, [&](ScriptedPeer& p) {
      if (c.cut_first) {
        call.far.Transmit(Carrier(Modulation::kV21Ch2, 300), call.ctx.Now());
        p.Wait(kSecond);
        for (uint8_t b : {0xFF, 0x13, 0x80, 0x00})
          call.far.SendOctet(b, kOctetHdlc, call.ctx.Now()), p.Wait(8 * kSecond / 300);
        call.far.Transmit(Silence(), call.ctx.Now());
        p.Wait(200 * kMillisecond);
      }
      p.SendFrames(c.group);
      got = p.ReceiveFrames(10 * kSecond);
      p.Wait(2 * kSecond);
      p.SendFrames({Frame(true, 0xFA)});
    });
    EXPECT_EQ(call.out.result, c.result);
    EXPECT_TRUE(call.out.ended);
    if (c.rate == 0xFF) continue;
    ASSERT_FALSE(got.empty());
    ASSERT_GE(got.back().size(), 7u);
    EXPECT_EQ(got.back()[2] & 0xFE, 0x82);
    EXPECT_EQ(got.back()[4] & 0x3C, c.rate);
    if (c.group[0].size() == long_id.size() + 3) {  // the first 20 characters, in reading order
      EXPECT_EQ(call.out.remote_id, "UVWXYZABCDEFGHIJKLMN");
    }
  }
}

// Page data that is no T.4 at all: the board answers the post-page command and the call ends.
TEST(BoardFax, GarbagePageDataDoesNoHarm) {
  const Signal v29 = Carrier(Modulation::kV29, 9600);
  ScriptedCaller c;
  std::vector<uint8_t> answer;
  std::vector<uint8_t> garbage(6000);
  uint32_t x = 12345;
  for (uint8_t& b : garbage) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
  c.Run(0, [&] {
    c.peer.SendFrames({Frame(true, 0x83, {0x00, 0x06, 0x00, 0x00})});
    c.peer.Wait(80 * kMillisecond);
    c.peer.SendCarrier(v29, std::vector<uint8_t>(1800, 0));
    c.peer.ReceiveFrame(5 * kSecond);  // CFR
    c.peer.Wait(80 * kMillisecond);
    c.peer.SendCarrier(v29, garbage);
    c.peer.Wait(100 * kMillisecond);
    c.peer.SendFrames({Frame(true, 0x2F)});  // EOP
    answer = c.peer.ReceiveFrame(5 * kSecond);
    c.peer.SendFrames({Frame(true, 0xFB)});
  });
  ASSERT_GE(answer.size(), 3u);
  EXPECT_TRUE((answer[2] & 0xFE) == 0x4C || (answer[2] & 0xFE) == 0x8C);  // RTN or MCF
  EXPECT_EQ(c.out.result, 0);
  EXPECT_TRUE(c.out.ended);
}

}  // namespace
}  // namespace platform::line::testing
