// The console as DOS programs use it: video written through INT 10h and straight into video
// RAM read back headless, keys through the whole keyboard path, printing to the virtual printer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/console/headless.h"
#include "tests/support/drive_root.h"
#include "platform/pc/pc.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

struct ConsoleTest : ::testing::Test {
  telverine_test::DriveRoot drives{"console"};
  fs::path root = drives.path;
  PcConfig Config() {
    PcConfig c;
    c.root = root;
    return c;
  }
  void Stub(const std::string& name) { std::ofstream(root / "C" / name) << "MZ"; }
};

// Writes "INT10" at row 2 through the BIOS and "RAM" at the last row straight into video
// memory, after switching to `rows` rows.
uint16_t ScreenWriter(dos::Process& p, int rows) {
  Machine& m = p.machine();
  Regs r;
  r.ax = 0x0003;
  m.Int(0x10, r);
  if (rows == 50) {
    r = Regs{};
    r.ax = 0x1112;  // 8x8 font: 50 rows on VGA
    m.Int(0x10, r);
  }
  r = Regs{};
  r.ax = 0x0200;
  r.dx = 0x0205;  // row 2, column 5
  m.Int(0x10, r);
  for (char c : std::string("INT10")) {
    r = Regs{};
    r.ax = static_cast<uint16_t>(0x0900 | static_cast<uint8_t>(c));
    r.bx = 0x001E;  // yellow on blue
    r.cx = 1;
    m.Int(0x10, r);
    Regs pos;
    pos.ax = 0x0300;
    m.Int(0x10, pos);
    pos.ax = 0x0200;
    pos.dx = static_cast<uint16_t>(pos.dx + 1);
    m.Int(0x10, pos);
  }
  uint16_t offset = static_cast<uint16_t>((rows - 1) * 160);
  for (char c : std::string("RAM")) {
    m.mem().Write8(FarPtr{0xB800, offset}, static_cast<uint8_t>(c));
    m.mem().Write8(FarPtr{0xB800, uint16_t(offset + 1)}, 0x4F);
    offset = static_cast<uint16_t>(offset + 2);
  }
  return 0;
}

TEST_F(ConsoleTest, ProgramOutputReadsBackInBothScreenSizes) {
  for (int rows : {25, 50}) {
    Stub("WRITER.COM");
    Pc pc(Config());
    pc.RegisterProgram({"WRITER.COM", 0x20, [rows](dos::Process& p) { return ScreenWriter(p, rows); }});
    ASSERT_EQ(pc.Run("WRITER"), 0);
    console::HeadlessConsole con(pc.machine(), pc.bios());
    console::Screen s = con.screen();
    ASSERT_EQ(s.rows, rows);
    ASSERT_EQ(s.columns, 80);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(s.at(2, 5 + i).ch, static_cast<uint8_t>("INT10"[i])) << rows;
      EXPECT_EQ(s.at(2, 5 + i).attr, 0x1E);
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(s.at(rows - 1, i).ch, static_cast<uint8_t>("RAM"[i])) << rows;
      EXPECT_EQ(s.at(rows - 1, i).attr, 0x4F);
    }
  }
}

// A key typed headless goes through port 60h and INT 09h: a resident hook sees it first and
// swallows Alt+S; the others reach INT 16h with their scan codes.
TEST_F(ConsoleTest, KeyboardHookSeesKeysFirst) {
  Stub("HOOK.COM");
  Stub("READER.COM");
  Pc pc(Config());
  struct Hook {
    FarPtr old09;
    int swallowed = 0;
    int seen = 0;
  };
  auto hook = std::make_shared<Hook>();
  Hook* h = hook.get();
  pc.RegisterProgram({"HOOK.COM", 0x20, [h, hook](dos::Process& p) -> uint16_t {
    Machine& m = p.machine();
    p.KeepAlive(hook);
    h->old09 = m.Vector(0x09);
    m.SetVector(0x09, m.AllocThunk(p.thunks(), [&m, h](Regs& r) {
      uint8_t code = m.In8(0x60);
      ++h->seen;
      bool alt = m.mem().Read8(FarPtr{0x40, 0x17}) & 0x08;
      if (code == 0x1F && alt) {  // Alt+S: ours
        ++h->swallowed;
        m.Out8(0x61, static_cast<uint8_t>(m.In8(0x61) | 0x80));
        m.Out8(0x61, static_cast<uint8_t>(m.In8(0x61) & 0x7F));
        m.Out8(0x20, 0x20);
        return;
      }
      m.Chain(h->old09, r);
    }, "hook 09"));
    Regs r;
    r.ax = 0x3100;
    r.dx = 0x40;
    m.Int(0x21, r);
    return 0;
  }});
  std::vector<uint16_t> keys;
  pc.RegisterProgram({"READER.COM", 0x20, [&keys](dos::Process& p) -> uint16_t {
    for (int i = 0; i < 2; ++i) {
      Regs r;
      r.ax = 0x0000;
      p.machine().Int(0x16, r);
      keys.push_back(r.ax);
    }
    return 0;
  }});
  ASSERT_EQ(pc.Run("HOOK"), 0);
  console::HeadlessConsole con(pc.machine(), pc.bios());
  ASSERT_TRUE(con.Press("Alt+S"));
  con.Type("a");
  ASSERT_TRUE(con.Press("F1"));
  ASSERT_EQ(pc.Run("READER"), 0);
  EXPECT_EQ(h->swallowed, 1);
  EXPECT_GE(h->seen, 6);  // make and break of every key, the Alt key included
  EXPECT_EQ(keys, (std::vector<uint16_t>{0x1E61, 0x3B00}));
}

// PRN through INT 21h and INT 17h both reach the printer's file byte for byte, and an INT 17h
// hook sees every byte first.
TEST_F(ConsoleTest, PrintingReachesThePrinterFile) {
  Stub("PRINT.COM");
  Pc pc(Config());
  fs::path out = root / "lpt1.out";
  ASSERT_TRUE(pc.bios().printer(0).SetFile(out.string()));
  std::string hooked;
  pc.RegisterProgram({"PRINT.COM", 0x20, [&hooked](dos::Process& p) -> uint16_t {
    Machine& m = p.machine();
    FarPtr old17 = m.Vector(0x17);
    m.SetVector(0x17, m.AllocThunk(p.thunks(), [&m, &hooked, old17](Regs& r) {
      if (r.ah() == 0) hooked.push_back(static_cast<char>(r.al()));
      m.Chain(old17, r);
    }, "hook 17"));
    FarPtr buf{p.image_segment(), 0x200};
    m.mem().WriteString(buf, "PRN");
    Regs r;
    r.ax = 0x3D01;
    r.ds = buf.seg;
    r.dx = buf.off;
    m.Int(0x21, r);
    if (r.cf()) return 1;
    uint16_t h = r.ax;
    const std::string text("via DOS\r\n\x1B\x00\xFF", 12);
    m.mem().Write(buf, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    r = Regs{};
    r.ax = 0x4000;
    r.bx = h;
    r.cx = static_cast<uint16_t>(text.size());
    r.ds = buf.seg;
    r.dx = buf.off;
    m.Int(0x21, r);
    if (r.cf() || r.ax != text.size()) return 2;
    r = Regs{};
    r.ax = 0x3E00;
    r.bx = h;
    m.Int(0x21, r);
    for (char c : std::string("BIOS")) {
      r = Regs{};
      r.ax = static_cast<uint16_t>(static_cast<uint8_t>(c));
      r.dx = 0;
      m.Int(0x17, r);
    }
    m.SetVector(0x17, old17);
    return 0;
  }});
  ASSERT_EQ(pc.Run("PRINT"), 0);
  std::string expected = std::string("via DOS\r\n\x1B\x00\xFF", 12) + "BIOS";
  EXPECT_EQ(hooked, expected);
  EXPECT_EQ(pc.bios().printer(0).output(), expected);
  std::ifstream in(out, std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(file, expected);
}

}  // namespace
}  // namespace platform
