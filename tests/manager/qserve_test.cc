// QSERVE as a whole on a simulated PC: installed from the command line, used by a CAS test
// client program, unloaded with "QSERVE /u".
#include <gtest/gtest.h>

#include "manager/cas.h"
#include "manager/queue_store.h"
#include "manager/test_fixture.h"
#include "tests/manager/qserve_rig.h"
#include "platform/machine/bda.h"

namespace manager {
namespace {

namespace tcf = records::tcf;
using platform::FarPtr;
using platform::Machine;
using testing::Bytes;
using testing::ControlFile;
using testing::Client;
using testing::QserveRig;
using testing::McbChain;
using testing::VectorTable;

// The steps share one submitted task and depend on their order: the handle from the submit drives
// the find, open, reschedule and delete calls. An ASSERT that fails inside the client body leaves
// just that body; the file checks after RunClient still run.
TEST(Qserve, ClientSubmitsBrowsesAndDeletes) {
  QserveRig rig;
  ASSERT_EQ(rig.Install(), 0);
  EXPECT_NE(rig.pc->console_output().find("Installed and Running"), std::string::npos)
      << rig.pc->console_output();
  Bytes task = ControlFile(0, 0, "555-1234", {{"C:\\DOCS\\LETTER.TXT"}, {"C:\\DOCS\\LOGO.PCX"}});
  task[tcf::kDeleteAfterSend] = 1;  // after a successful send: a cancel keeps them
  rig.Write("OUT\\TASK.TCF", task);
  uint16_t handle = 0;
  rig.RunClient([&](Client& c) {
    // Cas takes its registers by value and returns the result, so the answer must be assigned. AX
    // goes in as CB00h, and a resident manager turns AL into FFh.
    Regs r = c.Cas(0x00);
    EXPECT_EQ(r.ax, 0xCBFF);
    r = c.CasWithPath(0x01, "C:\\OUT\\TASK.TCF");
    // Handles and errors share AX: an error has bit 15 set and is negative as a signed word, hence
    // the cast before the comparison.
    ASSERT_GT(static_cast<int16_t>(r.ax), 0);
    handle = r.ax;
    EXPECT_EQ(c.Handles(0), std::vector<uint16_t>{handle});
    EXPECT_TRUE(c.Handles(2).empty());
    // Find first / next.
    Regs f;
    f.dx = 0x0000;
    f.cx = 0xFFFF;
    f = c.Cas(0x05, f);
    EXPECT_EQ(f.ax, 0);
    EXPECT_EQ(f.bx, handle);
    Regs n;
    // A marker value, so that a handler that cleared or overwrote BX on failure would show.
    n.bx = 0x1234;
    n = c.Cas(0x06, n);
    EXPECT_EQ(n.ax, kCasNotFound);
    EXPECT_EQ(n.bx, 0x1234);  // a failing handler leaves BX as passed
    Regs bad;
    // The queues used here are 0 for tasks, 1 for received events and 2 for the log, so 3 is the
    // first number out of range.
    bad.dx = 0x0003;
    EXPECT_EQ(c.Cas(0x05, bad).ax, kCasBadQueue);
    // Open the control file: the handle is the client's.
    Regs o;
    o.bx = handle;
    o.dx = 0;
    o = c.Cas(0x07, o);
    ASSERT_EQ(o.ax, 0);
    Regs rd;
    rd.ax = 0x3F00;
    rd.bx = o.bx;
    rd.cx = 383;
    rd.ds = c.buf().seg;
    // Offset 800h keeps the file contents clear of the path at offset 0 and of the handle list
    // that Handles reads at 400h.
    rd.dx = 0x800;
    c.m.Int(0x21, rd);
    EXPECT_FALSE(rd.cf());
    EXPECT_EQ(rd.ax, 383);
    // The total is in pages, not files: two documents were submitted and the count is 3.
    EXPECT_EQ(records::GetU32(c.Memory(FarPtr{rd.ds, 0x800}, 383), tcf::kTotalPages), 3u);
    Regs cl;
    cl.ax = 0x3E00;
    cl.bx = o.bx;
    c.m.Int(0x21, cl);
    EXPECT_FALSE(cl.cf());
    // Move: reschedule and read back.
    Regs sd;
    sd.bx = handle;
    // The year goes in CX as a plain number, the month in DH and the day in DL: 0Ch is 12 and 1Fh
    // is 31.
    sd.cx = 2027;
    sd.dx = 0x0C1F;  // 31 December
    EXPECT_EQ(c.Cas(0x0B, sd).ax, 0);
    Regs st;
    st.bx = handle;
    st.cx = 0x0A0F;  // 10:15
    // The seconds are in DH. 31 / 2 gives 15 units, which read back as 30, so the later check
    // expects 1E00h and not 1F00h.
    st.dx = 0x1F00;  // 31 s: kept in two-second units
    EXPECT_EQ(c.Cas(0x0D, st).ax, 0);
    Regs gd;
    gd.bx = handle;
    gd.dx = 0;
    gd = c.Cas(0x0A, gd);
    EXPECT_EQ(gd.cx, 2027);
    EXPECT_EQ(gd.dx, 0x0C1F);
    Regs gt;
    gt.bx = handle;
    gt.dx = 0;
    gt = c.Cas(0x0C, gt);
    EXPECT_EQ(gt.cx, 0x0A0F);
    EXPECT_EQ(gt.dx, 0x1E00);
    // Status.
    Regs qs;
    qs.dx = 0;
    qs = c.Cas(0x11, qs);
    EXPECT_EQ(qs.bx, 1);
    EXPECT_EQ(qs.cx, 0);
    Regs ext;
    ext.ds = c.buf().seg;
    ext.dx = 0x100;
    // The buffer is filled with EEh first, so the zero expected in byte 255 proves that the call
    // wrote through to the end of the 256-byte block.
    c.m.mem().Fill(FarPtr{ext.ds, 0x100}.Linear(), 0xEE, 256);
    EXPECT_EQ(c.Cas(0x0E, ext).ax, 0);
    Bytes e = c.Memory(FarPtr{ext.ds, 0x100}, 256);
    EXPECT_EQ(e[0], 1);
    EXPECT_EQ(e[1], 2);
    EXPECT_EQ(records::GetText(e, 2, 68), "C:\\FAX\\");
    EXPECT_EQ(e[255], 0);
    Regs hw;
    hw.ds = c.buf().seg;
    hw.dx = 0x200;
    EXPECT_EQ(c.Cas(0x12, hw).ax, 0);
    Bytes h = c.Memory(FarPtr{hw.ds, 0x200}, 128);
    EXPECT_EQ(h[20], 'B');
    EXPECT_EQ(std::string(h.begin() + 78, h.begin() + 88), "QSERVE.EXE");
    EXPECT_EQ(records::GetText(h, 91, 5), "1.42");
    // The task is queued but not being sent, so asking about the current event and aborting it
    // both report that there is none.
    EXPECT_EQ(c.Cas(0x10, hw).ax, kCasNoCurrentEvent);
    EXPECT_EQ(c.Cas(0x02).ax, kCasNoCurrentEvent);
    EXPECT_EQ(c.Cas(0x19).ax, kCasBadArgument);
    EXPECT_EQ(c.Cas(0x83).ax, kCasBadArgument);
    EXPECT_EQ(c.Cas(0x03).ax, 0);
    Regs w = c.Cas(0x80);
    EXPECT_EQ(w.al(), 0);
    // Delete the task: its documents stay.
    Regs del;
    del.bx = handle;
    del.dx = 0;
    EXPECT_EQ(c.Cas(0x08, del).ax, 0);
    // The first call got a copy of the registers, so this repeats the same request. A handle that
    // is already deleted gives this code, not the kCasNotFound of an exhausted search.
    EXPECT_EQ(c.Cas(0x08, del).ax, kCasNoCurrentEvent);
    EXPECT_TRUE(c.Handles(0).empty());
  });
  // A submit moves the control file into the queue, so it is gone from OUT, and the delete then
  // removed the queued .TSK as well.
  EXPECT_FALSE(rig.Exists("OUT\\TASK.TCF"));
  EXPECT_TRUE(rig.QueueFiles(".TSK").empty());
  EXPECT_TRUE(rig.Exists("DOCS\\LETTER.TXT"));
  EXPECT_TRUE(rig.Exists("DOCS\\LOGO.PCX"));
}

TEST(Qserve, InstallRefusals) {
  QserveRig rig;
  rig.Write("FAX\\QSERVE.CFG", std::string(700, '\0'));
  // Exit code 4 does not identify the outcome: a refused start, a completed unload and a refused
  // unload all return it. The console text has to be checked with it.
  EXPECT_EQ(rig.Install(), 4);
  EXPECT_NE(rig.pc->console_output().find(
                "\aBad or missing configuration file\r\nQSERVE is NOT installed\r\n"),
            std::string::npos);
  // Install appends its argument directly to the program name, so the leading space is needed. The
  // surplus word is just reported; the start fails because of the configuration file.
  EXPECT_EQ(rig.Install(" C:\\NONE.CFG extra"), 4);
  EXPECT_NE(rig.pc->console_output().find("Extra command line parameters ignored\r\n"), std::string::npos);
  rig.RunClient([&](Client& c) { EXPECT_EQ(c.Cas(0x00).al(), 0); });  // nothing hooked
}

// After a power failure during a receive and with a damaged task index, the next start
// logs the receive as aborted, removes its partial pages and rebuilds the index.
TEST(Qserve, StartUpRecoversQueues) {
  QserveRig rig;
  // Event type 1 is a receive. The .CVT file is its control file while it is in progress, and page
  // files share its first four name digits: 21000100.RCV belongs to 21000000.CVT.
  Bytes cvt = ControlFile(1, 0, "", {{"P1"}});
  records::PutU16(cvt, tcf::kStatus, 2);
  rig.Write("FAX\\QUEUE\\21000000.CVT", cvt);
  rig.Write("FAX\\QUEUE\\21000100.RCV", "partial page");
  rig.Write("FAX\\QUEUE\\77000000.TRC", "trace");
  Bytes tsk = ControlFile(0, 0, "555", {{"C:\\DOCS\\LOGO.PCX"}});
  records::PutU16(tsk, tcf::kStatus, 1);
  rig.Write("FAX\\QUEUE\\53000000.TSK", tsk);
  // 17 bytes is exactly one index record, so the damage lies in the contents and not in an odd
  // file length.
  rig.Write("FAX\\QUEUE\\TASK.Q", std::string(17, '\x07'));  // links into nowhere
  rig.Write("FAX\\QUEUE\\45000000.RCV", ControlFile(1, 0, "", {{"P1"}, {"P2"}}));
  rig.Write("FAX\\QUEUE\\45000100.RCV", "page");
  rig.Write("FAX\\QUEUE\\45000200.RCV", "page");
  ASSERT_EQ(rig.Install(), 0);
  EXPECT_NE(rig.pc->console_output().find("Checking queues, please wait..."), std::string::npos);
  EXPECT_TRUE(rig.QueueFiles(".CVT").empty());
  EXPECT_TRUE(rig.QueueFiles(".TRC").empty());
  // Four .RCV files were planted. The three left are the control file 45000000 and its pages
  // 45000100 and 45000200.
  EXPECT_EQ(rig.QueueFiles(".RCV").size(), 3u);  // only the aborted receive's page is gone
  std::string log = rig.Read("FAX\\QUEUE\\21000000.LOG");
  // Stops the test before the status word is read from a log file that is too short.
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(records::GetU16(Bytes(log.begin(), log.end()), tcf::kStatus), 5);
  rig.RunClient([&](Client& c) {
    // The first name digit is the low digit of the handle's low byte and the second that of its
    // high byte: 53000000.TSK is 0305h, 21000000.LOG is 0102h and 45000000.RCV is 0504h.
    EXPECT_EQ(c.Handles(0), std::vector<uint16_t>{0x0305});
    EXPECT_EQ(c.Handles(2), std::vector<uint16_t>{0x0102});
    EXPECT_EQ(c.Handles(1), std::vector<uint16_t>{0x0504});
    Regs qs;
    qs.dx = 1;
    qs = c.Cas(0x11, qs);
    // BX counts events and CX their page files, so the receive's own control file is not included
    // in the 2.
    EXPECT_EQ(qs.bx, 1);
    EXPECT_EQ(qs.cx, 2);  // received page files
  });
}

TEST(Qserve, MalformedSubmitThroughCasMovesNothing) {
  QserveRig rig;
  ASSERT_EQ(rig.Install(), 0);
  rig.Write("OUT\\TASK.TCF", ControlFile(0, 0, "no number", {{"C:\\DOCS\\LETTER.TXT"}}));
  rig.RunClient([&](Client& c) {
    EXPECT_EQ(c.CasWithPath(0x01, "C:\\OUT\\TASK.TCF").ax, kCasBadPhone);
    // A path longer than QSERVE's buffers.
    EXPECT_EQ(c.CasWithPath(0x01, "C:\\" + std::string(90, 'A')).ax, kCasBadArgument);
  });
  // An accepted submit would have moved this file. Finding it in place, with no .TSK in the queue,
  // shows that the refusal came before anything was moved.
  EXPECT_TRUE(rig.Exists("OUT\\TASK.TCF"));
  EXPECT_TRUE(rig.QueueFiles(".TSK").empty());
}

// On DOS 3.00 and before INT 28h is left alone and the unload checks four vectors.
class InstallUnload : public ::testing::TestWithParam<std::pair<uint8_t, uint8_t>> {};

// Installs and unloads twice. The vectors are compared with a copy taken before the first install;
// the memory chain is compared between the two unloads, so a block left behind by each round would
// show as growth.
TEST_P(InstallUnload, LeavesTheMachineAsItWas) {
  QserveRig rig([](platform::PcConfig& c) {
    // Without expanded memory the resident data stays in conventional memory, where the MCB chain
    // covers it.
    c.ems.installed = false;
    c.dos_major = GetParam().first;
    c.dos_minor = GetParam().second;
  });
  // For the versions listed below, 3.30 gives false, while 3.00 (minor 0) and 2.11 (major below 3)
  // give true.
  bool old_dos = GetParam().first < 3 || GetParam().second == 0;
  std::vector<FarPtr> vectors;
  std::vector<std::array<uint16_t, 3>> chain;
  rig.pc->RunInScheduler([&] {
    vectors = VectorTable(rig.pc->machine());
    return 0;
  });
  for (int round = 0; round < 2; ++round) {
    // DOS 2 has no program path: the configuration is named.
    std::string cfg = GetParam().first < 3 ? " C:\\FAX\\QSERVE.CFG" : "";
    ASSERT_EQ(rig.Install(cfg), 0);
    EXPECT_EQ(rig.resident->res.int28_hooked, !old_dos);
    // The refused second copy must leave the first one working, which the client's queue status
    // call then confirms.
    EXPECT_EQ(rig.Install(cfg), 2);  // refused twice
    EXPECT_NE(rig.pc->console_output().find("\aAlready Installed\r\n"), std::string::npos);
    rig.RunClient([&](Client& c) {
      Regs qs;
      qs.dx = 0;
      EXPECT_EQ(c.Cas(0x11, qs).ax & 0x8000, 0);
    });
    EXPECT_EQ(rig.pc->Run("C:\\FAX\\QSERVE /u"), 4);
    EXPECT_NE(rig.pc->console_output().find("QSERVE removed from memory \r\n"), std::string::npos);
    rig.pc->RunInScheduler([&] {
      EXPECT_EQ(VectorTable(rig.pc->machine()), vectors) << "round " << round;
      return 0;
    });
    if (round == 0) {
      chain = McbChain(*rig.pc);
    } else {
      EXPECT_EQ(McbChain(*rig.pc), chain);
    }
  }
  // The switch is accepted in upper case too; with nothing resident, it leads to the refusal
  // message.
  EXPECT_EQ(rig.pc->Run("C:\\FAX\\QSERVE /U"), 4);
  EXPECT_NE(rig.pc->console_output().find("QSERVE is not installed, can't uninstall\r\n"),
            std::string::npos);
  // After the unload the multiplex number reaches the previous handler.
  rig.RunClient([&](Client& c) { EXPECT_EQ(c.Cas(0x00).al(), 0); });
}

// 3.30 covers the hooked INT 28h, 3.00 the unhooked one, and 2.11 adds the start with a named
// configuration.
INSTANTIATE_TEST_SUITE_P(DosVersions, InstallUnload,
                         ::testing::Values(std::make_pair(uint8_t{3}, uint8_t{30}),
                                           std::make_pair(uint8_t{3}, uint8_t{0}),
                                           std::make_pair(uint8_t{2}, uint8_t{11})));

TEST(Qserve, UnloadRefusedWhileAnotherProgramHookedAfter) {
  QserveRig rig([](platform::PcConfig& c) { c.ems.installed = false; });
  // Declared outside the program body because the handler captures it by reference and keeps using
  // it after that body has returned.
  FarPtr theirs_old;
  rig.pc->RegisterProgram({"OTHER.EXE", 0x40, [&](platform::dos::Process& p) -> uint16_t {
    Machine& m = p.machine();
    theirs_old = m.Vector(0x2F);
    FarPtr h = m.AllocThunk(p.thunks(), [&m, &theirs_old](Regs& r) { m.Chain(theirs_old, r); }, "other 2f");
    m.SetVector(0x2F, h);
    Regs r;
    // INT 21h function 31h ends the program but keeps 20h paragraphs (512 bytes) resident, so its
    // INT 2Fh hook stays on top of QSERVE's.
    r.ax = 0x3100;
    r.dx = 0x20;
    m.Int(0x21, r);
    return 0;
  }});
  ASSERT_EQ(rig.Install(), 0);
  ASSERT_EQ(rig.pc->Run("C:\\OTHER"), 0);
  FarPtr hooked;
  rig.pc->RunInScheduler([&] {
    hooked = rig.pc->machine().Vector(0x2F);
    return 0;
  });
  EXPECT_EQ(rig.pc->Run("C:\\FAX\\QSERVE /u"), 4);
  EXPECT_NE(rig.pc->console_output().find("\aOther programs have been loaded after QSERVE.  You must\r\n"
                                          "unload other programs before QSERVE can be unloaded.\r\n"),
            std::string::npos);
  rig.pc->RunInScheduler([&] {
    // Restoring the old vector here would cut the other program out of the chain, and its saved
    // pointer would lead into released memory. A refused unload must leave the vector alone.
    EXPECT_EQ(rig.pc->machine().Vector(0x2F), hooked);
    return 0;
  });
  rig.RunClient([&](Client& c) { EXPECT_EQ(c.Cas(0x00).al(), 0xFF); });  // still there
}

TEST(Qserve, ResidentDataLivesInItsEmsPages) {
  QserveRig rig;
  ASSERT_EQ(rig.Install(), 0);
  EXPECT_NE(rig.pc->console_output().find("Installed and Running in Expanded Memory"), std::string::npos);
  // Only the handlers, the engine stack and the board buffer stay below 640 KB.
  EXPECT_EQ(testing::MemoryReportDrop(rig.pc->console_output()), (0x150 + 1) * 16);
  ASSERT_NE(rig.resident, nullptr);
  // With expanded memory the resident data is addressed through the page frame, so it can be
  // reached only while QSERVE's own page is mapped there.
  uint16_t frame = rig.resident->res.ems_frame;
  ASSERT_NE(frame, 0);
  EXPECT_EQ(rig.resident->data_segment, frame);
  rig.Write("OUT\\TASK.TCF", ControlFile(0, 0, "555", {{"C:\\DOCS\\LOGO.PCX"}}));
  rig.RunClient([&](Client& c) {
    // The foreground maps pages of its own into the frame and fills them.
    Regs a;
    // EMS function 43h allocates four pages and returns their handle in DX, which the mapping and
    // release calls below need.
    a.ax = 0x4300;
    a.bx = 4;
    c.m.Int(0x67, a);
    ASSERT_EQ(a.ah(), 0);
    for (int page = 0; page < 4; ++page) {
      Regs mp;
      // Function 44h takes the physical page in AL and the logical page in BX; the loop maps them
      // one to one.
      mp.ax = static_cast<uint16_t>(0x4400 | page);
      mp.bx = static_cast<uint16_t>(page);
      mp.dx = a.dx;
      c.m.Int(0x67, mp);
      ASSERT_EQ(mp.ah(), 0);
    }
    // Four pages of 16 KB make 10000h bytes, the whole frame. QSERVE's data shares these
    // addresses, so each call must map its own page in and put the client's back.
    c.m.mem().Fill(FarPtr{frame, 0}.Linear(), 0x5A, 0x10000);
    Regs ext;
    ext.ds = c.buf().seg;
    ext.dx = 0x100;
    EXPECT_EQ(c.Cas(0x0E, ext).ax, 0);
    Bytes e = c.Memory(FarPtr{ext.ds, 0x100}, 150);
    EXPECT_EQ(e[0], 1);
    EXPECT_EQ(records::GetText(e, 2, 68), "C:\\FAX\\");
    Regs s = c.CasWithPath(0x01, "C:\\OUT\\TASK.TCF");
    EXPECT_GT(static_cast<int16_t>(s.ax), 0);
    EXPECT_EQ(c.Handles(0).size(), 1u);
    // The foreground's own mapping is back after every call.
    Bytes mine = c.Memory(FarPtr{frame, 0}, 0x1000);
    EXPECT_TRUE(std::all_of(mine.begin(), mine.end(), [](uint8_t b) { return b == 0x5A; }));
    Regs fr;
    fr.ax = 0x4500;
    fr.dx = a.dx;
    c.m.Int(0x67, fr);
  });
  EXPECT_EQ(rig.pc->Run("C:\\FAX\\QSERVE /u"), 4);
  EXPECT_NE(rig.pc->console_output().find("QSERVE removed from memory"), std::string::npos);
  EXPECT_TRUE(rig.pc->machine().faults().empty());
}

// With the three queues in directories of their own.
TEST(Qserve, FinishedEventGoesToTheLogAndTheHistory) {
  QserveRig rig([](platform::PcConfig& c) { c.ems.installed = false; });
  records::ManagerConfig cfg = records::DefaultManagerConfig();
  cfg.HistoryFile = 1;
  cfg.TaskQueueDirectory.Assign("C:\\FAX\\TASKS\\");
  cfg.ReceiveQueueDirectory.Assign("C:\\FAX\\RECV\\");
  cfg.LogQueueDirectory.Assign("C:\\FAX\\LOG\\");
  rig.WriteConfig(cfg);
  for (const char* d : {"FAX\\TASKS", "FAX\\RECV", "FAX\\LOG"})
    std::filesystem::create_directories(rig.Host(d));
  ASSERT_EQ(rig.Install(), 0);
  // Without expanded memory the block is 250h paragraphs plus one for its MCB: 593 * 16 = 9488
  // bytes, 100h paragraphs more than in the expanded memory test.
  EXPECT_EQ(testing::MemoryReportDrop(rig.pc->console_output()), (0x250 + 1) * 16);
  ASSERT_NE(rig.resident, nullptr);
  rig.Write("OUT\\TASK.TCF", ControlFile(0, 0, "5551234", {{"C:\\DOCS\\LOGO.PCX"}}));
  uint16_t handle = 0;
  int runs = 0;
  // Stands in for the engine: completes the task on its first run.
  rig.resident->engine_hook = [&](Qserve& q) {
    ++runs;
    // The engine may run before the submit has returned a handle, so zero is skipped. Later runs
    // are skipped too, so the task is completed once.
    if (handle && runs == 1) {
      EXPECT_EQ(CompleteTask(q, handle, 0), 0);
    }
  };
  rig.RunClient([&](Client& c) {
    handle = c.CasWithPath(0x01, "C:\\OUT\\TASK.TCF").ax;
    ASSERT_GT(static_cast<int16_t>(handle), 0);
    // Runs before this point do not count; the next one becomes run 1 and completes the task.
    runs = 0;
    c.Cas(0x80);
    testing::IdleFor(c.m, platform::kSecond);  // a few timer ticks with the foreground idle
    EXPECT_GE(runs, 1);
    EXPECT_TRUE(c.Handles(0).empty());
    // The event keeps its handle when it moves from the task queue to the log.
    EXPECT_EQ(c.Handles(2), std::vector<uint16_t>{handle});
  });
  // 34 bytes are the 17-byte head and one 17-byte entry for the finished task.
  EXPECT_EQ(rig.Read("FAX\\LOG\\LOG.Q").size(), 34u);
  EXPECT_EQ(rig.Read("FAX\\TASKS\\TASK.Q").size(), 17u);  // compacted to its head
  EXPECT_TRUE(rig.Exists("FAX\\LOG\\" + HexDigits4(handle) + "0000.LOG"));
  EXPECT_TRUE(rig.Exists("FAX\\RECV\\RECV.Q"));
  std::string history = rig.Read("FAX\\HISTORY.TXT");
  const std::string header = "Date     Time  Duration Event    Fi/Pg Status    Phone \r\n\r\n";
  ASSERT_EQ(history.substr(0, header.size()), header);
  std::string line = history.substr(header.size());
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  // The match starts at the duration, leaving out the date and time that come before it in the
  // line.
  EXPECT_NE(line.find(" 00:00:00 Send,Fine 0    Complete  5551234\r\n"), std::string::npos) << line;
}

}  // namespace
}  // namespace manager
