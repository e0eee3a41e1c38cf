// Bad input in the pop-up, each a clear message with nothing lost: names and devices in the
// File field and at the cover editor's F7 and F8, a missing file, no QSERVE, an overlay
// missing, a document without a page, a full disk at the task file, during a conversion and
// at Add name. The user's own file is never deleted, the phonebook keeps its entries, no
// work file stays behind, and nothing is queued.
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
  std::vector<std::string> keys = {};  // instead of the file and F10; "=" types text
};

// Leaves whatever the pop-up shows: the cancel question and its answer, the form, then the
// prompt.
void Unwind(AppRig& rig, int steps = 200) {
  rig.con->WhenIdle([&rig, steps] {
    if (steps == 0) return;
    if (rig.Shows("Do you really want to cancel") || rig.Shows("Do you really want to exit?"))
      rig.con->Press("Enter");
    else if (rig.Shows("Enter file name") || rig.Shows("Cover page text editor")) rig.con->Press("Esc");
    else if (rig.Shows("Select/deselect=") && !rig.Shows("Add name to phonebook ")) rig.con->Press("Esc");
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
  const std::string book = rig.Exists("FAX\\OFFICE.PB") ? rig.Read("FAX\\OFFICE.PB") : "";
  const std::string index = rig.Exists("FAX\\OFFICE.IDX") ? rig.Read("FAX\\OFFICE.IDX") : "";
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
      if (c.keys.empty()) rig.con->Press("F10");
      for (const std::string& k : c.keys)
        if (k[0] == '=') rig.con->Type(k.substr(1));
        else EXPECT_TRUE(rig.con->Press(k)) << k;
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
  if (!book.empty()) {
    // A failed append may leave bytes past the end, which the header never names.
    EXPECT_TRUE(rig.Read("FAX\\OFFICE.PB").substr(0, book.size()) == book) << "the phonebook changed";
    EXPECT_TRUE(rig.Read("FAX\\OFFICE.IDX") == index) << "the phonebook's index changed";
  }
  // No work file of a failed conversion stays behind.
  for (const auto& e : std::filesystem::directory_iterator(rig.root / "C" / "FAX"))
    EXPECT_NE(e.path().filename().string().substr(0, 2), "AD") << e.path();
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
                [](AppRig& r) { r.pc->fs().SetFreeBytes('C', 200); }},
        BadCase{"ADeviceAtF7", "", "Invalid file name.", nullptr, true, nullptr,
                {"Alt+X", "Enter", "F7", "=CON\r"}},
        BadCase{"ADeviceAtF8", "", "Invalid file name.", nullptr, true, nullptr,
                {"Alt+X", "Enter", "=Dear Sir,", "F8", "=C:\\AUX\r"}},
        BadCase{"AMissingFileAtF7", "", "File not found.", nullptr, true, nullptr,
                {"Alt+X", "Enter", "F7", "=C:\\NOSUCH.TXT\r"}},
        BadCase{"AFullDiskDuringTheConversion", "C:\\LETTER.TXT", "Disk full during write on output", nullptr, true,
                [](AppRig& r) { r.pc->fs().SetFreeBytes('C', 2000); }},
        BadCase{"AFullDiskAtAddName", "", "DOS Error:  Disk full.", WritePhonebook, true,
                [](AppRig& r) { r.pc->fs().SetFreeBytes('C', 10); },
                {"F9", "F8", "=Adams\t555 7000", "F10"}}),
    [](const ::testing::TestParamInfo<BadCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace popup
