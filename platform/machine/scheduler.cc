#include "platform/machine/scheduler.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace platform {

void Context::RunDueEvents() {
  if (in_events_) return;  // an event that spends time must not re-enter the queue walk
  in_events_ = true;
  while (!events_.empty() && events_.front().when <= now_) {
    Event e = std::move(events_.front());
    events_.erase(events_.begin());
    e.fn();
  }
  in_events_ = false;
}

void Context::Spend(VirtualTime ns) {
  now_ += ns;
  RunDueEvents();
  sched_.MaybeHandOver(*this);
}

void Context::WaitUntil(VirtualTime t) {
  if (t > now_) Spend(t - now_);
  else Spend(0);
}

uint64_t Context::At(VirtualTime t, std::function<void()> fn) {
  uint64_t id = next_event_id_++;
  Event e{t, id, std::move(fn)};
  auto pos = std::upper_bound(events_.begin(), events_.end(), e, [](const Event& a, const Event& b) {
    return a.when < b.when || (a.when == b.when && a.id < b.id);
  });
  events_.insert(pos, std::move(e));
  return id;
}

void Context::Cancel(uint64_t id) {
  std::erase_if(events_, [id](const Event& e) { return e.id == id; });
}

VirtualTime Context::NextEvent() const {
  return events_.empty() ? UINT64_MAX : events_.front().when;
}

Scheduler::Scheduler() = default;

Scheduler::~Scheduler() = default;

Context& Scheduler::Add(std::string name) {
  contexts_.push_back(std::unique_ptr<Context>(new Context(*this, std::move(name))));
  return *contexts_.back();
}

Context* Scheduler::Furthest(Context* except) const {
  Context* best = nullptr;
  for (const auto& c : contexts_) {
    if (c.get() == except || c->finished_ || !c->body_) continue;
    if (!best || c->now_ < best->now_) best = c.get();
  }
  return best;
}

void Scheduler::Pace(VirtualTime now) {
  if (!paced_) return;
  auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now().time_since_epoch()).count();
  if (wall_start_ns_ == 0) wall_start_ns_ = wall - static_cast<int64_t>(now);
  int64_t ahead = static_cast<int64_t>(now) - (wall - wall_start_ns_);
  if (ahead > static_cast<int64_t>(kMillisecond))
    std::this_thread::sleep_for(std::chrono::nanoseconds(ahead));
}

void Scheduler::MaybeHandOver(Context& self) {
  Pace(self.now_);
  if (!running_) return;
  if (stopping_ && &self != contexts_.front().get()) throw StopUnwind{};
  Context* other = Furthest(&self);
  if (!other || other->now_ + kSlice > self.now_) return;
  HandTo(self, *other);
}

void Scheduler::HandTo(Context& self, Context& next) {
  std::unique_lock lock(mu_);
  baton_ = &next;
  cv_.notify_all();
  cv_.wait(lock, [&] { return baton_ == &self; });
  lock.unlock();
  if (stopping_ && &self != contexts_.front().get()) throw StopUnwind{};
}

void Scheduler::WaitForBaton(Context& self) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return baton_ == &self; });
}

void Scheduler::Run() {
  if (contexts_.empty() || !contexts_.front()->body_) return;
  Context& main = *contexts_.front();
  running_ = true;
  stopping_ = false;
  baton_ = &main;
  std::vector<std::thread> threads;
  for (size_t i = 1; i < contexts_.size(); ++i) {
    Context* c = contexts_[i].get();
    if (!c->body_) continue;
    threads.emplace_back([this, c] {
      WaitForBaton(*c);
      c->started_ = true;
      try {
        if (!stopping_) c->body_();
      } catch (const StopUnwind&) {
      }
      c->finished_ = true;
      // A finished context passes the baton on: to the one furthest behind, else to main.
      std::unique_lock lock(mu_);
      Context* next = stopping_ ? nullptr : Furthest(nullptr);
      baton_ = next ? next : contexts_.front().get();
      cv_.notify_all();
    });
  }
  main.started_ = true;
  main.body_();
  main.finished_ = true;
  // Stop the others one at a time: each unwinds at its next platform call.
  stopping_ = true;
  for (size_t i = 1; i < contexts_.size(); ++i) {
    Context* c = contexts_[i].get();
    if (!c->body_ || c->finished_) continue;
    std::unique_lock lock(mu_);
    baton_ = c;
    cv_.notify_all();
    cv_.wait(lock, [&] { return c->finished_ && baton_ == &main; });
  }
  for (auto& t : threads) t.join();
  running_ = false;
}

}  // namespace platform
