// The Fax Alert with the real QSERVE, its counters moved by the test: the window comes up
// over the DOS prompt within 5 s with the lines of the worked examples; left alone it goes
// after its minute and comes back at the next key; acknowledged, it stays away; counters
// lower than the acknowledged ones (QSERVE's counting started again) bring no window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/popup/app_rig.h"

namespace popup {
namespace {

using namespace popup::testing;
using platform::kSecond;

constexpr const char* kAlertTitleText = "Fax Alert for your Telverine";

// Runs `then` once `text` has left the screen (the prompt stays under the window).
void WhenGone(AppRig& rig, const std::string& text, std::function<void()> then) {
  platform::VirtualTime until = rig.pc->machine().Now() + 120 * kSecond;
  struct Loop {
    static void Run(AppRig& r, std::string t, std::function<void()> then, platform::VirtualTime until) {
      r.con->WhenIdle([&r, t, then, until] {
        if (!r.Shows(t) || r.pc->machine().Now() >= until) return then();
        Run(r, t, then, until);
      });
    }
  };
  Loop::Run(rig, text, std::move(then), until);
}

// Watches the screen at every key wait for `seconds`; `seen` is set when `text` shows.
void Watch(AppRig& rig, int seconds, const std::string& text, bool& seen, std::function<void()> then) {
  struct Loop {
    static void Run(AppRig& r, std::string t, bool& seen, std::function<void()> then, platform::VirtualTime until) {
      r.con->WhenIdle([&r, t, &seen, then, until] {
        seen = seen || r.Shows(t);
        if (r.pc->machine().Now() >= until) return then();
        Run(r, t, seen, then, until);
      });
    }
  };
  Loop::Run(rig, text, seen, std::move(then), rig.pc->machine().Now() + seconds * kSecond);
}

TEST(FaxAlert, CountersMovedAtThePrompt) {
  AppRig rig([](records::FaxConfig& c) { c.FaxAlert = 1; });
  manager::Qserve* q = nullptr;
  rig.pc->RegisterProgram(manager::QserveProgram([&](manager::Qserve& s) { q = &s; }, nullptr));
  ASSERT_EQ(rig.Install(), 0);
  ASSERT_NE(q, nullptr);
  platform::Machine& m = rig.pc->machine();
  const AlertLines failed = FailedSendLines(3, false, "");
  const AlertLines received = ReceiveLines(2, true, "");
  platform::VirtualTime moved = 0, shown = 0, gone = 0, back = 0;
  bool again_after_ack = false, after_restart = false, news_after_restart = false;
  rig.con->WhenIdle([&] {
    moved = m.Now();
    q->counters.failed_sends += 3;
    rig.When(failed.line1, [&] {
      shown = m.Now();
      EXPECT_TRUE(rig.Shows(failed.line2)) << rig.Screen();
      // No key: the window leaves after its minute.
      WhenGone(rig, failed.line1, [&] {
        gone = m.Now();
        rig.con->Type(" ");
        rig.When(failed.line1, [&] {
          back = m.Now();
          rig.con->Press("F10");
          WhenGone(rig, failed.line1, [&] {
            q->counters.received_faxes += 2;
            rig.When(received.line1, [&] {
              EXPECT_TRUE(rig.Shows(received.line2)) << rig.Screen();
              rig.con->Press("F10");
              WhenGone(rig, received.line1, [&] {
                Watch(rig, 10, kAlertTitleText, again_after_ack, [&] {
                  // QSERVE counting from zero again: the new baseline, and nothing to tell.
                  q->counters.failed_sends = 0;
                  q->counters.received_faxes = 0;
                  Watch(rig, 10, kAlertTitleText, after_restart, [&] {
                    q->counters.received_faxes = 2;
                    rig.When(received.line1, [&] {
                      news_after_restart = true;
                      rig.con->Press("F10");
                      WhenGone(rig, kAlertTitleText, [&] { rig.con->Type("EXIT\r"); });
                    }, m.Now() + 30 * kSecond);
                  });
                });
              });
            }, m.Now() + 30 * kSecond);
          });
        }, m.Now() + 30 * kSecond);
      });
    }, m.Now() + 30 * kSecond);
  });
  rig.pc->Run(std::nullopt);
  ASSERT_GT(shown, 0);
  EXPECT_LE(shown - moved, 5 * kSecond);
  EXPECT_GE(gone - shown, 59 * kSecond);
  EXPECT_LE(gone - shown, 62 * kSecond);
  EXPECT_GT(back, gone);
  EXPECT_LE(back - gone, 5 * kSecond);
  EXPECT_FALSE(again_after_ack) << "acknowledged news came back";
  EXPECT_FALSE(after_restart) << "lower counters were taken for news";
  EXPECT_TRUE(news_after_restart) << "a receive after the restart is news";
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

}  // namespace
}  // namespace popup
