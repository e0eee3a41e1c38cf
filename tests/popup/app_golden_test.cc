// The pop-up's screens as golden snapshots (text and attributes) on a colour screen in mode 3
// and a monochrome one in mode 7: the menu, its help, the status and options screens, the
// form of a hot-key send with its message box, the phonebook picker, the cover editor and its
// question, the progress box and the submission box, the form at a print job's open with the
// capture box, and the failure screen of a full disk. Set TELVERINE_UPDATE_GOLDEN=1 to write
// the files anew after a deliberate change.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/popup/app_rig.h"
#include "tests/support/golden_file.h"

namespace popup {
namespace {

using namespace popup::testing;

// Waits for `wait` on the screen, keeps the screen as `shot` (when named), then types.
struct Step {
  std::string wait, shot;
  std::function<void(AppRig&)> keys;
};

void RunSteps(AppRig& rig, const std::vector<Step>& steps, size_t i, std::map<std::string, std::string>& shots) {
  if (i == steps.size()) return rig.con->WhenIdle([&rig] { rig.con->Type("EXIT\r"); });
  rig.When(steps[i].wait, [&rig, &steps, i, &shots] {
    if (!steps[i].shot.empty()) shots[steps[i].shot] = platform::console::Snapshot(rig.con->screen());
    steps[i].keys(rig);
    RunSteps(rig, steps, i + 1, shots);
  });
}

// Named keys, and text to type after a "=".
std::function<void(AppRig&)> Press(std::vector<std::string> keys) {
  return [keys](AppRig& rig) {
    for (const std::string& k : keys)
      if (k[0] == '=') rig.con->Type(k.substr(1));
      else EXPECT_TRUE(rig.con->Press(k)) << k;
  };
}

struct Script {
  const char* name;
  std::function<void(AppRig&)> setup;  // after the install
  std::function<void(AppRig&)> start;  // at the prompt
  std::vector<Step> steps;
};

const std::vector<Script>& Scripts() {
  static const std::vector<Script> scripts = {
      {"menus", nullptr, Press({"Alt+S"}),
       {{"Prepare new fax=", "menu", Press({"F1"})},
        {"THE HOTSEND MENU", "help", Press({"Esc"})},
        {"Prepare new fax=", "", Press({"F5"})},
        {"Current faxmodem status:", "status", Press({"Esc"})},
        {"Prepare new fax=", "", Press({"F6"})},
        {"HOTSEND Options", "options", Press({"Esc"})},
        {"Prepare new fax=", "", Press({"F4"})},
        {"HOTSEND hot key pressed", "form", Press({"F10"})},
        {"You must enter a phone number", "message", Press({"Enter"})},
        {"Send fax=", "", Press({"F9"})},
        {"Select/deselect=", "picker", Press({"Esc"})},
        {"Send fax=", "", Press({"Alt+X", "Enter"})},
        {"Cover page text editor", "", Press({"=Dear Sir,", "Esc"})},
        {"Do you really want to exit?", "cover_question", Press({"Enter"})},
        {"Send fax=", "", Press({"Esc"})}}},
      {"send", nullptr, Press({"Alt+S"}),
       {{"Prepare new fax=", "", Press({"F4"})},
        {"HOTSEND hot key pressed", "", Press({"Alt+X", "Enter"})},
        {"Cover page text editor", "", Press({"=Dear Sir,\rThe letter follows."})},
        {"The letter follows.", "cover_editor", Press({"F10"})},
        {"Send fax=", "", Press({"Alt+T", "=Smith", "Alt+P", "=555 1234", "Alt+I", "=C:\\LETTER.TXT", "F10"})},
        {"conversion in progress", "progress", [](AppRig&) {}},
        {"Your faxmodem now has your fax", "submitted", Press({"Enter"})}}},
      {"print", nullptr, [](AppRig& r) { r.con->Type("COPY C:\\LETTER.TXT LPT1\r"); },
       {{"Capturing data on LPT1", "print_form", Press({"=Smith\t555 1234", "F10"})},
        {"HOTSEND will now capture your print", "capture_box", Press({"Enter"})},
        {"Your faxmodem now has your fax", "", Press({"Enter"})}}},
      {"full_disk", [](AppRig& r) { r.pc->fs().SetFreeBytes('C', 100); },
       [](AppRig& r) { r.con->Type("COPY C:\\LETTER.TXT LPT1\r"); },
       {{"Capturing data on LPT1", "", Press({"=Smith\t555 1234", "F10"})},
        {"HOTSEND will now capture your print", "", Press({"Enter"})},
        {"is full", "failure", Press({"Enter"})}}},
  };
  return scripts;
}

struct Setting {
  const char* name;
  platform::Adapter adapter;
  uint8_t mode;
};

class GoldenTest : public ::testing::TestWithParam<Setting> {};

TEST_P(GoldenTest, EveryScreen) {
  const Setting& s = GetParam();
  for (const Script& script : Scripts()) {
    SCOPED_TRACE(script.name);
    AppRig rig(nullptr, [&](platform::PcConfig& c) {
      c.video.adapter = s.adapter;
      c.video.initial_mode = s.mode;
    });
    WritePhonebook(rig);
    rig.Write("FAX\\HOTSEND.HLP", manager::testing::ReadHostFile(HOTSEND_HLP));
    ASSERT_EQ(rig.Install(), 0);
    if (script.setup) script.setup(rig);
    std::map<std::string, std::string> shots;
    rig.con->WhenIdle([&] { script.start(rig); });
    RunSteps(rig, script.steps, 0, shots);
    rig.pc->Run(std::nullopt);
    for (const Step& step : script.steps) {
      if (step.shot.empty()) continue;
      ASSERT_TRUE(shots.count(step.shot)) << step.shot;
      telverine_test::CompareGolden(TELVERINE_POPUP_GOLDEN, std::string(s.name) + "_" + step.shot,
                                    shots[step.shot]);
    }
    EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, GoldenTest,
                         ::testing::Values(Setting{"colour", platform::Adapter::kVga, 3},
                                           Setting{"mono", platform::Adapter::kMda, 7}),
                         [](const ::testing::TestParamInfo<Setting>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace popup
