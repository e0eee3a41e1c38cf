/*
 * Checks how the queue index and the event handle routines behave and what they leave on disk.
 * Apart from the name test, the tests build a Rig and run their body in WithQserve, which hands
 * over the Qserve that the queue calls share. Records go in through Rec and QueueInsert; List then
 * walks the links both ways and compares the result with the head's count, so a check of the order
 * is also a check of the links. Offsets and sizes are multiples of 17, with the head in slot 0.
 */
#include "manager/queue_store.h"

#include <gtest/gtest.h>

#include "manager/test_fixture.h"
#include "platform/machine/bda.h"

namespace manager {
namespace {

using records::EventRecord;
using records::QueueHead;
using testing::Rig;

// The digits stand for bits 0-3, 8-11, 4-7 and 12-15 in that order, so 2A5Ch swaps its outer
// digits and reads CA52. The last digit is thus the top one: FFF7 is 7FFFh, the highest handle
// accepted, and FFF8 is refused. Lower case and short text are refused too.
TEST(EventNames, NibbleOrderBothWays) {
  EXPECT_EQ(HexDigits4(0x2A5C), "CA52");
  EXPECT_EQ(ParseHex4("CA52"), 0x2A5C);
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"0000", 0}, {"1000", 1}, {"ca52", -1}, {"CA5", -1}, {"FFF7", 0x7FFF}, {"FFF8", -1},
               {"FFF0", 0x0FFF}, {"G000", -1}, {":000", 3}};
  for (const Case& c : cases) EXPECT_EQ(ParseHex4(c.text), c.value) << c.text;
}

EventRecord Rec(uint16_t handle, uint32_t date_time, uint16_t status = 1) {
  EventRecord r;
  r.Handle = handle;
  r.DateTime = date_time;
  r.Status = status;
  return r;
}

// The handles of a queue in list order (forward) and checked backward.
std::vector<uint16_t> List(Qserve& q, int queue) {
  QueueHead head;
  EXPECT_EQ(QueueOpen(q, queue, head), 0);
  std::vector<uint16_t> fwd, back;
  // The head occupies offset 0, so a link of 0 can serve as the end of the list.
  for (uint32_t p = head.First; p; ) {
    EventRecord r;
    EXPECT_EQ(QueueReadRecord(q, queue, p, r), 0);
    fwd.push_back(r.Handle);
    p = r.Next;
    // Links that form a loop would never reach 0; the limit ends the walk.
    if (fwd.size() > 100) break;
  }
  for (uint32_t p = head.Last; p; ) {
    EventRecord r;
    EXPECT_EQ(QueueReadRecord(q, queue, p, r), 0);
    // Inserting at the front turns the backward walk into forward order, so the two vectors can be
    // compared directly.
    back.insert(back.begin(), r.Handle);
    p = r.Previous;
    if (back.size() > 100) break;
  }
  QueueClose(q, queue);
  EXPECT_EQ(fwd, back);
  EXPECT_EQ(fwd.size(), head.Count);
  return fwd;
}

// Handles 3 and 4 each go ahead of the records already at 500, which gives 4, 3, 1. Handle 5 has
// the top bit set: compared as signed it would be negative and come first instead of last.
TEST(QueueStore, InsertsInTimeOrderNewestFirstAmongEquals) {
  Rig rig;
  rig.WithQserve([](Qserve& q, platform::dos::Process&) {
    // The first record lands right after the 17-byte head; a failed insert would return a negative
    // value.
    ASSERT_GE(QueueInsert(q, Rec(1, 500), kTaskQueue), 17);
    QueueInsert(q, Rec(2, 100), kTaskQueue);
    QueueInsert(q, Rec(3, 500), kTaskQueue);
    QueueInsert(q, Rec(4, 500), kTaskQueue);
    QueueInsert(q, Rec(5, 0xF0000000), kTaskQueue);  // unsigned order
    EXPECT_EQ(List(q, kTaskQueue), (std::vector<uint16_t>{2, 4, 3, 1, 5}));
  });
  EXPECT_EQ(rig.Read("FAX\\QUEUE\\TASK.Q").size(), 6u * 17);
}

TEST(QueueStore, DeleteKeepsListsAndFindsWhole) {
  Rig rig;
  rig.WithQserve([](Qserve& q, platform::dos::Process&) {
    // The handles take slots 1 to 4 in order, so handle h stands at offset h * 17 and the find
    // positions below can be written that way.
    for (uint16_t h = 1; h <= 4; ++h) QueueInsert(q, Rec(h, h * 10), kLogQueue);
    // A forward find standing on handle 2 goes on with 3 once 2 is deleted.
    q.finds[0] = FindContext{0, 0, kLogQueue, 0, 0xFFFF, 2 * 17, 0};
    EXPECT_EQ(QueueDeleteEvent(q, 2, 0, kLogQueue, true), 0);
    EXPECT_EQ(q.finds[0].position, 3 * 17);
    EXPECT_EQ(List(q, kLogQueue), (std::vector<uint16_t>{1, 3, 4}));
    // Deleting the first and the last: the free list is not spliced into the live list.
    EXPECT_EQ(QueueDeleteEvent(q, 1, 0, kLogQueue, true), 0);
    EXPECT_EQ(QueueDeleteEvent(q, 4, 0, kLogQueue, true), 0);
    EXPECT_EQ(List(q, kLogQueue), (std::vector<uint16_t>{3}));
    EXPECT_EQ(QueueDeleteEvent(q, 9, 0, kLogQueue, true), kCasNoCurrentEvent);
    // Freed slots are reused.
    QueueInsert(q, Rec(7, 5), kLogQueue);
    // Handle 7 has time 5 and handle 3 has time 30, so the reused slot is linked in by time, not
    // by its place in the file.
    EXPECT_EQ(List(q, kLogQueue), (std::vector<uint16_t>{7, 3}));
  });
}

TEST(QueueStore, CompactionRenumbersAndKeepsTheFind) {
  Rig rig;
  rig.WithQserve([&](Qserve& q, platform::dos::Process&) {
    for (uint16_t h = 1; h <= 10; ++h) QueueInsert(q, Rec(h, h), kLogQueue);
    for (uint16_t h : {1, 2, 4, 5, 7, 8}) ASSERT_EQ(QueueDeleteEvent(q, h, 0, kLogQueue, true), 0);
    // Six free records are not more than twice the four events (8), so the file keeps its full
    // length. The next delete makes it 7 against 6.
    EXPECT_EQ(rig.Read("FAX\\QUEUE\\LOG.Q").size(), 11u * 17);  // 4 events, 6 free
    q.finds[0] = FindContext{0, 0, kLogQueue, 0, 0xFFFF, 10 * 17, 0};  // on handle 10
    // Free records now outnumber twice the events: the index is compacted.
    ASSERT_EQ(QueueDeleteEvent(q, 9, 0, kLogQueue, true), 0);
    EXPECT_EQ(rig.Read("FAX\\QUEUE\\LOG.Q").size(), 4u * 17);
    EXPECT_EQ(List(q, kLogQueue), (std::vector<uint16_t>{3, 6, 10}));
    // Handle 10 moves from slot 10 to slot 3, and the find must follow the record, not the old
    // offset.
    EXPECT_EQ(q.finds[0].position, 3 * 17);
  });
  EXPECT_FALSE(rig.Exists("FAX\\QUEUE\\LOG.Q$"));
}

TEST(QueueStore, ShortIndexIsRebuiltFromControlFiles) {
  Rig rig;
  // Status, time and date go in as words at offsets 2, 4 and 6. The date is the same for each
  // file, so the time alone decides the rebuilt order.
  auto control = [](uint8_t type, int16_t status, uint16_t time) {
    testing::Bytes b = testing::ControlFile(type, 0, "123", {});
    records::PutU16(b, 2, static_cast<uint16_t>(status));
    records::PutU16(b, 4, time);
    records::PutU16(b, 6, 0x1821);
    return b;
  };
  rig.Write("FAX\\QUEUE\\1000" "0000.TSK", control(0, 1, 300));
  rig.Write("FAX\\QUEUE\\2000" "0000.TSK", control(2, 1, 100));
  rig.Write("FAX\\QUEUE\\XYZW0000.TSK", control(0, 1, 200));  // not a handle
  // Ten bytes cannot hold even the 17-byte head.
  rig.Write("FAX\\QUEUE\\TASK.Q", std::string(10, '\x01'));
  rig.WithQserve([](Qserve& q, platform::dos::Process&) {
    EXPECT_EQ(List(q, kTaskQueue), (std::vector<uint16_t>{2, 1}));
    EXPECT_TRUE(q.rebuilt[kTaskQueue]);
  });
}

TEST(QueueStore, CheckRebuildsDamagedIndexes) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> damage;
  } cases[] = {
      {"truncated", [](Rig& r) {
         std::string s = r.Read("FAX\\QUEUE\\TASK.Q");
         // Forty bytes keep the head and the first record (34 bytes) and cut the second after 6
         // bytes.
         r.Write("FAX\\QUEUE\\TASK.Q", s.substr(0, 40));
       }},
      {"wrong links", [](Rig& r) {
         std::string s = r.Read("FAX\\QUEUE\\TASK.Q");
         // The file is 3 * 17 = 51 bytes long, so the link points just past its end, where the
         // first record should have 0.
         s[17 + 4] = 51;  // first record's previous
         r.Write("FAX\\QUEUE\\TASK.Q", s);
       }},
      {"control file gone", [](Rig& r) { std::filesystem::remove(r.Host("FAX\\QUEUE\\20000000.TSK")); }},
      {"control file not listed",
       [](Rig& r) { r.Write("FAX\\QUEUE\\30000000.TSK", testing::ControlFile(0, 0, "5", {})); }},
  };
  // Each case gets its own Rig and two sessions: the first builds a matching index and control
  // files, the damage is done between them, and the second runs the check.
  for (const Case& c : cases) {
    Rig rig;
    rig.WithQserve([](Qserve& q, platform::dos::Process&) {
      for (uint16_t h : {1, 2}) {
        std::string path = EventFilePath(q, kKindTask, h, 0);
        int f = q.files.Open(path, q.files.modes.control | kOpenCreate);
        auto b = testing::ControlFile(0, 0, "5", {});
        records::PutU16(b, 2, 1);
        q.files.WriteExact(f, b);
        q.files.Close(f);
        QueueInsert(q, Rec(h, h), kTaskQueue);
      }
    });
    c.damage(rig);
    rig.WithQserve([&](Qserve& q, platform::dos::Process&) {
      ASSERT_EQ(QueueCheck(q, kTaskQueue), 0) << c.name;
      std::vector<uint16_t> files;
      for (const std::string& n : rig.QueueFiles(".TSK")) files.push_back(static_cast<uint16_t>(ParseHex4(n)));
      std::vector<uint16_t> listed = List(q, kTaskQueue);
      // List returns time order, so it is sorted by handle; QueueFiles has to yield its names in
      // ascending handle order for the comparison to hold.
      std::sort(listed.begin(), listed.end());
      EXPECT_EQ(listed, files) << c.name;
    });
  }
}

TEST(EventHandles, StepOnWithoutTheClockMoving) {
  Rig rig;
  rig.WithQserve([](Qserve& q, platform::dos::Process&) {
    auto& mem = q.machine.mem();
    platform::FarPtr ticks{platform::bda::kSegment, platform::bda::kTicks};
    uint32_t frozen = mem.Read32(ticks) & 0x7FFF;
    // The tick's candidate and the next are in use.
    QueueInsert(q, Rec(static_cast<uint16_t>(frozen ? frozen : 1), 1), kTaskQueue);
    // The second handle goes into another queue, because a handle used in any queue must be passed
    // over.
    QueueInsert(q, Rec(static_cast<uint16_t>((frozen ? frozen : 1) + 1), 1), kLogQueue);
    std::string path;
    std::vector<int> got;
    for (int i = 0; i < 3; ++i) {
      mem.Write32(ticks, frozen);  // the clock stands still
      got.push_back(NewEventHandle(q, kKindTask, path));
      // Recording the handle marks it as used, so the next round must step on although the tick is
      // the same.
      QueueInsert(q, Rec(static_cast<uint16_t>(got.back()), 1), kTaskQueue);
    }
    EXPECT_EQ(got[0], (frozen ? frozen : 1) + 2);
    EXPECT_EQ(got[1], got[0] + 1);
    EXPECT_EQ(got[2], got[1] + 1);
    EXPECT_EQ(path, "C:\\FAX\\QUEUE\\" + HexDigits4(static_cast<uint16_t>(got[2])) + "0000.TSK");
    mem.Write32(ticks, 0x18000);  // low word & 7FFFh = 0: never handle 0
    EXPECT_EQ(NewEventHandle(q, kKindTask, path), 1);
  });
}

}  // namespace
}  // namespace manager
