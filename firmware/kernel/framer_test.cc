// The MNP byte framer, the synchronous framers and the V.42 detection phase between two
// boards, and the byte framer's receiver fed character by character.
#include "firmware/kernel/framer.h"

#include <gtest/gtest.h>

#include "firmware/kernel/data_path_testing.h"
#include "platform/board/board.h"

namespace firmware::kernel {
namespace {

namespace pb = platform::board;
using platform::kMillisecond;
using platform::kSecond;

constexpr uint8_t kV22bis = 0x84, kV21 = 0xA0;
// Code 5 is not below kSoftAsyncRate (3), so the soft-async coder adds the start and stop bits;
// code 0 is below it and the pump frames the characters itself. The byte framer has to work over
// both.
constexpr uint8_t kRate2400 = 5, kRate300 = 0;

// Built once on first use, so the sender and the comparison afterwards work from the same bytes.
// The short payloads after the first hold framing characters that a receiver would misread if it
// did not undo the doubled DLE.
const std::vector<Bytes>& MnpFrames() {
  static const std::vector<Bytes> frames = {
      {0x01, 0x02, 0x03},
      {0x41, kDle, 0x42},                      // DLE in the data
      {kDle, kDle, 0x20},                      // DLE DLE
      {0x30, kDle, kEtx, 0x31},                // DLE then ETX as data
      {kSyn, kDle, kStx, 0x00},                // the opening sequence as data
      Counting(kMnpRxLimit),                   // at the receive limit
  };
  return frames;
}

TEST(MnpByteFramer, FramesArriveWholeAtBothRates) {
  for (auto [code, rate] : {std::pair{kV22bis, kRate2400}, std::pair{kV21, kRate300}}) {
    DataRig rig;
    rig.Start();
    rig.Run([&] {
      rig.OnBoard(rig.a, [&](Kernel& k) { DataConnect(k, code, rate, kDataMnpByte, true); });
      rig.OnBoard(rig.b, [&](Kernel& k) {
        DataConnect(k, code, rate, kDataMnpByte, false);
        rig.b.modem.GiveRxBuffers(1);
      });
      // The frames are queued in one go, after the receiver has its buffer. With their framing
      // they come to some 330 characters, about 11 s at 300 bit/s and ten bits each, so the 60 s
      // limit is not what decides the result.
      rig.OnBoard(rig.a, [&](Kernel&) {
        for (const Bytes& f : MnpFrames()) rig.a.modem.Send(f);
      });
      rig.IdleUntil([&] { return rig.b.modem.rx_frames.size() >= MnpFrames().size(); }, 60 * kSecond);
    });
    ASSERT_EQ(rig.b.modem.rx_frames.size(), MnpFrames().size()) << int(rate);
    for (size_t i = 0; i < MnpFrames().size(); ++i) {
      EXPECT_EQ(rig.b.modem.rx_frames[i].status, 0) << i;
      EXPECT_EQ(rig.b.modem.rx_frames[i].data, MnpFrames()[i]) << i;
    }
  }
}

// Line characters of one MNP frame, as a sender makes them (the CRC covers a doubled DLE
// once, and the ETX).
Bytes MnpLine(const Bytes& data) {
  Bytes out = {kSyn, kDle, kStx};
  // The CRC starts at zero, leaves out the opening sequence and the DLE before the ETX, and goes
  // out low byte first.
  uint16_t crc = 0;
  for (uint8_t c : data) {
    out.push_back(c);
    if (c == kDle) out.push_back(kDle);
    crc = MnpCrc(crc, c);
  }
  crc = MnpCrc(crc, kEtx);
  out.insert(out.end(), {kDle, kEtx, static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)});
  return out;
}

TEST(MnpByteFramer, BadFramesAndBlockEnds) {
  DataRig rig;
  rig.Start();
  rig.Run([&] {
    rig.OnBoard(rig.b, [&](Kernel& k) {
      DataConnect(k, kV22bis, kRate2400, kDataMnpByte, false);
      rig.b.modem.GiveRxBuffers(1);
      // The line reads 16 10 02 11 10 10 22 33 10 03 and then the CRC, so index 6 is the data byte
      // 22h, which becomes 26h. No framing character is touched, so the frame still ends where it
      // should and the CRC is what shows the error.
      Bytes flipped = MnpLine({0x11, kDle, 0x22, 0x33});
      flipped[6] ^= 0x04;
      Bytes over = MnpLine(Counting(kMnpRxLimit + 1));
      for (const Bytes* line : {&flipped, &over})
        for (uint8_t c : *line) ByteFramerChar(k, c);
    });
    // A spoilt or overlong frame is not dropped: it reaches the modem part with status 1.
    ASSERT_EQ(rig.b.modem.rx_frames.size(), 2u);
    EXPECT_EQ(rig.b.modem.rx_frames[0].status, 1);
    EXPECT_EQ(rig.b.modem.rx_frames[1].status, 1);

    struct Case {
      const char* name;
      uint8_t kind, limit, fixed;
      Bytes chars;
      uint8_t reason;
      size_t ring;
    };
    // The carriage return ends the first case's block, so 'c' is not fed and the ring count of 1
    // is the terminator alone. Of the 205 characters in the second case the 200th (kFixedBlock)
    // ends the block and the last five are not fed. The third gets no characters at all, so its
    // limit of 2 has to run out by itself.
    const Case cases[] = {
        {"terminator", 2, 0, 0, {'a', 'b', '\r', 'c'}, 1, 1},  // the ring keeps the terminator
        {"fixed blocks", 0, 0, 1, Bytes(205, 'x'), 2, 200},
        {"time limit", 1, 2, 0, {}, 0, 0},
    };
    for (const Case& c : cases) {
      size_t events = rig.b.modem.framer_events.size();
      uint16_t ring = 0;
      bool normal = false;
      rig.OnBoard(rig.b, [&](Kernel& k) {
        // The case before ended in normal mode and nothing here reads its bytes out of the ring,
        // so the byte framer is selected afresh. The exact counts below hold only if the ring
        // starts empty.
        DataModeSelect(k, kDataMnpByte);
        FramerRxEndSet(k, c.kind, c.limit, '\r', c.fixed);
        for (uint8_t ch : c.chars)
          if (k.data.framer.mode == FramerMode::kMnpByte) ByteFramerChar(k, ch);
      });
      // Only kind 1 ends by time; its limit of 2 must have run out after 2100 ms. The other kinds
      // end while their characters are fed.
      rig.Idle(c.kind == 1 ? 2100 * kMillisecond : 10 * kMillisecond);
      rig.OnBoard(rig.b, [&](Kernel& k) {
        normal = k.data.framer.mode == FramerMode::kNormal;
        ring = NormalRxCount(k);
        FramerEndReport(k);
      });
      EXPECT_TRUE(normal) << c.name;
      EXPECT_EQ(ring, c.ring) << c.name;
      ASSERT_EQ(rig.b.modem.framer_events.size(), events + 1) << c.name;
      EXPECT_EQ(rig.b.modem.framer_events.back(), c.reason) << c.name;
    }
  });
}

// LAPM and MNP synchronous frames both ways over the pump's HDLC.
TEST(SyncFramers, FramesBothWaysWithLimitsAndChecks) {
  for (bool lapm : {true, false}) {
    DataRig rig;
    rig.Start();
    uint16_t limit = lapm ? kLapmRxLimit : kMnpRxLimit;
    // The last frame is one octet over the limit and must come with status 1, which is why the
    // loop over good frames below stops one short of the end.
    std::vector<Bytes> frames = {{0x03, 0x3F}, Counting(40), Counting(limit), Counting(limit + 1)};
    rig.a.modem.lapm = rig.b.modem.lapm = lapm;
    rig.Run([&] {
      uint8_t mode = lapm ? kDataLapm : kDataMnpSync;
      for (DataBoard* d : {&rig.a, &rig.b})
        rig.OnBoard(*d, [&](Kernel& k) {
          DataConnect(k, kV22bis, kRate2400, mode, d == &rig.a);
          d->modem.GiveRxBuffers(1);
        });
      // Queued together, so that the sender has the next frame ready when one ends; the timing
      // checks at the end depend on it.
      rig.OnBoard(rig.a, [&](Kernel&) {
        for (const Bytes& f : frames) rig.a.modem.Send(f);
      });
      rig.OnBoard(rig.b, [&](Kernel&) { rig.b.modem.Send({0x01, 0x73}); });
      rig.IdleUntil([&] { return rig.b.modem.rx_frames.size() >= frames.size(); }, 10 * kSecond);
      // A frame spoilt on the line.
      rig.b.board.line()->faults().octet_errors_per_million = 1000000;
      // Sent only after the earlier frames have arrived, so the line errors, set to hit every
      // octet, spoil this frame alone.
      rig.OnBoard(rig.a, [&](Kernel&) { rig.a.modem.Send(Counting(20)); });
      rig.IdleUntil([&] { return rig.b.modem.rx_frames.size() > frames.size(); }, 5 * kSecond);
      rig.b.board.line()->faults().octet_errors_per_million = 0;
    });
    ASSERT_EQ(rig.b.modem.rx_frames.size(), frames.size() + 1) << lapm;
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
      EXPECT_EQ(rig.b.modem.rx_frames[i].status, 0) << lapm << i;
      EXPECT_EQ(rig.b.modem.rx_frames[i].data, frames[i]) << lapm << i;
    }
    EXPECT_EQ(rig.b.modem.rx_frames[frames.size() - 1].status, 1) << "one over the limit";
    EXPECT_EQ(rig.b.modem.rx_frames.back().status, 1) << "bad FCS";
    ASSERT_EQ(rig.a.modem.rx_frames.size(), 1u);
    EXPECT_EQ(rig.a.modem.rx_frames[0].data, (Bytes{0x01, 0x73}));
    // Chained frames follow each other without idle flags between them.
    const auto& t = rig.b.modem.rx_times;
    // At 2400 bit/s an octet lasts 3.33 ms. Frame 1 has 40 octets, so it may arrive at most 43
    // octet times, about 143 ms, after frame 0; the three extra leave room for two check octets
    // and one flag.
    platform::VirtualTime byte = 8 * kSecond / 2400;
    EXPECT_LE(t[1] - t[0], (frames[1].size() + 3) * byte);
    EXPECT_LE(t[2] - t[1], (frames[2].size() + 3) * byte);
  }
}

// The two pairs are the results expected from each side's detection. The answerer's is compared
// only when peer is 0, as otherwise that side runs no detection. The limit counts ticks of 10 ms.
struct DetectCase {
  const char* name;
  uint8_t answerer_letter;
  uint16_t limit;
  // what the far side does instead of detecting: 0 detects, 1 sits in the LAPM framer,
  // 2 sends an MNP frame, 3 sends DC1 of one parity
  int peer;
  std::pair<uint8_t, uint8_t> originator, answerer;
};

TEST(Detection, EndingsOnBothSides) {
  // Stands for "no result came" and so must differ from the kinds of ending in the table: 0 with
  // the letter's number, 1 for time run out, 2 for a peer in the LAPM framer, 3 for an MNP frame.
  constexpr uint8_t kNone = 0xEE;
  const DetectCase cases[] = {
      {"answerer C", 0, 300, 0, {0, 0}, {0, 0}},
      {"answerer NUL", 2, 300, 0, {0, 2}, {0, 2}},
      {"answerer M: the originator runs out of time", 1, 300, 0, {1, 0xFF}, {0, 1}},
      {"peer in the LAPM framer", 0, 300, 1, {2, 0xFF}, {kNone, 0}},
      {"peer sends an MNP frame", 0, 300, 2, {3, 0xFF}, {kNone, 0}},
      {"limit 0", 0, 0, 0, {1, 0xFF}, {1, 0xFF}},
  };
  for (const DetectCase& c : cases) {
    DataRig rig;
    rig.Start();
    platform::VirtualTime started = 0, ended = 0;
    // Keeps the time at which a step first sees a result; zero means none yet, so later steps
    // leave it alone.
    rig.a.modem.step = [&](Kernel& k) {
      if (!ended && !rig.a.modem.detect_results.empty()) ended = k.cpu.Now();
    };
    rig.Run([&] {
      rig.OnBoard(rig.b, [&](Kernel& k) {
        if (c.peer == 1) {
          rig.b.modem.lapm = true;
          DataConnect(k, kV22bis, kRate2400, kDataLapm, false);
        } else {
          DataConnect(k, kV22bis, kRate2400, c.peer == 2 ? kDataMnpByte : kDataNormal, false);
          if (c.peer == 0) DetectPhaseControl(k, 1, c.answerer_letter, c.limit);
        }
      });
      // The far side is set up first, so it is ready when the originator begins. The start time is
      // taken right before the phase, which keeps the connection set-up out of the measured time.
      rig.OnBoard(rig.a, [&](Kernel& k) {
        DataConnect(k, kV22bis, kRate2400, kDataMnpByte, true);
        rig.a.modem.GiveRxBuffers(1);
        started = k.cpu.Now();
        DetectPhaseControl(k, 0, 0, c.limit);
      });
      // Sent after the originator has entered detection, so that the frame arrives during the
      // phase and ends it.
      if (c.peer == 2) rig.OnBoard(rig.b, [&](Kernel&) { rig.b.modem.Send({0x02, 0xF0, 0x01}); });
      rig.Idle(5 * kSecond);
    });
    auto result = [kNone](const TestModem& m) {
      return m.detect_results.empty() ? std::pair<uint8_t, uint8_t>{kNone, 0} : m.detect_results[0];
    };
    EXPECT_LE(rig.a.modem.detect_results.size(), 1u) << c.name;
    EXPECT_EQ(result(rig.a.modem), c.originator) << c.name;
    if (c.peer == 0) {
      EXPECT_EQ(result(rig.b.modem), c.answerer) << c.name;
    }
    if (c.limit == 0) {
      EXPECT_LE(ended - started, 10 * kMillisecond) << c.name;
    }
    // Running out of time must not come early: 300 ticks have to last at least 3 s.
    if (c.originator.first == 1 && c.limit) {
      EXPECT_GE(ended - started, c.limit * 10 * kMillisecond) << c.name;
    }
  }
}

TEST(Detection, DC1OfOneParityNeverStartsTheAnswer) {
  DataRig rig;
  rig.Start();
  bool adp = false;
  // Latched over all steps, so a start of the answer is still noticed if the flag is cleared again
  // later.
  rig.b.modem.step = [&](Kernel& k) { adp = adp || k.data.detect.adp_started; };
  rig.Run([&] {
    rig.OnBoard(rig.b, [&](Kernel& k) {
      DataConnect(k, kV22bis, kRate2400, kDataNormal, false);
      DetectPhaseControl(k, 1, 0, 200);
    });
    rig.OnBoard(rig.a, [&](Kernel& k) {
      DataConnect(k, kV22bis, kRate2400, kDataNormal, true);
      // 11h repeated has the same parity each time, while the V.42 originator pattern alternates
      // the parity of its DC1 characters. Forty characters of ten bits take about 170 ms, well
      // inside the 200 ticks (2 s) of the phase, which then has to end by time.
      for (int i = 0; i < 40; ++i) NormalTxPut(k, 0x11);
    });
    rig.Idle(3 * kSecond);
  });
  EXPECT_FALSE(adp);
  ASSERT_EQ(rig.b.modem.detect_results.size(), 1u);
  EXPECT_EQ(rig.b.modem.detect_results[0].first, 1);
}

}  // namespace
}  // namespace firmware::kernel
