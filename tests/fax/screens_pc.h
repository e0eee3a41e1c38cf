// FAX in C:\FAX beside an installed QSERVE on a simulated PC, driven by a script of steps
// that wait for a text on the screen and then type keys: the rig of the screen tests.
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

// FAX in C:\FAX beside QSERVE, driven by a script of steps: each waits until its text is on
// the screen, then types its keys. A step that never comes is reported with the screen and
// FAX is stopped with Ctrl-Break.
struct ScreensPc {
  std::unique_ptr<QserveRig> rig;
  std::unique_ptr<HeadlessConsole> con;
  struct Step {
    std::string wait_for;
    std::function<void()> act;
    std::function<bool()> also;  // and this holds
  };
  std::vector<Step> steps;
  size_t next = 0;
  long waits = 0;
  std::string stuck;
  std::vector<std::string> seen;  // the screen as each step found it

  // `before_install` plants what QSERVE finds when it installs.
  explicit ScreensPc(const std::function<void(platform::PcConfig&)>& tweak = {},
                     const std::function<void(QserveRig&)>& before_install = {}) {
    rig = std::make_unique<QserveRig>([&](platform::PcConfig& c) {
      c.run_autoexec = false;
      if (tweak) tweak(c);
    });
    rig->Write("FAX\\FAX.EXE", "MZ");
    // The empty phonebook a new installation has.
    records::testing::MemoryFiles files;
    records::PhonebookStore store(files);
    EXPECT_EQ(store.CreatePhonebook("DEFAULT.PB"), 0);
    store.ClosePhonebook();
    const std::vector<uint8_t>& book = files.files[records::testing::MemoryFiles::Key("DEFAULT.PB")];
    rig->Write("FAX\\DEFAULT.PB", std::string(book.begin(), book.end()));
    fs::create_directories(rig->Host("FAX\\OUTBOX"));
    rig->pc->RegisterProgram(fax::FaxProgram());
    if (before_install) before_install(*rig);
    EXPECT_EQ(rig->Install(), 0);
    con = std::make_unique<HeadlessConsole>(rig->pc->machine(), rig->pc->bios());
    // Past the version screen to the main menu.
    When("Version", [this] { con->Type(" "); });
  }
  void When(std::string text, std::function<void()> act, std::function<bool()> also = {}) {
    steps.push_back({std::move(text), std::move(act), std::move(also)});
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
    if (next >= steps.size()) return;
    std::string s = ScreenText(con->screen());
    const auto& step = steps[next];
    if (s.find(step.wait_for) != std::string::npos && (!step.also || step.also())) {
      waits = 0;
      seen.push_back(s);
      auto act = steps[next++].act;
      act();
    } else if (++waits > 20000) {
      stuck = "never saw \"" + steps[next].wait_for + "\" (step " + std::to_string(next) + "):\n" + s;
      next = steps.size();
      con->Press("Ctrl+Break");
      return;
    }
    con->WhenIdle([this] { Step(); });
  }
  int Run(const std::string& args = "") {
    con->WhenIdle([this] { Step(); });
    int rc = rig->pc->Run("C:\\FAX\\FAX" + args);
    EXPECT_EQ(stuck, "");
    EXPECT_EQ(next, steps.size());
    return rc;
  }
};

}  // namespace fax::testing
