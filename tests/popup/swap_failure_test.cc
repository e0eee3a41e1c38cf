// HOTSEND when swapping fails at a pop-up: whatever breaks (a full disk, a swap file deleted
// or cut short, an EMS map or an XMS move refused part-way), the foreground finds its
// machine as it left it, no pop-up runs, the speaker beeps, and the next report says
// swapping is off.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/popup/rig.h"

namespace popup {
namespace {

using namespace popup::testing;

struct SwapFault {
  const char* name;
  int medium;
  bool qserve;  // off where the n-th EMS map call must be the swapper's
  std::function<void(HotsendRig&)> inject;
};

void CutShort(HotsendRig& rig, const char* file) {
  fs::resize_file(rig.Host(file), fs::file_size(rig.Host(file)) / 2);
}

class SwapFailureTest : public ::testing::TestWithParam<SwapFault> {};

TEST_P(SwapFailureTest, ForegroundIsKeptAndThePopupTurnsOff) {
  const SwapFault& f = GetParam();
  HotsendRig rig([&f](platform::PcConfig& c) {
    c.ems.installed = f.medium == kMediumEms;
    c.xms.installed = f.medium == kMediumXms;
  });
  ASSERT_EQ(rig.Install(f.qserve ? "/LPT1" : "/LPT1 /F", f.qserve), 0);
  f.inject(rig);
  platform::console::HeadlessConsole con(rig.pc->machine(), rig.pc->bios());
  HotKeyScript script{con, rig.pc->machine(), rig.calls, 1};
  con.WhenIdle([&script] { script.Step(); });
  rig.pc->Run("C:\\FG");
  EXPECT_TRUE(rig.fg.memory_kept);
  EXPECT_EQ(Diff(rig.fg.before, rig.fg.after), std::vector<std::string>{});
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
  EXPECT_TRUE(rig.calls.codes.empty()) << "the pop-up ran on a broken image";
  EXPECT_FALSE(con.beeps().empty());
  EXPECT_FALSE(KernelState(rig.pc->machine()) & KS_ENABLED);
  size_t mark = rig.pc->console_output().size();
  rig.pc->Run("C:\\FAX\\HOTSEND");
  EXPECT_NE(rig.OutputSince(mark).find("HOTSEND stopped swapping after an error, so it will not pop up."),
            std::string::npos)
      << rig.OutputSince(mark);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SwapFailureTest,
    ::testing::Values(
        SwapFault{"DiskFullAtSw2", kMediumDisk, true,
                  [](HotsendRig& r) {
                    fs::remove(r.Host("FAX\\HOTSENDX.SW2"));
                    r.pc->fs().SetFreeBytes('C', 4096);
                  }},
        SwapFault{"Sw1Deleted", kMediumDisk, true, [](HotsendRig& r) { fs::remove(r.Host("FAX\\HOTSENDX.SW1")); }},
        SwapFault{"Sw1Short", kMediumDisk, true, [](HotsendRig& r) { CutShort(r, "FAX\\HOTSENDX.SW1"); }},
        SwapFault{"Sw3Missing", kMediumEms, true, [](HotsendRig& r) { fs::remove(r.Host("FAX\\HOTSENDX.SW3")); }},
        SwapFault{"EmsMapFailsAtFirstChunk", kMediumEms, false, [](HotsendRig& r) { r.pc->ems().FailMapCall(1, 0x80); }},
        SwapFault{"EmsMapFailsInChunk3", kMediumEms, false, [](HotsendRig& r) { r.pc->ems().FailMapCall(4 * 2 + 2, 0x80); }},
        SwapFault{"XmsFirstMoveFails", kMediumXms, true, [](HotsendRig& r) { r.pc->xms().FailMoveCall(1, 0xA3); }},
        SwapFault{"XmsImageMoveFails", kMediumXms, true, [](HotsendRig& r) { r.pc->xms().FailMoveCall(2, 0xA3); }}),
    [](const ::testing::TestParamInfo<SwapFault>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace popup
