// Error texts and help topics of both models, against the codes the system raises.
#include "fax/ui/errors.h"

#include <gtest/gtest.h>

namespace fax::ui {
namespace {

struct Row {
  int16_t code;
  Variant variant;
  const char* text;
  int topic;
};

TEST(ErrorTexts, CodesOfEveryClassOnBothModels) {
  const Row rows[] = {
      {0, Variant::kFull, "DOS Error/Warning: DOS Error.", 0},
      {14, Variant::kFull, "DOS Error/Warning: DOS Error.", 0},
      {19, Variant::kFull, "DOS Error/Warning: Tried to write on write-protected diskette.", 19},
      {256, Variant::kFull, "FAX Error/Warning: Out of memory.", 37},
      {268, Variant::kFull, "FAX Error/Warning: ", 49},
      {285, Variant::kFull, "FAX Error/Warning: Invalid file name.", 66},
      {296, Variant::kFaxOnly,
       "FAX Error/Warning: All the received faxes in this event have been saved or deleted.", 77},
      {300, Variant::kFull, "Unknown error, #300", 160},
      {-0x0206, Variant::kFull, "QSERVE Error: At least one sub-event failed.", 95},
      {-0x0206, Variant::kFaxOnly, "DATALINK Error: At least one sub-event failed.", 95},
      {-0x028C, Variant::kFull, "QSERVE Error: 28ch", 160},
      {-0x0285, Variant::kFull, "QSERVE Error: Exceeded maximum dialing retries.", 107},
      {-0x045D, Variant::kFull, "Protocol Error: Remote unit unexpectedly stopped sending data.", 148},
      {-0x0800, Variant::kFull, "QSERVE not installed", 159},
      {-0x0800, Variant::kFaxOnly, "DATALINK not installed", 159},
      {static_cast<int16_t>(0xF800), Variant::kFull, "QSERVE not installed", 159},
      {-0x0700, Variant::kFull, "Unknown error, #-1792", 160},
  };
  platform::Scheduler sched;
  platform::Machine m(sched.Add("pc"));
  DosLibrary dos(m, platform::FarPtr{0x1000, 0});
  Ui ui(m, dos);
  for (const Row& r : rows) {
    ui.variant = r.variant;
    EXPECT_EQ(ErrorText(ui, r.code), r.text) << r.code;
    EXPECT_EQ(ErrorHelpTopic(ui, r.code), r.topic) << r.code;
  }
  EXPECT_EQ(NoticeHelpTopic(5), 166);
  EXPECT_EQ(NoticeHelpTopic(6), 160);
}

}  // namespace
}  // namespace fax::ui
