// The event engine: the 32-state machine that runs sends, receives, polled sends and polling
// receives in the background, one bounded step per run, and the board command interface it
// and the CAS functions use. The board channel through the driver is manager/board_channel.h;
// StubBoard answers every command for the tests that need no board.
// Calls the queue store, the control-file check, the file layer, the history writer, the page
// imaging and the received-page writer.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <span>

#include "manager/dos_files.h"
#include "manager/page_imaging.h"
#include "manager/received_pages.h"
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

// A page started: where it came from, so that a page the far end rejects can be sent again.
struct PageStart {
  uint32_t offset = 0;     // file offset of the page (PCX/DCX)
  int16_t file_index = -1; // -1: the cover
  uint16_t pages_sent = 0;
  uint16_t dcx_page = 0;
  TextCursor text;         // text files: the position and the page rule at the page's start
  TextPagination pagination;
};
constexpr size_t kPageStarts = 10;

// The engine's own working data (QSERVE's data in the original; host memory here).
struct EngineWork {
  std::array<uint8_t, records::tcf::kHeaderSize + records::tcf::kRecordSize> event{};
  records::EventRecord current_record;
  std::string event_path, task_path;
  int file_handle = -1;
  std::array<uint8_t, 14> status{};
  uint8_t pool_capacity = 0;
  bool dialled = false, connected = false, resend_mode = false, need_configure = true;
  bool cover_pending = false, in_cover = false, call_seen = false, still_queued = false;
  bool last_marked = false;
  uint16_t file_index = 0, pages_sent = 0, dcx_page = 0, recovery_count = 0, last_error = 0;
  uint16_t pages_at_file_start = 0;
  uint8_t file_kind = 0;
  uint32_t page_length = 0;  // fine rows, 0 = none
  int lines_per_page = 0;
  std::vector<uint32_t> dcx_table;
  std::array<PageStart, kPageStarts> page_starts{};
  uint16_t page_start_next = 0;
  std::vector<PageStart> resend;
  uint16_t resend_next = 0;
  uint32_t connect_clock = 0xFFFFFFFF;
  uint32_t now_seconds = 0;
  uint16_t now_time = 0, now_date = 0;
  uint8_t answer_mode = 1, answer_rings = 0;
  std::string saved_remote;
  std::unique_ptr<ByteSource> source;
  std::unique_ptr<PageImager> imager;
  ReceivedFax rx;
  int16_t pending_type = -1;  // an incoming call waiting for state 1
  DateTimeText when;
  struct ToneStep {
    uint16_t divisor;
    uint32_t start, end;  // BIOS ticks
  };
  std::vector<ToneStep> tones;
  bool tone_on = false, text_ended = false, page_padded = false, woken = false;
  uint32_t wait_runs = 0;
  uint16_t board_result = 0;
  // A file transfer (transfer type 2): the sender's control file goes first, then the files.
  struct FileTransfer {
    bool control_sent = false;  // sending: the control file is through
    uint32_t sent = 0, size = 0;  // sending: bytes of the file in progress given, its size
    uint16_t index = 0;         // receiving: 0 the sender's control file, then its files 1..n
    uint32_t received = 0;      // receiving: bytes of the file in progress
  } transfer;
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
  uint16_t trace_word = 0;        // the state word INT 68h is shown
  std::shared_ptr<EngineWork> work = std::make_shared<EngineWork>();
  bool HasEvent() const { return current_handle >= 0 && current_result != -1; }
};

// The 2048-byte buffer the page blocks travel through (conventional memory).
FarPtr BlockBuffer(Qserve& q);
// QSERVE.CFG's dial and line settings as ConfigureBoard's twelve bytes, in command order
// (blind wait, connect wait, pause, tone length, driver option, originate option, level offset,
// level base, level, capability mask, dial-tone mode, time limit), each in the board's range.
std::array<uint8_t, 12> BoardSettings(std::span<const uint8_t> config);

// Resets NextTask to all FFh.
void ClearNextTask(EngineState& e);
// Picks the next due task from TASK.Q into NextTask (mode 1: and arms the countdown).
void NextDueTask(Qserve& q, int mode);
// Sets the 40-bit countdown: -1 = no run until woken, else `ticks`.
void SetCountdown(Qserve& q, int64_t ticks);
// Ticks since 1 January 1980 of a DOS date and time; -1 when either is invalid.
int64_t DateTimeToTicks(uint16_t time, uint16_t date);
bool CheckDateTime(uint16_t time, uint16_t date);
// The countdown to a DOS date and time (0 when not later than now).
void ScheduleAt(Qserve& q, uint16_t time, uint16_t date);
// Records a result for the running event; returns 28.
uint16_t SetEventError(Qserve& q, uint16_t code);
// One engine step; returns the delay in ticks until the next run (0 = the default).
uint16_t EngineRun(Qserve& q);
// Automatic answering on the board (rings, 0 = off).
uint16_t SetAutoAnswer(Qserve& q, uint8_t rings);

// A received file's name as it may be stored and shown: the name part only, cut to 8.3 of
// the characters DOS allows, upper case, and never a device name.
std::string SafeDosName(std::string_view name);

// Completion of an event: the control file moves from the task queue to the log queue under
// the same handle with `status`, LOG.Q gets its record, HISTORY.TXT its line. 0 or a code.
uint16_t CompleteTask(Qserve& q, uint16_t handle, int16_t status);

}  // namespace manager
