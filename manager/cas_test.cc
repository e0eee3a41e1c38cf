/*
 * Drives the CAS dispatcher the way a caller would: a test builds a register frame with the
 * function number in AL, passes it to CasDispatch inside a Rig, and checks the result code. Where
 * a function returns or changes more, the test goes on to read back the frame, emulated memory,
 * counters or files on the rig's disk. Steps within a test share one Qserve, so their order
 * matters: find slots, deletions and file states left by one call are what the next call meets.
 */
#include "manager/cas.h"

#include <gtest/gtest.h>

#include "manager/queue_store.h"
#include "manager/test_fixture.h"

namespace manager {
namespace {

namespace tcf = records::tcf;
using testing::Bytes;
using testing::Rig;

Regs Frame(uint8_t al) {
  Regs r;
  r.ax = static_cast<uint16_t>(0xCB00 | al);
  return r;
}

// A negative status is stored as its two's complement word: -0x287 becomes FD79h.
records::EventRecord Rec(uint16_t handle, uint32_t date_time, int16_t status) {
  records::EventRecord r;
  r.Handle = handle;
  r.DateTime = date_time;
  r.Status = static_cast<uint16_t>(status);
  return r;
}

TEST(Cas, UnknownFunctionsAreBadArguments) {
  Rig rig;
  rig.WithQserve([](Qserve& q, platform::dos::Process&) {
    // 19h is the first number past the table's last entry, 18h, so the bound is tested exactly at
    // its edge.
    for (uint8_t al : {0x19, 0x7F, 0x83, 0xFF}) {
      Regs f = Frame(al);
      EXPECT_EQ(CasDispatch(q, f), kCasBadArgument);
    }
    Regs f = Frame(0x16);  // wrong guard words
    EXPECT_EQ(CasDispatch(q, f), kCasBadArgument);
    // Right words while an event runs: refused as busy, nothing unhooked.
    f.bx = kUnloadGuardBx;
    f.cx = kUnloadGuardCx;
    f.dx = kUnloadGuardDx;
    q.engine.state = 5;
    EXPECT_EQ(CasDispatch(q, f), kCasBusy);
  });
}

TEST(Cas, ListEventHandlesInBlocks) {
  Rig rig;
  rig.WithQserve([](Qserve& q, platform::dos::Process& p) {
    // The date equals the handle, which makes age order and handle order the same. Even handles
    // fail and odd ones do not, giving 150 records of each kind.
    for (uint16_t h = 1; h <= 300; ++h) QueueInsert(q, Rec(h, h, h % 2 ? 0 : -0x287), kLogQueue);
    platform::FarPtr buf{static_cast<uint16_t>(p.image_segment() + 0x200), 0};
    auto list = [&](uint8_t bl, uint8_t bh, uint16_t filter) {
      Regs f = Frame(0x18);
      f.bx = static_cast<uint16_t>(bh << 8 | bl);
      f.cx = filter;
      f.ds = buf.seg;
      f.dx = buf.off;
      return CasDispatch(q, f);
    };
    EXPECT_EQ(list(2, 1, 0xFFFF), 256);
    // 300 records fill one block of 256 and leave 44, so block 2 begins with handle 257.
    EXPECT_EQ(list(2, 2, 0xFFFF), 44);
    EXPECT_EQ(q.machine.mem().Read16(buf), 257);
    EXPECT_EQ(list(2, 3, 0xFFFF), kCasNotFound);
    EXPECT_EQ(list(5, 0, 0x8001), 150);  // any negative, newest first
    EXPECT_EQ(q.machine.mem().Read16(buf), 300);
    EXPECT_EQ(list(6, 1, 0xFFFF), kCasBadQueue);
    // Removing 257 to 300 leaves one full block, so asking for block 2 must report nothing found,
    // not a count of zero.
    for (uint16_t h = 257; h <= 300; ++h) QueueDeleteEvent(q, h, 0, kLogQueue, true);
    EXPECT_EQ(list(2, 2, 0xFFFF), kCasNotFound);  // exactly 256 matches
  });
}

TEST(Cas, FindSlotsPerCallerAndTheEleventhTakesTheOldest) {
  Rig rig;
  rig.WithQserve([](Qserve& q, platform::dos::Process&) {
    QueueInsert(q, Rec(1, 1, 1), kTaskQueue);
    QueueInsert(q, Rec(2, 2, 1), kTaskQueue);
    // The caller is identified by caller_psp alone, so changing it between calls plays several
    // programs in turn.
    auto find_first = [&](uint16_t psp, uint16_t filter) {
      q.res.caller_psp = psp;
      Regs f = Frame(0x05);
      f.dx = 0;
      f.cx = filter;
      return CasDispatch(q, f);
    };
    auto find_next = [&](uint16_t psp) {
      q.res.caller_psp = psp;
      Regs f = Frame(0x06);
      f.dx = 0;
      return CasDispatch(q, f);
    };
    EXPECT_EQ(find_next(0x100), kCasNoFindFirst);
    EXPECT_EQ(find_first(0x100, 5), kCasNotFound);
    // The failed search still counts as a find first: the answer changes from kCasNoFindFirst to
    // kCasNotFound.
    EXPECT_EQ(find_next(0x100), kCasNotFound);
    // 100h to 10Ah are eleven callers. The last one takes the slot of 100h, whose next call must
    // then start over, while 101h still gets its second record.
    for (uint16_t psp = 0x100; psp < 0x10B; ++psp) EXPECT_EQ(find_first(psp, 0xFFFF), 0);
    EXPECT_EQ(find_next(0x100), kCasNoFindFirst);
    EXPECT_EQ(find_next(0x101), 0);
    EXPECT_EQ(find_next(0x10A), 0);
  });
}

// A received fax with two page files, its control file and its log copy.
struct ReceivedRig : Rig {
  static constexpr uint16_t kHandle = 0x0123;
  // Builds names such as FAX\QUEUE\01230001.RCV: handle, then file number, with number 0 for the
  // control file.
  std::string Name(uint16_t n, const char* ext = "RCV") {
    return "FAX\\QUEUE\\" + HexDigits4(kHandle) + HexDigits4(n) + "." + ext;
  }
  ReceivedRig() {
    Bytes c = testing::ControlFile(1, 0, "", {{"PAGE1"}, {"PAGE2"}});
    Write(Name(0), c);
    Write(Name(0, "LOG"), c);
    Write(Name(1), "page one");
    Write(Name(2), "page two");
    WithQserve([](Qserve& q, platform::dos::Process&) {
      QueueInsert(q, Rec(kHandle, 5, 0), kReceiveQueue);
    });
  }
  // File numbers count from 1 and records are 128 bytes apart, starting at the offset stored in
  // the header.
  uint8_t Status(const std::string& name, int n) {
    std::string s = Read(name);
    return static_cast<uint8_t>(s[records::GetU16(Bytes(s.begin(), s.end()), tcf::kRecordOffset) +
                                  (n - 1) * 128 + tcf::kFileStatus]);
  }
};

TEST(Cas, ReceivedFileFunctions) {
  ReceivedRig rig;
  rig.Write("SAVE\\RO.PCX", "x");
  // Read-only and plain targets must give different codes, access denied against kCasTargetExists.
  std::filesystem::permissions(rig.Host("SAVE\\RO.PCX"), std::filesystem::perms::owner_read);
  rig.Write("SAVE\\PLAIN.PCX", "x");
  rig.WithQserve([&](Qserve& q, platform::dos::Process& p) {
    q.res.caller_psp = p.psp();
    platform::FarPtr buf{static_cast<uint16_t>(p.image_segment() + 0x200), 0};
    auto call = [&](uint8_t al, uint16_t bx, uint16_t cx, uint16_t dx, const char* path = nullptr) {
      Regs f = Frame(al);
      f.bx = bx;
      f.cx = cx;
      f.dx = dx;
      if (path) {
        q.machine.mem().WriteString(buf, path);
        f.ds = buf.seg;
        f.dx = buf.off;
      }
      uint16_t r = CasDispatch(q, f);
      return std::make_pair(r, f);
    };
    EXPECT_EQ(call(0x07, ReceivedRig::kHandle, 3, 1).first, DosErrorCode(2));
    EXPECT_EQ(call(0x07, ReceivedRig::kHandle, 0, 5).first, kCasBadQueue);
    auto [r, f] = call(0x07, ReceivedRig::kHandle, 2, 1);
    ASSERT_EQ(r, 0);
    q.files.Close(f.bx);
    EXPECT_EQ(call(0x14, ReceivedRig::kHandle, 1, 0, "C:\\SAVE\\RO.PCX").first, DosErrorCode(5));
    EXPECT_EQ(call(0x14, ReceivedRig::kHandle, 1, 0, "C:\\SAVE\\PLAIN.PCX").first, kCasTargetExists);
    EXPECT_EQ(call(0x14, ReceivedRig::kHandle, 0, 0, "C:\\SAVE\\NEW.PCX").first, kCasBadArgument);
    EXPECT_EQ(call(0x14, ReceivedRig::kHandle, 1, 0, "c:\\save\\new.pcx").first, 0);
    // Set after the move, so the drop to 1 comes from deleting file 2 alone.
    q.counters.received_files = 2;
    EXPECT_EQ(call(0x08, ReceivedRig::kHandle, 2, 1).first, 0);
    EXPECT_EQ(q.counters.received_files, 1);
    Regs qs = Frame(0x11);
    qs.dx = 1;
    CasDispatch(q, qs);
    EXPECT_EQ(qs.cx, 1);
    EXPECT_EQ(call(0x17, ReceivedRig::kHandle, 7, 0).first, 0);
  });
  EXPECT_EQ(rig.Read("SAVE\\NEW.PCX"), "page one");
  EXPECT_FALSE(rig.Exists(rig.Name(1)));
  EXPECT_FALSE(rig.Exists(rig.Name(2)));
  // The control file and its log copy must both show the new states.
  for (const char* ext : {"RCV", "LOG"}) {
    EXPECT_EQ(rig.Status(rig.Name(0, ext), 1), 2) << ext;  // moved
    EXPECT_EQ(rig.Status(rig.Name(0, ext), 2), 3) << ext;  // opened, then deleted
    EXPECT_EQ(static_cast<uint8_t>(rig.Read(rig.Name(0, ext))[tcf::kCoverStatus]), 7);
  }
  std::string rcv = rig.Read(rig.Name(0));
  EXPECT_EQ(records::GetText(Bytes(rcv.begin(), rcv.end()),
                             records::GetU16(Bytes(rcv.begin(), rcv.end()), tcf::kRecordOffset) + tcf::kPath, 80),
            "C:\\SAVE\\NEW.PCX");
}

}  // namespace
}  // namespace manager
