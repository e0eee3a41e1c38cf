#include "platform/line/link.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <thread>
#include <unordered_map>

namespace platform::line {

namespace {

// --- the wire: every message is {type u16, payload length u16, payload}, little-endian.
enum MsgType : uint16_t {
  kMsgWelcome = 1,   // hub: offset u64, path delay u64
  kMsgRegister = 2,  // client: a directory number
  kMsgPlan = 3,      // hub: id u16, yours u8, number
  kMsgRefused = 4,   // hub: the number refused
  kMsgPromise = 5,   // client: exchange time u64
  kMsgGrant = 6,     // hub: exchange time u64, pid u32, line id u16 of whom it awaits
  kMsgEvent = 7,     // both: an event record
  kMsgGone = 8,      // hub: id u16 of a line that left
  kMsgBye = 9,       // hub: why it drops or refuses the client, u8
};
enum ByeReason : uint8_t { kByeFull, kByeLines, kByeLate, kByeSlow, kByeReasons };
const char* ByeText(uint8_t why) {
  static const char* const kTexts[kByeReasons] = {
      "the exchange has no room for another process",
      "the exchange takes no more lines from one process",
      "it did not join in time",
      "it did not read what the exchange sent",
  };
  return why < kByeReasons ? kTexts[why] : "the exchange hung up";
}
constexpr size_t kHeaderSize = 4;
constexpr uint16_t kMaxPayload = 64;
constexpr size_t kMaxNumber = 20;
constexpr uint16_t kWelcomeSize = 16, kTimeSize = 8, kGoneSize = 2, kPlanFixed = 3;
// A grant: the time, and the process bounding it (its pid and a line of it, 0 when none).
constexpr uint16_t kGrantTime = 0, kGrantPid = 8, kGrantLine = 12, kGrantSize = 14;
// The path delay is the lock-step's look-ahead: it must exceed the two slices a promise lags.
constexpr VirtualTime kMinLinkDelay = 1 * kMillisecond;
static_assert(kMinLinkDelay > 2 * Scheduler::kSlice + kLinkStep / 1000);
// Times beyond this (some 146 years) come from a broken peer; they would overflow sums.
constexpr VirtualTime kMaxTime = UINT64_MAX / 4;
constexpr VirtualTime kMaxDelay = 1 * kSecond;
// What one peer may cost the others. A client that has not promised holds every other
// process back, so it is dropped after a short wall-clock wait; a client that does not read
// is dropped once its queue passes kMaxQueued (a working one queues some kilobytes).
using WallClock = std::chrono::steady_clock;
constexpr auto kJoinLimit = std::chrono::seconds(2);
constexpr size_t kMaxProcesses = 64, kMaxLinesPerProcess = 64;
constexpr size_t kMaxQueued = 1u << 20;
// A process waiting this long for its grant says whom it waits for.
constexpr auto kStallReport = std::chrono::seconds(3);
// Nor is more than this read from one peer at once.
constexpr size_t kMaxBuffered = 16u << 20;
// Every live line has an id while any is free.
static_assert(kMaxProcesses * kMaxLinesPerProcess < UINT16_MAX);

// The event record.
constexpr size_t kEvKind = 0, kEvSlot = 1, kEvFrom = 2, kEvTo = 4, kEvWord = 6, kEvCall = 8,
                 kEvAt = 12, kEvValue = 20, kEvFlags = 21, kEvSigKind = 22, kEvSigLevel = 23,
                 kEvSigF1 = 24, kEvSigF2 = 26, kEvSigRate = 28, kEvSigMod = 30,
                 kEvSigCoded = 31, kEvSigStage = 32, kEventSize = 33;
static_assert(kEventSize <= kMaxPayload);
static_assert(kEvSigStage + 1 == kEventSize);
constexpr uint8_t kOctetFlags =
    kOctetFrameEnd | kOctetAbort | kOctetBreak | kOctetHdlc | kOctetIdleFlag | kOctetBreakEnd;
constexpr uint8_t kLastModulation = static_cast<uint8_t>(Modulation::kV32bis);

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, static_cast<uint16_t>(v));
  Put16(p + 2, static_cast<uint16_t>(v >> 16));
}
void Put64(uint8_t* p, uint64_t v) {
  Put32(p, static_cast<uint32_t>(v));
  Put32(p + 4, static_cast<uint32_t>(v >> 32));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (uint32_t{Get16(p + 2)} << 16); }
uint64_t Get64(const uint8_t* p) { return Get32(p) | (uint64_t{Get32(p + 4)} << 32); }

void Append(std::vector<uint8_t>& out, uint16_t type, const uint8_t* p, uint16_t len) {
  uint8_t h[kHeaderSize];
  Put16(h, type);
  Put16(h + 2, len);
  out.insert(out.end(), h, h + kHeaderSize);
  out.insert(out.end(), p, p + len);
}

void AppendTime(std::vector<uint8_t>& out, uint16_t type, uint64_t t) {
  uint8_t b[kTimeSize];
  Put64(b, t);
  Append(out, type, b, kTimeSize);
}

void EncodeEvent(const RemoteEvent& e, VirtualTime at, uint8_t* b) {
  b[kEvKind] = e.kind;
  b[kEvSlot] = e.slot;
  Put16(b + kEvFrom, e.from);
  Put16(b + kEvTo, e.to);
  Put16(b + kEvWord, e.word);
  Put32(b + kEvCall, e.call);
  Put64(b + kEvAt, at);
  b[kEvValue] = e.value;
  b[kEvFlags] = e.flags;
  b[kEvSigKind] = e.s.kind;
  b[kEvSigLevel] = static_cast<uint8_t>(e.s.level);
  Put16(b + kEvSigF1, e.s.f1);
  Put16(b + kEvSigF2, e.s.f2);
  Put16(b + kEvSigRate, e.s.rate);
  b[kEvSigMod] = static_cast<uint8_t>(e.s.mod);
  b[kEvSigCoded] = e.s.coded ? 1 : 0;
  b[kEvSigStage] = e.s.stage;
}

// False for a record no peer may send.
bool DecodeEvent(const uint8_t* b, uint16_t len, RemoteEvent& e, VirtualTime& at) {
  if (len != kEventSize || b[kEvKind] > RemoteEvent::kLastKind || b[kEvKind] == RemoteEvent::kGone ||
      b[kEvSlot] >= Line::kWordSlots || (b[kEvFlags] & ~kOctetFlags) ||
      b[kEvSigKind] > Signal::kCarrier || b[kEvSigMod] > kLastModulation || b[kEvSigCoded] > 1)
    return false;
  at = Get64(b + kEvAt);
  if (at > kMaxTime) return false;
  e.kind = static_cast<RemoteEvent::Kind>(b[kEvKind]);
  e.slot = b[kEvSlot];
  e.from = Get16(b + kEvFrom);
  e.to = Get16(b + kEvTo);
  e.word = Get16(b + kEvWord);
  e.call = Get32(b + kEvCall);
  e.value = b[kEvValue];
  e.flags = b[kEvFlags];
  e.s.kind = static_cast<Signal::Kind>(b[kEvSigKind]);
  e.s.level = static_cast<int8_t>(b[kEvSigLevel]);
  e.s.f1 = Get16(b + kEvSigF1);
  e.s.f2 = Get16(b + kEvSigF2);
  e.s.rate = Get16(b + kEvSigRate);
  e.s.mod = static_cast<Modulation>(b[kEvSigMod]);
  e.s.coded = b[kEvSigCoded] != 0;
  e.s.stage = b[kEvSigStage];
  return true;
}

bool ValidNumber(const uint8_t* p, uint16_t len) {
  if (len == 0 || len > kMaxNumber) return false;
  for (uint16_t i = 0; i < len; ++i)
    if (p[i] < '0' || p[i] > '9') return false;
  return true;
}

// Takes whole messages off the front of `in`; false on a malformed header.
template <typename Fn>
bool TakeMessages(std::vector<uint8_t>& in, Fn&& fn) {
  size_t at = 0;
  bool ok = true;
  while (in.size() - at >= kHeaderSize) {
    uint16_t type = Get16(&in[at]), len = Get16(&in[at + 2]);
    if (len > kMaxPayload) {
      ok = false;
      break;
    }
    if (in.size() - at < kHeaderSize + len) break;
    if (!fn(type, &in[at + kHeaderSize], len)) {
      ok = false;
      break;
    }
    at += kHeaderSize + len;
  }
  in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(at));
  return ok;
}

// Reads what the socket has; false at end of stream or on an error.
bool ReadSome(int fd, std::vector<uint8_t>& in) {
  uint8_t buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      in.insert(in.end(), buf, buf + n);
      if (in.size() > kMaxBuffered) return false;
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

// Writes what it can without blocking; false on an error.
bool WriteSome(int fd, std::vector<uint8_t>& out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return false;
  }
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(done));
  return true;
}

int WaitMs(WallClock::time_point now, WallClock::time_point until) {
  if (until <= now) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

// The process at the other end of a Unix socket, 0 when unknown.
int PeerPid(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 ? cred.pid : 0;
}

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

bool Address(const std::string& path, sockaddr_un& a, std::string* error) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof a.sun_path) {
    if (error) *error = "exchange socket: bad path";
    return false;
  }
  std::memcpy(a.sun_path, path.data(), path.size());
  return true;
}

}  // namespace

// --- the hub: relays events, keeps the plan and grants time. Runs on its own host thread and
// touches nothing of the simulation.
class Hub {
 public:
  Hub(int listen_fd, std::string path, VirtualTime delay)
      : listen_(listen_fd), path_(std::move(path)), delay_(delay) {
    if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    // The hub takes no stop signal (its thread inherits the mask): the simulation's thread
    // does, so that its handler removes the files the process made while nothing else writes
    // them again.
    sigset_t stops, was;
    sigemptyset(&stops);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&stops, sig);
    pthread_sigmask(SIG_BLOCK, &stops, &was);
    thread_ = std::thread([this] { Loop(); });
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
  }
  ~Hub() {
    if (wake_[1] >= 0) {
      uint8_t b = 0;
      [[maybe_unused]] ssize_t n = ::write(wake_[1], &b, 1);
    }
    thread_.join();
    for (Client& c : clients_) ::close(c.fd);
    ::close(listen_);
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
    ::unlink(path_.c_str());
  }

 private:
  struct Client {
    int fd = -1;
    int pid = 0;
    WallClock::time_point join_by;  // its first promise is due by then
    std::vector<uint8_t> in, out;
    VirtualTime promise = 0, granted = 0;
    std::vector<uint16_t> lines;
    bool joined = false;      // has promised: the join is complete
    bool grant_last = false;  // `out` ends with a grant, which a newer one may replace
    bool dead = false;
  };
  struct Entry {
    std::string number;
    int owner;  // client fd
  };

  Client* ByFd(int fd) {
    for (Client& c : clients_)
      if (c.fd == fd) return &c;
    return nullptr;
  }

  void Queue(Client& c, uint16_t type, const uint8_t* p, uint16_t len) {
    Append(c.out, type, p, len);
    c.grant_last = false;
  }

  // Says why, sends what it can and drops the client.
  void Bye(Client& c, ByeReason why) {
    uint8_t b = why;
    Queue(c, kMsgBye, &b, 1);
    WriteSome(c.fd, c.out);
    c.dead = true;
    if (why == kByeLate || why == kByeSlow)
      std::fprintf(stderr, "telverine: exchange: process %d dropped: %s\n", c.pid, ByeText(why));
  }

  void Loop() {
    for (;;) {
      std::vector<pollfd> fds;
      fds.push_back({wake_[0], POLLIN, 0});
      fds.push_back({listen_, POLLIN, 0});
      int timeout = -1;
      WallClock::time_point now = WallClock::now();
      for (Client& c : clients_) {
        fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
        if (!c.joined) timeout = std::min(timeout < 0 ? INT_MAX : timeout, WaitMs(now, c.join_by));
      }
      if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
      if (fds[0].revents) return;
      if (fds[1].revents & POLLIN) Accept();
      for (size_t i = 2; i < fds.size(); ++i) {
        Client* c = ByFd(fds[i].fd);
        if (!c || c->dead) continue;
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
          if (!ReadSome(c->fd, c->in)) c->dead = true;
          int fd = c->fd;
          if (!TakeMessages(c->in, [&](uint16_t t, const uint8_t* p, uint16_t n) {
                return Handle(fd, t, p, n);
              }))
            if (Client* again = ByFd(fd)) again->dead = true;
        }
      }
      now = WallClock::now();
      for (Client& c : clients_) {
        if (c.dead) continue;
        if (!c.joined && now >= c.join_by) {
          Bye(c, kByeLate);
          continue;
        }
        if (!c.out.empty() && !WriteSome(c.fd, c.out)) c.dead = true;
        else if (c.out.size() > kMaxQueued) Bye(c, kByeSlow);
      }
      Reap();
    }
  }

  void Accept() {
    int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    Client c;
    c.fd = fd;
    c.pid = PeerPid(fd);
    c.join_by = WallClock::now() + kJoinLimit;
    c.promise = c.granted = floor_;
    if (clients_.size() >= kMaxProcesses) {
      Bye(c, kByeFull);
      ::close(fd);
      return;
    }
    uint8_t w[kWelcomeSize];
    Put64(w, floor_);
    Put64(w + 8, delay_);
    Queue(c, kMsgWelcome, w, kWelcomeSize);
    for (const auto& [id, e] : plan_) Plan(c, id, e.number, false);
    clients_.push_back(std::move(c));
    Grants();
  }

  void Plan(Client& c, uint16_t id, const std::string& number, bool yours) {
    uint8_t b[kPlanFixed + kMaxNumber];
    Put16(b, id);
    b[2] = yours ? 1 : 0;
    std::memcpy(b + kPlanFixed, number.data(), number.size());
    Queue(c, kMsgPlan, b, static_cast<uint16_t>(kPlanFixed + number.size()));
  }

  // Fresh ids first, then those longest free: an id comes back as late as it can.
  uint16_t NewId() {
    if (next_id_ <= UINT16_MAX) return static_cast<uint16_t>(next_id_++);
    uint16_t id = free_ids_.front();
    free_ids_.pop_front();
    return id;
  }

  // False drops the client (it broke the protocol).
  bool Handle(int fd, uint16_t type, const uint8_t* p, uint16_t len) {
    Client* c = ByFd(fd);
    if (!c) return false;
    switch (type) {
      case kMsgRegister: {
        if (!ValidNumber(p, len)) return false;
        std::string number(reinterpret_cast<const char*>(p), len);
        if (numbers_.count(number)) {
          Queue(*c, kMsgRefused, p, len);
          return true;
        }
        if (c->lines.size() >= kMaxLinesPerProcess) {
          Bye(*c, kByeLines);
          return false;
        }
        uint16_t id = NewId();
        plan_[id] = {number, fd};
        numbers_[number] = id;
        c->lines.push_back(id);
        for (Client& o : clients_)
          if (!o.dead) Plan(o, id, number, o.fd == fd);
        return true;
      }
      case kMsgPromise:
        if (len != kTimeSize || Get64(p) > kMaxTime) return false;
        c->promise = std::max(c->promise, Get64(p));
        c->joined = true;
        Grants();
        return true;
      case kMsgEvent: {
        RemoteEvent e;
        VirtualTime at;
        if (!DecodeEvent(p, len, e, at)) return false;
        auto from = plan_.find(e.from), to = plan_.find(e.to);
        if (from == plan_.end() || from->second.owner != fd) return false;
        if (to == plan_.end() || to->second.owner == fd) return true;  // left meanwhile
        Client* dest = ByFd(to->second.owner);
        if (!dest || dest->dead) return true;
        uint8_t b[kEventSize];
        EncodeEvent(e, std::max(at, c->promise), b);
        Queue(*dest, kMsgEvent, b, kEventSize);
        return true;
      }
      default: return false;
    }
  }

  // A client that left takes its lines out of the plan; the others hear that they are gone.
  void Reap() {
    bool any = false;
    for (auto it = clients_.begin(); it != clients_.end();) {
      if (!it->dead) {
        ++it;
        continue;
      }
      any = true;
      Client gone = std::move(*it);
      ::close(gone.fd);
      it = clients_.erase(it);
      for (uint16_t id : gone.lines) {
        uint8_t b[kGoneSize];
        Put16(b, id);
        for (Client& o : clients_) Queue(o, kMsgGone, b, kGoneSize);
        numbers_.erase(plan_[id].number);
        plan_.erase(id);
        free_ids_.push_back(id);
      }
    }
    if (any) Grants();
  }

  // Each grant names the process that bounds it, for a peer that waits to say whom it awaits.
  void Grants() {
    for (Client& c : clients_) {
      VirtualTime g = c.promise + kLinkWindow;
      const Client* by = nullptr;
      for (const Client& o : clients_)
        if (&o != &c && o.promise + delay_ < g) {
          g = o.promise + delay_;
          by = &o;
        }
      if (g <= c.granted) continue;
      c.granted = g;
      floor_ = std::max(floor_, g);
      uint8_t b[kGrantSize];
      Put64(b + kGrantTime, g);
      Put32(b + kGrantPid, by ? static_cast<uint32_t>(by->pid) : 0);
      Put16(b + kGrantLine, by && !by->lines.empty() ? by->lines.front() : 0);
      // Only the latest grant matters: one not yet sent is replaced, so a client that does
      // not read gathers no queue of them.
      if (c.grant_last && c.out.size() >= kHeaderSize + kGrantSize) {
        std::memcpy(c.out.data() + c.out.size() - kGrantSize, b, kGrantSize);
      } else {
        Queue(c, kMsgGrant, b, kGrantSize);
        c.grant_last = true;
      }
    }
  }

  int listen_;
  std::string path_;
  VirtualTime delay_;
  int wake_[2] = {-1, -1};
  std::vector<Client> clients_;
  std::map<uint16_t, Entry> plan_;
  std::unordered_map<std::string, uint16_t> numbers_;
  uint32_t next_id_ = 1;
  std::deque<uint16_t> free_ids_;
  VirtualTime floor_ = 0;  // the latest time granted to anyone: where newcomers start
  std::thread thread_;
};

// --- the client

std::unique_ptr<Link> Link::Join(Exchange& ex, Scheduler& sched, const std::string& path,
                                 std::string* error) {
  sockaddr_un addr;
  if (!Address(path, addr, error)) return nullptr;
  std::unique_ptr<Hub> hub;
  for (int attempt = 0; attempt < 3 && !hub; ++attempt) {
    int l = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (l < 0) break;
    if (::bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      // Nobody can connect before listen, so the mode is set before anyone could.
      if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(l, 16) != 0) {
        ::close(l);
        ::unlink(path.c_str());
        break;
      }
      hub = std::make_unique<Hub>(l, path, std::clamp(ex.path_delay(), kMinLinkDelay, kMaxDelay));
      break;
    }
    ::close(l);
    if (errno != EADDRINUSE) break;
    // Someone serves it, or a stale file is left from a process that ended.
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool alive = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (probe >= 0) ::close(probe);
    struct stat st;
    if (alive || ::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) break;  // not ours to remove
    ::unlink(path.c_str());
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (error) *error = "exchange socket " + path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  SetNonBlocking(fd);
  std::unique_ptr<Link> link(new Link(ex, fd));
  link->hub_pid_ = PeerPid(fd);
  link->hub_ = std::move(hub);
  // The handshake: the hub's welcome, then an id for every line of ours.
  constexpr int kHandshakeSteps = 500, kStepMs = 10;  // five seconds at most
  for (int i = 0; i < kHandshakeSteps && !link->welcomed_ && link->Pump(kStepMs); ++i) {
  }
  std::vector<Line*> mine;
  for (const auto& l : ex.lines())
    if (!l->remote()) mine.push_back(l.get());
  for (Line* l : mine)
    link->Send(kMsgRegister, reinterpret_cast<const uint8_t*>(l->number().data()),
               static_cast<uint16_t>(std::min(l->number().size(), kMaxNumber)));
  auto pending = [&] {
    return std::any_of(mine.begin(), mine.end(), [](Line* l) { return l->id() == 0; });
  };
  for (int i = 0; i < kHandshakeSteps && link->welcomed_ && link->refused_.empty() && pending() &&
                  link->Flush() && link->Pump(kStepMs);
       ++i) {
  }
  // The first promise completes the join: until it comes the hub holds the others back for
  // this process, and only for a short while.
  if (link->welcomed_ && link->refused_.empty() && !pending()) {
    link->promised_ = link->offset_;
    AppendTime(link->out_, kMsgPromise, link->promised_);
    link->Flush();
  }
  if (!link->welcomed_ || !link->refused_.empty() || pending() || !link->connected()) {
    if (error) {
      if (!link->refused_.empty())
        *error = "exchange: number " + link->refused_ + " is taken";
      else if (link->bye_ >= 0)
        *error = "exchange socket " + path + ": " + ByeText(static_cast<uint8_t>(link->bye_));
      else
        *error = "exchange socket " + path + ": no answer";
    }
    return nullptr;
  }
  ex.SetOutbox([l = link.get()](const RemoteEvent& e) { l->Outgoing(e); });
  link->ctx_ = &sched.Add("exchange link");
  link->ctx_->SetBody([l = link.get()] { l->Body(); });
  return link;
}

Link::Link(Exchange& ex, int fd) : ex_(ex), fd_(fd) {}

Link::~Link() {
  if (ctx_) ctx_->Stop();
  ex_.SetOutbox(nullptr);
  if (fd_ >= 0) ::close(fd_);
  hub_.reset();
}

void Link::Send(uint16_t type, const uint8_t* p, uint16_t len) { Append(out_, type, p, len); }

void Link::Outgoing(const RemoteEvent& e) {
  if (fd_ < 0) return;
  uint8_t b[kEventSize];
  EncodeEvent(e, e.at + offset_, b);
  Send(kMsgEvent, b, kEventSize);
}

bool Link::Flush() {
  while (fd_ >= 0 && !out_.empty()) {
    if (!WriteSome(fd_, out_)) {
      Lost();
      return false;
    }
    if (out_.empty()) break;
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, -1);
    // While waiting to write, keep reading: the hub may be waiting to write to us.
    if (!ReadSome(fd_, in_)) {
      Lost();
      return false;
    }
  }
  return fd_ >= 0;
}

bool Link::Pump(int wait_ms) {
  if (fd_ < 0) return false;
  if (in_.empty()) {
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, wait_ms);
  }
  bool alive = ReadSome(fd_, in_);
  bool ok = TakeMessages(in_, [this](uint16_t t, const uint8_t* p, uint16_t n) {
    Handle(t, p, n);
    return true;
  });
  if (!alive || !ok) {
    Lost();
    return false;
  }
  return true;
}

void Link::Handle(uint16_t type, const uint8_t* p, uint16_t len) {
  VirtualTime now = ctx_ ? ctx_->Now() : 0;
  switch (type) {
    case kMsgWelcome:
      if (len != kWelcomeSize || welcomed_ || Get64(p) > kMaxTime || Get64(p + 8) > kMaxDelay ||
          Get64(p + 8) < kMinLinkDelay)
        return;
      offset_ = Get64(p);
      granted_ = offset_;
      ex_.path_delay() = Get64(p + 8);  // one delay for the joint plan: the serving process's
      welcomed_ = true;
      return;
    case kMsgPlan: {
      if (len < kPlanFixed || !ValidNumber(p + kPlanFixed, static_cast<uint16_t>(len - kPlanFixed)))
        return;
      uint16_t id = Get16(p);
      std::string number(reinterpret_cast<const char*>(p + kPlanFixed), len - kPlanFixed);
      if (id == 0) return;
      if (p[2]) {
        if (Line* l = ex_.Find(number); l && !l->remote()) ex_.SetLineId(*l, id);
      } else {
        ex_.AddRemoteLine(number, id);
      }
      return;
    }
    case kMsgRefused:
      if (ValidNumber(p, len)) refused_.assign(reinterpret_cast<const char*>(p), len);
      return;
    case kMsgGrant:
      if (len != kGrantSize || Get64(p + kGrantTime) > kMaxTime) return;
      granted_ = std::max(granted_, Get64(p + kGrantTime));
      awaited_pid_ = static_cast<int>(Get32(p + kGrantPid));
      awaited_line_ = Get16(p + kGrantLine);
      return;
    case kMsgBye:
      if (len == 1) bye_ = p[0];
      return;
    case kMsgGone:
      if (len == kGoneSize) Gone(Get16(p), now);
      return;
    case kMsgEvent: {
      RemoteEvent e;
      VirtualTime at;
      if (!DecodeEvent(p, len, e, at)) return;
      e.at = at > offset_ ? at - offset_ : 0;
      ex_.Deliver(e);
      return;
    }
    default: return;
  }
}

void Link::Gone(uint16_t id, VirtualTime now) {
  RemoteEvent e = RemoteEvent::Of(RemoteEvent::kGone, now);
  e.from = id;
  ex_.Deliver(e);
}

void Link::Lost() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ex_.SetOutbox(nullptr);
  VirtualTime now = ctx_ ? ctx_->Now() : 0;
  for (const auto& l : ex_.lines())
    if (l->remote()) Gone(l->id(), now);
  if (!ctx_ || leaving_) return;  // a failed join says why itself; a process leaving knows
  if (bye_ >= 0)
    std::fprintf(stderr, "telverine: exchange: this process was dropped: %s; it goes on alone\n",
                 ByeText(static_cast<uint8_t>(bye_)));
  else
    std::fprintf(stderr, "telverine: exchange: the exchange is gone; this process goes on alone\n");
}

void Link::Waiting() {
  Line* l = awaited_line_ ? ex_.ById(awaited_line_) : nullptr;
  if (awaited_pid_ && l)
    std::fprintf(stderr, "telverine: exchange: waiting for process %d (line %s)\n", awaited_pid_,
                 l->number().c_str());
  else if (awaited_pid_)
    std::fprintf(stderr, "telverine: exchange: waiting for process %d\n", awaited_pid_);
  else
    std::fprintf(stderr, "telverine: exchange: waiting for the serving process %d\n", hub_pid_);
}

bool Link::AwaitNumber(std::string_view number, int wall_ms) {
  constexpr int kStepMs = 10;
  for (int waited = 0; !ex_.Find(number); waited += kStepMs) {
    if (waited >= wall_ms || !Pump(kStepMs)) return false;
  }
  return true;
}

void Link::Body() {
  Context& ctx = *ctx_;
  // When the run ends this context is unwound: leave the exchange then, or the others would
  // wait for this process's promises for ever.
  struct Leave {
    Link& l;
    ~Leave() {
      l.leaving_ = true;
      l.Lost();
    }
  } leave{*this};
  for (;;) {
    if (fd_ < 0) {  // alone now: nothing holds this process back
      ctx.WaitUntil(ctx.Now() + kLinkWindow);
      continue;
    }
    Pump(0);
    // No context of this process is more than a slice behind this one.
    VirtualTime now = ctx.Now();
    VirtualTime promise = (now > Scheduler::kSlice ? now - Scheduler::kSlice : 0) + offset_;
    if (promise > promised_) {
      promised_ = promise;
      AppendTime(out_, kMsgPromise, promise);
    }
    if (!Flush()) continue;
    // The others run up to a slice past this context: keep that below the grant.
    VirtualTime limit = granted_ - offset_;
    if (granted_ > offset_ && limit > now + Scheduler::kSlice + 1) {
      ctx.WaitUntil(std::min(limit - Scheduler::kSlice - 1, now + kLinkStep));
      continue;
    }
    AwaitGrant();
  }
}

// Holds the baton: the whole process waits for the others. A peer that stops (a stopped
// process, a host under load) stops this one too; after a while it says whom it awaits.
void Link::AwaitGrant() {
  VirtualTime was = granted_;
  WallClock::time_point report_at = WallClock::now() + kStallReport;
  bool said = false;
  while (granted_ == was) {
    if (!Pump(said ? -1 : WaitMs(WallClock::now(), report_at))) return;
    if (!said && granted_ == was && WallClock::now() >= report_at) {
      Waiting();
      said = true;
    }
  }
}

}  // namespace platform::line
