// One board with the test firmware, reached from the PC through the driver device.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "platform/board/board.h"
#include "platform/board/driver.h"
#include "platform/board/test_firmware.h"
#include "tests/support/drive_root.h"

namespace platform::board {
namespace {

constexpr FarPtr kDriverAt{0x0600, 0};
constexpr FarPtr kCasAt{0x0610, 0};
constexpr FarPtr kPcBuffer{0x2000, 0};

struct Rig {
  explicit Rig(std::string nv) : board(sched, Config(std::move(nv))) {}
  static BoardConfig Config(std::string nv) {
    BoardConfig c;
    c.nv_path = std::move(nv);
    return c;
  }
  // Runs `body` as the PC's program with the driver installed and the test firmware loaded.
  void Run(std::function<void()> body) {
    pc_ctx.SetBody([this, body] {
      board.Stage("TESTFW.MDB", [this](Board& b) { fw.Run(b); });
      dev = InstallBoardDriver(pc, board, "/M:CB", kDriverAt);
      pc.SetVector(0x2F, pc.InstallThunk(kCasAt, [this](Regs& r) {
        if (r.ax == 0xCB80) ++cas_wakes;
      }, "test cas"));
      pc.Sti();
      body();
    });
    sched.Run();
  }
  uint16_t Write(std::vector<uint8_t> packet) {
    uint16_t done = 0;
    EXPECT_TRUE(dev->IoctlWrite(packet, done).ok());
    return done;
  }
  std::vector<uint8_t> Read() {
    std::vector<uint8_t> buf(128);
    uint16_t done = 0;
    EXPECT_TRUE(dev->IoctlRead(buf, done).ok());
    buf.resize(done);
    return buf;
  }
  void Idle(VirtualTime d) {
    VirtualTime until = pc.Now() + d;
    while (pc.Now() < until) pc.Halt(until);
  }

  Scheduler sched;
  Context& pc_ctx = sched.Add("pc");
  Machine pc{pc_ctx};
  Board board;
  TestFirmware fw;
  std::shared_ptr<dos::CharDevice> dev;
  int cas_wakes = 0;
};

std::string TempNv(const char* name) { return (telverine_test::TestScratch("board") / name).string(); }

TEST(Board, TicksEveryTenMillisecondsOfVirtualTime) {
  Rig rig("");
  rig.Run([&] { rig.Idle(1 * kSecond); });
  ASSERT_GE(rig.fw.ticks.size(), 95u);
  for (size_t i = 1; i < rig.fw.ticks.size(); ++i)
    ASSERT_EQ(rig.fw.ticks[i] - rig.fw.ticks[i - 1], 10 * kMillisecond) << i;
}

TEST(Board, RequestReplyThroughTheDriver) {
  Rig rig("");
  rig.Run([&] {
    EXPECT_EQ(rig.Write({4, 0, 0x0A, 0}), 4);
    std::vector<uint8_t> r = rig.Read();
    ASSERT_EQ(r.size(), 22u);
    EXPECT_EQ(r[0], 22);
    EXPECT_EQ(r[2], 0x0A);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&r[4])), "TESTFW.MDB");
    // Refused by the firmware: nothing written, nothing to read.
    EXPECT_EQ(rig.Write({4, 0, 0x40, 0}), 0);
    EXPECT_TRUE(rig.Read().empty());
    // Answered by the driver: the monitor's identity and the memory size.
    EXPECT_EQ(rig.Write({4, 0, 2, 0}), 4);
    EXPECT_EQ(rig.Read().size(), 22u);
    EXPECT_EQ(rig.Write({4, 0, 0x32, 0}), 4);
    EXPECT_EQ(rig.Read(), (std::vector<uint8_t>{6, 0, 0x32, 0, 0x80, 0x02}));
    // A packet whose length word lies is refused before it reaches the board.
    uint16_t done = 9;
    EXPECT_FALSE(rig.dev->IoctlWrite(std::vector<uint8_t>{9, 0, 0x0A, 0}, done).ok());
    EXPECT_EQ(done, 0);
  });
  EXPECT_EQ(rig.fw.requests, 2);
}

// While the board serves a long request the PC waits for its reply without polling: the board
// runs the half second through, and the reply comes at the time the board ends it.
TEST(Board, ALongRequestCostsNoHandOvers) {
  Rig rig("");
  VirtualTime took = 0;
  uint64_t switches = 0;
  rig.Run([&] {
    rig.Idle(20 * kMillisecond);
    uint64_t before = rig.sched.switches();
    VirtualTime start = rig.pc.Now();
    rig.Write({4, 0, 0x34, 0});
    took = rig.pc.Now() - start;
    switches = rig.sched.switches() - before;
  });
  EXPECT_GE(took, 500 * kMillisecond);
  EXPECT_LT(took, 500 * kMillisecond + 2 * Scheduler::kSlice);
  EXPECT_GE(rig.fw.ticks_in_request, 49);
  EXPECT_LE(switches, 2u * (500 / 55 + 2));  // the PC's own timer ticks wake it meanwhile
}

TEST(Board, WriteDataMovesTheBlockAndCompletes) {
  Rig rig("");
  rig.Run([&] {
    std::vector<uint8_t> data(2048);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    rig.pc.mem().Write(kPcBuffer, data);
    // far pointer (offset, segment), count
    EXPECT_EQ(rig.Write({10, 0, 56, 0, 0, 0, 0x00, 0x20, 0x00, 0x08}), 10);
    EXPECT_EQ(rig.Read(), (std::vector<uint8_t>{6, 0, 56, 0, 0x00, 0x08}));
    std::vector<uint8_t> on_board(2048);
    rig.board.cpu().mem().Read(kTestBuffer, on_board);
    EXPECT_EQ(on_board, data);
    EXPECT_EQ(rig.fw.transfers_done, 1);
    // Read back: at most 1514 bytes per read.
    rig.pc.mem().Fill(0x30000, 0, 2048);
    EXPECT_EQ(rig.Write({10, 0, 57, 0, 0, 0, 0x00, 0x30, 0x00, 0x08}), 10);
    EXPECT_EQ(rig.Read(), (std::vector<uint8_t>{6, 0, 57, 0, 0xEA, 0x05}));
    std::vector<uint8_t> back(1515);
    rig.pc.mem().Read(0x30000, back);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 1514, data.begin()));
    EXPECT_EQ(back[1514], 0);
    EXPECT_EQ(rig.fw.transfers_done, 2);
  });
}

TEST(Board, UnsolicitedMessageWakesTheManagerOnce) {
  Rig rig("");
  rig.Run([&] {
    EXPECT_EQ(rig.Write({6, 0, 0x30, 0, 0x2A, 0}), 6);
    EXPECT_TRUE(rig.Read().empty());  // an event, not the command's reply
    rig.Idle(100 * kMillisecond);
    EXPECT_EQ(rig.cas_wakes, 1);
    EXPECT_EQ(rig.Write({4, 0, 59, 0}), 4);
    EXPECT_EQ(rig.Read(), (std::vector<uint8_t>{10, 0, 59, 0, 6, 0, 0xFE, 0xFF, 0x2A, 0}));
    EXPECT_EQ(rig.Write({4, 0, 59, 0}), 4);
    EXPECT_EQ(rig.Read(), (std::vector<uint8_t>{4, 0, 59, 0}));
    rig.Idle(100 * kMillisecond);
  });
  EXPECT_EQ(rig.cas_wakes, 1);
}

TEST(Board, NvBytesSurviveAReboot) {
  std::string nv = TempNv("telverine-board-nv.bin");
  {
    Rig rig(nv);
    rig.Run([&] { EXPECT_EQ(rig.Write({6, 0, 0x31, 0, 5, 0xA5}), 6); });
    EXPECT_EQ(rig.fw.nv_at_boot, 0xFF);
  }
  Rig again(nv);
  again.Run([&] { again.Idle(20 * kMillisecond); });
  EXPECT_EQ(again.fw.nv_at_boot, 0xA5);
}

TEST(Board, FatalStopIsADistinctFailure) {
  Rig rig("");
  rig.Run([&] {
    EXPECT_EQ(rig.Write({4, 0, 0x33, 0}), 0);
    rig.Idle(50 * kMillisecond);
  });
  ASSERT_TRUE(rig.board.monitor().fatal().has_value());
  EXPECT_EQ(rig.board.monitor().fatal()->code, 3);
  EXPECT_EQ(rig.board.monitor().fatal()->caller.off, 0x1234);
  EXPECT_TRUE(rig.board.cpu().dead());
  size_t ticks = rig.fw.ticks.size();
  EXPECT_LT(ticks, 20u);  // no tick after the stop
}

TEST(Board, TimerInterruptsARequestThatEnabledInterrupts) {
  Rig rig("");
  rig.Run([&] { EXPECT_EQ(rig.Write({4, 0, 0x34, 0}), 4); });
  EXPECT_NEAR(rig.fw.ticks_in_request, 50, 1);
}

TEST(Board, DialTextBecomesTheOriginatesNumber) {
  struct Case {
    std::string text, want;
    uint8_t option = 0;  // command 58: bit 0 pulse dialling
  } cases[] = {{"5551002", "5551002"}, {"M5551002", ""}, {"m", ""}, {"5551002", "P5551002", 1},
               {"T5551002", "T5551002", 1}};
  for (const Case& c : cases) {
    Rig rig("");
    rig.Run([&] {
      EXPECT_EQ(rig.Write({5, 0, 58, 0, c.option}), 5);
      std::vector<uint8_t> p = {0, 0, 62, 0};
      p.insert(p.end(), c.text.begin(), c.text.end());
      p.push_back(0);
      p[0] = static_cast<uint8_t>(p.size());
      EXPECT_EQ(rig.Write(p), p.size());
      EXPECT_EQ(rig.Write({4, 0, 0x0D, 0}), 4);
      EXPECT_EQ(rig.Write({4, 0, 0x0D, 0}), 4);  // the text is used once
    });
    EXPECT_EQ(rig.fw.originate, c.want + "||") << c.text;
  }
}

TEST(Board, ComPortBetweenThePcAndTheFirmware) {
  Rig rig("");
  rig.Run([&] {
    constexpr uint16_t kCom2 = 0x2F8;
    Pic& pic = rig.pc.pic();
    rig.pc.Out8(kCom2 + 3, 0x80);
    rig.pc.Out8(kCom2 + 0, 12);  // 9600
    rig.pc.Out8(kCom2 + 1, 0);
    EXPECT_EQ(rig.pc.In8(kCom2 + 0), 12);
    rig.pc.Out8(kCom2 + 3, 0x03);
    EXPECT_EQ(rig.board.host().divisor(), 12);
    rig.pc.Out8(kCom2 + 4, kMcrDtr | kMcrRts | kMcrOut2);
    EXPECT_EQ(rig.board.host().host_mcr() & 3, 3);
    rig.pc.Out8(kCom2 + 1, 0x01);  // receive interrupts
    rig.pc.Cli();
    rig.pc.Out8(kCom2 + 0, 'Z');   // the test firmware echoes it
    rig.Idle(5 * kMillisecond);
    EXPECT_EQ(pic.requests(0) & 0x08, 0x08);  // IRQ 3
    EXPECT_EQ(rig.pc.In8(kCom2 + 2) & 0x0F, 0x04);
    EXPECT_EQ(rig.pc.In8(kCom2 + 5) & 0x61, 0x61);
    EXPECT_EQ(rig.pc.In8(kCom2 + 0), 'Z');
    EXPECT_EQ(rig.pc.In8(kCom2 + 2) & 0x0F, 0x01);
  });
}

}  // namespace
}  // namespace platform::board
