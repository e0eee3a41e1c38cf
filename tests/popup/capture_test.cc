// What HOTSEND captures from a DOS-level print: the device names that open the capture port,
// a job's whole file and its pop-ups, and a second job while the first still waits.
#include <gtest/gtest.h>

#include <algorithm>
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

// The capture state of the resident kernel, from its settings block.
int8_t CaptureStateNow(platform::Machine& m) {
  Regs r;
  r.ax = 0x5453;
  r.bx = 0x04;
  m.Int(0x2F, r);
  return static_cast<int8_t>(m.mem().Read8(FarPtr{r.es, k::kCaptureBlock}));
}

// BIOS printing with a pause longer than the idle time-out is two jobs; the second job's
// file holds only its own bytes.
TEST(Capture, APauseBeyondTheTimeOutMakesTwoJobs) {
  HotsendRig rig;
  platform::Machine& m = rig.pc->machine();
  std::string first_job;
  rig.fg.wait = [&](Process&) {
    BiosPrint(m, "Page one\r\n");
    for (int i = 0; i < 6; ++i) Poll(m, rig.calls, 2000);  // 12 s: beyond the 6 s time-out
    first_job = rig.Read("FAX\\HOTSENDX.TMP");
    BiosPrint(m, "Page two\r\n");
    for (int i = 0; i < 6; ++i) Poll(m, rig.calls, 2000);
  };
  ASSERT_EQ(rig.Install(), 0);
  rig.pc->Run("C:\\FG");
  EXPECT_EQ(first_job, "Page one\r\n");
  EXPECT_EQ(rig.Read("FAX\\HOTSENDX.TMP"), "Page two\r\n");
  EXPECT_EQ(std::count(rig.calls.codes.begin(), rig.calls.codes.end(), CAPTURE_READY), 2);
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

// A device opened and closed without a byte written is no job: the capture is idle again
// without a send, and no capture file is left.
TEST(Capture, AnOpenWithoutDataIsNoJob) {
  HotsendRig rig;
  platform::Machine& m = rig.pc->machine();
  int8_t after_open = 0, later = 0;
  rig.fg.wait = [&](Process& p) {
    m.mem().WriteString(FarPtr{p.image_segment(), 0x300}, "LPT1");
    Regs o;
    o.ax = 0x3D01;
    o.ds = p.image_segment();
    o.dx = 0x300;
    m.Int(0x21, o);
    ASSERT_FALSE(o.cf());
    Regs c;
    c.ax = 0x3E00;
    c.bx = o.ax;
    m.Int(0x21, c);
    after_open = CaptureStateNow(m);
    // The job's pop-up comes at the first idle point and restarts the countdown, so idle comes
    // within one whole time-out.
    platform::VirtualTime end = m.Now() + 7000 * platform::kMillisecond;
    while (m.Now() < end && CaptureStateNow(m) != CAPTURE_IDLE) Poll(m, rig.calls, 100);
    later = CaptureStateNow(m);
  };
  ASSERT_EQ(rig.Install(), 0);
  rig.pc->Run("C:\\FG");
  EXPECT_NE(after_open, CAPTURE_IDLE);
  EXPECT_EQ(later, CAPTURE_IDLE);
  EXPECT_FALSE(rig.Exists("FAX\\HOTSENDX.TMP"));
  EXPECT_EQ(std::count(rig.calls.codes.begin(), rig.calls.codes.end(), CAPTURE_READY), 0);
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

// The two other ways a program prints without opening a device: Print Screen and the
// standard printer handle 4. Each becomes a job with its pop-up at the end.
class OtherPrintTest : public ::testing::TestWithParam<bool> {};

TEST_P(OtherPrintTest, IsCaptured) {
  bool print_screen = GetParam();
  HotsendRig rig;
  platform::Machine& m = rig.pc->machine();
  rig.fg.wait = [&](Process& p) {
    if (print_screen) {
      m.mem().WriteString(FarPtr{0xB800, 0}, "H\x07" "E\x07" "L\x07" "L\x07" "O\x07", false);
      Regs r;
      m.Int(0x05, r);
    } else {
      m.mem().WriteString(FarPtr{p.image_segment(), 0x300}, "HELLO\r\n", false);
      Regs w;
      w.ax = 0x4000;
      w.bx = 4;
      w.cx = 7;
      w.ds = p.image_segment();
      w.dx = 0x300;
      m.Int(0x21, w);
    }
    platform::VirtualTime end = m.Now() + 12 * platform::kSecond;
    while (m.Now() < end) Poll(m, rig.calls, 100);
  };
  ASSERT_EQ(rig.Install(), 0);
  rig.pc->Run("C:\\FG");
  EXPECT_NE(rig.Read("FAX\\HOTSENDX.TMP").find("HELLO"), std::string::npos);
  ASSERT_FALSE(rig.calls.codes.empty());
  EXPECT_EQ(rig.calls.codes.back(), CAPTURE_READY);
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Ways, OtherPrintTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& i) {
  return std::string(i.param ? "PrintScreen" : "Handle4");
});

// "Drive not ready" on the capture folder: the kernel's own critical-error handler answers
// it, the foreground's INT 24h never sees it, and the failed job reaches the pop-up as a
// capture failure.
TEST(Capture, DriveNotReadyNeverReachesTheForeground) {
  HotsendRig rig;
  platform::Machine& m = rig.pc->machine();
  int foreground_criterr = 0;
  rig.fg.setup = [&](Process& p) {
    platform::ThunkArea area{FarPtr{p.image_segment(), 0x100}, 0x40, 0};
    m.SetVector(0x24, m.AllocThunk(area, [&](Regs& r) {
      ++foreground_criterr;
      r.set_al(3);
    }, "foreground critical error"));
  };
  rig.fg.wait = [&](Process&) {
    platform::dos::MediaError e;
    e.on_open = true;
    rig.pc->fs().InjectMediaError("C:\\FAX\\HOTSENDX.TMP", e);
    BiosPrint(m, "Memo\r\n");
    Poll(m, rig.calls, 3000);
    for (int i = 0; i < 3 && (rig.calls.codes.empty() || rig.calls.codes.back() >= 0); ++i)
      Poll(m, rig.calls, 3000);
    rig.pc->fs().ClearMediaErrors();
  };
  ASSERT_EQ(rig.Install(), 0);
  rig.pc->Run("C:\\FG");
  EXPECT_EQ(foreground_criterr, 0);
  ASSERT_FALSE(rig.calls.codes.empty());
  EXPECT_LT(rig.calls.codes.back(), 0) << "a capture failure";
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

}  // namespace
}  // namespace popup
