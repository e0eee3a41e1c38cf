// Bad input in the pop-up, each a clear message with nothing lost: names and devices in the
// File field, a missing file, no QSERVE, an overlay missing, a document without a page, a
// full disk at the task file. The user's own file is never deleted, and nothing is queued.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/popup/app_rig.h"

namespace popup {
namespace {

using namespace popup::testing;

struct BadCase {
  const char* name;
  const char* file;      // typed in File
  const char* message;   // the box that says why
  std::function<void(AppRig&)> setup;
  bool qserve = true;
  std::function<void(AppRig&)> in_popup = nullptr;  // before the keys are typed
};

// Leaves whatever the pop-up shows: the cancel question and its answer, the form, then the
// prompt.
void Unwind(AppRig& rig, int steps = 200) {
  rig.con->WhenIdle([&rig, steps] {
    if (steps == 0) return;
    if (rig.Shows("Do you really want to cancel")) rig.con->Press("Enter");
    else if (rig.Shows("HOTSEND has canceled your fax.")) rig.con->Press("Enter");
    else if (rig.Shows("Send fax=")) rig.con->Press("Esc");
    else if (rig.Shows("Press any key") || rig.Shows("Press F10")) rig.con->Press("F10");
    else return rig.con->Type("EXIT\r");
    Unwind(rig, steps - 1);
  });
}

class BadInputTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInputTest, SaysWhyAndKeepsEverything) {
  const BadCase& c = GetParam();
  AppRig rig;
  rig.Write("NOTE.TXT", "A short note.\r\n");
  rig.Write("EMPTY.TXT", "");
  if (c.setup) c.setup(rig);
  if (c.qserve) {
    ASSERT_EQ(rig.Install(), 0);
  } else {
    ASSERT_EQ(rig.pc->Run("C:\\FAX\\HOTSEND /LPT1 /F"), 0);
  }
  bool said = false;
  rig.con->WhenIdle([&] { rig.con->Press("Alt+S"); });
  rig.When("Prepare new fax=", [&] {
    rig.con->Press("F4");
    rig.When("HOTSEND hot key pressed", [&] {
      if (c.in_popup) c.in_popup(rig);
      rig.con->Type(std::string("Smith\t555 1234\t") + c.file);
      rig.con->Press("F10");
      rig.When(c.message, [&] {
        said = true;
        rig.con->Press("F10");
        Unwind(rig);
      });
    });
  });
  rig.pc->Run(std::nullopt);
  EXPECT_TRUE(said) << c.message;
  EXPECT_TRUE(rig.QueuedTasks().empty());
  EXPECT_EQ(rig.Read("NOTE.TXT"), "A short note.\r\n");
  // The user's image, sent where it lies, is never deleted by a failed send.
  if (c.setup) {
    EXPECT_EQ(rig.Read("PICTURE.PCX").size(), rig.Exists("PICTURE.PCX") ? manager::testing::PcxImage().size() : 0u);
  }
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputTest,
    ::testing::Values(
        BadCase{"ADevice", "CON", "Invalid file name.", nullptr},
        BadCase{"APrinterDevice", "C:\\LPT1", "Invalid file name.", nullptr},
        BadCase{"TooLongAName", "C:\\NOTEBOOKS1.TXT", "Invalid file name.", nullptr},
        BadCase{"AMissingFile", "C:\\NOSUCH.TXT", "File not found.", nullptr},
        BadCase{"AMissingDirectory", "C:\\NOWHERE\\NOTE.TXT", "Path not found.", nullptr},
        BadCase{"NoQserve", "C:\\PICTURE.PCX", "HOTSEND couldn't submit your fax",
                [](AppRig& r) { r.Write("PICTURE.PCX", manager::testing::PcxImage()); }, false},
        BadCase{"AMissingOverlay", "C:\\NOTE.TXT", "Press F10 to continue",
                [](AppRig& r) { std::filesystem::remove(r.root / "C" / "FAX" / "ASCII.OVL"); }},
        BadCase{"ADocumentWithoutAPage", "C:\\EMPTY.TXT", "does not contain any", nullptr},
        BadCase{"AFullDiskAtTheTaskFile", "C:\\PICTURE.PCX", "HOTSEND couldn't submit your fax",
                [](AppRig& r) { r.Write("PICTURE.PCX", manager::testing::PcxImage()); }, true,
                [](AppRig& r) { r.pc->fs().SetFreeBytes('C', 200); }}),
    [](const ::testing::TestParamInfo<BadCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace popup
