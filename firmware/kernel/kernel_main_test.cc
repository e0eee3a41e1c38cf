// The board as a whole: soft reset and reboot with the NV store intact, a fatal stop that a
// test did not expect reported as a failure of its own, and an incoming call counted and
// answered.
#include "firmware/kernel/kernel_main.h"

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <filesystem>

#include "firmware/kernel/kernel_services.h"
#include "firmware/kernel/kernel_testing.h"
#include "firmware/kernel/pool.h"

namespace firmware::kernel {
namespace {

using platform::kMillisecond;
using platform::kSecond;
using Bytes = std::vector<uint8_t>;

TEST(KernelBoard, SoftResetAndRebootKeepTheNvStore) {
  std::string nv = TempPath("nv.bin");
  int at_boot = -1, after_reset = -1;
  {
    KernelRig rig(nv);
    rig.board.monitor().NvWrite(5, 0xA5);
    rig.Run(
        [&] {
          rig.Event();
          rig.WriteData(Bytes(3000, 7));
          EXPECT_EQ(rig.Command(0x0B).written, 4);
          EXPECT_EQ(rig.Status()[kStBlocks], 0);  // the reset emptied the pool
          rig.Command(0x15, {1});
          rig.Idle(kSecond);
          EXPECT_EQ(rig.Command(0x0A).data.size(), 22u);  // still answering
        },
        [&](Kernel& k) {
          at_boot = NvReadByte(k, 5);
          k.fax.answer = [&k, &after_reset] {
            after_reset = NvReadByte(k, 5);
            NvWriteByte(k, 6, 0x5A);
          };
        });
  }
  EXPECT_EQ(at_boot, 0xA5);
  EXPECT_EQ(after_reset, 0xA5);
  int five = -1, six = -1;
  KernelRig again(nv);
  again.Run([&] { again.Idle(10 * kMillisecond); },
            [&](Kernel& k) {
              five = NvReadByte(k, 5);
              six = NvReadByte(k, 6);
            });
  EXPECT_EQ(five, 0xA5);
  EXPECT_EQ(six, 0x5A);
  std::filesystem::remove(nv);
}

void UnexpectedFatalStop() {
  KernelRig rig;
  rig.Run([&] {
    rig.Command(0x22, {0, 4});
    SetHeaderWord(*rig.kernel, rig.kernel->pool.host.block, kHdNext, 0xFFFF);  // above the top
    rig.Command(0x28);
  });
}

TEST(KernelBoard, AnUnexpectedFatalStopFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(UnexpectedFatalStop(), "the firmware stopped fatally: code 3");
}

// A caller on another line of the exchange: off hook, the board's number in DTMF.
void Call(KernelRig& rig, platform::line::Line& caller, const std::string& number) {
  caller.SetHook(true, rig.pc.Now());
  rig.Idle(200 * kMillisecond);
  static const char* kKeys = "123456789*0#";
  static const uint16_t kRow[] = {697, 770, 852, 941}, kCol[] = {1209, 1336, 1477};
  for (char d : number) {
    int i = static_cast<int>(std::string(kKeys).find(d));
    caller.Transmit(platform::line::Tone(kRow[i / 3], kCol[i % 3]), rig.pc.Now());
    rig.Idle(60 * kMillisecond);
    caller.Transmit(platform::line::Silence(), rig.pc.Now());
    rig.Idle(60 * kMillisecond);
  }
}

TEST(KernelBoard, IncomingCallIsCountedAndAnsweredAfterTheRingsSet) {
  KernelRig rig;
  platform::line::Line& caller = rig.exchange.AddLine("5551009");
  int answered = 0;
  rig.Run(
      [&] {
        rig.Event();
        rig.Command(0x14, {2});  // answer on the second ring
        Call(rig, caller, "5551001");
        rig.Idle(3 * kSecond);
        EXPECT_EQ(rig.Event(), (Bytes{8, 0, 0xFD, 0xFF, 0x00, 0x31, 0x00, 0x00}));  // a call arrives
        EXPECT_EQ(answered, 0);
        EXPECT_EQ(rig.kernel->ring_count, 1);
        EXPECT_EQ(rig.Status()[kStRings], 1);  // as the host sees it
        EXPECT_TRUE(RingActive(*rig.kernel));
        rig.Idle(6 * kSecond);
        EXPECT_EQ(answered, 1);
        EXPECT_TRUE(rig.Event().empty());  // one line event per call
        uint16_t len = rig.kernel->ring_lengths[0];
        EXPECT_NEAR(len, 200, 15);  // a 2 s ring, in ticks
      },
      [&](Kernel& k) {
        k.fax.answer = [&k, &answered] {
          ++answered;
          WaitTicks(k, 50);
        };
      });
}

// The line supervision through a call's rings: the line event at the first ring only, the
// answer after the rings set, never with 0 rings; with the local telephone off hook neither
// event nor answer. Idle again once the caller gives up or the session is over.
TEST(KernelBoard, LineSupervisionStatesThroughTheRings) {
  struct Case {
    const char* name;
    uint8_t rings;
    bool handset;
    int answered;
    LineWatch after_first_ring;
  };
  const Case cases[] = {
      {"AnswerAtTheThird", 3, false, 1, LineWatch::kRinging},
      {"AnswerAtTheFirst", 1, false, 1, LineWatch::kIdle},  // answered by then, the session over
      {"NeverWithZero", 0, false, 0, LineWatch::kRinging},
      {"NotWithTheHandsetOffHook", 1, true, 0, LineWatch::kHandset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KernelRig rig;
    platform::line::Line& caller = rig.exchange.AddLine("5551009");
    int answered = 0;
    LineWatch during_session = LineWatch::kIdle, after_first = LineWatch::kIdle, at_end = LineWatch::kIdle;
    bool pending_at_end = true;
    std::vector<Bytes> events;
    rig.Run(
        [&] {
          rig.Event();
          if (c.handset) {
            rig.board.SetHandsetOffHook(true);
            rig.Idle(2 * kSecond);  // debounced
          }
          rig.Command(0x14, {c.rings});
          Call(rig, caller, "5551001");
          rig.Idle(3 * kSecond);  // the first ring is over
          after_first = rig.kernel->line_watch;
          rig.Idle(20 * kSecond);  // four more rings
          caller.SetHook(false, rig.pc.Now());
          rig.Idle(8 * kSecond);  // the cadence runs out
          for (Bytes e; !(e = rig.Event()).empty();) events.push_back(e);
          at_end = rig.kernel->line_watch;
          pending_at_end = rig.kernel->answer_pending;
        },
        [&](Kernel& k) {
          k.fax.answer = [&k, &answered, &during_session] {
            ++answered;
            during_session = k.line_watch;
            WaitTicks(k, 50);
          };
        });
    EXPECT_EQ(answered, c.answered);
    EXPECT_EQ(after_first, c.after_first_ring);
    if (c.answered) {
      EXPECT_EQ(during_session, LineWatch::kAnswering);
    }
    EXPECT_EQ(at_end, c.handset ? LineWatch::kHandset : LineWatch::kIdle);
    EXPECT_FALSE(pending_at_end);
    const Bytes line_event = {8, 0, 0xFD, 0xFF, 0x00, 0x31, 0x00, 0x00};
    int line_events = 0;
    for (const Bytes& e : events) line_events += e == line_event;
    EXPECT_EQ(line_events, c.handset ? 0 : 1);  // at the first ring, answered or not
  }
}

// DTMF digits from the far end: collected always, posted to the host only during a fax
// session.
TEST(KernelBoard, DtmfDigitsArePostedDuringAFaxSession) {
  KernelRig rig;
  platform::line::Line& far = rig.exchange.AddLine("5551009");
  auto key = [&](uint16_t row, uint16_t col) {
    far.Transmit(platform::line::Tone(row, col), rig.pc.Now());
    rig.Idle(100 * kMillisecond);
    far.Transmit(platform::line::Silence(), rig.pc.Now());
    rig.Idle(100 * kMillisecond);
  };
  rig.Run(
      [&] {
        rig.Event();
        rig.exchange.Connect(*rig.board.line(), far, rig.pc.Now());
        key(697, 1209);  // '1' while idle: kept, not posted
        EXPECT_TRUE(rig.Event().empty());
        rig.Command(0x15, {1});
        rig.Idle(500 * kMillisecond);
        key(770, 1336);  // '5'
        key(941, 1477);  // '#'
        EXPECT_EQ(rig.Event(), (Bytes{5, 0, 0xFC, 0xFF, '5'}));
        EXPECT_EQ(rig.Event(), (Bytes{5, 0, 0xFC, 0xFF, '#'}));
        EXPECT_EQ(rig.Command(0x43).data, (Bytes{8, 0, 0x43, 0, '1', '5', '#', 0}));
      },
      [](Kernel& k) {
        k.fax.answer = [&k] {
          for (int i = 0; i < 200; ++i) {
            KernelSessionPoll(k);  // as the phase engine's waits do
            WaitTicks(k, 1);
          }
        };
      });
}

}  // namespace
}  // namespace firmware::kernel
