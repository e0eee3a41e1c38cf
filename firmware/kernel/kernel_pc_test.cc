// DOWNLOAD in a whole PC: CONFIG.SYS loads the board driver, which starts the image SETUP
// installed beside it; a DOS program talks to the board as QSERVE does, with IOCTL 4403h
// writes and 4402h reads on "$TELVDRV" through INT 21h.
#include <gtest/gtest.h>

#include <filesystem>

#include "firmware/kernel/kernel_image.h"
#include "platform/board/driver.h"
#include "platform/pc/pc.h"
#include "tests/support/drive_root.h"

namespace firmware::kernel {
namespace {

namespace fs = std::filesystem;
namespace pb = platform::board;
using Bytes = std::vector<uint8_t>;

struct Exchange {
  Bytes request;
  bool write_failed = false;
  uint16_t written = 0;
  Bytes reply;
};

// QPROBE.EXE: opens the driver and runs each exchange: one IOCTL write, one IOCTL read.
platform::dos::ProgramInfo Probe(std::vector<Exchange>& script) {
  return {"QPROBE.EXE", 0x20, [&script](platform::dos::Process& p) -> uint16_t {
    platform::Machine& m = p.machine();
    FarPtr buf{p.psp(), 0x80};
    m.mem().WriteString(buf, "$TELVDRV");
    Regs r;
    r.ax = 0x3D02;
    r.ds = buf.seg;
    r.dx = buf.off;
    m.Int(0x21, r);
    if (r.cf()) return 1;
    uint16_t handle = r.ax;
    for (Exchange& e : script) {
      m.mem().Write(buf, e.request);
      r = {};
      r.ax = 0x4403;
      r.bx = handle;
      r.cx = static_cast<uint16_t>(e.request.size());
      r.ds = buf.seg;
      r.dx = buf.off;
      m.Int(0x21, r);
      e.write_failed = r.cf();
      e.written = r.cf() ? 0 : r.ax;
      r = {};
      r.ax = 0x4402;
      r.bx = handle;
      r.cx = 128;
      r.ds = buf.seg;
      r.dx = buf.off;
      m.Int(0x21, r);
      if (!r.cf()) {
        e.reply.resize(r.ax);
        m.mem().Read(buf, e.reply);
      }
    }
    return 0;
  }};
}

TEST(DownloadInPc, QserveStyleIoctlsReachTheFirmware) {
  telverine_test::DriveRoot root("fwpc");
  root.Write("CONFIG.SYS", "DEVICE=C:\\FAX\\TELVERIN.SYS /M:CB\r\n");
  root.Write("QPROBE.EXE", "MZ");
  root.Write("FAX\\TELVERIN.SYS", "MZ");
  root.Write("FAX\\DOWNLOAD.MDB", "");  // the image SETUP installs beside the driver
  platform::PcConfig config;
  config.root = root.path;
  config.run_autoexec = false;
  platform::Pc pc(config);
  std::vector<Exchange> script;
  for (Bytes request : {Bytes{4, 0, 0x0A, 0},       // identification (waits for the boot)
                        Bytes{4, 0, 59, 0},         // the start-up message
                        Bytes{4, 0, 0x1B, 0},       // status
                        Bytes{6, 0, 0x0E, 0, 3},    // wrong length: not taken
                        Bytes{5, 0, 0x0E, 0, 3},    // pause time
                        Bytes{9, 0, 0x0E, 0, 3}}) { // a length word that lies: refused by DOS
    script.emplace_back();
    script.back().request = request;
  }
  pc.RegisterProgram(Probe(script));
  std::unique_ptr<pb::Board> board;
  pc.RegisterDeviceDriver("TELVERIN.SYS", [&board](platform::Pc& p, std::string_view args) {
    uint16_t seg = p.dos().ReserveLowMemory((pb::kBoardDriverBytes + 15) / 16);
    board = std::make_unique<pb::Board>(p.scheduler(), pb::BoardConfig{});
    StageDownload(*board);
    auto image_exists = [&p](std::string_view image) {
      fs::path host;
      return p.fs().HostPath("C:\\FAX\\" + std::string(image), host).ok() && fs::is_regular_file(host);
    };
    p.fs().AddDevice(pb::InstallBoardDriver(p.machine(), *board, args, FarPtr{seg, 0}, image_exists));
    return true;
  });
  EXPECT_EQ(pc.Run("QPROBE"), 0);
  ASSERT_TRUE(board);
  EXPECT_FALSE(board->monitor().fatal().has_value());
  EXPECT_EQ(script[0].written, 4);
  ASSERT_EQ(script[0].reply.size(), 22u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&script[0].reply[17])), "3.10");
  ASSERT_EQ(script[1].reply.size(), 4u + 22u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&script[1].reply[8])), "DOWNLOAD.MDB");
  EXPECT_EQ(script[2].reply.size(), 18u);
  EXPECT_EQ(script[3].written, 0);
  EXPECT_TRUE(script[3].reply.empty());
  EXPECT_EQ(script[4].written, 5);
  EXPECT_TRUE(script[5].write_failed);
}

}  // namespace
}  // namespace firmware::kernel
