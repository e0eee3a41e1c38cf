#include "manager/engine.h"

#include <algorithm>
#include <cstring>

#include "manager/control_file.h"
#include "manager/history.h"
#include "manager/queue_store.h"
#include "manager/qserve.h"

namespace manager {

namespace tcf = records::tcf;

uint16_t StubBoard::Command(uint8_t command, std::span<const uint8_t> payload,
                            std::span<uint8_t> reply) {
  if (fail) return kCasBoard;
  std::fill(reply.begin(), reply.end(), uint8_t{0});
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
    default: break;
  }
  return 0;
}

void ClearNextTask(EngineState& e) {
  std::array<uint8_t, records::kQueueRecordSize> ff;
  ff.fill(0xFF);
  e.next_task = records::ParseRecord<records::EventRecord>(ff);
}

void SetCountdown(Qserve& q, uint16_t ticks) {
  bool was = q.machine.IF();
  q.machine.Cli();
  q.res.countdown = ticks;
  if (was) q.machine.Sti();
}

void NextDueTask(Qserve& q, int mode) {
  ClearNextTask(q.engine);
  records::QueueHead head;
  if (QueueOpen(q, kTaskQueue, head) < 0) return;
  uint32_t pos = head.First;
  for (uint32_t steps = 0; pos != 0 && steps <= q.index_records[kTaskQueue]; ++steps) {
    records::EventRecord r;
    if (QueueReadRecord(q, kTaskQueue, pos, r) < 0) break;
    if (r.Status == 1) {
      q.engine.next_task = r;
      break;
    }
    pos = r.Next;
  }
  QueueClose(q, kTaskQueue);
  if (mode == 1) SetCountdown(q, 4);
}

uint16_t EngineRun(Qserve& q) {
  if (q.engine_hook) q.engine_hook(q);
  return 0;
}

uint16_t SetAutoAnswer(Qserve& q, uint8_t rings) {
  if (!q.board) return 0;
  std::array<uint8_t, 1> payload{rings};
  std::array<uint8_t, 4> reply{};
  return q.board->Command(CMD_SET_AUTO_ANSWER, payload, reply);
}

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
  if (rec.Type % 2 == 0) {
    if (status == 0) ++q.counters.completed_sends;
    else if (status < -0x1FF) ++q.counters.failed_sends;
  }
  if (q.settings.history_on) return HistoryWrite(q, hd);
  return 0;
}

}  // namespace manager
