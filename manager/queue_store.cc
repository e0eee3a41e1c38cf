/*
 * Keeps the event queues as index files of fixed-size records, doubly linked in time order, with
 * deleted records chained on a free list. The record at offset 0 is the head: read as an event,
 * its Next is the first event and its Previous the last, so offset 0 also means end of list.
 * QueueOpen sets the handle and walk bound that the record routines need, and inserting or
 * deleting closes the index again. An index that cannot be read or fails QueueCheck is rebuilt
 * from the control files in its directory. Open finds hold record offsets, so list changes must
 * adjust them.
 */
#include "manager/queue_store.h"

#include <array>
#include <cstdio>
#include <vector>

#include "platform/machine/bda.h"

namespace manager {

using records::EventRecord;
using records::QueueHead;

namespace {

constexpr uint32_t kRec = records::kQueueRecordSize;
constexpr const char* kIndexNames[kQueues] = {"TASK.Q", "RECV.Q", "LOG.Q"};
// The compaction's temporary index: an extension no rebuild or check ever matches.
constexpr const char* kCompactNames[kQueues] = {"TASK.Q$", "RECV.Q$", "LOG.Q$"};

// The same bytes can be decoded as either record type. The list code uses this to read the head as
// an EventRecord and patch its links like those of an event.
template <class R>
R Decode(const std::array<uint8_t, kRec>& b) {
  return records::ParseRecord<R>(std::span<const uint8_t, kRec>(b));
}

void Emit(Qserve& q, const char* text) {
  // Standard error, as the installer's progress output.
  Regs r;
  // INT 21h takes the text at DS:DX, so it must first be copied into simulated memory; the scratch
  // area serves for that.
  FarPtr buf = q.files.scratch() + 0x180;
  std::string_view t(text);
  q.machine.mem().WriteString(buf, t, false);
  r.ax = 0x4000;
  r.bx = 2;
  r.cx = static_cast<uint16_t>(t.size());
  r.ds = buf.seg;
  r.dx = buf.off;
  q.machine.Int(0x21, r);
}

// Prints one dot for five items: 12 items give dots at the 5th and 10th. The count does not move
// while progress_dots is off.
void Dot(Qserve& q, int& n) {
  if (q.progress_dots && ++n % 5 == 0) Emit(q, ".");
}

}  // namespace

// The position in the table is the kind number. A kind outside 0 to 6 gets .TMP, so the result is
// a usable string for any value.
const char* KindExtension(int kind) {
  static constexpr const char* kExt[] = {".TSK", ".RCV", ".LOG", ".GCF", ".GLG", ".CVT", ".TRC"};
  return kind >= 0 && kind <= 6 ? kExt[kind] : ".TMP";
}

// Kinds 2 and 3 share the directory of queue 2, and kinds other than 0, 2 and 3 fall to queue 1.
// DeleteEventFiles maps kinds to queues in the same way, and the two must agree.
const std::string& QueueDirPath(const Qserve& q, int kind) {
  switch (kind) {
    case 0: return q.settings.queue_dirs[0];
    case 2: case 3: return q.settings.queue_dirs[2];
    default: return q.settings.queue_dirs[1];
  }
}

// The digits come out in a shuffled order: lowest, third, second, highest. 0x1234 gives "4231" and
// 1 gives "1000". Existing file names depend on this order, and ParseHex4 must undo it exactly.
std::string HexDigits4(uint16_t v) {
  static constexpr int kShift[4] = {0, 8, 4, 12};
  std::string s(4, '0');
  for (int i = 0; i < 4; ++i) {
    int n = (v >> kShift[i]) & 15;
    s[i] = static_cast<char>(n < 10 ? '0' + n : 'A' + n - 10);
  }
  return s;
}

// Reverses HexDigits4 on the first four characters: "4231" is 4 + 2*256 + 3*16 + 1*4096 = 0x1234.
// Text that is too short, lower-case letters and values with bit 15 set give -1, so a valid handle
// lies within 15 bits.
int ParseHex4(std::string_view text) {
  if (text.size() < 4) return -1;
  static constexpr int kWeight[4] = {1, 256, 16, 4096};
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    char c = text[i];
    int n;
    if (c >= '0' && c <= '9') n = c - '0';
    else if (c >= ':' && c <= 'F') n = c - 55;
    else return -1;
    v += n * kWeight[i];
  }
  return (v & 0x8000) ? -1 : v;
}

// Handle 0x1234 with file number 0 and kind 0 gives "42310000.TSK" in the queue's directory. File
// number 0 is the control file, which is why searches for control files look for "0000" in the
// last four characters of the stem.
std::string EventFilePath(const Qserve& q, int kind, uint16_t handle, uint16_t file_number) {
  return QueueDirPath(q, kind) + HexDigits4(handle) + HexDigits4(file_number) + KindExtension(kind);
}

std::string IndexPath(const Qserve& q, int queue) {
  return q.settings.queue_dirs[queue] + kIndexNames[queue];
}

// Packs the clock in the DOS file format, date in the high word, so plain integer comparison
// orders times. 15 March 1992, 13:45:30 gives date 12<<9 | 3<<5 | 15 = 0x186F and time 13<<11 |
// 45<<5 | 15 = 0x6DAF; seconds are kept in steps of two.
uint32_t CurrentDateTime(Qserve& q) {
  Regs d;
  d.ax = 0x2A00;
  q.machine.Int(0x21, d);
  Regs t;
  t.ax = 0x2C00;
  q.machine.Int(0x21, t);
  uint16_t date = static_cast<uint16_t>(((d.cx - 1980) << 9) | (d.dh() << 5) | d.dl());
  uint16_t time = static_cast<uint16_t>((t.ch() << 11) | (t.cl() << 5) | (t.dh() / 2));
  return (uint32_t{date} << 16) | time;
}

// May be called on a queue that is already closed, since -1 marks that state; the error paths rely
// on it.
void QueueClose(Qserve& q, int queue) {
  if (q.index_handle[queue] >= 0) q.files.Close(q.index_handle[queue]);
  q.index_handle[queue] = -1;
}

// Needs the index open. A closed queue, a failed seek or a failed read gives -1 and leaves r as it
// was.
int QueueReadRecord(Qserve& q, int queue, uint32_t offset, EventRecord& r) {
  int h = q.index_handle[queue];
  std::array<uint8_t, kRec> b{};
  if (h < 0 || q.files.Seek(h, static_cast<int32_t>(offset), 0) < 0 || q.files.ReadExact(h, b) < 0)
    return -1;
  r = Decode<EventRecord>(b);
  return 0;
}

// Writes a whole record, so a caller that changes one link must read the record first and write it
// back. That matters most at offset 0, where the head's counters share the record with its links.
int QueueWriteRecord(Qserve& q, int queue, uint32_t offset, const EventRecord& r) {
  int h = q.index_handle[queue];
  auto b = records::SerializeRecord(r);
  if (h < 0 || q.files.Seek(h, static_cast<int32_t>(offset), 0) < 0 || q.files.WriteExact(h, b) < 0)
    return -1;
  return 0;
}

int QueueWriteHead(Qserve& q, int queue, const QueueHead& head) {
  int h = q.index_handle[queue];
  auto b = records::SerializeRecord(head);
  if (h < 0 || q.files.Seek(h, 0, 0) < 0 || q.files.WriteExact(h, b) < 0) return -1;
  return 0;
}

namespace {

int ReadHead(Qserve& q, int queue, QueueHead& head) {
  int h = q.index_handle[queue];
  std::array<uint8_t, kRec> b{};
  if (q.files.Seek(h, 0, 0) < 0 || q.files.ReadExact(h, b) < 0) return -1;
  head = Decode<QueueHead>(b);
  int64_t end = q.files.Seek(h, 0, 2);
  if (end < 0) return -1;
  // Whole records in the file, head included: a head and four events give 5, and a cut record at
  // the end is not counted. The list walks use this as their bound, so a chain that loops still
  // ends.
  q.index_records[queue] = static_cast<uint32_t>(end / kRec);
  return 0;
}

// Rebuilds the index from the control files of the queue's directory.
int Rebuild(Qserve& q, int queue) {
  // Tells QueueCheck that the index was recreated while it was being opened.
  q.rebuilt[queue] = true;
  QueueClose(q, queue);
  // The old offsets mean nothing in the new file, so finds that stand on a record are set to end
  // of list. Finds not yet started (-1) are left alone and can still begin.
  for (auto& f : q.finds)
    if (f.queue == queue && f.position > 0) f.position = 0;
  int h = q.files.Open(IndexPath(q, queue), q.files.modes.index | kOpenCreate | kOpenTruncate);
  if (h < 0) return -1;
  auto zero = records::SerializeRecord(QueueHead{});
  int w = q.files.WriteExact(h, zero);
  // Closed here because QueueInsert opens and closes the index by itself for each event added
  // below.
  q.files.Close(h);
  if (w < 0) return -1;
  q.counters.events[queue] = 0;
  // Matches file number 0 alone, so received data files do not become events of their own.
  std::string pattern = q.settings.queue_dirs[queue] + "????0000" + KindExtension(queue);
  int dots = 0;
  for (const std::string& name : q.files.FindAll(pattern)) {
    int handle = ParseHex4(name);
    if (handle <= 0) continue;
    int c = q.files.Open(q.settings.queue_dirs[queue] + name, q.files.modes.rebuild);
    if (c < 0) continue;
    std::array<uint8_t, 8> b{};
    int got = q.files.ReadExact(c, b);
    q.files.Close(c);
    if (got < 0) continue;  // a control file too short to be one
    EventRecord r;
    // Only the first 8 bytes of the control file are needed: type at 0, status at 2, time at 4,
    // date at 6. The handle comes from the file name.
    r.Type = b[0];
    r.Status = records::GetU16(b, 2);
    r.DateTime = (uint32_t{records::GetU16(b, 6)} << 16) | records::GetU16(b, 4);
    r.Handle = static_cast<uint16_t>(handle);
    if (QueueInsert(q, r, queue) < 0) return -1;
    Dot(q, dots);
  }
  return 0;
}

}  // namespace

// Opens the index or keeps it open, and fills head. An index that is missing or whose head cannot
// be read is rebuilt and opened once more. On success the handle stays open and the caller must
// close it.
int QueueOpen(Qserve& q, int queue, QueueHead& head) {
  if (q.index_handle[queue] < 0)
    q.index_handle[queue] = q.files.Open(IndexPath(q, queue), q.files.modes.index);
  if (q.index_handle[queue] >= 0 && ReadHead(q, queue, head) == 0) {
    q.counters.events[queue] = head.Count;
    return 0;
  }
  // After a stop the failure says nothing about the index, so it must not lead to a rebuild, which
  // truncates the file.
  if (q.files.stopped()) return -1;
  if (Rebuild(q, queue) < 0) return -1;
  q.index_handle[queue] = q.files.Open(IndexPath(q, queue), q.files.modes.index);
  if (q.index_handle[queue] < 0 || ReadHead(q, queue, head) < 0) {
    QueueClose(q, queue);
    return -1;
  }
  q.counters.events[queue] = head.Count;
  return 0;
}

// Returns the record's offset, 0 when the handle is not listed, or -1 on a read error. 0 cannot be
// mistaken for a match because the head lies there. Needs QueueOpen first, for both the handle and
// the walk bound.
int64_t QueueFind(Qserve& q, int queue, uint16_t handle, EventRecord& out) {
  EventRecord head;
  if (QueueReadRecord(q, queue, 0, head) < 0) return -1;
  uint32_t pos = head.Next;
  for (uint32_t steps = 0; pos != 0 && steps <= q.index_records[queue]; ++steps) {
    if (QueueReadRecord(q, queue, pos, out) < 0) return -1;
    if (out.Handle == handle) return pos;
    pos = out.Next;
  }
  return 0;
}

// Adds an event in time order and returns its offset, which is above 0. On failure the index is
// closed and the DOS error code is returned through int16_t, so that codes with bit 15 set arrive
// as negative numbers.
int32_t QueueInsert(Qserve& q, const EventRecord& in, int queue) {
  auto fail = [&]() -> int32_t {
    QueueClose(q, queue);
    return static_cast<int16_t>(DosErrorCode(q.files.last_error));
  };
  QueueHead head;
  if (QueueOpen(q, queue, head) < 0) return fail();
  // Neighbours of open finds, against their direction.
  std::array<int64_t, kFindSlots> neighbour;
  // A find's position is the record it will deliver next. Remembering the record on its other side
  // lets the position be taken again after linking, so an event inserted exactly there is not
  // missed. With A and B listed and a forward find at the end (0), the neighbour is B; once C
  // follows B, the position becomes C.
  neighbour.fill(-1);
  for (int i = 0; i < kFindSlots; ++i) {
    FindContext& f = q.finds[i];
    if (f.queue != queue || f.position < 0) continue;
    EventRecord at;
    if (QueueReadRecord(q, queue, static_cast<uint32_t>(f.position), at) < 0) return fail();
    neighbour[i] = f.direction == 0 ? at.Previous : at.Next;
  }
  uint32_t slot;
  // Takes the newest freed record first, so the file grows only when the free list is empty.
  if (head.FirstFree) {
    slot = head.FirstFree;
    EventRecord freed;
    if (QueueReadRecord(q, queue, slot, freed) < 0) return fail();
    head.FirstFree = freed.Next;
    --head.FreeCount;
  } else {
    int64_t end = q.files.Seek(q.index_handle[queue], 0, 2);
    if (end < 0) return fail();
    // Rounds up to a record boundary: an end at 3*kRec + 5 gives slot 4*kRec.
    slot = static_cast<uint32_t>((end + kRec - 1) / kRec * kRec);  // never over a cut record
  }
  ++head.Count;
  // Written before the links are patched, because First and Last in this copy are still the old
  // ones and a later write would undo the patches. If a later step fails, Count no longer matches
  // the list and QueueCheck will notice.
  if (QueueWriteHead(q, queue, head) < 0) return fail();
  // Walk back from the last record past every record of equal or later time.
  uint32_t at = head.Last;
  EventRecord cur;
  for (uint32_t steps = 0; at != 0; ++steps) {
    if (steps > q.index_records[queue] + 1) return fail();
    if (QueueReadRecord(q, queue, at, cur) < 0) return fail();
    // Strictly earlier stops the walk, so a new event goes in front of those with the same time.
    // With times 10, 20, 20, a new 20 lands directly after the 10. Reaching offset 0 means it
    // becomes the first event.
    if (cur.DateTime < in.DateTime) break;
    at = cur.Previous;
  }
  EventRecord before;
  if (QueueReadRecord(q, queue, at, before) < 0) return fail();
  uint32_t after_off = before.Next;
  EventRecord rec = in;
  rec.Previous = at;
  rec.Next = after_off;
  // The new record is written complete before a neighbour points to it.
  if (QueueWriteRecord(q, queue, slot, rec) < 0) return fail();
  // Re-read: the head may be `before` and `after` at once.
  if (QueueReadRecord(q, queue, at, before) < 0) return fail();
  before.Next = slot;
  if (QueueWriteRecord(q, queue, at, before) < 0) return fail();
  EventRecord after;
  // Must be read after the write above. In an empty list both neighbours are the head: the first
  // write sets its Next, this read picks that up, and the second adds Previous, so First and Last
  // both name the slot.
  if (QueueReadRecord(q, queue, after_off, after) < 0) return fail();
  after.Previous = slot;
  if (QueueWriteRecord(q, queue, after_off, after) < 0) return fail();
  // An appended record raises the walk bound: slot 4*kRec makes it 5. Without this, walks on the
  // still open index could stop short.
  if (slot / kRec >= q.index_records[queue]) q.index_records[queue] = slot / kRec + 1;
  for (int i = 0; i < kFindSlots; ++i) {
    if (neighbour[i] < 0) continue;
    FindContext& f = q.finds[i];
    EventRecord n;
    if (QueueReadRecord(q, queue, static_cast<uint32_t>(neighbour[i]), n) < 0) return fail();
    f.position = f.direction == 0 ? n.Next : n.Previous;
  }
  QueueClose(q, queue);
  ++q.counters.changes[queue];
  q.counters.events[queue] = head.Count;
  return static_cast<int32_t>(slot);
}

namespace {

// Copies the live list into a fresh index in list order and puts it in place.
int Compact(Qserve& q, int queue, const QueueHead& head) {
  std::string tmp = q.settings.queue_dirs[queue] + kCompactNames[queue];
  int t = q.files.Open(tmp, q.files.modes.index | kOpenCreate | kOpenTruncate);
  if (t < 0) return -1;
  auto bail = [&] {
    q.files.Close(t);
    q.files.Delete(tmp);
    return -1;
  };
  // Remembers each record's old offset beside its contents, since the new offset follows from its
  // place in the list.
  std::vector<std::pair<uint32_t, EventRecord>> live;
  uint32_t pos = head.First;
  for (uint32_t steps = 0; pos != 0 && steps <= q.index_records[queue]; ++steps) {
    EventRecord r;
    if (QueueReadRecord(q, queue, pos, r) < 0) return bail();
    live.emplace_back(pos, r);
    pos = r.Next;
  }
  uint32_t n = static_cast<uint32_t>(live.size());
  QueueHead nh;
  // Event k goes to offset k * kRec. With three events, First is kRec and Last is 3*kRec, and the
  // second links to kRec and 3*kRec. An empty list gets zeros in both.
  nh.First = n ? kRec : 0;
  nh.Last = n * kRec;
  nh.Count = static_cast<uint16_t>(n);
  auto hb = records::SerializeRecord(nh);
  if (q.files.WriteExact(t, hb) < 0) return bail();
  for (uint32_t k = 1; k <= n; ++k) {
    EventRecord r = live[k - 1].second;
    r.Previous = (k - 1) * kRec;
    r.Next = k < n ? (k + 1) * kRec : 0;
    auto b = records::SerializeRecord(r);
    if (q.files.WriteExact(t, b) < 0) return bail();
  }
  // The old index is still untouched here, so a failed close costs only the copy.
  if (q.files.Close(t) < 0) {
    q.files.Delete(tmp);
    return -1;
  }
  QueueClose(q, queue);
  for (auto& f : q.finds) {
    if (f.queue != queue || f.position <= 0) continue;
    for (uint32_t k = 1; k <= n; ++k)
      if (live[k - 1].first == static_cast<uint32_t>(f.position)) f.position = static_cast<int32_t>(k * kRec);
  }
  if (q.files.Delete(IndexPath(q, queue)) < 0 || q.files.Rename(tmp, IndexPath(q, queue)) < 0) return -1;
  return 0;
}

}  // namespace

// Removes an event, or one file of a received event, and returns 0 or an error code. With
// keep_files the record leaves the index but the files stay, which is how EventDateTime moves an
// event to its new place.
uint16_t QueueDeleteEvent(Qserve& q, uint16_t handle, uint16_t file_number, int queue,
                          bool keep_files) {
  auto fail = [&]() -> uint16_t {
    QueueClose(q, queue);
    return DosErrorCode(q.files.last_error);
  };
  QueueHead head;
  if (QueueOpen(q, queue, head) < 0) return fail();
  EventRecord rec;
  int64_t at = QueueFind(q, queue, handle, rec);
  if (at < 0) return fail();
  if (at == 0) {
    QueueClose(q, queue);
    return kCasNoCurrentEvent;
  }
  uint32_t off = static_cast<uint32_t>(at);
  // A client's delete of the polled send waiting for its caller (which has no result yet, so
  // its handle tells it) ends the wait; the engine's own removal keeps the files.
  if (queue == kTaskQueue && !keep_files && q.engine.current_type == 2 &&
      q.engine.current_handle == handle) {
    // The engine's control file is closed before DeleteEventFiles below tries to delete it.
    if (q.engine.control_handle >= 0) q.files.Close(q.engine.control_handle);
    q.engine.control_handle = -1;
    q.engine.cancel_poll_wait = 0xFF;
  }
  // A nonzero file number counts only for the receive queue without keep_files: that one file goes
  // and the record stays. In the other cases the whole event is removed.
  if (file_number == 0 || queue != kReceiveQueue || keep_files) {
    if (!keep_files) {
      // A cancel never deletes the documents a task names: they are the user's.
      DeleteEventFiles(q, handle, 0, queue, true, false);
    } else {
      // Without keep_files the change counter is raised by DeleteEventFiles, once per deleted
      // file; here no file is deleted, so the change is counted directly.
      ++q.counters.changes[queue];
    }
    // Read the links before the record joins the free list, which reuses its next field.
    uint32_t prev = rec.Previous, next = rec.Next;
    // A find about to deliver this record moves on to the next one in its own direction, or to 0
    // if there is none. Left alone, it would follow the free list.
    for (auto& f : q.finds)
      if (f.queue == queue && f.position == static_cast<int32_t>(off))
        f.position = static_cast<int32_t>(f.direction == 0 ? next : prev);
    rec.Type = records::kFreedRecordType;
    rec.Next = head.FirstFree;
    head.FirstFree = off;
    --head.Count;
    ++head.FreeCount;
    // The head goes first, for its First and Last are still the old links; the two neighbour
    // updates below then correct them on disk.
    if (QueueWriteHead(q, queue, head) < 0 || QueueWriteRecord(q, queue, off, rec) < 0)
      return fail();
    EventRecord p, n;
    if (QueueReadRecord(q, queue, prev, p) < 0) return fail();
    p.Next = next;
    if (QueueWriteRecord(q, queue, prev, p) < 0) return fail();
    // Read only after the previous neighbour is written: when the last event goes, both neighbours
    // are the head, and an earlier copy would bring back its old Next.
    if (QueueReadRecord(q, queue, next, n) < 0) return fail();
    n.Previous = prev;
    if (QueueWriteRecord(q, queue, next, n) < 0) return fail();
    q.counters.events[queue] = head.Count;
    // Compact starts from head.First, so the copy in memory needs the patched links too.
    if (QueueReadRecord(q, queue, 0, p) == 0) {
      // The head as now linked (prev or next may have been the head).
      head.First = p.Next;
      head.Last = p.Previous;
    }
    // Compacts once free records exceed twice the live ones: 3 live and 7 free do (6 < 7), 3 and 6
    // do not. Removing the last event leaves 0 and at least 1, so the file shrinks to its head.
    if (2 * static_cast<int16_t>(head.Count) < static_cast<int16_t>(head.FreeCount)) {
      if (Compact(q, queue, head) < 0) return fail();
    }
  } else {
    DeleteEventFiles(q, handle, file_number, kKindReceive, false);
  }
  QueueClose(q, queue);
  return 0;
}

// Deletes all files of an event, or the one with file_number. With documents set, a task's named
// documents go first, because their paths are read from the control file that is deleted
// afterwards.
uint16_t DeleteEventFiles(Qserve& q, uint16_t handle, uint16_t file_number, int kind, bool all,
                          bool documents) {
  if (kind == kKindTask && documents) {
    int c = q.files.Open(EventFilePath(q, kKindTask, handle, 0), q.files.modes.read_only);
    if (c >= 0) {
      std::array<uint8_t, records::tcf::kHeaderSize> h{};
      if (q.files.ReadExact(c, h) == 0) {
        uint8_t type = h[records::tcf::kEventType];
        uint8_t das = h[records::tcf::kDeleteAfterSend];
        int count = static_cast<int16_t>(records::GetU16(h, records::tcf::kFileCount));
        uint16_t first = records::GetU16(h, records::tcf::kRecordOffset);
        // Documents are deleted only for event types 0, 2 and 4, and only if the delete-after-send
        // byte is 1 or 2.
        if ((type == 0 || type == 2 || type == 4) && (das == 1 || das == 2)) {
          for (int n = 0; n < count && n < 1000; ++n) {
            std::array<uint8_t, records::tcf::kRecordSize> r{};
            // File records are 128 bytes apart from the offset the header gives: with first = 400,
            // record 2 is at 656. A record that cannot be read ends the call before the control
            // file is deleted.
            if (q.files.Seek(c, first + n * 128, 0) < 0 || q.files.ReadExact(c, r) < 0) {
              q.files.Close(c);
              return q.files.last_error;
            }
            q.files.Delete(records::GetText(r, records::tcf::kPath, records::tcf::kPathWidth));
          }
        }
      }
      q.files.Close(c);
    }
  }
  const std::string& dir = QueueDirPath(q, kind);
  std::string stem = dir + HexDigits4(handle);
  uint16_t result = 0;
  int queue = kind == 0 ? 0 : (kind == 2 || kind == 3) ? 2 : 1;
  auto deleted = [&](const std::string& name) {
    ++q.counters.changes[queue];
    // Only files with a nonzero number count as received files; the control file does not. The
    // test for zero keeps the unsigned counter from wrapping.
    if (kind == kKindReceive && name.substr(4, 4) != "0000" && q.counters.received_files)
      --q.counters.received_files;
  };
  if (all) {
    for (const std::string& n : q.files.FindAll(stem + "????" + KindExtension(kind)))
      if (q.files.Delete(dir + n) == 0) deleted(n);
  } else {
    std::string name = HexDigits4(handle) + HexDigits4(file_number) + KindExtension(kind);
    // DOS error 18 (no more files) is reported as 2 (file not found). In the branch above, finding
    // nothing is no error and the result stays 0.
    if (q.files.Delete(dir + name) == 0) deleted(name);
    else result = q.files.last_error == 18 ? 2 : q.files.last_error;
  }
  if (kind == kKindTask) q.files.Delete(EventFilePath(q, kKindGroup, handle, 0));
  if (kind == kKindLog) q.files.Delete(EventFilePath(q, kKindGroupLog, handle, 0));
  return result;
}

// Gets or sets an event's time. 0xFFFF leaves that half unchanged, and 0xFFFF for both only reads.
// The result is 64 bits wide because a packed date from 2044 on sets bit 31 and would look like an
// error in 32 bits.
int64_t EventDateTime(Qserve& q, uint16_t handle, int queue, uint16_t time, uint16_t date) {
  QueueHead head;
  if (QueueOpen(q, queue, head) < 0) return static_cast<int16_t>(DosErrorCode(q.files.last_error));
  EventRecord rec;
  int64_t at = QueueFind(q, queue, handle, rec);
  QueueClose(q, queue);
  if (at < 0) return static_cast<int16_t>(DosErrorCode(q.files.last_error));
  if (at == 0) return static_cast<int16_t>(kCasNoCurrentEvent);
  if (time == 0xFFFF && date == 0xFFFF) return rec.DateTime;
  std::string path = EventFilePath(q, queue, handle, 0);
  int c = q.files.Open(path, q.files.modes.control);
  if (c < 0) return static_cast<int16_t>(DosErrorCode(q.files.last_error));
  std::array<uint8_t, records::tcf::kPrefixSize> h{};
  if (q.files.ReadExact(c, h) < 0) {
    q.files.Close(c);
    return static_cast<int16_t>(DosErrorCode(q.files.last_error));
  }
  if (time != 0xFFFF) records::PutU16(h, records::tcf::kTime, time);
  if (date != 0xFFFF) records::PutU16(h, records::tcf::kDate, date);
  // The file position is past the prefix after the read, so it must go back to 0 before the write.
  // The control file is changed before the index, so that a rebuild would also find the new time.
  int w = q.files.Seek(c, 0, 0) < 0 ? -1 : q.files.WriteExact(c, h);
  q.files.Close(c);
  if (w < 0) return static_cast<int16_t>(DosErrorCode(q.files.last_error));
  rec.DateTime = (uint32_t{records::GetU16(h, records::tcf::kDate)} << 16) |
                 records::GetU16(h, records::tcf::kTime);
  // The list is kept in time order, so the event is taken out and inserted again rather than
  // changed in place.
  uint16_t d = QueueDeleteEvent(q, handle, 0, queue, true);
  if (d) return static_cast<int16_t>(d);
  int32_t ins = QueueInsert(q, rec, queue);
  if (ins < 0) return ins;
  // Removal and insertion each counted a change; together they are one.
  --q.counters.changes[queue];
  return rec.DateTime;
}

// Returns 1 if used, 0 if free, -1 on error. Convert events are in none of the queues, so their
// file is looked for instead.
int EventHandleInUse(Qserve& q, uint16_t handle) {
  for (int queue = 0; queue < kQueues; ++queue) {
    QueueHead head;
    if (QueueOpen(q, queue, head) < 0) return -1;
    EventRecord r;
    int64_t at = QueueFind(q, queue, handle, r);
    QueueClose(q, queue);
    if (at < 0) return -1;
    if (at > 0) return 1;
  }
  return q.files.Exists(EventFilePath(q, kKindConvert, handle, 0)) == 0 ? 1 : 0;
}

// Picks an unused handle from 1 to 0x7FFF, stores the path for its file and returns the handle, or
// -1 on error or when none is free. It creates no file.
int NewEventHandle(Qserve& q, int kind, std::string& path) {
  // The tick count from the BIOS data area: INT 1Ah would clear the midnight flag DOS needs.
  uint32_t ticks = q.machine.mem().Read32(FarPtr{platform::bda::kSegment, platform::bda::kTicks});
  // Keeps 15 bits, the range ParseHex4 accepts: ticks 0x18005 give 5. Zero is replaced because the
  // rebuild skips handle 0.
  uint16_t candidate = static_cast<uint16_t>(ticks & 0x7FFF);
  if (candidate == 0) candidate = 1;
  // Step on from the tick's candidate: the clock need not move for this to end.
  for (int tries = 0; tries < 0x7FFF; ++tries) {
    // The last handle given out may not have a file or record yet, so EventHandleInUse could call
    // it free; two calls within one tick would then get the same one.
    if (candidate == q.previous_handle) {
      candidate = static_cast<uint16_t>(candidate == 0x7FFF ? 1 : candidate + 1);
      continue;
    }
    int used = EventHandleInUse(q, candidate);
    if (used < 0) return -1;
    if (used == 0) {
      q.previous_handle = candidate;
      path = kind == kKindSubmitTemp
                 ? q.settings.queue_dirs[kTaskQueue] + HexDigits4(candidate) + "0000.TMP"
                 : EventFilePath(q, kind, candidate, 0);
      return candidate;
    }
    candidate = static_cast<uint16_t>(candidate == 0x7FFF ? 1 : candidate + 1);
  }
  return -1;
}

// Checks an index against itself and against the control files, and rebuilds it if they disagree.
// Returns -1 if stopped or if the index cannot be opened or rebuilt.
int QueueCheck(Qserve& q, int queue) {
  q.rebuilt[queue] = false;
  {
    // Copies a stop interrupted before they were renamed into place.
    const std::string& dir = q.settings.queue_dirs[queue];
    for (const std::string& n : q.files.FindAll(dir + "????????.$$$")) q.files.Delete(dir + n);
  }
  QueueHead head;
  if (QueueOpen(q, queue, head) < 0) return -1;
  bool sound = !q.rebuilt[queue];
  std::vector<uint16_t> listed;
  if (sound) {
    // The list: bounded walk, links that agree both ways, the count, control files present.
    uint32_t prev = 0, pos = head.First;
    uint32_t limit = q.index_records[queue];
    while (pos != 0 && sound) {
      EventRecord r;
      // Offsets are checked before the read: a multiple of kRec and inside the file. Previous must
      // name the record just left, which also exposes a chain that loops or joins another one.
      if (pos % kRec != 0 || pos / kRec >= limit || listed.size() >= limit ||
          QueueReadRecord(q, queue, pos, r) < 0 || r.Previous != prev ||
          r.Type == records::kFreedRecordType) {
        sound = false;
        break;
      }
      listed.push_back(r.Handle);
      prev = pos;
      pos = r.Next;
    }
    // The last record reached must be the head's Last; for an empty list both are 0.
    if (sound && (head.Last != prev || listed.size() != head.Count)) sound = false;
  }
  QueueClose(q, queue);
  if (sound) {
    for (uint16_t h : listed)
      if (q.files.Exists(EventFilePath(q, queue, h, 0)) < 0) {
        sound = false;
        break;
      }
  }
  // A stop can make the existence checks fail, which must not be taken for missing control files
  // and lead to a rebuild.
  if (q.files.stopped()) return -1;
  int dots = 0;
  if (sound) {
    std::string pattern = q.settings.queue_dirs[queue] + "????????" + KindExtension(queue);
    for (const std::string& n : q.files.FindAll(pattern)) {
      if (n.substr(4, 4) != "0000") continue;
      Dot(q, dots);
      int h = ParseHex4(n);
      // Skips the same names as Rebuild; otherwise such a file would force a rebuild at each check
      // and still not be listed.
      if (h <= 0) continue;
      bool found = false;
      for (uint16_t l : listed) found = found || l == h;
      if (!found) {
        sound = false;
        break;
      }
    }
  }
  if (!sound) {
    // With the index gone, QueueOpen has to rebuild it from the control files.
    q.files.Delete(IndexPath(q, queue));
    if (QueueOpen(q, queue, head) < 0) return -1;
    QueueClose(q, queue);
  }
  q.counters.events[queue] = head.Count;
  if (queue == kReceiveQueue) {
    std::string pattern = q.settings.queue_dirs[queue] + "????????" + KindExtension(queue);
    // Counts received files by the same rule DeleteEventFiles uses when it lowers the counter.
    for (const std::string& n : q.files.FindAll(pattern))
      if (n.substr(4, 4) != "0000") ++q.counters.received_files;
  }
  return 0;
}

}  // namespace manager
