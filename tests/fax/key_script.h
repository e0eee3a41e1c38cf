// A user at FAX's keyboard, as a script: each step waits until its text is on the screen
// (with no message box over it, unless the step is for the box) and has stayed there for a
// few looks, so the program is really waiting, then types its keys. A step that never comes
// is reported with the screen, and whatever runs then is ended with Ctrl-Break.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/console/headless.h"

namespace fax::testing {

inline std::string ScreenText(const platform::console::Screen& s) {
  std::string all;
  for (int r = 0; r < s.rows; ++r) all += s.RowText(r) + "\n";
  return all;
}

struct KeyScript {
  platform::console::HeadlessConsole* con = nullptr;
  struct Step {
    std::string wait_for;
    std::function<void()> act;
    bool over_box = false;       // the text is in a box
    std::function<bool()> also;  // and this holds
    int settle = 3;              // for this many looks in a row
  };
  std::vector<Step> steps;
  size_t next = 0;
  long waits = 0;
  int settled = 0;
  std::string stuck;

  void When(std::string text, std::function<void()> act) { steps.push_back({std::move(text), std::move(act)}); }
  void Keys(std::string text, std::vector<std::string> keys, std::string typed = "") {
    When(std::move(text), [this, keys, typed] {
      for (const std::string& k : keys) {
        if (k.size() > 1) EXPECT_TRUE(con->Press(k)) << k;
        else con->Type(k);
      }
      con->Type(typed);
    });
  }
  // Keys for a box showing `text`.
  void Box(std::string text, std::vector<std::string> keys) {
    Keys(std::move(text), std::move(keys));
    steps.back().over_box = true;
  }
  void Look() {
    if (!stuck.empty()) {
      con->Press("Ctrl+Break");
      con->WhenIdle([this] { Look(); });
      return;
    }
    if (next >= steps.size()) return;
    std::string s = ScreenText(con->screen());
    const Step& step = steps[next];
    // A box has its frame on the screen; a prompt (a text with ":") may be in one.
    // The main menu's panel and status box are framed too; their rows are no box.
    bool framed = false;
    for (size_t at = 0, end; at < s.size() && !framed; at = end + 1) {
      end = s.find('\n', at);
      if (end == std::string::npos) end = s.size();
      std::string row = s.substr(at, end - at);
      bool panel = row.find("...... ") != std::string::npos || row.find("Current faxmodem status") != std::string::npos ||
                   row.find("           : ") != std::string::npos;
      framed = row.find("\xE2\x94\x82") != std::string::npos && !panel;
    }
    bool boxed = framed && step.wait_for.find(':') == std::string::npos && !step.over_box;
    bool seen = s.find(step.wait_for) != std::string::npos && !boxed && (!step.also || step.also());
    settled = seen ? settled + 1 : 0;
    if (seen && settled > step.settle) {
      settled = 0;
      waits = 0;
      if (std::getenv("SHOW_STEPS")) std::fprintf(stderr, "== step %zu\n%s", next, s.c_str());
      auto act = steps[next++].act;
      act();
    } else if (++waits > 20000) {
      stuck = "never saw \"" + step.wait_for + "\" (step " + std::to_string(next) + "):\n" + s;
      next = steps.size();
      con->Press("Ctrl+Break");
    }
    con->WhenIdle([this] { Look(); });
  }
  void Start() { con->WhenIdle([this] { Look(); }); }
};

}  // namespace fax::testing
