// What HOTSEND captures from a DOS-level print: the device names that open the capture port,
// a job's whole file and its pop-ups, and a second job while the first still waits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/popup/rig.h"

namespace popup {
namespace {

using namespace popup::testing;

struct DeviceCase {
  const char* name;
  const char* port;         // HOTSEND's argument
  const char* destination;  // of the COPY
  bool captured;
};

class DeviceTest : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(DeviceTest, CopyToADevice) {
  const DeviceCase& c = GetParam();
  HotsendRig rig;
  ASSERT_EQ(rig.Install(c.port), 0);
  IdleFor(rig, 300);
  ASSERT_EQ(rig.pc->Run(std::string("COPY C:\\LETTER.TXT ") + c.destination), 0);
  IdleFor(rig, 500);
  if (c.captured) {
    EXPECT_EQ(rig.Read("FAX\\HOTSENDX.TMP"), rig.Read("LETTER.TXT"));
    ASSERT_FALSE(rig.calls.codes.empty());
    EXPECT_EQ(rig.calls.codes.front(), CAPTURE_ACTIVE);
    EXPECT_EQ(rig.calls.codes.back(), CAPTURE_READY);
  } else {
    EXPECT_FALSE(rig.Exists("FAX\\HOTSENDX.TMP"));
    EXPECT_TRUE(rig.calls.codes.empty());
  }
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceTest,
    ::testing::Values(DeviceCase{"Lpt1", "/LPT1", "LPT1", true},
                      DeviceCase{"PrnIsLpt1", "/LPT1", "PRN", true},
                      DeviceCase{"DevPathLpt2", "/LPT2", "C:\\DEV\\LPT2.OUT", true},
                      DeviceCase{"PrnWithLpt3", "/LPT3", "PRN", false},
                      DeviceCase{"OtherPort", "/LPT2", "LPT1", false}),
    [](const ::testing::TestParamInfo<DeviceCase>& i) { return std::string(i.param.name); });

// A second COPY while the first job waits for its pop-up is refused, and the first job's file
// stays whole.
TEST(Capture, ASecondJobWhileOneWaitsFailsAndKeepsTheFirst) {
  HotsendRig rig;
  rig.Write("OTHER.TXT", std::string(3000, 'x'));
  ASSERT_EQ(rig.Install("/LPT1 /F", false), 0);  // no QSERVE: nothing else runs at idle points
  // The pop-up at the job's end never gets an idle point: both COPYs run back to back.
  rig.pc->Run("COPY C:\\LETTER.TXT LPT1");
  size_t mark = rig.pc->console_output().size();
  rig.pc->Run("COPY C:\\OTHER.TXT LPT1");
  std::string out = rig.OutputSince(mark);
  EXPECT_NE(out.find("0 file(s) copied"), std::string::npos) << out;
  IdleFor(rig, 500);
  EXPECT_EQ(rig.Read("HOTSENDX.TMP"), rig.Read("LETTER.TXT"));
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

}  // namespace
}  // namespace popup
