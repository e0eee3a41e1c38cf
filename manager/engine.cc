/*
 * Runs fax and file-transfer events on the board as a state machine stepped in short slices.
 * EngineRun refreshes the clock and board status, then calls the current state's handler, which
 * does one piece of work and returns the next state. Sends go from OpenTransfer through the file
 * and page states and fill the board's pool; receives drain that pool into a file. The handlers
 * share EngineWork, which holds the event header, one file record and the last status. Errors pass
 * through SetEventError to Complete, which retries or logs the event, and AfterEvent and Recover
 * lead back to Idle.
 */
#include "manager/engine.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "manager/board_channel.h"
#include "manager/control_file.h"
#include "manager/file_source.h"
#include "manager/history.h"
#include "manager/queue_store.h"
#include "manager/qserve.h"
#include "platform/machine/bda.h"

namespace manager {

namespace tcf = records::tcf;
using records::GetU16;
using records::GetU32;
using records::PutU16;
using records::PutU32;

// With fail set, the call returns kCasBoard and leaves the reply untouched. Otherwise the reply is
// zeroed first, so a command the switch does not list succeeds with an all-zero answer.
uint16_t StubBoard::Command(uint8_t command, std::span<const uint8_t> payload,
                            std::span<uint8_t> reply) {
  if (fail) return kCasBoard;
  std::fill(reply.begin(), reply.end(), uint8_t{0});
  // The name starts at byte 0 and the version at byte 13, both cut to the reply's size. The 12
  // letters of DOWNLOAD.MDB leave byte 12 zero, which ends the name.
  auto put = [&](std::string_view name, std::string_view version) {
    for (size_t i = 0; i < name.size() && i < reply.size(); ++i) reply[i] = name[i];
    for (size_t i = 0; i < version.size() && 13 + i < reply.size(); ++i) reply[13 + i] = version[i];
  };
  switch (command) {
    case CMD_GET_FIRMWARE_ID: put("DOWNLOAD.MDB", "1.00"); break;
    case CMD_GET_MONITOR_ID: put("MONITOR", "1.00"); break;
    case CMD_SET_AUTO_ANSWER:
      if (!payload.empty()) auto_answer_rings = payload[0];
      break;
    case CMD_GET_STATUS:
      if (reply.size() > 2) reply[2] = 64;  // an empty pool
      break;
    default: break;
  }
  return 0;
}

namespace {

// The numbers index kHandlers and kDelays, so a new state needs an entry in both. Their order
// counts too: EngineRun takes states below ST_COMPLETE as work on an event and states from
// ST_AFTER_EVENT up as recovery.
enum State : uint16_t {
  ST_IDLE = 0, ST_START_EVENT = 1, ST_OPEN_TRANSFER = 2, ST_OPEN_FILE = 3, ST_START_PAGE = 4,
  ST_FEED = 5, ST_WAIT_LINE = 6, ST_DIAL = 7, ST_WAIT_POLL = 8, ST_SEND_DATA = 9,
  ST_END_PAGE = 10, ST_END_FILE = 11, ST_RECEIVE_DIAL = 12, ST_SEND_END = 13,
  ST_RECEIVE_START = 14, ST_RECEIVE_PAGE = 15, ST_RECEIVE_POLL = 16, ST_RECEIVE_PAGE_END = 17,
  ST_RECEIVE_WAIT = 18, ST_RECEIVE_END = 19, ST_READ_DATA = 20, ST_WAIT_HANGUP = 24,
  ST_RECEIVE_NEXT = 25, ST_HEADER_LINE = 26, ST_COMPLETE = 28, ST_AFTER_EVENT = 29,
  ST_RECOVER = 30, ST_BOARD_FAILED = 31,
};
// EngineRun returns the entry of the state it stops in. Inside a run, a value above 4 also ends
// the chain unless the pool or an undialled manual number keeps it going, so ST_WAIT_LINE (18)
// normally yields after one step while ST_START_PAGE (4) chains on.
constexpr uint8_t kDelays[32] = {0, 4, 4, 4, 4, 2, 18, 4, 18, 2, 4, 4, 4, 18, 18, 4,
                                 4, 4, 8, 4, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 255};
constexpr int kMaxChain = 16;          // states chained in one run, at most
constexpr size_t kProduceBudget = 4 * kBlockBytes;
constexpr uint16_t kPoolBlock = 2048;
// Codes are read as signed words, and -511 divides them: 0xFFFD is -3, a warning the event
// survives, while 0xFD7C is -644, a failure that ends it.
constexpr uint16_t kWarnResendFull = 0xFFFD, kWarnNoBlock = 0xFFFC;
constexpr uint16_t kLineDropped = 0xFD7C, kUnknownType = 0xFD80, kManualLate = 0xFD77;
constexpr uint16_t kTooManyPages = 0xFD78, kAbortedByBoard = 0xFB9C, kMemberFailed = 0xFDFA;
constexpr uint32_t kManualLateSeconds = 30 * 60;
// Results the board posts become 0xFC00 minus the number, and Retryable compares against the same
// form: 10 gives 0xFBF6, or -1034.
constexpr uint8_t kResultRetry[] = {10, 12, 14, 15, 99};
constexpr int64_t kTicksPerDay = 0x1800B0;
// A retried call waits this long before the next attempt.
constexpr uint32_t kRetryPauseSeconds = 60;

EngineWork& W(Qserve& q) { return *q.engine.work; }
int16_t Status(EngineWork& w) { return static_cast<int16_t>(GetU16(w.event, tcf::kStatus)); }
void SetStatus(EngineWork& w, int16_t s) { PutU16(w.event, tcf::kStatus, static_cast<uint16_t>(s)); }
uint8_t Type(EngineWork& w) { return w.event[tcf::kEventType]; }
std::string HeaderText(EngineWork& w, size_t at, size_t width) {
  return records::GetText(w.event, at, width);
}
// current_handle doubles as the flag for a running event. Cmd uses it to decide whether a board
// error belongs to an event.
bool EventRunning(Qserve& q) { return q.engine.current_handle >= 0; }

// ---- clock

void ClockUpdate(Qserve& q) {
  EngineWork& w = W(q);
  uint32_t now = CurrentDateTime(q);
  w.now_date = static_cast<uint16_t>(now >> 16);
  w.now_time = static_cast<uint16_t>(now);
  w.now_seconds = (w.now_time >> 11) * 3600u + ((w.now_time >> 5) & 63) * 60u + (w.now_time & 31) * 2u;
}

// The country's date and time formats (INT 21h AH=38h), for the cover and the header line.
void FillWhen(Qserve& q) {
  EngineWork& w = W(q);
  FarPtr buf = q.files.scratch() + 0x100;  // the DTA area: free between file calls
  Regs r;
  r.ax = 0x3800;
  r.ds = buf.seg;
  r.dx = buf.off;
  q.machine.Int(0x21, r);
  // These values stand when DOS refuses the call: month first, slashes and a 12-hour clock.
  uint16_t format = 0;
  char dsep = '/', tsep = ':';
  bool h24 = false;
  if (!r.cf()) {
    format = q.machine.mem().Read16(buf);
    dsep = static_cast<char>(q.machine.mem().Read8(buf + 0x0B));
    tsep = static_cast<char>(q.machine.mem().Read8(buf + 0x0D));
    h24 = q.machine.mem().Read8(buf + 0x11) & 1;
  }
  unsigned year = 1980 + (w.now_date >> 9), month = (w.now_date >> 5) & 15, day = w.now_date & 31;
  auto two = [](unsigned v) { return std::string(1, char('0' + v / 10 % 10)) + char('0' + v % 10); };
  // Two digits below 2000, four from then on, so the year stays unambiguous.
  std::string y = year < 2000 ? two(year % 100) : std::to_string(year);
  // Format 1 puts the day first, 2 the year first, anything else the month first. 5 March 1999 in
  // format 0 reads 03/05/99, and the same day in 2004 reads 03/05/2004.
  if (format == 1) w.when.date = two(day) + dsep + two(month) + dsep + y;
  else if (format == 2) w.when.date = y + dsep + two(month) + dsep + two(day);
  else w.when.date = two(month) + dsep + two(day) + dsep + y;
  unsigned hour = w.now_time >> 11, minute = (w.now_time >> 5) & 63;
  if (h24) {
    w.when.time = two(hour) + tsep + two(minute);
  } else {
    // Midnight and noon both show as 12, so hour 0 gives 12am and hour 13 gives 1pm. The hour is
    // not padded here, unlike in the 24-hour form.
    unsigned h12 = hour % 12 == 0 ? 12 : hour % 12;
    w.when.time = std::to_string(h12) + tsep + two(minute) + (hour < 12 ? "am" : "pm");
  }
}

// ---- board operations

uint16_t Cmd(Qserve& q, uint8_t cmd, std::span<const uint8_t> payload = {},
             std::span<uint8_t> reply = {}) {
  if (!q.board) return kCasBoard;
  uint16_t r = q.board->Command(cmd, payload, reply);
  if (r) {
    if (EventRunning(q)) SetEventError(q, r);
    else if (r == kCasBoard) q.engine.board_failed = 1;
    W(q).last_error = r;
  }
  return r;
}
uint16_t CmdByte(Qserve& q, uint8_t cmd, uint8_t v) {
  const uint8_t p[1] = {v};
  return Cmd(q, cmd, p);
}
uint16_t CmdWord(Qserve& q, uint8_t cmd, uint16_t v, std::span<uint8_t> reply = {}) {
  const uint8_t p[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  return Cmd(q, cmd, p, reply);
}
// Sends text as a payload of at most 120 bytes, with a closing zero when the caller asks for one.
uint16_t CmdText(Qserve& q, uint8_t cmd, const std::string& text, bool zero) {
  std::vector<uint8_t> p(text.begin(), text.end());
  if (zero) p.push_back(0);
  if (p.size() > 120) p.resize(120);
  return Cmd(q, cmd, p);
}
// Starts the pool for filling (sends) or draining (receives and idle), as cmd says. The board's
// eight-byte answer is taken but not used.
uint16_t PoolStart(Qserve& q, uint8_t cmd) {
  std::array<uint8_t, 8> reply{};
  return CmdWord(q, cmd, kPoolBlock, reply);
}

// Returns 1 when answering was switched off while the line is in use.
int AutoAnswer(Qserve& q, uint8_t mode) {
  // Mode 0 switches answering off, 3 answers on the first ring, and other modes use the configured
  // ring count. Mode 2 repeats the mode last set, which is why the mode is kept in answer_mode.
  EngineWork& w = W(q);
  if (mode == 2) mode = w.answer_mode;
  else w.answer_mode = mode;
  uint8_t rings = mode == 0 ? 0 : mode == 3 ? 1 : static_cast<uint8_t>(q.counters.rings);
  if (CmdByte(q, CMD_SET_AUTO_ANSWER, rings)) return 0;
  // The line-in-use bit comes from the last GetBoardStatus, not from a new query. A caller about
  // to start a task uses the result to let an incoming call go first.
  return mode == 0 && (w.status[0] & 0x80) ? 1 : 0;
}

void ConfigureBoard(Qserve& q) {
  EngineWork& w = W(q);
  w.need_configure = false;
  std::string id = records::GetText(q.settings.raw, 126, 21);
  if (CmdText(q, CMD_SET_LOCAL_ID, id, true)) return;
  if (PoolStart(q, CMD_POOL_DRAIN_START)) return;
  // This order must match the array BoardSettings returns, since bytes[i] is sent with kOrder[i].
  // Moving an entry in one list without the other would send a setting under the wrong command.
  static constexpr uint8_t kOrder[12] = {
      CMD_SET_BLIND_WAIT, CMD_SET_CONNECT_WAIT, CMD_SET_PAUSE_TIME, CMD_SET_TONE_DURATION,
      CMD_DRIVER_OPTION, CMD_SET_ORIGINATE_OPTION, CMD_SET_LEVEL_OFFSET, CMD_SET_LEVEL_BASE,
      CMD_SET_LEVEL, CMD_SET_CAPABILITY_MASK, CMD_SET_DIALTONE_MODE, CMD_SET_TIME_LIMIT};
  std::array<uint8_t, 12> bytes = BoardSettings(q.settings.raw);
  for (size_t i = 0; i < bytes.size(); ++i)
    if (CmdByte(q, kOrder[i], bytes[i])) return;
  AutoAnswer(q, 1);
}

// Clears the transfer and puts the board back in fax mode. The reset makes the earlier settings
// stale, so need_configure asks for ConfigureBoard before the board is used again.
void ResetBoard(Qserve& q) {
  Cmd(q, CMD_CLEAR_TRANSFER);
  Cmd(q, CMD_RESET);
  CmdWord(q, CMD_SET_TRANSFER_MODE, 0);
  W(q).need_configure = true;
}

void AbortBoard(Qserve& q) {
  Cmd(q, CMD_ABORT);
  W(q).need_configure = true;
}

// Takes the status snapshot that StatusOf and the handlers judge by for the rest of the step. A
// failed command leaves the previous snapshot in place. While board_failed is set the board is not
// asked at all, so recovery has to clear the flag first.
uint16_t GetBoardStatus(Qserve& q) {
  EngineWork& w = W(q);
  if (q.engine.board_failed) return kCasBoard;
  std::array<uint8_t, 14> st{};
  if (uint16_t r = Cmd(q, CMD_GET_STATUS, {}, st)) return r;
  w.status.fill(0);
  // Boards differ in how many status bytes they give; the rest stay zero from the fill above.
  std::copy_n(st.begin(), kStatusLength(q.settings.board_type), w.status.begin());
  return 0;
}
BoardStatus StatusOf(EngineWork& w) {
  BoardStatus s;
  s.bytes = w.status;
  return s;
}
// Blocks filled but not yet sent, derived from the pool's size: with a capacity of 64 and 52 free,
// 12 are queued. The clamp keeps a free count above the capacity from turning into a large
// unsigned number.
uint8_t QueuedBlocks(EngineWork& w) {
  int n = int{w.pool_capacity} - StatusOf(w).free_blocks();
  return static_cast<uint8_t>(std::max(n, 0));
}

// A string of nothing but spaces comes back empty, so callers can test the far end's id with
// empty().
std::string Trimmed(std::string s) {
  size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

void GetRemoteId(Qserve& q) {
  EngineWork& w = W(q);
  std::array<uint8_t, 21> reply{};
  if (Cmd(q, CMD_GET_REMOTE_ID, {}, reply)) return;
  std::string id(reinterpret_cast<const char*>(reply.data()),
                 strnlen(reinterpret_cast<const char*>(reply.data()), 20));
  // An id of blanks counts as no id. For a manually dialled number outside a polled send, the
  // destination name then takes its place in saved_remote, while the header field keeps what the
  // board reported.
  id = Trimmed(id);
  records::PutText(w.event, tcf::kRemoteId, tcf::kRemoteIdWidth, id);
  w.saved_remote = id;
  std::string phone = HeaderText(w, tcf::kPhone, tcf::kPhoneWidth);
  if (id.empty() && Type(w) != 2 && !phone.empty() && (phone[0] == 'M' || phone[0] == 'm'))
    w.saved_remote = HeaderText(w, tcf::kDestName, tcf::kNameWidth);
}

// Separates an optional local id from the number and sends both. For 5551234;ABC the board gets
// ABC as its id and 5551234 as the dial text. With a colon the separator itself goes along in the
// id. Returns 0 or the error code, not a state.
uint16_t SendDialString(Qserve& q) {
  EngineWork& w = W(q);
  std::string phone = HeaderText(w, tcf::kPhone, tcf::kPhoneWidth);
  if (uint16_t e = CheckDialString(phone)) return e;
  size_t colon = phone.find(':'), semi = phone.find(';');
  if (colon != std::string::npos) {
    if (CmdText(q, CMD_SET_LOCAL_ID, phone.substr(colon), true)) return w.last_error;
  } else if (semi != std::string::npos) {
    if (CmdText(q, CMD_SET_LOCAL_ID, phone.substr(semi + 1), true)) return w.last_error;
  }
  // The cut comes after the id has been sent, because it removes the id from the string that is
  // dialled.
  size_t cut = phone.find_last_of(":;");
  if (cut != std::string::npos) phone.resize(cut);
  if (CmdText(q, CMD_DIAL_TEXT, phone, true)) return w.last_error;
  return 0;
}

bool ManualNumber(EngineWork& w) {
  std::string phone = HeaderText(w, tcf::kPhone, tcf::kPhoneWidth);
  return !phone.empty() && (phone[0] == 'M' || phone[0] == 'm');
}

// ---- trace and speaker

void Trace(Qserve& q) {
  Machine& m = q.machine;
  FarPtr word = q.Data(data::kEngineStateWord);
  // The state word is stored whether or not tracing is on; the interrupt further down passes just
  // its address and length.
  m.mem().Write16(word, q.engine.state);
  if (!q.res.trace) return;
  FarPtr v = m.Vector(0x68);
  if (v.IsNull() || m.mem().Read8(v) == 0xCF) return;  // no service, or a bare IRET
  Regs r;
  r.ax = 0;
  r.dx = word.seg;
  r.bx = word.off;
  r.cx = 2;
  m.Int(0x68, r);
}

struct Tone {
  uint16_t divisor, ticks;
};
// Lays the tones end to end from the next tick and leaves the playing to SpeakerStep. Two one-tick
// tones queued at tick 1000 run from 1001 to 1002 and from 1002 to 1003.
void SpeakerTones(Qserve& q, std::initializer_list<Tone> tones) {
  // The tones play from the tick count of the BIOS data area, without waiting here: the
  // engine runs from the timer and must stay short.
  Machine& m = q.machine;
  uint32_t now = m.mem().Read32(FarPtr{platform::bda::kSegment, platform::bda::kTicks});
  EngineWork& w = W(q);
  w.tones.clear();
  uint32_t at = now + 1;
  for (Tone t : tones) {
    w.tones.push_back({t.divisor, at, at + t.ticks});
    at += t.ticks;
  }
}
void SpeakerStep(Qserve& q) {
  EngineWork& w = W(q);
  if (w.tones.empty()) return;
  Machine& m = q.machine;
  uint32_t now = m.mem().Read32(FarPtr{platform::bda::kSegment, platform::bda::kTicks});
  auto& t = w.tones.front();
  if (!w.tone_on && now >= t.start) {
    // Timer channel 2 is set to a square wave with a two-byte divisor, low byte first. The low two
    // bits of port 61h then open the timer gate and the speaker; the read before the write keeps
    // the port's other bits.
    m.Out8(0x43, 0xB6);
    m.Out8(0x42, static_cast<uint8_t>(t.divisor));
    m.Out8(0x42, static_cast<uint8_t>(t.divisor >> 8));
    m.Out8(0x61, static_cast<uint8_t>(m.In8(0x61) | 3));
    w.tone_on = true;
  }
  // A tone leaves the list after it has been switched off, so the next one starts on a later call.
  if (w.tone_on && now >= t.end) {
    m.Out8(0x61, static_cast<uint8_t>(m.In8(0x61) & ~3));
    w.tone_on = false;
    w.tones.erase(w.tones.begin());
  }
}

// ---- event files

int WriteHeader(Qserve& q) {
  EngineWork& w = W(q);
  DosFiles& f = q.files;
  int h = q.engine.control_handle;
  if (h < 0) return -1;
  if (f.Seek(h, 0, 0) < 0 || f.WriteExact(h, std::span<const uint8_t>(w.event).first(tcf::kHeaderSize)) < 0)
    return -1;
  return 0;
}
// File records start where the header says, since a cover text may lie between the header and the
// first record.
uint32_t RecordOffset(EngineWork& w, uint16_t index) {
  return GetU16(w.event, tcf::kRecordOffset) + uint32_t{index} * tcf::kRecordSize;
}
// The buffer has room for one file record, right behind the header, and each read replaces it.
// Changes made through Rec or RecSpan must be written with WriteRecord before another index is
// read.
int ReadRecord(Qserve& q, uint16_t index) {
  EngineWork& w = W(q);
  DosFiles& f = q.files;
  std::span<uint8_t> rec(w.event.data() + tcf::kHeaderSize, tcf::kRecordSize);
  if (f.Seek(q.engine.control_handle, static_cast<int32_t>(RecordOffset(w, index)), 0) < 0 ||
      f.ReadExact(q.engine.control_handle, rec) < 0)
    return -1;
  return 0;
}
int WriteRecord(Qserve& q, uint16_t index) {
  EngineWork& w = W(q);
  DosFiles& f = q.files;
  std::span<const uint8_t> rec(w.event.data() + tcf::kHeaderSize, tcf::kRecordSize);
  if (f.Seek(q.engine.control_handle, static_cast<int32_t>(RecordOffset(w, index)), 0) < 0 ||
      f.WriteExact(q.engine.control_handle, rec) < 0)
    return -1;
  return 0;
}
uint8_t* Rec(EngineWork& w) { return w.event.data() + tcf::kHeaderSize; }
std::span<uint8_t> RecSpan(EngineWork& w) { return {Rec(w), tcf::kRecordSize}; }

// The source reads through the handle, so it goes first. A transfer sends the control file itself
// as its first file, with file_handle equal to control_handle; that handle stays open here because
// the event still needs it.
void CloseFile(Qserve& q) {
  EngineWork& w = W(q);
  w.source.reset();
  if (w.file_handle >= 0 && w.file_handle != q.engine.control_handle) q.files.Close(w.file_handle);
  w.file_handle = -1;
}

// Releases the files and clears the event buffer. CloseFile must run while control_handle is still
// valid, because it compares the two handles; after the reset to -1 it would close a shared handle
// a second time.
void EndEventFiles(Qserve& q) {
  EngineWork& w = W(q);
  CloseFile(q);
  if (q.engine.control_handle >= 0) q.files.Close(q.engine.control_handle);
  q.engine.control_handle = -1;
  w.current_record = records::EventRecord{};
  // Handle 0xFFFF marks a record as empty, as it does for next_task.
  w.current_record.Handle = 0xFFFF;
  w.event.fill(0);
  w.still_queued = false;
  PoolStart(q, CMD_POOL_DRAIN_START);
}

// The received file through the DOS file layer.
class DosPageFile : public PageFile {
 public:
  DosPageFile(DosFiles& f, int h) : f_(f), h_(h) {}
  int Append(std::span<const uint8_t> b) override {
    if (f_.Seek(h_, 0, 2) < 0) return -static_cast<int>(f_.last_error);
    // A write can fall short without a DOS error. Code 8 stands in then, since a plain 0 would
    // read as success.
    return f_.WriteExact(h_, b) < 0 ? -static_cast<int>(f_.last_error ? f_.last_error : 8) : 0;
  }
  int WriteAt(uint32_t at, std::span<const uint8_t> b) override {
    if (f_.Seek(h_, static_cast<int32_t>(at), 0) < 0) return -static_cast<int>(f_.last_error);
    return f_.WriteExact(h_, b) < 0 ? -static_cast<int>(f_.last_error ? f_.last_error : 8) : 0;
  }
  // Moves the file position to the end, which later writes here do not mind because they seek
  // first. An error reads as size 0.
  uint32_t End() override {
    int64_t e = f_.Seek(h_, 0, 2);
    return e < 0 ? 0 : static_cast<uint32_t>(e);
  }
  int Truncate(uint32_t size) override {
    if (f_.Seek(h_, static_cast<int32_t>(size), 0) < 0) return -static_cast<int>(f_.last_error);
    // A DOS write of zero bytes sets the file's length to the current position, hence the seek
    // before it.
    return f_.Write(h_, {}) < 0 ? -static_cast<int>(f_.last_error) : 0;
  }

 private:
  DosFiles& f_;
  int h_;
};

// Error 31, DOS's general failure, stands in when a call failed but left no code, so the event
// does not record an error of 0.
uint16_t DosError(Qserve& q) { return DosErrorCode(q.files.last_error ? q.files.last_error : 31); }

// ---- file transfers (transfer type 2): board to board in block-transfer mode

constexpr char kSenderControlName[] = "WOMBAT_NSF";
constexpr uint16_t kBadSenderControl = 0xFD75, kWarnNameDiffers = 0xFFFA, kWarnSizeDiffers = 0xFFFC;
// The files one transfer may announce: a count past this is a hostile one.
constexpr int16_t kMaxTransferFiles = 1000;

bool FileTransfer(EngineWork& w) { return w.event[tcf::kTransferType] == 2; }

BlockSink BoardSink(Qserve& q);

// The size before the name: a named block is one the board may start to send.
uint16_t AnnounceFile(Qserve& q, const std::string& name, uint32_t size) {
  // The size travels low byte first: 70000 bytes, or 0x11170, go out as 70 11 01 00.
  const uint8_t p[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                        static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
  if (uint16_t r = Cmd(q, CMD_SET_FILE_SIZE, p)) return r;
  return CmdText(q, CMD_SET_FILE_NAME, name, true);
}

// State 2: block-transfer mode, and the event's own control file as the first file.
uint16_t SendTransferOpen(Qserve& q) {
  EngineWork& w = W(q);
  if (CmdWord(q, CMD_SET_TRANSFER_MODE, 1)) return ST_COMPLETE;
  w.imager = std::make_unique<PageImager>();  // its output stays empty: the bytes go as they are
  w.transfer = {};
  int64_t size = q.files.Seek(q.engine.control_handle, 0, 2);
  if (size < 0) return SetEventError(q, DosError(q));
  // The event's own handle is lent to the file path for this first file. File kind 4 then steers
  // the page states into the transfer functions instead of the imager.
  w.file_handle = q.engine.control_handle;
  w.source = std::make_unique<DosFileSource>(q.files, w.file_handle);
  w.file_kind = 4;
  w.transfer.size = static_cast<uint32_t>(size);
  if (AnnounceFile(q, kSenderControlName, w.transfer.size)) return ST_COMPLETE;
  return ST_START_PAGE;
}

// State 3 for a file of the transfer: its name part and its size go first.
uint16_t SendTransferFile(Qserve& q, const std::string& path) {
  EngineWork& w = W(q);
  int64_t size = q.files.Seek(w.file_handle, 0, 2);
  if (size < 0) return DosError(q);
  size_t cut = path.find_last_of("\\:");
  w.transfer.sent = 0;
  w.transfer.size = static_cast<uint32_t>(size);
  return AnnounceFile(q, cut == std::string::npos ? path : path.substr(cut + 1), w.transfer.size);
}

// State 9: the file's next bytes, unchanged, as far as the board takes them.
uint16_t SendTransferData(Qserve& q) {
  EngineWork& w = W(q);
  std::array<uint8_t, kPoolBlock> piece{};
  // Reading starts at the count of bytes the board has accepted, so a partly taken piece resumes
  // at the right byte. At offset 4096, with 2048 bytes read and 1000 taken, the next read begins
  // at 5096.
  int n = w.source->Read(w.transfer.sent, piece);
  if (n < 0) return SetEventError(q, DosErrorCode(static_cast<uint8_t>(-n)));
  if (n == 0) return ST_END_PAGE;
  int taken = BoardSink(q)(std::span<const uint8_t>(piece).first(static_cast<size_t>(n)));
  if (taken < 0) return ST_COMPLETE;
  w.transfer.sent += static_cast<uint32_t>(std::min(taken, n));
  return ST_FEED;
}

// State 10: the file is with the board; the next one goes into a block of its own.
uint16_t SendTransferEnd(Qserve& q) {
  EngineWork& w = W(q);
  if (w.transfer.control_sent && w.transfer.sent != w.transfer.size) SetEventError(q, kCasEmptyFile);
  std::array<uint8_t, 2> reply{};
  if (Cmd(q, CMD_GET_TRANSFER_STATE, {}, reply)) return ST_COMPLETE;
  // The control file ends here: it is neither counted as a page nor given a file record.
  if (!w.transfer.control_sent) return ST_END_FILE;
  ++w.pages_sent;
  PutU32(RecSpan(w), tcf::kBytesDone, w.transfer.sent);
  PutU32(RecSpan(w), tcf::kFileSize, w.transfer.size);
  // file_index is still that of the file just sent, so with three files index 2 marks the last
  // block. last_marked keeps the mark from being sent twice.
  if (w.file_index + 1u >= GetU16(w.event, tcf::kFileCount) && !w.last_marked) {
    Cmd(q, CMD_MARK_LAST_BLOCK);
    w.last_marked = true;
  }
  return ST_END_FILE;
}

// State 11 after the control file: it stays open as the event's; the files follow.
bool SendTransferControlDone(Qserve& q) {
  EngineWork& w = W(q);
  // Kind 4 also covers the files that follow, so control_sent tells the control file apart from
  // them.
  if (w.file_kind != 4 || w.transfer.control_sent) return false;
  w.source.reset();
  // The handle is dropped, not closed: control_handle is the same one, and OpenFile needs it to
  // read the file records.
  w.file_handle = -1;
  w.transfer.control_sent = true;
  return true;
}

std::string ReceivedPath(Qserve& q, uint16_t index) {
  // The sender's control file waits under the working name until it has been checked.
  return index == 0 ? EventFilePath(q, kKindConvert, static_cast<uint16_t>(q.engine.current_handle), 1)
                    : EventFilePath(q, kKindReceive, static_cast<uint16_t>(q.engine.current_handle), index);
}

// Opens the file that transfer.index names and starts its byte count at zero. Index 0 is the
// sender's control file; 1 and up are the announced files.
uint16_t ReceiveTransferOpen(Qserve& q) {
  EngineWork& w = W(q);
  w.transfer.received = 0;
  w.file_handle = q.files.Open(ReceivedPath(q, w.transfer.index), q.files.modes.control | kOpenCreate | kOpenTruncate);
  if (w.file_handle < 0) return SetEventError(q, DosError(q));
  return ST_RECEIVE_PAGE;
}

// State 14 for a file transfer: no file record until the sender's control file brings them.
uint16_t ReceiveTransferStart(Qserve& q) {
  EngineState& e = q.engine;
  EngineWork& w = W(q);
  std::fill(Rec(w), Rec(w) + tcf::kRecordSize, uint8_t{0});
  GetRemoteId(q);
  PutU16(w.event, tcf::kFileCount, 0);
  PutU16(w.event, tcf::kRecordOffset, tcf::kHeaderSize);
  if (HeaderText(w, tcf::kSenderName, tcf::kNameWidth).empty())
    records::PutText(w.event, tcf::kSenderName, tcf::kNameWidth, w.saved_remote);
  if (WriteHeader(q) < 0) SetEventError(q, DosError(q));
  SetStatus(w, 3);
  e.current_result = 3;
  // The reset must come before ReceiveTransferOpen, which picks the path by the transfer's index.
  w.transfer = {};
  return ReceiveTransferOpen(q);
}

// State 20 for a file transfer: the bytes as they come. The file is whole once the board's
// block is drained and the board has gone on to the next one, or the call is over.
uint16_t ReceiveTransferData(Qserve& q, std::span<const uint8_t> data) {
  EngineWork& w = W(q);
  if (!data.empty()) {
    DosPageFile pf(q.files, w.file_handle);
    if (int err = pf.Append(data)) return SetEventError(q, DosErrorCode(static_cast<uint8_t>(-err)));
    w.transfer.received += static_cast<uint32_t>(data.size());
    return ST_READ_DATA;
  }
  BoardStatus s = StatusOf(w);
  if (s.ready() && s.blocks_pending() >= 1) return ST_RECEIVE_PAGE_END;
  if (!s.line_in_use() && s.phase() == 0) return ST_RECEIVE_PAGE_END;
  return ST_READ_DATA;
}

// The sender's control file, checked as one from the far end, becomes the event's own: its
// file records announce what follows. The event stays a receive.
uint16_t TakeSenderControl(Qserve& q, const std::string& path) {
  EngineState& e = q.engine;
  EngineWork& w = W(q);
  DosFiles& f = q.files;
  auto refuse = [&] {
    f.Delete(path);
    return SetEventError(q, kBadSenderControl);
  };
  records::EventRecord rec;
  std::string unused;
  if (ControlFileCheck(q, path, rec, 1, unused)) return refuse();
  std::array<uint8_t, tcf::kHeaderSize> hd{};
  int h = f.Open(path, f.modes.read_only);
  if (h < 0) return refuse();
  int got = f.ReadExact(h, hd);
  f.Close(h);
  const int16_t count = static_cast<int16_t>(GetU16(hd, tcf::kFileCount));
  // The count is read as a signed word, so values from 0x8000 up are negative and refused along
  // with 0 and anything over 1000. The event type must be even, the kind that sends.
  if (got < 0 || hd[tcf::kTransferType] != 2 || hd[tcf::kEventType] % 2 != 0 || count < 1 || count > kMaxTransferFiles)
    return refuse();
  // The receive's provisional control file must be closed and deleted first, because the sender's
  // file takes over its path.
  if (e.control_handle >= 0) f.Close(e.control_handle);
  e.control_handle = -1;
  f.Delete(w.event_path);
  if (MoveOrCopyFile(q, path, w.event_path)) return refuse();
  e.control_handle = f.Open(w.event_path, f.modes.control);
  if (e.control_handle < 0) return SetEventError(q, DosError(q));
  // The receive's own fields over the sender's header.
  std::array<uint8_t, tcf::kHeaderSize> own{};
  // The receive's header is saved before the sender's is laid over it. Type, status, time, date
  // and remote id then return from the copy, while the file count and record offset stay the
  // sender's, so that ReadRecord finds the announced files.
  std::copy_n(w.event.begin(), tcf::kHeaderSize, own.begin());
  std::copy(hd.begin(), hd.end(), w.event.begin());
  w.event[tcf::kEventType] = own[tcf::kEventType];
  for (size_t at : {tcf::kStatus, tcf::kTime, tcf::kDate}) PutU16(w.event, at, GetU16(own, at));
  std::copy_n(own.begin() + tcf::kRemoteId, tcf::kRemoteIdWidth, w.event.begin() + tcf::kRemoteId);
  PutU16(w.event, tcf::kFilesDone, 0);
  if (WriteHeader(q) < 0) return SetEventError(q, DosError(q));
  return 0;
}

// State 17 for a file transfer: the file's name and size from the board, then its checks.
uint16_t ReceiveTransferFileEnd(Qserve& q) {
  EngineWork& w = W(q);
  DosFiles& f = q.files;
  std::array<uint8_t, 64> name_reply{};
  std::array<uint8_t, 4> size_reply{};
  if (Cmd(q, CMD_GET_FILE_NAME, {}, name_reply) || Cmd(q, CMD_GET_FILE_SIZE, {}, size_reply)) return ST_COMPLETE;
  std::string name(reinterpret_cast<const char*>(name_reply.data()), strnlen(reinterpret_cast<const char*>(name_reply.data()), 63));
  const uint32_t announced = GetU32(size_reply, 0);
  const uint16_t index = w.transfer.index;
  const std::string path = ReceivedPath(q, index);
  // Closed before the checks, because the file is moved, deleted or opened again below.
  f.Close(w.file_handle);
  w.file_handle = -1;
  if (name.empty() && w.transfer.received == 0) {
    // Nothing more came: fewer files than the sender announced.
    f.Delete(path);
    return SetEventError(q, kLineDropped);
  }
  if (index == 0) {
    if (name != kSenderControlName || announced != w.transfer.received) {
      f.Delete(path);
      return SetEventError(q, kBadSenderControl);
    }
    if (uint16_t r = TakeSenderControl(q, path)) return r;
  } else {
    // File 1 is described by record 0, since index 0 was the control file.
    if (ReadRecord(q, static_cast<uint16_t>(index - 1)) < 0) return SetEventError(q, DosError(q));
    // Both names pass through SafeDosName before they are compared. The far end's name is just
    // compared and recorded; the file on disk keeps the path ReceivedPath built from handle and
    // index. Differences in name or size are warnings, and the file is kept.
    std::string listed = SafeDosName(records::GetText(RecSpan(w), tcf::kPath, tcf::kPathWidth));
    const std::string safe = SafeDosName(name);
    if (safe != listed) SetEventError(q, kWarnNameDiffers);
    if (announced != w.transfer.received) SetEventError(q, kWarnSizeDiffers);
    int h = f.Open(path, f.modes.control);
    if (h >= 0) {
      f.SetFileTime(h, GetU32(RecSpan(w), tcf::kFileTime));  // the sender's date and time
      f.Close(h);
    }
    records::PutText(RecSpan(w), tcf::kPath, tcf::kPathWidth, safe);
    Rec(w)[tcf::kFileStatus] = 0;
    PutU32(RecSpan(w), tcf::kFileSize, w.transfer.received);
    PutU32(RecSpan(w), tcf::kBytesDone, w.transfer.received);
    PutU16(w.event, tcf::kFilesDone, static_cast<uint16_t>(GetU16(w.event, tcf::kFilesDone) + 1));
    if (WriteRecord(q, static_cast<uint16_t>(index - 1)) < 0 || WriteHeader(q) < 0) SetEventError(q, DosError(q));
  }
  std::array<uint8_t, 2> reply{};
  Cmd(q, CMD_GET_TRANSFER_STATE, {}, reply);
  return ST_RECEIVE_NEXT;
}

// State 25 for a file transfer: the next announced file, or the end.
uint16_t ReceiveTransferNext(Qserve& q) {
  EngineWork& w = W(q);
  // Warnings let the transfer go on; a failure ends it. With three files announced, indexes 1 to 3
  // are opened and index 4 leads to the hangup wait.
  if (Status(w) < -511) return ST_COMPLETE;
  ++w.transfer.index;
  if (w.transfer.index > GetU16(w.event, tcf::kFileCount)) return ST_WAIT_HANGUP;
  return ReceiveTransferOpen(q);
}

// A received file transfer that failed keeps none of its files.
void ReceiveTransferDiscard(Qserve& q, uint16_t handle) {
  EngineWork& w = W(q);
  q.files.Delete(EventFilePath(q, kKindConvert, handle, 1));
  // The file being received may not be covered by the header's count, so the larger of the two
  // numbers sets how far to delete.
  const uint16_t last = std::max<uint16_t>(GetU16(w.event, tcf::kFileCount), w.transfer.index);
  // The second bound also ends the loop for a count of 65535, which a 16-bit i could never exceed.
  for (uint16_t i = 1; i <= last && i <= kMaxTransferFiles; ++i) q.files.Delete(EventFilePath(q, kKindReceive, handle, i));
  PutU16(w.event, tcf::kFilesDone, 0);
}

// ---- state handlers

void ClearEventCounters(EngineWork& w) {
  w.dialled = w.connected = w.resend_mode = w.cover_pending = w.in_cover = false;
  w.call_seen = w.last_marked = false;
  w.file_index = w.pages_sent = w.dcx_page = 0;
  w.pages_at_file_start = 0;
  w.page_start_next = 0;
  w.resend.clear();
  w.resend_next = 0;
  w.page_starts = {};
  w.imager.reset();
  w.rx = ReceivedFax{};
  w.saved_remote.clear();
}

// Looks for work in a fixed order: an incoming call, then a busy line, then a task that is due.
// The argument is this step's board status result; without a fresh status nothing is started.
uint16_t Idle(Qserve& q, uint16_t r) {
  EngineState& e = q.engine;
  EngineWork& w = W(q);
  if (r) return ST_IDLE;
  if (w.answer_rings != q.counters.rings) w.answer_rings = static_cast<uint8_t>(q.counters.rings);
  if (w.need_configure) ConfigureBoard(q);
  else AutoAnswer(q, 1);
  if (e.board_failed) return ST_AFTER_EVENT;
  BoardStatus s = StatusOf(w);
  // From phase 4 up a call has come in. pending_type 1 tells StartEvent to receive, and answering
  // stays off while the event runs.
  if (s.phase() >= 4) {
    w.pending_type = 1;
    AutoAnswer(q, 0);
    return ST_START_EVENT;
  }
  if (s.phase() >= 1) return ST_IDLE;
  bool due = false;
  if (e.next_task.Handle == 0xFFFF) NextDueTask(q, 1);
  if (e.next_task.Handle != 0xFFFF) {
    // With the date in the upper word and the time in the lower, a plain number comparison puts
    // two moments in order.
    uint32_t now = (uint32_t{w.now_date} << 16) | w.now_time;
    if (e.next_task.DateTime <= now) due = true;
    else ScheduleAt(q, static_cast<uint16_t>(e.next_task.DateTime), static_cast<uint16_t>(e.next_task.DateTime >> 16));
  }
  if (due) {
    // A result of 1 means the line was taken while answering was being switched off. The task then
    // stays in next_task, answering is restored and the call goes first.
    if (AutoAnswer(q, 0) == 0) {
      w.pending_type = -1;
      return ST_START_EVENT;
    }
    AutoAnswer(q, 1);
  }
  // Messages still waiting to be fetched bring the engine back at once.
  if (q.res.wake_counter) SetCountdown(q, 0);
  return ST_IDLE;
}

// A failed or vanished task: its record leaves TASK.Q with a HISTORY.TXT line, so that it is
// not picked again.
void DropTask(Qserve& q, const records::EventRecord& rec, uint16_t code) {
  QueueDeleteEvent(q, rec.Handle, 0, kTaskQueue, true);
  if (q.settings.history_on) {
    // The task's own file may be gone, so the history line is built from a header that holds
    // nothing but the type, status and time of the queue record.
    std::array<uint8_t, tcf::kHeaderSize> hd{};
    hd[tcf::kEventType] = rec.Type;
    PutU16(hd, tcf::kStatus, code);
    PutU16(hd, tcf::kTime, static_cast<uint16_t>(rec.DateTime));
    PutU16(hd, tcf::kDate, static_cast<uint16_t>(rec.DateTime >> 16));
    HistoryWrite(q, hd);
  }
}

uint16_t StartIncoming(Qserve& q) {
  EngineState& e = q.engine;
  EngineWork& w = W(q);
  // The far end placed this call, so the event counts as dialled from the start and ReceiveDial
  // does not originate.
  w.dialled = true;
  std::string path;
  int handle = NewEventHandle(q, kKindConvert, path);
  if (handle < 0) return ST_AFTER_EVENT;
  w.event_path = path;
  w.task_path.clear();
  e.control_handle = q.files.Open(path, q.files.modes.control | kOpenCreate | kOpenTruncate);
  if (e.control_handle < 0) return ST_AFTER_EVENT;
  // Set once the control file is open. From here on EventRunning is true and errors are recorded
  // in this event; the failures above leave through ST_AFTER_EVENT because there is no event yet
  // to log.
  e.current_handle = static_cast<int16_t>(handle);
  e.current_type = 1;
  w.event.fill(0);
  w.event[tcf::kEventType] = 1;
  // A provisional value: ReceiveStart replaces it once the board reports the kind of transfer.
  w.event[tcf::kTransferType] = 3;
  SetStatus(w, 4);
  PutU16(w.event, tcf::kTime, w.now_time);
  PutU16(w.event, tcf::kDate, w.now_date);
  PutU16(w.event, tcf::kRecordOffset, tcf::kHeaderSize);
  records::PutText(w.event, tcf::kDestName, tcf::kNameWidth, q.settings.sender_name);
  e.current_result = 4;
  w.current_record.Handle = static_cast<uint16_t>(handle);
  w.current_record.Type = 1;
  w.current_record.DateTime = (uint32_t{w.now_date} << 16) | w.now_time;
  // The whole buffer is written, so the file already has space for the record behind the header.
  if (q.files.Seek(e.control_handle, 0, 0) < 0 || q.files.WriteExact(e.control_handle, w.event) < 0)
    return SetEventError(q, DosError(q));
  return ST_RECEIVE_DIAL;
}

uint16_t StartEvent(Qserve& q, uint16_t) {
  EngineState& e = q.engine;
  EngineWork& w = W(q);
  DosFiles& f = q.files;
  ClearEventCounters(w);
  FillWhen(q);
  if (w.pending_type == 1) {
    w.pending_type = -1;
    ClearNextTask(e);
    return StartIncoming(q);
  }
  // The record is copied before next_task is cleared, since the rest of the start works from it.
  records::EventRecord rec = e.next_task;
  ClearNextTask(e);
  if (rec.Handle == 0xFFFF) return ST_IDLE;
  w.current_record = rec;
  w.task_path = EventFilePath(q, kKindTask, rec.Handle, 0);
  // A polled send may wait long for its caller, so it runs from the task file and stays in the
  // queue until WaitPoll sees a call. Other types move to a working file and leave the queue here.
  if (rec.Type == 2) {
    w.event_path = w.task_path;
    w.still_queued = true;
  } else {
    w.event_path = EventFilePath(q, kKindConvert, rec.Handle, 0);
    f.Delete(w.event_path);
    if (uint8_t err = MoveOrCopyFile(q, w.task_path, w.event_path)) {
      if (err == 5) {
        AutoAnswer(q, 1);  // the file is in use: the task waits
        return ST_IDLE;
      }
      // Codes 2 and 3 mean the file or its path does not exist. Such a task can never run, so it
      // is dropped instead of being picked again.
      if (err == 2 || err == 3) DropTask(q, rec, DosErrorCode(err));
      w.event_path.clear();
      w.task_path.clear();
      return ST_IDLE;
    }
    QueueDeleteEvent(q, rec.Handle, 0, kTaskQueue, true);
  }
  e.current_handle = static_cast<int16_t>(rec.Handle);
  e.current_type = rec.Type;
  e.current_result = 1;
  e.control_handle = f.Open(w.event_path, f.modes.control);
  if (e.control_handle < 0) return SetEventError(q, DosError(q));
  std::span<uint8_t> hd(w.event.data(), tcf::kHeaderSize);
  if (f.ReadExact(e.control_handle, hd) < 0) return SetEventError(q, kCasBadControlFile);
  SetStatus(w, 1);
  if (Type(w) == 3 && ReadRecord(q, 0) == 0) WriteRecord(q, 0);
  if (ManualNumber(w)) {
    int64_t due = DateTimeToTicks(GetU16(w.event, tcf::kTime), GetU16(w.event, tcf::kDate));
    int64_t now = DateTimeToTicks(w.now_time, w.now_date);
    // A manual number needs someone at the telephone, so it is refused when more than half an hour
    // late: 1800 * 182 / 10 gives 32760 ticks. The test must come before the header's due time is
    // overwritten with the start time.
    if (due >= 0 && now >= 0 && now - due > int64_t{kManualLateSeconds} * 182 / 10)
      return SetEventError(q, kManualLate);
  }
  PutU16(w.event, tcf::kTime, w.now_time);
  PutU16(w.event, tcf::kDate, w.now_date);
  switch (Type(w)) {
    case 0:
      if (uint16_t err = SendDialString(q)) return SetEventError(q, err);
      if (w.event[tcf::kTransferType] != 2) CmdByte(q, CMD_SET_BLOCK_FLAG, w.event[tcf::kTransferType] & 1);
      // CmdByte records a failure in the status, so a negative value leads to completion.
      return EventRunning(q) && Status(w) >= 0 ? ST_OPEN_TRANSFER : ST_COMPLETE;
    case 2:
      // A polled send has no number to dial: its caller calls in.
      e.current_result = -1;
      // Mode 0 passes over other polled sends. WaitPoll uses the task found here to give up its
      // wait when that task falls due.
      NextDueTask(q, 0);
      if (w.event[tcf::kTransferType] != 2) CmdByte(q, CMD_SET_BLOCK_FLAG, w.event[tcf::kTransferType] & 1);
      return ST_OPEN_TRANSFER;
    case 1:
    case 3:
      return ST_RECEIVE_DIAL;
    default:
      return SetEventError(q, kUnknownType);
  }
}

// Prepares a send: the pool is started for filling, then a file transfer takes its own path. For a
// fax an imager is made, and the cover page, if the event asks for one, is rendered in full before
// feeding begins.
uint16_t OpenTransfer(Qserve& q, uint16_t) {
  EngineWork& w = W(q);
  if (PoolStart(q, CMD_POOL_FILL_START)) return ST_COMPLETE;
  if (FileTransfer(w)) return SendTransferOpen(q);
  std::array<uint8_t, 8> reply{};
  (void)reply;
  if (CmdWord(q, CMD_SET_TRANSFER_MODE, 0)) return ST_COMPLETE;
  w.imager = std::make_unique<PageImager>();
  // The low bit of the transfer type selects standard resolution when set and fine when clear.
  w.imager->fine = (w.event[tcf::kTransferType] & 1) == 0;
  if (!w.event[tcf::kCoverFlag]) return ST_OPEN_FILE;
  // The cover page: the logo at the top when one is named, then the texts.
  w.in_cover = true;
  // File index -1 marks the cover in the ring of page starts, so PageResult does not take it for a
  // page of a file.
  w.page_starts[w.page_start_next] = PageStart{0, -1, w.pages_sent, 0, {}, {}};
  w.page_start_next = static_cast<uint16_t>((w.page_start_next + 1) % kPageStarts);
  std::string logo = HeaderText(w, tcf::kLogoPath, tcf::kLogoWidth);
  if (!logo.empty()) {
    int h = q.files.Open(logo, q.files.modes.read_only);
    if (h >= 0) {
      DosFileSource src(q.files, h);
      Produced p;
      if (w.imager->StartPcxPage(&src, 0, 0) == 0) {
        // The logo is produced in one go, not in slices as the pages are. An error ends the loop
        // with what has been drawn, and the guard bounds the number of passes.
        for (int guard = 0; guard < 1 << 16; ++guard)
          if (w.imager->Produce(1 << 20, p) || p != Produced::kMore) break;
        w.imager->EmitBlankLines(48);
      }
      q.files.Close(h);
    }
  }
  PageImager::Cover c;
  c.to = HeaderText(w, tcf::kDestName, tcf::kNameWidth);
  if (c.to.empty()) c.to = HeaderText(w, tcf::kPhone, tcf::kPhoneWidth);
  c.from = HeaderText(w, tcf::kSenderName, tcf::kNameWidth);
  c.total_pages = GetU32(w.event, tcf::kTotalPages);
  c.when = w.when;
  // The cover text follows the header up to the first file record.
  uint16_t records_at = GetU16(w.event, tcf::kRecordOffset);
  // The text is read if it is shorter than 4096 bytes, and it ends at its first zero. Without it
  // the cover still goes out with names, pages and date.
  if (records_at > tcf::kHeaderSize && records_at - tcf::kHeaderSize < 4096) {
    std::vector<uint8_t> text(records_at - tcf::kHeaderSize);
    if (q.files.Seek(q.engine.control_handle, tcf::kHeaderSize, 0) >= 0 &&
        q.files.ReadExact(q.engine.control_handle, text) == 0) {
      size_t n = std::find(text.begin(), text.end(), uint8_t{0}) - text.begin();
      c.cover_text.assign(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    }
  }
  w.imager->CoverPage(c);
  return ST_FEED;
}

// Opens the next file and sets up its page format. When no files are left it decides what follows:
// an error if no page was made, a wait for the caller of a polled send, dialling, or the end of
// the send if the call is already up.
uint16_t OpenFile(Qserve& q, uint16_t) {
  EngineWork& w = W(q);
  DosFiles& f = q.files;
  uint16_t count = GetU16(w.event, tcf::kFileCount);
  if (w.file_index >= count) {
    if (w.pages_sent == 0) return SetEventError(q, kCasNothingToSend);
    if (Type(w) == 2) {
      if (w.connected) return ST_SEND_END;
      AutoAnswer(q, 1);
      return ST_WAIT_POLL;
    }
    return w.dialled ? ST_SEND_END : ST_DIAL;
  }
  // A file that cannot be sent is passed over. The code decides what follows: a warning goes on to
  // the next file, a failure below -511 ends the event.
  auto skip = [&](uint16_t code) {
    SetEventError(q, code);
    CloseFile(q);
    ++w.file_index;
    return Status(w) < -511 ? ST_COMPLETE : ST_OPEN_FILE;
  };
  if (ReadRecord(q, w.file_index) < 0) return skip(DosError(q));
  std::string path = records::GetText(RecSpan(w), tcf::kPath, tcf::kPathWidth);
  w.file_handle = f.Open(path, f.modes.read_only);
  if (w.file_handle < 0) return skip(DosError(q));
  w.source = std::make_unique<DosFileSource>(f, w.file_handle);
  w.file_kind = w.event[tcf::kTransferType] == 2 ? 4 : Rec(w)[tcf::kFileType];
  int8_t inches = static_cast<int8_t>(Rec(w)[tcf::kPageInches]);
  uint8_t eighths = Rec(w)[tcf::kPageEighths];
  // Lengths are in lines at 200 to the inch, so 8 inches and 4 eighths give 1600 + 100 = 1700.
  // Zero inches means the default of 2200, or 11 inches, and -1 gives 0, which EndPage takes as no
  // padding.
  w.page_length = inches == -1 ? 0 : inches == 0 ? 2200 : eighths * 25u + inches * 200u;
  bool compressed = Rec(w)[tcf::kTextSize] == 1;
  w.lines_per_page = TextLinesPerPage(inches, eighths, compressed);
  w.dcx_page = 0;
  w.pages_at_file_start = w.pages_sent;
  w.imager->text_cursor = TextCursor{};
  w.imager->pagination = TextPagination{};
  if (w.file_kind == 2) {
    std::array<uint8_t, 4 + 4 * kDcxTableEntries> t{};
    int n = w.source->Read(0, t);
    if (n < 0) return skip(DosErrorCode(static_cast<uint8_t>(-n)));
    w.dcx_table.assign(kDcxTableEntries, 0);
    // Takes the offsets that were read completely, as a short file may end inside the table: 20
    // bytes hold the mark and four entries. The rest stay zero, which also ends the list of pages.
    for (size_t i = 0; i < kDcxTableEntries && 8 + 4 * i <= static_cast<size_t>(n); ++i)
      w.dcx_table[i] = GetU32(t, 4 + 4 * i);
    if (GetU32(t, 0) != kDcxMagic || w.dcx_table[0] == 0) return skip(kCasBadImage);
  } else if (w.file_kind == 4) {
    if (uint16_t e = SendTransferFile(q, path)) return skip(e);
  } else if (w.file_kind > 2) {
    return skip(kCasBadImage);
  }
  return ST_START_PAGE;
}

// Puts the imager at the start of a page and saves that position in a ring, so the page can be
// produced again if the far end asks. In resend mode the position comes from the resend list.
uint16_t StartPage(Qserve& q, uint16_t) {
  EngineWork& w = W(q);
  if (w.file_kind == 4) return ST_FEED;
  PageImager& im = *w.imager;
  if (w.resend_mode) {
    if (w.resend_next >= w.resend.size()) return ST_SEND_END;
    const PageStart& p = w.resend[w.resend_next];
    if (p.file_index < 0) return ST_END_FILE;
    if (p.file_index != w.file_index || w.file_handle < 0) {
      CloseFile(q);
      w.file_index = static_cast<uint16_t>(p.file_index);
      // OpenFile is called as a function here, not as a state. It resets the page number, text
      // cursor and pagination, so the saved values must be put in after it.
      if (OpenFile(q, 0) != ST_START_PAGE) return ST_END_FILE;
    }
    w.dcx_page = p.dcx_page;
    im.text_cursor = p.text;
    im.pagination = p.pagination;
  }
  // Taken before any output is produced, so it describes where the page begins. The image offset
  // is added below for DCX pages.
  PageStart start{0, static_cast<int16_t>(w.file_index), w.pages_sent, w.dcx_page, im.text_cursor,
                  im.pagination};
  uint16_t err = 0;
  if (w.file_kind == 0) {
    im.StartTextPage(w.source.get(), Rec(w)[tcf::kTextSize] == 1 ? Font::kCompressed : Font::kNormal,
                     w.lines_per_page);
  } else if (w.file_kind == 1) {
    err = im.StartPcxPage(w.source.get(), 0, 0);
  } else {
    uint32_t at = w.dcx_table[w.dcx_page];
    // A page ends where the next one begins, and 0 says there is no next offset. With a table of
    // 4100, 9000, 0 the first page runs from 4100 to 9000 and the second gets end 0. An end at or
    // before the start is refused.
    uint32_t end = w.dcx_page + 1u < kDcxTableEntries ? w.dcx_table[w.dcx_page + 1] : 0;
    start.offset = at;
    err = end && end <= at ? kCasBadImage : im.StartPcxPage(w.source.get(), at, end);
  }
  if (err) return SetEventError(q, err);
  w.page_starts[w.page_start_next] = start;
  w.page_start_next = static_cast<uint16_t>((w.page_start_next + 1) % kPageStarts);
  return ST_HEADER_LINE;
}

uint16_t HeaderLineState(Qserve& q, uint16_t) {
  EngineWork& w = W(q);
  // Every page after the first carries the header line.
  if (w.pages_sent > 0) {
    std::string to = HeaderText(w, tcf::kDestName, tcf::kNameWidth);
    if (to.empty()) to = HeaderText(w, tcf::kPhone, tcf::kPhoneWidth);
    w.imager->page_lines = 0;
    w.imager->HeaderLine(to, HeaderText(w, tcf::kSenderName, tcf::kNameWidth), w.when,
                         w.pages_sent + 1u, GetU32(w.event, tcf::kTotalPages));
  }
  return ST_FEED;
}

// A page the far end asks for again goes to the resend list.
void PageResult(Qserve& q) {
  EngineWork& w = W(q);
  uint8_t page = StatusOf(w).page_number();
  Cmd(q, CMD_CLEAR_MODE_BIT5);
  if (w.event[tcf::kCoverFlag] && page == 1) return;
  for (const PageStart& p : w.page_starts) {
    if (p.pages_sent + 1u == page && p.file_index >= 0) {
      if (w.resend.size() < kPageStarts) w.resend.push_back(p);
      else SetEventError(q, kWarnResendFull);
      return;
    }
  }
}

// Brings the event up to date with the line while sending. The first time phase 3 shows, the far
// end's id is fetched and fills an empty destination name. connected then stays set, which lets
// callers tell a dropped call from one that has not come up.
void FollowLine(Qserve& q) {
  EngineWork& w = W(q);
  BoardStatus s = StatusOf(w);
  if (s.phase() != 0) w.call_seen = true;
  if (s.phase() == 3 && !w.connected) {
    GetRemoteId(q);
    if (HeaderText(w, tcf::kDestName, tcf::kNameWidth).empty())
      records::PutText(w.event, tcf::kDestName, tcf::kNameWidth, w.saved_remote);
    w.connected = true;
  }
  // Only a positive status moves to 3, so a warning or failure already recorded is not lost.
  if (w.connected && Status(w) > 0) SetStatus(w, 3);
  if (s.page_result()) PageResult(q);
}

bool AllQueued(EngineWork& w) {
  return w.file_index >= GetU16(w.event, tcf::kFileCount) && !w.in_cover;
}

uint16_t SendData(Qserve& q, uint16_t);

// Decides whether to produce more output, to start the call or to wait for room in the pool.
uint16_t Feed(Qserve& q, uint16_t) {
  EngineWork& w = W(q);
  BoardStatus s = StatusOf(w);
  if (Type(w) == 2 && !w.connected) {
    // The caller of a polled send has arrived: WaitPoll must first take the task out of the queue.
    if (s.phase() == 3) return ST_WAIT_POLL;
  }
  FollowLine(q);
  if (w.connected && s.phase() == 0) return SetEventError(q, kLineDropped);
  // Ten blocks are queued before the call starts, so the board has data in hand when the far end
  // answers. A polled send switches answering on instead of dialling.
  if (!w.dialled && QueuedBlocks(w) >= 10) {
    if (Type(w) == 0) return ST_DIAL;
    AutoAnswer(q, 1);
    return ST_WAIT_POLL;
  }
  // Goes on while the pool has more than 17 blocks free or less than one block of output is
  // waiting. Otherwise WaitLine holds until the same mark is passed.
  if (s.free_blocks() > 17 || w.imager->out.Pending() < kBlockBytes) return SendData(q, 0);
  return ST_WAIT_LINE;
}

uint16_t WaitLine(Qserve& q, uint16_t) {
  EngineWork& w = W(q);
  BoardStatus s = StatusOf(w);
  FollowLine(q);
  // The board posts a result when a call fails; phase 0 only ends a call that was up.
  if (s.phase() == 0 && w.connected) return SetEventError(q, kLineDropped);
  if (s.free_blocks() > 17) return ST_FEED;
  return ST_WAIT_LINE;
}

// May be entered again; dialled keeps the originate from being sent twice. Afterwards the event
// goes to its end if everything is with the board, or else back to feeding by way of WaitLine.
uint16_t Dial(Qserve& q, uint16_t) {
  EngineWork& w = W(q);
  if (!w.dialled) {
    if (ManualNumber(w)) AutoAnswer(q, 3);
    if (Cmd(q, CMD_ORIGINATE)) return ST_COMPLETE;
    w.dialled = true;
    if (Status(w) > 0) SetStatus(w, 2);
    q.engine.current_result = 2;
  }
  return AllQueued(w) && w.imager->out.Pending() == 0 ? ST_SEND_END : ST_WAIT_LINE;
}

// Makes the function the imager's output is flushed through. It returns the number of bytes the
// board took, which may be fewer than offered, or -1 after an error that Cmd has already recorded.
// It refers to q, so it must not outlive it.
BlockSink BoardSink(Qserve& q) {
  return [&q](std::span<const uint8_t> bytes) -> int {
    // The block travels from QSERVE's board buffer, where the driver moves it from.
    FarPtr buf = BlockBuffer(q);
    q.machine.mem().Write(buf, bytes);
    // Far address and length, each word low byte first: 2048 bytes at 1234:0100 give 00 01 34 12
    // 00 08.
    const uint8_t p[6] = {static_cast<uint8_t>(buf.off), static_cast<uint8_t>(buf.off >> 8),
                          static_cast<uint8_t>(buf.seg), static_cast<uint8_t>(buf.seg >> 8),
                          static_cast<uint8_t>(bytes.size()), static_cast<uint8_t>(bytes.size() >> 8)};
    std::array<uint8_t, 2> reply{};
    if (Cmd(q, CMD_WRITE_DATA, p, reply)) return -1;
    return reply[0] | reply[1] << 8;
  };
}

// Also called directly by Feed. Output left from earlier goes out before more is produced, so the
// order of the data holds and the buffer does not grow while the board is full.
uint16_t SendData(Qserve& q, uint16_t) {
  EngineWork& w = W(q);
  if (w.file_kind == 4) return SendTransferData(q);
  PageImager& im = *w.imager;
  int flushed = im.out.Flush(BoardSink(q), false);
  if (flushed < 0) return ST_COMPLETE;
  if (flushed > 0) return ST_FEED;  // the board has no room: try on a later run
  // CoverPage has rendered the whole cover already, so once its output is gone the page is over.
  if (w.in_cover) return ST_END_PAGE;
  Produced p;
  if (uint16_t e = im.Produce(kProduceBudget, p)) return SetEventError(q, e);
  if (p != Produced::kMore) {
    w.text_ended = p == Produced::kTextEnd;
    return ST_END_PAGE;
  }
  return ST_FEED;
}

// Entered again as long as the board has no room for the rest of the page. page_padded makes sure
// the blank lines are added once.
uint16_t EndPage(Qserve& q, uint16_t) {
  EngineWork& w = W(q);
  if (w.file_kind == 4) return SendTransferEnd(q);
  PageImager& im = *w.imager;
  if (!w.page_padded) {
    // Only text pages are filled to their length; images and the cover keep their own.
    if (!w.in_cover && w.file_kind == 0 && w.page_length) im.PadPage(w.page_length);
    w.page_padded = true;
  }
  int flushed = im.out.Flush(BoardSink(q), true);
  if (flushed < 0) return ST_COMPLETE;
  if (flushed > 0) return ST_END_PAGE;
  w.page_padded = false;
  std::array<uint8_t, 2> reply{};
  if (Cmd(q, CMD_GET_TRANSFER_STATE, {}, reply)) return ST_COMPLETE;
  ++w.pages_sent;
  if (w.in_cover) return ST_END_FILE;
  ++w.dcx_page;
  // A resend repeats one page at a time. Otherwise a PCX file is one page, text ends when the
  // producer says so, and a DCX file ends at the first zero offset or a full table.
  bool file_ends = w.resend_mode || w.file_kind == 1 || (w.file_kind == 0 && w.text_ended) ||
                   (w.file_kind == 2 && (w.dcx_page >= kDcxTableEntries || w.dcx_table[w.dcx_page] == 0));
  w.text_ended = false;
  if (!file_ends) return ST_START_PAGE;
  // The last page of the event: the board learns it now, so it ends the call after it.
  if (!w.resend_mode && w.file_index + 1u >= GetU16(w.event, tcf::kFileCount) && !w.last_marked) {
    Cmd(q, CMD_MARK_LAST_BLOCK);
    w.last_marked = true;
  }
  return ST_END_FILE;
}

uint16_t EndFile(Qserve& q, uint16_t) {
  EngineWork& w = W(q);
  if (SendTransferControlDone(q)) return ST_OPEN_FILE;
  CloseFile(q);
  // A repeated page was counted in its file record the first time, so just the resend list
  // advances.
  if (w.resend_mode) {
    ++w.resend_next;
    return w.resend_next < w.resend.size() ? ST_START_PAGE : ST_SEND_END;
  }
  // The cover belongs to no file record, so neither the files-done count nor file_index moves.
  if (w.in_cover) {
    w.in_cover = false;
    return ST_OPEN_FILE;
  }
  PutU16(w.event, tcf::kFilesDone, static_cast<uint16_t>(GetU16(w.event, tcf::kFilesDone) + 1));
  Rec(w)[tcf::kFileStatus] = 1;
  // The file's own pages are the difference from the count at its start: if it began at 3 and 8
  // are sent now, it had 5.
  PutU16(RecSpan(w), tcf::kFilePagesDone, static_cast<uint16_t>(w.pages_sent - w.pages_at_file_start));
  if (WriteRecord(q, w.file_index) < 0) {
    SetEventError(q, DosError(q));
    if (Status(w) < -511) return ST_COMPLETE;
  }
  ++w.file_index;
  w.pages_at_file_start = w.pages_sent;
  return ST_OPEN_FILE;
}

constexpr uint32_t kCallStartRuns = 100;

uint16_t SendEnd(Qserve& q, uint16_t) {
  EngineWork& w = W(q);
  BoardStatus s = StatusOf(w);
  // Pages asked for again are sent before the end of the call is judged.
  if (w.resend_next < w.resend.size() && !w.resend_mode) {
    w.resend_mode = true;
    return ST_START_PAGE;
  }
  FollowLine(q);
  if (!w.dialled) return ST_DIAL;
  // A failed call posts its result: fetch a message still waiting before judging the end.
  if (s.phase() == 0 && q.res.wake_counter) return ST_SEND_END;
  // The board keeps counting the last page's block after a good call; blocks left over count
  // only while the last page was not yet marked.
  if (w.connected && s.phase() == 0 && s.blocks_pending() && !w.last_marked)
    return SetEventError(q, kLineDropped);
  // FollowLine may just have added a page to the list; the next run then enters resend mode at the
  // top.
  if (w.resend_next < w.resend.size() && !w.resend_mode) return ST_SEND_END;
  if (Type(w) == 2 && ((s.blocks_pending() && !w.last_marked) || s.line_in_use())) return ST_SEND_END;
  if (s.line_in_use() || s.redial_pending() || s.phase() != 0) return ST_SEND_END;
  // The originate may not have taken the line yet; a call that never came up posts its result.
  if (!w.connected && !w.call_seen && ++w.wait_runs < kCallStartRuns) return ST_SEND_END;
  w.wait_runs = 0;
  if (!w.connected) return SetEventError(q, kLineDropped);
  return ST_COMPLETE;
}

// Holds a polled send ready until a caller arrives. The task is still in the queue during the
// wait, so giving it up needs no log entry: the board is reset, the files are closed and the task
// can be picked again.
uint16_t WaitPoll(Qserve& q, uint16_t) {
  EngineState& e = q.engine;
  EngineWork& w = W(q);
  BoardStatus s = StatusOf(w);
  if (e.cancel_poll_wait) {
    e.cancel_poll_wait = 0;
    ResetBoard(q);
    EndEventFiles(q);
    e.current_handle = -1;
    e.current_result = -1;
    return ST_RECOVER;
  }
  if (s.phase() == 3) {
    // A caller polls: the task leaves the queue and runs as an event of its own.
    PutU16(w.event, tcf::kTime, w.now_time);
    PutU16(w.event, tcf::kDate, w.now_date);
    w.connected = w.dialled = true;
    AutoAnswer(q, 0);
    GetRemoteId(q);
    WriteHeader(q);
    // The file must be closed before it can be moved. The header, with the caller's id, is written
    // first so that the moved file carries it.
    if (e.control_handle >= 0) q.files.Close(e.control_handle);
    std::string working = EventFilePath(q, kKindConvert, w.current_record.Handle, 0);
    q.files.Delete(working);
    if (MoveOrCopyFile(q, w.event_path, working) == 0) w.event_path = working;
    e.control_handle = q.files.Open(w.event_path, q.files.modes.control);
    QueueDeleteEvent(q, w.current_record.Handle, 0, kTaskQueue, true);
    w.still_queued = false;
    e.current_result = 3;
    if (e.control_handle < 0) return SetEventError(q, DosError(q));
    // Output that did not fit during the wait still has to go out; otherwise the event is at its
    // end already.
    return w.imager && w.imager->out.Pending() ? ST_FEED : ST_SEND_END;
  }
  // The wait is given up only while the line is free, so a call that is just coming in is not cut
  // off.
  if (!s.line_in_use() && e.next_task.Handle != 0xFFFF) {
    uint32_t now = (uint32_t{w.now_date} << 16) | w.now_time;
    if (e.next_task.DateTime <= now) {
      // Another task is due: the wait is given up and taken up again after it.
      ResetBoard(q);
      EndEventFiles(q);
      e.current_handle = -1;
      e.current_result = -1;
      return ST_RECOVER;
    }
  }
  return ST_WAIT_POLL;
}

// ---- receiving

uint16_t ReceiveDial(Qserve& q, uint16_t) {
  EngineWork& w = W(q);
  PoolStart(q, CMD_POOL_DRAIN_START);
  if (Type(w) == 3 && !w.dialled) {
    if (ManualNumber(w)) {
      AutoAnswer(q, 3);
      CmdByte(q, CMD_REQUEST_ACTION, 1);
    } else {
      if (uint16_t err = SendDialString(q)) return SetEventError(q, err);
      if (Cmd(q, CMD_ORIGINATE)) return ST_COMPLETE;
    }
  } else {
    AutoAnswer(q, 1);
  }
  w.dialled = true;
  return ST_RECEIVE_START;
}

uint16_t ReceiveStart(Qserve& q, uint16_t) {
  EngineState& e = q.engine;
  EngineWork& w = W(q);
  BoardStatus s = StatusOf(w);
  if (s.phase() != 0) w.call_seen = true;
  if (s.phase() != 4) {
    // The call has not come up yet, or this event placed it: it gets 400 runs to reach phase 4. An
    // incoming call that was seen and has fallen back to phase 0 is over at once.
    if (s.phase() != 0 || Type(w) == 3 || !w.call_seen) {
      if (++w.wait_runs > 400) return SetEventError(q, kLineDropped);
      return ST_RECEIVE_START;
    }
    return SetEventError(q, kLineDropped);
  }
  // 2 is a file transfer, 1 a standard fax and 0 a fine one, the same numbers the send side reads
  // from this field.
  w.event[tcf::kTransferType] = s.file_transfer() ? 2 : s.standard() ? 1 : 0;
  if (FileTransfer(w)) return ReceiveTransferStart(q);
  std::fill(Rec(w), Rec(w) + tcf::kRecordSize, uint8_t{0});
  Rec(w)[tcf::kFileType] = 2;
  Rec(w)[tcf::kFileStatus] = 4;
  GetRemoteId(q);
  std::string path = EventFilePath(q, kKindReceive, static_cast<uint16_t>(e.current_handle), 1);
  records::PutText(RecSpan(w), tcf::kPath, tcf::kPathWidth, path);
  PutU16(w.event, tcf::kFileCount, 1);
  PutU16(w.event, tcf::kRecordOffset, tcf::kHeaderSize);
  w.file_handle = q.files.Open(path, q.files.modes.control | kOpenCreate | kOpenTruncate);
  if (w.file_handle < 0) return SetEventError(q, DosError(q));
  w.rx = ReceivedFax{};
  w.rx.fine = w.event[tcf::kTransferType] == 0;
  DosPageFile pf(q.files, w.file_handle);
  // The DCX file is begun before any page, so the page data comes after the space for its table.
  if (int err = w.rx.DcxStart(pf)) return SetEventError(q, DosErrorCode(static_cast<uint8_t>(-err)));
  if (HeaderText(w, tcf::kSenderName, tcf::kNameWidth).empty())
    records::PutText(w.event, tcf::kSenderName, tcf::kNameWidth, w.saved_remote);
  if (WriteHeader(q) < 0 || WriteRecord(q, 0) < 0) SetEventError(q, DosError(q));
  SetStatus(w, 3);
  e.current_result = 3;
  return ST_RECEIVE_PAGE;
}

uint16_t ReceivePage(Qserve& q, uint16_t) {
  EngineWork& w = W(q);
  if (FileTransfer(w)) return ST_RECEIVE_POLL;
  // Checked before the page is begun, so the file does not get a page beyond the limit.
  if (w.rx.pages >= kMaxReceivedPages) return SetEventError(q, kTooManyPages);
  DosPageFile pf(q.files, w.file_handle);
  if (int err = w.rx.PageStart(pf)) return SetEventError(q, DosErrorCode(static_cast<uint8_t>(-err)));
  return ST_RECEIVE_POLL;
}

uint16_t ReceivePoll(Qserve& q, uint16_t) {
  EngineWork& w = W(q);
  BoardStatus s = StatusOf(w);
  // A full pool is recorded as a warning; reading goes on, since that is what frees blocks.
  if (s.free_blocks() == 0) SetEventError(q, kWarnNoBlock);
  return ST_READ_DATA;
}

// The receive side of the pool, as the status shows it: the host's block drained (40h) and
// a block behind it (blocks in use counts it), or data waiting.
bool PageBlockDone(BoardStatus s) { return (s.flags() & 0x40) && s.blocks_pending() >= 1; }
bool CallOver(BoardStatus s) { return s.phase() == 0 || s.phase() == 7; }
constexpr uint32_t kBetweenPagesRuns = 400;

uint16_t ReadData(Qserve& q, uint16_t) {
  EngineWork& w = W(q);
  FarPtr buf = BlockBuffer(q);
  const uint8_t p[6] = {static_cast<uint8_t>(buf.off), static_cast<uint8_t>(buf.off >> 8),
                        static_cast<uint8_t>(buf.seg), static_cast<uint8_t>(buf.seg >> 8),
                        static_cast<uint8_t>(1514 & 0xFF), static_cast<uint8_t>(1514 >> 8)};
  std::array<uint8_t, 2> reply{};
  if (Cmd(q, CMD_READ_DATA, p, reply)) return ST_COMPLETE;
  // The count is held to the 1514 bytes asked for, so a larger answer cannot make the copy run
  // past the request.
  uint16_t got = std::min<uint16_t>(static_cast<uint16_t>(reply[0] | reply[1] << 8), 1514);
  if (FileTransfer(w)) {
    std::vector<uint8_t> data(got);
    q.machine.mem().Read(buf, data);
    return ReceiveTransferData(q, data);
  }
  if (got == 0) {
    BoardStatus s = StatusOf(w);
    // The page is whole once its block is drained and the line has gone on to a block of its
    // own (the board starts one at every page end), or once the call is over. Between the
    // negotiation and the page's first row nothing comes yet.
    if (PageBlockDone(s) || CallOver(s)) return ST_RECEIVE_PAGE_END;
    return ST_READ_DATA;
  }
  std::vector<uint8_t> data(got);
  q.machine.mem().Read(buf, data);
  DosPageFile pf(q.files, w.file_handle);
  if (int err = w.rx.RowSplitWrite(pf, data)) return SetEventError(q, DosErrorCode(static_cast<uint8_t>(-err)));
  return ST_READ_DATA;
}

// Closes the page in the file and goes on to the next one. The board's transfer state is read
// first, and its answer is not needed here.
uint16_t ReceivePageEnd(Qserve& q, uint16_t) {
  EngineWork& w = W(q);
  if (FileTransfer(w)) return ReceiveTransferFileEnd(q);
  std::array<uint8_t, 2> reply{};
  Cmd(q, CMD_GET_TRANSFER_STATE, {}, reply);
  DosPageFile pf(q.files, w.file_handle);
  uint16_t warning = 0;
  bool empty = w.rx.page_bytes == 0 && w.rx.kept.empty();
  if (empty) {
    // The call ended without another page: nothing of it is kept.
    w.rx.CutPageInProgress(pf);
    return ST_RECEIVE_END;
  }
  if (int err = w.rx.PageEnd(pf, warning)) return SetEventError(q, DosErrorCode(static_cast<uint8_t>(-err)));
  if (warning) SetEventError(q, warning);
  // On the receive side pages_sent counts the pages received.
  ++w.pages_sent;
  return ST_RECEIVE_NEXT;
}

uint16_t ReceiveNext(Qserve& q, uint16_t) {
  EngineWork& w = W(q);
  if (FileTransfer(w)) return ReceiveTransferNext(q);
  BoardStatus s = StatusOf(w);
  // The next page's data may already wait in the pool, whatever the phase says by now.
  bool data = !(s.flags() & 0x40) || s.blocks_pending() >= 1;
  if (s.phase() == 4 || data) {
    // Reset here so that the next gap between pages gets its full number of runs.
    w.wait_runs = 0;
    return ST_RECEIVE_PAGE;
  }
  // Between pages the call negotiates (5) or answers the post-page command (6).
  if ((s.phase() == 5 || s.phase() == 6) && ++w.wait_runs < kBetweenPagesRuns) return ST_RECEIVE_NEXT;
  w.wait_runs = 0;
  return ST_RECEIVE_END;
}

// Writes the page table, then fills in the page counts, size and time if at least one page came.
// With none, the record keeps status 4 from ReceiveStart.
uint16_t ReceiveEnd(Qserve& q, uint16_t) {
  EngineWork& w = W(q);
  DosPageFile pf(q.files, w.file_handle);
  if (int err = w.rx.TableWrite(pf)) return SetEventError(q, DosErrorCode(static_cast<uint8_t>(-err)));
  if (w.rx.pages > 0) {
    PutU32(w.event, tcf::kPagesDone, w.pages_sent);
    PutU32(w.event, tcf::kTotalPages, w.pages_sent);
    PutU16(RecSpan(w), tcf::kFilePagesDone, w.pages_sent);
    PutU16(RecSpan(w), tcf::kFilePages, w.pages_sent);
    PutU16(w.event, tcf::kFilesDone, 1);
    Rec(w)[tcf::kFileStatus] = 0;
    // Read after the table was written, so it is the file's final size.
    PutU32(RecSpan(w), tcf::kFileSize, pf.End());
    PutU32(RecSpan(w), tcf::kFileTime, (uint32_t{w.now_date} << 16) | w.now_time);
  }
  if (WriteRecord(q, 0) < 0) SetEventError(q, DosError(q));
  return ST_WAIT_HANGUP;
}

uint16_t WaitHangup(Qserve& q, uint16_t) {
  return StatusOf(W(q)).line_in_use() ? ST_WAIT_HANGUP : ST_COMPLETE;
}

// ---- completion

bool Retryable(int16_t status) {
  for (uint8_t n : kResultRetry)
    if (status == static_cast<int16_t>(0xFC00 - n)) return true;
  return false;
}

// Puts a failed send back in the task queue with a later time and a higher retry count. Returns 0
// on success; otherwise the code, which Complete records as the event's status.
uint16_t Resubmit(Qserve& q) {
  EngineWork& w = W(q);
  DosFiles& f = q.files;
  // The next attempt waits a pause; the retry count lives in the header only.
  int64_t at = DateTimeToTicks(w.now_time, w.now_date);
  uint32_t secs = w.now_seconds + kRetryPauseSeconds;
  uint16_t date = w.now_date;
  // At 23:59:30 the sum is 86370 + 60 = 86430 seconds, which wraps to 30.
  if (secs >= 86400) {
    secs -= 86400;
    // The next day: the date word of tomorrow, found by the tick arithmetic.
    for (uint16_t d = static_cast<uint16_t>(w.now_date + 1); d < w.now_date + 40; ++d)
      if (DateTimeToTicks(0, d) == (at / kTicksPerDay + 1) * kTicksPerDay) {
        date = d;
        break;
      }
  }
  uint16_t time = static_cast<uint16_t>((secs / 3600) << 11 | ((secs / 60) % 60) << 5 | (secs % 60) / 2);
  PutU16(w.event, tcf::kTime, time);
  PutU16(w.event, tcf::kDate, date);
  w.event[tcf::kRetryCount] = static_cast<uint8_t>(w.event[tcf::kRetryCount] + 1);
  SetStatus(w, 0);
  WriteHeader(q);
  // The header is written and the file closed before the move, since the moved file is what gets
  // submitted.
  f.Close(q.engine.control_handle);
  q.engine.control_handle = -1;
  std::string tmp = q.settings.queue_dirs[kTaskQueue] + HexDigits4(w.current_record.Handle) + "0000.TMP";
  f.Delete(tmp);
  if (uint8_t e = MoveOrCopyFile(q, w.event_path, tmp)) return DosErrorCode(e);
  uint16_t r = SubmitTask(q, tmp);
  if (static_cast<int16_t>(r) < 0) {
    // The queue refused the task, so the file returns to its working path, where Complete expects
    // it.
    MoveOrCopyFile(q, tmp, w.event_path);
    return r;
  }
  return 0;
}

// A log that cannot be opened counts as empty, which ends the loop in PruneLog.
uint16_t CountLogged(Qserve& q) {
  records::QueueHead head;
  if (QueueOpen(q, kLogQueue, head) < 0) return 0;
  QueueClose(q, kLogQueue);
  return head.Count;
}

// Removes records from the front of the log, the oldest first, until the limit holds. The count is
// read again each time, and 64 passes at most bound the work of one event. A limit of 0 turns
// pruning off.
void PruneLog(Qserve& q) {
  for (int guard = 0; guard < 64 && q.settings.log_limit && CountLogged(q) > q.settings.log_limit; ++guard) {
    records::QueueHead head;
    if (QueueOpen(q, kLogQueue, head) < 0) return;
    records::EventRecord oldest;
    int r = QueueReadRecord(q, kLogQueue, head.First, oldest);
    QueueClose(q, kLogQueue);
    if (r < 0 || QueueDeleteEvent(q, oldest.Handle, 0, kLogQueue, false)) return;
  }
}

// Ends an event: the status is settled, a retry is tried, then files, history, queues and counters
// follow. The order matters, because the control file is read for its records, then closed, then
// copied to the receive side and last moved to the log.
uint16_t Complete(Qserve& q, uint16_t) {
  EngineState& e = q.engine;
  EngineWork& w = W(q);
  DosFiles& f = q.files;
  if (e.current_handle < 0) {
    EndEventFiles(q);
    return ST_AFTER_EVENT;
  }
  int16_t st = Status(w);
  if (st < -511 && w.dialled) AbortBoard(q);
  // An abort is logged as 5. Other positive values are progress marks such as 3, connected, and
  // mean success at this point; 20 is kept. Warnings and failures are negative and pass through.
  if (static_cast<uint16_t>(st) == kAbortedByBoard) st = 5;
  else if (st > 0 && st != 20) st = 0;
  SetStatus(w, st);
  uint8_t type = Type(w);
  uint16_t handle = static_cast<uint16_t>(e.current_handle);
  // Releases the page file, which is opened again or deleted below.
  CloseFile(q);
  bool retried = false;
  // Only even types, the sends, are retried, and only for the listed results while the header's
  // retry count is below the setting.
  if (q.settings.retries_on && Retryable(st) && type % 2 == 0 &&
      static_cast<int8_t>(w.event[tcf::kRetryCount]) < q.settings.retries) {
    uint16_t r = Resubmit(q);
    retried = r == 0;
    if (!retried) SetStatus(w, static_cast<int16_t>(r));
  }
  if (!retried) {
    if (type % 2 == 1 && FileTransfer(w)) {
      if (st < -511) ReceiveTransferDiscard(q, handle);
      f.Delete(EventFilePath(q, kKindTrace, handle, 0));
    } else if (type % 2 == 1) {
      std::string data = EventFilePath(q, kKindReceive, handle, 1);
      // A failed receive keeps its complete pages. A page still in progress is cut off; if there
      // is none, the table alone is written.
      if (st < -511 && w.rx.pages > 0 && type != 255) {
        int h = f.Open(data, f.modes.control);
        if (h >= 0) {
          DosPageFile pf(f, h);
          if (w.rx.page_bytes || !w.rx.kept.empty()) w.rx.CutPageInProgress(pf);
          else w.rx.TableWrite(pf);
          f.Close(h);
        }
      } else if (st < -511 || w.rx.pages == 0) {
        f.Delete(data);
        PutU16(w.event, tcf::kFilesDone, 0);
      }
      f.Delete(EventFilePath(q, kKindTrace, handle, 0));
    } else {
      if (st == 0) ++q.counters.completed_sends;
      else if (st < -511) ++q.counters.failed_sends;
      uint8_t rule = w.event[tcf::kDeleteAfterSend];
      // Rule 2 deletes the sent files whatever the result, rule 1 after a clean success. This runs
      // while the control file is open, because the paths are read from its records.
      if (rule == 2 || (rule == 1 && st == 0)) {
        for (uint16_t i = 0; i < GetU16(w.event, tcf::kFileCount); ++i)
          if (ReadRecord(q, i) == 0) f.Delete(records::GetText(RecSpan(w), tcf::kPath, tcf::kPathWidth));
      }
    }
    if (w.still_queued) QueueDeleteEvent(q, handle, 0, kTaskQueue, true);
    WriteHeader(q);
    if (e.control_handle >= 0) f.Close(e.control_handle);
    e.control_handle = -1;
    PruneLog(q);
    std::array<uint8_t, tcf::kHeaderSize> hd{};
    std::copy_n(w.event.begin(), tcf::kHeaderSize, hd.begin());
    if (q.settings.history_on) HistoryWrite(q, hd);
    records::EventRecord rec;
    rec.Handle = handle;
    rec.Status = static_cast<uint16_t>(st);
    rec.Type = type;
    rec.DateTime = (uint32_t{GetU16(hd, tcf::kDate)} << 16) | GetU16(hd, tcf::kTime);
    // A receive counts when it did not fail and something arrived: at least one file of a transfer
    // or one page of a fax.
    bool received = type % 2 == 1 && st >= -511 &&
                    (FileTransfer(w) ? GetU16(w.event, tcf::kFilesDone) > 0 : w.rx.pages > 0);
    if (received) {
      std::string rcv = EventFilePath(q, kKindReceive, handle, 0);
      // Copied, not moved: the same control file is moved to the log next. The counters rise once
      // both the copy and the queue entry have succeeded.
      if (CopyFile(q, w.event_path, rcv) == 0 && QueueInsert(q, rec, kReceiveQueue) >= 0) {
        ++q.counters.received_files;
        if (FileTransfer(w)) ++q.counters.received_transfers;
        else ++q.counters.received_faxes;
      }
    }
    std::string log = EventFilePath(q, kKindLog, handle, 0);
    f.Delete(log);
    if (MoveOrCopyFile(q, w.event_path, log) == 0) QueueInsert(q, rec, kLogQueue);
    ++q.counters.changes[kLogQueue];
    if (received) ++q.counters.changes[kReceiveQueue];
    if (q.settings.beeps_on) {
      // A failure gives one tone of about 880 Hz for four ticks; anything else gives two short
      // ones, about 248 and then 495 Hz.
      if (st < -511) SpeakerTones(q, {{1356, 4}});
      else SpeakerTones(q, {{4819, 1}, {2409, 1}});
    }
  }
  EndEventFiles(q);
  w.connect_clock = 0xFFFFFFFF;
  w.event_path.clear();
  w.task_path.clear();
  e.current_handle = -1;
  e.current_result = -1;
  e.current_type = 0;
  ClearNextTask(e);
  return ST_AFTER_EVENT;
}

// Waits for the line to be released before the board is reset, but no longer than 2000 runs.
// wait_runs is shared with other states, so it is set back to zero.
uint16_t AfterEvent(Qserve& q, uint16_t) {
  EngineWork& w = W(q);
  if (StatusOf(w).line_in_use() && !q.engine.board_failed && ++w.wait_runs < 2000) return ST_AFTER_EVENT;
  w.wait_runs = 0;
  ResetBoard(q);
  return ST_RECOVER;
}

uint16_t Recover(Qserve& q, uint16_t) {
  EngineState& e = q.engine;
  EngineWork& w = W(q);
  // Up to ten attempts to bring the board back. The flag is cleared first because ConfigureBoard
  // sets it again through Cmd if the board still does not answer. When the attempts are used up
  // the engine stops in ST_BOARD_FAILED.
  if (e.board_failed && w.recovery_count < 10) {
    e.state = ST_RECOVER;
    e.board_failed = 0;
    ++w.recovery_count;
    ConfigureBoard(q);
    return ST_RECOVER;
  }
  if (e.board_failed) {
    w.recovery_count = 0;
    return ST_BOARD_FAILED;
  }
  // The board answers, but Idle is entered once the line is at rest or 2000 runs have passed.
  if (StatusOf(w).phase() != 0 && ++w.wait_runs < 2000) return ST_RECOVER;
  w.wait_runs = 0;
  w.recovery_count = 0;
  ConfigureBoard(q);
  return e.board_failed ? ST_RECOVER : ST_IDLE;
}

uint16_t BoardFailed(Qserve& q, uint16_t) {
  EngineState& e = q.engine;
  // A wake tries the board once more, so the engine need not wait for a reload.
  if (W(q).woken || e.board_failed == 0) {
    e.board_failed = 0;
    std::array<uint8_t, 14> st{};
    // Asks the board directly, not through Cmd, so that the probe's result is judged here alone.
    if (q.board && q.board->Command(CMD_GET_STATUS, {}, st) == 0) return ST_RECOVER;
    e.board_failed = 1;
  }
  SetCountdown(q, -1);
  return ST_BOARD_FAILED;
}

// Fills the table where no state works, so that a stray number leads back to Idle.
uint16_t Unused(Qserve&, uint16_t) { return ST_IDLE; }

using Handler = uint16_t (*)(Qserve&, uint16_t);
// The position is the state's number, so the order must follow the State enum. All 32 places are
// filled because EngineRun masks the state to five bits.
constexpr Handler kHandlers[32] = {
    Idle, StartEvent, OpenTransfer, OpenFile, StartPage, Feed, WaitLine, Dial,
    WaitPoll, SendData, EndPage, EndFile, ReceiveDial, SendEnd, ReceiveStart, ReceivePage,
    ReceivePoll, ReceivePageEnd, Unused, ReceiveEnd, ReadData, Unused, Unused, Unused,
    WaitHangup, ReceiveNext, HeaderLineState, Unused, Complete, AfterEvent, Recover, BoardFailed,
};

// Header fields that follow the board while an event runs.
void FollowStatus(Qserve& q) {
  EngineWork& w = W(q);
  BoardStatus s = StatusOf(w);
  PutU16(w.event, tcf::kBoardStatus, s.word());
  if (w.event[tcf::kTransferType] != 2 && Type(w) % 2 == 0) {
    int pending = Type(w) % 2 == 0 ? s.blocks_pending() : 0;
    (void)pending;
    PutU32(w.event, tcf::kPagesDone, w.pages_sent);
    PutU16(RecSpan(w), tcf::kFilePagesDone, static_cast<uint16_t>(w.pages_sent - w.pages_at_file_start));
  }
  if (s.line_in_use() && s.phase() > 1) {
    // 0xFFFFFFFF means the line was not up at the last step, so there is nothing to add yet.
    if (w.connect_clock != 0xFFFFFFFF && w.now_seconds != w.connect_clock) {
      // The whole difference, across midnight too.
      uint32_t add = (w.now_seconds + 86400 - w.connect_clock) % 86400;
      uint32_t total = w.event[tcf::kConnectSeconds] + w.event[tcf::kConnectMinutes] * 60u +
                       w.event[tcf::kConnectHours] * 3600u + add;
      // The three bytes work as one clock: 1:59:58 plus 4 seconds is 7202, stored as 2:00:02.
      // Hours wrap at 24.
      w.event[tcf::kConnectSeconds] = static_cast<uint8_t>(total % 60);
      w.event[tcf::kConnectMinutes] = static_cast<uint8_t>(total / 60 % 60);
      w.event[tcf::kConnectHours] = static_cast<uint8_t>(total / 3600 % 24);
    }
    w.connect_clock = w.now_seconds;
  } else {
    w.connect_clock = 0xFFFFFFFF;
  }
}

}  // namespace

// The DOS-side memory that block data passes through in both directions, with the scratch area
// used when no buffer of its own is set.
FarPtr BlockBuffer(Qserve& q) {
  return q.block_buffer.IsNull() ? q.Data(data::kScratch) : q.block_buffer;
}

// Picks the board's settings out of the configuration bytes in the order ConfigureBoard sends
// them. A configuration that is too short reads as zeros past its end.
std::array<uint8_t, 12> BoardSettings(std::span<const uint8_t> cfg) {
  auto at = [&](size_t i) -> uint8_t { return i < cfg.size() ? cfg[i] : 0; };
  auto level = [](int v) { return static_cast<uint8_t>(std::clamp(v, 0, 3)); };
  // The stored value may carry an offset of 32: 34 becomes 2. The result is then limited to 0-3,
  // so 40 becomes 8 and is sent as 3.
  int compensation = at(541) >= 32 ? at(541) - 32 : at(541);
  return {
      at(532),                               // blind wait, seconds
      at(533),                               // wait for the answer, seconds
      at(534),                               // comma pause, seconds
      at(535),                               // DTMF tone length
      static_cast<uint8_t>(at(531) == 'P' || at(531) == 'p' ? 1 : 0),  // pulse dialling
      0,                                     // the board never redials: QSERVE retries
      level(at(543)),                        // level offset
      level(compensation),                   // line compensation 0-3
      at(528),                               // transmit level step
      at(542),                               // bit rates
      at(576),                               // dial-tone check
      0,                                     // no time limit
  };
}

// Records an error without letting a milder one hide a worse one. From status 3, 0xFFFD makes it
// -3; a later 0xFD7C makes it -644, and after that the status no longer changes. Warnings do not
// replace 0. The result is ST_COMPLETE even for a warning, so a handler can return it directly to
// end the event or ignore it to go on.
uint16_t SetEventError(Qserve& q, uint16_t code) {
  EngineWork& w = W(q);
  w.last_error = code;
  int16_t s = Status(w), c = static_cast<int16_t>(code);
  if (s > 0 || (s >= -511 && s <= 0 && c < -511)) SetStatus(w, c);
  if (code == kCasBoard) q.engine.board_failed = 1;
  return ST_COMPLETE;
}

// A record of FFh bytes parses to Handle 0xFFFF, the value tested for when there is no next task.
void ClearNextTask(EngineState& e) {
  std::array<uint8_t, records::kQueueRecordSize> ff;
  ff.fill(0xFF);
  e.next_task = records::ParseRecord<records::EventRecord>(ff);
}

// The value is wider than one machine word, so interrupts are off while it changes and the timer
// cannot see half of it. The caller's interrupt flag is restored afterwards. A negative argument
// sets a count so large that no timed wake follows.
void SetCountdown(Qserve& q, int64_t ticks) {
  bool was = q.machine.IF();
  q.machine.Cli();
  q.res.countdown = ticks < 0 ? int64_t{0x7FFFFFFFFF} : ticks;
  if (was) q.machine.Sti();
}

// Counts timer ticks from the start of 1980, or returns -1 for a date or time that does not exist.
// Callers use differences between two results, so both must come from here.
int64_t DateTimeToTicks(uint16_t time, uint16_t date) {
  // From 0xF000 up the year is 2100 or later. The rule below takes every fourth year as a leap
  // year, which holds from 1980 to 2099 but not for 2100.
  if (date >= 0xF000) return -1;
  unsigned years = date >> 9, month = (date >> 5) & 15, day = date & 31;
  static constexpr unsigned kCycle[4] = {0, 366, 731, 1096};
  static constexpr unsigned kMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day == 0) return -1;
  unsigned length = kMonth[month - 1] + (month == 2 && years % 4 == 0 ? 1 : 0);
  if (day > length) return -1;
  // Four years are 1461 days, and kCycle covers the rest of the cycle. 1 March 1981 gives 366 + 0
  // + 0 here, and the loop adds 31 + 28, so 425 days.
  unsigned days = kCycle[years % 4] + years / 4 * 1461 + day - 1;
  for (unsigned m = 1; m < month; ++m) days += kMonth[m - 1] + (m == 2 && years % 4 == 0 ? 1 : 0);
  unsigned hour = time >> 11, minute = (time >> 5) & 63, secs2 = time & 31;
  if (hour >= 24 || minute >= 60 || secs2 > 29) return -1;
  uint32_t u = (hour * 60 + minute) * 30 + secs2;
  // Two seconds are about 36.413 ticks, formed as 59659/2048 + 59659/8192 without floating point.
  // At noon u is 21600, and the two quotients, 629216 and 157304, add up to 786520, half a day.
  // The largest u, 43199, still fits the product in 32 bits.
  uint32_t p = u * 59659u;
  return int64_t{days} * kTicksPerDay + p / 2048 + p / 8192;
}

bool CheckDateTime(uint16_t time, uint16_t date) { return DateTimeToTicks(time, date) >= 0; }

// Arms the countdown for a moment relative to the last ClockUpdate. A moment already past gives 0,
// and an invalid date or time leaves the countdown as it was.
void ScheduleAt(Qserve& q, uint16_t time, uint16_t date) {
  int64_t target = DateTimeToTicks(time, date);
  EngineWork& w = W(q);
  int64_t now = DateTimeToTicks(w.now_time, w.now_date);
  if (target < 0 || now < 0) return;
  SetCountdown(q, std::max<int64_t>(target - now, 0));
}

// Looks for the first record of status 1 in the queue's own order. Mode 1 accepts every type and
// also arms the countdown; mode 0 skips polled sends and leaves the countdown alone.
void NextDueTask(Qserve& q, int mode) {
  ClearNextTask(q.engine);
  records::QueueHead head;
  if (QueueOpen(q, kTaskQueue, head) < 0) return;
  uint32_t pos = head.First;
  // The step limit ends the walk even if the links of a damaged queue form a loop.
  for (uint32_t steps = 0; pos != 0 && steps <= q.index_records[kTaskQueue]; ++steps) {
    records::EventRecord r;
    if (QueueReadRecord(q, kTaskQueue, pos, r) < 0) break;
    if (r.Status == 1 && (mode == 1 || r.Type != 2)) {
      q.engine.next_task = r;
      break;
    }
    pos = r.Next;
  }
  QueueClose(q, kTaskQueue);
  if (mode != 1) return;
  if (q.engine.next_task.Handle == 0xFFFF) {
    SetCountdown(q, -1);
  } else {
    ClockUpdate(q);
    ScheduleAt(q, static_cast<uint16_t>(q.engine.next_task.DateTime),
               static_cast<uint16_t>(q.engine.next_task.DateTime >> 16));
  }
}

// One slice of work: chains up to 16 states and returns the delay of the state it stops in. A
// hook, when set, replaces the engine altogether.
uint16_t EngineRun(Qserve& q) {
  if (q.engine_hook) {
    q.engine_hook(q);
    return 0;
  }
  EngineState& e = q.engine;
  EngineWork& w = W(q);
  if (w.pool_capacity == 0) w.pool_capacity = q.pool_capacity;
  for (int chain = 0; chain < kMaxChain; ++chain) {
    ClockUpdate(q);
    SpeakerStep(q);
    // Noted before the counter goes down, because BoardFailed needs to know whether this pass came
    // from a wake.
    w.woken = q.res.wake_counter != 0;
    if (q.res.wake_counter) {
      --q.res.wake_counter;
      std::array<uint8_t, kCommandBufferBytes> msg{};
      if (Cmd(q, CMD_GET_EVENT, {}, msg) == 0) {
        PostedMessage pm = DecodeEvent(msg, GetU16(msg, 0));
        if (pm.type == 0xFE) {
          // A call result with no event to receive it is dropped, and the run ends.
          if (e.state == ST_IDLE || e.state >= ST_COMPLETE) break;
          w.board_result = pm.code;
          // The posted number becomes an error in the range Retryable knows: 14 gives 0xFBF2,
          // which allows a retry.
          e.state = SetEventError(q, static_cast<uint16_t>(0xFC00 - pm.code));
        } else if (pm.type == 0xFD) {
          // A call coming in never takes over an event that runs.
          if (e.state == ST_IDLE) {
            w.pending_type = 1;
            e.state = ST_START_EVENT;
          }
        }
      }
    }
    if (e.abort_request) {
      e.abort_request = 0;
      // From ST_COMPLETE on the event is already ending, so the request is just cleared.
      if (e.state < ST_COMPLETE) {
        AbortBoard(q);
        if (EventRunning(q)) e.state = SetEventError(q, kAbortedByBoard);
      }
    }
    uint16_t r = GetBoardStatus(q);
    if (r && e.state >= ST_AFTER_EVENT) {
      // recovery runs on
    } else if (r && EventRunning(q)) {
      // The status could not be read, so a running event goes to its completion unless it is there
      // already.
      if (e.state < ST_COMPLETE) e.state = ST_COMPLETE;
      PutU16(w.event, tcf::kBoardStatus, StatusOf(w).word());
    } else if (r) {
      // Outside an event a failed board is recovered; no receive is logged that never was.
      e.state = e.board_failed ? ST_AFTER_EVENT : ST_IDLE;
    } else if (EventRunning(q)) {
      FollowStatus(q);
    }
    // WaitPoll is the handler that acts on the request and clears it.
    if (e.cancel_poll_wait && e.state < ST_COMPLETE) e.state = ST_WAIT_POLL;
    uint16_t before = e.state;
    e.state = kHandlers[e.state & 31](q, r);
    Trace(q);
    // Puts the start of the header into the data segment, so the running event's progress can be
    // read from there.
    if (EventRunning(q)) q.machine.mem().Write(q.Data(data::kEventStatus), std::span<const uint8_t>(w.event).first(data::kEventStatusSize));
    if (e.state == ST_IDLE || e.state >= ST_COMPLETE) {
      // The steps that wind up an event follow each other within one run. Recover gets one
      // immediate pass when it is first entered and later waits for the next run.
      if (e.state == ST_COMPLETE || e.state == ST_AFTER_EVENT || (e.state == ST_RECOVER && before != ST_RECOVER)) continue;
      break;
    }
    BoardStatus s = StatusOf(w);
    bool receive = Type(w) % 2 == 1;
    bool low_free = receive && s.free_blocks() < 10;
    bool low_queued = (e.state == ST_FEED || e.state == ST_SEND_DATA) && QueuedBlocks(w) < 10;
    bool manual_undialled = (Type(w) == 0 || Type(w) == 3) && ManualNumber(w) && !w.dialled;
    // The chain ends when the state did not change, unless data is urgent: few free blocks on a
    // receive, few queued blocks while feeding a send, or a manual number not yet dialled. The
    // same reasons override the delay test below.
    if (!(low_free || low_queued || manual_undialled) && e.state == before) break;
    if (!(low_free || low_queued || manual_undialled) && kDelays[e.state] > 4) break;
  }
  return kDelays[e.state & 31] ? kDelays[e.state & 31] : 0;
}

// Bypasses Cmd, so a failure is returned to the caller without touching a running event. Having no
// board counts as success.
uint16_t SetAutoAnswer(Qserve& q, uint8_t rings) {
  if (!q.board) return 0;
  std::array<uint8_t, 1> payload{rings};
  std::array<uint8_t, 4> reply{};
  return q.board->Command(CMD_SET_AUTO_ANSWER, payload, reply);
}

// Reduces a name to an upper-case 8.3 name without drive or directory. Characters outside the
// allowed set are dropped and an empty base becomes FILE. a.tar.gz gives A.TAR, because the parts
// after the first dot run together and are cut at three.
std::string SafeDosName(std::string_view name) {
  static constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
  static constexpr std::string_view kAllowed = "!#$%&'()-@^_`{}~";
  size_t cut = name.find_last_of("\\:/");
  if (cut != std::string_view::npos) name = name.substr(cut + 1);
  std::string base, ext;
  bool in_ext = false;
  for (char c : name) {
    if (c == '.') {
      in_ext = true;
      continue;
    }
    unsigned char u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || kAllowed.find(c) != std::string_view::npos)) continue;
    std::string& part = in_ext ? ext : base;
    if (part.size() < (in_ext ? 3u : 8u)) part += static_cast<char>(std::toupper(u));
  }
  if (base.empty()) base = "FILE";
  bool device = std::find(std::begin(kDevices), std::end(kDevices), base) != std::end(kDevices) ||
                (base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' && base[3] <= '9');
  // DOS takes a device name as the device whatever its extension, so the base alone is tested and
  // CON.TXT becomes _CON.TXT.
  if (device) base = ("_" + base).substr(0, 8);
  return ext.empty() ? base : base + "." + ext;
}

// Moves a queued task to the log with the given status, without running it. The header is updated
// first, then the file is moved, the log entry made and the task's entry deleted, so a failure on
// the way still leaves the task's queue entry in place.
uint16_t CompleteTask(Qserve& q, uint16_t handle, int16_t status) {
  DosFiles& f = q.files;
  std::string task = EventFilePath(q, kKindTask, handle, 0);
  std::array<uint8_t, tcf::kHeaderSize> hd{};
  int h = f.Open(task, f.modes.control);
  if (h < 0) return DosErrorCode(f.last_error);
  bool ok = f.ReadExact(h, hd) == 0;
  if (ok) {
    records::PutU16(hd, tcf::kStatus, static_cast<uint16_t>(status));
    ok = f.Seek(h, 0, 0) >= 0 && f.WriteExact(h, hd) == 0;
  }
  // Saved before Close, which may change last_error.
  uint8_t e = f.last_error;
  f.Close(h);
  if (!ok) return DosErrorCode(e);
  std::string log = EventFilePath(q, kKindLog, handle, 0);
  if (uint8_t m = MoveOrCopyFile(q, task, log)) return DosErrorCode(m);
  records::EventRecord rec;
  rec.Handle = handle;
  rec.Status = static_cast<uint16_t>(status);
  rec.Type = hd[tcf::kEventType];
  rec.DateTime = (uint32_t{records::GetU16(hd, tcf::kDate)} << 16) | records::GetU16(hd, tcf::kTime);
  int32_t ins = QueueInsert(q, rec, kLogQueue);
  if (ins < 0) return static_cast<uint16_t>(ins);
  if (uint16_t d = QueueDeleteEvent(q, handle, 0, kTaskQueue, true);
      d && d != kCasNoCurrentEvent)
    return d;
  // Only sends have these counters. Warnings, from -511 to -1, count as neither completed nor
  // failed.
  if (rec.Type % 2 == 0) {
    if (status == 0) ++q.counters.completed_sends;
    else if (status < -0x1FF) ++q.counters.failed_sends;
  }
  if (q.settings.history_on) return HistoryWrite(q, hd);
  return 0;
}

}  // namespace manager
