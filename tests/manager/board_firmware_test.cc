// QSERVE on a PC whose CONFIG.SYS loads the board driver, with the firmware DOWNLOAD running
// on the board: the installer reads the board's status and identities through the driver,
// and the resident QSERVE keeps reaching the board from the command lines that follow.
#include <gtest/gtest.h>

#include "manager/engine.h"
#include "tests/manager/fax_pc.h"

namespace manager {
namespace {

using testing::FaxPc;
using testing::TempFolder;

TEST(BoardChannel, QserveReadsTheFirmwareThroughTheDriver) {
  records::ManagerConfig cfg = records::DefaultManagerConfig();
  cfg.DialMode = 'P';
  cfg.DialDelay = 3;
  cfg.AnswerWait = 45;
  cfg.LineCompensation = 32 + 2;
  cfg.AutoAnswer = 2;
  cfg.LocalFaxId.Assign("+1 555 0100");
  TempFolder folder;
  FaxPc f(folder.dir, "5551001", "", cfg);
  ASSERT_EQ(f.Install(), 0) << f.pc->console_output();
  ASSERT_NE(f.resident, nullptr);
  // The identities came through the driver: the firmware's and the monitor's.
  testing::Bytes hw(96);
  f.pc->machine().mem().Read(f.resident->Data(data::kHardwareStatus), hw);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&hw[21])), "DOWNLOAD.MDB");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&hw[39])), "TVMON.BIN");
  EXPECT_GT(f.resident->pool_capacity, 10);
  EXPECT_FALSE(f.setup->board()->monitor().fatal().has_value());
}

// The board goes on running after the command line that installed QSERVE has ended: the
// next command line's client gets the board's status at once, and the engine, woken, polls
// the board without a failure.
TEST(BoardChannel, TheBoardAnswersTheResidentQserveInTheNextCommandLine) {
  TempFolder folder;
  FaxPc f(folder.dir, "5551001", "", records::DefaultManagerConfig());
  ASSERT_EQ(f.Install(), 0) << f.pc->console_output();
  ASSERT_NE(f.resident, nullptr);
  f.RunClient([&](testing::Client& c) {
    platform::VirtualTime start = c.m.Now();
    Regs r;
    r.ds = c.buf().seg;
    r.dx = c.buf().off;
    EXPECT_EQ(c.Cas(0x12, r).ax, 0);
    EXPECT_LT(c.m.Now() - start, platform::kSecond);
    c.Cas(0x80);
    testing::IdleFor(c.m, 5 * platform::kSecond);
    EXPECT_EQ(f.resident->engine.state, 0);
    EXPECT_EQ(f.resident->engine.board_failed, 0);
    EXPECT_EQ(f.resident->engine.work->last_error, 0);
  });
  EXPECT_FALSE(f.setup->board()->monitor().fatal().has_value());
}

}  // namespace
}  // namespace manager
