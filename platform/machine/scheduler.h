// The virtual-time scheduler. The PC and every board are execution contexts; exactly one runs
// at a time and control changes hands only inside platform calls (Spend, WaitUntil), so a run
// is reproducible to the nanosecond whatever the host does. Each context keeps its own clock
// and its own timer events; the scheduler always resumes the context that is furthest behind,
// once the running one is more than a slice ahead of it.
//
// Contexts other than the first run on host threads that pass one baton. When the first
// context's body returns, the others are stopped: their next platform call unwinds their
// body (a platform-private unwind, caught only here). Nothing here reads the host clock
// unless pacing to the wall clock was asked for (interactive use).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

using VirtualTime = uint64_t;  // nanoseconds since power-on
constexpr VirtualTime kMicrosecond = 1000;
constexpr VirtualTime kMillisecond = 1000 * kMicrosecond;
constexpr VirtualTime kSecond = 1000 * kMillisecond;

class Scheduler;

class Context {
 public:
  const std::string& name() const { return name_; }
  VirtualTime Now() const { return now_; }
  // Advances this context's clock, runs its due timer events in time order, and may hand over.
  void Spend(VirtualTime ns);
  // Idles until `t` (or until the next own event, whichever is first when `until_event`).
  void WaitUntil(VirtualTime t);
  // Runs `fn` in this context once its clock reaches `t`. Returns an id for Cancel.
  uint64_t At(VirtualTime t, std::function<void()> fn);
  void Cancel(uint64_t id);
  // The time of the earliest pending event, or UINT64_MAX.
  VirtualTime NextEvent() const;
  void SetBody(std::function<void()> body) { body_ = std::move(body); }
  bool finished() const { return finished_; }

 private:
  friend class Scheduler;
  struct Event {
    VirtualTime when;
    uint64_t id;
    std::function<void()> fn;
  };
  Context(Scheduler& s, std::string name) : sched_(s), name_(std::move(name)) {}
  void RunDueEvents();

  Scheduler& sched_;
  std::string name_;
  VirtualTime now_ = 0;
  std::vector<Event> events_;  // kept sorted by (when, id)
  uint64_t next_event_id_ = 1;
  std::function<void()> body_;
  bool finished_ = false;
  bool started_ = false;
  bool in_events_ = false;
};

class Scheduler {
 public:
  // How far a context may run ahead of the one furthest behind before it hands over.
  static constexpr VirtualTime kSlice = 200 * kMicrosecond;

  Scheduler();
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Contexts are owned by the scheduler and live as long as it does.
  Context& Add(std::string name);
  // Runs every context that has a body, until the first one's body returns.
  void Run();
  bool running() const { return running_; }
  // Paces virtual time to the wall clock (interactive use).
  void SetPaced(bool paced) { paced_ = paced; }

 private:
  friend class Context;
  struct StopUnwind {};
  void MaybeHandOver(Context& self);
  void HandTo(Context& self, Context& next);
  void WaitForBaton(Context& self);
  void Pace(VirtualTime now);
  Context* Furthest(Context* except) const;

  std::vector<std::unique_ptr<Context>> contexts_;
  std::mutex mu_;
  std::condition_variable cv_;
  Context* baton_ = nullptr;
  bool running_ = false;
  bool stopping_ = false;
  bool paced_ = false;
  int64_t wall_start_ns_ = 0;
};

}  // namespace platform
