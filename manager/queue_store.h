// The queue store: TASK.Q, RECV.Q and LOG.Q, index files of 17-byte records holding a doubly
// linked list sorted by date:time, with a free list; the event files named by handle; the
// choice of new handles; deletion of an event's files; the check and rebuild of an index from
// the control files on disk. No index stays open between operations.
// Calls the DOS file layer (manager/dos_files.h) and records/task_control.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "manager/qserve.h"
#include "manager/result_codes.h"
#include "records/task_control.h"

namespace manager {

constexpr int kTaskQueue = 0, kReceiveQueue = 1, kLogQueue = 2;
// File kinds: 0 .TSK, 1 .RCV, 2 .LOG, 3 .GCF, 4 .GLG, 5 .CVT, 6 .TRC
constexpr int kKindTask = 0, kKindReceive = 1, kKindLog = 2, kKindGroup = 3, kKindGroupLog = 4,
              kKindConvert = 5, kKindTrace = 6;
// Not an event file: the temporary control file of CAS 15h, HHHH0000.TMP in the task directory.
constexpr int kKindSubmitTemp = 7;

const char* KindExtension(int kind);  // ".TSK" ...
const std::string& QueueDirPath(const Qserve& q, int kind);
std::string HexDigits4(uint16_t v);
int ParseHex4(std::string_view text);  // value or -1
std::string EventFilePath(const Qserve& q, int kind, uint16_t handle, uint16_t file_number);
std::string IndexPath(const Qserve& q, int queue);

int QueueOpen(Qserve& q, int queue, records::QueueHead& head);
void QueueClose(Qserve& q, int queue);
int QueueReadRecord(Qserve& q, int queue, uint32_t offset, records::EventRecord& r);
int QueueWriteRecord(Qserve& q, int queue, uint32_t offset, const records::EventRecord& r);
int QueueWriteHead(Qserve& q, int queue, const records::QueueHead& h);
// The record's file offset, or a negative value whose low 16 bits are the code.
int32_t QueueInsert(Qserve& q, const records::EventRecord& r, int queue);
uint16_t QueueDeleteEvent(Qserve& q, uint16_t handle, uint16_t file_number, int queue,
                          bool keep_files);
// 0 or a DOS error. The documents a task names are deleted only when `documents` is set.
uint16_t DeleteEventFiles(Qserve& q, uint16_t handle, uint16_t file_number, int kind, bool all,
                          bool documents = false);
// Both FFFFh: the event's date:time; otherwise sets the date and/or time. Negative: a code.
int64_t EventDateTime(Qserve& q, uint16_t handle, int queue, uint16_t time, uint16_t date);
// A free handle and its control file's path, or -1.
int NewEventHandle(Qserve& q, int kind, std::string& path);
int EventHandleInUse(Qserve& q, uint16_t handle);
// Finds the record of `handle` in an open queue: its offset, 0 when not there, -1 on failure.
int64_t QueueFind(Qserve& q, int queue, uint16_t handle, records::EventRecord& out);

// The start-up check of one queue: the index must be a sound list whose records all have
// their control files, and every control file must be in it; otherwise it is rebuilt.
// Counts received files for the receive queue. 0 or -1.
int QueueCheck(Qserve& q, int queue);

// The scheduler clock: DOS date:time now.
uint32_t CurrentDateTime(Qserve& q);

}  // namespace manager
