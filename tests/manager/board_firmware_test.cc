// QSERVE on a PC whose CONFIG.SYS loads the board driver, with the firmware DOWNLOAD running
// on the board: the installer reads the board's status and identities through the driver.
#include <gtest/gtest.h>

#include "firmware/kernel/kernel_image.h"
#include "manager/engine.h"
#include "manager/install.h"
#include "manager/test_fixture.h"
#include "platform/board/driver.h"
#include "tests/manager/qserve_rig.h"

namespace manager {
namespace {

namespace fs = std::filesystem;
namespace pb = platform::board;

TEST(BoardChannel, QserveReadsTheFirmwareThroughTheDriver) {
  fs::path root = fs::temp_directory_path() / ("telverine-qfw-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "C" / "FAX" / "QUEUE");
  auto write = [&](const std::string& rel, const std::string& bytes) {
    std::ofstream(root / "C" / rel, std::ios::binary) << bytes;
  };
  records::ManagerConfig cfg = records::DefaultManagerConfig();
  cfg.DialMode = 'P';
  cfg.DialDelay = 3;
  cfg.AnswerWait = 45;
  cfg.LineCompensation = 32 + 2;
  cfg.AutoAnswer = 2;
  cfg.LocalFaxId.Assign("+1 555 0100");
  auto b = records::SerializeRecord(cfg);
  write("FAX/QSERVE.CFG", std::string(b.begin(), b.end()));
  write("FAX/QSERVE.ERR", testing::ReadHostFile(QSERVE_ERR_FILE));
  write("FAX/QSERVE.EXE", "MZ");
  write("CLIENT.EXE", "MZ");
  write("FAX/TELVERIN.SYS", "MZ");
  write("FAX/DOWNLOAD.MDB", "");
  write("CONFIG.SYS", "DEVICE=C:\\FAX\\TELVERIN.SYS /M:CB\r\n");
  platform::PcConfig config;
  config.root = root;
  config.run_autoexec = false;
  {
    platform::Pc pc(config);
    std::unique_ptr<pb::Board> board;
    pc.RegisterDeviceDriver("TELVERIN.SYS", [&](platform::Pc& p, std::string_view args) {
      uint16_t seg = p.dos().ReserveLowMemory((pb::kBoardDriverBytes + 15) / 16);
      board = std::make_unique<pb::Board>(p.scheduler(), pb::BoardConfig{});
      firmware::kernel::StageDownload(*board);
      p.fs().AddDevice(pb::InstallBoardDriver(p.machine(), *board, args, FarPtr{seg, 0}));
      return true;
    });
    Qserve* resident = nullptr;
    pc.RegisterProgram(QserveProgram([&](Qserve& q) { resident = &q; },
                                     [] { return std::unique_ptr<BoardChannel>(); }));
    ASSERT_EQ(pc.Run("C:\\FAX\\QSERVE"), 0) << pc.console_output();
    ASSERT_NE(resident, nullptr);
    // The identities came through the driver: the firmware's and the monitor's.
    testing::Bytes hw(96);
    pc.machine().mem().Read(resident->Data(data::kHardwareStatus), hw);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&hw[21])), "DOWNLOAD.MDB");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&hw[39])), "TVMON.BIN");
    EXPECT_GT(resident->pool_capacity, 10);
    EXPECT_FALSE(board->monitor().fatal().has_value());
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace manager
