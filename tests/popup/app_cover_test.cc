// The cover page editor as the user drives it: a key table of what the window holds after
// each script (word wrap at 78, a long file line laid over 78/78/44, line 36 full refusing
// Enter with a beep, Delete joining lines), and the text it hands to the task file.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/popup/app_rig.h"

namespace popup {
namespace {

using namespace popup::testing;

struct EditorCase {
  const char* name;
  std::function<void(AppRig&)> keys;
  std::vector<std::string> window;  // rows 7 on, trailing blanks dropped
  size_t beeps;
};

std::string Trim(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::string Words(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "word" + std::to_string(i % 10) + " ";
  return s;
}

class EditorTest : public ::testing::TestWithParam<EditorCase> {};

// Hot key, F4, Alt-X and Enter open the editor on an empty page; the script runs; the window
// is read; ESC and Yes leave it, ESC leaves the empty form.
TEST_P(EditorTest, WindowAfterKeys) {
  const EditorCase& c = GetParam();
  AppRig rig;
  rig.Write("LONG.TXT", std::string(200, 'x') + "\r\nshort\r\n");
  ASSERT_EQ(rig.Install(), 0);
  std::vector<std::string> window;
  size_t beeps_before = 0, beeps_after = 0;
  rig.con->WhenIdle([&] { rig.con->Press("Alt+S"); });
  rig.When("Prepare new fax=", [&] {
    rig.con->Press("F4");
    rig.When("HOTSEND hot key pressed", [&] {
      rig.con->Press("Alt+X");
      rig.con->Press("Enter");
      rig.When("Cover page text editor", [&] {
        beeps_before = rig.con->beeps().size();
        c.keys(rig);
        rig.con->WhenIdle([&] {
          beeps_after = rig.con->beeps().size();
          platform::console::Screen s = rig.con->screen();
          for (int r = 7; r <= 16; ++r) {
            std::string row;
            for (int col = 1; col <= 78; ++col) row += static_cast<char>(s.at(r, col).ch);
            window.push_back(Trim(row));
          }
          rig.con->Press("Esc");
          rig.When("Do you really want to exit?", [&] {
            rig.con->Press("Enter");
            rig.When("Send fax=", [&] {
              rig.con->Press("Esc");
              rig.con->WhenIdle([&] { rig.con->Type("EXIT\r"); });
            });
          });
        });
      });
    });
  });
  rig.pc->Run(std::nullopt);
  while (!window.empty() && window.back().empty()) window.pop_back();
  std::vector<std::string> want = c.window;
  EXPECT_EQ(window, want);
  EXPECT_EQ(beeps_after - beeps_before, c.beeps);
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Keys, EditorTest,
    ::testing::Values(
        EditorCase{"WrapsTheLastWordAt78",
                   [](AppRig& r) { r.con->Type(Words(15) + "end"); },
                   {Trim(Words(13)), Trim(Words(15).substr(78)) + " end"}, 0},
        EditorCase{"EnterSplitsAndKeepsTheIndent",
                   [](AppRig& r) {
                     r.con->Type("  one two");
                     r.con->Press("Left");
                     r.con->Press("Left");
                     r.con->Press("Left");
                     r.con->Press("Enter");
                   },
                   {"  one", "  two"}, 0},
        EditorCase{"DeleteAtTheEndJoins",
                   [](AppRig& r) {
                     r.con->Type("first\rsecond");
                     r.con->Press("Up");
                     r.con->Press("End");
                     r.con->Press("Del");
                   },
                   {"first second"}, 0},
        EditorCase{"ALongFileLineFillsThreeLines",
                   [](AppRig& r) {
                     r.con->Press("F7");
                     r.When("Enter file name", [&r] { r.con->Type("C:\\LONG.TXT\r"); });
                   },
                   {std::string(78, 'x'), std::string(78, 'x'), std::string(44, 'x'), "short"}, 0},
        EditorCase{"Line36FullRefusesEnter",
                   [](AppRig& r) {
                     r.con->Press("Ctrl+End");
                     r.con->Type("last");
                     r.con->Press("Ctrl+Home");
                     r.con->Type("ab");
                     r.con->Press("Left");
                     r.con->Press("Enter");
                   },
                   {"ab"}, 1}),
    [](const ::testing::TestParamInfo<EditorCase>& i) { return std::string(i.param.name); });

TEST(CoverText, SplitsAndJoinsAsTheTaskFileCarriesIt) {
  std::vector<std::string> lines = SplitCoverText("Dear Sir,\r\n\r\nThanks.\r\n");
  ASSERT_EQ(lines.size(), 36u);
  EXPECT_EQ(lines[0], "Dear Sir,");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "Thanks.");
  EXPECT_EQ(JoinCoverText(lines), "Dear Sir,\r\n\r\nThanks.");
  EXPECT_EQ(JoinCoverText(std::vector<std::string>(36)), "");
}

}  // namespace
}  // namespace popup
