// The board's fax call against spandsp's T.30 as the far fax machine: the board driven through
// the driver as QSERVE drives it (block flag, page writes, dial text, originate; reads at the
// receiving end), both ways, the pages compared row for row.
#include <gtest/gtest.h>
#include <unistd.h>

#include <spandsp.h>

#include <cstdio>
#include <string>
#include <vector>

#include "firmware/kernel/fax_call_testing.h"
#include "firmware/kernel/kernel_testing.h"
#include "firmware/kernel/t4_test_pages.h"
#include "platform/line/tap.h"
#include "tests/line/fax_tiff.h"
#include "tests/line/t30_machine.h"

namespace platform::line::testing {
namespace {

using firmware::PageImage;
namespace fk = firmware::kernel;

std::string Temp(const std::string& name) {
  return ::testing::TempDir() + "boardfax_" + std::to_string(::getpid()) + "_" + name;
}

const std::vector<PageImage> kPages = {firmware::testing::TextPage(216, 400, 3),
                                       firmware::testing::TextPage(216, 300, 7)};

TEST(BoardFax, SpandspStoresTheBoardsPages) {
  const std::string dst = Temp("rx.tif");
  std::remove(dst.c_str());
  fk::KernelRig rig;
  Line& far = rig.exchange.AddLine("5550100");
  T30MachineConfig cfg;
  cfg.name = "far";
  cfg.ident = "FAR END 77";
  cfg.receive_tiff = dst;
  T30Machine fax(rig.sched, far, cfg);
  fk::CallOutcome out;
  rig.Run([&] {
    rig.Event();
    fk::HostLocalId(rig, "BOARD 5551001");
    fk::HostWritePages(rig, kPages, false);
    out = fk::HostOriginate(rig, "5550100", 300 * kSecond);
    for (int i = 0; i < 100 && !fax.done(); ++i) rig.Idle(100 * kMillisecond);
  });
  EXPECT_EQ(out.result, 0);
  EXPECT_TRUE(fax.done());
  EXPECT_EQ(fax.result(), T30_ERR_OK);
  EXPECT_EQ(fax.remote_ident(), "BOARD 5551001");
  EXPECT_EQ(out.remote_id, "FAR END 77");
  std::vector<PageImage> got = ReadFaxTiff(dst);
  ASSERT_EQ(got.size(), kPages.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == kPages[i]) << "page " << i;
  std::remove(dst.c_str());
}

TEST(BoardFax, TheBoardReceivesSpandspsPages) {
  const std::string src = Temp("tx.tif");
  ASSERT_TRUE(WriteFaxTiff(src, kPages, true));
  fk::KernelRig rig;
  Line& far = rig.exchange.AddLine("5550100");
  T30MachineConfig cfg;
  cfg.name = "far";
  cfg.ident = "FAR END 77";
  cfg.dial = "5551001";
  cfg.send_tiff = src;
  T30Machine fax(rig.sched, far, cfg);
  fk::CallOutcome out;
  std::vector<PageImage> got;
  rig.Run([&] {
    rig.Event();
    rig.Command(0x14, {1});  // answer at the first ring
    out = fk::HostAwaitCall(rig, 300 * kSecond);
    got = fk::HostReadPages(rig);
  });
  EXPECT_EQ(out.result, 0);
  EXPECT_TRUE(fax.done());
  EXPECT_EQ(fax.result(), T30_ERR_OK);
  EXPECT_EQ(out.remote_id, "FAR END 77");
  ASSERT_EQ(got.size(), kPages.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == kPages[i]) << "page " << i;
  std::remove(src.c_str());
}

}  // namespace
}  // namespace platform::line::testing
