// What the framers and detection put on the line, checked by an independent script
// (line_bytes_check.py: crcmod's CRC-16 ARC and X.25 FCS, its own bit-level UART decoder).
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "firmware/kernel/data_path_testing.h"
#include "firmware/kernel/framer.h"

namespace firmware::kernel {
namespace {

using platform::kMillisecond;
using platform::kSecond;
using platform::line::LineTap;

constexpr uint8_t kV22bis = 0x84, kV21 = 0xA0;

// Byte-framed MNP marks frame ends with DLE sequences, so these payloads hold the bytes that a
// framer must escape, and one has the longest length accepted.
const std::vector<Bytes>& MnpFrames() {
  static const std::vector<Bytes> frames = {
      {0x41, kDle, 0x42},        // DLE in the data
      {kDle, kDle, 0x20},        // DLE DLE
      {0x30, kDle, kEtx, 0x31},  // DLE then ETX as data
      Counting(kMnpRxLimit),     // at the receive limit
  };
  return frames;
}

TEST(LineBytes, MnpByteFramesCheckOutsideAtBothRates) {
  struct Case {
    uint8_t code, rate;
    const char* kind;
  };
  // The same frames go over a fast and a slow modulation; `kind` tells the script whether to
  // decode the line as bits or as characters.
  for (const Case& c : {Case{kV22bis, 5, "mnp-bits"}, Case{kV21, 0, "mnp-chars"}}) {
    DataRig rig;
    rig.Start();
    // Attached before the connection is made, so the tap has the sender's line from its first
    // octet.
    LineTap tap(*rig.a.board.line());
    rig.Run([&] {
      rig.OnBoard(rig.a, [&](Kernel& k) { DataConnect(k, c.code, c.rate, kDataMnpByte, true); });
      rig.OnBoard(rig.b, [&](Kernel& k) {
        DataConnect(k, c.code, c.rate, kDataMnpByte, false);
        rig.b.modem.GiveRxBuffers(1);
      });
      rig.OnBoard(rig.a, [&](Kernel&) {
        for (const Bytes& f : MnpFrames()) rig.a.modem.Send(f);
      });
      // Waits for the receiver, which shows that the last frame has passed the line before the tap
      // is read.
      rig.IdleUntil([&] { return rig.b.modem.rx_frames.size() >= MnpFrames().size(); }, 60 * kSecond);
    });
    ASSERT_EQ(rig.b.modem.rx_frames.size(), MnpFrames().size()) << c.kind;
    // The firmware's own receiver must accept the frames too. The script then judges the line
    // separately, since a sender and receiver with the same error would still agree.
    for (const TestFrame& f : rig.b.modem.rx_frames) EXPECT_EQ(f.status, 0) << c.kind;
    auto [status, out] = LineBytesCheck(std::string(c.kind) + " " + LineOctets(tap, c.kind) + " " + LineFrames(MnpFrames(), c.kind));
    EXPECT_EQ(status, 0) << c.kind << "\n" << out;
  }
}

TEST(LineBytes, SynchronousFramesCarryAnX25Fcs) {
  for (bool lapm : {true, false}) {
    DataRig rig;
    rig.Start();
    LineTap tap(*rig.a.board.line());
    // A frame of two bytes, a middling one and one at the receive limit of the protocol under
    // test, which differs between LAPM and MNP.
    std::vector<Bytes> frames = {{0x03, 0x3F}, Counting(40), Counting(lapm ? kLapmRxLimit : kMnpRxLimit)};
    // Both test modems must be told the protocol before either side connects.
    rig.a.modem.lapm = rig.b.modem.lapm = lapm;
    rig.Run([&] {
      for (DataBoard* d : {&rig.a, &rig.b})
        rig.OnBoard(*d, [&](Kernel& k) {
          DataConnect(k, kV22bis, 5, lapm ? kDataLapm : kDataMnpSync, d == &rig.a);
          d->modem.GiveRxBuffers(1);
        });
      rig.OnBoard(rig.a, [&](Kernel&) {
        for (const Bytes& f : frames) rig.a.modem.Send(f);
      });
      rig.IdleUntil([&] { return rig.b.modem.rx_frames.size() >= frames.size(); }, 10 * kSecond);
    });
    ASSERT_EQ(rig.b.modem.rx_frames.size(), frames.size());
    auto [status, out] = LineBytesCheck("hdlc " + LineOctets(tap, "hdlc") + " " + LineFrames(frames, "hdlc"));
    EXPECT_EQ(status, 0) << lapm << "\n" << out;
  }
}

// The originator's pattern decodes to DC1 even and DC1 odd, each followed by 8 to 16 ones; the
// answerer's to 'E' and its letter.
TEST(LineBytes, DetectionPatternsDecodeOutside) {
  DataRig rig;
  rig.Start();
  LineTap tap_a(*rig.a.board.line()), tap_b(*rig.b.board.line());
  rig.Run([&] {
    // The answerer is set up first, so it is already in detection when the originator starts its
    // pattern.
    rig.OnBoard(rig.b, [&](Kernel& k) {
      DataConnect(k, kV22bis, 5, kDataNormal, false);
      DetectPhaseControl(k, 1, 0, 300);
    });
    rig.OnBoard(rig.a, [&](Kernel& k) {
      DataConnect(k, kV22bis, 5, kDataMnpByte, true);
      rig.a.modem.GiveRxBuffers(1);
      DetectPhaseControl(k, 0, 0, 300);
    });
    rig.Idle(3 * kSecond);
  });
  // Without a result on the answering side, detection never finished there and the tapped patterns
  // would prove little.
  ASSERT_FALSE(rig.b.modem.detect_results.empty());
  struct Side {
    const LineTap* tap;
    const char* name;
    std::pair<int, int> chars;
  };
  for (const Side& s : {Side{&tap_a, "odp", {0x11, 0x91}}, Side{&tap_b, "adp", {'E', 'C'}}}) {
    auto [status, out] = LineBytesCheck(std::string("detect ") + LineOctets(*s.tap, s.name));
    // Stops here on failure, as the loop below parses the script's output: pairs of a count of
    // ones and a character in hex.
    ASSERT_EQ(status, 0) << out;
    std::istringstream in(out);
    int ones, ch, pairs = 0, expect = s.chars.first;
    bool first = true;  // the idle line before it counts no pattern
    std::string hex;
    while (in >> ones >> hex) {
      ch = std::stoi(hex, nullptr, 16);
      // Skipped characters change neither `expect` nor `first`, so the alternation is judged on
      // pattern characters alone.
      if (ch != s.chars.first && ch != s.chars.second) continue;  // data before or after
      EXPECT_EQ(ch, expect) << s.name;
      if (!first) {
        EXPECT_GE(ones, 8) << s.name;
        EXPECT_LE(ones, 16) << s.name;
      }
      first = false;
      // A pair is complete at its second character: 11h, 91h, 11h, 91h counts two, the least
      // accepted below.
      if (ch == s.chars.second) ++pairs;
      // The two characters must alternate; the same one twice running fails the check above.
      expect = ch == s.chars.first ? s.chars.second : s.chars.first;
    }
    EXPECT_GE(pairs, 2) << s.name << "\n" << out;
  }
}

}  // namespace
}  // namespace firmware::kernel
