// The simulated PC as a whole: BIOS, DOS, memory managers and the shell together.
#include <unistd.h>
#include "platform/pc/pc.h"
#include "tests/support/drive_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <random>

#include "platform/machine/bda.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A scratch drive folder for one test; `Write` names are relative to drive C. Declare it before
// the Pc that uses it, so that the Pc is destroyed first.
struct TempRoot : telverine_test::DriveRoot {
  TempRoot() : DriveRoot("pc") {}
};

PcConfig ConfigFor(const TempRoot& root) {
  PcConfig c;
  c.root = root.path;
  return c;
}

// Returns the DOS error code when the call comes back with carry set, otherwise 0. A function's
// own result stays in `r`, so AX in `r` is a handle or a count only after a return of 0.
uint16_t Int21(Machine& m, Regs& r) {
  m.Int(0x21, r);
  return r.cf() ? r.ax : 0;
}

TEST(Pc, EchoAndErrorlevels) {
  TempRoot root;
  Pc pc(ConfigFor(root));
  EXPECT_EQ(pc.Run("ECHO hello"), 0);
  EXPECT_NE(pc.console_output().find("hello\r\n"), std::string::npos);
  Pc pc2(ConfigFor(root));
  EXPECT_EQ(pc2.Run("NOSUCH"), 1);
  EXPECT_NE(pc2.console_output().find("Bad command or file name"), std::string::npos);
}

TEST(Pc, AutoexecRunsBeforeTheCommand) {
  TempRoot root;
  root.Write("AUTOEXEC.BAT", "@ECHO OFF\r\nECHO from autoexec\r\n");
  Pc pc(ConfigFor(root));
  pc.Run("ECHO after");
  const std::string& out = pc.console_output();
  ASSERT_NE(out.find("from autoexec"), std::string::npos);
  EXPECT_LT(out.find("from autoexec"), out.find("after"));
}

TEST(Pc, ProgramExitCodeBecomesTheErrorlevel) {
  TempRoot root;
  root.Write("RETCODE.EXE", "MZ");
  Pc pc(ConfigFor(root));
  pc.RegisterProgram({"RETCODE.EXE", 0x20, [](dos::Process& p) -> uint16_t {
    // The PSP holds the length of the command tail at 80h and its text from 81h. The blank after
    // the program name belongs to the tail, and atoi skips it.
    uint8_t len = p.machine().mem().Read8(FarPtr{p.psp(), 0x80});
    std::string tail = p.machine().mem().ReadString(FarPtr{p.psp(), 0x81}, len);
    Regs r;
    // For "42" this gives 4C2Ah: terminate with code 42. The mask keeps a larger number from
    // spilling into AH and calling another function.
    r.ax = static_cast<uint16_t>(0x4C00 | (std::atoi(tail.c_str()) & 0xFF));
    p.machine().Int(0x21, r);
    // This 0 differs from the 42 expected below, so the test passes only if the code given to INT
    // 21h is the one that counts.
    return 0;
  }});
  EXPECT_EQ(pc.Run("RETCODE 42"), 42);
}

TEST(Pc, BuiltinsWorkOnTheDrive) {
  TempRoot root;
  root.Write("FAX\\README.TXT", "line one\r\n");
  Pc pc(ConfigFor(root));
  root.Write("BATCH.BAT",
             "@ECHO OFF\r\nCOPY FAX\\README.TXT COPY.TXT\r\nTYPE COPY.TXT\r\nDEL FAX\\README.TXT\r\n"
             "CD FAX\r\nCD\r\nDIR\r\n");
  pc.Run("BATCH");
  const std::string& out = pc.console_output();
  EXPECT_NE(out.find("1 file(s) copied"), std::string::npos) << "[" << out << "]";
  EXPECT_NE(out.find("line one"), std::string::npos);
  EXPECT_NE(out.find("C:\\FAX"), std::string::npos);
  EXPECT_NE(out.find(" Directory of C:\\FAX\r\n"), std::string::npos);
  EXPECT_NE(out.find("        2 file(s)              0 bytes"), std::string::npos);  // . and ..
  EXPECT_TRUE(fs::exists(root.path / "C" / "COPY.TXT"));
  EXPECT_FALSE(fs::exists(root.path / "C" / "FAX" / "README.TXT"));
}

// A resident program on INT 2Fh and INT 1Ch, reached by another program while the
// foreground waits for a key; then unhooked and freed.
TEST(Pc, ResidentProgramServesOthersAndCountsTicks) {
  TempRoot root;
  root.Write("TSR.COM", "MZ");
  root.Write("CLIENT.COM", "MZ");
  Pc pc(ConfigFor(root));
  // What the resident's two handlers share with the test: the old vectors they chain to, the tick
  // count, the last string received and the PSP needed to free it later.
  struct Resident {
    uint32_t ticks = 0;
    std::string seen;
    FarPtr old2f, old1c;
    uint16_t psp = 0;
  };
  // The handlers use the bare pointer `st` after TSR has ended. This local is destroyed before
  // `pc`, so the program's capture and KeepAlive hold the state as well.
  auto state = std::make_shared<Resident>();
  Resident* st = state.get();
  FarPtr original2f, original1c;
  pc.RegisterProgram({"TSR.COM", 0x40, [&, st, state](dos::Process& p) -> uint16_t {
    Machine& m = p.machine();
    p.KeepAlive(state);
    st->psp = p.psp();
    // The old vectors must be read before function 25h replaces them; read afterwards, they would
    // point at these handlers, which would then chain to themselves.
    st->old2f = original2f = m.Vector(0x2F);
    st->old1c = original1c = m.Vector(0x1C);
    FarPtr h2f = m.AllocThunk(p.thunks(), [&m, st](Regs& r) {
      // INT 2Fh is shared by many programs, so calls with another AH go on to the previous owner.
      // AL = FFh is the answer the client checks for.
      if (r.ah() != 0xC0) return m.Chain(st->old2f, r);
      st->seen = m.mem().ReadString(FarPtr{r.ds, r.dx}, 64);  // the caller's buffer
      r.set_al(0xFF);
    }, "tsr 2f");
    FarPtr h1c = m.AllocThunk(p.thunks(), [&m, st](Regs& r) {
      ++st->ticks;
      m.Chain(st->old1c, r);
    }, "tsr 1c");
    Regs r;
    r.ax = 0x252F; r.ds = h2f.seg; r.dx = h2f.off;
    Int21(m, r);
    r = Regs{}; r.ax = 0x251C; r.ds = h1c.seg; r.dx = h1c.off;
    Int21(m, r);
    // Function 31h ends the program but keeps 60h paragraphs, 1536 bytes, allocated. They stay
    // taken until the test frees them with function 49h.
    r = Regs{}; r.ax = 0x3100; r.dx = 0x60;
    Int21(m, r);
    return 0;
  }});
  uint32_t ticks_during_wait = 0;
  pc.RegisterProgram({"CLIENT.COM", 0x40, [&, st](dos::Process& p) -> uint16_t {
    Machine& m = p.machine();
    FarPtr buf{p.image_segment(), 0x200};
    m.mem().WriteString(buf, "from the client");
    Regs r;
    r.ax = 0xC000; r.ds = buf.seg; r.dx = buf.off;
    m.Int(0x2F, r);
    if (r.al() != 0xFF) return 1;
    // Wait for a key that arrives two seconds later.
    pc.bios().keyboard().Send(m.Now() + 2 * kSecond, {0x2D, 0xAD});  // x
    uint32_t before = st->ticks;
    // Function 08h waits for a key without echo. The timer must go on ticking during the wait,
    // which is what the two readings of `ticks` measure.
    r = Regs{}; r.ax = 0x0800;
    Int21(m, r);
    ticks_during_wait = st->ticks - before;
    return r.al() == 'x' ? 0 : 2;
  }});
  ASSERT_EQ(pc.Run("TSR"), 0);
  EXPECT_EQ(pc.Run("CLIENT"), 0);
  EXPECT_EQ(st->seen, "from the client");
  // The timer ticks about 18.2 times a second, so two seconds make about 36.4 ticks. The bounds
  // leave room for where in a tick the wait begins and ends.
  EXPECT_GE(ticks_during_wait, 35u);
  EXPECT_LE(ticks_during_wait, 38u);

  // Unhook and free from outside: the vectors return to their previous owners.
  Machine& m = pc.machine();
  // Unhook before freeing, so that no interrupt can reach a handler whose program's memory has
  // been given back.
  m.SetVector(0x2F, st->old2f);
  m.SetVector(0x1C, st->old1c);
  pc.RunInScheduler([&] {
    Regs r;
    r.ax = 0x4900;
    // The environment is a block of its own, with its segment at PSP:2Ch. Read and free it first,
    // while the PSP block is still allocated.
    r.es = m.mem().Read16(FarPtr{st->psp, 0x2C});
    EXPECT_EQ(Int21(m, r), 0);
    r = Regs{}; r.ax = 0x4900; r.es = st->psp;
    EXPECT_EQ(Int21(m, r), 0);
    // The chain is whole: walking it from the first block reaches the 'Z' block at the top.
    uint16_t seg = pc.dos().first_mcb();
    // A block's size in paragraphs is at offset 3 and leaves out its one-paragraph header: from
    // 1000h with size 20h the next is at 1021h. The guard ends the walk if a damaged chain loops.
    for (int guard = 0; guard < 1000; ++guard) {
      uint8_t kind = m.mem().Read8(FarPtr{seg, 0});
      EXPECT_TRUE(kind == 'M' || kind == 'Z');
      if (kind != 'M') break;
      seg = static_cast<uint16_t>(seg + 1 + m.mem().Read16(FarPtr{seg, 3}));
    }
    EXPECT_EQ(m.mem().Read8(FarPtr{seg, 0}), 'Z');
    return 0;
  });
  EXPECT_EQ(m.Vector(0x2F), original2f);
  EXPECT_EQ(m.Vector(0x1C), original1c);
}

// InDOS and the critical-error flag as a timer hook sees them during a long file read, and a
// media error answered Fail by an installed INT 24h handler.
TEST(Pc, TimerHookSeesInDosAndCriticalErrors) {
  TempRoot root;
  root.Write("BIG.DAT", std::string(300000, 'a'));
  root.Write("BAD.DAT", std::string(4096, 'b'));
  root.Write("PROBE.COM", "MZ");
  Pc pc(ConfigFor(root));
  pc.fs().InjectMediaError("C:\\BAD.DAT", dos::MediaError{});
  // `int24_code` starts at FFh so that a handler that was never called cannot pass for one that
  // got code 2.
  struct Seen {
    int ticks_in_dos = 0, ticks = 0, critical_seen = 0;
    uint8_t int24_code = 0xFF;
  } seen;
  pc.RegisterProgram({"PROBE.COM", 0x40, [&](dos::Process& p) -> uint16_t {
    Machine& m = p.machine();
    Regs r;
    r.ax = 0x3400;
    Int21(m, r);
    // Function 34h returns the address of the InDOS flag in ES:BX. The critical-error flag is the
    // byte just before it, which the INT 24h handler reads by adding FFFFh, that is, minus one.
    FarPtr indos{r.es, r.bx};
    FarPtr old1c = m.Vector(0x1C);
    m.SetVector(0x1C, m.AllocThunk(p.thunks(), [&, indos, old1c](Regs& t) {
      ++seen.ticks;
      if (m.mem().Read8(indos)) ++seen.ticks_in_dos;
      m.Chain(old1c, t);
    }, "probe 1c"));
    m.SetVector(0x24, m.AllocThunk(p.thunks(), [&, indos](Regs& c) {
      seen.int24_code = static_cast<uint8_t>(c.di);
      if (m.mem().Read8(indos + static_cast<uint16_t>(-1))) ++seen.critical_seen;
      c.set_al(3);  // Fail
    }, "probe 24"));
    uint16_t buf = p.image_segment() + 0x100;
    // Reads a file to its end and returns 0 or the DOS error, closing the handle either way.
    // BIG.DAT takes nine reads of 32768 bytes, one of 5088 and a last one that returns 0. The data
    // goes 256 bytes above the name, so the two do not overlap.
    auto read_all = [&](const char* name) -> uint16_t {
      m.mem().WriteString(FarPtr{buf, 0}, name);
      Regs o;
      o.ax = 0x3D00; o.ds = buf; o.dx = 0;
      if (uint16_t e = Int21(m, o)) return e;
      uint16_t h = o.ax;
      uint16_t err = 0;
      for (;;) {
        Regs rd;
        rd.ax = 0x3F00; rd.bx = h; rd.cx = 0x8000; rd.ds = static_cast<uint16_t>(buf + 0x10); rd.dx = 0;
        if ((err = Int21(m, rd)) || rd.ax == 0) break;
      }
      Regs c;
      c.ax = 0x3E00; c.bx = h;
      Int21(m, c);
      return err;
    };
    if (read_all("C:\\BIG.DAT") != 0) return 1;
    if (read_all("C:\\BAD.DAT") != dos::kErrFailOnInt24) return 2;
    Regs e;
    // The close inside `read_all` comes between the failed read and this call, so the extended
    // error must outlast a successful call.
    e.ax = 0x5900; e.bx = 0;
    Int21(m, e);
    if (e.ax != dos::kErrFailOnInt24) return 3;
    m.SetVector(0x1C, old1c);
    return 0;
  }});
  EXPECT_EQ(pc.Run("PROBE"), 0);
  EXPECT_GT(seen.ticks_in_dos, 0);
  EXPECT_EQ(seen.int24_code, 2);  // drive not ready
  // Exactly one: the Fail answer ends the read, with no second call of the handler.
  EXPECT_EQ(seen.critical_seen, 1);
}

// The same script gives the same bytes: console, speaker log, clock.
std::string ScriptedRun() {
  // Each run gets its own drive and PC, so nothing can carry over from the first to the second.
  TempRoot root;
  root.Write("AUTOEXEC.BAT", "@ECHO OFF\r\nECHO start\r\nDIR\r\n");
  Pc pc(ConfigFor(root));
  pc.Run("TYPE AUTOEXEC.BAT");
  std::string log = pc.console_output();
  for (const Tone& t : pc.machine().pit().tones())
    log += std::to_string(t.start) + ":" + std::to_string(t.divisor) + ";";
  log += std::to_string(pc.machine().Now());
  log += std::to_string(pc.machine().mem().Read32(FarPtr{bda::kSegment, bda::kTicks}));
  return log;
}

TEST(Pc, RunsAreDeterministic) { EXPECT_EQ(ScriptedRun(), ScriptedRun()); }

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// The diskette changer: a diskette put in is a copy of its folder (the set itself is never
// written), an empty drive is "not ready" to DOS and times out in INT 13h, the whole set
// stands in one drive at once.
TEST(PcDiskettes, ChangingDiskettesNeverReachesTheSet) {
  TempRoot root;
  fs::path set = root.path / "set";
  for (int n = 1; n <= 2; ++n) {
    fs::create_directories(set / ("DISK" + std::to_string(n)));
    std::ofstream(set / ("DISK" + std::to_string(n)) / ("DISK" + std::to_string(n) + ".ID")) << n;
  }
  PcConfig c = ConfigFor(root);
  c.diskettes = {set / "DISK1", set / "DISK2"};
  c.diskette_in_a = 1;
  Pc pc(c);
  EXPECT_EQ(pc.diskette_in('A'), 1);
  EXPECT_TRUE(fs::exists(root.path / "A" / "DISK1.ID"));
  EXPECT_EQ(pc.Run("DEL A:\\DISK1.ID"), 0);
  EXPECT_TRUE(fs::exists(set / "DISK1" / "DISK1.ID"));  // the set stays whole
  ASSERT_TRUE(pc.InsertDiskette('A', 2));
  EXPECT_FALSE(fs::exists(root.path / "A" / "DISK1.ID"));
  EXPECT_TRUE(fs::exists(root.path / "A" / "DISK2.ID"));
  // Diskette numbers count from 1; 0 empties the drive.
  ASSERT_TRUE(pc.InsertDiskette('A', 0));
  EXPECT_TRUE(fs::is_empty(root.path / "A"));
  int rc = pc.RunInScheduler([&] {
    Regs r;
    // Reads one sector from drive 0, which is A:. The BIOS returns its status in AH.
    r.set_ah(0x02);
    r.set_al(1);
    r.set_dl(0);
    pc.machine().Int(0x13, r);
    return int{r.ah()};
  });
  EXPECT_EQ(rc, 0x80);  // time-out: no diskette
  ASSERT_TRUE(pc.InsertDiskette('A', Pc::kWholeSet));
  EXPECT_TRUE(fs::exists(root.path / "A" / "DISK1.ID"));
  EXPECT_TRUE(fs::exists(root.path / "A" / "DISK2.ID"));
  // The set has two diskettes, so 3 does not exist, and C is not a diskette drive.
  EXPECT_FALSE(pc.InsertDiskette('A', 3));
  EXPECT_FALSE(pc.InsertDiskette('C', 1));
}

}  // namespace
}  // namespace platform
