// The pump's register contract, the host interface's level-triggered line and the DMA
// channel, each driven by a few lines of firmware on a board.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/board/board.h"
#include "platform/board/test_firmware.h"
#include "platform/line/line.h"

namespace platform::board {
namespace {

constexpr VirtualTime ms = kMillisecond;


// Waits at most `limit` polls for `(reg & mask) == want`.
bool WaitBits(BoardMachine& cpu, uint8_t reg, uint8_t mask, uint8_t want, int limit = 10000) {
  for (int i = 0; i < limit; ++i)
    if ((cpu.In8(PumpPort(reg)) & mask) == want) return true;
  return false;
}

using Boards = TwoBoards;

TEST(Hardware, PumpHandshakesAndRamAccess) {
  Boards r;
  bool reset_done = false, request_stays = false, ready = false;
  uint16_t word = 0, low_only = 0;
  r.Run(100 * ms, [&](BoardMachine& cpu) {
    // Reset: 04h set, 01h strobed until the pump reports 40h.
    cpu.Out8(PumpPort(kPrHandshake), kHsGo);
    for (int i = 0; i < 10 && !reset_done; ++i) {
      cpu.Out8(PumpPort(kPrHandshake), static_cast<uint8_t>(cpu.In8(PumpPort(kPrHandshake)) | kHsRequest));
      if (!WaitBits(cpu, kPrHandshake, kHsRequest, 0)) break;
      reset_done = cpu.In8(PumpPort(kPrHandshake)) & kHsDone;
    }
    cpu.Out8(PumpPort(kPrHandshake), 0);
    // Ready: 01h stays set without 04h; then 04h brings 40h.
    cpu.Out8(PumpPort(kPrHandshake), kHsRequest);
    WaitFor(cpu, 5 * ms);
    request_stays = cpu.In8(PumpPort(kPrHandshake)) & kHsRequest;
    cpu.Out8(PumpPort(kPrHandshake), kHsRequest | kHsGo);
    ready = WaitBits(cpu, kPrHandshake, kHsDone, kHsDone);
    cpu.Out8(PumpPort(kPrHandshake), 0);
    // RAM: a write that set 32h is 16 bits wide, one without it only the low byte.
    auto access = [&](uint16_t addr, bool write, int lo, int hi) {
      cpu.Out8(PumpPort(kPrRamCtl), static_cast<uint8_t>((write ? kRamWrite : 0) | (addr >> 8)));
      cpu.Out8(PumpPort(kPrRamAddr), static_cast<uint8_t>(addr));
      if (hi >= 0) cpu.Out8(PumpPort(kPrRamHi), static_cast<uint8_t>(hi));
      if (lo >= 0) cpu.Out8(PumpPort(kPrRamLo), static_cast<uint8_t>(lo));
      cpu.Out8(PumpPort(kPrRamCtl), static_cast<uint8_t>(cpu.In8(PumpPort(kPrRamCtl)) | kRamGo));
      WaitBits(cpu, kPrRamCtl, kRamGo, 0);
      return static_cast<uint16_t>(cpu.In8(PumpPort(kPrRamLo)) | (cpu.In8(PumpPort(kPrRamHi)) << 8));
    };
    access(0x923, true, 0xEF, 0xBE);
    word = access(0x923, false, -1, -1);
    access(0x923, true, 0x11, -1);
    low_only = access(0x923, false, -1, -1);
  });
  EXPECT_TRUE(reset_done);
  EXPECT_TRUE(request_stays);
  EXPECT_TRUE(ready);
  EXPECT_EQ(word, 0xBEEF);
  EXPECT_EQ(low_only, 0xBE11);
  EXPECT_EQ(r.a.pump().ram(0x923), 0xBE11);
}

// An HDLC frame at V.29 9600: the far pump delivers its octets with the two FCS octets and
// reports the frame end, with a bad FCS when the line corrupts octets.
struct HdlcResult {
  bool tx_done = false;
  std::vector<uint8_t> got, statuses;
};

// V.29 9600 in HDLC mode with the status interrupt: the transmitter on, or the receive
// interrupt.
void StartHdlc(BoardMachine& cpu, bool tx) {
  cpu.Sti();
  cpu.Out8(PumpPort(kPrMode), 0x04);
  cpu.Out8(PumpPort(kPrFraming), kFrHdlc);
  if (tx) cpu.Out8(PumpPort(kPrTransmit), kTxOn);
  else cpu.Out8(PumpPort(kPrIrq), kIrqRxEnable);
  cpu.Out8(PumpPort(kPrHandshake), kHsStatusEnable);
  cpu.Out8(PumpPort(kPrControl), kCtlRun);
}

// The three reads of a latched status; the second, its value (0 when none is latched).
uint8_t TakeStatus(BoardMachine& cpu) {
  if (!(cpu.In8(PumpPort(kPrHandshake)) & kHsStatus)) return 0;
  cpu.In8(PumpPort(kPrStatus));
  uint8_t st = cpu.In8(PumpPort(kPrStatus));
  cpu.In8(PumpPort(kPrStatus));
  return st;
}

HdlcResult SendFrame(const std::vector<uint8_t>& frame, uint32_t errors_per_million) {
  HdlcResult res;
  Boards r;
  size_t next = 0;  // the handlers outlive the set-up code, so their state lives here
  auto status = [&res](BoardMachine& cpu, bool keep) {
    uint8_t st = TakeStatus(cpu);
    if (!st) return;
    if (keep) res.statuses.push_back(st);
    else res.tx_done |= (st & kStTxFrameDone) != 0;
  };
  auto sender = [&](BoardMachine& cpu) {
    BoardThunkArea area{kTestThunks, 0x40, 0};
    cpu.SetVector(kVecInt1, cpu.AllocThunk(area, [&](Regs&) {
      // Nothing written in a slot ends the frame; the handler just returns.
      if ((cpu.In8(PumpPort(kPrIrq)) & kIrqTx) && next < frame.size()) cpu.Out8(PumpPort(kPrTxData), frame[next++]);
      status(cpu, false);
      cpu.Out16(kRegEoi, 0x8000);
    }, "sender"));
    StartHdlc(cpu, true);
    WaitFor(cpu, 300 * ms);  // training
    cpu.Out8(PumpPort(kPrIrq), kIrqTxEnable);
  };
  auto receiver = [&](BoardMachine& cpu) {
    BoardThunkArea area{kTestThunks, 0x40, 0};
    cpu.SetVector(kVecInt1, cpu.AllocThunk(area, [&](Regs&) {
      while (cpu.In8(PumpPort(kPrIrq)) & kIrqRx) res.got.push_back(cpu.In8(PumpPort(kPrRxData)));
      status(cpu, true);
      cpu.Out16(kRegEoi, 0x8000);
    }, "receiver"));
    StartHdlc(cpu, false);
  };
  r.Run(600 * ms, sender, [&](BoardMachine& cpu) {
    r.b.line()->faults().octet_errors_per_million = errors_per_million;
    receiver(cpu);
  });
  return res;
}

TEST(Hardware, HdlcFramesCarryTheirFcs) {
  const std::vector<uint8_t> frame = {0xFF, 0x03, 0xAA, 0xBB};
  HdlcResult clean = SendFrame(frame, 0);
  EXPECT_TRUE(clean.tx_done);
  ASSERT_EQ(clean.got.size(), 6u);
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), clean.got.begin()));
  ASSERT_EQ(clean.statuses.size(), 1u);
  EXPECT_EQ(clean.statuses[0] & (kStFrameEnd | kStBadFcs), kStFrameEnd);

  HdlcResult noisy = SendFrame(frame, 500000);
  ASSERT_EQ(noisy.statuses.size(), 1u);
  EXPECT_EQ(noisy.statuses[0] & (kStFrameEnd | kStBadFcs), kStFrameEnd | kStBadFcs);
}

// A frame the carrier cuts short is forgotten though nothing arrives while the carrier is away:
// the next frame's FCS checks afresh.
TEST(Hardware, AFrameCutByTheCarrierIsForgotten) {
  const std::vector<uint8_t> cut = {0xFF, 0x03, 0x11, 0x22, 0x33}, whole = {0xFF, 0x13, 0xAA, 0xBB};
  Boards r;
  const std::vector<uint8_t>* frame = &cut;
  size_t next = 0;
  std::vector<uint8_t> statuses;
  r.Run(
      1500 * ms,
      [&](BoardMachine& cpu) {
        BoardThunkArea area{kTestThunks, 0x40, 0};
        cpu.SetVector(kVecInt1, cpu.AllocThunk(area, [&](Regs&) {
          if ((cpu.In8(PumpPort(kPrIrq)) & kIrqTx) && next < frame->size())
            cpu.Out8(PumpPort(kPrTxData), (*frame)[next++]);
          if (frame == &cut && next == 3) cpu.Out8(PumpPort(kPrTransmit), 0);  // the carrier goes
          TakeStatus(cpu);
          cpu.Out16(kRegEoi, 0x8000);
        }, "sender"));
        StartHdlc(cpu, true);
        WaitFor(cpu, 300 * ms);  // training
        cpu.Out8(PumpPort(kPrIrq), kIrqTxEnable);
        WaitFor(cpu, 200 * ms);  // the cut frame, then silence
        frame = &whole;
        next = 0;
        cpu.Out8(PumpPort(kPrTransmit), kTxOn);
        WaitFor(cpu, 300 * ms);  // training again, then the whole frame
      },
      [&](BoardMachine& cpu) {
        BoardThunkArea area{kTestThunks, 0x40, 0};
        cpu.SetVector(kVecInt1, cpu.AllocThunk(area, [&](Regs&) {
          while (cpu.In8(PumpPort(kPrIrq)) & kIrqRx) cpu.In8(PumpPort(kPrRxData));
          if (uint8_t st = TakeStatus(cpu)) statuses.push_back(st);
          cpu.Out16(kRegEoi, 0x8000);
        }, "receiver"));
        StartHdlc(cpu, false);
      });
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0] & (kStFrameEnd | kStBadFcs), kStFrameEnd);
}

// A rate word written to DSP 516 reaches the far pump's 520 and raises 18h bit 0 there, once
// per word: taking it (clearing the bit) leaves the bit clear until the next word.
TEST(Hardware, RateWordsReachTheFarPump) {
  Boards r;
  std::vector<std::pair<bool, uint16_t>> seen;  // (18h bit 0, DSP 520) per look
  auto look = [&](BoardMachine& cpu) {
    seen.push_back({(cpu.In8(PumpPort(kPrTraining)) & kTrRateWord) != 0, PumpRamRead(cpu, kRamRateIn)});
  };
  r.Run(200 * ms,
        [](BoardMachine& cpu) {
          WaitFor(cpu, 10 * ms);
          PumpRamWrite(cpu, kRamRateOut, 0x0228);
          WaitFor(cpu, 50 * ms);
          PumpRamWrite(cpu, kRamRateOut, 0x0200);
        },
        [&](BoardMachine& cpu) {
          look(cpu);                     // before anything was sent
          WaitFor(cpu, 30 * ms);
          look(cpu);                     // the first word
          cpu.Out8(PumpPort(kPrTraining), static_cast<uint8_t>(cpu.In8(PumpPort(kPrTraining)) & ~kTrRateWord));
          look(cpu);                     // taken
          WaitFor(cpu, 50 * ms);
          look(cpu);                     // the second word
        });
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], std::make_pair(false, uint16_t{0}));
  EXPECT_EQ(seen[1], std::make_pair(true, uint16_t{0x0228}));
  EXPECT_EQ(seen[2], std::make_pair(false, uint16_t{0x0228}));
  EXPECT_EQ(seen[3], std::make_pair(true, uint16_t{0x0200}));
}

// The line is off hook while the line relay is on and the loop is not broken; the pump reset
// output returns the pump to idle; the handset input shows the local telephone.
TEST(Hardware, RelaysAndInputs) {
  Boards r;
  std::vector<bool> hook;
  uint8_t mode_after_reset = 0xFF, inputs = 0;
  r.a.SetHandsetOffHook(true);
  r.Run(50 * ms, [&](BoardMachine& cpu) {
    auto latch = [&](uint8_t v) {
      cpu.Out8(kRelayLatch, v);
      hook.push_back(r.a.line_off_hook());
    };
    latch(0x80 | kOutLineRelay);
    latch(0x80 | kOutLoopBreak);
    latch(kOutLoopBreak);
    latch(kOutLineRelay);
    cpu.Out8(PumpPort(kPrMode), 0x04);
    cpu.Out8(kRelayLatch, 0x80 | kOutPumpReset);
    cpu.Out8(kRelayLatch, kOutPumpReset);
    mode_after_reset = cpu.In8(PumpPort(kPrMode));
    inputs = cpu.In8(kBoardInputs);
  });
  EXPECT_EQ(hook, (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(mode_after_reset, 0);
  EXPECT_EQ(inputs & (kInHandset | kInRing), kInHandset);
  ASSERT_EQ(r.a.relay_log().size(), 6u);
  EXPECT_EQ(r.a.relay_log()[1].value, 0x80 | kOutLoopBreak);
}

// A handler that serves only the serial bits and does not pass the interrupt on: the
// block-transfer bit raised at the same time still reaches the next handler.
TEST(Hardware, HostInterfaceIsLevelTriggered) {
  Boards r;
  int serial = 0, transfers = 0;
  r.a.host().HostWrite('x');
  r.pc_mem.Fill(0x1000, 0x5A, 16);
  r.a.host().BlockTransfer(r.pc_mem, 0x1000, 0x20000, 16, true);
  r.Run(50 * ms, [&](BoardMachine& cpu) {
    BoardThunkArea area{kTestThunks, 0x40, 0};
    FarPtr monitor = cpu.Vector(kVecInt0);
    FarPtr done = cpu.AllocThunk(area, [&, monitor](Regs& r) {
      if (cpu.In16(kHostStatus) & kStatusTransferDone) {
        ++transfers;
        cpu.Out16(kHostAckTransfer, 0);
        cpu.Out16(kRegEoi, 0x8000);
        return;
      }
      cpu.Chain(monitor, r);
    }, "transfer done");
    cpu.SetVector(kVecInt0, cpu.AllocThunk(area, [&, done](Regs& r) {
      if (cpu.In16(kHostStatus) & 0x0F) {
        cpu.In8(kHostData);
        ++serial;
        cpu.Out16(kRegEoi, 0x8000);
        return;
      }
      cpu.Chain(done, r);
    }, "host irq"));
    cpu.Out8(kHostIrqEnable, 0x07);
    cpu.Sti();
    WaitFor(cpu, 10 * ms);
  });
  EXPECT_EQ(serial, 1);
  EXPECT_EQ(transfers, 1);
  EXPECT_EQ(r.a.cpu().mem().Read8(0x2000F), 0x5A);
  EXPECT_EQ(r.a.host().status() & kStatusTransferDone, 0);
}

// DMA channel 0 with the control words the kernel writes: ring to host port, synchronised to
// the port, interrupt at terminal count; host port to ring, which stalls when the host side
// has nothing more, and the stop word.
TEST(Hardware, DmaStreamPort) {
  Boards r;
  int tc = 0;
  uint16_t left_running = 0, left_after_stop = 0, ctl_after_stop = 0;
  std::vector<uint8_t> in(50);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(0x80 + i);
  r.a.host().StreamHostWrite(in);
  r.Run(100 * ms, [&](BoardMachine& cpu) {
    BoardThunkArea area{kTestThunks, 0x40, 0};
    for (uint32_t i = 0; i < 100; ++i) cpu.mem().Write8(0x30000 + i, static_cast<uint8_t>(i));
    cpu.SetVector(kVecDma0, cpu.AllocThunk(area, [&](Regs&) {
      ++tc;
      cpu.Out16(kRegEoi, 0x8000);
    }, "dma0"));
    cpu.Out16(kRegDma0Ctl, 1);  // unmasked
    cpu.Out8(kHostPortCtl, 0x04);
    cpu.Sti();
    auto program = [&](uint32_t src, uint32_t dst, uint16_t count, uint16_t ctl) {
      cpu.Out16(kRegDmaBase + 0, static_cast<uint16_t>(src));
      cpu.Out16(kRegDmaBase + 2, static_cast<uint16_t>(src >> 16));
      cpu.Out16(kRegDmaBase + 4, static_cast<uint16_t>(dst));
      cpu.Out16(kRegDmaBase + 6, static_cast<uint16_t>(dst >> 16));
      cpu.Out16(kRegDmaBase + 8, count);
      cpu.Out16(kRegDmaBase + 0x0A, ctl);
    };
    program(0x30000, kIoMemoryBase + kHostBlockData, 100, 0xF7A6);
    WaitFor(cpu, 20 * ms);
    program(kIoMemoryBase + kHostBlockData, 0x40000, 80, 0xBF66);
    WaitFor(cpu, 20 * ms);
    left_running = cpu.In16(kRegDmaBase + 8);
    cpu.Out16(kRegDmaBase + 0x0A, 0x0004);
    left_after_stop = cpu.In16(kRegDmaBase + 8);
    ctl_after_stop = cpu.In16(kRegDmaBase + 0x0A);
  });
  std::vector<uint8_t> out(200);
  out.resize(r.a.host().StreamHostRead(out));
  ASSERT_EQ(out.size(), 100u);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i);
  EXPECT_EQ(tc, 1);  // the stalled second transfer never reached terminal count
  EXPECT_EQ(left_running, 30);
  EXPECT_EQ(left_after_stop, 30);
  EXPECT_EQ(ctl_after_stop & 0x0002, 0);
  std::vector<uint8_t> ring(50);
  r.a.cpu().mem().Read(0x40000, ring);
  EXPECT_EQ(ring, in);
}

}  // namespace
}  // namespace platform::board
