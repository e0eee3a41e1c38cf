// Joins this process's exchange to the exchanges of other telverine processes through a Unix
// socket, so that their lines share one number plan and call each other. The first process
// binds the socket and serves it: a hub thread keeps the joint plan, relays events between
// lines and grants time; every process (the serving one too) connects to it as a client.
//
// Clock rule (conservative lock-step). Each process has its own virtual clock; on the socket,
// times are exchange times, a process's clock plus the offset the hub gave it when it joined
// (the latest time the hub had granted anyone, so a newcomer never sends into another's past).
// A process promises that it will send nothing stamped earlier than its promise (its link
// context's clock less one scheduler slice: no context of the process is further behind); the
// hub grants each process the earliest promise of the others plus the path delay D, and at most
// kLinkWindow past its own promise; no context of a process passes its grant. A line's event
// sent at t takes effect at t + D in every process, which is then never in the receiver's
// past. An event stamped before its sender's promise is restamped at the promise.
//
// Lines are registered when joining; a number already in the plan is refused. When a process
// leaves, its lines leave the plan and their calls end; when the serving process ends, the
// others go on alone. The socket file is the user's only (mode 0600).
// Calls Exchange, the scheduler (the link's own context) and POSIX.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/line/line.h"
#include "platform/machine/scheduler.h"

namespace platform::line {

// How far a process may run past its own promise.
constexpr VirtualTime kLinkWindow = 100 * kMillisecond;
// How often the link context promises while it may run.
constexpr VirtualTime kLinkStep = 1 * kMillisecond;

class Hub;

class Link {
 public:
  // Serves `socket_path` when no process does, else connects to it; registers the lines of
  // `ex` and adds the link's context to `sched` (after the main context). Null, with `error`
  // set, on failure.
  static std::unique_ptr<Link> Join(Exchange& ex, Scheduler& sched, const std::string& socket_path,
                                    std::string* error);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  bool serving() const { return hub_ != nullptr; }
  bool connected() const { return fd_ >= 0; }
  // Before the run: takes the hub's messages until `number` is in the plan, for at most
  // `wall_ms` milliseconds of host time.
  bool AwaitNumber(std::string_view number, int wall_ms);

 private:
  Link(Exchange& ex, int fd);
  void Body();
  // Reads what has arrived (waiting up to `wait_ms` for something when nothing has); false
  // when the hub is gone.
  bool Pump(int wait_ms);
  void Handle(uint16_t type, const uint8_t* p, uint16_t len);
  bool Flush();
  void AwaitGrant();
  void Waiting();
  void Lost();
  void Gone(uint16_t id, VirtualTime now);
  void Send(uint16_t type, const uint8_t* p, uint16_t len);
  void Outgoing(const RemoteEvent& e);

  Exchange& ex_;
  int fd_;
  std::unique_ptr<Hub> hub_;
  Context* ctx_ = nullptr;
  std::vector<uint8_t> in_, out_;
  VirtualTime offset_ = 0;   // exchange time of this process's time 0
  VirtualTime granted_ = 0;  // exchange time
  VirtualTime promised_ = 0;
  bool welcomed_ = false;
  bool leaving_ = false;
  std::string refused_;
  int bye_ = -1;  // the hub's reason for dropping this process
  int hub_pid_ = 0, awaited_pid_ = 0;
  uint16_t awaited_line_ = 0;
};

}  // namespace platform::line
