#include "platform/machine/scheduler.h"

#include <sys/mman.h>
#include <unistd.h>

#include <boost/context/detail/fcontext.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#define TELVERINE_ASAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TELVERINE_ASAN_FIBERS 1
#endif
#endif
#ifdef TELVERINE_ASAN_FIBERS
#include <sanitizer/common_interface_defs.h>
#endif

namespace platform {

namespace bc = boost::context::detail;

namespace {
// A fiber's stack: reserved, committed page by page as it is touched.
constexpr size_t kStackSize = 8 << 20;

VirtualTime PlusSlice(VirtualTime t) {
  return t > kNever - Scheduler::kSlice ? kNever : t + Scheduler::kSlice;
}

// The sanitizer must know which stack is in use: before a switch the target's bounds, after
// it the bounds of the one left (a dying fiber passes no fake-stack slot so it is freed).
void StartSwitch(void** fake_stack, const void* bottom, size_t size) {
#ifdef TELVERINE_ASAN_FIBERS
  __sanitizer_start_switch_fiber(fake_stack, bottom, size);
#else
  (void)fake_stack, (void)bottom, (void)size;
#endif
}

void FinishSwitch(void* fake_stack, const void** bottom_old, size_t* size_old) {
#ifdef TELVERINE_ASAN_FIBERS
  __sanitizer_finish_switch_fiber(fake_stack, bottom_old, size_old);
#else
  (void)fake_stack, (void)bottom_old, (void)size_old;
#endif
}
}  // namespace

struct FiberEntry {
  static void Run(bc::transfer_t t) {
    Context* from = static_cast<Context*>(t.data);
    from->fctx_ = t.fctx;
    FinishSwitch(nullptr, &from->stack_bottom_, &from->stack_span_);
    Scheduler& s = from->sched_;
    Context& self = *s.current_;
    try {
      if (!s.stopping_) self.body_();
    } catch (const Scheduler::StopUnwind&) {
    }
    s.Finish(self);
  }
};

void Context::RunDueEvents() {
  if (in_events_) return;  // an event that spends time must not re-enter the queue walk
  in_events_ = true;
  while (!events_.empty() && events_.back().when <= now_) {
    Event e = std::move(events_.back());
    events_.pop_back();
    e.fn();
  }
  in_events_ = false;
}

void Context::Sleep(Wait kind, VirtualTime wake) {
  if (wake < now_) wake = now_;
  Scheduler& s = sched_;
  // Nobody can act before the wake time: the clock simply moves on.
  if (!s.running_ || s.current_ != this || wake < s.horizon_) {
    now_ = wake;
    RunDueEvents();
    return;
  }
  wait_ = kind;
  wake_ = wake;
  s.Reschedule(*this);
  wait_ = Wait::kNone;
  if (wake_ > now_) now_ = wake_;
  RunDueEvents();
}

void Context::WaitUntil(VirtualTime t) { Sleep(Wait::kFixed, t); }

void Context::Idle(VirtualTime deadline) { Sleep(Wait::kIdle, std::min(deadline, NextEvent())); }

void Context::Wake() {
  Scheduler& s = sched_;
  if (wait_ != Wait::kIdle || s.current_ == this || !s.current_) return;
  VirtualTime t = std::max(now_, s.current_->now_);
  if (t >= wake_) return;
  wake_ = t;
  s.Lowered(*this);
}

uint64_t Context::At(VirtualTime t, std::function<void()> fn) {
  uint64_t id = next_event_id_++;
  Event e{t, id, std::move(fn)};
  // The queue runs from the last event to the next one: most new events are the soonest.
  auto pos = std::upper_bound(events_.begin(), events_.end(), e, [](const Event& a, const Event& b) {
    return a.when > b.when || (a.when == b.when && a.id > b.id);
  });
  events_.insert(pos, std::move(e));
  // Another context gave an idle one something to do earlier than it meant to wake.
  if (wait_ == Wait::kIdle && sched_.current_ != this && t < wake_) {
    wake_ = std::max(t, now_);
    sched_.Lowered(*this);
  }
  return id;
}

void Context::Cancel(uint64_t id) {
  std::erase_if(events_, [id](const Event& e) { return e.id == id; });
}

Scheduler::Scheduler() = default;

Scheduler::~Scheduler() {
  for (size_t i = 1; i < contexts_.size(); ++i) StopContext(*contexts_[i]);
  for (auto& c : contexts_) ReleaseStack(*c);
}

void Context::Stop() { sched_.StopContext(*this); }

void Scheduler::ReleaseStack(Context& c) {
  if (!c.stack_) return;
  ::munmap(c.stack_, c.stack_size_);
  c.stack_ = nullptr;
}

void Scheduler::StopContext(Context& c) {
  if (&c == contexts_.front().get() || c.finished_) return;
  c.finished_ = true;
  if (!c.started_ || running_) return;
  // Back into the waiting body, from the first context, which its unwinding returns to.
  c.finished_ = false;
  Context& main = *contexts_.front();
  stopping_ = true;
  current_ = &main;
  SwitchTo(main, c);
  stopping_ = false;
  current_ = nullptr;
  SetHorizon(kNever);
  ReleaseStack(c);
}

Context& Scheduler::Add(std::string name) {
  contexts_.push_back(std::unique_ptr<Context>(new Context(*this, std::move(name))));
  return *contexts_.back();
}

Context* Scheduler::Earliest(const Context* except) const {
  Context* best = nullptr;
  for (const auto& c : contexts_) {
    if (c.get() == except || c->finished_ || !c->body_) continue;
    if (!best || c->Ready() < best->Ready()) best = c.get();
  }
  return best;
}

VirtualTime Scheduler::HorizonFor(const Context& c) const {
  const Context* next = Earliest(&c);
  return next ? PlusSlice(next->Ready()) : kNever;
}

void Scheduler::Lowered(const Context& c) {
  VirtualTime h = PlusSlice(c.wake_);
  if (h < real_horizon_) SetHorizon(h);
}

void Scheduler::Pace(VirtualTime now) {
  if (!paced_) return;
  auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now().time_since_epoch()).count();
  const int64_t rate = pace_rate_;
  if (wall_start_ns_ == 0) wall_start_ns_ = wall - static_cast<int64_t>(now) / rate;
  int64_t ahead = static_cast<int64_t>(now) - (wall - wall_start_ns_) * rate;
  if (ahead > static_cast<int64_t>(kMillisecond))
    std::this_thread::sleep_for(std::chrono::nanoseconds(ahead / rate));
}

bool Scheduler::StopHere(const Context& self) const {
  // A context already unwinding (its destructors make platform calls) finishes unwinding.
  return stopping_ && &self != contexts_.front().get() && std::uncaught_exceptions() == 0;
}

void Scheduler::HandOver(Context& self) {
  if (!running_ || current_ != &self) return;
  if (stopping_) {
    if (StopHere(self)) throw StopUnwind{};
    return;
  }
  Reschedule(self);
}

void Scheduler::Reschedule(Context& self) {
  if (StopHere(self)) throw StopUnwind{};
  Context* next = Earliest(&self);
  VirtualTime mine = self.Ready();
  if (stopping_ || !next || mine < PlusSlice(next->Ready())) {
    Pace(mine);
    SetHorizon(next ? PlusSlice(next->Ready()) : kNever);
    return;
  }
  SwitchTo(self, *next);
}

void Scheduler::Jump(Context& from, Context& to, bool dying) {
  ++switches_;
  current_ = &to;
  SetHorizon(HorizonFor(to));
  if (!to.started_) {
    to.started_ = true;
    long page = ::sysconf(_SC_PAGESIZE);
    to.stack_size_ = kStackSize + static_cast<size_t>(page);
    void* base = ::mmap(nullptr, to.stack_size_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) std::abort();
    ::mprotect(base, static_cast<size_t>(page), PROT_NONE);  // overflow faults, not corrupts
    to.stack_ = base;
    to.stack_bottom_ = static_cast<char*>(base) + page;
    to.stack_span_ = kStackSize;
    to.fctx_ = bc::make_fcontext(static_cast<char*>(base) + to.stack_size_, kStackSize, &FiberEntry::Run);
  }
  StartSwitch(dying ? nullptr : &from.fake_stack_, to.stack_bottom_, to.stack_span_);
  bc::transfer_t t = bc::jump_fcontext(to.fctx_, &from);
  // Back in `from`: whoever jumped here is resumed later where it left.
  Context* by = static_cast<Context*>(t.data);
  FinishSwitch(from.fake_stack_, &by->stack_bottom_, &by->stack_span_);
  by->fctx_ = t.fctx;
}

void Scheduler::SwitchTo(Context& from, Context& to) {
  Jump(from, to, false);
  if (StopHere(from)) throw StopUnwind{};
}

void Scheduler::Finish(Context& self) {
  self.finished_ = true;
  Context* next = stopping_ ? nullptr : Earliest(nullptr);
  if (!next) next = contexts_.front().get();
  Jump(self, *next, true);
  std::abort();  // a finished fiber is never resumed
}

void Scheduler::Run() {
  if (contexts_.empty() || !contexts_.front()->body_) return;
  Context& main = *contexts_.front();
  running_ = true;
  stopping_ = false;
  current_ = &main;
  main.started_ = true;
  SetHorizon(HorizonFor(main));
  main.body_();
  if (keep_) {
    running_ = false;
    current_ = nullptr;
    SetHorizon(kNever);
    return;
  }
  main.finished_ = true;
  // Stop the others one at a time: each unwinds at its next platform call.
  stopping_ = true;
  for (size_t i = 1; i < contexts_.size(); ++i) {
    Context& c = *contexts_[i];
    if (!c.body_ || c.finished_) continue;
    if (!c.started_) {
      c.finished_ = true;
      continue;
    }
    SwitchTo(main, c);
  }
  running_ = false;
  current_ = nullptr;
  SetHorizon(kNever);
  for (auto& c : contexts_) ReleaseStack(*c);
}

}  // namespace platform
