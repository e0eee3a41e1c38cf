// The data-pump driver against the pump model: each fax modulation's set-up as the model
// holds it afterwards, DTMF tones the exchange decodes, the RAM access and the reset.
#include "firmware/kernel/pump_driver.h"

#include <gtest/gtest.h>

#include <map>

#include "firmware/kernel/kernel_services.h"
#include "firmware/kernel/kernel_testing.h"
#include "platform/board/pump.h"

namespace firmware::kernel {
namespace {

namespace pb = platform::board;
using platform::kMillisecond;
using platform::kSecond;

struct Snapshot {
  uint8_t mode, level, control, transmit, framing, opt04;
  std::map<uint16_t, uint16_t> ram;
  uint8_t measured_bits = 0;  // what the measured receive level asks for
};

Snapshot Take(pb::Pump& p, std::initializer_list<uint16_t> cells) {
  Snapshot s{p.Read(pb::kPrMode), p.Read(pb::kPrLevel), p.Read(pb::kPrControl),
             p.Read(pb::kPrTransmit), p.Read(pb::kPrFraming), p.Read(pb::kPrOpt04), {}};
  for (uint16_t c : cells) s.ram[c] = p.ram(c);
  return s;
}

// Runs `work` on the board inside a fake answer session.
void OnBoard(KernelRig& rig, std::function<void(Kernel&)> work, std::function<void()> pc = nullptr) {
  rig.Run(
      [&] {
        rig.Event();
        rig.Command(0x15, {1});
        rig.Idle(3 * kSecond);
        if (pc) pc();
      },
      [work](Kernel& k) { k.fax.answer = [&k, work] { work(k); }; });
}

TEST(PumpDriver, EachFaxModulationAsThePumpHoldsIt) {
  constexpr uint16_t kV21Level = 0x246;
  struct Case {
    const char* name;
    PumpSetup setup;
    uint8_t code;
    uint8_t want_mode;
    bool hdlc, transmitter;
    uint8_t level_mask, level;  // register 26h bits that must hold `level`
    uint16_t cell, value;       // a RAM cell the set-up writes
  };
  // Level 5, base 1, offset 2: the level word of step 5 and the bits 0110b.
  const Case cases[] = {
      {"V27ter2400", PumpSetup::kTransmit, 0x01, 0x01, false, false, 0xF0, 0x60, pb::kRamTxLevel, 0x47FA},
      {"V27ter4800", PumpSetup::kTransmit, 0x02, 0x02, false, false, 0xF0, 0x60, pb::kRamTxLevel, 0x47FA},
      {"V29_7200", PumpSetup::kTransmit, 0x03, 0x03, false, false, 0xF0, 0x60, pb::kRamTxLevel, 0x47FA},
      {"V29_9600", PumpSetup::kTransmit, 0x04, 0x04, false, false, 0xF0, 0x60, pb::kRamTxLevel, 0x47FA},
      {"V17_7200", PumpSetup::kTransmit, 0x05, 0x05, false, false, 0xF0, 0x60, pb::kRamTxLevel, 0x47FA},
      {"V17_9600", PumpSetup::kTransmit, 0x06, 0x06, false, false, 0xF0, 0x60, pb::kRamTxLevel, 0x47FA},
      {"V17_12000", PumpSetup::kTransmit, 0x07, 0x07, false, false, 0xF0, 0x60, pb::kRamTxLevel, 0x47FA},
      {"V17_14400", PumpSetup::kTransmit, 0x08, 0x08, false, false, 0xF0, 0x60, pb::kRamTxLevel, 0x47FA},
      {"V29Receive", PumpSetup::kReceive, 0x04, 0x04, false, false, 0x0C, 0x00, 0, 0},
      {"V17Receive", PumpSetup::kReceive, 0x08, 0x08, false, false, 0x0C, 0x00, 0, 0},
      {"V21Transmit", PumpSetup::kV21Transmit, 0, 0xA8, true, true, 0xF0, 0x70, kV21Level, 0x1D},
      {"V21Receive", PumpSetup::kV21Receive, 0, 0xA8, true, false, 0x0C, 0x00, kV21Level, 0x19},
      {"Detectors", PumpSetup::kDetect, 0, 0x86, false, false, 0, 0, 0, 0},
      {"ToneGenerator", PumpSetup::kTone, 0, 0x83, false, false, 0xF0, 0x30, 0, 0},
  };
  KernelRig rig;
  std::vector<Snapshot> got;
  std::vector<bool> ready;
  OnBoard(rig, [&](Kernel& k) {
    k.params.level = 5;
    k.params.level_base = 1;
    k.params.level_offset = 2;
    for (const Case& c : cases) {
      PumpRegWrite(k, pb::kPrOpt04, 0);  // start-up left the detectors on
      ready.push_back(PumpSetupRun(k, c.setup, c.code));
      got.push_back(Take(rig.board.pump(), {pb::kRamTxLevel, kV21Level}));
      got.back().measured_bits = PumpReceiveLevelBits(PumpRamRead(k, pb::kRamRxLevel));
      PumpStop(k);
      PumpRamWrite(k, pb::kRamTxLevel, 0);
      PumpRamWrite(k, kV21Level, 0);
    }
  });
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    const Case& c = cases[i];
    const Snapshot& s = got[i];
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(ready[i]);
    EXPECT_EQ(s.mode, c.want_mode);
    EXPECT_EQ((s.control & pb::kCtlRun) != 0, c.setup != PumpSetup::kTone);
    EXPECT_EQ((s.framing & pb::kFrHdlc) != 0, c.hdlc);
    EXPECT_EQ((s.transmit & pb::kTxOn) != 0, c.transmitter);
    bool measured = c.setup == PumpSetup::kReceive;  // off hook, the line hears dial tone
    EXPECT_EQ(s.level & c.level_mask, measured ? s.measured_bits : c.level);
    if (measured) {
      EXPECT_NE(s.measured_bits, 0);
    }
    if (c.cell) {
      EXPECT_EQ(s.ram.at(c.cell), c.value);
    }
    EXPECT_EQ((s.opt04 & 0x80) != 0, c.setup == PumpSetup::kDetect);
    ASSERT_NE(pb::FindPumpMode(s.mode), nullptr);  // a code the pump knows
  }
}

TEST(PumpDriver, ReceiveLevelBitsFromTheMeasuredLevel) {
  struct Case {
    uint16_t level;
    uint8_t bits;
  } cases[] = {{0, 0}, {0x3B00, 0}, {0x3B01, 4}, {0x4B00, 4}, {0x6600, 8}, {0x6601, 0x0C}, {0xFFFF, 0x0C}};
  for (const Case& c : cases) EXPECT_EQ(PumpReceiveLevelBits(c.level), c.bits) << c.level;
}

TEST(PumpDriver, TonesAndRamAsThePumpSeesThem) {
  KernelRig rig;
  uint16_t row = 0, col = 0, off_row = 1, back = 0, low_only_row = 0, low_only_col = 1;
  bool ready = false;
  uint8_t self_test = 0xFF;
  OnBoard(rig, [&](Kernel& k) {
    PumpToneLoad(k, 5);  // 770 + 1336 Hz
    row = rig.board.pump().ram(pb::kRamToneRow);
    col = rig.board.pump().ram(pb::kRamToneCol);
    PumpToneOff(k);
    off_row = rig.board.pump().ram(pb::kRamToneRow);
    k.tone_flags = kToneHighOff;
    PumpToneLoad(k, 5);
    low_only_row = rig.board.pump().ram(pb::kRamToneRow);
    low_only_col = rig.board.pump().ram(pb::kRamToneCol);
    PumpRamWrite(k, 0x0ABC, 0xBEEF);
    back = PumpRamRead(k, 0x0ABC);
    PumpFilterLoad(k, PumpFilter::kAnswerTone);
    ready = PumpReady(k);
    self_test = PumpSelfTest(k);
  });
  EXPECT_EQ((row * 9600 + 32768) / 65536, 770);
  EXPECT_EQ((col * 9600 + 32768) / 65536, 1336);
  EXPECT_EQ(off_row, 0);
  EXPECT_EQ(low_only_col, 0);  // the high tone switched off
  EXPECT_EQ(low_only_row, row);
  EXPECT_EQ(rig.board.pump().ram(pb::kRamToneRow), 0);  // a filter load clears the tone
  EXPECT_EQ(back, 0xBEEF);
  EXPECT_NE(rig.board.pump().ram(0xAA1), 0);
  EXPECT_NE(rig.board.pump().ram(0xBB8), 0);
  EXPECT_TRUE(ready);
  EXPECT_EQ(self_test, 0);
}

// The dial string as DTMF through the pump: the exchange decodes the digits and rings the
// called line.
TEST(PumpDriver, DtmfDiallingReachesTheExchange) {
  KernelRig rig;
  platform::line::Line& called = rig.exchange.AddLine("5551002");
  rig.Run([&] {
    rig.Event();
    std::string number = "5551002";
    std::copy(number.begin(), number.end(), rig.kernel->dial_string.begin());
    EXPECT_EQ(rig.Command(0x30, {0x8D}).written, 5);  // line relay: off hook
    rig.Idle(200 * kMillisecond);
    Reply r = rig.Command(0x41);
    EXPECT_EQ(r.data, (std::vector<uint8_t>{5, 0, 0x41, 0, 0}));
    rig.Idle(500 * kMillisecond);
    EXPECT_EQ(rig.board.line()->decoded(), number);
    bool rang = false;
    for (int i = 0; i < 50 && !rang; ++i) {
      rig.Idle(100 * kMillisecond);
      rang = called.RingVoltage(rig.pc.Now());
    }
    EXPECT_TRUE(rang);
  });
}

// A pump that never clears its RAM go bit is reset through relay output 0Fh and the access
// completes anyway.
TEST(PumpDriver, ResetGoesThroughTheRelayLatch) {
  KernelRig rig;
  size_t writes = 0;
  OnBoard(rig, [&](Kernel& k) {
    size_t before = rig.board.relay_log().size();
    PumpReset(k);
    writes = rig.board.relay_log().size() - before;
  });
  ASSERT_GE(writes, 2u);
  const auto& log = rig.board.relay_log();
  bool on = false, off = false;
  for (const auto& w : log) {
    if (w.value == 0x8F) on = true;
    if (on && w.value == 0x0F) off = true;
  }
  EXPECT_TRUE(on && off);
}

}  // namespace
}  // namespace firmware::kernel
