// The fax side of the pump driver on a board whose far end is scripted octet by octet: frames
// sent and received with the FCS checked by python3-crcmod's x-25, bad and malformed frames
// from the peer, the training counters both ways, the set-ups by number of the operations
// table and the pump option's monitor speaker.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "firmware/kernel/fax_frames.h"
#include "firmware/kernel/kernel_services.h"
#include "firmware/kernel/kernel_testing.h"
#include "firmware/kernel/messages.h"
#include "firmware/kernel/pump_driver.h"
#include "firmware/kernel/pump_ops.h"
#include "platform/board/pump.h"

namespace firmware::kernel {
namespace {

namespace pb = platform::board;
namespace pl = platform::line;
using platform::kMillisecond;
using platform::kSecond;
using platform::VirtualTime;
using Bytes = std::vector<uint8_t>;

constexpr VirtualTime kV21Octet = 8 * kSecond / 300;
constexpr VirtualTime kV29Octet = 8 * kSecond / 9600;

// The FCS of each frame by python3-crcmod's x-25 (CRC-16, initial FFFFh, complemented).
std::vector<uint16_t> X25(const std::vector<Bytes>& frames) {
  std::string in = TempPath("x25.hex");
  {
    std::ofstream f(in);
    for (const Bytes& b : frames) {
      for (uint8_t v : b) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", v);
        f << hex;
      }
      f << "\n";
    }
  }
  std::string cmd =
      "/usr/bin/python3 -c 'import sys, crcmod.predefined as p\n"
      "f = p.mkCrcFun(\"x-25\")\n"
      "for l in sys.stdin: print(f(bytes.fromhex(l.strip())))' < " + in;
  std::vector<uint16_t> out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  unsigned v = 0;
  while (std::fscanf(p, "%u", &v) == 1) out.push_back(static_cast<uint16_t>(v));
  EXPECT_EQ(::pclose(p), 0) << "python3-crcmod missing?";
  std::remove(in.c_str());
  return out;
}

Bytes WithFcs(Bytes frame, uint16_t fcs) {
  frame.push_back(static_cast<uint8_t>(fcs));
  frame.push_back(static_cast<uint8_t>(fcs >> 8));
  return frame;
}

// A board in a session connected to a far line the test drives. `board` runs on the board
// and sets `done` when it is through; `far` runs on the PC meanwhile.
struct FarEnd {
  KernelRig rig;
  pl::Line& far = rig.exchange.AddLine("5551009");
  bool done = false;

  void Run(std::function<void(Kernel&)> board, std::function<void()> script) {
    rig.Run(
        [&] {
          rig.Event();
          rig.exchange.Connect(*rig.board.line(), far, rig.pc.Now());
          rig.Command(0x15, {1});
          script();
          for (int i = 0; i < 600 && !done; ++i) rig.Idle(100 * kMillisecond);
          EXPECT_TRUE(done);
        },
        [&, board](Kernel& k) {
          k.fax.answer = [&, board] {
            board(k);
            done = true;
          };
        });
  }
  void Octets(const Bytes& b, VirtualTime each, bool frame_end = false) {
    for (size_t i = 0; i < b.size(); ++i) {
      far.SendOctet(b[i], pl::kOctetHdlc | (frame_end && i + 1 == b.size() ? pl::kOctetFrameEnd : 0),
                    rig.pc.Now());
      rig.Idle(each);
    }
  }
  // Everything the board sends from now until `until`, cut into frames at the frame ends.
  std::vector<Bytes> Frames(VirtualTime until) {
    std::vector<Bytes> frames(1);
    pl::Octet o;
    while (rig.pc.Now() < until) {
      rig.Idle(10 * kMillisecond);
      while (far.Receive(rig.pc.Now(), o)) {
        if (o.flags & pl::kOctetIdleFlag) continue;  // flags between frames
        frames.back().push_back(o.value);
        if (o.flags & pl::kOctetFrameEnd) frames.emplace_back();
      }
    }
    frames.pop_back();
    return frames;
  }
};

// A group of three frames: the control fields mark the last, the line carries each with an
// FCS that an independent CRC agrees with, and the class 0 trace shows them.
TEST(FaxFrames, AGroupGoesOutWithTheFcsOfT30) {
  FarEnd t;
  const Bytes nsf = {'T', 'L', 'V', 'R', 0x01, 0x00};
  const Bytes csi(20, '7');
  const Bytes dis = {0x00, 0xEE, 0xF8, 0x00};
  uint8_t result = 0xFF;
  std::vector<Bytes> sent;
  t.Run(
      [&](Kernel& k) {
        EXPECT_TRUE(FrameQueue(k, 0x20, nsf));
        EXPECT_TRUE(FrameQueue(k, 0x40, csi));
        EXPECT_TRUE(FrameQueue(k, 0x80, dis));
        EXPECT_FALSE(FrameQueue(k, 0x80, dis));  // three slots
        result = FramesSend(k);
        EXPECT_EQ(FrameQueue(k, 0x80, Bytes(kFrameInfoBytes + 1)), false);
      },
      [&] { sent = t.Frames(t.rig.pc.Now() + 6 * kSecond); });
  EXPECT_EQ(result, 0);
  ASSERT_EQ(sent.size(), 3u);
  const Bytes want[] = {{0xFF, 0x03, 0x20}, {0xFF, 0x03, 0x40}, {0xFF, 0x13, 0x80}};
  const Bytes* info[] = {&nsf, &csi, &dis};
  std::vector<Bytes> bodies;
  for (size_t i = 0; i < sent.size(); ++i) {
    Bytes body(sent[i].begin(), sent[i].end() - 2);
    Bytes expect = want[i];
    expect.insert(expect.end(), info[i]->begin(), info[i]->end());
    EXPECT_EQ(body, expect) << i;
    bodies.push_back(body);
  }
  std::vector<uint16_t> fcs = X25(bodies);
  ASSERT_EQ(fcs.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(sent[i], WithFcs(bodies[i], fcs[i])) << i;
}

// Frames from the peer: good ones reach the ring with their control field, a bad FCS is
// handed out as bad, and frames over a slot, without an FCF or cut short by the end of the
// carrier never reach it, whatever follows them.
TEST(FaxFrames, ReceivedFramesAreCheckedAndBounded) {
  struct Case {
    const char* name;
    Bytes body;
    enum { kGood, kBadFcs, kCut } how;
    FrameResult want;
  };
  Bytes long_nsf = {0xFF, 0x03, 0x20};
  long_nsf.resize(kFrameSlotBytes + 12, 0x5A);
  Bytes exact = {0xFF, 0x03, 0x20};
  exact.resize(kFrameSlotBytes, 0xA5);
  const Case cases[] = {
      {"Dis", {0xFF, 0x13, 0x80, 0x00, 0xEE, 0xF8, 0x00}, Case::kGood, FrameResult::kGood},
      {"BadFcs", {0xFF, 0x13, 0x84}, Case::kBadFcs, FrameResult::kBad},
      {"FillsASlot", exact, Case::kGood, FrameResult::kGood},
      {"OverASlot", long_nsf, Case::kGood, FrameResult::kNone},
      {"NoFcf", {0xFF, 0x13}, Case::kGood, FrameResult::kNone},
      {"CutShort", {0xFF, 0x13, 0x82, 0x00, 0x46}, Case::kCut, FrameResult::kNone},
  };
  std::vector<Bytes> bodies;
  for (const Case& c : cases) bodies.push_back(c.body);
  std::vector<uint16_t> fcs = X25(bodies);
  ASSERT_EQ(fcs.size(), std::size(cases));
  const Bytes cfr = {0xFF, 0x13, 0x84};
  uint16_t cfr_fcs = X25({cfr})[0];

  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    FarEnd t;
    std::vector<FrameResult> got;
    std::vector<FrameSlot> frames;
    uint16_t dropped = 0;
    bool listening = false;
    t.Run(
        [&](Kernel& k) {
          PumpOpCall(k, PumpOp::kSetup, kSetupFrameReceive);
          listening = true;
          for (FrameResult r; (r = FrameReceive(k, 800)) != FrameResult::kNone;) {
            got.push_back(r);
            frames.push_back(k.fax_pump.received);
          }
          dropped = k.fax_pump.frames_dropped;
        },
        [&] {
          while (!listening) t.rig.Idle(10 * kMillisecond);
          t.far.Transmit(pl::Carrier(pl::Modulation::kV21Ch2, 300), t.rig.pc.Now());
          t.rig.Idle(300 * kMillisecond);
          Bytes wire = WithFcs(c.body, static_cast<uint16_t>(fcs[i] ^ (c.how == Case::kBadFcs ? 0x0100 : 0)));
          if (c.how == Case::kCut) wire.resize(c.body.size() - 1);
          t.Octets(wire, kV21Octet, c.how != Case::kCut);
          if (c.how == Case::kCut) {
            t.far.Transmit(pl::Silence(), t.rig.pc.Now());
            t.rig.Idle(500 * kMillisecond);
            t.far.Transmit(pl::Carrier(pl::Modulation::kV21Ch2, 300), t.rig.pc.Now());
            t.rig.Idle(300 * kMillisecond);
          } else {
            t.rig.Idle(3 * kV21Octet);  // flags between the frames
          }
          t.Octets(WithFcs(cfr, cfr_fcs), kV21Octet, true);  // a good frame behind it
          t.rig.Idle(200 * kMillisecond);
          t.far.Transmit(pl::Silence(), t.rig.pc.Now());
        });
    std::vector<FrameResult> want;
    if (c.want != FrameResult::kNone) want.push_back(c.want);
    want.push_back(FrameResult::kGood);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(got, want);
    EXPECT_EQ(Bytes(frames.back().bytes.begin(), frames.back().bytes.begin() + frames.back().length), cfr);
    EXPECT_TRUE(FrameIsFinal(frames.back()));
    if (c.want == FrameResult::kGood) {
      EXPECT_EQ(Bytes(frames[0].bytes.begin(), frames[0].bytes.begin() + frames[0].length), c.body);
    }
    EXPECT_EQ(dropped, c.want == FrameResult::kNone ? 1 : 0);
  }
}

// The training check as the phase engine runs it through the operations table: V.29 9600
// from the far end, the counters cleared once it is trained, one second, then the carrier's
// end.
TEST(FaxTraining, CountersJudgeWhatTheFarEndSends) {
  struct Case {
    const char* name;
    std::function<uint8_t(int)> pattern;  // byte i of the far end's training
    bool carrier, pass;
  };
  const Case cases[] = {
      {"Zeros", [](int) { return uint8_t{0}; }, true, true},
      {"ErrorEvery50", [](int i) { return uint8_t(i % 50 == 49 ? 0x10 : 0); }, true, false},
      {"Ones", [](int) { return uint8_t{0xFF}; }, true, false},
      {"NoCarrier", [](int) { return uint8_t{0}; }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FarEnd t;
    bool trained = false, ended = false, passed = !c.pass;
    uint16_t bytes = 0, longest = 0;
    bool listening = false;
    t.Run(
        [&](Kernel& k) {
          EXPECT_EQ(PumpOpCall(k, PumpOp::kRate, 0x04), 0x04);  // 9600 V.29
          EXPECT_EQ(PumpOpCall(k, PumpOp::kSetup, kSetupTrainReceive), 1);
          listening = true;
          trained = WaitUntil(
              k, 200,
              [&] { return PumpOpCall(k, PumpOp::kCarrier) && PumpOpCall(k, PumpOp::kQuality) <= 0x5000; },
              Recheck::kEvent);
          PumpOpCall(k, PumpOp::kTraining, 0);
          WaitTicks(k, 100);
          ended = PumpOpCall(k, PumpOp::kCarrierDrop, 200);
          bytes = PumpOpCall(k, PumpOp::kTraining, 1);
          longest = PumpOpCall(k, PumpOp::kTraining, 2);
          passed = PumpOpCall(k, PumpOp::kTraining, 3);
        },
        [&] {
          while (!listening) t.rig.Idle(10 * kMillisecond);
          if (!c.carrier) return;
          t.far.Transmit(pl::Carrier(pl::Modulation::kV29, 9600), t.rig.pc.Now());
          t.rig.Idle(300 * kMillisecond);  // its training
          Bytes b(1500);
          for (int i = 0; i < 1500; ++i) b[i] = c.pattern(i);
          t.Octets(b, kV29Octet);
          t.far.Transmit(pl::Silence(), t.rig.pc.Now());
        });
    EXPECT_EQ(trained, c.carrier);
    EXPECT_TRUE(ended);
    EXPECT_EQ(passed, c.pass);
    if (c.carrier) {
      EXPECT_NEAR(bytes, 1500, 5);  // all of it: counting goes on until the carrier ends
    } else {
      EXPECT_EQ(bytes, 0);
    }
    if (c.pass) {
      EXPECT_EQ(longest, bytes);
    }
    if (std::string(c.name) == "ErrorEvery50") {
      EXPECT_EQ(longest, 49);
    }
  }
}

// The training the board sends: set-up 6 at the negotiated rate, the transmitter on for
// 1.5 s of zero bytes, then off.
TEST(FaxTraining, TheBoardSendsZerosAtTheNegotiatedRate) {
  FarEnd t;
  bool on = false;
  t.Run(
      [&](Kernel& k) {
        PumpOpCall(k, PumpOp::kRate, 0x0C);  // 7200 V.29
        on = PumpOpCall(k, PumpOp::kSetup, kSetupTrainTransmit);
        PumpOpCall(k, PumpOp::kTransmitterOn);
        WaitTicks(k, 150);
        EXPECT_EQ(PumpOpCall(k, PumpOp::kTransmitterOff, 10), 1);
      },
      [&] {
        size_t zeros = 0, other = 0;
        pl::Octet o;
        pl::Signal carrier;
        for (int i = 0; i < 400; ++i) {
          t.rig.Idle(10 * kMillisecond);
          while (t.far.Receive(t.rig.pc.Now(), o)) {
            (o.value == 0 ? zeros : other)++;
            carrier = o.carrier;
          }
        }
        EXPECT_EQ(other, 0u);
        // 1.5 s less the 253 ms of V.29 training, at 900 bytes a second.
        EXPECT_NEAR(double(zeros), 1.247 * 900, 20);
        EXPECT_EQ(carrier, pl::Carrier(pl::Modulation::kV29, 7200));
      });
  EXPECT_TRUE(on);
}

// Each set-up the phase engine selects by number leaves the pump in its mode, with the
// number recorded by the completion entry and traced (class 2) with the configuration code.
TEST(PumpOps, SetUpsByNumber) {
  struct Case {
    uint8_t number;
    uint8_t rate_field;  // the DCS rate before it (FFh: none)
    uint8_t mode;
    bool hdlc, transmitter, receive_irq;
  };
  const Case cases[] = {
      {kSetupPageTransmit, 0x20, 0x08, false, false, false},   // 14400 V.17
      {kSetupPageReceive, 0x08, 0x02, false, false, true},     // 4800 V.27 ter
      {kSetupFrameTransmit, 0xFF, 0xA8, true, true, false},
      {kSetupFrameReceive, 0xFF, 0xA8, true, false, true},
      {kSetupDetect, 0xFF, 0x86, false, false, false},
      {kSetupTone, 0xFF, 0x83, false, false, false},
      {kSetupTrainTransmit, 0x2C, 0x05, false, false, false},  // 7200 V.17
      {kSetupTrainReceive, 0x24, 0x06, false, false, true},    // 9600 V.17
  };
  FarEnd t;
  struct Got {
    uint16_t ok;
    uint8_t mode, framing, transmit, irq, setup;
    Bytes trace;
  };
  std::vector<Got> got;
  uint16_t unknown = 1;
  t.Run(
      [&](Kernel& k) {
        k.trace.flags = kTracePump2;
        for (const Case& c : cases) {
          if (c.rate_field != 0xFF) PumpOpCall(k, PumpOp::kRate, c.rate_field);
          Got g{};
          g.ok = PumpOpCall(k, PumpOp::kSetup, c.number);
          pb::Pump& p = t.rig.board.pump();
          g.mode = p.Read(pb::kPrMode);
          g.framing = p.Read(pb::kPrFraming);
          g.transmit = p.Read(pb::kPrTransmit);
          g.irq = p.Read(pb::kPrIrq);
          g.setup = k.fax_pump.setup;
          got.push_back(g);
          PumpStop(k);
        }
        unknown = PumpOpCall(k, PumpOp::kSetup, 8);
        k.trace.flags = 0;
      },
      [] {});
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(int(c.number));
    EXPECT_EQ(got[i].ok, 1);
    EXPECT_EQ(got[i].mode, c.mode);
    EXPECT_EQ(got[i].setup, c.number);
    EXPECT_EQ((got[i].framing & pb::kFrHdlc) != 0, c.hdlc);
    EXPECT_EQ((got[i].transmit & pb::kTxOn) != 0, c.transmitter);
    EXPECT_EQ((got[i].irq & pb::kIrqRxEnable) != 0, c.receive_irq);
  }
  EXPECT_EQ(unknown, 0);
  // The class 2 traces, one per set-up, each with the configuration code.
  for (const Case& c : cases) {
    Bytes e = t.rig.Event();
    SCOPED_TRACE(int(c.number));
    ASSERT_EQ(e.size(), 6u);
    EXPECT_EQ(e[2], 0xFF);
    EXPECT_EQ(e[4], 2);
    EXPECT_EQ(e[5], c.mode);
  }
}

// `CMD_SET_PUMP_OPTION`: the speaker mode (bits 0-1) decides in which states the monitor
// speaker sounds, the level (bits 2-3) which of outputs 4 and 5 carry it.
TEST(PumpOps, PumpOptionDrivesTheMonitorSpeaker) {
  struct Case {
    uint8_t option, state;
    bool out4, out5;
  };
  const Case cases[] = {
      {0x00, 0, false, false}, {0x00, 1, false, false},  // off
      {0x01, 0, true, false},  {0x01, 1, false, false},  // until connected
      {0x02, 0, true, false},  {0x02, 1, true, false},   {0x02, 2, false, false},
      {0x03, 0, false, false}, {0x03, 1, true, false},   // connected only
      {0x0A, 1, false, true},  {0x0E, 1, true, true},    // levels 2 and 3
  };
  FarEnd t;
  std::vector<std::pair<bool, bool>> got;
  bool by_command = false;
  t.Run(
      [&](Kernel& k) {
        for (const Case& c : cases) {
          PumpOpCall(k, PumpOp::kOption, c.option);
          PumpOpCall(k, PumpOp::kSpeaker, c.state);
          got.emplace_back(t.rig.board.relay(pb::kOutSpeaker0), t.rig.board.relay(pb::kOutSpeaker1));
        }
        PumpOpCall(k, PumpOp::kOption, 0);
        PumpOpCall(k, PumpOp::kSpeaker, 0);
        WaitTicks(k, 100);  // the host sets mode 1 meanwhile: it applies at once
        by_command = t.rig.board.relay(pb::kOutSpeaker0);
      },
      [&] {
        t.rig.Idle(200 * kMillisecond);
        EXPECT_EQ(t.rig.Command(0x1E, {0x01}).written, 5);
      });
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "option " << int(cases[i].option) << " state " << int(cases[i].state));
    EXPECT_EQ(got[i].first, cases[i].out4);
    EXPECT_EQ(got[i].second, cases[i].out5);
  }
  EXPECT_TRUE(by_command);
}

}  // namespace
}  // namespace firmware::kernel
