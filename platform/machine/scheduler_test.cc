#include "platform/machine/scheduler.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace platform
