// HOTSEND on a simulated PC: installed after QSERVE, popping up over a foreground program on
// each swap medium, capturing a COPY to LPT1, and removed again.
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <vector>

#include "tests/popup/rig.h"

namespace popup {
namespace {

using namespace popup::testing;

struct Medium {
  const char* name;
  int medium;
  uint8_t ems_version = 0x40;
  bool ems_refuses_duplicate_names = false;
};

class MediumTest : public ::testing::TestWithParam<Medium> {};

// Ten pop-ups over a program that fills all its memory: the program finds it as it left it,
// and the application's counter, kept only in the swapped image, reaches 10.
TEST_P(MediumTest, TenPopupsLeaveTheForegroundAsItWas) {
  const Medium& p = GetParam();
  int medium = p.medium;
  HotsendRig rig([&p](platform::PcConfig& c) {
    if (p.medium != kMediumEms) c.ems.installed = false;
    if (p.medium != kMediumXms) c.xms.installed = false;
    c.ems.version = p.ems_version;
    c.ems.refuse_duplicate_names = p.ems_refuses_duplicate_names;
  });
  ASSERT_EQ(rig.pc->Run("C:\\FAX\\QSERVE"), 0);
  ASSERT_EQ(rig.pc->Run("C:\\FAX\\HOTSEND /LPT1"), 0);
  platform::console::HeadlessConsole con(rig.pc->machine(), rig.pc->bios());
  HotKeyScript script{con, rig.pc->machine(), rig.calls, 10};
  con.WhenIdle([&script] { script.Step(); });
  rig.pc->Run("C:\\FG");
  EXPECT_TRUE(rig.fg.memory_kept);
  EXPECT_TRUE(rig.fg.registers_kept);
  EXPECT_EQ(Diff(rig.fg.before, rig.fg.after), std::vector<std::string>{});
  EXPECT_GT(rig.fg.ticks_seen, 0u);
  EXPECT_EQ(rig.fg.keys, 0);
  ASSERT_EQ(rig.calls.counts.size(), 10u);
  EXPECT_EQ(rig.calls.counts.back(), 10);
  for (const auto& f : rig.pc->machine().faults()) ADD_FAILURE() << f.what;
  // What stays resident: the kernel's block, at most about 7.5 KB plus the mouse state.
  Regs id;
  id.ax = 0x5453;
  id.bx = 0x04;
  rig.pc->machine().Int(0x2F, id);
  uint16_t block = rig.pc->machine().mem().Read16(FarPtr{uint16_t(id.es - 0x11), 3});
  EXPECT_GT(block, 0x80u);
  EXPECT_LE(block * 16u, 7680u + k::kMouseStateMax);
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

INSTANTIATE_TEST_SUITE_P(Media, MediumTest,
                         ::testing::Values(Medium{"Disk", kMediumDisk}, Medium{"Ems32", kMediumEms, 0x32},
                                           Medium{"Ems40RefusingDuplicateNames", kMediumEms, 0x40, true},
                                           Medium{"Xms", kMediumXms}),
                         [](const ::testing::TestParamInfo<Medium>& i) { return std::string(i.param.name); });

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
  platform::Machine& m = rig.pc->machine();
  auto bda = [&m] {  // the printer slots and the video save pointer
    std::vector<uint8_t> b(8 + 4);
    m.mem().Read(FarPtr{0x40, 0x08}, std::span<uint8_t>(b.data(), 8));
    m.mem().Read(FarPtr{0x40, 0xA8}, std::span<uint8_t>(b.data() + 8, 4));
    return b;
  };
  auto bda_before = bda();
  auto chain = McbChain(m);
  uint16_t ems_free = rig.pc->ems().free_pages(), xms_free = XmsFreeKb(m);
  ASSERT_EQ(rig.pc->Run("C:\\FAX\\HOTSEND /LPT2"), 0);
  EXPECT_NE(bda(), bda_before) << "the printer table patch and the save pointer are in place";
  EXPECT_LT(rig.pc->ems().free_pages(), ems_free);
  EXPECT_EQ(rig.pc->Run("C:\\FAX\\HOTSEND /U"), 0);
  EXPECT_EQ(bda(), bda_before);
  EXPECT_EQ(McbChain(m), chain);
  EXPECT_EQ(rig.pc->ems().free_pages(), ems_free);
  EXPECT_EQ(XmsFreeKb(m), xms_free);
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
