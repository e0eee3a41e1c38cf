// FAX in C:\FAX of a simulated PC beside the real QSERVE, driven by a script of steps: each
// step waits until its text is on the screen, then types its keys. A step that never comes
// is reported with the screen and FAX is stopped with Ctrl-Break.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fax/fax.h"
#include "platform/console/headless.h"
#include "records/memory_files.h"
#include "records/phonebook.h"
#include "tests/manager/qserve_rig.h"

namespace fax::testing {

namespace fs = std::filesystem;
using manager::testing::QserveRig;
using platform::console::HeadlessConsole;

inline std::string ScreenText(const platform::console::Screen& s) {
  std::string all;
  for (int r = 0; r < s.rows; ++r) all += s.RowText(r) + "\n";
  return all;
}

// The empty phonebook a new installation has.
inline std::string EmptyPhonebook() {
  records::testing::MemoryFiles files;
  records::PhonebookStore store(files);
  EXPECT_EQ(store.CreatePhonebook("DEFAULT.PB"), 0);
  store.ClosePhonebook();
  const std::vector<uint8_t>& book = files.files[records::testing::MemoryFiles::Key("DEFAULT.PB")];
  return std::string(book.begin(), book.end());
}

// Steps over a console: each waits until its text is on the screen (and `also` holds), then
// acts.
struct KeyScript {
  std::unique_ptr<HeadlessConsole> con;
  struct Step {
    std::string wait_for;
    std::function<void()> act;
    std::function<bool()> also;  // and this holds
    bool over_box = false;       // the text is in a message box
    int settle = 0;              // looks in a row the text must stay (the program waits)
  };
  std::vector<Step> steps;
  size_t next = 0;
  long waits = 0, patience = 20000;  // console idles a step may wait
  std::string stuck;
  std::vector<std::string> seen;  // the screen as each step found it
  // A script that waits out message boxes: a step whose text has no ":" (a prompt may stand
  // in a box) waits while a message box ("continue =" on the key line) is up, and each
  // step's text must stay for
  // `settle_looks`; after a step that never came, whatever runs is ended too.
  bool patient = false;
  int settle_looks = 3;
  int settled = 0;

  void When(std::string text, std::function<void()> act, std::function<bool()> also = {}) {
    steps.push_back({std::move(text), std::move(act), std::move(also), false, patient ? settle_looks : 0});
  }
  // Keys for a message box showing `text`.
  void Box(std::string text, std::vector<std::string> keys) {
    Keys(std::move(text), std::move(keys));
    steps.back().over_box = true;
  }
  void Keys(std::string text, std::vector<std::string> keys, std::string typed = "") {
    When(std::move(text), [this, keys, typed] {
      for (const std::string& k : keys) {
        if (k.size() > 1) EXPECT_TRUE(con->Press(k)) << k;
        else con->Type(k);
      }
      con->Type(typed);
    });
  }
  void Step() {
    if (patient && !stuck.empty()) {
      con->Press("Ctrl+Break");
      con->WhenIdle([this] { Step(); });
      return;
    }
    if (next >= steps.size()) return;
    std::string s = ScreenText(con->screen());
    const auto& step = steps[next];
    bool boxed = patient && !step.over_box && step.wait_for.find(':') == std::string::npos &&
                 s.find("continue =") != std::string::npos;
    bool found = s.find(step.wait_for) != std::string::npos && !boxed && (!step.also || step.also());
    settled = found ? settled + 1 : 0;
    if (found && settled > step.settle) {
      settled = 0;
      waits = 0;
      seen.push_back(s);
      auto act = steps[next++].act;
      act();
    } else if (++waits > patience) {
      stuck = "never saw \"" + steps[next].wait_for + "\" (step " + std::to_string(next) + "):\n" + s;
      next = steps.size();
      con->Press("Ctrl+Break");
      return;
    }
    con->WhenIdle([this] { Step(); });
  }
  // Runs the program with the steps; true when every step came.
  bool Script(const std::function<int()>& run, int& rc) {
    con->WhenIdle([this] { Step(); });
    rc = run();
    return stuck.empty() && next == steps.size();
  }
};

struct ScreensPc : KeyScript {
  std::unique_ptr<QserveRig> rig;

  // `planted` runs before QSERVE installs (files for the queues, FAX.CFG).
  explicit ScreensPc(const std::function<void(platform::PcConfig&)>& tweak = {},
                     const std::function<void(QserveRig&)>& planted = {}) {
    rig = std::make_unique<QserveRig>([&](platform::PcConfig& c) {
      c.run_autoexec = false;
      if (tweak) tweak(c);
    });
    rig->Write("FAX\\FAX.EXE", "MZ");
    rig->Write("FAX\\DEFAULT.PB", EmptyPhonebook());
    fs::create_directories(rig->Host("FAX\\OUTBOX"));
    rig->pc->RegisterProgram(fax::FaxProgram());
    if (planted) planted(*rig);
    EXPECT_EQ(rig->Install(), 0);
    con = std::make_unique<HeadlessConsole>(rig->pc->machine(), rig->pc->bios());
    // Past the version screen to the main menu.
    When("Version", [this] { con->Type(" "); });
  }
  int Run(const std::string& args = "") {
    int rc = 0;
    Script([&] { return rig->pc->Run("C:\\FAX\\FAX" + args); }, rc);
    EXPECT_EQ(stuck, "");
    EXPECT_EQ(next, steps.size());
    return rc;
  }
};

}  // namespace fax::testing
