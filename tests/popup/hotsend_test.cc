// HOTSEND on a simulated PC: installed after QSERVE, popping up over a foreground program on
// each swap medium, capturing a COPY to LPT1, and removed again.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "manager/install.h"
#include "manager/test_fixture.h"
#include "platform/console/headless.h"
#include "popup/hotsend.h"
#include "records/fax_config.h"

namespace popup {
namespace {

namespace fs = std::filesystem;
using platform::dos::Process;

// What the test application saw, call by call.
struct Calls {
  std::vector<int16_t> codes;
  std::vector<uint16_t> counts;  // its persistent counter, as it found it in its data
};

Application TestApplication(Calls* calls) {
  Application app;
  app.main = [calls](AppContext& c, int16_t code, FarPtr, uint16_t, FarPtr) -> uint16_t {
    uint16_t n = static_cast<uint16_t>(c.m.mem().Read16(FarPtr{c.data_segment, 0}) + 1);
    c.m.mem().Write16(FarPtr{c.data_segment, 0}, n);
    c.m.mem().WriteString(FarPtr{0xB800, 0}, "P\x1Fo\x1Fp\x1F", false);
    calls->codes.push_back(code);
    calls->counts.push_back(n);
    return 0;
  };
  return app;
}

// The foreground: fills its memory with a pattern, sets its DTA, waits for keys until Esc,
// then reports whether its memory and DTA were kept.
struct Foreground {
  bool memory_kept = false, dta_kept = false;
  int keys = 0;
};

uint16_t ForegroundMain(Process& p, Foreground* f) {
  Machine& m = p.machine();
  uint32_t start = uint32_t(p.image_segment() + 0x40) << 4;
  uint32_t end = uint32_t(m.mem().Read16(FarPtr{p.psp(), 2})) << 4;
  for (uint32_t a = start; a < end; ++a) m.mem().Write8(a, static_cast<uint8_t>(a * 7 + (a >> 9)));
  Regs d;
  d.ax = 0x1A00;
  d.ds = p.image_segment();
  d.dx = 0x200;
  m.Int(0x21, d);
  for (;;) {
    Regs k;
    k.ax = 0x0000;
    m.Int(0x16, k);
    if (k.al() == 0x1B) break;
    ++f->keys;
  }
  bool kept = true;
  for (uint32_t a = start; a < end && kept; ++a)
    kept = m.mem().Read8(a) == static_cast<uint8_t>(a * 7 + (a >> 9));
  f->memory_kept = kept;
  Regs g;
  g.ax = 0x2F00;
  m.Int(0x21, g);
  f->dta_kept = g.es == p.image_segment() && g.bx == 0x200;
  return 0;
}

struct HotsendRig : manager::testing::Rig {
  Calls calls;
  Foreground fg;
  explicit HotsendRig(std::function<void(platform::PcConfig&)> tweak = nullptr) : Rig(tweak) {
    Write("FAX\\HOTSEND.EXE", "MZ");
    Write("FG.EXE", "MZ");
    Write("LETTER.TXT", manager::testing::TextLines(40));
    records::FaxConfig cfg = records::DefaultFaxConfig();
    cfg.VersionText.Assign("1.41");
    auto b = records::SerializeRecord(cfg);
    Write("FAX\\FAX.CFG", std::string(b.begin(), b.end()));
    pc->RegisterProgram(manager::QserveProgram());
    pc->RegisterProgram(HotsendProgram(TestApplication(&calls)));
    pc->RegisterProgram({"FG.EXE", 0x40, [this](Process& p) { return ForegroundMain(p, &fg); }});
  }
};

// Presses Alt+S whenever the foreground waits and the last pop-up has been served, `n` times,
// then Esc.
struct HotKeyScript {
  platform::console::HeadlessConsole& con;
  Calls& calls;
  size_t n;
  size_t pressed = 0;
  void Step() {
    if (calls.codes.size() < pressed) return con.WhenIdle([this] { Step(); });
    if (pressed == n) {
      con.Press("Esc");
      return;
    }
    ++pressed;
    con.Press("Alt+S");
    con.WhenIdle([this] { Step(); });
  }
};

class MediumTest : public ::testing::TestWithParam<int> {};

// Ten pop-ups over a program that fills all its memory: the program finds it as it left it,
// and the application's counter, kept only in the swapped image, reaches 10.
TEST_P(MediumTest, TenPopupsLeaveTheForegroundAsItWas) {
  int medium = GetParam();
  HotsendRig rig([medium](platform::PcConfig& c) {
    if (medium != kMediumEms) c.ems.installed = false;
    if (medium != kMediumXms) c.xms.installed = false;
  });
  ASSERT_EQ(rig.pc->Run("C:\\FAX\\QSERVE"), 0);
  ASSERT_EQ(rig.pc->Run("C:\\FAX\\HOTSEND /LPT1"), 0);
  platform::console::HeadlessConsole con(rig.pc->machine(), rig.pc->bios());
  HotKeyScript script{con, rig.calls, 10};
  con.WhenIdle([&script] { script.Step(); });
  rig.pc->Run("C:\\FG");
  EXPECT_TRUE(rig.fg.memory_kept);
  EXPECT_TRUE(rig.fg.dta_kept);
  EXPECT_EQ(rig.fg.keys, 0);
  ASSERT_EQ(rig.calls.counts.size(), 10u);
  EXPECT_EQ(rig.calls.counts.back(), 10);
  for (const auto& f : rig.pc->machine().faults()) ADD_FAILURE() << f.what;
  bool disk = medium == kMediumDisk;
  EXPECT_EQ(rig.Exists("FAX\\HOTSENDX.SW1"), disk);
  EXPECT_EQ(rig.Exists("FAX\\HOTSENDX.SW2"), disk);
  EXPECT_TRUE(rig.Exists("FAX\\HOTSENDX.SW3"));
  if (disk) {
    EXPECT_EQ(fs::file_size(rig.Host("FAX\\HOTSENDX.SW1")), fs::file_size(rig.Host("FAX\\HOTSENDX.SW2")));
    EXPECT_EQ(fs::file_size(rig.Host("FAX\\HOTSENDX.SW4")), 16384u);
  }
  EXPECT_EQ(fs::file_size(rig.Host("FAX\\HOTSENDX.SW3")), 4096u);
}

INSTANTIATE_TEST_SUITE_P(Media, MediumTest, ::testing::Values(kMediumDisk, kMediumEms, kMediumXms));

TEST(Hotsend, CopyToLpt1IsCapturedWhole) {
  HotsendRig rig;
  ASSERT_EQ(rig.pc->Run("C:\\FAX\\QSERVE"), 0);
  ASSERT_EQ(rig.pc->Run("C:\\FAX\\HOTSEND /LPT1"), 0);
  // A pop-up is served once four ticks have passed since install.
  rig.pc->RunInScheduler([&] {
    Machine& m = rig.pc->machine();
    platform::VirtualTime end = m.Now() + 500 * platform::kMillisecond;
    while (m.Now() < end) m.Halt(end);
    return 0;
  });
  ASSERT_EQ(rig.pc->Run("COPY C:\\LETTER.TXT LPT1"), 0);
  EXPECT_EQ(rig.Read("FAX\\HOTSENDX.TMP"), rig.Read("LETTER.TXT"));
  ASSERT_FALSE(rig.calls.codes.empty());
  EXPECT_EQ(rig.calls.codes.front(), CAPTURE_ACTIVE);
  EXPECT_EQ(rig.calls.codes.back(), CAPTURE_READY) << rig.calls.codes.size();
}

TEST(Hotsend, RemovalRestoresTheMachine) {
  HotsendRig rig;
  ASSERT_EQ(rig.pc->Run("C:\\FAX\\QSERVE"), 0);
  std::vector<platform::FarPtr> before;
  for (int n = 0; n < 256; ++n) before.push_back(rig.pc->machine().Vector(static_cast<uint8_t>(n)));
  ASSERT_EQ(rig.pc->Run("C:\\FAX\\HOTSEND /LPT2"), 0);
  EXPECT_EQ(rig.pc->Run("C:\\FAX\\HOTSEND /U"), 0);
  for (int n = 0; n < 256; ++n)
    EXPECT_EQ(rig.pc->machine().Vector(static_cast<uint8_t>(n)), before[n]) << n;
  for (char d : {'1', '2', '3', '4'})
    EXPECT_FALSE(rig.Exists(std::string("FAX\\HOTSENDX.SW") + d)) << d;
  EXPECT_EQ(rig.pc->Run("C:\\FAX\\HOTSEND /U"), kExitError);
}

TEST(Hotsend, WithoutQserveItRefusesUnlessForced) {
  HotsendRig rig;
  EXPECT_EQ(rig.pc->Run("C:\\FAX\\HOTSEND"), kExitError);
  EXPECT_NE(rig.pc->console_output().find("the QSERVE program isn't\r\ninstalled."), std::string::npos);
  EXPECT_EQ(rig.pc->Run("C:\\FAX\\HOTSEND /LPT5"), kExitError);
  EXPECT_NE(rig.pc->console_output().find("the LPT port must be 1, 2, 3 or 4."), std::string::npos);
}

// The device-name matcher: which names open the capture port.
TEST(Hotsend, PrinterDeviceNames) {
  struct Case {
    const char* name;
    uint8_t port;
    int want;
  } cases[] = {
      {"LPT1", 0, 0},           {"lpt1:", 0, 0},        {"PRN", 0, 0},
      {"PRN", 2, -1},           {"PRN", kPortAny, 0},   {"C:\\DEV\\LPT2.OUT", 1, 1},
      {"LPT3", kPortAny, 2},    {"XLPT1", 0, -1},       {"LPT1.TXT", 1, -1},
      {"L", 0, -1},             {"LPT5", kPortAny, -1}, {"A:LPT4", 3, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchPrinterDevice(c.name, c.port), c.want) << c.name;
}

TEST(Hotsend, HotKeyNames) {
  EXPECT_EQ(HotKeyName(0x1F, 0x08), "Alt-S");
  EXPECT_EQ(HotKeyName(0x48, 0x06), "Ctrl-LeftShift-\x18UpArrow");
  EXPECT_EQ(HotKeyName(0x1C, 0x00), "\x11\xD9" "Enter");
}

}  // namespace
}  // namespace popup
