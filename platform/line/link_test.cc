// Exchanges of two "processes" (two schedulers on two host threads) joined by the socket.
#include "platform/line/link.h"
#include "tests/support/drive_root.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <poll.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <thread>

namespace platform::line {
namespace {

constexpr VirtualTime ms = kMillisecond;

std::string SocketPath() { return telverine_test::UniqueTestPath("link").string(); }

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

// --- a peer speaking the wire by hand, for the attacks below
enum : uint16_t { kRegister = 2, kPlan = 3, kPromise = 5, kGrant = 6, kBye = 9 };
enum : uint8_t { kByeFull = 0, kByeLines = 1, kByeLate = 2 };

std::vector<uint8_t> Msg(uint16_t type, std::vector<uint8_t> payload) {
  std::vector<uint8_t> m = {uint8_t(type), uint8_t(type >> 8), uint8_t(payload.size()),
                            uint8_t(payload.size() >> 8)};
  m.insert(m.end(), payload.begin(), payload.end());
  return m;
}
std::vector<uint8_t> Promise(uint64_t t) {
  std::vector<uint8_t> p(8);
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(t >> (8 * i));
  return Msg(kPromise, p);
}
std::vector<uint8_t> Register(const std::string& number) {
  return Msg(kRegister, std::vector<uint8_t>(number.begin(), number.end()));
}

struct Raw {
  int fd = -1;
  explicit Raw(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~Raw() { Close(); }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  void Send(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  struct Seen {
    size_t bytes = 0;
    bool closed = false;
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> msgs;
    size_t Count(uint16_t type) const {
      return std::count_if(msgs.begin(), msgs.end(),
                           [&](const auto& m) { return m.first == type; });
    }
    bool SaidBye(uint8_t why) const {
      return !msgs.empty() && msgs.back().first == kBye &&
             msgs.back().second == std::vector<uint8_t>{why};
    }
  };
  // Reads until the hub hangs up, `until` holds, or nothing comes for `quiet_ms`.
  Seen Drain(int quiet_ms, std::function<bool(const Seen&)> until = nullptr) {
    Seen seen;
    std::vector<uint8_t> in;
    uint8_t buf[65536];
    while (fd >= 0 && !(until && until(seen))) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, quiet_ms) <= 0) break;
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) {
        seen.closed = true;
        break;
      }
      seen.bytes += size_t(n);
      in.insert(in.end(), buf, buf + n);
      size_t at = 0;
      while (in.size() - at >= 4) {
        size_t len = in[at + 2] | (in[at + 3] << 8);
        if (in.size() - at < 4 + len) break;
        seen.msgs.push_back({uint16_t(in[at] | (in[at + 1] << 8)),
                             std::vector<uint8_t>(in.begin() + at + 4, in.begin() + at + 4 + len)});
        at += 4 + len;
      }
      in.erase(in.begin(), in.begin() + at);
    }
    return seen;
  }
};

// The serving process: it answers its line and runs, alone as fast as it can, until stopped.
struct Server {
  Process p;
  Line& line = p.ex.AddLine("5551001");
  std::atomic<bool> stop{false};
  std::atomic<VirtualTime> now{0};
  std::thread t;
  explicit Server(const std::string& path) {
    EXPECT_TRUE(p.Join(path));
    t = std::thread([this] {
      p.Run([this](Context& c) {
        while (!stop && c.Now() < 1000 * 3600 * kSecond) {
          if (line.RingVoltage(c.Now())) line.SetHook(true, c.Now());
          if (line.state() == LineState::kCleared) line.SetHook(false, c.Now());
          Wait(c, 10 * ms);
          now = c.Now();
        }
      });
    });
  }
  void Stop() {
    stop = true;
    if (t.joinable()) t.join();
  }
  ~Server() { Stop(); }
};

// A second process joins and calls the server; true when it got through.
bool JoinAndCall(const std::string& path, std::string* error) {
  Process b;
  Line& lb = b.ex.AddLine("5551002");
  if (!b.Join(path, error) || !b.link->AwaitNumber("5551001", 5000)) return false;
  bool connected = false;
  b.Run([&](Context& c) {
    lb.SetHook(true, c.Now());
    Wait(c, 200 * ms);
    DialDtmf(lb, c, "5551001");
    while (lb.state() != LineState::kConnected && c.Now() < 30 * kSecond) {
      lb.Hear(c.Now());
      Wait(c, 1 * ms);
    }
    connected = lb.state() == LineState::kConnected;
    lb.SetHook(false, c.Now());
    Wait(c, 1 * kSecond);
  });
  return connected;
}

using Raws = std::vector<std::unique_ptr<Raw>>;

struct Attack {
  const char* id;
  const char* name;
  // Opens the attack; its connections stay open while another process joins and calls.
  std::function<Raws(const std::string& path, Server& s)> open;
  // What the attacking connections saw.
  std::function<void(Raws& raws)> check;
};

void ExpectDroppedLate(Raws& raws) {
  Raw::Seen seen = raws[0]->Drain(5000);
  EXPECT_TRUE(seen.closed);
  EXPECT_TRUE(seen.SaidBye(kByeLate));
}

const Attack kAttacks[] = {
    {"Silent", "a client that never sends its promise",
     [](const std::string& path, Server&) {
       Raws r;
       r.push_back(std::make_unique<Raw>(path));
       return r;
     },
     ExpectDroppedLate},
    {"HalfMessage", "half a message",
     [](const std::string& path, Server&) {
       Raws r;
       r.push_back(std::make_unique<Raw>(path));
       r[0]->Send({kPromise, 0, 8});
       return r;
     },
     ExpectDroppedLate},
    {"IdleConnections", "1,100 idle connections",
     [](const std::string& path, Server&) {
       rlimit lim;
       ::getrlimit(RLIMIT_NOFILE, &lim);
       lim.rlim_cur = std::max<rlim_t>(lim.rlim_cur, std::min<rlim_t>(lim.rlim_max, 4096));
       ::setrlimit(RLIMIT_NOFILE, &lim);
       Raws r;
       for (int i = 0; i < 1100; ++i) r.push_back(std::make_unique<Raw>(path));
       // Some were refused at once, the others are dropped soon: then there is room again.
       size_t full = 0, late = 0;
       auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       for (auto& raw : r) {
         auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
             end - std::chrono::steady_clock::now());
         Raw::Seen seen = raw->Drain(std::max<int>(1, int(left.count())));
         full += seen.closed && seen.SaidBye(kByeFull);
         late += seen.closed && seen.SaidBye(kByeLate);
       }
       EXPECT_EQ(full + late, r.size());
       EXPECT_GE(full, r.size() - 64);
       return r;
     },
     [](Raws&) {}},
    {"IdsWrap", "70,000 registrations: the ids wrap",
     [](const std::string& path, Server&) {
       for (int round = 0; round < 1100; ++round) {
         Raw raw(path);
         std::vector<uint8_t> out = Promise(0);
         for (int i = 0; i < 64; ++i) {
           std::vector<uint8_t> m = Register("9" + std::to_string(1000000 + round * 64 + i));
           out.insert(out.end(), m.begin(), m.end());
         }
         raw.Send(out);
         Raw::Seen seen = raw.Drain(2000, [](const Raw::Seen& s) {
           return std::count_if(s.msgs.begin(), s.msgs.end(), [](const auto& m) {
                    return m.first == kPlan && m.second.size() > 2 && m.second[2] == 1;
                  }) == 64;
         });
         EXPECT_FALSE(seen.closed) << "round " << round;
         if (seen.closed) break;
       }
       return Raws{};
     },
     [](Raws&) {}},
    {"TooManyLines", "65 lines from one process",
     [](const std::string& path, Server&) {
       Raws r;
       r.push_back(std::make_unique<Raw>(path));
       std::vector<uint8_t> out = Promise(0);
       for (int i = 0; i < 65; ++i) {
         std::vector<uint8_t> m = Register(std::to_string(7000000 + i));
         out.insert(out.end(), m.begin(), m.end());
       }
       r[0]->Send(out);
       return r;
     },
     [](Raws& raws) {
       Raw::Seen seen = raws[0]->Drain(5000);
       EXPECT_TRUE(seen.closed);
       EXPECT_TRUE(seen.SaidBye(kByeLines));
     }},
    {"NeverReads", "a client that promises but never reads",
     [](const std::string& path, Server& s) {
       Raws r;
       r.push_back(std::make_unique<Raw>(path));
       r[0]->Send(Promise(UINT64_MAX / 4));  // holds nobody back; gets a grant at every promise
       for (VirtualTime from = s.now; s.now < from + 60 * kSecond;) std::this_thread::yield();
       return r;
     },
     [](Raws& raws) {
       Raw::Seen seen = raws[0]->Drain(1000);
       EXPECT_LT(seen.bytes, 256u << 10);  // some 60,000 grants were due
       EXPECT_GE(seen.Count(kGrant), 1u);
     }},
};

void PrintTo(const Attack& a, std::ostream* os) { *os << a.name; }

class LinkAttack : public ::testing::TestWithParam<Attack> {};

// Each attack is bounded: the exchange serves a new process's call and the attacking
// connections are refused or dropped with the reason.
TEST_P(LinkAttack, IsBounded) {
  const Attack& attack = GetParam();
  SCOPED_TRACE(attack.name);
  std::string path = SocketPath();
  Server server(path);
  Raws raws = attack.open(path, server);
  std::string error;
  auto call = std::async(std::launch::async, [&] { return JoinAndCall(path, &error); });
  bool in_time = call.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(in_time) << "the exchange froze";
  if (in_time) {
    server.Stop();
    attack.check(raws);
  }
  raws.clear();  // ends a freeze that the bound did not
  EXPECT_TRUE(call.get()) << error;
}

INSTANTIATE_TEST_SUITE_P(Link, LinkAttack, ::testing::ValuesIn(kAttacks),
                         [](const auto& info) { return std::string(info.param.id); });

// A peer that stops (SIGSTOP looks so on the socket: it promised once, then nothing) holds
// the others back; after a few seconds they say whom they wait for, and they go on after.
TEST(Link, AStoppedPeerIsNamed) {
  std::string path = SocketPath();
  ::testing::internal::CaptureStderr();
  Process a;
  a.ex.AddLine("5551001");
  ASSERT_TRUE(a.Join(path));
  Raw stopped(path);
  stopped.Send(Promise(0));
  stopped.Send(Register("5551999"));
  ASSERT_TRUE(a.link->AwaitNumber("5551999", 5000));
  std::thread t([&] { a.Run([](Context& c) { Wait(c, 1 * kSecond); }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  stopped.Close();
  t.join();
  std::string err = ::testing::internal::GetCapturedStderr();
  std::string want =
      "exchange: waiting for process " + std::to_string(::getpid()) + " (line 5551999)";
  EXPECT_NE(err.find(want), std::string::npos)
      << err;
}

// When the serving process ends, the others say so and go on alone.
TEST(Link, LosingTheExchangeIsSaid) {
  std::string path = SocketPath();
  Process a, b;
  a.ex.AddLine("5551001");
  b.ex.AddLine("5551002");
  ASSERT_TRUE(a.Join(path));
  ASSERT_TRUE(b.Join(path));
  ::testing::internal::CaptureStderr();
  std::thread ta([&] {
    a.Run([](Context& c) { Wait(c, 1 * kSecond); });
    a.link.reset();
  });
  VirtualTime end = 0;
  b.Run([&](Context& c) {
    Wait(c, 5 * kSecond);
    end = c.Now();
  });
  ta.join();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_GE(end, 5 * kSecond);
  EXPECT_NE(err.find("exchange: the exchange is gone; this process goes on alone"),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace platform::line
