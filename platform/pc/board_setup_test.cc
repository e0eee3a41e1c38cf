// The launcher's board: CONFIG.SYS's TELVERIN.SYS line, the driver device a DOS program
// reaches, and the firmware image found beside the driver.
#include "platform/pc/board_setup.h"
#include "tests/support/drive_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/board/test_firmware.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

struct Root : telverine_test::DriveRoot {
  Root() : DriveRoot("board") { std::filesystem::create_directories(C("FAX")); }
};

// PROBE.EXE: opens $TELVDRV, writes one command packet {4, cmd} and reads its reply; prints
// "written N" and the reply's bytes in hex, or "no device".
dos::ProgramInfo Probe(uint16_t cmd) {
  return {"PROBE.EXE", 0x20, [cmd](dos::Process& p) -> uint16_t {
    Machine& m = p.machine();
    FarPtr buf{p.psp(), 0x100};
    auto print = [&m](const std::string& s) {
      for (char c : s) {
        Regs r;
        r.set_al(static_cast<uint8_t>(c));
        m.Int(0x29, r);
      }
    };
    m.mem().WriteString(buf, "$TELVDRV");
    Regs r;
    r.ax = 0x3D02;
    r.ds = buf.seg;
    r.dx = buf.off;
    m.Int(0x21, r);
    if (r.cf()) {
      print("no device\r\n");
      return 0;
    }
    uint16_t handle = r.ax;
    auto ioctl = [&](uint16_t fn, uint16_t count) {
      r = {};
      r.ax = fn;
      r.bx = handle;
      r.cx = count;
      r.ds = buf.seg;
      r.dx = buf.off;
      m.Int(0x21, r);
    };
    const uint8_t packet[4] = {4, 0, static_cast<uint8_t>(cmd), static_cast<uint8_t>(cmd >> 8)};
    m.mem().Write(buf, packet);
    ioctl(0x4403, 4);
    print("written " + std::to_string(r.cf() ? 0xFFFF : r.ax) + "\r\n");
    ioctl(0x4402, 128);
    std::string hex;
    for (uint16_t i = 0; !r.cf() && i < r.ax; ++i) {
      char b[4];
      std::snprintf(b, sizeof b, "%02X ", m.mem().Read8(buf + i));
      hex += b;
    }
    print("reply " + hex + "\r\n");
    return 0;
  }};
}

struct Case {
  const char* name;
  bool driver_file, image_file, firmware;
  uint16_t cmd;
  const char* expect;
};

class BoardInPc : public ::testing::TestWithParam<Case> {};

TEST_P(BoardInPc, DriverFromConfigSys) {
  const Case& c = GetParam();
  Root root;
  root.Write("CONFIG.SYS", "DEVICE=C:\\FAX\\TELVERIN.SYS /M:CB\r\n");
  root.Write("PROBE.EXE", "MZ");
  if (c.driver_file) root.Write("FAX/TELVERIN.SYS", "MZ");
  if (c.image_file) root.Write("FAX/TESTFW.MDB", "");
  PcConfig pc_config;
  pc_config.root = root.path;
  pc_config.run_autoexec = false;
  Pc pc(pc_config);
  pc.RegisterProgram(Probe(c.cmd));
  BoardSetup setup(BoardSetupConfig{});
  board::TestFirmware fw;
  if (c.firmware) setup.SetFirmware("TESTFW.MDB", [&fw](board::Board& b) { fw.Run(b); });
  setup.Register(pc);
  EXPECT_EQ(pc.Run("PROBE"), 0);
  EXPECT_NE(pc.console_output().find(c.expect), std::string::npos) << pc.console_output();
  ASSERT_NE(setup.board(), nullptr);  // in the PC with or without its driver
  if (setup.board()) {
    EXPECT_EQ(setup.board()->line()->number(), "5551001");
  }
}

// 32h is the driver's own (memory size, 640 KB); 0Ah goes to the firmware: "TESTFW.MDB" back
// when it is loaded, nothing written ("not ready") when it is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoardInPc,
    ::testing::Values(
        Case{"MemorySizeWithoutFirmware", true, false, false, 0x32, "reply 06 00 32 00 80 02"},
        Case{"NoFirmwareIsNotReady", true, true, false, 0x0A, "written 0\r\nreply \r\n"},
        Case{"ImageMissingIsNotReady", true, false, true, 0x0A, "written 0\r\n"},
        Case{"ImageBesideTheDriverLoads", true, true, true, 0x0A, "written 4\r\nreply 16 00 0A 00 54 45 53 54"},
        Case{"DriverFileMissing", false, true, true, 0x0A, "Bad or missing C:\\FAX\\TELVERIN.SYS"}),
    [](const auto& info) { return std::string(info.param.name); });

// A second PC joining the exchange with a number already in the plan gets no board line
// there: its setup reports the number as taken (the launcher then exits before the PC runs).
TEST(BoardSetup, ANumberTakenOnTheExchangeIsAnError) {
  Root root;  // both PCs boot from it
  std::string sock = (root.path / "x.sock").string();
  root.Write("CONFIG.SYS", "DEVICE=C:\\FAX\\TELVERIN.SYS\r\n");
  root.Write("FAX/TELVERIN.SYS", "MZ");
  PcConfig pc_config;
  pc_config.root = root.path;
  pc_config.run_autoexec = false;
  Pc first(pc_config);
  BoardSetupConfig config;
  config.exchange_socket = sock;
  auto first_setup = std::make_unique<BoardSetup>(config);
  first_setup->Register(first);
  first.Boot();
  ASSERT_EQ(first_setup->errors(), std::vector<std::string>{});
  EXPECT_TRUE(first_setup->serves_exchange());
  Pc second(pc_config);
  BoardSetup second_setup(config);
  second_setup.Register(second);
  second.Boot();
  ASSERT_EQ(second_setup.errors().size(), 1u);
  EXPECT_EQ(second_setup.errors()[0], "exchange: number 5551001 is taken");
  EXPECT_FALSE(second_setup.serves_exchange());
  first_setup.reset();
}

}  // namespace
}  // namespace platform
