#include "platform/machine/scheduler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

std::string RunTwoContexts() {
  Scheduler s;
  Context& a = s.Add("pc");
  Context& b = s.Add("board");
  std::string log;
  a.SetBody([&] {
    for (int i = 0; i < 5; ++i) {
      log += "a" + std::to_string(a.Now() / kMillisecond) + " ";
      a.Spend(3 * kMillisecond);
    }
  });
  b.SetBody([&] {
    for (;;) {  // a firmware main loop never returns: it is stopped
      log += "b" + std::to_string(b.Now() / kMillisecond) + " ";
      b.Spend(5 * kMillisecond);
    }
  });
  s.Run();
  return log;
}

TEST(Scheduler, InterleavesByVirtualTimeAndStopsTheOthers) {
  std::string log = RunTwoContexts();
  EXPECT_EQ(log, "a0 b0 a3 b5 a6 a9 b10 a12 ");
  EXPECT_EQ(log, RunTwoContexts());
}

TEST(Scheduler, EventsRunInTimeOrder) {
  Scheduler s;
  Context& c = s.Add("pc");
  std::string order;
  c.At(30, [&] { order += "3"; });
  c.At(10, [&] { order += "1"; });
  uint64_t id = c.At(20, [&] { order += "x"; });
  c.At(20, [&] { order += "2"; });
  c.Cancel(id);
  c.Spend(25);
  EXPECT_EQ(order, "12");
  c.WaitUntil(30);
  EXPECT_EQ(order, "123");
  EXPECT_EQ(c.NextEvent(), UINT64_MAX);
}

// A context that idles is resumed exactly when it can act: at its own event, at the poker's
// clock, at an event another context gave it, or at its deadline; and costs no hand-over
// meanwhile.
TEST(Scheduler, AnIdleContextWakesWhenItCanAct) {
  Scheduler s;
  Context& a = s.Add("pc");
  Context& b = s.Add("board");
  std::vector<VirtualTime> woke;
  b.SetBody([&] {
    b.At(7 * kMillisecond, [] {});
    for (;;) {
      b.Idle(b.Now() + 1 * kSecond);
      woke.push_back(b.Now());
    }
  });
  a.SetBody([&] {
    while (a.Now() < 20 * kMillisecond) a.Spend(100 * kMicrosecond);
    b.Wake();  // a register write
    while (a.Now() < 30 * kMillisecond) a.Spend(100 * kMicrosecond);
    b.At(35 * kMillisecond, [] {});  // a device timer armed from this side
    while (a.Now() < 2 * kSecond) a.Spend(100 * kMicrosecond);
  });
  s.Run();
  ASSERT_EQ(woke.size(), 4u);
  EXPECT_EQ(woke[0], 7 * kMillisecond);
  EXPECT_EQ(woke[1], 20 * kMillisecond);
  EXPECT_EQ(woke[2], 35 * kMillisecond);
  EXPECT_EQ(woke[3], 1035 * kMillisecond);
  // One round trip per wake (and one each to start and stop), none for the other's 20 000 steps.
  EXPECT_EQ(s.switches(), 2 * woke.size() + 4);
}

// Pokes of a context that is not idle, and fixed waits, change nothing.
TEST(Scheduler, FixedWaitsIgnorePokes) {
  Scheduler s;
  Context& a = s.Add("pc");
  Context& b = s.Add("link");
  VirtualTime back = 0;
  b.SetBody([&] {
    b.WaitUntil(50 * kMillisecond);
    back = b.Now();
    for (;;) b.WaitUntil(b.Now() + kSecond);
  });
  a.SetBody([&] {
    a.Spend(kMillisecond);
    b.Wake();
    a.WaitUntil(100 * kMillisecond);
  });
  s.Run();
  EXPECT_EQ(back, 50 * kMillisecond);
}

// A scheduler that keeps its contexts: the second run goes on with the other context where
// the first left it, and its owner's Stop unwinds it (its locals are destroyed then, not
// before).
TEST(Scheduler, KeptContextsGoOnInTheNextRunUntilStopped) {
  Scheduler s;
  s.SetKeepContexts(true);
  Context& a = s.Add("pc");
  Context& b = s.Add("board");
  std::string log;
  struct Unwound {
    std::string& log;
    ~Unwound() { log += "unwound"; }
  };
  b.SetBody([&] {
    Unwound guard{log};
    for (;;) {
      log += "b" + std::to_string(b.Now() / kMillisecond) + " ";
      b.WaitUntil(b.Now() + 5 * kMillisecond);
    }
  });
  a.SetBody([&] { a.WaitUntil(a.Now() + 7 * kMillisecond); });
  s.Run();
  log += "| ";
  s.Run();
  EXPECT_FALSE(b.finished());
  b.Stop();
  EXPECT_TRUE(b.finished());
  EXPECT_EQ(log, "b0 b5 | b10 unwound");
  b.Stop();  // once only
  EXPECT_EQ(log, "b0 b5 | b10 unwound");
}

}  // namespace
}  // namespace platform
