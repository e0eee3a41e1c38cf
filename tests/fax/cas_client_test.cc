// FAX's CAS client against the real QSERVE resident on a simulated PC: the installed gate
// with no manager, a zero INT 2Fh vector and a manager that answered once, and the event
// handle listing in blocks of 256 with its cap of 999.
#include "fax/cas_client.h"

#include <gtest/gtest.h>

#include "tests/manager/qserve_rig.h"

namespace {

using manager::testing::Client;
using manager::testing::QserveRig;
using platform::FarPtr;

// Pending send tasks written into the queue before QSERVE starts, as it recovers them.
void QueueTasks(QserveRig& rig, int count) {
  manager::testing::Bytes tsk =
      manager::testing::ControlFile(0, 0, "555", {{"C:\\DOCS\\LOGO.PCX"}});
  records::PutU16(tsk, records::tcf::kStatus, 1);
  for (int h = 1; h <= count; ++h)
    rig.Write("FAX\\QUEUE\\" + manager::HexDigits4(static_cast<uint16_t>(h)) + "0000.TSK", tsk);
}

TEST(FaxCasClient, NoManagerGivesF800hAndChecksAgainUntilOneAnswers) {
  QserveRig rig;
  rig.RunClient([&](Client& c) {
    fax::CasClient cas(c.m, c.buf());
    EXPECT_EQ(cas.CasAbortCurrentEvent(), fax::kCasNoManager);
    EXPECT_EQ(cas.calls_issued, 1u);  // only the install check
    EXPECT_EQ(cas.CasAbortCurrentEvent(), fax::kCasNoManager);
    EXPECT_EQ(cas.calls_issued, 2u);  // checked again
    int count = 7;
    EXPECT_EQ(cas.CasListEventHandles(0, 0xFFFF, c.buf(), count), fax::kCasNoManager);
    EXPECT_EQ(count, 0);
    // A zero vector: nothing is issued at all.
    uint32_t before = cas.calls_issued;
    FarPtr saved = c.m.Vector(0x2F);
    c.m.SetVector(0x2F, FarPtr{});
    EXPECT_EQ(cas.CasFindFirstEvent(0, 0), fax::kCasNoManager);
    EXPECT_EQ(cas.calls_issued, before);
    c.m.SetVector(0x2F, saved);
  });
  ASSERT_EQ(rig.Install(), 0);
  rig.RunClient([&](Client& c) {
    fax::CasClient cas(c.m, c.buf());
    uint16_t a = 0, b = 0, d = 0;
    EXPECT_EQ(cas.CasGetQueueStatus(0, a, b, d), 0);
    uint32_t after_first = cas.calls_issued;
    EXPECT_EQ(after_first, 2u);  // the check and the call
    EXPECT_EQ(cas.CasGetQueueStatus(0, a, b, d), 0);
    EXPECT_EQ(cas.calls_issued, after_first + 1);  // no check once answered
  });
}

TEST(FaxCasClient, ListingComesInBlocksOf256AndStopsAt999) {
  struct Case {
    int queued, listed;
  } cases[] = {{300, 300}, {1024, 999}, {0, 0}};
  for (const Case& k : cases) {
    QserveRig rig;
    QueueTasks(rig, k.queued);
    ASSERT_EQ(rig.Install(), 0);
    rig.RunClient([&](Client& c) {
      // The list buffer past the path area: 1,024 handles.
      FarPtr list{static_cast<uint16_t>(c.p.image_segment() + 0x80), 0};
      fax::CasClient cas(c.m, c.buf());
      int count = -1;
      uint32_t before = cas.calls_issued;
      EXPECT_EQ(cas.CasListEventHandles(0, 0xFFFF, list, count), 0) << k.queued;
      EXPECT_EQ(count, k.listed) << k.queued;
      if (k.queued == 300) {
        // The check, block 1 (256), block 2 (44), block 3 (none).
        EXPECT_EQ(cas.calls_issued - before, 4u);
        std::vector<uint16_t> seen;
        for (int i = 0; i < 300; ++i)
          seen.push_back(c.m.mem().Read16(list + static_cast<uint16_t>(2 * i)));
        std::sort(seen.begin(), seen.end());
        for (int i = 0; i < 300; ++i) EXPECT_EQ(seen[i], i + 1);
      }
    });
  }
}

}  // namespace
