// The virtual-time scheduler. The PC and every board are execution contexts; exactly one runs
// at a time and control changes hands only inside platform calls (Spend, WaitUntil, Idle), so
// a run is reproducible to the nanosecond whatever the host does. Each context keeps its own
// clock and its own timer events. A context that waits costs nothing until the earliest time
// it can act: its deadline, its next own event, or a poke (Wake) from the context that changed
// something it may be waiting for. A running context hands over once its clock is a slice
// past the earliest time another context can act; the one that can act first runs next (the
// first added wins a tie).
//
// Contexts other than the first run on fibers of their own (user-space switches, followed by
// the address sanitizer in its build). When the first context's body returns, the others are
// stopped: their next platform call unwinds their body (a platform-private unwind, caught
// only here). A scheduler that keeps its contexts (a PC, whose boards stay powered between
// command lines) leaves them where they wait instead, and the next run goes on with them; each
// is stopped by its owner (Context::Stop) or when the scheduler goes. Nothing here reads the
// host clock unless pacing to the wall clock was asked for (interactive use).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

using VirtualTime = uint64_t;  // nanoseconds since power-on
constexpr VirtualTime kMicrosecond = 1000;
constexpr VirtualTime kMillisecond = 1000 * kMicrosecond;
constexpr VirtualTime kSecond = 1000 * kMillisecond;
constexpr VirtualTime kNever = UINT64_MAX;

class Scheduler;

struct FiberEntry;

class Context {
 public:
  const std::string& name() const { return name_; }
  VirtualTime Now() const { return now_; }
  // Advances this context's clock, runs its due timer events in time order, and may hand over.
  inline void Spend(VirtualTime ns);
  // Idles until `t`; own events due meanwhile run when the clock reaches `t`. Pokes do not
  // end this wait.
  void WaitUntil(VirtualTime t);
  // Idles until the earliest of `deadline`, the next own event and a poke, and runs the
  // events due then. A poke or an earlier event that another context adds ends it too.
  void Idle(VirtualTime deadline);
  // A poke from the running context: an Idle of this one ends no later than the poker's clock.
  void Wake();
  // Runs `fn` in this context once its clock reaches `t`. Returns an id for Cancel.
  uint64_t At(VirtualTime t, std::function<void()> fn);
  void Cancel(uint64_t id);
  // The time of the earliest pending event, or kNever.
  VirtualTime NextEvent() const { return events_.empty() ? kNever : events_.back().when; }
  void SetBody(std::function<void()> body) { body_ = std::move(body); }
  bool finished() const { return finished_; }
  // Unwinds the body now, so that nothing of it outlives its owner, who calls this before it
  // goes. Between runs only: inside a run the body is merely never resumed.
  void Stop();

 private:
  friend class Scheduler;
  friend struct FiberEntry;
  struct Event {
    VirtualTime when;
    uint64_t id;
    std::function<void()> fn;
  };
  enum class Wait : uint8_t { kNone, kFixed, kIdle };
  Context(Scheduler& s, std::string name) : sched_(s), name_(std::move(name)) {}
  void RunDueEvents();
  void Sleep(Wait kind, VirtualTime wake);
  // While it waits, the time it resumes at; else its clock.
  VirtualTime Ready() const { return wait_ == Wait::kNone ? now_ : wake_; }

  Scheduler& sched_;
  std::string name_;
  VirtualTime now_ = 0;
  VirtualTime wake_ = 0;
  Wait wait_ = Wait::kNone;
  std::vector<Event> events_;  // kept sorted by (when, id), the next one last
  uint64_t next_event_id_ = 1;
  std::function<void()> body_;
  bool finished_ = false;
  bool started_ = false;
  bool in_events_ = false;
  // the fiber
  void* fctx_ = nullptr;      // where a switch to this context resumes
  void* stack_ = nullptr;     // mapped stack with a guard page below it (not for the first)
  size_t stack_size_ = 0;
  const void* stack_bottom_ = nullptr;  // the sanitizer's view of the stack
  size_t stack_span_ = 0;
  void* fake_stack_ = nullptr;
};

class Scheduler {
 public:
  // How far a context may run ahead of the earliest time another context can act.
  static constexpr VirtualTime kSlice = 200 * kMicrosecond;

  Scheduler();
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Contexts are owned by the scheduler and live as long as it does.
  Context& Add(std::string name);
  // Runs every context that has a body, until the first one's body returns.
  void Run();
  // A run that ends leaves the other contexts waiting where they are, for the next run.
  void SetKeepContexts(bool keep) { keep_ = keep; }
  bool running() const { return running_; }
  // Paces virtual time to the wall clock (interactive use), `rate` virtual seconds to the
  // wall-clock second.
  void SetPaced(bool paced, uint32_t rate = 1) {
    paced_ = paced;
    pace_rate_ = rate ? rate : 1;
  }
  // Hand-overs so far (for measurements).
  uint64_t switches() const { return switches_; }

 private:
  friend class Context;
  friend struct FiberEntry;
  struct StopUnwind {};
  void HandOver(Context& self);
  // Resumes the context that can act first (`self` when it is that one).
  void Reschedule(Context& self);
  void SwitchTo(Context& from, Context& to);
  // Jumps to `to`, starting its fiber the first time (`dying`: `from` has finished).
  void Jump(Context& from, Context& to, bool dying);
  [[noreturn]] void Finish(Context& self);
  void StopContext(Context& c);
  void ReleaseStack(Context& c);
  Context* Earliest(const Context* except) const;
  VirtualTime HorizonFor(const Context& c) const;
  void Lowered(const Context& c);
  void SetHorizon(VirtualTime h) {
    real_horizon_ = h;
    horizon_ = paced_ || stopping_ ? 0 : h;
  }
  void Pace(VirtualTime now);
  bool StopHere(const Context& self) const;

  std::vector<std::unique_ptr<Context>> contexts_;
  Context* current_ = nullptr;
  // The running context hands over once its clock reaches this (0 forces the slow path).
  VirtualTime horizon_ = kNever;
  VirtualTime real_horizon_ = kNever;
  bool running_ = false;
  bool stopping_ = false;
  bool paced_ = false;
  bool keep_ = false;
  int64_t wall_start_ns_ = 0;
  uint32_t pace_rate_ = 1;
  uint64_t switches_ = 0;
};

inline void Context::Spend(VirtualTime ns) {
  now_ += ns;
  if (!events_.empty() && events_.back().when <= now_) RunDueEvents();
  if (now_ >= sched_.horizon_) sched_.HandOver(*this);
}

}  // namespace platform
