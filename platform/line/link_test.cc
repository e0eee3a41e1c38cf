// Exchanges of two "processes" (two schedulers on two host threads) joined by the socket.
#include "platform/line/link.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

namespace platform::line {
namespace {

constexpr VirtualTime ms = kMillisecond;

std::string SocketPath() {
  std::mt19937_64 rng(std::hash<std::string>{}(
      ::testing::UnitTest::GetInstance()->current_test_info()->name()));
  return (std::filesystem::temp_directory_path() /
          ("telverine-link-" + std::to_string(::getpid()) + "-" + std::to_string(rng())))
      .string();
}

// One process: an exchange with its lines, a scheduler whose main context runs `body`.
struct Process {
  Scheduler sched;
  Context& main = sched.Add("main");
  Exchange ex;
  std::unique_ptr<Link> link;
  bool Join(const std::string& path, std::string* error = nullptr) {
    link = Link::Join(ex, sched, path, error);
    return link != nullptr;
  }
  void Run(std::function<void(Context&)> body) {
    main.SetBody([this, body] { body(main); });
    sched.Run();
  }
};

void Wait(Context& c, VirtualTime d) { c.WaitUntil(c.Now() + d); }

VirtualTime DialDtmf(Line& l, Context& c, const std::string& number) {
  for (char d : number) {
    uint16_t r, col;
    DtmfPair(d, r, col);
    l.Transmit(Tone(r, col), c.Now());
    Wait(c, 70 * ms);
    l.Transmit(Silence(), c.Now());
    Wait(c, 70 * ms);
  }
  return c.Now();
}

TEST(Link, ANumberAlreadyInThePlanIsRefused) {
  std::string path = SocketPath();
  Process a, b;
  a.ex.AddLine("5551001");
  b.ex.AddLine("5551001");
  ASSERT_TRUE(a.Join(path));
  EXPECT_TRUE(a.link->serving());
  std::string error;
  EXPECT_FALSE(b.Join(path, &error));
  EXPECT_NE(error.find("taken"), std::string::npos) << error;
  a.link.reset();
  EXPECT_FALSE(std::filesystem::exists(path));  // the server removes its socket
}

// A socket file left by a process that ended is served again; a file that is no socket is
// not touched.
TEST(Link, StaleSocketIsServedAgainOtherFilesAreNot) {
  std::string path = SocketPath();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);  // bound, never listened: what a crash leaves
  Process a;
  a.ex.AddLine("5551001");
  ASSERT_TRUE(a.Join(path));
  EXPECT_TRUE(a.link->serving());
  a.link.reset();

  std::ofstream(path) << "keep";
  Process b;
  b.ex.AddLine("5551001");
  EXPECT_FALSE(b.Join(path));
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  std::filesystem::remove(path);
}

// A calls B's busy line (busy), then B's free line: it rings, B answers, octets cross in
// order at their virtual times, and A's hang-up clears B.
TEST(Link, CallBusyAnswerDataAndHangUp) {
  std::string path = SocketPath();
  Process a, b;
  Line& la = a.ex.AddLine("5551001");
  Line& lb = b.ex.AddLine("5551002");
  Line& lbusy = b.ex.AddLine("5551003");
  ASSERT_TRUE(b.Join(path));
  ASSERT_TRUE(a.Join(path));
  ASSERT_TRUE(a.link->AwaitNumber("5551003", 5000));
  EXPECT_FALSE(a.link->serving());

  LineState busy_seen = LineState::kIdle, connected = LineState::kIdle;
  std::vector<Octet> rx;
  LineState b_after = LineState::kConnected;
  std::thread tb([&] {
    b.Run([&](Context& c) {
      lbusy.SetHook(true, c.Now());
      while (!lb.RingVoltage(c.Now()) && c.Now() < 30 * kSecond) Wait(c, 10 * ms);
      lb.SetHook(true, c.Now());
      lb.Transmit(Carrier(Modulation::kV29, 9600), c.Now());
      Octet o;
      for (VirtualTime end = c.Now() + 3 * kSecond; c.Now() < end && lb.state() == LineState::kConnected;) {
        while (lb.Receive(c.Now(), o)) rx.push_back(o);
        Wait(c, 1 * ms);
      }
      Wait(c, 100 * ms);
      lb.Hear(c.Now());
      b_after = lb.state();
    });
  });
  a.Run([&](Context& c) {
    la.SetHook(true, c.Now());
    Wait(c, 200 * ms);
    DialDtmf(la, c, "5551003");
    Wait(c, 100 * ms);
    la.Hear(c.Now());
    busy_seen = la.state();
    la.SetHook(false, c.Now());
    Wait(c, 1 * kSecond);
    la.SetHook(true, c.Now());
    Wait(c, 200 * ms);
    DialDtmf(la, c, "5551002");
    // state() is as of the last call that carried a time: listen while waiting.
    while (la.state() == LineState::kRingback && c.Now() < 30 * kSecond) {
      la.Hear(c.Now());
      Wait(c, 1 * ms);
    }
    connected = la.state();
    la.Transmit(Carrier(Modulation::kV29, 9600), c.Now());
    for (int i = 0; i < 1000; ++i) {
      la.SendOctet(static_cast<uint8_t>(i), 0, c.Now());
      Wait(c, 1 * ms);
    }
    la.SetHook(false, c.Now());
    Wait(c, 1 * kSecond);  // the hang-up is judged after 300 ms on hook
  });
  tb.join();

  EXPECT_EQ(busy_seen, LineState::kBusy);
  EXPECT_EQ(connected, LineState::kConnected);
  ASSERT_EQ(rx.size(), 1000u);
  for (size_t i = 0; i < rx.size(); ++i) {
    ASSERT_EQ(rx[i].value, static_cast<uint8_t>(i));
    EXPECT_TRUE(CarrierMatches(rx[i].carrier, Carrier(Modulation::kV29, 9600)));
    if (i) {
      EXPECT_EQ(rx[i].at - rx[i - 1].at, 1 * ms);  // spaced as sent
    }
  }
  EXPECT_EQ(b_after, LineState::kCleared);
}

// A peer that breaks the protocol is dropped; the hub and the other process go on.
TEST(Link, MalformedPeerIsDropped) {
  std::string path = SocketPath();
  Process a;
  a.ex.AddLine("5551001");
  ASSERT_TRUE(a.Join(path));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  struct Bad {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Bad bads[] = {
      {"oversized length", {7, 0, 0xFF, 0xFF}},
      {"unknown type", {99, 0, 0, 0}},
      {"event for a line it does not own", [] {
         std::vector<uint8_t> v = {7, 0, 33, 0};
         v.resize(4 + 33, 0);
         v[4 + 2] = 1;  // from: line 1, which is a's
         v[4 + 4] = 1;
         return v;
       }()},
      {"number with a letter", {2, 0, 3, 0, '5', 'x', '1'}},
  };
  for (const Bad& bad : bads) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::write(fd, bad.bytes.data(), bad.bytes.size()), ssize_t(bad.bytes.size()));
    uint8_t buf[256];
    ssize_t n;
    size_t total = 0;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) total += size_t(n);  // until the hub hangs up
    EXPECT_EQ(n, 0) << bad.name;
    EXPECT_GT(total, 0u) << bad.name;  // it had been welcomed
    ::close(fd);
  }
  // The hub still serves: a new process joins and sees a's line.
  Process b;
  b.ex.AddLine("5551002");
  ASSERT_TRUE(b.Join(path));
  EXPECT_TRUE(b.link->AwaitNumber("5551001", 5000));
}

}  // namespace
}  // namespace platform::line
