/*
 * Carries out the CAS functions by which other programs submit, find, open, change and delete the
 * events of QSERVE's queues. CasDispatch uses AL to pick a handler from kCasTable; the handler
 * takes its arguments from the caller's registers, puts further results back into them and returns
 * a 16-bit value, which is zero, a count, a handle or an error. The handlers share the files,
 * counters and engine state in Qserve. FindNextEvent continues a search that FindFirstEvent left
 * in a slot, and the functions on single received files use ReadReceived and then
 * WriteReceivedRecord to keep the control file and its log copy in step.
 */
#include "manager/cas.h"

#include <algorithm>
#include <array>
#include <vector>

#include "manager/control_file.h"
#include "manager/install.h"
#include "manager/queue_store.h"

namespace manager {

namespace tcf = records::tcf;
using records::EventRecord;
using records::QueueHead;

namespace {

// CallerPath reads one byte more than this, so the closing zero has to be among 80 bytes: 79
// characters pass, 80 are refused.
constexpr size_t kMaxPath = 79;

FarPtr Buffer(const Regs& f) { return FarPtr{f.ds, f.dx}; }

// A caller's ASCIIZ path of at most 79 characters; false when longer or unterminated.
bool CallerPath(Qserve& q, const Regs& f, std::string& out) {
  bool ok = false;
  out = q.machine.mem().ReadString(Buffer(f), kMaxPath + 1, &ok);
  return ok && !out.empty();
}

// Copies `n` bytes of QSERVE's data segment to the caller's buffer and zeroes `pad` more.
bool ToCaller(Qserve& q, FarPtr dst, uint16_t src_off, uint16_t n, uint16_t pad) {
  // Data and padding are put together first, so a failed read of the data segment leaves the
  // caller's buffer untouched.
  std::vector<uint8_t> b(n + pad, 0);
  if (!q.machine.mem().Read(q.Data(src_off), std::span<uint8_t>(b).first(n))) return false;
  return q.machine.mem().Write(dst, b);
}

// AH comes back as the caller passed it and AL becomes FFh: AX 1200h would give 12FFh.
uint16_t GetInstalledState(Qserve&, Regs& f) { return static_cast<uint16_t>((f.ax & 0xFF00) | 0xFF); }
uint16_t CasReserved(Qserve&, Regs&) { return 0; }

uint16_t Submit(Qserve& q, Regs& f) {
  std::string path;
  if (!CallerPath(q, f, path)) return kCasBadArgument;
  return SubmitTask(q, path);
}

uint16_t SubmitSingle(Qserve& q, Regs& f) {
  // The block and its cover text, up to the end of the caller's segment or 4 KB.
  uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(0x1000, 0x10000u - f.dx));
  // An offset cannot pass FFFFh, so with DX = F800h there are 800h bytes to read; up to DX = F000h
  // it is the full 1000h.
  std::vector<uint8_t> b(n);
  if (!q.machine.mem().Read(Buffer(f), b)) return kCasBadArgument;
  return SubmitSingleFile(q, b);
}

// Leaves a request for the engine and returns at once with the event's handle; the event itself is
// not ended here.
uint16_t AbortCurrentEvent(Qserve& q, Regs&) {
  if (!q.engine.HasEvent()) return kCasNoCurrentEvent;
  q.engine.abort_request = 0xFF;
  return static_cast<uint16_t>(q.engine.current_handle);
}

// Find slots: a caller is its PSP and the offset of its INT 23h vector.
FindContext* FindSlotLookup(Qserve& q, uint8_t queue) {
  // The queue is part of the key, so a program can walk two queues side by side, while a new
  // FindFirstEvent on the same queue restarts the slot it already has.
  for (FindContext& s : q.finds)
    if (s.queue == queue && s.psp == q.res.caller_psp && s.int23_offset == q.res.caller_int23.off)
      return &s;
  return nullptr;
}

FindContext* FindSlotAlloc(Qserve& q) {
  // The first kFindSlots searches get unused slots in turn. After that a slot is taken over, and
  // the program that had it gets kCasNoFindFirst from FindNextEvent until it starts again.
  if (q.finds_handed_out < kFindSlots) {
    FindContext& s = q.finds[q.finds_handed_out];
    s.age = q.finds_handed_out++;
    return &s;
  }
  FindContext* oldest = &q.finds[0];
  for (FindContext& s : q.finds)
    if (s.age == 0) oldest = &s;
  oldest->age = kFindSlots + 1;
  for (FindContext& s : q.finds) --s.age;
  return oldest;
}

// FFFFh lets every status through; another filter must equal the status exactly.
bool Passes(uint16_t filter, uint16_t status) { return filter == 0xFFFF || filter == status; }

uint16_t FindFirstEvent(Qserve& q, Regs& f) {
  if (f.dl() > 2) return kCasBadQueue;
  if (f.dh() > 1) return kCasBadArgument;
  uint8_t queue = f.dl();
  FindContext* s = FindSlotLookup(q, queue);
  if (!s) s = FindSlotAlloc(q);
  s->psp = q.res.caller_psp;
  s->int23_offset = q.res.caller_int23.off;
  s->queue = queue;
  s->direction = f.dh();
  // Set before the queue is opened, so that after a search that failed or found nothing
  // FindNextEvent answers kCasNotFound.
  s->position = -1;
  s->filter = f.cx;
  QueueHead head;
  if (QueueOpen(q, queue, head) < 0) return DosErrorCode(q.files.last_error);
  uint32_t pos = s->direction == 0 ? head.First : head.Last;
  uint16_t result = kCasNotFound;
  // A link of 0 ends the queue. The step count, bounded by the number of index records, ends the
  // walk even if damaged links form a loop.
  for (uint32_t steps = 0; pos != 0 && steps <= q.index_records[queue]; ++steps) {
    EventRecord r;
    if (QueueReadRecord(q, queue, pos, r) < 0) {
      result = DosErrorCode(q.files.last_error);
      break;
    }
    if (Passes(s->filter, r.Status)) {
      // Keeps the link to follow next and not the record just found, so FindNextEvent starts
      // behind it.
      s->position = static_cast<int32_t>(s->direction == 0 ? r.Next : r.Previous);
      f.bx = r.Handle;
      result = 0;
      break;
    }
    pos = s->direction == 0 ? r.Next : r.Previous;
  }
  QueueClose(q, queue);
  return result;
}

uint16_t FindNextEvent(Qserve& q, Regs& f) {
  if (f.dl() > 2) return kCasBadQueue;
  FindContext* s = FindSlotLookup(q, f.dl());
  if (!s) return kCasNoFindFirst;
  if (s->position <= 0) return kCasNotFound;
  QueueHead head;
  if (QueueOpen(q, s->queue, head) < 0) return DosErrorCode(q.files.last_error);
  uint16_t result = kCasNotFound;
  for (uint32_t steps = 0; s->position > 0 && steps <= q.index_records[s->queue]; ++steps) {
    EventRecord r;
    if (QueueReadRecord(q, s->queue, static_cast<uint32_t>(s->position), r) < 0) {
      result = DosErrorCode(q.files.last_error);
      break;
    }
    // Moves on before the filter is tested, so a record that does not match is not read again by
    // the next call.
    s->position = static_cast<int32_t>(s->direction == 0 ? r.Next : r.Previous);
    if (Passes(s->filter, r.Status)) {
      f.bx = r.Handle;
      result = 0;
      break;
    }
  }
  QueueClose(q, s->queue);
  return result;
}

// The receive control file and its log copy, for functions on received files.
struct ReceivedEvent {
  // Holds what was read and the file offsets it came from, so a changed record can be written back
  // to the same place. With has_log false the log fields are not to be relied on.
  std::array<uint8_t, tcf::kPrefixSize> control{}, log{};
  bool has_log = false;
  std::array<uint8_t, tcf::kRecordSize> record{}, log_record{};
  int32_t record_at = 0, log_record_at = 0;
};

// Reads the start of the control file and, for n above 0, the record of file n, counted from 1. A
// missing or short log copy is no error: has_log just stays false.
uint16_t ReadReceived(Qserve& q, uint16_t handle, uint16_t n, ReceivedEvent& ev) {
  DosFiles& f = q.files;
  int h = f.Open(EventFilePath(q, kKindReceive, handle, 0), f.modes.read_only);
  if (h < 0) return DosErrorCode(f.last_error);
  bool ok = f.ReadExact(h, ev.control) == 0;
  int16_t count = static_cast<int16_t>(records::GetU16(ev.control, tcf::kFileCount));
  if (ok && n > 0) {
    if (n > count) {
      f.Close(h);
      return DosErrorCode(2);
    }
    // Records are 128 bytes apart, so file 3 lies 256 bytes behind the first record.
    ev.record_at = records::GetU16(ev.control, tcf::kRecordOffset) + (n - 1) * 128;
    ok = f.Seek(h, ev.record_at, 0) >= 0 && f.ReadExact(h, ev.record) == 0;
  }
  // Saved before Close, so that closing the file cannot replace the reason for the failure.
  uint8_t e = f.last_error;
  f.Close(h);
  if (!ok) return DosErrorCode(e);
  int l = f.Open(EventFilePath(q, kKindLog, handle, 0), f.modes.read_only);
  if (l >= 0) {
    ev.has_log = f.ReadExact(l, ev.log) == 0;
    if (ev.has_log && n > 0) {
      int16_t lc = static_cast<int16_t>(records::GetU16(ev.log, tcf::kFileCount));
      ev.log_record_at = records::GetU16(ev.log, tcf::kRecordOffset) + (n - 1) * 128;
      // The log copy may list fewer files than the control file, so its own count is checked
      // before its record is used.
      ev.has_log = n <= lc && f.Seek(l, ev.log_record_at, 0) >= 0 &&
                   f.ReadExact(l, ev.log_record) == 0;
    }
    f.Close(l);
  }
  return 0;
}

// Writes a file record back to the control file (and the log copy when there is one).
uint16_t WriteReceivedRecord(Qserve& q, uint16_t handle, ReceivedEvent& ev) {
  DosFiles& f = q.files;
  auto put = [&](int kind, int32_t at, std::span<const uint8_t> rec) {
    int h = f.Open(EventFilePath(q, kind, handle, 0), f.modes.control);
    if (h < 0) return false;
    bool ok = f.Seek(h, at, 0) >= 0 && f.WriteExact(h, rec) == 0;
    f.Close(h);
    // Counts a change after a successful write only; GetQueueStatus reports this counter to
    // callers.
    if (ok) ++q.counters.changes[kind == kKindReceive ? kReceiveQueue : kLogQueue];
    return ok;
  };
  if (!put(kKindReceive, ev.record_at, ev.record)) return DosErrorCode(f.last_error);
  // The control file decides the result; a failure on the log copy is not reported.
  if (ev.has_log) put(kKindLog, ev.log_record_at, ev.log_record);
  return 0;
}

uint16_t OpenEventFile(Qserve& q, Regs& f) {
  if (f.dl() > 4) return kCasBadQueue;
  uint8_t kind = f.dl();
  // CX selects a file just for the receive kind. For the others it is ignored and the event's
  // control file is opened.
  uint16_t n = kind == kKindReceive ? f.cx : 0;
  DosFiles& d = q.files;
  if (n == 0) {
    // Both PSPs are passed because the handle returned in BX is for the calling program to use,
    // not for QSERVE.
    int h = d.OpenAsCaller(EventFilePath(q, kind, f.bx, 0), d.modes.caller, q.res.caller_psp,
                           q.res.psp);
    if (h < 0) return DosErrorCode(d.last_error);
    f.bx = static_cast<uint16_t>(h);
    return 0;
  }
  ReceivedEvent ev;
  if (uint16_t e = ReadReceived(q, f.bx, n, ev)) return e;
  int h = d.OpenAsCaller(EventFilePath(q, kKindReceive, f.bx, n), d.modes.caller,
                         q.res.caller_psp, q.res.psp);
  if (h < 0) return DosErrorCode(d.last_error);
  ev.record[tcf::kFileStatus] = 1;
  ev.log_record[tcf::kFileStatus] = 1;
  if (uint16_t e = WriteReceivedRecord(q, f.bx, ev)) return e;
  f.bx = static_cast<uint16_t>(h);
  return 0;
}

// Deletes an event, or with CX above 0 in the receive queue one file of it, then marks the records
// that remain. The order matters: the file's record is read before QueueDeleteEvent and written
// back once that has succeeded.
uint16_t DeleteEventFile(Qserve& q, Regs& f) {
  if (f.dl() > 2) return kCasBadQueue;
  uint8_t queue = f.dl();
  ReceivedEvent ev;
  bool one_file = queue == kReceiveQueue && f.cx > 0;
  if (one_file)
    if (uint16_t e = ReadReceived(q, f.bx, f.cx, ev)) return e;
  if (queue == kReceiveQueue && !one_file) ReadReceived(q, f.bx, 0, ev);
  if (uint16_t e = QueueDeleteEvent(q, f.bx, f.cx, queue, false)) return e;
  if (one_file) {
    // A moved file has status 2 from MoveReceivedFile and keeps it; 0 or 1 becomes 3, deleted.
    if (ev.record[tcf::kFileStatus] < 2) ev.record[tcf::kFileStatus] = 3;
    if (ev.log_record[tcf::kFileStatus] < 2) ev.log_record[tcf::kFileStatus] = 3;
    WriteReceivedRecord(q, f.bx, ev);
  } else if (queue == kReceiveQueue) {
    // The log copy outlives the receive: mark its files deleted.
    DosFiles& d = q.files;
    int h = d.Open(EventFilePath(q, kKindLog, f.bx, 0), d.modes.control);
    if (h >= 0) {
      std::array<uint8_t, tcf::kPrefixSize> hd{};
      if (d.ReadExact(h, hd) == 0) {
        int16_t count = static_cast<int16_t>(records::GetU16(hd, tcf::kFileCount));
        uint16_t first = records::GetU16(hd, tcf::kRecordOffset);
        for (int i = 0; i < count && i < 1024; ++i) {
          std::array<uint8_t, tcf::kRecordSize> r{};
          if (d.Seek(h, first + i * 128, 0) < 0 || d.ReadExact(h, r) < 0) break;
          if (r[tcf::kFileStatus] >= 2) continue;
          r[tcf::kFileStatus] = 3;
          // Reading the record moved the file position past it, so a second seek is needed to
          // overwrite the same 128 bytes.
          if (d.Seek(h, first + i * 128, 0) < 0 || d.WriteExact(h, r) < 0) break;
        }
      }
      d.Close(h);
    }
  }
  // The engine may already have chosen this task as its next one. In state 0 or 1 the choice is
  // dropped and the state returns to 0; in a later state with current_type 2 another due task is
  // looked for.
  if (queue == kTaskQueue && f.bx == q.engine.next_task.Handle) {
    if (q.engine.state <= 1) {
      ClearNextTask(q.engine);
      q.engine.state = 0;
    } else if (q.engine.current_type == 2) {
      NextDueTask(q, 0);
    }
  }
  return 0;
}

uint16_t DeleteAllEventFiles(Qserve& q, Regs& f) {
  if (f.dl() > 2) return kCasBadQueue;
  uint8_t queue = f.dl();
  DosFiles& d = q.files;
  const std::string& dir = q.settings.queue_dirs[queue];
  // The event files only: the documents the tasks name are not touched.
  std::vector<std::string> exts = {KindExtension(queue)};
  if (queue == kTaskQueue) exts.push_back(".GCF");
  if (queue == kLogQueue) exts.push_back(".GLG");
  for (size_t i = 0; i < exts.size(); ++i) {
    // Group files live in the log directory (tasks) and the receive directory (log).
    const std::string& where = i == 0 ? dir : QueueDirPath(q, queue == kTaskQueue ? kKindGroup
                                                                                 : kKindGroupLog);
    // The eight question marks match any base name, so a file is deleted only if ParseHex4 also
    // finds a handle above zero in its name.
    for (const std::string& n : d.FindAll(where + "????????" + exts[i]))
      if (ParseHex4(n) > 0 && d.Delete(where + n) == 0) ++q.counters.changes[queue];
  }
  q.counters.events[queue] = 0;
  if (queue == kReceiveQueue) q.counters.received_files = 0;
  // The index would still list the deleted events, so it goes too. Opening the queue afterwards
  // shows whether it can be used again, and that becomes the result.
  d.Delete(IndexPath(q, queue));
  QueueHead head;
  if (QueueOpen(q, queue, head) < 0) return DosErrorCode(d.last_error);
  QueueClose(q, queue);
  return 0;
}

uint16_t GetEventDate(Qserve& q, Regs& f) {
  if (f.dl() > 2) return kCasBadQueue;
  // FFFFh for both time and date asks for the present values without changing them. A negative
  // answer carries the error code in its low word.
  int64_t dt = EventDateTime(q, f.bx, f.dl(), 0xFFFF, 0xFFFF);
  if (dt < 0) return static_cast<uint16_t>(dt);
  uint16_t date = static_cast<uint16_t>(dt >> 16);
  // DOS packs a date as year since 1980, month and day in 7, 4 and 5 bits: 1AC1h gives 13, 6 and
  // 1, which is 1 June 1993.
  f.cx = static_cast<uint16_t>((date >> 9) + 1980);
  f.set_dh(static_cast<uint8_t>((date >> 5) & 15));
  f.set_dl(static_cast<uint8_t>(date & 31));
  return 0;
}

uint16_t GetEventTime(Qserve& q, Regs& f) {
  if (f.dl() > 2) return kCasBadQueue;
  int64_t dt = EventDateTime(q, f.bx, f.dl(), 0xFFFF, 0xFFFF);
  if (dt < 0) return static_cast<uint16_t>(dt);
  // The low word is the DOS time, with hours, minutes and two-second units in 5, 6 and 5 bits:
  // 6DAFh is 13, 45 and 15, so 13:45:30.
  uint16_t time = static_cast<uint16_t>(dt);
  f.set_ch(static_cast<uint8_t>(time >> 11));
  f.set_cl(static_cast<uint8_t>((time >> 5) & 63));
  f.set_dh(static_cast<uint8_t>((time & 31) * 2));
  f.set_dl(0);
  return 0;
}

uint16_t Reschedule(Qserve& q, uint16_t handle, uint16_t time, uint16_t date) {
  int64_t dt = EventDateTime(q, handle, kTaskQueue, time, date);
  if (dt < 0) return static_cast<uint16_t>(dt);
  // In state 0 the next task may have changed with the new time, so the remembered handle is made
  // invalid and a short countdown started. In other states the engine's choice is left alone.
  if (q.engine.state == 0) {
    q.engine.next_task.Handle = 0xFFFF;
    SetCountdown(q, 4);
  }
  return 0;
}

uint16_t SetTaskDate(Qserve& q, Regs& f) {
  // Packs the date the way GetEventDate unpacks it; FFFFh in place of the time keeps the task's
  // time of day.
  uint16_t date = static_cast<uint16_t>((f.cx - 1980) * 512 + f.dh() * 32 + f.dl());
  return Reschedule(q, f.bx, 0xFFFF, date);
}

uint16_t SetTaskTime(Qserve& q, Regs& f) {
  // Halving the seconds loses an odd one: 31 is stored as 15 units and read back as 30.
  uint16_t time = static_cast<uint16_t>(f.ch() * 2048 + f.cl() * 32 + f.dh() / 2);
  return Reschedule(q, f.bx, time, 0xFFFF);
}

uint16_t GetExternalDataBlock(Qserve& q, Regs& f) {
  // The padding brings the answer to 256 bytes whatever the size of the block, so the caller's
  // buffer needs that much room.
  return ToCaller(q, Buffer(f), data::kExternalData, data::kExternalDataSize,
                  256 - data::kExternalDataSize)
             ? 0
             : kCasBadArgument;
}

uint16_t GetSetAutoreceive(Qserve& q, Regs& f) {
  if (f.dl() > 1) return kCasBadArgument;
  if (f.dl() == 1) {
    q.counters.rings = f.dh();
    // During an event just the counter is stored, and the automatic answer is not touched from
    // here. DL = 0 reads the ring count without setting it.
    if (q.engine.state == 0) SetAutoAnswer(q, f.dh());
  }
  return q.counters.rings;
}

uint16_t GetCurrentEventStatus(Qserve& q, Regs& f) {
  if (!q.engine.HasEvent()) return kCasNoCurrentEvent;
  std::array<uint8_t, data::kEventStatusSize> b{};
  q.machine.mem().Read(q.Data(data::kEventStatus), b);
  // For an odd event type whose transfer type is not 2 the path is blanked. It is changed in the
  // local copy, so QSERVE's own status block keeps it.
  if (b[tcf::kEventType] % 2 == 1 && b[tcf::kTransferType] != 2) b[tcf::kHeaderSize + tcf::kPath] = 0;
  // The caller gets the header with a file record straight behind it, so the record offset must be
  // the header's size.
  records::PutU16(b, tcf::kRecordOffset, tcf::kHeaderSize);
  if (!q.machine.mem().Write(Buffer(f), b)) return kCasBadArgument;
  f.bx = static_cast<uint16_t>(q.engine.current_handle);
  return 0;
}

uint16_t GetQueueStatus(Qserve& q, Regs& f) {
  if (f.dl() > 4) return kCasBadQueue;
  const QueueCounters& c = q.counters;
  f.cx = f.dl() == 1 ? c.received_files : 0;
  switch (f.dl()) {
    // Bit 15 is cleared so that a large counter cannot look like an error code, which has that bit
    // set as in FDF7h: after 7FFFh the caller sees 0.
    case 3: f.bx = c.failed_sends; return c.completed_sends & 0x7FFF;
    case 4: f.bx = c.received_faxes; return c.received_transfers & 0x7FFF;
    default: f.bx = c.events[f.dl()]; return c.changes[f.dl()] & 0x7FFF;
  }
}

uint16_t GetHardwareStatus(Qserve& q, Regs& f) {
  uint16_t clock = static_cast<uint16_t>(CurrentDateTime(q));
  // The board is asked again only when the low word of the clock has changed; repeated calls
  // within the same tick of it get the copy kept in the data segment.
  if (clock != q.engine.board_status_clock) {
    std::array<uint8_t, 20> reply{};
    if (!q.board || q.board->Command(CMD_GET_STATUS, {}, reply)) return kCasBoard;
    q.machine.mem().Write(q.Data(data::kHardwareStatus), reply);
    // Stored after the command has succeeded, so a failed attempt is repeated on the next call.
    q.engine.board_status_clock = clock;
  }
  return ToCaller(q, Buffer(f), data::kHardwareStatus, data::kHardwareStatusKept, 128 - 96)
             ? 0
             : kCasBadArgument;
}

uint16_t RunDiagnostics(Qserve& q, Regs& f) {
  if (f.dl() > 1) return kCasBadArgument;
  // DL = 1 runs the self test and stores its result byte; DL = 0 returns the stored result without
  // using the board.
  if (f.dl() == 1) {
    std::array<uint8_t, 2> reply{};
    if (!q.board || q.board->Command(CMD_SELF_TEST, {}, reply)) return kCasBoard;
    q.engine.diagnostics_result = reply[0];
  }
  return q.engine.diagnostics_result;
}

uint16_t MoveReceivedFile(Qserve& q, Regs& f) {
  if (f.cx == 0) return kCasBadArgument;
  ReceivedEvent ev;
  if (uint16_t e = ReadReceived(q, f.bx, f.cx, ev)) return e;
  std::string path;
  if (!CallerPath(q, f, path)) return kCasBadArgument;
  q.files.UpperCase(path);
  int attributes = q.files.Attributes(path);
  // An existing target is never overwritten. Read-only, hidden, system, volume and directory
  // entries give DOS error 5, access denied; a plain file, with or without its archive bit, gives
  // kCasTargetExists.
  if (attributes >= 0) return (attributes & 0x1F) ? DosErrorCode(5) : kCasTargetExists;
  if (uint8_t e = MoveOrCopyFile(q, EventFilePath(q, kKindReceive, f.bx, f.cx), path))
    return DosErrorCode(e);
  // Reached once the file has been moved, so a failed move leaves both records as they were. Both
  // then carry status 2 and the new path.
  for (auto* r : {&ev.record, &ev.log_record}) {
    (*r)[tcf::kFileStatus] = 2;
    records::PutText(*r, tcf::kPath, tcf::kPathWidth, path);
  }
  return WriteReceivedRecord(q, f.bx, ev);
}

uint16_t SetCoverPageStatus(Qserve& q, Regs& f) {
  DosFiles& d = q.files;
  for (int kind : {kKindReceive, kKindLog}) {
    int h = d.Open(EventFilePath(q, kind, f.bx, 0), d.modes.control);
    if (h < 0) {
      if (kind == kKindReceive) return DosErrorCode(d.last_error);
      continue;
    }
    std::array<uint8_t, tcf::kHeaderSize> hd{};
    bool ok = d.ReadExact(h, hd) == 0;
    // An unchanged value is neither written nor counted as a change. The receive file must be
    // there, while a missing log copy is passed over.
    if (ok && hd[tcf::kCoverStatus] != f.cl()) {
      hd[tcf::kCoverStatus] = f.cl();
      ok = d.Seek(h, 0, 0) >= 0 && d.WriteExact(h, hd) == 0;
      if (ok) ++q.counters.changes[kind == kKindReceive ? kReceiveQueue : kLogQueue];
    }
    uint8_t e = d.last_error;
    d.Close(h);
    if (!ok && kind == kKindReceive) return DosErrorCode(e);
  }
  return 0;
}

uint16_t ListEventHandles(Qserve& q, Regs& f) {
  if (f.bl() > 5) return kCasBadQueue;
  // BL names both queue and direction: 0 to 2 walk forward from the first record, 3 to 5 backward
  // from the last, so 4 is queue 1 backward.
  int queue = f.bl() % 3;
  bool forward = f.bl() < 3;
  int block = f.bh() ? f.bh() : 1;
  auto matches = [&](uint16_t status) {
    // Filter 8001h stands for any status with its high bit set, as the signed test shows; FFFFh
    // takes all.
    return f.cx == 0xFFFF || f.cx == status || (f.cx == 0x8001 && static_cast<int16_t>(status) < 0);
  };
  QueueHead head;
  if (QueueOpen(q, queue, head) < 0) return DosErrorCode(q.files.last_error);
  uint32_t pos = forward ? head.First : head.Last;
  uint32_t limit = q.index_records[queue];
  uint32_t steps = 0;
  auto fail = [&] {
    QueueClose(q, queue);
    return DosErrorCode(q.files.last_error);
  };
  // Skip the earlier blocks of 256 matches.
  for (int b = 1; b < block; ++b) {
    // Only matching records count towards a block, so block 3 begins after 512 matches, however
    // many others lie between. steps runs on into the collecting loop, so one limit covers the
    // whole walk.
    int passed = 0;
    while (passed < 256) {
      if (pos == 0 || steps++ > limit) {
        QueueClose(q, queue);
        return kCasNotFound;
      }
      EventRecord r;
      if (QueueReadRecord(q, queue, pos, r) < 0) return fail();
      if (matches(r.Status)) ++passed;
      pos = forward ? r.Next : r.Previous;
    }
  }
  // A block that starts behind the last match is beyond the end.
  std::vector<uint8_t> out;
  // Handles take two bytes, low byte first, so 512 bytes are a full block of 256.
  while (pos != 0 && out.size() < 512 && steps++ <= limit) {
    EventRecord r;
    if (QueueReadRecord(q, queue, pos, r) < 0) return fail();
    if (matches(r.Status)) {
      out.push_back(static_cast<uint8_t>(r.Handle));
      out.push_back(static_cast<uint8_t>(r.Handle >> 8));
    }
    pos = forward ? r.Next : r.Previous;
  }
  QueueClose(q, queue);
  // An empty first block is a valid answer of 0 handles and leaves the caller's buffer unwritten.
  if (block > 1 && out.empty()) return kCasNotFound;
  if (!out.empty() && !q.machine.mem().Write(Buffer(f), out)) return kCasBadArgument;
  return static_cast<uint16_t>(out.size() / 2);
}

}  // namespace

// The position in the table is the function number, so the order must not change; CasReserved
// holds the places of 03h and 04h.
const CasHandler kCasTable[kCasFunctions] = {
    GetInstalledState,     // 00h
    Submit,                // 01h
    AbortCurrentEvent,     // 02h
    CasReserved,           // 03h
    CasReserved,           // 04h
    FindFirstEvent,        // 05h
    FindNextEvent,         // 06h
    OpenEventFile,         // 07h
    DeleteEventFile,       // 08h
    DeleteAllEventFiles,   // 09h
    GetEventDate,          // 0Ah
    SetTaskDate,           // 0Bh
    GetEventTime,          // 0Ch
    SetTaskTime,           // 0Dh
    GetExternalDataBlock,  // 0Eh
    GetSetAutoreceive,     // 0Fh
    GetCurrentEventStatus, // 10h
    GetQueueStatus,        // 11h
    GetHardwareStatus,     // 12h
    RunDiagnostics,        // 13h
    MoveReceivedFile,      // 14h
    SubmitSingle,          // 15h
    UnloadManager,         // 16h
    SetCoverPageStatus,    // 17h
    ListEventHandles,      // 18h
};

uint16_t CasDispatch(Qserve& q, Regs& frame) {
  uint8_t fn = frame.al();
  // The bound keeps AL from indexing past the table, whose last entry is 18h.
  if (fn >= kCasFunctions) return kCasBadArgument;
  return kCasTable[fn](q, frame);
}

}  // namespace manager
