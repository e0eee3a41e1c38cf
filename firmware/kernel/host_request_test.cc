// The command channel end to end: DOWNLOAD boots on a board, and the driver's IOCTL reaches
// every command of the table with its request and reply lengths.
#include "firmware/kernel/host_request.h"

#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>

#include "firmware/kernel/kernel_main.h"
#include "firmware/kernel/kernel_services.h"
#include "firmware/kernel/kernel_testing.h"
#include "firmware/kernel/messages.h"
#include "firmware/kernel/pool.h"

namespace firmware::kernel {
namespace {

using platform::kMillisecond;
using platform::kSecond;
using Bytes = std::vector<uint8_t>;

// Commands the driver answers itself (2, 32h and 56-62 decimal).
const std::set<uint16_t> kDriverOwn = {0x32, 0x38, 0x39, 0x3A, 0x3B, 0x3E};

// A request put straight into the monitor's mailbox, past the driver's checks.
uint16_t Direct(KernelRig& rig, std::span<const uint8_t> packet) {
  if (!rig.board.monitor().SubmitRequest(packet)) return 0xEEEE;
  while (rig.board.monitor().request_busy()) rig.pc.Yield();
  return rig.board.monitor().request_result();
}

Bytes Text(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

TEST(KernelBoot, StartsFromTheStagedImageAndAnnouncesItself) {
  KernelRig rig;
  rig.Run([&] {
    EXPECT_EQ(rig.board.staged_image(), "DOWNLOAD.MDB");
    ASSERT_NE(rig.kernel, nullptr);
    rig.Idle(20 * kMillisecond);
    EXPECT_EQ(rig.cas_wakes, 1);
    Bytes id = rig.Event();  // the start-up message: the identification record
    ASSERT_EQ(id.size(), 22u);
    EXPECT_EQ(id[0], 22);
    EXPECT_EQ(id[2], 0x0A);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&id[4])), "DOWNLOAD.MDB");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&id[17])), "3.10");
    EXPECT_TRUE(rig.Event().empty());
    // The kernel's tick runs its timers: 100 ticks a second.
    uint16_t before = rig.kernel->ticks;
    rig.Idle(kSecond);
    EXPECT_NEAR(static_cast<uint16_t>(rig.kernel->ticks - before), 100, 1);
    // After start-up the status shows an empty pool: drained, nothing in use, block 1.
    Bytes st = rig.Status();
    ASSERT_EQ(st.size(), 14u);
    EXPECT_EQ(st[0] & kModeDrained, kModeDrained);
    EXPECT_EQ(st[kStBlocks], 0);
    EXPECT_EQ(st[kStSequence], 1);
    EXPECT_EQ(st[kStPhase] & kPhaseMask, 0);
    EXPECT_EQ(st[0] & kModeLineInUse, 0);
  });
}

// Every command 0Ah-43h with a valid request: the write is taken and the reply has the
// table's length (none for 4); commands the driver answers itself (32h) are left out.
TEST(KernelCommands, EveryCommandWithItsLengths) {
  struct Case {
    uint16_t cmd;
    Bytes payload;
    size_t reply;  // 0: no reply read
  };
  const Case cases[] = {
      {0x0A, {}, 22},          {0x0B, {}, 0},          {0x0C, {}, 5},
      {0x0D, Text("5551002"), 0}, {0x0E, {3}, 0},      {0x0F, {2}, 0},
      {0x10, {4}, 0},          {0x11, {0}, 0},         {0x12, {30}, 0},
      {0x13, {70}, 0},         {0x14, {0}, 0},         {0x15, {}, 0},
      {0x15, {8}, 0},          {0x16, {120}, 0},       {0x17, {1}, 0},
      {0x18, Text("TELVERINE"), 0}, {0x19, {}, 25},    {0x1A, {}, 0},
      {0x1B, {}, 18},          {0x1C, {0x0F}, 0},      {0x1D, {3}, 0},
      {0x1E, {0}, 0},          {0x1F, {3}, 0},         {0x20, {0}, 0},
      {0x21, {0, 8}, 12},      {0x22, {0, 8}, 12},     {0x23, Text("FILE.TXT"), 0},
      {0x24, {}, 13},          {0x25, {1, 2, 3, 4}, 0}, {0x26, {}, 8},
      {0x27, {0}, 0},          {0x28, {}, 6},          {0x29, {}, 0},
      {0x2A, {}, 0},           {0x2B, {}, 0},          {0x2C, {0, 0}, 0},
      {0x2D, {0x34, 0x12}, 6}, {0x2E, {}, 0},          {0x2F, {0}, 0},
      {0x30, {0x05}, 0},       {0x31, {0}, 0},         {0x33, Bytes(11, 0), 0},
      {0x34, {0}, 0},          {0x35, {0xFF, 0xFF}, 0}, {0x41, {}, 5},
      {0x42, {0}, 0},          {0x43, {}, 5},
  };
  KernelRig rig;
  rig.Run([&] {
    rig.Event();
    for (const Case& c : cases) {
      Reply r = rig.Command(c.cmd, c.payload);
      SCOPED_TRACE(testing::Message() << "command " << std::hex << c.cmd);
      EXPECT_EQ(r.written, 4 + c.payload.size());
      ASSERT_EQ(r.data.size(), c.reply);
      if (c.reply) {
        EXPECT_EQ(r.data[0] | (r.data[1] << 8), c.reply);
        uint16_t type = r.data[2] | (r.data[3] << 8);
        EXPECT_EQ(type, c.cmd == 0x2D ? kMsgStopCode : c.cmd);
        const CommandEntry* e = FindCommand(c.cmd);
        ASSERT_NE(e, nullptr);
        if (e->reply_length != kComputedLength) {
          EXPECT_EQ(e->reply_length, c.reply);
        }
      }
      rig.Idle(30 * kMillisecond);  // let the main loop act on line requests
    }
    EXPECT_TRUE(rig.Event().empty());  // 35h posted nothing, and no reply went astray
  }, [](Kernel& k) {
    // The line requests start no call here: a call's result would be one more message.
    k.fax.originate = k.fax.answer = nullptr;
  });
}

// A wrong length is refused before the handler runs: nothing written, nothing to read, no
// state changed.
TEST(KernelCommands, WrongLengthsAndUnknownCommandsAreRefused) {
  KernelRig rig;
  rig.Run([&] {
    rig.Event();
    for (uint16_t cmd = kFirstCommand; cmd <= kLastCommand; ++cmd) {
      const CommandEntry* e = FindCommand(cmd);
      ASSERT_NE(e, nullptr);
      if (e->request_length == kAnyLength || kDriverOwn.contains(cmd)) continue;
      SCOPED_TRACE(testing::Message() << "command " << std::hex << cmd);
      if (e->request_length == 0) {  // unused entries: any length fails
        EXPECT_EQ(rig.Command(cmd).written, 0);
        continue;
      }
      Bytes longer(e->request_length - 4u + 1u, 1);
      EXPECT_EQ(rig.Command(cmd, longer).written, 0);
      if (e->request_length > 4) {
        EXPECT_EQ(rig.Command(cmd).written, 0);
      }
    }
    for (uint16_t cmd : {0x09, 0x3D, 0x44, 0x00, 0xFFFF}) EXPECT_EQ(rig.Command(cmd).written, 0) << cmd;
    // Numbers the driver keeps for itself reach the firmware only through the mailbox.
    for (uint16_t cmd : kDriverOwn) {
      const uint8_t packet[4] = {4, 0, static_cast<uint8_t>(cmd), 0};
      EXPECT_EQ(Direct(rig, packet), kRequestRefused) << cmd;
    }
    // Range-checked payloads.
    EXPECT_EQ(rig.Command(0x0D, Bytes(65, 'A')).written, 0);  // 69 bytes
    EXPECT_EQ(rig.Command(0x23, Bytes(65, 'A')).written, 0);
    EXPECT_EQ(rig.Command(0x27).written, 0);                    // no mode byte
    EXPECT_EQ(rig.Command(0x27, {3}).written, 0);
    EXPECT_EQ(rig.Command(0x1F, {4}).written, 0);
    EXPECT_EQ(rig.Command(0x34, {3}).written, 0);
    uint8_t pending = rig.kernel->pending_request;
    EXPECT_EQ(rig.Command(0x15, {3}).written, 0);
    EXPECT_EQ(rig.Command(0x15, {1, 1}).written, 0);
    EXPECT_EQ(rig.kernel->pending_request, pending);
    // Packets whose length word says less than the header reach the firmware only through
    // the mailbox; the firmware refuses them too.
    for (uint8_t len : {0, 2, 3}) {
      const uint8_t packet[6] = {len, 0, 0x18, 0, 'A', 'B'};
      EXPECT_EQ(Direct(rig, packet), kRequestRefused) << int(len);
    }
    EXPECT_TRUE(rig.Event().empty());
  });
}

// The transfer name has its place in a whole block header only: a header that the host's
// reading moved up in page mode lies two paragraphs below data still to be read.
TEST(KernelCommands, FileNameNeverOverwritesUnreadData) {
  KernelRig rig;
  rig.Run([&] {
    Kernel& k = *rig.kernel;
    auto name = [&] {
      Reply r = rig.Command(0x24);
      return r.data.size() > 5 ? std::string(r.data.begin() + 4, r.data.end() - 1) : "";
    };
    rig.Command(0x23, Text("FIRST.TXT"));
    EXPECT_EQ(name(), "FIRST.TXT");
    PoolCursor& host = k.pool.host;
    uint32_t unread = (uint32_t{host.ptr.Paragraph()} + 0x40) * 16;
    host.ptr = Addr20::FromLinear(unread);
    PoolReleaseConsumed(k, host);
    ASSERT_EQ(host.block, unread / 16 - 2);
    const Bytes data(64, 0x5A);
    k.mem.Write(unread, data);
    rig.Command(0x23, Text("SECOND.TXT"));
    Bytes now(data.size());
    k.mem.Read(unread, now);
    EXPECT_EQ(now, data);
  });
}

TEST(KernelCommands, PayloadRules) {
  KernelRig rig;
  rig.Run([&] {
    Kernel& k = *rig.kernel;
    rig.Command(0x0D, Text("t555,1002w"));
    EXPECT_STREQ(k.dial_string.data(), "T555,1002W");
    EXPECT_FALSE(k.dial_manual);
    rig.Idle(kSecond);
    rig.Command(0x0D);  // no payload and no dial text: a manual originate
    EXPECT_STREQ(k.dial_string.data(), "");
    EXPECT_TRUE(k.dial_manual);
    rig.Idle(kSecond);
    // 25 characters: the last 20, last first.
    rig.Command(0x18, Text("ABCDEFGHIJKLMNOPQRSTUVWXY"));
    EXPECT_EQ(std::string(k.local_id.data(), 20), "YXWVUTSRQPONMLKJIHGF");
    rig.Command(0x18, Text("12"));
    EXPECT_EQ(std::string(k.local_id.data(), 20), "21                  ");
    // The remote identifier comes back in reading order.
    const uint8_t frame[] = {0xFF, 0x03, 0x43, ' ', ' ', '9', '8', '7'};
    std::copy(std::begin(frame), std::end(frame), k.remote_frame.begin());
    k.remote_frame_len = sizeof frame;
    Reply r = rig.Command(0x19);
    ASSERT_EQ(r.data.size(), 25u);
    EXPECT_EQ(std::string(r.data.begin() + 4, r.data.end() - 1), "789                 ");
    EXPECT_EQ(r.data.back(), 0);
    // DTMF digits: collected, returned once.
    k.dtmf[0] = '1';
    k.dtmf[1] = '#';
    k.dtmf_count = 2;
    EXPECT_EQ(rig.Command(0x43).data, (Bytes{7, 0, 0x43, 0, '1', '#', 0}));
    EXPECT_EQ(rig.Command(0x43).data, (Bytes{5, 0, 0x43, 0, 0}));
    // Level base and offset, time limit.
    rig.Command(0x1F, {3});
    rig.Command(0x16, {120});
    EXPECT_EQ(k.params.level_base, 3);
    EXPECT_EQ(k.params.time_limit, 12000);
    // Reset restores the defaults.
    rig.Command(0x0B);
    EXPECT_EQ(k.params.level_base, 2);
    EXPECT_EQ(k.params.pause_s, 2);
    EXPECT_EQ(std::string(k.local_id.data(), 20), std::string(20, ' '));
  });
}

// What QSERVE reads of the status record: line in use while off hook, the phase back to 0
// when the call ends, a page result with its page number, and the result code posted.
TEST(KernelStatus, LineInUsePhaseAndPageResult) {
  KernelRig rig;
  rig.Run(
      [&] {
        rig.Event();
        EXPECT_EQ(rig.Command(0x0D, Text("5551002")).written, 12);
        rig.Idle(700 * kMillisecond);
        Bytes during = rig.Status();
        ASSERT_EQ(during.size(), 14u);
        EXPECT_EQ(during[0] & kModeLineInUse, kModeLineInUse);
        EXPECT_EQ(during[kStPhase] & kPhaseMask, 3);
        EXPECT_EQ(during[0] & kModeHostFlag, kModeHostFlag);
        EXPECT_EQ(during[kStPage], 2);
        EXPECT_TRUE(rig.board.line_off_hook());
        EXPECT_EQ(rig.Command(0x2A).written, 4);
        EXPECT_EQ(rig.Status()[0] & kModeHostFlag, 0);
        rig.Idle(2 * kSecond);
        Bytes after = rig.Status();
        EXPECT_EQ(after[0] & kModeLineInUse, 0);
        EXPECT_EQ(after[kStPhase] & kPhaseMask, 0);
        EXPECT_FALSE(rig.board.line_off_hook());
        EXPECT_EQ(rig.Event(), (Bytes{6, 0, 0xFE, 0xFF, 21, 0}));
        EXPECT_EQ(rig.kernel->line_owner, 0);
      },
      [](Kernel& k) {
        k.fax.originate = [&k] {
          KernelSetPhase(k, 3);
          KernelPageResult(k, 2);
          WaitTicks(k, 100);
          k.result_code = 21;
        };
      });
}

// The page rate's speed code and the redials left while a call runs, both gone after it.
TEST(KernelStatus, SpeedCodeAndRedialsLeftFollowTheCall) {
  const struct {
    uint16_t bps;
    uint8_t bits;  // status byte 1, mask B8h
  } rates[] = {{2400, 0x20}, {9600, 0x38}, {12000, 0x80}, {14400, 0x88}};
  for (const auto& r : rates) {
    KernelRig rig;
    rig.Run(
        [&] {
          rig.Event();
          rig.Command(0x0D, Text("5551002"));
          rig.Idle(700 * kMillisecond);
          Bytes during = rig.Status();
          EXPECT_EQ(during[kStPhase] & (kSpeedLow | kSpeedHigh), r.bits) << r.bps;
          EXPECT_EQ(during[kStPhase] & kPhaseMask, 3) << r.bps;
          EXPECT_EQ(during[kStRetriesLeft], 2) << r.bps;
          rig.Idle(2 * kSecond);
          Bytes after = rig.Status();
          EXPECT_EQ(after[kStPhase] & (kSpeedLow | kSpeedHigh), 0) << r.bps;
        },
        [&](Kernel& k) {
          k.fax.originate = [&k, &r] {
            k.redial_left = 2;
            KernelSetPhase(k, 3);
            KernelSetSpeed(k, r.bps);
            WaitTicks(k, 100);
            k.redial_left = 0;
          };
        });
  }
}

TEST(KernelStatus, AbortEndsTheSessionWithResult100) {
  KernelRig rig;
  rig.Run(
      [&] {
        rig.Event();
        rig.Command(0x15, {1});  // answer now
        rig.Idle(500 * kMillisecond);
        EXPECT_EQ(rig.Status()[kStPhase] & kPhaseMask, 4);
        rig.Command(0x1A);
        rig.Idle(500 * kMillisecond);
        EXPECT_EQ(rig.Event(), (Bytes{6, 0, 0xFE, 0xFF, 100, 0}));
        EXPECT_EQ(rig.Status()[kStPhase] & kPhaseMask, 0);
        EXPECT_FALSE(rig.kernel->stop);  // the next pass cleared it with the transfer
      },
      [](Kernel& k) {
        k.fax.answer = [&k] {
          KernelSetPhase(k, 4);
          WaitUntil(k, 3000, [&k] { return k.stop; });
        };
      });
}

TEST(KernelMessages, HookStateOfTheLocalTelephone) {
  KernelRig rig;
  rig.Run([&] {
    rig.Event();
    rig.Command(0x42, {1});
    rig.board.SetHandsetOffHook(true);
    rig.Idle(500 * kMillisecond);  // a bounce shorter than a second is not a change
    rig.board.SetHandsetOffHook(false);
    rig.Idle(1500 * kMillisecond);
    EXPECT_TRUE(rig.Event().empty());
    rig.board.SetHandsetOffHook(true);
    rig.Idle(1500 * kMillisecond);
    EXPECT_EQ(rig.Event(), (Bytes{6, 0, 0xFA, 0xFF, 0x00, 0x01}));
    EXPECT_EQ(rig.Status()[kStPhase] & kStatusHandset, kStatusHandset);
    rig.board.SetHandsetOffHook(false);
    rig.Idle(1500 * kMillisecond);
    EXPECT_EQ(rig.Event(), (Bytes{6, 0, 0xFA, 0xFF, 0x00, 0x02}));
  });
}

// Traces are posted by the fax path on the board; a fake session stands in for it.
TEST(KernelMessages, TracesOnlyWhenTheirFlagIsOn) {
  KernelRig rig;
  auto traces = [](Kernel& k) {
    const uint8_t frame[] = {0xFF, 0x13, 0x80};
    TraceFrame(k, true, frame);
    TraceFrame(k, false, std::vector<uint8_t>(kMaxTracedFrame + 1, 0));  // too long: none
    TraceStep(k, 5);
    TraceStep(k, 5);  // the same step again: none
    TracePhase(k, 0x41, 0x85);
  };
  rig.Run(
      [&] {
        rig.Event();
        rig.Command(0x15, {1});
        rig.Idle(500 * kMillisecond);
        EXPECT_TRUE(rig.Event().empty());
        rig.Command(0x2C, {kTraceFrames | kTraceSteps, 0});
        rig.Command(0x15, {1});
        rig.Idle(500 * kMillisecond);
        Bytes t = rig.Event();  // class 0: tick word, direction, the frame
        ASSERT_EQ(t.size(), 11u);
        EXPECT_EQ(Bytes(t.begin(), t.begin() + 5), (Bytes{11, 0, 0xFF, 0xFF, 0}));
        EXPECT_EQ(Bytes(t.begin() + 7, t.end()), (Bytes{1, 0xFF, 0x13, 0x80}));
        EXPECT_EQ(rig.Event(), (Bytes{7, 0, 0xFF, 0xFF, 6, 5, 0}));
        EXPECT_TRUE(rig.Event().empty());  // no phase trace: its flag is off
      },
      [traces](Kernel& k) { k.fax.answer = [&k, traces] { traces(k); }; });
}

}  // namespace
}  // namespace firmware::kernel
