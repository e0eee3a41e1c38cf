// The event engine's shared state and the board command interface, as the rest of QSERVE
// sees them. The engine's state machine, the board channel through the driver device and
// the page imaging plug in here; until then EngineRun is a stub that only completes events
// a test marks finished, and the board is a stub that answers every command.
// Calls records/ only; the engine proper will call the queue store and the file layer.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "records/task_control.h"

namespace manager {

struct Qserve;

// The board command channel (driver IOCTL packets). Returns 0 or FD79h, the reply in `reply`.
class BoardChannel {
 public:
  virtual ~BoardChannel() = default;
  virtual uint16_t Command(uint8_t command, std::span<const uint8_t> payload,
                           std::span<uint8_t> reply) = 0;
};

// Board commands the installer and the status functions use.
constexpr uint8_t CMD_GET_MONITOR_ID = 2;
constexpr uint8_t CMD_GET_FIRMWARE_ID = 10;
constexpr uint8_t CMD_SELF_TEST = 12;
constexpr uint8_t CMD_SET_AUTO_ANSWER = 20;
constexpr uint8_t CMD_GET_STATUS = 27;

// A board that answers every command (no driver yet): status zero, fixed identities.
class StubBoard : public BoardChannel {
 public:
  uint16_t Command(uint8_t command, std::span<const uint8_t> payload,
                   std::span<uint8_t> reply) override;
  bool fail = false;  // tests: the board does not answer
  uint8_t auto_answer_rings = 0;
};

// The engine's state as the CAS functions, submit and unload see it.
struct EngineState {
  uint16_t state = 0;             // EngineState: 0 idle, 31 parked
  int16_t current_handle = -1;    // CurrentHandle: negative = no event in progress
  int16_t current_result = -1;    // CurrentResult: -1 = no event in progress
  uint8_t current_type = 0;       // CurrentType
  uint8_t abort_request = 0;      // AbortRequest
  uint8_t cancel_poll_wait = 0;   // CancelPollWait
  uint8_t board_failed = 0;
  int control_handle = -1;        // the open control file of the event in progress
  records::EventRecord next_task; // NextTask: handle FFFFh = none
  uint16_t board_status_clock = 0xFFFF;
  uint16_t diagnostics_result = 0;
  bool HasEvent() const { return current_handle >= 0 && current_result != -1; }
};

// Resets NextTask to all FFh.
void ClearNextTask(EngineState& e);
// Picks the next due task from TASK.Q into NextTask (mode 1: and arms the countdown).
void NextDueTask(Qserve& q, int mode);
// Sets the countdown to `ticks`.
void SetCountdown(Qserve& q, uint16_t ticks);
// One engine step; returns the delay in ticks until the next run (0 = the default).
uint16_t EngineRun(Qserve& q);
// Automatic answering on the board (rings, 0 = off).
uint16_t SetAutoAnswer(Qserve& q, uint8_t rings);

// Completion of an event: the control file moves from the task queue to the log queue under
// the same handle with `status`, LOG.Q gets its record, HISTORY.TXT its line. 0 or a code.
uint16_t CompleteTask(Qserve& q, uint16_t handle, int16_t status);

}  // namespace manager
